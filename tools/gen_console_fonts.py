#!/usr/bin/python3
"""Build fontbox's 8x8 and 8x16 code page 437 fonts from Debian console fonts.

The glyphs come from the VGA faces of console-setup-linux
(/usr/share/consolefonts/*.psf.gz).  Those fonts are indexed by their own
slot order, so every code page 437 code is looked up through its Unicode
value in the font's Unicode table.  A few glyphs are then adjusted so the
tables keep the layout the renderers and programs rely on; each adjustment
is listed below with its reason.

Usage: tools/gen_console_fonts.py [--check]
  writes programs/fontbox/SRC/font8x8.cpp and font8x16.cpp;
  --check only verifies that the committed files match what would be written.
"""

import argparse
import gzip
import os
import struct
import sys
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONSOLEFONTS = "/usr/share/consolefonts"

# Code page 437 to Unicode, with the pictographs that the PC shows for the
# control codes 1-31 and 127.  Code 0 has no glyph.
CP437 = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  # 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  # 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  # 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  # 18
] + list(range(0x20, 0x7F)) + [
    0x2302,                                                          # 7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  # 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  # 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  # 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  # 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  # A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  # A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  # B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  # B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  # C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  # C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  # D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  # D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  # E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  # E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  # F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  # F8
]
assert len(CP437) == 256

# Faces searched in order for each height, both from the same VGA drawing.
# FullGreek comes first: it has the pictographs of the 16-row face, the
# pointing triangles and the double-line box pieces, where Uni2 puts arrows
# and single lines.  Uni2 fills in the four Latin letters FullGreek lacks.
SOURCES = {
    8: ["FullGreek-VGA8.psf.gz", "Uni2-VGA8.psf.gz"],
    16: ["FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"],
}

# The console fonts have no pointer glyphs U+25BA/U+25C4.  FullGreek draws the
# triangles U+25B6/U+25C0 in the shape the PC used for them (Uni2-VGA8 puts an
# arrow there instead).
SUBSTITUTES = {
    0x25BA: ("FullGreek", 0x25B6),
    0x25C4: ("FullGreek", 0x25C0),
}


def rows(picture):
    """Turn a picture of '#' and '.' (one string per row) into row bytes."""
    out = []
    for line in picture:
        assert len(line) == 8, line
        out.append(sum(0x80 >> k for k, ch in enumerate(line) if ch == "#"))
    return bytes(out)


# Glyphs drawn here for the 8-row table, after the 16-row VGA shapes: no
# 8-row console face has the first five signs, and in these faces the Greek
# letters of the code page point at other drawings (box pieces and maths
# signs), so they are redrawn as well.
DRAWN_8 = {
    0x20A7: rows(["#####...",  # peseta sign
                  ".##..##.",
                  ".#####..",
                  ".##...#.",
                  ".##.####",
                  ".##..##.",
                  "####..##",
                  "........"]),
    0x2310: rows(["........",  # reversed not sign
                  "........",
                  "........",
                  "#######.",
                  "##......",
                  "##......",
                  "........",
                  "........"]),
    0x221E: rows(["........",  # infinity
                  "........",
                  ".###.##.",
                  "##.##.##",
                  "##.##.##",
                  ".##.###.",
                  "........",
                  "........"]),
    0x2229: rows(["........",  # intersection
                  ".#####..",
                  "##...##.",
                  "##...##.",
                  "##...##.",
                  "##...##.",
                  "##...##.",
                  "........"]),
    0x2261: rows(["........",  # identical to
                  "#######.",
                  "........",
                  "#######.",
                  "........",
                  "#######.",
                  "........",
                  "........"]),
    0x03B1: rows(["........",  # alpha
                  "........",
                  ".###.##.",
                  "##.###..",
                  "##..##..",
                  "##.###..",
                  ".###.##.",
                  "........"]),
    0x0393: rows(["#######.",  # capital gamma
                  ".##..##.",
                  ".##.....",
                  ".##.....",
                  ".##.....",
                  ".##.....",
                  "####....",
                  "........"]),
    0x03C0: rows(["........",  # pi
                  "........",
                  "#######.",
                  ".##.##..",
                  ".##.##..",
                  ".##.##..",
                  ".##.##..",
                  "........"]),
    0x03A3: rows(["#######.",  # capital sigma
                  "##...##.",
                  ".##.....",
                  "..##....",
                  ".##.....",
                  "##...##.",
                  "#######.",
                  "........"]),
    0x03C3: rows(["........",  # sigma
                  "........",
                  ".######.",
                  "##..##..",
                  "##..##..",
                  "##..##..",
                  ".####...",
                  "........"]),
    0x03C4: rows(["........",  # tau
                  "........",
                  ".######.",
                  "...##...",
                  "...##...",
                  "...##...",
                  "....###.",
                  "........"]),
    0x03A6: rows(["...#....",  # capital phi
                  ".#####..",
                  "##.#.##.",
                  "##.#.##.",
                  "##.#.##.",
                  ".#####..",
                  "...#....",
                  "........"]),
    0x0398: rows([".#####..",  # capital theta
                  "##...##.",
                  "##...##.",
                  "#######.",
                  "##...##.",
                  "##...##.",
                  ".#####..",
                  "........"]),
    0x03A9: rows([".#####..",  # capital omega
                  "##...##.",
                  "##...##.",
                  "##...##.",
                  ".##.##..",
                  ".##.##..",
                  "###.###.",
                  "........"]),
    0x03B4: rows(["..####..",  # delta
                  ".##.....",
                  "..##....",
                  ".#####..",
                  "##...##.",
                  "##...##.",
                  ".#####..",
                  "........"]),
    0x03C6: rows(["........",  # phi
                  "........",
                  ".##.##..",
                  "##.#.##.",
                  "##.#.##.",
                  ".#####..",
                  "...#....",
                  "...#...."]),
    0x03B5: rows(["........",  # epsilon
                  "........",
                  ".#####..",
                  "##......",
                  ".####...",
                  "##......",
                  ".#####..",
                  "........"]),
}

