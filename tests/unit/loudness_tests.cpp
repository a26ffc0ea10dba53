// The demo host's loudness meter: the K-weighting filter at every rate, the
// test cases of EBU Tech 3341 and 3342 made from their recipes, maxima and
// readings whatever the blocks and pieces, and nothing to read.
#include "host/metering/ballistics.h"
#include "host/metering/loudness.h"
#include "host/metering/meter_feed.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

TEST(HostLoudness, KWeightingAt48kHzIsThePublishedFilter) {
    // BS.1770-4's coefficients at 48 kHz, to the digits it prints.
    const KWeighting k = DesignKWeighting(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-9);
    EXPECT_EQ(k.highPass.b0, 1.0);
    EXPECT_EQ(k.highPass.b1, -2.0);
    EXPECT_EQ(k.highPass.b2, 1.0);
    EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-9);
}

// The filter's gain at `hz`, in dB, from its coefficients.
double KWeightingGainDb(const KWeighting& k, double hz, double rate) {
    const double w = 2 * kPi * hz / rate;
    double gain = 1;
    for (const Biquad& s : {k.shelf, k.highPass}) {
        const double nr = s.b0 + s.b1 * std::cos(w) + s.b2 * std::cos(2 * w);
        const double ni = -s.b1 * std::sin(w) - s.b2 * std::sin(2 * w);
        const double dr = 1 + s.a1 * std::cos(w) + s.a2 * std::cos(2 * w);
        const double di = -s.a1 * std::sin(w) - s.a2 * std::sin(2 * w);
        gain *= std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
    return 20 * std::log10(gain);
}

TEST(HostLoudness, KWeightingHasTheSameCurveAtEveryRate) {
    // Designed for each rate, the curve is the one of 48 kHz wherever the
    // rates share it (prewarping pins the centres; the bilinear transform
    // bends the curve between them a little). The 48 kHz coefficients run at
    // another rate would move the whole curve with the rate.
    const KWeighting at48 = DesignKWeighting(48000);
    for (double rate : {44100.0, 88200.0, 96000.0, 192000.0}) {
        const KWeighting k = DesignKWeighting(rate);
        for (double hz : {20.0, 38.0, 100.0, 500.0, 1000.0, 1682.0, 2000.0, 3000.0, 8000.0}) {
            EXPECT_NEAR(KWeightingGainDb(k, hz, rate), KWeightingGainDb(at48, hz, 48000), 0.05)
                << hz << " Hz at " << rate;
        }
        if (rate > 48000) {
            EXPECT_GT(std::fabs(KWeightingGainDb(at48, 38, rate) - KWeightingGainDb(at48, 38, 48000)),
                      1.0)
                << "the 48 kHz filter at " << rate;
        }
    }
    EXPECT_NEAR(KWeightingGainDb(at48, 10000, 48000), 4.0, 0.1) << "the shelf's top";
    EXPECT_LT(KWeightingGainDb(at48, 10, 48000), -10) << "the high-pass";
}

enum class LoudnessReading { Integrated, Range, MomentaryAfter, ShortTermAfter, AllThree };

struct EbuCase {
    const char* name;
    ToneRecipe recipe;
    LoudnessReading reading;
    double expected;
    double tolerance;
    double afterSeconds = 0; // for the readings that must hold from then on
};

// What one recipe reads at one rate: the reading the case names and the
// momentary and short-term readings from `afterSeconds` to the end (from the
// first full window on).
struct EbuOutcome {
    double integrated, range;
    double momentaryLow = 1e9, momentaryHigh = -1e9;
    double shortTermLow = 1e9, shortTermHigh = -1e9;
};

EbuOutcome MeasureRecipe(const ToneRecipe& recipe, int rate, double afterSeconds) {
    Loudness meter;
    const int channels = static_cast<int>(recipe.channelDb.size());
    StartLoudness(meter, rate, channels, recipe.channelMask);
    const std::size_t total = static_cast<std::size_t>(RecipeSeconds(recipe) * rate + 0.5);
    const std::size_t piece = static_cast<std::size_t>(rate / 100); // read every 10 ms
    EbuOutcome outcome{};
    std::vector<float> samples;
    for (std::size_t at = 0; at < total; at += piece) {
        const std::size_t frames = std::min(piece, total - at);
        RenderTone(recipe, rate, at, frames, samples);
        FeedLoudness(meter, samples.data(), frames);
        const double t = static_cast<double>(at + frames) / rate + 1e-9;
        if (t >= std::max(afterSeconds, kMomentarySteps * kLoudnessStepSeconds)) {
            outcome.momentaryLow = std::min(outcome.momentaryLow, MomentaryLufs(meter));
            outcome.momentaryHigh = std::max(outcome.momentaryHigh, MomentaryLufs(meter));
        }
        if (t >= std::max(afterSeconds, kShortTermSteps * kLoudnessStepSeconds)) {
            outcome.shortTermLow = std::min(outcome.shortTermLow, ShortTermLufs(meter));
            outcome.shortTermHigh = std::max(outcome.shortTermHigh, ShortTermLufs(meter));
        }
    }
    outcome.integrated = IntegratedLufs(meter);
    outcome.range = LoudnessRangeLu(meter);
    return outcome;
}

constexpr std::uint32_t kFiveChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT |
                                           SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
                                           SPEAKER_BACK_RIGHT;

// The cases of EBU Tech 3341 (1-6, 9, 12) and Tech 3342 (1-4) made from
// their recipes, with the tables' tolerances.
const std::vector<EbuCase>& EbuCases() {
    static const std::vector<EbuCase> cases = {
        {"3341-1", {{{20, -23}}}, LoudnessReading::AllThree, -23, 0.1},
        {"3341-2", {{{20, -33}}}, LoudnessReading::AllThree, -33, 0.1},
        {"3341-3", {{{10, -36}, {60, -23}, {10, -36}}}, LoudnessReading::Integrated, -23, 0.1},
        {"3341-4",
         {{{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}},
         LoudnessReading::Integrated,
         -23,
         0.1},
        {"3341-5", {{{20, -26}, {20.1, -20}, {20, -26}}}, LoudnessReading::Integrated, -23, 0.1},
        {"3341-6",
         {{{20, 0}}, 1, {-28, -28, -24, -30, -30}, kFiveChannelMask},
         LoudnessReading::Integrated,
         -23,
         0.1},
        // 1.34 s at -20 and 1.66 s at -30 dBFS in every 3 s: the short-term
        // reading holds -23 once its window is full.
        {"3341-9", {{{1.34, -20}, {1.66, -30}}, 5}, LoudnessReading::ShortTermAfter, -23, 0.1, 3},
        // 0.18 s at -20 and 0.22 s at -30 dBFS in every 400 ms: the same for
        // the momentary reading.
        {"3341-12", {{{0.18, -20}, {0.22, -30}}, 25}, LoudnessReading::MomentaryAfter, -23, 0.1, 1},
        {"3342-1", {{{20, -20}, {20, -30}}}, LoudnessReading::Range, 10, 1},
        {"3342-2", {{{20, -20}, {20, -15}}}, LoudnessReading::Range, 5, 1},
        {"3342-3", {{{20, -40}, {20, -20}}}, LoudnessReading::Range, 20, 1},
        {"3342-4",
         {{{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}},
         LoudnessReading::Range,
         15,
         1},
    };
    return cases;
}

// The readings of a case that must meet its figure: the worst of them.
double WorstReading(const EbuCase& c, const EbuOutcome& o) {
    const auto worse = [&](double a, double b) {
        return std::fabs(a - c.expected) > std::fabs(b - c.expected) ? a : b;
    };
    switch (c.reading) {
    case LoudnessReading::Integrated:
        return o.integrated;
    case LoudnessReading::Range:
        return o.range;
    case LoudnessReading::MomentaryAfter:
        return worse(o.momentaryLow, o.momentaryHigh);
    case LoudnessReading::ShortTermAfter:
        return worse(o.shortTermLow, o.shortTermHigh);
    case LoudnessReading::AllThree:
        return worse(worse(o.integrated, worse(o.momentaryLow, o.momentaryHigh)),
                     worse(o.shortTermLow, o.shortTermHigh));
    }
    return 0;
}

const char* ReadingName(LoudnessReading reading) {
    switch (reading) {
    case LoudnessReading::Integrated:
        return "integrated";
    case LoudnessReading::Range:
        return "loudness range";
    case LoudnessReading::MomentaryAfter:
        return "momentary";
    case LoudnessReading::ShortTermAfter:
        return "short-term";
    case LoudnessReading::AllThree:
        return "momentary, short-term, integrated";
    }
    return "";
}

// Every case at 48 kHz and at 44.1, 96 and 192 kHz. The rows it prints are
// the README's table: `metering_tests --gtest_filter=HostLoudness.Ebu*` writes it.
TEST(HostLoudness, EbuTestCasesReadTheirFiguresAtEveryRate) {
    std::printf("| case | reading | expected | 44.1 kHz | 48 kHz | 96 kHz | 192 kHz |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const EbuCase& c : EbuCases()) {
        std::string row = std::string("| ") + c.name + " | " + ReadingName(c.reading) + " | ";
        char text[64];
        std::snprintf(text, sizeof text, "%.1f ± %.1f |", c.expected, c.tolerance);
        row += text;
        for (int rate : {44100, 48000, 96000, 192000}) {
            const double measured = WorstReading(c, MeasureRecipe(c.recipe, rate, c.afterSeconds));
            EXPECT_NEAR(measured, c.expected, c.tolerance) << c.name << " at " << rate << " Hz";
            std::snprintf(text, sizeof text, " %.2f (%+.2f) |", measured, measured - c.expected);
            row += text;
        }
        std::printf("%s\n", row.c_str());
    }
}


// EBU Tech 3341's true-peak cases (15-19), at 48 kHz as the table gives
// them: sines at a quarter, a sixth and an eighth of the rate, placed so
// that no sample falls on a crest, read +0.2/-0.4 dB of their true peak.
TEST(HostLoudness, EbuTruePeakCasesReadTheirFigures) {
    struct Case {
        const char* name;
        double fractionOfRate;
        double peakDbfs;
        double phaseDegrees;
        double expectedDbtp;
    };
    const Case kCases[] = {
        {"3341-15", 1.0 / 4, -6, 0, -6.0},   {"3341-16", 1.0 / 4, -6, 45, -6.0},
        {"3341-17", 1.0 / 6, -6, 60, -6.0},  {"3341-18", 1.0 / 8, -6, 67.5, -6.0},
        {"3341-19", 1.0 / 4, 3.01, 45, 3.0},
    };
    constexpr int kRate = 48000;
    std::printf("| case | reading | expected | 48 kHz |\n|---|---|---|---|\n");
    for (const Case& c : kCases) {
        const double amplitude = DbToLinear(c.peakDbfs);
        Signal signal = MakeSignal(kRate, 1.0, [&](double t) {
            return amplitude * std::sin(2 * kPi * c.fractionOfRate * kRate * t +
                                        c.phaseDegrees * kPi / 180);
        });
        // Samples at full scale and over it are a file's limit: clamped as a
        // file would store them.
        for (float& sample : signal.samples)
            sample = std::clamp(sample, -1.0f, 1.0f);
        // Read once the tone is under way: its sudden start rings in the
        // interpolation, as any step does.
        MeterFeed feed;
        StartMeterFeed(feed, signal, BallisticsKind::TruePeak, 0);
        AdvanceMeterFeed(feed, SignalFrames(signal) / 2);
        feed.ballistics.highestTruePeak = 0;
        AdvanceMeterFeed(feed, SignalFrames(signal));
        const double dbtp = DbfsOf(feed.ballistics.highestTruePeak);
        EXPECT_GE(dbtp, c.expectedDbtp - 0.4) << c.name;
        EXPECT_LE(dbtp, c.expectedDbtp + 0.2) << c.name;
        std::printf("| %s | true peak | %.1f +0.2/-0.4 dBTP | %.2f (%+.2f) |\n", c.name,
                    c.expectedDbtp, dbtp, dbtp - c.expectedDbtp);
    }
}

TEST(HostLoudness, MaximaCatchABurstWhereverItFallsAgainstTheBlocks) {
    // A burst as long as the window, at -20 dBFS in silence, starting
    // anywhere between two 100 ms marks: the maximum is the burst's loudness
    // all the same. Read every 100 ms, it could be up to 1.2 LU low.
    constexpr int kRate = 48000;
    for (double window : {0.4, 3.0}) {
        for (double offset = 0.003; offset < 0.1; offset += 0.0137) {
            const double start = 1 + offset;
            ToneRecipe recipe{{{start, -300}, {window, -20}, {1.0, -300}}};
            Loudness meter;
            StartLoudness(meter, kRate, 2, 0);
            std::vector<float> samples;
            const std::size_t frames = static_cast<std::size_t>(RecipeSeconds(recipe) * kRate);
            RenderTone(recipe, kRate, 0, frames, samples);
            FeedLoudness(meter, samples.data(), frames);
            const double max = window < 1 ? MomentaryMaxLufs(meter) : ShortTermMaxLufs(meter);
            EXPECT_NEAR(max, -20.0, 0.1) << "window " << window << " s, burst at " << start << " s";
        }
    }
}

// Noise bursts and tones of changing level in stereo: loudness that moves.
std::vector<float> MovingProgramme(int rate, double seconds) {
    std::mt19937 random(27);
    std::normal_distribution<double> noise(0, 1);
    std::vector<float> samples;
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = DbToLinear(-30 + 30 * std::sin(t * 0.25));
        const double tone = level * Programme(t);
        samples.push_back(static_cast<float>(level * 0.3 * noise(random) + tone));
        samples.push_back(static_cast<float>(level * 0.2 * noise(random) + 0.5 * tone));
    }
    return samples;
}

TEST(HostLoudness, ReadingsDoNotDependOnHowTheAudioIsCut) {
    // The same audio fed in pieces of every size, read at each 100 ms mark:
    // the same readings but for rounding, and the same summary.
    constexpr int kRate = 44100;
    const std::vector<float> audio = MovingProgramme(kRate, 12);
    const std::size_t frames = audio.size() / 2;
    struct Readings {
        std::vector<double> marks; // momentary and short-term at every mark
        LoudnessSummary summary;
    };
    const auto readIn = [&](std::size_t pieceFrames) {
        Loudness meter;
        StartLoudness(meter, kRate, 2, 0);
        Readings readings;
        std::size_t fed = 0;
        for (std::size_t mark = kRate / 10; fed < frames; mark += kRate / 10) {
            const std::size_t end = std::min(mark, frames);
            while (fed < end) {
                const std::size_t piece = std::min(pieceFrames, end - fed);
                FeedLoudness(meter, audio.data() + 2 * fed, piece);
                fed += piece;
            }
            readings.marks.push_back(MomentaryLufs(meter));
            readings.marks.push_back(ShortTermLufs(meter));
        }
        readings.summary = SummariseLoudness(meter);
        return readings;
    };
    const Readings whole = readIn(frames);
    EXPECT_GT(whole.summary.rangeLu, 5) << "the programme's loudness moves";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{441}, std::size_t{4800},
                              std::size_t{44100 + 13}}) {
        const Readings cut = readIn(piece);
        ASSERT_EQ(cut.marks.size(), whole.marks.size());
        for (std::size_t i = 0; i < whole.marks.size(); ++i) {
            if (std::isinf(whole.marks[i]))
                EXPECT_EQ(cut.marks[i], whole.marks[i]) << "reading " << i << ", pieces " << piece;
            else
                EXPECT_NEAR(cut.marks[i], whole.marks[i], 1e-9)
                    << "reading " << i << ", pieces " << piece;
        }
        EXPECT_NEAR(cut.summary.integratedLufs, whole.summary.integratedLufs, 1e-9) << piece;
        EXPECT_NEAR(cut.summary.rangeLu, whole.summary.rangeLu, 1e-9) << piece;
        EXPECT_NEAR(cut.summary.momentaryMaxLufs, whole.summary.momentaryMaxLufs, 1e-9) << piece;
        EXPECT_NEAR(cut.summary.shortTermMaxLufs, whole.summary.shortTermMaxLufs, 1e-9) << piece;
    }
}

