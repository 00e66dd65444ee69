/*
 * Checks the SDL backend of the DirectInput-style interface: first the translation from SDL scan
 * codes to DirectInput key codes, then keyboard and controller reads fed by pushed events and
 * virtual pads. The table tests need no device. The fixture creates the input object on SDL's
 * dummy video driver and skips where SDL does not start, and OpenPad takes an attached virtual pad
 * through enumeration, creation, setup and acquisition. Virtual pads are visible to the whole
 * process, so each must be detached before the next test expects to find exactly one.
 */
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cstdlib>
#include <vector>

#include "platform/backend.h"
#include "platform/com/com_ptr.h"
#include "platform/input/dinput.h"
#include "platform/input/sdl/sdl_input.h"

using namespace platform::input;
using platform::com::ComPtr;
namespace sdl = platform::input::sdl;

namespace {

// Key names as SDL knows them, against the kernel's numbers: below 89 the
// kernel's KEY_ codes are the set-1 scan codes.
TEST(SdlScancodes, MatchTheKernelsSetOneCodes) {
    // Names go through SDL and numbers come from the kernel header, so the two columns are
    // independent and a wrong entry in the translation cannot confirm itself.
    const struct {
        const char* name;
        int key;
    } keys[] = {
        {"Escape", KEY_ESC},
        {"1", KEY_1},
        {"9", KEY_9},
        {"0", KEY_0},
        {"-", KEY_MINUS},
        {"=", KEY_EQUAL},
        {"Backspace", KEY_BACKSPACE},
        {"Tab", KEY_TAB},
        {"Q", KEY_Q},
        {"W", KEY_W},
        {"E", KEY_E},
        {"R", KEY_R},
        {"T", KEY_T},
        {"Y", KEY_Y},
        {"U", KEY_U},
        {"I", KEY_I},
        {"O", KEY_O},
        {"P", KEY_P},
        {"[", KEY_LEFTBRACE},
        {"]", KEY_RIGHTBRACE},
        {"Return", KEY_ENTER},
        {"Left Ctrl", KEY_LEFTCTRL},
        {"A", KEY_A},
        {"S", KEY_S},
        {"D", KEY_D},
        {"F", KEY_F},
        {"G", KEY_G},
        {"H", KEY_H},
        {"J", KEY_J},
        {"K", KEY_K},
        {"L", KEY_L},
        {";", KEY_SEMICOLON},
        {"'", KEY_APOSTROPHE},
        {"`", KEY_GRAVE},
        {"Left Shift", KEY_LEFTSHIFT},
        {"\\", KEY_BACKSLASH},
        {"Z", KEY_Z},
        {"X", KEY_X},
        {"C", KEY_C},
        {"V", KEY_V},
        {"B", KEY_B},
        {"N", KEY_N},
        {"M", KEY_M},
        {",", KEY_COMMA},
        {".", KEY_DOT},
        {"/", KEY_SLASH},
        {"Right Shift", KEY_RIGHTSHIFT},
        {"Keypad *", KEY_KPASTERISK},
        {"Left Alt", KEY_LEFTALT},
        {"Space", KEY_SPACE},
        {"CapsLock", KEY_CAPSLOCK},
        {"F1", KEY_F1},
        {"F5", KEY_F5},
        {"F10", KEY_F10},
        {"Numlock", KEY_NUMLOCK},
        {"ScrollLock", KEY_SCROLLLOCK},
        {"Keypad 7", KEY_KP7},
        {"Keypad 8", KEY_KP8},
        {"Keypad 9", KEY_KP9},
        {"Keypad -", KEY_KPMINUS},
        {"Keypad 4", KEY_KP4},
        {"Keypad 5", KEY_KP5},
        {"Keypad 6", KEY_KP6},
        {"Keypad +", KEY_KPPLUS},
        {"Keypad 1", KEY_KP1},
        {"Keypad 2", KEY_KP2},
        {"Keypad 3", KEY_KP3},
        {"Keypad 0", KEY_KP0},
        {"Keypad .", KEY_KPDOT},
        {"F11", KEY_F11},
        {"F12", KEY_F12},
    };
    for (const auto& k : keys) {
        // Guards the table itself: from 89 on, kernel codes no longer equal set-1 codes and the
        // comparison below would mean nothing.
        ASSERT_LT(k.key, 89) << k.name;
        const int scancode = sdl::ScancodeFromName(k.name);
        // 0 is SDL's unknown scan code. Without this stop, a misspelt name would look like a
        // translation error.
        ASSERT_NE(scancode, 0) << "SDL has no key named " << k.name;
        EXPECT_EQ(sdl::DikFromScancode(scancode), k.key) << k.name;
    }
}

// The E0 keys against the key settings' own table of names and codes.
TEST(SdlScancodes, ExtendedKeysCarryTheE0Bit) {
    // These codes are the key's set-1 code with 0x80 added: Insert is 0x52 and becomes 0xD2, Right
    // Ctrl is 0x1D and becomes 0x9D.
    const struct {
        const char* name;
        int dik;
    } keys[] = {
        {"Insert", 0xD2},     {"Delete", 0xD3},    {"Home", 0xC7},         {"End", 0xCF}, {"PageUp", 0xC9},
        {"Right Ctrl", 0x9D}, {"Right Alt", 0xB8}, {"Left", 0xCB},         {"Up", 0xC8},  {"Right", 0xCD},
        {"Down", 0xD0},       {"Keypad /", 0xB5},  {"Keypad Enter", 0x9C},
    };
    for (const auto& k : keys) {
        const int scancode = sdl::ScancodeFromName(k.name);
        ASSERT_NE(scancode, 0) << k.name;
        EXPECT_EQ(sdl::DikFromScancode(scancode), k.dik) << k.name;
    }
    // Unknown and out-of-range scan codes both map to 0, which stands for no key.
    EXPECT_EQ(sdl::DikFromScancode(0), 0);
    EXPECT_EQ(sdl::DikFromScancode(100000), 0);
}

// Collects instance ids through ref; OpenPad creates its device from the last one.
BOOL CollectSdlDevice(const DIDEVICEINSTANCEW* instance, void* ref) {
    static_cast<std::vector<GUID>*>(ref)->push_back(instance->guidInstance);
    return DIENUM_CONTINUE;
}

// Called per axis with the device itself as ref. It gives the axis a range of -30000 to 30000 and
// stops the enumeration at the first failure, leaving later axes as they were.
BOOL SetRange(const DIDEVICEOBJECTINSTANCEW* object, void* ref) {
    auto* pad = static_cast<IDirectInputDevice8W*>(ref);
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID}, -30000, 30000};
    return pad->SetProperty(DIPROP_RANGE, &range.diph) == S_OK ? DIENUM_CONTINUE : DIENUM_STOP;
}

class SdlInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        platform::SetBackend(platform::Backend::Sdl);
        void* object = nullptr;
        const HRESULT hr = CreateInstance(CLSID_DirectInput8, IID_IDirectInput8W, &object);
        // Creating the input object is what starts SDL's parts, so a failure here means the
        // environment lacks them and the test is skipped, not failed.
        if (hr != S_OK)
            GTEST_SKIP() << "SDL's joystick and event parts do not start here";
        m_input = ComPtr<IDirectInput8W>::Attach(static_cast<IDirectInput8W*>(object));
        ASSERT_EQ(m_input->Initialize(0, DIRECTINPUT_VERSION), S_OK);
    }
    void TearDown() override {
        // Detaches pads a test left attached, while the input object still exists. A leftover pad
        // would break the count of one in the next OpenPad.
        for (int handle : m_pads)
            sdl::DetachVirtualPad(handle);
        m_input.Reset();
        platform::SetBackend(platform::Backend::Headless);
    }

    // Turns an attached virtual pad into an acquired device. The handle is stored first, so
    // TearDown detaches the pad even if a later step fails. Checks use EXPECT because gtest's
    // ASSERT macros cannot return from a function with a result; callers test the returned
    // pointer, which is null when no device was found or created.
    ComPtr<IDirectInputDevice8W> OpenPad(int handle) {
        m_pads.push_back(handle);
        std::vector<GUID> found;
        EXPECT_EQ(m_input->EnumDevices(DI8DEVCLASS_GAMECTRL, CollectSdlDevice, &found, DIEDFL_ATTACHEDONLY), S_OK);
        EXPECT_EQ(found.size(), 1u);
        if (found.empty())
            return nullptr;
        IDirectInputDevice8W* raw = nullptr;
        EXPECT_EQ(m_input->CreateDevice(found.back(), &raw, nullptr), S_OK);
        ComPtr<IDirectInputDevice8W> pad = ComPtr<IDirectInputDevice8W>::Attach(raw);
        if (!pad)
            return pad;
        EXPECT_EQ(pad->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
        EXPECT_EQ(pad->SetDataFormat(&c_dfDIJoystick2), S_OK);
        // Ranges are set before Acquire, since DirectInput does not let an axis range change while
        // the device is acquired.
        EXPECT_EQ(pad->EnumObjects(SetRange, pad.Get(), DIDFT_AXIS), S_OK);
        EXPECT_EQ(pad->Acquire(), S_OK);
        return pad;
    }

    ComPtr<IDirectInput8W> m_input;
    std::vector<int> m_pads;
};