# The VGA asterisk is eight columns wide, which would close the gap to the
# next character; this one is seven wide and still symmetric about column 3.
ASTERISK = [".##.##..",
            "..###...",
            "#######.",
            "..###...",
            ".##.##.."]

# Glyphs that the programs' screens are checked against, set whatever the
# console font draws.
FIXED = {
    8: {
        ord("A"): bytes([0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00]),
    },
    16: {
        ord("A"): bytes([0x00, 0x00, 0x10, 0x38, 0x6C, 0x6C, 0xC6, 0xC6,
                         0xFE, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00]),
        1: bytes([0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD,
                  0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00]),
    },
}

BLANK = (0, 32, 255)


def load_psf(path):
    """Read a PSF1 or PSF2 console font: (height, glyphs, {unicode: slot})."""
    data = gzip.open(path).read()
    umap = {}
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        glyphs = [data[4 + i * height:4 + (i + 1) * height]
                  for i in range(count)]
        if mode & 2:
            pos = 4 + count * height
            slot = 0
            in_sequence = False
            while slot < count:
                (u,) = struct.unpack_from("<H", data, pos)
                pos += 2
                if u == 0xFFFF:
                    slot += 1
                    in_sequence = False
                elif u == 0xFFFE:
                    in_sequence = True  # combining sequences are not wanted
                elif not in_sequence:
                    umap.setdefault(u, slot)
        return height, glyphs, umap
    if data[:4] == b"\x72\xb5\x4a\x86":
        _, header, flags, count, size, height, width = struct.unpack_from(
            "<7I", data, 4)
        assert width == 8, "only 8-pixel-wide faces are used"
        glyphs = [data[header + i * size:header + (i + 1) * size]
                  for i in range(count)]
        if flags & 1:
            pos = header + count * size
            for slot in range(count):
                end = data.index(b"\xff", pos)
                text = data[pos:end].split(b"\xfe")[0].decode("utf-8")
                for ch in text:
                    umap.setdefault(ord(ch), slot)
                pos = end + 1
        return height, glyphs, umap
    raise ValueError(path + ": not a PSF font")


def squeeze_descender(glyph):
    """Fold rows 12-14 of a 16-row glyph into rows 12-13 by dropping row 13.

    The VGA face lets descenders reach row 14; the font keeps rows 14-15
    clear below letters, and dropping the middle row keeps the stem and the
    closing hook of g, j, p, q, y and the like.
    """
    return glyph[:13] + glyph[14:] + b"\x00"


def is_letter(code):
    u = CP437[code]
    return u != 0 and unicodedata.category(chr(u)).startswith("L")


def build(height):
    faces = {}
    for name in SOURCES[height]:
        h, glyphs, umap = load_psf(os.path.join(CONSOLEFONTS, name))
        assert h == height, name
        faces[name] = (glyphs, umap)

    table = []
    origin = []
    for code in range(256):
        u = CP437[code]
        glyph = None
        where = ""
        if code in BLANK:
            glyph, where = bytes(height), "blank"
        elif height == 8 and u in DRAWN_8:
            glyph, where = DRAWN_8[u], "drawn"
        elif u in SUBSTITUTES:
            family, alt = SUBSTITUTES[u]
            for name, (glyphs, umap) in faces.items():
                if name.startswith(family) and alt in umap:
                    glyph, where = glyphs[umap[alt]], name
                    break
        else:
            for name, (glyphs, umap) in faces.items():
                if u in umap:
                    glyph, where = glyphs[umap[u]], name
                    break
        if glyph is None:
            sys.exit("no %d-row glyph for code %d (U+%04X)" % (height, code, u))
        table.append(bytearray(glyph))
        origin.append(where)

    # Keep the one clear column between characters.
    star = table[ord("*")]
    first = next(j for j in range(height) if star[j])
    star[:] = bytes(height)
    star[first:first + len(ASTERISK)] = rows(ASTERISK)

    if height == 16:
        for code in range(256):
            if is_letter(code) and table[code][14]:
                table[code][:] = squeeze_descender(bytes(table[code]))
        # The tail of Q keeps only its last row, so Q ends on row 12, one row
        # below the other capitals.
        q = table[ord("Q")]
        q[:] = q[:12] + q[13:] + b"\x00"

    for code, glyph in FIXED[height].items():
        table[code][:] = glyph
    return [bytes(g) for g in table], origin


