#include "file_images.h"

#include "process_usage.h"

#include "hostkit/guarded_bytes.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

SIZE BitmapSize(HANDLE bitmap) {
    BITMAP info{};
    if (!GetObjectA(bitmap, sizeof info, &info))
        return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

std::vector<COLORREF> BitmapPixels(HANDLE bitmap) {
    const SIZE size = BitmapSize(bitmap);
    std::vector<DWORD> bits(size_t(size.cx) * size.cy);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const HDC dc = CreateCompatibleDC(nullptr);
    const int rows =
        GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, size.cy, bits.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    std::vector<COLORREF> pixels;
    if (rows != size.cy)
        return pixels;
    // The DIB holds blue in the lowest byte and a COLORREF holds red there, so 0x00FF8000 becomes
    // 0x000080FF.
    for (DWORD bgrx : bits)
        pixels.push_back(RGB((bgrx >> 16) & 0xFF, (bgrx >> 8) & 0xFF, bgrx & 0xFF));
    return pixels;
}

SIZE IconSize(HANDLE icon) {
    ICONINFO info{};
    if (!GetIconInfo(static_cast<HICON>(icon), &info))
        return SIZE{0, 0};
    SIZE size = BitmapSize(info.hbmColor ? info.hbmColor : info.hbmMask);
    if (!info.hbmColor)
        size.cy /= 2; // a monochrome icon's mask holds both halves
    // GetIconInfo makes both bitmaps for the caller, who has to delete them.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return size;
}

bool ImageIsAlive(HANDLE image) {
    return GetObjectType(image) == OBJ_BITMAP || IconAlive(static_cast<HICON>(image));
}

std::vector<COLORREF> DrawnIconPixels(HANDLE icon, int width, int height, COLORREF background) {
    const HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    // Made from the display DC, since a new memory DC holds a one-pixel monochrome bitmap and
    // would yield a monochrome canvas.
    const HBITMAP canvas = CreateCompatibleBitmap(display, width, height);
    const HDC dc = CreateCompatibleDC(display);
    const HGDIOBJ previous = SelectObject(dc, canvas);
    const HBRUSH brush = CreateSolidBrush(background);
    const RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    std::vector<COLORREF> pixels;
    if (DrawIconEx(dc, 0, 0, static_cast<HICON>(icon), width, height, 0, nullptr, DI_NORMAL))
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(GetPixel(dc, x, y));
    // The canvas has to leave the DC before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(brush);
    DeleteDC(dc);
    DeleteObject(canvas);
    DeleteDC(display);
    return pixels;
}

HANDLE Decode(int slot, const std::vector<BYTE>& data) {
    const GuardedBytes copy(static_cast<DWORD>(data.size()));
    if (!copy.Data()) {
        ADD_FAILURE() << "no guarded copy of the data";
        return nullptr;
    }
    std::memcpy(copy.Data(), data.data(), data.size());
    return DecodeImageSlot(slot, copy.Data(), copy.Size());
}
