// The measures and colours of the meter face's artwork: the band and frame,
// the rows of the three scales and their labels, the ticks, the right panel's
// balance bar and marks, and the close icon. Rows are placed from the segment
// layout, so the painter's drawing code holds no number of its own.
#pragma once

#include "skin_canvas.h"
#include "skin_font.h"
#include "skin_layout.h"

constexpr Rgb kWhite = Grey(255);
constexpr Rgb kFrameGrey = Grey(184);
constexpr Rgb kRuleGrey = Grey(80);
constexpr Rgb kMinorTickGrey = Grey(136);
constexpr Rgb kBandStripGrey = Grey(128);
constexpr Rgb kMakerMarkGrey = Grey(160);
constexpr Rgb kOverloadRed = {224, 0, 0};
constexpr Rgb kOverloadDividerRed = {255, 128, 128};
constexpr Rgb kBalanceGreen = {0, 132, 57};
constexpr Rgb kBalanceAmber = {255, 181, 0};
constexpr Rgb kBalanceRed = {255, 16, 49};

// Top band: shaded from light to dark grey, then a mid-grey strip, then the frame line.
constexpr int kBandRows = 12;
constexpr int kBandShadedRows = 10;
constexpr int kBandLightLevel = 224;
constexpr int kBandDarkLevel = 56;
constexpr int kFrameRow = kBandRows;
constexpr int kHeaderRows = kFrameRow + 1;

// The frame's bottom line is the bottom scale's last row, carried on across both panels.
constexpr int kFrameBottomFaceRow = kBottomScale.y + kBottomScale.height - 1;

// Rows of the three scales, in each scale's own coordinates.
constexpr int kTopScaleRuleRow = kTopScale.height - 2;
constexpr int kDbUpperRuleRow = 1;
constexpr int kDbLowerRuleRow = kDbScale.height - 2;
constexpr int kBottomScaleRuleRow = 1;
constexpr int kBottomScaleFrameRow = kBottomScale.height - 1;

constexpr int CentredTop(int firstRow, int lastRow) {
    return firstRow + (lastRow - firstRow + 1 - kGlyphRows) / 2;
}

constexpr int kTopLabelTop = CentredTop(kHeaderRows, kTopScaleRuleRow - 1);
constexpr int kDbLabelTop = CentredTop(kDbUpperRuleRow + 1, kDbLowerRuleRow - 1);
constexpr int kBottomLabelTop = CentredTop(kBottomScaleRuleRow + 1, kBottomScaleFrameRow - 1);

// Face rows through the middle of each scale's labels; the panels' marks line up with them.
constexpr int kTopLabelFaceRow = kTopScale.y + kTopLabelTop + kGlyphRows / 2;
constexpr int kDbLabelFaceRow = kDbScale.y + kDbLabelTop + kGlyphRows / 2;
constexpr int kBottomLabelFaceRow = kBottomScale.y + kBottomLabelTop + kGlyphRows / 2;

constexpr int kLabelMargin = 1; // labels at the scale ends are pulled in to stay whole
constexpr int kPanelTickLength = 5;

// dB scale ticks, measured from the rule they hang from (or stand on).
constexpr int kLongTickRows = 10;
constexpr int kShortTickRows = 5;
constexpr int kOverloadBarRows = 7;
constexpr int kRedTickGap = 2;         // a red tick sits this far outside its long tick
constexpr int kWhiteTicksAfterRed = 3; // between the red tick right of -10 and -5
constexpr int kGreyTicksBeforeZero = 4;
constexpr int kOverloadParts = 5;

constexpr int kPercentLabels[] = {1, 10, 50, 100, 180};

// Right panel: balance bar with its labels, logo box, maker's mark.
constexpr int kBalanceBarX = 30;
constexpr int kBalanceBarWidth = 6;
constexpr int kBalanceAmberRows = 5;
constexpr int kBalanceLabelGap = 3;
constexpr int kLogoWidth = 15;
constexpr int kLogoHeight = 11;
constexpr int kLogoMargin = 4; // from the frame line above and beside it
constexpr int kLogoBarWidth = 3;
constexpr int kLogoBarRise = 2; // each logo bar is this much taller than the one before
constexpr int kMarkMargin = 5;
constexpr int kMarkDotSize = 2;

// Close icon: a rising shade of green with a black bar across it, a 32 x 32
// icon at 100 % inside its slightly smaller button.
constexpr int kIconSize = 32;
constexpr int kIconTopGreen = 150;
constexpr int kIconGreenRise = 105;
constexpr int kIconBarX = 5;
constexpr int kIconBarY = 11;
constexpr int kIconBarWidth = 22;
constexpr int kIconBarHeight = 10;
