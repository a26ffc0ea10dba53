// The toolkit on its own: how DecodeImageSlot treats data it can't or mustn't
// decode, the scoped GDI helpers the decoding is written with, and the
// toolkit's windows: where the flags place them, the menu and size events,
// and the full registry of work for a window's thread.
// White-box: the toolkit runs inside this program, each test on a heap of its
// own.
#include "toolkit/scoped_gdi.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_state.h" // kMaxWorkRoutines

#include "support/file_images.h"
#include "support/process_usage.h"
#include "support/test_heap.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

// --- small file images built here ----------------------------------------------

template <typename T> void Append(std::vector<BYTE>& out, T value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void AppendInfoHeader(std::vector<BYTE>& out, LONG width, LONG height, DWORD imageSize,
                      LONG pixelsPerMetre) {
    Append<DWORD>(out, sizeof(BITMAPINFOHEADER));
    Append<LONG>(out, width);
    Append<LONG>(out, height);
    Append<WORD>(out, 1);  // planes
    Append<WORD>(out, 24); // bits per pixel
    Append<DWORD>(out, BI_RGB);
    Append<DWORD>(out, imageSize);
    Append<LONG>(out, pixelsPerMetre);
    Append<LONG>(out, pixelsPerMetre);
    Append<DWORD>(out, 0); // colours used
    Append<DWORD>(out, 0); // important colours
}

void AppendSolidRows(std::vector<BYTE>& out, LONG width, LONG height, COLORREF colour) {
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            out.push_back(GetBValue(colour));
            out.push_back(GetGValue(colour));
            out.push_back(GetRValue(colour));
        }
        out.resize(out.size() + RowStride(width) - width * 3, 0);
    }
}

// A 24-bit BMP file image of one colour.
std::vector<BYTE> SolidBmp(LONG width, LONG height, COLORREF colour) {
    const DWORD imageSize = RowStride(width) * height;
    std::vector<BYTE> out{'B', 'M'};
    Append<DWORD>(out, kBmpHeadersSize + imageSize);
    Append<DWORD>(out, 0); // both reserved words
    Append<DWORD>(out, kBmpHeadersSize);
    AppendInfoHeader(out, width, height, imageSize, kPixelsPerMetre);
    AppendSolidRows(out, width, height, colour);
    return out;
}

// An 8-bit run-length coded BMP (BI_RLE8) of `width` x 2: the bottom row
// one run of `bottom`, the top row one run of `top`, as the skin painter
// codes the larger scales' art.
std::vector<BYTE> TwoRowRle8Bmp(BYTE width, COLORREF bottom, COLORREF top) {
    const std::vector<BYTE> runs{width, 0, 0, 0, width, 1, 0, 1}; // runs, end of line, end of bitmap
    constexpr DWORD kColours = 2;
    const DWORD pixels = kBmpHeadersSize + kColours * sizeof(RGBQUAD);
    std::vector<BYTE> out{'B', 'M'};
    Append<DWORD>(out, pixels + DWORD(runs.size()));
    Append<DWORD>(out, 0);
    Append<DWORD>(out, pixels);
    Append<DWORD>(out, sizeof(BITMAPINFOHEADER));
    Append<LONG>(out, width);
    Append<LONG>(out, 2);
    Append<WORD>(out, 1);
    Append<WORD>(out, 8);
    Append<DWORD>(out, BI_RLE8);
    Append<DWORD>(out, DWORD(runs.size()));
    Append<LONG>(out, kPixelsPerMetre);
    Append<LONG>(out, kPixelsPerMetre);
    Append<DWORD>(out, kColours);
    Append<DWORD>(out, 0);
    for (COLORREF colour : {bottom, top})
        Append<RGBQUAD>(out, RGBQUAD{GetBValue(colour), GetGValue(colour), GetRValue(colour), 0});
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}
constexpr size_t kBmpImageSizeField = 34;

struct IconImage {
    BYTE size; // square, at most 32
    COLORREF colour;
};

constexpr WORD kCursorType = 2;
constexpr DWORD kIconDirSize = 6;
constexpr DWORD kIconEntrySize = 16;
constexpr DWORD kIconMaskStride = 4; // one bit per pixel, rows padded to 32 bits
constexpr size_t kIconFirstEntrySizeField = 14;
constexpr size_t kIconFirstImage = kIconDirSize + kIconEntrySize; // of a one-entry file

