// The capture thread polls as well as waiting on the endpoint's event: a
// loopback stream signals no event on older systems, and sends no packets at
// all while nothing plays. Packets are converted to float as they come and
// queued for the metering thread, which takes them at its own rate.
#include "audio_in.h"

#include "audio_devices.h"

#include "hostkit/scoped.h"
#include "hostkit/wide_text.h"

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Capture hands on each period as soon as it is full: a longer buffer adds
// no delay, only room. It must hold the largest burst the endpoint delivers
// at once: under Wine a PULSE_LATENCY_MSEC of 200 brings the sound server's
// audio 200 ms at a time, and what finds the buffer full overwrites the
// oldest packets (the audio lost, the meter's clock behind).
constexpr REFERENCE_TIME kBufferDuration = kReferenceTimePerSecond;
constexpr DWORD kPollMs = 5;
// A running capture hands packets on at least this often, and within its
// latency: a pause of twice the latency, or twice the longest pause seen,
// whichever is longer, means nothing is coming (see QuietSeconds).
constexpr double kShortestQuietSeconds = 0.05;
constexpr double kQuietPerLatency = 2.0;
constexpr double kQuietPerPause = 2.0;
// What the metering thread may fall behind before the oldest audio is dropped.
constexpr double kQueueSeconds = 5.0;
constexpr std::size_t kSilenceChunkFrames = 1024;
// Audio that follows silence the meter made up (before the first packet, or
// for a pause) fades in over this long: the sound was there all along, and a
// jump from that silence would read as an edge the source never had (the
// true peak's interpolation rings over a step by about 1 dB).
constexpr double kFadeInSeconds = 0.002;
constexpr double kPi = 3.14159265358979323846;
// The sub-format GUIDs of WAVEFORMATEXTENSIBLE are the base GUID with the
// plain format tag in their first field.
constexpr WORD kFormatTagFloat = 3; // WAVE_FORMAT_IEEE_FLOAT
constexpr WORD kFormatTagPcm = 1;   // WAVE_FORMAT_PCM

std::string HresultText(const char* what, HRESULT result) {
    return std::string(what) + " (error " + HexWord(static_cast<DWORD>(result)) + ")";
}

// OpenAudioIn tells success from failure by in.refusal, not by a return value from the capture
// thread. The text is for the user, the enum for the code.
void Refuse(AudioIn& in, InputRefusal refusal, const std::string& text) {
    in.refusal = refusal;
    in.refusalText = text;
}

// The endpoint --input or --loopback names, or nullptr with the refusal set.
IMMDevice* FindDevice(AudioIn& in, IMMDeviceEnumerator* devices) {
    IMMDevice* device = nullptr;
    if (in.kind == InputKind::Loopback) {
        if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
            Refuse(in, InputRefusal::NoDevice, "there is no output device to meter in loopback");
        return device;
    }
    if (in.nameContains.empty()) {
        if (FAILED(OpenDefaultEndpoint(devices, eCapture, &device)))
            Refuse(in, InputRefusal::NoDevice,
                   "there is no capture device (no microphone, line input or sound server)");
        return device;
    }
    std::vector<AudioEndpoint> endpoints;
    std::string error;
    ListAudioEndpoints(endpoints, error);
    std::string names;
    for (const AudioEndpoint& endpoint : endpoints) {
        if (endpoint.flow != eCapture)
            continue;
        if (NameContains(endpoint.name, in.nameContains)) {
            if (FAILED(devices->GetDevice(endpoint.id.c_str(), &device)))
                break;
            in.deviceName = endpoint.name;
            return device;
        }
        names += (names.empty() ? "'" : ", '") + endpoint.name + "'";
    }
    Refuse(in, InputRefusal::NoMatch,
           "no capture device's name contains '" + in.nameContains + "'" +
               (names.empty() ? std::string("; there is no capture device")
                              : "; the capture devices are " + names));
    return nullptr;
}

