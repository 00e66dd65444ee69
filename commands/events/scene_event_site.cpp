// The event monitor's site over a game scene: the scene's members and the
// hub's and the system context's services, read at each call.

#include <memory>

#include "app/display/setting_read.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/window/main_window_handler.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "commands/process/command_conventions.h"
#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/focus/focus_manager.h"
#include "input/area/input_area_manager.h"
#include "input/directinput/direct_input.h"
#include "input/gesture/mouse_gesture.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "movie/table/movie_table.h"
#include "script/vm/process/script_process.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/scene/game_scene_interface.h"
#include "state/serializer/serializer.h"

namespace {

// Gives the event monitor what it needs from a game scene: devices, focus, settings, status
// stores, sound and movies. The site keeps nothing but a reference to the scene; an accessor
// fetches its object from the scene, the hub or the system context at the moment it is called, so
// a replaced service is picked up by the next call. Accessors that return a reference go through
// Required or Deref, while the two that return a pointer answer null when the hub is not there.
// The constructor at the end hands the site to the monitor and then starts the monitor's own
// setup.
CInterfaceHub& Hub() {
    return Required(GetInterfaceHub());
}

CSystemContext& Context() {
    return Required(GetSystemContext());
}

class CGameSceneEventSite final : public IEventMonitorSite {
public:
    explicit CGameSceneEventSite(IGameScene& scene) : m_scene(scene) {}

    CScriptProcess& GetScriptProcess() override { return Required(m_scene.GetScriptProcess()); }
    // Threads are signed here but unsigned in the script process. A negative number is answered
    // with false before the cast, since -1 would otherwise ask for thread 4294967295.
    bool IsThreadCodePassed(std::int32_t thread) override {
        if (thread < 0)
            return false;
        return Required(m_scene.GetSceneScriptProcess()).IsThreadCodePassed(static_cast<std::uint32_t>(thread));
    }

    CTextWindow& GetTextWindow() override { return Required(m_scene.GetTextWindow()); }
    CCharacterTable& GetCharacterTable() override { return Required(m_scene.GetCharacterTable()); }
    ICursor& GetCursor() override { return Required(m_scene.GetCursor()); }
    // Two links are checked one after the other: the scene's cursor, then the gesture that the
    // cursor holds.
    CMouseGesture& GetGesture() override { return Required(Required(m_scene.GetCursor()).GetGesture()); }
    IFocusManager& GetFocusManager() override { return Required(m_scene.GetFocusManager()); }

    CKeyDevice& GetVirtualKeyboard() override { return Required(Hub().GetVirtualKeyboard()); }
    CMouse& GetMouse() override { return Required(Hub().GetMouse()); }
    CKeyDevice& GetPureKeyboard() override { return Required(Context().GetPureKeyboard()); }
    CKeyDevice& GetMouseKeys() override { return *Context().m_mouseKeys.Deref(); }
    CInjectedKeyDevice& GetInjectedKeys() override { return *Hub().m_injectedKeyDevice.Deref(); }

    CUserSettings& GetUserSettings() override { return Required(Hub().GetUserSettings()); }
    CStatusStore& GetLocalStatus() override { return Hub().m_serializer.Deref()->GetLocalStore(); }
    int StoreGlobalStatus() override { return m_scene.StoreGlobalStatus(); }

    CVoiceManager& GetVoiceManager() override { return Required(Hub().GetVoiceManager()); }
    CBgmManager& GetBgmManager() override { return Required(Hub().GetBgmManager()); }
    IMovieWaitTable& GetMovieTable() override { return Required(Hub().GetMovieTable()); }

    // Null is a valid answer: CWaitCondition::IsClickIntoField takes it to mean that no text field
    // was hit.
    CInputAreaManager* GetInputAreaManager() override {
        CInterfaceHub* hub = GetInterfaceHub();
        return hub != nullptr ? hub->m_inputAreaManager.GetPointer() : nullptr;
    }

    CDeviceListenerList* GetDeviceListeners() override {
        CInterfaceHub* hub = GetInterfaceHub();
        // The handler is read through the hub, so the hub must be tested first.
        if (hub == nullptr || hub->m_mainWindowHandler.IsEmpty())
            return nullptr;
        return hub->m_mainWindowHandler->GetDeviceListeners();
    }

    bool OpenMouseSettingFile(IFile& file) override {
        const CSettingSet& system = *Context().m_systemSettings.Deref();
        const std::u16string name = setting_read::Text(system, system_setting::MouseSettingFile);
        // An empty name means there is no file to open; the window handler is then not asked for
        // at all.
        if (name.empty())
            return false;
        return Hub().m_mainWindowHandler.Deref()->OpenSettingFile(name, file);
    }

private:
    // Borrowed, so the scene must outlive the site and the monitor that owns it.
    IGameScene& m_scene;
};

} // namespace

// The site is built in the initialiser list, so it already exists when Construct runs.
CEventMonitor::CEventMonitor(IGameScene& scene) : m_site(std::make_unique<CGameSceneEventSite>(scene)) {
    Construct();
}
