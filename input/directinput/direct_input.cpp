/*
 * Opens the keyboard and the attached game controllers and turns their state into key arrays, one
 * byte per key. The CDirectInput constructor runs Create, which stores each interface in a member
 * as soon as it exists, so ReleaseAll can undo a half-finished start. The key devices it hands out
 * only borrow those interfaces, so they must not be updated once the CDirectInput is gone. Each
 * Update flips to a fresh key array, reads the hardware into it and tries to acquire again when
 * the device was lost. If that fails too, the frame is cleared and reported as false.
 */
#include "input/directinput/direct_input.h"

#include <cstring>

#include "graphics/device/directx_exception.h"

using namespace platform::input;

namespace {

constexpr std::uint32_t kDirectInputInitialize = 7;

} // namespace

// Starting from DIERR_INPUTLOST lets the first pass run. Any other answer, success or error, ends
// the loop, and with zero tries the device is not touched and DIERR_INPUTLOST comes back. The
// device must not be null.
HRESULT AcquireDevice(IDirectInputDevice8W* device, int tries) {
    HRESULT hr = DIERR_INPUTLOST;
    for (int i = 0; i < tries && hr == DIERR_INPUTLOST; ++i)
        hr = device->Acquire();
    return hr;
}

CDirectInput::CDirectInput(HWND window) : m_window(window) {
    const HRESULT hr = Create();
    if (hr != S_OK) {
        // A constructor that throws never gets its destructor run, so the interfaces made so far
        // have to be released here.
        ReleaseAll();
        throw directx_exception(kDirectInputInitialize, static_cast<std::uint32_t>(hr));
    }
}

CDirectInput::~CDirectInput() {
    ReleaseAll();
}

HRESULT CDirectInput::Create() {
    void* object = nullptr;
    HRESULT hr = CreateInstance(CLSID_DirectInput8, IID_IDirectInput8W, &object);
    if (FAILED(hr))
        return hr;
    // Kept in the member before Initialize, so that a failure there still releases it through
    // ReleaseAll.
    m_directInput = static_cast<IDirectInput8W*>(object);
    // The window layer has one process, so the instance handle is 0.
    hr = m_directInput->Initialize(0, DIRECTINPUT_VERSION);
    if (FAILED(hr))
        return hr;

    hr = m_directInput->CreateDevice(GUID_SysKeyboard, &m_keyboardDevice, nullptr);
    if (FAILED(hr))
        return hr;
    // A keyboard without its level or format could never be read.
    hr = m_keyboardDevice->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    if (FAILED(hr))
        return hr;
    // The format has to be set before Acquire. It makes the state an array of 256 bytes indexed by
    // the DIK_ codes, which the keyboard's Update relies on.
    hr = m_keyboardDevice->SetDataFormat(&c_dfDIKeyboard);
    if (FAILED(hr))
        return hr;
    hr = m_keyboardDevice->Acquire();
    if (hr == E_ACCESSDENIED)
        m_keyboardDevice->Unacquire(); // another window has the input now; reads acquire later
    else if (FAILED(hr))
        return hr;

    // The callback runs inside this call, so the controller array and count are final when it
    // returns.
    hr = m_directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, &CDirectInput::EnumDeviceCallback, this, DIEDFL_ATTACHEDONLY);
    if (FAILED(hr))
        return hr;

    // The index is a member because EnumAxisCallback receives only this object and must find the
    // pad being set up. A pad that fails ends the loop but not Create, so the keyboard still works
    // without it.
    for (m_configuringController = 0; m_configuringController < m_controllerCount; ++m_configuringController) {
        IDirectInputDevice8W* pad = m_controllerDevices[m_configuringController];
        if (FAILED(pad->SetCooperativeLevel(m_window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
            break;
        // Matches the DIJOYSTATE2 that the joypad's Update reads. The axis ranges follow before
        // Acquire, because DirectInput refuses to change them on an acquired device.
        pad->SetDataFormat(&c_dfDIJoystick2);
        if (FAILED(pad->EnumObjects(&CDirectInput::EnumAxisCallback, this, DIDFT_AXIS)))
            break;
        hr = pad->Acquire();
        if (hr == E_ACCESSDENIED)
            pad->Unacquire();
        else if (FAILED(hr))
            break;
    }
    return S_OK;
}

// Devices go before the interface that created them. Pointers and count are reset, so a second
// call finds nothing to release.
void CDirectInput::ReleaseAll() {
    for (IDirectInputDevice8W*& pad : m_controllerDevices) {
        if (pad != nullptr) {
            pad->Unacquire();
            pad->Release();
            pad = nullptr;
        }
    }
    m_controllerCount = 0;
    if (m_keyboardDevice != nullptr) {
        m_keyboardDevice->Unacquire();
        m_keyboardDevice->Release();
        m_keyboardDevice = nullptr;
    }
    if (m_directInput != nullptr) {
        m_directInput->Release();
        m_directInput = nullptr;
    }
}

BOOL CDirectInput::EnumDeviceCallback(const DIDEVICEINSTANCEW* instance, void* self) {
    auto* input = static_cast<CDirectInput*>(self);
    // Guards the fixed array before anything is created.
    if (input->m_controllerCount >= kMaxControllers)
        return DIENUM_STOP;
    IDirectInputDevice8W* device = nullptr;
    // A controller that cannot be created is passed over without using a slot, so the entries
    // below the count are never null.
    if (SUCCEEDED(input->m_directInput->CreateDevice(instance->guidInstance, &device, nullptr)) && device != nullptr)
        input->m_controllerDevices[input->m_controllerCount++] = device;
    return input->m_controllerCount >= kMaxControllers ? DIENUM_STOP : DIENUM_CONTINUE;
}

BOOL CDirectInput::EnumAxisCallback(const DIDEVICEOBJECTINSTANCEW* object, void* self) {
    auto* input = static_cast<CDirectInput*>(self);
    IDirectInputDevice8W* pad = input->m_controllerDevices[input->m_configuringController];
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof(DIPROPRANGE);
    range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    // The object's own identifier selects this one axis, so each axis gets its range separately.
    range.diph.dwHow = DIPH_BYID;
    range.diph.dwObj = object->dwType;
    range.lMin = -kAxisRange;
    range.lMax = kAxisRange;
    const HRESULT hr = pad->SetProperty(DIPROP_RANGE, &range.diph);
    // S_FALSE means that the property had no effect, which is no reason to stop; a real error ends
    // the enumeration.
    return hr == S_OK || hr == S_FALSE ? DIENUM_CONTINUE : DIENUM_STOP;
}

CDirectInputKeyboard* CDirectInput::CreateKeyboardDevice() {
    return new CDirectInputKeyboard(m_keyboardDevice);
}

CDirectInputJoypad* CDirectInput::CreateJoypadDevice(std::uint64_t n) {
    if (n == 0 || n > m_controllerCount)
        return nullptr;
    return new CDirectInputJoypad(m_controllerDevices[n - 1]);
}

CDirectInputKeyboard::CDirectInputKeyboard(IDirectInputDevice8W* device) : m_device(device) {}

// Clears the frame, so that a lost keyboard reads as all keys up instead of leaving some held
// down.
bool CDirectInputKeyboard::Fail() {
    std::memset(Current(), 0, kKeys);
    return false;
}

bool CDirectInputKeyboard::Update() {
    // Flipped before any check, so the frame advances exactly once per call even when the read
    // fails.
    std::uint8_t* keys = Flip();
    if (m_device == nullptr)
        return Fail();
    if (FAILED(m_device->GetDeviceState(kKeys, keys))) {
        if (FAILED(AcquireDevice(m_device, kAcquireTries)))
            return Fail();
        // Keys of two frames ago must not stay in the array.
        if (FAILED(m_device->GetDeviceState(kKeys, keys)))
            return Fail();
    }
    // Left and right keys count alike: either Ctrl key alone sets kCtrl.
    std::uint32_t modifiers = 0;
    if (keys[DIK_LCONTROL] != 0 || keys[DIK_RCONTROL] != 0)
        modifiers |= kCtrl;
    if (keys[DIK_LMENU] != 0 || keys[DIK_RMENU] != 0)
        modifiers |= kAlt;
    if (keys[DIK_LSHIFT] != 0 || keys[DIK_RSHIFT] != 0)
        modifiers |= kShift;
    SetModifiers(modifiers);
    return true;
}

HRESULT CDirectInputKeyboard::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::DirectInputKeyboard)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The caller receives its own reference and has to release it.
    AddRef();
    *out = this;
    return S_OK;
}

