// vuhost: a small host of our own for plug-ins of this interface. It drives a
// plug-in as a host application does, in the plug-in's order of calls:
// load, InitQLXDLL, ShowDLLQLXWindow on this (the UI) thread, which blocks in
// the meter's event loop; meanwhile StartVisualProzess, UpdateSpecValues and
// StopVisualProzess from the metering thread; then CloseQLXDLL and
// FreeLibrary, again on this thread.
//
// Why it is built this way:
// - The host's own work on this thread while the meter's loop runs rides on a
//   message-only window of its own (run_window.h), which also ends the run.
// - The plug-in hands each level to its window's thread synchronously, so
//   this thread must keep taking messages until the metering thread has
//   made its last call, also after ShowDLLQLXWindow has returned.
#include "console.h"
#include "metering_thread.h"
#include "options.h"
#include "relaunch.h"
#include "run_window.h"
#include "scan.h"
#include "snapshot.h"
#include "summary.h"

#include "host/audio/audio_devices.h"
#include "host/audio/audio_in.h"
#include "host/audio/audio_out.h"
#include "host/guard/plugin_guard.h"
#include "host/guard/plugin_info.h"
#include "host/guard/plugin_api.h"
#include "host/guard/plugin_records.h"
#include "host/signal/test_signal.h"
#include "host/wav/wav_reader.h"

#include "hostkit/exit_status.h"
#include "hostkit/scoped.h"
#include "hostkit/wide_text.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr char kDefaultPluginName[] = "TarvikVUMeter.dll";
// Where the host asks the plug-in to show its meter (it opens below this point).
constexpr LONG kShowX = 100;
constexpr LONG kShowY = 100;

// All of the host's state, zero until main fills it; reached one way.
struct Host {
    HostOptions options;
    PluginApi plugin;
    Signal signal;
    std::string signalName;
    AudioOut audio;
    AudioIn input;         // a live input, when one is metered
    bool terminal = false; // stdout is a console
    bool snapshotting = false;
    Snapshots shots;
    MeteringRun run;
    MeterLog meterLog;
    RunWindow window;
    QlxPluginInfo* info = nullptr; // records of their own (plugin_records.h)
    QlxPluginSettings* settings = nullptr;
};
Host host;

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

bool LoadSignal(std::string& error) {
    if (host.options.wavPath.empty()) {
        host.signal = MakeTestSignal(host.options.referenceDbfs);
        host.signalName = "the built-in test signal";
        return true;
    }
    host.signalName = host.options.wavPath;
    return ReadWavFile(host.options.wavPath, host.signal, error);
}

bool LiveInput() {
    return host.options.input || host.options.loopback;
}

// A live input's format stands in for the signal's; it holds no samples.
bool OpenLiveInput(std::string& error) {
    AudioIn& input = host.input;
    input.kind = host.options.loopback ? InputKind::Loopback : InputKind::Capture;
    input.nameContains = host.options.inputName;
    if (!OpenAudioIn(input)) {
        error = input.refusalText;
        return false;
    }
    host.signal = Signal{};
    host.signal.sampleRate = input.sampleRate;
    host.signal.channels = input.channels;
    host.signal.fullScaleSample = input.isFloat ? kFloatFullScaleSample
                                                : IntegerFullScaleSample(input.bytesPerSample * 8);
    host.signalName = (host.options.loopback ? "what plays on '" : "the capture device '") +
                      input.deviceName + "'";
    return true;
}

int ListDevices() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<AudioEndpoint> endpoints;
    std::string error;
    const bool listed = ListAudioEndpoints(endpoints, error);
    MarkServerDefaults(endpoints);
    if (SUCCEEDED(com))
        CoUninitialize();
    // Without a sound server Wine lists none, or has no enumerator at all:
    // one answer for both, as every path of the host gives it.
    if (!listed || endpoints.empty()) {
        SayError(std::string(kNoAudioText) + ": no audio devices to list");
        return kExitBadInput;
    }
    for (const AudioEndpoint& endpoint : endpoints)
        WriteTerminal(STD_OUTPUT_HANDLE, OverStartingLine(EndpointLine(endpoint)) + "\n");
    return kExitOk;
}

