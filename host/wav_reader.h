// Reading a WAV file into a Signal through the platform's RIFF services
// (mmioOpen, mmioDescend, mmioRead): 8-, 16-, 24- and 32-bit integer PCM and
// 32-bit IEEE float, plain or in the extensible format, mono or stereo.
#pragma once

#include "signal.h"

#include <string>

// Reads the file into `signal`. On failure returns false and sets `error` to
// one line that starts with the path and says what is wrong with the file.
bool ReadWavFile(const std::string& path, Signal& signal, std::string& error);
