// The skin as the library carries and decodes it: the embedded file images
// field by field, what Windows makes of them, where LoadSkinImages stores each
// handle, how DecodeImageSlot treats data it can't or mustn't decode, and the
// scoped GDI helpers the decoding is written with; and the toolkit's windows:
// where the flags place them, the menu and size events, and the full registry
// of work for a window's thread.
// White-box: the toolkit and the segment meter run inside this program, each
// test on a heap of its own.
#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/scoped_gdi.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_state.h" // kMaxWorkRoutines

#include "support/meter_face.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// --- the 32 images ------------------------------------------------------------

constexpr COLORREF kManyColours = CLR_INVALID; // artwork: compared with its file instead
constexpr COLORREF kGreenUnlit = kGreenShades.unlit;
constexpr COLORREF kGreenLit = kGreenShades.lit;
constexpr COLORREF kRedUnlit = kTopSegmentShades.unlit;
constexpr COLORREF kRedLit = kTopSegmentShades.lit;
constexpr COLORREF kYellowUnlit = kYellowShades.unlit;
constexpr COLORREF kYellowLit = kYellowShades.lit;

struct SkinImage {
    LONG width;
    LONG height;
    COLORREF colour; // the one colour of every pixel of a segment image
};

// Indexed by image slot.
constexpr SkinImage kSkinImages[kSkinImageCount] = {
    {95, 127, kManyColours}, {370, 35, kManyColours}, {79, 127, kManyColours},
    {370, 49, kManyColours}, {370, 27, kManyColours}, {24, 7, kGreenUnlit},
    {36, 7, kGreenUnlit},    {64, 7, kGreenUnlit},    {74, 7, kGreenUnlit},
    {52, 7, kGreenUnlit},    {54, 7, kGreenUnlit},    {54, 7, kRedUnlit},
    {24, 7, kGreenLit},      {36, 7, kGreenLit},      {64, 7, kGreenLit},
    {74, 7, kGreenLit},      {52, 7, kGreenLit},      {54, 7, kGreenLit},
    {54, 7, kRedLit},        {24, 7, kYellowUnlit},   {36, 7, kYellowUnlit},
    {64, 7, kYellowUnlit},   {74, 7, kYellowUnlit},   {52, 7, kYellowUnlit},
    {54, 7, kYellowUnlit},   {24, 7, kYellowLit},     {36, 7, kYellowLit},
    {64, 7, kYellowLit},     {74, 7, kYellowLit},     {52, 7, kYellowLit},
    {54, 7, kYellowLit},     {32, 32, kManyColours},
};
constexpr int kIconSlot = 31;
constexpr int kFirstSegmentSlot = 5;
constexpr int kSlotsAfterLoad = 41; // grown once, by the icon's slot 31

// Where LoadSkinImages puts each handle: the image each piece shows, and the
// slots of the two segment image tables.
struct NamedImage {
    Piece piece;
    int imageSlot;
    const char* name;
};
constexpr NamedImage kNamedImages[] = {
    {Piece::LeftPanel, 0, "left panel"},     {Piece::TopScale, 1, "top scale"},
    {Piece::RightPanel, 2, "right panel"},   {Piece::DbScale, 3, "dB scale"},
    {Piece::BottomScale, 4, "bottom scale"}, {Piece::CloseButton, kIconSlot, "close button"},
};
struct TableRun {
    bool lit;
    const char* name;
    int firstTableSlot;
    int firstImageSlot;
    int length;
};
constexpr TableRun kTableRuns[] = {
    {false, "unlitImages", 1, 5, 7},
    {true, "litImages", 1, 12, 7},
    {false, "unlitImages", 8, 19, 6},
    {true, "litImages", 8, 25, 6},
};
constexpr int kTableSlots = 18; // slots 0..17 of each table
constexpr int kFirstFilledTableSlot = 1;
constexpr int kLastFilledTableSlot = 13;

// --- reading file images and decoded images -------------------------------------

