#!/usr/bin/python3
"""Draw a committed monochrome font table as a 16 x 16 PNG sheet for review.

Usage: tools/font_sheet.py programs/fontbox/SRC/font8x16.cpp out.png [--scale N]

Reads the array straight from the data module, so the sheet shows exactly
what the programs carry.  Row r, column c of the sheet is code 16r + c; a
grey grid marks the cells, so glyphs that touch a cell edge are easy to see.
"""

import argparse
import re

from PIL import Image, ImageDraw

LAYOUTS = {
    # name: (width, height, element bits)
    "font8x8": (8, 8, 8),
    "font8x16": (8, 16, 8),
    "font32x32": (32, 32, 32),
}


def read_table(path):
    text = open(path, encoding="utf-8").read()
    match = re.search(r"^\w[\w ]*\b(font\w+)\[(\d+)\] = \{(.*?)^\};", text,
                      re.S | re.M)
    name, size, body = match.group(1), int(match.group(2)), match.group(3)
    body = re.sub(r"//[^\n]*", "", body)
    values = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]
    assert len(values) == size, (name, len(values), size)
    return name, values


def pixel(name, values, code, x, y):
    if name == "font32x32":
        return values[32 * code + x] >> (31 - y) & 1
    w, h, _ = LAYOUTS[name]
    return values[h * code + y] >> (7 - x) & 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("png")
    parser.add_argument("--scale", type=int, default=0)
    args = parser.parse_args()
    name, values = read_table(args.source)
    w, h, _ = LAYOUTS[name]
    scale = args.scale or (4 if w == 8 else 2)
    gap = 2
    cw, ch = w * scale + gap, h * scale + gap
    image = Image.new("RGB", (16 * cw + gap, 16 * ch + gap), (90, 90, 90))
    draw = ImageDraw.Draw(image)
    for code in range(256):
        ox = gap + (code % 16) * cw
        oy = gap + (code // 16) * ch
        draw.rectangle([ox, oy, ox + w * scale - 1, oy + h * scale - 1],
                       fill=(0, 0, 40))
        for y in range(h):
            for x in range(w):
                if pixel(name, values, code, x, y):
                    draw.rectangle([ox + x * scale, oy + y * scale,
                                    ox + (x + 1) * scale - 1,
                                    oy + (y + 1) * scale - 1],
                                   fill=(255, 255, 255))
    image.save(args.png)


if __name__ == "__main__":
    main()
