#pragma once
// Character classes and case mapping of UTF-16 code units. Linux's C locale
// knows only ASCII, so these come from one table of our own built from
// Unicode data (tools/char_table/make_char_table.py): Latin-1 rules below 256,
// the Unicode categories above; 0xFFFF belongs to no class.

#include <cstdint>

bool IsScriptAlpha(std::uint32_t c);
bool IsScriptDigit(std::uint32_t c);
bool IsScriptAlphaNumeric(std::uint32_t c);
// Graphic: letters, digits and punctuation.
bool IsScriptGraphic(std::uint32_t c);
char16_t ScriptToLower(char16_t c);
char16_t ScriptToUpper(char16_t c);
// The Unicode version the table was generated from.
const char* GetCharTableUnicodeVersion();
