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

It also writes tests/image/fixtures/fade_cases.txt, the mask fades and the
filter cross-fade in both their forms (see write_fade_cases).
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
    write_fade_cases()
    geometry_cases()
    write_ripple_cases()


# Mask fades and the filter cross-fade: tests/image/fixtures/fade_cases.txt.
#
# Lines:
#   maskfade ENTRY SRCFORMAT DSTFORMAT PATH LOW HIGH N  S M D E  S M D E ...
#   filterfade ENTRY SRCFORMAT PATH LOW HIGH N  S M D E ...
# ENTRY is "keyed" or "alpha"; LOW and HIGH as the caller passes them
# (exchanged when LOW > HIGH); PATH "unscaled" (the four-pixel forms where
# the pair has one) or "mirrored" (the per-pixel forms: destination pixel i
# meets source pixel S and mask value M of its line, the mask read at the
# destination position). The filter's destination is A8R8G8B8. Pixels and
# mask values in hex; E is the destination pixel after the call.

fade_rng = random.Random(20261217)
FADE_WINDOWS = [(0, 255), (64, 192), (300, 100), (128, 128), (-255, 0), (255, 510), (10, 210), (-40, 60),
                (200, 201)]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def fade_window(low, high):
    if low > high:
        low, high = high, low
    lo, hi = s16(low), s16(high)
    scale = 0 if hi == lo else (0x3FC000 // ((hi - lo) & 0xFFFFFFFF)) & 0xFFFFFFFF
    return lo, hi, scale


def inside_weight(win, m):
    lo, hi, scale = win
    return ((((m - lo) & 0xFFFFFFFF) * scale) & 0xFFFFFFFF) >> 14 & 255


def pixel_weight(win, m):
    # None: outside the window, the destination stays.
    lo, hi, scale = win
    if m <= lo:
        return None
    if m >= hi:
        return 255
    return inside_weight(win, m)


def group_weight(low, high, m):
    if low > high:
        low, high = high, low
    lo, hi = s16(low), s16(high)
    d = hi - lo if lo < hi else 1
    p = (s16(m - lo) * (16320 // d)) >> 6
    return clamp(p)


def with_alpha(s, a):
    return (s & 0xFFFFFF) | a << 24


def blend8(s, d, w):
    out = 0xFF000000
    for i in range(3):
        out |= ((ch(s, i) * w + ch(d, i) * (255 - w) + 255) >> 8) << (8 * i)
    return out


def composite_pixel(s, d, a):
    if a == 0:
        return d
    da = d >> 24
    if da == 0:
        return with_alpha(s, a)
    out = (((256 - da) * a) >> 8) + da
    dw = ((256 - a) * da) >> 8
    r = 16320 // out
    res = out << 24
    for i in range(3):
        res |= (((ch(s, i) * a + ch(d, i) * dw) * r) >> 14) << (8 * i)
    return res


def composite_group(s, d, a):
    da = d >> 24
    out = (((255 - da) * a + 255) >> 8) + da
    # Nearest integer to 16320 / out (ties to even, as the processor rounds).
    r = round(16320 / out) if out else 65535
    res = out << 24
    for i in range(3):
        t = ((ch(s, i) * a) >> 6) + ((((ch(d, i) * da) >> 2) * ((255 - a) << 4)) >> 16)
        res |= clamp((t * r) >> 8) << (8 * i)
    return res


def mask_fade(entry, sf, df, form, low, high, s, m, d):
    win = fade_window(low, high)
    opaque = sf == 8
    keyed = opaque and entry == "keyed"
    group = form == "unscaled" and not (opaque and df == 9)
    if group:
        t = group_weight(low, high, m)
        if keyed:
            if s == KEY:
                return d
            src = s | 0xFF000000
            out = 0
            for i in range(4):
                out |= ((ch(src, i) * t + ch(d, i) * (255 - t) + 255) >> 8) << (8 * i)
            return out
        w = t if opaque else (t * (s >> 24) + 255) >> 8
        return composite_group(s, d, w) if df == 9 else blend8(s, d, w)
    if keyed and (s & 0xFFFFFF) == (KEY & 0xFFFFFF):
        return d
    t = pixel_weight(win, m)
    if t is None:
        return d
    w = t if opaque else (t * (s >> 24) + 255) >> 8
    return composite_pixel(s, d, w) if df == 9 else blend8(s, d, w)


def filter_fade(entry, sf, form, low, high, s, m):
    win = fade_window(low, high)
    lo, hi, _ = win
    if sf == 8:
        keyed = entry == "keyed"
        if keyed and form == "unscaled":
            return with_alpha(s, 0 if s == KEY else group_weight(low, high, m))
        if keyed and (s & 0xFFFFFF) == (KEY & 0xFFFFFF):
            return with_alpha(s, 0)
        if m >= hi:
            return with_alpha(s, 255)
        if m <= lo:
            return with_alpha(s, 0)
        return with_alpha(s, ((inside_weight(win, m) + 1) * 255) >> 8)
    if form == "unscaled":
        return with_alpha(s, (group_weight(low, high, m) * (s >> 24) + 255) >> 8)
    if m >= hi:
        return s
    if m <= lo:
        return with_alpha(s, 0)
    return with_alpha(s, (inside_weight(win, m) * (s >> 24) + 255) >> 8)


def fade_masks(low, high, n):
    lo, hi = min(low, high), max(low, high)
    chosen = [0, 255, lo, hi, lo - 1, lo + 1, hi - 1, hi + 1, (lo + hi) // 2]
    out = [v for v in chosen if 0 <= v <= 255]
    return out + [fade_rng.randrange(256) for _ in range(n - len(out))]


def fade_sources(sf, n):
    chosen = [KEY, KEY & 0xFFFFFF, 0x7F00FF00, 0xFFFFFFFF, 0x00000000, 0x80C86432] if sf == 8 else \
        [0xFFFFFFFF, 0x00000000, 0x80C86432, 0x01FFFFFF, 0xFF102030]
    return chosen + [fade_rng.getrandbits(32) for _ in range(n - len(chosen))]


def fade_dests(n):
    chosen = [0xFFFFFFFF, 0x00000000, 0x00C86432, 0xFF808080, 0x01020304]
    return chosen + [fade_rng.getrandbits(32) for _ in range(n - len(chosen))]


def write_fade_cases():
    n = 45
    lines = ["# Written by tools/effect_oracle.py; see there for the line format."]
    for low, high in FADE_WINDOWS:
        for entry in ("keyed", "alpha"):
            for sf in (8, 9):
                for form in ("unscaled", "mirrored"):
                    for df in (8, 9):
                        ss, ms, ds = fade_sources(sf, n), fade_masks(low, high, n), fade_dests(n)
                        fade_rng.shuffle(ms)
                        quads = " ".join("%x %x %x %x" % (s, m, d, mask_fade(entry, sf, df, form, low, high, s, m, d))
                                         for s, m, d in zip(ss, ms, ds))
                        lines.append("maskfade %s %d %d %s %d %d %d %s" % (entry, sf, df, form, low, high, n, quads))
                    ss, ms, ds = fade_sources(sf, n), fade_masks(low, high, n), fade_dests(n)
                    fade_rng.shuffle(ms)
                    quads = " ".join("%x %x %x %x" % (s, m, d, filter_fade(entry, sf, form, low, high, s, m))
                                     for s, m, d in zip(ss, ms, ds))
                    lines.append("filterfade %s %d %s %d %d %d %s" % (entry, sf, form, low, high, n, quads))
    with open("tests/image/fixtures/fade_cases.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


# Mosaic, binomial blur and rotation, written to
# tests/image/fixtures/blur_cases.txt with a generator of their own, so the
# cases above stay as they are. Lines:
#   mosaic FORMAT W H L T R B BW BH  PIXELS(W*H)  OUT(W*H)
#   blur FORMAT W H L T R B BW BH  PIXELS(W*H)  OUT(W*H)
#   rotate SW SH DW DH X Y ANGLE ZOOM ANCHOR RECT RESULT  MAP(DW*DH)
#   rotpix OPACITY SRCFORMAT DSTFORMAT N  S D OUT ...
# The blur is the weighted sum of binomial coefficients itself (not a
# cascade). RECT is "none" or "l,t,r,b" for the requested source rectangle.
# A rotation draws an X8R8G8B8 source whose pixel at (ix, iy) holds
# iy * SW + ix into an X8R8G8B8 destination; MAP gives, row by row, the
# source index each destination pixel received in hex, or "-" when it was
# not written. rotpix draws a 1x1 source onto a 1x1 destination unturned,
# so OUT is the compositing rule for S over D at that opacity.

geo_rng = random.Random(20261217)
INT32_MIN = -2 ** 31


def to_int32(v):
    # Truncation towards zero; NaN and values outside int32 give INT32_MIN.
    if v != v or not (-2147483649.0 < v < 2147483648.0):
        return INT32_MIN
    return int(v)


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - 2 ** 32 if v >= 2 ** 31 else v


def binom(n, k):
    return math.comb(n, k)


def blur_image(px, w, h, rect, bw, bh, channels, opaque_top):
    l, t, r, b = rect
    rw, rh = r - l, b - t
    n = bw + bh
    out = list(px)
    for y in range(rh):
        for x in range(rw):
            value = 0
            for c in range(channels):
                total = 0
                for j in range(bw + 1):
                    for k in range(bh + 1):
                        sx = min(max(x + bw // 2 - j, 0), rw - 1)
                        sy = min(max(y + bh // 2 - k, 0), rh - 1)
                        total += binom(bw, j) * binom(bh, k) * ((px[(t + sy) * w + l + sx] >> (8 * c)) & 255)
                value |= min((total + (1 << (n - 1))) >> n, 255) << (8 * c)
            if opaque_top:
                value |= 0xFF000000
            out[(t + y) * w + l + x] = value
    return out


def mosaic_image(px, w, h, rect, bw, bh):
    l, t, r, b = rect
    out = list(px)
    for by in range(t, b, bh):
        bhh = min(bh, b - by)
        for bx in range(l, r, bw):
            bww = min(bw, r - bx)
            v = px[(by + bhh // 2) * w + bx + bww // 2]
            for y in range(by, by + bhh):
                for x in range(bx, bx + bww):
                    out[y * w + x] = v
    return out


def anchor_point(lo, hi, which):
    return lo if which == 0 else (lo + hi) >> 1 if which == 1 else hi


def rotate_map(sw, sh, dw, dh, x, y, angle, zoom, anchor, req):
    """Result and the source index each destination pixel takes (None: not
    written)."""
    empty = [None] * (dw * dh)
    if req is None:
        l, t, r, b = 0, 0, sw, sh
    else:
        l, t, r, b = req
        if l >= r or t >= b or l > sw or r < 0 or t > sh or b < 0:
            return 0, empty
        l, t, r, b = max(l, 0), max(t, 0), min(r, sw), min(b, sh)
    az = abs(zoom)
    zr = x + (wrap32(az * (r - l)) >> 16)
    zb = y + (wrap32(az * (b - t)) >> 16)
    theta = angle * 3.0517578125e-05 * math.pi
    c, s = math.cos(theta), math.sin(theta)
    zy = az * (1.0 / 65536.0)
    mirrored = zoom < 0
    zx = -zy if mirrored else zy
    d = int(anchor / 10)
    e = anchor - 10 * d
    if not (0 <= e <= 8) or not (0 <= d <= 8):
        return 0, empty
    sx = float(anchor_point(l, r, e % 3))
    sy = float(anchor_point(t, b, e // 3))
    px = float(anchor_point(x, zr, d % 3))
    py = float(anchor_point(y, zb, d // 3))
    xs, ys = [], []
    for cx, cy in ((l, t), (r, t), (l, b), (r, b)):
        dx, dy = cx - sx, cy - sy
        if mirrored:
            mx, my = dx * zx, dy * zy
            xs.append(to_int32(mx * c - my * s + px + 0.5))
            ys.append(to_int32(mx * s + my * c + py + 0.5))
        else:
            xs.append(to_int32((dx * c - dy * s) * zx + px + 0.5))
            ys.append(to_int32((dx * s + dy * c) * zy + py + 0.5))
    left, top = max(min(xs), 0), max(min(ys), 0)
    right, bottom = min(max(xs), dw), min(max(ys), dh)
    if left >= right or top >= bottom:
        return 0, empty
    ex, ey = left - px, top - py
    u0 = to_int32(((ex * c + ey * s) / zx + sx) * 262144.0)
    v0 = to_int32(((ey * c - ex * s) / zy + sy) * 262144.0)
    dux = to_int32(c / zx * 262144.0)
    dvx = to_int32(-s / zy * 262144.0)
    duy = to_int32(s / zx * 262144.0)
    dvy = to_int32(c / zy * 262144.0)
    out = list(empty)
    uj, vj = u0 & 0xFFFFFFFF, v0 & 0xFFFFFFFF
    for j in range(top, bottom):
        u, v = (uj + 0x20000) & 0xFFFFFFFF, (vj + 0x20000) & 0xFFFFFFFF
        for i in range(left, right):
            ix, iy = wrap32(u) >> 18, wrap32(v) >> 18
            if l <= ix < r and t <= iy < b:
                out[j * dw + i] = iy * sw + ix
            u = (u + dux) & 0xFFFFFFFF
            v = (v + dvx) & 0xFFFFFFFF
        uj = (uj + duy) & 0xFFFFFFFF
        vj = (vj + dvy) & 0xFFFFFFFF
    return 1, out


def over_opaque(s, d, a):
    out = 0xFF000000
    for i in range(3):
        sc, dc = ch(s, i), ch(d, i)
        out |= (((sc - dc) * a + (dc + 1) * 255) >> 8) << (8 * i)
    return out


def over_alpha(s, d, a):
    da = d >> 24
    alpha = da + (((256 - da) * a) >> 8)
    w = ((256 - a) * da) >> 8
    r = 16320 // alpha
    out = alpha << 24
    for i in range(3):
        out |= ((((ch(s, i) * a + ch(d, i) * w) * r) >> 14) & 255) << (8 * i)
    return out


def over(s, d, a, full_takes):
    if a == 0:
        return d
    if d >> 24 == 0 or (full_takes and a == 255):
        return (s & 0xFFFFFF) | a << 24
    return over_alpha(s, d, a)


def rotate_rule(opacity, sf, df, s, d):
    keyed = sf == 8 and (s & 0xFFFFFF) == (KEY & 0xFFFFFF)
    o = opacity & 255
    if opacity == 255:
        if sf == 8:
            return d if keyed else (s if df == 8 else s | 0xFF000000)
        if sf == 1:
            return (d & 0xFFFFFF) | (((d >> 24) * s + 255) >> 8) << 24
        if df == 8:
            a = s >> 24
            return d if a == 0 else s | 0xFF000000 if a == 255 else over_opaque(s, d, a)
        return over(s, d, s >> 24, True)
    if sf == 8:
        if keyed:
            return d
        if df == 8:
            return d if o == 0 else over_opaque(s, d, o)
        return over(s, d, o, False)
    a = ((s >> 24) * o + 255) >> 8
    if df == 8:
        return d if a == 0 else over_opaque(s, d, a)
    return over(s, d, a, False)


def geometry_cases():
    lines = []
    for fmt in (1, 8, 9):
        for bw, bh in ((2, 0), (0, 2), (1, 1), (4, 4), (3, 5), (0, 1), (1, 0), (7, 2), (11, 12), (23, 0), (0, 23),
                       (2, 3)):
            w, h = geo_rng.randrange(1, 12), geo_rng.randrange(1, 10)
            l, t = geo_rng.randrange(0, w), geo_rng.randrange(0, h)
            rect = (l, t, geo_rng.randrange(l + 1, w + 1), geo_rng.randrange(t + 1, h + 1))
            if geo_rng.random() < 0.4:
                rect = (0, 0, w, h)
            px = [geo_rng.getrandbits(32) if fmt != 1 else geo_rng.getrandbits(8) for _ in range(w * h)]
            if geo_rng.random() < 0.3:
                px = [geo_rng.choice((0, 0xFFFFFFFF if fmt != 1 else 255)) for _ in px]
            out = blur_image(px, w, h, rect, bw, bh, 1 if fmt == 1 else 4, fmt == 8)
            lines.append("blur %d %d %d %d %d %d %d %d %d  %s  %s" % (
                fmt, w, h, rect[0], rect[1], rect[2], rect[3], bw, bh, " ".join("%x" % p for p in px),
                " ".join("%x" % p for p in out)))
        for bw, bh in ((2, 1), (1, 2), (3, 3), (4, 2), (5, 7), (20, 1), (1, 20)):
            w, h = geo_rng.randrange(1, 14), geo_rng.randrange(1, 10)
            l, t = geo_rng.randrange(0, w), geo_rng.randrange(0, h)
            rect = (l, t, geo_rng.randrange(l + 1, w + 1), geo_rng.randrange(t + 1, h + 1))
            px = [geo_rng.getrandbits(32) if fmt != 1 else geo_rng.getrandbits(8) for _ in range(w * h)]
            out = mosaic_image(px, w, h, rect, bw, bh)
            lines.append("mosaic %d %d %d %d %d %d %d %d %d  %s  %s" % (
                fmt, w, h, rect[0], rect[1], rect[2], rect[3], bw, bh, " ".join("%x" % p for p in px),
                " ".join("%x" % p for p in out)))
    angles = [0, 16384, 32768, -16384, 8192, 5461, 65536, 1, -1, 12345, -30000, 100000]
    zooms = [0x10000, 0x8000, 0x18000, -0x10000, -0xC000, 0x28000, 0x14000, -0x1C000]
    for n in range(72):
        sw, sh = geo_rng.randrange(1, 21), geo_rng.randrange(1, 15)
        dw, dh = geo_rng.randrange(12, 40), geo_rng.randrange(10, 32)
        angle = angles[n] if n < len(angles) else geo_rng.randrange(-70000, 70000)
        zoom = geo_rng.choice(zooms) if n != 5 else 0x100
        anchor = geo_rng.choice((0, 4, 8, 44, 88, 40, 4, 26, 62, 80, 13, 75)) if n % 11 else geo_rng.choice((9, 19, 90, -1))
        x, y = geo_rng.randrange(-6, dw // 2 + 4), geo_rng.randrange(-6, dh // 2 + 4)
        req = None
        if geo_rng.random() < 0.4:
            rl, rt = geo_rng.randrange(-3, sw), geo_rng.randrange(-3, sh)
            req = (rl, rt, rl + geo_rng.randrange(1, sw + 4), rt + geo_rng.randrange(1, sh + 4))
        result, mp = rotate_map(sw, sh, dw, dh, x, y, angle, zoom, anchor, req)
        rect = "none" if req is None else "%d,%d,%d,%d" % req
        lines.append("rotate %d %d %d %d %d %d %d %d %d %s %d  %s" % (
            sw, sh, dw, dh, x, y, angle, zoom, anchor, rect, result,
            " ".join("-" if v is None else "%x" % v for v in mp)))
    chosen = [0x00000000, 0xFFFFFFFF, 0xFF000000, 0x00FFFFFF, 0x80C86432, 0x01FF00FF, 0xFE102030, KEY,
              KEY & 0xFFFFFF, 0x7F00FF00]
    for opacity in (255, 128, 1, 254, 0x1FF, 0x180):
        for sf, df in ((8, 8), (8, 9), (9, 8), (9, 9), (1, 9)):
            if sf == 1 and opacity != 255:
                continue
            trip = []
            for k in range(40):
                s = chosen[k] if k < len(chosen) else geo_rng.getrandbits(32)
                d = chosen[(k * 7 + 3) % len(chosen)] if k < 2 * len(chosen) else geo_rng.getrandbits(32)
                if sf == 1:
                    s &= 255
                trip.append("%x %x %x" % (s, d, rotate_rule(opacity, sf, df, s, d)))
            lines.append("rotpix %d %d %d %d  %s" % (opacity, sf, df, len(trip), "  ".join(trip)))
    with open("tests/image/fixtures/blur_cases.txt", "w") as f:
        f.write("# Written by tools/effect_oracle.py (geometry_cases); see there for the line format.\n")
        f.write("\n".join(lines) + "\n")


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