DWORD IconImageSize(const IconImage& image) {
    return sizeof(BITMAPINFOHEADER) + (RowStride(image.size) + kIconMaskStride) * image.size;
}

// An ICO file image with one opaque 24-bit image per entry, each of one
// colour. The images are stored in reverse order of their entries, so that the
// first entry's image is the last thing in the file.
std::vector<BYTE> SolidIco(const std::vector<IconImage>& images, WORD type = kIconType) {
    std::vector<BYTE> out;
    Append<WORD>(out, 0);
    Append<WORD>(out, type);
    Append<WORD>(out, WORD(images.size()));
    DWORD end = kIconDirSize + kIconEntrySize * DWORD(images.size());
    for (const IconImage& image : images)
        end += IconImageSize(image);
    for (const IconImage& image : images) {
        const DWORD size = IconImageSize(image);
        end -= size;
        out.push_back(image.size);
        out.push_back(image.size);
        out.push_back(0); // colour count
        out.push_back(0); // reserved
        Append<WORD>(out, 1);
        Append<WORD>(out, 24);
        Append<DWORD>(out, size);
        Append<DWORD>(out, end);
    }
    for (size_t i = images.size(); i-- > 0;) {
        const IconImage& image = images[i];
        AppendInfoHeader(out, image.size, 2 * image.size, RowStride(image.size) * image.size, 0);
        AppendSolidRows(out, image.size, image.size, image.colour);
        out.resize(out.size() + kIconMaskStride * image.size, 0); // all opaque
    }
    return out;
}

// --- fixtures -------------------------------------------------------------------

// A started toolkit on a fresh heap, stopped again after the test.
class StartedToolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(heap_.Get(), nullptr);
        ASSERT_TRUE(StartToolkit(heap_.Get(), GetModuleHandleA(nullptr)));
    }
    void TearDown() override { StopToolkit(); }

  private:
    TestHeap heap_;
};

class ImageSlots : public StartedToolkit {};

// --- DecodeImageSlot on data of its own -------------------------------------------

constexpr int kOccupiedSlot = 3;
constexpr int kSlotAboveTable = 50;

TEST_F(ImageSlots, DecodedImagesAreWhatTheirDataSays) {
    const std::vector<BYTE> bmp = SolidBmp(3, 2, RGB(10, 20, 30));
    const HANDLE bitmap = Decode(kOccupiedSlot, bmp);
    ASSERT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
    EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), bitmap);
    EXPECT_EQ(BitmapPixels(bitmap), std::vector<COLORREF>(6, RGB(10, 20, 30)));

    const std::vector<BYTE> coded = TwoRowRle8Bmp(3, RGB(1, 2, 3), RGB(200, 100, 50));
    const HANDLE runs = Decode(kOccupiedSlot + 2, coded);
    ASSERT_EQ(GetObjectType(runs), DWORD(OBJ_BITMAP));
    EXPECT_EQ(BitmapPixels(runs),
              (std::vector<COLORREF>{RGB(200, 100, 50), RGB(200, 100, 50), RGB(200, 100, 50),
                                     RGB(1, 2, 3), RGB(1, 2, 3), RGB(1, 2, 3)}))
        << "run-length coded rows, top row first";

    const std::vector<BYTE> ico = SolidIco({{16, RGB(40, 50, 60)}});
    const HANDLE icon = Decode(kOccupiedSlot + 1, ico);
    EXPECT_EQ(ImageSlotHandle(kOccupiedSlot + 1), icon);
    const SIZE size = IconSize(icon);
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(size.cy, 16);
    EXPECT_EQ(DrawnIconPixels(icon, 16, 16, RGB(255, 255, 255)),
              std::vector<COLORREF>(16 * 16, RGB(40, 50, 60)));
}

