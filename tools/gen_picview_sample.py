#!/usr/bin/python3
"""Generate picview's sample picture programs/picview/files/PIC0____BMP.

A 480 x 272 landscape at sunset drawn from scratch: a sky gradient, a sun
with its glow, clouds, a hot-air balloon, mountains, a lake that mirrors the
sky, rolling hills, a house and a tree. The long smooth gradients show what
reduction to 5-6-5 colour does (banding in the sky and the lake).

The file is a plain Windows bitmap: 14-byte file header, 40-byte information
header, then 272 bottom-up rows of 1440 bytes (blue, green, red), nothing
after the pixels: 391,734 bytes. picview finds the pixels from the end of the
file, so nothing may follow them.

Needs (Debian): python3-numpy; python3-pil only for the --png preview.

    /usr/bin/python3 tools/gen_picview_sample.py [--png PREVIEW.png]
"""

import argparse
import os
import struct
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "programs", "picview", "files", "PIC0____BMP")

WIDTH, HEIGHT = 480, 272
SS = 3                       # drawn at 3x and averaged down: smooth edges
W, H = WIDTH * SS, HEIGHT * SS
HORIZON = 0.60 * H

ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
xs += 0.5
ys += 0.5


def mix(a, b, t):
    t = np.clip(t, 0.0, 1.0)[..., None]
    return a * (1.0 - t) + b * t


def ramp(stops, t):
    """Colour at t (0..1) along a list of (position, (r, g, b)) stops."""
    t = np.clip(t, 0.0, 1.0)
    out = np.zeros(t.shape + (3,))
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        inside = (t >= p0) & (t <= p1)
        u = ((t - p0) / (p1 - p0))[inside][..., None]
        out[inside] = np.array(c0) * (1 - u) + np.array(c1) * u
    return out


def paint(img, mask, colour):
    """Cover img with colour (an (r, g, b) or an image) where mask is 1."""
    colour = np.broadcast_to(np.asarray(colour, dtype=np.float64), img.shape)
    img[...] = mix(img, colour, mask)


def edge(distance):
    """Coverage from a signed distance (negative inside), one pixel soft."""
    return np.clip(0.5 - distance, 0.0, 1.0)


SKY = [
    (0.00, (18, 32, 96)),
    (0.35, (60, 110, 200)),
    (0.70, (150, 170, 220)),
    (0.88, (250, 180, 130)),
    (1.00, (255, 140, 70)),
]


def sky():
    return ramp(SKY, ys / HORIZON)


def sun(img, cx, cy, r):
    d = np.hypot(xs - cx, ys - cy)
    glow = np.exp(-np.maximum(d - r, 0) / (40.0 * SS)) * 0.75
    paint(img, glow, (255, 200, 120))
    paint(img, edge(d - r), (255, 245, 200))


def cloud(img, cx, cy, scale):
    blobs = [(-1.6, 0.2, 0.9), (-0.6, -0.3, 1.2), (0.6, -0.1, 1.0),
             (1.5, 0.3, 0.8), (0.0, 0.4, 1.1)]
    cover = np.zeros((H, W))
    for bx, by, br in blobs:
        d = np.hypot((xs - cx - bx * scale) / 1.6, ys - cy - by * scale)
        cover = np.maximum(cover, np.clip(1.2 - d / (br * scale * 0.6), 0, 1))
    shade = mix(np.array([255.0, 235, 225]), np.array([200.0, 170, 190]),
                (ys - cy + scale) / (2.0 * scale))
    paint(img, cover * 0.9, shade)