TEST_F(SdlInputTest, PushedKeysReachTheDeviceState) {
    IDirectInputDevice8W* raw = nullptr;
    ASSERT_EQ(m_input->CreateDevice(GUID_SysKeyboard, &raw, nullptr), S_OK);
    ComPtr<IDirectInputDevice8W> kb = ComPtr<IDirectInputDevice8W>::Attach(raw);
    ASSERT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), S_OK);
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), S_OK);
    ASSERT_EQ(kb->Acquire(), S_OK);
    std::uint8_t keys[256] = {};
    const int a = sdl::ScancodeFromName("A");
    const int enter = sdl::ScancodeFromName("Keypad Enter");
    ASSERT_TRUE(sdl::PushKey(a, true));
    ASSERT_TRUE(sdl::PushKey(enter, true));
    // Nothing in the test pumps events, so the read itself has to take in the queued key events
    // before it fills the array.
    ASSERT_EQ(kb->GetDeviceState(256, keys), S_OK);
    // 0x1E is the set-1 code of A; 0x9C is Keypad Enter, 0x1C with 0x80 added.
    EXPECT_EQ(keys[0x1E], 0x80);
    EXPECT_EQ(keys[0x9C], 0x80);
    ASSERT_TRUE(sdl::PushKey(a, false));
    ASSERT_EQ(kb->GetDeviceState(256, keys), S_OK);
    EXPECT_EQ(keys[0x1E], 0);
    // Enter has not been released, so it stays down across reads while A goes up.
    EXPECT_EQ(keys[0x9C], 0x80);

    ASSERT_TRUE(sdl::PushFocus(false));
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(kb->Acquire(), E_ACCESSDENIED);
    // Pushed between focus loss and focus gain to show that a press made in that gap is ignored,
    // even though it is processed after the focus is back.
    ASSERT_TRUE(sdl::PushKey(a, true));
    ASSERT_TRUE(sdl::PushFocus(true));
    ASSERT_EQ(kb->Acquire(), S_OK);
    ASSERT_EQ(kb->GetDeviceState(256, keys), S_OK);
    EXPECT_EQ(keys[0x9C], 0) << "focus loss cleared the keys";
    EXPECT_EQ(keys[0x1E], 0) << "keys pressed without the focus are not seen";
    ASSERT_TRUE(sdl::PushKey(a, false));
}

