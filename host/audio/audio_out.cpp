// The signal goes to the endpoint in 16-bit PCM, which every device takes
// whatever format the file had, on the file's speakers; an endpoint that
// refuses those gets its mix format's channels, the signal folded into them
// as it is handed over (downmix.h), through a buffer the feeder thread tops up
// whenever the endpoint asks (an event-driven stream). The position the meter
// follows is the endpoint clock's (IAudioClock): the frames the endpoint has
// played, not the frames handed to it. waveOut's position counts what was
// queued and ran a buffer's length ahead of what is heard.
//
// Holding up under load: the buffer holds a fifth of a second, so the feeder
// may be kept from running that long before the endpoint runs dry; the meter
// follows the clock, not the buffer, so the buffer's length delays nothing
// the user sees. The feeder runs time-critical and joins MMCSS's "Pro Audio"
// task where Windows has it (Wine turns the priority into a niceness only
// where RLIMIT_NICE lets the wineserver lower one). Stopping drops whatever
// the endpoint still holds, so at the signal's end the feeder first lets it
// play out.
#include "audio_out.h"

#include "audio_devices.h"
#include "downmix.h"
#include "output_monitors.h"

#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr REFERENCE_TIME kBufferDuration = 200 * kReferenceTimePerMs;
// The endpoint asks for data every period; one that stops asking is stuck.
constexpr DWORD kFeedWaitMs = 2000;
constexpr DWORD kWaveFormatExtraBytes = 0;
constexpr wchar_t kMmcssTask[] = L"Pro Audio";
constexpr REFERENCE_TIME kWineClockTrails = 4 * kReferenceTimePerMs; // see RunningUnderWine
// Longer than the blocks an idle output renders ahead (see WaitUntilOutputsRender).
constexpr DWORD kOutputsRenderWaitMs = 2500;

// avrt.dll is loaded at run time: it is not on every system the host runs on.
using MmcssJoin = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using MmcssLeave = BOOL(WINAPI*)(HANDLE);

std::size_t ClockFrames(const AudioOut& out) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double seconds = static_cast<double>(now.QuadPart - out.clockStart.QuadPart) /
                           static_cast<double>(out.qpcFrequency.QuadPart);
    return static_cast<std::size_t>(seconds * out.sampleRate);
}

std::string HresultText(const char* what, HRESULT result) {
    char text[96];
    std::snprintf(text, sizeof text, "%s, error 0x%08lx", what, static_cast<unsigned long>(result));
    return text;
}

// Wine's endpoint clock counts its own buffer out a period per timer tick,
// starting a period or so after the start, while the sound server already
// plays what the buffer handed on: measured against the server's sink (from
// the screen, at 25 updates per second), the clock trails what is heard by
// about 4 ms, with the server's buffer as Wine asks for it (a 10 ms period)
// and as PULSE_LATENCY_MSEC=200 sets it (a 20 ms period). Windows' clock is
// the device's own position.
bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A format of `channels` 16-bit or 32-bit float samples on the speakers of
// `mask`, in the extensible format, which names them.
WAVEFORMATEXTENSIBLE ExtensibleFormat(const AudioOut& out, int channels, DWORD mask, bool floats) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = static_cast<DWORD>(out.sampleRate);
    format.Format.wBitsPerSample = floats ? 32 : 16;
    format.Format.nBlockAlign = static_cast<WORD>(channels * format.Format.wBitsPerSample / 8);
    format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = format.Format.wBitsPerSample;
    format.dwChannelMask = mask;
    format.SubFormat = floats ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

// The signal's own format: 16-bit PCM of its channels. Beyond two channels
// the format is the extensible one with the file's speakers: a plain format
// of more channels names no speakers, and devices refuse it.
WAVEFORMATEXTENSIBLE SignalFormat(const AudioOut& out) {
    WAVEFORMATEXTENSIBLE format = ExtensibleFormat(out, out.channels, out.channelMask, false);
    if (out.channels <= 2) {
        format.Format.wFormatTag = WAVE_FORMAT_PCM;
        format.Format.cbSize = kWaveFormatExtraBytes;
    }
    return format;
}

// Opens the stream in shared mode with an event-driven buffer.
HRESULT InitializeShared(IAudioClient* client, const WAVEFORMATEX* format) {
    // Windows mixes at one rate and converts other rates only when asked.
    const DWORD convert =
        AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    HRESULT result =
        client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK | convert,
                           kBufferDuration, 0, format, nullptr);
    if (FAILED(result))
        result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                    kBufferDuration, 0, format, nullptr);
    return result;
}

