// The 32 skin images as the painter makes them: the library's own slot table
// (meter/skin_slots.h) says what each image slot shows; here are the colours
// and the file names the library build embeds them by. Sizes come from the
// control that shows each image, so an image can never drift from the
// rectangle it has to fill.
#pragma once

#include <cstdio>
#include <string>

#include "meter/skin_slots.h"
#include "skin_canvas.h"
#include "skin_layout.h"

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

// The single colour that fills a segment image.
constexpr Rgb SegmentColour(const SkinSlot& image) {
    switch (image.scheme) {
    case ColourScheme::Green:
        return image.lit ? kSegmentColours.greenLit : kSegmentColours.greenUnlit;
    case ColourScheme::Yellow:
        return image.lit ? kSegmentColours.yellowLit : kSegmentColours.yellowUnlit;
    case ColourScheme::Both:
        return image.lit ? kSegmentColours.topLit : kSegmentColours.topUnlit;
    case ColourScheme::None:
        break;
    }
    throw "not a segment image";
}

// The folder of the images at scale `scale` under the assets folder: none for
// 100 %, the per-cent figure otherwise ("200").
inline std::string ScaleFolder(int scale) {
    return scale == kUnscaled ? std::string() : std::to_string(kScaleQuarters[scale] * 25);
}

// The file name of image slot `slot`: its two-digit slot number first, which
// is the order the build embeds the files in, then what it shows, as in
// "05-segment1-green-unlit.bmp" or "31-close-button.ico".
inline std::string SkinFileName(int slot) {
    const SkinSlot& image = kSkinSlots[slot];
    char number[4];
    std::snprintf(number, sizeof number, "%02d", slot);
    std::string name = std::string(number) + "-";
    switch (image.piece) {
    case Piece::LeftPanel:
        return name + "left-panel.bmp";
    case Piece::TopScale:
        return name + "top-scale.bmp";
    case Piece::RightPanel:
        return name + "right-panel.bmp";
    case Piece::DbScale:
        return name + "db-scale.bmp";
    case Piece::BottomScale:
        return name + "bottom-scale.bmp";
    case Piece::CloseButton:
        return name + "close-button.ico";
    case Piece::Segment:
        break;
    }
    const char* colour = image.scheme == ColourScheme::Yellow ? "yellow"
                         : image.scheme == ColourScheme::Both ? "red"
                                                        : "green";
    return name + "segment" + std::to_string(image.segment) + "-" + colour +
           (image.lit ? "-lit.bmp" : "-unlit.bmp");
}

// The image slot a segment shows in a scheme: the top segment has one pair for both.
constexpr int SegmentImageSlot(int segment, ColourScheme scheme, bool lit) {
    const int slot = SkinSlotOf(Piece::Segment, segment, scheme, lit);
    if (slot < 0)
        throw "no image for this segment";
    return slot;
}
