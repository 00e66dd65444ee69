// Row loops of the one-image pixel operations: every form (per pixel, SSE2,
// AVX2 where present) against the rules written out here, over guarded
// areas of widths 1 to 19 and past the 32-byte blocks, padded pitches, and
// every byte value where a channel's result depends on that channel alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/effects/pixel_op_rows.h"
#include "image/effects/pixel_ops.h"
#include "image/surface/pixel_format.h"
#include "image/surface/pixel_op.h"

namespace {

constexpr std::uint32_t kOps[] = {PixelOp::FillKeyed, PixelOp::Add,  PixelOp::Subtract, PixelOp::Multiply,
                                  PixelOp::Sepia,     PixelOp::Gray, PixelOp::Invert,   PixelOp::Threshold};
constexpr std::uint32_t kFormats[] = {PixelFormat::A8, PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8};

// States which operation and format pairs the row loops accept. The guarded-area test skips the
// rest, and the last test checks that a sample of them is refused.
bool Serves(std::uint32_t op, std::uint32_t format) {
    if (op == PixelOp::FillKeyed)
        return format == PixelFormat::X8R8G8B8;
    if (op == PixelOp::Sepia || op == PixelOp::Gray)
        return format != PixelFormat::A8;
    return true;
}

// Forms that are not available are left out, so the tests still pass on a machine without them,
// but they check less there.
std::vector<PixelRowForm> Forms() {
    std::vector<PixelRowForm> forms;
    for (PixelRowForm f : {PixelRowForm::PerPixel, PixelRowForm::Sse2, PixelRowForm::Avx2})
        if (HasPixelRowForm(f))
            forms.push_back(f);
    return forms;
}

const char* FormName(PixelRowForm f) {
    return f == PixelRowForm::PerPixel ? "per-pixel" : f == PixelRowForm::Sse2 ? "sse2" : "avx2";
}

// p is the pixel's byte and c the value's byte for the same channel, both 0 to 255.
std::uint32_t ByteRule(std::uint32_t op, std::uint32_t p, std::uint32_t c) {
    switch (op) {
    case PixelOp::Add:
        return std::min(p + c, 255u);
    case PixelOp::Subtract:
        // The comparison comes first because the unsigned difference would wrap below zero.
        return p >= c ? p - c : 0;
    case PixelOp::Multiply:
        // Adding 255 before the division rounds up, so multiplying by 255 leaves every byte as it
        // was: (255 * 255 + 255) / 256 = 255. Multiplying by 0 still gives 0, as 255 / 256 is 0.
        return (p * c + 255) / 256;
    default: // threshold
        return p >= c ? 255 : 0;
    }
}

std::uint32_t ByteOf(std::uint32_t v, int ch) {
    return (v >> (8 * ch)) & 0xFF;
}

// The channels 0 to n-1 of p through the byte rule against the value's
// channels; the others kept.
std::uint32_t Channels(std::uint32_t op, std::uint32_t p, std::uint32_t value, int n) {
    // Starting from p is what keeps the channels from n upwards. Adding 0x00010101 to 0x80102030
    // with n = 3 gives 0x80112131.
    std::uint32_t out = p;
    for (int ch = 0; ch < n; ++ch)
        out = (out & ~(0xFFu << (8 * ch))) | ByteRule(op, ByteOf(p, ch), ByteOf(value, ch)) << (8 * ch);
    return out;
}

// One pixel (an A8 byte, or a 32-bit B, G, R, A/X pixel) by the rules.
std::uint32_t Expected(std::uint32_t op, const PixelRowArgs& a, std::uint32_t p) {
    const std::uint32_t v = a.m_value;
    // An A8 pixel is worked on with the value's top byte: for 0x9C3F80E1 that is 0x9C. No key
    // applies to this format.
    if (a.m_format == PixelFormat::A8)
        return op == PixelOp::Invert ? 255 - p : ByteRule(op, p, v >> 24);
    const bool x8 = a.m_format == PixelFormat::X8R8G8B8;
    // This match ignores the top byte of both the pixel and the key.
    const bool key24 = x8 && (p & 0xFFFFFF) == (a.m_key24 & 0xFFFFFF);
    // This match needs all 32 bits. With alpha the stored key plays no part, and the pixel left
    // alone is the one that is entirely zero.
    const bool key32 = x8 ? p == a.m_key32 : p == 0;
    switch (op) {
    case PixelOp::FillKeyed:
        // A key pixel keeps its own top byte as well, while any other pixel takes the value's
        // colour with the top byte forced to 0xFF.
        return key24 ? p : 0xFF000000u | (v & 0xFFFFFF);
    case PixelOp::Add:
    case PixelOp::Subtract:
    case PixelOp::Multiply:
        // With alpha all four channels are changed and no pixel is skipped, not even zero. Without
        // it the top byte is kept and key pixels stay as they are.
        if (!x8)
            return Channels(op, p, v, 4);
        return key32 ? p : Channels(op, p, v, 3);
    case PixelOp::Sepia:
        // The sepia and grey formulas are not written out here. These cases show that the row
        // loops agree with the single-pixel functions, not that the formulas themselves are right.
        return key32 ? p : SepiaPixel(p);
    case PixelOp::Gray:
        return key32 ? p : GrayPixel(p);
    case PixelOp::Invert:
        // The XOR flips the three colour bytes and leaves the top byte alone.
        return key32 ? p : p ^ 0xFFFFFF;
    default: // threshold
        // With alpha, the alpha byte survives and no pixel is skipped. Without it the low 24 bits
        // decide the key match, and other pixels come out with a top byte of 0xFF.
        if (!x8)
            return Channels(op, p, v, 3);
        return key24 ? p : 0xFF000000u | Channels(op, p, v, 3);
    }
}

// An area inside a larger block: guard bytes before, after and between the
// rows (the pitch is wider than a row), by default at an odd address.
struct Guarded {
    // The block owns all bytes, guards included, so copying a Guarded takes a full snapshot to
    // compare with later.
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_offset;
    std::int64_t m_pitch;
    std::int32_t m_width, m_height, m_bpp;

