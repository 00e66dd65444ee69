// Fonts over the installed IPA faces and the scripted test face: creation and
// substitution, metrics against the fonts' own tables, coverage bitmaps,
// vertical forms, synthetic styles and selection bookkeeping.
#include "platform/font/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/font/scripted_face.h"
#include "platform/os/last_error.h"
#include "tests/platform/font/ipa_font_tables.inc"

namespace {

using namespace platform::gdi;

// Cuts the name to LF_FACESIZE - 1 units, so the zeroed structure keeps its terminator. A positive
// height asks for a cell height, a negative one for an em height.
LOGFONTW MakeFontDesc(const char16_t* face, std::int32_t height, std::uint8_t charset = SHIFTJIS_CHARSET) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = charset;
    std::u16string_view name(face);
    std::copy_n(name.data(), std::min<std::size_t>(name.size(), LF_FACESIZE - 1), lf.lfFaceName);
    return lf;
}

// Widens byte by byte, which is right for ASCII alone; the family names in the tables meet that.
std::u16string Widen(const char* ascii) {
    return std::u16string(ascii, ascii + std::strlen(ascii));
}

// A memory context with one font selected; releases both.
class SelectedFont {
public:
    // Either handle may end up null, and then nothing is selected. Tests check Ok() before they
    // measure.
    explicit SelectedFont(const LOGFONTW& lf) : m_dc(CreateCompatibleDC(nullptr)), m_font(CreateFontIndirectW(&lf)) {
        if (m_dc && m_font)
            SelectObject(m_dc, m_font);
    }
    // The context goes first because DeleteObject refuses a font that is still selected.
    ~SelectedFont() {
        if (m_dc)
            DeleteDC(m_dc);
        if (m_font)
            DeleteObject(m_font);
    }
    // A copy would delete the same two handles a second time.
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;

    bool Ok() const { return m_dc && m_font; }
    HDC Dc() const { return m_dc; }
    HFONT Font() const { return m_font; }

    TEXTMETRICW Metrics() const {
        TEXTMETRICW tm{};
        EXPECT_TRUE(GetTextMetricsW(m_dc, &tm));
        return tm;
    }
    GLYPHMETRICS Glyph(char32_t ch) const {
        GLYPHMETRICS gm{};
        EXPECT_NE(GetGlyphOutlineW(m_dc, ch, GGO_METRICS, &gm, 0, nullptr, &kIdentityMat2), GDI_ERROR);
        return gm;
    }
    // Asks for the size with no buffer, then fills a buffer of that size; both calls must agree on
    // it. A glyph without ink has size 0 and gives an empty vector, and so does GDI_ERROR, after
    // recording a failure. gm is filled in either way that succeeds.
    std::vector<std::uint8_t> Bitmap(char32_t ch, GLYPHMETRICS* gm) const {
        const std::uint32_t size = GetGlyphOutlineW(m_dc, ch, GGO_GRAY8_BITMAP, gm, 0, nullptr, &kIdentityMat2);
        EXPECT_NE(size, GDI_ERROR);
        std::vector<std::uint8_t> bytes(size == GDI_ERROR ? 0 : size);
        if (!bytes.empty()) {
            EXPECT_EQ(GetGlyphOutlineW(m_dc, ch, GGO_GRAY8_BITMAP, gm, size, bytes.data(), nullptr), size);
        }
        return bytes;
    }

private:
    HDC m_dc;
    HFONT m_font;
};

// Expected pixel metrics of one family at one height. The descent has no field, as it follows from
// tmHeight - tmAscent.
struct FaceMetricsRow {
    const char* family;
    std::int32_t height;
    std::int32_t tmHeight;
    std::int32_t tmAscent;
    std::int32_t average;
    std::int32_t widest;
};

struct AdvanceRow {
    const char* family;
    std::int32_t height;
    char32_t character;
    std::int32_t advance;
};

// Any name not listed falls through to the IPAexMincho file, so a mistyped family shows up as a
// file mismatch.
const char* FileOf(const std::string& family) {
    if (family == "IPAGothic")
        return "ipag.ttf";
    if (family == "IPAPGothic")
        return "ipagp.ttf";
    if (family == "IPAMincho")
        return "ipam.ttf";
    if (family == "IPAPMincho")
        return "ipamp.ttf";
    if (family == "IPAexGothic")
        return "ipaexg.ttf";
    return "ipaexm.ttf";
}

