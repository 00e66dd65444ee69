/*
 * Finds the installed family that stands in for a Windows face name: the asked name and the table
 * names are folded to one spelling, and the first equal row wins.
 */
#include "platform/font/face_names.h"

namespace platform::gdi {

const std::vector<FaceNameRow>& WindowsFaceNames() {
    static const std::vector<FaceNameRow> rows = {
        {u"ＭＳ ゴシック", "IPAGothic"}, {u"MS Gothic", "IPAGothic"},     {u"ＭＳ Ｐゴシック", "IPAPGothic"},
        {u"MS PGothic", "IPAPGothic"},   {u"MS UI Gothic", "IPAPGothic"}, {u"ＭＳ 明朝", "IPAMincho"},
        {u"MS Mincho", "IPAMincho"},     {u"ＭＳ Ｐ明朝", "IPAPMincho"},  {u"MS PMincho", "IPAPMincho"},
        {u"メイリオ", "IPAexGothic"},    {u"Meiryo", "IPAexGothic"},      {u"游ゴシック", "IPAexGothic"},
        {u"Yu Gothic", "IPAexGothic"},   {u"游明朝", "IPAexMincho"},      {u"Yu Mincho", "IPAexMincho"},
    };
    return rows;
}

std::u16string FoldFaceName(std::u16string_view name) {
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        // Full-width forms lie 0xFEE0 above ASCII: U+FF21 becomes U+0041, which the later test
        // lowers to U+0061. The case step therefore has to come second.
        if (c >= 0xFF01 && c <= 0xFF5E)
            c = static_cast<char16_t>(c - 0xFEE0);
        else if (c == 0x3000)
            c = u' ';
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> MapWindowsFaceName(std::u16string_view name) {
    const std::u16string folded = FoldFaceName(name);
    // Rows are folded too, since the table itself holds full-width and capital letters.
    for (const FaceNameRow& row : WindowsFaceNames())
        if (FoldFaceName(row.windowsName) == folded)
            return row.family;
    return std::nullopt;
}

} // namespace platform::gdi
