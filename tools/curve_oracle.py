#!/usr/bin/env python3
"""Reference values for the value curves, worked out from their formulas with
every single-precision step rounded to float (struct) and the double steps in
Python's floats (the C library's exp, sin, cos, fmod and floor). The random
curve's values come from CPython's own MT19937 started in the state that
the engine's seeding with 5489 gives.

Writes tests/fixtures/curve_cases.txt:
    python3 tools/curve_oracle.py > tests/fixtures/curve_cases.txt
Each row: code parameter elapsed duration value (floats with 9 digits, which
read back exactly).
"""
import math
import random
import struct

PI = 3.141592653589793


def f(x):
    """Rounds a double to the nearest float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def fdiv(a, b):
    if b == 0.0:
        if a == 0.0 or a != a:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f(a / b)


def delayed(t, p):
    if p >= t:
        return 0.0
    return fdiv(f(t - p), f(1.0 - p))


def curve(code, p, elapsed, duration, rng):
    periodic_only = 515 <= code <= 517
    if duration == 0 and not periodic_only:
        elapsed, duration = 1, 1
    t = fdiv(f(float(elapsed)), f(float(duration)))
    if code in (257, 518):
        return delayed(t, p)
    if code == 258:
        if p == 1.0:
            return f(t * t)
        c = f(1.0 - fdiv(p, 2.0))
        if t < p:
            return fdiv(f(t * t), f(f(2.0 * p) * c))
        return f(f(fdiv(t, c) + 1.0) - fdiv(1.0, c))
    if code == 259:
        if p == 1.0:
            return f(f(2.0 - t) * t)
        v = fdiv(f(1.0 - p), f(1.0 - f(p * 0.5)))
        if t < p:
            return f(f(2.0 * t) - fdiv(f(f(f(2.0 - v) * t) * t), f(2.0 * p)))
        return f(f(f(p * f(2.0 + v)) * 0.5) + f(v * f(t - p)))
    if code == 260:
        c = f(1.0 - p)
        if t < p:
            return fdiv(f(t * t), f(f(2.0 * p) * c))
        if t <= c:
            return fdiv(f(t - fdiv(p, 2.0)), c)
        num = f(f(f(1.0 - fdiv(t, 2.0)) * t) - fdiv(f(f(f(f(p - 1.0) * 2.0) * p) + 1.0), 2.0))
        return fdiv(num, f(c * p))
    if code == 261:
        d = delayed(t, p)
        return f(d * d)
    if code == 262:
        d = delayed(t, p)
        return f(f(d * d) * d)
    if code == 263:
        d = delayed(t, p)
        return f(f(d * d) * f(d * d))
    if code == 264:
        return f((math.exp(delayed(t, p)) - 1.0) / 1.718281828459045)
    if code == 265:
        return f(math.sqrt(delayed(t, p)))
    if code == 266:
        return f(math.sin(delayed(t, p) * PI * 0.5))
    if code == 267:
        if t < p:
            return f((math.sin(f(fdiv(t, p) - 1.0) * PI * 0.5) + 1.0) * 0.5)
        return f(math.sin(delayed(t, p) * PI * 0.5) * 0.5 + 0.5)
    if code in (268, 269):
        period = float(duration) / (math.floor(p) + 0.5)
        x = math.fmod(float(elapsed), period) / period
        if code == 268:
            return f((1.0 - math.cos(x * 2.0 * PI)) * 0.5)
        x -= 0.5
        return f(2.0 * x + 1.0 if x < 0.0 else 1.0 - 2.0 * x)
    if code == 270:
        n = f(float(math.trunc(p)))
        if n == 0.0:
            n = 1.0
        return fdiv(f(float(math.floor(f(t * n)))), n)
    if code == 513:
        return 1.0
    if code == 514:
        a = rng.getrandbits(32)
        b = rng.getrandbits(32)
        return f(((a >> 5) * 67108864.0 + (b >> 6)) * 2.0 ** -53)
    if code in (515, 516, 517):
        period = 1000.0 / p
        x = math.fmod(float(elapsed), period) / period
        if code == 515:
            return 1.0 if x < 0.5 else -1.0
        if code == 516:
            return f((math.sin(x * PI * 2.0) + 1.0) * 0.5)
        x *= 2.0
        if x >= 1.5:
            return f(x - 1.5)
        if x >= 0.5:
            return f(1.5 - x)
        return f(x + 0.5)
    if code == 519:
        return f(1.0 - delayed(t, p))
    if code == 520:
        if t < p:
            return fdiv(t, p)
        return f(1.0 - fdiv(f(t - p), f(1.0 - p)))
    if code == 521:
        if t < p:
            return f(1.0 - fdiv(t, p))
        return fdiv(f(t - p), f(1.0 - p))
    return t if t > 0.0 else 0.0


def seeded_mt(seed):
    """CPython's generator in the state the engine's seeding gives (the
    original generator's linear-congruential fill, two steps per word)."""
    mt = []
    s = seed
    for _ in range(624):
        hi = s & 0xFFFF0000
        s = (69069 * s + 1) & 0xFFFFFFFF
        mt.append(hi | ((s & 0xFFFF0000) >> 16))
        s = (69069 * s + 1) & 0xFFFFFFFF
    rng = random.Random()
    rng.setstate((3, tuple(mt + [624]), None))
    return rng


PARAMETERS = {
    257: [0.0, 0.3, 0.75],
    258: [1.0, 0.5, 0.2, 0.0],
    259: [1.0, 0.5, 0.2, 0.9, 0.0],
    260: [0.25, 0.1, 0.5, 0.7],
    261: [0.0, 0.4],
    262: [0.0, 0.4],
    263: [0.0, 0.4],
    264: [0.0, 0.4],
    265: [0.0, 0.4],
    266: [0.0, 0.4],
    267: [0.5, 0.2, 0.0, 0.9],
    268: [1.0, 0.0, 3.7],
    269: [1.0, 0.0, 2.2],
    270: [4.0, 1.0, 7.9, 0.5],
    513: [0.0],
    515: [1.0, 2.0, 0.3],
    516: [1.0, 2.5],
    517: [1.0, 3.0],
    518: [0.0, 0.6],
    519: [0.0, 0.6],
    520: [0.5, 0.25, 0.0],
    521: [0.5, 0.8, 0.0],
    -1: [0.0],
    300: [0.5],
}

DURATIONS = [1000, 333, 7]


def row(code, p, elapsed, duration, value):
    return "%d %.9g %d %d %.9g" % (code, p, elapsed, duration, value)


def main():
    print("# Generated by tools/curve_oracle.py; do not edit.")
    for code, params in PARAMETERS.items():
        for p in params:
            p = f(p)
            for duration in DURATIONS:
                steps = sorted(set([0, 1, duration // 4, duration // 3, duration // 2, 2 * duration // 3,
                                    3 * duration // 4, duration - 1, duration, duration + duration // 2]))
                for elapsed in steps:
                    print(row(code, p, elapsed, duration, curve(code, p, elapsed, duration, None)))
            for elapsed in (0, 5, 999):
                print(row(code, p, elapsed, 0, curve(code, p, elapsed, 0, None)))
    # The random curve after seeding the process-wide generator with 5489.
    rng = seeded_mt(5489)
    print("# random")
    for i in range(16):
        print(row(514, 0.0, i, 1000, curve(514, 0.0, i, 1000, rng)))


if __name__ == "__main__":
    main()
