// Each audio stream runs on a thread of its own, in COM's multithreaded
// apartment, which opens the device, keeps the stream going and releases it;
// the other threads only signal it through three events. It sets `opened` once the device is open
// or refused, and once more after `go`, when the stream has started or failed to; it starts on `go`
// and ends on `stop`.
#pragma once

#include <windows.h>

struct AudioThread {
    HANDLE thread = nullptr;
    HANDLE opened = nullptr; // auto-reset: each wait takes one report
    HANDLE go = nullptr;     // set to start the stream
    HANDLE stop = nullptr;   // set to stop the stream and release the device
    // What the thread runs, inside the apartment; `parameter` outlives it.
    void (*body)(void* parameter) = nullptr;
    void* parameter = nullptr;
};

// Makes the events and starts `body` with `parameter`. False when the system
// gave no thread or event; EndAudioThread still closes what was made.
bool StartAudioThread(AudioThread& audio, void (*body)(void* parameter), void* parameter);
// On the stream's thread: waits for `go`; false when `stop` came first.
bool WaitForGo(const AudioThread& audio);
// Waits for the thread's next report on `opened`; false when none came in
// time, which means the audio system did not answer.
bool WaitForAudioReport(const AudioThread& audio);
// Stops the thread, waits for it to end and closes each handle once.
void EndAudioThread(AudioThread& audio);
