// What the host meters when it is given neither a file nor an input.
#pragma once

#include "audio_signal.h"

constexpr int kTestSignalRate = 44100;
constexpr double kTestSignalSeconds = 8.0;

// The built-in programme: a stereo mix of tones and noise that swells from
// below the bottom of the scale to above its top in syllable-like bursts,
// hits the top once more and dies away, so every segment count is shown.
// Levels are placed relative to `referenceDbfs`, the 0 dB of the scale.
Signal MakeTestSignal(double referenceDbfs);
