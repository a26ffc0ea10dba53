// The true peak of a sampled signal: the samples are interpolated onto a
// finer grid, four times as fine below 96 kHz and twice below 192 kHz, by
// the 48-tap polyphase FIR of ITU-R BS.1770-4 Annex 2, so that a peak
// between two samples is seen. From 192 kHz on the samples themselves are
// fine enough.
#pragma once

constexpr int kTruePeakMaxFactor = 4;
constexpr int kTruePeakTapsPerPhase = 12;

struct TruePeakFilter {
    int factor = 1; // interpolated values per sample: 1, 2 or 4
    int newest = 0; // where the newest sample lies in `history`
    // The last samples, each written twice, so that the newest twelve are
    // always in a row.
    double history[2 * kTruePeakTapsPerPhase] = {};
};

void StartTruePeak(TruePeakFilter& filter, int sampleRate);

// Takes the next sample and writes the `filter.factor` interpolated values
// that follow from it into `values`.
void InterpolateTruePeak(TruePeakFilter& filter, double sample,
                         double values[kTruePeakMaxFactor]);
