// Toolkit images: the image slot table and the decoding of BMP and ICO file
// images held in memory. An image slot owns its image; whoever else holds the
// handle only refers to it.
#include "toolkit.h"
#include "toolkit_tables.h"

#include <cstring>

namespace {

// Offsets into the file images, as the BMP and ICO formats lay them out.
constexpr int kBmpPixelOffsetField = 10;
constexpr int kBmpInfoHeader = 14;
constexpr int kBmpWidthField = 18;
constexpr int kBmpHeightField = 22;
constexpr int kIcoTypeField = 2;
constexpr int kIcoFirstEntrySizeField = 14;
constexpr int kIcoFirstEntryOffsetField = 18;
constexpr WORD kIcoTypeIcon = 1;
constexpr DWORD kIconResourceVersion = 0x00030000;
// A 16-bit icon that CreateIconFromResourceEx refused is not retried.
constexpr WORD kNoFallbackBitCount = 16;

SlotTable imageTable;

template <typename T> T ReadField(const BYTE* data, int offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

void ReleaseImage(HANDLE& image) {
    if (!image)
        return;
    if (GetObjectType(image) == OBJ_BITMAP)
        DeleteObject(image);
    else
        DestroyIcon(static_cast<HICON>(image));
    image = nullptr;
}

// Makes a black bitmap of the display's pixel format in `slot`.
HBITMAP NewSlotBitmap(int slot, int width, int height) {
    if (!EnsureSlot(imageTable, slot))
        return nullptr;
    HANDLE& held = *SlotAt<HANDLE>(imageTable, slot);
    ReleaseImage(held);
    const HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    if (!display)
        return nullptr;
    const HBITMAP bitmap = CreateCompatibleBitmap(display, width, height);
    if (bitmap) {
        held = bitmap;
        if (const HDC memory = CreateCompatibleDC(nullptr)) {
            const HGDIOBJ previous = SelectObject(memory, bitmap);
            const RECT all{0, 0, width, height};
            FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            SelectObject(memory, previous);
            DeleteDC(memory);
        }
    }
    DeleteDC(display);
    return bitmap;
}

HANDLE DecodeBitmap(int slot, const BYTE* data) {
    const LONG width = ReadField<LONG>(data, kBmpWidthField);
    const LONG height = ReadField<LONG>(data, kBmpHeightField);
    const HBITMAP bitmap = NewSlotBitmap(slot, width, height);
    if (!bitmap)
        return nullptr;
    const HDC memory = CreateCompatibleDC(nullptr);
    if (!memory)
        return nullptr; // the slot keeps its black bitmap
    // Converted to the display's format once, here, so that showing it later
    // costs no conversion.
    SetDIBits(memory, bitmap, 0, height, data + ReadField<DWORD>(data, kBmpPixelOffsetField),
              reinterpret_cast<const BITMAPINFO*>(data + kBmpInfoHeader), DIB_RGB_COLORS);
    DeleteDC(memory);
    return bitmap;
}

HANDLE DecodeIcon(int slot, const BYTE* data) {
    if (ReadField<WORD>(data, 0) != 0 || ReadField<WORD>(data, kIcoTypeField) != kIcoTypeIcon)
        return nullptr;
    // Only the first directory entry is used, whatever the image count says.
    const DWORD size = ReadField<DWORD>(data, kIcoFirstEntrySizeField);
    const DWORD offset = ReadField<DWORD>(data, kIcoFirstEntryOffsetField);
    if (size < sizeof(BITMAPINFOHEADER))
        return nullptr; // too short to hold the image header it must begin with
    // The icon functions want the image on its own, aligned as a resource is.
    auto* buffer = static_cast<BYTE*>(HeapAlloc(toolkitHeap, 0, size));
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, data + offset, size);
    BITMAPINFOHEADER header;
    std::memcpy(&header, buffer, sizeof header);
    // The image header counts colour rows and mask rows together.
    HICON icon = CreateIconFromResourceEx(buffer, size, TRUE, kIconResourceVersion, header.biWidth,
                                          header.biHeight / 2, 0);
    if (!icon && header.biBitCount != kNoFallbackBitCount)
        icon = CreateIconFromResource(buffer, size, TRUE, kIconResourceVersion);
    HeapFree(toolkitHeap, 0, buffer);
    if (!icon)
        return nullptr;
    if (!EnsureSlot(imageTable, slot)) {
        DestroyIcon(icon);
        return nullptr;
    }
    HANDLE& held = *SlotAt<HANDLE>(imageTable, slot);
    ReleaseImage(held);
    held = icon;
    return icon;
}

} // namespace

bool CreateImageTable() {
    if (imageTable.entries)
        return true;
    return CreateSlotTable(imageTable, kInitialImageSlots, sizeof(HANDLE), kImageSlotGrowth);
}

void ForgetImageSlots(bool release) {
    if (release)
        for (int slot = 0; slot < imageTable.count; ++slot)
            ReleaseImage(*SlotAt<HANDLE>(imageTable, slot));
    imageTable = SlotTable{};
}

HANDLE DecodeImageSlot(int slot, const BYTE* data) {
    if (!data || !toolkitHeap)
        return nullptr;
    // Data that starts with "BM" is a bitmap, even when decoding it fails.
    if (data[0] == 'B' && data[1] == 'M')
        return DecodeBitmap(slot, data);
    return DecodeIcon(slot, data);
}

int ImageSlotCount() {
    return imageTable.count;
}

HANDLE ImageSlotHandle(int slot) {
    const HANDLE* held = SlotAt<HANDLE>(imageTable, slot);
    return held ? *held : nullptr;
}
