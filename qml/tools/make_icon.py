#!/usr/bin/env python3
"""Draws the desktop icon: a rounded blue square with a white "T" and a radio arc."""
import math
import struct
import sys
import zlib

SIZE = 128
RADIUS = 24


def inside_rounded(x, y):
    cx = min(max(x, RADIUS), SIZE - 1 - RADIUS)
    cy = min(max(y, RADIUS), SIZE - 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def pixel(x, y):
    if not inside_rounded(x, y):
        return (0, 0, 0, 0)
    white = (255, 255, 255, 255)
    if 28 <= y <= 44 and 28 <= x <= 100:          # bar of the T
        return white
    if 44 <= y <= 104 and 56 <= x <= 72:          # stem of the T
        return white
    d = math.hypot(x - 96, y - 96)                  # radio arc in the lower right
    if 14 <= d <= 20 and x >= 96 - 2 and y >= 96 - 2:
        return (255, 200, 40, 255)
    shade = int(60 + 80 * y / SIZE)
    return (20, shade, 160, 255)


def png(path):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "images/icons/icon_desktop_rounded.png")
