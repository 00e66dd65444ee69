#pragma once
// Inside of the font layer: the font object, the loaded faces and the one lock
// that guards FreeType, fontconfig and HarfBuzz (none of them is safe to share
// between threads without it). font.cpp holds creation, metrics and glyphs,
// font_enum.cpp enumeration, scripted_face.cpp the scripted faces.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/font/font.h"
#include "platform/font/scripted_face.h"

namespace platform::gdi {

struct LoadedFace;

// Design values of an installed face in font units.
struct FaceDesign {
    std::int32_t unitsPerEm = 0;
    std::int32_t ascender = 0;
    std::int32_t descender = 0; // negative below the baseline
    std::int32_t averageWidth = 0;
    std::int32_t maxAdvance = 0;
    std::int32_t weightClass = 400;
    std::uint16_t defaultChar = 0;
    std::uint16_t breakChar = 0x20;
    bool fixedWidth = false;
};

struct FontObject {
    LOGFONTW logFont{};
    bool vertical = false;
    std::int32_t selected = 0;

    std::shared_ptr<const ScriptedFace> scripted;

    std::shared_ptr<LoadedFace> face;
    void* size = nullptr;    // the FT_Size of this font
    std::int64_t ppem26 = 0; // pixels per em, 26.6
    TEXTMETRICW metrics{};
    bool syntheticBold = false;
    bool syntheticItalic = false;
};

// The layer's lock; every FreeType, fontconfig and HarfBuzz call holds it.
std::mutex& FontLock();

// A scripted face registered under the name (after a leading "@"), or null.
std::shared_ptr<const ScriptedFace> FindScriptedFace(std::u16string_view name);

// Needs the lock. The fontconfig configuration in use (system or test files).
void* CurrentFontConfig();
// Needs the lock. Opens (once) face `index` of a font file; null on failure.
std::shared_ptr<LoadedFace> OpenLoadedFace(const std::string& path, std::int32_t index);
// Needs the lock.
FaceDesign ReadFaceDesign(const LoadedFace& face);

// The fontconfig language of a character set, empty for "any".
const char* CharsetLanguage(std::uint8_t charset);

} // namespace platform::gdi
