// The artwork of the meter face: two side panels, three scales and the close icon.
// The pieces are drawn separately but read as one object: a shaded grey band with
// a light frame line runs across the top of all of them, the frame closes along
// the bottom, and every mark of the scales is placed from the segment layout so
// that ticks, labels and lit segments agree to the pixel.
#pragma once

#include "skin_canvas.h"
#include "skin_font.h"
#include "skin_measures.h"

#include <cmath>
#include <string>

// Pixel row `row` of a band whose shading spans `shadedRows` pixel rows.
inline Rgb BandGrey(int row, int shadedRows) {
    if (row >= shadedRows) {
        return kBandStripGrey;
    }
    return Grey(kBandLightLevel + (kBandDarkLevel - kBandLightLevel) * row / (shadedRows - 1));
}

// The band and the frame line below it; an outer end of the band is cut off
// at 45 degrees so the face's top corners look chamfered. Painted pixel row by
// pixel row, so a larger scale shades in finer steps and cuts a clean diagonal.
inline void PaintBandAndFrameLine(Canvas& canvas, bool cutLeft, bool cutRight) {
    const int bandRows = PixelRow(canvas, kBandRows);
    const int shadedRows = PixelRow(canvas, kBandShadedRows);
    for (int row = 0; row < bandRows; ++row) {
        const int cut = bandRows - 1 - row;
        const int left = cutLeft ? cut : 0;
        const int right = cutRight ? canvas.width - cut : canvas.width;
        FillPixels(canvas, left, row, right - left, 1, BandGrey(row, shadedRows));
    }
    DrawHLine(canvas, 0, kFrameRow, canvas.designWidth, kFrameGrey);
}

// Panels span the full face height, so face rows are their own rows.
inline void PaintPanelFrame(Canvas& canvas, int sideColumn) {
    const int frameRows = kFrameBottomFaceRow - kFrameRow + 1;
    DrawVLine(canvas, sideColumn, kFrameRow, frameRows, kFrameGrey);
    DrawHLine(canvas, 0, kFrameBottomFaceRow, canvas.designWidth, kFrameGrey);
}

// Left edge of a label centred on `column`, moved inwards where it would run
// off the image.
inline int LabelLeft(const Canvas& canvas, int column, const std::string& text) {
    const int width = TextWidth(text);
    const int left = column - width / 2;
    if (left < kLabelMargin) {
        return kLabelMargin;
    }
    if (left + width > canvas.designWidth - kLabelMargin) {
        return canvas.designWidth - kLabelMargin - width;
    }
    return left;
}

inline void DrawLabel(Canvas& canvas, int column, int top, const std::string& text) {
    DrawText(canvas, LabelLeft(canvas, column, text), top, text, kWhite);
}

inline std::string DbText(int db) {
    return (db > 0 ? "+" : "") + std::to_string(db);
}

// The per-cent sign stands over the middle of the -50 label at the scale's left end.
inline void PaintPercentLabels(Canvas& canvas, int top) {
    const std::string lowest = DbText(kBoundaryDb[0]);
    const int lowestMiddle =
        LabelLeft(canvas, DbColumn(kBoundaryDb[0]), lowest) + TextWidth(lowest) / 2;
    DrawLabel(canvas, lowestMiddle, top, "%");
    for (int percent : kPercentLabels) {
        DrawLabel(canvas, DbColumn(PercentToDb(percent)), top, std::to_string(percent));
    }
}

inline Canvas PaintLeftPanel(int scale) {
    Canvas canvas = MakePieceCanvas(kLeftPanel, scale);
    PaintBandAndFrameLine(canvas, true, false);
    PaintPanelFrame(canvas, 0);
    // The marks stop one column short of the edge so that they stay apart
    // from the first label of the scale beside them ("-50" would read "--50").
    const int tickEnd = canvas.designWidth - 1;
    for (int row : {kTopLabelFaceRow, kDbLabelFaceRow, kBottomLabelFaceRow}) {
        DrawHLine(canvas, tickEnd - kPanelTickLength, row, kPanelTickLength, kWhite);
    }
    return canvas;
}

inline Canvas PaintTopScale(int scale) {
    Canvas canvas = MakePieceCanvas(kTopScale, scale);
    PaintBandAndFrameLine(canvas, false, false);
    PaintPercentLabels(canvas, kTopLabelTop);
    DrawHLine(canvas, 0, kTopScaleRuleRow, canvas.designWidth, kRuleGrey);
    return canvas;
}

