/*
 * Converts whole strings through the buffer-based converters: input is cut at its first NUL, and a
 * failed conversion gives an empty string.
 */
#include "core/system/ansi_text.h"

#include <vector>

#include "core/text/wide_string.h"

std::u16string AnsiToWideString(std::string_view text) {
    const std::string source(text.substr(0, text.find('\0')));
    std::vector<char16_t> out(source.size() + 1);
    if (!AnsiToWide(out.data(), source.c_str(), static_cast<int>(out.size())))
        return {};
    return std::u16string(out.data());
}

std::string WideToAnsiString(std::u16string_view text) {
    const std::u16string source(text.substr(0, text.find(u'\0')));
    // Code page 932 needs at most two bytes a character; one more holds the terminator.
    std::vector<char> out(source.size() * 2 + 1);
    if (!WideToAnsi(out.data(), source.c_str(), static_cast<int>(out.size())))
        return {};
    return std::string(out.data());
}
