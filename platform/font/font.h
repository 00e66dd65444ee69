#pragma once
// The font layer: GDI-shaped font objects selected into the memory contexts
// of platform/gdi, text metrics, glyph metrics and 65-level grey glyph
// bitmaps, and font family enumeration.
//
// Faces come from FreeType through fontconfig; the Windows Japanese face names
// that games ask for map to the IPA faces (face_names.h). A name beginning
// with "@" asks for the vertical variant of the face: characters that code
// page 932 writes with two bytes take their vertical form, turned 90 degrees
// counter-clockwise inside the em box, so that a text image turned clockwise
// afterwards shows them upright. Tests can register scripted faces with exact
// metrics and bitmaps (scripted_face.h); they win over installed faces.
//
// Failures answer null, 0 or GDI_ERROR and set the per-thread last error
// (platform/os/last_error.h). All calls may come from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/types.h"

namespace platform::gdi {

inline constexpr std::uint32_t LF_FACESIZE = 32;

inline constexpr std::int32_t FW_DONTCARE = 0;
inline constexpr std::int32_t FW_NORMAL = 400;
inline constexpr std::int32_t FW_BOLD = 700;

inline constexpr std::uint8_t ANSI_CHARSET = 0;
inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::uint8_t SHIFTJIS_CHARSET = 128;
inline constexpr std::uint8_t HANGUL_CHARSET = 129;
inline constexpr std::uint8_t GB2312_CHARSET = 134;
inline constexpr std::uint8_t CHINESEBIG5_CHARSET = 136;
inline constexpr std::uint8_t RUSSIAN_CHARSET = 204;

inline constexpr std::uint32_t GGO_METRICS = 0;
inline constexpr std::uint32_t GGO_GRAY8_BITMAP = 6;
inline constexpr std::uint32_t GDI_ERROR = 0xFFFFFFFF;
inline constexpr std::uint32_t TRUETYPE_FONTTYPE = 4;

// Pitch bits of tmPitchAndFamily: set for a variable-pitch face, as GDI has it.
inline constexpr std::uint8_t TMPF_FIXED_PITCH = 0x01;
inline constexpr std::uint8_t TMPF_TRUETYPE = 0x04;

struct LOGFONTW {
    std::int32_t lfHeight; // > 0: cell height (ascender - descender); < 0: the em; 0: default
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char16_t lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
    std::int32_t tmHeight;
    std::int32_t tmAscent;
    std::int32_t tmDescent;
    std::int32_t tmInternalLeading;
    std::int32_t tmExternalLeading;
    std::int32_t tmAveCharWidth;
    std::int32_t tmMaxCharWidth;
    std::int32_t tmWeight;
    std::int32_t tmOverhang;
    std::int32_t tmDigitizedAspectX;
    std::int32_t tmDigitizedAspectY;
    char16_t tmFirstChar;
    char16_t tmLastChar;
    char16_t tmDefaultChar;
    char16_t tmBreakChar;
    std::uint8_t tmItalic;
    std::uint8_t tmUnderlined;
    std::uint8_t tmStruckOut;
    std::uint8_t tmPitchAndFamily;
    std::uint8_t tmCharSet;
};

struct GLYPHMETRICS {
    std::uint32_t gmBlackBoxX;
    std::uint32_t gmBlackBoxY;
    POINT gmptGlyphOrigin; // left column and top row, y up from the baseline
    std::int16_t gmCellIncX;
    std::int16_t gmCellIncY;
};

struct FIXED {
    std::uint16_t fract;
    std::int16_t value;
};

struct MAT2 {
    FIXED eM11;
    FIXED eM12;
    FIXED eM21;
    FIXED eM22;
};

inline constexpr MAT2 kIdentityMat2{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

struct FontObject;
using HFONT = FontObject*;

// A font for the description; null when no installed face covers the
// character set's language. The object is created even for a face name that
// is not installed: fontconfig's best face for the language stands in.
HFONT CreateFontIndirectW(const LOGFONTW* font);
// Fails for null and for a font that is still selected into a context.
BOOL DeleteObject(HFONT font);
// Answers the font selected before (null when there was none). Selecting null
// deselects.
HFONT SelectObject(HDC dc, HFONT font);

// Metrics of the selected font; tmHeight is the height asked for.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);

// One code point (a whole character, surrogate pairs joined by the caller).
// Only the identity matrix (or null) is served. GGO_METRICS fills the metrics
// and answers 1. GGO_GRAY8_BITMAP writes coverage 0..64, rows padded to 4
// bytes, and answers the byte count; with a null buffer or a size of 0 it only
// answers the count; a buffer smaller than the count fails. A glyph without
// ink has a 1 x 1 box and 0 bytes. Characters the face lacks get its .notdef.
std::uint32_t GetGlyphOutlineW(HDC dc, std::uint32_t character, std::uint32_t format, GLYPHMETRICS* metrics,
                               std::uint32_t bufferSize, void* buffer, const MAT2* matrix);

using FONTENUMPROCW = std::int32_t (*)(const LOGFONTW* font, const TEXTMETRICW* metrics, std::uint32_t fontType,
                                       std::intptr_t lParam);

// Calls the procedure once per face, each name followed by its "@" twin: the
// table's Windows names whose face is installed, then the installed families
// (sorted by name). The filter's character set picks the faces that cover its
// language (DEFAULT_CHARSET: all); a non-empty face name picks that name only.
// Metrics are given at a height of the face's em in font units. Answers the
// last value the procedure returned (stopping at 0), or 1 when no face
// matched; 0 for a null filter or procedure.
std::int32_t EnumFontFamiliesExW(HDC dc, const LOGFONTW* filter, FONTENUMPROCW procedure, std::intptr_t lParam,
                                 std::uint32_t flags);

// Test hooks. Limits the faces to the given font files (true when each file
// was taken); UseSystemFonts goes back to the installed faces.
bool UseFontFiles(const std::vector<std::string>& paths);
void UseSystemFonts();
// Forgets every glyph the layer has loaded (measurements of a cold start).
void ClearGlyphCache();
// The number of font objects alive.
std::int64_t LiveFontCount();
// The file behind a font (empty for scripted faces), to check substitution.
std::string GetFontFilePath(HFONT font);

} // namespace platform::gdi
