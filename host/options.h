// The demo host's command line.
#pragma once

#include "host/metering/ballistics.h"

#include <string>
#include <vector>

struct HostOptions {
    std::string pluginPath;   // empty: TarvikVUMeter.dll beside the host
    std::string wavPath;      // empty: the built-in test signal
    std::string snapshotDir;  // empty: no pictures
    std::string meterLogPath; // empty: no log of the updates
    double updatesPerSecond = 25;
    double referenceDbfs = -18; // the level shown as 0 dB on the scale
    double snapshotEveryMs = 250;
    double seconds = 0; // 0: until the signal ends
    BallisticsKind ballistics = BallisticsKind::Vu;
    bool audio = true;
    bool input = false;     // meter a capture endpoint instead of a signal
    std::string inputName;  // empty: the default capture endpoint
    bool loopback = false;  // meter what the default output device plays
    bool listDevices = false;
    bool help = false;
    bool scan = false;                  // measure files instead of running the meter
    std::vector<std::string> scanPaths; // the files --scan names
    std::string jsonPath;               // empty: no JSON of a scan's figures
};

// Parses argv[1..] (UTF-8) whole before anything is acted on. On failure
// returns false with one line in `error` that names the argument.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error);

// The meter's name as the host says it ("VU", "PPM Type I", ...).
const char* BallisticsTitle(BallisticsKind kind);

// The usage text printed for --help.
extern const char kHostUsage[];
