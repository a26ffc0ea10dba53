/*
 * Turns a finished run into console lines, its optional output files and the process exit status.
 * MeterLogWritable is a probe that opens the log the way the final write does, while Summarise
 * reports the figures, then writes the meter log and last the snapshot strip. The status starts
 * from how the run ended, and a failed file can only turn it into kExitFailed. An interruption
 * outranks both, so Ctrl-C yields kExitInterrupted whatever fails afterwards.
 */
#include "summary.h"

#include "console.h"
#include "exit_status.h"

#include "host/text/wide_text.h"

#include <audioclient.h>

#include <cstdio>

namespace {

const char* EndText(RunEnd end) {
    switch (end) {
    case RunEnd::SignalEnded:
        return "the signal ended";
    case RunEnd::TimeUp:
        return "the time was up";
    case RunEnd::Dismissed:
        return "the meter was dismissed";
    case RunEnd::InputLost:
        return "the input device was lost";
    default:
        return "the run ended";
    }
}

std::string InputLostText(long error) {
    if (error == AUDCLNT_E_DEVICE_INVALIDATED)
        return "AUDCLNT_E_DEVICE_INVALIDATED";
    return "error " + HexWord(static_cast<DWORD>(error));
}

// By its wide name: fopen would read the UTF-8 path in the ANSI code page.
FILE* OpenMeterLog(const std::string& path, const wchar_t* mode) {
    return _wfopen(WidePath(path).c_str(), mode);
}

bool CannotWriteMeterLog(const std::string& path, std::string& error) {
    error = "cannot write the meter log " + path;
    return false;
}

bool WriteMeterLog(const std::string& path, const std::vector<MeterLogEntry>& log,
                   std::string& error) {
    FILE* file = OpenMeterLog(path, L"w");
    if (!file)
        return CannotWriteMeterLog(path, error);
    for (const MeterLogEntry& entry : log)
        std::fprintf(file, "%.6f %d %lu %.2f\n", entry.unixSeconds, entry.segments,
                     static_cast<unsigned long>(entry.frame), entry.levelDb);
    // fclose flushes the last buffered lines, so a full disk may show up only in its result.
    const bool written = std::fclose(file) == 0;
    if (!written)
        error = "the meter log " + path + " was cut short";
    return written;
}

} // namespace

// A missing file is created empty by this check, and existing text stays until WriteMeterLog
// truncates it with mode "w".
bool MeterLogWritable(const std::string& path, std::string& error) {
    // The same way of opening as the writing at the end, appending so that
    // nothing is lost if the run never gets there.
    FILE* file = OpenMeterLog(path, L"a");
    if (!file)
        return CannotWriteMeterLog(path, error);
    std::fclose(file);
    return true;
}

int Summarise(const RunReport& report) {
    const MeteringRun& run = *report.run;
    // Read once, so the text and the exit status agree even if Ctrl-C arrives while the summary is
    // being written.
    const bool interrupted = ConsoleInterrupted();
    if (run.end == RunEnd::InputLost)
        SayError("the input device went away mid-run (" + InputLostText(run.inputLostError) + ")");
    const char* end = interrupted ? "interrupted (Ctrl-C)" : EndText(run.end);
    Say((std::string(end) + Format(" after %.2f s", run.secondsHeard)).c_str());
    // With no updates the mean is 0 instead of a division by zero; 0.5 s over 200 updates gives
    // 2.5 ms.
    const double meanMs = run.updatesSent ? run.updateSecondsTotal * 1000.0 / run.updatesSent : 0;
    Say(Format("highest sample %.2f dBFS, true peak %.2f dBTP, ", run.highestSampleDbfs,
               run.truePeakDbtp) +
        std::to_string(run.clips) +
        (run.ballistics == BallisticsKind::TruePeak ? " samples over 0 dBTP"
                                                     : " samples at full scale"));
    Say(Format("updates sent: %.0f, mean update time %.3f ms", run.updatesSent, meanMs).c_str());
    int status = interrupted                       ? kExitInterrupted
                 : run.end == RunEnd::InputLost ? kExitFailed
                                                : kExitOk;
    std::string error;
    if (!report.meterLogPath->empty() &&
        !WriteMeterLog(*report.meterLogPath, *report.meterLog, error)) {
        SayError(error);
        status = interrupted ? status : kExitFailed;
    }
    if (!report.shots)
        return status;
    // The strip is encoded with the factory in shots, so this must run before StopSnapshots
    // releases it.
    Snapshots& shots = *report.shots;
    std::string stripPath;
    const bool strip = WriteSnapshotStrip(shots, stripPath, error);
    if (!strip)
        SayError(error);
    Say("frames: " + std::to_string(shots.framesWritten) + ", in " + shots.dir +
        (strip ? "; all of them in one strip: " + stripPath : std::string()));
    // A strip can succeed although some frame was not written, so both are checked. A run without
    // a single frame has no strip and ends as failed unless interrupted.
    if (interrupted || (strip && !report.snapshotFailed))
        return status;
    return kExitFailed;
}
