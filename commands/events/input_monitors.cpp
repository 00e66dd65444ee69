// The mouse-gesture monitor, the input event monitor and the loader of the
// "MouseGesture" section.

#include "commands/events/input_monitors.h"

#include <list>
#include <string>
#include <vector>

#include "commands/events/event_monitor_site.h"
#include "commands/events/script_event_code.h"
#include "core/text/wide_string.h"
#include "files/file/disk_file.h"
#include "files/ini/multi_value_ini_document.h"
#include "gui/cursor/mouse_cursor.h"
#include "image/effects/effect_callback.h"
#include "input/gesture/mouse_gesture.h"
#include "input/keys/key_device.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "script/vm/process/script_process.h"

namespace {

constexpr std::uint32_t kInjectedCancel = 2;
constexpr std::uint32_t kFirstUserAction = 48;
constexpr auto kEventKeyPushed = static_cast<std::uint64_t>(ScriptEventCode::KeyPushed);
constexpr auto kEventKeyPushedUp = static_cast<std::uint64_t>(ScriptEventCode::KeyPushedUp);
constexpr auto kEventMouseKeyPushed = static_cast<std::uint64_t>(ScriptEventCode::MouseKeyPushed);
constexpr auto kEventMouseKeyPushedUp = static_cast<std::uint64_t>(ScriptEventCode::MouseKeyPushedUp);
// A key name's first part and its action: "vkey,PageDown".
constexpr std::size_t kKeyPartSize = 256;

// Pushes one injected key; the default key map makes it the same action on
// the next frame.
class CPushInjectedKey : public IEffectCallback {
public:
    CPushInjectedKey(IEventMonitorSite& site, std::uint32_t key) : m_site(site), m_key(key) {}
    void Invoke() override { m_site.GetInjectedKeys().PushKey(m_key); }

private:
    IEventMonitorSite& m_site;
    std::uint32_t m_key;
};

} // namespace

CMouseGestureMonitor::CMouseGestureMonitor(IEventMonitorSite& site) : CInputMonitor(site) {
    m_site.GetGesture().SetNoMatchAction(smart_ptr<IEffectCallback>(new CPushInjectedKey(m_site, kInjectedCancel)));
    LoadMouseGestureSection(*this);
}

CMouseGestureMonitor::~CMouseGestureMonitor() {
    // The recogniser outlives us with the cursor: the action reaches our site.
    try {
        m_site.GetGesture().SetNoMatchAction(smart_ptr<IEffectCallback>());
    } catch (const IException&) {
    }
}

std::uint32_t CMouseGestureMonitor::Update() {
    CMouseGesture& gesture = m_site.GetGesture();
    CMouse& mouse = m_site.GetMouse();
    // Gestures are on only while the scripts enabled them and the player
    // allows them.
    if (!gesture.IsEnabled() || !gesture.IsAllowed()) {
        if (mouse.IsRightButtonPushUp())
            m_site.GetInjectedKeys().PushKey(kInjectedCancel);
        return 1;
    }
    // The mouse reports a press and a release that both came since the last
    // frame; the button's state at the frame's end tells their order.
    const bool pushed = mouse.IsRightButtonPush();
    const bool released = mouse.IsRightButtonPushUp();
    const bool down = mouse.IsRightButtonDown();
    if (pushed) {
        if (released && down)
            gesture.EndGesture(); // released, then pressed again
        gesture.BeginGesture();
        gesture.Sample();
        if (released && !down)
            gesture.EndGesture(); // a whole click within the frame
        return 1;
    }
    if (released)
        gesture.EndGesture();
    gesture.Sample();
    return 1;
}

std::uint32_t CInputEventMonitor::Reset() {
    m_keyMask = 0;
    m_userKeyMask = 0;
    m_mouseMask = 0;
    return 1;
}

std::uint32_t CInputEventMonitor::Update() {
    CScriptProcess& process = m_site.GetScriptProcess();
    CKeyDevice& keys = m_site.GetVirtualKeyboard();
    const auto post = [&process](CKeyDevice& device, std::uint32_t mask, std::uint32_t first, std::uint64_t push,
                                 std::uint64_t up) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            if ((mask & (1u << i)) == 0)
                continue;
            const std::uint32_t key = first + i;
            if (device.IsKeyPush(key))
                process.PostEventCode(push, nullptr, key);
            else if (device.IsKeyPushUp(key))
                process.PostEventCode(up, nullptr, key);
        }
    };
    if (m_keyMask != 0)
        post(keys, m_keyMask, 0, kEventKeyPushed, kEventKeyPushedUp);
    if (m_userKeyMask != 0)
        post(keys, m_userKeyMask, kFirstUserAction, kEventKeyPushed, kEventKeyPushedUp);
    if (m_mouseMask != 0)
        post(m_site.GetMouseKeys(), m_mouseMask, 0, kEventMouseKeyPushed, kEventMouseKeyPushedUp);
    return 1;
}

std::uint32_t LoadMouseGestureSection(CMouseGestureMonitor& monitor) {
    IEventMonitorSite& site = monitor.GetSite();
    CDiskFile file;
    if (!site.OpenMouseSettingFile(file))
        return 0;
    CMultiValueIniDocument ini;
    if (ini.LoadFromFile(&file) == 0)
        return 0;
    static constexpr const char16_t* kSection = u"MouseGesture";
    std::vector<std::u16string> keys;
    if (ini.GetKeyNames(kSection, keys) == 0)
        return 0;
    ICursor& cursor = site.GetCursor();
    std::uint32_t index = 0;
    for (const std::u16string& key : keys) {
        std::list<std::u16string> values;
        if (ini.GetValueList(kSection, key.c_str(), values) == 0 || values.empty())
            continue;
        char16_t first[kKeyPartSize] = {};
        const char16_t* rest = ExtractListItem(key.c_str(), first, kKeyPartSize);
        if (rest == nullptr || std::u16string(first) != u"vkey")
            continue;
        const std::int32_t action = ParseVirtualKeyName(rest);
        if (action < 0)
            continue;
        const smart_ptr<IEffectCallback> push(new CPushInjectedKey(site, static_cast<std::uint32_t>(action)));
        for (const std::u16string& value : values)
            cursor.AddGesture(index++, value.c_str(), push);
    }
    return 1;
}
