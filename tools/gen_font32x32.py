#!/usr/bin/python3
"""Build bigtype's 32 x 32 font from DejaVu Serif, rendered with FreeType.

Each glyph is rendered large (one pixel per thousandth of the em) through
Pillow's FreeType renderer and then reduced to the 32 x 32 cell by area
coverage: a cell pixel is set when the glyph covers at least half of it.
The reduction is not uniform, so that a serif face fits a cell this small:

  rows 4-27   the capital height, row 27 the baseline row; the overshoot of
              round letters folds into rows 4 and 27, so O stands as tall as H
  rows 0-3    everything above the capitals (accents, ascender tips),
              squeezed into four rows
  rows 28-31  everything below the baseline, squeezed into four rows; a
              glyph that really descends (g, Q, comma) is squeezed by its own
              depth, so its lowest ink always reaches row 31
  columns     one scale for all glyphs, set so that W spans all 32 columns;
              the pen origin is column 0, so glyphs keep their left bearing,
              and the few glyphs wider than W are narrowed to 32 columns

Usage: tools/gen_font32x32.py [--check]
  writes programs/bigtype/SRC/font32x32.cpp;
  --check only verifies that the committed file matches what would be written.
"""

import argparse
import os
import sys
import unicodedata

import numpy
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"  # fonts-dejavu-core
EM = 1000          # rendering size in pixels
THRESHOLD = 0.5    # coverage at which a cell pixel is set

# Windows code page 1251 (Cyrillic), codes 0x80-0xFF; 0x98 is unassigned.
CP1251_HIGH = [
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  # 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  # 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  # 90
    None,   0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  # 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  # A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  # A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  # B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  # B8
] + list(range(0x0410, 0x0450))                                      # C0-FF
assert len(CP1251_HIGH) == 128

# Below 32 the font carries shapes that no text uses: the PC's pictographs
# for those codes, with a box at 0.  Codes 1, 9, 10, 13 and 28-31 stay blank.
LOW_SHAPES = {
    0: 0x25A1, 2: 0x263B, 3: 0x2665, 4: 0x2666, 5: 0x2663, 6: 0x2660,
    7: 0x2022, 8: 0x25D8, 11: 0x2642, 12: 0x2640, 14: 0x266B, 15: 0x263C,
    16: 0x25BA, 17: 0x25C4, 18: 0x2195, 19: 0x203C, 20: 0x00B6, 21: 0x00A7,
    22: 0x25AC, 23: 0x21A8, 24: 0x2191, 25: 0x2193, 26: 0x2192, 27: 0x2190,
}

# The soft hyphen is an invisible format character to FreeType's cmap users,
# but code 0xAD of the code page prints as a hyphen.
SHOWN_AS = {0x00AD: ord("-")}

# DejaVu Serif's J hangs below the baseline; capitals stand on the baseline
# here, so these are squeezed into the capital rows instead.
ON_BASELINE = {ord("J")}

# H is the reference glyph that screens are checked against: stems on
# columns 4-6 and 18-20 (rows 4-27), serifs from column 1 to 23 on rows 4
# and 27, and a one-row crossbar on row 15 joining the stems.
STEM, CROSSBAR, SERIFS = 0x0FFFFFF0, 0x00010000, 0x08000010
H_GLYPH = ([0, SERIFS, SERIFS, SERIFS, STEM, STEM, STEM]
           + [CROSSBAR] * 11
           + [STEM, STEM, STEM, SERIFS, SERIFS, SERIFS] + [0] * 8)
assert len(H_GLYPH) == 32


def code_point(code):
    """Unicode value drawn for a code, or None for a blank cell."""
    if code < 32:
        return LOW_SHAPES.get(code)
    if code == 32 or code == ord("_") or code == 127:
        return None
    if code < 127:
        return code
    if code < 128:
        return None
    u = CP1251_HIGH[code - 128]
    if u is None or u == 0x00A0:
        return None
    return u


