// The demo host: the scale's segment boundaries, the two meter ballistics on
// audio time, WAV reading of every supported sample format and of damaged
// files, and vuhost.exe run end to end on good and bad input, broken
// plug-ins and file names in any script.
#include "host/audio/downmix.h"
#include "host/metering/ballistics.h"
#include "host/metering/loudness.h"
#include "host/metering/meter_feed.h"
#include "host/metering/segments.h"
#include "host/options.h"
#include "host/progress/progress_line.h"
#include "host/signal/test_signal.h"
#include "host/text/wide_text.h"
#include "host/wav/wav_reader.h"

#include "support/meter_face.h"
#include "support/window_probe.h"
#include "version.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmreg.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

double DbToLinear(double db) {
    return std::pow(10.0, db / 20.0);
}

// --- the scale ---------------------------------------------------------------

TEST(HostScale, SegmentsLightAtEachBoundaryOfTheScale) {
    struct Case {
        double levelDb;
        int segments;
    };
    constexpr Case kCases[] = {
        {-120, 0},   {-50.01, 0}, {-50, 1}, {-49.99, 1}, {-40.01, 1}, {-40, 2},
        {-39.99, 2}, {-30.01, 2}, {-30, 3}, {-29.99, 3}, {-20.01, 3}, {-20, 4},
        {-19.99, 4}, {-10.01, 4}, {-10, 5}, {-9.99, 5},  {-5.01, 5},  {-5, 6},
        {-4.99, 6},  {-0.01, 6},  {0, 7},   {0.01, 7},   {20, 7},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(SegmentsForDb(c.levelDb), c.segments) << c.levelDb << " dB";
}

TEST(HostScale, ReadingsThatAreNoNumberOrInfiniteStayInRange) {
    EXPECT_EQ(SegmentsForDb(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(SegmentsForDb(std::numeric_limits<double>::infinity()), 7);
    EXPECT_EQ(SegmentsForDb(std::numeric_limits<double>::quiet_NaN()), 0);
}

// --- ballistics -----------------------------------------------------------------

// A mono signal made from a function of time in seconds.
template <typename F> Signal MakeSignal(int rate, double seconds, F sample) {
    Signal signal;
    signal.sampleRate = rate;
    signal.channels = 1;
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    signal.samples.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        signal.samples[i] = static_cast<float>(sample(static_cast<double>(i) / rate));
    return signal;
}

std::size_t FrameAt(const Signal& signal, double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * signal.sampleRate));
}

struct StepResponse {
    double steadyDbfs;
    double secondsTo99;
    double overshoot;     // highest reading over the steady one, minus 1
    double secondsTo1;    // after the sine is removed, to 1 % of the steady reading
};

// A sine switched on after silence, read every millisecond of audio. Its
// frequency shares no factor with the sample rates, so the samples fall on
// every phase of it and the rectified mean is the sine's own.
constexpr double kSineHz = 997;

StepResponse MeasureVuStep(int rate, double sineDbfs) {
    constexpr double kStepAt = 0.5, kOffAt = 3.5, kEnd = 4.5;
    const double amplitude = DbToLinear(sineDbfs);
    const Signal signal = MakeSignal(rate, kEnd, [&](double t) {
        return t < kStepAt || t >= kOffAt
                   ? 0.0
                   : amplitude * std::sin(2 * kPi * kSineHz * (t - kStepAt));
    });
    MeterFeed feed;
    StartMeterFeed(feed, signal, BallisticsKind::Vu, 0);
    std::vector<double> linear; // one reading per millisecond after the step
    AdvanceMeterFeed(feed, FrameAt(signal, kStepAt));
    for (int ms = 1; ms <= (kEnd - kStepAt) * 1000; ++ms)
        linear.push_back(DbToLinear(AdvanceMeterFeed(feed, FrameAt(signal, kStepAt + ms / 1e3))));
    // The last second before the removal is long past the rise: what is left
    // there is the reading.
    const std::size_t off = static_cast<std::size_t>((kOffAt - kStepAt) * 1000);
    double steady = 0;
    for (std::size_t i = off - 1000; i < off; ++i)
        steady += linear[i] / 1000;
    StepResponse response{20 * std::log10(steady), -1, 0, -1};
    for (std::size_t i = 0; i < off; ++i) {
        if (response.secondsTo99 < 0 && linear[i] >= 0.99 * steady)
            response.secondsTo99 = (i + 1) / 1e3;
        response.overshoot = std::max(response.overshoot, linear[i] / steady - 1);
    }
    for (std::size_t i = off; i < linear.size() && response.secondsTo1 < 0; ++i)
        if (linear[i] <= 0.01 * steady)
            response.secondsTo1 = (i + 1 - off) / 1e3;
    return response;
}

TEST(HostBallistics, VuStepReaches99PercentIn300msOvershootsBy1To1point5PercentAndFallsAsFast) {
    for (int rate : {8000, 44100, 48000, 96000}) {
        for (double sineDbfs : {-18.0, -6.0}) {
            const StepResponse step = MeasureVuStep(rate, sineDbfs);
            EXPECT_NEAR(step.secondsTo99, 0.300, 0.030) << rate << " Hz, " << sineDbfs;
            EXPECT_LE(step.overshoot, 0.015) << rate << " Hz, " << sineDbfs;
            EXPECT_GE(step.overshoot, 0.010) << rate << " Hz, " << sineDbfs;
            // Removed, it falls to 1 % in about the time it took to rise.
            EXPECT_NEAR(step.secondsTo1, 0.300, 0.030) << rate << " Hz, " << sineDbfs;
            // Calibrated on a sine: it reads its own level.
            EXPECT_NEAR(step.steadyDbfs, sineDbfs, 0.05) << rate << " Hz";
        }
    }
}

TEST(HostBallistics, PeakTakesTheFirstSampleAndFallsBack20dBIn1point5s) {
    for (int rate : {44100, 96000}) {
        // One full-scale sample after silence is read at once.
        const Signal click = MakeSignal(rate, 2.5, [&](double t) {
            return std::fabs(t - 0.5) < 0.5 / rate ? -0.5 : 0.0; // -6 dBFS, negative
        });
        MeterFeed feed;
        StartMeterFeed(feed, click, BallisticsKind::Peak, 0);
        EXPECT_LE(AdvanceMeterFeed(feed, FrameAt(click, 0.5)), kSilenceDbfs) << rate;
        const std::size_t clickFrame = FrameAt(click, 0.5);
        EXPECT_NEAR(AdvanceMeterFeed(feed, clickFrame + 1), 20 * std::log10(0.5), 0.01) << rate;
        // Then a steady fall in dB: 10 dB after 0.75 s, 20 dB after 1.5 s.
        EXPECT_NEAR(AdvanceMeterFeed(feed, clickFrame + 1 + FrameAt(click, 0.75)),
                    20 * std::log10(0.5) - 10, 0.05)
            << rate;
        EXPECT_NEAR(AdvanceMeterFeed(feed, clickFrame + 1 + FrameAt(click, 1.5)),
                    20 * std::log10(0.5) - 20, 0.05)
            << rate;
    }
}

TEST(HostBallistics, PeakHoldsASteadySinesPeakLevel) {
    const double amplitude = DbToLinear(-12);
    const Signal sine =
        MakeSignal(48000, 1.0, [&](double t) { return amplitude * std::sin(2 * kPi * 997 * t); });
    MeterFeed feed;
    StartMeterFeed(feed, sine, BallisticsKind::Peak, 0);
    EXPECT_NEAR(AdvanceMeterFeed(feed, SignalFrames(sine)), -12, 0.05);
}

struct KindCase {
    BallisticsKind kind;
    const char* name;
};
constexpr KindCase kKindCases[] = {
    {BallisticsKind::Vu, "vu"},     {BallisticsKind::Ppm1, "ppm1"},
    {BallisticsKind::Ppm2, "ppm2"}, {BallisticsKind::Peak, "peak"},
    {BallisticsKind::TruePeak, "true-peak"},
};
const char* KindName(BallisticsKind kind) {
    for (const KindCase& c : kKindCases)
        if (c.kind == kind)
            return c.name;
    return "?";
}

constexpr int kRates[] = {44100, 48000, 96000};

// The highest reading of the meter while a tone plays and for `after`
// seconds once it stopped, read every 10 samples.
double HighestReading(const Signal& signal, BallisticsKind kind) {
    MeterFeed feed;
    StartMeterFeed(feed, signal, kind, 0);
    double highest = kSilenceDbfs;
    for (std::size_t frame = 10; frame <= SignalFrames(signal); frame += 10)
        highest = std::max(highest, AdvanceMeterFeed(feed, frame));
    return highest;
}

// A tone burst of whole half-cycles from a zero crossing, after silence.
Signal ToneBurst(int rate, double hz, double burstSeconds, double amplitude) {
    constexpr double kBefore = 0.1, kAfter = 0.5;
    return MakeSignal(rate, kBefore + burstSeconds + kAfter, [=](double t) {
        const double in = t - kBefore;
        return in >= 0 && in < burstSeconds ? amplitude * std::sin(2 * kPi * hz * in) : 0.0;
    });
}

TEST(HostBallistics, ToneBurstsReadTheStandardsFiguresBelowTheSteadyTone) {
    // The figures of the standards: IEC 60268-10 Type I and Type II for the
    // PPMs, at 5 kHz; a peak meter takes any burst at once.
    struct Case {
        BallisticsKind kind;
        double burstMs;
        double belowSteadyDb;
        double toleranceDb;
    };
    constexpr Case kCases[] = {
        {BallisticsKind::Ppm1, 5, -2, 0.5},      {BallisticsKind::Ppm2, 10, -2, 0.5},
        {BallisticsKind::Ppm2, 5, -4, 0.5},      {BallisticsKind::Ppm2, 1.5, -9, 1.0},
        {BallisticsKind::Peak, 5, 0, 0.05},      {BallisticsKind::TruePeak, 5, 0, 0.05},
    };
    constexpr double kHz = 5000, kAmplitude = 0.5;
    for (int rate : kRates) {
        for (const Case& c : kCases) {
            const double steady = HighestReading(ToneBurst(rate, kHz, 1.0, kAmplitude), c.kind);
            const double burst =
                HighestReading(ToneBurst(rate, kHz, c.burstMs / 1e3, kAmplitude), c.kind);
            EXPECT_NEAR(burst - steady, c.belowSteadyDb, c.toleranceDb)
                << KindName(c.kind) << ", " << c.burstMs << " ms at " << rate << " Hz";
        }
    }
}

TEST(HostBallistics, PeakMetersFallAtTheirStandardRateOnceTheToneStops) {
    struct Case {
        BallisticsKind kind;
        double fallDb;
        double inSeconds;
    };
    constexpr Case kCases[] = {
        {BallisticsKind::Ppm1, 20, 1.5},
        {BallisticsKind::Ppm2, 24, 2.8},
        {BallisticsKind::Peak, 20, 1.5},
        {BallisticsKind::TruePeak, 20, 1.5},
    };
    constexpr double kOffAt = 1.0;
    for (int rate : kRates) {
        for (const Case& c : kCases) {
            const Signal signal = MakeSignal(rate, kOffAt + c.inSeconds + 0.5, [](double t) {
                return t < kOffAt ? 0.5 * std::sin(2 * kPi * 1000 * t) : 0.0;
            });
            MeterFeed feed;
            StartMeterFeed(feed, signal, c.kind, 0);
            const double atOff = AdvanceMeterFeed(feed, FrameAt(signal, kOffAt));
            const double later = AdvanceMeterFeed(feed, FrameAt(signal, kOffAt + c.inSeconds));
            EXPECT_NEAR(atOff - later, c.fallDb, 0.3) << KindName(c.kind) << " at " << rate;
        }
    }
}

TEST(HostBallistics, ASteadySineReadsItsLevelOnEveryMeterAtEveryRate) {
    // From the bottom of the scale to full scale, low to high in the band;
    // the true-peak tolerance of EBU Tech 3341 (+0.2/-0.4 dB) for all.
    constexpr double kLevelsDbfs[] = {-40, -18, 0};
    constexpr double kHz[] = {100, 997, 5000};
    for (const KindCase& kind : kKindCases) {
        for (int rate : kRates) {
            for (double hz : kHz) {
                for (double dbfs : kLevelsDbfs) {
                    const double amplitude = DbToLinear(dbfs);
                    const Signal sine = MakeSignal(rate, 2.0, [&](double t) {
                        return amplitude * std::sin(2 * kPi * hz * t);
                    });
                    MeterFeed feed;
                    StartMeterFeed(feed, sine, kind.kind, -18);
                    const double db = AdvanceMeterFeed(feed, SignalFrames(sine));
                    EXPECT_GE(db, dbfs + 18 - 0.4)
                        << kind.name << ", " << hz << " Hz at " << dbfs << " dBFS, " << rate;
                    EXPECT_LE(db, dbfs + 18 + 0.2)
                        << kind.name << ", " << hz << " Hz at " << dbfs << " dBFS, " << rate;
                }
            }
        }
    }
}

// Sines whose crests fall between the samples: the true peak is the sine's
// amplitude, the samples stay below it.
struct InterSamplePeak {
    int rate;
    double cyclesPerSample;
    double phaseDegrees;
    double samplePeakDbfs; // of the sampled values
};
constexpr InterSamplePeak kInterSamplePeaks[] = {
    {48000, 0.25, 45, -3.0103},   // fs/4: samples at 45°, 135°, ...
    {44100, 0.25, 45, -3.0103},   //
    {96000, 0.25, 45, -3.0103},   // twice as fine a grid here
    {48000, 0.125, 22.5, -0.688}, // fs/8: the nearest sample at 67.5°
};

Signal InterSampleSine(const InterSamplePeak& c, double amplitude, double seconds) {
    return MakeSignal(c.rate, seconds, [&](double t) {
        return amplitude *
               std::sin(2 * kPi * c.cyclesPerSample * c.rate * t + c.phaseDegrees * kPi / 180);
    });
}

TEST(HostBallistics, TruePeakFindsThePeaksBetweenTheSamples) {
    for (const InterSamplePeak& c : kInterSamplePeaks) {
        for (double amplitudeDb : {-6.0, 0.0}) {
            const Signal sine = InterSampleSine(c, DbToLinear(amplitudeDb), 0.5);
            MeterFeed truePeak, samplePeak;
            StartMeterFeed(truePeak, sine, BallisticsKind::TruePeak, 0);
            StartMeterFeed(samplePeak, sine, BallisticsKind::Peak, 0);
            const double tp = AdvanceMeterFeed(truePeak, SignalFrames(sine));
            const double sp = AdvanceMeterFeed(samplePeak, SignalFrames(sine));
            // EBU Tech 3341: within +0.2/-0.4 dB of the true peak.
            EXPECT_GE(tp, amplitudeDb - 0.4) << c.rate << " Hz, fs*" << c.cyclesPerSample;
            EXPECT_LE(tp, amplitudeDb + 0.2) << c.rate << " Hz, fs*" << c.cyclesPerSample;
            EXPECT_NEAR(sp, amplitudeDb + c.samplePeakDbfs, 0.05) << c.rate << " Hz";
            // What the run reached, whichever meter is shown.
            const Ballistics& run = samplePeak.ballistics;
            EXPECT_NEAR(20 * std::log10(run.highestSample), amplitudeDb + c.samplePeakDbfs, 0.05);
            EXPECT_GE(20 * std::log10(run.highestTruePeak), amplitudeDb - 0.4) << c.rate;
            EXPECT_LE(20 * std::log10(run.highestTruePeak), amplitudeDb + 0.2) << c.rate;
        }
    }
}

TEST(HostBallistics, ClipsAreSamplesAtFullScaleOrTruePeaksOver0dBTP) {
    // fs/4 at 45°, 2.1 dB over full scale between the samples: the samples
    // stay at 0.9, and the crest between every other pair of them is over.
    const InterSamplePeak& c = kInterSamplePeaks[0];
    const Signal over = InterSampleSine(c, 0.9 * std::sqrt(2.0), 0.5);
    // A square at the top code of 16-bit audio (and its bottom one, -1):
    // full scale in every sample.
    const Signal square = MakeSignal(48000, 0.5, [](double t) {
        return std::fmod(t * 100, 1.0) < 0.5 ? 32767.0 / 32768.0 : -1.0;
    });
    const Signal quiet =
        MakeSignal(48000, 0.5, [](double t) { return 0.5 * std::sin(2 * kPi * 997 * t); });
    struct Case {
        const Signal* signal;
        BallisticsKind kind;
        double clippedShare; // of the samples
    };
    const Case kCases[] = {
        {&over, BallisticsKind::Peak, 0},    {&over, BallisticsKind::TruePeak, 0.5},
        {&square, BallisticsKind::Peak, 1},  {&square, BallisticsKind::Vu, 1},
        {&quiet, BallisticsKind::Peak, 0},   {&quiet, BallisticsKind::TruePeak, 0},
    };
    for (const Case& k : kCases) {
        MeterFeed feed;
        StartMeterFeed(feed, *k.signal, k.kind, 0);
        AdvanceMeterFeed(feed, SignalFrames(*k.signal));
        const long long clips = BallisticsClips(feed.ballistics);
        const long long samples = static_cast<long long>(k.signal->samples.size());
        // The interpolation starts from silence: its first few values may be
        // short of the crests.
        const double expected = k.clippedShare * static_cast<double>(samples);
        EXPECT_GE(static_cast<double>(clips), expected - 12) << KindName(k.kind);
        EXPECT_LE(static_cast<double>(clips), expected) << KindName(k.kind);
    }
}

TEST(HostBallistics, PeakHoldIsTheHighestReadingOfTheLast3Seconds) {
    // A 10 ms burst at -6 dBFS one second in, then silence.
    const Signal signal = MakeSignal(48000, 6.0, [](double t) {
        return t >= 1.0 && t < 1.01 ? 0.5 * std::sin(2 * kPi * 1000 * (t - 1.0)) : 0.0;
    });
    for (const KindCase& kind : kKindCases) {
        for (int perSecond : {10, 200}) {
            MeterFeed feed;
            StartMeterFeed(feed, signal, kind.kind, 0);
            double highest = kSilenceDbfs;
            double heldAt3point9 = 0, heldAt4point6 = 0, readingAt1point6 = 0;
            for (int tick = 1; tick <= 6 * perSecond; ++tick) {
                const double t = static_cast<double>(tick) / perSecond;
                const double db = AdvanceMeterFeed(feed, FrameAt(signal, t));
                if (t < 3)
                    highest = std::max(highest, db);
                if (std::fabs(t - 1.6) < 1e-9)
                    readingAt1point6 = db;
                if (std::fabs(t - 3.9) < 1e-9)
                    heldAt3point9 = MeterFeedHoldDb(feed);
                if (std::fabs(t - 4.6) < 1e-9)
                    heldAt4point6 = MeterFeedHoldDb(feed);
            }
            // Inside 3 s of the burst the hold is its highest reading, even
            // one no update saw; then it lets go of it.
            EXPECT_GE(heldAt3point9, highest - 0.01) << kind.name << " at " << perSecond;
            EXPECT_LT(heldAt4point6, highest - 1) << kind.name << " at " << perSecond;
            EXPECT_GE(heldAt4point6, readingAt1point6 - 0.01) << kind.name << " at " << perSecond;
        }
    }
}

// Programme-like audio: bursts of a tone whose level jumps around, with gaps.
double Programme(double t) {
    constexpr double kBurstDb[] = {-6, -30, -14, -45, -2, -22, -60, -10};
    const int burst = static_cast<int>(t / 0.35) % 8;
    const double inBurst = std::fmod(t, 0.35);
    if (inBurst > 0.25)
        return 0;
    return DbToLinear(kBurstDb[burst]) *
           (0.7 * std::sin(2 * kPi * 440 * t) + 0.3 * std::sin(2 * kPi * 1375 * t));
}

TEST(HostBallistics, SameReadingAt44100And48000And96000Hz) {
    const Signal at96 = MakeSignal(96000, 3.0, Programme);
    for (int rate : {44100, 48000}) {
        const Signal signal = MakeSignal(rate, 3.0, Programme);
        for (const KindCase& kind : kKindCases) {
            MeterFeed a, b;
            StartMeterFeed(a, signal, kind.kind, -18);
            StartMeterFeed(b, at96, kind.kind, -18);
            for (int tenth = 1; tenth <= 29; ++tenth) {
                const double t = tenth / 10.0;
                const double dbA = AdvanceMeterFeed(a, FrameAt(signal, t));
                const double dbB = AdvanceMeterFeed(b, FrameAt(at96, t));
                // Peaks are sampled at other instants at another rate: a few
                // hundredths of a dB apart, not more.
                EXPECT_NEAR(dbA, dbB, 0.15) << kind.name << " at " << t << " s, " << rate;
                EXPECT_NEAR(MeterFeedHoldDb(a), MeterFeedHoldDb(b), 0.15)
                    << kind.name << " hold at " << t << " s, " << rate;
            }
        }
    }
}

// The readings and holds a caller sees at each 100 ms mark, one after the
// other, when it updates at the times in `updatesMs` (ascending, every mark
// among them).
std::vector<double> ReadingsAtMarks(const Signal& signal, BallisticsKind kind,
                                    const std::vector<int>& updatesMs) {
    MeterFeed feed;
    StartMeterFeed(feed, signal, kind, -18);
    std::vector<double> atMarks;
    for (int ms : updatesMs) {
        const double db = AdvanceMeterFeed(feed, FrameAt(signal, ms / 1e3));
        if (ms % 100 == 0) {
            atMarks.push_back(db);
            atMarks.push_back(MeterFeedHoldDb(feed));
        }
    }
    return atMarks;
}

TEST(HostBallistics, SameReadingAt10And50And200UpdatesPerSecondAndOnAnUnevenSchedule) {
    constexpr int kEndMs = 3000;
    const Signal signal = MakeSignal(44100, kEndMs / 1e3, Programme);
    std::vector<int> tenPerSecond, fiftyPerSecond, twoHundredPerSecond, uneven;
    for (int ms = 100; ms <= kEndMs; ms += 100)
        tenPerSecond.push_back(ms);
    for (int ms = 20; ms <= kEndMs; ms += 20)
        fiftyPerSecond.push_back(ms);
    for (int ms = 5; ms <= kEndMs; ms += 5)
        twoHundredPerSecond.push_back(ms);
    // A caller that jitters: steps of 3 to 37 ms between the marks.
    constexpr int kJitterStepsMs[] = {3, 37, 11, 23, 7, 31, 17};
    for (int ms = 1, i = 0; ms < kEndMs; ms += kJitterStepsMs[i++ % 7])
        if (ms % 100 != 0)
            uneven.push_back(ms);
    uneven.insert(uneven.end(), tenPerSecond.begin(), tenPerSecond.end());
    std::sort(uneven.begin(), uneven.end());

    for (const KindCase& c : kKindCases) {
        const BallisticsKind kind = c.kind;
        const std::vector<double> ten = ReadingsAtMarks(signal, kind, tenPerSecond);
        const std::vector<double> fifty = ReadingsAtMarks(signal, kind, fiftyPerSecond);
        const std::vector<double> twoHundred = ReadingsAtMarks(signal, kind, twoHundredPerSecond);
        const std::vector<double> jitter = ReadingsAtMarks(signal, kind, uneven);
        ASSERT_EQ(fifty.size(), ten.size());
        ASSERT_EQ(twoHundred.size(), ten.size());
        ASSERT_EQ(jitter.size(), ten.size());
        for (std::size_t mark = 0; mark < ten.size(); ++mark) {
            // Equal but for the last bits of rounding, which the x87 unit does
            // differently when a loop is cut at other places.
            EXPECT_NEAR(fifty[mark], ten[mark], 1e-9) << KindName(kind) << " mark " << mark;
            EXPECT_NEAR(twoHundred[mark], ten[mark], 1e-9) << KindName(kind) << " mark " << mark;
            EXPECT_NEAR(jitter[mark], ten[mark], 1e-9) << KindName(kind) << " mark " << mark;
        }
    }
}

TEST(HostBallistics, TestSignalSweepsEverySegmentCount) {
    const Signal signal = MakeTestSignal(-18);
    ASSERT_EQ(signal.channels, 2);
    EXPECT_GE(SignalSeconds(signal), 3.0);
    for (const KindCase& c : kKindCases) {
        const BallisticsKind kind = c.kind;
        MeterFeed feed;
        StartMeterFeed(feed, signal, kind, -18);
        std::set<int> seen;
        double lowest = 1e9, highest = -1e9;
        for (std::size_t frame = 0; frame <= SignalFrames(signal);
             frame += signal.sampleRate / 25) {
            const double db = AdvanceMeterFeed(feed, frame);
            seen.insert(SegmentsForDb(db));
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
        EXPECT_EQ(seen.size(), 8u) << KindName(kind) << ": 0 to 7 segments all shown";
        EXPECT_LT(lowest, -50) << KindName(kind);
        EXPECT_GT(highest, 0) << KindName(kind);
    }
}

// --- loudness ---------------------------------------------------------------------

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

// Stereo or five channels of a 1 kHz sine whose level changes in steps, as
// EBU Tech 3341 and 3342 build their test signals: a list of (seconds,
// level in dBFS) played `repeats` times, each channel offset by its own dB.
struct ToneStep {
    double seconds;
    double dbfs;
};

struct ToneRecipe {
    std::vector<ToneStep> steps;
    int repeats = 1;
    std::vector<double> channelDb = {0, 0}; // one entry a channel
    std::uint32_t channelMask = 0;
};

double RecipeSeconds(const ToneRecipe& recipe) {
    double seconds = 0;
    for (const ToneStep& step : recipe.steps)
        seconds += step.seconds;
    return seconds * recipe.repeats;
}

// The recipe's samples from frame `first` on, `frames` of them, interleaved.
void RenderTone(const ToneRecipe& recipe, int rate, std::size_t first, std::size_t frames,
                std::vector<float>& out) {
    const std::size_t channels = recipe.channelDb.size();
    out.resize(frames * channels);
    double period = 0;
    for (const ToneStep& step : recipe.steps)
        period += step.seconds;
    std::vector<double> amplitudes; // per step and channel
    for (const ToneStep& step : recipe.steps)
        for (double channelDb : recipe.channelDb)
            amplitudes.push_back(DbToLinear(step.dbfs + channelDb));
    // The sine by rotation from the piece's first sample, exact to 1e-12 over a piece.
    const double w = 2 * kPi * 1000 / rate;
    const double start = w * static_cast<double>(first);
    double sine = std::sin(start), cosine = std::cos(start);
    const double turnSin = std::sin(w), turnCos = std::cos(w);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        double inPeriod = std::fmod(t, period);
        std::size_t step = 0;
        while (step + 1 < recipe.steps.size() && inPeriod >= recipe.steps[step].seconds)
            inPeriod -= recipe.steps[step++].seconds;
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<float>(amplitudes[step * channels + c] * sine);
        const double next = sine * turnCos + cosine * turnSin;
        cosine = cosine * turnCos - sine * turnSin;
        sine = next;
    }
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
// the README's table: `host_tests --gtest_filter=HostLoudness.Ebu*` writes it.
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

// --- WAV files the tests write ------------------------------------------------------

enum class Coding { Integer, Float };

struct WavLayout {
    Coding coding;
    int bits;
    bool extensible;
    int channels;
    int rate;
    std::uint32_t channelMask = 0; // of an extensible file of 3 channels or more
};

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void PutFourCc(std::vector<std::uint8_t>& out, const char* code) {
    out.insert(out.end(), code, code + 4);
}

// One sample in the file's coding; returns the value it stands for.
double PutSample(std::vector<std::uint8_t>& out, const WavLayout& layout, double value) {
    if (layout.coding == Coding::Float) {
        const float f = static_cast<float>(value);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutWord(out, bits, 4);
        return f;
    }
    const double full = std::ldexp(1.0, layout.bits - 1);
    const long long code =
        std::clamp<long long>(std::llround(value * full), static_cast<long long>(-full),
                              static_cast<long long>(full - 1));
    const std::uint32_t stored = layout.bits == 8 ? static_cast<std::uint32_t>(code + 128)
                                                  : static_cast<std::uint32_t>(code);
    PutWord(out, stored, layout.bits / 8);
    return code / full;
}

std::vector<std::uint8_t> FormatChunk(const WavLayout& layout, std::uint16_t tag) {
    std::vector<std::uint8_t> fmt;
    const int blockAlign = layout.channels * layout.bits / 8;
    PutWord(fmt, layout.extensible ? 0xFFFE : tag, 2);
    PutWord(fmt, layout.channels, 2);
    PutWord(fmt, layout.rate, 4);
    PutWord(fmt, layout.rate * blockAlign, 4);
    PutWord(fmt, blockAlign, 2);
    PutWord(fmt, layout.bits, 2);
    if (layout.extensible) {
        PutWord(fmt, 22, 2);                               // cbSize
        PutWord(fmt, layout.bits, 2);                      // valid bits
        PutWord(fmt, layout.channels > 2 ? layout.channelMask : layout.channels == 1 ? 0x4 : 0x3, 4);
        // The sub-format GUID: the format tag, then the fixed tail.
        PutWord(fmt, tag, 4);
        PutWord(fmt, 0x0000, 2);
        PutWord(fmt, 0x0010, 2);
        const std::uint8_t tail[] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        fmt.insert(fmt.end(), tail, tail + 8);
    }
    return fmt;
}

// A whole file: RIFF/WAVE with the format chunk, then `data`; the data
// chunk's header may claim another size than it holds.
std::vector<std::uint8_t> WavFile(const std::vector<std::uint8_t>& fmt,
                                  const std::vector<std::uint8_t>& data, long claimedDataBytes = -1,
                                  const char* form = "WAVE") {
    std::vector<std::uint8_t> file;
    PutFourCc(file, "RIFF");
    PutWord(file, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4);
    PutFourCc(file, form);
    PutFourCc(file, "fmt ");
    PutWord(file, static_cast<std::uint32_t>(fmt.size()), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    PutFourCc(file, "data");
    PutWord(file, static_cast<std::uint32_t>(claimedDataBytes < 0 ? data.size() : claimedDataBytes),
            4);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A folder of its own for this test program's files, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = Utf8Text(base) + "vuhost-tests-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(WidePath(path_).c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

    // Names are UTF-8: the tests make files and folders in any script.
    static void RemoveTree(const std::string& dir) {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(WidePath(dir + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = Utf8Text(found.cFileName);
                if (name == "." || name == "..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(dir + "\\" + name);
                else
                    DeleteFileW(WidePath(dir + "\\" + name).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(WidePath(dir).c_str());
    }

  private:
    std::string path_;
};

TempFolder& Temp() {
    static TempFolder folder;
    return folder;
}

std::string WriteTestFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = Temp().File(name);
    const HANDLE file =
        CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    EXPECT_EQ(written, bytes.size()) << path;
    return path;
}

constexpr double kRightChannelOffsetDb = -6; // the right channel of a stereo file is quieter

struct SineFile {
    std::vector<std::uint8_t> bytes;
    std::vector<double> written; // the value each stored sample stands for
};

SineFile MakeSineFile(const WavLayout& layout, double sineDbfs, double seconds) {
    SineFile file;
    std::vector<std::uint8_t> data;
    const int frames = static_cast<int>(seconds * layout.rate);
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * kPi * kSineHz * i / layout.rate);
        for (int c = 0; c < layout.channels; ++c) {
            const double db = sineDbfs + (c == 1 ? kRightChannelOffsetDb : 0);
            file.written.push_back(PutSample(data, layout, DbToLinear(db) * s));
        }
    }
    const std::uint16_t tag = layout.coding == Coding::Float ? 3 : 1;
    file.bytes = WavFile(FormatChunk(layout, tag), data);
    return file;
}

TEST(HostWavReader, EverySampleFormatReadsBackAndMetersItsSineLevel) {
    struct Case {
        const char* name;
        WavLayout layout;
        double sineDbfs;
        int segments; // on the VU meter with 0 dB = -18 dBFS
    };
    const Case kCases[] = {
        {"pcm8-mono-8k", {Coding::Integer, 8, false, 1, 8000}, -24, 5},
        {"pcm16-stereo-44k", {Coding::Integer, 16, false, 2, 44100}, -16, 7},
        {"pcm16-mono-11k", {Coding::Integer, 16, false, 1, 11025}, -52, 2},
        {"pcm24-mono-48k", {Coding::Integer, 24, false, 1, 48000}, -40, 3},
        {"pcm32-stereo-96k", {Coding::Integer, 32, false, 2, 96000}, -65, 1},
        {"float32-mono-22k", {Coding::Float, 32, false, 1, 22050}, -25, 5},
        {"float32-stereo-48k", {Coding::Float, 32, false, 2, 48000}, -75, 0},
        {"ext-pcm16-mono-32k", {Coding::Integer, 16, true, 1, 32000}, -55, 2},
        {"ext-pcm24-stereo-48k", {Coding::Integer, 24, true, 2, 48000}, -33, 4},
        {"ext-pcm32-mono-44k", {Coding::Integer, 32, true, 1, 44100}, -21, 6},
        {"ext-float32-stereo-44k", {Coding::Float, 32, true, 2, 44100}, -12, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SineFile file = MakeSineFile(c.layout, c.sineDbfs, 1.5);
        const std::string path = WriteTestFile(std::string(c.name) + ".wav", file.bytes);
        Signal signal;
        std::string error;
        ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
        EXPECT_EQ(signal.sampleRate, c.layout.rate);
        EXPECT_EQ(signal.channels, c.layout.channels);
        ASSERT_EQ(signal.samples.size(), file.written.size());
        // Each sample is the value stored, in its place: channels not swapped.
        double worst = 0;
        for (std::size_t i = 0; i < file.written.size(); ++i)
            worst = std::max(worst, std::fabs(signal.samples[i] - file.written[i]));
        EXPECT_LT(worst, 1e-6);

        MeterFeed feed;
        StartMeterFeed(feed, signal, BallisticsKind::Vu, -18);
        const double db = AdvanceMeterFeed(feed, SignalFrames(signal));
        // The louder (left) channel is what the meter shows.
        EXPECT_NEAR(db, c.sineDbfs + 18, c.layout.bits == 8 ? 0.5 : 0.05);
        EXPECT_EQ(SegmentsForDb(db), c.segments) << db << " dB";
    }
}

TEST(HostWavReader, FullScaleIsEachSampleWidthsOwnTopCode) {
    // A square between the top and the bottom code of each format counts
    // every sample at full scale; one a code below the top code (and as far
    // above the bottom) counts none. For 32-bit samples the step is the
    // smallest a float sample near full scale tells apart.
    struct Case {
        WavLayout layout;
        int stepBits;
    };
    const Case kCases[] = {
        {{Coding::Integer, 8, false, 2, 48000}, 7},   {{Coding::Integer, 16, false, 2, 48000}, 15},
        {{Coding::Integer, 24, false, 2, 48000}, 23}, {{Coding::Integer, 32, false, 2, 48000}, 23},
        {{Coding::Float, 32, false, 2, 48000}, 23},
    };
    for (const Case& c : kCases) {
        const double step = std::ldexp(1.0, -c.stepBits);
        for (const bool full : {true, false}) {
            std::vector<std::uint8_t> data;
            // 96,000 samples: 500 Hz, stereo, one second.
            for (int i = 0; i < 2 * 48000; ++i) {
                const bool high = i / 2 / 48 % 2 == 0;
                const double shortBy = full ? 0 : 2 * step;
                const double value = high ? 1.0 - shortBy : -1.0 + shortBy;
                PutSample(data, c.layout, value);
            }
            const bool isFloat = c.layout.coding == Coding::Float;
            const std::string name = "square-" + std::to_string(c.layout.bits) +
                                     (isFloat ? "f" : "i") + (full ? "" : "-short") + ".wav";
            const std::string path =
                WriteTestFile(name, WavFile(FormatChunk(c.layout, isFloat ? 3 : 1), data));
            Signal signal;
            std::string error;
            ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
            MeterFeed feed;
            StartMeterFeed(feed, signal, BallisticsKind::Peak, 0);
            AdvanceMeterFeed(feed, SignalFrames(signal));
            EXPECT_EQ(BallisticsClips(feed.ballistics), full ? 96000 : 0) << name;
        }
    }
}

// A 1 kHz sine on every channel, each at its own level in dBFS, 16-bit.
std::vector<std::uint8_t> ToneFile(const WavLayout& layout, const std::vector<double>& channelDb,
                                   double seconds) {
    std::vector<std::uint8_t> data;
    std::vector<double> amplitudes;
    for (double db : channelDb)
        amplitudes.push_back(DbToLinear(db));
    const int frames = static_cast<int>(seconds * layout.rate);
    for (int i = 0; i < frames; ++i) {
        const double s = std::sin(2 * kPi * 1000 * i / layout.rate);
        for (double amplitude : amplitudes)
            PutSample(data, layout, amplitude * s);
    }
    return WavFile(FormatChunk(layout, 1), data);
}

constexpr std::uint32_t kFiveOneBack = 0x3F; // L R C LFE, and the surrounds behind
constexpr std::uint32_t kFiveOneSide = 0x60F; // L R C LFE, and the surrounds at the sides
constexpr std::uint32_t kSevenOne = 0x63F;   // both pairs of surrounds
constexpr std::uint32_t kFiveZero = 0x37;

TEST(HostWavReader, SurroundFilesKeepTheirSpeakersWhichWeighTheirLoudness) {
    // EBU Tech 3341's 5-channel case and its relatives: every layout reads
    // -23 LUFS integrated, surrounds weighed 1.41 and the low-frequency
    // channel (at full scale here) left out. The peak meter shows the
    // loudest channel, whichever it is.
    struct Case {
        const char* name;
        bool extensible;
        std::uint32_t maskInFile;
        std::vector<double> channelDb;
        std::uint32_t mask; // as read
    };
    const Case kCases[] = {
        {"5.0 plain", false, 0, {-28, -28, -24, -30, -30}, kFiveZero},
        {"5.1 plain", false, 0, {-28, -28, -24, 0, -30, -30}, kFiveOneBack},
        {"5.1 extensible, surrounds behind", true, kFiveOneBack, {-28, -28, -24, 0, -30, -30},
         kFiveOneBack},
        {"5.1 extensible, surrounds at the sides", true, kFiveOneSide,
         {-28, -28, -24, 0, -30, -30}, kFiveOneSide},
        {"5.1 extensible naming no speakers", true, 0, {-28, -28, -24, 0, -30, -30},
         kFiveOneBack},
        {"7.1 extensible", true, kSevenOne, {-28, -28, -24, 0, -33.01, -33.01, -33.01, -33.01},
         kSevenOne},
        {"4 channels, no layout", false, 0, {-26.01, -26.01, -26.01, -26.01}, 0},
        {"8 channels, two unplaced", true, kFiveOneBack,
         {-28, -28, -24, 0, -30, -30, -120, -120}, kFiveOneBack},
    };
    for (const Case& c : kCases) {
        const WavLayout layout{Coding::Integer, 16, c.extensible,
                               static_cast<int>(c.channelDb.size()), 48000, c.maskInFile};
        const std::string path = WriteTestFile("surround.wav", ToneFile(layout, c.channelDb, 5));
        Signal signal;
        std::string error;
        ASSERT_TRUE(ReadWavFile(path, signal, error)) << c.name << ": " << error;
        EXPECT_EQ(signal.channels, layout.channels) << c.name;
        EXPECT_EQ(signal.channelMask, c.mask) << c.name;
        MeterFeed feed;
        StartMeterFeed(feed, signal, BallisticsKind::Peak, 0);
        const double peakDb = AdvanceMeterFeed(feed, SignalFrames(signal));
        EXPECT_NEAR(IntegratedLufs(feed.loudness), -23.0, 0.1) << c.name;
        EXPECT_NEAR(peakDb, *std::max_element(c.channelDb.begin(), c.channelDb.end()), 0.01)
            << c.name;
    }
}

// A good file's pieces, to break one at a time.
struct GoodPieces {
    WavLayout layout{Coding::Integer, 16, false, 2, 44100};
    std::vector<std::uint8_t> fmt = FormatChunk(layout, 1);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(4 * 441, 0);
};

TEST(HostWavReader, BadFilesAreRefusedInOneLineThatNamesTheFile) {
    const GoodPieces good;
    std::vector<std::uint8_t> shortFmt(good.fmt.begin(), good.fmt.begin() + 12);
    std::vector<std::uint8_t> adpcm = good.fmt;
    adpcm[0] = 2; // format tag 2
    std::vector<std::uint8_t> twelveBit = good.fmt;
    twelveBit[14] = 12;
    std::vector<std::uint8_t> nineChannels = FormatChunk({Coding::Integer, 16, false, 9, 44100}, 1);
    std::vector<std::uint8_t> extensibleOther =
        FormatChunk({Coding::Integer, 16, true, 2, 44100}, 2);
    std::vector<std::uint8_t> noData = WavFile(good.fmt, {});
    noData.resize(noData.size() - 8); // drop the data chunk's header as well
    const std::string text = "just some words, no audio at all\n";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;
    };
    const Case kCases[] = {
        {"empty.wav", {}, "not a RIFF file"},
        {"text.wav", std::vector<std::uint8_t>(text.begin(), text.end()), "not a RIFF file"},
        {"avi.wav", WavFile(good.fmt, good.data, -1, "AVI "), "not 'WAVE'"},
        {"adpcm.wav", WavFile(adpcm, good.data), "unsupported codec"},
        {"ext-other.wav", WavFile(extensibleOther, good.data), "unsupported codec"},
        {"12bit.wav", WavFile(twelveBit, good.data), "unsupported sample format"},
        {"nine.wav", WavFile(nineChannels, std::vector<std::uint8_t>(18 * 10)), "9 channels"},
        {"shortfmt.wav", WavFile(shortFmt, good.data), "format chunk is too short"},
        {"nodata.wav", noData, "without a data chunk"},
        {"truncated.wav", WavFile(good.fmt, good.data, 100000), "truncated data chunk"},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteTestFile(c.name, c.bytes);
        Signal signal;
        std::string error;
        EXPECT_FALSE(ReadWavFile(path, signal, error)) << c.name;
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    Signal signal;
    std::string error;
    const std::string missing = Temp().File("no-such.wav");
    EXPECT_FALSE(ReadWavFile(missing, signal, error));
    EXPECT_EQ(error, missing + ": no such file");
}

// Every way of cutting a good file short, and every header byte set to
// extremes: the reader answers each, and what it accepts is consistent.
TEST(HostWavReader, DamagedFilesNeverCrashTheReader) {
    const GoodPieces good;
    const std::vector<std::uint8_t> whole = WavFile(good.fmt, good.data);
    std::vector<std::vector<std::uint8_t>> damaged;
    for (std::size_t length = 0; length < 80; ++length)
        damaged.emplace_back(whole.begin(), whole.begin() + length);
    for (std::size_t at = 0; at < 44; ++at) {
        for (std::uint8_t value : {0x00, 0x7f, 0x80, 0xff}) {
            damaged.push_back(whole);
            damaged.back()[at] = value;
        }
    }
    int accepted = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = WriteTestFile("damaged.wav", damaged[i]);
        Signal signal;
        std::string error;
        if (ReadWavFile(path, signal, error)) {
            ++accepted;
            EXPECT_GE(signal.channels, 1) << "case " << i;
            EXPECT_LE(signal.channels, kMaxWavChannels) << "case " << i;
            EXPECT_EQ(signal.samples.size() % signal.channels, 0u) << "case " << i;
            // At least a byte a sample: never more samples than the file has bytes.
            EXPECT_LE(signal.samples.size(), damaged[i].size()) << "case " << i;
        } else {
            EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << "case " << i << ": " << error;
        }
    }
    EXPECT_GT(accepted, 0)
        << "some damage (to a size field's high byte, say) leaves a readable file";
}

// --- chunk walks that must end ----------------------------------------------------

// A file of chunks laid out by hand: each chunk's header may declare another
// size than the bytes that follow it, and a pad byte follows an odd body
// only where asked.
struct RawChunk {
    const char* name;
    std::vector<std::uint8_t> body;
    std::int64_t declared = -1; // -1: the body's own size
    bool pad = true;
};

std::vector<std::uint8_t> RiffFile(const std::vector<RawChunk>& chunks,
                                   std::int64_t riffSize = -1) {
    std::vector<std::uint8_t> file;
    PutFourCc(file, "RIFF");
    PutWord(file, 0, 4);
    PutFourCc(file, "WAVE");
    for (const RawChunk& chunk : chunks) {
        PutFourCc(file, chunk.name);
        PutWord(file,
                static_cast<std::uint32_t>(chunk.declared < 0 ? chunk.body.size() : chunk.declared),
                4);
        file.insert(file.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.pad && chunk.body.size() % 2)
            file.push_back(0);
    }
    const std::uint32_t size =
        static_cast<std::uint32_t>(riffSize < 0 ? file.size() - 8 : riffSize);
    for (int i = 0; i < 4; ++i)
        file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return file;
}

struct ReadOutcome {
    bool ended = false; // within the hang guard's time
    bool read = false;
    Signal signal;
    std::string error;
};

struct ReadJob {
    std::string path;
    ReadOutcome outcome;
};

DWORD WINAPI ReadOnItsOwnThread(void* parameter) {
    auto& job = *static_cast<ReadJob*>(parameter);
    job.outcome.read = ReadWavFile(job.path, job.outcome.signal, job.outcome.error);
    return 0;
}

// Reads the file on a thread of its own and gives it one second: a reader
// that has not answered by then is a hang. The job outlives a hung thread,
// which is left to the end of the program.
constexpr DWORD kReadHangGuardMs = 1000;

ReadOutcome ReadWithHangGuard(const std::string& path) {
    auto* job = new ReadJob{path, {}};
    const HANDLE thread = CreateThread(nullptr, 0, ReadOnItsOwnThread, job, 0, nullptr);
    if (!thread) {
        ADD_FAILURE() << "cannot start a reader thread";
        return {};
    }
    const bool ended = WaitForSingleObject(thread, kReadHangGuardMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended)
        return ReadOutcome{}; // the job stays with the hung thread
    ReadOutcome outcome = std::move(job->outcome);
    outcome.ended = true;
    delete job;
    return outcome;
}

// Either a signal that makes sense, or one line that starts with the path
// and gives a reason.
void ExpectAnswered(const ReadOutcome& outcome, const std::string& path,
                    const std::string& fileBytes, const std::string& what) {
    ASSERT_TRUE(outcome.ended) << what << ": the reader hangs";
    if (outcome.read) {
        const Signal& signal = outcome.signal;
        EXPECT_TRUE(signal.channels >= 1 && signal.channels <= kMaxWavChannels) << what;
        EXPECT_EQ(signal.samples.size() % signal.channels, 0u) << what;
        EXPECT_LE(signal.samples.size(), fileBytes.size()) << what;
        return;
    }
    EXPECT_EQ(outcome.error.rfind(path + ": ", 0), 0u) << what << ": " << outcome.error;
    EXPECT_GT(outcome.error.size(), path.size() + 2) << what << ": no reason given";
    EXPECT_EQ(outcome.error.find('\n'), std::string::npos) << what << ": " << outcome.error;
}

TEST(HostWavReader, ChunkSizesThatWrapOrPointBackStillEndTheWalk) {
    const GoodPieces good;
    const std::vector<std::uint8_t> sixteen(16, 0);
    std::vector<std::uint8_t> fmtOdd = good.fmt;
    fmtOdd.push_back(0); // 17 bytes: a pad byte belongs after it
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says; // nullptr: the file reads
    };
    const Case kCases[] = {
        // 36 bytes: RIFF, size 28, WAVE, then JUNK of 0xFFFFFFF8 bytes.
        {"junk-wraps.wav", RiffFile({{"JUNK", sixteen, 0xFFFFFFF8}}),
         "'JUNK' chunk declares 4294967288 bytes"},
        {"junk-after-fmt.wav", RiffFile({{"fmt ", good.fmt}, {"JUNK", sixteen, 0xFFFFFFF8}}),
         "'JUNK' chunk declares 4294967288 bytes"},
        // JUNK at 12 leads to LIST at 20, whose size wraps back to 12.
        {"point-at-each-other.wav", RiffFile({{"JUNK", {}}, {"LIST", sixteen, 0xFFFFFFF0}}),
         "'LIST' chunk declares 4294967280 bytes"},
        {"junk-2g-before-fmt.wav",
         RiffFile({{"JUNK", sixteen, 0x7FFFFFFF}, {"fmt ", good.fmt}, {"data", good.data}}),
         "'JUNK' chunk declares 2147483647 bytes"},
        {"odd-without-pad.wav",
         RiffFile({{"LIST", {'a', 'b', 'c'}, -1, false}, {"fmt ", good.fmt}, {"data", good.data}}),
         "'LIST' chunk has an odd size but no pad byte"},
        {"fmt-without-pad.wav", RiffFile({{"fmt ", fmtOdd, -1, false}, {"data", good.data}}),
         "'fmt ' chunk has an odd size but no pad byte"},
        {"fmt-huge.wav", RiffFile({{"fmt ", good.fmt, 0xFFFFFFF0}, {"data", good.data}}),
         "'fmt ' chunk declares 4294967280 bytes"},
        {"data-only.wav", RiffFile({{"data", good.data}}), "without a format chunk"},
        {"fmt-only.wav", RiffFile({{"fmt ", good.fmt}}), "without a data chunk"},
        {"riff-cut.wav", {'R', 'I', 'F', 'F', 4, 0}, "cut short in its RIFF header"},
        // Order and sizes a careful reader takes.
        {"data-first.wav", RiffFile({{"data", good.data}, {"fmt ", good.fmt}}), nullptr},
        {"odd-with-pad.wav",
         RiffFile({{"LIST", {'a', 'b', 'c'}}, {"fmt ", good.fmt}, {"data", good.data}}), nullptr},
        {"empty-chunks.wav",
         RiffFile({{"JUNK", {}}, {"fmt ", good.fmt}, {"LIST", {}}, {"data", good.data}}), nullptr},
        {"streamed.wav", RiffFile({{"fmt ", good.fmt}, {"data", good.data}}, 0), nullptr},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteTestFile(c.name, c.bytes);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        ASSERT_TRUE(outcome.ended) << c.name << ": the reader hangs";
        if (!c.says) {
            EXPECT_TRUE(outcome.read) << outcome.error;
            EXPECT_EQ(outcome.signal.samples.size(), good.data.size() / 2) << c.name;
            continue;
        }
        EXPECT_FALSE(outcome.read) << c.name;
        EXPECT_EQ(outcome.error.rfind(path + ": ", 0), 0u) << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << c.name << ": " << outcome.error;
    }
}

// The damage a seeded generator does to a good file: chunk orders, sizes at
// the edges, format fields at 0 and at their maximum, missing chunks, odd
// sizes without their pad byte, form sizes that lie, and cuts anywhere.
struct Damage {
    std::mt19937 random;
    explicit Damage(unsigned seed) : random(seed) {}
    std::uint32_t Below(std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    }
};

constexpr std::int64_t kEdgeSizes[] = {0,          1,          3,          0x7FFFFFFF,
                                       0x80000000, 0xFFFFFFF0, 0xFFFFFFF8, 0xFFFFFFFF};

struct FormatField {
    int offset;
    int bytes;
};
// wFormatTag, nChannels, nSamplesPerSec, nAvgBytesPerSec, nBlockAlign, wBitsPerSample
constexpr FormatField kFormatFields[] = {{0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}};

std::vector<RawChunk> GoodChunks(const GoodPieces& good) {
    return {{"JUNK", {1, 2, 3, 4, 5}}, {"fmt ", good.fmt}, {"data", good.data}};
}

std::vector<std::uint8_t> DamagedFile(Damage& d, const GoodPieces& good, std::string& what) {
    std::vector<RawChunk> chunks = GoodChunks(good);
    std::shuffle(chunks.begin(), chunks.end(), d.random);
    what = "order";
    for (const RawChunk& chunk : chunks)
        what += std::string(" ") + chunk.name;
    if (d.Below(8) == 0) {
        const std::uint32_t drop = d.Below(static_cast<std::uint32_t>(chunks.size()));
        what += std::string(", without ") + chunks[drop].name;
        chunks.erase(chunks.begin() + drop);
    }
    if (d.Below(2) == 0) {
        RawChunk& chunk = chunks[d.Below(static_cast<std::uint32_t>(chunks.size()))];
        const std::uint32_t kind = d.Below(3);
        if (kind == 0) {
            chunk.declared = kEdgeSizes[d.Below(std::size(kEdgeSizes))];
        } else if (kind == 1) {
            // A size that wraps the walk's 32-bit position to the form's start.
            chunk.declared = 0x100000000LL - 8 - static_cast<std::int64_t>(chunk.body.size());
        } else {
            chunk.body.push_back(0x55); // odd now, and maybe without its pad byte
            chunk.pad = d.Below(2) == 0;
        }
        what += std::string(", ") + chunk.name + " size " + std::to_string(chunk.declared) +
                (chunk.pad ? "" : " unpadded");
    }
    for (RawChunk& chunk : chunks) {
        if (std::string(chunk.name) != "fmt " || d.Below(3) != 0)
            continue;
        const FormatField field = kFormatFields[d.Below(std::size(kFormatFields))];
        const bool top = d.Below(2) == 0;
        for (int i = 0; i < field.bytes; ++i)
            chunk.body[field.offset + i] = top ? 0xFF : 0x00;
        what += ", fmt field at " + std::to_string(field.offset) + (top ? " max" : " 0");
    }
    std::int64_t riffSize = -1;
    if (d.Below(4) == 0) {
        const std::int64_t sizes[] = {0, 4, 28, 0xFFFFFFFF, 0x7FFFFFFF};
        riffSize = sizes[d.Below(std::size(sizes))];
        what += ", RIFF size " + std::to_string(riffSize);
    }
    std::vector<std::uint8_t> bytes = RiffFile(chunks, riffSize);
    if (d.Below(4) == 0) {
        bytes.resize(d.Below(static_cast<std::uint32_t>(bytes.size())));
        what += ", cut at " + std::to_string(bytes.size());
    }
    return bytes;
}

TEST(HostWavReader, SeveralHundredDamagedFilesEachReadOrRefusedWithinASecond) {
    const GoodPieces good;
    constexpr unsigned kSeed = 20261224;
    constexpr int kFiles = 600;
    Damage damage(kSeed);
    int read = 0, refused = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string what;
        const std::vector<std::uint8_t> bytes = DamagedFile(damage, good, what);
        const std::string path = WriteTestFile("generated.wav", bytes);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        const std::string label = "file " + std::to_string(i) + " (" + what + ")";
        ExpectAnswered(outcome, path, std::string(bytes.begin(), bytes.end()), label);
        if (!outcome.ended)
            return; // the hung reader still holds the file
        (outcome.read ? read : refused) += 1;
    }
    // Both answers occur, or the damage is not reaching the reader.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

// A file of `size` bytes that holds only its first bytes; the rest is a hole.
std::string WriteSparseFile(const std::string& name, const std::vector<std::uint8_t>& head,
                            std::uint64_t size) {
    const std::string path = WriteTestFile(name, head);
    const HANDLE file =
        CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                SetEndOfFile(file))
        << path;
    CloseHandle(file);
    return path;
}

std::string SystemText(DWORD code) {
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

TEST(HostWavReader, RefusalsGiveTheReasonInWords) {
    const GoodPieces good;
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    struct Case {
        std::string name;
        std::vector<std::uint8_t> head;
        std::uint64_t size; // of the file, by a hole after the head
        std::string says;
    };
    const Case kCases[] = {
        {"3g.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xC0000000}}), 3 * kGiB + 64,
         "too long to hold in memory (805306368 frames)"},
        {"4g.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xFFFFFFFF}}), 4 * kGiB + 64,
         "too long to hold in memory (1073741823 frames)"},
        {"2.5g-short.wav", RiffFile({{"fmt ", good.fmt}, {"data", {}, 0xFFFFFFFF}}), 5 * kGiB / 2,
         "truncated data chunk: its header promises 4294967295 bytes, the file holds "
         "2684354516 bytes"},
    };
    for (const Case& c : kCases) {
        const std::string path = WriteSparseFile(c.name, c.head, c.size);
        const ReadOutcome outcome = ReadWithHangGuard(path);
        EXPECT_TRUE(outcome.ended) << c.name;
        EXPECT_FALSE(outcome.read) << c.name;
        EXPECT_EQ(outcome.error, path + ": " + c.says) << c.name;
        DeleteFileW(WidePath(path).c_str());
    }

    // A file another program holds open without sharing it: the system's words.
    const std::string held = WriteTestFile("held.wav", WavFile(good.fmt, good.data));
    const HANDLE holder =
        CreateFileW(WidePath(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Signal signal;
    std::string error;
    EXPECT_FALSE(ReadWavFile(held, signal, error));
    EXPECT_EQ(error, held + ": cannot be opened: " + SystemText(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);

    // A pipe is no file: it is refused, not read until its writer stops.
    const std::string pipeName =
        "\\\\.\\pipe\\vuhost-tests-" + std::to_string(GetCurrentProcessId());
    const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const ReadOutcome fromPipe = ReadWithHangGuard(pipeName);
    EXPECT_TRUE(fromPipe.ended);
    EXPECT_EQ(fromPipe.error, pipeName +
                                  ": not a file on disk (a pipe or a device); only WAV files "
                                  "are read");
    CloseHandle(pipe);

    struct NameCase {
        std::string path;
        std::string says;
    };
    const NameCase kNames[] = {
        {Temp().File(""), "is a folder, not a WAV file"},
        {Temp().File("no-such-folder\\a.wav"), "no such file: its folder does not exist"},
    };
    for (const NameCase& c : kNames) {
        EXPECT_FALSE(ReadWavFile(c.path, signal, error));
        EXPECT_EQ(error, c.path + ": " + c.says);
    }
}

// A path of more than MAX_PATH characters reads like any other.
TEST(HostWavReader, PathsLongerThanMaxPathRead) {
    const GoodPieces good;
    std::string folder = Temp().File("long");
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
    while (folder.size() < MAX_PATH + 40) {
        folder += "\\" + std::string(60, 'd');
        ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr)) << folder;
    }
    const std::string path = folder + "\\deep.wav";
    WriteTestFile("long" + path.substr(Temp().File("long").size()), WavFile(good.fmt, good.data));
    Signal signal;
    std::string error;
    ASSERT_TRUE(ReadWavFile(path, signal, error)) << error;
    EXPECT_EQ(signal.samples.size(), good.data.size() / 2);
}

// --- the progress line ------------------------------------------------------

TEST(HostProgress, TheLineFitsTheWidthLeavingOutWhatMattersLeastFirst) {
    // As the host ranks its fields: the time, then the segments, then the rest.
    const std::vector<ProgressField> fields = {
        {"   1.00 s", 0},       {"level  -53.0 dB", 2}, {"hold  -53.0 dB", 3},
        {"clips 0", 4},         {"0 segments lit", 1},
    };
    struct Case {
        int columns;
        const char* line;
    };
    const Case kCases[] = {
        {0, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  clips 0  0 segments lit"},
        {70, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  clips 0  0 segments lit"},
        // One column short of the whole line: the last column stays free.
        {69, "     1.00 s  level  -53.0 dB  hold  -53.0 dB  0 segments lit"},
        {50, "     1.00 s  level  -53.0 dB  0 segments lit"},
        {45, "     1.00 s  level  -53.0 dB  0 segments lit"},
        {44, "     1.00 s  0 segments lit"},
        {28, "     1.00 s  0 segments lit"},
        {27, "     1.00 s"},
        {8, "     1."},
        {1, ""},
    };
    for (const Case& c : kCases) {
        const std::string line = ProgressLine(fields, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        if (c.columns > 0) {
            EXPECT_LT(line.size(), static_cast<std::size_t>(c.columns)) << c.columns << " columns";
        }
    }
}

// --- the command line -------------------------------------------------------

// A fold's gains, output by output, each row the inputs in channel order.
struct DownmixCase {
    const char* name;
    std::uint32_t inMask;
    int inChannels;
    std::uint32_t outMask;
    int outChannels;
    std::vector<std::vector<float>> gains;
};

TEST(HostDownmix, SpeakersTheDeviceLacksFoldAtMinus3DbScaledSoNothingClips) {
    constexpr std::uint32_t k51 = 0x3F, k71 = 0x63F, kStereo = 0x3, kMono = 0x4;
    const float s51 = 1.0f / (1.0f + 2 * 0.70710678f); // L + 0.707 C + 0.707 Ls
    const float s71 = 1.0f / (1.0f + 3 * 0.70710678f); // L + 0.707 (C + Lb + Ls)
    const float h51 = 0.70710678f * s51, h71 = 0.70710678f * s71;
    const DownmixCase cases[] = {
        {"5.1 into stereo, LFE left out", k51, 6, kStereo, 2,
         {{s51, 0, h51, 0, h51, 0}, {0, s51, h51, 0, 0, h51}}},
        {"7.1 into stereo", k71, 8, kStereo, 2,
         {{s71, 0, h71, 0, h71, 0, h71, 0}, {0, s71, h71, 0, 0, h71, 0, h71}}},
        // The side speakers share the back ones: those gather two, so all is halved.
        {"7.1 into 5.1", k71, 8, k51, 6,
         {{0.5f, 0, 0, 0, 0, 0, 0, 0}, {0, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 0, 0.5f, 0, 0, 0, 0, 0},
          {0, 0, 0, 0.5f, 0, 0, 0, 0}, {0, 0, 0, 0, 0.5f, 0, 0.5f, 0}, {0, 0, 0, 0, 0, 0.5f, 0, 0.5f}}},
        {"mono into stereo", kMono, 1, kStereo, 2, {{0.70710678f}, {0.70710678f}}},
        {"stereo into mono", kStereo, 2, kMono, 1, {{0.5f, 0.5f}}},
        {"channels of no speaker into both sides", 0, 3, kStereo, 2,
         {{1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}}},
        {"5.1 into a plain 5.1 device", k51, 6, DefaultDeviceMask(6), 6,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
          {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
    };
    for (const DownmixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Downmix mix = MakeDownmix(c.inMask, c.inChannels, c.outMask, c.outChannels);
        ASSERT_EQ(mix.inChannels, c.inChannels);
        ASSERT_EQ(mix.outChannels, c.outChannels);
        for (int o = 0; o < c.outChannels; ++o)
            for (int i = 0; i < c.inChannels; ++i)
                EXPECT_NEAR(mix.gain[o][i], c.gains[o][i], 1e-5) << "output " << o << ", input " << i;
    }
}

TEST(HostDownmix, FullScaleOnEveryChannelNeverClipsAndTheLfeIsNotHeard) {
    constexpr std::uint32_t kLfe = 0x8;
    const std::uint32_t layouts[] = {0x3F, 0x63F, 0x60F, 0x33, 0x7, 0x0};
    for (const std::uint32_t inMask : layouts)
        for (const int outChannels : {1, 2, 4, 6}) {
            SCOPED_TRACE(testing::Message() << "mask " << inMask << " into " << outChannels);
            const int inChannels = 8;
            const Downmix mix =
                MakeDownmix(inMask, inChannels, DefaultDeviceMask(outChannels), outChannels);
            // Each output's worst frame: every input at full scale with its gain's sign.
            float frame[kMaxDownmixChannels];
            float out[kMaxDownmixChannels];
            for (int o = 0; o < outChannels; ++o) {
                for (int i = 0; i < inChannels; ++i)
                    frame[i] = mix.gain[o][i] < 0 ? -1.0f : 1.0f;
                ApplyDownmix(mix, frame, 1, out);
                EXPECT_LE(std::fabs(out[o]), 1.0f + 1e-6f) << "output " << o;
            }
            // A frame of the LFE alone, where the device has no LFE of its own.
            if ((inMask & kLfe) && !(DefaultDeviceMask(outChannels) & kLfe)) {
                std::fill(frame, frame + inChannels, 0.0f);
                frame[__builtin_popcount(inMask & (kLfe - 1))] = 1.0f;
                ApplyDownmix(mix, frame, 1, out);
                for (int o = 0; o < outChannels; ++o)
                    EXPECT_EQ(out[o], 0.0f) << "output " << o;
            }
        }
    // Frames in a row each come out of their own.
    const Downmix stereo = MakeDownmix(0x3F, 6, 0x3, 2);
    const float frames[12] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    float out[4];
    ApplyDownmix(stereo, frames, 2, out);
    EXPECT_NEAR(out[0], stereo.gain[0][0], 1e-6);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], stereo.gain[0][2], 1e-6);
    EXPECT_NEAR(out[3], stereo.gain[1][2], 1e-6);
}

TEST(HostDownmix, SixteenBitFramesGoOutAsTheDeviceTakesThem) {
    const Downmix stereo = MakeDownmix(0x3F, 6, 0x3, 2);
    // Full scale on every channel, both ways, then the centre alone.
    const std::int16_t frames[18] = {-32768, -32768, -32768, -32768, -32768, -32768,
                                     32767,  32767,  32767,  32767,  32767,  32767,
                                     0,      0,      16384,  0,      0,      0};
    unsigned char bytes[3 * 2 * sizeof(float)];
    DownmixPcm16(stereo, frames, 3, false, bytes);
    std::int16_t pcm[6];
    std::memcpy(pcm, bytes, sizeof pcm);
    const auto centre = static_cast<std::int16_t>(std::lround(16384 * stereo.gain[0][2]));
    const std::int16_t expected[6] = {-32768, -32768, 32767, 32767, centre, centre};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pcm[i], expected[i]) << "sample " << i;
    DownmixPcm16(stereo, frames, 3, true, bytes);
    float floats[6];
    std::memcpy(floats, bytes, sizeof floats);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(floats[i], expected[i] / 32768.0f, 1.0f / 32768) << "sample " << i;
}

TEST(HostOptions, BadArgumentsAreRefusedWithTheirName) {
    struct Case {
        std::vector<const char*> args;
        const char* named;
        const char* says = ""; // the reason, where it matters which
    };
    const Case kCases[] = {
        {{"--rate", "0"}, "--rate"},
        {{"--rate", "many"}, "--rate"},
        {{"--rate", "1e9"}, "--rate"},
        {{"--rate"}, "--rate"},
        {{"--every", "nan"}, "--every"},
        {{"--seconds", "-1"}, "--seconds"},
        {{"--reference", "3"}, "--reference"},
        {{"--ballistics", "slow"}, "--ballistics"},
        {{"--ballistics", "ppm3"}, "--ballistics", "vu, ppm1, ppm2, peak or true-peak"},
        {{"--ballistics"}, "--ballistics", "needs a value"},
        {{"--wav", ""}, "--wav"},
        {{"--loud"}, "--loud"},
        {{"stray"}, "stray"},
        // Unknown is unknown, wherever it stands.
        {{"--bogus"}, "--bogus", "unknown option"},
        {{"--bogus", "3"}, "--bogus", "unknown option"},
        {{"--no-audio", "--bogus"}, "--bogus", "unknown option"},
        // An option is never taken as another option's value.
        {{"--snapshot", "--no-audio"}, "--snapshot", "needs a value, not the option --no-audio"},
        {{"--wav", "--seconds", "1"}, "--wav", "needs a value"},
        {{"--plugin", "--help"}, "--plugin", "needs a value"},
        {{"--rate", "--every", "100"}, "--rate", "needs a value"},
        // Every value is checked, also after a good one.
        {{"--rate", "50", "--seconds", "0"}, "--seconds", "takes a number"},
        {{"--rate", "50", "--seconds"}, "--seconds", "needs a value"},
        // One thing to meter.
        {{"--input", "--wav", "a.wav"}, "--input", "give one of them"},
        {{"--loopback", "--input"}, "--loopback", "give one of them"},
        {{"--wav", "a.wav", "--loopback"}, "--wav", "give one of them"},
        // A name is never taken for an argument the host doesn't know.
        {{"--input", "mic", "stray"}, "stray", "unknown argument"},
        // A scan names its files, and only a scan writes JSON.
        {{"--scan"}, "--scan", "one or more WAV files"},
        {{"--scan", "--json", "out.json"}, "--scan", "one or more WAV files"},
        {{"--scan", "a.wav", "--wav", "b.wav"}, "--scan", "leave out --wav"},
        {{"--input", "--scan", "a.wav"}, "--scan", "leave out"},
        {{"--json", "out.json"}, "--json", "goes with --scan"},
        {{"--scan", "a.wav", "--json"}, "--json", "needs a value"},
    };
    for (const Case& c : kCases) {
        std::vector<const char*> argv{"vuhost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        HostOptions options;
        std::string error;
        EXPECT_FALSE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << c.named;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(HostOptions, LiveInputTakesANameOnlyWhereOneIsGiven) {
    struct Case {
        std::vector<const char*> args;
        bool input;
        const char* name;
        bool loopback;
        double seconds;
    };
    const Case kCases[] = {
        {{"--input"}, true, "", false, 0},
        {{"--input", "--seconds", "2"}, true, "", false, 2},
        {{"--input", "Monitor of", "--seconds", "2"}, true, "Monitor of", false, 2},
        {{"--seconds", "2", "--input", "USB Mic"}, true, "USB Mic", false, 2},
        {{"--loopback"}, false, "", true, 0},
    };
    for (const Case& c : kCases) {
        std::vector<const char*> argv{"vuhost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        HostOptions options;
        std::string error;
        ASSERT_TRUE(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), options, error))
            << error;
        EXPECT_EQ(options.input, c.input) << c.args[0];
        EXPECT_EQ(options.inputName, c.name);
        EXPECT_EQ(options.loopback, c.loopback);
        EXPECT_EQ(options.seconds, c.seconds);
    }
}

TEST(HostOptions, ValuesArriveWhereTheyBelong) {
    const char* argv[] = {"vuhost", "--plugin",     "p.dll", "--wav",       "a.wav", "--rate",
                          "50",     "--ballistics", "peak",  "--reference", "-20",   "--snapshot",
                          "shots",  "--every",      "100",   "--seconds",   "3.5",   "--no-audio"};
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(static_cast<int>(std::size(argv)), argv, options, error)) << error;
    EXPECT_EQ(options.pluginPath, "p.dll");
    EXPECT_EQ(options.wavPath, "a.wav");
    EXPECT_EQ(options.updatesPerSecond, 50);
    EXPECT_EQ(options.ballistics, BallisticsKind::Peak);
    EXPECT_EQ(options.referenceDbfs, -20);
    EXPECT_EQ(options.snapshotDir, "shots");
    EXPECT_EQ(options.snapshotEveryMs, 100);
    EXPECT_EQ(options.seconds, 3.5);
    EXPECT_FALSE(options.audio);

    struct Meter {
        const char* name;
        BallisticsKind kind;
    };
    constexpr Meter kMeters[] = {
        {"vu", BallisticsKind::Vu},     {"ppm1", BallisticsKind::Ppm1},
        {"ppm2", BallisticsKind::Ppm2}, {"peak", BallisticsKind::Peak},
        {"true-peak", BallisticsKind::TruePeak},
    };
    for (const Meter& meter : kMeters) {
        const char* chosen[] = {"vuhost", "--ballistics", meter.name};
        ASSERT_TRUE(ParseHostOptions(3, chosen, options, error)) << error;
        EXPECT_EQ(options.ballistics, meter.kind) << meter.name;
    }

    const char* scan[] = {"vuhost", "--scan", "a.wav", "b c.wav", "--json", "out.json", "--scan", "d.wav"};
    ASSERT_TRUE(ParseHostOptions(static_cast<int>(std::size(scan)), scan, options, error)) << error;
    EXPECT_TRUE(options.scan);
    EXPECT_EQ(options.scanPaths, (std::vector<std::string>{"a.wav", "b c.wav", "d.wav"}));
    EXPECT_EQ(options.jsonPath, "out.json");

    const char* none[] = {"vuhost"};
    ASSERT_TRUE(ParseHostOptions(1, none, options, error));
    EXPECT_EQ(options.updatesPerSecond, 25);
    EXPECT_EQ(options.ballistics, BallisticsKind::Vu);
    EXPECT_EQ(options.referenceDbfs, -18);
    EXPECT_TRUE(options.audio);
}

// --- vuhost.exe end to end ------------------------------------------------------

struct HostRun {
    DWORD status = 0;
    std::string output; // stdout and stderr together
    bool finished = false;
};

std::string BesideThisProgram(const char* name) {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path = exe;
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// A vuhost.exe started by a test; what it prints goes to a file.
struct StartedHost {
    PROCESS_INFORMATION process{};
    std::string outputPath;
    std::string command;
};

// How a test's vuhost sees its output file: the only stream it has, or its
// stdout and stderr while it has a console of its own, as a host started from
// a terminal with its output redirected does.
enum class Console { None, OwnHidden };

// `args` is UTF-8. `environment`, when given, is a whole environment block
// in place of this program's.
bool StartVuhost(const std::string& args, StartedHost& host, Console console = Console::None,
                 const std::wstring* environment = nullptr) {
    static int runs = 0;
    host.outputPath = Temp().File("vuhost-output-" + std::to_string(++runs) + ".txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE output = CreateFileA(host.outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << host.outputPath;
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    DWORD flags = 0;
    if (console == Console::OwnHidden) {
        flags = CREATE_NEW_CONSOLE;
        startup.dwFlags |= STARTF_USESHOWWINDOW; // the console's window stays unmapped
        startup.wShowWindow = SW_HIDE;
    }
    host.command = "\"" + BesideThisProgram("vuhost.exe") + "\" " + args;
    // No CREATE_NO_WINDOW: Wine then gives the host a console of its own in
    // place of the handles passed here, and its output would be lost.
    std::wstring command = WideText(host.command);
    if (environment)
        flags |= CREATE_UNICODE_ENVIRONMENT;
    const BOOL started = CreateProcessW(
        nullptr, &command[0], nullptr, nullptr, TRUE, flags,
        environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr, nullptr, &startup,
        &host.process);
    CloseHandle(output);
    if (!started)
        ADD_FAILURE() << "cannot start " << host.command;
    return started;
}

// Waits for the host to end. One that does not end by itself within
// `limitMs` is a hang: it is ended and reported.
HostRun FinishVuhost(StartedHost& host, DWORD limitMs = 120000) {
    HostRun run;
    run.finished = WaitForSingleObject(host.process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(host.process.hProcess, 99);
        WaitForSingleObject(host.process.hProcess, 5000);
        ADD_FAILURE() << "vuhost did not end by itself: " << host.command;
    }
    GetExitCodeProcess(host.process.hProcess, &run.status);
    CloseHandle(host.process.hThread);
    CloseHandle(host.process.hProcess);
    // The first host of a session starts Wine's desktop process, which
    // inherits the host's handles and keeps its output file open for writing
    // after the host ended: reading must share writing with it.
    const HANDLE file =
        CreateFileA(host.outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << host.outputPath << ", error " << GetLastError();
        return run;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        run.output.append(buffer, got);
    CloseHandle(file);
    return run;
}

HostRun RunVuhost(const std::string& args, Console console = Console::None) {
    StartedHost host;
    if (!StartVuhost(args, host, console))
        return HostRun{};
    return FinishVuhost(host);
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n' || c == '\r') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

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
        // The schedule's ticks over a second, the first at the start.
        EXPECT_GE(asked, rate) << run.output;
        EXPECT_LE(asked, rate + rate / 10 + 1) << run.output;
        EXPECT_GT(sent, 0) << run.output;
        EXPECT_LE(sent, asked) << run.output;
        const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        const bool why = line.find("each took ") != std::string::npos ||
                         line.find("were skipped") != std::string::npos;
        EXPECT_EQ(why, sent < asked) << line;
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::string text;
    const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot read " << path;
        return text;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

// The number that follows `label` in `text`; NaN when there is none.
double NumberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return std::numeric_limits<double>::quiet_NaN();
    const char* start = text.c_str() + at + label.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? std::numeric_limits<double>::quiet_NaN() : value;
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

// --- loudness in a run and in a scan ----------------------------------------------

std::string LineStartingWith(const std::string& output, const std::string& start) {
    for (const std::string& line : NonEmptyLines(output))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

std::string ToneWav(const char* name, const ToneRecipe& recipe, int rate = 48000) {
    std::vector<float> samples;
    const std::size_t frames = static_cast<std::size_t>(RecipeSeconds(recipe) * rate + 0.5);
    RenderTone(recipe, rate, 0, frames, samples);
    const int channels = static_cast<int>(recipe.channelDb.size());
    const WavLayout layout{Coding::Integer, 16, recipe.channelMask != 0, channels, rate,
                           recipe.channelMask};
    std::vector<std::uint8_t> data;
    for (float sample : samples)
        PutSample(data, layout, sample);
    return WriteTestFile(name, WavFile(FormatChunk(layout, 1), data));
}

TEST(HostRun, ScanMeasuresEveryFileAndWritesTheFiguresAsJson) {
    const std::string stereo = ToneWav("scan-stereo.wav", {{{20, -23}}});
    const std::string fiveZero =
        ToneWav("scan-5.0.wav", {{{20, 0}}, 1, {-28, -28, -24, -30, -30}});
    const std::string fiveOne =
        ToneWav("scan-5.1.wav", {{{20, 0}}, 1, {-28, -28, -24, -6, -30, -30}, kFiveOneBack});
    const std::string steps = ToneWav("scan-steps.wav", {{{20, -20}, {20, -30}}});
    const std::string silent = ToneWav("scan-silent.wav", {{{5, -200}}});
    const std::string broken = WriteTestFile("scan-broken.wav", {'n', 'o', 'p', 'e'});
    const std::string json = Temp().File("scan.json");
    const HostRun run =
        RunVuhost("--scan " + Quoted(stereo) + " " + Quoted(fiveZero) + " " + Quoted(fiveOne) +
                  " " + Quoted(broken) + " " + Quoted(steps) + " " + Quoted(silent) + " --json " +
                  Quoted(json));
    ASSERT_TRUE(run.finished);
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
        const auto about = std::find(lines.begin(), lines.end(), "vuhost: " + e.path + e.about);
        ASSERT_TRUE(about != lines.end() && lines.end() - about >= 3) << e.path << run.output;
        EXPECT_EQ(about[1].rfind("vuhost: highest sample ", 0), 0u) << about[1];
        EXPECT_EQ(about[2], std::string("vuhost: ") + e.loudness);
    }
    EXPECT_NE(LineStartingWith(run.output, "vuhost: highest sample -6.00 dBFS"), "")
        << "the 5.1 file's loud LFE counts in its peaks: " << run.output;

    const std::string written = ReadWholeFile(json);
    EXPECT_EQ(written.rfind("{\"files\": [", 0), 0u) << written;
    EXPECT_NE(written.find("\"error\": "), std::string::npos) << written;
    const std::size_t stepsAt = written.find("scan-steps.wav");
    ASSERT_NE(stepsAt, std::string::npos) << written;
    EXPECT_NEAR(NumberAfter(written.substr(stepsAt), "\"integratedLufs\": "), -22.6, 0.1);
    EXPECT_NEAR(NumberAfter(written.substr(stepsAt), "\"loudnessRangeLu\": "), 10.0, 1);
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
    EXPECT_EQ(noJson.output.find("loudness:"), std::string::npos) << noJson.output;
}

TEST(HostRun, LoudnessOfARunIsTheScansAtAnyUpdateRate) {
    // Audio whose loudness moves, so that every figure has something to show.
    const std::string wav = ToneWav("moving.wav", {{{2.5, -20}, {1.5, -34}, {1, -26}}});
    const std::string scanned = LineStartingWith(RunVuhost("--scan " + Quoted(wav)).output,
                                                 "vuhost: loudness: ");
    ASSERT_NE(scanned, "");
    StartedHost hosts[3];
    const char* rates[] = {"10", "25", "50"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(StartVuhost("--wav " + Quoted(wav) + " --no-audio --rate " + rates[i], hosts[i]));
    for (int i = 0; i < 3; ++i) {
        const HostRun run = FinishVuhost(hosts[i]);
        EXPECT_EQ(run.status, 0u) << run.output;
        EXPECT_EQ(LineStartingWith(run.output, "vuhost: loudness: "), scanned)
            << "--rate " << rates[i] << ": " << run.output;
    }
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
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %d %lu %lf %15s %15s %c", &unixSeconds,
                              &segments, &frame, &levelDb, momentary, shortTerm, &rest),
                  6)
            << line;
        const double seconds = frame / 48000.0;
        // A window is full once its whole length of audio has been read.
        const auto expect = [&](const char* column, double window, int& read) {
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
    EXPECT_GE(lines, 80) << "an update every 40 ms";
    EXPECT_GE(momentaryRead, 70);
    EXPECT_GE(shortTermRead, 15);
    // The last progress line, written whole into a file, and the summary.
    EXPECT_NE(run.output.find("M -23.0 S -23.0 I -23.0 LUFS"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("vuhost: loudness: integrated -23.0 LUFS, range 0.0 LU, "
                              "momentary max -23.0 LUFS, short-term max -23.0 LUFS"),
              std::string::npos)
        << run.output;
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

// --- pictures -------------------------------------------------------------------

struct Picture {
    UINT width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

Picture ReadPng(IWICImagingFactory* factory, const std::string& path) {
    Picture picture;
    const std::wstring wide = WidePath(path);
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    if (SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                        WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&picture.width, &picture.height))) {
        picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
        if (FAILED(converter->CopyPixels(nullptr, picture.width * 4,
                                         static_cast<UINT>(picture.bgra.size()),
                                         picture.bgra.data())))
            picture.bgra.clear();
    }
    for (IUnknown* object : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                             static_cast<IUnknown*>(decoder)})
        if (object)
            object->Release();
    return picture;
}

// The pictures of `paths` (UTF-8), in their order, read through WIC with COM
// on this thread meanwhile.
std::vector<Picture> ReadPngs(const std::vector<std::string>& paths) {
    std::vector<Picture> pictures;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        ADD_FAILURE() << "no COM on this thread";
        return pictures;
    }
    IWICImagingFactory* factory = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&factory)))) {
        for (const std::string& path : paths)
            pictures.push_back(ReadPng(factory, path));
        factory->Release();
    } else {
        ADD_FAILURE() << "no WIC imaging factory";
    }
    CoUninitialize();
    return pictures;
}

// Bright green and bright red pixels: the lit segments, plus artwork of
// those colours that is the same in every frame.
int LitPixels(const Picture& picture) {
    int lit = 0;
    for (std::size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
        const int b = picture.bgra[i], g = picture.bgra[i + 1], r = picture.bgra[i + 2];
        if ((g > 180 && r < 120 && b < 120) || (r > 200 && g < 60 && b < 60))
            ++lit;
    }
    return lit;
}

TEST(HostRun, SnapshotsShowTheMeterAtDifferentLevels) {
    const std::string folder = Temp().File("shots");
    const HostRun run = RunVuhost("--snapshot " + Quoted(folder) + " --every 300 --no-audio");
    ASSERT_EQ(run.status, 0u) << run.output;
    EXPECT_NE(run.output.find(folder), std::string::npos) << "the folder is named at the end";

    std::vector<std::string> paths;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "\\frame-%04d.png", n);
        if (GetFileAttributesW(WidePath(folder + name).c_str()) == INVALID_FILE_ATTRIBUTES)
            break;
        paths.push_back(folder + name);
    }
    paths.push_back(folder + "\\strip.png");
    std::vector<Picture> frames = ReadPngs(paths);
    ASSERT_EQ(frames.size(), paths.size());
    const Picture strip = frames.back();
    frames.pop_back();

    // About one frame per 300 ms of the eight-second programme.
    ASSERT_GE(frames.size(), 15u);
    std::set<int> litAmounts;
    for (const Picture& frame : frames) {
        EXPECT_EQ(frame.width, 544u);
        EXPECT_EQ(frame.height, 127u);
        litAmounts.insert(LitPixels(frame));
    }
    // The sweep shows many levels: at least five different amounts lit.
    EXPECT_GE(litAmounts.size(), 5u);
    EXPECT_EQ(strip.width, 544u);
    EXPECT_EQ(strip.height, 127u * frames.size());
}

// --- plug-ins that hang, crash or break the interface ------------------------------

// The last line the host printed: where its verdict stands.
std::string LastLine(const std::string& output) {
    const std::vector<std::string> lines = NonEmptyLines(output);
    return lines.empty() ? std::string() : lines.back();
}

std::string CopyBesideThisProgram(const char* from, const std::string& to) {
    EXPECT_TRUE(CopyFileW(WideText(BesideThisProgram(from)).c_str(), WidePath(to).c_str(), FALSE))
        << to;
    return to;
}

// This program's environment without WINEDLLOVERRIDES: Wine's debugger is
// then started on an unhandled fault, as in a prefix nobody set up for tests,
// where it opens a dialog and the faulting program never ends.
std::wstring EnvironmentWithWinesDebugger() {
    std::wstring block;
    const LPWCH strings = GetEnvironmentStringsW();
    for (const wchar_t* at = strings; *at; at += wcslen(at) + 1)
        if (_wcsnicmp(at, L"WINEDLLOVERRIDES=", 17) != 0)
            block.append(at).push_back(L'\0');
    FreeEnvironmentStringsW(strings);
    block.push_back(L'\0');
    return block;
}

// Each run is started first and all are awaited together: the hangs take
// the guard's five seconds each, and they need not take them in turn.
TEST(HostRun, BrokenPluginsEndTheRunNamingTheExportAndWhatHappened) {
    const std::string folder = Temp().File("plugin-folder");
    CreateDirectoryW(WidePath(folder).c_str(), nullptr);
    const std::string withoutExtension =
        CopyBesideThisProgram("TarvikVUMeter.dll", Temp().File("meter-plugin"));
    struct Case {
        std::string plugin;
        DWORD status;
        std::string says;        // in the last line
        std::string shows = {}; // in some line
    };
    const Case kCases[] = {
        {"broken_hang_update.dll", 3, "vuhost: UpdateSpecValues did not return within 5 s"},
        {"broken_hang_stop.dll", 3, "vuhost: StopVisualProzess did not return within 5 s"},
        {"broken_show_without_loop.dll", 3, "vuhost: ShowDLLQLXWindow took no messages for 5 s"},
        {"broken_crash_init.dll", 3,
         "vuhost: InitQLXDLL crashed: access violation reading 0x00000010"},
        {"broken_crash_update.dll", 3,
         "vuhost: UpdateSpecValues crashed: access violation writing 0x00000010"},
        {"broken_text_word.dll", 3,
         "vuhost: InitQLXDLL left PluginInfo word 1 (its name) at 0x00001234, which points at "
         "no readable text"},
        {"broken_cdecl.dll", 3,
         "vuhost: InitQLXDLL left the stack unbalanced: it took 0 of its 8 argument bytes off "
         "the stack (built as cdecl, not stdcall)"},
        {"broken_dllmain.dll", 3, "the plug-in's start-up failed: its DllMain refused to load"},
        {"broken_dllmain_crash.dll", 3,
         "the plug-in's start-up failed: its DllMain crashed: access violation writing 0x00000010"},
        {"broken_thread_crash.dll", 3,
         "vuhost: a thread of the plug-in's crashed: access violation reading 0x00000010"},
        {"broken_filter_reset.dll", 3,
         "vuhost: UpdateSpecValues crashed: access violation writing 0x00000010"},
        {"broken_exit_init.dll", 3, "vuhost: InitQLXDLL ended the process itself (exit status 0)"},
        {"broken_exit_update.dll", 3,
         "vuhost: UpdateSpecValues ended the process itself (exit status 0)"},
        {"broken_exit_dllmain.dll", 3,
         "vuhost: the plug-in's DllMain (loading) ended the process itself (exit status 0)"},
        {"broken_exit_thread.dll", 3,
         "vuhost: a thread of the plug-in's ended the process itself (exit status 0)"},
        // Its hook, run as the host sends a window of its own a message.
        {"broken_exit_hook.dll", 3,
         "vuhost: the plug-in, outside any call into it, ended the process itself (exit status 0)"},
        {"broken_throw_init.dll", 3,
         "vuhost: InitQLXDLL ended the process itself (exit status 3)"},
        {"broken_settings_overrun.dll", 3,
         "vuhost: InitQLXDLL crashed: writing past the end of the PluginSettings record it was "
         "handed"},
        // Only what is shown of a text is cut short, at 80 characters.
        {"broken_long_name.dll", 0, "updates sent: ",
         "vuhost: plug-in " + std::string(80, 'n') + "... (Broken), version 0.0"},
        {"broken_missing_dependency.dll", 2,
         "it needs vu_absent_dependency.dll, which cannot be found"},
        {folder, 2, "is a folder, not a DLL"},
        // The loader would look for "meter-plugin.dll"; the host loads the file named.
        {withoutExtension, 0, "updates sent: "},
    };
    const std::wstring environment = EnvironmentWithWinesDebugger();
    std::vector<StartedHost> hosts(std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const std::string& plugin = kCases[i].plugin;
        const std::string path =
            plugin.find('\\') == std::string::npos ? BesideThisProgram(plugin.c_str()) : plugin;
        ASSERT_TRUE(StartVuhost("--plugin " + Quoted(path) + " --no-audio --seconds 0.5",
                                hosts[i], Console::None, &environment));
    }
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        const HostRun run = FinishVuhost(hosts[i], 60000);
        EXPECT_TRUE(run.finished) << c.plugin;
        EXPECT_EQ(run.status, c.status) << c.plugin << "\n" << run.output;
        EXPECT_NE(LastLine(run.output).find(c.says), std::string::npos) << c.plugin << "\n"
                                                                        << run.output;
        EXPECT_NE(run.output.find(c.shows), std::string::npos) << c.plugin << "\n" << run.output;
        EXPECT_EQ(run.output.find("page fault"), std::string::npos) << run.output;
    }
}

// A run the system leaves without the thread, the events or the message
// window it needs says so and ends with status 1, before the meter shows.
TEST(HostRun, WhatTheRunCannotStartWithoutEndsItInWords) {
    struct Case {
        const char* plugin; // takes that from the host once loaded
        const char* says;
    };
    const Case kCases[] = {
        {"broken_starve_thread.dll", "vuhost: the metering thread could not be started ("},
        {"broken_starve_event.dll", "vuhost: the metering thread's events could not be made ("},
        {"broken_starve_window.dll", "vuhost: the host's message window could not be made ("},
    };
    for (const Case& c : kCases) {
        StartedHost host;
        ASSERT_TRUE(StartVuhost("--plugin " + Quoted(BesideThisProgram(c.plugin)) +
                                    " --no-audio --seconds 0.5",
                                host));
        const HostRun run = FinishVuhost(host, 60000);
        EXPECT_TRUE(run.finished) << c.plugin;
        EXPECT_EQ(run.status, 1u) << c.plugin << "\n" << run.output;
        EXPECT_EQ(LastLine(run.output).rfind(c.says, 0), 0u) << c.plugin << "\n" << run.output;
        EXPECT_EQ(run.output.find("updates sent"), std::string::npos) << run.output;
    }
}

// --- file names in any script ------------------------------------------------------

TEST(HostRun, FileNamesInCyrillicAndCjkReachTheirFilesAndTheTerminal) {
    const GoodPieces good;
    const std::string folder = Temp().File("Запись 録音");
    ASSERT_TRUE(CreateDirectoryW(WidePath(folder).c_str(), nullptr));
    const std::string wav = folder + "\\звук-音声.wav";
    WriteTestFile("Запись 録音\\звук-音声.wav", MakeSineFile(good.layout, -20, 1.0).bytes);
    const std::string plugin =
        CopyBesideThisProgram("TarvikVUMeter.dll", folder + "\\измеритель-計.dll");
    const std::string shots = folder + "\\кадры-画面";
    const std::string log = folder + "\\журнал-記録.txt";

    const HostRun run =
        RunVuhost("--wav " + Quoted(wav) + " --plugin " + Quoted(plugin) + " --snapshot " +
                  Quoted(shots) + " --every 200 --no-audio --meter-log " + Quoted(log));
    ASSERT_EQ(run.status, 0u) << run.output;
    // The log is found by its own name, and holds the run's updates.
    EXPECT_FALSE(NonEmptyLines(ReadWholeFile(log)).empty());
    // No console here: the names go out as UTF-8, as the Unix side reads them.
    EXPECT_NE(run.output.find("metering " + wav), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("in " + shots), std::string::npos) << run.output;
    EXPECT_NE(GetFileAttributesW(WidePath(shots + "\\frame-0001.png").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(WidePath(shots + "\\strip.png").c_str()), INVALID_FILE_ATTRIBUTES);
    // They open under those names as pictures of the meter.
    const std::vector<Picture> pictures =
        ReadPngs({shots + "\\frame-0001.png", shots + "\\strip.png"});
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].width, 544u);
    EXPECT_EQ(pictures[0].height, 127u);
    EXPECT_EQ(pictures[1].width, 544u);
    EXPECT_TRUE(pictures[1].height > 0 && pictures[1].height % 127 == 0) << pictures[1].height;

    struct Case {
        std::string args;
        std::string line;
    };
    const std::string absent = folder + "\\нет-無い.wav";
    const std::string absentDll = folder + "\\нет-無い.dll";
    const Case kCases[] = {
        {"--wav " + Quoted(absent), "vuhost: " + absent + ": no such file"},
        {"--plugin " + Quoted(absentDll), "vuhost: " + absentDll + ": no such file"},
        {"--snapshot " + Quoted(wav + "\\кадры"),
         "vuhost: " + wav + "\\кадры: cannot create this folder for the snapshots: " + wav +
             " is a file, not a folder"},
    };
    for (const Case& c : kCases) {
        const HostRun refused = RunVuhost(c.args);
        EXPECT_EQ(refused.status, 2u) << c.args;
        EXPECT_EQ(LastLine(refused.output).rfind(c.line, 0), 0u) << refused.output;
    }
}

// A console's old code page has no place for most of these characters (the ♪
// became a line end): written to a file or pipe the names are UTF-8 whether
// or not the host has a console.
TEST(HostRun, FileNamesGoOutAsUtf8IntoAFileEvenWithAConsole) {
    const GoodPieces good;
    const std::string wav = Temp().File("my tönë ♪ 録音.wav");
    WriteTestFile("my tönë ♪ 録音.wav", MakeSineFile(good.layout, -20, 0.5).bytes);
    const std::string absent = Temp().File("nö ♪ 無い.wav");
    for (const Console console : {Console::None, Console::OwnHidden}) {
        const HostRun run = RunVuhost("--wav " + Quoted(wav) + " --no-audio", console);
        ASSERT_EQ(run.status, 0u) << run.output;
        EXPECT_NE(run.output.find("vuhost: metering " + wav + ": 0.50 s"), std::string::npos)
            << run.output;
        const HostRun refused = RunVuhost("--wav " + Quoted(absent), console);
        EXPECT_EQ(refused.status, 2u) << refused.output;
        EXPECT_EQ(LastLine(refused.output), "vuhost: " + absent + ": no such file")
            << refused.output;
    }
}

} // namespace
