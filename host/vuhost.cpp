// vuhost: a small host of our own for plug-ins of this interface. It drives a
// plug-in as a host application does, in the plug-in's order of calls:
// load, InitQLXDLL, ShowDLLQLXWindow on this (the UI) thread, which blocks in
// the meter's event loop; meanwhile StartVisualProzess, UpdateSpecValues and
// StopVisualProzess from the metering thread; then CloseQLXDLL and
// FreeLibrary, again on this thread.
//
// Why it is built this way:
// - The meter's loop dispatches every message of this thread, so the host's
//   own work on the UI thread (finding the meter window, taking snapshots,
//   ending the run) rides on timers and messages of a message-only window
//   of the host's.
// - The plug-in hands each level to its window's thread synchronously, so
//   this thread must keep taking messages until the metering thread has
//   made its last call, also after ShowDLLQLXWindow has returned.
// - The run ends by closing the meter window (it belongs to this process and
//   thread), which makes ShowDLLQLXWindow return as a user's dismissal would.
#include "audio_out.h"
#include "console.h"
#include "metering_thread.h"
#include "options.h"
#include "plugin_guard.h"
#include "plugin_loader.h"
#include "signal.h"
#include "snapshot.h"
#include "wav_reader.h"
#include "wide_text.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the run went wrong on the way (a picture not written)
constexpr int kExitBadInput = 2; // bad arguments, file or plug-in, no display: nothing was run
static_assert(kExitPluginFailed == 3, "the plug-in failed: it hung, crashed or broke its contract");
constexpr int kExitInterrupted = 130; // the user pressed Ctrl-C, as a shell counts it

constexpr char kDefaultPluginName[] = "TarvikVUMeter.dll";
constexpr char kMeterClass[] = "WindowClass_1";
constexpr char kHostClass[] = "VuHostMessages";
// Where the host asks the plug-in to show its meter (it opens below this point).
constexpr LONG kShowX = 100;
constexpr LONG kShowY = 100;

constexpr UINT kMsgRunEnded = WM_APP + 1;    // from the metering thread
constexpr UINT kMsgInterrupted = WM_APP + 2; // Ctrl-C, from the console's thread
constexpr UINT_PTR kFindMeterTimer = 1;
constexpr UINT_PTR kSnapshotTimer = 2;
constexpr UINT_PTR kForceCloseTimer = 3;
constexpr UINT_PTR kLoopAliveTimer = 4;
constexpr UINT kLoopAliveEveryMs = 250;
constexpr UINT kFindMeterEveryMs = 20;
// A plug-in whose window never shows up is metered anyway after this long.
constexpr DWORD kMeterWindowWaitMs = 3000;
// A meter that ignores the close request is destroyed after this long.
constexpr UINT kCloseGraceMs = 3000;

// All of the host's state, zero until main fills it; reached one way.
struct Host {
    HostOptions options;
    PluginApi plugin;
    Signal signal;
    std::string signalName;
    AudioOut audio;
    bool snapshotting = false;
    Snapshots shots;
    bool snapshotFailed = false;
    MeteringRun run;
    std::vector<MeterLogEntry> meterLog;
    HWND hostWindow = nullptr;
    HWND meter = nullptr;
    DWORD findStartTick = 0;
    LONG info[kPluginInfoWords] = {};
    LONG settings[kPluginSettingsWords] = {};
};
Host host;

// Lines that may carry file names go out in the terminal's encoding.
void Say(const std::string& text) {
    std::fflush(stdout); // after whatever printf left in the buffer
    WriteTerminal(STD_OUTPUT_HANDLE, "vuhost: " + text + "\n");
}
void SayError(const std::string& text) {
    std::fflush(stdout);
    WriteTerminal(STD_ERROR_HANDLE, "vuhost: " + text + "\n");
}

std::string Format(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string DefaultPluginPath() {
    std::wstring exe(MAX_PATH, L'\0');
    // GetModuleFileNameW cuts a longer name short: grow until it fits.
    while (GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size())) >= exe.size())
        exe.resize(exe.size() * 2);
    std::string path = Utf8Text(exe.c_str());
    const std::size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           kDefaultPluginName;
}

