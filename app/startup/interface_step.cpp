// Start-up step 6: the internal services in the hub, the accelerator table
// and the test that a text font can be made.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "app/display/setting_read.h"
#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "app/hub/message_box_exchange.h"
#include "app/hub/system_context.h"
#include "app/hub/typed_value_map.h"
#include "app/scene/scene_stack.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/application.h"
#include "app/startup/font_test.h"
#include "app/startup/scene_factory.h"
#include "app/window/main_window_handler.h"
#include "core/debug/debug_output.h"
#include "core/errors/exception.h"
#include "core/random/mersenne_twister.h"
#include "core/text/wide_string.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "files/loader/file_loader.h"
#include "graphics/device/device_listener_list.h"
#include "gui/font_list.h"
#include "gui/text/text_image.h"
#include "input/area/input_area_manager.h"
#include "input/directinput/direct_input.h"
#include "input/keys/key_device.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "movie/player/movie_player.h"
#include "movie/table/movie_table.h"
#include "platform/font/font.h"
#include "platform/time/time.h"
#include "platform/time/timestamp.h"
#include "sound/device/sound_device.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/history/read_history.h"
#include "state/serializer/serializer.h"

namespace {

// Fills the hub with the services a running game uses: input, histories, loaders, sound, random
// numbers, scenes and serialization. InitializeInterfaces builds them in order of dependence,
// sharing some objects from the system context and passing those already made to the ones that
// need them. Before each group it sets a stage code, and an IException thrown inside the group is
// logged and returned under that code; 0 means success. The font test works on the context's user
// settings, which the hub receives and the serializer registers afterwards.
constexpr char16_t kFailureFormat[] = u"%s code[0x%08lx,0x%08lx]";
constexpr std::uint32_t kInjectedKeyCount = 40;
constexpr std::uint64_t kBacklogLimit = 256;
constexpr std::int32_t kMovieVolume = 1000;
constexpr std::size_t kListItemSize = 256;

// One code supplies both the message and the exception's code. Thrown inside InitializeInterfaces,
// it lands in that method's own catch, which reports the current stage.
[[noreturn]] void Fail(std::int32_t code) {
    throw CException(GetSystemErrorMessage(code), static_cast<std::uint32_t>(code));
}

// The face field holds 31 characters and a terminator; a longer name is cut
// for the test (the setting itself keeps the whole name).
void SetFaceName(platform::gdi::LOGFONTW& font, const std::u16string& name) {
    const std::size_t length = std::min<std::size_t>(name.size(), platform::gdi::LF_FACESIZE - 1);
    // The copy below writes no terminator, so the field is zeroed first: a 40-character name fills
    // slots 0 to 30 and slot 31 stays zero, and a short name leaves no tail of the old one.
    std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), u'\0');
    name.copy(font.lfFaceName, length);
}

} // namespace

// A failed enumeration leaves faces as it was; success replaces it whole. The list may still be
// empty, which RunTextFontTest checks for itself.
bool ListTextFaces(std::vector<std::u16string>& faces) {
    CFontList list(nullptr, 0, 1);
    if (!list.EnumerateShiftJis())
        return false;
    faces = list.GetFaceNames();
    return true;
}

