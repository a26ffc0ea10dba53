// Toolkit images: the image slot table and the decoding of BMP and ICO file
// images held in memory. An image slot owns its image; whoever else holds the
// handle only refers to it.
//
// The data's length comes with it, and every offset and size its headers name
// is checked against that length before anything is read through it: the
// decode must never read past the data, whatever the headers say.
#include "scoped_gdi.h"
#include "toolkit.h"
#include "toolkit_state.h"

#include <cstring>

namespace {

// Offsets into the file images, as the BMP and ICO formats lay them out.
constexpr DWORD kBmpSignatureSize = 2;
constexpr int kBmpPixelOffsetField = 10;
constexpr int kBmpInfoHeader = 14;
constexpr int kBmpWidthField = 18;
constexpr int kBmpHeightField = 22;
constexpr DWORD kBitFieldsMaskBytes = 3 * sizeof(DWORD); // after a plain info header
constexpr int kIcoTypeField = 2;
constexpr int kIcoFirstEntrySizeField = 14;
constexpr int kIcoFirstEntryOffsetField = 18;
constexpr DWORD kIcoFirstEntryEnd = 22; // the directory and its first entry
constexpr WORD kIcoTypeIcon = 1;
constexpr DWORD kIconResourceVersion = 0x00030000;
// A 16-bit icon that CreateIconFromResourceEx refused is not retried.
constexpr WORD kNoFallbackBitCount = 16;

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

// Grows the table to hold `slot` and releases what the slot holds; nullptr
// when the table can't grow.
HANDLE* EmptiedSlot(int slot) {
    SlotTable& table = Toolkit().imageTable;
    if (!EnsureSlot(table, slot))
        return nullptr;
    HANDLE* held = SlotAt<HANDLE>(table, slot);
    ReleaseImage(*held);
    return held;
}

// Makes a black bitmap of the display's pixel format in `slot`.
HBITMAP NewSlotBitmap(int slot, int width, int height) {
    HANDLE* const emptied = EmptiedSlot(slot);
    if (!emptied)
        return nullptr;
    const ScopedCreatedDC display(CreateDCA("DISPLAY", nullptr, nullptr, nullptr));
    if (!display)
        return nullptr;
    const HBITMAP bitmap = CreateCompatibleBitmap(display, width, height);
    if (!bitmap)
        return nullptr;
    *emptied = bitmap;
    const ScopedCreatedDC memory(CreateCompatibleDC(nullptr));
    if (memory) {
        const ScopedHdcSelect selected(memory, bitmap);
        const RECT all{0, 0, width, height};
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    return bitmap;
}

// Bytes of the colour table SetDIBits reads after an info header, or -1 for
// a pixel format whose rows can't be measured from the headers (compressed),
// run-length coded 8-bit data aside: its length is the header's image size.
LONGLONG ColourTableBytes(const BITMAPINFOHEADER& header) {
    switch (header.biBitCount) {
    case 1:
    case 4:
    case 8:
        if (header.biCompression != BI_RGB &&
            !(header.biBitCount == 8 && header.biCompression == BI_RLE8))
            return -1;
        return LONGLONG(header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount) *
               sizeof(RGBQUAD);
    case 16:
    case 32:
        if (header.biCompression == BI_BITFIELDS)
            return header.biSize == sizeof header ? kBitFieldsMaskBytes : 0;
        return header.biCompression == BI_RGB ? 0 : -1;
    case 24:
        return header.biCompression == BI_RGB ? 0 : -1;
    default:
        return -1;
    }
}

// Whether everything SetDIBits will read of a BMP lies inside its `size`
// bytes: the info header, its colour table and height rows of pixels at the
// pixel data offset. Top-down bitmaps (a negative height) are not decoded:
// the height is handed on as a row count. All sums are in 64 bits, where no
// header value can make them wrap.
bool BitmapFitsItsData(const BYTE* data, DWORD size) {
    if (size < kBmpInfoHeader + sizeof(BITMAPINFOHEADER))
        return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, data + kBmpInfoHeader, sizeof header);
    if (header.biSize < sizeof header || header.biSize > size - kBmpInfoHeader)
        return false; // a smaller (core) header has its fields elsewhere
    if (header.biWidth <= 0 || header.biHeight <= 0)
        return false;
    const LONGLONG table = ColourTableBytes(header);
    if (table < 0 || kBmpInfoHeader + header.biSize + table > size)
        return false;
    const DWORD pixels = ReadField<DWORD>(data, kBmpPixelOffsetField);
    if (pixels > size)
        return false;
    // Runs are read up to the image size and no further, wherever they end.
    if (header.biCompression == BI_RLE8)
        return header.biSizeImage > 0 && header.biSizeImage <= size - pixels;
    // Rows are padded to whole 32-bit words.
    const ULONGLONG stride = (ULONGLONG(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    return stride <= (size - pixels) / ULONGLONG(header.biHeight);
}

HANDLE DecodeBitmap(int slot, const BYTE* data, DWORD size) {
    if (!BitmapFitsItsData(data, size)) {
        EmptiedSlot(slot); // as when no bitmap can be made: "BM" data never keeps the old image
        return nullptr;
    }
    const LONG width = ReadField<LONG>(data, kBmpWidthField);
    const LONG height = ReadField<LONG>(data, kBmpHeightField);
    const HBITMAP bitmap = NewSlotBitmap(slot, width, height);
    if (!bitmap)
        return nullptr;
    const ScopedCreatedDC memory(CreateCompatibleDC(nullptr));
    if (!memory)
        return nullptr; // the slot keeps its black bitmap
    // Converted to the display's format once, here, so that showing it later
    // costs no conversion.
    // The height was checked positive above, so the row count is exact.
    SetDIBits(memory, bitmap, 0, static_cast<UINT>(height),
              data + ReadField<DWORD>(data, kBmpPixelOffsetField),
              reinterpret_cast<const BITMAPINFO*>(data + kBmpInfoHeader), DIB_RGB_COLORS);
    return bitmap;
}

HANDLE DecodeIcon(int slot, const BYTE* data, DWORD dataSize) {
    if (dataSize < kIcoFirstEntryEnd || ReadField<WORD>(data, 0) != 0 ||
        ReadField<WORD>(data, kIcoTypeField) != kIcoTypeIcon)
        return nullptr;
    // Only the first directory entry is used, whatever the image count says.
    const DWORD size = ReadField<DWORD>(data, kIcoFirstEntrySizeField);
    const DWORD offset = ReadField<DWORD>(data, kIcoFirstEntryOffsetField);
    if (size < sizeof(BITMAPINFOHEADER))
        return nullptr; // too short to hold the image header it must begin with
    if (offset > dataSize || size > dataSize - offset)
        return nullptr;
    // The icon functions want the image on its own, aligned as a resource is.
    const HANDLE heap = Toolkit().heap;
    auto* buffer = static_cast<BYTE*>(HeapAlloc(heap, 0, size));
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
    HeapFree(heap, 0, buffer);
    if (!icon)
        return nullptr;
    HANDLE* const held = EmptiedSlot(slot);
    if (!held) {
        DestroyIcon(icon);
        return nullptr;
    }
    *held = icon;
    return icon;
}

} // namespace

bool CreateImageTable() {
    SlotTable& table = Toolkit().imageTable;
    if (table.entries)
        return true;
    return CreateSlotTable(table, kInitialImageSlots, sizeof(HANDLE), kImageSlotGrowth);
}

void ReleaseImageSlots() {
    const SlotTable& table = Toolkit().imageTable;
    for (int slot = 0; slot < table.count; ++slot)
        ReleaseImage(*SlotAt<HANDLE>(table, slot));
}

HANDLE DecodeImageSlot(int slot, const BYTE* data, DWORD size) {
    if (!data || !Toolkit().heap)
        return nullptr;
    // Data that starts with "BM" is a bitmap, even when decoding it fails.
    if (size >= kBmpSignatureSize && data[0] == 'B' && data[1] == 'M')
        return DecodeBitmap(slot, data, size);
    return DecodeIcon(slot, data, size);
}

int ImageSlotCount() {
    return Toolkit().imageTable.count;
}

HANDLE ImageSlotHandle(int slot) {
    const HANDLE* held = SlotAt<HANDLE>(Toolkit().imageTable, slot);
    return held ? *held : nullptr;
}
