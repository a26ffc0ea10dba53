#!/usr/bin/env python3
"""Independent reading of the skin files the library embeds.

Usage: check_skin_files.py ASSETS_DIR CONTACT_SHEET.ppm

Everything here is written down again from the file layouts and the face layout,
without looking at the painter's code, so a painter mistake cannot pass by being
reproduced: the expected names, sizes, header fields, segment colours, icon
pixels, the dB ticks on the segment gaps and the assembled face on the sheet.
Prints one line per fault and exits 1 if there is any.
"""

import os
import struct
import sys

SEGMENT_WIDTHS = [24, 36, 64, 74, 52, 54, 54]
SEGMENT_XS = [94, 119, 156, 221, 296, 349, 404]
SEGMENT_BAND_YS = [35, 91]
SEGMENT_HEIGHT = 7
SCALE_X = 95
FACE_WIDTH, FACE_HEIGHT = 544, 127

GREEN_UNLIT, GREEN_LIT = (31, 69, 5), (0, 255, 0)
YELLOW_UNLIT, YELLOW_LIT = (128, 128, 0), (255, 255, 0)
RED_UNLIT, RED_LIT = (128, 0, 0), (255, 0, 0)
BALANCE_COLOURS = {(0, 132, 57), (255, 181, 0), (255, 16, 49)}

# name -> (width, height, single colour or None), in image slot order.
BMPS = {
    "00-left-panel.bmp": (95, 127, None),
    "01-top-scale.bmp": (370, 35, None),
    "02-right-panel.bmp": (79, 127, None),
    "03-db-scale.bmp": (370, 49, None),
    "04-bottom-scale.bmp": (370, 27, None),
}
SEGMENT_SETS = [(5, "green-unlit", GREEN_UNLIT), (12, "green-lit", GREEN_LIT),
                (19, "yellow-unlit", YELLOW_UNLIT), (25, "yellow-lit", YELLOW_LIT)]
for first_slot, suffix, colour in SEGMENT_SETS:
    for index in range(6):
        name = "%02d-segment%d-%s.bmp" % (first_slot + index, index + 1, suffix)
        BMPS[name] = (SEGMENT_WIDTHS[index], SEGMENT_HEIGHT, colour)
BMPS["11-segment7-red-unlit.bmp"] = (54, SEGMENT_HEIGHT, RED_UNLIT)
BMPS["18-segment7-red-lit.bmp"] = (54, SEGMENT_HEIGHT, RED_LIT)
ICON = "31-close-button.ico"
# The larger scales, each a folder of the same 32 names: quarters of 100 %.
SCALES = {"125": 5, "150": 6, "200": 8}
EXPECTED_NAMES = sorted(list(BMPS) + [ICON] + list(SCALES))
# Every control rectangle of the face (x, y, width, height), by image at 100 %.
PIECE_RECTS = {
    "00-left-panel.bmp": (0, 0, 95, 127),
    "01-top-scale.bmp": (95, 0, 370, 35),
    "02-right-panel.bmp": (465, 0, 79, 127),
    "03-db-scale.bmp": (95, 42, 370, 49),
    "04-bottom-scale.bmp": (95, 99, 370, 27),
}

# (scheme, level) of the faces on the contact sheet, top to bottom.
SHEET_STATES = [("green", 0), ("green", 4), ("green", 7), ("yellow", 4), ("yellow", 7)]

faults = []


def fault(message):
    faults.append(message)


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def i32(data, offset):
    return struct.unpack_from("<i", data, offset)[0]


def expect_fields(name, data, fields):
    """fields: list of (offset, reader, expected, label)."""
    for offset, reader, expected, label in fields:
        actual = reader(data, offset)
        if actual != expected:
            fault("%s: %s at offset %d is %r, expected %r" % (name, label, offset, actual, expected))