template <typename T> T Field(const BYTE* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

template <typename T> void Poke(std::vector<BYTE>& data, size_t offset, T value) {
    std::memcpy(data.data() + offset, &value, sizeof value);
}

// File offsets of the BMP fields the tests read and change.
constexpr size_t kBmpPixelOffsetField = 10;
constexpr size_t kBmpWidthField = 18;
constexpr size_t kBmpHeightField = 22;

constexpr LONG RowStride(LONG width) {
    return (width * 3 + 3) / 4 * 4;
}

const BYTE* Embedded(int slot) {
    return kEmbeddedSkinImages[slot];
}

// Pixel (x, y), y from the top, of a 24-bit bottom-up BMP file image.
COLORREF FilePixel(const BYTE* file, LONG x, LONG y) {
    const LONG width = Field<LONG>(file, kBmpWidthField);
    const LONG height = Field<LONG>(file, kBmpHeightField);
    const BYTE* rows = file + Field<DWORD>(file, kBmpPixelOffsetField);
    const BYTE* pixel = rows + (height - 1 - y) * RowStride(width) + x * 3;
    return RGB(pixel[2], pixel[1], pixel[0]);
}

SIZE BitmapSize(HANDLE bitmap) {
    BITMAP info{};
    if (!GetObjectA(bitmap, sizeof info, &info))
        return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

// Every pixel of a bitmap, top row first, as Windows reads it back.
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
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return size;
}

bool IconIsAlive(HANDLE icon) {
    ICONINFO info{};
    if (!GetIconInfo(static_cast<HICON>(icon), &info))
        return false;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return true;
}

bool ImageIsAlive(HANDLE image) {
    return GetObjectType(image) == OBJ_BITMAP || IconIsAlive(image);
}

// Draws `icon` at (0, 0) over a display-format bitmap filled with
// `background`, and reads every pixel back, top row first.
std::vector<COLORREF> DrawnIconPixels(HANDLE icon, int width, int height, COLORREF background) {
    const HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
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
    SelectObject(dc, previous);
    DeleteObject(brush);
    DeleteDC(dc);
    DeleteObject(canvas);
    DeleteDC(display);
    return pixels;
}

// --- small file images built here ----------------------------------------------

template <typename T> void Append(std::vector<BYTE>& out, T value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

constexpr DWORD kBmpHeadersSize = 54;
constexpr LONG kPixelsPerMetre = 3780;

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

struct IconImage {
    BYTE size; // square, at most 32
    COLORREF colour;
};

constexpr WORD kIconType = 1;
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

// A copy of file image data placed so that its last byte is the last readable
// byte before a page the process may not touch: a decode that reads one byte
// past the data's length faults instead of reading whatever lies there.
class AtEndOfPage {
  public:
    explicit AtEndOfPage(const std::vector<BYTE>& data) : size_(DWORD(data.size())) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        const SIZE_T page = system.dwPageSize;
        const SIZE_T readable = (size_ + page - 1) / page * page + page; // never zero pages
        base_ = static_cast<BYTE*>(
            VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (!base_ || !VirtualProtect(base_ + readable, page, PAGE_NOACCESS, &previous))
            return;
        data_ = base_ + readable - size_;
        std::memcpy(data_, data.data(), size_);
    }
    ~AtEndOfPage() {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    AtEndOfPage(const AtEndOfPage&) = delete;
    AtEndOfPage& operator=(const AtEndOfPage&) = delete;
    const BYTE* Data() const { return data_; }
    DWORD Size() const { return size_; }

  private:
    BYTE* base_ = nullptr;
    BYTE* data_ = nullptr;
    DWORD size_;
};

// Decodes `data`, handing over its length, from a copy at the end of a page.
HANDLE Decode(int slot, const std::vector<BYTE>& data) {
    const AtEndOfPage copy(data);
    if (!copy.Data()) {
        ADD_FAILURE() << "no guarded copy of the data";
        return nullptr;
    }
    return DecodeImageSlot(slot, copy.Data(), copy.Size());
}

std::vector<BYTE> Cut(std::vector<BYTE> data, size_t length) {
    data.resize(length);
    return data;
}

template <typename T> std::vector<BYTE> With(std::vector<BYTE> data, size_t offset, T value) {
    Poke<T>(data, offset, value);
    return data;
}

// --- fixtures -------------------------------------------------------------------

constexpr SIZE_T kInitialHeapBytes = 4000; // grows as the module's own heap does

// A started toolkit and segment meter on a fresh heap, stopped again after the test.
class ImageSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        heap_ = HeapCreate(0, kInitialHeapBytes, 0);
        ASSERT_NE(heap_, nullptr);
        // True only with the toolkit's tables and both segment image tables made.
        ASSERT_TRUE(StartMeter(heap_, GetModuleHandleA(nullptr)));
    }
    void TearDown() override {
        StopMeter(false);
        HeapDestroy(heap_);
    }

  private:
    HANDLE heap_ = nullptr;
};

class LoadedSkin : public ImageSlots {
  protected:
    void SetUp() override {
        ImageSlots::SetUp();
        LoadSkinImages();
    }
};

// --- the embedded files ---------------------------------------------------------

TEST(EmbeddedSkin, EveryBitmapFileHoldsTheFixedHeaderFields) {
    for (int slot = 0; slot < kIconSlot; ++slot) {
        SCOPED_TRACE(testing::Message() << "image slot " << slot);
        const BYTE* file = Embedded(slot);
        ASSERT_NE(file, nullptr);
        const SkinImage& image = kSkinImages[slot];
        const DWORD imageSize = RowStride(image.width) * image.height;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Field<DWORD>(file, 2), kBmpHeadersSize + imageSize) << "file size";
        EXPECT_EQ(kEmbeddedSkinImageSizes[slot], kBmpHeadersSize + imageSize) << "embedded length";
        EXPECT_EQ(Field<WORD>(file, 6), 0);
        EXPECT_EQ(Field<WORD>(file, 8), 0);
        EXPECT_EQ(Field<DWORD>(file, kBmpPixelOffsetField), kBmpHeadersSize) << "pixel data offset";
        EXPECT_EQ(Field<DWORD>(file, 14), 40u) << "info header size";
        EXPECT_EQ(Field<LONG>(file, kBmpWidthField), image.width);
        EXPECT_EQ(Field<LONG>(file, kBmpHeightField), image.height) << "positive: bottom row first";
        EXPECT_EQ(Field<WORD>(file, 26), 1) << "planes";
        EXPECT_EQ(Field<WORD>(file, 28), 24) << "bits per pixel";
        EXPECT_EQ(Field<DWORD>(file, 30), DWORD(BI_RGB));
        EXPECT_EQ(Field<DWORD>(file, 34), imageSize) << "image size";
        EXPECT_EQ(Field<LONG>(file, 38), kPixelsPerMetre);
        EXPECT_EQ(Field<LONG>(file, 42), kPixelsPerMetre);
        EXPECT_EQ(Field<DWORD>(file, 46), 0u) << "colours used";
        EXPECT_EQ(Field<DWORD>(file, 50), 0u) << "important colours";
        // The padding that fills each row up to its stride is zero.
        const LONG padding = RowStride(image.width) - image.width * 3;
        for (LONG row = 0; row < image.height; ++row)
            for (LONG b = 0; b < padding; ++b)
                ASSERT_EQ(
                    file[kBmpHeadersSize + row * RowStride(image.width) + image.width * 3 + b], 0)
                    << "row " << row;
    }
}

