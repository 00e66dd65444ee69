// The game scene's construction order, frame passes and release order, and
// its host side for the status services, appliers and character callback.

#include "app/startup/game_scene.h"

#include <string>
#include <utility>

#include "app/display/setting_read.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/window/main_window_handler.h"
#include "commands/events/event_monitor.h"
#include "commands/families/register_families.h"
#include "commands/process/scene_script_process.h"
#include "core/debug/debug_output.h"
#include "core/time/clock.h"
#include "core/time/frame_rate.h"
#include "files/mount/archive_mount_table.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/format_maps.h"
#include "graphics/resources/resource_factory.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/focus/focus_manager.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "image/surface/file_image.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_manager.h"
#include "script/builtin/builtin_families.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_stack.h"
#include "sound/device/sound_device.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"
#include "state/history/read_history.h"
#include "state/scene/event_monitor_hooks.h"
#include "state/scene/scene_callback.h"
#include "state/scene/scene_host.h"
#include "state/scene/settings_appliers.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"

namespace {

// Settings the scene cannot do without: an item without a value throws
// smart_ptr_exception (1) instead of quietly reading as 0.
const unsigned char* RequiredValue(const CSettingSet& set, std::uint32_t item) {
    // Both a failed lookup and a null pointer from a successful one count as a missing value. The
    // pointer leads into the setting set, so use it while the set is unchanged.
    const unsigned char* p = nullptr;
    if (!set.GetValuePointer(item, &p) || p == nullptr)
        throw smart_ptr_exception(1);
    return p;
}

std::int64_t RequiredInteger(const CSettingSet& set, std::uint32_t item) {
    // Integers are stored as 8 little-endian bytes, while the flags read by RequiredBool take 4.
    return static_cast<std::int64_t>(setting_read::Le(RequiredValue(set, item), 8));
}

bool RequiredBool(const CSettingSet& set, std::uint32_t item) {
    return setting_read::Le(RequiredValue(set, item), 4) != 0;
}

std::u16string RequiredText(const CSettingSet& set, std::uint32_t item) {
    // The result is dropped on purpose: the call is made for its exception when the item has no
    // value. An item that is present but holds an empty text passes.
    RequiredValue(set, item);
    return setting_read::Text(set, item);
}

// Turns a missing hub into smart_ptr_exception, so callers can use the reference without a test.
// The hub is looked up at each call and not cached.
CInterfaceHub& Hub() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub;
}

CSystemContext& Context() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    return *context;
}

// The main window handler's terminate hook: runs the scene's deferred store.
class CTerminateCall : public IWindowCallback {
public:
    explicit CTerminateCall(smart_ptr<CDeferredCall> call) : m_call(std::move(call)) {}
    // The window thread is ending the program: a store that cannot be made
    // is lost, the exit goes on.
    void Invoke(platform::window::HWND /*window*/) override {
        try {
            // Exceptions of the program's own family end here; those of other types still pass to
            // the window handler.
            m_call->Invoke();
        } catch (const IException&) {
        }
    }

private:
    // A counted reference, so the call stays valid for as long as the window handler holds this
    // object.
    smart_ptr<CDeferredCall> m_call;
};

} // namespace

// Shows the scene to the status services through their host interface without making the scene
// itself implement it. The host stores just a reference to the scene and looks members up at each
// call, so managers that were rebuilt are found at once. Getters returning a pointer can give null
// while a member is empty; those returning a reference need the member to exist, so call them
// after the scene is initialised.
class CGameSceneHost final : public IGameSceneHost {
public:
    explicit CGameSceneHost(CGameScene& scene) : m_scene(scene) {}

