#!/usr/bin/env python3
"""An independent RC6-32/20/b implementation, used to compute the RC6
known-answer table of cipher_test.cpp. Prints key, plain, cipher in hex."""
import struct

W = 32
R = 20
MASK = 0xFFFFFFFF
P32, Q32 = 0xB7E15163, 0x9E3779B9


def rol(x, n):
    n &= 31
    return ((x << n) | (x >> (32 - n))) & MASK


def schedule(key):
    c = max(1, (len(key) + 3) // 4)
    L = list(struct.unpack('<%dI' % c, key.ljust(4 * c, b'\0')))
    S = [(P32 + i * Q32) & MASK for i in range(2 * R + 4)]
    A = B = i = j = 0
    for _ in range(3 * max(c, 2 * R + 4)):
        A = S[i] = rol((S[i] + A + B) & MASK, 3)
        B = L[j] = rol((L[j] + A + B) & MASK, A + B)
        i = (i + 1) % (2 * R + 4)
        j = (j + 1) % c
    return S


def encrypt(key, block):
    S = schedule(key)
    A, B, C, D = struct.unpack('<4I', block)
    B = (B + S[0]) & MASK
    D = (D + S[1]) & MASK
    for i in range(1, R + 1):
        t = rol((B * (2 * B + 1)) & MASK, 5)
        u = rol((D * (2 * D + 1)) & MASK, 5)
        A = (rol(A ^ t, u) + S[2 * i]) & MASK
        C = (rol(C ^ u, t) + S[2 * i + 1]) & MASK
        A, B, C, D = B, C, D, A
    A = (A + S[2 * R + 2]) & MASK
    C = (C + S[2 * R + 3]) & MASK
    return struct.pack('<4I', A, B, C, D)


CASES = [
    ('00' * 16, '00' * 16),
    ('0123456789abcdef0112233445566778', '02132435465768798a9bacbdcedfe0f1'),
    ('00' * 24, '00' * 16),
    ('0123456789abcdef0112233445566778899aabbccddeeff0', '02132435465768798a9bacbdcedfe0f1'),
    ('00' * 32, '00' * 16),
    ('0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe', '02132435465768798a9bacbdcedfe0f1'),
]

if __name__ == '__main__':
    for k, p in CASES:
        print(k, p, encrypt(bytes.fromhex(k), bytes.fromhex(p)).hex())
