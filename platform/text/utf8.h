#pragma once
// UTF-16 to UTF-8 and back, for file names, window titles and other text the
// operating system takes as UTF-8. Lone surrogates and malformed UTF-8 become
// U+FFFD; nothing is dropped silently.

#include <string>
#include <string_view>

namespace platform::text {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace platform::text
