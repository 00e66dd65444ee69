// The internal services step: the hub's slots, the keyboard's devices, the
// loaders' next handlers and the font test.
#include "app/errors/system_error.h"
#include "app/scene/scene_stack.h"
#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/font_test.h"
#include "app/startup/scene_factory.h"
#include "files/loader/caching_loader.h"
#include "files/loader/file_loader.h"
#include "input/keys/key_device.h"
#include "input/keys/virtual_keyboard.h"
#include "movie/player/movie_player.h"
#include "movie/table/movie_table.h"
#include "sound/manager/sound_effect_manager.h"
#include "state/history/read_history.h"
#include "state/serializer/serializer.h"
#include "tests/app/startup/application_test_support.h"

namespace {

using namespace startup_test;

// Runs the start-up steps that come before InitializeInterfaces, so that a test calls only the
// step under test and then looks at the hub's slots, the captured log or the returned code. A step
// gives 0 on success, and each one builds on those before it, so the order in Prepare has to stay.
class InterfaceStepTest : public StartupTest {
protected:
    // Steps 1 to 5 on the game with this system information file.
    void Prepare(TestApplication& app, const IniText& system, const std::string& init = "[Graphics]\r\n") {
        // Both ini files must be on disk before InitializeSystemFiles, or the step would not see
        // the values the test chose.
        WriteSystemIni(system);
        WriteFile(m_game / "init.ini", init);
        app.CreateServiceHolders();
        ASSERT_EQ(app.InitializeSystemFiles(), 0);
        // Capture starts before the window and device steps, so their lines can stand in front of
        // those of the interface step.
        m_log = &app.CaptureInitLog();
        ASSERT_EQ(app.CreateMainWindow(), 0);
        ASSERT_EQ(app.InitializeDevices(), 0);
    }
    // A face whose fonts cannot be made.
    static void RegisterBrokenFace(const std::u16string& name) {
        // Only this name is scripted to fail. A test then puts the same name into TextFontName to
        // push the font test past its first attempt and on to the face list.
        platform::gdi::ScriptedFace face;
        face.creationFails = true;
        platform::gdi::RegisterScriptedFace(name, face);
    }
    // Null until Prepare has run. FontTest never calls Prepare, so its tests must not use this
    // pointer.
    LineCapture* m_log = nullptr;
};

TEST_F(InterfaceStepTest, FillsEverySlotButTheGameThread) {
    TestApplication app;
    Prepare(app, DefaultSystemIni());
    ASSERT_EQ(app.InitializeInterfaces(), 0);
    CInterfaceHub& hub = *app.m_hub;
    CSystemContext& context = app.GetSystemContext();
    // Comparing pointers shows that the hub shares the application's own handler, and below the
    // context's mouse and user settings, rather than holding second objects.
    EXPECT_EQ(hub.m_mainWindowHandler.GetPointer(), app.GetMainWindowHandler());
    EXPECT_FALSE(hub.m_timer.IsEmpty());
    EXPECT_EQ(hub.m_mouse.GetPointer(), context.m_mouse.GetPointer());
    EXPECT_TRUE(hub.m_inputAreaManager.IsEmpty()); // no input-method input
    EXPECT_EQ(hub.m_userSettings.GetPointer(), context.m_userSettings.GetPointer());
    for (const bool filled :
         {!hub.m_serializer.IsEmpty(), !hub.m_fileHistory.IsEmpty(), !hub.m_scriptHistory.IsEmpty(),
          !hub.m_logManager.IsEmpty(), !hub.m_loader.IsEmpty(), !hub.m_movieTable.IsEmpty(),
          !hub.m_fileLoader.IsEmpty(), !hub.m_soundEffectManager.IsEmpty(), !hub.m_sound3DManager.IsEmpty(),
          !hub.m_voiceManager.IsEmpty(), !hub.m_bgmManager.IsEmpty(), !hub.m_typedValueMap.IsEmpty(),
          !hub.m_randomDistribution.IsEmpty()})
        EXPECT_TRUE(filled);
    ASSERT_FALSE(hub.m_sceneFactory.IsEmpty());
    ASSERT_FALSE(hub.m_sceneStack.IsEmpty());
    EXPECT_TRUE(hub.m_gameThread.IsEmpty());
    EXPECT_NE(app.GetAcceleratorTable(), nullptr);
    // Three devices without a game controller.
    EXPECT_EQ(hub.m_virtualKeyboard->GetDeviceCount(), 3u);
    // The global status holds the user settings and both histories.
    EXPECT_EQ(hub.m_serializer->GetGlobalStore().GetObjects().size(), 3u);
    // The order matters beyond the log: the font test comes after the loaders and before the scene
    // interface. FontTestFailureEndsTheStepWithItsCode relies on this when it expects a filled
    // loader slot and an empty scene stack.
    const std::vector<std::u16string> expected = {u"内部インターフェイスの初期化開始。",
                                                  u"拡張入力デバイス初期化完了。",
                                                  u"ログインターフェイス初期化完了。",
                                                  u"ローダーインターフェイス初期化完了。",
                                                  u"テキストフォントテスト完了。",
                                                  u"シーンインターフェイス初期化完了。",
                                                  u"シリアライザ初期化完了。"};
    // Only the last seven lines are compared, because the capture also covers earlier steps. The
    // cast keeps the offset signed for the iterator arithmetic, and the log must hold at least
    // seven lines for the range to be valid.
    const std::vector<std::u16string> tail(m_log->m_lines.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                           m_log->m_lines.end());
    EXPECT_EQ(tail, expected);
}

TEST_F(InterfaceStepTest, ControllerIsTheFourthKeyboardDevice) {
    // Attached before Prepare, so the controller is already there when the devices are
    // initialized. The count then goes from 3 to 4.
    platform::input::headless::AttachController();
    TestApplication app;
    Prepare(app, DefaultSystemIni());
    ASSERT_EQ(app.InitializeInterfaces(), 0);
    EXPECT_EQ(app.m_hub->m_virtualKeyboard->GetDeviceCount(), 4u);
}

TEST_F(InterfaceStepTest, InputMethodFillsTheInputAreaSlot) {
    IniText ini = DefaultSystemIni();
    // This setting alone makes the difference to FillsEverySlotButTheGameThread, where the same
    // slot stays empty.
    ini.Set("BaseSystem", "EnableIMEInput", "1");
    TestApplication app;
    Prepare(app, ini);
    ASSERT_EQ(app.InitializeInterfaces(), 0);
    EXPECT_FALSE(app.m_hub->m_inputAreaManager.IsEmpty());
    EXPECT_EQ(app.m_hub->m_inputAreaManager.GetPointer(), app.GetSystemContext().m_inputAreas.GetPointer());
}

TEST_F(InterfaceStepTest, RecordSettingsChooseTheNextHandlers) {
    struct Case {
        const char* sound;
        const char* movie;
        const char* picture;
    };
    // The digits are sound, movie and picture. 011 and 100 set sound against the other two, while
    // 000 and 111 cover all off and all on.
    for (const Case& c : {Case{"0", "1", "1"}, Case{"1", "0", "0"}, Case{"0", "0", "0"}, Case{"1", "1", "1"}}) {
        SCOPED_TRACE(std::string(c.sound) + c.movie + c.picture);
        // Every round starts another application in the same process, so the backends are cleaned
        // before each one.
        CleanBackends();
        IniText ini = DefaultSystemIni();
        // The third key is spelled RecodePictureLog, unlike the two Record keys. It has to match
        // the name under which the setting is read.
        ini.Set("LoaderStatus", "RecordSoundLog", c.sound)
            .Set("LoaderStatus", "RecordMovieLog", c.movie)
            .Set("LoaderStatus", "RecodePictureLog", c.picture);
        TestApplication app;
        Prepare(app, ini);
        ASSERT_EQ(app.InitializeInterfaces(), 0);
        CInterfaceHub& hub = *app.m_hub;
        // Cast to the handler base before the address becomes void*. A base part can lie at
        // another address than the whole object, and void* comparison would not adjust for that.
        const void* history = static_cast<CFileNameHandler*>(hub.m_fileHistory.GetPointer());
        auto next = [](const CFileNameHandler& h) -> const void* { return h.GetNext().GetPointer(); };
        // For 100 the file loader's next handler is the file history, while the movie table and
        // the loader have none.
        EXPECT_EQ(next(*hub.m_fileLoader), c.sound[0] == '1' ? history : nullptr);
        EXPECT_EQ(next(*hub.m_movieTable), c.movie[0] == '1' ? history : nullptr);
        EXPECT_EQ(next(*hub.m_loader), c.picture[0] == '1' ? history : nullptr);
    }
}

// The font test over a face list the test gives.
class FontTest : public InterfaceStepTest {
protected:
    // Stops after the system files, since RunTextFontTest takes just the user settings, the
    // initial settings and a face lister. No window or device is needed.
    void SetUp() override {
        InterfaceStepTest::SetUp();
        WriteSystemIni(DefaultSystemIni());
        m_app.CreateServiceHolders();
        ASSERT_EQ(m_app.InitializeSystemFiles(), 0);
    }
    CUserSettings& User() { return *m_app.GetSystemContext().m_userSettings; }
    // Fetched from the context at each call, because UseInit puts a new settings object there. A
    // reference kept across UseInit would point to the old one.
    const CSettingSet& Init() { return *m_app.GetSystemContext().GetInitSettings(); }
    std::u16string FontName() {
        std::u16string name;
        User().GetText(user_setting::TextFontName, name);
        return name;
    }
    // The lister holds its own copy of the names, so it can outlive the arguments. With ok false
    // it still fills the list, which lets a test tell a failed enumeration from an empty one.
    static FaceLister Faces(std::vector<std::u16string> faces, bool ok = true) {
        return [faces, ok](std::vector<std::u16string>& out) {
            out = faces;
            return ok;
        };
    }
    // Replaces only the initial settings. The user settings stay as they are, so a TextFontName
    // set before this call is still in force afterwards.
    void UseInit(const std::string& initOption) {
        WriteFile(m_game / "init.ini", "[InitOption]\r\n" + initOption);
        CSystemContext& context = m_app.GetSystemContext();
        context.m_initSettings =
            CreateInitSettings(*context.GetSystemSettings(), m_app.GetUserFolder().c_str(), nullptr);
        ASSERT_FALSE(context.m_initSettings.IsEmpty());
    }
    TestApplication m_app;
};

TEST_F(FontTest, FontThatCanBeMadeKeepsItsName) {
    User().SetText(user_setting::TextFontName, u"Example Sans");
    // The lister records that it was called. A font that can be made must end the test before any
    // face is listed.
    bool listed = false;
    EXPECT_TRUE(RunTextFontTest(User(), Init(), [&](std::vector<std::u16string>&) {
        listed = true;
        return false;
    }));
    EXPECT_FALSE(listed);
    EXPECT_EQ(FontName(), u"Example Sans");
}

TEST_F(FontTest, PriorityItemsPickTheFirstMatchingFace) {
    RegisterBrokenFace(u"Broken");
    struct Case {
        std::vector<std::u16string> faces;
        std::u16string expected;
    };
    const Case cases[] = {
        // Only a face with "明朝" exists: the last default item matches.
        {{u"Example Sans", u"Example 明朝"}, u"Example 明朝"},
        // Items before faces: "ゴシック" wins although "明朝" comes first.
        {{u"Example 明朝", u"Example ゴシック"}, u"Example ゴシック"},
        {{u"Alpha", u"Mono Gothic", u"Gothic Two"}, u"Mono Gothic"},
    };
    // In the third case "Gothic" is found inside the names, and of the two faces that contain it
    // the one listed first wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.expected));
        // Set again in each round, because a successful run writes the chosen face into the
        // setting. Without this the next round would start from a font that can be made and never
        // reach the list.
        User().SetText(user_setting::TextFontName, u"Broken");
        EXPECT_TRUE(RunTextFontTest(User(), Init(), Faces(c.faces)));
        EXPECT_EQ(FontName(), c.expected);
    }
}

