// CGuiObject: size, exclude rectangle, the hit rule and the answers every
// GUI object gives to QueryInterface.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "gui/object/focus_item.h"
#include "image/surface/memory_image.h"
#include "scene/drawables/gui_object.h"

namespace {

// A control with a focus part, as push buttons have.
class CTestControl : public CGuiObject, public CFocusItem {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    // The control's own id is answered first, and only with a place to store the result. A null
    // out falls through to the shared helper, which returns E_POINTER for it.
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out != nullptr && id == InterfaceId::PushButton) {
            *out = this;
            return S_OK;
        }
        return QueryGuiObjectInterface(id, out, static_cast<CFocusItem*>(this));
    }
    std::uint32_t UpdateHover() override { return 1; }
    bool CanFocus() override { return IsActive() != 0; }
    bool IsMousePushed() override { return false; }
    bool IsKeyPushed() override { return false; }

    using CGuiObject::SetKnownSize;
};

// A GUI object without a focus part.
class CTestPlainObject : public CGuiObject {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override { return QueryGuiObjectInterface(id, out, nullptr); }
};

TEST(GuiObject, ANewObjectHasNoSizeAndIsNeverHit) {
    CTestControl c;
    std::int32_t w = 123, h = 456;
    // Without a size the call fails and leaves the outputs untouched, so callers must check the
    // answer before using them.
    EXPECT_FALSE(c.GetSize(&w, &h));
    EXPECT_EQ(w, 123);
    EXPECT_EQ(h, 456);
    EXPECT_FALSE(c.HitTest(0, 0));
    EXPECT_FALSE(c.HitTest(-1, -1));
    RECT r{};
    EXPECT_EQ(c.GetRect(&r), 0u);
    EXPECT_EQ(c.GetDestSize(), nullptr);
}

TEST(GuiObject, AKnownSizeIsTheDestinationSize) {
    CTestControl c;
    c.SetKnownSize(30, 20);
    c.SetPosition(5, 6);
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(c.GetSize(&w, &h));
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    RECT r{};
    ASSERT_EQ(c.GetRect(&r), 1u);
    // Right and bottom are position plus size, 5 + 30 and 6 + 20, and lie just outside the object.
    EXPECT_EQ(r.right, 35);
    EXPECT_EQ(r.bottom, 26);
    // A size change through the draw status is the object's size.
    const SIZE bigger{40, 50};
    // There is one size only: SetDestSize changes what GetSize returns.
    EXPECT_EQ(c.SetDestSize(&bigger), 1u);
    EXPECT_TRUE(c.GetSize(&w, &h));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 50);
    // Either value negative: no size.
    const SIZE half{10, -1};
    c.SetDestSize(&half);
    EXPECT_FALSE(c.GetSize(&w, &h));
}

TEST(GuiObject, SetExcludeRectStoresOnlyProperRectanglesAndLeavesDirtyAlone) {
    CMemoryImage image;
    CTestControl c;
    // Drawing clears the dirty mark. Without this the final check could not tell whether
    // SetExcludeRect had set it.
    c.Draw(image);
    ASSERT_EQ(c.IsDirty(), 0u);

    const RECT good{1, 2, 3, 4};
    EXPECT_EQ(c.SetExcludeRect(&good), 1u);
    EXPECT_EQ(c.GetExcludeRect().right, 3);

    // In order: no width, no height, left beyond right, top beyond bottom.
    const RECT bad[] = {{3, 2, 3, 4}, {1, 4, 3, 4}, {5, 0, 1, 1}, {0, 9, 1, 1}};
    for (const RECT& r : bad) {
        // Puts a proper rectangle back before each try, so the zeros found afterwards must come
        // from this call and not from the one before.
        c.SetExcludeRect(&good);
        // An improper rectangle is not an error: the call answers 1 and stores an empty one
        // instead.
        EXPECT_EQ(c.SetExcludeRect(&r), 1u);
        const RECT& stored = c.GetExcludeRect();
        // The OR of the four edges is 0 only when each of them is 0.
        EXPECT_EQ(stored.left | stored.top | stored.right | stored.bottom, 0);
    }
    c.SetExcludeRect(&good);
    EXPECT_EQ(c.SetExcludeRect(nullptr), 1u);
    EXPECT_EQ(c.GetExcludeRect().right, 0);
    EXPECT_EQ(c.IsDirty(), 0u);
}

