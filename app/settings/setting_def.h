#pragma once
// One row of the static setting tables: the kind of a setting, its INI key
// (and the name scripts use), its range and its default.

#include <cstdint>

#include "core/text/wide_string.h"

enum class SettingType : std::uint32_t {
    Section = 1,     // value: the row's name, UTF-16 with terminator
    Empty = 2,       // value: one UTF-16 terminator
    Guid = 3,        // value: 16 bytes in the Windows GUID layout
    Bool = 4,        // value: u32, 0 or 1
    Bool64 = 5,      // bool whose key with "64bit" appended overrides it
    Integer = 6,     // value: i64
    Real = 7,        // value: f64
    Point = 8,       // value: two i32, x and y
    Rect = 9,        // value: four i32, left, top, right, bottom
    Resolution = 10, // value: two u32, width and height
    Color = 11,      // value: u32 ARGB, alpha in the top byte
    String = 12,     // value: UTF-16 text with terminator
    Path = 13,       // string whose key with "64bit" appended overrides it
};

// Read by the row's type: bool, integer and colour rows hold the number (bool
// and colour in the low 32 bits), point rows x in the low and y in the high 32
// bits; section, resolution, string and path rows a text (null: no default);
// GUID rows a GUID; real rows a double.
union SettingDefault {
    std::int64_t number;
    const char16_t* text;
    const GUID* guid;
    const double* real;
};

struct SettingDef {
    SettingType type;
    char16_t name[32];
    // 0 and 0: no range.
    std::int64_t minimum;
    std::int64_t maximum;
    SettingDefault defaultValue;
};
