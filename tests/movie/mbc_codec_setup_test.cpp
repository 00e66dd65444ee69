// Choosing the MBC codec objects for a format word: defaults, layouts,
// alpha per output format, filters and the refusals.
#include "movie/mbc/mbc_codec_setup.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// Checks which objects CreateMbcCodecSet puts into an MbcCodecSet for a format word, and which
// inputs it turns down. The word is read in fields: the low byte gives layout and alpha, bits 12
// to 15 the method, bits 16, 20 and 21 steer filter and stage, and the top four bits pick the
// output format. The tests compare the rewritten word, probe concrete classes with dynamic_cast
// and run the chosen converter to see its alpha mask.
TEST(MbcCodecSetupTest, LayoutsAndDefaults) {
    struct Case {
        std::uint32_t format;
        std::uint32_t blocks;  // per macroblock
        bool rgb;              // RGB converter
        std::uint32_t working; // working format
    };
    const Case cases[] = {
        {0x20000000, 6, false, 0x20002003},  // layout byte 0 as 4:2:0, method 0 as 2
        {0x20001010, 12, true, 0x20001010},  // layout 16: 4:4:4, RGB
        {0x30001050, 16, true, 0x30001050},  // with alpha in output format 3
        {0x20001050, 12, true, 0x20001010},  // output 2 drops the alpha plane
        {0x10002042, 8, false, 0x10002002},  // 4:2:2, 24-bit
        {0x30002043, 10, false, 0x30002043}, // 4:2:0 with alpha
        {0x30002001, 12, false, 0x30002001}, // layout 1: 4:4:4 YCbCr
    };
    for (const Case& c : cases) {
        MbcCodecSet set;
        // 40 x 20 is padded to whole 16-pixel macroblocks, 48 x 32, hence the 3 columns and 2 rows
        // below.
        ASSERT_TRUE(CreateMbcCodecSet(true, 40, 20, c.format, 0x20, &set)) << std::hex << c.format;
        EXPECT_EQ(set.format, c.working) << std::hex << c.format;
        // Four luma blocks plus chroma: 2 for 4:2:0, 4 for 4:2:2, 8 for 4:4:4. Alpha adds 4, so
        // 0x30002043 gives 4 + 2 + 4 = 10.
        EXPECT_EQ(set.coder->GetBlocksPerMacroblock(), c.blocks) << std::hex << c.format;
        const bool rgb = dynamic_cast<CMbcRgb24Converter*>(set.converter.get()) != nullptr ||
                         dynamic_cast<CMbcRgb32Converter*>(set.converter.get()) != nullptr;
        EXPECT_EQ(rgb, c.rgb) << std::hex << c.format;
        EXPECT_EQ(set.width16, 48u);
        EXPECT_EQ(set.height16, 32u);
        std::uint32_t columns = 0, rows = 0;
        set.frame->GetMacroblockCounts(&columns, &rows);
        EXPECT_EQ(columns, 3u);
        EXPECT_EQ(rows, 2u);
    }
}

TEST(MbcCodecSetupTest, StagesFiltersAndAlphaMask) {
    MbcCodecSet set;
    ASSERT_TRUE(CreateMbcCodecSet(true, 16, 16, 0x30002043, 0, &set));
    EXPECT_NE(dynamic_cast<CFixedDctStage*>(set.stage.get()), nullptr);
    EXPECT_NE(dynamic_cast<CMbcBlockEdgeFilter*>(set.filter.get()), nullptr);
    // Alpha passes through: the mask is 0.
    std::uint32_t picture[16 * 16] = {};
    picture[0] = 0x40800080; // alpha 0x40, Y 128, Cb 0, Cr 128
    std::uint32_t out = 0;
    set.converter->RowOut(&out, picture, 1);
    EXPECT_EQ(out >> 24, 0x40u);
    // The set is reused, so a successful call must replace the earlier objects. Without the 0x40
    // layout bit alpha is forced to 0xFF, even in output format 3.
    ASSERT_TRUE(CreateMbcCodecSet(true, 16, 16, 0x30212003, 0, &set));
    EXPECT_NE(dynamic_cast<CFloatDctStage*>(set.stage.get()), nullptr);
    EXPECT_NE(dynamic_cast<CMbcNoFilter*>(set.filter.get()), nullptr); // bit 16
    set.converter->RowOut(&out, picture, 1);
    EXPECT_EQ(out >> 24, 0xFFu);
    ASSERT_TRUE(CreateMbcCodecSet(true, 16, 16, 0x20001010, 0, &set));
    EXPECT_NE(dynamic_cast<CDeltaStage*>(set.stage.get()), nullptr);
    EXPECT_NE(dynamic_cast<CMbcNoFilter*>(set.filter.get()), nullptr); // method 1
    // With false as first argument, clear stage bits select the float stage instead of the fixed
    // one.
    ASSERT_TRUE(CreateMbcCodecSet(false, 16, 16, 0x20002003, 0, &set));
    EXPECT_NE(dynamic_cast<CFloatDctStage*>(set.stage.get()), nullptr);
    ASSERT_TRUE(CreateMbcCodecSet(false, 16, 16, 0x20102003, 0, &set));
    EXPECT_NE(dynamic_cast<CFixedDctDualStage*>(set.stage.get()), nullptr);
}

TEST(MbcCodecSetupTest, Refusals) {
    // Zero or oversized dimensions come first, then method 3, output formats 0 and 4, and the
    // layout bytes 0x04, 0x13 and 0x80.
    const struct {
        std::uint32_t width, height, format;
    } cases[] = {
        {0, 16, 0x20002003},  {16, 0, 0x20002003},  {8193, 16, 0x20002003}, {16, 8193, 0x20002003},
        {16, 16, 0x20003003}, {16, 16, 0x00002003}, {16, 16, 0x40002003},   {16, 16, 0x20002004},
        {16, 16, 0x20002013}, {16, 16, 0x20002080},
    };
    for (const auto& c : cases) {
        MbcCodecSet set;
        EXPECT_FALSE(CreateMbcCodecSet(true, c.width, c.height, c.format, 0, &set)) << std::hex << c.format;
        EXPECT_EQ(set.coder, nullptr);
    }
    EXPECT_FALSE(CreateMbcCodecSet(true, 16, 16, 0x20002003, 0, nullptr));
    MbcCodecSet set;
    // 8192 is the inclusive limit for both dimensions; 8193 is refused above.
    EXPECT_TRUE(CreateMbcCodecSet(true, 8192, 8192, 0x20002003, 0, &set));
}

} // namespace
