#!/usr/bin/env python3
"""Draws the installed icons (48 and 128 pixels) from the logo's drawing in
ui/resources/make_logo.py, scaled; no image library needed."""
import math, os, struct, zlib

def pixel(size, x, y):
    k = size / 64
    cx = cy = (size - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > size / 2 - k:
        return (0, 0, 0, 0)
    left, right, top, bottom = 14 * k, 49 * k, 20 * k, 44 * k
    if left <= x <= right and top <= y <= bottom:
        mid = (left + right) / 2
        flap_y = top + (bottom - top) * 0.55 * (1 - abs(x - mid) / (mid - left))
        edge = 1.2 * k
        if abs(y - flap_y) < edge or x - left < k or right - x < k or y - top < k or bottom - y < k:
            return (40, 70, 120, 255)
        return (255, 255, 255, 255)
    shade = int(40 * (r / (size / 2)))
    return (40 + shade, 110 + shade, 200 - shade, 255)

def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

here = os.path.dirname(os.path.abspath(__file__))
for size in (48, 128):
    rows = b''.join(b'\0' + b''.join(bytes(pixel(size, x, y)) for x in range(size)) for y in range(size))
    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
           chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))
    with open(os.path.join(here, 'velmar-mail-%d.png' % size), 'wb') as f:
        f.write(png)