TEST_F(SdlInputTest, VirtualGameControllerButtonsAndAxes) {
    // SDL's game controller order: 21 buttons, 6 axes.
    const int handle = sdl::AttachVirtualPad(true, 21, 6);
    ASSERT_GE(handle, 0);
    ComPtr<IDirectInputDevice8W> pad = OpenPad(handle);
    ASSERT_TRUE(pad);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(pad->GetCapabilities(&caps), S_OK);
    // The 21 SDL buttons are presented as 20 and the 6 axes as 3, so capabilities describe the
    // translated layout and not SDL's raw counts.
    EXPECT_EQ(caps.dwButtons, 20u);
    EXPECT_EQ(caps.dwAxes, 3u);
    // SDL buttons: 0 A, 6 start, 9 left shoulder, 14 d-pad right; axes: 0
    // left x, 1 left y, 4 left trigger, 5 right trigger.
    ASSERT_TRUE(sdl::SetVirtualButton(handle, 0, true));
    // Button numbers are translated for a game controller: SDL's 6 is read at index 7 and 9 at
    // index 4, while 0 and 14 keep their places.
    ASSERT_TRUE(sdl::SetVirtualButton(handle, 6, true));
    ASSERT_TRUE(sdl::SetVirtualButton(handle, 9, true));
    ASSERT_TRUE(sdl::SetVirtualButton(handle, 14, true));
    ASSERT_TRUE(sdl::SetVirtualAxis(handle, 0, -32768));
    ASSERT_TRUE(sdl::SetVirtualAxis(handle, 1, 32767));
    ASSERT_TRUE(sdl::SetVirtualAxis(handle, 4, 32767));
    // Tested with SUCCEEDED because Poll may return DI_NOEFFECT, which is also a success code.
    EXPECT_TRUE(SUCCEEDED(pad->Poll()));
    DIJOYSTATE2 state{};
    ASSERT_EQ(pad->GetDeviceState(sizeof(state), &state), S_OK);
    EXPECT_EQ(state.rgbButtons[0], 0x80) << "A";
    EXPECT_EQ(state.rgbButtons[7], 0x80) << "start";
    EXPECT_EQ(state.rgbButtons[4], 0x80) << "left shoulder";
    EXPECT_EQ(state.rgbButtons[14], 0x80) << "d-pad right";
    EXPECT_EQ(state.rgbButtons[1], 0);
    // The ends of SDL's range land exactly on the ends set by SetRange: -32768 gives -30000 and
    // 32767 gives 30000.
    EXPECT_EQ(state.lX, -30000);
    EXPECT_EQ(state.lY, 30000);
    // Both triggers share this axis, so pressing the left one alone pushes it well to the positive
    // side. A lower bound is checked, not an exact value.
    EXPECT_GT(state.lZ, 20000) << "left trigger minus right trigger";

    ASSERT_TRUE(sdl::DetachVirtualPad(handle));
    // The pad is already detached; forgetting its handle keeps TearDown from detaching it a second
    // time.
    m_pads.clear();
    EXPECT_FALSE(SUCCEEDED(pad->GetDeviceState(sizeof(state), &state))) << "an unplugged pad fails its reads";
}

TEST_F(SdlInputTest, VirtualJoystickRawButtonsAndAxes) {
    // With false the pad is a plain joystick, so buttons and axes keep their raw numbers: button 5
    // is read at index 5 and axis 2 as lZ.
    const int handle = sdl::AttachVirtualPad(false, 6, 4);
    ASSERT_GE(handle, 0);
    ComPtr<IDirectInputDevice8W> pad = OpenPad(handle);
    ASSERT_TRUE(pad);
    ASSERT_TRUE(sdl::SetVirtualButton(handle, 5, true));
    ASSERT_TRUE(sdl::SetVirtualAxis(handle, 2, 32767));
    ASSERT_TRUE(sdl::SetVirtualAxis(handle, 3, -32768)); // not read
    DIJOYSTATE2 state{};
    // No Poll comes first here; the read alone brings in the virtual pad's new values.
    ASSERT_EQ(pad->GetDeviceState(sizeof(state), &state), S_OK);
    EXPECT_EQ(state.rgbButtons[5], 0x80);
    EXPECT_EQ(state.lZ, 30000);
    // The fourth axis was pushed to its end, yet lRx stays 0 because the first three axes are the
    // ones read.
    EXPECT_EQ(state.lRx, 0);
}

} // namespace
