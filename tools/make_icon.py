#!/usr/bin/python3
"""Writes the executable's icon file: the 16 px image from the window icon's pixels, the larger ones drawn
from the vector icon.

usage: make_icon.py <icon.cpp> <icon.svg> <rsvg-convert> <out.ico> <size>...

The window icon is 16 x 16 RGBA bytes in host/icon.cpp; the 16 px image of the file is exactly that, the same
image every window shows. Each larger size is data/icon.svg drawn at that size by rsvg-convert, so that it is
sharp rather than the small one scaled up. Every image is a 32-bit bitmap (its alpha carries the shape).
"""
import re
import struct
import subprocess
import sys
import zlib


def read_pixels(source):
    text = open(source, encoding="utf-8").read()
    table = text[text.index("{", text.index("kWindowIcon")) + 1 : text.index("};")]
    values = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]{2})", table)]
    if len(values) != 16 * 16 * 4:
        sys.exit(f"{source}: expected 1024 bytes of icon, found {len(values)}")
    return [tuple(values[i : i + 4]) for i in range(0, len(values), 4)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def decode_png(data, size):
    """The RGBA pixels of an 8-bit RGBA PNG of size x size (what rsvg-convert writes), rows top to bottom."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("rsvg-convert wrote no PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        chunk = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    if header != (size, size, 8, 6, 0, 0, 0):
        sys.exit(f"rsvg-convert wrote a PNG other than {size} x {size} RGBA, 8 bits, not interlaced: {header}")
    raw = zlib.decompress(idat)
    stride = size * 4
    rows, previous = [], bytearray(stride)
    for y in range(size):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = previous[i]
            corner = previous[i - 4] if i >= 4 else 0
            line[i] = (line[i] + (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]) & 0xFF
        rows.append(bytes(line))
        previous = line
    return [tuple(row[x * 4 : x * 4 + 4]) for row in rows for x in range(size)]


def draw(svg, rsvg_convert, size):
    try:
        png = subprocess.run([rsvg_convert, "--width", str(size), "--height", str(size), "--format", "png", svg],
                             check=True, stdout=subprocess.PIPE).stdout
    except FileNotFoundError:
        sys.exit(f"{rsvg_convert} is not installed (Debian package librsvg2-bin): run tools/setup.sh")
    return decode_png(png, size)


def bitmap(pixels, size):
    """A DIB as an icon file holds it: header (twice the height: colour plus mask), BGRA rows bottom-up, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        row = bytearray()
        for x in range(size):
            r, g, b, a = pixels[y * size + x]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = bytes(((size + 31) // 32) * 4)  # all zero: the alpha channel decides
    return header + b"".join(rows) + mask_row * size


def main():
    source, svg, rsvg_convert, out, *sizes = sys.argv[1:]
    window_icon = read_pixels(source)
    images = []
    for size in map(int, sizes):
        pixels = window_icon if size == 16 else draw(svg, rsvg_convert, size)
        images.append((size, bitmap(pixels, size)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(directory + b"".join(data for _, data in images))


main()