TEST(GuiObject, HitRule) {
    struct Case {
        std::int32_t x, y, w, h;
        // Relative to the object's corner, unlike the tested point, which is in the same
        // coordinates as the position.
        RECT exclude;
        std::int32_t px, py;
        bool hit;
        const char* what;
    };
    // An empty rectangle excludes nothing, as SetExcludeRect stores zeros for it.
    const RECT none{0, 0, 0, 0};
    // With the object at (10, 20), the exclude rectangle {5, 5, 10, 10} covers x 15 to 19 and y 25
    // to 29. So (19, 29) misses while (20, 25) hits. In the wrapping case the point is taken
    // relative to the corner in 32 bits, which gives 1 and falls inside the width of 10.
    const Case cases[] = {
        {10, 20, 30, 40, none, 10, 20, true, "top-left corner"},
        {10, 20, 30, 40, none, 39, 59, true, "bottom-right pixel"},
        {10, 20, 30, 40, none, 40, 30, false, "right edge is outside"},
        {10, 20, 30, 40, none, 20, 60, false, "bottom edge is outside"},
        {10, 20, 30, 40, none, 9, 30, false, "left of the object"},
        {10, 20, 30, 40, none, 20, 19, false, "above the object"},
        {-50, -60, 10, 10, none, -45, -55, true, "negative position"},
        {-50, -60, 10, 10, none, -40, -55, false, "negative position, right edge"},
        {10, 20, -1, 40, none, 10, 20, false, "width -1"},
        {10, 20, 30, -1, none, 10, 20, false, "height -1"},
        {10, 20, 0, 0, none, 10, 20, false, "empty size"},
        {10, 20, 30, 40, {5, 5, 10, 10}, 15, 25, false, "inside the exclude rectangle"},
        {10, 20, 30, 40, {5, 5, 10, 10}, 19, 29, false, "exclude bottom-right pixel"},
        {10, 20, 30, 40, {5, 5, 10, 10}, 20, 25, true, "exclude right edge is outside it"},
        {10, 20, 30, 40, {5, 5, 10, 10}, 14, 25, true, "left of the exclude rectangle"},
        {10, 20, 30, 40, {0, 0, 30, 40}, 25, 35, false, "exclude covers the object"},
        {10, 20, 30, 40, {-20, -20, -5, -5}, 0, 5, false, "exclude at negative coordinates"},
        {10, 20, 30, 40, {-20, -20, -5, -5}, 10, 20, true, "exclude at negative coordinates keeps the corner"},
        {10, 20, 30, 40, {-20, -20, -5, 50}, 20, 30, true, "right < 0: the exclude rectangle is ignored"},
        {10, 20, 30, 40, {-5, -5, 5, 5}, 12, 22, false, "exclude across the origin"},
        {10, 20, 30, 40, {-5, -5, 5, 5}, 16, 22, true, "beside an exclude across the origin"},
        {INT_MAX, 0, 10, 10, none, INT_MIN, 0, true, "difference wraps: INT_MIN - INT_MAX = 1"},
        {0, 0, 10, 10, none, INT_MIN, 0, false, "far left"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so no size or exclude rectangle carries over.
        CTestControl o;
        o.SetKnownSize(c.w, c.h);
        o.SetPosition(c.x, c.y);
        o.SetExcludeRect(&c.exclude);
        EXPECT_EQ(o.HitTest(c.px, c.py), c.hit) << c.what;
    }
}

TEST(GuiObject, QueryInterfaceAnswersTheObjectItsStatusAndItsFocusPart) {
    CTestControl c;
    void* out = nullptr;
    ASSERT_EQ(c.QueryInterface(InterfaceId::Any, &out), S_OK);
    // The result travels as a void pointer, so each check names the exact base whose address is
    // expected. A caller has to cast back to that same type.
    EXPECT_EQ(out, static_cast<IDrawable*>(&c));
    ASSERT_EQ(c.QueryInterface(InterfaceId::Drawable2D, &out), S_OK);
    EXPECT_EQ(out, static_cast<CDrawable2D*>(&c));
    ASSERT_EQ(c.QueryInterface(InterfaceId::GuiObject, &out), S_OK);
    EXPECT_EQ(out, static_cast<CGuiObject*>(&c));
    ASSERT_EQ(c.QueryInterface(InterfaceId::PushButton, &out), S_OK);
    EXPECT_EQ(out, &c);

    ASSERT_EQ(c.QueryInterface(InterfaceId::DrawStatus2D, &out), S_OK);
    EXPECT_EQ(out, static_cast<CDrawStatus2D*>(&c));
    // The draw status is a base at another address than the object itself. The call through the
    // returned pointer shows that it reaches this object's own position.
    EXPECT_NE(out, static_cast<void*>(&c));
    static_cast<CDrawStatus2D*>(out)->SetPosition(7, 8);
    EXPECT_EQ(c.GetX(), 7);

    ASSERT_EQ(c.QueryInterface(InterfaceId::FocusItem, &out), S_OK);
    EXPECT_EQ(out, static_cast<CFocusItem*>(&c));
    // The same holds for the focus part: using the object's address as a CFocusItem would work on
    // the wrong memory.
    EXPECT_NE(out, static_cast<void*>(&c));
    static_cast<CFocusItem*>(out)->SetFocus(1);
    EXPECT_EQ(c.IsFocused(), 1u);
}

TEST(GuiObject, QueryInterfaceRefusals) {
    CTestControl c;
    EXPECT_EQ(c.QueryInterface(InterfaceId::DrawStatus2D, nullptr), E_POINTER);
    // This id takes the control's own branch, which must not write through a null pointer.
    EXPECT_EQ(c.QueryInterface(InterfaceId::PushButton, nullptr), E_POINTER);
    // A known starting value, so the loop can show that a refusal does not write to the output.
    void* out = &c;
    const std::uint32_t others[] = {0, 4, 5, 8, 13, 34, 99, 0x4010000};
    for (std::uint32_t id : others) {
        EXPECT_EQ(c.QueryInterface(id, &out), E_NOINTERFACE) << id;
        EXPECT_EQ(out, &c) << id;
    }

    CTestPlainObject plain;
    // An object that passes no focus part to the helper refuses this id, yet still answers as a
    // GUI object.
    EXPECT_EQ(plain.QueryInterface(InterfaceId::FocusItem, &out), E_NOINTERFACE);
    EXPECT_EQ(out, &c);
    EXPECT_EQ(plain.QueryInterface(InterfaceId::GuiObject, &out), S_OK);
    EXPECT_EQ(out, static_cast<CGuiObject*>(&plain));
}

} // namespace
