#pragma once
// What the input-method layer records and how tests steer it. The records
// are kept on both backends; the injections stand for what a user does in
// the IME and post the same messages that SDL's text events produce.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ime/ime.h"

namespace platform::ime::headless {

struct ImeRecord {
    bool open = false;
    std::uint32_t conversion = 0;
    std::uint32_t sentence = 0;
    bool composing = false;
    std::uint32_t openChanges = 0;
    std::int32_t contextsHeld = 0; // got and not yet released
    bool compositionFormSet = false;
    COMPOSITIONFORM compositionForm{};
    std::uint32_t compositionFormCount = 0;
    bool candidateFormSet[4] = {false, false, false, false};
    CANDIDATEFORM candidateForm[4]{};
    bool statusPositionSet = false;
    POINT statusPosition{0, 0};
    bool fontSet = false;
    LOGFONTW font{};
    std::uint32_t fontCount = 0;
};

ImeRecord Record();

// A composition as the user types it. The attributes are reported as given
// (so a test can make them disagree with the text); none means ATTR_INPUT
// for each character. False while the IME is closed or for empty text.
bool InjectComposition(const std::u16string& text, const std::vector<std::uint8_t>& attributes = {});
// Commits text; outside a composition it is plain typing. False while the
// IME is closed.
bool InjectResult(const std::u16string& text);
// The user emptied the composition. False when none is in progress.
bool InjectCancel();
// The user switched the IME on or off.
void InjectOpenChange(bool open);

// Clears the context and the records.
void Reset();

} // namespace platform::ime::headless