TEST_F(FontTest, NoMatchNeedsUseAnyTextFont) {
    RegisterBrokenFace(u"Broken");
    User().SetText(user_setting::TextFontName, u"Broken");
    UseInit("UseAnyTextFont=0\r\n");
    EXPECT_FALSE(RunTextFontTest(User(), Init(), Faces({u"Alpha", u"Beta"})));
    EXPECT_EQ(FontName(), u"Broken");
    // The failed run left "Broken" in place, so the same start is tried again. Now the first
    // listed face, Alpha, is taken.
    UseInit("UseAnyTextFont=1\r\n");
    EXPECT_TRUE(RunTextFontTest(User(), Init(), Faces({u"Alpha", u"Beta"})));
    EXPECT_EQ(FontName(), u"Alpha");
    // No face at all, or a failed enumeration, fails whatever the setting.
    User().SetText(user_setting::TextFontName, u"Broken");
    // UseAnyTextFont is still 1 here, so these failures come from the lister alone. The second
    // lister does offer Alpha, which must be ignored because it returns false.
    EXPECT_FALSE(RunTextFontTest(User(), Init(), Faces({})));
    EXPECT_FALSE(RunTextFontTest(User(), Init(), Faces({u"Alpha"}, false)));
}

TEST_F(FontTest, OwnPriorityListSkipsEmptyItems) {
    RegisterBrokenFace(u"Broken");
    User().SetText(user_setting::TextFontName, u"Broken");
    // An empty string is contained in every name, so an empty item that took part would pick
    // Alpha. Beta Mono shows that both were passed over.
    UseInit("TextFontPriority=,,Beta\r\n");
    EXPECT_TRUE(RunTextFontTest(User(), Init(), Faces({u"Alpha", u"Beta Mono"})));
    EXPECT_EQ(FontName(), u"Beta Mono");
}

