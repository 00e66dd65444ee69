// Relative paths that must stay below the folder they are joined to.

#include <gtest/gtest.h>

#include "platform/os/file.h"

namespace {

using platform::os::IsContainedSubPath;

// A ".." is refused as a whole component, split at either slash, so "a..b" and "..c" are plain
// names. Depth does not excuse it: "shaders/.." ends at the folder itself and still fails, as do
// rooted and drive paths.
TEST(ContainedPathTest, RelativeNamesStayAndEscapesDoNot) {
    EXPECT_TRUE(IsContainedSubPath(u""));
    EXPECT_TRUE(IsContainedSubPath(u"shader.pso"));
    EXPECT_TRUE(IsContainedSubPath(u"data\\shaders/plain.psh"));
    EXPECT_TRUE(IsContainedSubPath(u"a..b\\..c"));
    EXPECT_FALSE(IsContainedSubPath(u"/etc/shader.pso"));
    EXPECT_FALSE(IsContainedSubPath(u"\\shader.pso"));
    EXPECT_FALSE(IsContainedSubPath(u"C:\\shader.pso"));
    EXPECT_FALSE(IsContainedSubPath(u".."));
    EXPECT_FALSE(IsContainedSubPath(u"../shader.pso"));
    EXPECT_FALSE(IsContainedSubPath(u"shaders\\..\\..\\shader.pso"));
    EXPECT_FALSE(IsContainedSubPath(u"shaders/.."));
}

} // namespace
