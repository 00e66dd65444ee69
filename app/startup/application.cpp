// CApplication's life cycle: construction, the start-up sequence with steps
// 1, 3 and 4, the message loop, termination; and the loader seams that the
// scene library leaves to start-up.
#include "app/startup/application.h"

#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/report/logs.h"
#include "app/report/system_info.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/device_adapters.h"
#include "app/startup/game_thread.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/debug/problem_report.h"
#include "core/errors/detailed_exception.h"
#include "core/errors/exception.h"
#include "core/system/com_initializer.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "image/surface/file_image.h"
#include "image/surface/image.h"
#include "movie/table/movie_image_source.h"
#include "movie/table/movie_table.h"
#include "platform/resource/resource.h"
#include "resources/builtin_shaders.h"
#include "resources/builtin_strings.h"
#include "scene/layers/layer_image_source.h"

namespace {

using platform::window::HANDLE_VALUE;

constexpr std::uint32_t kMainWindowStyle = 0x00CA0000u; // caption, system menu, minimize box
constexpr std::int32_t kInitialWidth = 640;
constexpr std::int32_t kInitialHeight = 480;

// Engine codes are those whose bits 16-28 read 0x0F00.
bool IsEngineCode(std::int32_t code) {
    return (static_cast<std::uint32_t>(code) & 0x1FFF0000u) == 0x0F000000u;
}

// The game thread in hub slot 22 of a hub, or null.
CGameThread* GameThreadOf(CInterfaceHub* hub) {
    return hub != nullptr ? hub->m_gameThread.GetPointer() : nullptr;
}

} // namespace

CApplication::CApplication(HANDLE_VALUE instance, HANDLE_VALUE previousInstance, const char16_t* commandLine,
                           std::int32_t showCommand)
    : CWindowApplication(instance, previousInstance, commandLine, showCommand) {
    // The class name and the system file names are string resources; the
    // registration is idempotent.
    resources::RegisterBuiltinStrings();
    // The colour filters' shader pack and the natively run resample programs.
    resources::RegisterBuiltinResources();
    ::GetDesktopDisplaySettings(&m_desktopSettings);
    // A run of its own: what earlier runs of this process told is forgotten.
    BeginProblemReports();
    WindowsInfo windows{};
    GetWindowsInfo(&windows);
    m_osCode = windows.m_kind;
}

CApplication::~CApplication() {
    // The logs below go now; problems told later reach stderr only.
    SetProblemLog(nullptr);
    // Run may have left by an exception with the game thread still running:
    // it must end before anything it uses goes.
    if (CGameThread* thread = GameThreadOf(m_hub.GetPointer())) {
        thread->SetRunFlag(0);
        thread->Stop();
    }
    // Without Terminate (a start-up that failed) the listeners are still on
    // the window part's list, which outlives them: they leave it first.
    if (CWindowMessageListenerList* listeners = GetWindowMessageListeners())
        listeners->Clear();
    if (!m_windowHandler.IsEmpty()) {
        CDeviceListenerList* deviceListeners = m_windowHandler->GetDeviceListeners();
        if (deviceListeners != nullptr)
            deviceListeners->Clear();
        if (GetDeviceListenerList() == deviceListeners)
            SetDeviceListenerList(nullptr);
    }
    if (GetDisplaySettingsRules() == m_displayRules.GetPointer())
        SetDisplaySettingsRules(nullptr);
    m_displayRules.Release();
    m_setupPort.Release();
    m_acceleratorTable.Release();
    m_initLogFile.Release();
    m_initLog.Release();
    m_windowHandler.Release();
    m_hub.Release();
    m_systemContext.Release();
    m_com.Release();
    m_timeSource.Release();
}

std::int32_t CApplication::CheckStepResult(std::int32_t code) {
    if (code >= 0)
        return 1;
    const char16_t* message = IsEngineCode(code) ? GetSystemErrorMessage(code) : kUnknownErrorText;
    std::u16string detail;
    detail.swap(m_startupDetail);
    throw CDetailedException(message, static_cast<std::uint32_t>(code), std::move(detail));
}

std::int32_t CApplication::Initialize() {
    CheckStepResult(CreateServiceHolders());
    CheckStepResult(InitializeSystemFiles());
    CheckStepResult(InitializeLogs());
    CheckStepResult(CreateMainWindow());
    CheckStepResult(InitializeDevices());
    CheckStepResult(InitializeInterfaces());
    GetInitLog().Printf(u"初期化完了。");
    GetInitLog().Flush();
    // Once, in the game's window: the player learns why the settings and
    // the read marks are gone, and where the old file is.
    if (!m_globalDataNotice.empty() && !m_windowHandler.IsEmpty()) {
        const char16_t* message = GetSystemErrorMessage(SYSERR_GLOBAL_SAVE_UNREADABLE);
        m_windowHandler->ShowMessageBox(m_globalDataNotice.c_str(), message != nullptr ? message : u"",
                                        platform::window::MB_OK | platform::window::MB_ICONEXCLAMATION);
        m_globalDataNotice.clear();
    }
    // From now on problems with files go where the run's lines go.
    SetProblemLog(GetSystemContext().m_runLog.GetPointer());
    m_initLog.Release();
    m_initLogFile.Release();
    return 1;
}

std::int32_t CApplication::CreateServiceHolders() {
    m_systemContext.Reset(new CSystemContext());
    m_hub.Reset(new CInterfaceHub());
    return 0;
}