// An image slot releases what it held when it receives a new image, a bitmap
// with DeleteObject and an icon with DestroyIcon, whichever kind comes next.
TEST_F(ImageSlots, ReusedSlotReleasesWhatItHeld) {
    const std::vector<BYTE> bmp = SolidBmp(4, 4, RGB(1, 2, 3));
    const std::vector<BYTE> ico = SolidIco({{16, RGB(4, 5, 6)}});
    const std::vector<BYTE>* kSequence[] = {&bmp, &bmp, &ico, &ico, &bmp};
    HANDLE previous = nullptr;
    for (const std::vector<BYTE>* data : kSequence) {
        const HANDLE image = Decode(kOccupiedSlot, *data);
        ASSERT_TRUE(ImageIsAlive(image));
        EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), image);
        if (previous) {
            EXPECT_FALSE(ImageIsAlive(previous));
        }
        previous = image;
    }
}

TEST_F(ImageSlots, IconWithSeveralEntriesDecodesTheFirst) {
    struct Case {
        IconImage first;
        IconImage second;
    };
    const Case kCases[] = {
        {{16, RGB(200, 30, 30)}, {32, RGB(30, 30, 200)}},
        {{32, RGB(30, 30, 200)}, {16, RGB(200, 30, 30)}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "first entry " << int(c.first.size) << " px");
        const std::vector<BYTE> ico = SolidIco({c.first, c.second});
        const HANDLE icon = Decode(kOccupiedSlot, ico);
        ASSERT_TRUE(IconAlive(static_cast<HICON>(icon)));
        const SIZE size = IconSize(icon);
        EXPECT_EQ(size.cx, c.first.size);
        EXPECT_EQ(size.cy, c.first.size);
        EXPECT_EQ(DrawnIconPixels(icon, c.first.size, c.first.size, RGB(255, 255, 255)),
                  std::vector<COLORREF>(size_t(c.first.size) * c.first.size, c.first.colour));
    }
}

// A damaged image: its bytes, handed over with their length (a cut image is
// simply shorter than its headers say).
struct DamagedImage {
    const char* name;
    std::vector<BYTE> data;
};

// Bitmaps whose headers name sizes or offsets their data can't hold, and
// headers SetDIBits would read differently from the decode: each must be
// refused without a byte beyond the data being read.
std::vector<DamagedImage> DamagedBitmaps() {
    const std::vector<BYTE> bmp = SolidBmp(3, 2, RGB(9, 9, 9)); // rows of 12 bytes
    constexpr size_t kInfoSizeField = 14, kBitCountField = 28, kCompressionField = 30;
    constexpr size_t kColoursUsedField = 46;
    const std::vector<BYTE> eightBit = With<WORD>(bmp, kBitCountField, 8);
    const std::vector<BYTE> rle8 = TwoRowRle8Bmp(3, RGB(1, 2, 3), RGB(4, 5, 6));
    const size_t kRle8Pixels = kBmpHeadersSize + 2 * sizeof(RGBQUAD);
    return {
        {"cut inside its last pixel row", Cut(bmp, bmp.size() - 1)},
        {"cut inside the info header", Cut(bmp, kBmpHeadersSize - 1)},
        {"cut before the height", Cut(bmp, kBmpHeightField + 2)},
        {"nothing but its signature", Cut(bmp, 2)},
        {"pixel data at the very end", With<DWORD>(bmp, kBmpPixelOffsetField, DWORD(bmp.size()))},
        {"pixel data one byte late", With<DWORD>(bmp, kBmpPixelOffsetField, kBmpHeadersSize + 1)},
        {"pixel data offset that wraps", With<DWORD>(bmp, kBmpPixelOffsetField, 0xFFFFFFF0)},
        {"one row more than the data holds", With<LONG>(bmp, kBmpHeightField, 3)},
        {"wider than its rows", With<LONG>(bmp, kBmpWidthField, 5)},
        {"negative height (top-down)", With<LONG>(bmp, kBmpHeightField, -2)},
        {"most negative height", With<LONG>(bmp, kBmpHeightField, LONG(0x80000000))},
        {"zero height", With<LONG>(bmp, kBmpHeightField, 0)},
        {"zero width", With<LONG>(bmp, kBmpWidthField, 0)},
        {"negative width", With<LONG>(bmp, kBmpWidthField, -3)},
        // 0x55555556 pixels of 3 bytes make 2 bytes in 32 bits.
        {"row bytes that wrap 32 bits", With<LONG>(bmp, kBmpWidthField, 0x55555556)},
        // Rows of 0x40000004 bytes, 4 of them, make 16 bytes in 32 bits.
        {"rows times height that wrap 32 bits",
         With<LONG>(With<LONG>(bmp, kBmpWidthField, 0x15555556), kBmpHeightField, 4)},
        {"width no display can hold", With<LONG>(bmp, kBmpWidthField, 0x10000000)},
        {"height no display can hold", With<LONG>(bmp, kBmpHeightField, 0x10000000)},
        {"40000 x 40000",
         With<LONG>(With<LONG>(bmp, kBmpWidthField, 40000), kBmpHeightField, 40000)},
        {"info header longer than the data", With<DWORD>(bmp, kInfoSizeField, 1000)},
        {"12-byte core header", With<DWORD>(bmp, kInfoSizeField, 12)},
        {"8-bit rows without their colour table", eightBit},
        {"colour count that wraps 32 bits", With<DWORD>(eightBit, kColoursUsedField, 0x40000000)},
        {"run-length compressed", With<DWORD>(eightBit, kCompressionField, BI_RLE8)},
        // Runs are read as far as the image size says, wherever they end.
        {"runs longer than the data",
         With<DWORD>(rle8, kBmpImageSizeField, DWORD(rle8.size() - kRle8Pixels + 1))},
        {"runs of no length", With<DWORD>(rle8, kBmpImageSizeField, 0)},
        {"runs whose length wraps 32 bits", With<DWORD>(rle8, kBmpImageSizeField, 0xFFFFFFF0)},
        {"4-bit runs", With<DWORD>(With<WORD>(rle8, kBitCountField, 4), kCompressionField, BI_RLE4)},
        {"no known pixel size", With<WORD>(bmp, kBitCountField, 7)},
    };
}