// Installed font files may be reached through links.
bool EndsWith(const std::string& path, const std::string& tail) {
    // The error_code overload does not throw; on failure the path is empty and no non-empty tail
    // can match.
    std::error_code error;
    const std::string s = std::filesystem::canonical(path, error).string();
    // The length test must come first, because the subtraction would wrap round for a path shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Font, EveryWindowsNameUsesItsIpaFace) {
    const struct {
        const char16_t* name;
        const char* file;
    } cases[] = {
        {u"ＭＳ ゴシック", "ipag.ttf"},  {u"MS Gothic", "ipag.ttf"},         {u"ＭＳ Ｐゴシック", "ipagp.ttf"},
        {u"MS PGothic", "ipagp.ttf"},    {u"MS UI Gothic", "ipagp.ttf"},     {u"ＭＳ 明朝", "ipam.ttf"},
        {u"MS Mincho", "ipam.ttf"},      {u"ＭＳ Ｐ明朝", "ipamp.ttf"},      {u"MS PMincho", "ipamp.ttf"},
        {u"メイリオ", "ipaexg.ttf"},     {u"Meiryo", "ipaexg.ttf"},          {u"游ゴシック", "ipaexg.ttf"},
        {u"Yu Gothic", "ipaexg.ttf"},    {u"游明朝", "ipaexm.ttf"},          {u"Yu Mincho", "ipaexm.ttf"},
        {u"@ＭＳ ゴシック", "ipag.ttf"}, {u"ｍｓ ｇｏｔｈｉｃ", "ipag.ttf"},
    };
    // Covers Japanese and Latin spellings alike. The last two cases show that "@" selects the same
    // file as the flat face, and that full-width lower-case letters are folded before the lookup.
    for (const auto& c : cases) {
        const LOGFONTW lf = MakeFontDesc(c.name, 16);
        HFONT font = CreateFontIndirectW(&lf);
        ASSERT_NE(font, nullptr) << c.file;
        const std::string path = GetFontFilePath(font);
        EXPECT_TRUE(EndsWith(path, c.file)) << path;
        EXPECT_TRUE(DeleteObject(font));
    }
}

TEST(Font, UnknownNamesTakeTheBestFaceForTheLanguage) {
    const LOGFONTW lf = MakeFontDesc(u"No Such Face", 16);
    HFONT font = CreateFontIndirectW(&lf);
    ASSERT_NE(font, nullptr);
    EXPECT_NE(GetFontFilePath(font).find("ipa"), std::string::npos) << GetFontFilePath(font);
    DeleteObject(font);
}

TEST(Font, CreationFailsOnlyWhenNoFaceCoversTheCharset) {
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // With DejaVu as the sole file, the charset decides the outcome: the same face name fails for
    // Shift_JIS but is replaced by DejaVu for ANSI.
    ASSERT_TRUE(UseFontFiles({dejavu}));
    const LOGFONTW japanese = MakeFontDesc(u"ＭＳ ゴシック", 16, SHIFTJIS_CHARSET);
    // Cleared first, so a nonzero code afterwards must come from the failed creation.
    platform::os::SetLastError(0);
    EXPECT_EQ(CreateFontIndirectW(&japanese), nullptr);
    EXPECT_NE(platform::os::GetLastError(), 0u);
    const LOGFONTW latin = MakeFontDesc(u"ＭＳ ゴシック", 16, ANSI_CHARSET);
    HFONT font = CreateFontIndirectW(&latin);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(GetFontFilePath(font), dejavu);
    DeleteObject(font);
    // The installed faces have to return before the next creation, which then succeeds with the
    // very description that failed above.
    UseSystemFonts();
    HFONT back = CreateFontIndirectW(&japanese);
    EXPECT_NE(back, nullptr);
    DeleteObject(back);
}

