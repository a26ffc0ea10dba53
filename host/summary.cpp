/*
 * Turns a finished run into console lines and one exit status. Summarise reads the MeteringRun
 * without any locking, so the metering thread must have ended first. It says why the run ended,
 * then the levels, loudness and update counts, and only then closes the meter log and writes the
 * strip, since either can still turn a good status into a failure. The small text builders above
 * it only format what they are given.
 */
#include "summary.h"

#include "console.h"

#include "hostkit/exit_status.h"
#include "hostkit/wide_text.h"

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

// How many updates were sent of those the rate asked for, and why any were not.
std::string UpdatesText(const MeteringRun& run) {
    // With no update sent the mean stays 0, which avoids a division by zero and leads past the
    // "each took" wording below.
    const double meanMs = run.updatesSent ? run.updateSecondsTotal * 1000.0 / run.updatesSent : 0;
    const double periodMs = 1000.0 / run.updatesPerSecond;
    const long onSchedule = run.updatesAsked - run.updatesSkipped;
    std::string text = "updates sent: " + std::to_string(run.updatesSent);
    // Sent updates can outnumber the scheduled ones: 100 asked, 10 skipped and 95 sent reads as 90
    // on the schedule and 5 more.
    if (run.updatesSent > onSchedule)
        text += " (" + std::to_string(onSchedule) + " on the schedule, " +
                std::to_string(run.updatesSent - onSchedule) + " more at once as the level rose)";
    text += " of " + std::to_string(run.updatesAsked) + " asked for";
    if (run.updatesSkipped == 0)
        return text + Format(", mean update time %.3f ms", meanMs);
    // The mean decides which cause is named: at 25 updates per second the period is 40 ms, so a 45
    // ms mean blames the updates themselves, a 5 ms mean the held-up thread.
    if (meanMs >= periodMs)
        return text + Format(": each took %.3f ms, longer than the %.3f ms between two, and the "
                             "others were skipped",
                             meanMs, periodMs);
    return text + Format(", mean update time %.3f ms: ", meanMs) +
           std::to_string(run.updatesSkipped) +
           " came due while the host's thread was held up, and were skipped";
}

} // namespace

std::string PeaksLine(double highestSampleDbfs, double truePeakDbtp, long long clips,
                      BallisticsKind kind) {
    return Format("highest sample %.2f dBFS, true peak %.2f dBTP, ", highestSampleDbfs,
                  truePeakDbtp) +
           std::to_string(clips) +
           (kind == BallisticsKind::TruePeak ? " samples over 0 dBTP" : " samples at full scale");
}

std::string LoudnessLine(const LoudnessSummary& loudness) {
    return "loudness: integrated " + LoudnessText(loudness.integratedLufs) + " LUFS, range " +
           LoudnessText(loudness.rangeLu) + " LU, momentary max " +
           LoudnessText(loudness.momentaryMaxLufs) + " LUFS, short-term max " +
           LoudnessText(loudness.shortTermMaxLufs) + " LUFS";
}

std::string ChannelsText(int channels) {
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

int Summarise(const RunReport& report) {
    const MeteringRun& run = *report.run;
    // Read once, so the reason said and the status returned agree even if Ctrl-C arrives while the
    // files are being written.
    const bool interrupted = ConsoleInterrupted();
    if (run.end == RunEnd::InputLost)
        SayError("the input device went away mid-run (" + InputLostText(run.inputLostError) + ")");
    const char* end = interrupted ? "interrupted (Ctrl-C)" : EndText(run.end);
    Say((std::string(end) + Format(" after %.2f s", run.secondsHeard)).c_str());
    Say(PeaksLine(run.highestSampleDbfs, run.truePeakDbtp, run.clips, run.ballistics));
    Say(LoudnessLine(run.loudness));
    Say(UpdatesText(run));
    // An interrupt outranks a lost input, and the later file failures leave its status alone too.
    int status = interrupted                       ? kExitInterrupted
                 : run.end == RunEnd::InputLost ? kExitFailed
                                                : kExitOk;
    std::string error;
    if (report.meterLog && !CloseMeterLog(*report.meterLog, error)) {
        if (!error.empty()) // a failed write was said when it failed
            SayError(error);
        status = interrupted ? status : kExitFailed;
    }
    if (!report.shots)
        return status;
    Snapshots& shots = *report.shots;
    std::string stripPath;
    const bool strip = WriteSnapshotStrip(shots, stripPath, error);
    if (!strip)
        SayError(error);
    Say("frames: " + std::to_string(shots.framesWritten) + ", in " + shots.dir +
        (strip ? "; all of them in one strip: " + stripPath : std::string()));
    // The status returned here may already be a failure, from a lost input or the meter log; a
    // good strip doesn't clear it.
    if (interrupted || (strip && !report.snapshotFailed))
        return status;
    return kExitFailed;
}
