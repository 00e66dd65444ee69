#pragma once
// What the input areas need of the input-method window. Points are window
// client coordinates.

#include <string>

#include "input/area/text_input_sink.h"
#include "platform/types.h"
#include "platform/window/window.h"

class IImeInputWindow {
public:
    virtual ~IImeInputWindow() = default;
    // The window it serves; null means every window.
    virtual platform::window::HWND GetWindow() = 0;
    // True while Shift is held, as tracked from key messages.
    virtual bool IsShiftDown() = 0;
    virtual std::u16string GetCompositionString() = 0;
    virtual bool SetCompositionPosition(const POINT* point) = 0;
    virtual bool SetCandidatePosition(const POINT* point) = 0;
    // Null restores the window's own null sink.
    virtual bool SetTarget(ITextInputSink* target) = 0;
    // Typed text reaches the target only while input is on.
    virtual bool EnableInput(bool on) = 0;
};
