/*
 * Looks up display sizes by name and names by size, each with a linear search over one constant
 * table.
 */
#include "app/display/resolution_name.h"

// Both searches stop only at the empty name, so that entry must stay last. Of entries with equal
// sizes, the search by size finds the first.
constexpr ResolutionName ResolutionNameTable[] = {
    {u"VGA", 640, 480},     {u"SVGA", 800, 600},     {u"WSVGAM", 1024, 576}, {u"WSVGA", 1024, 600},
    {u"WSVGAP", 1024, 640}, {u"XGA", 1024, 768},     {u"XGA+", 1152, 864},   {u"HDTV", 1280, 720},
    {u"WXGA", 1280, 768},   {u"WXGAP", 1280, 800},   {u"QVGA", 1280, 960},   {u"SXGA", 1280, 1024},
    {u"FWXGA", 1366, 768},  {u"SXGA+", 1400, 1050},  {u"WXGA+", 1440, 900},  {u"HIGHTV", 1440, 1080},
    {u"WXGA++", 1600, 900}, {u"WSXGA+", 1680, 1050}, {u"UXGA", 1600, 1200},  {u"FHDTV", 1920, 1080},
    {u"WUXGA", 1920, 1200}, {u"QWXGA", 2048, 1152},  {u"QXGA", 2048, 1536},  {u"WQHD", 2560, 1440},
    {u"WQXGA", 2560, 1600}, {u"none", 0, 0},         {u"keep", 0, 0},        {u"", 0, 0},
};

namespace {

char16_t FoldAsciiCase(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualIgnoringAsciiCase(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (FoldAsciiCase(*a) != FoldAsciiCase(*b))
            return false;
    // At least one string has ended here, so this holds only when both have: XGA does not match
    // XGA+.
    return *a == *b;
}

} // namespace

bool FindResolutionByName(const char16_t* name, std::uint32_t* width, std::uint32_t* height) {
    if (name == nullptr || width == nullptr || height == nullptr)
        return false;
    for (const ResolutionName* e = ResolutionNameTable; e->name[0] != 0; ++e) {
        if (EqualIgnoringAsciiCase(name, e->name)) {
            *width = e->width;
            *height = e->height;
            // Also reached for "none" and "keep", which give 0 by 0, so a true result does not
            // promise a usable size.
            return true;
        }
    }
    return false;
}

bool FindResolutionBySize(const ResolutionName** entry, std::uint32_t width, std::uint32_t height) {
    if (entry == nullptr)
        return false;
    *entry = nullptr;
    for (const ResolutionName* e = ResolutionNameTable; e->name[0] != 0; ++e) {
        if (e->width == width && e->height == height) {
            *entry = e;
            return true;
        }
    }
    return false;
}