inline Canvas PaintBottomScale(int scale) {
    Canvas canvas = MakePieceCanvas(kBottomScale, scale);
    DrawHLine(canvas, 0, kBottomScaleRuleRow, canvas.designWidth, kRuleGrey);
    PaintPercentLabels(canvas, kBottomLabelTop);
    DrawHLine(canvas, 0, kBottomScaleFrameRow, canvas.designWidth, kFrameGrey);
    return canvas;
}

// A tick hanging from the upper rule and its mirror image standing on the
// lower one. Every tick of a scale is as wide as the scale's pixel is, 1 or
// 2 pixels, wherever its column falls: a tick scaled edge by edge would come
// out 1 or 2 pixels wide by turns along the scale.
inline void DrawDbTick(Canvas& canvas, int column, int rows, Rgb colour) {
    const int left = PixelColumn(canvas, column);
    const int width = ScaledCoordinate(1, canvas.scale);
    const int upperTop = PixelRow(canvas, kDbUpperRuleRow + 1);
    const int lowerTop = PixelRow(canvas, kDbLowerRuleRow - rows);
    FillPixels(canvas, left, upperTop, width, PixelRow(canvas, kDbUpperRuleRow + 1 + rows) - upperTop,
               colour);
    FillPixels(canvas, left, lowerTop, width, PixelRow(canvas, kDbLowerRuleRow) - lowerTop, colour);
}

// Columns `from` up to `to` (not included) of the tick rows, as one area.
inline void FillDbTickBand(Canvas& canvas, int from, int to, int rows, Rgb colour) {
    FillRect(canvas, from, kDbUpperRuleRow + 1, to - from, rows, colour);
    FillRect(canvas, from, kDbLowerRuleRow - rows, to - from, rows, colour);
}

// Column of a point `step` of `steps` along the way from column `from` to `to`.
inline int Between(int from, int to, int step, int steps) {
    return from + static_cast<int>(std::lround(static_cast<double>(to - from) * step / steps));
}

inline Canvas PaintDbScale(int scale) {
    Canvas canvas = MakePieceCanvas(kDbScale, scale);
    DrawHLine(canvas, 0, kDbUpperRuleRow, canvas.designWidth, kRuleGrey);
    DrawHLine(canvas, 0, kDbLowerRuleRow, canvas.designWidth, kRuleGrey);

    // Every segment boundary is a numbered value with a long tick.
    for (int db : kBoundaryDb) {
        DrawDbTick(canvas, DbColumn(db), kLongTickRows, kWhite);
        DrawLabel(canvas, DbColumn(db), kDbLabelTop, DbText(db));
    }
    const int minus20 = DbColumn(-20);
    const int minus10 = DbColumn(-10);
    const int minus5 = DbColumn(-5);
    const int zero = DbColumn(0);
    DrawLabel(canvas, (minus20 + minus10) / 2, kDbLabelTop, "dB");

    const int redAfterMinus10 = minus10 + kRedTickGap;
    DrawDbTick(canvas, minus20 - kRedTickGap, kShortTickRows, kOverloadRed);
    DrawDbTick(canvas, redAfterMinus10, kShortTickRows, kOverloadRed);
    for (int step = 1; step <= kWhiteTicksAfterRed; ++step) {
        DrawDbTick(canvas, Between(redAfterMinus10, minus5, step, kWhiteTicksAfterRed + 1),
                   kShortTickRows, kWhite);
    }
    for (int step = 1; step <= kGreyTicksBeforeZero; ++step) {
        DrawDbTick(canvas, Between(minus5, zero, step, kGreyTicksBeforeZero + 1), kShortTickRows,
                   kMinorTickGrey);
    }

    // The overload range is a solid bar between the 0 and +5 ticks, not ticks.
    const int top = DbColumn(kBoundaryDb[kSegmentCount]);
    FillDbTickBand(canvas, zero + 1, top, kOverloadBarRows, kOverloadRed);
    for (int part = 1; part < kOverloadParts; ++part) {
        DrawDbTick(canvas, Between(zero, top, part, kOverloadParts), kOverloadBarRows,
                   kOverloadDividerRed);
    }
    return canvas;
}

// Text whose right edge is at `right`, vertically centred on `row`.
inline void DrawRightAlignedText(Canvas& canvas, int right, int row, const std::string& text) {
    DrawText(canvas, right - TextWidth(text) + 1, row - kGlyphRows / 2, text, kWhite);
}

