#!/usr/bin/env python3
"""Writes tests/image/fixtures/pixel_op_cases.txt: answers of the one-image
pixel operations 2 to 11 and of the thirteen two-image operations on random
and chosen pixels, from the per-pixel rules written out again here (luma,
sepia, YUV, HSV, threshold, alpha window, the saturating colour rules and
the blend table; math.pow is the C library's pow).

Lines:
  pixelop OP FORMAT VALUE N  IN OUT  IN OUT ...
  pixelblend OP SRCFORMAT DSTFORMAT PATH N  S D E  S D E ...
FORMAT is 1 (A8), 8 (X8R8G8B8) or 9 (A8R8G8B8); VALUE and the pixels in
hex. One-image X8R8G8B8 pixels never equal the image's default key
(0xFF00FF00) in any of the ways the key tests compare; two-image sources do,
now and then, and are skipped as the rules say. PATH is "unscaled" or
"mirrored" (the source row drawn mirrored: destination pixel i meets the
pixel S of the same place in the line). Run from the repository root:
python3 tools/effect_oracle.py
"""
import math
import random
import struct

rng = random.Random(20261216)
KEY = 0xFF00FF00


def ch(p, i):
    return (p >> (8 * i)) & 255


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


def tdiv(a, b):
    # C division: truncates towards zero.
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def pack(p, r, g, b):
    return (p & 0xFF000000) | r << 16 | g << 8 | b


def luma10(p):
    return 306 * ch(p, 2) + 601 * ch(p, 1) + 116 * ch(p, 0)


def gray(p):
    y = luma10(p) >> 10
    return pack(p, y, y, y)


def sepia(p):
    y = luma10(p) << 10
    return pack(p, clamp((y + 21054632) >> 20), clamp((y - 2310064) >> 20), clamp((y - 42152014) >> 20))


def yuv(p, value):
    r, b = ch(p, 2), ch(p, 0)
    dy = (ch(value, 2) - 128) * 2048
    du = (ch(value, 1) - 128) * 1024
    dv = (ch(value, 0) - 128) * 1024
    y10 = luma10(p)
    y = y10 >> 10
    t = (y10 + dy) * 1024
    u = (b - y) * 578 + du
    v = (r - y) * 730 + dv
    return pack(p, clamp((t + 1436 * v) >> 20), clamp((t - 352 * u - 731 * v) >> 20), clamp((t + 1815 * u) >> 20))


def hsv(p, value):
    r, g, b = ch(p, 2), ch(p, 1), ch(p, 0)
    dh = 6 * (ch(value, 2) - 128)
    ds = ch(value, 1) - 128
    dv = ch(value, 0) - 128
    which, mx = "g", g
    if r > mx:
        which, mx = "r", r
    if b > mx:
        which, mx = "b", b
    mn = min(r, g, b)
    s = 0 if mx == 0 else tdiv((mx - mn) * 255, mx)
    h = 0
    if mx != mn:
        if which == "r":
            h = tdiv((g - b) * 255, mx - mn)
        elif which == "g":
            h = 512 + tdiv((b - r) * 255, mx - mn)
        else:
            h = 1024 + tdiv((r - g) * 255, mx - mn)
        if h < 0:
            h += 1536
    h += dh
    if h < 0:
        h += 1536
    elif h >= 1536:
        h -= 1536
    s2 = clamp(s + tdiv(ds * s, 128))
    v2 = clamp(mx + dv)
    f = h & 255
    hue = [(255, f, 0), (255 - f, 255, 0), (0, 255, f), (0, 255 - f, 255), (f, 0, 255), (255, 0, 255 - f)][h >> 8]

    def out(c):
        return ((((((255 - c) * (255 - s2) + 255) >> 8) + c) * v2) + 255) >> 8

    return pack(p, out(hue[0]), out(hue[1]), out(hue[2]))


def byte_rule(op, p, c):
    if op == 2:
        return min(p + c, 255)
    if op == 3:
        return max(p - c, 0)
    return (p * c + 255) >> 8


def threshold(p, value):
    out = 0
    for i in range(3):
        out |= (255 if ch(p, i) >= ch(value, i) else 0) << (8 * i)
    return out


