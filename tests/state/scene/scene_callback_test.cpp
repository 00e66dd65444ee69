// The scene's character callback over a real text window with a backlog, a
// voice manager on sound doubles and a loader that makes memory images;
// then the character table driving it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/errors/exception.h"
#include "files/ini/ini_document.h"
#include "files/loader/caching_loader.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "gui/textwindow/text_window_text.h"
#include "image/surface/memory_image.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"
#include "state/scene/scene_callback.h"
#include "tests/sound/sound_manager_test_util.h"

namespace {

// Answers every name with a fresh 8 by 4 image instead of reading a file, and records the names so
// that tests can tell which loads were made.
class PlateLoader : public CCachingLoader {
public:
    interface_ptr<CImage>& LoadImage(interface_ptr<CImage>& out, const std::u16string& name) override {
        names.push_back(name);
        out.Release();
        auto* image = new CMemoryImage();
        image->Create(8, 4, 1);
        out.Attach(image);
        last = image;
        return out;
    }
    std::vector<std::u16string> names;
    // Kept only to compare addresses with the image shown; it holds no reference of its own.
    CImage* last = nullptr;
};

class SceneCallbackTest : public ::testing::Test {
protected:
    // The skip test reads the fixture's flag at each call, so a test can switch skipping on and
    // off after the callback is built.
    SceneCallbackTest() : callback(new CSceneCallback([this] { return skipping; })) {
        {
            // An empty document, so no ini entry influences the settings the tests start from.
            CIniDocument none;
            settings.LoadDefaults(none, u"UserSettingDefault");
        }
        callback->SetTextWindow(&window);
        callback->SetVoiceManager(&voice);
        callback->SetLoader(&loader);
        callback->SetUserSettings(&settings);
    }

    // The page's entry as it reaches the backlog.
    CLogItem LoggedPage() {
        // Clearing the page is what moves it into the backlog, so call this after all setters; the
        // entry is then read at position 0.
        window.ClearText(1);
        CLogItem item;
        EXPECT_EQ(log->GetItem(0, item), 1);
        return item;
    }