CDirectInputJoypad::CDirectInputJoypad(IDirectInputDevice8W* device) : m_device(device) {
    DIDEVCAPS caps{};
    // DirectInput rejects the structure unless its size is filled in first. If the query fails the
    // flags stay 0 and force feedback reads as absent.
    caps.dwSize = sizeof(DIDEVCAPS);
    if (m_device != nullptr && SUCCEEDED(m_device->GetCapabilities(&caps)))
        m_capabilityFlags = caps.dwFlags;
}

CDirectInputJoypad::~CDirectInputJoypad() {
    StopEffect();
}

bool CDirectInputJoypad::Fail() {
    std::memset(Current(), 0, kKeys);
    return false;
}

bool CDirectInputJoypad::Update() {
    if (m_device == nullptr) {
        Flip();
        return Fail();
    }
    // Polled devices refresh their data only here, so this precedes GetDeviceState. DI_NOEFFECT
    // comes from devices that need no polling and is no failure.
    const HRESULT polled = m_device->Poll();
    std::uint8_t* keys = Flip();
    if (polled != S_OK && polled != DI_NOEFFECT && FAILED(AcquireDevice(m_device, CDirectInputKeyboard::kAcquireTries)))
        return Fail();
    DIJOYSTATE2 state{};
    if (FAILED(m_device->GetDeviceState(sizeof(state), &state)))
        return Fail();
    // The 128 buttons fill keys 0x00 to 0x7F, and six axis keys follow at 0x80 to 0x85, 134 in all
    // as GetKeyCount says.
    std::memcpy(keys, state.rgbButtons, sizeof(state.rgbButtons));
    // Axes become keys with a dead zone: lX of -25000 presses 0x80, while -15000 presses neither
    // 0x80 nor 0x81.
    keys[0x80] = state.lX < -kAxisThreshold ? 0x80 : 0;
    keys[0x81] = state.lX > kAxisThreshold ? 0x80 : 0;
    keys[0x82] = state.lY < -kAxisThreshold ? 0x80 : 0;
    keys[0x83] = state.lY > kAxisThreshold ? 0x80 : 0;
    keys[0x84] = state.lZ < -kAxisThreshold ? 0x80 : 0;
    keys[0x85] = state.lZ > kAxisThreshold ? 0x80 : 0;
    // The array is reused between frames, so the part without keys is cleared as well.
    std::memset(keys + 0x86, 0, kKeys - 0x86);
    return true;
}

bool CDirectInputJoypad::HasForceFeedback() {
    return (m_capabilityFlags & DIDC_FORCEFEEDBACK) != 0;
}

bool CDirectInputJoypad::StopEffect() {
    if (m_effect != nullptr) {
        m_effect->Stop();
        m_effect->Release();
        m_effect = nullptr;
    }
    return true;
}

HRESULT CDirectInputJoypad::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::DirectInputJoypad)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}
