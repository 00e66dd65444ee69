// UTF-16 to UTF-8 and back for the layers that talk to the operating system.
#include "platform/text/utf8.h"

#include <cstdint>

namespace platform::text {

// Each pass takes one code point: a high surrogate followed by a low one is joined into a single
// value, and any other surrogate becomes U+FFFD. An embedded zero unit is converted like any other
// character, since the length comes from the view.
std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i keeps the low half from being read again as a lone
            // surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The lead byte sets the length n; a byte that fits no lead pattern keeps n at 1 and c at U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
        }
        if (n > 1) {
            if (i + n > s.size()) {
                n = 1;
            } else {
                // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for
                // three, 0x07 for four.
                c = b & (0x7F >> n);
                bool ok = true;
                for (std::size_t k = 1; k < n; ++k) {
                    const auto t = static_cast<unsigned char>(s[i + k]);
                    ok = ok && (t & 0xC0) == 0x80;
                    c = (c << 6) | (t & 0x3F);
                }
                if (!ok) {
                    c = 0xFFFD;
                    // Only the lead byte is given up, so E2 28 yields U+FFFD and then "(" instead
                    // of losing the bracket.
                    n = 1;
                }
            }
        }
        i += n;
        if (c >= 0x10000 && c < 0x110000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c < 0x110000 ? c : 0xFFFD);
        }
    }
    return out;
}

} // namespace platform::text
