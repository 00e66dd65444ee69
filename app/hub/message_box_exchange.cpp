// Both ends of the script message box over the typed value map.

#include "app/hub/message_box_exchange.h"

#include "app/hub/typed_value_map.h"

bool StoreMessageBoxRequest(CTypedValueMap& map, const std::u16string& text, const std::u16string& caption,
                            std::unique_ptr<IMessageBoxNotifier> notifier) {
    // An earlier request whose box has not been shown yet would otherwise lose
    // its notifier here and leave its script waiting for ever: wake it now
    // (it finds no answer).
    std::int64_t earlier = 0;
    if (map.TakeInt64(message_box_key::kNotifier, &earlier))
        FireMessageBoxNotifier(earlier);
    if (!map.SetString(message_box_key::kText, text) || !map.SetString(message_box_key::kCaption, caption))
        return false;
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(notifier.get()));
    if (!map.SetInt64(message_box_key::kNotifier, address))
        return false;
    notifier.release();
    return true;
}

void FireMessageBoxNotifier(std::int64_t address) {
    if (address == 0)
        return;
    std::unique_ptr<IMessageBoxNotifier> notifier(
        reinterpret_cast<IMessageBoxNotifier*>(static_cast<std::uintptr_t>(address)));
    notifier->Notify();
}

namespace {

void DestroyMessageBoxMap(void* object) {
    auto* map = static_cast<CTypedValueMap*>(object);
    std::int64_t address = 0;
    if (map->TakeInt64(message_box_key::kNotifier, &address) && address != 0)
        delete reinterpret_cast<IMessageBoxNotifier*>(static_cast<std::uintptr_t>(address));
    delete map;
}

} // namespace

void ResetMessageBoxMap(smart_ptr<CTypedValueMap>& slot) {
    slot.ResetWithDeleter(new CTypedValueMap(), &DestroyMessageBoxMap);
}

std::int32_t TakeDialogResult(CTypedValueMap& map, std::uint32_t argument) {
    if (argument > 1)
        return -1;
    const std::uint32_t id = argument == 0 ? message_box_key::kMatched : message_box_key::kResult;
    std::int32_t value = -1;
    if (!map.GetInt32(id, &value))
        return -1;
    map.RemoveById(id);
    return value;
}
