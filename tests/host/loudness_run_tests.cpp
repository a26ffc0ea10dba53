// Loudness in vuhost.exe's runs and scans: every file's figures and their
// JSON, a run's loudness the same as the scan's at any update rate, and the
// loudness of each update in the meter log and on the progress line.
#include "vuhost_runs.h"
#include "support/test_audio.h"
#include "support/test_files.h"
#include "support/wav_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Scans six files in one run, then checks each good file's console lines, the JSON, and the exit
// status for good, refused and unwritable input. The tone levels are chosen so that the expected
// figures can be worked out by hand.
TEST(HostRun, ScanMeasuresEveryFileAndWritesTheFiguresAsJson) {
    const std::string stereo = ToneWav("scan-stereo.wav", {{{20, -23}}});
    // Weighted sum of BS.1770, with the two surrounds counted 1.41 times: 2 x 0.00158 + 0.00398 +
    // 1.41 x 2 x 0.001 is about 0.00997. That equals two channels at -23 dB (2 x 0.00501), so this
    // file must read the same -23.0 LUFS as the stereo one.
    const std::string fiveZero =
        ToneWav("scan-5.0.wav", {{{20, 0}}, 1, {-28, -28, -24, -30, -30}});
    // The same five levels plus an LFE at -6 dB. Loudness leaves the LFE out, so the figure must
    // stay at -23.0; counting it would raise the result by many LU.
    const std::string fiveOne =
        ToneWav("scan-5.1.wav", {{{20, 0}}, 1, {-28, -28, -24, -6, -30, -30}, kFiveOneBack});
    // Mean power of the two halves is (0.01 + 0.001) / 2 = 0.0055, or -22.6 LUFS. The relative
    // gate then lies 10 LU lower, at -32.6, so the -30 half still counts. The range spans the two
    // levels: 10 LU.
    const std::string steps = ToneWav("scan-steps.wav", {{{20, -20}, {20, -30}}});
    // Far below the absolute gate of -70 LUFS, so no block is left to average and the figures have
    // no finite value.
    const std::string silent = ToneWav("scan-silent.wav", {{{5, -200}}});
    const std::string broken = WriteTestFile("scan-broken.wav", {'n', 'o', 'p', 'e'});
    const std::string json = Temp().File("scan.json");
    // The broken file stands between good ones, so the figures of the two after it show that a
    // refusal does not stop the scan.
    const HostRun run =
        RunVuhost("--scan " + Quoted(stereo) + " " + Quoted(fiveZero) + " " + Quoted(fiveOne) +
                  " " + Quoted(broken) + " " + Quoted(steps) + " " + Quoted(silent) + " --json " +
                  Quoted(json));
    ASSERT_TRUE(run.finished);
    // One refused file is enough for status 2, though the other five are measured.
    EXPECT_EQ(run.status, 2u) << "a file was refused: " << run.output;
    EXPECT_NE(run.output.find("vuhost: " + broken + ": not a RIFF file"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("meter"), std::string::npos) << "no meter in a scan: " << run.output;
    struct Expected {
        const std::string& path;
        const char* about;
        const char* loudness;
    };
    const Expected kExpected[] = {
        {stereo, ": 20.00 s, 48000 Hz stereo",
         "loudness: integrated -23.0 LUFS, range 0.0 LU, momentary max -23.0 LUFS, short-term max "
         "-23.0 LUFS"},
        {fiveZero, ": 20.00 s, 48000 Hz 5 channels",
         "loudness: integrated -23.0 LUFS, range 0.0 LU, momentary max -23.0 LUFS, short-term max "
         "-23.0 LUFS"},
        {fiveOne, ": 20.00 s, 48000 Hz 6 channels",
         "loudness: integrated -23.0 LUFS, range 0.0 LU, momentary max -23.0 LUFS, short-term max "
         "-23.0 LUFS"},
        {steps, ": 40.00 s, 48000 Hz stereo",
         "loudness: integrated -22.6 LUFS, range 10.0 LU, momentary max -20.0 LUFS, short-term "
         "max -20.0 LUFS"},
        {silent, ": 5.00 s, 48000 Hz stereo",
         "loudness: integrated -inf LUFS, range -inf LU, momentary max -inf LUFS, short-term max "
         "-inf LUFS"},
    };
    // Each file's lines, in the order given: what it is, its peaks, its loudness.
    const std::vector<std::string> lines = NonEmptyLines(run.output);
    for (const Expected& e : kExpected) {
        // The whole line has to match, so duration, rate and channel wording are all checked here.
        const auto about = std::find(lines.begin(), lines.end(), "vuhost: " + e.path + e.about);
        // The next two lines are read through this iterator, so both must exist before they are
        // indexed.
        ASSERT_TRUE(about != lines.end() && lines.end() - about >= 3) << e.path << run.output;
        EXPECT_EQ(about[1].rfind("vuhost: highest sample ", 0), 0u) << about[1];
        EXPECT_EQ(about[2], std::string("vuhost: ") + e.loudness);
    }
    // -6.00 dBFS can only come from the LFE: the loudest other tone in these files is at -20.
    EXPECT_NE(LineStartingWith(run.output, "vuhost: highest sample -6.00 dBFS"), "")
        << "the 5.1 file's loud LFE counts in its peaks: " << run.output;

    const std::string written = ReadWholeFile(json);
    EXPECT_EQ(written.rfind("{\"files\": [", 0), 0u) << written;
    EXPECT_NE(written.find("\"error\": "), std::string::npos) << written;
    const std::size_t stepsAt = written.find("scan-steps.wav");
    ASSERT_NE(stepsAt, std::string::npos) << written;
    // Cutting the text at the file's name makes the search find the first such key after it, not
    // one belonging to a file listed earlier.
    EXPECT_NEAR(NumberAfter(written.substr(stepsAt), "\"integratedLufs\": "), -22.6, 0.1);
    EXPECT_NEAR(NumberAfter(written.substr(stepsAt), "\"loudnessRangeLu\": "), 10.0, 1);
    // A tolerance of 0 asks for exactly 2.
    EXPECT_NEAR(NumberAfter(written.substr(stepsAt), "\"channels\": "), 2, 0);
    const std::size_t silentAt = written.find("scan-silent.wav");
    ASSERT_NE(silentAt, std::string::npos) << written;
    EXPECT_NE(written.find("\"integratedLufs\": null", silentAt), std::string::npos)
        << "JSON has no -inf: " << written;

    // Every file good: status 0.
    const HostRun good = RunVuhost("--scan " + Quoted(stereo) + " " + Quoted(steps));
    EXPECT_EQ(good.status, 0u) << good.output;
    // A JSON file that cannot be written is refused before the scan.
    const HostRun noJson =
        RunVuhost("--scan " + Quoted(stereo) + " --json " + Quoted(Temp().File("no\\such\\x.json")));
    EXPECT_EQ(noJson.status, 2u) << noJson.output;
    // No loudness line in the output shows that the good stereo file was not measured either.
    EXPECT_EQ(noJson.output.find("loudness:"), std::string::npos) << noJson.output;
}

TEST(HostRun, LoudnessOfARunIsTheScansAtAnyUpdateRate) {
    // Audio whose loudness moves, so that every figure has something to show.
    const std::string wav = ToneWav("moving.wav", {{{2.5, -20}, {1.5, -34}, {1, -26}}});
    // The scan's line is kept as text, so the runs below must agree in every printed digit and not
    // merely within a tolerance.
    const std::string scanned = LineStartingWith(RunVuhost("--scan " + Quoted(wav)).output,
                                                 "vuhost: loudness: ");
    // A missing line comes back as an empty string, and empty would equal empty in the comparison
    // below.
    ASSERT_NE(scanned, "");
    StartedHost hosts[3];
    const char* rates[] = {"10", "25", "50"};
    // All three hosts are started before the first is waited for, so they run side by side. Their
    // updates cover 100, 40 and 20 ms, which cut the same five seconds of audio at different
    // places.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(StartVuhost("--wav " + Quoted(wav) + " --no-audio --rate " + rates[i], hosts[i]));
    for (int i = 0; i < 3; ++i) {
        const HostRun run = FinishVuhost(hosts[i]);
        EXPECT_EQ(run.status, 0u) << run.output;
        EXPECT_EQ(LineStartingWith(run.output, "vuhost: loudness: "), scanned)
            << "--rate " << rates[i] << ": " << run.output;
    }
    // Guards against a hollow pass: minus infinity everywhere would also be equal at each rate.
    EXPECT_EQ(scanned.find("-inf"), std::string::npos) << scanned;
}

TEST(HostRun, MeterLogAndProgressLineGiveTheLoudnessOfEachUpdate) {
    // Four seconds of EBU Tech 3341's first case: -23 LUFS from the first
    // full window on, minus infinity before it.
    const std::string wav = ToneWav("loudness-log.wav", {{{4, -23}}});
    const std::string log = Temp().File("loudness.log");
    const HostRun run =
        RunVuhost("--wav " + Quoted(wav) + " --no-audio --rate 25 --meter-log " + Quoted(log));
    ASSERT_EQ(run.status, 0u) << run.output;
    int lines = 0, momentaryRead = 0, shortTermRead = 0;
    for (const std::string& line : NonEmptyLines(ReadWholeFile(log))) {
        ++lines;
        double unixSeconds = 0, levelDb = 0;
        int segments = 0;
        unsigned long frame = 0;
        char momentary[16] = {}, shortTerm[16] = {}, rest = 0;
        // The trailing %c catches a seventh column: exactly six conversions means six columns and
        // nothing but white space after them. The loudness columns are read as text because they
        // may hold -inf, and %15s leaves room for the terminator in 16 chars.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %d %lu %lf %15s %15s %c", &unixSeconds,
                              &segments, &frame, &levelDb, momentary, shortTerm, &rest),
                  6)
            << line;
        // Time comes from the frames heard, not from the clock column, so a late update is still
        // judged by the audio it covers.
        const double seconds = frame / 48000.0;
        // A window is full once its whole length of audio has been read.
        const auto expect = [&](const char* column, double window, int& read) {
            // Lines within 11 ms before the window fills are not judged: for the 0.4 s window,
            // -inf is demanded below 0.389 s and -23 from 0.4 s on.
            if (seconds < window - 0.011) {
                EXPECT_STREQ(column, "-inf") << line;
            } else if (seconds >= window) {
                EXPECT_NEAR(std::atof(column), -23.0, 0.1) << line;
                ++read;
            }
        };
        expect(momentary, 0.4, momentaryRead);
        expect(shortTerm, 3.0, shortTermRead);
    }
    // Four seconds at 25 a second make about 100 updates; the bound leaves room for skipped ones.
    EXPECT_GE(lines, 80) << "an update every 40 ms";
    // About 90 updates fall in the 3.6 s after the momentary window fills, and about 25 in the
    // last second for the short-term one. These counts also prove that the -23 branch was reached.
    EXPECT_GE(momentaryRead, 70);
    EXPECT_GE(shortTermRead, 15);
    // The last progress line, written whole into a file, and the summary.
    EXPECT_NE(run.output.find("M -23.0 S -23.0 I -23.0 LUFS"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("vuhost: loudness: integrated -23.0 LUFS, range 0.0 LU, "
                              "momentary max -23.0 LUFS, short-term max -23.0 LUFS"),
              std::string::npos)
        << run.output;
}

} // namespace
