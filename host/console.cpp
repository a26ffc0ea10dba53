// Wine's console writes to a terminal one write call at a time and wraps each
// in cursor hide/show sequences; the C runtime hands an unbuffered console
// stream over a character at a time. Fully buffered output with a flush per
// line keeps that to one pair a line.
#include "console.h"

#include "hostkit/exit_status.h"
#include "hostkit/wide_text.h"

#include <atomic>
#include <cmath>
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
    std::atomic<bool> polled{false}; // the host reads the flag itself
    // Taken as passed on by the host that started this one: the terminal's
    // own Ctrl-C, which reaches both, may still come and is the same one.
    std::atomic<bool> passedOn{false};
};
Interrupts interrupts;

// The starting line's length while it shows, else 0.
std::atomic<std::size_t> startingShown{0};

bool IsConsole(DWORD stdHandle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stdHandle), &mode) != 0;
}

// The first interrupt, as the host takes it where it is.
void Interrupt() {
    if (const HWND window = interrupts.window) {
        PostMessageA(window, interrupts.message, 0, 0);
        return;
    }
    if (interrupts.polled)
        return;
    // Before the run has begun there is nothing to summarise: one line, and
    // out at once, whatever the host was doing (a plug-in's InitQLXDLL may
    // take up to the guard's limit).
    // On a terminal the line is drawn over the ^C it echoed.
    const std::string line = "vuhost: interrupted (Ctrl-C) before the run began";
    WriteTerminal(STD_ERROR_HANDLE, (IsConsole(STD_ERROR_HANDLE) ? "\r" : "") +
                                        OverStartingLine(line) + "\n");
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (interrupts.passedOn.exchange(false))
        return TRUE;
    if (interrupts.taken.exchange(true))
        return FALSE; // asked twice: the default handler ends the process
    Interrupt();
    return TRUE;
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

void PollInterrupts() {
    interrupts.polled = true;
}

void TakePassedInterrupt() {
    interrupts.passedOn = true;
    if (interrupts.taken.exchange(true)) {
        interrupts.passedOn = false; // the terminal's came first
        return;
    }
    Interrupt();
}

bool ConsoleInterrupted() {
    return interrupts.taken;
}

void SayStarting(const std::string& text) {
    // Only where both streams show on the terminal: a line over it on one
    // that goes elsewhere would leave it standing.
    if (!IsConsole(STD_OUTPUT_HANDLE) || !IsConsole(STD_ERROR_HANDLE))
        return;
    const std::string line = "vuhost: " + text;
    WriteTerminal(STD_OUTPUT_HANDLE, line);
    startingShown = line.size();
}

void TakeStartingLine(const std::string& text) {
    if (IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE))
        startingShown = ("vuhost: " + text).size();
}

std::string OverStartingLine(const std::string& line) {
    const std::size_t shown = startingShown.exchange(0);
    if (shown == 0)
        return line;
    std::string over = "\r" + line;
    if (line.size() < shown)
        over.append(shown - line.size(), ' ');
    return over;
}

void Say(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_OUTPUT_HANDLE, OverStartingLine("vuhost: " + text) + "\n");
}

void SayError(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_ERROR_HANDLE, OverStartingLine("vuhost: " + text) + "\n");
}

std::string Format(const char* format, double a, double b, double c) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string LoudnessText(double value) {
    return std::isfinite(value) ? Format("%.1f", value) : "-inf";
}
