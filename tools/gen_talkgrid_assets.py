#!/usr/bin/python3
"""Generate talkgrid's sixteen spoken-word clips and its grid picture `items`.

Writes, into programs/talkgrid/SRC/:
  NAME.cpp   one data module per clip and items.cpp for the picture
  assets.h   the declarations with their sizes and a length constant each
and, into the listen-check folder (default out/talkgrid/, not committed):
  NAME.wav   every clip as an 8-bit 8000 Hz WAV file
  items.png  the grid picture

Needs (Debian): espeak-ng, sox, python3-pil, python3-numpy,
fonts-noto-color-emoji, fonts-dejavu-core.

Run from anywhere: /usr/bin/python3 tools/gen_talkgrid_assets.py
"""

import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC_DIR = os.path.join(ROOT, "programs", "talkgrid", "SRC")
GENERATOR = "tools/gen_talkgrid_assets.py"

# Grid order: row 0 left to right, then row 1, and so on.
# (module name, Italian text spoken)
WORDS = [
    ("a", "a"),
    ("accumulatore", "accumulatore"),
    ("aerobica", "aerobica"),
    ("aquila", "aquila"),
    ("ape", "ape"),
    ("comprare", "comprare"),
    ("aeroporto", "aeroporto"),
    ("ago", "ago"),
    ("albicocca", "albicocca"),
    ("acrobata", "acrobata"),
    ("Africa", "Africa"),
    ("ala", "ala"),
    ("fisarmonica", "fisarmonica"),
    ("nastro_adesivo", "nastro adesivo"),
    ("agnello", "agnello"),
    ("magnete", "magnete"),
]

# The order in which the program links the modules, and so their order in
# the image. The clips ahead of `items` must add up to an odd length.
LINK_ORDER = [
    "a", "accumulatore", "albicocca", "ape", "items", "acrobata", "aerobica",
    "aeroporto", "agnello", "ago", "ala", "comprare", "magnete",
    "nastro_adesivo", "fisarmonica", "aquila", "Africa",
]

RATE = 8000
SILENCE = 0x80
LEAD_IN = RATE * 20 // 1000      # exact silence before the word
TAIL = RATE * 60 // 1000         # exact silence after the word
FADE = RATE * 3 // 1000          # ramp at the trimmed edges, avoids clicks
PEAK = 127                       # loudest sample maps to 0x01 or 0xFF
GATE_WINDOW = RATE * 10 // 1000  # the gate looks this far around a sample
GATE_LEVEL = 2                   # quieter than this around it: silence

EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
EMOJI_SIZE = 109                 # the font's only bitmap strike
LETTER_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
CELL = 60
FIT = 56                         # a picture's larger side within its cell
GRID = 4
SIDE = CELL * GRID


# ---------------------------------------------------------------- sound


def speak(text, tmp):
    """Italian speech for text as signed 16-bit samples at RATE."""
    wav = os.path.join(tmp, "speech.wav")
    raw = os.path.join(tmp, "speech.raw")
    subprocess.run(["espeak-ng", "-v", "it", "-s", "150", "-w", wav, text],
                   check=True)
    # sox's rate effect low-passes before it decimates; -D: no dither, so
    # the pauses stay digital silence.
    subprocess.run(["sox", "-D", wav, "-t", "raw", "-e", "signed-integer",
                    "-b", "16", "-c", "1", "-r", str(RATE), raw], check=True)
    return np.fromfile(raw, dtype="<i2").astype(np.float64)


def to_clip(samples):
    """Trim, normalise and gate speech into the clip byte format."""
    peak = np.max(np.abs(samples))
    if peak == 0:
        raise SystemExit("espeak-ng produced silence")
    loud = np.nonzero(np.abs(samples) > peak * 0.01)[0]
    first = max(0, loud[0] - FADE)
    last = min(len(samples), loud[-1] + 1 + FADE)
    body = samples[first:last] * (PEAK / peak)
    ramp = np.linspace(0.0, 1.0, FADE, endpoint=False)
    body[:FADE] *= ramp
    body[-FADE:] *= ramp[::-1]
    body = np.clip(np.rint(body), -128, 127).astype(np.int64)

    # Noise gate: a sample whose neighbourhood is all but silent becomes
    # exact silence, so the quiet stretches between syllables are clean.
    level = np.abs(body)
    half = GATE_WINDOW // 2
    padded = np.pad(level, half)
    windows = np.lib.stride_tricks.sliding_window_view(padded, 2 * half + 1)
    body[windows.max(axis=1) < GATE_LEVEL] = 0

    clip = np.concatenate([np.zeros(LEAD_IN, np.int64), body,
                           np.zeros(TAIL, np.int64)]) + SILENCE
    clip = clip.astype(np.uint8)
    return pad_until_silence_leads(clip)


