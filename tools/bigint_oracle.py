#!/usr/bin/env python3
"""Writes tests/fixtures/bigint_cases.txt: big-integer cases with answers from
Python's exact integers (and sympy for number-theoretic symbols).

Each line is an operation name followed by its operands and expected results
in signed hexadecimal ("-1f"), or "none" where the operation must refuse.
Run from the repository root: python3 tools/bigint_oracle.py
"""
import math
import random
import sys

from sympy import isprime, nextprime
from sympy.functions.combinatorial.numbers import kronecker_symbol

rng = random.Random(20261215)
lines = []


def h(x):
    return "-%x" % -x if x < 0 else "%x" % x


def emit(op, *values):
    lines.append(" ".join([op] + [v if isinstance(v, str) else h(v) for v in values]))


def tdiv(a, d):
    q = abs(a) // abs(d)
    if (a < 0) != (d < 0):
        q = -q
    return q, a - q * d


def shaped(bits):
    """Numbers that stress carries: random, all ones, single bits, digit edges."""
    kind = rng.randrange(6)
    if bits == 0:
        return 0
    if kind == 0:
        return (1 << bits) - 1
    if kind == 1:
        return 1 << (bits - 1)
    if kind == 2:
        # Runs of 0xFFFFFFFF digits and zero digits.
        x = 0
        for i in range((bits + 31) // 32):
            x |= rng.choice([0, 0xFFFFFFFF, 1, 0x80000000, rng.getrandbits(32)]) << (32 * i)
        return x & ((1 << bits) - 1)
    return rng.getrandbits(bits) | (1 << (bits - 1))


SIZES = [0, 1, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 160, 255, 256, 257, 512, 1000, 1024, 2048]


def signed(x):
    return -x if rng.random() < 0.4 else x


# Addition, subtraction, multiplication, squaring.
for _ in range(260):
    a = signed(shaped(rng.choice(SIZES)))
    b = signed(shaped(rng.choice(SIZES)))
    emit("add", a, b, a + b)
    emit("sub", a, b, a - b)
    emit("mul", a, b, a * b)
    emit("sqr", a, a * a)
for a in [0, 1, 0xFFFFFFFF, 1 << 32, (1 << 128) - 1, 1 << 128, (1 << 64) - 1]:
    for b in [0, 1, 0xFFFFFFFF, (1 << 128) - 1, 1 << 96]:
        for sa in (1, -1):
            emit("add", sa * a, b, sa * a + b)
            emit("sub", sa * a, b, sa * a - b)
            emit("mul", sa * a, b, sa * a * b)

# Word operations.
for _ in range(120):
    a = signed(shaped(rng.choice(SIZES)))
    w = rng.choice([0, 1, 2, 0xFFFFFFFF, rng.getrandbits(32), abs(a) & 0xFFFFFFFF])
    emit("addword", a, w, a + w)
    emit("subword", a, w, a - w)
    emit("mulword", a, w, a * w)
    if w:
        emit("modword", a, w, abs(a) % w)

# Shifts keep the sign of the magnitude; zero is never negative.
for _ in range(30):
    a = signed(shaped(rng.choice(SIZES)))
    for n in [0, 1, 31, 32, 33, 63, 64, 65, 100, 200, 2100]:
        m = abs(a)
        s = -1 if a < 0 else 1
        emit("shl", a, n, s * (m << n))
        emit("shr", a, n, s * (m >> n))

# Division, including remainders near the divisor.
for _ in range(300):
    d = signed(shaped(rng.choice([b for b in SIZES if b])) or 7)
    q = shaped(rng.choice(SIZES))
    kind = rng.randrange(4)
    if kind == 0:
        a = q * abs(d) + abs(d) - 1  # remainder d - 1
    elif kind == 1:
        a = q * abs(d)  # remainder 0
    elif kind == 2:
        a = q * abs(d) + 1
    else:
        a = shaped(rng.choice(SIZES))
    a = signed(a)
    emit("div", a, d, *tdiv(a, d))


def knuth_addback(u, v):
    """Whether Knuth D on 32-bit digits with the usual normalisation needs the
    add-back step for u / v."""
    B = 1 << 32
    if v < B or u < v:
        return False
    s = 32 - v.bit_length() % 32 if v.bit_length() % 32 else 0
    v <<= s
    u <<= s
    vd = []
    while v:
        vd.append(v % B)
        v //= B
    ud = []
    while u:
        ud.append(u % B)
        u //= B
    ud.append(0)
    n = len(vd)
    m = len(ud) - n - 1
    if m < 0:
        return False
    found = False
    for j in range(m, -1, -1):
        num = ud[j + n] * B + ud[j + n - 1]
        qhat = min(num // vd[-1], B - 1)
        rhat = num - qhat * vd[-1]
        while rhat < B and qhat * vd[-2] > rhat * B + ud[j + n - 2]:
            qhat -= 1
            rhat += vd[-1]
        window = sum(ud[j + i] * B**i for i in range(n + 1))
        value = sum(vd[i] * B**i for i in range(n))
        rest = window - qhat * value
        if rest < 0:
            found = True
            qhat -= 1
            rest += value
        for i in range(n + 1):
            ud[j + i] = rest % B
            rest //= B
    return found


# Operands for which q̂ overshoots by one after the two-digit test: a
# divisor whose second digit is zero, and a window that is exactly q̂ times its
# top digit, so only the low digits show that q̂ is one too large.
addback = 0
while addback < 24:
    n = rng.choice([2, 3, 4, 8])
    d0 = 0x80000000 | rng.getrandbits(31)
    low = rng.getrandbits(32 * (n - 2)) | 1 if n > 2 else 0
    if n == 2:
        low = 0
    v = (d0 << (32 * (n - 1))) | low
    if n == 2:
        continue  # the low digit is the second digit: nothing to hide q̂'s error in
    q = rng.getrandbits(32) | 1 << 31
    extra = rng.choice([0, 1, 2])
    u = (q * d0 << (32 * (n - 1))) << (32 * extra) | rng.getrandbits(32 * extra)
    assert knuth_addback(u, v)
    addback += 1
    emit("div", u, v, *tdiv(u, v))
    emit("div", -u, v, *tdiv(-u, v))
# The classic hand-made case (Hacker's Delight): 0x7fff800000000000 / 0x800000000001 over 16-bit digits,
# scaled to 32-bit digits.
u = 0x7FFFFFFF_80000000_00000000_00000000
v = 0x80000000_00000000_00000001
assert knuth_addback(u, v)
emit("div", u, v, *tdiv(u, v))

# Non-negative remainder.
for _ in range(60):
    a = signed(shaped(rng.choice(SIZES)))
    m = signed(shaped(rng.choice([b for b in SIZES if b])) or 5)
    emit("nnmod", a, m, a % abs(m))

# Gcd and modular inverse (non-negative operands).
for _ in range(80):
    a = shaped(rng.choice(SIZES))
    b = shaped(rng.choice(SIZES))
    g = rng.choice([1, 1, 2, 6, 0xFFFFFFFB, 1 << 40])
    emit("gcd", a * g, b * g, math.gcd(a * g, b * g))
for _ in range(80):
    n = shaped(rng.choice([b for b in SIZES if b > 1]))
    if n < 2:
        continue
    a = rng.randrange(n)
    if math.gcd(a, n) == 1:
        emit("inv", a, n, pow(a, -1, n))
    else:
        emit("inv", a, n, "none")
for n in [12, 3120, 1 << 64, 3 * (1 << 100)]:
    for a in [2, 3, 6, 9, 15]:
        emit("inv", a, n, pow(a, -1, n) if math.gcd(a, n) == 1 else "none")

# Kronecker symbols with any signs.
for _ in range(150):
    a = signed(shaped(rng.choice(SIZES[:14])))
    b = signed(shaped(rng.choice(SIZES[:14])))
    emit("kron", a, b, kronecker_symbol(a, b))
for a in range(-6, 7):
    for b in range(-9, 10):
        emit("kron", a, b, kronecker_symbol(a, b))


def prime_with(bits, residue, modulus):
    while True:
        x = rng.getrandbits(bits) | (1 << (bits - 1))
        x = x - x % modulus + residue
        if x.bit_length() == bits and isprime(x):
            return x


# Square roots modulo primes of each shape; "none" for non-squares.
primes = [7, 11, 13, 17, 41, 97, 257, 65537, 7681, 12289]
primes += [prime_with(b, 3, 4) for b in (64, 127, 256)]
primes += [prime_with(b, 5, 8) for b in (64, 130, 256)]
primes += [prime_with(b, 1, 1 << 20) for b in (64, 160, 256)]
primes += [(1 << 255) - 19, 2**224 - 2**96 + 1]
for p in primes:
    for _ in range(8):
        a = rng.randrange(p)
        if rng.random() < 0.5:
            a = a * a % p
        square = pow(a, (p - 1) // 2, p) != p - 1
        emit("sqrt", a, p, "1" if square else "none")
    emit("sqrt", 0, p, "1")
    emit("sqrt", p, p, "1")

# Montgomery reduction: a·R⁻¹ mod N for a < N·R, and products.
for _ in range(60):
    nbits = rng.choice([1, 2, 31, 32, 33, 64, 100, 256, 521, 1024])
    N = shaped(nbits) | 1
    if N < 3:
        N = 3
    ri = (N.bit_length() + 31) // 32 * 32
    R = 1 << ri
    a = rng.choice([0, 1, N - 1, N, N * R - 1, rng.randrange(N * R)])
    emit("mont", a, N, a * pow(R, -1, N) % N)
    x = rng.randrange(N)
    y = rng.randrange(N)
    emit("montmul", x, y, N, x * y * pow(R, -1, N) % N)
    emit("montmul", x, x, N, x * x * pow(R, -1, N) % N)

# Exponentiation: odd and even moduli, one-digit and many-digit bases,
# exponents across the window widths.
for _ in range(140):
    mbits = rng.choice([2, 3, 8, 32, 33, 64, 65, 127, 256, 512, 1024])
    m = shaped(mbits)
    if m < 2:
        m = 2 + rng.randrange(100)
    if rng.random() < 0.5:
        m |= 1
    else:
        m &= ~1
        if m < 2:
            m = 2
    a = rng.choice([0, 1, 2, 3, 0xFFFFFFFF, rng.getrandbits(32), shaped(mbits), shaped(mbits + 40), m - 1, m])
    pbits = rng.choice([0, 1, 2, 23, 24, 79, 80, 239, 240, 674, 675, 1024])
    p = shaped(pbits)
    emit("exp", a, p, m, pow(a, p, m))
emit("exp", 2**64 + 5, 3, 97, pow(2**64 + 5, 3, 97))
emit("exp", 5, 3, 8, 5)

# Division by the reciprocal.
for _ in range(60):
    N = shaped(rng.choice([1, 31, 32, 33, 64, 65, 128, 300, 1024]))
    if N == 0:
        N = 1
    a = rng.choice([rng.randrange(N * N + 1), shaped(2 * N.bit_length() + 40), N - 1, N, N * N])
    a = signed(a)
    emit("recip", a, N, *tdiv(a, N))

# Decimal text.
for _ in range(80):
    a = signed(shaped(rng.choice(SIZES)))
    emit("dec", a, str(a))

with open("tests/fixtures/bigint_cases.txt", "w") as f:
    f.write("# Generated by tools/bigint_oracle.py; do not edit.\n")
    f.write("\n".join(lines) + "\n")
print(len(lines), "cases,", addback, "add-back divisions", file=sys.stderr)
