#!/usr/bin/env python3
"""Draws the Quilo emblem and writes the application icons.

The emblem is two stacked chevrons pointing down, the upper one dark blue,
the lower one lighter blue, on a transparent background. Each image is drawn
from the same outline, scaled, with anti-aliasing by supersampling: a pixel's
alpha is the share of its sample points inside the outline.

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png,
icons/icon.icns, icons/icon.ico and config/window_icon_data.inc (the 32x32
pixels as straight-alpha RGBA, the default window icon). Run it from anywhere:
    python3 scripts/make-icons.py [OUTPUT_ROOT]
OUTPUT_ROOT defaults to the repository; the tests write elsewhere to check
that the committed files are what the generator makes.
Only the standard library is used, so the output is the same on every machine.
"""

import math
import os
import struct
import sys
import zlib

UPPER_COLOUR = (33, 81, 162)
LOWER_COLOUR = (3, 110, 183)

# The outline on the 32x32 grid (x to the right, y down, pixel (c, r) covers
# [c, c+1) x [r, r+1)). A chevron is a band of vertical thickness THICKNESS
# that runs from the left end down to the apex at CENTRE_X and up again to
# the right end; its ends are cut vertically. The lower chevron is the upper
# one moved down by SPACING. These values make the 32x32 image cover exactly
# columns 3 to 28 and rows 2 to 29 with 432 opaque, 440 transparent and 152
# partly transparent pixels (tests/config checks them on the generated data).
CENTRE_X = 16.0
HALF_WIDTH = 12.72
TOP = 2.11
DEPTH = 6.35
THICKNESS = 10.2
SPACING = 10.99

# Sample points per pixel along each axis.
SAMPLES_32 = 16
SAMPLES_LARGE = 4


def chevron(top):
    """The outline of one chevron whose ends start at height `top`."""
    left, right = CENTRE_X - HALF_WIDTH, CENTRE_X + HALF_WIDTH
    return [
        (left, top),
        (CENTRE_X, top + DEPTH),
        (right, top),
        (right, top + THICKNESS),
        (CENTRE_X, top + DEPTH + THICKNESS),
        (left, top + THICKNESS),
    ]


SHAPES = [(chevron(TOP), UPPER_COLOUR), (chevron(TOP + SPACING), LOWER_COLOUR)]


def coverage(polygon, size, samples, scale):
    """Per pixel, how many of its samples x samples points lie inside `polygon`.

    Works row by row of sample points: the crossings of a horizontal line with
    the outline give the covered intervals (even-odd rule), and the sample
    columns inside each interval are counted per pixel.
    """
    pts = [(x * scale, y * scale) for x, y in polygon]
    edges = list(zip(pts, pts[1:] + pts[:1]))
    counts = [0] * (size * size)
    n_cols = size * samples
    for srow in range(size * samples):
        y = (srow + 0.5) / samples
        xs = []
        for (x0, y0), (x1, y1) in edges:
            if (y0 <= y < y1) or (y1 <= y < y0):
                xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        base = (srow // samples) * size
        for xa, xb in zip(xs[0::2], xs[1::2]):
            # Sample column j has its point at x = (j + 0.5) / samples.
            ja = max(0, math.ceil(xa * samples - 0.5))
            jb = min(n_cols, math.ceil(xb * samples - 0.5))  # exclusive
            j = ja
            while j < jb:
                col = j // samples
                end = min(jb, (col + 1) * samples)
                counts[base + col] += end - j
                j = end
    return counts


def render(size, samples):
    """The emblem as size x size straight-alpha RGBA bytes, rows top to bottom."""
    scale = size / 32.0
    full = samples * samples
    layers = [(coverage(poly, size, samples, scale), colour) for poly, colour in SHAPES]
    out = bytearray()
    for i in range(size * size):
        total = sum(cov[i] for cov, _ in layers)
        if total == 0:
            out += b"\0\0\0\0"
            continue
        # Where both chevrons touch one pixel, its colour is their blend by coverage.
        rgb = [round(sum(cov[i] * colour[k] for cov, colour in layers) / total) for k in range(3)]
        alpha = round(255 * min(total, full) / full)
        out += bytes(rgb + [alpha])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images (sizes up to 256)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def icns(images):
    """An ICNS file whose entries are PNG images, keyed by the type of each size."""
    types = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[size] + struct.pack(">I", 8 + len(data)) + data for size, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def c_array(rgba):
    lines = ["// Generated by scripts/make-icons.py: the default window icon, 32x32 straight-alpha RGBA."]
    for r in range(32):
        row = rgba[r * 128:(r + 1) * 128]
        lines.append(", ".join(str(b) for b in row) + ",")
    return "\n".join(lines) + "\n"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    cache = {}

    def image(size):
        if size not in cache:
            rgba = render(size, SAMPLES_32 if size <= 32 else SAMPLES_LARGE)
            cache[size] = (rgba, png(size, rgba))
        return cache[size]

    outputs = {
        "icons/32x32.png": image(32)[1],
        "icons/128x128.png": image(128)[1],
        "icons/128x128@2x.png": image(256)[1],
        "icons/icon.icns": icns([(s, image(s)[1]) for s in (16, 32, 64, 128, 256, 512)]),
        "icons/icon.ico": ico([(s, image(s)[1]) for s in (16, 24, 32, 48, 64, 256)]),
        "config/window_icon_data.inc": c_array(image(32)[0]).encode(),
    }
    for rel, data in outputs.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    rgba = image(32)[0]
    alphas = rgba[3::4]
    drawn = [(i % 32, i // 32) for i, a in enumerate(alphas) if a]
    print("32x32: opaque %d, transparent %d, partial %d, columns %d-%d, rows %d-%d" % (
        sum(a == 255 for a in alphas), sum(a == 0 for a in alphas), sum(0 < a < 255 for a in alphas),
        min(c for c, _ in drawn), max(c for c, _ in drawn), min(r for _, r in drawn), max(r for _, r in drawn)),
        file=sys.stderr)


if __name__ == "__main__":
    main()
