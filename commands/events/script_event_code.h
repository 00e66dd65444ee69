#pragma once
// The codes of the script events the engine raises. An event is {code,
// parameter, name}; it is either queued for the "*EventProc" handler or
// given to one numbered thread.

#include <cstdint>

enum class ScriptEventCode : std::uint64_t {
    MessageBoxClosed = 272,
    ExitRequested = 273,
    GlobalStatusStored = 274,
    LocalStatusRestored = 275,
    ExecuteStatusChanged = 282,
    ScreenChanged = 284,
    NetworkScriptReceived = 528,
    NetworkScriptFailed = 529,
    NetworkSourceReady = 538,
    NetworkSourceFailed = 539,
    KeyPushed = 2328,
    KeyPushedUp = 2329,
    // Coalesced like the key events, though nothing in the engine raises them.
    Coalesced2584 = 2584,
    Coalesced2585 = 2585,
    MouseKeyPushed = 2840,
    MouseKeyPushedUp = 2841,
    Coalesced3088 = 3088,
    TimerFired = 4372,
    SoundStopped = 4624,
    MovieEnded = 4880,
    FocusGroupAction = 6170,
    ButtonPushed = 6424,
    ButtonStepOn = 6426,
    ButtonStepOff = 6427,
    SliderMoved = 6677,
    SliderHoldStart = 6682,
    SliderHoldEnd = 6683,
    LineEditTextChanged = 6928,
    LineEditInputOn = 6938,
    LineEditInputOff = 6939,
    WaitEffectEnded = 8464,
    WaitTextEnded = 8720,
    WaitTimeEnded = 8724,
    TextBegin = 8730,
    TextCleared = 8731,
};

inline constexpr std::uint64_t EventCodeValue(ScriptEventCode code) {
    return static_cast<std::uint64_t>(code);
}

// Callback-made events with these codes are not queued while one with the
// same code is pending. Zero-terminated.
inline constexpr std::uint64_t CoalescedEventCodes[] = {
    EventCodeValue(ScriptEventCode::KeyPushed),
    EventCodeValue(ScriptEventCode::KeyPushedUp),
    EventCodeValue(ScriptEventCode::Coalesced2584),
    EventCodeValue(ScriptEventCode::Coalesced2585),
    EventCodeValue(ScriptEventCode::MouseKeyPushed),
    EventCodeValue(ScriptEventCode::MouseKeyPushedUp),
    EventCodeValue(ScriptEventCode::Coalesced3088),
    EventCodeValue(ScriptEventCode::ButtonPushed),
    EventCodeValue(ScriptEventCode::SliderMoved),
    EventCodeValue(ScriptEventCode::LineEditTextChanged),
    0,
};

inline constexpr bool IsCoalescedEventCode(std::uint64_t code) {
    for (const std::uint64_t* p = CoalescedEventCodes; *p != 0; ++p)
        if (*p == code)
            return true;
    return false;
}