def alpha_levels(p, value):
    lo, hi = value & 0xFFFF, value >> 16
    d = (hi - lo) & 0xFFFFFFFF
    scale = 0 if d == 0 else ((d & 1) + 65536 // d) << 8
    a = p >> 24
    if a <= lo:
        na = 0
    elif a >= hi:
        na = 255
    else:
        na = ((a - lo) * scale) >> 16
    return (p & 0xFFFFFF) | na << 24


def argb(op, value, p):
    if op in (2, 3, 4):
        return sum(byte_rule(op, ch(p, i), ch(value, i)) << (8 * i) for i in range(4))
    if op == 5:
        return yuv(p, value)
    if op == 6:
        return hsv(p, value)
    if op in (7, 8, 9):
        if p == 0:
            return p
        return sepia(p) if op == 7 else gray(p) if op == 8 else p ^ 0xFFFFFF
    if op == 10:
        return (p & 0xFF000000) | threshold(p, value)
    return alpha_levels(p, value)


def x8(op, value, p):
    if op in (2, 3, 4):
        return (p & 0xFF000000) | sum(byte_rule(op, ch(p, i), ch(value, i)) << (8 * i) for i in range(3))
    if op == 5:
        return yuv(p, value) | 0xFF000000
    if op == 6:
        return hsv(p, value) | 0xFF000000
    if op == 7:
        return sepia(p)
    if op == 8:
        return gray(p)
    if op == 9:
        return p ^ 0xFFFFFF
    if op == 10:
        return 0xFF000000 | threshold(p, value)
    return p


def a8(op, value, p):
    c = value >> 24
    if op in (2, 3, 4):
        return byte_rule(op, p, c)
    if op == 9:
        return 255 - p
    if op == 10:
        return 255 if p >= c else 0
    return p


def pixels(n):
    chosen = [0x00000000, 0xFFFFFFFF, 0xFF000000, 0x80FFFFFF, 0xFFC86432, 0x7F808080, 0x01FF0000, 0xFF0000FF]
    out = chosen + [rng.getrandbits(32) for _ in range(n - len(chosen))]
    # Grey and near-grey pixels meet the hue's ties.
    for _ in range(8):
        g = rng.randrange(256)
        out.append(rng.getrandbits(8) << 24 | g << 16 | g << 8 | min(g + rng.randrange(2), 255))
    return out


def values(op):
    if op == 11:
        return [200 << 16 | 100, 100 << 16 | 100, 255 << 16, 1 << 16, 100 << 16 | 200, 0x30 << 16 | 0x2F, 300 << 16 | 7]
    return [0x808080, 0x80FF0001, 0x00000000, 0xFFFFFFFF, 0x8A8080, 0x008080, 0x800080] + [
        rng.getrandbits(32) for _ in range(5)]


def blend_channel(op, s, d):
    mix = (s * d + 255) >> 8
    if op == 4:
        return s + d - mix
    if op in (5, 7):
        high = s >= 128 if op == 5 else d >= 128
        return 2 * (s + d - mix) - 255 if high else (2 * s * d + 255) >> 8
    if op == 6:
        e = (255 - d) * 0.0078125 if d < 128 else 128.0 / d
        return int(math.pow(s / 255.0, e) * 255.0)
    if op == 8:
        return 255 if d == 255 else min(255, 255 * s // (255 - d))
    if op == 9:
        return 0 if d == 0 else max(0, 255 - 255 * (255 - s) // d)
    if op == 10:
        return min(s, d)
    if op == 11:
        return max(s, d)
    if op == 12:
        return abs(d - s)
    return clamp(s + d - 2 * mix)


def blend(op, sf, df, scaled, s, d):
    key24 = (KEY & 0xFFFFFF) if sf == 8 else 0
    if op <= 3:
        if sf == 8 and ((not scaled and s == KEY) or (scaled and (s & 0xFFFFFF) == key24)):
            return d
        a = s >> 24 if sf == 9 else 255
        out = d & 0xFF000000
        if scaled and df == 8:
            out = 0xFF000000
        for i in range(3):
            sc, dc = ch(s, i), ch(d, i)
            w = (sc * a + 255) >> 8
            if op == 1:
                r = min(255, dc + w)
            elif op == 2:
                r = max(0, dc - w)
            elif scaled:
                r = ((sc * a + 255) * dc + 255) >> 16
            else:
                r = (dc * w + 255) >> 8
            out |= r << (8 * i)
        return out
    if (s & 0xFFFFFF) == key24:
        return d
    out = d & 0xFF000000
    for i in range(3):
        out |= blend_channel(op, ch(s, i), ch(d, i)) << (8 * i)
    return out


def blend_pixels(sf):
    key = KEY if sf == 8 else 0
    out = [rng.getrandbits(32) for _ in range(37)]
    out += [0xFFFFFFFF, 0x00000000, 0xFFC86432, 0x80C86432, key, key & 0xFFFFFF, 0x7F000000, 0xFF808080]
    return out


def main():
    lines = ["# Written by tools/effect_oracle.py; see there for the line format."]
    for op in range(2, 12):
        for value in values(op):
            for fmt, rule in ((9, argb), (8, x8), (1, a8)):
                if fmt == 1 and op == 11:
                    continue
                ins = pixels(40)
                if fmt == 8:
                    ins = [p for p in ins if p != KEY and (p & 0xFFFFFF) != (KEY & 0xFFFFFF)]
                if fmt == 1:
                    ins = [p & 0xFF for p in ins]
                pairs = " ".join("%x %x" % (p, rule(op, value, p)) for p in ins)
                lines.append("pixelop %d %d %x %d %s" % (op, fmt, value, len(ins), pairs))
    worked_d = 0xFF6496FA
    for op in range(1, 14):
        for sf in (8, 9):
            for df in (8, 9):
                for path in ("unscaled", "mirrored"):
                    ss = blend_pixels(sf)
                    ds = [worked_d] * 3 + [rng.getrandbits(32) for _ in range(len(ss) - 3)]
                    ds[-1] = 0xFF808080
                    ds[-2] = 0x00FF0000
                    trip = " ".join("%x %x %x" % (a, b, blend(op, sf, df, path == "mirrored", a, b))
                                    for a, b in zip(ss, ds))
                    lines.append("pixelblend %d %d %d %s %d %s" % (op, sf, df, path, len(ss), trip))
    with open("tests/image/fixtures/pixel_op_cases.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    write_ripple_cases()


# The ripple and wave displacement: samples and shading of the three kinds,
# and whole draws of small images, written to
# tests/image/fixtures/ripple_cases.txt. Lines:
#   sample KIND CX CY AMP K PHASE REFRACTION X Y  SX SY SHADE
#   draw KIND SRCFMT DSTFMT CX CY AMP K PHASE REFRACTION  SRC... DST... EXPECTED...
# REFRACTION is the float's bit pattern in hex; pixels in hex. A draw puts
# the source rectangle (1, 1)-(11, 9) of a 12x10 source at (2, 3) of a 16x14
# destination; EXPECTED is the whole destination afterwards.
RIPPLE_SOURCE = (12, 10)
RIPPLE_DEST = (16, 14)
RIPPLE_RECT = (1, 1, 11, 9)
RIPPLE_AT = (2, 3)


def ripple_float_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def ripple_float(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def ripple_s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def ripple_floor32(v):
    # floor, then NaN and out-of-range values give INT32_MIN.
    if v != v or not (-2147483649.0 < math.floor(v) < 2147483648.0):
        return -(1 << 31)
    return int(math.floor(v))


def ripple_surface(amp, k, phase, bits):
    n = ripple_float(bits)
    return (amp / 65536.0, k * (math.pi / 32768.0), phase * (math.pi / 32768.0), n * n)


def ripple_refract(surface, theta):
    a, k, _, nn = surface
    t = math.cos(theta) * (a * k)
    q = 0.0 if t == 0.0 else t / math.sqrt((nn - 1.0) / (t * t) + nn)
    disp = ((t - q) / (q * t + 1.0)) * ((math.sin(theta) + 2.0) * a)
    shade = min(max(int(65536.0 / math.sqrt(t * t + 1.0)), 0), 65536)
    return disp, shade


def ripple_sample(kind, surface, cx, cy, x, y):
    _, k, phi, _ = surface
    dx, dy = float(x - cx), float(y - cy)
    if kind == 1:
        d = math.sqrt(dy * dy + dx * dx)
        disp, shade = ripple_refract(surface, k * d - phi)
        if d == 0.0:
            return cx, cy, shade
        return (ripple_s32(ripple_floor32(disp * dx / d + dx + 0.5) + cx),
                ripple_s32(ripple_floor32(disp * dy / d + dy + 0.5) + cy), shade)
    if kind == 2:
        disp, shade = ripple_refract(surface, k * dy - phi)
        return x, ripple_s32(ripple_floor32(disp + dy + 0.5) + cy), shade
    disp, shade = ripple_refract(surface, k * dx - phi)
    return ripple_s32(ripple_floor32(disp + dx + 0.5) + cx), y, shade


def ripple_compose(sf, df, s, d, a):
    if sf == 1:
        s = 0
    if df == 8:
        out = 0xFF000000
        for i in range(3):
            sc, dc = ch(s, i), ch(d, i)
            out |= (((dc + 1) * 255 + a * (sc - dc)) >> 8) << (8 * i)
        return out
    da = d >> 24
    if da == 0:
        return (s & 0xFFFFFF) | a << 24
    na = da + (((256 - da) * a) >> 8)
    w = ((256 - a) * da) >> 8
    r = 16320 // na
    out = na << 24
    for i in range(3):
        out |= (((ch(s, i) * a + ch(d, i) * w) * r) >> 14) << (8 * i)
    return out


def ripple_draw(kind, sf, df, cx, cy, amp, k, phase, bits, src, dst):
    surface = ripple_surface(amp, k, phase, bits)
    sw = RIPPLE_SOURCE[0]
    dw = RIPPLE_DEST[0]
    l, t, r, b = RIPPLE_RECT
    out = list(dst)
    if sf == 1 and df == 1:
        return out
    for j in range(b - t):
        for i in range(r - l):
            sx, sy, shade = ripple_sample(kind, surface, cx, cy, l + i, t + j)
            sx = min(max(sx, l), r - 1)
            sy = min(max(sy, t), b - 1)
            p = src[sy * sw + sx]
            sa = p if sf == 1 else p >> 24
            a = (sa * min(shade >> 8, 255) + 255) >> 8
            if a == 0:
                continue
            at = (RIPPLE_AT[1] + j) * dw + RIPPLE_AT[0] + i
            out[at] = ripple_compose(sf, df, p, out[at], a)
    return out


def ripple_pixels(rng_, fmt, n):
    out = []
    for _ in range(n):
        p = rng_.getrandbits(32)
        choice = rng_.randrange(6)
        if choice == 0:
            p &= 0x00FFFFFF
        elif choice == 1:
            p |= 0xFF000000
        out.append(p & 0xFF if fmt == 1 else p)
    return out


def write_ripple_cases():
    r = random.Random(35351)
    n1333 = ripple_float_bits(1.333)
    lines = ["# Written by tools/effect_oracle.py; see there for the line format."]
    samples = [(1, 100, 100, 262144, 1043, 0, n1333, 106, 108), (1, 100, 100, 262144, 1043, 0, n1333, 110, 100),
               (1, 100, 100, 262144, 1043, 0, n1333, 100, 100), (2, 100, 100, 262144, 1043, 0, n1333, 50, 110),
               (3, 100, 100, 262144, 1043, 0, n1333, 110, 50), (1, 5, 7, 0, 3000, 100, n1333, 9, 2),
               (2, 5, 7, 655360, 4000, -7000, ripple_float_bits(1.0), 3, 12),
               (3, -2147483648, 7, 100000, 20000, 5, ripple_float_bits(2.5), 2147483647, 0)]
    for kind in (1, 2, 3):
        for _ in range(40):
            samples.append((kind, r.randrange(-50, 200), r.randrange(-50, 200), r.randrange(-2000000, 2000000),
                            r.randrange(-6000, 6000), r.randrange(-70000, 70000),
                            ripple_float_bits(r.choice([1.0, 1.333, 1.5, 2.0, 1.0 + r.random()])),
                            r.randrange(0, 300), r.randrange(0, 300)))
    for kind, cx, cy, amp, k, phase, bits, x, y in samples:
        sx, sy, shade = ripple_sample(kind, ripple_surface(amp, k, phase, bits), cx, cy, x, y)
        lines.append("sample %d %d %d %d %d %d %x %d %d  %d %d %d" % (kind, cx, cy, amp, k, phase, bits, x, y,
                                                                     sx, sy, shade))
    waves = [(6, 5, 262144, 1043, 0, n1333), (3, 8, 900000, 5000, 12000, n1333), (0, 0, 0, 1000, 0, n1333),
             (20, -4, 2000000, 3000, -9000, ripple_float_bits(1.8)), (6, 5, 300000, 2000, 4000, ripple_float_bits(1.0))]
    for kind in (1, 2, 3):
        for sf, df in ((9, 8), (9, 9), (1, 9), (1, 1)):
            for cx, cy, amp, k, phase, bits in waves:
                src = ripple_pixels(r, sf, RIPPLE_SOURCE[0] * RIPPLE_SOURCE[1])
                dst = ripple_pixels(r, df, RIPPLE_DEST[0] * RIPPLE_DEST[1])
                exp = ripple_draw(kind, sf, df, cx, cy, amp, k, phase, bits, src, dst)
                lines.append("draw %d %d %d %d %d %d %d %d %x  %s  %s  %s" % (
                    kind, sf, df, cx, cy, amp, k, phase, bits, " ".join("%x" % v for v in src),
                    " ".join("%x" % v for v in dst), " ".join("%x" % v for v in exp)))
    with open("tests/image/fixtures/ripple_cases.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