// Records the mix format and answers whether SampleAt can read it: 32-bit float, or PCM of one to
// four bytes, with no padding between samples. For stereo with 24 valid bits in 32, bytesPerSample
// is 4, validBits is 24 and the block must be 2 * 4 = 8 bytes. The fields are filled in even when
// the answer is false.
bool TakeFormat(AudioIn& in, const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    in.validBits = format.wBitsPerSample;
    // 22 is the number of bytes WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX. With fewer, the cast
    // below would read past the end of the structure.
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        tag = static_cast<WORD>(extensible.SubFormat.Data1);
        if (extensible.Samples.wValidBitsPerSample)
            in.validBits = extensible.Samples.wValidBitsPerSample;
    }
    in.sampleRate = static_cast<int>(format.nSamplesPerSec);
    in.deviceChannels = format.nChannels;
    // Two counts are kept on purpose: `channels` is what gets metered, while deviceChannels is
    // still needed to step from frame to frame in the packet.
    in.channels = std::min<int>(format.nChannels, kMaxMeterChannels);
    in.bytesPerSample = format.wBitsPerSample / 8;
    in.isFloat = tag == kFormatTagFloat && in.bytesPerSample == 4;
    const bool pcm = tag == kFormatTagPcm && in.bytesPerSample >= 1 && in.bytesPerSample <= 4;
    return in.sampleRate > 0 && in.channels > 0 && (in.isFloat || pcm) &&
           format.nBlockAlign == in.deviceChannels * in.bytesPerSample;
}

float SampleAt(const AudioIn& in, const BYTE* at) {
    if (in.isFloat) {
        float value;
        // Copied bytewise because a BYTE pointer carries no promise of float alignment.
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    // Little-endian bytes placed at the top of a 32-bit word; 8-bit PCM is unsigned.
    std::uint32_t word = 0;
    // For 24-bit samples the shifts are 8, 16 and 24, so the bytes 00 00 40 become 0x40000000,
    // which the division below turns into 0.5. With the sample at the top of the word, its sign
    // bit lands in bit 31 and one divisor serves every width.
    for (int i = 0; i < in.bytesPerSample; ++i)
        word |= static_cast<std::uint32_t>(at[i]) << (32 - 8 * (in.bytesPerSample - i));
    // Flipping the top bit moves the midpoint of unsigned samples to zero: 128 becomes 0.0, 0
    // becomes -1.0 and 192 becomes 0.5.
    if (in.bytesPerSample == 1)
        word ^= 0x80000000u;
    return static_cast<float>(static_cast<std::int32_t>(word)) / 2147483648.0f;
}

// Appends interleaved floats, keeping the first in.channels of each frame and stepping by the
// device's full frame. With six 4-byte channels and two metered, it reads offsets 0 and 4, then 24
// and 28. A packet flagged silent is written as zeros without looking at `data`, whose contents
// mean nothing in that case.
void Append(const AudioIn& in, const BYTE* data, UINT32 frames, bool silent,
            std::vector<float>& out) {
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    if (silent) {
        out.insert(out.end(), frames * channels, 0.0f);
        return;
    }
    const std::size_t frameBytes =
        static_cast<std::size_t>(in.deviceChannels) * static_cast<std::size_t>(in.bytesPerSample);
    for (UINT32 frame = 0; frame < frames; ++frame)
        for (std::size_t channel = 0; channel < channels; ++channel)
            out.push_back(SampleAt(in, data + frame * frameBytes +
                                             channel * static_cast<std::size_t>(in.bytesPerSample)));
}

// Takes every packet the endpoint holds. The failure that ends the capture, or S_OK.
HRESULT Drain(AudioIn& in, IAudioClient* client, IAudioCaptureClient* capture,
              std::vector<float>& packets) {
    packets.clear();
    UINT32 next = 0;
    HRESULT result;
    while (SUCCEEDED(result = capture->GetNextPacketSize(&next)) && next > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        result = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result))
            return result;
        // This is a success code, so FAILED does not catch it. No packet was handed out, and so
        // there is none to release.
        if (result == AUDCLNT_S_BUFFER_EMPTY)
            break;
        Append(in, data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0, packets);
        // Each packet must be given back before the next GetBuffer, and after this call `data` may
        // no longer be read; that is why Append converts it first.
        result = capture->ReleaseBuffer(frames);
        if (FAILED(result))
            return result;
    }
    if (FAILED(result))
        return result;
    // Wine answers the packet calls as if all were well when the sound
    // server's source has gone; the stream's padding tells.
    UINT32 padding = 0;
    if (packets.empty() && FAILED(result = client->GetCurrentPadding(&padding)))
        return result;
    if (!packets.empty()) {
        // At 48000 Hz and two channels this is 5 * 48000 * 2 = 480000 samples. It is a whole
        // number of frames, as is the queue, so cutting the oldest samples from the front never
        // swaps the channels.
        const std::size_t most = static_cast<std::size_t>(kQueueSeconds * in.sampleRate) *
                                 static_cast<std::size_t>(in.channels);
        // Conversion is already done by now, so the metering thread is kept waiting only while the
        // samples are copied in.
        EnterCriticalSection(&in.lock);
        in.queue.insert(in.queue.end(), packets.begin(), packets.end());
        if (in.queue.size() > most)
            in.queue.erase(in.queue.begin(),
                           in.queue.begin() + static_cast<std::ptrdiff_t>(in.queue.size() - most));
        LeaveCriticalSection(&in.lock);
    }
    return S_OK;
}

