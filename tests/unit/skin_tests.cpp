// The skin as the library carries and decodes it: the embedded file images
// field by field, what Windows makes of them, and where LoadSkinImages stores
// each handle.
// White-box: the toolkit and the segment meter run inside this program, each
// test on a heap of its own.
#include "meter/segment_meter.h"
#include "meter/skin.h"
#include "toolkit/toolkit.h"

#include "support/file_images.h"
#include "support/meter_face.h"
#include "support/test_heap.h"

#include <gtest/gtest.h>

#include <cmath>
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

// --- reading the embedded file images ---------------------------------------------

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

// --- fixtures -------------------------------------------------------------------

// A started toolkit and segment meter on a fresh heap, stopped again after the test.
class ImageSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(heap_.Get(), nullptr);
        // True only with the toolkit's tables and both segment image tables made.
        ASSERT_TRUE(StartMeter(heap_.Get(), GetModuleHandleA(nullptr)));
    }
    void TearDown() override { StopMeter(false); }

  private:
    TestHeap heap_;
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

} // namespace