// The meter window is the plug-in's window of its class on this thread: other
// hosts running at the same time may show meters of their own.
BOOL CALLBACK FindMeterOnThread(HWND window, LPARAM found) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpA(name, kMeterClass) != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND MeterWindowOfThisThread() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindMeterOnThread, reinterpret_cast<LPARAM>(&found));
    return found;
}

// --- the UI thread's work, on timers and messages of the host window ---------

void OnFindMeterTimer(HWND window) {
    host.meter = MeterWindowOfThisThread();
    if (!host.meter && GetTickCount() - host.findStartTick < kMeterWindowWaitMs)
        return;
    KillTimer(window, kFindMeterTimer);
    if (!host.meter)
        Say("the plug-in showed no meter window: metering without one");
    else if (host.snapshotting)
        SetTimer(window, kSnapshotTimer, static_cast<UINT>(host.options.snapshotEveryMs), nullptr);
    SetEvent(host.run.goEvent);
}

void OnSnapshotTimer() {
    std::string error;
    if (TakeSnapshot(host.shots, host.meter, error))
        return;
    if (!host.snapshotFailed)
        SayError(error); // once: the next frames would fail the same way
    host.snapshotFailed = true;
}

// The signal or the time has run out: dismiss the meter as its user would.
void OnRunEnded(HWND window) {
    KillTimer(window, kSnapshotTimer);
    if (host.meter && IsWindow(host.meter))
        PostMessageA(host.meter, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0); // ends a meter loop we could not find a window of
    SetTimer(window, kForceCloseTimer, kCloseGraceMs, nullptr);
}

// Ctrl-C: the metering stops where it is, and the meter goes as at the end.
void OnInterrupted(HWND window) {
    SetEvent(host.run.stopEvent);
    OnRunEnded(window);
}

// The meter ignored the close request: this thread owns its window and may
// destroy it, and a quit request ends any loop that still runs.
void OnForceCloseTimer(HWND window) {
    KillTimer(window, kForceCloseTimer);
    Say("the meter did not close when asked: destroying its window");
    PluginLoopMustEnd();
    if (host.meter && IsWindow(host.meter))
        DestroyWindow(host.meter);
    PostQuitMessage(0);
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kLoopAliveTimer)
            PluginLoopAlive();
        else if (wParam == kFindMeterTimer)
            OnFindMeterTimer(window);
        else if (wParam == kSnapshotTimer)
            OnSnapshotTimer();
        else if (wParam == kForceCloseTimer)
            OnForceCloseTimer(window);
        return 0;
    case kMsgRunEnded:
        OnRunEnded(window);
        return 0;
    case kMsgInterrupted:
        OnInterrupted(window);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND CreateHostWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kHostClass;
    RegisterClassA(&windowClass);
    // Message-only: it carries the host's timers and messages and is never seen.
    return CreateWindowExA(0, kHostClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}

// Waits for `handle` while serving this thread's messages: the plug-in's
// calls from the metering thread need this thread to take them.
void WaitServingMessages(HANDLE handle) {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
        if (woke != WAIT_OBJECT_0 + 1)
            return;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A quit request was for the meter's loop, which has ended already.
            if (message.message == WM_QUIT)
                continue;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// --- setting up and tearing down ----------------------------------------------

bool LoadSignal(std::string& error) {
    if (host.options.wavPath.empty()) {
        host.signal = MakeTestSignal(host.options.referenceDbfs);
        host.signalName = "the built-in test signal";
        return true;
    }
    host.signalName = host.options.wavPath;
    return ReadWavFile(host.options.wavPath, host.signal, error);
}

struct InfoText {
    int word;
    const char* what;
};
constexpr InfoText kInfoTexts[] = {{kInfoNameWord, "name"},
                                   {kInfoDisplayNameWord, "display name"},
                                   {kInfoVersionWord, "version"},
                                   {kInfoAuthorWord, "author"}};

// The plug-in's texts in its PluginInfo record: a word that is not 0 must
// point at text, or the plug-in has broken its side of the record.
std::string InfoWord(int word, const char* what) {
    const LONG value = host.info[word];
    std::string text = "?";
    if (value && !ReadPluginText(value, text)) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(value));
        EndForPlugin("InitQLXDLL left PluginInfo word " + std::to_string(word) + " (its " + what +
                     ") at " + hex + ", which points at no readable text");
    }
    return text;
}

