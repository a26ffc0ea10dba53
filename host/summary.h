// The end of a run as the host reports it: why it ended and the updates
// sent, the meter log and the snapshot strip written, and the exit status
// all of that makes.
#pragma once

#include "metering_thread.h"
#include "snapshot.h"

#include <string>
#include <vector>

struct RunReport {
    const MeteringRun* run = nullptr;          // ended
    const std::string* meterLogPath = nullptr; // empty: no log
    const std::vector<MeterLogEntry>* meterLog = nullptr;
    Snapshots* shots = nullptr; // nullptr: no snapshots were taken
    bool snapshotFailed = false;
};

// Whether the meter log can be written at `path`, asked before the run: the
// file is opened for writing (created when it is not there) and left as it was.
bool MeterLogWritable(const std::string& path, std::string& error);

// Says the summary on the console and writes the files; returns the exit
// status: interrupted, done, or failed when a file could not be written.
int Summarise(const RunReport& report);