// Tests the user's face, or the text image's default when none is set, by making a GDI font and
// deleting it at once. If that fails, it looks for a substitute among the listed faces, first by
// the priority list and then, if the settings allow it, by taking the first face. The substitute's
// name goes into the user settings; false means there was none.
bool RunTextFontTest(CUserSettings& user, const CSettingSet& init, const FaceLister& listFaces) {
    platform::gdi::LOGFONTW font{};
    {
        // The temporary image is needed just for its default font description, in which the face
        // name alone is replaced below.
        CTextImage image;
        image.GetLogFont(&font);
    }
    std::u16string name;
    if (user.GetText(user_setting::TextFontName, name) && !name.empty())
        SetFaceName(font, name);
    if (platform::gdi::HFONT made = platform::gdi::CreateFontIndirectW(&font)) {
        platform::gdi::DeleteObject(made);
        return true;
    }
    std::vector<std::u16string> faces;
    // An empty callback, a failed listing and an empty list each end the test, so faces.front() is
    // valid further down.
    if (!listFaces || !listFaces(faces) || faces.empty())
        return false;
    const std::u16string priority = setting_read::Text(init, init_setting::TextFontPriority);
    const char16_t* rest = priority.c_str();
    char16_t item[kListItemSize];
    // The outer loop walks the priority items and the inner one the faces, so the order of the
    // priority list decides. With items A, B and faces "B one", "A two", the result is "A two". An
    // item need match just a part of the face name; the full name is stored.
    while (rest != nullptr && *rest != 0) {
        item[0] = 0;
        rest = ExtractListItem(rest, item, kListItemSize);
        // An empty item names no face and must not take part in the substring search.
        if (item[0] == 0)
            continue;
        for (const std::u16string& face : faces) {
            if (FindSubstring(face.c_str(), item) != nullptr) {
                user.SetText(user_setting::TextFontName, face);
                return true;
            }
        }
    }
    if (!setting_read::Bool(init, init_setting::UseAnyTextFont))
        return false;
    user.SetText(user_setting::TextFontName, faces.front());
    return true;
}

