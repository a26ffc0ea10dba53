// vuhost.exe run end to end: bad input refused in one line, a file played to
// its end or for the seconds asked, the progress line, the summary, the meter
// log, and the meter dismissed mid-run.
#include "host/wav/wav_reader.h"
#include "vuhost_runs.h"
#include "support/meter_face.h"
#include "support/test_audio.h"
#include "support/test_files.h"
#include "support/wav_files.h"
#include "support/window_probe.h"
#include "version.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(HostRun, BadInputEndsWithStatus2AndOneLineNamingTheFile) {
    const GoodPieces good;
    std::vector<std::uint8_t> adpcm = good.fmt;
    adpcm[0] = 2;
    const std::string text = "RIFX but not quite a RIFF\n";
    const std::string missing = Temp().File("absent.wav");
    const std::string notRiff = WriteTestFile("e2e-text.wav", {text.begin(), text.end()});
    const std::string notWave =
        WriteTestFile("e2e-avi.wav", WavFile(good.fmt, good.data, -1, "AVI "));
    const std::string codec = WriteTestFile("e2e-adpcm.wav", WavFile(adpcm, good.data));
    const std::string truncated =
        WriteTestFile("e2e-short.wav", WavFile(good.fmt, good.data, 1 << 20));
    const std::string notDll = WriteTestFile("not-a-plugin.dll", {text.begin(), text.end()});
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string otherDll = std::string(system) + "\\version.dll";
    const std::string absentDll = Temp().File("absent.dll");
    // RIFF, size 28, WAVE, then a JUNK chunk of 0xFFFFFFF8 bytes: 36 bytes in all.
    const std::string wraps = WriteTestFile(
        "e2e-wraps.wav", RiffFile({{"JUNK", std::vector<std::uint8_t>(16), 0xFFFFFFF8}}));
    const std::string unpadded = WriteTestFile(
        "e2e-unpadded.wav",
        RiffFile({{"LIST", {'a', 'b', 'c'}, -1, false}, {"fmt ", good.fmt}, {"data", good.data}}));

    struct Case {
        std::string args;
        std::string named;
    };
    const Case kCases[] = {
        {"--wav " + Quoted(missing), missing},
        {"--wav " + Quoted(notRiff), notRiff},
        {"--wav " + Quoted(notWave), notWave},
        {"--wav " + Quoted(codec), codec},
        {"--wav " + Quoted(truncated), truncated},
        {"--plugin " + Quoted(notDll), notDll},
        {"--plugin " + Quoted(otherDll), otherDll},
        {"--plugin " + Quoted(absentDll), absentDll},
        {"--snapshot " + Quoted(notRiff + "\\frames"), notRiff},
        {"--meter-log " + Quoted(notRiff + "\\updates.txt") + " --no-audio --seconds 0.5",
         notRiff + "\\updates.txt"},
        {"--rate 0", "--rate"},
        {"--ballistics slow", "--ballistics"},
        {"--wav " + Quoted(wraps) + " --no-audio --seconds 0.5", wraps + ": its 'JUNK' chunk"},
        {"--wav " + Quoted(unpadded) + " --seconds 0.5",
         unpadded + ": its 'LIST' chunk has an odd"},
        {"--no-audio --bogus", "unknown option '--bogus'"},
        {"--snapshot --no-audio", "--snapshot needs a value, not the option --no-audio"},
    };
    for (const Case& c : kCases) {
        const HostRun run = RunVuhost(c.args);
        EXPECT_TRUE(run.finished) << c.args;
        EXPECT_EQ(run.status, 2u) << c.args << "\n" << run.output;
        const std::vector<std::string> lines = NonEmptyLines(run.output);
        ASSERT_EQ(lines.size(), 1u) << c.args << "\n" << run.output;
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    }
}

