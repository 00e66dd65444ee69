// Row kernels called directly: empty extents, and the block copy with
// contiguous and padded rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "image/blit/blend_rows.h"
#include "image/blit/copy_rows.h"

namespace {

using Kernel =
    std::function<void(std::uint8_t*, const std::uint8_t*, std::int64_t, std::int64_t, std::int32_t, std::int32_t)>;

// Brings every kernel to one signature: destination, source, their two pitches, width, height. The
// lambdas fix the extra arguments to arbitrary values, which is enough for a test that expects no
// write at all. A new kernel has to be added here to be covered.
std::vector<Kernel> AllKernels() {
    return {
        CopyRows32,
        CopyRowsAlphaToArgb,
        CopyRowsArgbToAlpha,
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) { CopyRowsKeyed32(d, s, dp, sp, w, h, 0x11223344u); },
        BlendRowsAlphaOverOpaque,
        BlendRowsAlphaOverAlpha,
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) {
            BlendRowsAlphaOpacityOverOpaque(d, s, dp, sp, w, h, 9);
        },
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) { BlendRowsAlphaOpacityOverAlpha(d, s, dp, sp, w, h, 9); },
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) { BlendRowsAlphaOffsetOverOpaque(d, s, dp, sp, w, h, 5); },
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) { BlendRowsAlphaOffsetOverAlpha(d, s, dp, sp, w, h, 5); },
        [](auto d, auto s, auto dp, auto sp, auto w, auto h) { BlendRowsKeyedOpacity32(d, s, dp, sp, w, h, 0, 77); },
    };
}

// The kernels are called without the clipping that normally precedes them, so they must cope with
// zero and negative extents themselves.
TEST(BlitKernelsTest, EmptyExtentsWriteNothing) {
    std::vector<std::uint8_t> source(64 * 4, 0x5A);
    for (const Kernel& kernel : AllKernels())
        for (auto [w, h] : {std::pair{0, 3}, {4, 0}, {4, -1}, {-4, 2}}) {
            // The fill differs from the source's 0x5A, so a copied byte would show.
            std::vector<std::uint8_t> dest(64 * 4, 0xC3);
            kernel(dest.data(), source.data(), 32, 32, w, h);
            EXPECT_EQ(dest, std::vector<std::uint8_t>(64 * 4, 0xC3)) << w << "x" << h;
        }
}

// With pad 0 the rows form one contiguous block; with pad 20 each row ends in bytes that the copy
// must leave alone.
TEST(BlitKernelsTest, BlockCopyContiguousOrByRows) {
    for (std::int32_t side : {3, 64, 512, 600}) {
        SCOPED_TRACE(side);
        for (std::int64_t pad : {0, 20}) {
            const std::int64_t pitch = side * 4 + pad;
            std::vector<std::uint8_t> source(static_cast<std::size_t>(pitch * side));
            // The i / 251 term breaks the 256-byte period of i * 7. Without it every unpadded row
            // at side 64, which is 256 bytes long, would be identical and a row mix-up would pass.
            for (std::size_t i = 0; i < source.size(); ++i)
                source[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
            std::vector<std::uint8_t> dest(source.size(), 0xEE);
            CopyRows32(dest.data(), source.data(), pitch, pitch, side, side);
            for (std::int32_t y = 0; y < side; ++y) {
                const std::size_t row = static_cast<std::size_t>(y * pitch);
                ASSERT_EQ(std::memcmp(dest.data() + row, source.data() + row, static_cast<std::size_t>(side) * 4), 0);
                for (std::int64_t p = 0; p < pad; ++p)
                    ASSERT_EQ(dest[row + static_cast<std::size_t>(side * 4 + p)], 0xEE);
            }
        }
    }
}

} // namespace