TEST_F(FontTest, LongFaceNameIsCutToTheFaceField) {
    const std::u16string face31 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
    ASSERT_EQ(face31.size(), 31u);
    RegisterBrokenFace(face31);
    // Cut to 31 characters the name is the broken face, so the list decides.
    User().SetText(user_setting::TextFontName, face31 + u"fghij");
    EXPECT_TRUE(RunTextFontTest(User(), Init(), Faces({u"Example 明朝"})));
    EXPECT_EQ(FontName(), u"Example 明朝");
}

TEST_F(InterfaceStepTest, FontTestFailureEndsTheStepWithItsCode) {
    RegisterBrokenFace(u"Broken");
    IniText ini = DefaultSystemIni();
    // The whole step runs here, so the broken font comes in as the default user setting instead of
    // through SetText.
    ini.Set("UserSettingDefault", "TextFontName", "Broken");
    TestApplication app;
    Prepare(app, ini, "[InitOption]\r\nTextFontPriority=NoSuchFaceAnywhere\r\nUseAnyTextFont=0\r\n");
    EXPECT_EQ(app.InitializeInterfaces(), SYSERR_NO_TEXT_FONT);
    char16_t line[512];
    // The line ends in code[0x8F000152,0x00000000], as %08lx pads the second value to eight
    // digits. It must also be the last line logged.
    FormatTo(line, 512, u"%s code[0x%08lx,0x%08lx]", GetSystemErrorMessage(SYSERR_NO_TEXT_FONT), 0x8F000152u, 0u);
    EXPECT_EQ(m_log->m_lines.back(), std::u16string(line));
    // The slots filled before stay.
    EXPECT_FALSE(app.m_hub->m_loader.IsEmpty());
    EXPECT_TRUE(app.m_hub->m_sceneStack.IsEmpty());
}

} // namespace