void InitPlugin() {
    host.plugin.InitQLXDLL(host.info, host.settings);
    std::string texts[std::size(kInfoTexts)];
    for (std::size_t i = 0; i < std::size(kInfoTexts); ++i)
        texts[i] = InfoWord(kInfoTexts[i].word, kInfoTexts[i].what);
    Say("plug-in " + texts[0] + " (" + texts[1] + "), version " + texts[2] + ", by " + texts[3]);
    const char* channels = host.signal.channels == 1 ? "mono" : "stereo";
    // Two lines: Wine's console wraps at 80 columns whatever the terminal's width.
    Say("metering " + host.signalName +
        Format(": %.2f s, %.0f Hz ", SignalSeconds(host.signal), host.signal.sampleRate) +
        channels);
    Say(std::string(host.options.ballistics == BallisticsKind::Vu ? "VU" : "peak") +
        Format(" ballistics, 0 dB = %.1f dBFS, %g updates per second", host.options.referenceDbfs,
               host.options.updatesPerSecond));
}

void OpenAudio() {
    if (!host.options.audio) {
        OpenAudioClock(host.audio, host.signal);
        Say("audio off: the meter runs on the clock, silently");
        return;
    }
    if (OpenAudioOut(host.audio, host.signal))
        Say(Format("playing through the default audio device, output latency %.0f ms",
                   AudioOutLatencySeconds(host.audio) * 1000.0)
                .c_str());
    else
        Say(("audio off (" + host.audio.refusal + "): the meter runs silently").c_str());
}

const char* EndText(RunEnd end) {
    switch (end) {
    case RunEnd::SignalEnded:
        return "the signal ended";
    case RunEnd::TimeUp:
        return "the time was up";
    case RunEnd::Dismissed:
        return "the meter was dismissed";
    default:
        return "the run ended";
    }
}

bool WriteMeterLog(std::string& error) {
    FILE* file = std::fopen(host.options.meterLogPath.c_str(), "w");
    if (!file) {
        error = "cannot write the meter log " + host.options.meterLogPath;
        return false;
    }
    for (const MeterLogEntry& entry : host.meterLog)
        std::fprintf(file, "%.6f %d %lu\n", entry.unixSeconds, entry.segments,
                     static_cast<unsigned long>(entry.frame));
    const bool written = std::fclose(file) == 0;
    if (!written)
        error = "the meter log " + host.options.meterLogPath + " was cut short";
    return written;
}

int Summarise() {
    const MeteringRun& run = host.run;
    const bool interrupted = ConsoleInterrupted();
    const char* end = interrupted ? "interrupted (Ctrl-C)" : EndText(run.end);
    Say((std::string(end) + Format(" after %.2f s", run.secondsRun)).c_str());
    const double meanMs = run.updatesSent ? run.updateSecondsTotal * 1000.0 / run.updatesSent : 0;
    Say(Format("updates sent: %.0f, mean update time %.3f ms", run.updatesSent, meanMs).c_str());
    int status = interrupted ? kExitInterrupted : kExitOk;
    std::string error;
    if (!host.options.meterLogPath.empty() && !WriteMeterLog(error)) {
        SayError(error);
        status = interrupted ? status : kExitFailed;
    }
    if (!host.snapshotting)
        return status;
    std::string stripPath;
    const bool strip = WriteSnapshotStrip(host.shots, stripPath, error);
    if (!strip)
        SayError(error);
    Say("frames: " + std::to_string(host.shots.framesWritten) + ", in " + host.shots.dir +
        (strip ? "; all of them in one strip: " + stripPath : std::string()));
    if (interrupted || (strip && !host.snapshotFailed))
        return status;
    return kExitFailed;
}

// Without a display (Wine's X driver finds no X server) no window can be
// made, and the meter would end at once as if it had been dismissed.
bool DisplayAvailable() {
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (!probe)
        return false;
    DestroyWindow(probe);
    return true;
}

