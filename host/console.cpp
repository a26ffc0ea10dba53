// Wine's console writes to a terminal one write call at a time and wraps each
// in cursor hide/show sequences; the C runtime hands an unbuffered console
// stream over a character at a time. Fully buffered output with a flush per
// line keeps that to one pair a line.
#include "console.h"

#include "host/text/wide_text.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

constexpr std::size_t kOutputBufferBytes = 4096;

// Ctrl-C as the console's handler thread hands it to the host's threads.
struct Interrupts {
    std::atomic<bool> taken{false};
    std::atomic<HWND> window{nullptr};
    UINT message = 0; // written before window
};
Interrupts interrupts;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (interrupts.taken.exchange(true))
        return FALSE; // asked twice: the default handler ends the process
    if (const HWND window = interrupts.window)
        PostMessageA(window, interrupts.message, 0, 0);
    return TRUE;
}

bool IsConsole(DWORD stdHandle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stdHandle), &mode) != 0;
}

} // namespace

bool PrepareConsoleOutput() {
    std::setvbuf(stdout, nullptr, _IOFBF, kOutputBufferBytes);
    // A file or pipe gets lines ended as the machine it runs on ends them, not
    // with \r\n.
    if (!IsConsole(STD_ERROR_HANDLE))
        _setmode(_fileno(stderr), _O_BINARY);
    if (IsConsole(STD_OUTPUT_HANDLE))
        return true;
    _setmode(_fileno(stdout), _O_BINARY);
    return false;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen))
        return 0;
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

void CatchConsoleInterrupt() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void SendInterruptsTo(HWND window, UINT message) {
    interrupts.message = message;
    interrupts.window = window;
    if (interrupts.taken)
        PostMessageA(window, message, 0, 0);
}

bool ConsoleInterrupted() {
    return interrupts.taken;
}

void Say(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_OUTPUT_HANDLE, "vuhost: " + text + "\n");
}

void SayError(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_ERROR_HANDLE, "vuhost: " + text + "\n");
}

std::string Format(const char* format, double a, double b, double c) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}
