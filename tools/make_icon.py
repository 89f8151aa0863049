#!/usr/bin/python3
"""Writes the executable's icon file from the window icon's pixels.

usage: make_icon.py <icon.cpp> <out.ico> <size>...

The window icon is 16 x 16 RGBA bytes in host/icon.cpp; the 16 px image of the file is exactly that, and each
larger size is it scaled up by whole pixels. Every image is a 32-bit bitmap (its alpha carries the shape).
"""
import re
import struct
import sys


def read_pixels(source):
    text = open(source, encoding="utf-8").read()
    table = text[text.index("{", text.index("kWindowIcon")) + 1 : text.index("};")]
    values = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", table)]
    if len(values) != 16 * 16 * 4:
        sys.exit(f"{source}: expected 1024 bytes of icon, found {len(values)}")
    return [values[i : i + 4] for i in range(0, len(values), 4)]


def bitmap(pixels, size):
    """A DIB as an icon file holds it: header (twice the height: colour plus mask), BGRA rows bottom-up, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixels[(y * 16 // size) * 16 + (x * 16 // size)]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = bytes(((size + 31) // 32) * 4)  # all zero: the alpha channel decides
    return header + b"".join(rows) + mask_row * size


def main():
    source, out, *sizes = sys.argv[1:]
    pixels = read_pixels(source)
    images = [(int(s), bitmap(pixels, int(s))) for s in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))


main()