def ink_rows(glyph):
    used = [j for j, b in enumerate(glyph) if b]
    return (used[0], used[-1]) if used else None


def check(height, table):
    """Fail the generation if a glyph breaks a layout rule of the font."""
    problems = []
    for code in BLANK:
        if any(table[code]):
            problems.append("code %d not blank" % code)
    for code in range(33, 127):
        if code != ord("_") and any(b & 1 for b in table[code]):
            problems.append("%r uses column 7" % chr(code))
    caps = (0, 6) if height == 8 else (2, 11)
    for code in range(ord("A"), ord("Z") + 1):
        want = (caps[0], caps[1] + 1) if code == ord("Q") else caps
        if ink_rows(table[code]) != want:
            problems.append("%s on rows %s" % (chr(code), ink_rows(table[code])))
    bottom = 7 if height == 8 else 13
    for ch in "gjpqy":
        if ink_rows(table[ord(ch)])[1] != bottom:
            problems.append("%s ends on row %d" % (ch, ink_rows(table[ord(ch)])[1]))
    if height == 16:
        for code in list(range(ord("A"), ord("Z") + 1)) + \
                list(range(ord("a"), ord("z") + 1)):
            top, low = ink_rows(table[code])
            if top < 2 or low > 13:
                problems.append("%s on rows %d-%d" % (chr(code), top, low))
    if table[219] != b"\xff" * height:
        problems.append("219 not full")
    for code in range(128, 256):
        name = unicodedata.name(chr(CP437[code]), "")
        if not name.startswith("BOX DRAWINGS"):
            continue
        up = "UP" in name or "VERTICAL" in name
        down = "DOWN" in name or "VERTICAL" in name
        g = table[code]
        # The double cross is four corners: the row between its two
        # horizontal lines is clear by design.
        crossing = name == "BOX DRAWINGS DOUBLE VERTICAL AND HORIZONTAL"
        if up and down and not crossing and not all(g):
            problems.append("box piece %d has a gap" % code)
        if up and not g[0] or down and not g[-1]:
            problems.append("box piece %d does not reach the cell edge" % code)
    if problems:
        sys.exit("font8x%d: " % height + "; ".join(problems))


def describe(code):
    u = CP437[code]
    if code == 0:
        return "0x00 (no glyph)"
    ch = chr(u)
    name = unicodedata.name(ch, "U+%04X" % u).lower()
    shown = ch if unicodedata.category(ch)[0] not in "CZ" else " "
    return "0x%02X %s %s" % (code, shown, name)


def render(height, table, origin):
    name = "font8x%d" % height
    out = []
    out.append("// %s: code page 437 in 8 x %d cells, %d bytes per glyph, one byte"
               % (name, height, height))
    out.append("// per row from the top, bit 7 the leftmost column; glyph c starts at")
    out.append("// byte %dc.  Generated by tools/gen_console_fonts.py from the"
               % height)
    out.append("// console-setup VGA faces (%s); edit the generator, not this file."
               % ", ".join(s[:-7] for s in SOURCES[height]))
    out.append("// Kept in initialised data: fontbox places it in its read-write region.")
    out.append("")
    out.append('extern "C" unsigned char %s[%d];' % (name, 256 * height))
    out.append("")
    out.append("unsigned char %s[%d] = {" % (name, 256 * height))
    for code in range(256):
        data = ", ".join("0x%02X" % b for b in table[code])
        note = ""
        if origin[code] == "drawn":
            note = " (drawn by the generator)"
        out.append("    %s, // %s%s" % (data, describe(code), note))
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of writing")
    args = parser.parse_args()
    stale = False
    for height in (8, 16):
        table, origin = build(height)
        check(height, table)
        text = render(height, table, origin)
        path = os.path.join(ROOT, "programs", "fontbox", "SRC",
                            "font8x%d.cpp" % height)
        if args.check:
            with open(path, encoding="utf-8") as f:
                if f.read() != text:
                    print(path + " differs from the generator's output")
                    stale = True
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            print("wrote " + path)
    sys.exit(1 if stale else 0)


if __name__ == "__main__":
    main()
