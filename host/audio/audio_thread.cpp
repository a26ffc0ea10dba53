#include "audio_thread.h"

#include <initializer_list>

namespace {

// How long a stream's thread may take to open its device or start it.
constexpr DWORD kReportWaitMs = 10000;

} // namespace

bool StartAudioThread(AudioThread& audio, LPTHREAD_START_ROUTINE body, void* parameter) {
    audio.opened = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    audio.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    audio.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (audio.opened && audio.go && audio.stop)
        audio.thread = CreateThread(nullptr, 0, body, parameter, 0, nullptr);
    return audio.thread != nullptr;
}

bool WaitForAudioReport(const AudioThread& audio) {
    return WaitForSingleObject(audio.opened, kReportWaitMs) == WAIT_OBJECT_0;
}

void EndAudioThread(AudioThread& audio) {
    if (audio.thread) {
        SetEvent(audio.stop);
        WaitForSingleObject(audio.thread, INFINITE);
    }
    for (HANDLE* handle : {&audio.thread, &audio.opened, &audio.go, &audio.stop}) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}
