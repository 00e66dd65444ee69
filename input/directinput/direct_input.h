#pragma once
// The system keyboard and up to four game controllers, read through the
// platform's input layer, and the key devices over them.

#include <cstdint>

#include "core/memory/ref_object.h"
#include "input/keys/key_device.h"
#include "platform/input/dinput.h"

namespace InterfaceId {
inline constexpr std::uint32_t DirectInputKeyboard = 0x1000011;
inline constexpr std::uint32_t DirectInputJoypad = 0x1000012;
} // namespace InterfaceId

class CDirectInputKeyboard;
class CDirectInputJoypad;

class CDirectInput {
public:
    static constexpr std::uint64_t kMaxControllers = 4;
    // Axis positions the controllers report; keys fire beyond two thirds.
    static constexpr std::int32_t kAxisRange = 30000;

    // Throws directx_exception of kind 7 with the failing step's code; what
    // was made before is released first.
    explicit CDirectInput(platform::input::HWND window);
    ~CDirectInput();
    CDirectInput(const CDirectInput&) = delete;
    CDirectInput& operator=(const CDirectInput&) = delete;

    std::uint64_t GetJoypadCount() const { return m_controllerCount; }
    CDirectInputKeyboard* CreateKeyboardDevice();
    // n is 1-based; null for 0 or above the controller count.
    CDirectInputJoypad* CreateJoypadDevice(std::uint64_t n);

private:
    HRESULT Create();
    void ReleaseAll();
    static BOOL EnumDeviceCallback(const platform::input::DIDEVICEINSTANCEW* instance, void* self);
    static BOOL EnumAxisCallback(const platform::input::DIDEVICEOBJECTINSTANCEW* object, void* self);

    platform::input::HWND m_window;
    std::uint64_t m_controllerCount = 0;
    std::uint64_t m_configuringController = 0;
    platform::input::IDirectInput8W* m_directInput = nullptr;
    platform::input::IDirectInputDevice8W* m_keyboardDevice = nullptr;
    platform::input::IDirectInputDevice8W* m_controllerDevices[kMaxControllers] = {};
};

// Device 0 of the virtual keyboard and the scripts' raw keyboard.
class CDirectInputKeyboard : public CKeyDevice, public CRefObject {
public:
    // Tries per frame while the device answers that its input was lost.
    static constexpr int kAcquireTries = 3;

    explicit CDirectInputKeyboard(platform::input::IDirectInputDevice8W* device);

    bool Update() override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

private:
    bool Fail();

    platform::input::IDirectInputDevice8W* m_device; // owned by CDirectInput
};

class CDirectInputJoypad : public CJoypadDevice, public CRefObject {
public:
    static constexpr std::int32_t kAxisThreshold = 20000;

    explicit CDirectInputJoypad(platform::input::IDirectInputDevice8W* device);
    ~CDirectInputJoypad() override;

    bool Update() override;
    std::uint32_t GetKeyCount() override { return 134; }
    bool HasForceFeedback() override;
    bool StopEffect() override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

private:
    bool Fail();

    platform::input::IDirectInputDevice8W* m_device; // owned by CDirectInput
    platform::input::IDirectInputEffect* m_effect = nullptr;
    std::uint32_t m_capabilityFlags = 0;
};

// Acquire, again while the device answers that its input was lost, at most
// the given number of times.
HRESULT AcquireDevice(platform::input::IDirectInputDevice8W* device, int tries);
