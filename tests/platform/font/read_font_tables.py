#!/usr/bin/env python3
"""Reads head, hhea, OS/2, cmap and hmtx of the IPA fonts with the standard
library and writes the metrics a font layer must give: one row per face and
height (ascent, average and widest width) and one per character advance."""
import struct
import sys

FONTS = [
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf",
    "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf",
    "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf",
    "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
    "/usr/share/fonts/opentype/ipaexfont-mincho/ipaexm.ttf",
]
FAMILIES = ["IPAGothic", "IPAPGothic", "IPAMincho", "IPAPMincho", "IPAexGothic", "IPAexMincho"]
HEIGHTS = [12, 16, -20, 24, 33]
CHARS = "Aiw W1.あ漢ｱ「ー、"


def tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        out[tag.decode("latin-1")] = (offset, length)
    return out


def cmap4(data, base):
    count = struct.unpack(">H", data[base + 2:base + 4])[0]
    mapping = {}
    for i in range(count):
        platform, encoding, offset = struct.unpack(">HHI", data[base + 4 + 8 * i:base + 12 + 8 * i])
        sub = base + offset
        if platform != 3 or encoding != 1 or struct.unpack(">H", data[sub:sub + 2])[0] != 4:
            continue
        segs = struct.unpack(">H", data[sub + 6:sub + 8])[0] // 2
        ends = struct.unpack(">%dH" % segs, data[sub + 14:sub + 14 + 2 * segs])
        starts_at = sub + 16 + 2 * segs
        starts = struct.unpack(">%dH" % segs, data[starts_at:starts_at + 2 * segs])
        deltas = struct.unpack(">%dh" % segs, data[starts_at + 2 * segs:starts_at + 4 * segs])
        range_at = starts_at + 4 * segs
        ranges = struct.unpack(">%dH" % segs, data[range_at:range_at + 2 * segs])
        for s in range(segs):
            for c in range(starts[s], ends[s] + 1):
                if c == 0xFFFF:
                    continue
                if ranges[s] == 0:
                    g = (c + deltas[s]) & 0xFFFF
                else:
                    at = range_at + 2 * s + ranges[s] + 2 * (c - starts[s])
                    g = struct.unpack(">H", data[at:at + 2])[0]
                    if g:
                        g = (g + deltas[s]) & 0xFFFF
                mapping[c] = g
        return mapping
    raise SystemExit("no format 4 cmap")


def main():
    rows = []
    advances = []
    for family, path in zip(FAMILIES, FONTS):
        data = open(path, "rb").read()
        t = tables(data)
        em = struct.unpack(">H", data[t["head"][0] + 18:t["head"][0] + 20])[0]
        hh = t["hhea"][0]
        asc, desc, _, adv_max = struct.unpack(">hhhH", data[hh + 4:hh + 12])
        metrics_count = struct.unpack(">H", data[hh + 34:hh + 36])[0]
        avg = struct.unpack(">h", data[t["OS/2"][0] + 2:t["OS/2"][0] + 4])[0]
        cmap = cmap4(data, t["cmap"][0])
        hmtx = t["hmtx"][0]

        def advance_units(ch):
            g = cmap.get(ord(ch), 0)
            g = min(g, metrics_count - 1)
            return struct.unpack(">H", data[hmtx + 4 * g:hmtx + 4 * g + 2])[0]

        for h in HEIGHTS:
            cell = abs(h)
            # Pixels per em in 26.6: a positive height is the ascender-descender cell.
            ppem26 = (cell * 64 * em + (asc - desc) // 2) // (asc - desc) if h > 0 else cell * 64

            def scaled(units):
                return (units * ppem26 + em * 32) // (em * 64)

            rows.append('{"%s", %d, %d, %d, %d, %d},' % (family, h, cell, scaled(asc), scaled(avg), scaled(adv_max)))
            for ch in CHARS:
                a = (2 * advance_units(ch) * ppem26 + 64 * em) // (128 * em)
                advances.append('{"%s", %d, 0x%04X, %d},' % (family, h, ord(ch), a))
    print("// Written by read_font_tables.py from the fonts' own tables.")
    print("// {family, height, tmHeight, tmAscent, tmAveCharWidth, tmMaxCharWidth}")
    print("#define IPA_FACE_METRICS \\")
    for r in rows:
        print("    " + r + " \\")
    print()
    print("// {family, height, character, advance}")
    print("#define IPA_ADVANCES \\")
    for a in advances:
        print("    " + a + " \\")
    print()


if __name__ == "__main__":
    sys.exit(main())