def balloon(img, cx, cy, r):
    # Envelope: a circle narrowing to a point below, with rainbow gores.
    dx, dy = xs - cx, ys - cy
    radius = np.where(dy < 0, r, r * np.clip(1.0 - dy / (1.35 * r), 0, 1) ** 0.8)
    inside = edge((np.abs(dx) - radius) * 1.0) * (dy < 1.35 * r) * \
        edge(np.hypot(dx, np.minimum(dy, 0)) - r)
    hue = np.clip(dx / np.maximum(radius, 1.0) + 1.0, 0, 2) * 3.0
    gores = np.stack([np.clip(np.abs(hue - 3) - 1, 0, 1),
                      np.clip(2 - np.abs(hue - 2), 0, 1),
                      np.clip(2 - np.abs(hue - 4), 0, 1)], axis=-1) * 255
    light = np.clip(1.1 - np.hypot(dx + 0.4 * r, dy + 0.4 * r) / (2.2 * r),
                    0.35, 1.0)[..., None]
    paint(img, inside, gores * light)
    # Ropes and basket.
    by = cy + 1.35 * r + 0.55 * r
    for side in (-1, 1):
        x0, y0 = cx + side * 0.35 * r, cy + 1.25 * r
        x1, y1 = cx + side * 0.18 * r, by
        t = np.clip(((xs - x0) * (x1 - x0) + (ys - y0) * (y1 - y0))
                    / ((x1 - x0) ** 2 + (y1 - y0) ** 2), 0, 1)
        d = np.hypot(xs - (x0 + t * (x1 - x0)), ys - (y0 + t * (y1 - y0)))
        paint(img, edge(d - 0.5 * SS), (90, 60, 40))
    basket = np.maximum(np.abs(xs - cx) - 0.2 * r, np.abs(ys - by - 0.12 * r)
                        - 0.14 * r)
    paint(img, edge(basket), (130, 80, 40))


def mountains(img):
    x = xs[0] / W
    ridge = (HORIZON - H * (0.11 + 0.06 * np.sin(x * 9.0 + 1.0)
                            + 0.03 * np.sin(x * 23.0 + 0.3)
                            + 0.012 * np.sin(x * 61.0)))
    depth = (ys - ridge) / (HORIZON - ridge + 1)
    colour = ramp([(0.0, (120, 100, 160)), (1.0, (170, 130, 160))], depth)
    paint(img, edge(ridge - ys), colour)
    # Snow on the highest peaks.
    snow = edge(ridge - ys) * edge(ys - (ridge + 0.03 * H)) * \
        (ridge < HORIZON - 0.17 * H)
    paint(img, snow * 0.85, (240, 235, 245))


def lake(img):
    # The water mirrors the sky, darker and bluer with depth, with ripples.
    top, bottom = HORIZON, 0.80 * H
    t = (ys - top) / (bottom - top)
    mirrored = ramp(SKY, 1.0 - t * 0.9)
    ripple = 0.08 * np.sin(ys / SS * 1.7 + np.sin(xs / (17.0 * SS)) * 3.0)
    colour = mirrored * (0.78 - 0.25 * t + ripple)[..., None] + \
        np.array([0, 10, 30]) * t[..., None]
    paint(img, edge(top - ys), np.clip(colour, 0, 255))
    # The sun's reflection: a column of glints.
    glint = np.exp(-((xs - 0.72 * W) / (14.0 * SS)) ** 2) * \
        (np.sin(ys / SS * 2.3) > 0.3) * (t > 0) * (t < 1) * 0.7
    paint(img, glint, (255, 220, 150))


def hill(img, base, amplitude, phase, light, dark):
    x = xs[0] / W
    crest = base - amplitude * np.sin(x * np.pi * 1.3 + phase) \
        - 0.25 * amplitude * np.sin(x * 11.0 + phase * 2)
    depth = (ys - crest) / (H - crest + 1)
    colour = ramp([(0.0, light), (1.0, dark)], depth)
    # Light from the sun on the right: a sideways brightening.
    colour = colour * (0.85 + 0.25 * x)[None, :, None]
    paint(img, edge(crest - ys), np.clip(colour, 0, 255))
    return crest


