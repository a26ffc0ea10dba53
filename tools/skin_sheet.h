// The contact sheet: the assembled meter face in a few telling states, stacked
// with a thin black gap, so the artwork can be judged as the user will see it.
// The face is built the way the window builds it: black class background, then
// every control's image at its rectangle, in creation order.
#pragma once

#include "skin_canvas.h"
#include "skin_images.h"
#include "skin_layout.h"

#include <vector>

struct FaceState {
    ColourScheme scheme;
    int level; // segments 1 to level are lit
};

// clang-format off
constexpr FaceState kSheetStates[] = {
    {ColourScheme::Green, 0}, {ColourScheme::Green, 4}, {ColourScheme::Green, 7},
    {ColourScheme::Yellow, 4}, {ColourScheme::Yellow, 7},
};
// clang-format on
constexpr int kSheetGapRows = 4;

// A plain raised push button in neutral greys stands in for the system's button face.
constexpr Rgb kButtonFace = Grey(192);
constexpr Rgb kButtonHighlight = Grey(255);
constexpr Rgb kButtonShadow = Grey(96);
constexpr int kButtonBorder = 1;

// `painted` holds one canvas per image slot.
inline const Canvas& PieceImage(const std::vector<Canvas>& painted, Piece piece) {
    const int slot = SkinSlotOf(piece);
    if (slot < 0)
        throw "no image for this piece";
    return painted[static_cast<size_t>(slot)];
}

// The button shows its icon centred and clipped to the area inside its border.
inline void DrawCloseButton(Canvas& face, const Control& button, const Canvas& icon) {
    FillRect(face, button.x, button.y, button.width, button.height, kButtonFace);
    DrawHLine(face, button.x, button.y, button.width, kButtonHighlight);
    DrawVLine(face, button.x, button.y, button.height, kButtonHighlight);
    DrawHLine(face, button.x, button.y + button.height - 1, button.width, kButtonShadow);
    DrawVLine(face, button.x + button.width - 1, button.y, button.height, kButtonShadow);
    BlitClipped(face, icon, button.x + (button.width - icon.width) / 2,
                button.y + (button.height - icon.height) / 2, button.x + kButtonBorder,
                button.y + kButtonBorder, button.width - 2 * kButtonBorder,
                button.height - 2 * kButtonBorder);
}

inline Canvas ComposeFace(const std::vector<Canvas>& painted, FaceState state) {
    Canvas face = MakeCanvas(kFaceWidth, kFaceHeight);
    for (const Control& control : kControls) {
        switch (control.piece) {
        case Piece::Segment: {
            const bool lit = control.segment <= state.level;
            const int slot = SegmentImageSlot(control.segment, state.scheme, lit);
            Blit(face, painted[static_cast<size_t>(slot)], control.x, control.y);
            break;
        }
        case Piece::CloseButton:
            DrawCloseButton(face, control, PieceImage(painted, Piece::CloseButton));
            break;
        default:
            Blit(face, PieceImage(painted, control.piece), control.x, control.y);
            break;
        }
    }
    return face;
}

inline Canvas ComposeContactSheet(const std::vector<Canvas>& painted) {
    constexpr int kStates = sizeof(kSheetStates) / sizeof(kSheetStates[0]);
    Canvas sheet = MakeCanvas(kFaceWidth, kStates * kFaceHeight + (kStates - 1) * kSheetGapRows);
    for (int index = 0; index < kStates; ++index) {
        Blit(sheet, ComposeFace(painted, kSheetStates[index]), 0,
             index * (kFaceHeight + kSheetGapRows));
    }
    return sheet;
}