// Data that starts with "BM" is decoded as a bitmap or not at all. A bitmap
// that can't be made, or whose data can't hold what its headers say, leaves
// its image slot empty (the slot is grown and cleared whatever the data),
// which is how the bitmap path shows itself: data refused as an icon leaves
// the slot as it was.
TEST_F(ImageSlots, BitmapDataThatFailsGivesNothingAndEmptiesTheSlot) {
    for (const DamagedImage& damaged : DamagedBitmaps()) {
        SCOPED_TRACE(damaged.name);
        const std::vector<BYTE> bmp = SolidBmp(2, 2, RGB(9, 9, 9));
        const HANDLE held = Decode(kOccupiedSlot, bmp);
        ASSERT_TRUE(ImageIsAlive(held));
        EXPECT_EQ(Decode(kOccupiedSlot, damaged.data), nullptr);
        EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), nullptr);
        EXPECT_FALSE(ImageIsAlive(held));

        const int countBefore = ImageSlotCount();
        const int slot = countBefore + kSlotAboveTable;
        EXPECT_EQ(Decode(slot, damaged.data), nullptr);
        EXPECT_EQ(ImageSlotCount(), slot + kImageSlotGrowth);
        EXPECT_EQ(ImageSlotHandle(slot), nullptr);
    }
}

// Data that is no icon (a cursor, a non-zero reserved word, too short for a
// directory), an icon whose directory points outside the data, and an icon
// Windows can't make (its image too short for its rows, an image header of
// no known kind). Each gives 0, and neither the slot nor the table is touched.
std::vector<DamagedImage> DamagedIcons() {
    const std::vector<BYTE> ico = SolidIco({{16, RGB(1, 1, 1)}});
    constexpr size_t kIconFirstEntryOffsetField = 18;
    return {
        {"cursor", SolidIco({{16, RGB(1, 1, 1)}}, kCursorType)},
        {"reserved word 1", With<WORD>(ico, 0, 1)},
        {"no bytes at all", {}},
        {"cut inside its directory entry", Cut(ico, kIconFirstImage - 2)},
        {"cut inside its image", Cut(ico, ico.size() - 1)},
        {"image at the very end", With<DWORD>(ico, kIconFirstEntryOffsetField, DWORD(ico.size()))},
        {"image offset that wraps", With<DWORD>(ico, kIconFirstEntryOffsetField, 0xFFFFFFF0)},
        {"image longer than the data",
         With<DWORD>(ico, kIconFirstEntrySizeField, DWORD(ico.size()))},
        {"image size that wraps with its offset",
         With<DWORD>(ico, kIconFirstEntrySizeField, 0xFFFFFFF0)},
        {"image shorter than its rows",
         With<DWORD>(ico, kIconFirstEntrySizeField, sizeof(BITMAPINFOHEADER))},
        {"unknown image header", With<DWORD>(ico, kIconFirstImage, 99)},
    };
}

