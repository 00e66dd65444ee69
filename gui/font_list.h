#pragma once
// CFontList: the names of the installed faces that match a filter (character
// set, optionally one face, optionally only faces whose widest character is at
// most twice the average width). With Shift_JIS it lists exactly the faces
// that have a vertical "@" twin, under their plain name.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/font/font.h"

class CFontList {
public:
    // All faces of the default character set.
    CFontList();
    // The face is taken when it fits the face field (at most 31 characters),
    // else all faces are enumerated; the flag is kept as given.
    CFontList(const char16_t* face, std::uint8_t charset, std::uint32_t fixedPitchOnly);

    std::uint32_t SetFixedPitchOnly(std::uint32_t on);
    // Replaces the names; false when the enumeration itself failed.
    bool Enumerate();
    // The same with the filter's character set set to Shift_JIS.
    bool EnumerateShiftJis();
    const std::vector<std::u16string>& GetFaceNames() const { return m_names; }

    // Called once per enumerated face with the list as its parameter; always
    // answers 1 (go on).
    static std::int32_t EnumProc(const platform::gdi::LOGFONTW* font, const platform::gdi::TEXTMETRICW* metrics,
                                 std::uint32_t fontType, std::intptr_t list);

private:
    platform::gdi::LOGFONTW m_filter{};
    std::uint32_t m_fixedPitchOnly = 0;
    std::vector<std::u16string> m_names;
    std::u16string m_lastEnumerated; // the last collected name as enumerated
};
