// The end of a run as the host reports it: why it ended and the updates
// sent, the meter log and the snapshot strip written, and the exit status
// all of that makes.
#pragma once

#include "metering_thread.h"
#include "snapshot.h"

#include <string>

struct RunReport {
    const MeteringRun* run = nullptr; // ended
    MeterLog* meterLog = nullptr;     // nullptr: no log; open, closed here
    Snapshots* shots = nullptr;       // nullptr: no snapshots were taken
    bool snapshotFailed = false;
};

// The summary's lines of what the audio reached (without "vuhost: "), the
// same for a run and for a scan: the highest sample, the true peak and the
// clips as the meter counts them; the loudness.
std::string PeaksLine(double highestSampleDbfs, double truePeakDbtp, long long clips,
                      BallisticsKind kind);
std::string LoudnessLine(const LoudnessSummary& loudness);
// "mono", "stereo", "6 channels".
std::string ChannelsText(int channels);

// Says the summary on the console, ends the meter log and writes the
// snapshot strip; returns the exit status: interrupted, done, or failed
// when a file could not be written.
int Summarise(const RunReport& report);
