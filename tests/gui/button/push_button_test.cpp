// CPushButton: the push rule for keys and mouse, hovering with mask and
// exclude rectangle, surfaces drawn in each state, fades.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/button/push_button.h"
#include "gui/focus/focus_manager.h"
#include "scene/effects/effect_runner.h"
#include "tests/gui/gui_test_input.h"

namespace {

constexpr std::uint32_t kOff = 0xFFFF0000;
constexpr std::uint32_t kPush = 0xFF20C020;
constexpr std::uint32_t kFocus = 0xFF0000FF;
constexpr std::uint32_t kCheck = 0xFFFFFF00;
constexpr std::uint32_t kDisable = 0xFF808080;
constexpr std::uint32_t kBackground = 0xFF000000;

class PushButtonTest : public ::testing::Test {
protected:
    PushButtonTest() : runner(60, &timer) {
        off = MakeGuiTestImage(8, 8, 0, kOff);
        push = MakeGuiTestImage(8, 8, 0, kPush);
        focus = MakeGuiTestImage(8, 8, 0, kFocus);
        check = MakeGuiTestImage(8, 8, 0, kCheck);
        disable = MakeGuiTestImage(8, 8, 0, kDisable);
        target = MakeGuiTestImage(24, 24, 0, kBackground);
    }

    // A button at (4, 4) with all surfaces.
    std::unique_ptr<CPushButton> Make(std::int32_t keyCode, bool withKeys = true) {
        auto button = std::make_unique<CPushButton>(&input.mouse, withKeys ? &input.keys : nullptr, keyCode, &runner);
        EXPECT_TRUE(button->SetSurfaces(off, push, focus));
        button->SetCheckSurface(check);
        button->SetDisableSurface(disable);
        button->SetPosition(4, 4);
        button->SetPushAction(MakeGuiTestCounter(&pushes));
        button->SetStepActions(MakeGuiTestCounter(&stepOns), MakeGuiTestCounter(&stepOffs));
        return button;
    }
    void Frame(CPushButton& button) {
        input.Frame();
        runner.UpdateAll();
        button.Update(0);
    }
    // One frame with the key down, then one with it up.
    void Tap(CPushButton& button, std::uint8_t key) {
        input.Key(key, true);
        Frame(button);
        input.Key(key, false);
        Frame(button);
    }
    std::uint32_t Drawn(CPushButton& button) {
        target->FillRect(kBackground, nullptr);
        button.Draw(*target.Get());
        return target->GetPixelColor(6, 6);
    }

