// Reading a WAV file into a Signal: 8-, 16-, 24- and 32-bit integer PCM and
// 32-bit IEEE float, plain or in the extensible format, of 1 to 8 channels
// with the speakers they feed. The path is UTF-8 and may be of any length.
#pragma once

#include "host/signal/audio_signal.h"

#include <string>

constexpr int kMaxWavChannels = 8;

// Reads the file into `signal`. On failure returns false and sets `error` to
// one line that starts with the path and says in words what is wrong with
// the file.
bool ReadWavFile(const std::string& path, Signal& signal, std::string& error);