def read_bmp(name, data, width, height):
    """Checks every header field and the padding; returns rows top first as RGB tuples."""
    stride = (width * 3 + 3) // 4 * 4
    if data[:2] != b"BM":
        fault("%s: signature %r" % (name, data[:2]))
    expect_fields(name, data, [
        (2, u32, 54 + stride * height, "file size"),
        (6, u16, 0, "reserved 1"),
        (8, u16, 0, "reserved 2"),
        (10, u32, 54, "pixel data offset"),
        (14, u32, 40, "info header size"),
        (18, i32, width, "width"),
        (22, i32, height, "height"),
        (26, u16, 1, "planes"),
        (28, u16, 24, "bits per pixel"),
        (30, u32, 0, "compression"),
        (34, u32, stride * height, "image size"),
        (38, u32, 3780, "horizontal resolution"),
        (42, u32, 3780, "vertical resolution"),
        (46, u32, 0, "colours used"),
        (50, u32, 0, "important colours"),
    ])
    if len(data) != 54 + stride * height:
        fault("%s: %d bytes on disk, expected %d" % (name, len(data), 54 + stride * height))
        return None
    rows = []
    for stored_row in range(height):
        start = 54 + stored_row * stride
        if any(data[start + width * 3:start + stride]):
            fault("%s: nonzero padding in stored row %d" % (name, stored_row))
        rows.append([(data[start + 3 * x + 2], data[start + 3 * x + 1], data[start + 3 * x])
                     for x in range(width)])
    rows.reverse()  # stored bottom row first
    return rows


def is_grey(pixel):
    return pixel[0] == pixel[1] == pixel[2]


def is_red_hue(pixel):
    return pixel[1] == pixel[2] and pixel[0] > pixel[1]


def check_icon(data):
    expect_fields(ICON, data, [
        (0, u16, 0, "reserved"), (2, u16, 1, "type"), (4, u16, 1, "image count"),
        (10, u16, 1, "planes"), (12, u16, 24, "bits per pixel"),
        (14, u32, 3240, "image data size"), (18, u32, 22, "image data offset"),
        (22, u32, 40, "header size"), (26, i32, 32, "header width"), (30, i32, 64, "header height"),
        (34, u16, 1, "header planes"), (36, u16, 24, "header bits per pixel"),
        (38, u32, 0, "compression"), (42, u32, 3200, "header image size"),
        (46, u32, 0, "x resolution"), (50, u32, 0, "y resolution"),
        (54, u32, 0, "colours used"), (58, u32, 0, "important colours"),
    ])
    if tuple(data[6:10]) != (32, 32, 0, 0):
        fault("%s: directory width/height/colours/reserved are %r" % (ICON, tuple(data[6:10])))
    if len(data) != 22 + 3240:
        fault("%s: %d bytes, expected %d" % (ICON, len(data), 22 + 3240))
        return
    for top_row in range(32):
        start = 62 + (31 - top_row) * 96  # colour rows stored bottom row first
        green = int(150 + 105 * top_row / 31 + 0.5)
        for x in range(32):
            blue_green_red = tuple(data[start + 3 * x:start + 3 * x + 3])
            in_bar = 5 <= x <= 26 and 11 <= top_row <= 20
            wanted = (0, 0, 0) if in_bar else (0, green, 0)
            if blue_green_red != wanted:
                fault("%s: pixel (%d,%d) stored BGR %r, expected %r"
                      % (ICON, x, top_row, blue_green_red, wanted))
                return
    if any(data[62 + 3072:]):
        fault("%s: the mask is not all zero" % ICON)


def check_artwork(images):
    panel_l, top, panel_r = images["00-left-panel.bmp"], images["01-top-scale.bmp"], images["02-right-panel.bmp"]
    db, bottom = images["03-db-scale.bmp"], images["04-bottom-scale.bmp"]

    allowed = {"00-left-panel.bmp": lambda p: False, "01-top-scale.bmp": lambda p: False,
               "04-bottom-scale.bmp": lambda p: False, "03-db-scale.bmp": is_red_hue,
               "02-right-panel.bmp": lambda p: p in BALANCE_COLOURS or is_red_hue(p)}
    for name, accepts in allowed.items():
        odd = [(x, y) for y, row in enumerate(images[name]) for x, p in enumerate(row)
               if not is_grey(p) and not accepts(p)]
        if odd:
            fault("%s: %d tinted grey pixels, first at %r" % (name, len(odd), odd[0]))

    # The band and its frame line run unbroken across the three top pieces.
    for y in range(13):
        joins = [panel_l[y][94], top[y][0], top[y][369], panel_r[y][0]]
        if len(set(joins)) != 1 or joins[0] == (0, 0, 0) or not is_grey(joins[0]):
            fault("top band row %d does not continue across the pieces: %r" % (y, joins))
    # The bottom frame line: last row of the bottom scale, face row 125 of both panels.
    bottom_line = {bottom[26][0], bottom[26][369], panel_l[125][94], panel_r[125][0]}
    if len(bottom_line) != 1 or (0, 0, 0) in bottom_line:
        fault("bottom frame line differs between the pieces: %r" % bottom_line)
    for name, rows, y in [("01-top-scale.bmp", top, 33), ("03-db-scale.bmp", db, 1),
                          ("03-db-scale.bmp", db, 47), ("04-bottom-scale.bmp", bottom, 1)]:
        if len(set(rows[y])) != 1 or rows[y][0] == (0, 0, 0) or not is_grey(rows[y][0]):
            fault("%s: row %d is not one dark-grey line" % (name, y))

    # Long ticks show through the gaps between segments and mark both ends.
    tick_columns = [0] + [x + w - SCALE_X for x, w in zip(SEGMENT_XS, SEGMENT_WIDTHS)]
    for column in tick_columns:
        for y in (2, 46):
            if db[y][column] != (255, 255, 255):
                fault("03-db-scale.bmp: no white long tick at column %d row %d" % (column, y))
    # Between the ticks at 0 and +5 dB lies a red bar, not black.
    zero, plus5 = tick_columns[6], tick_columns[7]
    if any(not is_red_hue(db[2][x]) for x in range(zero + 1, plus5)):
        fault("03-db-scale.bmp: the overload bar between 0 and +5 is not solid red")


