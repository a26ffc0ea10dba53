// Looking at the meter window from the outside, as a test does: finding it,
// reading its pixels, reading what its controls show, and counting the image
// changes each control receives.
#pragma once

#include <windows.h>

#include <array>
#include <vector>

constexpr char kMeterClass[] = "WindowClass_1";
constexpr int kControlCount = 20;

// The meter window of this process, or 0. Other processes on the same
// desktop (test programs run side by side) may show meters of their own.
HWND FindMeterWindow();
// The meter window owned by thread `threadId`, or 0.
HWND FindMeterWindowOf(DWORD threadId);

// Colour of the window's client pixel (x, y), as 0xRRGGBB; the window is
// repainted on its own thread first by the caller when needed.
COLORREF ClientPixel(HWND window, int x, int y);

// The single colour of a bitmap (its top-left pixel), as a COLORREF; CLR_INVALID
// for no bitmap.
COLORREF BitmapColour(HBITMAP bitmap);
SIZE BitmapSize(HBITMAP bitmap);

// Image a static control shows now (STM_GETIMAGE with IMAGE_BITMAP).
HBITMAP ShownBitmap(HWND meter, int controlId);

// A copy of a window's client area taken at once, so that a test can look at
// every pixel without a round trip per pixel. Repaint the window on its own
// thread first when needed.
class ClientImage {
  public:
    explicit ClientImage(HWND window);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // Colour of client pixel (x, y) as a COLORREF; CLR_INVALID outside.
    COLORREF At(int x, int y) const;
    // Writes the copy as a binary PPM (P6); false when the file can't be written.
    bool WritePpm(const char* path) const;

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<COLORREF> pixels_;
};

// Counts the STM_SETIMAGE / BM_SETIMAGE messages each control of the meter
// receives, by subclassing all twenty controls, and how many of them made
// the control repaint: paint during the message or invalidate itself to be
// painted (seen from the meter window, which each paint asks for the
// control's colours, and from the control's update region). Install and read
// on any thread; counts are per control ID.
class SetImageCounter {
  public:
    explicit SetImageCounter(HWND meter);
    ~SetImageCounter();
    SetImageCounter(const SetImageCounter&) = delete;
    SetImageCounter& operator=(const SetImageCounter&) = delete;

    int Count(int id) const;
    int Repaints(int id) const;
    int Total() const;
    void Reset();
    // The IDs in the order the messages arrived (up to 4096 of them).
    int OrderLength() const;
    int OrderAt(int index) const;
};
