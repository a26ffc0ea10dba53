// The meter's reading at any point of the signal: the audio up to that point
// runs through the ballistics once, in whatever pieces the caller's updates
// cut it into, and the reading is placed on the scale. Beside it the feed
// holds the highest reading of the last few seconds of audio, kept per
// tenth of a second of audio so that the hold too is the same at any update
// rate. The loudness meter takes the same audio beside the ballistics.
#pragma once

#include "ballistics.h"
#include "loudness.h"
#include "host/signal/audio_signal.h"

#include <cstddef>

constexpr double kPeakHoldSeconds = 3.0;
constexpr double kHoldPieceSeconds = 0.1;
// Whole pieces kept: the hold's time, and the piece under way beside them.
constexpr int kHoldPieces = static_cast<int>(kPeakHoldSeconds / kHoldPieceSeconds + 0.5);

struct MeterFeed {
    const Signal* signal = nullptr;
    Ballistics ballistics;
    Loudness loudness;
    std::size_t framesFed = 0;
    double referenceDbfs = 0;
    std::size_t holdPieceFrames = 1;
    std::size_t holdPieceEnd = 1;                // the frame the piece under way ends at
    double holdPiecesDbfs[kHoldPieces] = {};     // the highest reading of each whole piece
    int holdNewest = 0;                          // the latest whole piece in that ring
};

void StartMeterFeed(MeterFeed& feed, const Signal& signal, BallisticsKind kind,
                    double referenceDbfs);

// Feeds the frames up to `frame` (at most the end of the signal; a frame
// already fed is not fed again) and returns the reading in dB on the scale,
// where 0 dB is the reference level.
double AdvanceMeterFeed(MeterFeed& feed, std::size_t frame);

// Feeds `frames` interleaved frames that follow those fed so far, laid out
// as the feed's signal lays out its own (live input comes this way), and
// the reading, in dB on the scale, as it stands.
void FeedMeterFrames(MeterFeed& feed, const float* interleaved, std::size_t frames);
double MeterFeedDb(const MeterFeed& feed);

// The highest reading of the last kPeakHoldSeconds of audio fed, in dB on
// the scale.
double MeterFeedHoldDb(const MeterFeed& feed);
