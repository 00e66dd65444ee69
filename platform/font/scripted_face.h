#pragma once
// Scripted faces: the headless stand-in for a font, giving tests exact metrics
// and coverage. A registered face wins over installed faces of the same name
// (compared exactly, after a leading "@"); fonts made from it pass their
// creation description to the callbacks, "@" included.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/font/font.h"

namespace platform::gdi {

struct ScriptedGlyph {
    std::int32_t advance = 0; // gmCellIncX
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    std::uint32_t width = 1; // black box
    std::uint32_t height = 1;
    // width x height coverage values (0..64), rows not padded; empty means a
    // glyph without ink (0 bytes).
    std::vector<std::uint8_t> coverage;
    // GGO_GRAY8_BITMAP fails while GGO_METRICS still answers.
    bool bitmapFails = false;
};

struct ScriptedFace {
    // Metrics of a font made from this description; tmHeight should be the
    // height asked for.
    std::function<TEXTMETRICW(const LOGFONTW&)> metrics;
    // The glyph of a code point; no value makes both requests fail.
    std::function<std::optional<ScriptedGlyph>(char32_t, const LOGFONTW&)> glyph;
    // CreateFontIndirectW answers null for this face.
    bool creationFails = false;
};

void RegisterScriptedFace(std::u16string_view name, ScriptedFace face);
void ClearScriptedFaces();

} // namespace platform::gdi
