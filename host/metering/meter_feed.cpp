/*
 * Cuts incoming audio at fixed piece boundaries and runs each cut through the ballistics and the
 * loudness meter alike. At a boundary the ballistics' highest reading moves into a ring and is
 * cleared. The hold is the maximum over that ring and the piece under way. StartMeterFeed comes
 * first, and the signal must outlive the feed, which keeps a pointer to it.
 */
#include "meter_feed.h"

#include <algorithm>
#include <iterator>

void StartMeterFeed(MeterFeed& feed, const Signal& signal, BallisticsKind kind,
                    double referenceDbfs) {
    feed = MeterFeed{};
    feed.signal = &signal;
    feed.referenceDbfs = referenceDbfs;
    StartBallistics(feed.ballistics, kind, signal.sampleRate, signal.channels,
                    signal.fullScaleSample);
    StartLoudness(feed.loudness, signal.sampleRate, signal.channels, signal.channelMask);
    // At least one frame: a zero-length piece would leave FeedMeterFrames looping without
    // progress.
    feed.holdPieceFrames =
        std::max<std::size_t>(1, static_cast<std::size_t>(kHoldPieceSeconds * signal.sampleRate));
    feed.holdPieceEnd = feed.holdPieceFrames;
    // Left at 0 dBFS, the unfilled pieces would hold the reading at full scale.
    std::fill(std::begin(feed.holdPiecesDbfs), std::end(feed.holdPiecesDbfs), kSilenceDbfs);
}

void FeedMeterFrames(MeterFeed& feed, const float* interleaved, std::size_t frames) {
    const std::size_t stride = SignalStride(*feed.signal);
    while (frames > 0) {
        // With pieces of 4800 frames and 4700 fed, 300 new frames go in as 100, then 200.
        const std::size_t piece = std::min(frames, feed.holdPieceEnd - feed.framesFed);
        FeedBallistics(feed.ballistics, interleaved, piece);
        FeedLoudness(feed.loudness, interleaved, piece);
        interleaved += piece * stride;
        frames -= piece;
        feed.framesFed += piece;
        if (feed.framesFed == feed.holdPieceEnd) {
            feed.holdNewest = (feed.holdNewest + 1) % kHoldPieces;
            feed.holdPiecesDbfs[feed.holdNewest] = BallisticsHighestDbfs(feed.ballistics);
            ClearBallisticsHighest(feed.ballistics);
            feed.holdPieceEnd += feed.holdPieceFrames;
        }
    }
}

double MeterFeedDb(const MeterFeed& feed) {
    return BallisticsDbfs(feed.ballistics) - feed.referenceDbfs;
}

double AdvanceMeterFeed(MeterFeed& feed, std::size_t frame) {
    const Signal& signal = *feed.signal;
    const std::size_t end = std::min(frame, SignalFrames(signal));
    // The sizes are unsigned, so this test also keeps the subtraction below from wrapping.
    if (end > feed.framesFed)
        FeedMeterFrames(feed, signal.samples.data() + feed.framesFed * SignalStride(signal),
                        end - feed.framesFed);
    return MeterFeedDb(feed);
}

double MeterFeedHoldDb(const MeterFeed& feed) {
    double highest = BallisticsHighestDbfs(feed.ballistics);
    for (double pieceDbfs : feed.holdPiecesDbfs)
        highest = std::max(highest, pieceDbfs);
    return highest - feed.referenceDbfs;
}