    CScriptProcess& GetScriptProcess() override { return *m_scene.m_scriptProcess.Deref(); }
    CScriptStack& GetGlobalVariables() override { return *m_scene.m_globalVariables.Deref(); }
    CPolygonManager* GetPolygonManager() override { return m_scene.m_polygonManager.GetPointer(); }
    CLayerManager* GetLayerManager() override { return m_scene.m_layerManager.GetPointer(); }
    smart_ptr<ISerializable> GetCharacterTableSerializable() override {
        return smart_ptr<ISerializable>(m_scene.m_characterTable);
    }
    void ClearCharacterTable() override { m_scene.m_characterTable->Clear(); }
    ICursor& GetCursor() override { return *m_scene.m_cursor.Deref(); }
    CTextWindow& GetTextWindow() override { return *m_scene.m_textWindow.Deref(); }
    CTimerScheduler& GetTimerScheduler() override { return *m_scene.m_scheduler.Deref(); }
    // Returns the scene's own slot by reference. A call stored in it is run once, at the start of
    // the scene's next Update.
    smart_ptr<CDeferredCall>& GetPendingCall() override { return m_scene.m_oneShot; }
    // Null: the scene has no event monitor yet.
    IEventMonitorHooks* GetEventMonitorHooks() override { return *m_scene.m_monitorHooks; }

    void RebuildDrawingManagers(std::uint32_t frameRate) override {
        // The old pair is released before the new one is made. The polygon manager also holds the
        // layer manager as its background, so the layer manager can go at the earliest when both
        // are released.
        m_scene.m_layerManager.Release();
        m_scene.m_polygonManager.Release();
        m_scene.MakeDrawingManagers(frameRate);
    }

    int UpdateTextSettings() override { return m_scene.UpdateTextSettings(); }
    int UpdateSoundSettings() override { return m_scene.UpdateSoundSettings(); }
    int UpdateInputSettings() override { return m_scene.UpdateInputSettings(); }

    CSerializer& GetSerializer() override { return *Hub().m_serializer.Deref(); }
    CStatusFileManager& GetStatusFileManager() override { return *Context().GetStatusFileManager(); }
    CArchiveMountTable* GetArchiveMountTable() override { return Context().m_archiveMountTable.GetPointer(); }
    CFileHistory* GetFileHistory() override { return Hub().m_fileHistory.GetPointer(); }
    CScriptHistory* GetScriptHistory() override { return Hub().m_scriptHistory.GetPointer(); }
    ILogManager* GetLogManager() override { return Hub().m_logManager.GetPointer(); }

    std::u16string GetUserSettingFile() override { return SystemText(system_setting::UserSettingFile); }
    // The title is only the status record's label: a game without one still
    // stores its global status.
    std::u16string GetTitle() override {
        try {
            // An item without a value throws here and becomes an empty title; other errors are not
            // caught.
            return SystemText(system_setting::Title);
        } catch (const smart_ptr_exception&) {
            return std::u16string();
        }
    }
    std::u16string GetBeginScriptFile() override { return SystemText(system_setting::BeginScriptFile); }
    std::uint32_t GetDrawFps() override {
        return static_cast<std::uint32_t>(RequiredInteger(*Context().m_initSettings.Deref(), init_setting::DrawFPS));
    }

private:
    static std::u16string SystemText(std::uint32_t item) {
        return RequiredText(*Context().m_systemSettings.Deref(), item);
    }

    CGameScene& m_scene;
};

// The status services are given the host, so the host has to be constructed first. Its constructor
// just stores the reference to this scene, whose other members are filled in later by Initialize.
CGameScene::CGameScene()
    : m_host(std::make_unique<CGameSceneHost>(*this)),
      m_statusServices(std::make_unique<CSceneStatusServices>(*m_host)) {}

