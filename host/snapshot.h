// Pictures of the meter window: each frame is copied from the window's DC
// and written as a PNG through the platform's imaging component (WIC); at
// the end one strip stacks the frames top to bottom.
#pragma once

#include "hostkit/scoped.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

// The strip holds at most this many frames; a longer run keeps every second,
// then every fourth frame and so on, so the strip still spans the whole run.
constexpr int kMaxStripFrames = 64;

struct Snapshots {
    std::string dir;
    ComRef<IWICImagingFactory> factory;
    bool comStarted = false;
    int framesWritten = 0;
    int width = 0, height = 0; // of the first frame; the strip's width
    int stripStride = 1;       // the strip keeps frames 0, stride, 2 stride, ...
    std::vector<std::vector<std::uint8_t>> stripFrames; // 24-bit BGR, top row first
};

// Creates the folder (and its parents) and the imaging factory, once per
// Snapshots.
bool StartSnapshots(Snapshots& shots, const std::string& dir, std::string& error);
// Captures the window and writes the next frame-NNNN.png.
bool TakeSnapshot(Snapshots& shots, HWND window, std::string& error);
// Writes strip.png of the frames kept; `path` receives its name.
bool WriteSnapshotStrip(Snapshots& shots, std::string& path, std::string& error);
void StopSnapshots(Snapshots& shots);
