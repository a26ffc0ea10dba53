// The 32 skin images in image slot order, under the file names the library build
// embeds them by. Sizes come from the control that shows each image, so an image
// can never drift from the rectangle it has to fill.
#pragma once

#include "skin_canvas.h"
#include "skin_layout.h"

enum class Scheme { None, Green, Yellow, Both };

struct SegmentColours {
    Rgb greenUnlit;
    Rgb greenLit;
    Rgb yellowUnlit;
    Rgb yellowLit;
    Rgb topUnlit; // the top segment is red in both schemes
    Rgb topLit;
};

constexpr SegmentColours kSegmentColours = {
    {31, 69, 5}, {0, 255, 0}, {128, 128, 0}, {255, 255, 0}, {128, 0, 0}, {255, 0, 0},
};

struct SkinImage {
    const char* fileName;
    Piece piece;
    int segment; // 1 to 7 for segment images, 0 otherwise
    Scheme scheme;
    bool lit;
};

// clang-format off
constexpr SkinImage kSkinImages[] = {
    {"00-left-panel.bmp", Piece::LeftPanel, 0, Scheme::None, false},
    {"01-top-scale.bmp", Piece::TopScale, 0, Scheme::None, false},
    {"02-right-panel.bmp", Piece::RightPanel, 0, Scheme::None, false},
    {"03-db-scale.bmp", Piece::DbScale, 0, Scheme::None, false},
    {"04-bottom-scale.bmp", Piece::BottomScale, 0, Scheme::None, false},
    {"05-segment1-green-unlit.bmp", Piece::Segment, 1, Scheme::Green, false},
    {"06-segment2-green-unlit.bmp", Piece::Segment, 2, Scheme::Green, false},
    {"07-segment3-green-unlit.bmp", Piece::Segment, 3, Scheme::Green, false},
    {"08-segment4-green-unlit.bmp", Piece::Segment, 4, Scheme::Green, false},
    {"09-segment5-green-unlit.bmp", Piece::Segment, 5, Scheme::Green, false},
    {"10-segment6-green-unlit.bmp", Piece::Segment, 6, Scheme::Green, false},
    {"11-segment7-red-unlit.bmp", Piece::Segment, 7, Scheme::Both, false},
    {"12-segment1-green-lit.bmp", Piece::Segment, 1, Scheme::Green, true},
    {"13-segment2-green-lit.bmp", Piece::Segment, 2, Scheme::Green, true},
    {"14-segment3-green-lit.bmp", Piece::Segment, 3, Scheme::Green, true},
    {"15-segment4-green-lit.bmp", Piece::Segment, 4, Scheme::Green, true},
    {"16-segment5-green-lit.bmp", Piece::Segment, 5, Scheme::Green, true},
    {"17-segment6-green-lit.bmp", Piece::Segment, 6, Scheme::Green, true},
    {"18-segment7-red-lit.bmp", Piece::Segment, 7, Scheme::Both, true},
    {"19-segment1-yellow-unlit.bmp", Piece::Segment, 1, Scheme::Yellow, false},
    {"20-segment2-yellow-unlit.bmp", Piece::Segment, 2, Scheme::Yellow, false},
    {"21-segment3-yellow-unlit.bmp", Piece::Segment, 3, Scheme::Yellow, false},
    {"22-segment4-yellow-unlit.bmp", Piece::Segment, 4, Scheme::Yellow, false},
    {"23-segment5-yellow-unlit.bmp", Piece::Segment, 5, Scheme::Yellow, false},
    {"24-segment6-yellow-unlit.bmp", Piece::Segment, 6, Scheme::Yellow, false},
    {"25-segment1-yellow-lit.bmp", Piece::Segment, 1, Scheme::Yellow, true},
    {"26-segment2-yellow-lit.bmp", Piece::Segment, 2, Scheme::Yellow, true},
    {"27-segment3-yellow-lit.bmp", Piece::Segment, 3, Scheme::Yellow, true},
    {"28-segment4-yellow-lit.bmp", Piece::Segment, 4, Scheme::Yellow, true},
    {"29-segment5-yellow-lit.bmp", Piece::Segment, 5, Scheme::Yellow, true},
    {"30-segment6-yellow-lit.bmp", Piece::Segment, 6, Scheme::Yellow, true},
    {"31-close-button.ico", Piece::CloseButton, 0, Scheme::None, false},
};
// clang-format on

constexpr int kSkinImageCount = sizeof(kSkinImages) / sizeof(kSkinImages[0]);
static_assert(kSkinImageCount == 32, "the library embeds exactly 32 skin images");

// The single colour that fills a segment image.
constexpr Rgb SegmentColour(const SkinImage& image) {
    switch (image.scheme) {
    case Scheme::Green:
        return image.lit ? kSegmentColours.greenLit : kSegmentColours.greenUnlit;
    case Scheme::Yellow:
        return image.lit ? kSegmentColours.yellowLit : kSegmentColours.yellowUnlit;
    case Scheme::Both:
        return image.lit ? kSegmentColours.topLit : kSegmentColours.topUnlit;
    case Scheme::None:
        break;
    }
    throw "not a segment image";
}

// The close button shows a 32 x 32 icon inside its slightly smaller button.
constexpr int kIconSize = 32;

// The image a segment shows for a scheme: the top segment has one pair for both.
constexpr const SkinImage& SegmentImage(int segment, Scheme scheme, bool lit) {
    const Scheme wanted = segment == kSegmentCount ? Scheme::Both : scheme;
    for (const SkinImage& image : kSkinImages) {
        if (image.piece == Piece::Segment && image.segment == segment && image.scheme == wanted &&
            image.lit == lit) {
            return image;
        }
    }
    throw "no image for this segment";
}
