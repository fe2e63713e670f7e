#!/usr/bin/env python3
"""Draws the program's logo (an envelope on a blue disc) as logo.png; no
image library needed. Run again after changing the drawing."""
import math, os, struct, zlib

SIZE = 64

def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > SIZE / 2 - 1:
        return (0, 0, 0, 0)
    # envelope body
    left, right, top, bottom = 14, 49, 20, 44
    if left <= x <= right and top <= y <= bottom:
        # flap: two lines from the top corners to the centre
        mid = (left + right) / 2
        flap_y = top + (bottom - top) * 0.55 * (1 - abs(x - mid) / (mid - left))
        if abs(y - flap_y) < 1.2 or x in (left, right) or y in (top, bottom):
            return (40, 70, 120, 255)
        return (255, 255, 255, 255)
    shade = int(40 * (r / (SIZE / 2)))
    return (40 + shade, 110 + shade, 200 - shade, 255)

rows = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)) \
    + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b'')
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'logo.png'), 'wb') as f:
    f.write(png)
