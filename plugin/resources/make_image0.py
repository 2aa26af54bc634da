#!/usr/bin/env python3
"""Writes the symbol bitmap file from its text form (Image0.txt).

The result is a 4-bit, 16-colour, 16 x 16 Windows bitmap file. The resource
compiler drops its 14-byte file header, leaving the 232-byte device-
independent bitmap the module carries: a 40-byte header, a 64-byte palette
and 128 bytes of pixels, rows bottom-up, two pixels a byte, left one high.
"""
import struct
import sys


def read_picture(path):
    rows, palette = [], []
    with open(path, encoding="ascii") as source:
        for line in source:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            words = line.split()
            if len(words) == 1 and len(words[0]) == 16:
                rows.append([int(digit, 16) for digit in words[0]])
            else:
                palette.extend(int(word, 16) for word in words)
    if len(rows) != 16 or len(palette) != 16:
        sys.exit(f"{path}: expected 16 rows of 16 pixels and 16 colours")
    return rows, palette


def bitmap_file(rows, palette):
    width = height = 16
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for left, right in zip(row[0::2], row[1::2]):
            pixels.append(left << 4 | right)
    colours = b"".join(struct.pack("<BBBB", rgb & 0xFF, rgb >> 8 & 0xFF, rgb >> 16, 0) for rgb in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 0, 0, 0, 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + colours + bytes(pixels)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_image0.py Image0.txt Image0.bmp")
    with open(sys.argv[2], "wb") as target:
        target.write(bitmap_file(*read_picture(sys.argv[1])))
