/*
 * Checks that nested initialisers share one counter, so only the first one in starts COM and only
 * the last one out ends it.
 */
#include "core/system/com_initializer.h"

#include <gtest/gtest.h>

namespace {

TEST(ComInitializerTest, NestedObjectsBeginAndEndOnce) {
    const std::uint32_t starts = GetComStartCount();
    {
        CComInitializer outer(1);
        EXPECT_TRUE(IsComInitialized());
        {
            CComInitializer inner(0);
            EXPECT_EQ(GetComInitializerCount(), 2);
        }
        EXPECT_TRUE(IsComInitialized()) << "the inner object must not end it";
    }
    EXPECT_FALSE(IsComInitialized());
    EXPECT_EQ(GetComInitializerCount(), 0);
    EXPECT_EQ(GetComStartCount(), starts + 1);

    // An unmatched uninitialise never drives the counter negative.
    UninitializeCom();
    EXPECT_EQ(GetComInitializerCount(), 0);
    // The stray call must leave exactly 0, or this object would not count as a new start.
    CComInitializer again(1);
    EXPECT_EQ(GetComStartCount(), starts + 2);
}

} // namespace