// The device's mix format: its channels, their speakers and whether it mixes
// in float. False when it names none.
bool MixLayout(IAudioClient* client, int& channels, DWORD& mask, bool& floats) {
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(client->GetMixFormat(&mix)) || !mix)
        return false;
    channels = std::min<int>(mix->nChannels, kMaxDownmixChannels);
    mask = DefaultDeviceMask(channels);
    floats = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && mix->wBitsPerSample == 32;
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        mix->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix);
        if (extensible->dwChannelMask)
            mask = extensible->dwChannelMask;
        floats = IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) &&
                 mix->wBitsPerSample == 32;
    }
    CoTaskMemFree(mix);
    return channels > 0;
}

// Opens the stream in the signal's own format or, where the device refuses
// that, in its mix format's channels, into which the feeder folds the
// signal's (a fresh client: one whose Initialize failed may not take another).
HRESULT InitializeForSignal(AudioOut& out, IMMDevice* device) {
    const WAVEFORMATEXTENSIBLE own = SignalFormat(out);
    HRESULT result = InitializeShared(out.client.p, &own.Format);
    int channels = 0;
    DWORD mask = 0;
    bool floats = false;
    if (SUCCEEDED(result) || !MixLayout(out.client.p, channels, mask, floats))
        return result;
    const HRESULT refused = result;
    const WAVEFORMATEXTENSIBLE mixed = ExtensibleFormat(out, channels, mask, floats);
    result = ActivateClient(device, out.client);
    if (SUCCEEDED(result))
        result = InitializeShared(out.client.p, &mixed.Format);
    if (FAILED(result))
        return refused; // the reason the user's file was refused, not the fold's
    out.fold = MakeDownmix(out.channelMask, out.channels, mask, channels);
    out.folded = true;
    out.foldToFloat = floats;
    return result;
}

// Opens the default render endpoint in shared mode with an event-driven
// buffer. On failure says why in out.refusal.
// What it opened is released by the feeder thread, whatever the outcome.
bool OpenClient(AudioOut& out, HANDLE bufferEvent, ComRef<IAudioRenderClient>& render) {
    ComRef<IMMDevice> device;
    HRESULT result = S_OK;
    {
        ComRef<IMMDeviceEnumerator> devices;
        result = OpenDeviceEnumerator(devices);
        if (SUCCEEDED(result))
            result = devices.p->GetDefaultAudioEndpoint(eRender, eConsole, &device.p);
    }
    if (FAILED(result)) {
        out.refusal = "no sound server or sound card";
        return false;
    }
    result = ActivateClient(device.p, out.client);
    if (FAILED(result)) {
        out.refusal = HresultText("the device would not open", result);
        return false;
    }
    result = InitializeForSignal(out, device.p);
    device.Reset();
    if (SUCCEEDED(result))
        result = out.client.p->SetEventHandle(bufferEvent);
    if (SUCCEEDED(result))
        result = out.client.p->GetService(__uuidof(IAudioRenderClient),
                                          reinterpret_cast<void**>(&render.p));
    if (SUCCEEDED(result))
        result =
            out.client.p->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&out.clock.p));
    if (SUCCEEDED(result))
        result = out.clock.p->GetFrequency(&out.clockUnitsPerSecond);
    if (SUCCEEDED(result) && out.clockUnitsPerSecond == 0)
        result = E_UNEXPECTED;
    if (FAILED(result)) {
        out.refusal = HresultText("the device refused the format", result);
        return false;
    }
    out.client.p->GetStreamLatency(&out.streamLatency);
    REFERENCE_TIME shortestPeriod = 0;
    out.client.p->GetDevicePeriod(&out.devicePeriod, &shortestPeriod);
    if (RunningUnderWine())
        out.clockTrails = kWineClockTrails;
    return true;
}

