// What the host's metering costs per frame of 48 kHz stereo: each meter's
// ballistics (with the true-peak grid they all keep) and the loudness meter,
// on a minute of programme-like audio fed in pieces of 1024 frames, as the
// host's updates and a scan feed them. The best of several passes is given,
// so that other work on the machine weighs as little as it can.
//
// The same source is built twice, against the metering library as the host
// ships it (SSE2) and against a copy built for the x87 unit; the x87 one
// names itself, so the two runs' lines compare side by side.
#include "host/metering/ballistics.h"
#include "host/metering/loudness.h"
#include "host/signal/audio_signal.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#ifndef METERING_BENCH_BUILD
#define METERING_BENCH_BUILD "sse2"
#endif

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kSeconds = 60;
constexpr std::size_t kPieceFrames = 1024;
constexpr int kPasses = 5;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> Programme() {
    std::mt19937 random(48000);
    std::normal_distribution<double> noise(0, 1);
    const std::size_t frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> samples(frames * kChannels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double level = std::pow(10.0, (-30 + 25 * std::sin(t * 0.3)) / 20);
        const double tone = std::sin(2 * kPi * 440 * t) + 0.3 * std::sin(2 * kPi * 3150 * t);
        samples[2 * i] = static_cast<float>(level * (0.5 * tone + 0.2 * noise(random)));
        samples[2 * i + 1] = static_cast<float>(level * (0.4 * tone + 0.2 * noise(random)));
    }
    return samples;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& hz) {
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(hz.QuadPart);
}

// The fastest pass of `feed` over the audio, in ns per frame.
template <typename Start, typename Feed>
double BestNsPerFrame(const std::vector<float>& audio, Start start, Feed feed) {
    LARGE_INTEGER hz;
    QueryPerformanceFrequency(&hz);
    const std::size_t frames = audio.size() / kChannels;
    double best = 1e30;
    for (int pass = 0; pass < kPasses; ++pass) {
        start();
        LARGE_INTEGER from, to;
        QueryPerformanceCounter(&from);
        for (std::size_t at = 0; at < frames; at += kPieceFrames)
            feed(audio.data() + at * kChannels, std::min(kPieceFrames, frames - at));
        QueryPerformanceCounter(&to);
        best = std::min(best, Seconds(from, to, hz) * 1e9 / static_cast<double>(frames));
    }
    return best;
}

struct Kind {
    BallisticsKind kind;
    const char* name;
};
constexpr Kind kKinds[] = {
    {BallisticsKind::Vu, "vu"},          {BallisticsKind::Ppm1, "ppm1"},
    {BallisticsKind::Ppm2, "ppm2"},      {BallisticsKind::Peak, "peak"},
    {BallisticsKind::TruePeak, "true-peak"},
};

} // namespace

int main() {
    const std::vector<float> audio = Programme();
    double sink = 0; // keeps the readings alive
    for (const Kind& k : kKinds) {
        static Ballistics meter;
        const double ns = BestNsPerFrame(
            audio,
            [&] { StartBallistics(meter, k.kind, kRate, kChannels, kDefaultFullScaleSample); },
            [&](const float* samples, std::size_t frames) {
                FeedBallistics(meter, samples, frames);
            });
        sink += BallisticsDbfs(meter);
        std::printf("metering-ns-per-frame %-10s %7.1f  (48 kHz stereo, %s build)\n", k.name, ns,
                    METERING_BENCH_BUILD);
    }
    static Loudness loudness;
    const double ns = BestNsPerFrame(
        audio, [&] { StartLoudness(loudness, kRate, kChannels, 0); },
        [&](const float* samples, std::size_t frames) {
            FeedLoudness(loudness, samples, frames);
        });
    sink += IntegratedLufs(loudness);
    std::printf("metering-ns-per-frame %-10s %7.1f  (48 kHz stereo, %s build)\n", "loudness", ns,
                METERING_BENCH_BUILD);
    return std::isnan(sink) ? 1 : 0;
}
