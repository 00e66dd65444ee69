#pragma once
// How tests steer the headless input backend: key bytes, controllers with
// buttons and axes, the window focus, and a failure for any step.

#include <cstdint>

#include "platform/com/hresult.h"

namespace platform::input::headless {

enum class Step {
    Create,
    Initialize,
    CreateDevice,
    SetCooperativeLevel,
    SetDataFormat,
    Acquire,
    EnumDevices,
    EnumObjects,
    SetProperty,
    GetCapabilities,
    Poll,
    GetDeviceState,
};

// Device numbers: 0 the keyboard, n the n-th attached controller.
inline constexpr int kKeyboard = 0;
inline constexpr int kAnyDevice = -1;

// The next `times` calls of the step on the device (-1: every call from now
// on) answer the code instead of doing their work.
void FailStep(Step step, HRESULT code, int device = kAnyDevice, int times = -1);

void SetKey(std::uint8_t key, bool down);
// Returns the controller's device number (1 for the first).
int AttachController(std::uint32_t buttons = 32, bool forceFeedback = false);
// Reads fail from now on; the controller stays counted.
void UnplugController(int controller);
void SetButton(int controller, int button, bool down);
// Axis 0 X, 1 Y, 2 Z; a physical position from -32768 to 32767, reported
// scaled to the range the device was given.
void SetAxis(int controller, int axis, std::int32_t position);

// Without the focus, foreground devices lose their input and cannot be
// acquired (E_ACCESSDENIED) until it returns.
void SetFocus(bool focus);

// Input objects and devices alive, and devices acquired now.
int LiveObjects();
int AcquiredDevices();
// How often the step ran on the device (faults included).
int CallCount(Step step, int device = kAnyDevice);

// Keys up, no controllers, focus, no faults, counters zero.
void Reset();

} // namespace platform::input::headless
