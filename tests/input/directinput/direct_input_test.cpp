/*
 * Drives the DirectInput wrappers against the headless input backend, so keys, axes, focus changes
 * and failures are simulated rather than coming from hardware. A typical test attaches
 * controllers, constructs CDirectInput, takes keyboard or controller devices from it, changes the
 * simulated state, calls Update and then checks the key queries. Controllers are attached before
 * construction, because the constructor is what finds and acquires them. The backend state is
 * global, so the fixture resets it around each test and requires that no input object is still
 * alive at the end. The last test needs no backend and checks the exception texts directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graphics/device/directx_exception.h"
#include "input/directinput/direct_input.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "platform/backend.h"
#include "platform/input/headless.h"

using namespace platform::input;
namespace hl = platform::input::headless;

namespace {

// Deleter for reference-counted objects: it gives back one reference instead of deleting. The
// const operator needs no null check, since unique_ptr never calls its deleter for a null pointer.
struct Releaser {
    void operator()(CRefObject* object) const { object->Release(); }
};
// Owns exactly one reference, the one handed out by a Create call. Extra references, such as those
// from QueryInterface, must be released by hand.
template <class T> using Held = std::unique_ptr<T, Releaser>;

class DirectInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        hl::Reset();
    }
    // The test body's locals are destroyed before this runs, so a count other than zero means a
    // reference was leaked.
    void TearDown() override {
        EXPECT_EQ(hl::LiveObjects(), 0) << "every input object is released";
        hl::Reset();
    }
};

// Controller indices start at 1, so index 0 gives null in the same way as an index beyond the
// count.
TEST_F(DirectInputTest, NoControllerAttached) {
    CDirectInput input(nullptr);
    EXPECT_EQ(input.GetJoypadCount(), 0u);
    EXPECT_EQ(input.CreateJoypadDevice(0), nullptr);
    EXPECT_EQ(input.CreateJoypadDevice(1), nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    EXPECT_EQ(hl::AcquiredDevices(), 1);

    // The start-up assembly: no controller device is added, so device 3
    // bindings never fire.
    CScaledMouse mouse;
    // Holds a pointer to the mouse, so it is declared after it and destroyed before it.
    CMouseKeyDevice mouseKeys(&mouse);
    CNullJoypad nullPad;
    CInjectedKeyDevice injected(40);
    CVirtualKeyboard vk;
    vk.AddDevice(keyboard.get());
    vk.AddDevice(&mouseKeys);
    vk.AddDevice(&injected);
    if (input.GetJoypadCount() != 0)
        vk.AddDevice(&nullPad);
    vk.SetDefaultKeyMap();
    // The three devices added above take numbers 0 to 2, so this binding of key 50 names a device
    // that is absent. The update must tolerate that and leave key 50 up.
    vk.AddKeyMapping(50, 3, 0);
    hl::SetKey(0x1C, true);
    mouse.Update();
    vk.Update();
    EXPECT_TRUE(vk.IsKeyPush(1));
    EXPECT_FALSE(vk.IsKeyPress(50));
    EXPECT_EQ(vk.GetDeviceCount(), 3u);
}

TEST_F(DirectInputTest, FiveControllersGiveFour) {
    // Only i == 1 gets force feedback, which is the controller with index 2.
    for (int i = 0; i < 5; ++i)
        hl::AttachController(16, i == 1);
    CDirectInput input(nullptr);
    EXPECT_EQ(input.GetJoypadCount(), 4u);
    EXPECT_EQ(hl::CallCount(hl::Step::CreateDevice, 5), 0) << "the fifth is never created";
    EXPECT_EQ(input.CreateJoypadDevice(5), nullptr);
    // The keyboard plus the four accepted controllers, all acquired by the constructor before any
    // Create call is made here.
    EXPECT_EQ(hl::AcquiredDevices(), 5);
    Held<CDirectInputJoypad> first(input.CreateJoypadDevice(1));
    Held<CDirectInputJoypad> second(input.CreateJoypadDevice(2));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->HasForceFeedback());
    EXPECT_TRUE(second->HasForceFeedback());
    // 134 is 0x86: keys 0 to 0x7F for buttons plus the six axis keys 0x80 to 0x85. It does not
    // depend on the 16 buttons attached here.
    EXPECT_EQ(first->GetKeyCount(), 134u);
    EXPECT_TRUE(first->StopEffect()) << "no effect: nothing to stop";
}

TEST_F(DirectInputTest, ControllerThatCannotBeCreatedIsSkipped) {
    hl::AttachController();
    hl::AttachController();
    hl::AttachController();
    // Without a count as last argument the failure persists. Only the second of three controllers
    // is affected, and losing it must neither throw nor stop the third from being counted.
    hl::FailStep(hl::Step::CreateDevice, E_FAIL, 2);
    CDirectInput input(nullptr);
    EXPECT_EQ(input.GetJoypadCount(), 2u);
}

// Failures in the keyboard's set-up or in the enumeration itself are fatal, unlike a single
// controller that cannot be created. Each one must surface as the same exception carrying the
// original HRESULT.
TEST_F(DirectInputTest, CreationFailuresThrowAndReleaseEverything) {
    const struct {
        hl::Step step;
        int device;
        HRESULT code;
    } cases[] = {
        {hl::Step::Create, hl::kAnyDevice, E_OUTOFMEMORY},
        {hl::Step::Initialize, hl::kAnyDevice, E_FAIL},
        {hl::Step::CreateDevice, hl::kKeyboard, E_NOINTERFACE},
        {hl::Step::SetCooperativeLevel, hl::kKeyboard, E_INVALIDARG},
        {hl::Step::SetDataFormat, hl::kKeyboard, E_POINTER},
        {hl::Step::Acquire, hl::kKeyboard, DIERR_INPUTLOST},
        {hl::Step::Acquire, hl::kKeyboard, E_FAIL},
        {hl::Step::EnumDevices, hl::kAnyDevice, E_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // Clears the failure and the controller left by the previous case; otherwise the earlier
        // step would fail again first.
        hl::Reset();
        hl::AttachController();
        if (c.step == hl::Step::EnumDevices)
            hl::FailStep(c.step, c.code, c.device, 1);
        else
            hl::FailStep(c.step, c.code, c.device);
        try {
            CDirectInput input(nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const directx_exception& e) {
            // HRESULT is signed while GetCode is compared as unsigned, hence the cast.
            EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(c.code));
            EXPECT_EQ(e.GetSubCode(), 0u);
            EXPECT_EQ(std::u16string(e.GetMessage()), u"DirectInputInitializeException");
        }
        // The destructor does not run for an object whose constructor threw, so the constructor's
        // own failure path has to release everything made so far.
        EXPECT_EQ(hl::LiveObjects(), 0);
        EXPECT_EQ(hl::AcquiredDevices(), 0);
    }
}

// Configuration stops at the first controller that fails: controller 1 fails while its objects are
// enumerated, so controller 2 never reaches SetCooperativeLevel. Both still count and can still be
// handed out.
TEST_F(DirectInputTest, ControllerConfigurationFailuresLeaveTheRestUnconfigured) {
    hl::AttachController();
    hl::AttachController();
    hl::FailStep(hl::Step::EnumObjects, E_FAIL, 1);
    CDirectInput input(nullptr);
    ASSERT_EQ(input.GetJoypadCount(), 2u);
    EXPECT_EQ(hl::CallCount(hl::Step::SetCooperativeLevel, 2), 0);
    EXPECT_EQ(hl::AcquiredDevices(), 1) << "only the keyboard";
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(2));
    hl::SetButton(2, 0, true);
    EXPECT_FALSE(pad->Update()) << "an unconfigured controller cannot be read";
    EXPECT_FALSE(pad->IsKeyPress(0));
}

// Without focus the devices cannot be acquired, yet the constructor does not throw. Acquisition is
// made up for later, by the first Update after focus returns.
TEST_F(DirectInputTest, AccessDeniedIsTolerated) {
    hl::AttachController();
    hl::SetFocus(false);
    CDirectInput input(nullptr);
    EXPECT_EQ(input.GetJoypadCount(), 1u);
    EXPECT_EQ(hl::AcquiredDevices(), 0);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(1));
    hl::SetKey(0x10, true);
    hl::SetButton(1, 3, true);
    EXPECT_FALSE(keyboard->Update());
    EXPECT_FALSE(pad->Update());
    hl::SetFocus(true);
    EXPECT_TRUE(keyboard->Update());
    EXPECT_TRUE(pad->Update());
    // Counts as a push rather than a plain hold because the failed update before it left the key
    // up.
    EXPECT_TRUE(keyboard->IsKeyPush(0x10));
    EXPECT_TRUE(pad->IsKeyPush(3));
}

// Modifier bits are 1 for keys 0x1D and 0x9D, 2 for 0x38 and 0xB8, and 4 for 0x2A and 0x36. They
// combine: 0x9D with 0x38 gives 1 + 2 = 3, and 0x2A with 0x1D gives 4 + 1 = 5.
TEST_F(DirectInputTest, KeyboardModifiers) {
    CDirectInput input(nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    const struct {
        // A zero in the second place means that no second key is held.
        std::uint8_t keys[2];
        std::uint32_t modifiers;
    } cases[] = {
        {{0x1D, 0}, 1}, {{0x9D, 0}, 1},    {{0x38, 0}, 2},    {{0xB8, 0}, 2}, {{0x2A, 0}, 4},
        {{0x36, 0}, 4}, {{0x9D, 0x38}, 3}, {{0x2A, 0x1D}, 5}, {{0x1C, 0}, 0},
    };
    for (const auto& c : cases) {
        // Lets go of the previous case's keys, whose modifier bits would otherwise add up. The
        // keyboard object stays usable across the reset.
        hl::Reset();
        for (std::uint8_t k : c.keys)
            if (k != 0)
                hl::SetKey(k, true);
        ASSERT_TRUE(keyboard->Update());
        // The cast prints the key as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(keyboard->GetModifiers(), c.modifiers) << int(c.keys[0]);
        EXPECT_TRUE(keyboard->IsKeyPress(c.keys[0]));
    }
}

TEST_F(DirectInputTest, FocusLossGivesPushUpThenPushAgain) {
    CDirectInput input(nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    hl::SetKey(0x1E, true);
    hl::SetKey(0x2A, true);
    ASSERT_TRUE(keyboard->Update());
    EXPECT_TRUE(keyboard->IsKeyPush(0x1E));
    hl::SetFocus(false);
    // A failed read counts as a frame with no keys down, so the held key is reported as pushed up
    // once. In the next failed frame both the previous and the current state are empty, so nothing
    // is pushed up any more.
    EXPECT_FALSE(keyboard->Update());
    EXPECT_TRUE(keyboard->IsKeyPushUp(0x1E));
    EXPECT_EQ(keyboard->GetModifiers(), 4u) << "a failed read keeps the modifiers";
    EXPECT_FALSE(keyboard->Update());
    EXPECT_FALSE(keyboard->IsAnyKeyPushUp());
    hl::SetFocus(true);
    EXPECT_TRUE(keyboard->Update());
    EXPECT_TRUE(keyboard->IsKeyPush(0x1E)) << "still held after the window came back";
}

TEST_F(DirectInputTest, EndlessInputLostEndsAfterThreeTries) {
    CDirectInput input(nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    hl::SetKey(0x20, true);
    ASSERT_TRUE(keyboard->Update());
    hl::FailStep(hl::Step::GetDeviceState, DIERR_INPUTLOST, hl::kKeyboard);
    hl::FailStep(hl::Step::Acquire, DIERR_INPUTLOST, hl::kKeyboard);
    // The constructor has already acquired the keyboard, so only the difference from this baseline
    // shows the retries. Both the read and the acquire keep failing, and without a limit Update
    // would never return.
    const int before = hl::CallCount(hl::Step::Acquire, hl::kKeyboard);
    EXPECT_FALSE(keyboard->Update());
    EXPECT_EQ(hl::CallCount(hl::Step::Acquire, hl::kKeyboard) - before, 3);
    EXPECT_TRUE(keyboard->IsKeyPushUp(0x20));
}

TEST_F(DirectInputTest, SecondReadFailingAfterReacquireLeavesNoStaleKeys) {
    CDirectInput input(nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    hl::SetKey(0x20, true);
    ASSERT_TRUE(keyboard->Update()); // array A holds the key
    hl::SetKey(0x20, false);
    ASSERT_TRUE(keyboard->Update()); // array B empty
    hl::SetKey(0x20, true);
    // Two failures use up both the first read and the one after re-acquiring. The third update
    // writes into the array that the first one filled, so unless it is cleared key 0x20 would
    // appear held from two frames ago.
    hl::FailStep(hl::Step::GetDeviceState, E_FAIL, hl::kKeyboard, 2);
    EXPECT_FALSE(keyboard->Update()) << "array A again: the second read failed too";
    EXPECT_FALSE(keyboard->IsKeyPress(0x20));
    // The injected failures are spent, and the frame before was empty, so the key held all along
    // shows as a new push.
    EXPECT_TRUE(keyboard->Update());
    EXPECT_TRUE(keyboard->IsKeyPush(0x20));
}

// Axis keys follow 0x80 + 2 * axis, plus 1 for the positive direction: axis 1 pushed to 32767
// gives 0x83. The limit is strict, so a scaled -20000 is still up and -20001 is down.
TEST_F(DirectInputTest, ControllerButtonsAndAxisThresholds) {
    hl::AttachController(32);
    CDirectInput input(nullptr);
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(1));
    ASSERT_TRUE(pad);
    // Physical positions scaled onto -30000..30000: -21845 gives -20000 and
    // -21846 gives -20001.
    const struct {
        int axis;
        std::int32_t position;
        std::uint32_t down; // 0: none
    } cases[] = {
        {0, -32768, 0x80}, {0, -21846, 0x80}, {0, -21845, 0},   {0, 0, 0},         {0, 21846, 0x81},
        {0, 21845, 0},     {1, -32768, 0x82}, {1, 32767, 0x83}, {2, -32768, 0x84}, {2, 32767, 0x85},
    };
    for (const auto& c : cases) {
        // Centres all three axes first, because a position set by an earlier case stays in force
        // and would hold a second key down.
        hl::SetAxis(1, 0, 0);
        hl::SetAxis(1, 1, 0);
        hl::SetAxis(1, 2, 0);
        hl::SetAxis(1, c.axis, c.position);
        ASSERT_TRUE(pad->Update());
        // Checks all six axis keys, so a wrong extra key is caught too. When down is 0 none of
        // them may be pressed.
        for (std::uint32_t k = 0x80; k <= 0x85; ++k)
            EXPECT_EQ(pad->IsKeyPress(k), k == c.down) << c.axis << " " << c.position << " key " << k;
    }
    // Stick fully left, then back inside: pushed up in the first frame after.
    hl::SetAxis(1, 0, -32768);
    pad->Update();
    hl::SetAxis(1, 0, -100);
    pad->Update();
    EXPECT_TRUE(pad->IsKeyPushUp(0x80));

    hl::SetButton(1, 0, true);
    hl::SetButton(1, 31, true);
    ASSERT_TRUE(pad->Update());
    EXPECT_TRUE(pad->IsKeyPush(0));
    EXPECT_TRUE(pad->IsKeyPush(31));
    EXPECT_EQ(pad->GetKeyBuffer()[31], 0x80) << "the bytes as read";
    // Runs past the key count of 134 up to 255: keys without a button or axis must read as up.
    for (std::uint32_t k = 0x86; k < 256; ++k)
        EXPECT_FALSE(pad->IsKeyPress(k));
}

TEST_F(DirectInputTest, ControllerReadFailures) {
    hl::AttachController();
    CDirectInput input(nullptr);
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(1));
    hl::SetButton(1, 2, true);
    ASSERT_TRUE(pad->Update());

    // A single failed read is enough to fail the controller's update, and button 2 goes up
    // although it is still held.
    hl::FailStep(hl::Step::GetDeviceState, E_FAIL, 1, 1);
    EXPECT_FALSE(pad->Update());
    EXPECT_TRUE(pad->IsKeyPushUp(2));
    ASSERT_TRUE(pad->Update());

    hl::FailStep(hl::Step::Poll, DIERR_NOTACQUIRED, 1, 1);
    EXPECT_TRUE(pad->Update()) << "a failed poll re-acquires and reads";
    EXPECT_TRUE(pad->IsKeyPress(2));

    // Here the poll keeps failing and so does each acquire, so the controller gives up after three
    // attempts, the same limit as the keyboard has.
    hl::FailStep(hl::Step::Poll, DIERR_INPUTLOST, 1);
    hl::FailStep(hl::Step::Acquire, DIERR_INPUTLOST, 1);
    const int before = hl::CallCount(hl::Step::Acquire, 1);
    EXPECT_FALSE(pad->Update());
    EXPECT_EQ(hl::CallCount(hl::Step::Acquire, 1) - before, 3);
    EXPECT_FALSE(pad->IsKeyPress(2));
}

TEST_F(DirectInputTest, UnpluggedControllerReportsKeysUp) {
    hl::AttachController();
    CDirectInput input(nullptr);
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(1));
    hl::SetButton(1, 1, true);
    ASSERT_TRUE(pad->Update());
    // The wrapper outlives the device it reads. The first failed update releases the held button,
    // and later ones keep failing without throwing.
    hl::UnplugController(1);
    EXPECT_FALSE(pad->Update());
    EXPECT_TRUE(pad->IsKeyPushUp(1));
    EXPECT_FALSE(pad->Update());
}

TEST_F(DirectInputTest, InterfaceIds) {
    hl::AttachController();
    CDirectInput input(nullptr);
    Held<CDirectInputKeyboard> keyboard(input.CreateKeyboardDevice());
    Held<CDirectInputJoypad> pad(input.CreateJoypadDevice(1));
    void* out = nullptr;
    EXPECT_EQ(keyboard->QueryInterface(InterfaceId::DirectInputKeyboard, &out), S_OK);
    EXPECT_EQ(out, keyboard.get());
    // A successful QueryInterface adds a reference that Held knows nothing about. Without this
    // call the count checked at the end would be 2 and the keyboard would outlive its holder.
    keyboard->Release();
    EXPECT_EQ(keyboard->QueryInterface(InterfaceId::DirectInputJoypad, &out), E_NOINTERFACE);
    EXPECT_EQ(pad->QueryInterface(InterfaceId::DirectInputJoypad, &out), S_OK);
    EXPECT_EQ(out, pad.get());
    pad->Release();
    // A refused query must add no reference, so there is nothing to release after it.
    EXPECT_EQ(pad->QueryInterface(InterfaceId::DirectInputKeyboard, &out), E_NOINTERFACE);
    EXPECT_EQ(keyboard->GetRefCount(), 1);
}

TEST(DirectXException, KindsAndTexts) {
    // The position in this table is the kind number: kind 7 is the text expected when CDirectInput
    // fails to construct.
    const char16_t* const texts[] = {
        u"DirectXInitializeException",
        u"DrawBaseInitializeException",
        u"Direct3DInfomationInitializeException",
        u"DirectXInfomationInitializeException",
        u"DirectDrawInitializeException",
        u"Direct3DInitializeException",
        u"DirectSoundInitializeException",
        u"DirectInputInitializeException",
        u"DirectShowInitializeException",
        u"DirectXInfomationException",
        u"Direct3DInfomationException",
        u"DirectDrawException",
        u"Direct3DException",
        u"DirectSoundException",
        u"DirectInputException",
        u"DirectShowException",
    };
    for (std::uint32_t kind = 0; kind < 16; ++kind) {
        const directx_exception e(kind, 0x80004005u);
        EXPECT_EQ(std::u16string(e.GetMessage()), texts[kind]);
        EXPECT_EQ(e.GetCode(), 0x80004005u);
        EXPECT_EQ(e.GetSubCode(), 0u);
    }
    // 16 is the first kind past the table and 0xFFFFFFFF the largest; both must fall back to the
    // unknown text instead of indexing out of range.
    EXPECT_EQ(std::u16string(directx_exception(16, 1).GetMessage()), u"UnknownInitializeError");
    EXPECT_EQ(std::u16string(directx_exception(0xFFFFFFFF, 1).GetMessage()), u"UnknownInitializeError");
    const std::u16string text(200, u'x');
    // A text given by the caller replaces the one for the kind, and is cut to its first 127
    // characters; 200 are passed to go over that limit.
    const directx_exception caller(12, 0x88760827u, text.c_str());
    EXPECT_EQ(std::u16string(caller.GetMessage()), std::u16string(127, u'x'));
    // Reads the code through the base interface, as a handler that knows only IException would.
    const IException& base = caller;
    EXPECT_EQ(base.GetCode(), 0x88760827u);
}

} // namespace
