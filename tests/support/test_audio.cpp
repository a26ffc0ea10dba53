/*
 * Computes test audio from absolute time, so a sample depends on its position in the signal and
 * not on how the signal is cut into pieces. One function gives a fixed pattern of bursts and gaps;
 * the others measure a stepped tone and render any stretch of it.
 */
#include "test_audio.h"

double Programme(double t) {
    constexpr double kBurstDb[] = {-6, -30, -14, -45, -2, -22, -60, -10};
    // Each burst slot lasts 0.35 s, sounding for the first 0.25 s, and the eight levels repeat
    // every 2.8 s. At t = 1.5 the slot is 4 (-2 dB), 0.1 s in. Time must not be negative, or the
    // index would be too.
    const int burst = static_cast<int>(t / 0.35) % 8;
    const double inBurst = std::fmod(t, 0.35);
    if (inBurst > 0.25)
        return 0;
    return DbToLinear(kBurstDb[burst]) *
           (0.7 * std::sin(2 * kPi * 440 * t) + 0.3 * std::sin(2 * kPi * 1375 * t));
}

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
    // The phase comes from the absolute frame, so a piece continues the sine where the one before
    // it stopped.
    const double start = w * static_cast<double>(first);
    double sine = std::sin(start), cosine = std::cos(start);
    const double turnSin = std::sin(w), turnCos = std::cos(w);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / rate;
        // Folds the time into one pass of the steps. `repeats` plays no part here: the caller
        // limits the frames, with RecipeSeconds giving the full length.
        double inPeriod = std::fmod(t, period);
        std::size_t step = 0;
        // With steps of 10, 60 and 10 s, 75 s becomes 65, then 5, in step 2. The last step is
        // never left, so rounding cannot push the index past the end.
        while (step + 1 < recipe.steps.size() && inPeriod >= recipe.steps[step].seconds)
            inPeriod -= recipe.steps[step++].seconds;
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<float>(amplitudes[step * channels + c] * sine);
        // The new sine waits in `next` because the cosine's update still needs the old one.
        const double next = sine * turnCos + cosine * turnSin;
        cosine = cosine * turnCos - sine * turnSin;
        sine = next;
    }
}