// Takes the scene apart from the outside in: first the hooks through which others call into it,
// then the pointers that shared objects hold, and last its own objects. Objects registered with
// the serializer may have further owners and outlive the release here, which is why their links
// back are cut beforehand.
CGameScene::~CGameScene() {
    ClearImageLoadFailureSink(this);
    // The handler must not call into a scene that is gone.
    if (!m_terminateCallback.IsEmpty()) {
        // The callback is removed if the handler still has this scene's own. One that has been
        // installed since then by someone else is left in place.
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub != nullptr && !hub->m_mainWindowHandler.IsEmpty() &&
            hub->m_mainWindowHandler->GetTerminateCallback().GetPointer() == m_terminateCallback.GetPointer())
            hub->m_mainWindowHandler->SetTerminateCallback(smart_ptr<IWindowCallback>());
        m_terminateCallback.Release();
    }
    *m_monitorHooks = nullptr;
    // The waits point at the scene's objects; the local store may keep the
    // monitor itself.
    if (!m_eventMonitor.IsEmpty()) {
        m_eventMonitor->Close();
        m_eventMonitor.Release();
    }
    if (!m_sceneCallback.IsEmpty()) {
        // The character table shares ownership of this callback, so releasing it below need not
        // destroy it. Clearing its four pointers first keeps it from reaching objects that are
        // going away.
        m_sceneCallback->SetTextWindow(nullptr);
        m_sceneCallback->SetVoiceManager(nullptr);
        m_sceneCallback->SetLoader(nullptr);
        m_sceneCallback->SetUserSettings(nullptr);
        m_sceneCallback.Release();
    }
    // The global pointer is cleared if it still names this scene's focus manager. If another scene
    // has put in its own, the exchange fails and that one stays.
    CFocusManager* mine = m_focusManager.GetPointer();
    g_gameSceneFocusManager.compare_exchange_strong(mine, nullptr);
    ReleaseDefaultTextImage();
    m_oneShot.Release();
    m_scheduler.Release();
    m_textWindow.Release();
    m_cursor.Release();
    m_characterTable.Release();
    // The polygon manager still holds the layers as its background, so they live on at least until
    // it is released on the next line.
    m_layerManager.Release();
    m_polygonManager.Release();
    m_focusManager.Release();
    m_globalVariables.Release();
    // This is a plain second pointer to the object owned by m_scriptProcess, so it is cleared
    // before the owner lets go.
    m_sceneScriptProcess = nullptr;
    m_scriptProcess.Release();
}

// Makes both managers together because the second refers to the first. It is used by Initialize
// and again when the status services rebuild the drawing managers.
void CGameScene::MakeDrawingManagers(std::uint32_t frameRate) {
    CScaledMouse* mouse = Context().m_mouse.Deref();
    m_layerManager.Reset(new CLayerManager(frameRate));
    m_polygonManager.Reset(new CPolygonManager(frameRate, mouse));
    // The 2D layers are the 3D scene's background.
    m_polygonManager->SetBackDraw(smart_ptr<IDrawable>(m_layerManager));
}

namespace {

// Collects the objects that a settings change may touch. It is filled afresh for each update, so
// replaced objects are seen. The entries are plain pointers and some may be null; the structure is
// meant for the one call it is passed to.
SceneSettingsTargets SettingsTargets(CGameScene& scene) {
    CInterfaceHub& hub = Hub();
    SceneSettingsTargets targets;
    targets.userSettings = hub.m_userSettings.GetPointer();
    targets.logManager = hub.m_logManager.GetPointer();
    targets.defaultTextImage = scene.GetDefaultTextImage();
    targets.textWindow = scene.GetTextWindow();
    targets.characterTable = scene.GetCharacterTable();
    targets.soundDevice = Context().m_soundDevice.GetPointer();
    targets.soundEffectManager = hub.m_soundEffectManager.GetPointer();
    targets.voiceManager = hub.m_voiceManager.GetPointer();
    targets.bgmManager = hub.m_bgmManager.GetPointer();
    targets.movieTable = hub.m_movieTable.GetPointer();
    targets.cursor = scene.GetCursor();
    return targets;
}

} // namespace

// The :: picks the free function that does the work; this member and the next two supply the
// targets and convert the result.
int CGameScene::UpdateTextSettings() {
    return static_cast<int>(::UpdateTextSettings(SettingsTargets(*this)));
}

int CGameScene::UpdateSoundSettings() {
    return static_cast<int>(::UpdateSoundSettings(SettingsTargets(*this)));
}

