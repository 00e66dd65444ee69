#pragma once
// What a backend gives the input objects: the keyboard's key bytes, the
// focus, and the attached controllers. The device objects on top are shared.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/input/dinput.h"
#include "platform/input/headless.h"

namespace platform::input::detail {

struct ControllerInfo {
    std::uint32_t id; // stable while attached
    std::u16string name;
};

struct ControllerState {
    std::array<BYTE, 128> buttons{};
    // Physical positions, -32768..32767.
    std::array<std::int32_t, 3> axes{};
};

class IControllerSource {
public:
    virtual ~IControllerSource() = default;
    virtual bool IsAttached() = 0;
    // Reads the controller into the state; false when it is gone.
    virtual bool Read(ControllerState& state) = 0;
    virtual DWORD ButtonCount() = 0;
    virtual DWORD AxisCount() = 0;
    virtual bool HasRumble() = 0;
};

class IInputSource {
public:
    virtual ~IInputSource() = default;
    // A fault to answer for the step of the device (0 keyboard, n controller
    // n), or S_OK.
    virtual HRESULT Fault(headless::Step, int) { return S_OK; }
    virtual bool HasFocus() = 0;
    // Grows at each loss of the focus, so a device acquired before it knows
    // its input was taken away.
    virtual std::uint64_t FocusLosses() = 0;
    virtual void ReadKeys(BYTE (&keys)[256]) = 0;
    virtual std::vector<ControllerInfo> Controllers() = 0;
    // Null when no attached controller has the id.
    virtual std::unique_ptr<IControllerSource> OpenController(std::uint32_t id) = 0;
    // The device number a controller id has for faults (headless only).
    virtual int DeviceNumber(std::uint32_t id) { return static_cast<int>(id); }
};

std::shared_ptr<IInputSource> MakeHeadlessSource();
// Null when SDL cannot start its joystick and event parts.
std::shared_ptr<IInputSource> MakeSdlSource();

} // namespace platform::input::detail