// Set stage before the first call of a group that can throw, since it is what the caller gets
// back. Services made before a failure stay in the hub; nothing here takes them down.
std::int32_t CApplication::InitializeInterfaces() {
    std::int32_t stage = SYSERR_DEVICE_INIT_UNKNOWN;
    IDebugOutput& log = GetInitLog();
    try {
        stage = static_cast<std::int32_t>(0x8F000100u);
        log.Printf(u"内部インターフェイスの初期化開始。");
        CSystemContext& context = GetSystemContext();
        CInterfaceHub& hub = *m_hub;
        const CSettingSet& system = *context.GetSystemSettings();
        const CSettingSet& init = *context.GetInitSettings();
        hub.m_mainWindowHandler = m_windowHandler;
        const auto drawFps = static_cast<std::uint32_t>(setting_read::Integer(init, init_setting::DrawFPS));
        hub.m_timer.Reset(new CFrameStopwatch());

        stage = SYSERR_KEY_SETTINGS_UNREADABLE;
        hub.m_mouse = context.m_mouse;
        hub.m_inputAreaManager = context.m_inputAreas;
        hub.m_virtualKeyboard.Reset(new CVirtualKeyboard());
        hub.m_injectedKeyDevice.Reset(new CInjectedKeyDevice(kInjectedKeyCount));
        CVirtualKeyboard& keyboard = *hub.m_virtualKeyboard;
        // The devices join before the key settings are loaded. The joypad is added only when
        // DirectInput exists and counts at least one; the injected device is the hub's own, the
        // others come from the context.
        keyboard.AddDevice(context.m_keyboard.GetPointer());
        keyboard.AddDevice(context.m_mouseKeys.GetPointer());
        keyboard.AddDevice(hub.m_injectedKeyDevice.GetPointer());
        if (!context.m_directInput.IsEmpty() && context.m_directInput->GetJoypadCount() != 0)
            keyboard.AddDevice(context.m_joypad.GetPointer());
        if (!m_windowHandler->ReloadKeySettings())
            Fail(stage);
        log.Printf(u"拡張入力デバイス初期化完了。");
        hub.m_fileHistory.Reset(new CFileHistory());
        hub.m_scriptHistory.Reset(new CScriptHistory());
        hub.m_logManager.Reset(new CLogManager(kBacklogLimit));
        log.Printf(u"ログインターフェイス初期化完了。");

        stage = SYSERR_LOADER_INIT_FAILED;
        hub.m_loader.Reset(new CCachingLoader());
        hub.m_loader->Initialize();
        hub.m_movieTable.Reset(new CMovieTable());
        CMovieTable& movies = *hub.m_movieTable;
        movies.SetMute(0);
        movies.SetVolume(kMovieVolume);
        movies.SetPan(0);
        if (CDeviceListenerList* listeners = m_windowHandler->GetDeviceListeners())
            listeners->Add(&movies);
        // One file history serves as the next handler of the caching loader, the movie table and
        // the file loader. It is linked to all three first and unlinked again below where the
        // matching log setting is off.
        const smart_ptr<CFileNameHandler> history(hub.m_fileHistory);
        hub.m_loader->SetNext(history);
        movies.SetNext(history);
        hub.m_fileLoader.Reset(new CFileLoader());
        hub.m_soundEffectManager.Reset(new CSoundEffectManager(smart_ptr<ISoundLoader>(hub.m_fileLoader)));
        // Needs the timer and the sound effect manager, so both are made earlier.
        hub.m_sound3DManager.Reset(new CSound3DManager(drawFps, hub.m_timer.GetPointer(), hub.m_soundEffectManager,
                                                       context.m_soundDevice.GetPointer()));
        hub.m_voiceManager.Reset(new CVoiceManager(smart_ptr<ISoundLoader>(hub.m_fileLoader)));
        hub.m_bgmManager.Reset(new CBgmManager(smart_ptr<ISoundLoader>(hub.m_fileLoader)));
        hub.m_fileLoader->SetNext(history);
        // Releasing a sound effect drops its 3D effects; stopping all clears them.
        hub.m_sound3DManager->BindSoundEffectCallbacks();
        // The sound effect, voice and BGM managers share this one file loader, so the setting acts
        // on them together.
        if (!setting_read::Bool(system, system_setting::RecordSoundLog))
            hub.m_fileLoader->ClearNext();
        if (!setting_read::Bool(system, system_setting::RecordMovieLog))
            movies.ClearNext();
        if (!setting_read::Bool(system, system_setting::RecodePictureLog))
            hub.m_loader->ClearNext();
        log.Printf(u"ローダーインターフェイス初期化完了。");

        stage = SYSERR_NO_TEXT_FONT;
        if (!RunTextFontTest(*context.m_userSettings, init))
            Fail(stage);
        log.Printf(u"テキストフォントテスト完了。");

        stage = SYSERR_SERVICE_INIT_FAILED;
        // From here the hub shares the context's settings object, including a face name the font
        // test may just have stored in it.
        hub.m_userSettings = context.m_userSettings;
        BuildAcceleratorTable(m_acceleratorTable);
        hub.m_randomDistribution.Reset(new CRandomDistribution());
        // The distribution's own generator is its default source.
        if (IRandom* source = hub.m_randomDistribution->GetSource())
            source->Seed64(platform::time::ReadTimeStampCounter());
        // The global generator is seeded apart from the distribution's source: this one from the
        // millisecond tick count, the other from the processor's time stamp counter.
        SeedGlobalRandom(platform::time::GetTickCount());
        ResetMessageBoxMap(hub.m_typedValueMap);
        hub.m_sceneFactory.Reset(new CSceneFactory());
        // The stack gets the factory as a bare pointer, so the factory is made first and the hub's
        // smart pointer keeps it.
        hub.m_sceneStack.Reset(new CSceneStack(hub.m_sceneFactory.GetPointer()));
        log.Printf(u"シーンインターフェイス初期化完了。");
        hub.m_serializer.Reset(new CSerializer());
        CStatusStore& global = hub.m_serializer->GetGlobalStore();
        // The store is given the objects the hub holds, so the settings and both histories must be
        // in the hub by now.
        global.Register(smart_ptr<ISerializable>(hub.m_userSettings));
        global.Register(smart_ptr<ISerializable>(hub.m_fileHistory));
        global.Register(smart_ptr<ISerializable>(hub.m_scriptHistory));
        log.Printf(u"シリアライザ初期化完了。");
        stage = 0;
        return 0;
    } catch (const IException& e) {
        // The log shows the stage's message with the exception's own code and subcode, while the
        // caller gets the stage.
        log.Printf(kFailureFormat, GetSystemErrorMessage(stage), e.GetCode(), e.GetSubCode());
        return stage;
    } catch (...) {
        // An exception of another type, such as std::bad_alloc, is reported under the general code
        // whatever the stage was.
        log.Printf(u"%s", GetSystemErrorMessage(SYSERR_DEVICE_INIT_UNKNOWN));
        return SYSERR_DEVICE_INIT_UNKNOWN;
    }
}
