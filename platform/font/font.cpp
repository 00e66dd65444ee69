// Font creation, selection, text metrics and glyphs over FreeType, with
// fontconfig choosing the face and HarfBuzz giving vertical forms.
#include "platform/font/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "platform/font/face_names.h"
#include "platform/font/font_impl.h"
#include "platform/gdi/device_context.h"
#include "platform/os/last_error.h"
#include "platform/text/cp932.h"
#include "platform/text/utf8.h"

namespace platform::gdi {

// One opened face, shared by every font that resolves to the same file and index. What depends on
// size stays in the font objects; only what holds for the face at any size is kept here.
struct LoadedFace {
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr; // made on the first vertical lookup
    std::unordered_map<char32_t, FT_UInt> verticalGlyphs;
    std::string path;
};

namespace {

// Height used when a description asks for 0, as the engine's default text.
constexpr std::int32_t kDefaultHeight = 16;
// Synthetic bold widens strokes and the advance by one pixel, as GDI does.
constexpr FT_Pos kBoldStrength = 64;
// Shear of synthetic oblique glyphs (about 12 degrees), 16.16.
constexpr FT_Fixed kObliqueShear = 0x0366A;

// Atomic because it changes outside FontLock: scripted fonts are counted without the lock, and
// DeleteObject counts down after releasing it.
std::atomic<std::int64_t> liveFonts{0};

// Past this many bitmap bytes the glyph cache starts over: a page of text
// at any usual size stays far below it.
constexpr std::uint64_t kGlyphCacheBytes = 16u << 20;

// Everything that changes a glyph's pixels or metrics has to be part of this key, or two fonts
// would share a wrong image. Fonts that agree on all four fields share their entries.
struct GlyphCacheKey {
    const LoadedFace* face;
    std::int64_t ppem26;
    std::uint32_t flags; // bitmap wanted, synthetic bold, synthetic italic, vertical
    char32_t ch;
    bool operator==(const GlyphCacheKey&) const = default;
};

struct GlyphCacheKeyHash {
    std::size_t operator()(const GlyphCacheKey& k) const {
        std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.face);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.ppem26);
        // The flags sit above bit 32 and the character below it, so the two cannot overlap. The
        // last shift folds high bits into the low ones.
        h = h * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{k.flags} << 32 | k.ch);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Coverage stays empty for an entry loaded for metrics only and for a glyph without ink.
struct CachedGlyph {
    GLYPHMETRICS metrics{};
    // Coverage 0..64 in rows padded to 4 bytes, as GGO_GRAY8_BITMAP hands it out.
    std::vector<std::uint8_t> coverage;
};

// State shared by all fonts. The font calls here take FontLock before they touch it, as neither
// the maps nor the FreeType objects behind them lock themselves.
struct LayerState {
    FT_Library library = nullptr;
    bool libraryFailed = false;
    FcConfig* testConfig = nullptr; // owned; null means the system's
    // Matches made so far (family, language, weight, italic), cleared when
    // the configuration changes: a match costs far more than a font.
    std::map<std::tuple<std::string, std::string, std::int32_t, bool>,
             std::optional<std::pair<std::string, std::int32_t>>>
        matches;
    // Keyed by file path and face index. The map's own reference keeps a face open after the last
    // font using it is deleted.
    std::map<std::pair<std::string, std::int32_t>, std::shared_ptr<LoadedFace>> faces;
    // Glyphs already loaded, so that measuring and drawing the same text again
    // costs no FreeType work. Faces are never closed, so their address names
    // them for as long as the cache lives.
    std::unordered_map<GlyphCacheKey, CachedGlyph, GlyphCacheKeyHash> glyphs;
    // Running sum of the entries' estimated cost; it must go back to 0 whenever glyphs is cleared.
    std::uint64_t glyphBytes = 0;
};

LayerState& State() {
    static LayerState state;
    return state;
}

// Starts FreeType on first use. A failure is remembered, so later calls answer null at once
// instead of trying again.
FT_Library Library() {
    LayerState& s = State();
    if (s.library == nullptr && !s.libraryFailed && FT_Init_FreeType(&s.library) != 0) {
        s.library = nullptr;
        s.libraryFailed = true;
    }
    return s.library;
}

std::int64_t RoundScaled(std::int64_t units, std::int64_t ppem26, std::int64_t unitsPerEm) {
    // units * ppem / em in whole pixels, halves away from zero.
    const std::int64_t num = units * ppem26;
    const std::int64_t den = unitsPerEm * 64;
    // With an em of 1000 and 16 pixels (ppem26 1024), 880 units give (901120 + 32000) / 64000 =
    // 14. Integer division cuts toward zero, so a negative value is rounded as its positive twin:
    // -120 units give -2.
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

// Turns design units into the pixel metrics that GetTextMetricsW later copies out. Needs
// font.ppem26, syntheticBold and logFont already set.
void FillMetrics(FontObject& font, const FaceDesign& d, std::int32_t height) {
    TEXTMETRICW& tm = font.metrics;
    tm = TEXTMETRICW{};
    const std::int64_t em = d.unitsPerEm;
    tm.tmHeight = height;
    tm.tmAscent =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(RoundScaled(d.ascender, font.ppem26, em), 0, height));
    // Taken as the remainder rather than scaled on its own, so ascent and descent always add up to
    // the height. The clamp above keeps it from going negative.
    tm.tmDescent = height - tm.tmAscent;
    // What the cell has beyond the em rounded to pixels: a 20 pixel cell around a 16 pixel em
    // gives 4.
    tm.tmInternalLeading = std::max<std::int32_t>(0, height - static_cast<std::int32_t>((font.ppem26 + 32) >> 6));
    tm.tmAveCharWidth = static_cast<std::int32_t>(RoundScaled(d.averageWidth, font.ppem26, em));
    tm.tmMaxCharWidth = static_cast<std::int32_t>(RoundScaled(d.maxAdvance, font.ppem26, em));
    // Synthetic bold reports the weight asked for, since the face's own weight would describe the
    // thinner strokes.
    tm.tmWeight = font.syntheticBold ? font.logFont.lfWeight : d.weightClass;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFF;
    tm.tmDefaultChar = d.defaultChar;
    tm.tmBreakChar = d.breakChar;
    tm.tmItalic = font.logFont.lfItalic ? 1 : 0;
    tm.tmUnderlined = font.logFont.lfUnderline ? 1 : 0;
    tm.tmStruckOut = font.logFont.lfStrikeOut ? 1 : 0;
    // The Windows flag means the opposite of its name: TMPF_FIXED_PITCH is set for a face of
    // variable pitch.
    tm.tmPitchAndFamily = static_cast<std::uint8_t>(TMPF_TRUETYPE | (d.fixedWidth ? 0 : TMPF_FIXED_PITCH));
    tm.tmCharSet = font.logFont.lfCharSet;
}

// Where a face lives: the file, and the face's index within it, as one font file can hold several
// faces.
struct ResolvedFace {
    std::string path;
    std::int32_t index = 0;
};

// Fontconfig's best face for the family and the language; none when the best
// one does not cover the language.
std::optional<ResolvedFace> MatchFace(const std::string& family, const char* language, std::int32_t weight,
                                      bool italic) {
    auto* config = static_cast<FcConfig*>(CurrentFontConfig());
    if (config == nullptr)
        return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return std::nullopt;
    if (!family.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (language[0] != '\0')
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    // Fontconfig has its own weight scale, so the value is converted. Zero or less counts as
    // normal and values above 1000 are cut to 1000.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight <= 0 ? FW_NORMAL : std::min(weight, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions have to run before FcFontMatch: they apply the configuration's rules and
    // fill in the properties the pattern leaves open.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return std::nullopt;
    std::optional<ResolvedFace> out;
    FcChar8* file = nullptr;
    FcLangSet* languages = nullptr;
    // FcFontMatch answers the nearest face even when it suits badly, so coverage is checked here.
    // A face that has the language for another territory passes; only a different language is
    // refused.
    const bool covers =
        language[0] == '\0' ||
        (FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
         FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) != FcLangDifferentLang);
    if (covers && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        ResolvedFace r;
        // The string belongs to match, so it is copied before match is destroyed below.
        r.path = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
            r.index = index;
        out = r;
    }
    FcPatternDestroy(match);
    return out;
}

// MatchFace with a memory. A search that found nothing is stored as an empty value and is not
// repeated until the configuration changes. The weight is part of the key as given, so 0 and 400
// take two entries although they match alike.
std::optional<ResolvedFace> ResolveFace(const std::string& family, const char* language, std::int32_t weight,
                                        bool italic) {
    auto& matches = State().matches;
    const auto key = std::make_tuple(family, std::string(language), weight, italic);
    auto found = matches.find(key);
    if (found == matches.end()) {
        std::optional<std::pair<std::string, std::int32_t>> value;
        if (auto match = MatchFace(family, language, weight, italic))
            value = std::make_pair(match->path, match->index);
        found = matches.emplace(key, value).first;
    }
    if (!found->second)
        return std::nullopt;
    return ResolvedFace{found->second->first, found->second->second};
}

// A null matrix counts as identity. Both halves of each fixed-point element must agree, so 1.5 is
// not taken for 1.
bool IsIdentity(const MAT2* m) {
    if (m == nullptr)
        return true;
    auto is = [](const FIXED& f, std::int16_t v) { return f.value == v && f.fract == 0; };
    return is(m->eM11, 1) && is(m->eM12, 0) && is(m->eM21, 0) && is(m->eM22, 1);
}

// Characters that code page 932 writes with two bytes are full-width: those
// take the vertical form in an "@" face.
bool TakesVerticalForm(char32_t ch) {
    // The encoder takes one UTF-16 unit. Without this test the cast would drop the high bits and
    // ask about another character, U+1F600 as U+F600.
    if (ch > 0xFFFF)
        return false;
    unsigned char bytes[2];
    return text::EncodeCp932Char(static_cast<char16_t>(ch), bytes) == 2;
}

// Shapes the single character top to bottom with the "vert" feature and answers the glyph the font
// substitutes, or plain when there is none. Either result is remembered per character, so shaping
// runs once for each face.
FT_UInt VerticalGlyph(LoadedFace& face, char32_t ch, FT_UInt plain) {
    auto found = face.verticalGlyphs.find(ch);
    if (found != face.verticalGlyphs.end())
        return found->second;
    if (face.shaper == nullptr)
        face.shaper = hb_ft_font_create_referenced(face.face);
    FT_UInt glyph = plain;
    hb_buffer_t* buffer = hb_buffer_create();
    // hb_buffer_create answers an inert buffer rather than null when memory runs out, hence this
    // test and the destroy without one.
    if (face.shaper != nullptr && hb_buffer_allocation_successful(buffer)) {
        const auto cp = static_cast<std::uint32_t>(ch);
        hb_buffer_add_codepoints(buffer, &cp, 1, 0, 1);
        hb_buffer_set_direction(buffer, HB_DIRECTION_TTB);
        hb_buffer_set_script(buffer, HB_SCRIPT_HAN);
        hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
        const hb_feature_t vert{HB_TAG('v', 'e', 'r', 't'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
        hb_shape(face.shaper, buffer, &vert, 1);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        // After shaping, codepoint holds a glyph index, and 0 is the missing glyph. Anything but
        // exactly one real glyph keeps the plain form.
        if (count == 1 && info[0].codepoint != 0)
            glyph = info[0].codepoint;
    }
    hb_buffer_destroy(buffer);
    face.verticalGlyphs.emplace(ch, glyph);
    return glyph;
}

// What LoadGlyph answers. The bitmap points into the face's glyph slot, so FindOrLoadGlyph copies
// it out before another load overwrites it.
struct GlyphImage {
    GLYPHMETRICS metrics{};
    std::uint32_t pitch = 0; // padded row bytes; 0 without ink
    const FT_Bitmap* bitmap = nullptr;
};

// Loads (and with render, rasterises) one glyph of an installed face; the
// bitmap stays valid until the face's next load. Needs the lock.
bool LoadGlyph(FontObject& font, char32_t ch, bool render, GlyphImage& out) {
    LoadedFace& loaded = *font.face;
    FT_Face face = loaded.face;
    // Fonts of different sizes share one FT_Face, and FreeType loads at whichever size is active.
    // Without this the glyph would come out at the size of the font used last.
    if (FT_Activate_Size(static_cast<FT_Size>(font.size)) != 0)
        return false;
    const bool turn = font.vertical && TakesVerticalForm(ch);
    // A character the face lacks gives index 0, so its missing-glyph shape is loaded instead of
    // failing.
    FT_UInt glyph = FT_Get_Char_Index(face, ch);
    if (turn)
        glyph = VerticalGlyph(loaded, ch, glyph);
    // Outlines are tried first, because the styling below works on outlines only. The second try
    // lets in embedded bitmaps for glyphs that have nothing else.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0 &&
        FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) != 0)
        return false;
    FT_GlyphSlot slot = face->glyph;
    std::int32_t advance = 0;
    // A turned glyph advances by the em, rounded to whole pixels. Others use the unhinted 16.16
    // advance, also rounded: 0x88000, which is 8.5, gives 9.
    if (turn)
        advance = static_cast<std::int32_t>((font.ppem26 + 32) >> 6);
    else
        advance = static_cast<std::int32_t>((slot->linearHoriAdvance + 0x8000) >> 16);
    if (font.syntheticBold)
        advance += 1;

    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &slot->outline;
        if (font.syntheticItalic) {
            // Moves each point right in proportion to its height above the baseline, so points on
            // the baseline stay put. It comes before the turn, so the upright shape is what gets
            // slanted.
            FT_Matrix shear{0x10000, kObliqueShear, 0, 0x10000};
            FT_Outline_Transform(outline, &shear);
        }
        if (turn) {
            // Turn counter-clockwise about the centre of the em box.
            const FaceDesign d = ReadFaceDesign(loaded);
            // The centre is half an em across and midway between ascender and descender. With an
            // em of 1000, 880 and -120 at 16 pixels, that is 512 and 760 * 1024 / 2000 = 389, in
            // 1/64 pixel.
            const FT_Pos cx = static_cast<FT_Pos>(font.ppem26 / 2);
            const FT_Pos cy = static_cast<FT_Pos>((static_cast<std::int64_t>(d.ascender + d.descender) * font.ppem26) /
                                                  (2 * std::int64_t{d.unitsPerEm}));
            FT_Outline_Translate(outline, -cx, -cy);
            // Maps (x, y) to (-y, x). The matrix turns about the origin, which is why the centre
            // is moved there first and back afterwards.
            FT_Matrix quarter{0, -0x10000, 0x10000, 0};
            FT_Outline_Transform(outline, &quarter);
            FT_Outline_Translate(outline, cx, cy);
        }
        if (font.syntheticBold)
            FT_Outline_EmboldenXY(outline, kBoldStrength, 0);
    }

