# Independent model of the engine's seeding rules; outputs come from Python's
# own MT19937 (random.setstate + getrandbits(32)).
import random
M = 0xFFFFFFFF
def seed69069(s):
    mt = []
    for _ in range(624):
        hi = s & 0xFFFF0000
        s = (69069 * s + 1) & M
        mt.append(hi | ((s & 0xFFFF0000) >> 16))
        s = (69069 * s + 1) & M
    return mt
def init_by_array(mt, key):
    mt = list(mt); n = 624; i = 1; j = 0
    for _ in range(max(n, len(key))):
        mt[i] = ((mt[i] ^ ((mt[i-1] ^ (mt[i-1] >> 30)) * 1664525)) + key[j] + j) & M
        i += 1; j += 1
        if i >= n: mt[0] = mt[n-1]; i = 1
        if j >= len(key): j = 0
    for _ in range(n - 1):
        mt[i] = ((mt[i] ^ ((mt[i-1] ^ (mt[i-1] >> 30)) * 1566083941)) - i) & M
        i += 1
        if i >= n: mt[0] = mt[n-1]; i = 1
    mt[0] = 0x80000000
    return mt
def init_genrand(s):
    mt = [s]
    for i in range(1, 624):
        mt.append((1812433253 * (mt[-1] ^ (mt[-1] >> 30)) + i) & M)
    return mt
def outputs(mt, picks):
    r = random.Random(); r.setstate((3, tuple(mt) + (624,), None))
    vals = [r.getrandbits(32) for _ in range(max(picks) + 1)]
    return [vals[p] for p in picks]
picks = [0, 1, 2, 623, 624, 1247, 1248, 1999]
print("genrand5489", outputs(init_genrand(5489), picks))
print("seed4357", outputs(seed69069(4357), picks))
print("seed5489", outputs(seed69069(5489), picks))
print("seed0", outputs(seed69069(0), picks))
print("array", outputs(init_by_array(seed69069(5489), [0x123, 0x234, 0x345, 0x456]), picks))
key = [(i * 2654435761) & M for i in range(700)]
print("array700", outputs(init_by_array(seed69069(5489), key), picks))
v = 0x0123456789ABCDEF
print("seed64", outputs(init_by_array(seed69069(5489), [v & M, v >> 32]), picks))
print("first words seed4357", seed69069(4357)[:3])
