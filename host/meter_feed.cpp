/*
 * Moves the ballistics forward to a requested frame, feeding just what is new, and subtracts the
 * reference level; the signal must outlive the feed.
 */
#include "meter_feed.h"

#include <algorithm>

void StartMeterFeed(MeterFeed& feed, const Signal& signal, BallisticsKind kind,
                    double referenceDbfs) {
    feed = MeterFeed{};
    feed.signal = &signal;
    feed.referenceDbfs = referenceDbfs;
    StartBallistics(feed.ballistics, kind, signal.sampleRate, signal.channels);
}

double AdvanceMeterFeed(MeterFeed& feed, std::size_t frame) {
    const Signal& signal = *feed.signal;
    const std::size_t end = std::min(frame, SignalFrames(signal));
    // With 480 frames fed, asking for 300 feeds nothing and returns the reading at 480.
    if (end > feed.framesFed) {
        FeedBallistics(feed.ballistics,
                       signal.samples.data() + feed.framesFed * SignalStride(signal),
                       end - feed.framesFed);
        feed.framesFed = end;
    }
    return BallisticsDbfs(feed.ballistics) - feed.referenceDbfs;
}