    GLYPHMETRICS& gm = out.metrics;
    // The metrics field has 16 bits, so the advance is limited before the cast instead of
    // wrapping.
    gm.gmCellIncX = static_cast<std::int16_t>(std::clamp(advance, -32768, 32767));
    gm.gmCellIncY = 0;
    out.pitch = 0;
    out.bitmap = nullptr;
    // A glyph that is already a bitmap has no outline to measure, so it takes this branch even
    // when only metrics are wanted.
    if (render || slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return false;
        const FT_Bitmap& b = slot->bitmap;
        // Nothing to copy, as for a space: the answer is a 1 by 1 box with no bitmap. It still
        // counts as success, and the advance set above holds.
        if (b.width == 0 || b.rows == 0 || b.pixel_mode != FT_PIXEL_MODE_GRAY) {
            gm.gmBlackBoxX = 1;
            gm.gmBlackBoxY = 1;
            gm.gmptGlyphOrigin = {0, 0};
            return true;
        }
        gm.gmBlackBoxX = b.width;
        gm.gmBlackBoxY = b.rows;
        gm.gmptGlyphOrigin = {slot->bitmap_left, slot->bitmap_top};
        // Rows are padded to a multiple of 4 bytes: a width of 5 gives a pitch of 8.
        out.pitch = (b.width + 3u) & ~3u;
        out.bitmap = &b;
        return true;
    }
    // The box the rasteriser would give: the control box out to whole pixels.
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    // Units are 1/64 pixel. The mask rounds down, for negative values too, and adding 63 first
    // rounds up: xMin 70 and xMax 200 become 64 and 256, a box 3 pixels wide starting at pixel 1.
    const FT_Pos left = box.xMin & ~63, right = (box.xMax + 63) & ~63;
    const FT_Pos bottom = box.yMin & ~63, top = (box.yMax + 63) & ~63;
    if (slot->outline.n_points == 0 || right <= left || top <= bottom) {
        gm.gmBlackBoxX = 1;
        gm.gmBlackBoxY = 1;
        gm.gmptGlyphOrigin = {0, 0};
        return true;
    }
    gm.gmBlackBoxX = static_cast<std::uint32_t>((right - left) >> 6);
    gm.gmBlackBoxY = static_cast<std::uint32_t>((top - bottom) >> 6);
    // The origin is the box's upper left corner, with y counted upwards from the baseline.
    gm.gmptGlyphOrigin = {static_cast<std::int32_t>(left >> 6), static_cast<std::int32_t>(top >> 6)};
    return true;
}