TEST_F(ImageSlots, IconDataThatFailsGivesNothingAndLeavesTheSlotAlone) {
    const std::vector<BYTE> bmp = SolidBmp(2, 2, RGB(9, 9, 9));
    const std::vector<BYTE> ico = SolidIco({{16, RGB(7, 7, 7)}});
    for (const DamagedImage& damaged : DamagedIcons())
        for (const std::vector<BYTE>* held : {&bmp, &ico}) {
            SCOPED_TRACE(testing::Message()
                         << damaged.name << (held == &bmp ? " over a bitmap" : " over an icon"));
            const HANDLE image = Decode(kOccupiedSlot, *held);
            ASSERT_TRUE(ImageIsAlive(image));
            EXPECT_EQ(Decode(kOccupiedSlot, damaged.data), nullptr);
            EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), image);
            EXPECT_TRUE(ImageIsAlive(image));

            const int countBefore = ImageSlotCount();
            EXPECT_EQ(Decode(countBefore + kSlotAboveTable, damaged.data), nullptr);
            EXPECT_EQ(ImageSlotCount(), countBefore);
        }
}

// Null data is refused whatever length comes with it, and touches nothing.
TEST_F(ImageSlots, NullDataGivesNothingAndLeavesTheSlotAlone) {
    const std::vector<BYTE> bmp = SolidBmp(2, 2, RGB(9, 9, 9));
    const std::vector<BYTE> ico = SolidIco({{16, RGB(7, 7, 7)}});
    for (const std::vector<BYTE>* held : {&bmp, &ico})
        for (DWORD size : {DWORD(0), DWORD(100), DWORD(0xFFFFFFFF)}) {
            SCOPED_TRACE(testing::Message() << size << " bytes"
                                            << (held == &bmp ? " over a bitmap" : " over an icon"));
            const HANDLE image = Decode(kOccupiedSlot, *held);
            ASSERT_TRUE(ImageIsAlive(image));
            EXPECT_EQ(DecodeImageSlot(kOccupiedSlot, nullptr, size), nullptr);
            EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), image);
            EXPECT_TRUE(ImageIsAlive(image));
            const int countBefore = ImageSlotCount();
            EXPECT_EQ(DecodeImageSlot(countBefore + kSlotAboveTable, nullptr, size), nullptr);
            EXPECT_EQ(ImageSlotCount(), countBefore);
        }
}

TEST_F(ImageSlots, SlotFarAboveTheTableGrowsItToThatNumberPlusTen) {
    const std::vector<BYTE> bmp = SolidBmp(2, 2, RGB(9, 9, 9));
    const std::vector<BYTE> ico = SolidIco({{16, RGB(7, 7, 7)}});
    struct Case {
        int slot;
        const std::vector<BYTE>* data;
        int countAfter;
    };
    const Case kCases[] = {
        {kInitialImageSlots - 1, &bmp, kInitialImageSlots}, // fits: no growth
        {kInitialImageSlots, &bmp, kInitialImageSlots + kImageSlotGrowth},
        {200, &ico, 200 + kImageSlotGrowth},
        {150, &bmp, 200 + kImageSlotGrowth}, // below the grown count: no growth
        {1000, &bmp, 1000 + kImageSlotGrowth},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "image slot " << c.slot);
        const HANDLE image = Decode(c.slot, *c.data);
        ASSERT_TRUE(ImageIsAlive(image));
        EXPECT_EQ(ImageSlotCount(), c.countAfter);
        EXPECT_EQ(ImageSlotHandle(c.slot), image);
    }
    // Slots from before the growth keep their images.
    EXPECT_TRUE(ImageIsAlive(ImageSlotHandle(kInitialImageSlots - 1)));
    EXPECT_TRUE(ImageIsAlive(ImageSlotHandle(200)));
}

