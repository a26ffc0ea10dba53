/*
 * Measures WAV files one at a time, prints their figures and can also write them as JSON. For each
 * path the file is read whole into a Signal, fed through the meters piece by piece, and the totals
 * are copied into a ScanResult. Results gather in path order in one vector, which becomes the JSON
 * after the loop, so nothing is written to that file while scanning goes on. A refused file keeps
 * its place there with its error, while an interrupt ends the loop.
 */
#include "scan.h"

#include "console.h"
#include "summary.h"

#include "host/metering/meter_feed.h"
#include "host/wav/wav_reader.h"

#include "hostkit/exit_status.h"
#include "hostkit/wide_text.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The audio goes through the meters in pieces this long, so that Ctrl-C
// ends even a long file at once.
constexpr double kScanPieceSeconds = 1.0;

struct ScanResult {
    std::string path;
    std::string error; // empty: measured
    double seconds = 0;
    int sampleRate = 0;
    int channels = 0;
    double highestSampleDbfs = kSilenceDbfs;
    double truePeakDbtp = kSilenceDbfs;
    long long clips = 0;
    LoudnessSummary loudness{};
};

// False when Ctrl-C came meanwhile.
bool Measure(const Signal& signal, BallisticsKind kind, ScanResult& result) {
    // A new feed for each file, so no peak, clip count or loudness carries over from the file
    // before.
    MeterFeed feed;
    StartMeterFeed(feed, signal, kind, 0);
    const std::size_t frames = SignalFrames(signal);
    // The added frame keeps a piece from being empty, which would leave the loop below standing
    // still.
    const std::size_t piece = static_cast<std::size_t>(kScanPieceSeconds * signal.sampleRate) + 1;
    for (std::size_t at = 0; at < frames;) {
        // Stopping here leaves the figures in `result` unset, so the caller must drop it.
        if (ConsoleInterrupted())
            return false;
        // `at` is the position to reach, not a count. With 100000 frames at 44100 Hz a piece is
        // 44101 frames, and `at` goes 44101, 88202, 100000.
        at = frames - at < piece ? frames : at + piece;
        AdvanceMeterFeed(feed, at);
    }
    result.seconds = SignalSeconds(signal);
    result.sampleRate = signal.sampleRate;
    result.channels = signal.channels;
    result.highestSampleDbfs = DbfsOf(feed.ballistics.highestSample);
    result.truePeakDbtp = DbfsOf(feed.ballistics.highestTruePeak);
    result.clips = BallisticsClips(feed.ballistics);
    result.loudness = SummariseLoudness(feed.loudness);
    return true;
}

// JSON has no infinity: a figure there is none of is null.
std::string JsonNumber(double value, const char* format = "%.2f") {
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string JsonOf(const ScanResult& r) {
    std::string json = "    {\"file\": " + JsonString(r.path);
    // A refused file gets only these two keys, as its figures are still the defaults.
    if (!r.error.empty())
        return json + ", \"error\": " + JsonString(r.error) + "}";
    json += ", \"seconds\": " + JsonNumber(r.seconds, "%.3f");
    json += ", \"sampleRate\": " + std::to_string(r.sampleRate);
    json += ", \"channels\": " + std::to_string(r.channels);
    json += ", \"highestSampleDbfs\": " + JsonNumber(r.highestSampleDbfs);
    json += ", \"truePeakDbtp\": " + JsonNumber(r.truePeakDbtp);
    json += ", \"clips\": " + std::to_string(r.clips);
    json += ", \"integratedLufs\": " + JsonNumber(r.loudness.integratedLufs);
    json += ", \"loudnessRangeLu\": " + JsonNumber(r.loudness.rangeLu);
    json += ", \"momentaryMaxLufs\": " + JsonNumber(r.loudness.momentaryMaxLufs);
    json += ", \"shortTermMaxLufs\": " + JsonNumber(r.loudness.shortTermMaxLufs);
    return json + "}";
}

FILE* OpenJson(const std::string& path, const wchar_t* mode) {
    return _wfopen(WidePath(path).c_str(), mode);
}

bool WriteJson(const std::string& path, const std::vector<ScanResult>& results) {
    FILE* file = OpenJson(path, L"wb");
    if (!file)
        return false;
    std::string json = "{\"files\": [\n";
    // JSON allows no comma after the last entry.
    for (std::size_t i = 0; i < results.size(); ++i)
        json += JsonOf(results[i]) + (i + 1 < results.size() ? ",\n" : "\n");
    json += "]}\n";
    const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
    // fclose comes first so that the file is closed even after a short write. It also flushes what
    // is still buffered, so a full disk may show only here.
    return std::fclose(file) == 0 && written;
}

} // namespace

int RunScan(const HostOptions& options) {
    if (!options.jsonPath.empty()) {
        // Asked before the scan, which may be long, as the meter log is.
        FILE* file = OpenJson(options.jsonPath, L"a");
        if (!file) {
            SayError("cannot write the JSON file " + options.jsonPath);
            return kExitBadInput;
        }
        // Append mode has created the file if need be and left older contents alone; WriteJson
        // replaces them at the end.
        std::fclose(file);
    }
    PollInterrupts();
    std::vector<ScanResult> results;
    // Both can become true in one scan; the interrupt then decides the exit status.
    bool refused = false, interrupted = false;
    for (const std::string& path : options.scanPaths) {
        if (ConsoleInterrupted()) {
            interrupted = true;
            Say("interrupted (Ctrl-C) before scanning " + path);
            break;
        }
        ScanResult result;
        result.path = path;
        // Declared inside the loop so that one file's samples are freed before the next is read.
        Signal signal;
        if (!ReadWavFile(path, signal, result.error)) {
            SayError(result.error);
            refused = true;
            results.push_back(result);
            continue;
        }
        if (!Measure(signal, options.ballistics, result)) {
            interrupted = true;
            Say("interrupted (Ctrl-C) while scanning " + path);
            break;
        }
        Say(path + Format(": %.2f s, %.0f Hz ", result.seconds, result.sampleRate) +
            ChannelsText(result.channels));
        Say(PeaksLine(result.highestSampleDbfs, result.truePeakDbtp, result.clips,
                      options.ballistics));
        Say(LoudnessLine(result.loudness));
        results.push_back(result);
    }
    // What was measured before an interrupt is written all the same.
    int status = interrupted ? kExitInterrupted : refused ? kExitBadInput : kExitOk;
    if (!options.jsonPath.empty() && !WriteJson(options.jsonPath, results)) {
        SayError("the JSON file " + options.jsonPath + " could not be written");
        // An earlier interrupt or refusal keeps its own status.
        if (status == kExitOk)
            status = kExitFailed;
    }
    return status;
}