// Balance bar: green above the amber middle band, red below. Its ends and its
// middle are level with the label lines of the top, dB and bottom scales.
inline void PaintBalanceBar(Canvas& canvas) {
    const int top = kTopLabelFaceRow;
    const int bottom = kBottomLabelFaceRow;
    const int amberTop = kDbLabelFaceRow - kBalanceAmberRows / 2;
    const int amberEnd = amberTop + kBalanceAmberRows;
    FillRect(canvas, kBalanceBarX, top, kBalanceBarWidth, amberTop - top, kBalanceGreen);
    FillRect(canvas, kBalanceBarX, amberTop, kBalanceBarWidth, kBalanceAmberRows, kBalanceAmber);
    FillRect(canvas, kBalanceBarX, amberEnd, kBalanceBarWidth, bottom + 1 - amberEnd, kBalanceRed);

    const int labelRight = kBalanceBarX - kBalanceLabelGap;
    DrawRightAlignedText(canvas, labelRight, top, "+1");
    DrawRightAlignedText(canvas, labelRight, kDbLabelFaceRow, "0");
    DrawRightAlignedText(canvas, labelRight, bottom, "-1");
}

// A framed box with three rising bars in the balance bar's colours, one dark
// pixel of air between the bars and the frame.
inline void PaintLogoBox(Canvas& canvas) {
    const int left = canvas.designWidth - 1 - kLogoMargin - kLogoWidth;
    const int top = kHeaderRows + kLogoMargin;
    DrawOutline(canvas, left, top, kLogoWidth, kLogoHeight, kFrameGrey);

    constexpr Rgb kBarColours[] = {kBalanceGreen, kBalanceAmber, kBalanceRed};
    constexpr int kBars = sizeof(kBarColours) / sizeof(kBarColours[0]);
    constexpr int kInset = 2; // frame line plus one dark pixel
    const int barsWidth = kBars * kLogoBarWidth + (kBars - 1);
    const int firstBar = left + (kLogoWidth - barsWidth) / 2;
    const int bottom = top + kLogoHeight - kInset; // one past the bars' last row
    const int tallest = kLogoHeight - 2 * kInset;
    for (int bar = 0; bar < kBars; ++bar) {
        const int rows = tallest - (kBars - 1 - bar) * kLogoBarRise;
        FillRect(canvas, firstBar + bar * (kLogoBarWidth + 1), bottom - rows, kLogoBarWidth, rows,
                 kBarColours[bar]);
    }
}

// The maker's mark: a grey F with a red dot on its baseline.
inline void PaintMakerMark(Canvas& canvas) {
    const int markWidth = TextWidth("F") + kGlyphSpacing + kMarkDotSize;
    const int left = canvas.designWidth - 1 - kMarkMargin - markWidth;
    const int top = kFrameBottomFaceRow - kMarkMargin - kGlyphRows;
    DrawText(canvas, left, top, "F", kMakerMarkGrey);
    FillRect(canvas, left + markWidth - kMarkDotSize, top + kGlyphRows - kMarkDotSize, kMarkDotSize,
             kMarkDotSize, kOverloadRed);
}

inline Canvas PaintRightPanel(int scale) {
    Canvas canvas = MakePieceCanvas(kRightPanel, scale);
    PaintBandAndFrameLine(canvas, false, true);
    PaintPanelFrame(canvas, canvas.designWidth - 1);
    PaintBalanceBar(canvas);
    PaintLogoBox(canvas);
    PaintMakerMark(canvas);
    return canvas;
}

inline int IconGreen(int row, int rows) {
    // round(top + rise * row / (rows - 1)) in integers; the fraction never ends in exactly .5
    const int denominator = rows - 1;
    return kIconTopGreen + (2 * kIconGreenRise * row + denominator) / (2 * denominator);
}

// The icon is no piece of the face: its design square is scaled on its own.
inline Canvas PaintCloseIcon(int scale) {
    const int size = ScaledCoordinate(kIconSize, scale);
    Canvas canvas = MakeCanvas(size, size);
    canvas.designWidth = kIconSize;
    canvas.designHeight = kIconSize;
    canvas.scale = scale;
    for (int row = 0; row < size; ++row) {
        FillPixels(canvas, 0, row, size, 1, Rgb{0, static_cast<std::uint8_t>(IconGreen(row, size)), 0});
    }
    FillRect(canvas, kIconBarX, kIconBarY, kIconBarWidth, kIconBarHeight, kBlack);
    return canvas;
}