void InitPlugin() {
    host.info = NewPluginRecord<QlxPluginInfo>("PluginInfo");
    host.settings = NewPluginRecord<QlxPluginSettings>("PluginSettings");
    host.plugin.InitQLXDLL(host.info, host.settings);
    Say(PluginInfoLine(*host.info));
    const std::string channels = ChannelsText(host.signal.channels);
    // Two lines: Wine's console wraps at 80 columns whatever the terminal's width.
    if (LiveInput())
        Say("metering " + host.signalName + Format(": %.0f Hz ", host.signal.sampleRate) +
            channels + ", live (nothing is played)");
    else
        Say("metering " + host.signalName +
            Format(": %.2f s, %.0f Hz ", SignalSeconds(host.signal), host.signal.sampleRate) +
            channels);
    Say(std::string(BallisticsTitle(host.options.ballistics)) +
        Format(" ballistics, 0 dB = %.1f dBFS, %g updates per second", host.options.referenceDbfs,
               host.options.updatesPerSecond));
}

void OpenAudio() {
    if (LiveInput())
        return;
    if (!host.options.audio) {
        OpenAudioClock(host.audio, host.signal, host.options.seconds);
        Say("audio off: the meter runs on the clock, silently");
        return;
    }
    if (OpenAudioOut(host.audio, host.signal, host.options.seconds))
        Say(Format("playing through the default audio device, output latency %.0f ms",
                   AudioOutLatencySeconds(host.audio) * 1000.0)
                .c_str());
    else
        Say(("audio off (" + host.audio.refusal + "): the meter runs silently").c_str());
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

// Something the run cannot do without ends it before the meter shows, in
// words: the shipped build has no asserts to stop it.
bool CannotRun(const char* what) {
    const DWORD code = GetLastError();
    SayError(std::string(what) + " (" + SystemMessage(code) + ")");
    return false;
}

// Shows the meter and feeds it from the metering thread until the run ends.
// False when the run could not start, which it has said.
bool RunMeter() {
    RunWindow& window = host.window;
    window.run = &host.run;
    window.shots = host.snapshotting ? &host.shots : nullptr;
    window.snapshotEveryMs = static_cast<UINT>(host.options.snapshotEveryMs);
    if (!CreateRunWindow(window))
        return CannotRun("the host's message window could not be made");
    SendInterruptsTo(window.window, kMsgInterrupted);
    MeteringRun& run = host.run;
    run.plugin = &host.plugin;
    run.signal = &host.signal;
    run.audio = &host.audio;
    run.input = LiveInput() ? &host.input : nullptr;
    run.ballistics = host.options.ballistics;
    run.referenceDbfs = host.options.referenceDbfs;
    run.updatesPerSecond = host.options.updatesPerSecond;
    run.maxSeconds = host.options.seconds;
    run.liveProgress = host.terminal;
    if (!host.options.meterLogPath.empty())
        run.meterLog = &host.meterLog;
    run.goEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    run.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!run.goEvent || !run.stopEvent)
        return CannotRun("the metering thread's events could not be made");
    run.endWindow = window.window;
    run.endMessage = kMsgRunEnded;
    const ScopedHandle metering(CreateThread(nullptr, 0, MeteringThread, &run, 0, nullptr));
    if (!metering.Valid())
        return CannotRun("the metering thread could not be started");

    StartRunTimers(window);
    host.plugin.ShowDLLQLXWindow(kShowX, kShowY);

    StopRunTimers(window);
    SetEvent(run.stopEvent); // a no-op when the run ended by itself
    WaitServingMessages(metering.handle);
    return true;
}