// GetGlyphOutlineW for a font whose glyphs come from a function instead of FreeType. It follows
// the same answer rules: 1 for metrics, the byte count when there is no buffer, GDI_ERROR with a
// last error on failure. The metrics are already written when a later step fails.
std::uint32_t ScriptedGlyphOutline(FontObject& font, char32_t ch, std::uint32_t format, GLYPHMETRICS* metrics,
                                   std::uint32_t bufferSize, void* buffer) {
    if (!font.scripted->glyph) {
        os::SetLastError(os::kErrorInvalidParameter);
        return GDI_ERROR;
    }
    const std::optional<ScriptedGlyph> g = font.scripted->glyph(ch, font.logFont);
    // bitmapFails concerns the bitmap format only; a metrics request for the same glyph still
    // succeeds.
    if (!g || (format == GGO_GRAY8_BITMAP && g->bitmapFails)) {
        os::SetLastError(os::kErrorInvalidParameter);
        return GDI_ERROR;
    }
    GLYPHMETRICS gm{};
    gm.gmBlackBoxX = g->width;
    gm.gmBlackBoxY = g->height;
    gm.gmptGlyphOrigin = {g->originX, g->originY};
    gm.gmCellIncX = static_cast<std::int16_t>(g->advance);
    *metrics = gm;
    if (format == GGO_METRICS)
        return 1;
    // Coverage shorter than width times height counts as no ink, so the copy below cannot read
    // past its end. The product is taken in 64 bits so that it cannot wrap.
    const bool ink = !g->coverage.empty() && g->coverage.size() >= std::uint64_t{g->width} * g->height;
    const std::uint32_t pitch = (g->width + 3u) & ~3u;
    const std::uint64_t bytes = ink ? std::uint64_t{pitch} * g->height : 0;
    // Keeps the count within 32 bits and apart from GDI_ERROR, which the caller would read as a
    // failure.
    if (bytes > 0xFFFFFFF0u) {
        os::SetLastError(os::kErrorInvalidParameter);
        return GDI_ERROR;
    }
    if (buffer == nullptr || bufferSize == 0)
        return static_cast<std::uint32_t>(bytes);
    if (bufferSize < bytes) {
        os::SetLastError(os::kErrorInsufficientBuffer);
        return GDI_ERROR;
    }
    auto* dst = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t r = 0; ink && r < g->height; ++r) {
        // Source rows are packed and target rows padded: at width 5, 5 bytes are copied and 3
        // cleared, so no old buffer content is left in the padding.
        std::memcpy(dst + std::uint64_t{r} * pitch, g->coverage.data() + std::uint64_t{r} * g->width, g->width);
        std::memset(dst + std::uint64_t{r} * pitch + g->width, 0, pitch - g->width);
    }
    return static_cast<std::uint32_t>(bytes);
}

