// CFocusItem: the focus flag and its callbacks.
#include "gui/object/focus_item.h"

std::uint32_t CFocusItem::SetFocus(std::uint32_t flag) {
    m_focus = flag;
    // A copy keeps the callback alive should it replace the item's callbacks.
    const smart_ptr<IEffectCallback> callback = flag != 0 ? m_gainedCallback : m_lostCallback;
    if (callback)
        callback->Invoke();
    return 1;
}

std::uint32_t CFocusItem::IsFocused() {
    return m_focus;
}

bool CFocusItem::GetFocusPoint(std::int32_t* x, std::int32_t* y) {
    static_cast<void>(x);
    static_cast<void>(y);
    return false;
}

std::uint32_t CFocusItem::SetFocusCallbacks(const smart_ptr<IEffectCallback>& gained,
                                            const smart_ptr<IEffectCallback>& lost) {
    m_gainedCallback = gained;
    m_lostCallback = lost;
    return 1;
}