class Renderer:
    """Renders single characters at EM pixels per em on a fixed canvas."""

    def __init__(self):
        self.font = ImageFont.truetype(FACE, EM)
        self.origin = (EM // 4, 23 * EM // 20)   # pen position on the canvas
        self.size = (2 * EM, 8 * EM // 5)

    def coverage(self, u):
        """Alpha of the glyph as floats 0-1, and its ink box on the canvas."""
        image = Image.new("L", self.size, 0)
        ImageDraw.Draw(image).text(self.origin, chr(SHOWN_AS.get(u, u)),
                                   font=self.font, fill=255, anchor="ls")
        alpha = numpy.asarray(image, dtype=numpy.float32) / 255.0
        ys, xs = numpy.nonzero(alpha)
        if len(xs) == 0:
            return alpha, None
        return alpha, (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)


def measure(renderer, drawn):
    """Vertical zones and the column width, from the face itself."""
    ox, base = renderer.origin
    _, h = renderer.coverage(ord("H"))
    _, o = renderer.coverage(ord("O"))
    _, w = renderer.coverage(ord("W"))
    cap = base - h[1]
    overshoot = max(h[1] - o[1], o[3] - base)
    depth = max(renderer.coverage(ord(c))[1][3] - base for c in "gjpqy")
    # Only the highest point of every glyph is needed here, which FreeType's
    # box gives without drawing.
    top = max(-renderer.font.getbbox(chr(SHOWN_AS.get(u, u)), anchor="ls")[1]
              for u in drawn)
    column = (w[2] - ox) / 32.0
    return cap, overshoot, depth, top, column


def row_bands(cap, overshoot, depth, top, glyph_depth, on_baseline=False):
    """Source band (height above the baseline, low to high) of each cell row."""
    bands = [None] * 32
    # The capital rows end at the floor: the baseline with the overshoot of
    # round letters, or the glyph's own bottom for one stood on the baseline.
    floor = -max(glyph_depth, overshoot) if on_baseline else -overshoot
    start = floor if on_baseline else 0.0
    step = (cap - start) / 24.0
    for r in range(4, 28):
        bands[r] = [start + (27 - r) * step, start + (28 - r) * step]
    bands[27][0] = floor
    bands[4][1] = cap + overshoot
    above = (top - cap - overshoot) / 4.0
    for k in range(4):  # row 3 is the lowest of the four
        lo = cap + overshoot + k * above
        bands[3 - k] = [lo, lo + above]
    reach = glyph_depth if glyph_depth > 0.4 * depth else depth
    below = (reach - overshoot) / 4.0
    for k in range(4):  # row 28 is the highest of the four
        hi = floor - k * below
        bands[28 + k] = [hi - below, hi]
    return bands


def reduce(alpha, box, origin, metrics, on_baseline):
    """The 32 column words of one glyph."""
    cap, overshoot, depth, top, column = metrics
    ox, base = origin
    left = min(ox, box[0])              # no ink left of the cell
    width = (box[2] - left) / column
    if width > 32:
        column = (box[2] - left) / 32.0  # narrow the widest glyphs to fit
    bands = row_bands(cap, overshoot, depth, top, box[3] - base, on_baseline)
    # Summed-area table: any rectangle's ink in four look-ups.
    table = numpy.zeros((alpha.shape[0] + 1, alpha.shape[1] + 1))
    table[1:, 1:] = alpha.cumsum(0).cumsum(1)

    def ink(x0, y0, x1, y1):
        x0, x1 = (min(max(int(round(v)), 0), alpha.shape[1]) for v in (x0, x1))
        y0, y1 = (min(max(int(round(v)), 0), alpha.shape[0]) for v in (y0, y1))
        area = max(1, (x1 - x0) * (y1 - y0))
        return (table[y1, x1] - table[y0, x1] - table[y1, x0]
                + table[y0, x0]) / area

    words = []
    for k in range(32):
        x0, x1 = left + k * column, left + (k + 1) * column
        word = 0
        for j in range(32):
            lo, hi = bands[j]
            if ink(x0, base - hi, x1, base - lo) >= THRESHOLD:
                word |= 1 << (31 - j)
        words.append(word)
    return words


def build():
    renderer = Renderer()
    drawn = [code_point(c) for c in range(256) if code_point(c) is not None]
    metrics = measure(renderer, drawn)
    table = []
    for code in range(256):
        u = code_point(code)
        if u is None:
            table.append([0] * 32)
            continue
        alpha, box = renderer.coverage(u)
        if box is None:
            sys.exit("DejaVu Serif draws nothing for U+%04X" % u)
        table.append(reduce(alpha, box, renderer.origin, metrics,
                            code in ON_BASELINE))
    table[ord("H")] = list(H_GLYPH)
    return table


def rows_of(glyph):
    used = 0
    for word in glyph:
        used |= word
    rows = [j for j in range(32) if used >> (31 - j) & 1]
    return (rows[0], rows[-1]) if rows else None


def columns_of(glyph):
    cols = [k for k in range(32) if glyph[k]]
    return (cols[0], cols[-1]) if cols else None


def check(table):
    """Fail the generation if a glyph breaks a layout rule of the font."""
    problems = []
    for code in range(256):
        blank = code_point(code) is None
        if blank != (not any(table[code])):
            problems.append("code %d %s" % (code, "not blank" if blank else "empty"))
    for code in range(ord("A"), ord("Z") + 1):
        want = (4, 31) if code == ord("Q") else (4, 27)
        if rows_of(table[code]) != want:
            problems.append("%s on rows %s" % (chr(code), rows_of(table[code])))
    for ch in "gjpqy":
        if rows_of(table[ord(ch)])[1] != 31:
            problems.append("%s ends on row %d" % (ch, rows_of(table[ord(ch)])[1]))
    if columns_of(table[ord("W")]) != (0, 31):
        problems.append("W on columns %s" % (columns_of(table[ord("W")]),))
    for ch in "i!":
        first, last = columns_of(table[ord(ch)])
        if last - first + 1 > 8:
            problems.append("%s is %d columns wide" % (ch, last - first + 1))
    if problems:
        sys.exit("font32x32: " + "; ".join(problems))


def describe(code):
    u = code_point(code)
    if u is None:
        if code == 152:
            return "0x98 (unassigned, blank)"
        if code == 160:
            return "0xA0 no-break space (blank)"
        if code == 95:
            return "0x5F low line (blank)"
        return "0x%02X (blank)" % code
    ch = chr(u)
    shown = ch if unicodedata.category(ch)[0] not in "CZ" else " "
    return "0x%02X %s %s" % (code, shown, unicodedata.name(ch).lower())


def render(table):
    out = [
        "// font32x32: a serif face in 32 x 32 cells, code page 1251 above 127;",
        "// 32 words per glyph, one per column from the left, bit 31 the top row",
        "// and bit 0 the bottom row (row 27 is the baseline); glyph c starts at",
        "// word 32c.  Generated by tools/gen_font32x32.py from DejaVu Serif;",
        "// edit the generator, not this file.",
        "// Kept in initialised data: bigtype places it in its read-write region.",
        "",
        'extern "C" unsigned int font32x32[8192];',
        "",
        "unsigned int font32x32[8192] = {",
    ]
    for code in range(256):
        out.append("    // %s" % describe(code))
        for part in range(4):
            words = table[code][8 * part:8 * part + 8]
            out.append("    " + " ".join("0x%08X," % w for w in words))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed file instead of writing")
    args = parser.parse_args()
    table = build()
    check(table)
    text = render(table)
    path = os.path.join(ROOT, "programs", "bigtype", "SRC", "font32x32.cpp")
    if args.check:
        with open(path, encoding="utf-8") as f:
            same = f.read() == text
        if not same:
            print(path + " differs from the generator's output")
        sys.exit(0 if same else 1)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote " + path)


if __name__ == "__main__":
    main()
