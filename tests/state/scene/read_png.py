#!/usr/bin/env python3
"""Reads a PNG back independently of the engine.

Usage: read_png.py FILE.png[:X,Y...]...
For each file: checks the signature and every chunk's CRC, then prints one
line, the header as "WIDTH HEIGHT DEPTH COLOURTYPE" followed, for each
point, by "|" and its samples in the file's order (R G B [A]). Pixels are
read from 8-bit truecolour files only.
"""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read(request):
    path, *points = request.split(":")
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("bad signature")
    at, header, idat = 8, None, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            sys.exit("bad crc in " + kind.decode("latin-1"))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    out = "%d %d %d %d" % (width, height, depth, colour)
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        return out
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    for point in points:
        x, y = (int(v) for v in point.split(","))
        out += "|" + " ".join(str(v) for v in rows[y][x * bpp:(x + 1) * bpp])
    return out


def main():
    for request in sys.argv[1:]:
        print(read(request))


if __name__ == "__main__":
    main()