    GuiTestInput input;
    CGuiTestTimer timer;
    CEffectRunner runner;
    interface_ptr<CImage> off, push, focus, check, disable, target;
    int pushes = 0;
    int stepOns = 0;
    int stepOffs = 0;
};

TEST_F(PushButtonTest, InterfacesAndFocusPart) {
    auto button = Make(0);
    void* out = nullptr;
    ASSERT_EQ(button->QueryInterface(InterfaceId::FocusItem, &out), S_OK);
    EXPECT_EQ(out, static_cast<CFocusItem*>(button.get()));
    EXPECT_NE(out, static_cast<void*>(button.get())) << "the focus part is not the object";
    EXPECT_EQ(button->QueryInterface(InterfaceId::PushButton, &out), S_OK);
    EXPECT_EQ(out, button.get());
    EXPECT_EQ(button->QueryInterface(InterfaceId::Button, &out), S_OK);
    EXPECT_EQ(button->QueryInterface(InterfaceId::GuiObject, &out), S_OK);
    EXPECT_EQ(button->QueryInterface(InterfaceId::DrawStatus2D, &out), S_OK);
    EXPECT_EQ(out, static_cast<CDrawStatus2D*>(button.get()));
    EXPECT_EQ(button->QueryInterface(InterfaceId::TextButton, &out), E_NOINTERFACE);
    EXPECT_EQ(button->QueryInterface(InterfaceId::PushButton, nullptr), E_POINTER);
}

TEST_F(PushButtonTest, KeyCodes) {
    struct Case {
        const char* name;
        std::int32_t code;
        bool focused;
        std::uint8_t key;
        int pushes;
        bool keyPushed; // IsKeyPushed in the frame the key went down
    };
    const std::vector<Case> cases = {
        // Key 0 comes without a key device.
        {"key 0, focused, OK", 0, true, GuiTestKey::Enter, 0, false},
        {"key 1, focused, OK", 1, true, GuiTestKey::Enter, 1, true},
        {"key 1, unfocused, OK", 1, false, GuiTestKey::Enter, 0, false},
        {"key 44, focused, its key", 44, true, GuiTestKey::Space, 1, false},
        {"key 44, focused, OK", 44, true, GuiTestKey::Enter, 1, false},
        {"key 44, unfocused, its key", 44, false, GuiTestKey::Space, 0, false},
        {"key -44, unfocused, its key", -44, false, GuiTestKey::Space, 1, false},
        {"key -44, unfocused, OK", -44, false, GuiTestKey::Enter, 0, false},
        {"key -44, focused, OK", -44, true, GuiTestKey::Enter, 1, false},
        {"key 2, focused, another key", 2, true, GuiTestKey::Space, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pushes = 0;
        // The mouse rests where the focus state agrees with it.
        input.Move(c.focused ? 6 : 30, 6);
        input.Frame();
        input.Frame();
        auto button = Make(c.code, c.code != 0);
        if (c.focused)
            button->SetFocus(1);
        input.Key(c.key, true);
        input.Frame();
        EXPECT_EQ(button->IsKeyPushed(), c.keyPushed);
        button->Update(0);
        input.Key(c.key, false);
        Frame(*button);
        EXPECT_EQ(pushes, c.pushes);
    }
    // Without a key device nothing on the keyboard pushes.
    pushes = 0;
    auto button = Make(-44, false);
    button->SetFocus(1);
    input.Key(GuiTestKey::Space, true);
    input.Frame();
    EXPECT_FALSE(button->CheckKeyPush());
    EXPECT_FALSE(button->IsKeyPushed());
    input.Key(GuiTestKey::Space, false);
    EXPECT_EQ(pushes, 0);
}

TEST_F(PushButtonTest, CheckKeyPushRunsThePushAction) {
    auto button = Make(-2);
    input.Key(GuiTestKey::Escape, true);
    input.Frame();
    EXPECT_TRUE(button->CheckKeyPush());
    EXPECT_EQ(pushes, 1);
    button->ResetActions();
    EXPECT_TRUE(button->CheckKeyPush());
    EXPECT_EQ(pushes, 1) << "the actions were cleared";
    input.Key(GuiTestKey::Escape, false);
}

TEST_F(PushButtonTest, Surfaces) {
    CPushButton button(&input.mouse, nullptr, 0, &runner);
    EXPECT_FALSE(button.SetSurfaces(off, {}, focus));
    EXPECT_FALSE(button.GetSize(nullptr, nullptr)) << "nothing changed";
    EXPECT_FALSE(button.SetPushAreaMask(MakeGuiTestImage(8, 8, 1, 0xFF000000))) << "no size yet";

    // An empty focus surface shows the push surface when focused.
    EXPECT_TRUE(button.SetSurfaces(off, push, {}));
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(button.GetSize(&w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    button.SetPosition(4, 4);
    EXPECT_EQ(Drawn(button), kOff);
    button.SetFocus(1);
    EXPECT_EQ(Drawn(button), kPush);
    button.SetFocus(0);

    // Different sizes fail after storing; the size stays.
    EXPECT_FALSE(button.SetSurfaces(MakeGuiTestImage(4, 4, 0, kCheck), push, focus));
    ASSERT_TRUE(button.GetSize(&w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(Drawn(button), kCheck) << "the new off surface was stored";
    EXPECT_FALSE(button.SetSurfaces(off, MakeGuiTestImage(6, 6, 0, kPush), focus));
    ASSERT_TRUE(button.GetSize(&w, &h));
    EXPECT_EQ(w, 8);

    // A smaller push surface: the old area is reported for repainting.
    button.Draw(*target.Get());
    EXPECT_TRUE(button.SetSurfaces({}, MakeGuiTestImage(2, 2, 0, kPush), {}));
    CUpdateRectSet set;
    button.ReportDirtyRects(set);
    RECT bounds;
    set.GetBounds(&bounds);
    EXPECT_EQ(bounds.right, 12);
    EXPECT_EQ(bounds.bottom, 12);
}

TEST_F(PushButtonTest, DrawnSurfacePerState) {
    auto button = Make(0);
    EXPECT_EQ(Drawn(*button), kOff);
    button->SetCheck(1);
    EXPECT_EQ(Drawn(*button), kCheck);
    button->SetCheckSurface({});
    EXPECT_EQ(Drawn(*button), kPush) << "checked without a check surface";
    button->SetFocus(1);
    EXPECT_EQ(Drawn(*button), kFocus) << "the focus wins over the check";
    input.Move(6, 6);
    input.LeftDown();
    Frame(*button);
    EXPECT_EQ(Drawn(*button), kPush) << "held over the focused button";
    input.LeftUp();
    Frame(*button);
    button->SetActive(0);
    EXPECT_EQ(Drawn(*button), kDisable);
    button->SetDisableSurface({});
    EXPECT_EQ(Drawn(*button), kBackground) << "inactive without a disable surface draws nothing";
    EXPECT_FALSE(button->CanFocus());

    // Check changes mark dirty only when the flags change.
    button->SetActive(1);
    button->Draw(*target.Get());
    button->SetCheck(1);
    EXPECT_EQ(button->IsDirty(), 0u);
    button->SetCheck(0);
    EXPECT_EQ(button->IsDirty(), 1u);
    EXPECT_FALSE(button->IsChecked());
}

TEST_F(PushButtonTest, MouseClicks) {
    auto button = Make(0);
    // Hover in: step on; out: step off.
    input.Move(6, 6);
    Frame(*button);
    EXPECT_EQ(button->IsFocused(), 1u);
    EXPECT_EQ(stepOns, 1);
    input.Move(30, 30);
    Frame(*button);
    EXPECT_EQ(button->IsFocused(), 0u);
    EXPECT_EQ(stepOffs, 1);

    // Press outside, release inside: no push.
    input.LeftDown();
    Frame(*button);
    input.Move(6, 6);
    Frame(*button);
    EXPECT_EQ(Drawn(*button), kPush) << "held over the focused button, wherever the press began";
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 0);

    // Press on it, leave, come back, release: a push.
    input.LeftDown();
    Frame(*button);
    EXPECT_TRUE(button->IsMousePushed());
    EXPECT_NE(button->GetStateFlags() & CButton::kHeld, 0u);
    input.Move(30, 30);
    Frame(*button);
    input.Move(7, 7);
    Frame(*button);
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 1);

    // Press on it, leave, release outside: no push.
    input.LeftDown();
    Frame(*button);
    input.Move(30, 30);
    Frame(*button);
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(button->GetStateFlags() & CButton::kHeld, 0u);

    // A press and a release within one frame are a click like any other
    // (the mouse reports both): the focused button is pushed.
    input.Move(6, 6);
    Frame(*button);
    input.LeftDown();
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 2);
}

// The mouse reports a press and a release between two frames both. Each
// quick click on the focused button pushes it once and leaves nothing held,
// so clicks do not depend on the ones before them; a quick click on another
// part of the screen pushes nothing.
TEST_F(PushButtonTest, QuickClicksPushOnceAndLeaveNothingHeld) {
    auto button = Make(0);
    input.Move(6, 6);
    Frame(*button);
    ASSERT_EQ(button->IsFocused(), 1u);
    for (int click = 1; click <= 3; ++click) {
        SCOPED_TRACE(click);
        input.LeftDown();
        input.LeftUp();
        Frame(*button);
        EXPECT_EQ(button->GetStateFlags() & CButton::kHeld, 0u);
        EXPECT_EQ(pushes, click);
        Frame(*button);
        EXPECT_EQ(pushes, click) << "nothing left over for the next frame";
    }
    input.Move(30, 30);
    Frame(*button);
    input.LeftDown();
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(button->GetStateFlags() & CButton::kHeld, 0u);

    // A release and a new press within one frame: the held click ends with
    // a push, and the new press holds again until its own release.
    input.Move(6, 6);
    Frame(*button);
    input.LeftDown();
    Frame(*button);
    input.LeftUp();
    input.LeftDown();
    Frame(*button);
    EXPECT_EQ(pushes, 4);
    EXPECT_NE(button->GetStateFlags() & CButton::kHeld, 0u);
    input.LeftUp();
    Frame(*button);
    EXPECT_EQ(pushes, 5);
    EXPECT_EQ(button->GetStateFlags() & CButton::kHeld, 0u);
}

TEST_F(PushButtonTest, MaskAndExcludeRect) {
    for (std::uint32_t alpha : {63u, 64u}) {
        SCOPED_TRACE(alpha);
        auto button = Make(0);
        EXPECT_FALSE(button->SetPushAreaMask(MakeGuiTestImage(8, 8, 0, 0xFF000000))) << "no alpha";
        EXPECT_FALSE(button->SetPushAreaMask(MakeGuiTestImage(7, 8, 1, 0xFF000000))) << "other size";
        ASSERT_TRUE(button->SetPushAreaMask(MakeGuiTestImage(8, 8, 1, alpha << 24)));
        input.Move(6, 6);
        Frame(*button);
        EXPECT_EQ(button->IsFocused() != 0, alpha >= 64);
        input.Move(40, 40);
        Frame(*button);
        EXPECT_TRUE(button->SetPushAreaMask({}));
    }
    auto button = Make(0);
    const RECT hole{1, 1, 3, 3}; // relative to (4, 4)
    button->SetExcludeRect(&hole);
    input.Move(6, 6);
    Frame(*button);
    EXPECT_EQ(button->IsFocused(), 0u);
    input.Move(8, 8);
    Frame(*button);
    EXPECT_EQ(button->IsFocused(), 1u);
}

TEST_F(PushButtonTest, Fades) {
    auto button = Make(0);
    // Fade time 0: at once.
    input.Move(6, 6);
    Frame(*button);
    EXPECT_EQ(runner.GetCount(), 0u);
    EXPECT_EQ(Drawn(*button), kFocus);
    input.Move(30, 30);
    Frame(*button);
    EXPECT_EQ(Drawn(*button), kOff);

    button->SetFadeTime(100); // 6 frames at 60 per second
    input.Move(6, 6);
    input.Frame();
    button->Update(0);
    EXPECT_EQ(runner.GetCount(), 1u);
    EXPECT_TRUE(button->GetDrawHook().IsBound());
    int frames = 0;
    while (button->GetDrawHook().IsBound() && frames < 20) {
        button->Draw(*target.Get());
        Frame(*button);
        EXPECT_EQ(button->IsDirty(), 1u) << "redrawn every frame while the fade runs";
        ++frames;
    }
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(Drawn(*button), kFocus);
    Frame(*button);
    EXPECT_EQ(button->IsDirty(), 0u);

    // Midway the picture is a mix of the two.
    input.Move(30, 30);
    Frame(*button);
    Frame(*button);
    Frame(*button);
    const std::uint32_t mix = Drawn(*button);
    EXPECT_NE(mix, kFocus);
    EXPECT_NE(mix, kOff);
    // Destroying the button drops its fade and gives the hook back first.
    button.reset();
    EXPECT_EQ(runner.GetCount(), 0u);

    // Without a runner no fade starts.
    CPushButton lone(&input.mouse, nullptr, 0, nullptr);
    lone.SetSurfaces(off, push, focus);
    lone.SetFadeTime(100);
    lone.SetFocus(1);
    EXPECT_FALSE(lone.GetDrawHook().IsBound());
}

// A focus gained from the mouse reaches the focus manager: it knows the
// button as focused and runs the button's group action.
TEST_F(PushButtonTest, HoverFocusReachesTheFocusManager) {
    CGuiTestCursor cursor;
    CFocusManager manager(&cursor, &input.keys);
    auto button = Make(0);
    ASSERT_EQ(manager.AddItem(3, button.get()), 1u);
    ASSERT_EQ(manager.SetGroup(7, 3), 1u);
    int actions = 0;
    ASSERT_EQ(manager.SetGroupAction(7, MakeGuiTestCounter(&actions)), 1u);
    input.Move(6, 6);
    Frame(*button);
    EXPECT_EQ(button->IsFocused(), 1u);
    EXPECT_EQ(manager.GetFocusObject(), 3);
    EXPECT_EQ(actions, 1);
    input.Move(30, 30);
    Frame(*button);
    EXPECT_EQ(manager.GetFocusObject(), -1);
    EXPECT_EQ(actions, 1);
    manager.RemoveItem(3);
}

} // namespace