int RunHost(int argc, const char* const* argv) {
    host.terminal = PrepareConsoleOutput();
    std::string error;
    if (!ParseHostOptions(argc, argv, host.options, error)) {
        SayError(error + " (--help lists the options)");
        return kExitBadInput;
    }
    if (host.options.help) {
        std::fputs(kHostUsage, stdout);
        return kExitOk;
    }
    const char* starting = host.options.listDevices ? "listing the audio devices..." : "starting...";
    if (FollowFirstHost())
        TakeStartingLine(starting);
    else
        SayStarting(starting);
    // A file or the test signal played; a live input keeps Wine's buffer,
    // which captures with less delay.
    const bool plays = !host.options.listDevices && !host.options.scan && !LiveInput() &&
                       host.options.audio;
    int status = kExitOk;
    if (plays && RunAgainWithLargerBuffer(argc, argv, status))
        return status;
    if (host.options.listDevices)
        return ListDevices();
    if (host.options.scan)
        return RunScan(host.options); // no window, no plug-in, no sound
    if (!DisplayAvailable()) {
        SayError("there is no display to show the meter on (is an X server running?)");
        return kExitBadInput;
    }
    // What the run opens from here on is closed again by these owners on
    // every way out, a refusal's included, each after what was opened later.
    if (LiveInput() ? !OpenLiveInput(error) : !LoadSignal(error)) {
        SayError(error);
        return kExitBadInput;
    }
    const ScopedClose closeInput([] { CloseAudioIn(host.input); });
    host.meterLog.onFailure = SayError;
    if (!host.options.meterLogPath.empty() &&
        !OpenMeterLog(host.meterLog, host.options.meterLogPath, error)) {
        SayError(error);
        return kExitBadInput;
    }
    // The summary closes it and names what went wrong; this is for a run that never began.
    const ScopedClose closeMeterLog([] {
        std::string ignored;
        CloseMeterLog(host.meterLog, ignored);
    });
    host.snapshotting = !host.options.snapshotDir.empty();
    if (host.snapshotting && !StartSnapshots(host.shots, host.options.snapshotDir, error)) {
        SayError(error);
        return kExitBadInput;
    }
    const ScopedClose stopSnapshots([] { StopSnapshots(host.shots); });
    // The host's window and the metering thread's events (RunMeter) go after
    // the plug-in, whose calls may still take this thread's messages.
    const ScopedClose closeRun([] {
        DestroyRunWindow(host.window);
        for (HANDLE event : {host.run.goEvent, host.run.stopEvent})
            if (event)
                CloseHandle(event);
    });
    const std::string pluginPath =
        host.options.pluginPath.empty() ? DefaultPluginPath() : host.options.pluginPath;
    const LoadResult loaded = LoadPlugin(pluginPath, host.plugin, error);
    if (loaded != LoadResult::Loaded) {
        SayError(error);
        return loaded == LoadResult::StartFailed ? kExitPluginFailed : kExitBadInput;
    }
    InitPlugin();
    const ScopedClose closePlugin([] {
        host.plugin.CloseQLXDLL();
        UnloadPlugin(host.plugin); // on the thread that showed the meter, so its window goes too
    });
    OpenAudio();
    const ScopedClose closeAudio([] { CloseAudioOut(host.audio); });
    if (!RunMeter())
        return kExitFailed;
    // The sound has ended before the summary gives the run's figures.
    CloseAudioOut(host.audio);
    CloseAudioIn(host.input);
    status = Summarise(RunReport{&host.run,
                                 host.options.meterLogPath.empty() ? nullptr : &host.meterLog,
                                 host.window.shots, host.window.snapshotFailed});
    // A Ctrl-C after the summary was said still ends the host as one.
    return ConsoleInterrupted() && status == kExitOk ? kExitInterrupted : status;
}

// The host's work, on a thread of its own (see wmain).
struct HostCall {
    int argc;
    wchar_t** argv;
    int status;
};

DWORD WINAPI HostThread(void* parameter) {
    HostCall& call = *static_cast<HostCall*>(parameter);
    try {
        std::vector<std::string> utf8;
        for (int i = 0; i < call.argc; ++i)
            utf8.push_back(Utf8Text(call.argv[i]));
        std::vector<const char*> pointers;
        for (const std::string& arg : utf8)
            pointers.push_back(arg.c_str());
        call.status = RunHost(call.argc, pointers.data());
    } catch (const std::exception& e) {
        SayError(std::string("stopped: ") + e.what());
        call.status = kExitFailed;
    }
    return 0;
}

} // namespace

// The command line arrives as UTF-16, so any file name survives it; the
// host works in UTF-8 from here on.
//
// Wine takes a Ctrl-C as a SIGINT, which the system hands to the process's
// first thread unless that thread blocks it, and its handler starts the
// console's control thread from inside the signal handler: one that lands
// while that thread is inside the system's own allocator (drawing a window
// allocates in it) never returns, and the thread is stuck where it was, in a
// call into the plug-in or out of one. So the first thread does no work of
// its own: it waits for the host's thread, holding nothing.
int wmain(int argc, wchar_t** argv) {
    // First of all: a Ctrl-C before this is the system's, which ends the process without a word.
    CatchConsoleInterrupt();
    StartPluginGuard();
    HostCall call{argc, argv, kExitFailed};
    if (const HANDLE thread = CreateThread(nullptr, 0, HostThread, &call, 0, nullptr)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    } else {
        HostThread(&call); // no thread to spare: the work runs here, as it may
    }
    LetHostExit();
    return call.status;
}
