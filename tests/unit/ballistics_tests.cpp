// The demo host's meter: the scale's segment boundaries and the ballistics
// of every meter kind on audio time, at every sample and update rate.
#include "host/metering/ballistics.h"
#include "host/metering/meter_feed.h"
#include "host/metering/segments.h"
#include "host/signal/test_signal.h"
#include "support/test_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace {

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

std::size_t FrameAt(const Signal& signal, double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * signal.sampleRate));
}

struct StepResponse {
    double steadyDbfs;
    double secondsTo99;
    double overshoot;     // highest reading over the steady one, minus 1
    double secondsTo1;    // after the sine is removed, to 1 % of the steady reading
};

// A sine switched on after silence, read every millisecond of audio.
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

} // namespace