// Tops up the endpoint's buffer from the signal. False when it refuses.
bool Feed(AudioOut& out, IAudioRenderClient* render, UINT32 bufferFrames, std::size_t& written) {
    UINT32 queued = 0;
    if (FAILED(out.client.p->GetCurrentPadding(&queued)))
        return false;
    const std::size_t room = bufferFrames > queued ? bufferFrames - queued : 0;
    const UINT32 count = static_cast<UINT32>(std::min(room, out.frames - written));
    if (count == 0)
        return true;
    BYTE* data = nullptr;
    if (FAILED(render->GetBuffer(count, &data)))
        return false;
    const std::size_t channels = static_cast<std::size_t>(out.channels);
    if (out.folded)
        DownmixPcm16(out.fold, &out.pcm[written * channels], count, out.foldToFloat, data);
    else
        std::memcpy(data, &out.pcm[written * channels], count * channels * sizeof(std::int16_t));
    if (FAILED(render->ReleaseBuffer(count, 0)))
        return false;
    written += count;
    out.framesWritten = written;
    return true;
}

// Waits until the endpoint has played all it holds, by its own count of what
// it holds, then for what lies beyond that count: under Wine the sound
// server's buffer, which plays out within the stream's latency and the lag of
// Wine's clock behind the server, both allowed for twice.
void Drain(AudioOut& out, HANDLE bufferEvent) {
    const DWORD drainMs = static_cast<DWORD>(
        (kBufferDuration + 2 * (out.streamLatency + out.clockTrails + out.devicePeriod)) /
        kReferenceTimePerMs);
    const DWORD start = GetTickCount();
    UINT32 queued = 0;
    while (SUCCEEDED(out.client.p->GetCurrentPadding(&queued)) && queued > 0 &&
           GetTickCount() - start < drainMs)
        WaitForSingleObject(bufferEvent, kFeedWaitMs);
    Sleep(static_cast<DWORD>(2 * (out.streamLatency + out.clockTrails + out.devicePeriod) /
                             kReferenceTimePerMs));
}

// Runs the thread time-critical and joins MMCSS's "Pro Audio" task where
// Windows has it. Returns the task's handle, or nullptr.
HANDLE RaiseFeederPriority(HMODULE& avrt) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    avrt = LoadLibraryW(L"avrt.dll");
    const auto join = avrt ? reinterpret_cast<MmcssJoin>(reinterpret_cast<void*>(
                                 GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")))
                           : nullptr;
    DWORD taskIndex = 0;
    return join ? join(kMmcssTask, &taskIndex) : nullptr;
}

void RestoreFeederPriority(HMODULE avrt, HANDLE task) {
    const auto leave = avrt ? reinterpret_cast<MmcssLeave>(reinterpret_cast<void*>(
                                  GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")))
                            : nullptr;
    if (task && leave)
        leave(task);
    if (avrt)
        FreeLibrary(avrt);
}

void Playback(AudioOut& out, HANDLE bufferEvent, IAudioRenderClient* render) {
    UINT32 bufferFrames = 0;
    std::size_t written = 0;
    if (!WaitForGo(out.feeder))
        return;
    // The stream is taken at once only by outputs that render now, not ahead.
    WaitUntilOutputsRender(kOutputsRenderWaitMs);
    // The first buffer is queued before the start, so the clock starts on audio.
    if (FAILED(out.client.p->GetBufferSize(&bufferFrames)) ||
        !Feed(out, render, bufferFrames, written) || FAILED(out.client.p->Start())) {
        out.startFailed = true;
        SetEvent(out.feeder.opened); // StartAudioOut waits on it a second time
        return;
    }
    SetEvent(out.feeder.opened);
    const HANDLE bufferOrStop[] = {bufferEvent, out.feeder.stop};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, bufferOrStop, FALSE, kFeedWaitMs);
        if (woke == WAIT_OBJECT_0 + 1)
            break;
        if (woke != WAIT_OBJECT_0 || !Feed(out, render, bufferFrames, written)) {
            out.deviceFailed = true; // the clock takes over: the endpoint's stopped
            break;
        }
    }
    if (out.drain && !out.deviceFailed)
        Drain(out, bufferEvent);
    out.client.p->Stop();
    // The metering thread may still read the clock until it is told to stop.
    WaitForSingleObject(out.feeder.stop, INFINITE);
}

// The stream is the feeder's: it opens it, and releases it before the thread
// leaves COM.
void OpenAndPlay(void* parameter) {
    AudioOut& out = *static_cast<AudioOut*>(parameter);
    const ScopedHandle bufferEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ComRef<IAudioRenderClient> render;
    out.playing = bufferEvent.Valid() && OpenClient(out, bufferEvent.handle, render);
    SetEvent(out.feeder.opened);
    if (out.playing) {
        HMODULE avrt = nullptr;
        const HANDLE task = RaiseFeederPriority(avrt);
        Playback(out, bufferEvent.handle, render.p);
        RestoreFeederPriority(avrt, task);
    }
    out.clock.Reset();
    out.client.Reset();
}

void EndFeeder(AudioOut& out) {
    EndAudioThread(out.feeder);
    out.playing = false;
}

} // namespace