int RunHost(int argc, const char* const* argv) {
    CatchConsoleInterrupt();
    const bool terminal = PrepareConsoleOutput();
    std::string error;
    if (!ParseHostOptions(argc, argv, host.options, error)) {
        SayError(error + " (--help lists the options)");
        return kExitBadInput;
    }
    if (host.options.help) {
        std::fputs(kHostUsage, stdout);
        return kExitOk;
    }
    if (!DisplayAvailable()) {
        SayError("there is no display to show the meter on (is an X server running?)");
        return kExitBadInput;
    }
    if (!LoadSignal(error)) {
        SayError(error);
        return kExitBadInput;
    }
    host.snapshotting = !host.options.snapshotDir.empty();
    if (host.snapshotting && !StartSnapshots(host.shots, host.options.snapshotDir, error)) {
        SayError(error);
        return kExitBadInput;
    }
    const std::string pluginPath =
        host.options.pluginPath.empty() ? DefaultPluginPath() : host.options.pluginPath;
    const LoadResult loaded = LoadPlugin(pluginPath, host.plugin, error);
    if (loaded != LoadResult::Loaded) {
        SayError(error);
        StopSnapshots(host.shots);
        return loaded == LoadResult::StartFailed ? kExitPluginFailed : kExitBadInput;
    }
    InitPlugin();
    OpenAudio();

    host.hostWindow = CreateHostWindow();
    SendInterruptsTo(host.hostWindow, kMsgInterrupted);
    MeteringRun& run = host.run;
    run.plugin = &host.plugin;
    run.signal = &host.signal;
    run.audio = &host.audio;
    run.ballistics = host.options.ballistics;
    run.referenceDbfs = host.options.referenceDbfs;
    run.updatesPerSecond = host.options.updatesPerSecond;
    run.maxSeconds = host.options.seconds;
    run.liveProgress = terminal;
    if (!host.options.meterLogPath.empty()) {
        const double seconds =
            host.options.seconds > 0 ? host.options.seconds : SignalSeconds(host.signal);
        host.meterLog.reserve(static_cast<std::size_t>((seconds + 1) * run.updatesPerSecond));
        run.meterLog = &host.meterLog;
    }
    run.goEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    run.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    run.endWindow = host.hostWindow;
    run.endMessage = kMsgRunEnded;
    const HANDLE metering = CreateThread(nullptr, 0, MeteringThread, &run, 0, nullptr);

    // The timers fire only once a loop takes this thread's messages: inside
    // ShowDLLQLXWindow, when the meter window exists.
    host.findStartTick = GetTickCount();
    SetTimer(host.hostWindow, kFindMeterTimer, kFindMeterEveryMs, nullptr);
    SetTimer(host.hostWindow, kLoopAliveTimer, kLoopAliveEveryMs, nullptr);
    host.plugin.ShowDLLQLXWindow(kShowX, kShowY);

    for (UINT_PTR timer : {kFindMeterTimer, kSnapshotTimer, kForceCloseTimer, kLoopAliveTimer})
        KillTimer(host.hostWindow, timer);
    SetEvent(run.stopEvent); // a no-op when the run ended by itself
    if (metering) {
        WaitServingMessages(metering);
        CloseHandle(metering);
    }
    CloseAudioOut(host.audio);
    const int status = Summarise();
    StopSnapshots(host.shots);

    host.plugin.CloseQLXDLL();
    UnloadPlugin(host.plugin); // on the thread that showed the meter, so its window goes too
    DestroyWindow(host.hostWindow);
    CloseHandle(run.goEvent);
    CloseHandle(run.stopEvent);
    return status;
}

} // namespace

// The command line arrives as UTF-16, so any file name survives it; the
// host works in UTF-8 from here on.
int wmain(int argc, wchar_t** argv) {
    StartPluginGuard();
    try {
        std::vector<std::string> utf8;
        for (int i = 0; i < argc; ++i)
            utf8.push_back(Utf8Text(argv[i]));
        std::vector<const char*> pointers;
        for (const std::string& arg : utf8)
            pointers.push_back(arg.c_str());
        return RunHost(argc, pointers.data());
    } catch (const std::exception& e) {
        SayError(std::string("stopped: ") + e.what());
        return kExitFailed;
    }
}
