#include "core/platform/ansi_text.h"

// ASCII only for now; characters outside it become '?' (narrow) or U+FFFD (wide).
std::u16string AnsiToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}
