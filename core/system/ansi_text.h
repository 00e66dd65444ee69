#pragma once
// Narrow text in the ANSI code page (932) to and from wide text, as strings,
// for the narrow names of the loader functions.

#include <string>
#include <string_view>

std::u16string AnsiToWideString(std::string_view text);
std::string WideToAnsiString(std::u16string_view text);