TEST(HostRun, PlaysAWavFileNobodyHereWroteToItsEnd) {
    // Debian's alsa-utils sample, reached through Wine's drive for the root.
    const char kFrontCenter[] = "Z:\\usr\\share\\sounds\\alsa\\Front_Center.wav";
    ASSERT_NE(GetFileAttributesA(kFrontCenter), INVALID_FILE_ATTRIBUTES)
        << "alsa-utils is not installed (./vu installs it)";
    Signal signal;
    std::string error;
    ASSERT_TRUE(ReadWavFile(kFrontCenter, signal, error)) << error;
    EXPECT_GT(SignalSeconds(signal), 0.5);

    const HostRun run = RunVuhost("--wav " + Quoted(kFrontCenter) + " --seconds 600 --no-audio");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find("the signal ended"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Tarvik VU-Meter"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("version " VU_VERSION), std::string::npos) << run.output;
}

TEST(HostRun, SecondsEndTheRunBeforeTheSignalDoes) {
    for (const char* ballistics : {"vu", "ppm1", "ppm2", "peak", "true-peak"}) {
        const HostRun run =
            RunVuhost(std::string("--seconds 1 --no-audio --rate 50 --ballistics ") + ballistics);
        EXPECT_EQ(run.status, 0u) << run.output;
        EXPECT_NE(run.output.find("the time was up"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("updates sent: "), std::string::npos) << run.output;
    }
}

TEST(HostRun, TheProgressLineCountsOneSegmentInTheSingular) {
    // A steady square at -45 dBFS on the peak meter, 0 dB = 0 dBFS: one segment.
    std::vector<std::uint8_t> data;
    const WavLayout layout{Coding::Float, 32, false, 1, 48000};
    for (int i = 0; i < 48000; ++i)
        PutSample(data, layout, (i / 24 % 2 ? 1 : -1) * std::pow(10.0, -45 / 20.0));
    const std::string wav = WriteTestFile("one-segment.wav", WavFile(FormatChunk(layout, 3), data));
    const HostRun run =
        RunVuhost("--wav " + Quoted(wav) + " --no-audio --ballistics peak --reference 0");
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find("  1 segment lit\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("1 segments"), std::string::npos) << run.output;
}

TEST(HostRun, TheSummarySaysHowManyUpdatesWereAskedForAndSentAndWhyFewer) {
    // At 1000 a second an update under Wine takes longer than the period.
    for (const int rate : {10, 1000}) {
        const HostRun run =
            RunVuhost("--no-audio --seconds 1 --rate " + std::to_string(rate));
        ASSERT_EQ(run.status, 0u) << run.output;
        long sent = -1, asked = -1;
        const std::size_t at = run.output.find("updates sent: ");
        ASSERT_NE(at, std::string::npos) << run.output;
        ASSERT_EQ(std::sscanf(run.output.c_str() + at, "updates sent: %ld of %ld asked for", &sent,
                              &asked),
                  2)
            << run.output;
        // The schedule's ticks over the run's length, the first at the start.
        // The run ends once a second has been heard; the summary gives that
        // length, rounded to the hundredth, and a tick within half a
        // millisecond counts as due. The thread may wake past its last tick
        // and count the ticks that came due meanwhile, while the time heard
        // stays at the second asked for: at most a tenth more.
        double seconds = 0;
        const std::size_t ended = run.output.find("the time was up after ");
        ASSERT_NE(ended, std::string::npos) << run.output;
        ASSERT_EQ(std::sscanf(run.output.c_str() + ended, "the time was up after %lf s", &seconds),
                  1)
            << run.output;
        EXPECT_GE(seconds, 1.0) << run.output;
        const double least = std::max(seconds - 0.005, 1.0);
        EXPECT_GE(asked, static_cast<long>(std::floor(least * rate)) + 1) << run.output;
        EXPECT_LE(asked, rate + rate / 10 + 1) << run.output;
        EXPECT_GT(sent, 0) << run.output;
        EXPECT_LE(sent, asked) << run.output;
        const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        const bool why = line.find("each took ") != std::string::npos ||
                         line.find("were skipped") != std::string::npos;
        EXPECT_EQ(why, sent < asked) << line;
    }
}

TEST(HostRun, MeterLogAndSummaryGiveTheReadingPeaksAndClips) {
    // A second of fs/4 at 45° whose samples are 0.9 (-0.92 dBFS) and whose
    // crests, between every other pair of samples, are at 1.273 (+2.10 dBTP).
    constexpr int kRate = 48000;
    const double samplePeakDbfs = 20 * std::log10(0.9);
    const double truePeakDbtp = samplePeakDbfs + 10 * std::log10(2.0);
    std::vector<std::uint8_t> data;
    const WavLayout layout{Coding::Float, 32, false, 1, kRate};
    for (int i = 0; i < kRate; ++i)
        PutSample(data, layout, 0.9 * std::sqrt(2.0) * std::sin(kPi / 2 * i + kPi / 4));
    const std::string wav = WriteTestFile("over.wav", WavFile(FormatChunk(layout, 3), data));
    struct Case {
        const char* ballistics;
        double readingDbfs; // steady, on this meter
        double clips;       // samples at full scale, or over 0 dBTP
        const char* clipsAre;
    };
    const Case kCases[] = {
        {"peak", samplePeakDbfs, 0, "samples at full scale"},
        {"true-peak", truePeakDbtp, kRate / 2, "samples over 0 dBTP"},
    };
    for (const Case& c : kCases) {
        const std::string log = Temp().File(std::string("meter-") + c.ballistics + ".log");
        const HostRun run = RunVuhost("--wav " + Quoted(wav) + " --no-audio --rate 50 --reference -18" +
                                      " --ballistics " + c.ballistics + " --meter-log " + Quoted(log));
        ASSERT_EQ(run.status, 0u) << run.output;
        // Every line: time, segments, frames heard, then the reading in dB on
        // the scale (0 dB = -18 dBFS), then the loudness (a test of its own).
        int steadyLines = 0;
        std::size_t lastFrame = 0;
        for (const std::string& line : NonEmptyLines(ReadWholeFile(log))) {
            double unixSeconds = 0, levelDb = 0;
            int segments = -1;
            unsigned long frame = 0;
            char momentary[16] = {}, shortTerm[16] = {}, rest = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf %d %lu %lf %15s %15s %c", &unixSeconds,
                                  &segments, &frame, &levelDb, momentary, shortTerm, &rest),
                      6)
                << c.ballistics << ": " << line;
            EXPECT_GT(unixSeconds, 1.6e9) << line;
            EXPECT_GE(frame, lastFrame) << line;
            lastFrame = frame;
            if (frame >= kRate / 4) {
                ++steadyLines;
                EXPECT_EQ(segments, 7) << line;
                EXPECT_GE(levelDb, c.readingDbfs + 18 - 0.4) << c.ballistics << ": " << line;
                EXPECT_LE(levelDb, c.readingDbfs + 18 + 0.2) << c.ballistics << ": " << line;
            }
        }
        EXPECT_GE(steadyLines, 20) << c.ballistics;
        // The summary: the run's highest sample and true peak, whatever the
        // meter, and the clips as this meter counts them.
        EXPECT_NEAR(NumberAfter(run.output, "highest sample "), samplePeakDbfs, 0.05) << run.output;
        const double truePeak = NumberAfter(run.output, "true peak ");
        EXPECT_GE(truePeak, truePeakDbtp - 0.4) << run.output;
        EXPECT_LE(truePeak, truePeakDbtp + 0.2) << run.output;
        EXPECT_NEAR(NumberAfter(run.output, "dBTP, "), c.clips, 12) << run.output;
        EXPECT_NE(run.output.find(c.clipsAre), std::string::npos) << run.output;
        // The progress line: the reading, its hold and the same clip count.
        const double hold = NumberAfter(run.output, "hold ");
        EXPECT_GE(hold, c.readingDbfs + 18 - 0.4) << run.output;
        EXPECT_LE(hold, c.readingDbfs + 18 + 0.2) << run.output;
        EXPECT_NEAR(NumberAfter(run.output, "clips "), c.clips, 12) << run.output;
    }
}

struct MeterSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindMeterOfProcess(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<MeterSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (owner != search.processId || std::strcmp(name, kMeterClass) != 0)
        return TRUE;
    search.found = window;
    return FALSE;
}

// Silent for `quietSeconds`, then a sine that lights every segment.
std::vector<std::uint8_t> QuietThenLoudFile(double quietSeconds, double loudSeconds) {
    constexpr double kLoudDbfs = -6; // 12 dB over the reference level
    const WavLayout layout{Coding::Integer, 16, false, 1, 8000};
    const int quietFrames = static_cast<int>(quietSeconds * layout.rate);
    const int frames = quietFrames + static_cast<int>(loudSeconds * layout.rate);
    std::vector<std::uint8_t> data;
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * kPi * kSineHz * i / layout.rate);
        PutSample(data, layout, i < quietFrames ? 0.0 : DbToLinear(kLoudDbfs) * s);
    }
    return WavFile(FormatChunk(layout, 1), data);
}

