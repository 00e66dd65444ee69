// Start-up step 5: the devices, each stage under its own code with its own
// lines in the initialisation log; and the display helpers it uses.
#include <cstring>

#include "app/display/setting_read.h"
#include "app/display/startup_settings.h"
#include "app/errors/system_error.h"
#include "app/hub/system_context.h"
#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/application.h"
#include "app/startup/device_adapters.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "core/random/mersenne_twister.h"
#include "core/system/com_initializer.h"
#include "core/system/library.h"
#include "core/time/clock.h"
#include "files/file/disk_file.h"
#include "files/mount/archive_mount_table.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "graphics/device/format_maps.h"
#include "graphics/resources/resource_factory.h"
#include "gui/ime/input_method_window.h"
#include "image/file/image_file.h"
#include "image/surface/file_image.h"
#include "input/area/input_area_manager.h"
#include "input/directinput/direct_input.h"
#include "input/keys/key_device.h"
#include "input/mouse/mouse.h"
#include "movie/player/movie_player.h"
#include "network/http/http_client.h"
#include "platform/time/time.h"
#include "sound/device/sound_device.h"

namespace {

// Brings up the devices in a fixed order: Direct3D information, adapter, resolution, graphics
// device, sound, DirectInput, movies, input devices, network, input method, random numbers and the
// window handler. Later stages take pointers to objects made by earlier ones, which is why the
// order matters. The finished devices are stored in the system context, where the rest of the
// program finds them. A stage variable holds the error code of the step in progress, so one pair
// of catch blocks can log and return the right code for a failure anywhere. The helpers above the
// main function turn setting values into sound format codes, GUIDs and log names.
constexpr char16_t kWarning[] = u"warning";
// Takes the message of the failed stage, then the code and subcode of the exception that ended it.
constexpr char16_t kFailureFormat[] = u"%s code[0x%08lx,0x%08lx]";
constexpr std::uint16_t kWinsockVersion = 2;
constexpr std::uint32_t kImeBlinkMs = 500;
constexpr std::int32_t kComMultithreaded = 1;

// The network scripts' public key file opens and holds something.
bool IsKeyFileReadable(const std::u16string& path) {
    if (path.empty())
        return false;
    constexpr std::uint32_t kGenericRead = 0x80000000u;
    constexpr std::uint32_t kShareRead = 1;
    constexpr std::uint32_t kOpenExisting = 3;
    CDiskFile file(path.c_str(), kGenericRead, kShareRead, kOpenExisting);
    std::uint64_t size = 0;
    // The order of the tests matters: the size is asked for once the file is open, and it is
    // compared once the query has filled it in. A file of 0 bytes counts as unreadable.
    return file.IsOpen() && file.GetSize64(&size) && size > 0;
}

// Mode 6 has no name here; like any unlisted number it gives an empty string, which can be printed
// as it is.
const char16_t* StretchModeName(std::uint32_t mode) {
    switch (mode) {
    case 0:
        return u"Default";
    case 1:
        return u"DotByDot";
    case 2:
        return u"SmartZoom(Inner)";
    case 3:
        return u"FullMode(Inner)";
    case 4:
        return u"SmartZoom(Outer)";
    case 5:
        return u"FullMode(Outer)";
    case 7:
        return u"FitMode";
    default:
        return u"";
    }
}

// Gives the lowest byte of the primary format code. A channel count that is not listed, such as 3,
// gives 0.
std::uint32_t ChannelCode(std::int64_t channels) {
    switch (channels) {
    case 1:
        return 0x10;
    case 2:
        return 0x20;
    case 4:
        return 0x40;
    case 6:
        return 0x51;
    case 8:
        return 0x71;
    default:
        return 0;
    }
}

// Gives the second byte of the primary format code, before shifting; an unlisted sample size gives
// 0.
std::uint32_t SampleSizeCode(std::int64_t bits) {
    switch (bits) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Gives the third byte of the primary format code, before shifting. Rounded and exact rates share
// a code, so 44000 and 44100 both give 3; an unlisted rate gives 0.
std::uint32_t RateCode(std::int64_t rate) {
    switch (rate) {
    case 22000:
    case 22050:
        return 1;
    case 32000:
        return 2;
    case 44000:
    case 44100:
        return 3;
    case 48000:
        return 4;
    case 88000:
    case 88200:
        return 5;
    case 96000:
        return 6;
    default:
        return 0;
    }
}

// A GUID item in the Windows layout; the all-zero GUID counts as none.
bool ReadGuid(const CSettingSet& set, std::uint32_t item, GUID* out) {
    // An item without a value leaves the output untouched. An all-zero GUID is still written to
    // it, although the result is false.
    const unsigned char* p = setting_read::Pointer(set, item);
    if (p == nullptr)
        return false;
    // The first three fields are stored as little-endian numbers of 4, 2 and 2 bytes and are
    // assembled one by one; the last 8 bytes have no byte order and are copied. The item must
    // therefore hold 16 bytes.
    out->Data1 = static_cast<std::uint32_t>(setting_read::Le(p, 4));
    out->Data2 = static_cast<std::uint16_t>(setting_read::Le(p + 4, 2));
    out->Data3 = static_cast<std::uint16_t>(setting_read::Le(p + 6, 2));
    std::memcpy(out->Data4, p + 8, 8);
    return !(*out == GUID{});
}

// Ends the current stage by exception, so the catch block of InitializeDevices does the logging.
// The code travels in the exception as an unsigned number.
[[noreturn]] void Fail(std::int32_t code) {
    throw CException(GetSystemErrorMessage(code), static_cast<std::uint32_t>(code));
}

} // namespace

// Packs the sound settings into one number: channels in bits 0-7, sample size from bit 8, rate
// from bit 16, 3D algorithm in bits 24-27, sticky focus in bit 29 and 3D sound in bit 31. For 2
// channels, 16 bits and 44100 Hz this is 0x20 | 0x200 | 0x30000 = 0x30220. With 3D sound and
// algorithm 1 it becomes 0x81030220.
std::uint32_t CApplication::GetPrimaryFormatCode() {
    const CSettingSet& init = *GetSystemContext().GetInitSettings();
    std::uint32_t code = ChannelCode(setting_read::Integer(init, init_setting::Channels));
    code |= SampleSizeCode(setting_read::Integer(init, init_setting::SampleBitCount)) << 8;
    code |= RateCode(setting_read::Integer(init, init_setting::SamplingRate)) << 16;
    if (setting_read::Bool(init, init_setting::Use3DSound)) {
        // The mask keeps the algorithm to four bits, so a larger setting cannot spill into the
        // flags at bits 29 and 31.
        code |= (static_cast<std::uint32_t>(setting_read::Integer(init, init_setting::Sound3DAlgorithm)) & 0xF) << 24;
        code |= 0x80000000u;
    }
    if (setting_read::Bool(init, init_setting::StickyFocus))
        code |= 0x20000000u;
    return code;
}

CDirect3DInfo* CApplication::Direct3DInfo() {
    // The context holds the report's interface, while the device code needs the concrete object
    // behind it. The cast gives null both for an empty holder and for another implementation, and
    // both are treated as an error.
    auto* information = dynamic_cast<CDirect3DInformation*>(GetSystemContext().m_direct3DInfo.GetPointer());
    if (information == nullptr)
        throw smart_ptr_exception(1);
    return &information->Info();
}

IDirect3DSetupPort& CApplication::SetupPort() {
    // A new port is made at each call so that it carries the graphics device as it is now, which
    // is null before the device exists. The call replaces the previous port, so do not keep the
    // reference across calls.
    m_setupPort.Reset(new CDirect3DSetupPort(Direct3DInfo(), GetSystemContext().m_graphicsDevice.GetPointer()));
    return *m_setupPort;
}

bool CApplication::CheckResolutions() {
    // The leading :: selects the shell's free function; without it the name would find this
    // member, which takes no arguments. The same holds for the next three methods.
    return ::CheckResolutions(SettingSets(), SetupPort());
}

bool CApplication::GetInitialDisplaySettings(DisplaySettings* settings) {
    return ::GetInitialDisplaySettings(settings, SettingSets(), m_desktopSettings);
}

bool CApplication::PrepareDirect3DInfo(const DisplaySettings& settings) {
    return ::PrepareDirect3DInfo(settings, SettingSets(), SetupPort());
}

std::uint32_t CApplication::GetMipMapLevel() {
    return ::GetMipMapLevel(SettingSets(), SetupPort());
}

// Returns 0 when all devices are up, otherwise the system error code of the stage that failed.
// Exceptions raised inside the try block are turned into that return value. Set the stage before
// the first call that can fail in a new step, or the failure is reported under the previous step's
// code.
std::int32_t CApplication::InitializeDevices() {
    std::int32_t stage = SYSERR_DEVICE_INIT_FAILED;
    IDebugOutput& log = GetInitLog();
    try {
        log.Printf(u"デバイスの初期化開始。");
        log.Printf(u"");
        CSystemContext& context = GetSystemContext();
        context.AttachWindowListenerList(GetWindowMessageListeners());
        const CSettingSet& system = *context.GetSystemSettings();
        const CSettingSet& init = *context.GetInitSettings();
        // The image decoder, the sound device and both movie managers get these same callbacks, so
        // they read their files through the archive mount table.
        const FileIoCallbacks* callbacks = &context.GetArchiveMountTable()->m_readCallbacks;

        m_timeSource.Reset(new CTimeSource(false));
        m_com.Reset(new CComInitializer(kComMultithreaded));

        stage = SYSERR_D3D_INFO_FAILED;
        // The Direct3D side validates display settings through the shell's
        // rules, and images ask the shell for the desktop's format.
        if (m_displayRules.IsEmpty())
            m_displayRules.Reset(new CApplicationDisplayRules());
        // Registered before the Direct3D objects below are made, so the rules are in place when
        // those objects validate settings. The registration takes a plain pointer; the
        // application's member keeps the object.
        SetDisplaySettingsRules(m_displayRules.GetPointer());
        SetDesktopPixelFormatSource(&GetDesktopPixelFormat);
        // An information object already in the context is kept and configured further rather than
        // replaced.
        if (context.m_direct3DInfo.IsEmpty())
            context.m_direct3DInfo.Reset(new CDirect3DInformation());
        CDirect3DInfo& info = *Direct3DInfo();
        info.SetAdapterFlags(GetAdapterFlags(init));
        log.Printf(u"Direct3D情報インターフェイス初期化完了。");
        if (setting_read::Bool(init, init_setting::SoftwareVertex))
            log.Printf(u"%s:頂点処理はソフトウェア頂点処理を強制します。", kWarning);
        log.Printf(u"");

        stage = SYSERR_GRAPHICS_ADAPTER_MISSING;
        const std::int64_t adapter = setting_read::Integer(init, init_setting::DeviceAdapterNum);
        // Valid numbers run from 0 to the adapter count minus one: with two adapters, 0 and 1 pass
        // while 2 and -1 fail. The sign is tested before the cast, since a negative number has no
        // meaning as an unsigned one.
        if (adapter < 0 || static_cast<std::uint64_t>(adapter) >= info.GetAdapterCount())
            Fail(stage);
        // The resolution checks that follow reach this same information object through the setup
        // port, so the adapter has to be chosen first.
        info.SetAdapterIndex(static_cast<std::uint32_t>(adapter));

        stage = SYSERR_RESOLUTION_CHECK_FAILED;
        if (!CheckResolutions())
            Fail(stage);
        log.Printf(u"描画解像度検査完了。");

        stage = SYSERR_RESOLUTION_INFO_FAILED;
        DisplaySettings settings{};
        if (!GetInitialDisplaySettings(&settings))
            Fail(stage);
        log.Printf(u"初期解像度情報取得成功。 予定解像度:%dx%d", settings.m_screenWidth, settings.m_screenHeight);
        log.Printf(u"");

        stage = SYSERR_D3D_INIT_FAILED;
        PrepareDirect3DInfo(settings);
        // The device is built from the information object that the preceding call was given
        // through the setup port, so the two steps must keep this order.
        context.m_graphicsDevice.Reset(new CDirect3DDevice(GetWindow(), &info));
        CDirect3DDevice& device = *context.m_graphicsDevice;
        device.SetDialogBoxMode(setting_read::Bool(system, system_setting::EnableDialogBox));
        // A device without an image decoder is accepted and the callbacks are left unset; a
        // missing resource factory, by contrast, ends the stage.
        if (IImageFile* decoder = device.GetImageDecoder())
            decoder->SetFileCallbacks(callbacks);
        CResourceFactory* factory = device.GetResourceFactory();
        if (factory == nullptr)
            throw smart_ptr_exception(1);
        factory->SetFilterLevels(
            static_cast<std::uint32_t>(setting_read::Integer(init, init_setting::TextureMagFilter)),
            static_cast<std::uint32_t>(setting_read::Integer(init, init_setting::TextureMinFilter)));
        // This must come after the device is stored in the context: the level is worked out
        // through a fresh setup port, which can ask for the available texture memory now that
        // there is a device. Earlier it would be told 0.
        factory->SetDefaultLevels(GetMipMapLevel());
        device.SelectRenderMode(
            static_cast<std::uint32_t>(setting_read::Integer(init, init_setting::AspectStretchFilter)));
        // Replaces the planned settings with those the device reports. The log lines below and the
        // window style and mouse area at the end work from these.
        device.GetDisplaySettings(&settings);
        const D3DPRESENT_PARAMETERS& present = device.GetPresentParameters();
        // Copied out because the movie manager needs the back buffer size further down.
        const std::uint32_t backWidth = present.BackBufferWidth;
        const std::uint32_t backHeight = present.BackBufferHeight;
        log.Printf(u"Direct3D初期化完了。 解像度 : %dx%d (%s)", settings.m_screenWidth, settings.m_screenHeight,
                   D3DFormatName(static_cast<std::uint32_t>(present.BackBufferFormat)));
        log.Printf(u"フルスクリーン解像度 : %dx%d ウィンドウ解像度 : %dx%d", settings.m_fullWidth,
                   settings.m_fullHeight, settings.m_windowWidth, settings.m_windowHeight);
        log.Printf(u"フルスクリーン時アスペクト比補間モード : %s", StretchModeName(DisplayStretchMode(settings)));
        log.Printf(u"テクスチャフォーマット (通常) : %s",
                   D3DFormatName(static_cast<std::uint32_t>(factory->GetTextureFormat(0))));
        log.Printf(u"テクスチャフォーマット (透過) : %s",
                   D3DFormatName(static_cast<std::uint32_t>(factory->GetTextureFormat(1))));
        log.Printf(u"深度バッファフォーマット : %s",
                   D3DFormatName(static_cast<std::uint32_t>(present.AutoDepthStencilFormat)));
        log.Printf(u"");

        // The configured sound device stands unless a numbered one is asked
        // for and differs from it; a device that is not there means the
        // default one.
        GUID chosen{};
        // From here on haveGuid tells whether the address of chosen is passed to the sound device;
        // false means a null pointer and so the default device.
        bool haveGuid = ReadGuid(init, init_setting::SoundDeviceGUID, &chosen);
        const std::int64_t soundNumber = setting_read::Integer(init, init_setting::SoundDeviceNum);
        // Number 0 means that no device is asked for by number, and the configured GUID is used if
        // there is one.
        if (soundNumber != 0) {
            GUID found{};
            // A nonzero result means the number names no device. This drops a configured GUID as
            // well.
            if (GetSoundDeviceGuid(&found, static_cast<std::uint32_t>(soundNumber)) != 0) {
                haveGuid = false;
            } else if (!haveGuid || chosen == found) {
                // Reached when no GUID is configured, so the number decides alone, or when both
                // settings name the same device.
                chosen = found;
                haveGuid = true;
            } else {
                // GUID and number name different devices. Neither is preferred: the default device
                // is used.
                haveGuid = false;
            }
        }

        stage = SYSERR_DSOUND_INIT_FAILED;
        const std::uint32_t formatCode = GetPrimaryFormatCode();
        const auto priority = static_cast<std::int32_t>(setting_read::Integer(init, init_setting::ThreadPriority));
        // The format code must be computed before this, and the same value is tested again below
        // to tell whether 3D sound was asked for.
        context.m_soundDevice.Reset(new CSoundDevice(GetWindow(), haveGuid ? &chosen : nullptr, formatCode));
        CSoundDevice& sound = *context.m_soundDevice;
        sound.SetFileCallbacks(callbacks);
        sound.SetThreadPriority(priority);
        // A listener proves that 3D sound is running. Without one, bit 31 of the format code
        // separates a request that was not met from a configuration that did not ask for it.
        const char16_t* soundMode = sound.Get3DListener() != nullptr  ? u"[With 3DSound]"
                                    : (formatCode & 0x80000000u) != 0 ? u"[Without 3DSound]"
                                                                      : u"[Normal Mode]";
        log.Printf(u"DirectSoundの初期化完了。DirectSound %s", soundMode);
        if (const WAVEFORMATEX* primary = sound.GetPrimaryFormat())
            log.Printf(u"再生フォーマット : %6dHz %2dbit %dch", primary->nSamplesPerSec, primary->wBitsPerSample,
                       primary->nChannels);
        else
            log.Printf(u"再生フォーマット : %6dHz %2dbit %dch", 0, 0, 0);
        log.Printf(u"");

        stage = SYSERR_DINPUT_INIT_FAILED;
        context.m_directInput.Reset(new CDirectInput(GetWindow()));
        log.Printf(u"DirectInputの初期化完了。");

        stage = SYSERR_MOVIE_MANAGER_INIT_FAILED;
        // The movie managers come after graphics and sound because they are given both devices,
        // and the back buffer size read above.
        context.m_movieManager.Reset(new CMovieManager(GetWindow(), backWidth, backHeight));
        context.m_movieManager->SetGraphicsDevice(&device);
        context.m_movieManager->SetDirectSound(sound.GetDirectSound());
        context.m_movieManager->SetFileCallbacks(callbacks);
        context.m_movieObjectManager.Reset(new CMovieObjectManager(&device, &sound));
        context.m_movieObjectManager->SetFileCallbacks(callbacks);
        log.Printf(u"MovieManagerの初期化完了。");

        stage = SYSERR_INPUT_DEVICE_INIT_FAILED;
        context.m_mouse.Reset(new CScaledMouse());
        CDirectInputKeyboard* keyboard = context.m_directInput->CreateKeyboardDevice();
        // The keyboard is required: without one the stage fails. A missing joypad is tolerated
        // below.
        if (keyboard == nullptr)
            throw smart_ptr_exception(1);
        context.m_keyboard.Reset(keyboard);
        // The mouse buttons as a key device read from the mouse object, so the mouse is made
        // first.
        context.m_mouseKeys.Reset(new CMouseKeyDevice(context.m_mouse.GetPointer()));
        CJoypadDevice* joypad = nullptr;
        // Joypad 1 is requested if at least one is counted. When there is none, or it cannot be
        // created, a null joypad takes its place, so the context still has a joypad object.
        if (context.m_directInput->GetJoypadCount() != 0)
            joypad = context.m_directInput->CreateJoypadDevice(1);
        if (joypad != nullptr)
            context.m_joypad.Reset(joypad);
        else
            context.m_joypad.Reset(new CNullJoypad());
        GetWindowMessageListeners()->Add(context.m_mouse.GetPointer());
        log.Printf(u"入力デバイスの初期化完了。");

        // Networking is set up when a network script configuration file is named. Otherwise the
        // log carries a warning, and the context gets neither Winsock nor an HTTP client here.
        if (!setting_read::Text(system, system_setting::NetScriptConfigFile).empty()) {
            stage = SYSERR_NETWORK_INIT_FAILED;
            context.m_winsock.Reset(new CWinsockLibrary(kWinsockVersion));
            // A version of 0 in the start-up data is taken to mean that Winsock did not start.
            if (context.m_winsock->startupData.wVersion == 0)
                Fail(stage);
            // The client calls the network through the function table of the Winsock object, so
            // that object has to exist first.
            context.m_httpClient.Reset(new CHttpClient(&context.m_winsock->functions));
            log.Printf(u"ネットワーク処理の初期化完了。");
            // Network scripts cannot be verified without their key: the
            // start-up log names it, before any script asks for one.
            if (smart_ptr<CSettingSet> net = CreateNetScriptSettings(system); !net.IsEmpty()) {
                const std::u16string keyFile = setting_read::Text(*net, net_script_setting::SignKeyFile);
                // An unreadable key file is a warning and does not fail the stage; start-up goes
                // on.
                if (!IsKeyFileReadable(keyFile))
                    log.Printf(u"%s:ネットワーク公開鍵ファイル[%s]を読み込むことが出来ません。 code[0x%08lx]", kWarning,
                               keyFile.c_str(), static_cast<std::uint32_t>(SYSERR_NET_PUBLIC_KEY_UNREADABLE));
            }
        } else {
            log.Printf(u"%s:ネットワーク処理は使用されません。", kWarning);
        }

        if (setting_read::Bool(system, system_setting::EnableIMEInput)) {
            stage = SYSERR_IME_INIT_FAILED;
            context.m_imeInputWindow.Reset(new CImeInputWindow());
            CImeInputWindow& ime = *context.m_imeInputWindow;
            // The input area manager is given the input window and the mouse, so both exist before
            // it.
            context.m_inputAreas.Reset(new CInputAreaManager(&ime, context.m_mouse.GetPointer()));
            ime.SetWindow(GetWindow());
            ime.SetCaretBlink(nullptr, kImeBlinkMs);
            // Input method and input areas both start switched off, although their message
            // listeners are registered right away.
            ime.EnableInput(false);
            context.m_inputAreas->SetEnabled(false);
            GetWindowMessageListeners()->Add(&ime);
            GetWindowMessageListeners()->Add(context.m_inputAreas.GetPointer());
            log.Printf(u"漢字変換デバイスの初期化完了。");
        } else {
            log.Printf(u"%s:漢字変換デバイスは使用されません。", kWarning);
        }

        context.m_randomDevice.Reset(new CLockedRandom());
        // Seeding with the tick count makes the random sequence differ from run to run.
        context.m_randomDevice->Seed(platform::time::GetTickCount());
        log.Printf(u"グローバル乱数デバイスの初期化完了。");

        m_windowHandler.Reset(new CMainWindowHandler(*this));
        // The handler keeps the device's listener list; the polygon managers
        // and the movie table find it through the registration.
        smart_ptr<CDeviceListenerList> deviceListeners(new CDeviceListenerList(&device));
        // The handler must get its share before this block ends: the local smart pointer goes away
        // there, while the registration on the next line takes just a plain pointer.
        m_windowHandler->SetDeviceListeners(deviceListeners);
        SetDeviceListenerList(deviceListeners.GetPointer());
        GetWindowMessageListeners()->Add(m_windowHandler.GetPointer());
        // Window style and mouse area use the settings read back from the device, not the ones
        // planned before it was created.
        m_windowHandler->ApplyWindowStyle(&settings);
        m_windowHandler->ApplyMouseArea(&settings);

        stage = 0;
        log.Printf(u"");
        return 0;
    } catch (const IException& e) {
        // The text comes from the stage, while the exception adds its own two codes. The caller
        // gets the stage code, so the exception's codes are found in the log alone.
        log.Printf(kFailureFormat, GetSystemErrorMessage(stage), e.GetCode(), e.GetSubCode());
        return stage;
    } catch (...) {
        // An exception of another type carries no codes, and the stage is not reported either: log
        // and return value both use the general code.
        log.Printf(u"%s", GetSystemErrorMessage(SYSERR_DEVICE_INIT_UNKNOWN));
        return SYSERR_DEVICE_INIT_UNKNOWN;
    }
}
