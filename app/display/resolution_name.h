#pragma once
// Names of common display resolutions, as the settings files write them.

#include <cstdint>

struct ResolutionName {
    char16_t name[8]; // at most 7 characters
    std::uint32_t width;
    std::uint32_t height;
};

// Ends with an entry whose name is empty. "none" and "keep" both mean 0 by 0
// (not set); "none" comes first, so 0 by 0 is written back as "none".
extern const ResolutionName ResolutionNameTable[];

// Compares without regard to the case of A to Z; false for an unknown name or
// any null argument.
bool FindResolutionByName(const char16_t* name, std::uint32_t* width, std::uint32_t* height);
// The first entry of that size; entry is set to null first and stays null when
// no entry has the size.
bool FindResolutionBySize(const ResolutionName** entry, std::uint32_t width, std::uint32_t height);