    bool skipping = false;
    smart_ptr<CLogManager> log{new CLogManager()};
    CTextWindow window{log, 1};
    // Owned by the voice manager through the smart_ptr below; this pointer lets tests look at the
    // calls. It must be declared first, since voice is built from it.
    managertest::FakeLoader* sounds = new managertest::FakeLoader();
    CVoiceManager voice{smart_ptr<ISoundLoader>(sounds)};
    PlateLoader loader;
    CUserSettings settings;
    // Declared last and so destroyed first, before the window, voice manager, loader and settings
    // whose addresses it was given.
    smart_ptr<CSceneCallback> callback;
};

TEST_F(SceneCallbackTest, NameIndexAndVoiceGoToThePagesEntry) {
    EXPECT_EQ(callback->SetLogIndex(4), 1);
    EXPECT_EQ(callback->SetName(u"Alice"), 1);
    // An empty name succeeds without effect, so the entry still carries "Alice".
    EXPECT_EQ(callback->SetName(u""), 1); // kept
    EXPECT_EQ(callback->SetLogVoice(u"v\\alice_01.ogg"), 1);
    const CLogItem page = LoggedPage();
    EXPECT_EQ(page.GetIndex(), 4);
    EXPECT_EQ(page.GetName(), u"Alice");
    EXPECT_EQ(page.GetVoice(), u"v\\alice_01.ogg");
    EXPECT_EQ(page.GetText(), u"");
}

TEST_F(SceneCallbackTest, PlateIsLoadedByNameAndAnEmptyNameKeepsIt) {
    EXPECT_EQ(callback->SetNamePlate(u"plate.png"), 1);
    ASSERT_EQ(loader.names, (std::vector<std::u16string>{u"plate.png"}));
    EXPECT_EQ(window.GetNameDisplay()->GetShownImage(), loader.last);
    CImage* shown = loader.last;
    EXPECT_EQ(callback->SetNamePlate(u""), 1);
    EXPECT_EQ(loader.names.size(), 1u);
    EXPECT_EQ(window.GetNameDisplay()->GetShownImage(), shown);
}

TEST_F(SceneCallbackTest, ColoursNeedAVisibleAlpha) {
    CTextImage& image = *window.GetWorkingText()->textImage.Get();
    const std::uint32_t top = image.GetTextColor();
    const std::uint32_t bottom = image.GetTextColorBottom();
    // Both alphas are 0, so the colours stay as they were, though the call still returns 1.
    EXPECT_EQ(callback->SetTextColors(0x00FF0000, 0x0000FF00), 1);
    EXPECT_EQ(image.GetTextColor(), top);
    EXPECT_EQ(image.GetTextColorBottom(), bottom);
    // One alpha above 0 is enough for the pair: the bottom's 0x01 lets the top colour through as
    // well, even with its own alpha at 0.
    EXPECT_EQ(callback->SetTextColors(0x00FF0000, 0x0100FF00), 1);
    EXPECT_EQ(image.GetTextColor(), 0x00FF0000u);
    EXPECT_EQ(image.GetTextColorBottom(), 0x0100FF00u);
}

TEST_F(SceneCallbackTest, VoicesLoadPlayReplayAndStop) {
    EXPECT_EQ(callback->SetVoiceFile(u"a.ogg"), 1);
    ASSERT_EQ(sounds->calls.size(), 1u);
    EXPECT_EQ(sounds->calls[0].name, u"a.ogg");
    EXPECT_EQ(callback->SetVoicePan(2000), 0); // refused by the manager
    EXPECT_EQ(callback->SetVoicePan(-300), 1);
    EXPECT_EQ(callback->SetVoicePosition(CharacterVoicePosition{1, 2, 3}), 1);
    voice.SetVolume(800);
    // A negative rate means the full one, so the manager's volume of 800 is used unchanged.
    EXPECT_EQ(callback->PlayVoice(-7), 1); // the default: full rate
    EXPECT_EQ(sounds->Last().plays, 1);
    EXPECT_EQ(sounds->Last().Volume(), 800u);
    EXPECT_EQ(callback->ReplayVoice(), 1);
    EXPECT_EQ(sounds->Last().plays, 2);
    EXPECT_EQ(callback->StopVoice(), 1);
    EXPECT_EQ(voice.GetFlags(), 0u);

    EXPECT_EQ(callback->SetVoiceFile(u"b.ogg"), 1);
    EXPECT_EQ(callback->PlayVoice(500), 1);
    // The rate is in thousandths of the manager's volume: 800 * 500 / 1000 = 400.
    EXPECT_EQ(sounds->Last().Volume(), 400u);

    // A file the loader cannot make: the manager's refusal comes back.
    sounds->missing.insert(u"gone.ogg");
    // Compared with the manager's own answer for the same file, so the test holds that the
    // callback passes the refusal on, whatever its value is.
    EXPECT_EQ(callback->SetVoiceFile(u"gone.ogg"), static_cast<int>(voice.LoadVoice(u"gone.ogg")));
}

TEST_F(SceneCallbackTest, SkippingOnlyNotesTheVoice) {
    // Both conditions are set up here: the user setting is on and the skip test answers true.
    ASSERT_TRUE(settings.SetInteger(user_setting::IsSkipVoiceOnSkipMode, 1));
    skipping = true;
    EXPECT_EQ(callback->SetVoiceFile(u"skip.ogg"), 1);
    EXPECT_EQ(callback->PlayVoice(300), 1);
    // The loader was not asked at all; the name is only remembered as pending, and PlayVoice still
    // reports success.
    EXPECT_TRUE(sounds->calls.empty());
    EXPECT_EQ(callback->GetPendingVoice(), u"skip.ogg");
    EXPECT_EQ(callback->GetSkipVoiceSetting(), 1u);

    skipping = false;
    EXPECT_EQ(callback->SetVoiceFile(u"next.ogg"), 1);
    // The first voice set outside skipping clears the remembered name and loads its own file.
    EXPECT_EQ(callback->GetPendingVoice(), u"");
    EXPECT_EQ(callback->GetSkipVoiceSetting(), 0u);
    EXPECT_EQ(sounds->calls.size(), 1u);

    // No skip test: never skipping.
    CSceneCallback plain;
    plain.SetVoiceManager(&voice);
    EXPECT_EQ(plain.SetVoiceFile(u"plain.ogg"), 1);
    EXPECT_EQ(sounds->calls.size(), 2u);
}

TEST(SceneCallback, MissingTargetsRaiseTheHolderError) {
    CSceneCallback callback;
    // The first three calls have nothing to apply, an empty name or two colours without alpha, so
    // they return 1 before a target is needed. The others need a window, loader or voice manager
    // that was not set, and throw.
    EXPECT_EQ(callback.SetName(u""), 1);
    EXPECT_EQ(callback.SetNamePlate(u""), 1);
    EXPECT_EQ(callback.SetTextColors(0, 0), 1);
    EXPECT_THROW(callback.SetName(u"A"), smart_ptr_exception);
    EXPECT_THROW(callback.SetLogIndex(1), smart_ptr_exception);
    EXPECT_THROW(callback.SetNamePlate(u"p.png"), smart_ptr_exception);
    EXPECT_THROW(callback.SetVoiceFile(u"v.ogg"), smart_ptr_exception);
    EXPECT_THROW(callback.PlayVoice(1), smart_ptr_exception);
    EXPECT_THROW(callback.StopVoice(), smart_ptr_exception);
}

TEST_F(SceneCallbackTest, CharacterTableThroughTheSceneCallback) {
    CCharacterTable table(CCharacterTable::kSceneFlags, callback);
    table.Add(2, u"bob", u"Bob");
    table.SetNamePlate(2, u"bob.png");
    table.SetTextColors(2, 0xFF112233, 0xFF445566);
    table.SetVoiceVolume(2, 500);
    // The table gets only the file name; plate, colours, index 2 and the name "Bob" checked below
    // all come from the row set up above.
    EXPECT_EQ(table.SetVoice(u"voice\\bob_003.ogg"), 1);
    EXPECT_EQ(loader.names, (std::vector<std::u16string>{u"bob.png"}));
    EXPECT_EQ(window.GetWorkingText()->textImage->GetTextColor(), 0xFF112233u);
    EXPECT_EQ(sounds->calls.back().name, u"voice\\bob_003.ogg");
    EXPECT_EQ(table.PlayVoice(), 1);
    // The row's volume goes to the callback as the rate. The manager's volume is left as it
    // starts, and 500 coming out as 500 shows that start to be 1000.
    EXPECT_EQ(sounds->Last().Volume(), 500u);
    EXPECT_EQ(table.StopVoice(), 1);
    const CLogItem page = LoggedPage();
    EXPECT_EQ(page.GetIndex(), 2);
    EXPECT_EQ(page.GetName(), u"Bob");
    EXPECT_EQ(page.GetVoice(), u"voice\\bob_003.ogg");
}

} // namespace