def pad_until_silence_leads(clip):
    """Lengthen the tail until 0x80 is strictly the most frequent byte."""
    counts = np.bincount(clip, minlength=256)
    others = np.delete(counts, SILENCE).max()
    if counts[SILENCE] <= others:
        extra = others - counts[SILENCE] + 1
        clip = np.concatenate([clip, np.full(extra, SILENCE, np.uint8)])
    return clip


def write_wav(path, clip):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)   # 8-bit WAV is unsigned, as the clips are
        w.setframerate(RATE)
        w.writeframes(clip.tobytes())


# ---------------------------------------------------------------- picture

EMOJI = None


def emoji(sequence):
    """One emoji rendered at the font's native size, cropped, as RGBA."""
    global EMOJI
    if EMOJI is None:
        EMOJI = ImageFont.truetype(EMOJI_FONT, EMOJI_SIZE)
    canvas = Image.new("RGBA", (160, 160), (255, 255, 255, 0))
    ImageDraw.Draw(canvas).text((10, 10), sequence, font=EMOJI,
                                embedded_color=True)
    box = canvas.getbbox()
    if box is None:
        raise SystemExit("no glyph for %r" % sequence)
    return canvas.crop(box)


def fit(picture, side=FIT):
    """Scale so that the larger side is `side` pixels, keeping proportions."""
    w, h = picture.size
    scale = side / max(w, h)
    size = (max(1, round(w * scale)), max(1, round(h * scale)))
    return picture.resize(size, Image.LANCZOS)


def mirrored(picture):
    return picture.transpose(Image.FLIP_LEFT_RIGHT)


def canvas(scale=4):
    """A transparent drawing surface, `scale` times the fitted size, so that
    shapes drawn on it come out smooth once scaled down."""
    side = FIT * scale
    return Image.new("RGBA", (side, side), (255, 255, 255, 0)), side


def paste_centred(dest, picture, cx, cy):
    w, h = picture.size
    dest.alpha_composite(picture, (round(cx - w / 2), round(cy - h / 2)))


def red_letter_a():
    # No emoji is a plain red letter; draw a bold capital A.
    img, side = canvas()
    font = ImageFont.truetype(LETTER_FONT, side)
    ImageDraw.Draw(img).text((side / 2, side / 2), "A", font=font,
                             fill=(220, 20, 30, 255), anchor="mm")
    return img.crop(img.getbbox())


def shop_counter():
    # No emoji shows buying at a counter: a drawn counter with goods and a
    # coin on it, and the standing-person emoji, small, as the child.
    img, side = canvas()
    d = ImageDraw.Draw(img)
    top = int(side * 0.52)
    left = int(side * 0.40)
    d.rectangle([left, top, side - 1, side - 1], fill=(150, 95, 50, 255))
    d.rectangle([left - 6, top - 10, side - 1, top + 4],
                fill=(110, 65, 30, 255))
    d.rectangle([left + 16, top + 24, side - 17, side - 18],
                fill=(175, 120, 70, 255))
    apple = emoji("\U0001F34E").resize((56, 56), Image.LANCZOS)
    img.alpha_composite(apple, (side - 80, top - 62))
    coin = emoji("\U0001FA99").resize((36, 36), Image.LANCZOS)
    img.alpha_composite(coin, (left + 10, top - 44))
    child = emoji("\U0001F9CD")
    child = child.resize((round(child.width * side * 0.72 / child.height),
                          round(side * 0.72)), Image.LANCZOS)
    img.alpha_composite(child, (int(side * 0.06), side - child.height))
    return img


def peaches():
    # No apricot emoji: two peaches, the nearest fruit in shape and colour.
    img, side = canvas(1)
    fruit = fit(emoji("\U0001F351"), 36)
    img.alpha_composite(fruit, (0, side - fruit.height - 4))
    img.alpha_composite(mirrored(fruit), (side - fruit.width, 4))
    return img


