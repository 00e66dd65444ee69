/*
 * Decodes four-character groups into three bytes each, stopping at the first character that cannot
 * start a group, so a terminating zero ends the data as well. DecodeBase64 maps characters through
 * Base64Value, which gives a negative number for anything outside the alphabet, padding included,
 * and stores bytes through a local function that checks the room. Its position moves only once a
 * group is accepted, so it ends just past the last group and its padding.
 */
#include "crypto/bigint/base64.h"

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

std::uint32_t DecodeBase64(std::uint8_t* out, std::uint32_t outSize, const char* text, std::uint32_t* consumed,
                           bool skipLineBreaks) {
    if (text == nullptr) {
        return kBase64Malformed;
    }
    std::uint32_t count = 0;
    std::uint32_t pos = 0; // end of the data so far
    auto skip = [&](std::uint32_t p) {
        while (skipLineBreaks && (text[p] == '\r' || text[p] == '\n')) {
            ++p;
        }
        return p;
    };
    auto emit = [&](const std::uint8_t* bytes, std::uint32_t n) {
        if (out != nullptr) {
            // count never exceeds outSize while out is set, so this subtraction cannot wrap, as
            // count + n could.
            if (outSize - count < n) {
                return false;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                out[count + i] = bytes[i];
            }
        }
        count += n;
        return true;
    };
    for (;;) {
        // p runs ahead of pos within a group, so line breaks after the last group are not counted
        // in pos.
        std::uint32_t p = skip(pos);
        const int v0 = Base64Value(text[p]);
        if (v0 < 0) {
            break; // the data ends before this character
        }
        p = skip(p + 1);
        const int v1 = Base64Value(text[p]);
        if (v1 < 0) {
            return kBase64Malformed;
        }
        p = skip(p + 1);
        const int v2 = Base64Value(text[p]);
        // For "TWFu", 19 and 22 give 76 | 1 = 77, the letter 'M'.
        std::uint8_t bytes[3] = {static_cast<std::uint8_t>((v0 << 2) | (v1 >> 4)), 0, 0};
        if (v2 < 0) {
            // Two characters: "==" must complete the group.
            if (text[p] != '=') {
                return kBase64Malformed;
            }
            p = skip(p + 1);
            if (text[p] != '=' || text[p + 1] == '=') {
                return kBase64Malformed;
            }
            if (!emit(bytes, 1)) {
                return kBase64Malformed;
            }
            pos = p + 1;
            break;
        }
        bytes[1] = static_cast<std::uint8_t>(((v1 & 0xF) << 4) | (v2 >> 2));
        p = skip(p + 1);
        const int v3 = Base64Value(text[p]);
        if (v3 < 0) {
            if (text[p] != '=' || text[p + 1] == '=') {
                return kBase64Malformed;
            }
            if (!emit(bytes, 2)) {
                return kBase64Malformed;
            }
            pos = p + 1;
            break;
        }
        bytes[2] = static_cast<std::uint8_t>(((v2 & 0x3) << 6) | v3);
        if (!emit(bytes, 3)) {
            return kBase64Malformed;
        }
        pos = p + 1;
    }
    // Reached only on success: a malformed return leaves consumed untouched, though earlier groups
    // may already be in out.
    if (consumed != nullptr) {
        *consumed = pos;
    }
    return count;
}