def check_sheet(path, images):
    data = open(path, "rb").read()
    fields = data.split(b"\n", 3)
    if len(fields) != 4 or fields[0] != b"P6" or fields[2] != b"255":
        fault("%s: not a binary 8-bit PPM" % path)
        return
    width, height = (int(v) for v in fields[1].split())
    pixels = fields[3]
    states = len(SHEET_STATES)
    gap = (height - states * FACE_HEIGHT) // (states - 1)
    if width != FACE_WIDTH or gap < 1 or states * FACE_HEIGHT + (states - 1) * gap != height:
        fault("%s: %dx%d does not hold %d faces with equal gaps" % (path, width, height, states))
        return

    def at(x, y):
        i = (y * width + x) * 3
        return tuple(pixels[i:i + 3])

    pieces = [("00-left-panel.bmp", 0, 0), ("01-top-scale.bmp", 95, 0), ("02-right-panel.bmp", 465, 0),
              ("03-db-scale.bmp", 95, 42), ("04-bottom-scale.bmp", 95, 99)]
    button = (10, 90, 36, 28)
    segment_columns = {x + dx for x, w in zip(SEGMENT_XS, SEGMENT_WIDTHS) for dx in range(w)}
    for index, (scheme, level) in enumerate(SHEET_STATES):
        top = index * (FACE_HEIGHT + gap)
        label = "sheet face %d (%s, level %d)" % (index + 1, scheme, level)
        for gap_row in range(top + FACE_HEIGHT, min(top + FACE_HEIGHT + gap, height)):
            if any(at(x, gap_row) != (0, 0, 0) for x in range(width)):
                fault("%s: gap row %d is not black" % (label, gap_row))
        for name, px, py in pieces:
            rows = images[name]
            for y, row in enumerate(rows):
                for x, pixel in enumerate(row):
                    fx, fy = px + x, py + y
                    covered = (fx in segment_columns and any(b <= fy < b + SEGMENT_HEIGHT for b in SEGMENT_BAND_YS)) \
                        or (button[0] <= fx < button[0] + button[2] and button[1] <= fy < button[1] + button[3])
                    if not covered and at(fx, top + fy) != pixel:
                        fault("%s: face pixel (%d,%d) is not %s's pixel" % (label, fx, fy, name))
                        break
        for band in SEGMENT_BAND_YS:
            for y in range(band, band + SEGMENT_HEIGHT):
                for x in range(SCALE_X - 1, 465):
                    segment = next((i for i, (sx, w) in enumerate(zip(SEGMENT_XS, SEGMENT_WIDTHS))
                                    if sx <= x < sx + w), None)
                    if segment is None:
                        wanted = (0, 0, 0)
                    elif segment == 6:
                        wanted = RED_LIT if level >= 7 else RED_UNLIT
                    elif scheme == "green":
                        wanted = GREEN_LIT if segment < level else GREEN_UNLIT
                    else:
                        wanted = YELLOW_LIT if segment < level else YELLOW_UNLIT
                    if at(x, top + y) != wanted:
                        fault("%s: segment band pixel (%d,%d) is %r, expected %r"
                              % (label, x, y, at(x, top + y), wanted))
                        break
        for y in (98, 126):
            if any(at(x, top + y) != (0, 0, 0) for x in range(SCALE_X, 465)):
                fault("%s: uncovered row %d is not black" % (label, y))