TEST(Font, TextMetricsMatchTheFontTables) {
    const FaceMetricsRow rows[] = {IPA_FACE_METRICS};
    for (const FaceMetricsRow& row : rows) {
        const std::u16string face = Widen(row.family);
        SelectedFont f(MakeFontDesc(face.c_str(), row.height));
        ASSERT_TRUE(f.Ok()) << row.family;
        // Checked before the numbers, so a substituted font is reported as the wrong file and not
        // as a row of wrong metrics.
        ASSERT_TRUE(EndsWith(GetFontFilePath(f.Font()), FileOf(row.family)));
        const TEXTMETRICW tm = f.Metrics();
        SCOPED_TRACE(std::string(row.family) + " " + std::to_string(row.height));
        EXPECT_EQ(tm.tmHeight, row.tmHeight);
        EXPECT_EQ(tm.tmAscent, row.tmAscent);
        EXPECT_EQ(tm.tmDescent, row.tmHeight - row.tmAscent);
        EXPECT_EQ(tm.tmAveCharWidth, row.average);
        EXPECT_EQ(tm.tmMaxCharWidth, row.widest);
    }
}

TEST(Font, AdvancesMatchTheFontTables) {
    const AdvanceRow rows[] = {IPA_ADVANCES};
    for (const AdvanceRow& row : rows) {
        const std::u16string face = Widen(row.family);
        SelectedFont f(MakeFontDesc(face.c_str(), row.height));
        ASSERT_TRUE(f.Ok());
        SCOPED_TRACE(std::string(row.family) + " " + std::to_string(row.height) + " U+" +
                     std::to_string(static_cast<std::uint32_t>(row.character)));
        // The advance is compared in whole pixels, and horizontal text must not move the pen
        // vertically.
        EXPECT_EQ(f.Glyph(row.character).gmCellIncX, row.advance);
        EXPECT_EQ(f.Glyph(row.character).gmCellIncY, 0);
    }
}

// Takes the layout apart byte by byte: each row is padded to a multiple of four, ink lies between
// 0 and 64, and the padding is zero.
TEST(Font, CoverageRunsFromZeroToSixtyFourInPaddedRows) {
    SelectedFont f(MakeFontDesc(u"ＭＳ ゴシック", 24));
    ASSERT_TRUE(f.Ok());
    for (char32_t ch : {U'あ', U'A', U'i', U'漢', U'W'}) {
        GLYPHMETRICS gm{};
        const std::vector<std::uint8_t> bytes = f.Bitmap(ch, &gm);
        // Rounds the width up to four bytes: a 10-pixel box gives 13 & ~3 = 12, and a 12-pixel box
        // stays at 12.
        const std::uint32_t pitch = (gm.gmBlackBoxX + 3) & ~3u;
        ASSERT_EQ(bytes.size(), std::size_t{pitch} * gm.gmBlackBoxY);
        bool full = false, partial = false;
        for (std::uint32_t r = 0; r < gm.gmBlackBoxY; ++r)
            for (std::uint32_t c = 0; c < pitch; ++c) {
                const std::uint8_t v = bytes[r * pitch + c];
                ASSERT_LE(v, 64);
                if (c >= gm.gmBlackBoxX) {
                    EXPECT_EQ(v, 0) << "padding";
                }
                // Both flags are needed: without a 64 the scale would stop short of full ink, and
                // without a value in between the edges would not be smoothed.
                full = full || v == 64;
                partial = partial || (v > 0 && v < 64);
            }
        EXPECT_TRUE(full);
        EXPECT_TRUE(partial);
        // The metrics call gives the same box as the bitmap.
        const GLYPHMETRICS only = f.Glyph(ch);
        EXPECT_EQ(only.gmBlackBoxX, gm.gmBlackBoxX);
        EXPECT_EQ(only.gmBlackBoxY, gm.gmBlackBoxY);
        EXPECT_EQ(only.gmptGlyphOrigin.x, gm.gmptGlyphOrigin.x);
        EXPECT_EQ(only.gmptGlyphOrigin.y, gm.gmptGlyphOrigin.y);
        EXPECT_EQ(only.gmCellIncX, gm.gmCellIncX);
    }
}

