// The game scene's construction order, frame passes and release order.

#include "app/startup/game_scene.h"

#include <string>

#include "app/display/setting_read.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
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
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/polygon_manager.h"
#include "script/builtin/builtin_families.h"
#include "script/vm/process/script_process.h"
#include "state/backlog/log_manager.h"
#include "state/history/read_history.h"
#include "state/serializer/serializer.h"

namespace {

// Settings the scene cannot do without: an item without a value throws
// smart_ptr_exception (1) instead of quietly reading as 0.
const unsigned char* RequiredValue(const CSettingSet& set, std::uint32_t item) {
    const unsigned char* p = nullptr;
    if (!set.GetValuePointer(item, &p) || p == nullptr)
        throw smart_ptr_exception(1);
    return p;
}

std::int64_t RequiredInteger(const CSettingSet& set, std::uint32_t item) {
    return static_cast<std::int64_t>(setting_read::Le(RequiredValue(set, item), 8));
}

bool RequiredBool(const CSettingSet& set, std::uint32_t item) {
    return setting_read::Le(RequiredValue(set, item), 4) != 0;
}

std::u16string RequiredText(const CSettingSet& set, std::uint32_t item) {
    RequiredValue(set, item);
    return setting_read::Text(set, item);
}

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

} // namespace

CGameScene::~CGameScene() {
    CFocusManager* mine = m_focusManager.GetPointer();
    g_gameSceneFocusManager.compare_exchange_strong(mine, nullptr);
    ReleaseDefaultTextImage();
    m_oneShot.Release();
    m_scheduler.Release();
    m_textWindow.Release();
    m_cursor.Release();
    m_layerManager.Release();
    m_polygonManager.Release();
    m_focusManager.Release();
    m_globalVariables.Release();
    m_scriptProcess.Release();
}

void CGameScene::ReleaseDefaultTextImage() {
    if (m_defaultTextImage != nullptr) {
        m_defaultTextImage->Release();
        m_defaultTextImage = nullptr;
    }
}

std::int32_t CGameScene::Initialize() {
    CInterfaceHub& hub = Hub();
    CSystemContext& context = Context();
    const CSettingSet& init = *context.m_initSettings.Deref();
    const CSettingSet& system = *context.m_systemSettings.Deref();

    m_frameRate = static_cast<std::uint32_t>(RequiredInteger(init, init_setting::DrawFPS));
    m_scheduler.Reset(new CTimerScheduler(hub.GetTimer()));

    // A plain script process with the machine's own families; the scene's
    // command families come with the scene script process.
    m_scriptProcess.Reset(new CScriptProcess());
    RegisterBuiltinFamilies(*m_scriptProcess);
    m_globalVariables = *m_scriptProcess->GetGlobalVariablesHolder();

    CScaledMouse* mouse = context.m_mouse.Deref();
    m_layerManager.Reset(new CLayerManager(m_frameRate));
    m_polygonManager.Reset(new CPolygonManager(m_frameRate, mouse));
    m_cursor.Reset(new CCursor(m_frameRate, mouse));
    m_focusManager.Reset(new CFocusManager(m_cursor.GetPointer(), hub.GetVirtualKeyboard()));
    g_gameSceneFocusManager = m_focusManager.GetPointer();

    // The default text image draws in the format the device chose for
    // transparent textures.
    CResourceFactory* factory = context.m_graphicsDevice->GetResourceFactory();
    if (factory == nullptr)
        throw smart_ptr_exception(1);
    ReleaseDefaultTextImage();
    m_defaultTextImage = new CTextImage();
    m_defaultTextImage->SetPixelFormat(
        D3DFormatToPixelFormat(static_cast<std::uint32_t>(factory->GetTextureFormat(1))));

    m_textWindow.Reset(new CTextWindow(smart_ptr<ILogManager>(hub.m_logManager), m_frameRate));

    CSerializer& serializer = *hub.m_serializer.Deref();
    serializer.GetGlobalStore().Register(smart_ptr<ISerializable>(m_globalVariables));
    serializer.GetLocalStore().Register(smart_ptr<ISerializable>(m_scriptProcess));
    serializer.GetLocalStore().Register(smart_ptr<ISerializable>(hub.m_logManager));

    m_scriptProcess->SetFileHistory(hub.m_fileHistory);
    m_scriptProcess->SetReadHistory(hub.m_scriptHistory);
    m_scriptProcess->SetFileCallbacks(&context.GetArchiveMountTable()->m_readCallbacks);
    const std::u16string scriptDirectory = RequiredText(system, system_setting::ScriptDirectory);
    const std::int64_t traceLevel = RequiredInteger(system, system_setting::DebugLogLevel);
    m_scriptProcess->SetScriptDirectory(scriptDirectory);
    m_scriptProcess->SetDebugOutput(context.m_runLog);
    m_scriptProcess->SetTraceLevel(static_cast<std::int32_t>(traceLevel));

    m_resetFlags = 0;
    if (RequiredBool(init, init_setting::ResetFileHistory))
        m_resetFlags |= kResetFileHistory;
    if (RequiredBool(init, init_setting::ResetScriptHistory))
        m_resetFlags |= kResetScriptHistory;
    if (RequiredBool(init, init_setting::ResetCharacter))
        m_resetFlags |= kResetCharacter;
    if (RequiredBool(init, init_setting::ResetGlobalVariable))
        m_resetFlags |= kResetGlobalVariable;

    const std::u16string beginScript = RequiredText(system, system_setting::BeginScriptFile);
    if (!m_scriptProcess->StartThread(beginScript, std::u16string()))
        throw CException(u"", kStartScriptFailed);
    return 1;
}

std::int32_t CGameScene::Activate(std::int32_t /*active*/) {
    return 1;
}

std::int32_t CGameScene::Update(CWorkerPool& context) {
    if (!m_oneShot.IsEmpty()) {
        // Dropped before it runs, so a callback that sets the next one keeps it.
        smart_ptr<ISceneOneShot> pending = std::move(m_oneShot);
        pending->Invoke(context);
    }
    m_scheduler->Update();
    m_polygonManager->Update(Hub().GetTimer()->GetElapsed());
    m_focusManager->Update();
    m_scriptProcess->Update();
    // A cursor someone else also holds is updated by that owner.
    if (m_cursor.GetUseCount() == 1)
        m_cursor->Update(0);
    return 1;
}

std::int32_t CGameScene::Render(CWorkerPool& context) {
    const std::uint32_t result = m_polygonManager->Draw(DrawTarget(context));
    m_cursor->Draw(DrawTarget(context));
    return static_cast<std::int32_t>(result);
}

std::int32_t CGameScene::Prepare(CWorkerPool& context) {
    const std::uint32_t result = m_polygonManager->DrawSecondPass(DrawTarget(context));
    m_cursor->DrawSecondPass(DrawTarget(context));
    return static_cast<std::int32_t>(result);
}