TEST(EmbeddedSkin, IconFileHasOneEntryAndAnOpaque32By32Image) {
    const BYTE* file = Embedded(kIconSlot);
    ASSERT_NE(file, nullptr);
    // ICONDIR
    EXPECT_EQ(Field<WORD>(file, 0), 0);
    EXPECT_EQ(Field<WORD>(file, 2), kIconType);
    EXPECT_EQ(Field<WORD>(file, 4), 1) << "image count";
    // its one ICONDIRENTRY
    EXPECT_EQ(file[6], 32) << "width";
    EXPECT_EQ(file[7], 32) << "height";
    EXPECT_EQ(file[8], 0) << "colour count";
    EXPECT_EQ(file[9], 0);
    EXPECT_EQ(Field<WORD>(file, 10), 1) << "planes";
    EXPECT_EQ(Field<WORD>(file, 12), 24) << "bits per pixel";
    EXPECT_EQ(Field<DWORD>(file, 14), 3240u) << "image data size";
    EXPECT_EQ(Field<DWORD>(file, 18), 22u) << "image data offset";
    EXPECT_EQ(kEmbeddedSkinImageSizes[kIconSlot], 22u + 3240u)
        << "embedded length: up to its image's end";
    // the image's own header: colour and mask rows counted together
    const BYTE* header = file + 22;
    EXPECT_EQ(Field<DWORD>(header, 0), 40u);
    EXPECT_EQ(Field<LONG>(header, 4), 32);
    EXPECT_EQ(Field<LONG>(header, 8), 64);
    EXPECT_EQ(Field<WORD>(header, 12), 1);
    EXPECT_EQ(Field<WORD>(header, 14), 24);
    EXPECT_EQ(Field<DWORD>(header, 16), DWORD(BI_RGB));
    EXPECT_EQ(Field<DWORD>(header, 20), 3200u) << "image size";
    for (size_t offset = 24; offset < 40; offset += 4)
        EXPECT_EQ(Field<DWORD>(header, offset), 0u) << "header offset " << offset;
    // 32 colour rows of 96 bytes, then a mask that hides nothing.
    for (size_t at = 62 + 32 * 96; at < 22 + 3240; ++at)
        ASSERT_EQ(file[at], 0) << "mask byte at " << at;
}

// --- what Windows makes of them -----------------------------------------------------