// Compares the metrics request with the bitmap request for the 94 visible ASCII characters and 86
// hiragana. Mismatches are counted and checked once at the end, which keeps a systematic error
// from flooding the log.
TEST(Font, MetricsAndBitmapBoxesAgreeAcrossManyGlyphs) {
    SelectedFont f(MakeFontDesc(u"ＭＳ Ｐ明朝", 17));
    ASSERT_TRUE(f.Ok());
    int differ = 0;
    for (char32_t ch = 0x21; ch < 0x7F; ++ch) {
        GLYPHMETRICS gm{};
        f.Bitmap(ch, &gm);
        const GLYPHMETRICS only = f.Glyph(ch);
        // The whole condition adds 0 or 1, so a glyph counts once however many of its fields
        // differ.
        differ += only.gmBlackBoxX != gm.gmBlackBoxX || only.gmBlackBoxY != gm.gmBlackBoxY ||
                  only.gmptGlyphOrigin.x != gm.gmptGlyphOrigin.x || only.gmptGlyphOrigin.y != gm.gmptGlyphOrigin.y;
    }
    for (char32_t ch = 0x3041; ch < 0x3097; ++ch) {
        GLYPHMETRICS gm{};
        f.Bitmap(ch, &gm);
        const GLYPHMETRICS only = f.Glyph(ch);
        differ += only.gmBlackBoxX != gm.gmBlackBoxX || only.gmBlackBoxY != gm.gmBlackBoxY ||
                  only.gmptGlyphOrigin.x != gm.gmptGlyphOrigin.x || only.gmptGlyphOrigin.y != gm.gmptGlyphOrigin.y;
    }
    EXPECT_EQ(differ, 0);
}

TEST(Font, BufferRulesAndGlyphsWithoutInk) {
    SelectedFont f(MakeFontDesc(u"ＭＳ ゴシック", 16));
    ASSERT_TRUE(f.Ok());
    GLYPHMETRICS gm{};
    const std::uint32_t size = GetGlyphOutlineW(f.Dc(), U'あ', GGO_GRAY8_BITMAP, &gm, 0, nullptr, nullptr);
    ASSERT_NE(size, GDI_ERROR);
    ASSERT_GT(size, 4u);
    // One byte less than the size just reported must make the call fail instead of cutting the
    // bitmap short.
    std::vector<std::uint8_t> small(size - 1);
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'あ', GGO_GRAY8_BITMAP, &gm, size - 1, small.data(), nullptr), GDI_ERROR);

    // A space: a 1 x 1 box and no bytes, but its advance.
    std::uint8_t byte = 0xAB;
    // One byte of room is offered and 0 is returned; the marker 0xAB must survive to prove that
    // nothing was written. The advance of 8 is half of the 16-pixel cell.
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U' ', GGO_GRAY8_BITMAP, &gm, 1, &byte, nullptr), 0u);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmBlackBoxY, 1u);
    EXPECT_EQ(gm.gmCellIncX, 8);
    EXPECT_EQ(byte, 0xAB);

    // A character the face lacks takes its .notdef glyph instead of failing.
    EXPECT_NE(GetGlyphOutlineW(f.Dc(), 0x1F600, GGO_METRICS, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_GT(gm.gmCellIncX, 0);

    // Requests the layer does not serve.
    const MAT2 twice{{0, 2}, {0, 0}, {0, 0}, {0, 2}};
    // A null matrix passes in the calls above, whereas one that scales both axes by two is
    // refused.
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'a', GGO_METRICS, &gm, 0, nullptr, &twice), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'a', 1, &gm, 0, nullptr, nullptr), GDI_ERROR);
    // One past 0x10FFFF, the last Unicode code point, so it is an error and not a .notdef glyph.
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), 0x110000, GGO_METRICS, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'a', GGO_METRICS, nullptr, 0, nullptr, nullptr), GDI_ERROR);
}