// Opens the endpoint in shared mode in its mix format; on failure sets the refusal.
bool OpenClient(AudioIn& in, HANDLE packetEvent, ComRef<IAudioClient>& client,
                ComRef<IAudioCaptureClient>& capture) {
    ComRef<IMMDevice> device;
    {
        ComRef<IMMDeviceEnumerator> devices;
        if (FAILED(OpenDeviceEnumerator(devices))) {
            Refuse(in, InputRefusal::NoDevice, std::string(kNoAudioText) + ": nothing to capture from");
            return false;
        }
        device.p = FindDevice(in, devices.p);
    }
    if (!device.p)
        return false;
    if (in.deviceName.empty()) {
        std::vector<AudioEndpoint> endpoints;
        std::string error;
        LPWSTR id = nullptr;
        if (SUCCEEDED(device.p->GetId(&id)) && ListAudioEndpoints(endpoints, error))
            for (const AudioEndpoint& endpoint : endpoints)
                if (endpoint.id == id)
                    in.deviceName = endpoint.name;
        CoTaskMemFree(id);
    }
    HRESULT result = ActivateClient(device.p, client);
    device.Reset();
    WAVEFORMATEX* format = nullptr;
    if (SUCCEEDED(result))
        result = client.p->GetMixFormat(&format);
    if (SUCCEEDED(result) && !TakeFormat(in, *format))
        result = AUDCLNT_E_UNSUPPORTED_FORMAT;
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                        (in.kind == InputKind::Loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
    if (SUCCEEDED(result))
        result = client.p->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, format,
                                      nullptr);
    CoTaskMemFree(format);
    if (SUCCEEDED(result))
        result = client.p->SetEventHandle(packetEvent);
    if (FAILED(result)) {
        Refuse(in, InputRefusal::Failed, HresultText("the device would not open", result));
        client.Reset();
        return false;
    }
    REFERENCE_TIME latency = 0;
    if (SUCCEEDED(client.p->GetStreamLatency(&latency)))
        in.latencySeconds =
            static_cast<double>(latency) / static_cast<double>(kReferenceTimePerSecond);
    result =
        client.p->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture.p));
    if (result == AUDCLNT_E_WRONG_ENDPOINT_TYPE && in.kind == InputKind::Loopback)
        Refuse(in, InputRefusal::LoopbackUnavailable,
               "loopback capture is not offered here (AUDCLNT_E_WRONG_ENDPOINT_TYPE, as under "
               "Wine): PulseAudio's \"Monitor of ...\" sources are capture devices, meter one "
               "with --input \"Monitor of\"");
    else if (FAILED(result))
        Refuse(in, InputRefusal::Failed, HresultText("the device would not capture", result));
    if (FAILED(result)) {
        client.Reset();
        return false;
    }
    return true;
}

void Capture(AudioIn& in, HANDLE packetEvent, IAudioClient* client,
             IAudioCaptureClient* capture) {
    if (!WaitForGo(in.capturer))
        return;
    HRESULT result = client->Start();
    in.started = SUCCEEDED(result);
    SetEvent(in.capturer.opened); // StartAudioIn waits on it a second time
    std::vector<float> packets;
    const HANDLE packetOrStop[] = {packetEvent, in.capturer.stop};
    while (SUCCEEDED(result)) {
        if (WaitForMultipleObjects(2, packetOrStop, FALSE, kPollMs) == WAIT_OBJECT_0 + 1)
            break;
        result = Drain(in, client, capture, packets);
    }
    if (FAILED(result))
        in.lostError = result;
    client->Stop();
}

// The stream and its event are the capture thread's alone, released before
// the thread leaves COM.
void OpenAndCapture(void* parameter) {
    AudioIn& in = *static_cast<AudioIn*>(parameter);
    const ScopedHandle packetEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ComRef<IAudioClient> client;
    ComRef<IAudioCaptureClient> capture;
    const bool open = packetEvent.Valid() && OpenClient(in, packetEvent.handle, client, capture);
    SetEvent(in.capturer.opened);
    if (open)
        Capture(in, packetEvent.handle, client.p, capture.p);
}

// Works in chunks: 2500 frames go out as 1024, 1024 and 452. Zero frames feed nothing.
void FeedSilence(AudioIn& in, MeterFeed& feed, std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    in.silence.assign(kSilenceChunkFrames * channels, 0.0f);
    for (std::size_t left = frames; left > 0;) {
        const std::size_t now = std::min(left, kSilenceChunkFrames);
        FeedMeterFrames(feed, in.silence.data(), now);
        left -= now;
    }
}

