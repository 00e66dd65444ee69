#!/usr/bin/env python3
"""Writes tests/image/fixtures/blit_cases.txt: per-pixel answers of the blend
modes 0 to 5 for every format pair they serve, on both paths.

The answers come from the blend rules written out again here: the scalar
rules of the scaled path, and the row kernels' fixed-point forms of the
unscaled path (their reciprocal is 16320 / A divided in single precision and
rounded to the nearest integer, ties to even).

Lines:
  blit NAME MODE PATH SRC DST WORD1 KEY N  S D E  S D E ...
PATH is "unscaled" (drawn at its own size) or "mirrored" (drawn at its own
size, mirrored left to right: the scaled path). WORD1 and KEY are the opacity
or offset word and the source's ARGB colour key, in hex; S, D, E are the
source pixel, the destination pixel before and after, as little-endian values
in hex. Run from the repository root: python3 tools/blit_oracle.py
"""
import random
import struct

rng = random.Random(20261215)

BYTES = {1: 1, 2: 2, 3: 2, 5: 2, 6: 3, 8: 4, 9: 4}


def ch(p, i):
    return (p >> (8 * i)) & 255


def recip_table(a):
    return 0 if a == 0 else 16320 // a


def recip_kernel(a):
    if a == 0:
        return 0
    # A double quotient rounded to single is the correctly rounded single
    # quotient; round() then ties to even.
    q = struct.unpack("f", struct.pack("f", 16320.0 / float(a)))[0]
    return round(q)


def over_opaque(s, d, a):
    out = 0xFF000000
    for i in range(3):
        out |= ((ch(d, i) * (255 - a) + ch(s, i) * a + 255) >> 8) << (8 * i)
    return out


def over_alpha(s, d, a):
    da = d >> 24
    A = da + (((256 - da) * a) >> 8)
    w = ((256 - a) * da) >> 8
    R = recip_table(A)
    out = A << 24
    for i in range(3):
        out |= (((ch(s, i) * a + ch(d, i) * w) * R) >> 14) << (8 * i)
    return out


def kernel_over_alpha(s, d, a):
    da = d >> 24
    A = da + (((255 - da) * a + 255) >> 8)
    R = recip_kernel(A)
    out = A << 24
    for i in range(3):
        t = ((ch(s, i) * a) >> 6) + ((((ch(d, i) * da) >> 2) * ((255 - a) * 16)) >> 16)
        out |= min((t * R) >> 8, 255) << (8 * i)
    return out


def kernel_keyed(s, d, key, o):
    src = (d if s == key else s) | 0xFF000000
    out = 0
    for i in range(4):
        out |= ((ch(d, i) * (255 - o) + ch(src, i) * o + 255) >> 8) << (8 * i)
    return out


def copy_alpha(s, a):
    return (s & 0xFFFFFF) | (a << 24)


def onto_alpha(s, d, a):
    return copy_alpha(s, a) if (d >> 24) == 0 else over_alpha(s, d, a)


def offset_of(word):
    p = word & 0xFFFF
    return p - 0x10000 if p >= 0x8000 else p


def clamp8(v):
    return max(0, min(255, v))


def native_key(key):
    return key & 0xFFFFFF


# ---- mode 1: conversions ----