TEST(Font, HeightsPositiveNegativeAndDefault) {
    // DejaVu's cell is larger than its em: a positive height gives a smaller em.
    ASSERT_TRUE(UseFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
    {
        SelectedFont cell(MakeFontDesc(u"DejaVu Sans", 24, ANSI_CHARSET));
        SelectedFont em(MakeFontDesc(u"DejaVu Sans", -24, ANSI_CHARSET));
        ASSERT_TRUE(cell.Ok() && em.Ok());
        EXPECT_EQ(cell.Metrics().tmHeight, 24);
        EXPECT_EQ(em.Metrics().tmHeight, 24);
        // hhea: em 2048, ascender 1901, descender -483: a 24 px cell is a 20.6 px em.
        EXPECT_EQ(cell.Metrics().tmAscent, 19);
        // Here 24 px is the em itself, so the ascent is 1901 * 24 / 2048 = 22.3, which gives 22.
        EXPECT_EQ(em.Metrics().tmAscent, 22);
        EXPECT_LT(cell.Glyph(U'M').gmCellIncX, em.Glyph(U'M').gmCellIncX);
    }
    // The inner block has already released both DejaVu fonts when the installed faces come back.
    UseSystemFonts();
    SelectedFont zero(MakeFontDesc(u"ＭＳ ゴシック", 0));
    ASSERT_TRUE(zero.Ok());
    // A height of zero selects the default cell of 16 pixels.
    EXPECT_EQ(zero.Metrics().tmHeight, 16);
}

// Ink centre of a coverage bitmap in cell coordinates (x right, y down from
// the top of the cell).
struct InkCentre {
    double x = 0, y = 0, total = 0;
};

// Averages pixel centres weighted by coverage. The glyph origin counts upwards from the baseline,
// so ascent minus its y is the distance from the cell top to the box: with ascent 28 and origin
// 20, row 0 lies at 28 - 20 + 0.5 = 8.5. bytes and gm must come from the same Bitmap call, since
// the row pitch is worked out from gm.
InkCentre CentreOf(const std::vector<std::uint8_t>& bytes, const GLYPHMETRICS& gm, std::int32_t ascent) {
    InkCentre c;
    const std::uint32_t pitch = (gm.gmBlackBoxX + 3) & ~3u;
    // A blank glyph reports a 1 x 1 box with no bytes, so the size alone would lead to a read from
    // an empty vector.
    for (std::uint32_t r = 0; r < gm.gmBlackBoxY && !bytes.empty(); ++r)
        for (std::uint32_t col = 0; col < gm.gmBlackBoxX; ++col) {
            const double v = bytes[r * pitch + col];
            c.x += v * (gm.gmptGlyphOrigin.x + col + 0.5);
            c.y += v * (ascent - gm.gmptGlyphOrigin.y + r + 0.5);
            c.total += v;
        }
    // Without ink the centre stays at 0, 0 and total at 0, which callers can test, and no division
    // by zero takes place.
    if (c.total > 0) {
        c.x /= c.total;
        c.y /= c.total;
    }
    return c;
}

TEST(Font, VerticalFacesTurnTheVerticalFormsOfFullWidthCharacters) {
    SelectedFont flat(MakeFontDesc(u"ＭＳ ゴシック", 32));
    SelectedFont upright(MakeFontDesc(u"@ＭＳ ゴシック", 32));
    ASSERT_TRUE(flat.Ok() && upright.Ok());
    const std::int32_t ascent = upright.Metrics().tmAscent;
    EXPECT_EQ(upright.Metrics().tmHeight, 32);

    // ー: the vertical form is an upright bar; turned counter-clockwise it lies
    // flat again, so that the clockwise turn of the image stands it up.
    GLYPHMETRICS gm{};
    upright.Bitmap(U'ー', &gm);
    // Wider than twice its height means the bar lies flat in the image.
    EXPECT_GT(gm.gmBlackBoxX, 2 * gm.gmBlackBoxY);
    EXPECT_EQ(gm.gmCellIncX, 32);

    // 「: the vertical form is the bracket turned clockwise, so turned back it
    // lands where the horizontal bracket is (a plain turn would not).
    GLYPHMETRICS turnedMetrics{}, flatMetrics{};
    // The metrics are passed by reference and read inside CentreOf, after Bitmap has filled them,
    // so the order in which the arguments are evaluated does not matter.
    const InkCentre turned = CentreOf(upright.Bitmap(U'「', &turnedMetrics), turnedMetrics, ascent);
    const InkCentre bracket = CentreOf(flat.Bitmap(U'「', &flatMetrics), flatMetrics, ascent);
    // Two empty bitmaps would both be centred at 0, 0 and pass the comparisons below.
    ASSERT_GT(turned.total, 0);
    EXPECT_NEAR(turned.x, bracket.x, 1.5);
    EXPECT_NEAR(turned.y, bracket.y, 1.5);
    // The turned form is a separate drawing, so its ink may differ by a tenth while its centre
    // stays within 1.5 pixels.
    EXPECT_NEAR(turned.total, bracket.total, bracket.total * 0.1);
    EXPECT_EQ(turnedMetrics.gmCellIncX, 32);

    // 、: the vertical form sits at the top right of the cell; turned
    // counter-clockwise that is the top left (the horizontal comma sits at
    // the bottom left).
    GLYPHMETRICS commaMetrics{};
    // Reusing commaMetrics is fine, because each statement has finished with it before the next
    // one fills it again.
    const InkCentre comma = CentreOf(upright.Bitmap(U'、', &commaMetrics), commaMetrics, ascent);
    const InkCentre flatComma = CentreOf(flat.Bitmap(U'、', &commaMetrics), commaMetrics, ascent);
    // 16 is the middle of the 32-pixel cell: less means the left or upper half, more the right or
    // lower half.
    EXPECT_LT(comma.x, 16);
    EXPECT_LT(comma.y, 16);
    EXPECT_GT(flatComma.y, 16);

    // A one-byte character of code page 932 stays as it is.
    GLYPHMETRICS a{}, b{};
    // Both calls finish within this line, so a and b are filled when their fields are compared
    // below.
    EXPECT_EQ(upright.Bitmap(U'(', &a), flat.Bitmap(U'(', &b));
    EXPECT_EQ(a.gmCellIncX, b.gmCellIncX);
    EXPECT_EQ(a.gmBlackBoxX, b.gmBlackBoxX);
}

TEST(Font, SyntheticBoldAndOblique) {
    LOGFONTW plainDesc = MakeFontDesc(u"ＭＳ 明朝", 24);
    LOGFONTW boldDesc = plainDesc;
    boldDesc.lfWeight = FW_BOLD;
    LOGFONTW italicDesc = plainDesc;
    italicDesc.lfItalic = 1;
    LOGFONTW decorated = plainDesc;
    decorated.lfUnderline = 1;
    decorated.lfStrikeOut = 1;
    SelectedFont plain(plainDesc), bold(boldDesc), italic(italicDesc), lined(decorated);
    ASSERT_TRUE(plain.Ok() && bold.Ok() && italic.Ok() && lined.Ok());
    // Sums coverage over the whole bitmap; padding bytes are zero and add nothing.
    auto ink = [](const std::vector<std::uint8_t>& v) {
        std::uint64_t sum = 0;
        for (std::uint8_t b : v)
            sum += b;
        return sum;
    };
    GLYPHMETRICS p{}, q{}, r{}, s{};
    const auto plainBits = plain.Bitmap(U'H', &p);
    const auto boldBits = bold.Bitmap(U'H', &q);
    const auto italicBits = italic.Bitmap(U'H', &r);
    // Bold must add more than a tenth of the plain ink, worked out in integers: 1000 would have to
    // rise above 1100.
    EXPECT_GT(ink(boldBits), ink(plainBits) * 11 / 10);
    // Bold widens the advance by one pixel, whereas the slant below widens the box and leaves the
    // advance as it was.
    EXPECT_EQ(q.gmCellIncX, p.gmCellIncX + 1);
    EXPECT_EQ(bold.Metrics().tmWeight, FW_BOLD);
    EXPECT_GT(r.gmBlackBoxX, p.gmBlackBoxX);
    EXPECT_EQ(r.gmCellIncX, p.gmCellIncX);
    EXPECT_EQ(italic.Metrics().tmItalic, 1);
    // Underline and strike-out are the drawer's business: glyphs stay bare.
    EXPECT_EQ(lined.Bitmap(U'H', &s), plainBits);
    EXPECT_EQ(lined.Metrics().tmUnderlined, 1);
}

// Walks through the ownership rules in order: a selected font cannot be deleted, selecting another
// one or deleting the context lets it go, and the live count returns to its start.
TEST(Font, SelectionBookkeeping) {
    // Compared as a difference, so fonts that are alive before the test do not matter.
    const std::int64_t before = LiveFontCount();
    const LOGFONTW lf = MakeFontDesc(u"ＭＳ ゴシック", 16);
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT a = CreateFontIndirectW(&lf);
    HFONT b = CreateFontIndirectW(&lf);
    ASSERT_TRUE(dc && a && b);
    EXPECT_EQ(LiveFontCount(), before + 2);
    TEXTMETRICW tm{};
    EXPECT_FALSE(GetTextMetricsW(dc, &tm)); // nothing selected
    // SelectObject returns the font it displaces, which is null the first time and a on the next
    // call.
    EXPECT_EQ(SelectObject(dc, a), nullptr);
    // The refusal must leave a usable, as it is displaced and then deleted for real below.
    EXPECT_FALSE(DeleteObject(a)); // still selected
    EXPECT_EQ(SelectObject(dc, b), a);
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteDC(dc)); // deselects b
    EXPECT_TRUE(DeleteObject(b));
    // Null handles and null descriptions fail quietly and do not disturb the count checked at the
    // end.
    EXPECT_FALSE(DeleteObject(HFONT{nullptr}));
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
    EXPECT_EQ(LiveFontCount(), before);
}