double SecondsBetween(const AudioIn& in, const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(in.qpcFrequency.QuadPart);
}

// How long no packet may come before the time is taken for silence. Under
// Wine a larger PULSE_LATENCY_MSEC makes the sound server send its audio in
// bursts of that length, which the stream's latency says.
double QuietSeconds(const AudioIn& in) {
    return std::max({kShortestQuietSeconds, kQuietPerLatency * in.latencySeconds,
                     kQuietPerPause * in.longestPause});
}

// Fades the first frames of `frames` at `samples` in, on a raised cosine.
void FadeIn(const AudioIn& in, float* samples, std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    const auto fade = std::min(frames, static_cast<std::size_t>(kFadeInSeconds * in.sampleRate));
    for (std::size_t frame = 0; frame < fade; ++frame) {
        const double gain =
            0.5 - 0.5 * std::cos(kPi * static_cast<double>(frame + 1) / static_cast<double>(fade + 1));
        for (std::size_t channel = 0; channel < channels; ++channel)
            samples[frame * channels + channel] *= static_cast<float>(gain);
    }
}

// Frames of the wall clock since the capture started.
std::size_t WallFrames(const AudioIn& in, const LARGE_INTEGER& now) {
    return static_cast<std::size_t>(std::max(0.0, SecondsBetween(in, in.startedAt, now)) *
                                    in.sampleRate);
}

} // namespace

bool OpenAudioIn(AudioIn& in) {
    InitializeCriticalSection(&in.lock);
    in.lockReady = true;
    QueryPerformanceFrequency(&in.qpcFrequency);
    if (!StartAudioThread(in.capturer, OpenAndCapture, &in) || !WaitForAudioReport(in.capturer)) {
        if (in.refusal == InputRefusal::None)
            Refuse(in, InputRefusal::Failed, "the audio system did not answer");
    }
    if (in.refusal == InputRefusal::None)
        return true;
    CloseAudioIn(in);
    return false;
}

void StartAudioIn(AudioIn& in) {
    SetEvent(in.capturer.go);
    WaitForAudioReport(in.capturer);
    if (!in.started && !in.lostError)
        in.lostError = AUDCLNT_E_NOT_INITIALIZED;
    QueryPerformanceCounter(&in.startedAt);
    in.lastPacketAt = in.startedAt;
}

std::size_t FeedAudioIn(AudioIn& in, MeterFeed& feed) {
    in.taken.clear();
    EnterCriticalSection(&in.lock);
    in.taken.swap(in.queue);
    LeaveCriticalSection(&in.lock);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::size_t channels = static_cast<std::size_t>(in.channels);
    const std::size_t frames = in.taken.size() / channels;
    const double pause = SecondsBetween(in, in.lastPacketAt, now);
    const std::size_t wall = WallFrames(in, now);
    if (frames > 0) {
        // No audio is from the future: what reaches past the wall clock came
        // for time already fed as silence.
        const std::size_t ahead = feed.framesFed + frames > wall ? feed.framesFed + frames - wall : 0;
        const std::size_t covered = std::min({ahead, in.silenceFed, frames});
        const bool running = feed.framesFed > 0; // the wait for the first packet is no pause
        if (!running || in.silenceFed > 0)
            FadeIn(in, in.taken.data() + covered * channels, frames - covered);
        FeedMeterFrames(feed, in.taken.data() + covered * channels, frames - covered);
        if (running && in.silenceFed == 0)
            in.longestPause = std::max(in.longestPause, pause);
        in.silenceFed = 0;
        in.lastPacketAt = now;
    } else if (pause > QuietSeconds(in)) {
        // Only the time that packets still on their way cannot cover.
        const auto quiet = static_cast<std::size_t>(QuietSeconds(in) * in.sampleRate);
        const std::size_t until = wall > quiet ? wall - quiet : 0;
        if (until > feed.framesFed) {
            in.silenceFed += until - feed.framesFed;
            FeedSilence(in, feed, until - feed.framesFed);
        }
    }
    return feed.framesFed;
}

long AudioInLostError(const AudioIn& in) {
    return in.lostError;
}

// The thread is ended before the lock is deleted, because Drain may be using it. Clearing
// lockReady keeps a second call from deleting the lock again, which matters since OpenAudioIn
// already closes the input when it fails.
void CloseAudioIn(AudioIn& in) {
    EndAudioThread(in.capturer);
    if (in.lockReady)
        DeleteCriticalSection(&in.lock);
    in.lockReady = false;
}