def acrobats():
    # No acrobats emoji: a pair of cartwheeling people facing each other.
    img, side = canvas(1)
    one = fit(emoji("\U0001F938\u200D\u2642\uFE0F"), 34)
    two = fit(mirrored(emoji("\U0001F938\u200D\u2640\uFE0F")), 34)
    img.alpha_composite(one, (0, 0))
    img.alpha_composite(two, (side - two.width, side - two.height))
    return img


# Outline of mainland Africa and Madagascar, (longitude, latitude) in degrees.
AFRICA = [
    (-5.8, 35.8), (10.0, 37.2), (11.0, 37.0), (10.2, 34.2), (13.2, 32.9),
    (19.0, 30.3), (20.1, 32.1), (24.0, 32.0), (30.0, 31.3), (32.3, 31.3),
    (32.6, 29.9), (35.0, 24.0), (37.2, 19.0), (39.0, 15.5), (43.3, 12.5),
    (44.0, 10.5), (51.2, 11.8), (51.0, 10.4), (49.0, 6.0), (46.0, 2.0),
    (41.5, -1.7), (39.3, -6.8), (40.5, -10.5), (40.8, -15.0), (35.0, -20.0),
    (35.5, -24.0), (32.9, -26.0), (32.5, -28.6), (30.9, -30.0), (27.9, -33.0),
    (25.6, -34.0), (20.0, -34.8), (18.4, -34.3), (18.0, -32.0), (16.5, -28.6),
    (15.0, -26.6), (14.5, -22.9), (12.0, -18.0), (11.8, -16.0), (13.4, -12.5),
    (13.2, -8.8), (12.2, -6.0), (9.0, -1.0), (9.5, 3.8), (8.5, 4.5),
    (6.0, 4.3), (3.4, 6.4), (0.0, 5.6), (-3.0, 5.0), (-7.5, 4.4),
    (-11.0, 6.8), (-13.3, 9.5), (-16.7, 12.5), (-17.5, 14.7), (-16.2, 19.5),
    (-17.0, 21.0), (-14.5, 26.1), (-13.0, 27.7), (-9.8, 29.5), (-9.6, 32.5),
    (-6.8, 34.0),
]
MADAGASCAR = [
    (49.3, -12.0), (50.5, -15.5), (49.5, -17.0), (47.0, -25.0), (45.0, -25.5),
    (43.5, -22.0), (44.3, -17.0), (46.5, -15.5), (48.0, -13.5),
]


def africa_map():
    # The globe emoji shows Europe and Asia too; draw the continent itself.
    img, side = canvas()
    lon0, lon1, lat0, lat1 = -18.0, 51.5, -35.0, 37.5
    scale = (side - 8) / max(lon1 - lon0, lat1 - lat0)
    width = (lon1 - lon0) * scale
    left = (side - width) / 2

    def project(points):
        return [(left + (lon - lon0) * scale, 4 + (lat1 - lat) * scale)
                for lon, lat in points]

    d = ImageDraw.Draw(img)
    for shape in (AFRICA, MADAGASCAR):
        d.polygon(project(shape), fill=(70, 160, 60, 255),
                  outline=(30, 90, 30, 255), width=6)
    return img.crop(img.getbbox())


def tape_dispenser():
    # No emoji: a drawn desk dispenser seen from the side, a heavy dark body
    # cradling a roll of clear tape whose strip runs to the serrated blade.
    img, side = canvas()
    d = ImageDraw.Draw(img)
    body = (50, 50, 62, 255)
    cx, cy, r = side * 0.36, side * 0.42, side * 0.29
    # Cradle around the lower half of the roll, base, and the nose.
    cr = r * 1.12
    d.pieslice([cx - cr, cy - cr, cx + cr, cy + cr], 0, 180, fill=body)
    d.rounded_rectangle([side * 0.02, side * 0.70, side * 0.98, side * 0.90],
                        radius=side * 0.06, fill=body)
    d.polygon([(cx, cy + cr), (cx + cr * 0.7, cy + cr * 0.2),
               (side * 0.90, side * 0.56), (side * 0.97, side * 0.60),
               (side * 0.97, side * 0.78), (cx, side * 0.78)], fill=body)
    d.rectangle([side * 0.05, side * 0.88, side * 0.95, side * 0.95],
                fill=(25, 25, 32, 255))
    # The roll: tape wound on a grey core.
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(240, 205, 125, 255),
              outline=(185, 145, 70, 255), width=6)
    ri = r * 0.55
    d.ellipse([cx - ri, cy - ri, cx + ri, cy + ri], fill=(205, 205, 210, 255),
              outline=(140, 140, 150, 255), width=6)
    # Strip from the top of the roll forward over the nose to the blade.
    d.polygon([(cx, cy - r), (cx + r * 0.35, cy - r),
               (side * 0.93, side * 0.53), (side * 0.90, side * 0.57)],
              fill=(230, 190, 105, 255))
    for i in range(4):
        y = side * 0.55 + i * 9
        d.polygon([(side * 0.97, y), (side, y + 4.5), (side * 0.97, y + 9)],
                  fill=(175, 175, 185, 255))
    return img.crop(img.getbbox())


