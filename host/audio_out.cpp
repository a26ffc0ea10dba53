// The signal goes to the device as one buffer in 16-bit PCM, which every
// device takes whatever format the file had. Its position is read back as
// samples played, so the meter shows what is heard, not what was queued.
#include "audio_out.h"

#include <algorithm>
#include <cmath>

namespace {

std::int16_t ToPcm16(float sample) {
    const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(scaled);
}

std::size_t ClockFrames(const AudioOut& out) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const double seconds = static_cast<double>(now.QuadPart - out.clockStart.QuadPart) /
                           static_cast<double>(out.clockFrequency.QuadPart);
    return static_cast<std::size_t>(seconds * out.sampleRate);
}

} // namespace

void OpenAudioClock(AudioOut& out, const Signal& signal) {
    out.sampleRate = signal.sampleRate;
    out.frames = SignalFrames(signal);
    QueryPerformanceFrequency(&out.clockFrequency);
}

bool OpenAudioOut(AudioOut& out, const Signal& signal) {
    OpenAudioClock(out, signal);
    if (waveOutGetNumDevs() == 0 || out.frames == 0)
        return false;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(signal.channels);
    format.nSamplesPerSec = static_cast<DWORD>(signal.sampleRate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    if (waveOutOpen(&out.device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        out.device = nullptr;
        return false;
    }
    out.pcm.resize(signal.samples.size());
    std::transform(signal.samples.begin(), signal.samples.end(), out.pcm.begin(), ToPcm16);
    out.header.lpData = reinterpret_cast<LPSTR>(out.pcm.data());
    out.header.dwBufferLength = static_cast<DWORD>(out.pcm.size() * sizeof(std::int16_t));
    if (waveOutPrepareHeader(out.device, &out.header, sizeof out.header) != MMSYSERR_NOERROR) {
        waveOutClose(out.device);
        out.device = nullptr;
        return false;
    }
    return true;
}

bool StartAudioOut(AudioOut& out) {
    QueryPerformanceCounter(&out.clockStart);
    if (!out.device || waveOutWrite(out.device, &out.header, sizeof out.header) == MMSYSERR_NOERROR)
        return true;
    CloseAudioOut(out); // the clock takes over from the very start
    return false;
}

std::size_t AudioOutPosition(const AudioOut& out) {
    std::size_t played = 0;
    if (out.device) {
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        if (waveOutGetPosition(out.device, &time, sizeof time) == MMSYSERR_NOERROR &&
            time.wType == TIME_SAMPLES)
            played = time.u.sample;
        else
            played = ClockFrames(out);
        // Once the buffer is done the device may stop counting short of the end.
        if (out.header.dwFlags & WHDR_DONE)
            played = out.frames;
    } else {
        played = ClockFrames(out);
    }
    return std::min(played, out.frames);
}

void CloseAudioOut(AudioOut& out) {
    if (!out.device)
        return;
    waveOutReset(out.device);
    waveOutUnprepareHeader(out.device, &out.header, sizeof out.header);
    waveOutClose(out.device);
    out.device = nullptr;
}
