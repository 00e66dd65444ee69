#!/usr/bin/env python3
"""Writes small PNG fixtures and the pixels a DIB decoder must produce.

For each case NAME it writes NAME.png and NAME.expect: the expected picture
top row first, each row width * bytes-per-pixel bytes (blue, green, red
[, alpha] or one grey byte), after 16-bit strip, grey expansion, palette
expansion without transparency and alpha removal for grey.
Usage: png_fixtures.py OUTPUT_DIR
       png_fixtures.py check FILE.png SBIT-HEX KEY=TEXT...
The check reads a written PNG's chunks: sBIT must hold the given bytes, pHYs
3780 x 3780 per metre, and the tEXt chunks the given pairs in order.
"""
import os
import struct
import sys
import zlib

W, H = 7, 5  # odd sizes exercise partial bytes and every interlace pass


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def encode(pixels, channels, depth, interlace):
    """pixels: rows of pixels, each a tuple of channel samples."""
    raw = bytearray()
    if not interlace:
        for row in pixels:
            raw.append(0)
            raw += pack_row([s for p in row for s in p], depth)
    else:
        for x0, y0, dx, dy in ADAM7:
            cols = range(x0, W, dx)
            if not list(cols):
                continue
            for y in range(y0, H, dy):
                raw.append(0)
                raw += pack_row([s for x in cols for s in pixels[y][x]], depth)
    return zlib.compress(bytes(raw))


def png(pixels, colour_type, depth, interlace, extra=b""):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    ihdr = struct.pack(">IIBBBBB", W, H, depth, colour_type, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", encode(pixels, channels, depth, interlace)) + chunk(b"IEND", b""))


def value(x, y, c, maximum):
    return (x * 37 + y * 91 + c * 53 + x * y * 7) % (maximum + 1)


def cases():
    out = {}
    palette = [(value(i, 0, 0, 255), value(i, 1, 1, 255), value(i, 2, 2, 255)) for i in range(16)]
    plte = chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    trns = chunk(b"tRNS", bytes(range(0, 160, 10)))
    idx = [[(value(x, y, 0, 15),) for x in range(W)] for y in range(H)]
    exp = [[(palette[p[0]][2], palette[p[0]][1], palette[p[0]][0]) for p in row] for row in idx]
    out["palette"] = (3, 8, idx, plte, exp)
    out["palette_trns"] = (3, 8, idx, plte + trns, exp)
    idx4 = [[(value(x, y, 0, 15),) for x in range(W)] for y in range(H)]
    out["palette4"] = (3, 4, idx4, plte + trns, [[(palette[p[0]][2], palette[p[0]][1], palette[p[0]][0]) for p in row] for row in idx4])
    for depth in (1, 2, 4, 8, 16):
        m = (1 << depth) - 1
        g = [[(value(x, y, 0, m),) for x in range(W)] for y in range(H)]
        if depth == 16:
            e = [[(p[0] >> 8,) for p in row] for row in g]
        else:
            e = [[(p[0] * 255 // m,) for p in row] for row in g]
        out["grey%d" % depth] = (0, depth, g, b"", e)
    for depth in (8, 16):
        m = (1 << depth) - 1
        sh = 8 if depth == 16 else 0
        ga = [[(value(x, y, 0, m), value(x, y, 3, m)) for x in range(W)] for y in range(H)]
        out["grey_alpha%d" % depth] = (4, depth, ga, b"", [[(p[0] >> sh,) for p in row] for row in ga])
        rgb = [[tuple(value(x, y, c, m) for c in range(3)) for x in range(W)] for y in range(H)]
        out["rgb%d" % depth] = (2, depth, rgb, b"", [[(p[2] >> sh, p[1] >> sh, p[0] >> sh) for p in row] for row in rgb])
        rgba = [[tuple(value(x, y, c, m) for c in range(4)) for x in range(W)] for y in range(H)]
        out["rgba%d" % depth] = (6, depth, rgba, b"",
                                 [[(p[2] >> sh, p[1] >> sh, p[0] >> sh, p[3] >> sh) for p in row] for row in rgba])
    return out


def check(path, sbit, pairs):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, "crc of " + kind.decode()
        chunks.append((kind, body))
        pos += 12 + length
    found = dict(chunks)
    assert found.get(b"sBIT") == bytes.fromhex(sbit), "sBIT %r" % found.get(b"sBIT")
    assert found.get(b"pHYs") == struct.pack(">IIB", 3780, 3780, 1), "pHYs"
    texts = [tuple(body.split(b"\0", 1)) for kind, body in chunks if kind == b"tEXt"]
    want = [tuple(p.encode().split(b"=", 1)) for p in pairs]
    assert texts == want, "texts %r" % texts
    return 0


def main():
    if sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3], sys.argv[4:])
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    for name, (ctype, depth, pixels, extra, expect) in cases().items():
        flat = b"".join(bytes(s for p in row for s in p) for row in expect)
        for interlace in (False, True):
            stem = name + ("_interlaced" if interlace else "")
            with open(os.path.join(target, stem + ".png"), "wb") as f:
                f.write(png(pixels, ctype, depth, interlace, extra))
            with open(os.path.join(target, stem + ".expect"), "wb") as f:
                f.write(flat)


if __name__ == "__main__":
    sys.exit(main())