// The cached glyph, loaded on first use; null when FreeType cannot load it.
// Needs the lock.
const CachedGlyph* FindOrLoadGlyph(FontObject& font, char32_t ch, bool render) {
    LayerState& s = State();
    // The render flag is part of the key because an entry made for metrics has no coverage.
    // Without it, a later bitmap request would find that entry and answer 0 bytes.
    const GlyphCacheKey key{font.face.get(), font.ppem26,
                            (render ? 1u : 0u) | (font.syntheticBold ? 2u : 0u) | (font.syntheticItalic ? 4u : 0u) |
                                (font.vertical ? 8u : 0u),
                            ch};
    if (auto found = s.glyphs.find(key); found != s.glyphs.end())
        return &found->second;
    GlyphImage image;
    if (!LoadGlyph(font, ch, render, image))
        return nullptr;
    CachedGlyph glyph;
    glyph.metrics = image.metrics;
    if (render && image.bitmap != nullptr) {
        const FT_Bitmap& b = *image.bitmap;
        try {
            glyph.coverage.assign(std::uint64_t{image.pitch} * b.rows, 0);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (std::uint32_t r = 0; r < b.rows; ++r) {
            // A negative pitch means the rows are stored bottom first. With 10 rows, image row 0
            // is then read from stored row 9, so the copy always runs top to bottom.
            const unsigned char* src = b.pitch >= 0 ? b.buffer + std::int64_t{b.pitch} * r
                                                    : b.buffer + std::int64_t{-b.pitch} * (b.rows - 1 - r);
            std::uint8_t* row = glyph.coverage.data() + std::uint64_t{image.pitch} * r;
            // Scales 0..255 to 0..64, rounding to nearest: 255 gives 64, 128 gives 32, 2 gives 1
            // and 1 gives 0.
            for (std::uint32_t c = 0; c < b.width; ++c)
                row[c] = static_cast<std::uint8_t>((src[c] * 64u + 127u) / 255u);
        }
    }
    // The fixed sizes are counted as well, so entries without coverage also move the cache towards
    // its limit.
    const std::uint64_t cost = glyph.coverage.size() + sizeof(CachedGlyph) + sizeof(GlyphCacheKey);
    if (s.glyphBytes + cost > kGlyphCacheBytes) {
        // Drops every entry, so a pointer answered by an earlier call is dead from here on.
        // Callers must be done with one glyph before they ask for the next.
        s.glyphs.clear();
        s.glyphBytes = 0;
    }
    try {
        auto placed = s.glyphs.emplace(key, std::move(glyph));
        s.glyphBytes += cost;
        // Entries of an unordered_map keep their address when it grows, so the pointer holds until
        // the cache is cleared.
        return &placed.first->second;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

// Not recursive: code that holds it must not call a function that takes it, such as SelectObject
// or DeselectFont.
std::mutex& FontLock() {
    static std::mutex lock;
    return lock;
}

// The configuration set by UseFontFiles comes first, else the system's, which is set up once on
// first need. The caller does not own the answer. No lock is taken here, though testConfig can be
// replaced by other threads.
void* CurrentFontConfig() {
    LayerState& s = State();
    if (s.testConfig != nullptr)
        return s.testConfig;
    static FcConfig* system = [] {
        FcInit();
        // Fontconfig keeps parts of its parsed configuration until FcFini.
        std::atexit([] {
            // State() was built before this handler was registered, and exit runs in reverse
            // order, so the state still exists here.
            LayerState& state = State();
            if (state.testConfig != nullptr)
                FcConfigDestroy(state.testConfig);
            state.testConfig = nullptr;
            FcFini();
        });
        return FcConfigGetCurrent();
    }();
    return system;
}

// Opens each pair of path and index once and answers the same object afterwards. Failures are not
// stored, so a later call tries the file again. It changes shared state without locking, so the
// caller holds FontLock.
std::shared_ptr<LoadedFace> OpenLoadedFace(const std::string& path, std::int32_t index) {
    LayerState& s = State();
    auto key = std::make_pair(path, index);
    auto found = s.faces.find(key);
    if (found != s.faces.end())
        return found->second;
    FT_Library library = Library();
    if (library == nullptr)
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0)
        return nullptr;
    // Every scaling here divides by the em, so a face without one is refused.
    if (face->units_per_EM == 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    auto loaded = std::shared_ptr<LoadedFace>(new (std::nothrow) LoadedFace, [](LoadedFace* f) {
        if (f->shaper != nullptr)
            hb_font_destroy(f->shaper);
        FT_Done_Face(f->face);
        delete f;
    });
    if (!loaded) {
        FT_Done_Face(face);
        return nullptr;
    }
    loaded->face = face;
    loaded->path = path;
    s.faces.emplace(key, loaded);
    return loaded;
}

// Gathers the face's measures in design units, with fallbacks for fields that are absent or
// unusable. FillMetrics and CreateFontIndirectW divide by the em and by ascender minus descender,
// so both must come out positive.
FaceDesign ReadFaceDesign(const LoadedFace& loaded) {
    FT_Face face = loaded.face;
    FaceDesign d;
    d.unitsPerEm = face->units_per_EM;
    d.ascender = face->ascender;
    d.descender = face->descender;
    if (d.ascender - d.descender <= 0) {
        // Without a usable line span, 7/8 of the em goes above the baseline and the rest below: an
        // em of 1000 gives 875 and -125.
        d.ascender = d.unitsPerEm * 7 / 8;
        d.descender = d.ascender - d.unitsPerEm;
    }
    d.maxAdvance = face->max_advance_width;
    d.averageWidth = d.unitsPerEm / 2;
    d.fixedWidth = FT_IS_FIXED_WIDTH(face);
    d.weightClass = (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. The values set above then stand.
    if (os2 != nullptr && os2->version != 0xFFFF) {
        if (os2->xAvgCharWidth > 0)
            d.averageWidth = os2->xAvgCharWidth;
        if (os2->usWeightClass >= 100 && os2->usWeightClass <= 1000)
            d.weightClass = os2->usWeightClass;
        // The default and break characters exist in the table only from version 2 on.
        if (os2->version >= 2) {
            d.defaultChar = os2->usDefaultChar;
            d.breakChar = os2->usBreakChar;
        }
    }
    return d;
}

// Gives the language tag that MatchFace hands to fontconfig and then requires of the face. A
// Shift-JIS request thus fails rather than end with a face that lacks Japanese.
const char* CharsetLanguage(std::uint8_t charset) {
    switch (charset) {
    case ANSI_CHARSET:
        return "en";
    case SHIFTJIS_CHARSET:
        return "ja";
    case HANGUL_CHARSET:
        return "ko";
    case GB2312_CHARSET:
        return "zh-cn";
    case CHINESEBIG5_CHARSET:
        return "zh-tw";
    case RUSSIAN_CHARSET:
        return "ru";
    default:
        return "";
    }
}

// Takes back the selection count, without which DeleteObject would go on refusing the font. Does
// nothing when no font is selected.
void DeselectFont(HDC dc) {
    if (dc != nullptr && dc->font != nullptr) {
        std::lock_guard<std::mutex> guard(FontLock());
        --dc->font->selected;
        dc->font = nullptr;
    }
}

// Builds a font in one of two ways: a scripted face answers by name alone, otherwise the name is
// resolved to a file, opened and sized. The unique_ptr owns the object until success, so each
// early return frees it. The caller ends the result with DeleteObject.
HFONT CreateFontIndirectW(const LOGFONTW* description) {
    if (description == nullptr) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    auto font = std::unique_ptr<FontObject>(new (std::nothrow) FontObject);
    if (!font) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    font->logFont = *description;
    // The view below looks for a terminator, so one is forced in case the caller filled the whole
    // array.
    font->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    std::u16string_view name(font->logFont.lfFaceName);
    // A leading "@" asks for the vertical variant. It is cut off before the lookups, which know
    // only the plain name, while logFont keeps it.
    if (!name.empty() && name.front() == u'@') {
        font->vertical = true;
        name.remove_prefix(1);
    }
    // Looked up first, so a scripted name never reaches fontconfig or FreeType. Such a font has no
    // face and no size, and later calls tell it apart by its scripted member.
    if (auto scripted = FindScriptedFace(name)) {
        if (scripted->creationFails) {
            os::SetLastError(os::kErrorInvalidParameter);
            return nullptr;
        }
        font->scripted = std::move(scripted);
        if (font->scripted->metrics)
            font->metrics = font->scripted->metrics(font->logFont);
        liveFonts.fetch_add(1);
        return font.release();
    }

    const std::int32_t asked = description->lfHeight == 0 ? kDefaultHeight : description->lfHeight;
    // The one value that cannot be negated in 32 bits.
    if (asked == INT32_MIN) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    const std::int32_t height = asked < 0 ? -asked : asked;
    const std::string family = MapWindowsFaceName(name).value_or(text::Utf16ToUtf8(name));
    // Held to the end: matching, opening and sizing all work on state shared with other fonts.
    std::lock_guard<std::mutex> guard(FontLock());
    const std::optional<ResolvedFace> resolved =
        ResolveFace(family, CharsetLanguage(description->lfCharSet), description->lfWeight, description->lfItalic != 0);
    if (!resolved) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    font->face = OpenLoadedFace(resolved->path, resolved->index);
    if (!font->face) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    const FaceDesign d = ReadFaceDesign(*font->face);
    // Styles the face itself lacks are drawn by us (fontconfig's own
    // emboldening hints are not followed).
    const bool faceBold = d.weightClass >= 600 || (font->face->face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    const bool faceItalic = (font->face->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // A positive height is the cell (ascender - descender), a negative one the em.
    font->ppem26 = asked > 0 ? (std::int64_t{height} * 64 * d.unitsPerEm + (d.ascender - d.descender) / 2) /
                                   (d.ascender - d.descender)
                             : std::int64_t{height} * 64;
    // For a cell of 20, an em of 1000 and a span of 1100, the result is (1280000 + 550) / 1100 =
    // 1164, about 18.2 pixels; a height of -20 gives 1280, exactly 20. The clamp keeps it from
    // 1/64 pixel up to 32767 pixels.
    font->ppem26 = std::clamp<std::int64_t>(font->ppem26, 1, std::int64_t{0x7FFF} * 64);
    // A face that is already bold is not thickened again; the same holds for the slant below.
    font->syntheticBold = description->lfWeight >= 600 && !faceBold;
    font->syntheticItalic = description->lfItalic != 0 && !faceItalic;
    FT_Size size = nullptr;
    // Each font gets its own size object on the shared face, so setting one font's size leaves the
    // others alone.
    if (FT_New_Size(font->face->face, &size) != 0) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    font->size = size;
    // FT_Set_Char_Size changes the active size, so the new one has to be activated first. At 72
    // dpi a point is a pixel, which lets ppem26 pass as it is.
    if (FT_Activate_Size(size) != 0 ||
        FT_Set_Char_Size(font->face->face, 0, static_cast<FT_F26Dot6>(font->ppem26), 72, 72) != 0) {
        FT_Done_Size(size);
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    FillMetrics(*font, d, height);
    liveFonts.fetch_add(1);
    return font.release();
}

// Refuses a font that is still selected in a device context, which would otherwise keep a dangling
// pointer.
BOOL DeleteObject(HFONT font) {
    if (font == nullptr) {
        os::SetLastError(os::kErrorInvalidHandle);
        return 0;
    }
    std::unique_lock<std::mutex> guard(FontLock());
    if (font->selected > 0) {
        os::SetLastError(os::kErrorInvalidParameter);
        return 0;
    }
    // The size belongs to the face, so it is released before the font's reference to that face. A
    // scripted font has none.
    if (font->size != nullptr)
        FT_Done_Size(static_cast<FT_Size>(font->size));
    font->face.reset();
    guard.unlock();
    delete font;
    liveFonts.fetch_sub(1);
    return 1;
}

// Answers the font selected before, or null if there was none. Selecting the same font again
// lowers and raises its count, leaving it unchanged; a null font leaves the context empty.
HFONT SelectObject(HDC dc, HFONT font) {
    if (dc == nullptr) {
        os::SetLastError(os::kErrorInvalidHandle);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(FontLock());
    HFONT old = dc->font;
    if (old != nullptr)
        --old->selected;
    dc->font = font;
    if (font != nullptr)
        ++font->selected;
    return old;
}

// Copies the metrics worked out at creation, so it needs neither FreeType nor the lock.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    if (dc == nullptr || dc->font == nullptr || metrics == nullptr) {
        os::SetLastError(os::kErrorInvalidParameter);
        return 0;
    }
    *metrics = dc->font->metrics;
    return 1;
}

std::uint32_t GetGlyphOutlineW(HDC dc, std::uint32_t character, std::uint32_t format, GLYPHMETRICS* metrics,
                               std::uint32_t bufferSize, void* buffer, const MAT2* matrix) {
    // Only untransformed glyphs in two formats are served. The limit on the character is the end
    // of the Unicode range.
    if (dc == nullptr || dc->font == nullptr || metrics == nullptr || !IsIdentity(matrix) ||
        (format != GGO_METRICS && format != GGO_GRAY8_BITMAP) || character > 0x10FFFF) {
        os::SetLastError(os::kErrorInvalidParameter);
        return GDI_ERROR;
    }
    FontObject& font = *dc->font;
    // Branches off before the lock, so the scripted glyph function runs without FontLock held.
    if (font.scripted)
        return ScriptedGlyphOutline(font, character, format, metrics, bufferSize, buffer);

    // Kept until the copy at the end is done, because the glyph points into a cache that another
    // thread could clear.
    std::lock_guard<std::mutex> guard(FontLock());
    const bool render = format == GGO_GRAY8_BITMAP;
    const CachedGlyph* glyph = FindOrLoadGlyph(font, character, render);
    if (glyph == nullptr) {
        os::SetLastError(os::kErrorInvalidParameter);
        return GDI_ERROR;
    }
    *metrics = glyph->metrics;
    if (!render)
        return 1;
    const auto bytes = static_cast<std::uint32_t>(glyph->coverage.size());
    // Size query: a glyph 5 wide and 7 high answers 8 * 7 = 56. Metrics are filled in by now, here
    // and also when the buffer turns out too small.
    if (buffer == nullptr || bufferSize == 0)
        return bytes;
    if (bufferSize < bytes) {
        os::SetLastError(os::kErrorInsufficientBuffer);
        return GDI_ERROR;
    }
    if (bytes > 0)
        std::memcpy(buffer, glyph->coverage.data(), bytes);
    return bytes;
}

// Replaces the configuration by one holding just these files. A false answer because a file failed
// still leaves the new configuration in use with the others; only a failure to create it keeps the
// old one.
bool UseFontFiles(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> guard(FontLock());
    LayerState& s = State();
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
        return false;
    bool all = true;
    // The call stands before the &&, so one failing file does not keep the rest from being added.
    for (const std::string& path : paths)
        all = FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) && all;
    if (s.testConfig != nullptr)
        FcConfigDestroy(s.testConfig);
    s.testConfig = config;
    // Matches came from the old configuration. Faces and glyphs may stay, as they are keyed by
    // file and face, and existing fonts go on using them.
    s.matches.clear();
    return all;
}

// With testConfig null, CurrentFontConfig answers the system's configuration again. Existing fonts
// keep the faces they have.
void UseSystemFonts() {
    std::lock_guard<std::mutex> guard(FontLock());
    LayerState& s = State();
    if (s.testConfig != nullptr)
        FcConfigDestroy(s.testConfig);
    s.testConfig = nullptr;
    s.matches.clear();
}

// Empties the map and its byte count together. Opened faces and their vertical forms stay.
void ClearGlyphCache() {
    std::lock_guard<std::mutex> guard(FontLock());
    State().glyphs.clear();
    State().glyphBytes = 0;
}

// Fonts created and not yet deleted, scripted ones included. A failed creation is never counted.
std::int64_t LiveFontCount() {
    return liveFonts.load();
}

// Empty for a null or scripted font. The face is set at creation and dropped only by DeleteObject,
// so it is read without the lock.
std::string GetFontFilePath(HFONT font) {
    if (font == nullptr || !font->face)
        return {};
    return font->face->path;
}

} // namespace platform::gdi
