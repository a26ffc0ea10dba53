/*
 * Wraps a stream's body in a thread that enters COM first and leaves it last, so the body must
 * drop its COM references before returning. The owner starts it, waits for reports with a time
 * limit, and ends it by signal and join.
 */
#include "audio_thread.h"

#include <objbase.h>

#include <initializer_list>

namespace {

// How long a stream's thread may take to open its device or start it.
constexpr DWORD kReportWaitMs = 10000;

DWORD WINAPI RunAudioThread(void* context) {
    const AudioThread& audio = *static_cast<const AudioThread*>(context);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    audio.body(audio.parameter);
    // A failed CoInitializeEx must not be balanced; the body runs either way.
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

} // namespace

bool StartAudioThread(AudioThread& audio, void (*body)(void* parameter), void* parameter) {
    audio.body = body;
    audio.parameter = parameter;
    audio.opened = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Manual reset: `stop` stays set, so successive waits in the body all see it.
    audio.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    audio.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (audio.opened && audio.go && audio.stop)
        audio.thread = CreateThread(nullptr, 0, RunAudioThread, &audio, 0, nullptr);
    return audio.thread != nullptr;
}

bool WaitForGo(const AudioThread& audio) {
    const HANDLE goOrStop[] = {audio.go, audio.stop};
    // If both are set, the lower index wins and `go` is reported.
    return WaitForMultipleObjects(2, goOrStop, FALSE, INFINITE) == WAIT_OBJECT_0;
}

bool WaitForAudioReport(const AudioThread& audio) {
    return WaitForSingleObject(audio.opened, kReportWaitMs) == WAIT_OBJECT_0;
}

void EndAudioThread(AudioThread& audio) {
    if (audio.thread) {
        SetEvent(audio.stop);
        // The thread still uses these handles and `audio`, so it must end before they are closed.
        WaitForSingleObject(audio.thread, INFINITE);
    }
    for (HANDLE* handle : {&audio.thread, &audio.opened, &audio.go, &audio.stop}) {
        // Nulling lets a second call pass through without effect.
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}
