#pragma once
// Conversions between a setting's text, as a settings file writes it, and its
// value buffer, whose encoding the row's type fixes (little-endian bytes).

#include <string>

#include "app/settings/setting_def.h"
#include "core/memory/smart_ptr.h"

using SettingValue = smart_ptr<unsigned char>;

// Reads one row from the texts of its keys: text is the value of the row's
// key, overrideText that of the key with "64bit" appended (only bool-64 and
// path rows look at it); null stands for a key the document lacks. Texts are
// cut to 255 characters (63 for a real row), as a document read gives them.
// On success value holds a new buffer; on failure it is left alone.
bool ParseSettingValue(SettingValue& value, const SettingDef& row, SettingType type, const char16_t* text,
                       const char16_t* overrideText);

// Writes a value as text (replacing text); false, with an empty text, when
// the buffer is empty or too short for the type, or when the type writes
// nothing for that value (an all-zero GUID, a false bool whose default is
// false) or is never written (bool-64 and path rows).
bool FormatSettingValue(std::u16string& text, const SettingDef& row, const SettingValue& value);

// The name of a key that overrides another on 64-bit builds.
std::u16string SettingOverrideKey(const char16_t* name);
