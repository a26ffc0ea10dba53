#include "true_peak.h"

namespace {

// Annex 2's coefficients, one row per phase, the newest sample's first; the
// rows go forward in time. The filter is linear-phase: the last two rows are
// the first two reversed.
constexpr double kPhases[kTruePeakMaxFactor][kTruePeakTapsPerPhase] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
     0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
     0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
     0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
     0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
     0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
     0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
     0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
     0.0109863281250, 0.0017089843750},
};

constexpr int kFourTimesBelowHz = 96000;
constexpr int kTwiceBelowHz = 192000;

} // namespace

void StartTruePeak(TruePeakFilter& filter, int sampleRate) {
    filter = TruePeakFilter{};
    filter.factor = sampleRate < kFourTimesBelowHz ? 4 : sampleRate < kTwiceBelowHz ? 2 : 1;
}

void InterpolateTruePeak(TruePeakFilter& filter, double sample,
                         double values[kTruePeakMaxFactor]) {
    if (filter.factor == 1) {
        values[0] = sample;
        return;
    }
    filter.newest = (filter.newest + 1) % kTruePeakTapsPerPhase;
    filter.history[filter.newest] = sample;
    filter.history[filter.newest + kTruePeakTapsPerPhase] = sample;
    // history[newest + 1 .. newest + 12] holds the last twelve samples, the
    // newest last.
    const double* newestLast = filter.history + filter.newest + 1;
    for (int k = 0; k < filter.factor; ++k) {
        // Every other phase makes the twice-as-fine grid: half a sample apart.
        const double* taps = kPhases[filter.factor == 2 ? 2 * k + 1 : k];
        double value = 0;
        for (int j = 0; j < kTruePeakTapsPerPhase; ++j)
            value += taps[j] * newestLast[kTruePeakTapsPerPhase - 1 - j];
        values[k] = value;
    }
}