// A slot number below zero names no slot: the image made for it isn't kept.
TEST_F(ImageSlots, NegativeSlotGivesNothing) {
    const std::vector<BYTE> bmp = SolidBmp(2, 2, RGB(9, 9, 9));
    const std::vector<BYTE> ico = SolidIco({{16, RGB(7, 7, 7)}});
    for (const std::vector<BYTE>* data : {&bmp, &ico}) {
        EXPECT_EQ(Decode(-1, *data), nullptr);
        EXPECT_EQ(ImageSlotCount(), kInitialImageSlots);
    }
}

// --- scoped GDI objects and selections -------------------------------------------

// Declared in the order the header asks for (DC, object, selection), the
// scopes undo everything: the DC's own bitmap is back in it, and the bitmap,
// deselected first, is deleted.
TEST(ScopedGdi, ScopesPutTheOldSelectionBackAndDeleteWhatTheyOwn) {
    HBITMAP bitmap = nullptr;
    HGDIOBJ before = nullptr;
    {
        const ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
        ASSERT_NE(dc.Get(), nullptr);
        before = GetCurrentObject(dc, OBJ_BITMAP);
        const ScopedGdiObj<HBITMAP> owned(CreateBitmap(2, 2, 1, 32, nullptr));
        bitmap = owned;
        ASSERT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
        {
            const ScopedHdcSelect selected(dc, bitmap);
            EXPECT_TRUE(selected);
            EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
        }
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), before);
        const ScopedHdcSelect again(dc, bitmap); // left selected: the scopes below undo it
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
    }
    EXPECT_EQ(GetObjectType(bitmap), 0u) << "the bitmap outlived its scope";
}

TEST(ScopedGdi, ReleasedObjectOutlivesItsScopeAndFailedSelectionUndoesNothing) {
    HBRUSH brush = nullptr;
    {
        ScopedGdiObj<HBRUSH> owned(CreateSolidBrush(RGB(1, 2, 3)));
        brush = owned.Release();
        EXPECT_EQ(owned.Get(), nullptr);
    }
    ASSERT_EQ(GetObjectType(brush), DWORD(OBJ_BRUSH));
    {
        const ScopedHdcSelect nowhere(nullptr, brush);
        EXPECT_FALSE(nowhere);
    }
    EXPECT_EQ(GetObjectType(brush), DWORD(OBJ_BRUSH));
    EXPECT_TRUE(DeleteObject(brush));
}

// --- toolkit windows: the centring flags, and the menu and size events ---------------

// A started toolkit, every window closed before it is stopped again.
class ToolkitWindow : public StartedToolkit {
  protected:
    void TearDown() override {
        EXPECT_TRUE(CloseAllWindows());
        StartedToolkit::TearDown();
    }

    // Every event WaitEvent hands out while the thread has messages queued.
    struct Event {
        LONG code;
        HWND window;
        WPARAM wParam;
    };
    static std::vector<Event> DrainEvents() {
        constexpr int kMaxEvents = 200; // a queue that never empties is a fault, not a hang
        std::vector<Event> events;
        MSG peeked;
        while (events.size() < kMaxEvents && PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE))
            events.push_back(Event{WaitEvent(), EventWindow(), EventWParam()});
        return events;
    }
};

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

POINT CentreOf(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

constexpr int kClientWidth = 200;
constexpr int kClientHeight = 100;
constexpr int kAskedX = 30;
constexpr int kAskedY = 40;

TEST_F(ToolkitWindow, FlagsGiveTheStyleVisibilityAndPlace) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    struct Case {
        const char* name;
        DWORD flags;
        bool caption;
        bool visible;
        bool centred; // on the screen; otherwise where asked
    };
    const Case kCases[] = {
        {"no flags", 0, true, true, false},
        {"WS_VISIBLE alone", WS_VISIBLE, true, false, false},
        {"a popup", WS_POPUP, false, true, false},
        {"centred on the screen", kCentreOnScreen, true, true, true},
        {"a popup centred on the screen", WS_POPUP | kCentreOnScreen, false, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const HWND window =
            OpenWindowSlot(1, kAskedX, kAskedY, kClientWidth, kClientHeight, c.flags, "probe");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(CurrentWindowHandle(), window);
        const LONG style = GetWindowLongA(window, GWL_STYLE);
        EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, c.caption);
        EXPECT_EQ(IsWindowVisible(window) != FALSE, c.visible);
        RECT client{};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, kClientWidth);
        EXPECT_EQ(client.bottom, kClientHeight);
        const RECT outer = WindowRect(window);
        if (c.centred) {
            const POINT centre = CentreOf(outer);
            EXPECT_NEAR(centre.x, CentreOf(screen).x, 1);
            EXPECT_NEAR(centre.y, CentreOf(screen).y, 1);
        } else {
            // The frame, grown around the client area, has its corner where asked.
            EXPECT_EQ(outer.left, kAskedX);
            EXPECT_EQ(outer.top, kAskedY);
        }
    }
}