std::int32_t CApplication::InitializeLogs() {
    CSystemContext& context = GetSystemContext();
    LogInputs inputs;
    inputs.system = context.m_systemSettings;
    inputs.init = context.m_initSettings;
    inputs.userFolder = m_userFolder;
    inputs.instance = this;
    inputs.makeDirect3DInfo = [] { return smart_ptr<IDirect3DInformation>(new CDirect3DInformation()); };
    inputs.reportPorts.makeDirectXInfo = MakeDirectXInformation;
    LogSetup setup;
    const std::int32_t result = ::InitializeLogs(inputs, setup);
    // What was made stays, also after a failure.
    m_initLog = setup.m_initLog;
    m_initLogFile = setup.m_initLogFile;
    context.m_runLog = setup.m_runLog;
    context.m_runLogFile = setup.m_runLogFile;
    for (const smart_ptr<IDebugOutput>& sink : setup.m_keepAlive)
        context.m_keepAlive.push_back(sink);
    if (!setup.m_direct3DInfo.IsEmpty())
        context.m_direct3DInfo = setup.m_direct3DInfo;
    // What the system files step found wrong with the files it read waited
    // for this log.
    SetProblemLog(m_initLog.GetPointer());
    return result;
}

std::int32_t CApplication::CreateMainWindow() {
    using namespace platform::window;
    // The icon is a built-in resource; the window layer only remembers the
    // value, so its handle stands for it.
    HANDLE_VALUE icon = IDI_APPLICATION;
    if (platform::resource::FindResourceW(nullptr, resources::kApplicationIcon, platform::resource::kIconType))
        icon = resources::kApplicationIcon;
    char16_t className[kClassNameSize] = {};
    if (platform::resource::LoadStringW(nullptr, resources::kProductNameString, className, kClassNameSize) <= 0 ||
        className[0] == 0)
        return SYSERR_APP_NAME_UNAVAILABLE;
    const std::uint32_t classStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    const HANDLE_VALUE brush = BLACK_BRUSH;
    const HANDLE_VALUE cursor = IDC_ARROW;
    if (!RegisterWindowClass(className, GetWindowMessageListeners()->GetWindowProcedure(), &classStyle, &brush, &icon,
                             &cursor, nullptr))
        return SYSERR_WINDOW_CLASS_NOT_REGISTERED;
    if (!CWindowApplication::CreateMainWindow(0, kMainWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, kInitialWidth,
                                              kInitialHeight))
        return SYSERR_WINDOW_NOT_CREATED;
    const std::u16string title = setting_read::Text(*GetSystemContext().GetSystemSettings(), system_setting::Title);
    SetWindowTextW(GetWindow(), title.c_str());
    GetInitLog().Printf(u"ウィンドウ生成完了。ゲームタイトル:%s", title.c_str());
    return 0;
}

std::int32_t CApplication::Run() {
    if (m_systemContext.IsEmpty() || m_hub.IsEmpty())
        throw smart_ptr_exception(1);
    m_hub->m_gameThread.Reset(new CGameThread(m_systemContext.GetPointer(), m_hub.GetPointer()));
    m_hub->m_gameThread->SetFrameLimit(m_frameLimit);
    m_hub->m_gameThread->Start();
    platform::window::MSG message{};
    while (platform::window::GetMessageW(&message) != 0) {
        if (!platform::window::TranslateAcceleratorW(GetWindow(), m_acceleratorTable.Get(), &message)) {
            platform::window::TranslateMessage(&message);
            platform::window::DispatchMessageW(&message);
        }
    }
    m_hub->m_gameThread->Stop();
    // A game that ended through its error box exits with that error's code.
    const std::uint32_t failure = m_hub->m_gameThread->GetFailureCode();
    if (message.wParam == 0 && failure != 0)
        return static_cast<std::int32_t>(failure);
    return static_cast<std::int32_t>(message.wParam);
}

std::int32_t CApplication::Terminate() {
    SetProblemLog(nullptr);
    GetWindowMessageListeners()->Clear();
    CDeviceListenerList* deviceListeners = m_windowHandler->GetDeviceListeners();
    if (deviceListeners != nullptr)
        deviceListeners->Clear();
    m_acceleratorTable.Release();
    m_windowHandler.Release();
    m_hub.Release();
    if (GetDeviceListenerList() == deviceListeners)
        SetDeviceListenerList(nullptr);
    m_systemContext.Release();
    return 1;
}

CSystemContext& CApplication::GetSystemContext() {
    return *m_systemContext;
}

IDebugOutput& CApplication::GetInitLog() {
    return *m_initLog;
}

StartupSettingSets CApplication::SettingSets() {
    CSystemContext& context = GetSystemContext();
    return StartupSettingSets{*context.m_systemSettings, *context.m_initSettings, *context.m_userSettings};
}

// The loader seams of the layers: the caching loader and the movie table of
// the running game's hub.

bool LoadLayerImage(interface_ptr<CImage>& out, const char16_t* name) {
    out.Release();
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr || hub->m_loader.IsEmpty() || name == nullptr)
        return false;
    hub->m_loader->GetSurfaceImage(out, name);
    return !out.IsEmpty();
}

bool CreateLayerImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height, std::uint32_t alpha) {
    out.Release();
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr || hub->m_loader.IsEmpty())
        return false;
    // 0 stands for the size the game draws at.
    CSystemContext* context = GetSystemContext();
    if ((width == 0 || height == 0) && context != nullptr && !context->m_graphicsDevice.IsEmpty()) {
        DisplaySettings settings{};
        if (context->m_graphicsDevice->GetDisplaySettings(&settings)) {
            if (width == 0)
                width = settings.m_screenWidth;
            if (height == 0)
                height = settings.m_screenHeight;
        }
    }
    if (width == 0 || height == 0)
        return false;
    hub->m_loader->CreateSurfaceImage(out, width, height, alpha);
    return !out.IsEmpty();
}

IMovieImageSource& GetLayerMovieSource() {
    return GetHubMovieSource();
}
