// The skin's 32 images in image slot order: which piece of the meter face each
// one shows and, for a segment, which segment, colour scheme and state. The
// library decodes them from this table, the window's control table names its
// pieces from it, and the skin painter paints them from it. Plain C++ with no
// system headers, so that the painter (a native program) can read it too.
#pragma once

enum class Piece { LeftPanel, TopScale, RightPanel, DbScale, BottomScale, Segment, CloseButton };
constexpr int kPieceCount = static_cast<int>(Piece::CloseButton) + 1;

// The top segment is red in both schemes: one pair of images serves both.
enum class ColourScheme { None, Green, Yellow, Both };

struct SkinSlot {
    Piece piece;
    int segment; // 1 to 7 counted from the left for segment images, 0 otherwise
    ColourScheme scheme;
    bool lit;
};

// clang-format off
constexpr SkinSlot kSkinSlots[] = {
    {Piece::LeftPanel, 0, ColourScheme::None, false},
    {Piece::TopScale, 0, ColourScheme::None, false},
    {Piece::RightPanel, 0, ColourScheme::None, false},
    {Piece::DbScale, 0, ColourScheme::None, false},
    {Piece::BottomScale, 0, ColourScheme::None, false},
    {Piece::Segment, 1, ColourScheme::Green, false},
    {Piece::Segment, 2, ColourScheme::Green, false},
    {Piece::Segment, 3, ColourScheme::Green, false},
    {Piece::Segment, 4, ColourScheme::Green, false},
    {Piece::Segment, 5, ColourScheme::Green, false},
    {Piece::Segment, 6, ColourScheme::Green, false},
    {Piece::Segment, 7, ColourScheme::Both, false},
    {Piece::Segment, 1, ColourScheme::Green, true},
    {Piece::Segment, 2, ColourScheme::Green, true},
    {Piece::Segment, 3, ColourScheme::Green, true},
    {Piece::Segment, 4, ColourScheme::Green, true},
    {Piece::Segment, 5, ColourScheme::Green, true},
    {Piece::Segment, 6, ColourScheme::Green, true},
    {Piece::Segment, 7, ColourScheme::Both, true},
    {Piece::Segment, 1, ColourScheme::Yellow, false},
    {Piece::Segment, 2, ColourScheme::Yellow, false},
    {Piece::Segment, 3, ColourScheme::Yellow, false},
    {Piece::Segment, 4, ColourScheme::Yellow, false},
    {Piece::Segment, 5, ColourScheme::Yellow, false},
    {Piece::Segment, 6, ColourScheme::Yellow, false},
    {Piece::Segment, 1, ColourScheme::Yellow, true},
    {Piece::Segment, 2, ColourScheme::Yellow, true},
    {Piece::Segment, 3, ColourScheme::Yellow, true},
    {Piece::Segment, 4, ColourScheme::Yellow, true},
    {Piece::Segment, 5, ColourScheme::Yellow, true},
    {Piece::Segment, 6, ColourScheme::Yellow, true},
    {Piece::CloseButton, 0, ColourScheme::None, false},
};
// clang-format on

constexpr int kSkinImageCount = sizeof kSkinSlots / sizeof kSkinSlots[0];
static_assert(kSkinImageCount == 32, "the library embeds exactly 32 skin images");

// The image slot of a piece's image, or of a segment's in a scheme: the top
// segment's images serve both schemes. -1 when the table has none.
constexpr int SkinSlotOf(Piece piece, int segment = 0, ColourScheme scheme = ColourScheme::None,
                         bool lit = false) {
    for (int slot = 0; slot < kSkinImageCount; ++slot) {
        const SkinSlot& image = kSkinSlots[slot];
        if (image.piece != piece || image.segment != segment || image.lit != lit)
            continue;
        if (image.scheme == scheme || image.scheme == ColourScheme::Both)
            return slot;
    }
    return -1;
}