# Cell pictures in grid order, beside the module they stand for.
PICTURES = [
    ("a", red_letter_a),
    ("accumulatore", lambda: emoji("\U0001F50B")),                 # battery
    # Nearest exercise emoji with a woman in a leotard: woman cartwheeling.
    ("aerobica", lambda: emoji("\U0001F938\u200D\u2640\uFE0F")),
    ("aquila", lambda: emoji("\U0001F985")),                       # eagle
    ("ape", lambda: emoji("\U0001F41D")),                          # bee
    ("comprare", shop_counter),
    ("aeroporto", lambda: emoji("\U0001F6EB")),          # plane departing
    ("ago", lambda: emoji("\U0001FAA1")),               # needle and thread
    ("albicocca", peaches),
    ("acrobata", acrobats),
    ("Africa", africa_map),
    ("ala", lambda: emoji("\U0001FABD")),                          # wing
    ("fisarmonica", lambda: emoji("\U0001FA97")),                  # accordion
    ("nastro_adesivo", tape_dispenser),
    ("agnello", lambda: emoji("\U0001F411")),                      # ewe
    ("magnete", lambda: emoji("\U0001F9F2")),             # horseshoe magnet
]


def grid_picture():
    sheet = Image.new("RGBA", (SIDE, SIDE), (255, 255, 255, 255))
    for index, (_, draw) in enumerate(PICTURES):
        row, col = divmod(index, GRID)
        picture = fit(draw())
        paste_centred(sheet, picture, col * CELL + CELL / 2,
                      row * CELL + CELL / 2)
    return sheet.convert("RGB")


def screen_image(picture):
    """A Screen_Image record: LE width and height, then RGB565 high byte
    first, rows top to bottom."""
    w, h = picture.size
    rgb = np.asarray(picture, dtype=np.uint32)
    r = (rgb[..., 0] * 31 + 127) // 255
    g = (rgb[..., 1] * 63 + 127) // 255
    b = (rgb[..., 2] * 31 + 127) // 255
    pixels = (r << 11) | (g << 5) | b
    out = bytearray([w & 0xFF, w >> 8, h & 0xFF, h >> 8])
    out += pixels.astype(">u2").tobytes()
    return bytes(out)


# ---------------------------------------------------------------- output


def byte_lines(data, per_line):
    for start in range(0, len(data), per_line):
        chunk = data[start:start + per_line]
        yield "    " + " ".join("0x%02X," % b for b in chunk)


def write_module(name, description, lines):
    path = os.path.join(SRC_DIR, name + ".cpp")
    with open(path, "w") as f:
        f.write("// %s\n" % description)
        f.write("// Generated by %s; do not edit.\n" % GENERATOR)
        f.write('#include "assets.h"\n\n')
        # aligned(1): GCC for ARM would otherwise word-align the array and
        # leave gaps between the modules.
        f.write('extern "C" {\n')
        f.write("unsigned char %s[] __attribute__((aligned(1))) = {\n" % name)
        for line in lines:
            f.write(line + "\n")
        f.write("};\n}\n")


def length_constant(name):
    return name.upper() + "_LENGTH"