int CGameScene::UpdateInputSettings() {
    return static_cast<int>(::UpdateInputSettings(SettingsTargets(*this)));
}

// The text image is held by a plain pointer with its own reference count. Setting the pointer to
// null makes a second call harmless, which matters because both Initialize and the destructor call
// this.
void CGameScene::ReleaseDefaultTextImage() {
    if (m_defaultTextImage != nullptr) {
        m_defaultTextImage->Release();
        m_defaultTextImage = nullptr;
    }
}

// Builds the scene in order of dependence: timer and script process, drawing managers, cursor and
// focus, character callback and table, text image and window, event monitor. Then it registers
// what is saved, connects the script process to files and logs, and loads the global status.
// Returns 1 on success; a missing required setting or object is reported by exception, leaving the
// parts made so far in the members for the destructor.
std::int32_t CGameScene::Initialize() {
    CInterfaceHub& hub = Hub();
    CSystemContext& context = Context();
    const CSettingSet& init = *context.m_initSettings.Deref();
    const CSettingSet& system = *context.m_systemSettings.Deref();

    m_frameRate = static_cast<std::uint32_t>(RequiredInteger(init, init_setting::DrawFPS));
    // Integer division: 60 frames per second give a period of 16, and 30 give 33. A rate of 0
    // leaves the hub's period as it is and avoids dividing by zero.
    if (m_frameRate != 0)
        hub.m_framePeriod = 1000 / m_frameRate;
    m_scheduler.Reset(new CTimerScheduler(hub.GetTimer()));

    // The scene script process: the machine's own families and the scene's
    // command families.
    m_sceneScriptProcess = nullptr;
    // A previous process is released before the new one is made, and the plain pointer to it is
    // cleared first so that it does not dangle in between.
    m_scriptProcess.Release();
    auto* process = new CSceneScriptProcess(*this);
    m_scriptProcess.Reset(process);
    m_sceneScriptProcess = process;
    // The machine's own families are registered before the scene's commands, and both before a
    // script can run.
    RegisterBuiltinFamilies(*m_scriptProcess);
    RegisterSceneCommandFamilies(*process);
    // Shares the variables object of the script process. The scene can thus save the global
    // variables apart from the process, which goes into the local store.
    m_globalVariables = *m_scriptProcess->GetGlobalVariablesHolder();

    CScaledMouse* mouse = context.m_mouse.Deref();
    // The managers have to exist before the process is told which ones are current, since it is
    // handed plain pointers to them.
    MakeDrawingManagers(m_frameRate);
    // Creation commands address the scene's own managers until a command
    // switches them.
    process->SetCurrentPolygonManager(m_polygonManager.GetPointer());
    process->SetCurrentLayerManager(m_layerManager.GetPointer());
    m_cursor.Reset(new CCursor(m_frameRate, mouse));
    // The focus manager works with the cursor, so the cursor is made first.
    m_focusManager.Reset(new CFocusManager(m_cursor.GetPointer(), hub.GetVirtualKeyboard()));
    g_gameSceneFocusManager = m_focusManager.GetPointer();

    // Skipping is the event monitor's execute status; without a monitor the
    // game never skips. The text window is handed over once it is made.
    std::shared_ptr<IEventMonitorHooks*> monitor = m_monitorHooks;
    // The function captures the shared slot for the monitor and not the scene. If the callback
    // outlives the scene, it finds the null that the destructor left in the slot and reports no
    // skipping.
    m_sceneCallback.Reset(new CSceneCallback([monitor] {
        const IEventMonitorHooks* hooks = *monitor;
        return hooks != nullptr && (hooks->GetExecuteStatus() & IEventMonitorHooks::kExecuteStatusSkip) != 0;
    }));
    CSceneCallback* callback = m_sceneCallback.GetPointer();
    // These pointers carry no ownership; the destructor sets them back to null.
    callback->SetVoiceManager(hub.m_voiceManager.GetPointer());
    callback->SetLoader(hub.m_loader.GetPointer());
    callback->SetUserSettings(hub.m_userSettings.GetPointer());
    // The table takes a share of the callback made above, so it comes after it. The text window is
    // still missing in the callback at this point and is set further down.
    m_characterTable.Reset(
        new CCharacterTable(CCharacterTable::kSceneFlags, smart_ptr<ICharacterCallback>(m_sceneCallback)));

    // The default text image draws in the format the device chose for
    // transparent textures.
    CResourceFactory* factory = context.m_graphicsDevice->GetResourceFactory();
    if (factory == nullptr)
        throw smart_ptr_exception(1);
    // Frees the image of an earlier initialisation; on the first run there is nothing to free.
    ReleaseDefaultTextImage();
    m_defaultTextImage = new CTextImage();
    // Index 1 is the transparent texture format, the one the device start-up logs under that name.
    // It is translated from the Direct3D number to the image code's own pixel format.
    m_defaultTextImage->SetPixelFormat(
        D3DFormatToPixelFormat(static_cast<std::uint32_t>(factory->GetTextureFormat(1))));

    m_textWindow.Reset(new CTextWindow(smart_ptr<ILogManager>(hub.m_logManager), m_frameRate));
    callback->SetTextWindow(m_textWindow.GetPointer());

    // The waits, skip and auto mode and the script events of input.
    m_eventMonitor.Reset(new CEventMonitor(*this));
    *m_monitorHooks = m_eventMonitor.GetPointer();

    // The character table stands where a text window would: the window
    // itself has no saved form.
    CSerializer& serializer = *hub.m_serializer.Deref();
    // The global store gets what holds across saved games, the character table and global
    // variables; the local store gets the state of one running game: script process, event monitor
    // and log. The stores share ownership, so these objects can outlive the scene's own
    // references.
    serializer.GetGlobalStore().Register(smart_ptr<ISerializable>(m_characterTable));
    serializer.GetGlobalStore().Register(smart_ptr<ISerializable>(m_globalVariables));
    serializer.GetLocalStore().Register(smart_ptr<ISerializable>(m_scriptProcess));
    serializer.GetLocalStore().Register(smart_ptr<ISerializable>(m_eventMonitor));
    serializer.GetLocalStore().Register(smart_ptr<ISerializable>(hub.m_logManager));

    // Run by the window thread once the game thread has stopped.
    m_terminateCallback.Reset(new CTerminateCall(m_statusServices->MakeTerminateCallback()));
    hub.m_mainWindowHandler.Deref()->SetTerminateCallback(m_terminateCallback);

    m_scriptProcess->SetFileHistory(hub.m_fileHistory);
    m_scriptProcess->SetReadHistory(hub.m_scriptHistory);
    // Lets scripts be read through the archive mount table like the other game files.
    m_scriptProcess->SetFileCallbacks(&context.GetArchiveMountTable()->m_readCallbacks);
    // Both settings are fetched before either is applied, so a missing one throws before the
    // process has been given a directory or a log.
    const std::u16string scriptDirectory = RequiredText(system, system_setting::ScriptDirectory);
    const std::int64_t traceLevel = RequiredInteger(system, system_setting::DebugLogLevel);
    m_scriptProcess->SetScriptDirectory(scriptDirectory);
    m_scriptProcess->SetDebugOutput(context.m_runLog);
    m_scriptProcess->SetTraceLevel(static_cast<std::int32_t>(traceLevel));
    // The sink is a static function, so the scene is passed along as its context and cast back
    // there. The destructor removes the sink with the same pointer before anything else.
    SetImageLoadFailureSink(&CGameScene::TraceImageLoadFailure, this);

    // Starts from no flags, then adds one for each reset setting that is on; several can apply
    // together.
    m_resetFlags = 0;
    if (RequiredBool(init, init_setting::ResetFileHistory))
        m_resetFlags |= kResetFileHistory;
    if (RequiredBool(init, init_setting::ResetScriptHistory))
        m_resetFlags |= kResetScriptHistory;
    if (RequiredBool(init, init_setting::ResetCharacter))
        m_resetFlags |= kResetCharacter;
    if (RequiredBool(init, init_setting::ResetGlobalVariable))
        m_resetFlags |= kResetGlobalVariable;

    // This has to be last: loading fills the registered objects, so the registrations and
    // histories above must be in place. The flags tell it which parts to reset.
    LoadGlobalStatus(m_resetFlags);
    return 1;
}

