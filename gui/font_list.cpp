/*
 * Collects installed face names by letting GDI call back for each face. Enumerate drops the
 * earlier results and passes m_filter and the list itself to EnumFontFamiliesExW, which calls
 * EnumProc. That callback rejects repeats, the unwanted side of the vertical faces and, on
 * request, faces of uneven width, and appends the rest to m_names.
 */
#include "gui/font_list.h"

#include <algorithm>
#include <string_view>

namespace gdi = platform::gdi;

CFontList::CFontList() {
    m_filter.lfCharSet = gdi::DEFAULT_CHARSET;
}

CFontList::CFontList(const char16_t* face, std::uint8_t charset, std::uint32_t fixedPitchOnly)
    : m_fixedPitchOnly(fixedPitchOnly) {
    m_filter.lfCharSet = charset;
    if (face != nullptr) {
        const std::u16string_view name(face);
        // The strict comparison leaves room for the terminating zero that the cleared filter
        // already holds.
        if (name.size() < gdi::LF_FACESIZE)
            std::copy(name.begin(), name.end(), m_filter.lfFaceName);
    }
}

std::uint32_t CFontList::SetFixedPitchOnly(std::uint32_t on) {
    m_fixedPitchOnly = on;
    return 1;
}

bool CFontList::Enumerate() {
    m_names.clear();
    m_lastEnumerated.clear();
    gdi::HDC dc = gdi::CreateCompatibleDC(nullptr);
    const std::int32_t result =
        gdi::EnumFontFamiliesExW(dc, &m_filter, &CFontList::EnumProc, reinterpret_cast<std::intptr_t>(this), 0);
    if (dc != nullptr)
        gdi::DeleteDC(dc);
    return result != 0;
}

// The character set stays in the filter, so a later plain Enumerate lists Shift_JIS faces too.
bool CFontList::EnumerateShiftJis() {
    m_filter.lfCharSet = gdi::SHIFTJIS_CHARSET;
    return Enumerate();
}

std::int32_t CFontList::EnumProc(const gdi::LOGFONTW* font, const gdi::TEXTMETRICW* metrics, std::uint32_t,
                                 std::intptr_t param) {
    auto* list = reinterpret_cast<CFontList*>(param);
    if (list == nullptr || font == nullptr || metrics == nullptr)
        return 1;
    const std::u16string_view enumerated(
        font->lfFaceName, std::find(font->lfFaceName, font->lfFaceName + gdi::LF_FACESIZE, u'\0') - font->lfFaceName);
    // The same face again (enumerated per style or script) is skipped.
    if (!list->m_names.empty() && enumerated == list->m_lastEnumerated)
        return 1;
    const bool vertical = !enumerated.empty() && enumerated.front() == u'@';
    std::u16string_view name = enumerated;
    if (list->m_filter.lfCharSet == gdi::SHIFTJIS_CHARSET) {
        if (!vertical)
            return 1;
        name.remove_prefix(1);
    } else if (vertical) {
        return 1;
    }
    // With an average width of 8, a maximum of 16 passes and 17 is rejected.
    if (list->m_fixedPitchOnly != 0 && std::int64_t{metrics->tmAveCharWidth} * 2 < metrics->tmMaxCharWidth)
        return 1;
    list->m_names.emplace_back(name);
    // Kept with its "@", because the next face is compared before the prefix is removed.
    list->m_lastEnumerated.assign(enumerated);
    return 1;
}
