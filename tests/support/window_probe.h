// Looking at the meter window from the outside, as a test does: finding it,
// reading its pixels, reading what its controls show, and counting the image
// changes each control receives.
#pragma once

#include <windows.h>

#include <array>

constexpr char kMeterClass[] = "WindowClass_1";
constexpr int kControlCount = 20;

// The meter window of this process, or 0.
HWND FindMeterWindow();

// Colour of the window's client pixel (x, y), as 0xRRGGBB; the window is
// repainted on its own thread first by the caller when needed.
COLORREF ClientPixel(HWND window, int x, int y);

// The single colour of a bitmap (its top-left pixel), as a COLORREF; CLR_INVALID
// for no bitmap.
COLORREF BitmapColour(HBITMAP bitmap);
SIZE BitmapSize(HBITMAP bitmap);

// Image a static control shows now (STM_GETIMAGE with IMAGE_BITMAP).
HBITMAP ShownBitmap(HWND meter, int controlId);

// Counts the STM_SETIMAGE / BM_SETIMAGE messages each control of the meter
// receives, by subclassing all twenty controls. Install and read on any
// thread; counts are per control ID.
class SetImageCounter {
  public:
    explicit SetImageCounter(HWND meter);
    ~SetImageCounter();
    SetImageCounter(const SetImageCounter&) = delete;
    SetImageCounter& operator=(const SetImageCounter&) = delete;

    int Count(int id) const;
    int Total() const;
    void Reset();
    // The IDs in the order the messages arrived (up to 4096 of them).
    int OrderLength() const;
    int OrderAt(int index) const;

  private:
    HWND meter_;
};
