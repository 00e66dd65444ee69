#pragma once
// Conversion between narrow text in the ANSI code page and wide text, for the
// narrow (A) names of the loader functions.

#include <string>
#include <string_view>

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