TEST_F(ToolkitWindow, CentringOnTheActiveWindowNeedsOne) {
    const HWND under = OpenWindowSlot(1, 300, 200, 500, 400, WS_POPUP, "under");
    ASSERT_NE(under, nullptr);
    SetActiveWindow(under);
    ASSERT_EQ(GetActiveWindow(), under) << "the test needs an active window";
    const HWND over = OpenWindowSlot(2, kAskedX, kAskedY, kClientWidth, kClientHeight,
                                     kCentreOnActiveWindow, "over");
    ASSERT_NE(over, nullptr);
    const POINT centre = CentreOf(WindowRect(over));
    EXPECT_NEAR(centre.x, CentreOf(WindowRect(under)).x, 1);
    EXPECT_NEAR(centre.y, CentreOf(WindowRect(under)).y, 1);

    // With no active window the flag asks for nothing: the window opens where asked.
    SetActiveWindow(nullptr);
    ASSERT_EQ(GetActiveWindow(), nullptr);
    const HWND alone = OpenWindowSlot(3, kAskedX, kAskedY, kClientWidth, kClientHeight,
                                      kCentreOnActiveWindow, "alone");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(WindowRect(alone).left, kAskedX);
    EXPECT_EQ(WindowRect(alone).top, kAskedY);
}

// A command that comes from no control and is not Tab's is a menu event; a
// resize is reported once, as event 5, for the window and its size type.
TEST_F(ToolkitWindow, CommandsFromNoControlAreMenuEventsAndResizesComeLater) {
    constexpr WORD kMenuCommand = 1234;
    const HWND window =
        OpenWindowSlot(1, kAskedX, kAskedY, kClientWidth, kClientHeight, WS_POPUP, "events");
    ASSERT_NE(window, nullptr);
    DrainEvents();

    PostMessageA(window, WM_COMMAND, MAKEWPARAM(kMenuCommand, 0), 0);
    EXPECT_EQ(WaitEvent(), EventMenu);
    EXPECT_EQ(EventWindow(), window);
    EXPECT_EQ(LOWORD(EventWParam()), kMenuCommand);

    ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, kClientWidth * 2, kClientHeight * 2,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    const std::vector<Event> events = DrainEvents();
    int sizeEvents = 0;
    for (const Event& event : events)
        if (event.code == EventSize) {
            ++sizeEvents;
            EXPECT_EQ(event.window, window);
            EXPECT_EQ(event.wParam, WPARAM(SIZE_RESTORED));
        }
    EXPECT_EQ(sizeEvents, 1) << "one resize, one size event";
}

// kMaxWorkRoutines routines fill the registry of work that may run on a
// window's thread; asking for one more must stop the program and say why, not
// quietly leave the work undone (the assertions hold in the tested build).
template <int N> void RegisteredWork(LPARAM) {}

template <int... N> void PostEachRoutine(HWND window, std::integer_sequence<int, N...>) {
    (PostToWindowThread(window, RegisteredWork<N>, 0), ...);
}

TEST_F(ToolkitWindow, AFullWorkRegistryStopsWithASentence) {
    const HWND window =
        OpenWindowSlot(1, kAskedX, kAskedY, kClientWidth, kClientHeight, WS_POPUP, "registry");
    ASSERT_NE(window, nullptr);
    // Within what it holds, every routine is taken.
    std::thread([window] {
        PostEachRoutine(window, std::make_integer_sequence<int, kMaxWorkRoutines>());
    }).join();
    EXPECT_DEATH(std::thread([window] {
                     PostToWindowThread(window, RegisteredWork<kMaxWorkRoutines>, 0);
                 }).join(),
                 "the work registry is full");
}

} // namespace