    Guarded(std::int32_t width, std::int32_t height, std::int32_t bpp, std::int32_t pad, std::size_t offset = 37)
        : m_offset(offset), m_pitch(width * bpp + pad), m_width(width), m_height(height), m_bpp(bpp) {
        // For 5 by 2 pixels of 4 bytes with a pad of 3, the pitch is 23 and the block holds 37 +
        // 46 + 41 = 124 bytes. The last row has its pad too.
        m_bytes.resize(m_offset + static_cast<std::size_t>(m_pitch) * height + 41);
    }
    // The area points into m_bytes, so it must not outlive this object or a resize.
    PixelArea Area() { return PixelArea{m_bytes.data() + m_offset, m_pitch, m_width, m_height}; }
    std::size_t At(std::int32_t x, std::int32_t y) const {
        return m_offset + static_cast<std::size_t>(y * m_pitch + x * m_bpp);
    }
    std::uint32_t Get(std::int32_t x, std::int32_t y) const {
        std::uint32_t v = 0;
        for (std::int32_t i = 0; i < m_bpp; ++i)
            v |= static_cast<std::uint32_t>(m_bytes[At(x, y) + i]) << (8 * i);
        return v;
    }
    // Only the low m_bpp bytes are stored, so an A8 pixel takes just the lowest byte of an edge
    // value.
    void Set(std::int32_t x, std::int32_t y, std::uint32_t v) {
        for (std::int32_t i = 0; i < m_bpp; ++i)
            m_bytes[At(x, y) + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Splits the index into a row and a byte within the row. With a pitch of 23 and 20 bytes of
    // pixels, bytes 20 to 22 of each row count as guards, and so does everything from row m_height
    // on.
    bool Inside(std::size_t i) const {
        if (i < m_offset)
            return false;
        const std::int64_t rel = static_cast<std::int64_t>(i - m_offset);
        return rel / m_pitch < m_height && rel % m_pitch < m_width * m_bpp;
    }
};

// Pixels that meet the rules' edges: keys (whole and low 24 bits), the
// value's own channels (threshold equality), saturation ends.
std::vector<std::uint32_t> EdgePixels(const PixelRowArgs& a) {
    // Flipping the key's top byte gives a pixel that matches on 24 bits but not on 32, which tells
    // the two key rules apart. The value plus and minus 0x01010101 lands just beside the
    // threshold: 0x9C3F80E1 gives 0x9B3E7FE0 below it.
    return {0u,
            0xFFFFFFFFu,
            0x00FFFFFFu,
            0xFF000000u,
            a.m_key32,
            a.m_key32 ^ 0xFF000000u,
            a.m_key24,
            a.m_key24 | 0xFF000000u,
            a.m_value,
            a.m_value - 0x01010101u,
            a.m_value + 0x01010101u,
            0x80808080u,
            0x7F7F7F7Fu,
            0x01000000u};
}

// One run over a w x 3 area of random bytes, a third of its pixels edge
// values: every pixel by the rules, every guard byte as it was.
void CheckGuardedRun(PixelRowForm form, std::uint32_t op, const PixelRowArgs& args, std::int32_t w, std::int32_t pad,
                     std::size_t offset, std::mt19937& rng) {
    const std::int32_t bpp = args.m_format == PixelFormat::A8 ? 1 : 4;
    const std::vector<std::uint32_t> edges = EdgePixels(args);
    Guarded g(w, 3, bpp, pad, offset);
    // The guards get random bytes too, so a stray write of some fixed value is unlikely to go
    // unnoticed.
    for (auto& b : g.m_bytes)
        b = static_cast<std::uint8_t>(rng());
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            if (rng() % 3 == 0)
                g.Set(x, y, edges[rng() % edges.size()]);
    // The run works in place, so the input pixels have to be saved before it.
    const Guarded before = g;
    ASSERT_TRUE(RunPixelRows(form, op, args, g.Area()));
    const std::string where = std::string(FormName(form)) + " format " + std::to_string(args.m_format) + " op " +
                              std::to_string(op) + " value " + std::to_string(args.m_value) + " w " +
                              std::to_string(w) + " pad " + std::to_string(pad) + " offset " + std::to_string(offset);
    for (std::int32_t y = 0; y < 3; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t in = before.Get(x, y);
            // For A8 the mask cuts the expected value to the one byte that Get returns; 32-bit
            // pixels are compared whole.
            ASSERT_EQ(g.Get(x, y), Expected(op, args, in) & (bpp == 1 ? 0xFFu : ~0u))
                << where << " in " << std::hex << in << std::dec << " at " << x << "," << y;
        }
    }
    for (std::size_t i = 0; i < g.m_bytes.size(); ++i) {
        if (!g.Inside(i)) {
            ASSERT_EQ(g.m_bytes[i], before.m_bytes[i]) << where << " guard byte " << i;
        }
    }
}

TEST(PixelOpRowsTest, EveryFormFollowsTheRulesOverGuardedAreas) {
    // The fixed seed gives the same sequence on every run with the same forms, so a failure can be
    // repeated.
    std::mt19937 rng(35);
    std::vector<std::int32_t> widths;
    for (std::int32_t w = 1; w <= 19; ++w)
        widths.push_back(w);
    // A 32-byte block holds 32 A8 pixels or 8 pixels of 32 bits. Widths at and around such
    // multiples exercise rows with no remainder as well as those with a short or long one.
    for (std::int32_t w : {31, 32, 33, 47, 48, 49, 67, 95, 131})
        widths.push_back(w);
    for (PixelRowForm form : Forms()) {
        for (std::uint32_t format : kFormats) {
            for (std::uint32_t op : kOps) {
                if (!Serves(op, format))
                    continue;
                for (std::uint32_t value : {0x9C3F80E1u, 0u, 0xFFFFFFFFu, 0x80808080u, 0x00FF00FFu}) {
                    // The native key's top byte differs from the stored key's.
                    const PixelRowArgs args{format, value, 0x00FF00u | (static_cast<std::uint32_t>(rng()) << 24),
                                            0xFF00FF00u};
                    // Odd and pixel-aligned starts; pads that move each
                    // row's start against the 32-byte boundaries.
                    for (std::int32_t w : widths)
                        for (std::int32_t pad : {0, 5, 12, 19})
                            for (std::size_t offset : {std::size_t{37}, std::size_t{36}, std::size_t{64}})
                                CheckGuardedRun(form, op, args, w, pad, offset, rng);
                    // A failed ASSERT inside CheckGuardedRun returns only from that function, so
                    // the test has to stop itself here.
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Add, subtract, multiply and threshold act per byte: every pixel byte
// against every value byte, in each channel's lane.
TEST(PixelOpRowsTest, ByteRulesHoldForEveryByteAndValue) {
    // With c = 0 the value is 0xC0804000, so a loop that mixes up its lanes gives wrong results.
    for (PixelRowForm form : Forms()) {
        for (std::uint32_t format : kFormats) {
            const std::int32_t bpp = format == PixelFormat::A8 ? 1 : 4;
            for (std::uint32_t op : {PixelOp::Add, PixelOp::Subtract, PixelOp::Multiply, PixelOp::Threshold}) {
                for (std::uint32_t c = 0; c < 256; ++c) {
                    // Channel k of the value is c + 64k, so the lanes see
                    // different values; pixel byte k runs through all bytes.
                    const std::uint32_t value =
                        (c & 0xFF) | ((c + 64) & 0xFF) << 8 | ((c + 128) & 0xFF) << 16 | ((c + 192) & 0xFF) << 24;
                    // A key that no pixel below has.
                    const PixelRowArgs args{format, value, 0x010203u, 0x01010203u};
                    Guarded g(256, 1, bpp, 3);
                    // The XOR makes the third byte differ from the others, yet it still takes all
                    // 256 values: x = 0x12 gives 0x12471212. The two lowest bytes stay equal,
                    // while the key has 0x03 and 0x02 there, so no pixel can match it.
                    for (std::int32_t x = 0; x < 256; ++x)
                        g.Set(x, 0, static_cast<std::uint32_t>(x) * 0x01010101u ^ 0x00550000u);
                    const Guarded before = g;
                    ASSERT_TRUE(RunPixelRows(form, op, args, g.Area()));
                    for (std::int32_t x = 0; x < 256; ++x) {
                        const std::uint32_t in = before.Get(x, 0);
                        ASSERT_EQ(g.Get(x, 0), Expected(op, args, in) & (bpp == 1 ? 0xFFu : ~0u))
                            << FormName(form) << " format " << format << " op " << op << " value " << std::hex << value
                            << " in " << in;
                    }
                }
            }
        }
    }
}

// Sepia and grey weigh all three colour channels: a grid of channel values
// with the ends and midpoints, and random colours.
TEST(PixelOpRowsTest, LumaRulesOverAGridOfColours) {
    // Sixteen levels in three channels under three top bytes make 12288 pixels, to which 20000
    // random ones are added.
    const std::uint32_t levels[] = {0, 1, 2, 3, 63, 64, 100, 127, 128, 129, 191, 200, 252, 253, 254, 255};
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t a : {0u, 0x80u, 0xFFu})
        for (std::uint32_t r : levels)
            for (std::uint32_t g : levels)
                for (std::uint32_t b : levels)
                    pixels.push_back(a << 24 | r << 16 | g << 8 | b);
    std::mt19937 rng(8);
    for (int i = 0; i < 20000; ++i)
        pixels.push_back(static_cast<std::uint32_t>(rng()));
    // All 32288 pixels form one row, a whole number of 32-byte blocks. Remainders are left to the
    // guarded-area test.
    const auto width = static_cast<std::int32_t>(pixels.size());
    for (PixelRowForm form : Forms()) {
        for (std::uint32_t format : {PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8}) {
            for (std::uint32_t op : {PixelOp::Sepia, PixelOp::Gray}) {
                // The value is 0 because neither rule reads it. A pixel that happens to equal the
                // key is covered, since Expected applies the same skip.
                const PixelRowArgs args{format, 0, 0x123456u, 0xFF123456u};
                Guarded g(width, 1, 4, 0);
                for (std::int32_t x = 0; x < width; ++x)
                    g.Set(x, 0, pixels[static_cast<std::size_t>(x)]);
                ASSERT_TRUE(RunPixelRows(form, op, args, g.Area()));
                for (std::int32_t x = 0; x < width; ++x) {
                    const std::uint32_t in = pixels[static_cast<std::size_t>(x)];
                    ASSERT_EQ(g.Get(x, 0), Expected(op, args, in))
                        << FormName(form) << " format " << format << " op " << op << " in " << std::hex << in;
                }
            }
        }
    }
}

// Inverting twice restores a pixel unless the first pass turns it into the one that is skipped.
// With this key 0xFFFF00FF would become 0xFF00FF00 and stay so, and with alpha 0x00FFFFFF would
// become 0. The random bytes have to miss those pixels, so take care when changing the seed or the
// widths.
TEST(PixelOpRowsTest, InvertTwiceRestoresInEveryForm) {
    std::mt19937 rng(4);
    for (PixelRowForm form : Forms()) {
        for (std::uint32_t format : kFormats) {
            const std::int32_t bpp = format == PixelFormat::A8 ? 1 : 4;
            const PixelRowArgs args{format, 0, 0xFF00FFu, 0xFF00FF00u};
            for (std::int32_t w : {1, 3, 4, 5, 8, 15, 16, 17, 19, 40}) {
                Guarded g(w, 4, bpp, 7);
                for (auto& b : g.m_bytes)
                    b = static_cast<std::uint8_t>(rng());
                const std::vector<std::uint8_t> original = g.m_bytes;
                ASSERT_TRUE(RunPixelRows(form, PixelOp::Invert, args, g.Area()));
                // Without this check a loop that does nothing would pass the test.
                EXPECT_NE(g.m_bytes, original) << FormName(form) << " w " << w;
                ASSERT_TRUE(RunPixelRows(form, PixelOp::Invert, args, g.Area()));
                // The whole block is compared, so the guard bytes must survive both passes too.
                EXPECT_EQ(g.m_bytes, original) << FormName(form) << " format " << format << " w " << w;
            }
        }
    }
}

TEST(PixelOpRowsTest, RefusesWhatTheLoopsDoNotServe) {
    EXPECT_TRUE(HasPixelRowForm(PixelRowForm::PerPixel));
    // The form named as best must be one that can actually run.
    EXPECT_TRUE(HasPixelRowForm(BestPixelRowForm()));
    struct Case {
        std::uint32_t m_op, m_format;
    };
    const Case cases[] = {
        {PixelOp::Sepia, PixelFormat::A8},          {PixelOp::Gray, PixelFormat::A8},
        {PixelOp::FillKeyed, PixelFormat::A8},      {PixelOp::FillKeyed, PixelFormat::A8R8G8B8},
        {PixelOp::YuvBlend, PixelFormat::A8R8G8B8}, {PixelOp::AlphaLevels, PixelFormat::A8R8G8B8},
        {PixelOp::Fill, PixelFormat::X8R8G8B8},     {PixelOp::Add, PixelFormat::R5G6B5},
        {PixelOp::Invert, PixelFormat::B8G8R8},     {14, PixelFormat::X8R8G8B8},
    };
    for (PixelRowForm form : Forms()) {
        for (const Case& c : cases) {
            // Four bytes per pixel is the widest format here, so a form that wrongly accepts a
            // narrower one still stays inside the block and fails by its result.
            Guarded g(5, 2, 4, 3);
            std::fill(g.m_bytes.begin(), g.m_bytes.end(), std::uint8_t{0x5A});
            const std::vector<std::uint8_t> original = g.m_bytes;
            EXPECT_FALSE(RunPixelRows(form, c.m_op, PixelRowArgs{c.m_format, 0x80808080u, 0, 0}, g.Area()))
                << FormName(form) << " op " << c.m_op << " format " << c.m_format;
            // A refusal has to come before the first write, so not one byte may change.
            EXPECT_EQ(g.m_bytes, original);
        }
    }
}

} // namespace
