#!/usr/bin/env python3
"""Writes a 24-bit BMP test pattern: colour bars, grey and colour ramps, a
checkerboard, fine stripes and a circle, so enlargement edges are easy to see.

usage: make_testpattern.py WIDTH HEIGHT OUT.bmp
"""
import struct
import sys


def pixel(x, y, w, h):
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    band = h // 4
    if y < band:  # colour bars
        return bars[min(x * len(bars) // w, len(bars) - 1)]
    if y < 2 * band:  # grey ramp above a red-to-blue ramp
        v = x * 255 // max(w - 1, 1)
        return (v, v, v) if y < band + band // 2 else (255 - v, 64, v)
    if y < 3 * band:  # checkerboard left, one-pixel stripes right
        if x < w // 2:
            return (230, 230, 230) if ((x // 4) + (y // 4)) % 2 else (40, 40, 90)
        return (0, 0, 0) if x % 2 else (255, 200, 0)
    # a circle on a vertical ramp
    cx, cy, r = w // 2, 3 * band + (h - 3 * band) // 2, max((h - 3 * band) // 2 - 2, 1)
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return (220, 30, 60)
    v = (y - 3 * band) * 255 // max(h - 3 * band - 1, 1)
    return (30, v, 255 - v)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    row_bytes = (w * 3 + 3) // 4 * 4
    image = bytearray()
    for y in range(h - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y, w, h)
            row += bytes((b, g, r))
        image += row + bytes(row_bytes - len(row))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(image), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(out, 'wb') as f:
        f.write(header + info + image)


if __name__ == '__main__':
    main()
