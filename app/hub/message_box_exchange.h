#pragma once
// The script message box between the two threads, carried by the typed value
// map: the game thread leaves text, caption and a notifier under ids 1 to 3
// and posts the show message; the window handler shows the box, leaves the
// button under id 4 and the match with the expected button under id 5, then
// fires and destroys the notifier; the script takes the answer out later.

#include <cstdint>
#include <memory>
#include <string>

#include "core/memory/smart_ptr.h"

class CTypedValueMap;

namespace message_box_key {
inline constexpr std::uint32_t kText = 1;     // wide string
inline constexpr std::uint32_t kCaption = 2;  // wide string
inline constexpr std::uint32_t kNotifier = 3; // 64-bit integer: an IMessageBoxNotifier address
inline constexpr std::uint32_t kResult = 4;   // 32-bit integer: the button id
inline constexpr std::uint32_t kMatched = 5;  // 32-bit integer: 1 when the button was the expected one
} // namespace message_box_key

// Made by the script command; fired once on the user-interface thread when
// the box has closed (it posts the event that ends the script's wait), then
// deleted.
class IMessageBoxNotifier {
public:
    virtual ~IMessageBoxNotifier() = default;
    virtual void Notify() = 0;
};

// Game thread: stores ids 1 to 3. The map then holds the notifier's address
// and the window handler owns it; on false the notifier is destroyed here.
// A notifier still in id 3 from an earlier request is fired and deleted
// first.
bool StoreMessageBoxRequest(CTypedValueMap& map, const std::u16string& text, const std::u16string& caption,
                            std::unique_ptr<IMessageBoxNotifier> notifier);

// User-interface thread: fires and deletes the notifier whose address id 3
// held; 0 does nothing.
void FireMessageBoxNotifier(std::int64_t address);

// Puts a new map into the hub's slot. Its last release deletes a notifier
// still in id 3 without firing it: the game ended before the window showed
// the box, and the script that asked is gone with its scene.
void ResetMessageBoxMap(smart_ptr<CTypedValueMap>& slot);

// Game thread: argument 0 takes the match (id 5), 1 the button (id 4); the
// id is removed once read. -1 when it is not there or for another argument.
std::int32_t TakeDialogResult(CTypedValueMap& map, std::uint32_t argument);
