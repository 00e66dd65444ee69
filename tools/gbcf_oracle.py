#!/usr/bin/env python3
"""An independent GBCF writer and reader for the lossless methods and the
Walsh-Hadamard method, written from the file layout alone.

  gbcf_oracle.py write DIR      writes NAME.gbc and NAME.raw (the pixels the
                                decoder must give: top row first, rows of
                                width * bytes-per-pixel bytes) for each case
  gbcf_oracle.py check GBC RAW  decodes GBC and compares with RAW; exit 0 on
                                a match

Formats: 0x409, 0x419 (raw run-length), 0x809, 0x819 (differences), 0x810
(plane with differences), 0x1009, 0x1019 (Hadamard, Huffman coded with a
code table of this script's own choosing).
"""
import heapq
import os
import struct
import sys


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def zigzag():
    cells = [(x, y) for y in range(8) for x in range(8)]
    # Anti-diagonal d = x + y; even diagonals run upwards (x rising), odd ones downwards.
    cells.sort(key=lambda c: (c[0] + c[1], c[0] if (c[0] + c[1]) % 2 == 0 else c[1]))
    return [y * 8 + x for x, y in cells]


ZZ = zigzag()


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self):
        bits = self.bits + [0] * 16
        bits += [0] * (-len(bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def get(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v


# ---- run-length value code ----

def put_run(w, r):
    w.put(0, 4)
    w.put((1 << (r - 1)) - 1, r - 1)
    w.put(0, 1)


def put_values(w, values):
    run = 0
    for value in values:
        v = value & 0xFF
        v = v - 256 if v >= 128 else v
        if v == 0:
            run += 1
            continue
        while run >= 16:
            put_run(w, 15)
            run -= 15
        if run:
            put_run(w, run)
        run = 0
        if v == 1:
            w.put(1, 4)
        elif v == -1:
            w.put(8, 4)
        elif v > 0:
            n = v.bit_length()
            w.put(n, 4)
            w.put(v - (1 << (n - 1)), n - 1)
        else:
            n = 1
            while v < -(1 << n):
                n += 1
            w.put(8 | n, 4)
            w.put(v + (1 << n), n - 1)
    if run >= 16:
        w.put(0, 4)
        w.put(0x7FFF, 15)
    elif run:
        put_run(w, run)


def get_values(r, count, start=0, accumulate=False):
    out = []
    current = start & 0xFF
    while len(out) < count:
        t = r.get(4)
        if t == 0:
            k = 0
            while k < 15 and r.get(1) == 1:
                k += 1
            n = count - len(out) if k == 15 else k + 1
            out += [current] * min(n, count - len(out))
            continue
        if t == 1:
            v = 1
        elif t == 8:
            v = -1
        elif t < 8:
            v = (1 << (t - 1)) + r.get(t - 1)
        else:
            n = t & 7
            v = r.get(n - 1) - (1 << n)
        if accumulate:
            current = (current + v) & 0xFF
            out.append(current)
        else:
            out.append(v & 0xFF)
    return out


# ---- transforms on one lane (64 values, row-major) ----

def delta_forward(p):
    p = list(p)
    for y in range(8):
        for x in range(7, 0, -1):
            p[y * 8 + x] = s16(p[y * 8 + x] - p[y * 8 + x - 1])
    for y in range(7, 0, -1):
        for x in range(8):
            p[y * 8 + x] = s16(p[y * 8 + x] - p[(y - 1) * 8 + x])
    return p


def delta_inverse(p):
    p = list(p)
    for y in range(1, 8):
        for x in range(8):
            p[y * 8 + x] = s16(p[y * 8 + x] + p[(y - 1) * 8 + x])
    for y in range(8):
        for x in range(1, 8):
            p[y * 8 + x] = s16(p[y * 8 + x] + p[y * 8 + x - 1])
    return p


SEQ = [0, 4, 6, 2, 3, 7, 5, 1]


def wht(row):
    v = list(row)
    for d in (1, 2, 4):
        for i in range(8):
            if not i & d:
                a, b = v[i], v[i + d]
                v[i], v[i + d] = s16(a + b), s16(a - b)
    return v


def transpose(m):
    return [m[x * 8 + y] for y in range(8) for x in range(8)]


def rows_apply(m, f):
    return [v for y in range(8) for v in f(m[y * 8:y * 8 + 8])]


def had_forward(p):
    f = lambda r: [wht(r)[SEQ[j]] for j in range(8)]
    m = transpose(rows_apply(transpose(rows_apply(p, f)), f))
    return [s16(v + 7) >> 3 for v in m]


def had_inverse(p):
    def f(r):
        nat = [0] * 8
        for j in range(8):
            nat[SEQ[j]] = r[j]
        return wht(nat)
    m = rows_apply(transpose(rows_apply(transpose(p), f)), f)
    return [v >> 3 for v in m]


# ---- Huffman coefficient code ----

def size_of(m):
    return m.bit_length()


def block_symbols(c):
    out = []  # (symbol, extra bits value, extra bit count)
    z = 0
    for v in c:
        v = max(-2047, min(2047, v))
        if v == 0:
            z += 1
            continue
        while z > 15:
            out.append((0x0F, 0, 0))
            z -= 15
        m = abs(v)
        s = size_of(m)
        out.append(((s << 4) | z, m if v < 0 else m - (1 << (s - 1)), s))
        z = 0
    if z:
        out.append((0, 0, 0))
    return out


def code_lengths(counts):
    heap = [(n, s, [s]) for s, n in counts.items()]
    heapq.heapify(heap)
    depth = {s: 0 for s in counts}
    if len(heap) == 1:
        return {heap[0][1]: 1}
    tie = 1000
    while len(heap) > 1:
        a = heapq.heappop(heap)
        b = heapq.heappop(heap)
        for s in a[2] + b[2]:
            depth[s] += 1
        heapq.heappush(heap, (a[0] + b[0], tie, a[2] + b[2]))
        tie += 1
    if max(depth.values()) > 15:
        return {s: 8 for s in counts}  # 192 symbols fit in 8 bits
    return depth


def canonical(lengths):
    codes = {}
    code = 0
    for l in range(1, 16):
        for s in sorted(s for s, n in lengths.items() if n == l):
            codes[s] = (code, l)
            code += 1
        code <<= 1
    return codes


def put_table(w, lengths):
    for s in range(192):
        if lengths.get(s):
            w.put(1, 1)
            w.put(lengths[s], 4)
        else:
            w.put(0, 1)


def get_table(r):
    lengths = {}
    for s in range(192):
        if r.get(1):
            l = r.get(4)
            if l:
                lengths[s] = l
    return {(l, c): s for s, (c, l) in canonical(lengths).items()}


def get_symbol(r, table):
    code, l = 0, 0
    while l < 16:
        code = (code << 1) | r.get(1)
        l += 1
        if (l, code) in table:
            return table[(l, code)]
    raise ValueError("no such code")


def get_block(r, table):
    c = [0] * 64
    pos = 0
    while pos < 64:
        sym = get_symbol(r, table)
        size, run = sym >> 4, sym & 15
        if size == 0:
            if run == 0:
                break
            pos += run
            continue
        b = r.get(size)
        v = -b if b & (1 << (size - 1)) else b + (1 << (size - 1))
        pos += run
        if pos >= 64:
            break
        c[pos] = v
        pos += 1
    return c


# ---- pixels ----

def colour_bits(fmt):
    return {5: 8, 6: 16, 9: 24, 13: 24, 10: 48, 14: 48}.get(fmt & 15, 0)


def block_lane(pix, w, h, bpp, bx, by, offset):
    cols, lines = min(8, w - bx), min(8, h - by)
    return [pix[((by + min(y, lines - 1)) * w + bx + min(x, cols - 1)) * bpp + offset]
            for y in range(8) for x in range(8)]


def ycc(r, g, b):
    l = (2403 * g + 1224 * r + 469 * b) >> 12
    return l - 128, ((b - l) * 2312 + 2048) >> 12, ((r - l) * 2921 + 2048) >> 12


def clamp(v):
    return max(0, min(255, v))


def rgb(l0, l1, l2):
    v = (l0 << 12) + 0x80800
    return clamp((v + 7258 * l1) >> 12), clamp((v - 1410 * l1 - 2925 * l2) >> 12), clamp((v + 5742 * l2) >> 12)


def header(w, h, bits, fmt, total, extra=0):
    return struct.pack("<IIIIHHIII", 0x46434247, total, w, h, bits, fmt, 3780, 3780, extra) + bytes(16)


def encode(pix, w, h, fmt):
    method = fmt & 0xFC00
    alpha = bool(fmt & 0xF0)
    cb = colour_bits(fmt)
    bits = cb + (8 if (fmt & 0xF0) == 0x10 else 0)
    bpp = bits // 8
    wr = BitWriter()
    bxs, bys = range(0, w, 8), range(0, h, 8)
    if cb == 0:
        per = (w + 7) // 8
        n_blocks = per * ((h + 7) // 8)
        for n in range(0, n_blocks, 4):
            values = []
            for j in range(4):
                k = n + j
                bx, by = (k % per) * 8, (k // per) * 8
                lane = block_lane(pix, w, h, 1, bx, by, 0) if by < h else [0] * 64
                if method == 0x800:
                    lane = delta_forward(lane)
                values += [lane[ZZ[i]] for i in range(64)]
            put_values(wr, values)
    elif method in (0x400, 0x800):
        for by in bys:
            for bx in bxs:
                lanes = [block_lane(pix, w, h, bpp, bx, by, o) for o in (2, 1, 0)]
                if alpha:
                    lanes.append(block_lane(pix, w, h, bpp, bx, by, 3))
                for lane in lanes:
                    if method == 0x800:
                        lane = delta_forward(lane)
                    put_values(wr, [lane[ZZ[i]] for i in range(64)])
    else:
        blocks, alphas = [], []
        for by in bys:
            dc, adc = [0, 0, 0], 0
            for bx in bxs:
                r, g, b = (block_lane(pix, w, h, bpp, bx, by, o) for o in (2, 1, 0))
                y3 = [ycc(r[i], g[i], b[i]) for i in range(64)]
                for c in range(3):
                    lane = had_forward([t[c] for t in y3])
                    zz = [lane[ZZ[i]] for i in range(64)]
                    d = zz[0]
                    zz[0] = s16(d - dc[c])
                    dc[c] = d
                    blocks.append(zz)
                if alpha:
                    a = block_lane(pix, w, h, bpp, bx, by, 3)
                    zz = [a[ZZ[i]] for i in range(64)]
                    alphas.append([zz[0] - adc] + [zz[i] - zz[i - 1] for i in range(1, 64)])
                    adc = zz[0]
        counts = {}
        for blk in blocks:
            for s, _, _ in block_symbols(blk):
                counts[s] = counts.get(s, 0) + 1
        lengths = code_lengths(counts)
        codes = canonical(lengths)
        put_table(wr, lengths)
        for i in range(len(blocks) // 3):
            for c in range(3):
                for s, v, n in block_symbols(blocks[i * 3 + c]):
                    code, l = codes[s]
                    wr.put(code, l)
                    wr.put(v, n)
            if alpha:
                put_values(wr, alphas[i])
    stream = wr.data()
    return header(w, h, bits, fmt, 48 + len(stream)) + stream


def decode(data):
    magic, total, w, h, bits, fmt = struct.unpack_from("<IIIIHH", data)
    assert magic == 0x46434247 and total <= len(data)
    method, alpha, cb = fmt & 0xFC00, bool(fmt & 0xF0), colour_bits(fmt)
    bpp = bits // 8
    out = bytearray(w * h * bpp)
    rd = BitReader(data[48:total])

    def scatter(lane, bx, by, offset):
        for y in range(min(8, h - by)):
            for x in range(min(8, w - bx)):
                out[((by + y) * w + bx + x) * bpp + offset] = lane[y * 8 + x] & 0xFF

    def unzig(values):
        lane = [0] * 64
        for i in range(64):
            lane[ZZ[i]] = values[i]
        return lane

    if cb == 0:
        per = (w + 7) // 8
        n_blocks = per * ((h + 7) // 8)
        for n in range(0, n_blocks, 4):
            values = get_values(rd, 256)
            for j in range(4):
                k = n + j
                bx, by = (k % per) * 8, (k // per) * 8
                lane = unzig(values[j * 64:j * 64 + 64])
                if method == 0x800:
                    lane = delta_inverse(lane)
                if by < h:
                    scatter(lane, bx, by, 0)
    elif method in (0x400, 0x800):
        for by in range(0, h, 8):
            for bx in range(0, w, 8):
                for offset in ((2, 1, 0, 3) if alpha else (2, 1, 0)):
                    lane = unzig(get_values(rd, 64))
                    if method == 0x800:
                        lane = delta_inverse(lane)
                    scatter(lane, bx, by, offset)
    else:
        assert method == 0x1000
        table = get_table(rd)
        for by in range(0, h, 8):
            dc, adc = [0, 0, 0], 0
            for bx in range(0, w, 8):
                lanes = []
                for c in range(3):
                    zz = get_block(rd, table)
                    zz[0] = s16(zz[0] + dc[c])
                    dc[c] = zz[0]
                    lanes.append(had_inverse(unzig(zz)))
                if alpha:
                    a = unzig(get_values(rd, 64, adc, True))
                    adc = a[0]
                    scatter(a, bx, by, 3)
                px = [rgb(lanes[0][i], lanes[1][i], lanes[2][i]) for i in range(64)]
                for offset, ch in ((0, 0), (1, 1), (2, 2)):
                    scatter([p[ch] for p in px], bx, by, offset)
    return w, h, bpp, bytes(out)


def picture(w, h, bpp, seed):
    state = seed
    out = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(bpp):
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                smooth = (x * 9 + y * 5 + c * 40) & 0xFF
                out.append((smooth + (state >> 16) % 7) & 0xFF if (x + y) % 11 else (state >> 8) & 0xFF)
    return bytes(out)


CASES = [("raw24", 0x409, 19, 13), ("raw32", 0x419, 9, 8), ("delta24", 0x809, 17, 9), ("delta32", 0x819, 8, 17),
         ("plane", 0x810, 27, 10), ("hadamard24", 0x1009, 21, 11), ("hadamard32", 0x1019, 10, 9),
         ("single", 0x809, 1, 1)]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, fmt, w, h in CASES:
            bpp = (colour_bits(fmt) + (8 if fmt & 0x10 else 0)) // 8
            source = picture(w, h, bpp, len(name))
            data = encode(source, w, h, fmt)
            if fmt & 0xFC00 != 0x1000:
                assert decode(data)[3] == source, name
            with open(os.path.join(sys.argv[2], name + ".gbc"), "wb") as f:
                f.write(data)
            with open(os.path.join(sys.argv[2], name + ".raw"), "wb") as f:
                f.write(decode(data)[3])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        with open(sys.argv[2], "rb") as f:
            got = decode(f.read())[3]
        with open(sys.argv[3], "rb") as f:
            want = f.read()
        if got != want:
            print("gbcf_oracle: pixels differ", file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