TEST_F(LoadedSkin, DecodedBitmapsHaveTheSizeAndPixelsOfTheirFiles) {
    for (int slot = 0; slot < kIconSlot; ++slot) {
        SCOPED_TRACE(testing::Message() << "image slot " << slot);
        const HANDLE bitmap = ImageSlotHandle(slot);
        ASSERT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
        const SkinImage& image = kSkinImages[slot];
        const SIZE size = BitmapSize(bitmap);
        EXPECT_EQ(size.cx, image.width);
        EXPECT_EQ(size.cy, image.height);
        const std::vector<COLORREF> pixels = BitmapPixels(bitmap);
        ASSERT_EQ(pixels.size(), size_t(image.width) * image.height);
        int wrong = 0;
        for (LONG y = 0; y < image.height; ++y)
            for (LONG x = 0; x < image.width; ++x)
                if (pixels[y * image.width + x] != FilePixel(Embedded(slot), x, y) && wrong++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                                  << pixels[y * image.width + x] << ", its file says "
                                  << FilePixel(Embedded(slot), x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(LoadedSkin, EverySegmentImageIsOneColourAtItsWidth) {
    for (int slot = kFirstSegmentSlot; slot < kIconSlot; ++slot) {
        SCOPED_TRACE(testing::Message() << "image slot " << slot);
        const SkinImage& image = kSkinImages[slot];
        const SIZE size = BitmapSize(ImageSlotHandle(slot));
        EXPECT_EQ(size.cx, image.width);
        EXPECT_EQ(size.cy, image.height);
        const std::vector<COLORREF> pixels = BitmapPixels(ImageSlotHandle(slot));
        ASSERT_FALSE(pixels.empty());
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], image.colour)
                << "pixel " << i % image.width << ", " << i / image.width;
    }
}

COLORREF CloseIconPixel(int x, int y) {
    constexpr int kBarLeft = 5, kBarRight = 26, kBarTop = 11, kBarBottom = 20;
    if (x >= kBarLeft && x <= kBarRight && y >= kBarTop && y <= kBarBottom)
        return RGB(0, 0, 0);
    return RGB(0, int(std::lround(150 + 105.0 * y / 31)), 0);
}

TEST_F(LoadedSkin, CloseIconIsAnOpaqueGreenGradientWithABlackBar) {
    const HANDLE icon = ImageSlotHandle(kIconSlot);
    ASSERT_NE(icon, nullptr);
    EXPECT_NE(GetObjectType(icon), DWORD(OBJ_BITMAP));
    const SIZE size = IconSize(icon);
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(size.cy, 32) << "asked for half the 64 rows of its header";
    // Opaque: whatever lies beneath, the drawn icon is the same.
    for (COLORREF background : {RGB(255, 255, 255), RGB(255, 0, 255), RGB(0, 0, 0)}) {
        SCOPED_TRACE(testing::Message() << "background " << std::hex << background);
        const std::vector<COLORREF> pixels = DrawnIconPixels(icon, 32, 32, background);
        ASSERT_EQ(pixels.size(), 32u * 32u);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(pixels[y * 32 + x], CloseIconPixel(x, y)) << "pixel " << x << ", " << y;
    }
}

// The decode needs every byte of an embedded image and not one byte more: a
// copy of exactly its length, flush against a page that may not be read,
// decodes to what LoadSkinImages made of it, and one byte less is refused.
TEST_F(LoadedSkin, EachEmbeddedImageDecodesFromExactlyItsLength) {
    constexpr int kSpareSlot = kSlotsAfterLoad - 1; // above the 32 the skin uses
    for (int slot = 0; slot < kSkinImageCount; ++slot) {
        SCOPED_TRACE(testing::Message() << "image slot " << slot);
        const std::vector<BYTE> file(Embedded(slot),
                                     Embedded(slot) + kEmbeddedSkinImageSizes[slot]);
        const HANDLE image = Decode(kSpareSlot, file);
        ASSERT_TRUE(ImageIsAlive(image));
        const auto pixels = [slot](HANDLE decoded) {
            return slot == kIconSlot ? DrawnIconPixels(decoded, 32, 32, RGB(255, 0, 255))
                                     : BitmapPixels(decoded);
        };
        const std::vector<COLORREF> loaded = pixels(ImageSlotHandle(slot));
        ASSERT_FALSE(loaded.empty());
        EXPECT_EQ(pixels(image), loaded);
        EXPECT_EQ(Decode(kSpareSlot, Cut(file, file.size() - 1)), nullptr);
    }
}

// --- where LoadSkinImages puts them ----------------------------------------------

TEST_F(LoadedSkin, HandlesGoToTheSixImagesAndTableSlotsOneToThirteen) {
    for (const NamedImage& named : kNamedImages) {
        EXPECT_NE(ImageOf(named.piece), nullptr) << named.name;
        EXPECT_EQ(ImageOf(named.piece), ImageSlotHandle(named.imageSlot)) << named.name;
    }
    EXPECT_EQ(ImageOf(Piece::Segment), nullptr) << "segments show the tables' images";
    for (const TableRun& run : kTableRuns)
        for (int i = 0; i < run.length; ++i) {
            const int tableSlot = run.firstTableSlot + i;
            EXPECT_EQ(SegmentTableImage(run.lit, tableSlot),
                      ImageSlotHandle(run.firstImageSlot + i))
                << run.name << " slot " << tableSlot;
        }
    for (bool lit : {false, true})
        for (int slot = 0; slot < kTableSlots; ++slot) {
            const bool filled = slot >= kFirstFilledTableSlot && slot <= kLastFilledTableSlot;
            const HANDLE image = SegmentTableImage(lit, slot);
            EXPECT_EQ(image != nullptr, filled)
                << (lit ? "litImages" : "unlitImages") << " slot " << slot;
            if (filled) {
                EXPECT_EQ(GetObjectType(image), DWORD(OBJ_BITMAP));
            }
        }
    EXPECT_EQ(ImageSlotCount(), kSlotsAfterLoad);
}

// The icon's slot 31 is decoded sixth, while the table still holds 10 slots,
// so the table grows once to 41 and every later slot fits. Decoding in slot
// order would have grown it to 20, 30 and 40 instead.
TEST_F(ImageSlots, LoadGrowsTheTableOnceToFortyOneAndASecondLoadKeepsIt) {
    EXPECT_EQ(ImageSlotCount(), kInitialImageSlots);
    LoadSkinImages();
    EXPECT_EQ(ImageSlotCount(), kSlotsAfterLoad);
    LoadSkinImages();
    EXPECT_EQ(ImageSlotCount(), kSlotsAfterLoad);
}

TEST_F(LoadedSkin, SecondLoadReleasesEveryOldImageAndStoresTheNewOnes) {
    HANDLE old[kSkinImageCount];
    for (int slot = 0; slot < kSkinImageCount; ++slot) {
        old[slot] = ImageSlotHandle(slot);
        ASSERT_TRUE(ImageIsAlive(old[slot])) << "image slot " << slot;
    }
    LoadSkinImages();
    for (int slot = 0; slot < kSkinImageCount; ++slot) {
        EXPECT_FALSE(ImageIsAlive(old[slot])) << "old image of slot " << slot << " still exists";
        EXPECT_TRUE(ImageIsAlive(ImageSlotHandle(slot))) << "image slot " << slot;
    }
    for (const NamedImage& named : kNamedImages)
        EXPECT_EQ(ImageOf(named.piece), ImageSlotHandle(named.imageSlot)) << named.name;
    for (const TableRun& run : kTableRuns)
        for (int i = 0; i < run.length; ++i)
            EXPECT_EQ(SegmentTableImage(run.lit, run.firstTableSlot + i),
                      ImageSlotHandle(run.firstImageSlot + i))
                << run.name << " slot " << run.firstTableSlot + i;
    EXPECT_EQ(ImageSlotCount(), kSlotsAfterLoad);
}

// --- DecodeImageSlot on data of its own -------------------------------------------

constexpr int kOccupiedSlot = 3;
constexpr int kSlotAboveTable = 50;

TEST_F(ImageSlots, DecodedImagesAreWhatTheirDataSays) {
    const std::vector<BYTE> bmp = SolidBmp(3, 2, RGB(10, 20, 30));
    const HANDLE bitmap = Decode(kOccupiedSlot, bmp);
    ASSERT_EQ(GetObjectType(bitmap), DWORD(OBJ_BITMAP));
    EXPECT_EQ(ImageSlotHandle(kOccupiedSlot), bitmap);
    EXPECT_EQ(BitmapPixels(bitmap), std::vector<COLORREF>(6, RGB(10, 20, 30)));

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
        ASSERT_TRUE(IconIsAlive(icon));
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

// A started toolkit on a fresh heap, every window closed and the toolkit
// stopped again after the test.
class ToolkitWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        heap_ = HeapCreate(0, kInitialHeapBytes, 0);
        ASSERT_NE(heap_, nullptr);
        ASSERT_TRUE(StartToolkit(heap_, GetModuleHandleA(nullptr)));
    }
    void TearDown() override {
        EXPECT_TRUE(CloseAllWindows());
        StopToolkit();
        HeapDestroy(heap_);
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

  private:
    HANDLE heap_ = nullptr;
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
