"""The frames of an animated PNG capture, each as a PNG of its own.

A frame after the first stores only the rectangle that changed, as the
deflated PNG rows of that rectangle: wrapped in a PNG header of the
rectangle's size they are a picture as they are, with no pixel decoded or
encoded again, so each frame stays exactly what boardsim wrote."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG")
    at = len(SIGNATURE)
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def frames(path):
    """[(start_s, x, y, width, height, png_bytes)] in order; the start of each
    is the sum of the delays before it, as a player shows it."""
    with open(path, "rb") as f:
        data = f.read()
    header = None
    found = []  # [fcTL fields, data pieces]
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = body
        elif kind == b"fcTL":
            _, w, h, x, y, num, den = struct.unpack(">IIIIIHH", body[:24])
            found.append([(w, h, x, y, num / (den or 100)), []])
        elif kind == b"IDAT" and found:
            found[-1][1].append(body)
        elif kind == b"fdAT" and found:
            found[-1][1].append(body[4:])
    if header is None:
        raise ValueError("no IHDR")
    if not found:  # a plain PNG: one frame, the whole picture
        w, h = struct.unpack(">II", header[:8])
        return [(0.0, 0, 0, w, h, data)]
    out = []
    start = 0.0
    for (w, h, x, y, delay), pieces in found:
        ihdr = struct.pack(">II", w, h) + header[8:]
        png = SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", b"".join(pieces)) + chunk(b"IEND", b"")
        out.append((round(start, 6), x, y, w, h, png))
        start += delay
    return out

