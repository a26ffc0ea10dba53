// The meter log: one line per update, written to its file as the run goes.
// The metering thread only adds lines to a buffer; a thread of the log's own
// writes them out a few times a second, so a reader of a pipe or FIFO sees
// them within a second, a crash loses no more than that, and a slow or
// stalled reader never holds up the meter. Nothing grows with the run's
// length but the file.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// One update as it was sent: when it was sent (seconds since 1970, the system
// clock's time, which other programs on the machine can compare with; its
// pixels change within the call, a few ms later), how many segments it lit, up
// to which frame of the signal its reading went (the frame heard halfway
// through the period the update stays up), the reading in dB on the scale,
// and the momentary and short-term loudness of the audio up to that frame in
// LUFS (minus infinity before a full window, written "-inf").
struct MeterLogEntry {
    double unixSeconds;
    int segments;
    std::size_t frame;
    double levelDb;
    double momentaryLufs;
    double shortTermLufs;
};

// The log's line for an entry, "\n" included: its columns in order.
std::string MeterLogLine(const MeterLogEntry& entry);

// How often the writer thread hands what was added to the file.
constexpr DWORD kMeterLogWriteEveryMs = 250;
// What may wait for a reader that does not keep up; lines beyond it are
// dropped, and counted.
constexpr std::size_t kMeterLogMaxPendingBytes = 8u << 20;
// How long the end of a run waits for the last lines to be taken: a FIFO
// whose reader stopped reading takes none.
constexpr DWORD kMeterLogCloseWaitMs = 3000;

struct MeterLog {
    std::string path; // as the user gave it, for the messages
    // Told once, from the writer thread, the moment a write fails.
    void (*onFailure)(const std::string& line) = nullptr;

    // The log's own.
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    HANDLE wake = nullptr; // set to write at once and end
    CRITICAL_SECTION lock;
    std::string pending;    // under lock
    bool closing = false;   // under lock
    bool failed = false;    // under lock once the thread runs
    long long dropped = 0;  // lines that found the buffer full; under lock
};

// Opens (creates or empties) the file and starts the writer. A FIFO's open
// waits for its reader, as any writer's does. False with `error` naming the
// file and the reason.
bool OpenMeterLog(MeterLog& log, const std::string& path, std::string& error);

// Adds one line; never waits for the file.
void AddMeterLogEntry(MeterLog& log, const MeterLogEntry& entry);

// Writes what is left, ends the writer and closes the file. False when any
// write failed (onFailure said so then), or lines were dropped or could not
// be written in time (in `error`).
bool CloseMeterLog(MeterLog& log, std::string& error);