// Replaces font files with two callbacks, so each number is known beforehand and the layer's own
// work shows: row padding, the "@" name and error returns.
TEST(Font, ScriptedFaceGivesExactMetricsAndCoverage) {
    ScriptedFace face;
    face.metrics = [](const LOGFONTW& lf) {
        TEXTMETRICW tm{};
        tm.tmHeight = lf.lfHeight;
        // A requested height of 12 gives the ascent of 10 checked below.
        tm.tmAscent = lf.lfHeight - 2;
        return tm;
    };
    face.glyph = [](char32_t ch, const LOGFONTW& lf) -> std::optional<ScriptedGlyph> {
        // No glyph at all makes even the metrics request fail, unlike a real face, which falls
        // back to .notdef.
        if (ch == U'x')
            return std::nullopt;
        ScriptedGlyph g;
        // The callback sees the requested name with its "@", so an advance of 99 proves that the
        // vertical request reached it.
        g.advance = lf.lfFaceName[0] == u'@' ? 99 : 7;
        g.originX = 1;
        g.originY = 5;
        g.width = 3;
        g.height = 2;
        // Two rows of three without padding. The layer widens each row to four bytes, which is why
        // the bitmap expected below has a 0 after 64 and after 1.
        g.coverage = {0, 32, 64, 25, 26, 1};
        // For this character the metrics succeed and the bitmap request fails, which keeps the two
        // error paths apart.
        g.bitmapFails = ch == U'y';
        return g;
    };
    RegisterScriptedFace(u"Scripted", face);
    SelectedFont f(MakeFontDesc(u"Scripted", 12));
    // Only the plain name was registered; the "@" form is resolved from it.
    SelectedFont v(MakeFontDesc(u"@Scripted", 12));
    ASSERT_TRUE(f.Ok() && v.Ok());
    EXPECT_EQ(f.Metrics().tmAscent, 10);
    // A scripted face has no file, and the path is empty rather than an error.
    EXPECT_EQ(GetFontFilePath(f.Font()), "");
    GLYPHMETRICS gm{};
    EXPECT_EQ(f.Bitmap(U'a', &gm), (std::vector<std::uint8_t>{0, 32, 64, 0, 25, 26, 1, 0}));
    EXPECT_EQ(gm.gmCellIncX, 7);
    EXPECT_EQ(gm.gmptGlyphOrigin.y, 5);
    EXPECT_EQ(v.Glyph(U'a').gmCellIncX, 99);
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'x', GGO_METRICS, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_NE(GetGlyphOutlineW(f.Dc(), U'y', GGO_METRICS, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(f.Dc(), U'y', GGO_GRAY8_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);

    // The callbacks remain in place, so the failure below comes from this flag alone.
    face.creationFails = true;
    RegisterScriptedFace(u"Broken", face);
    const LOGFONTW broken = MakeFontDesc(u"Broken", 12);
    EXPECT_EQ(CreateFontIndirectW(&broken), nullptr);
    // Registrations outlast the test unless they are cleared.
    ClearScriptedFaces();
}

} // namespace

namespace {

// Glyphs served again from the layer's cache are the glyphs FreeType gives:
// per size, style and writing direction, metrics and bitmaps alike.
TEST(Font, CachedGlyphsMatchFreshLoads) {
    struct Variant {
        const char16_t* face;
        std::int32_t height;
        std::int32_t weight;
        bool italic;
    };
    // Each later entry changes one property of the first: height, writing direction, weight,
    // slant, then face. A cache key that left one of them out would return the wrong glyph for
    // that entry.
    const Variant variants[] = {
        {u"ＭＳ ゴシック", 24, FW_NORMAL, false},  {u"ＭＳ ゴシック", 25, FW_NORMAL, false},
        {u"@ＭＳ ゴシック", 24, FW_NORMAL, false}, {u"ＭＳ ゴシック", 24, FW_BOLD, false},
        {u"ＭＳ ゴシック", 24, FW_NORMAL, true},   {u"ＭＳ 明朝", 24, FW_NORMAL, false},
    };
    // Each character takes a single char16_t, so the loop below can pass the units on as
    // characters.
    const std::u16string text = u"あ「ー」漢g";
    struct Seen {
        GLYPHMETRICS metrics, bitmapMetrics;
        std::vector<std::uint8_t> bitmap;
    };
    // Loads the whole text with a font of its own that is released on return, so the warm pass
    // works through new handles and not the ones that filled the cache.
    auto take = [&](const Variant& v) {
        LOGFONTW lf = MakeFontDesc(v.face, v.height);
        lf.lfWeight = v.weight;
        lf.lfItalic = v.italic ? 1 : 0;
        SelectedFont font(lf);
        EXPECT_TRUE(font.Ok());
        std::vector<Seen> seen;
        for (char16_t ch : text) {
            Seen s{};
            s.metrics = font.Glyph(ch);
            s.bitmap = font.Bitmap(ch, &s.bitmapMetrics);
            seen.push_back(s);
        }
        return seen;
    };
    // Compares the fields one by one: box size, origin and horizontal advance.
    auto same = [](const GLYPHMETRICS& a, const GLYPHMETRICS& b) {
        return a.gmBlackBoxX == b.gmBlackBoxX && a.gmBlackBoxY == b.gmBlackBoxY &&
               a.gmptGlyphOrigin.x == b.gmptGlyphOrigin.x && a.gmptGlyphOrigin.y == b.gmptGlyphOrigin.y &&
               a.gmCellIncX == b.gmCellIncX;
    };
    std::vector<std::vector<Seen>> cold;
    for (const Variant& v : variants) {
        // Emptied before each variant, so a reference result cannot be taken from glyphs of an
        // earlier one.
        ClearGlyphCache();
        cold.push_back(take(v));
    }
    // Warm, every variant after the others were loaded.
    for (std::size_t i = 0; i < std::size(variants); ++i) {
        const std::vector<Seen> warm = take(variants[i]);
        // Must hold before the loop indexes both vectors with the same k.
        ASSERT_EQ(warm.size(), cold[i].size());
        for (std::size_t k = 0; k < warm.size(); ++k) {
            EXPECT_TRUE(same(warm[k].metrics, cold[i][k].metrics)) << i << " " << k;
            EXPECT_TRUE(same(warm[k].bitmapMetrics, cold[i][k].bitmapMetrics)) << i << " " << k;
            EXPECT_EQ(warm[k].bitmap, cold[i][k].bitmap) << i << " " << k;
        }
    }
    // The variants differ, so the cache keeps them apart.
    EXPECT_NE(cold[0][0].bitmap, cold[1][0].bitmap);
    // Uses 「 at index 1, since the vertical face draws that bracket in another form; the other
    // lines use あ at index 0.
    EXPECT_NE(cold[0][1].bitmap, cold[2][1].bitmap);
    EXPECT_NE(cold[0][0].bitmap, cold[3][0].bitmap);
    EXPECT_NE(cold[0][0].bitmap, cold[4][0].bitmap);
}

} // namespace
