/*
 * Checks the DirectInput-style interface on the headless backend, where keys, axes, focus and
 * failures are set by the test through hl calls. The fixture creates the input object, tests make
 * devices from it, and TearDown verifies that every object was released. The tests also pin the
 * order of calls a device needs: initialize the input object, create the device, set its data
 * format, acquire it, then read. Losing focus or the controller breaks that chain and has to be
 * answered by a new Acquire.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/backend.h"
#include "platform/com/com_ptr.h"
#include "platform/input/dinput.h"
#include "platform/input/headless.h"

using namespace platform::input;
using platform::com::ComPtr;
namespace hl = platform::input::headless;

namespace {

class HeadlessInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        hl::Reset();
        void* object = nullptr;
        ASSERT_EQ(CreateInstance(CLSID_DirectInput8, IID_IDirectInput8W, &object), S_OK);
        // Attach takes over the reference CreateInstance returned without adding another, so the
        // live count can fall back to zero.
        m_input = ComPtr<IDirectInput8W>::Attach(static_cast<IDirectInput8W*>(object));
    }
    void TearDown() override {
        // Released before the count is taken; devices held in a test body's locals are already
        // gone by then.
        m_input.Reset();
        EXPECT_EQ(hl::LiveObjects(), 0);
        hl::Reset();
    }

    // Initializes the input object first, because CreateDevice answers DIERR_NOTINITIALIZED until
    // that is done. The returned pointer owns the device's reference.
    ComPtr<IDirectInputDevice8W> Keyboard() {
        IDirectInputDevice8W* device = nullptr;
        EXPECT_EQ(m_input->Initialize(0, DIRECTINPUT_VERSION), S_OK);
        EXPECT_EQ(m_input->CreateDevice(GUID_SysKeyboard, &device, nullptr), S_OK);
        return ComPtr<IDirectInputDevice8W>::Attach(device);
    }

    ComPtr<IDirectInput8W> m_input;
};

TEST_F(HeadlessInputTest, CreationByClassId) {
    // Starts non-null to show that a failed creation overwrites the output with null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance(GUID_SysKeyboard, IID_IDirectInput8W, &object), DIERR_DEVICENOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateInstance(CLSID_DirectInput8, GUID_SysKeyboard, &object), E_NOINTERFACE);
    EXPECT_EQ(CreateInstance(CLSID_DirectInput8, IID_IDirectInput8W, nullptr), E_POINTER);
    IDirectInputDevice8W* device = nullptr;
    EXPECT_EQ(m_input->CreateDevice(GUID_SysKeyboard, &device, nullptr), DIERR_NOTINITIALIZED);
    // An older version number is refused and leaves the object uninitialized but usable: the next
    // call with the current version succeeds.
    EXPECT_EQ(m_input->Initialize(0, 0x0700), DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(m_input->Initialize(0, DIRECTINPUT_VERSION), S_OK);
    EXPECT_EQ(m_input->CreateDevice(CLSID_DirectInput8, &device, nullptr), DIERR_DEVICENOTREG);
}

TEST_F(HeadlessInputTest, KeyboardAcquireReadAndFocus) {
    ComPtr<IDirectInputDevice8W> kb = Keyboard();
    std::uint8_t keys[256] = {};
    EXPECT_EQ(kb->Acquire(), E_INVALIDARG) << "no data format yet";
    // Exclusive and nonexclusive contradict each other, so asking for both is an error.
    EXPECT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE), E_INVALIDARG);
    ASSERT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), S_OK);
    EXPECT_EQ(kb->SetDataFormat(&c_dfDIJoystick2), E_INVALIDARG);
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), S_OK);
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(kb->Acquire(), S_OK);
    EXPECT_EQ(kb->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(hl::AcquiredDevices(), 1);
    hl::SetKey(0x9C, true);
    // The buffer size must match the data format, one byte per key; 255 is refused even though the
    // device is acquired.
    EXPECT_EQ(kb->GetDeviceState(255, keys), E_INVALIDARG);
    ASSERT_EQ(kb->GetDeviceState(256, keys), S_OK);
    // A pressed key is reported as 0x80, the high bit of its byte.
    EXPECT_EQ(keys[0x9C], 0x80);
    hl::SetFocus(false);
    // The device was acquired in the foreground, so losing focus drops it. The read reports the
    // loss, and a new Acquire is denied until focus returns.
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(kb->Acquire(), E_ACCESSDENIED);
    EXPECT_EQ(hl::AcquiredDevices(), 0);
    hl::SetFocus(true);
    EXPECT_EQ(kb->Acquire(), S_OK);
    EXPECT_EQ(kb->Unacquire(), S_OK);
    EXPECT_EQ(kb->Unacquire(), DI_NOEFFECT);
    // A background keyboard keeps its input without the focus.
    ASSERT_EQ(kb->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), S_OK);
    hl::SetFocus(false);
    EXPECT_EQ(kb->Acquire(), S_OK);
    EXPECT_EQ(kb->GetDeviceState(256, keys), S_OK);
}

// Gathers instance ids into the vector passed as ref and asks for the next device.
BOOL Collect(const DIDEVICEINSTANCEW* instance, void* ref) {
    static_cast<std::vector<GUID>*>(ref)->push_back(instance->guidInstance);
    return DIENUM_CONTINUE;
}

// Gathers dwType, which holds both the object's kind and its instance number and can address that
// axis in SetProperty.
BOOL CollectAxes(const DIDEVICEOBJECTINSTANCEW* object, void* ref) {
    static_cast<std::vector<DWORD>*>(ref)->push_back(object->dwType);
    return DIENUM_CONTINUE;
}

TEST_F(HeadlessInputTest, ControllersAxesAndRanges) {
    hl::AttachController(8, true);
    hl::AttachController(4);
    // Controllers are numbered from 1 in the order attached, so this removes the one with four
    // buttons.
    hl::UnplugController(2);
    ASSERT_EQ(m_input->Initialize(0, DIRECTINPUT_VERSION), S_OK);
    std::vector<GUID> found;
    ASSERT_EQ(m_input->EnumDevices(DI8DEVCLASS_GAMECTRL, Collect, &found, DIEDFL_ATTACHEDONLY), S_OK);
    ASSERT_EQ(found.size(), 1u) << "the unplugged one is not listed";
    IDirectInputDevice8W* raw = nullptr;
    ASSERT_EQ(m_input->CreateDevice(found[0], &raw, nullptr), S_OK);
    ComPtr<IDirectInputDevice8W> pad = ComPtr<IDirectInputDevice8W>::Attach(raw);

    DIDEVCAPS caps{};
    EXPECT_EQ(pad->GetCapabilities(&caps), E_INVALIDARG) << "dwSize must be set";
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(pad->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwFlags, DIDC_ATTACHED | DIDC_FORCEFEEDBACK);
    EXPECT_EQ(caps.dwButtons, 8u);
    EXPECT_EQ(caps.dwAxes, 3u);

    std::vector<DWORD> axes;
    ASSERT_EQ(pad->EnumObjects(CollectAxes, &axes, DIDFT_AXIS), S_OK);
    ASSERT_EQ(axes.size(), 3u);
    for (DWORD type : axes) {
        // DIPH_BYID makes dwObj an object id, so the range applies to this axis alone.
        DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), type, DIPH_BYID}, -100, 100};
        EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &range.diph), S_OK);
    }
    // A well-formed request for axis instance 7, which this controller with three axes does not
    // have.
    DIPROPRANGE bad{
        {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIDFT_MAKEINSTANCE(7) | DIDFT_ABSAXIS, DIPH_BYID}, -1, 1};
    EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &bad.diph), E_INVALIDARG);

    ASSERT_EQ(pad->SetCooperativeLevel(nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND), S_OK);
    ASSERT_EQ(pad->SetDataFormat(&c_dfDIJoystick2), S_OK);
    ASSERT_EQ(pad->Acquire(), S_OK);
    EXPECT_EQ(pad->Poll(), DI_NOEFFECT);
    // Raw values are scaled to the range set above: -32768 becomes -100, 32767 becomes 100 and 0
    // stays 0.
    hl::SetAxis(1, 0, -32768);
    hl::SetAxis(1, 1, 32767);
    hl::SetAxis(1, 2, 0);
    hl::SetButton(1, 7, true);
    hl::SetButton(1, 8, true); // beyond its buttons
    DIJOYSTATE2 state{};
    ASSERT_EQ(pad->GetDeviceState(sizeof(state), &state), S_OK);
    EXPECT_EQ(state.lX, -100);
    EXPECT_EQ(state.lY, 100);
    EXPECT_EQ(state.lZ, 0);
    EXPECT_EQ(state.rgbButtons[7], 0x80);
    EXPECT_EQ(state.rgbButtons[8], 0);

    hl::UnplugController(1);
    // Poll and reads report lost input, while Acquire names the cause. The device object itself
    // stays valid to call.
    EXPECT_EQ(pad->Poll(), DIERR_INPUTLOST);
    EXPECT_EQ(pad->Acquire(), DIERR_UNPLUGGED);
    EXPECT_EQ(pad->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
}

TEST_F(HeadlessInputTest, FaultsAreCountedAndConsumed) {
    ComPtr<IDirectInputDevice8W> kb = Keyboard();
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), S_OK);
    // Fails the next two Acquire calls on the keyboard, after which the fault is used up.
    hl::FailStep(hl::Step::Acquire, E_FAIL, hl::kKeyboard, 2);
    // Set for device 3, so it does not touch the keyboard, whose third Acquire succeeds.
    hl::FailStep(hl::Step::Acquire, E_HANDLE, 3);
    EXPECT_EQ(kb->Acquire(), E_FAIL);
    EXPECT_EQ(kb->Acquire(), E_FAIL);
    EXPECT_EQ(kb->Acquire(), S_OK);
    // Failed calls are counted too: two faults and one success make 3.
    EXPECT_EQ(hl::CallCount(hl::Step::Acquire, hl::kKeyboard), 3);
    EXPECT_EQ(hl::CallCount(hl::Step::Acquire), 3);
    hl::FailStep(hl::Step::Create, E_OUTOFMEMORY, hl::kAnyDevice, 1);
    void* object = nullptr;
    EXPECT_EQ(CreateInstance(CLSID_DirectInput8, IID_IDirectInput8W, &object), E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
}

} // namespace