def write_header(sizes, texts):
    path = os.path.join(SRC_DIR, "assets.h")
    with open(path, "w") as f:
        f.write("// talkgrid's data modules: sixteen spoken-word clips and the\n")
        f.write("// grid picture `items`.\n")
        f.write("// Generated by %s; do not edit.\n" % GENERATOR)
        f.write("//\n")
        f.write("// A clip is headerless unsigned 8-bit mono PCM recorded at %d\n"
                % RATE)
        f.write("// samples per second; 0x80 is silence and opens and ends\n")
        f.write("// every clip. `items` is a 240 x 240 Screen_Image record.\n")
        f.write("//\n")
        f.write("// Every array is byte-aligned writable data. The program links\n")
        f.write("// the modules in this order, which is their order in the image:\n")
        for name in LINK_ORDER:
            f.write("//   %s\n" % name)
        f.write("// The four clips ahead of `items` add up to an odd length, so\n")
        f.write("// `items` starts at an odd address; Put_Image reads it byte by\n")
        f.write("// byte, so that does no harm.\n")
        f.write("//\n")
        f.write("// Each data module includes this header, so a module whose array\n")
        f.write("// differs in size from its declaration does not compile.\n\n")
        f.write("#ifndef TALKGRID_ASSETS_H\n#define TALKGRID_ASSETS_H\n\n")
        width = max(len(n) for n, _ in WORDS) + 1
        for name, _ in WORDS:
            f.write('extern "C" unsigned char %s[%d];%s // "%s"\n'
                    % (name, sizes[name], " " * (width - len(name)
                       + 6 - len(str(sizes[name]))), texts[name]))
        f.write('extern "C" unsigned char items[%d];\n\n' % sizes["items"])
        f.write("// Byte counts to hand to Play_Sound with each clip.\n")
        cwidth = max(len(length_constant(n)) for n in sizes)
        for name, _ in WORDS + [("items", None)]:
            const = length_constant(name)
            f.write("constexpr unsigned int %s%s = %d;\n"
                    % (const, " " * (cwidth - len(const)), sizes[name]))
        f.write("\n#endif\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check-dir", default=os.path.join(ROOT, "out",
                                                            "talkgrid"),
                        help="where the WAV files and the PNG go")
    args = parser.parse_args()
    os.makedirs(args.check_dir, exist_ok=True)

    clips = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in WORDS:
            clips[name] = to_clip(speak(text, tmp))

    # `items` must land at an odd address: make the clips ahead of it odd.
    ahead = LINK_ORDER[:LINK_ORDER.index("items")]
    if sum(len(clips[n]) for n in ahead) % 2 == 0:
        last = ahead[-1]
        clips[last] = pad_until_silence_leads(
            np.concatenate([clips[last], [SILENCE]]).astype(np.uint8))
        if sum(len(clips[n]) for n in ahead) % 2 == 0:
            raise SystemExit("could not make the clips ahead of items odd")

    texts = dict(WORDS)
    print("%-15s %7s %5s %5s %9s" % ("clip", "bytes", "min", "max", "silence"))
    for name, _ in WORDS:
        clip = clips[name]
        counts = np.bincount(clip, minlength=256)
        print("%-15s %7d  0x%02X  0x%02X %8.1f%%"
              % (name, len(clip), clip.min(), clip.max(),
                 100.0 * counts[SILENCE] / len(clip)))
        write_wav(os.path.join(args.check_dir, name + ".wav"), clip)
        write_module(name,
                     'Spoken word "%s" (Italian), unsigned 8-bit mono PCM.'
                     % texts[name],
                     byte_lines(clip.tobytes(), 16))
    print("clips total %d bytes" % sum(len(c) for c in clips.values()))

    picture = grid_picture()
    picture.save(os.path.join(args.check_dir, "items.png"))
    record = screen_image(picture)
    row = SIDE * 2
    lines = ["    " + " ".join("0x%02X," % b for b in record[:4])
             + " // width 240, height 240"]
    for y in range(SIDE):
        pixels = record[4 + y * row:4 + (y + 1) * row]
        # One picture row as two lines of 120 bytes (60 pixels each).
        lines.append("    // row %d" % y)
        for half in range(2):
            part = pixels[half * row // 2:(half + 1) * row // 2]
            lines.append("    " + " ".join("0x%02X," % b for b in part))
    write_module("items", "Grid picture: 240 x 240 Screen_Image record, 4 x 4 "
                 "cells of 60 x 60.", lines)

    sizes = {name: len(clip) for name, clip in clips.items()}
    sizes["items"] = len(record)
    write_header(sizes, texts)
    print("items %d bytes; everything %d bytes"
          % (len(record), sum(sizes.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
