// Cursor resources of the program: a registered ".cur" image loads by id
// from the program's module and belongs to the caller; an id it does not
// hold, a damaged resource and a null instance's unknown number give null.

#include <gtest/gtest.h>

#include <vector>

#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/window/cursor_file.h"
#include "platform/window/window.h"
#include "tests/fixtures/cursors/cursor_file_writer.h"

namespace {

using namespace platform::window;

// A one-image cursor file; the 64 pixels fill its 8 by 8 square.
std::vector<std::uint8_t> ResourceCursorBytes() {
    fixtures::CursorEntry entry;
    entry.width = 8;
    entry.height = 8;
    entry.hotspotX = 3;
    entry.hotspotY = 4;
    entry.pixels.assign(64, 0xFF808080);
    return fixtures::WriteCursorFile({entry});
}

TEST(ResourceCursorTest, TheProgramsCursorResourcesLoadByIdAndBelongToTheCaller) {
    // Static because registration takes a bare pointer and a size: the bytes stay in place after
    // the test ends.
    static const std::vector<std::uint8_t> good = ResourceCursorBytes();
    // Ten bytes hold the 6-byte header but break off inside the first 16-byte directory entry.
    static const std::vector<std::uint8_t> damaged(good.begin(), good.begin() + 10);
    ASSERT_TRUE(platform::resource::RegisterResource(kCursorResourceType, 0x1201, good.data(),
                                                     static_cast<std::uint32_t>(good.size())));
    ASSERT_TRUE(platform::resource::RegisterResource(kCursorResourceType, 0x1202, damaged.data(),
                                                     static_cast<std::uint32_t>(damaged.size())));
    // A null name asks for the running program's own module, the instance its resources load from.
    const auto program = reinterpret_cast<HANDLE_VALUE>(platform::module::GetModuleHandleW(nullptr));
    ASSERT_NE(program, 0u);

    // The id travels in the pointer argument as a small integer, not as the address of a name.
    HCURSOR cursor =
        LoadImageW(program, reinterpret_cast<const char16_t*>(std::uintptr_t{0x1201}), IMAGE_CURSOR, 0, 0, 0);
    ASSERT_NE(cursor, nullptr);
    const CursorShape* shape = GetCursorShape(cursor);
    ASSERT_NE(shape, nullptr);
    // No system id: this shape came from the resource.
    EXPECT_EQ(shape->systemId, 0u);
    EXPECT_TRUE(DestroyCursor(cursor)) << "the caller's to destroy";

    EXPECT_EQ(LoadCursorW(program, 0x1202), nullptr) << "damaged";
    EXPECT_EQ(LoadCursorW(program, 0x1203), nullptr) << "not held";
    // The same number loaded above with the program's instance; a null instance looks among the
    // system cursors instead.
    EXPECT_EQ(LoadCursorW(0, 0x1201), nullptr) << "no system cursor of that number";
    HCURSOR arrow = LoadCursorW(0, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(DestroyCursor(arrow)) << "the shared arrow stays";
}

} // namespace