void CGameScene::TraceImageLoadFailure(void* scene, const char16_t* name, const char16_t* reason) {
    // The level of the code messages, where a file that cannot be opened is
    // told: the default trace level shows it.
    constexpr std::int32_t kImageFailureTraceLevel = 1;
    // The context is the scene pointer given when the sink was set, so the cast must name the same
    // type.
    CGameScene& self = *static_cast<CGameScene*>(scene);
    // Without a script process there is no trace to write to, and the message is dropped.
    if (self.m_scriptProcess.IsEmpty())
        return;
    self.m_scriptProcess->TracePrintf(kImageFailureTraceLevel, nullptr, u"Picture file[%s] not loaded: %s.", name,
                                      reason);
}

// Gaining or losing activation changes nothing in the scene, so it just reports success.
std::int32_t CGameScene::Activate(std::int32_t /*active*/) {
    return 1;
}

// Runs one frame of the scene's logic in a fixed order: reports and the pending call, then timers,
// drawing managers, focus, scripts, cursor and, last, the event monitor. Initialize must have run,
// since the members are used without a test.
std::int32_t CGameScene::Update(CWorkerPool& /*context*/) {
    // Pictures whose decode failed after their load are told in the log by
    // the next frame.
    ReportDeferredImageFailures();
    if (!m_oneShot.IsEmpty()) {
        // Dropped before it runs, so a callback that sets the next one keeps it.
        smart_ptr<CDeferredCall> pending = std::move(m_oneShot);
        // The local pointer keeps the call alive while it runs, even though the scene's slot is
        // already empty or has been refilled by the call itself.
        pending->Invoke();
    }
    m_scheduler->Update();
    // The monitor brackets the frame: it is told of the start before the scripts run, and its
    // Update comes after them, so it sees what their commands did in this same frame.
    m_eventMonitor->BeginFrame();
    m_polygonManager->Update(Hub().GetTimer()->GetElapsed());
    m_focusManager->Update();
    m_scriptProcess->Update();
    // A cursor someone else also holds is updated by that owner.
    if (m_cursor.GetUseCount() == 1)
        m_cursor->Update(0);
    m_eventMonitor->Update();
    return 1;
}

// The polygon manager draws first, with the 2D layers as its background, and the cursor follows so
// that it lies on top. The value returned is the polygon manager's; the cursor's result is not
// passed on.
std::int32_t CGameScene::Render(CWorkerPool& context) {
    const std::uint32_t result = m_polygonManager->Draw(DrawTarget(context));
    m_cursor->Draw(DrawTarget(context));
    // Told to the cursor after its drawing call, so the mark covers the state that has just been
    // drawn.
    m_cursor->MarkFrameDrawn();
    return static_cast<std::int32_t>(result);
}

std::int32_t CGameScene::IsFrameChanged() {
    // Either part is enough to call the frame changed. If the polygon manager has changed, the
    // cursor is not asked.
    return m_polygonManager->IsFrameChanged() != 0 || m_cursor->IsFrameChanged() != 0 ? 1 : 0;
}

// The second drawing pass keeps the order of Render, polygons before cursor, and again returns the
// polygon manager's result alone.
std::int32_t CGameScene::Prepare(CWorkerPool& context) {
    const std::uint32_t result = m_polygonManager->DrawSecondPass(DrawTarget(context));
    m_cursor->DrawSecondPass(DrawTarget(context));
    return static_cast<std::int32_t>(result);
}