// The image a control of another process's meter shows; 0 also when that
// process takes no messages for a second.
HBITMAP ShownBitmapOfProcess(HWND meter, int controlId) {
    DWORD_PTR image = 0;
    SendMessageTimeoutA(GetDlgItem(meter, controlId), STM_GETIMAGE, IMAGE_BITMAP, 0,
                        SMTO_ABORTIFHUNG, 1000, &image);
    return reinterpret_cast<HBITMAP>(image);
}

// Polls, with a bound and while the host runs, until `condition` holds.
template <typename F> bool WhileTheHostRuns(const StartedHost& host, F condition) {
    constexpr DWORD kBoundMs = 20000;
    constexpr DWORD kPollMs = 20;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < kBoundMs;) {
        if (condition())
            return true;
        if (WaitForSingleObject(host.process.hProcess, kPollMs) != WAIT_TIMEOUT)
            return condition();
    }
    return false;
}

// The user closes the meter in the middle of the signal: the host stops
// metering, ends in order and says why. The file is silent until the meter
// is up, then loud: segment 1 changing its image shows that updates arrived
// before the meter went.
TEST(HostRun, DismissingTheMeterEndsTheRun) {
    const std::string path = WriteTestFile("quiet-then-loud.wav", QuietThenLoudFile(1.5, 20));
    StartedHost host;
    ASSERT_TRUE(StartVuhost("--wav " + Quoted(path) + " --no-audio --seconds 60", host));
    MeterSearch search{host.process.dwProcessId, nullptr};
    // Polled until the meter is up with all its controls.
    ASSERT_TRUE(WhileTheHostRuns(host, [&] {
        EnumWindows(FindMeterOfProcess, reinterpret_cast<LPARAM>(&search));
        return search.found && GetDlgItem(search.found, kImageButtonId);
    })) << "no meter window";
    const HBITMAP unlit = ShownBitmapOfProcess(search.found, TopRowControl(1));
    EXPECT_NE(unlit, nullptr) << "segment 1 shows no image";
    EXPECT_TRUE(WhileTheHostRuns(host, [&] {
        return ShownBitmapOfProcess(search.found, TopRowControl(1)) != unlit;
    })) << "no update lit segment 1";
    PostMessageA(search.found, WM_CLOSE, 0, 0);
    const HostRun run = FinishVuhost(host);
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find("the meter was dismissed"), std::string::npos) << run.output;
}

} // namespace