def decode(fmt, v):
    """(a, r, g, b) of a colour pixel, channels widened by shifting up."""
    if fmt == 3:
        return 255, (v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3
    if fmt == 5:
        return (v >> 12) << 4, ((v >> 8) & 15) << 4, ((v >> 4) & 15) << 4, (v & 15) << 4
    if fmt in (6, 8):
        return 255, (v >> 16) & 255, (v >> 8) & 255, v & 255
    if fmt == 9:
        return v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255
    raise ValueError(fmt)


def encode(fmt, a, r, g, b):
    if fmt == 3:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
    if fmt == 5:
        return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4
    if fmt == 6:
        return r << 16 | g << 8 | b
    if fmt == 8:
        return 0xFF000000 | r << 16 | g << 8 | b
    if fmt == 9:
        return a << 24 | r << 16 | g << 8 | b
    raise ValueError(fmt)


COPY_PAIRS = [(1, 1), (1, 2), (1, 5), (1, 9), (2, 1), (2, 2), (2, 5), (2, 9),
              (3, 3), (3, 5), (3, 6), (3, 8), (3, 9),
              (5, 1), (5, 3), (5, 5), (5, 6), (5, 8), (5, 9),
              (6, 3), (6, 5), (6, 6), (6, 8), (6, 9),
              (8, 3), (8, 5), (8, 6), (8, 8), (8, 9),
              (9, 1), (9, 3), (9, 5), (9, 6), (9, 8), (9, 9)]
assert len(COPY_PAIRS) == 35


def convert(src, dst, s, d):
    if src == dst:
        return s
    if src == 1:
        return {2: s * 0x0101, 5: (d & 0x0FFF) | (s >> 4) << 12, 9: (d & 0xFFFFFF) | s << 24}[dst]
    if src == 2:
        return {1: s >> 8, 5: 0xF000, 9: 0xFF000000}[dst]
    if dst == 1:
        return decode(src, s)[0] if src in (5, 9) else None
    a, r, g, b = decode(src, s)
    if dst == 9 and src != 5:
        a = a if src == 9 else 255
    return encode(dst, a, r, g, b)


# ---- the modes' rules per path ----

def rule(mode, path, src, dst, word1, key):
    """f(s, d) -> the destination pixel afterwards."""
    unscaled = path == "unscaled"
    o = word1 & 255
    p = offset_of(word1)
    nk = native_key(key)
    if mode == 1:
        return lambda s, d: convert(src, dst, s, d)
    if mode == 0:
        if src == 9:
            return lambda s, d: s if dst == 9 else s | 0xFF000000
        if unscaled:
            return lambda s, d: d if s == key else s | 0xFF000000
        top = 0xFF000000 if dst == 9 else 0
        return lambda s, d: d if (s & 0xFFFFFF) == nk else s | top
    if mode == 2:
        if src == 1:
            return lambda s, d: (d & 0xFFFFFF) | ((s * (d >> 24) + 255) >> 8) << 24
        if dst == 8:
            if unscaled:
                return lambda s, d: over_opaque(s, d, s >> 24)
            return lambda s, d: d if s >> 24 == 0 else (s | 0xFF000000 if s >> 24 == 255
                                                       else over_opaque(s, d, s >> 24))
        if unscaled:
            return lambda s, d: kernel_over_alpha(s, d, s >> 24)
        return lambda s, d: d if s >> 24 == 0 else (s if s >> 24 == 255 else onto_alpha(s, d, s >> 24))
    if src == 9 and mode in (3, 4):
        def eff(s):
            return (((s >> 24) * o) + 255) >> 8
        if unscaled:
            if dst == 8:
                return lambda s, d: over_opaque(s, d, eff(s))
            return lambda s, d: kernel_over_alpha(s, d, eff(s))
        if dst == 8:
            return lambda s, d: d if eff(s) == 0 else over_opaque(s, d, eff(s))
        return lambda s, d: d if eff(s) == 0 else onto_alpha(s, d, eff(s))
    if mode == 3:
        if dst == 8 and unscaled:
            return lambda s, d: kernel_keyed(s, d, key, o)
        if dst == 8:
            return lambda s, d: d if (s & 0xFFFFFF) == nk or o == 0 else over_opaque(s, d, o)
        return lambda s, d: d if (s & 0xFFFFFF) == nk or o == 0 else onto_alpha(s, d, o)
    if mode == 4:
        if dst == 8:
            return lambda s, d: d if o == 0 else over_opaque(s, d, o)
        return lambda s, d: d if o == 0 else onto_alpha(s, d, o)
    if mode == 5:
        if src == 1:
            def black(s, d):
                a = clamp8(s + p)
                da = d >> 24
                if a == 0:
                    return d
                if da == 0 or a == 255:
                    return a << 24
                A = da + (((256 - da) * a) >> 8)
                w = ((256 - a) * da) >> 8
                R = recip_table(A)
                out = A << 24
                for i in range(3):
                    out |= ((ch(d, i) * w * R) >> 14) << (8 * i)
                return out
            return black

        def eff(s):
            return clamp8((s >> 24) + p)
        if dst == 8:
            return lambda s, d: over_opaque(s, d, eff(s))
        if unscaled:
            return lambda s, d: kernel_over_alpha(s, d, eff(s))
        return lambda s, d: d if eff(s) == 0 else (copy_alpha(s, 255) if eff(s) == 255
                                                   else onto_alpha(s, d, eff(s)))
    raise ValueError(mode)


# ---- pixels ----

ALPHAS = [0, 1, 254, 255, 128, 208, 63]
DEST_ALPHAS = [0, 1, 63, 128, 254, 255]


def pixel32(alphas):
    a = rng.choice(alphas) if rng.random() < 0.6 else rng.randrange(256)
    c = [rng.choice([0, 255, rng.randrange(256)]) for _ in range(3)]
    return a << 24 | c[0] << 16 | c[1] << 8 | c[2]


def pixels(fmt, n, alphas, key=None):
    out = []
    for i in range(n):
        if fmt == 1:
            out.append(rng.choice(alphas) if rng.random() < 0.6 else rng.randrange(256))
        elif fmt in (2, 3, 5):
            out.append(rng.choice([0, 0xFFFF, rng.randrange(0x10000)]))
        elif fmt == 6:
            out.append(rng.randrange(1 << 24))
        else:
            v = pixel32(alphas)
            if key is not None and i % 5 == 0:
                # The key itself, and the key's colour under another top byte.
                v = key if i % 10 == 0 else (key & 0xFFFFFF) | (v & 0xFF000000)
            out.append(v)
    return out


lines = []


def emit(name, mode, path, src, dst, word1, key, pairs):
    f = rule(mode, path, src, dst, word1, key)
    fields = ["blit", name, str(mode), path, str(src), str(dst), "%x" % word1, "%x" % key, str(len(pairs))]
    for s, d in pairs:
        e = f(s, d)
        fields += ["%x" % s, "%x" % d, "%x" % e]
    lines.append(" ".join(fields))


def random_pairs(src, dst, n, key=None):
    return list(zip(pixels(src, n, ALPHAS, key), pixels(dst, n, DEST_ALPHAS)))


def edge_pairs():
    """Every source alpha edge over every destination alpha edge."""
    out = []
    for a in ALPHAS:
        for da in DEST_ALPHAS:
            out.append((a << 24 | 0xFFFFFF, da << 24 | 0xFFFFFF))
            out.append((a << 24 | rng.randrange(1 << 24), da << 24 | rng.randrange(1 << 24)))
    return out


PATHS = ["unscaled", "mirrored"]
DEFAULT_KEY = 0xFF00FF00
OPACITIES = [1, 128, 254, 0, 255, 100, 256, 511]
OFFSETS = [0, 300, (-300) & 0xFFFFFFFF, (-100) & 0xFFFFFFFF, 0x0000FF9C, 1, (-1) & 0xFFFFFFFF, 0x7FFF, 0xFFFF8000]

# Mode 1: the 35 conversions.
for src, dst in COPY_PAIRS:
    key = 0 if src in (1, 2, 5, 9) else DEFAULT_KEY
    for path in PATHS:
        emit("convert", 1, path, src, dst, 0, key, random_pairs(src, dst, 23))

# Mode 0.
for src, dst in [(8, 8), (8, 9), (9, 9), (9, 8)]:
    for key in ([DEFAULT_KEY, 0x80123456] if src == 8 else [0]):
        for path in PATHS:
            emit("keyed", 0, path, src, dst, 0, key, random_pairs(src, dst, 37, key if src == 8 else None))

# Mode 2.
for src, dst in [(1, 9), (9, 8), (9, 9)]:
    for path in PATHS:
        emit("alpha", 2, path, src, dst, 0, 0, random_pairs(src, dst, 61))
        if src == 9:
            emit("alpha-edges", 2, path, src, dst, 0, 0, edge_pairs())

# Modes 3 and 4.
for mode in (3, 4):
    for src, dst in [(8, 8), (8, 9), (9, 8), (9, 9)]:
        for o in OPACITIES:
            for path in PATHS:
                key = DEFAULT_KEY if src == 8 else 0
                emit("opacity", mode, path, src, dst, o, key, random_pairs(src, dst, 29, key if src == 8 else None))
                if src == 9:
                    emit("opacity-edges", mode, path, src, dst, o, key, edge_pairs())

# Mode 5.
for src, dst in [(1, 9), (9, 8), (9, 9)]:
    for p in OFFSETS:
        for path in PATHS:
            emit("offset", 5, path, src, dst, p, 0, random_pairs(src, dst, 29))
            if src == 9:
                emit("offset-edges", 5, path, src, dst, p, 0, edge_pairs())


# The worked values of the blend rules, checked here and named in the file.
def named(name, mode, path, src, dst, word1, key, s, d, expected):
    got = rule(mode, path, src, dst, word1, key)(s, d)
    assert got == expected, (name, hex(got), hex(expected))
    emit(name, mode, path, src, dst, word1, key, [(s, d)])


W = 0xFFFFFF
named("mode2-scaled-red179", 2, "mirrored", 9, 9, 0, 0, 0x80C80000, 0x40640000, 0xA0B30000)
named("mode2-kernel-red178", 2, "unscaled", 9, 9, 0, 0, 0x80C80000, 0x40640000, 0xA0B20000)
named("mode2-opaque-red150-unscaled", 2, "unscaled", 9, 8, 0, 0, 0x80C80000, 0x00640000, 0xFF960000)
named("mode2-opaque-red150-scaled", 2, "mirrored", 9, 8, 0, 0, 0x80C80000, 0x00640000, 0xFF960000)
named("mode2-white208-over-63-scaled", 2, "mirrored", 9, 9, 0, 0, 0xD0000000 | W, 0x3F000000 | W, 0xDBFCFCFC)
named("mode2-white208-over-63-kernel", 2, "unscaled", 9, 9, 0, 0, 0xD0000000 | W, 0x3F000000 | W, 0xDBFFFFFF)
named("mode2-alpha0-leaves-scaled", 2, "mirrored", 9, 9, 0, 0, 0x00123456, 0x80ABCDEF, 0x80ABCDEF)
named("mode2-kernel-alpha0-over-white", 2, "unscaled", 9, 9, 0, 0, 0x00000000, 0xFFFFFFFF, 0xFFFDFDFD)
named("mode2-kernel-alpha255-darker", 2, "unscaled", 9, 9, 0, 0, 0xFF090807, 0x80FFFFFF, 0xFF080706)
named("mode2-opaque-alpha0-unscaled-top", 2, "unscaled", 9, 8, 0, 0, 0x00123456, 0x00ABCDEF, 0xFFABCDEF)
named("mode2-opaque-alpha0-scaled-left", 2, "mirrored", 9, 8, 0, 0, 0x00123456, 0x00ABCDEF, 0x00ABCDEF)
named("mode2-mask128", 2, "unscaled", 1, 9, 0, 0, 0x80, 0xFF123456, 0x80123456)
named("mode2-mask0", 2, "mirrored", 1, 9, 0, 0, 0x00, 0xFF123456, 0x00123456)
named("mode4-opacity128-alpha255", 4, "mirrored", 9, 8, 128, 0, 0xFFC8C8C8, 0x00646464, 0xFF969696)
named("mode4-kernel-opacity128-alpha255", 4, "unscaled", 9, 8, 128, 0, 0xFFC8C8C8, 0x00646464, 0xFF969696)
named("mode4-kernel-opacity128-alpha1", 4, "unscaled", 9, 8, 128, 0, 0x01C8C8C8, 0x00646464, 0xFF646464)
named("mode4-composite-not-copy", 4, "mirrored", 9, 9, 255, 0, 0xFFFFFFFF, 0x80FFFFFF, 0xFFFEFEFE)
named("mode2-copy-same-pixels", 2, "mirrored", 9, 9, 0, 0, 0xFFFFFFFF, 0x80FFFFFF, 0xFFFFFFFF)
named("mode4-x8-onto-clear-alpha100", 4, "unscaled", 8, 9, 100, 0, 0x00123456, 0x00ABCDEF, 0x64123456)
named("mode4-opacity256-draws-nothing", 4, "mirrored", 8, 8, 256, 0, 0x00123456, 0x00ABCDEF, 0x00ABCDEF)
named("mode5-black-offset0", 5, "unscaled", 1, 9, 0, 0, 0xFF, 0x80123456, 0xFF000000)
named("mode5-offset-minus300", 5, "unscaled", 9, 8, (-300) & 0xFFFFFFFF, 0, 0xFF123456, 0x00ABCDEF, 0xFFABCDEF)
named("mode5-offset-plus300", 5, "unscaled", 9, 8, 300, 0, 0x00123456, 0x00ABCDEF, 0xFF123456)
named("mode3-key-left-scaled", 3, "mirrored", 8, 8, 128, DEFAULT_KEY, 0x1200FF00, 0x00ABCDEF, 0x00ABCDEF)
named("mode3-kernel-key-top128", 3, "unscaled", 8, 8, 128, DEFAULT_KEY, DEFAULT_KEY, 0x00ABCDEF, 0x80ABCDEF)
named("mode3-kernel-key-top-differs", 3, "unscaled", 8, 8, 128, DEFAULT_KEY, 0x0000FF00, 0x00000000, 0x80008000)
named("mode0-key-unscaled", 0, "unscaled", 8, 8, 0, DEFAULT_KEY, DEFAULT_KEY, 0x00ABCDEF, 0x00ABCDEF)
named("mode0-topbyte-unscaled", 0, "unscaled", 8, 8, 0, DEFAULT_KEY, 0x0000FF00, 0x00ABCDEF, 0xFF00FF00)
named("mode0-topbyte-scaled", 0, "mirrored", 8, 8, 0, DEFAULT_KEY, 0x0000FF00, 0x00ABCDEF, 0x00ABCDEF)
named("mode0-plain-unscaled", 0, "unscaled", 8, 8, 0, DEFAULT_KEY, 0x12345678, 0, 0xFF345678)
named("mode0-plain-scaled", 0, "mirrored", 8, 8, 0, DEFAULT_KEY, 0x12345678, 0, 0x12345678)
named("mode0-plain-to-alpha", 0, "mirrored", 8, 9, 0, DEFAULT_KEY, 0x12345678, 0, 0xFF345678)
named("convert-565-white", 1, "unscaled", 3, 9, 0, DEFAULT_KEY, 0xFFFF, 0, 0xFFF8FCF8)
named("convert-4444-white", 1, "mirrored", 5, 9, 0, 0, 0xFFFF, 0, 0xF0F0F0F0)
named("convert-argb-to-4444", 1, "unscaled", 9, 5, 0, 0, 0x80FF8040, 0, 0x8F84)
named("convert-a8-keeps-colour", 1, "unscaled", 1, 9, 0, 0, 0x80, 0x00112233, 0x80112233)
named("convert-a8-keeps-colour-4444", 1, "mirrored", 1, 5, 0, 0, 0x80, 0x0ABC, 0x8ABC)
named("convert-2-to-argb", 1, "unscaled", 2, 9, 0, 0, 0x1234, 0x00ABCDEF, 0xFF000000)

with open("tests/image/fixtures/blit_cases.txt", "w") as out:
    out.write("# Written by tools/blit_oracle.py; see there for the line format.\n")
    for line in lines:
        out.write(line + "\n")
print(len(lines), "lines")