def scaled(value, quarters):
    """A face coordinate at a scale, rounded half up."""
    return (value * quarters + 2) // 4


def scaled_size(rect, quarters):
    x, y, width, height = rect
    return (scaled(x + width, quarters) - scaled(x, quarters),
            scaled(y + height, quarters) - scaled(y, quarters))


def read_rle8(name, data, width, height):
    """Reads a run-length coded 8-bit BMP made only of runs and line ends;
    returns rows top first as RGB tuples."""
    expect_fields(name, data, [
        (14, u32, 40, "info header size"), (18, i32, width, "width"), (22, i32, height, "height"),
        (26, u16, 1, "planes"), (28, u16, 8, "bits per pixel"), (30, u32, 1, "compression"),
    ])
    if data[:2] != b"BM" or u32(data, 2) != len(data):
        fault("%s: signature or file size wrong" % name)
        return None
    colours = u32(data, 46)
    offset = u32(data, 10)
    if offset != 54 + 4 * colours or u32(data, 34) != len(data) - offset:
        fault("%s: palette or image size does not match the file" % name)
        return None
    palette = [(data[54 + 4 * i + 2], data[54 + 4 * i + 1], data[54 + 4 * i]) for i in range(colours)]
    rows, row, at = [], [], offset
    while at + 1 < len(data):
        count, value = data[at], data[at + 1]
        at += 2
        if count:
            if value >= colours:
                fault("%s: palette index %d of %d" % (name, value, colours))
                return None
            row.extend([palette[value]] * count)
        elif value in (0, 1):
            rows.append(row)
            row = []
            if value == 1:
                break
        else:
            fault("%s: an escape other than a line end (%d)" % (name, value))
            return None
    if at != len(data) or len(rows) != height or any(len(r) != width for r in rows):
        fault("%s: runs do not fill %dx%d exactly" % (name, width, height))
        return None
    rows.reverse()
    return rows


def check_scale(folder, quarters):
    """Each image of a larger scale has its control's scaled size; segments
    stay solid in their colour; the icon is square at the scaled 32."""
    label = os.path.basename(folder)
    present = sorted(os.listdir(folder))
    if present != sorted(list(BMPS) + [ICON]):
        fault("%s: names differ from the 100 %% set" % label)
        return
    seg_rects = {i: (SEGMENT_XS[i], SEGMENT_BAND_YS[0], SEGMENT_WIDTHS[i], SEGMENT_HEIGHT)
                 for i in range(7)}
    for name, (width, height, colour) in BMPS.items():
        if colour is None:
            rect = PIECE_RECTS[name]
        else:
            rect = seg_rects[int(name.split("segment")[1][0]) - 1]
        want = scaled_size(rect, quarters)
        rows = read_rle8("%s/%s" % (label, name), open(os.path.join(folder, name), "rb").read(),
                         want[0], want[1])
        if rows is not None and colour is not None and {p for r in rows for p in r} != {colour}:
            fault("%s/%s: not solid %r" % (label, name, colour))
    icon = open(os.path.join(folder, ICON), "rb").read()
    size = scaled(32, quarters)
    if i32(icon, 26) != size or i32(icon, 30) != 2 * size:
        fault("%s/%s: not a %d x %d icon" % (label, ICON, size, size))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    assets, sheet = sys.argv[1], sys.argv[2]
    present = sorted(os.listdir(assets))
    if present != EXPECTED_NAMES:
        fault("%s: unexpected %r, missing %r" % (assets, sorted(set(present) - set(EXPECTED_NAMES)),
                                                  sorted(set(EXPECTED_NAMES) - set(present))))
    images = {}
    for name, (width, height, colour) in BMPS.items():
        path = os.path.join(assets, name)
        if not os.path.exists(path):
            continue
        rows = read_bmp(name, open(path, "rb").read(), width, height)
        if rows is None:
            continue
        images[name] = rows
        if colour is not None and {p for row in rows for p in row} != {colour}:
            fault("%s: not solid %r" % (name, colour))
    for folder, quarters in SCALES.items():
        if os.path.isdir(os.path.join(assets, folder)):
            check_scale(os.path.join(assets, folder), quarters)
    if os.path.exists(os.path.join(assets, ICON)):
        check_icon(open(os.path.join(assets, ICON), "rb").read())
    if all(name in images for name in list(BMPS)[:5]):
        check_artwork(images)
        check_sheet(sheet, images)
    for message in faults:
        print("FAIL: " + message)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
