#include <gtest/gtest.h>

#include <set>

#include "core/random/system_random.h"

TEST(SystemRandomTest, DrawsVaryAndStateIsEmpty) {
    CSystemRandom random;
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        seen.insert(random.Next32());
    }
    // 64 draws of 32 bits colliding down to a handful would mean a broken source.
    EXPECT_GT(seen.size(), 60u);
    random.Seed(1); // no effect on a system source
    EXPECT_NE(random.Next64(), random.Next64());
    EXPECT_EQ(random.GetStateSize(), 0u);
    unsigned char state[4];
    EXPECT_FALSE(random.SaveState(state, sizeof state));
    EXPECT_FALSE(random.LoadState(state, sizeof state));
    EXPECT_LT(random.NextBelow32(10), 10u);
}
