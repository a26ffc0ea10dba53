/*
 * Log lines are formatted by the caller and queued in memory under a lock, and a writer thread
 * takes the whole queue and writes it outside that lock, so a slow file does not hold up the
 * caller. The queue is bounded: lines beyond the bound are counted, not kept. Closing asks the
 * writer for a last pass and waits a limited time for it.
 */
#include "meter_log.h"

#include "hostkit/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Writes the whole text; false (with GetLastError saying why) when the file
// takes less.
bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // At most 1 MiB a call, which also keeps the size within a DWORD.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(file, text.data() + done, piece, &written, nullptr))
            return false;
        // A successful call that took nothing would loop forever and leaves no error code, so one
        // is set here.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

DWORD WINAPI MeterLogWriter(void* parameter) {
    MeterLog& log = *static_cast<MeterLog*>(parameter);
    std::string text;
    for (;;) {
        // Signal or timeout, the pass is the same; the event only makes it come sooner.
        WaitForSingleObject(log.wake, kMeterLogWriteEveryMs);
        EnterCriticalSection(&log.lock);
        text.clear();
        // The swap empties the queue without copying, so the lock is held only briefly.
        std::swap(text, log.pending);
        // Read under the same lock as the swap: lines queued before closing was set are in this
        // text and get written before the thread returns.
        const bool closing = log.closing;
        const bool failed = log.failed;
        LeaveCriticalSection(&log.lock);
        if (!failed && !text.empty() && !WriteAll(log.file, text)) {
            // Taken first, since later calls may overwrite the thread's last error. The callback
            // runs on this thread, with the lock released.
            const DWORD code = GetLastError();
            EnterCriticalSection(&log.lock);
            log.failed = true;
            LeaveCriticalSection(&log.lock);
            if (log.onFailure)
                log.onFailure("cannot write the meter log " + log.path + " (" +
                              SystemMessage(code) + "): it ends here, the run goes on");
        }
        if (closing)
            return 0;
    }
}

// The C runtime writes infinity its own way: the log says "-inf".
std::string LoudnessColumn(double lufs) {
    if (!std::isfinite(lufs))
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", lufs);
    return text;
}

} // namespace

std::string MeterLogLine(const MeterLogEntry& entry) {
    char line[128];
    std::snprintf(line, sizeof line, "%.6f %d %lu %.2f %s %s\n", entry.unixSeconds,
                  entry.segments, static_cast<unsigned long>(entry.frame), entry.levelDb,
                  LoudnessColumn(entry.momentaryLufs).c_str(),
                  LoudnessColumn(entry.shortTermLufs).c_str());
    return line;
}

bool OpenMeterLog(MeterLog& log, const std::string& path, std::string& error) {
    log.path = path;
    // Shared for reading: a reader may follow the file as it grows.
    log.file = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log.file == INVALID_HANDLE_VALUE) {
        error = "cannot write the meter log " + path + " (" + SystemMessage(GetLastError()) + ")";
        return false;
    }
    // The lock and the event must exist before the thread that uses them starts.
    InitializeCriticalSection(&log.lock);
    log.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    log.thread = log.wake ? CreateThread(nullptr, 0, MeterLogWriter, &log, 0, nullptr) : nullptr;
    // Undoes the steps so far in reverse; the null thread makes a later CloseMeterLog return at
    // once.
    if (!log.thread) {
        error = "cannot write the meter log " + path + ": no thread to write it (" +
                SystemMessage(GetLastError()) + ")";
        if (log.wake)
            CloseHandle(log.wake);
        log.wake = nullptr;
        DeleteCriticalSection(&log.lock);
        CloseHandle(log.file);
        log.file = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

void AddMeterLogEntry(MeterLog& log, const MeterLogEntry& entry) {
    const std::string line = MeterLogLine(entry);
    EnterCriticalSection(&log.lock);
    // After a failed write (which was said) nothing more goes to the file.
    if (!log.failed) {
        // A line is queued whole or dropped whole, so the file gets no partial line from here.
        if (log.pending.size() + line.size() > kMeterLogMaxPendingBytes)
            ++log.dropped;
        else
            log.pending += line;
    }
    LeaveCriticalSection(&log.lock);
}

bool CloseMeterLog(MeterLog& log, std::string& error) {
    if (!log.thread)
        return true;
    EnterCriticalSection(&log.lock);
    log.closing = true;
    LeaveCriticalSection(&log.lock);
    SetEvent(log.wake);
    // On a timeout the lock, the event and the file stay open because the writer still uses them,
    // and so the log itself must stay alive too.
    if (WaitForSingleObject(log.thread, kMeterLogCloseWaitMs) != WAIT_OBJECT_0) {
        // The writer is stuck in a write nobody takes: it is left to the
        // process's end, with what it holds.
        error = "the meter log " + log.path + " was not written to its end: its reader took no more";
        log.thread = nullptr;
        return false;
    }
    CloseHandle(log.thread);
    CloseHandle(log.wake);
    log.thread = log.wake = nullptr;
    // The writer has ended, so its flag can be read without the lock. After a failed write this
    // returns false without setting an error text, unless lines were dropped as well.
    bool written = !log.failed;
    if (!CloseHandle(log.file))
        written = false;
    log.file = INVALID_HANDLE_VALUE;
    if (log.dropped > 0) {
        error = "the meter log " + log.path + " lacks " + std::to_string(log.dropped) +
                " lines: its reader did not keep up";
        written = false;
    }
    DeleteCriticalSection(&log.lock);
    return written;
}