void OpenAudioClock(AudioOut& out, const Signal& signal, double seconds) {
    out.sampleRate = signal.sampleRate;
    out.channels = signal.channels;
    out.channelMask = signal.channelMask;
    out.frames = SignalFrames(signal);
    // The fewest frames that make `seconds`, so that the run's end is reached.
    if (seconds > 0) {
        auto most = static_cast<std::size_t>(seconds * out.sampleRate);
        while (static_cast<double>(most) / out.sampleRate < seconds)
            ++most;
        out.frames = std::min(out.frames, most);
    }
    QueryPerformanceFrequency(&out.qpcFrequency);
}

bool OpenAudioOut(AudioOut& out, const Signal& signal, double seconds) {
    OpenAudioClock(out, signal, seconds);
    if (out.frames == 0) {
        out.refusal = "the signal holds no audio";
        return false;
    }
    // Nothing beyond the run's end is handed to the endpoint: what it holds
    // when the run stops would play on for as long as the stop takes.
    const auto samples = static_cast<std::ptrdiff_t>(out.frames * static_cast<std::size_t>(out.channels));
    out.pcm.resize(static_cast<std::size_t>(samples));
    std::transform(signal.samples.begin(), signal.samples.begin() + samples, out.pcm.begin(), ToPcm16);
    if (!StartAudioThread(out.feeder, OpenAndPlay, &out) || !WaitForAudioReport(out.feeder)) {
        if (out.refusal.empty())
            out.refusal = "the audio system did not answer";
        out.playing = false;
    }
    if (!out.playing)
        EndFeeder(out);
    return out.playing;
}

bool StartAudioOut(AudioOut& out) {
    if (!out.playing) {
        QueryPerformanceCounter(&out.clockStart);
        return true;
    }
    SetEvent(out.feeder.go);
    const bool started = WaitForAudioReport(out.feeder) && !out.startFailed;
    QueryPerformanceCounter(&out.clockStart);
    if (started)
        return true;
    EndFeeder(out); // the clock takes over from the very start
    return false;
}

std::size_t AudioOutPosition(AudioOut& out) {
    if (!out.playing || out.deviceFailed)
        return std::min(ClockFrames(out), out.frames);
    UINT64 position = 0;
    if (FAILED(out.clock.p->GetPosition(&position, nullptr)))
        return std::min(ClockFrames(out), out.frames);
    const double now = static_cast<double>(ClockFrames(out)) / out.sampleRate;
    const double clock =
        static_cast<double>(position) / static_cast<double>(out.clockUnitsPerSecond) +
        static_cast<double>(out.clockTrails) / kReferenceTimePerSecond;
    // The clock moves a period at a time and never runs ahead of the audio,
    // so the greatest lead it has shown over the wall clock is how far the
    // audio really is; the wall clock carries the reading on between moves.
    // A clock that stops (a stall, the end) is not run past by more than a
    // period, and the lead is taken back to what it then shows.
    out.clockLead = out.clockLeadKnown ? std::max(out.clockLead, clock - now) : clock - now;
    out.clockLeadKnown = true;
    const double most = clock + static_cast<double>(out.devicePeriod) / kReferenceTimePerSecond;
    if (now + out.clockLead > most)
        out.clockLead = most - now;
    const auto heard = static_cast<std::size_t>((now + out.clockLead) * out.sampleRate);
    // Nothing the endpoint has not been given can have been heard.
    return std::min({heard, out.framesWritten.load(), out.frames});
}

std::size_t AudioOutAhead(const AudioOut& out, std::size_t heard, double seconds) {
    const auto ahead = heard + static_cast<std::size_t>(std::max(seconds, 0.0) * out.sampleRate);
    const std::size_t given = out.playing && !out.deviceFailed ? out.framesWritten.load() : out.frames;
    return std::max(heard, std::min({ahead, given, out.frames}));
}

double AudioOutLatencySeconds(const AudioOut& out) {
    return static_cast<double>(out.streamLatency) / kReferenceTimePerSecond;
}

void CloseAudioOut(AudioOut& out) {
    if (out.playing && !out.deviceFailed && AudioOutPosition(out) >= out.frames)
        out.drain = true;
    EndFeeder(out);
}
