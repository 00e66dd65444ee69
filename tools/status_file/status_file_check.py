#!/usr/bin/env python3
"""Independent reader and writer of save files, for cross-checking the engine.

read FILE IDENTITY
    prints one "name=value" line per check and field.
write FILE IDENTITY ATTRIBUTE TITLE NOTE [DAMAGE]
    writes a file without status data; DAMAGE spoils one part of it:
    header_tag, game, key, info_cipher, info_tag, section2, or section2_ok
    (a valid second section) and too_short.
"""
import hashlib
import os
import struct
import sys

HEADER_TAG = b"OdalinSaveData  "
INFO_TAG = b"OdalinSaveInfo  "


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def fold16(data):
    d = hashlib.sha256(data).digest()
    return bytes(d[i] ^ d[i + 16] for i in range(16))


def game_digest(identity):
    # The first L bytes of the UTF-16LE text, L being its length in characters.
    return fold16(identity.encode("utf-16-le")[: len(identity)])


def read(path, identity):
    raw = open(path, "rb").read()
    header, stored_info = raw[:128], raw[128:1168]
    key = header[16:32]
    info = rc4(key, stored_info)
    ok = lambda c: "ok" if c else "bad"
    print("file_size=%d" % len(raw))
    print("header_tag=" + ok(header[:16] == HEADER_TAG))
    print("game_digest=" + ok(header[32:48] == game_digest(identity)))
    print("reserved=" + header[48:64].hex())
    print("info_digest=" + ok(header[64:80] == fold16(stored_info)))
    print("key_digest=" + ok(header[112:128] == fold16(key)))
    print("info_tag=" + ok(info[:16] == INFO_TAG))
    off1, size1, stored1, off2, size2, stored2, high, low = struct.unpack_from("<8I", info, 16)
    print("section1=%d,%d,%d" % (off1, size1, stored1))
    print("section2=%d,%d,%d" % (off2, size2, stored2))
    print("section1_digest=" + ok(header[80:96] == fold16(raw[off1 : off1 + stored1])))
    print("attribute=%08x,%08x" % (high, low))
    print("title=" + info[48:304].split(b"\0")[0].hex())
    print("note=" + info[304:1024].split(b"\0")[0].hex())
    print("title_rest_zero=" + ok(all(b == 0 for b in info[48:304][len(info[48:304].split(b"\0")[0]) :])))
    print("time=" + ",".join(str(v) for v in struct.unpack_from("<8H", info, 1024)))


def write(path, identity, attribute, title, note, damage):
    key = os.urandom(16)
    info = bytearray(1040)
    info[:16] = INFO_TAG if damage != "info_tag" else b"OdalinSaveInfo!!"
    section2 = b""
    if damage in ("section2", "section2_ok"):
        section2 = os.urandom(300)
    struct.pack_into("<8I", info, 16, 1168, 0, 0, 1168, len(section2), len(section2),
                     attribute & 0x00FF0000, attribute & 0x0000FFFF)
    t = title.encode("utf-8")[:127]
    n = note.encode("utf-8")[:255]
    info[48 : 48 + len(t)] = t
    info[304 : 304 + len(n)] = n
    struct.pack_into("<8H", info, 1024, 2024, 2, 4, 29, 23, 59, 58, 999)
    stored_info = bytearray(rc4(key, bytes(info)))
    header = bytearray(128)
    header[:16] = HEADER_TAG
    header[16:32] = key
    header[32:48] = game_digest(identity)
    header[64:80] = fold16(bytes(stored_info))
    header[80:96] = fold16(b"")
    header[96:112] = fold16(section2) if damage != "section2" else os.urandom(16)
    header[112:128] = fold16(key)
    if damage == "header_tag":
        header[3] ^= 1
    elif damage == "game":
        header[40] ^= 1
    elif damage == "key":
        header[20] ^= 1
    elif damage == "info_cipher":
        stored_info[100] ^= 1
    data = bytes(header) + bytes(stored_info) + section2
    if damage == "too_short":
        data = data[:127]
    open(path, "wb").write(data)


def main(argv):
    if len(argv) >= 3 and argv[0] == "read":
        read(argv[1], argv[2])
        return 0
    if len(argv) >= 6 and argv[0] == "write":
        write(argv[1], argv[2], int(argv[3], 0), argv[4], argv[5], argv[6] if len(argv) > 6 else "")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
