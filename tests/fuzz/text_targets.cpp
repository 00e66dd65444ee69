// Fuzz entry point of text layout and rendering: settings from the first
// bytes, the rest a UTF-16LE text laid out and rendered, and rendered again
// as it stands. A scripted face with glyph metrics taken from the code point
// stands in for a font, so runs are fast and repeatable.
#include <cstdlib>
#include <optional>
#include <string>

#include "core/text/wide_string.h"
#include "gui/text/text_image.h"
#include "platform/font/scripted_face.h"
#include "tests/fuzz/fuzz_targets.h"

namespace fuzz {

namespace {

namespace gdi = platform::gdi;

// Texts are cut here; the text window's buffer is 512 characters.
constexpr std::size_t kMaxTextUnits = 1024;
// Counts the terminator too, so a laid-out text holds at most 511 units. Input may run to 1024
// units, so the layout also meets texts that cannot fit.
constexpr std::uint32_t kLayoutChars = 512;

// Everything is computed from the code point and the requested font, so the same input gives the
// same picture in each run. Ascent and descent add up to the height: 24 gives 18 and 6.
gdi::ScriptedFace FuzzFace() {
    gdi::ScriptedFace face;
    face.metrics = [](const gdi::LOGFONTW& lf) {
        gdi::TEXTMETRICW tm{};
        tm.tmHeight = lf.lfHeight;
        tm.tmAscent = lf.lfHeight - lf.lfHeight / 4;
        tm.tmDescent = tm.tmHeight - tm.tmAscent;
        tm.tmItalic = lf.lfItalic;
        return tm;
    };
    // One multiplicative hash feeds all the metrics, each from its own shift. The box can start up
    // to 2 units before the origin and grow past the font height, so glyphs overlap and leave
    // their cells. U+FFFF is the character the face has no glyph for.
    face.glyph = [](char32_t ch, const gdi::LOGFONTW& lf) -> std::optional<gdi::ScriptedGlyph> {
        if (ch == 0xFFFF)
            return std::nullopt;
        // Zero and negative heights become 1, which keeps the moduli below positive.
        const std::int32_t h = lf.lfHeight > 0 ? lf.lfHeight : 1;
        const std::uint32_t bits = static_cast<std::uint32_t>(ch) * 2654435761u;
        gdi::ScriptedGlyph g;
        g.advance = static_cast<std::int32_t>(bits % static_cast<std::uint32_t>(h + 1));
        g.originX = static_cast<std::int32_t>((bits >> 8) % 5) - 2;
        g.originY = static_cast<std::int32_t>((bits >> 12) % static_cast<std::uint32_t>(h + 6)) - 2;
        g.width = 1 + (bits >> 16) % static_cast<std::uint32_t>(h + 2);
        g.height = 1 + (bits >> 20) % static_cast<std::uint32_t>(h + 4);
        // Multiples of 97 report a bitmap failure; 'a' is 97, so plain text reaches this path.
        g.bitmapFails = ch % 97 == 0;
        // About one code point in sixteen has zero top bits and keeps a sized box with no coverage
        // data.
        if ((bits >> 28) != 0) {
            g.coverage.resize(std::size_t{g.width} * g.height);
            // Coverage stays within 0 to 64.
            for (std::size_t i = 0; i < g.coverage.size(); ++i)
                g.coverage[i] = static_cast<std::uint8_t>((i * 7 + ch) % 65);
        }
        return g;
    };
    return face;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// What a successful render promises: an image of whole 4-pixel steps that
// locks, and a line table that answers for every line.
void CheckRendered(CTextImage& image, std::uint32_t rendered) {
    // A refused render is an accepted outcome; only a successful one has to keep the promises.
    if (rendered == 0)
        return;
    std::uint32_t width = 0, height = 0;
    image.GetSize(&width, &height);
    Check(width % 4 == 0 && height % 4 == 0 && width >= 4 && height >= 4);
    Check(image.Lock());
    // The sum is never compared; it only gives the sampled pixel and offset reads a use.
    std::uint32_t sum = 0;
    for (std::uint32_t y = 0; y < height; y += 7)
        for (std::uint32_t x = 0; x < width; x += 5)
            sum += image.GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    std::uint32_t lines = 0;
    for (; image.GetGlyphCount(lines) != kNoTextLine; ++lines) {
        const std::uint32_t count = image.GetGlyphCount(lines);
        Check(count != kNoTextGlyph);
        SIZE size{};
        Check(image.GetLineSize(lines, &size) == 1);
        if (count > 0) {
            // The count itself is one past the last glyph: with 3 glyphs, index 3 must be refused
            // and index 2 must have an offset.
            Check(image.GetGlyphAdvance(lines, count) == kNoTextGlyph);
            sum += image.GetLineOffset(lines, count - 1);
        }
    }
    Check(lines >= 1);
    (void)sum;
}

} // namespace

int TextLayoutRenderTarget(const std::uint8_t* data, std::size_t size) {
    // Runs on the first call only, before any image asks for the face by name.
    static const bool registered = [] {
        gdi::RegisterScriptedFace(u"FuzzFace", FuzzFace());
        return true;
    }();
    (void)registered;
    // Bytes 0 to 9 are settings and the text starts at byte 10, so exactly ten bytes means an
    // empty text.
    if (size < 10)
        return 0;
    CTextImage image;
    image.SetFaceName(u"FuzzFace");
    image.SetTextSize(data[0] % 41, data[1] % 21);
    // One byte gives both values: 100 becomes 4 and 8.
    image.SetCellSize(data[2] % 48, data[2] / 48 * 4);
    image.SetLinePitch(static_cast<std::int8_t>(data[3]));
    image.SetRubyMode((data[4] & 1) != 0, (data[4] & 2) != 0);
    image.SetVertical((data[4] & 16) != 0);
    image.SetItalic((data[4] & 32) != 0);
    // Each offset runs from -3 to 4, so the shadow can fall on either side or vanish behind the
    // glyph.
    image.SetShadowOffset(static_cast<std::int32_t>(data[5] & 7) - 3,
                          static_cast<std::int32_t>((data[5] >> 3) & 7) - 3);
    image.SetShadowColor((data[5] & 0x40) != 0 ? 0xFF102030 : 0x00102030);
    image.SetTextGradient((data[6] & 1) != 0 ? 0xFFFFFFFF : 0x00FFFFFF, 0x80FF8000);
    static constexpr std::uint32_t kFormats[] = {PixelFormat::A8R8G8B8, PixelFormat::X8R8G8B8, PixelFormat::R5G6B5,
                                                 PixelFormat::A4R4G4B4, PixelFormat::B8G8R8,   0};
    // The top three bits also serve as the render flags, yet bits 1 to 4 still reach all six
    // formats for each flag value.
    image.SetPixelFormat(kFormats[(data[6] >> 1) % std::size(kFormats)]);
    const std::uint32_t flags = data[6] >> 5;
    // Odd widths from 1 to 511, never 0; startX can lie beyond the width.
    const std::int32_t width = 1 + data[7] * 2;
    const std::int32_t startX = data[8] % 64;
    std::u16string text;
    for (std::size_t i = 10; i + 1 < size && text.size() < kMaxTextUnits; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

    // Left uninitialised: the check below relies on LayoutText writing an empty string even when
    // it fails.
    char16_t out[kLayoutChars];
    const std::uint32_t laid =
        image.LayoutText(out, kLayoutChars, text.c_str(), &IsLineStartForbidden, &IsLineEndForbidden, width, startX);
    Check(laid == 1 || out[0] == 0);
    // The scan is bounded, so a missing terminator aborts here instead of reading past the buffer.
    std::size_t length = 0;
    while (length < kLayoutChars && out[length] != 0)
        ++length;
    Check(length < kLayoutChars);

    image.SetText(out);
    CheckRendered(image, image.Render(flags));
    if ((data[9] & 1) != 0) {
        // The text as it stands, markup and all, never laid out.
        image.SetText(text.c_str());
        // Redraw takes no flags argument, so they are set on the image first, from 0 to 127.
        image.SetDrawFlags(data[9] >> 1);
        CheckRendered(image, image.Redraw());
    }
    return 0;
}

} // namespace fuzz
