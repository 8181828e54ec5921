#!/usr/bin/python3
"""Generate boardsim/font_data.cpp, the two resident text fonts of the
simulated board.

Font 0 (8 x 8) is the VGA 8-line console font of console-setup-linux.
Font 1 (8 x 11) is the bold 7x13 "fixed" font of xfonts-base, read through
FreeType and cut to the eleven rows that printable ASCII actually uses.

Only codes 32-126 get glyphs; every other code stays blank, because the
board's text service is byte-oriented and no program prints anything else.

Usage: /usr/bin/python3 tools/gen_resident_fonts.py [OUTPUT]
(default OUTPUT: boardsim/font_data.cpp next to this folder)
"""

import gzip
import os
import struct
import sys

import freetype

CONSOLE_FONT = "/usr/share/consolefonts/Lat15-VGA8.psf.gz"
FIXED_FONT = "/usr/share/fonts/X11/misc/7x13B-ISO8859-1.pcf.gz"

FIRST, LAST = 32, 126
CELL_WIDTH = 8


def load_psf_ascii(path):
    """Return (height, {code: rows}) for codes FIRST..LAST of a PSF1/PSF2
    console font, looked up through its Unicode table so that the result does
    not depend on the font's glyph order."""
    data = gzip.open(path).read()
    umap = {}
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        stride, width, offset = height, 8, 4
        table = data[offset + count * stride:]
        glyph, pos = 0, 0
        while glyph < count and pos + 1 < len(table):
            (u,) = struct.unpack_from("<H", table, pos)
            pos += 2
            if u == 0xFFFF:
                glyph += 1
            elif u != 0xFFFE:
                umap.setdefault(u, glyph)
    else:
        magic, _, offset, flags, count, stride, height, width = struct.unpack_from("<8I", data)
        if magic != 0x864AB572:
            sys.exit(f"{path}: not a PSF font")
        if not flags & 1:
            sys.exit(f"{path}: no Unicode table")
        table = data[offset + count * stride:]
        glyph, pos = 0, 0
        while glyph < count and pos < len(table):
            b = table[pos]
            if b == 0xFF:
                glyph, pos = glyph + 1, pos + 1
            elif b == 0xFE:
                pos += 1
            else:
                n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                umap.setdefault(ord(table[pos:pos + n].decode("utf-8")), glyph)
                pos += n
    if width != CELL_WIDTH:
        sys.exit(f"{path}: {width} pixels wide, expected {CELL_WIDTH}")
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        g = umap[code]
        glyphs[code] = list(data[offset + g * stride: offset + g * stride + height])
    return height, glyphs


def load_fixed_ascii(path, height):
    """Return {code: rows} of a bitmap font read through FreeType, each glyph
    placed on a common baseline in a cell of `height` rows whose bottom rows
    hold the descenders."""
    face = freetype.Face(path)
    size = face.available_sizes[0]
    face.set_pixel_sizes(size.width, size.height)
    descent = -face.size.descender // 64
    baseline = height - 1 - descent   # cell row of the baseline
    glyphs = {}
    for code in range(FIRST, LAST + 1):
        face.load_char(chr(code), freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_MONO)
        slot = face.glyph
        bm = slot.bitmap
        ink = []
        for r in range(bm.rows):
            for c in range(bm.width):
                if bm.buffer[r * bm.pitch + c // 8] >> (7 - c % 8) & 1:
                    ink.append((baseline - slot.bitmap_top + 1 + r, slot.bitmap_left + c))
        if ink:
            # The source cell has two rows more at the top, used in ASCII only
            # by the grave accent: move such a glyph down instead of cutting it.
            shift = max(0, -min(y for y, _ in ink))
            ink = [(y + shift, x) for y, x in ink]
        rows = [0] * height
        for y, x in ink:
            if not 0 <= x < CELL_WIDTH or y >= height:
                sys.exit(f"{path}: glyph {code} leaves the {CELL_WIDTH} x {height} cell")
            rows[y] |= 0x80 >> x
        glyphs[code] = rows
    return glyphs


def glyph_name(code):
    if code == 32:
        return "space"
    if code == 92:
        return "backslash"
    if FIRST <= code <= LAST:
        return f"'{chr(code)}'"
    return ""


def emit_table(out, name, height, glyphs):
    out.append(f"constexpr std::uint8_t {name}[256 * {height}] = {{")
    for code in range(256):
        rows = glyphs.get(code, [0] * height)
        body = ", ".join(f"0x{r:02X}" for r in rows)
        out.append(f"    {body},  // 0x{code:02X} {glyph_name(code)}".rstrip())
    out.append("};")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "boardsim", "font_data.cpp")

    height0, font0 = load_psf_ascii(CONSOLE_FONT)
    if height0 != 8:
        sys.exit(f"{CONSOLE_FONT}: {height0} rows, expected 8")
    font1 = load_fixed_ascii(FIXED_FONT, 11)

    out = [
        "// Resident text fonts of the simulated board.",
        "// Generated by tools/gen_resident_fonts.py; edit the generator, not this file.",
        "// Font 0: Lat15-VGA8 console font (console-setup-linux).",
        "// Font 1: misc-fixed 7x13 bold (xfonts-base), cut to 11 rows.",
        "// One glyph per line, top row first, bit 7 the leftmost pixel.",
        "",
        '#include "font_data.h"',
        "",
        "namespace boardsim {",
        "namespace {",
        "",
    ]
    emit_table(out, "font0_rows", 8, font0)
    out.append("")
    emit_table(out, "font1_rows", 11, font1)
    out += [
        "",
        "}  // namespace",
        "",
        "const BitmapFont resident_fonts[2] = {",
        "    {8, 8, font0_rows},",
        "    {8, 11, font1_rows},",
        "};",
        "",
        "}  // namespace boardsim",
        "",
    ]
    with open(target, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