def house(img, cx, ground, size):
    wall = np.maximum(np.abs(xs - cx) - size, np.maximum(ys - ground,
                                                          ground - size * 1.3
                                                          - ys))
    paint(img, edge(wall), (235, 220, 190))
    paint(img, edge(wall) * np.clip((xs - cx) / size, 0, 1) * 0.3, (90, 70, 60))
    apex = ground - size * 2.3
    roof = np.maximum(ys - (ground - size * 1.25),
                      (np.abs(xs - cx) * 1.15 - (ys - apex)) / 1.5)
    paint(img, edge(roof), ramp([(0.0, (210, 50, 40)), (1.0, (130, 30, 30))],
                                (xs - cx + size) / (2.4 * size)))
    door = np.maximum(np.abs(xs - cx + 0.35 * size) - 0.22 * size,
                      np.maximum(ys - ground, ground - 0.75 * size - ys))
    paint(img, edge(door), (110, 70, 40))
    window = np.maximum(np.abs(xs - cx - 0.4 * size) - 0.25 * size,
                        np.abs(ys - ground + 0.85 * size) - 0.22 * size)
    paint(img, edge(window), (255, 220, 120))


def tree(img, cx, ground, size):
    trunk = np.maximum(np.abs(xs - cx) - 0.18 * size,
                       np.maximum(ys - ground, ground - 1.2 * size - ys))
    paint(img, edge(trunk), (100, 65, 35))
    for ox, oy, r in [(0, -2.0, 1.0), (-0.6, -1.5, 0.7), (0.6, -1.55, 0.72)]:
        ccx, ccy, rr = cx + ox * size, ground + oy * size, r * size
        d = np.hypot(xs - ccx, ys - ccy)
        shade = np.clip(1.0 - np.hypot(xs - ccx - 0.4 * rr, ys - ccy + 0.4 * rr)
                        / (2.0 * rr), 0.2, 1.0)[..., None]
        paint(img, edge(d - rr), np.array([60.0, 170, 60]) * shade
              + np.array([10.0, 30, 10]))


def flowers(img, crest):
    rng = np.random.default_rng(7)
    palette = [(255, 80, 80), (255, 220, 60), (250, 250, 255), (200, 90, 220)]
    for _ in range(60):
        fx = rng.uniform(0.02, 0.55) * W
        column = int(fx)
        top = crest[column] + 6 * SS
        if top >= H - 4 * SS:
            continue
        fy = rng.uniform(top, H - 4 * SS)
        r = rng.uniform(1.2, 2.2) * SS
        d = np.hypot(xs - fx, ys - fy)
        paint(img, edge(d - r), palette[rng.integers(len(palette))])


def scene():
    img = sky()
    sun(img, 0.72 * W, 0.34 * H, 22 * SS)
    cloud(img, 0.22 * W, 0.18 * H, 20 * SS)
    cloud(img, 0.52 * W, 0.10 * H, 14 * SS)
    cloud(img, 0.88 * W, 0.24 * H, 11 * SS)
    balloon(img, 0.40 * W, 0.26 * H, 19 * SS)
    mountains(img)
    lake(img)
    far = hill(img, 0.86 * H, 0.07 * H, 0.3, (120, 190, 80), (60, 120, 50))
    house(img, 0.78 * W, far[int(0.78 * W)] + 6 * SS, 13 * SS)
    near = hill(img, 1.08 * H, 0.28 * H, 1.1, (140, 210, 70), (40, 100, 30))
    tree(img, 0.18 * W, near[int(0.18 * W)] + 8 * SS, 22 * SS)
    flowers(img, near)
    small = img.reshape(HEIGHT, SS, WIDTH, SS, 3).mean(axis=(1, 3))
    return np.clip(np.rint(small), 0, 255).astype(np.uint8)


def bmp_bytes(rgb):
    height, width, _ = rgb.shape
    row = width * 3
    stride = (row + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height - 1, -1, -1):          # bottom row first
        pixels += rgb[y, :, ::-1].tobytes()      # blue, green, red
        pixels += bytes(stride - row)
    offset = 14 + 40
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                       len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--png", help="also write a PNG preview here")
    args = parser.parse_args()
    rgb = scene()
    data = bmp_bytes(rgb)
    if len(data) != 14 + 40 + HEIGHT * WIDTH * 3:
        raise SystemExit("unexpected BMP size %d" % len(data))
    os.makedirs(os.path.dirname(OUTPUT), exist_ok=True)
    with open(OUTPUT, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (os.path.relpath(OUTPUT, ROOT), len(data)))
    if args.png:
        from PIL import Image
        Image.fromarray(rgb).save(args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
