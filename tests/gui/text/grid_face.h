#pragma once
// "Grid", a scripted face with exact metrics for layout and render tests: a
// cell of the height asked with the ascent at three quarters; narrow ASCII
// glyphs half the height wide, every other character (the ideographic space
// included) as wide as the height; U+FFFF has no glyph. Ink is full coverage:
// narrow glyphs fill columns 1 .. h/2 - 2 of cell rows a - h/2 .. a - 1,
// wide glyphs columns 1 .. h - 2 of cell rows 1 .. h - 4 (a the ascent).

#include <optional>

#include "platform/font/scripted_face.h"

inline platform::gdi::ScriptedFace GridTextFace() {
    namespace gdi = platform::gdi;
    gdi::ScriptedFace face;
    face.metrics = [](const gdi::LOGFONTW& lf) {
        gdi::TEXTMETRICW tm{};
        tm.tmHeight = lf.lfHeight;
        tm.tmAscent = lf.lfHeight - lf.lfHeight / 4;
        tm.tmDescent = tm.tmHeight - tm.tmAscent;
        return tm;
    };
    face.glyph = [](char32_t ch, const gdi::LOGFONTW& lf) -> std::optional<gdi::ScriptedGlyph> {
        const std::int32_t h = lf.lfHeight;
        const std::int32_t ascent = h - h / 4;
        gdi::ScriptedGlyph g;
        if (ch == 0xFFFF)
            return std::nullopt;
        if (ch < 0x20)
            return g;
        if (ch == U' ') {
            g.advance = h / 2;
            return g;
        }
        if (ch == 0x3000) {
            g.advance = h;
            return g;
        }
        g.originX = 1;
        if (ch < 0x7F) {
            g.advance = h / 2;
            g.width = static_cast<std::uint32_t>(h / 2 > 2 ? h / 2 - 2 : 1);
            g.height = static_cast<std::uint32_t>(h / 2 > 0 ? h / 2 : 1);
            g.originY = h / 2;
        } else {
            g.advance = h;
            g.width = static_cast<std::uint32_t>(h > 2 ? h - 2 : 1);
            g.height = static_cast<std::uint32_t>(h > 4 ? h - 4 : 1);
            g.originY = ascent - 1;
        }
        g.coverage.assign(std::size_t{g.width} * g.height, 64);
        return g;
    };
    return face;
}