TEST(HostLoudness, NothingToReadIsMinusInfinity) {
    // Before a full window, over silence, and under the absolute gate.
    Loudness meter;
    StartLoudness(meter, 48000, 2, 0);
    const std::vector<float> silence(2 * 48000 * 4, 0.0f);
    FeedLoudness(meter, silence.data(), 48000 * 4 / 10 - 1);
    EXPECT_TRUE(std::isinf(MomentaryLufs(meter)) && MomentaryLufs(meter) < 0);
    FeedLoudness(meter, silence.data(), 48000 * 4 - 48000 * 4 / 10 + 1);
    const LoudnessSummary s = SummariseLoudness(meter);
    for (double value : {MomentaryLufs(meter), ShortTermLufs(meter), s.integratedLufs, s.rangeLu,
                         s.momentaryMaxLufs, s.shortTermMaxLufs})
        EXPECT_TRUE(std::isinf(value) && value < 0) << value;

    Loudness quiet;
    StartLoudness(quiet, 48000, 2, 0);
    ToneRecipe recipe{{{4, -75}}};
    std::vector<float> samples;
    RenderTone(recipe, 48000, 0, 48000 * 4, samples);
    FeedLoudness(quiet, samples.data(), 48000 * 4);
    EXPECT_NEAR(MomentaryLufs(quiet), -75, 0.1) << "read, though under the gate";
    EXPECT_TRUE(std::isinf(IntegratedLufs(quiet))) << "no block over the absolute gate";
    EXPECT_TRUE(std::isinf(LoudnessRangeLu(quiet)));
}

} // namespace
