// The user-settings appliers over real objects: a text image, a text window,
// a character table, a sound device on the headless output, the sound
// managers, a movie table and a cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/memory/interface_ptr.h"
#include "files/archive/memory_archive.h"
#include "files/ini/ini_document.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "gui/textwindow/text_window_text.h"
#include "input/gesture/mouse_gesture.h"
#include "input/mouse/mouse.h"
#include "movie/player/movie_player.h"
#include "movie/table/movie_table.h"
#include "platform/audio/headless_audio.h"
#include "sound/buffer/sound_buffer_base.h"
#include "sound/device/primary_format.h"
#include "sound/device/sound_device.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"
#include "state/scene/settings_appliers.h"

namespace {

namespace us = user_setting;

// Stores a value the setters would refuse (outside the row's range), the
// way a user-settings file can carry one.
void StoreRawInteger(CUserSettings& settings, std::uint32_t item, std::int64_t value) {
    // Puts one raw 64-bit number into the settings by way of a load, since SetInteger would refuse
    // it. It copies the current values, swaps the bytes of one, writes the list to a memory
    // archive and has the settings load it back. The other items travel through the same load with
    // the values they had.
    std::vector<SettingValue> values;
    for (std::uint32_t i = settings.GetFirstItem(); i < settings.GetEndItem(); ++i)
        values.push_back(settings.GetValue(i));
    // The number goes in as eight bytes, lowest first. 1500 is 0x5DC, so the bytes are DC 05 and
    // six zeros; -5 becomes FB followed by seven FF, because the cast to unsigned keeps the two's
    // complement pattern.
    SettingValue raw;
    raw.Allocate(8);
    for (int b = 0; b < 8; ++b)
        raw.At(b) = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * b));
    // Item numbers need not start at zero, so the first item is subtracted to get the index. An
    // item outside the table makes at() throw instead of overwriting a neighbour.
    values.at(item - settings.GetFirstItem()) = raw;
    CMemoryArchive archive;
    archive.Reset();
    archive.Serialize(values);
    std::uint32_t none = 0;
    archive.Serialize(none);
    // The archive has been written up to here; the mode has to change before Load can read the
    // same bytes back.
    archive.SetMode(0);
    settings.Load(archive);
}

// Owns one real object for each target and hands the appliers plain pointers to them. A test
// changes a setting, calls an applier and then looks at the object itself. GoogleTest builds a new
// fixture for each test, so settings carry over between the steps of one test but not between
// tests.
class SettingsAppliersTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // An empty ini document overrides nothing, so the settings start from their built-in
            // defaults. Later tests count on two of them: 500 for BGMVolRateOnVoice and 2 for both
            // shadow offsets.
            CIniDocument none;
            settings.LoadDefaults(none, u"UserSettingDefault");
        }
        // The headless output is state shared by the whole process, so it is reset before use as
        // well as in TearDown. The configuration must be in place before the device below is
        // constructed on it.
        platform::audio::headless::Reset();
        // 3D sound with a listener, stereo 22050 Hz 16 bits.
        platform::audio::headless::DeviceConfig config;
        config.freeHwMixingBuffers = 4;
        platform::audio::headless::SetDeviceConfig(config);
        // Without the last flag the code is 0x20 + 0x200 + 0x10000 = 0x10220.
        // VoiceKeepsItsThreeDSwitchWithoutAListener builds its device from that shorter code to
        // get one with no listener.
        device =
            std::make_unique<CSoundDevice>(nullptr, nullptr, 0x20u | (2u << 8) | (1u << 16) | PrimaryFormatCode::Use3D);
        defaultImage.Attach(new CTextImage());
        // The targets own nothing. A test that replaces one of the objects must also set its
        // pointer here again, as the listener test does with the device.
        targets.userSettings = &settings;
        targets.logManager = log.GetPointer();
        targets.defaultTextImage = defaultImage.GetPointer();
        targets.textWindow = &window;
        targets.characterTable = &table;
        targets.soundDevice = device.get();
        targets.soundEffectManager = &effects;
        targets.voiceManager = &voice;
        targets.bgmManager = &bgm;
        targets.movieTable = &movies;
        targets.cursor = &cursor;
    }
    // The device goes first, while the headless output it was created on still has its state; then
    // that state is cleared for the next test.
    void TearDown() override {
        device.reset();
        platform::audio::headless::Reset();
    }

public:
    // The members from here on are public because the checks in the case tables reach them through
    // a SettingsAppliersTest reference. Protected access from the derived test classes would not
    // cover a reference to the base type.
    LONG PrimaryVolume() {
        // 12345 is no volume the device can report, since these run from -10000 to 0. If GetVolume
        // fails and writes nothing, the comparison in the test fails too.
        LONG volume = 12345;
        device->GetPrimaryBuffer()->GetVolume(&volume);
        return volume;
    }

    CUserSettings settings;
    smart_ptr<CLogManager> log{new CLogManager()};
    interface_ptr<CTextImage> defaultImage;
    CTextWindow window{smart_ptr<ILogManager>(), 1};
    CCharacterTable table{CCharacterTable::kSceneFlags};
    std::unique_ptr<CSoundDevice> device;
    CSoundEffectManager effects{smart_ptr<ISoundLoader>()};
    CVoiceManager voice{smart_ptr<ISoundLoader>()};
    CBgmManager bgm{smart_ptr<ISoundLoader>()};
    CMovieTable movies;
    // Declared before the cursor, which is given its address, so that the mouse is built first and
    // destroyed last.
    CScaledMouse mouse;
    CCursor cursor{60, &mouse};
    SceneSettingsTargets targets;
};

// One step of a table: set the item to the value, run the applier, then check the object that
// should have changed. The name only labels a failure.
struct ApplierCase {
    const char* what;
    std::uint32_t item;
    // 64 bits wide so that colours such as 0xFF102030, which do not fit a signed 32-bit number,
    // stay positive on their way into SetInteger.
    std::int64_t value;
    std::function<void(SettingsAppliersTest&)> check;
};

// Runs the text applier once after each row, and each check looks at the object the setting is
// meant for.
TEST_F(SettingsAppliersTest, TextSettingsReachTheirObjects) {
    // The rows build on each other because the settings are not reset between them. The four kana
    // and colour rows at the end depend on this: turning the colour item on changes nothing while
    // kana is off, and turning it off changes nothing while kana is on. Reordering them changes
    // what they prove.
    const ApplierCase cases[] = {
        {"LogMaxLine", us::LogMaxLine, 7, [](SettingsAppliersTest& t) { EXPECT_EQ(t.log->GetLimit(), 7u); }},
        {"TextFontWeight", us::TextFontWeight, 700,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.defaultImage->GetWeight(), 700); }},
        {"TextColorBegin", us::TextColorBegin, 0xFF102030,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.defaultImage->GetTextColor(), 0xFF102030u); }},
        {"TextColorEnd", us::TextColorEnd, 0x80405060,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.defaultImage->GetTextColorBottom(), 0x80405060u); }},
        {"ShadowColor", us::ShadowColor, 0xFF0000FF,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.defaultImage->GetShadowColor(), 0xFF0000FFu); }},
        {"ShadowXOffset", us::ShadowXOffset, 3,
         [](SettingsAppliersTest& t) {
             std::int32_t x = 0, y = 0;
             t.defaultImage->GetShadowOffset(&x, &y);
             EXPECT_EQ(x, 3);
         }},
        {"ShadowYOffset", us::ShadowYOffset, 4,
         [](SettingsAppliersTest& t) {
             // The horizontal offset is still 3 from the row before, so only the vertical one is
             // checked here.
             std::int32_t x = 0, y = 0;
             t.defaultImage->GetShadowOffset(&x, &y);
             EXPECT_EQ(y, 4);
         }},
        {"TextDrawStatus", us::TextDrawStatus, 5,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.defaultImage->GetDrawFlags(), 5u); }},
        {"TextCharTime", us::TextCharTime, 33,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.window.GetTemplateText()->charTime, 33u); }},
        {"TextFadeTime", us::TextFadeTime, 120,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.window.GetTemplateText()->fadeTime, 120u); }},
        // The kana switch sets both the ruby spread and the character
        // colours; the colour item of its own is read by no applier.
        {"IsExpandKanaText off", us::IsExpandKanaText, 0,
         [](SettingsAppliersTest& t) {
             // Of the two low style bits, the one worth 1 is set in both positions of the switch
             // and the one worth 2 follows it: 1 when off, 3 when on.
             EXPECT_EQ(t.defaultImage->GetStyleFlags() & 3u, 1u);
             EXPECT_EQ(t.table.GetFlags() & CCharacterTable::kApplyColors, 0u);
         }},
        {"IsSetCharaColor on, kana off", us::IsSetCharaColor, 1,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.table.GetFlags() & CCharacterTable::kApplyColors, 0u); }},
        {"IsExpandKanaText on", us::IsExpandKanaText, 1,
         [](SettingsAppliersTest& t) {
             EXPECT_EQ(t.defaultImage->GetStyleFlags() & 3u, 3u);
             EXPECT_NE(t.table.GetFlags() & CCharacterTable::kApplyColors, 0u);
         }},
        {"IsSetCharaColor off, kana on", us::IsSetCharaColor, 0,
         [](SettingsAppliersTest& t) { EXPECT_NE(t.table.GetFlags() & CCharacterTable::kApplyColors, 0u); }},
    };
    for (const ApplierCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An assertion rather than an expectation: if the setter refused the value, the check
        // would be looking at an older one.
        ASSERT_TRUE(settings.SetInteger(c.item, c.value));
        EXPECT_EQ(UpdateTextSettings(targets), 1u);
        c.check(*this);
    }
}

// The line pitch is the larger of the asked pitch and the height of the cells. The two halves of
// this test land on different sides: max(29, 30) gives 30 with ruby, max(27, 26) gives 27 without.
TEST_F(SettingsAppliersTest, FontSizesAndTheCopiesOfTheFont) {
    ASSERT_TRUE(settings.SetInteger(us::TextFontSize, 16));
    ASSERT_TRUE(settings.SetInteger(us::TextKanaSize, 10));
    ASSERT_TRUE(settings.SetInteger(us::TextFontWeight, 300));
    EXPECT_EQ(UpdateTextSettings(targets), 1u);
    std::int32_t size = 0, ruby = 0, pitch = 0;
    defaultImage->GetTextSize(&size, &ruby);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(ruby, 10);
    // 16 + 10 + 3 is asked for; the two cells (18 + 12) are the floor.
    defaultImage->GetLinePitch(&pitch);
    EXPECT_EQ(pitch, 30);

    // The template takes the whole font, the name display all but the ruby.
    CTextImage* templateImage = window.GetTemplateText()->textImage.GetPointer();
    templateImage->GetTextSize(&size, &ruby);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(ruby, 10);
    EXPECT_EQ(templateImage->GetWeight(), 300);
    // The name display has a text image of its own, separate from the template's, so the copy of
    // the font has to reach both.
    CTextImage* nameImage = window.GetNameDisplay()->GetTextImage().GetPointer();
    nameImage->GetTextSize(&size, &ruby);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(ruby, 0);
    EXPECT_EQ(nameImage->GetWeight(), 300);

    // Without ruby the asked pitch (24 + 0 + 3) is above the cell (26).
    ASSERT_TRUE(settings.SetInteger(us::TextFontSize, 24));
    ASSERT_TRUE(settings.SetInteger(us::TextKanaSize, 0));
    UpdateTextSettings(targets);
    defaultImage->GetLinePitch(&pitch);
    EXPECT_EQ(pitch, 27);
}

// The face name field of LOGFONTW holds 32 characters including the terminator, which leaves 31
// for the name. The 40-character name is therefore cut after the small e.
TEST_F(SettingsAppliersTest, FaceNameIsCutTo31Characters) {
    const std::u16string longName = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"; // 40
    ASSERT_TRUE(settings.SetText(us::TextFontName, longName));
    UpdateTextSettings(targets);
    platform::gdi::LOGFONTW font{};
    defaultImage->GetLogFont(&font);
    // Building the string from the array stops at the terminator, so a cut that left none would
    // show as a longer name.
    EXPECT_EQ(std::u16string(font.lfFaceName), longName.substr(0, 31));
    window.GetTemplateText()->textImage->GetLogFont(&font);
    EXPECT_EQ(std::u16string(font.lfFaceName), longName.substr(0, 31));

    // A short name after a long one shows that no tail of the old 31 characters is left behind the
    // new nine.
    ASSERT_TRUE(settings.SetText(us::TextFontName, u"IPAGothic"));
    UpdateTextSettings(targets);
    defaultImage->GetLogFont(&font);
    EXPECT_EQ(std::u16string(font.lfFaceName), u"IPAGothic");
}

TEST_F(SettingsAppliersTest, SoundSettingsReachTheirObjects) {
    // The four volumes differ, so a value that reached the wrong manager would be noticed. The pan
    // and position rows are cumulative: pan alone gives 0x10000000, position adds 0x20000000 to
    // make 0x30000000, and switching pan off leaves 0x20000000.
    const ApplierCase cases[] = {
        {"SoundVolume", us::SoundVolume, 250, [](SettingsAppliersTest& t) { EXPECT_EQ(t.effects.GetVolume(), 250); }},
        {"VoiceVolume", us::VoiceVolume, 350, [](SettingsAppliersTest& t) { EXPECT_EQ(t.voice.GetVolume(), 350); }},
        {"BGMVolume", us::BGMVolume, 450, [](SettingsAppliersTest& t) { EXPECT_EQ(t.bgm.GetVolume(), 450); }},
        {"MovieVolume", us::MovieVolume, 550, [](SettingsAppliersTest& t) { EXPECT_EQ(t.movies.GetVolume(), 550); }},
        {"BGMVolRateOnVoice", us::BGMVolRateOnVoice, 300,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.bgm.GetRateOnVoice(), 300u); }},
        {"VoiceFadeTime", us::VoiceFadeTime, 800,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.voice.GetFadeTime(), 800); }},
        {"IsMuteSound", us::IsMuteSound, 1, [](SettingsAppliersTest& t) { EXPECT_EQ(t.effects.GetMute(), 1u); }},
        {"IsMuteBGM", us::IsMuteBGM, 1, [](SettingsAppliersTest& t) { EXPECT_EQ(t.bgm.GetMute(), 1u); }},
        {"IsMuteVoice", us::IsMuteVoice, 1, [](SettingsAppliersTest& t) { EXPECT_EQ(t.voice.GetMute(), 1u); }},
        {"IsMuteMovie", us::IsMuteMovie, 1, [](SettingsAppliersTest& t) { EXPECT_EQ(t.movies.GetMute(), 1u); }},
        {"IsUseSubVoice", us::IsUseSubVoice, 1,
         [](SettingsAppliersTest& t) { EXPECT_NE(t.table.GetFlags() & CCharacterTable::kUseSubVoice, 0u); }},
        {"IsVoice3DSound", us::IsVoice3DSound, 1, [](SettingsAppliersTest& t) { EXPECT_EQ(t.voice.Get3DVoice(), 1u); }},
        {"IsVoicePan", us::IsVoicePan, 1,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.table.GetFlags() & 0x30000000u, 0x10000000u); }},
        {"IsVoicePos", us::IsVoicePos, 1,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.table.GetFlags() & 0x30000000u, 0x30000000u); }},
        {"IsVoicePan off", us::IsVoicePan, 0,
         [](SettingsAppliersTest& t) { EXPECT_EQ(t.table.GetFlags() & 0x30000000u, 0x20000000u); }},
        {"IsMuteSound off", us::IsMuteSound, 0, [](SettingsAppliersTest& t) { EXPECT_EQ(t.effects.GetMute(), 0u); }},
    };
    for (const ApplierCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(settings.SetInteger(c.item, c.value));
        EXPECT_EQ(UpdateSoundSettings(targets), 1u);
        c.check(*this);
    }
}

// Three steps on one device: 500 sets a level, -1 must leave that level standing, and 0 goes to
// -10000, the DirectSound value for silence.
TEST_F(SettingsAppliersTest, MasterVolumeMinusOneLeavesTheDeviceAlone) {
    ASSERT_TRUE(settings.SetInteger(us::MasterVolume, 500));
    UpdateSoundSettings(targets);
    EXPECT_EQ(PrimaryVolume(), VolumeToDecibels(500));
    // The setter accepts -1, so it is the applier that has to recognise it and skip the device.
    ASSERT_TRUE(settings.SetInteger(us::MasterVolume, -1));
    UpdateSoundSettings(targets);
    EXPECT_EQ(PrimaryVolume(), VolumeToDecibels(500));
    ASSERT_TRUE(settings.SetInteger(us::MasterVolume, 0));
    UpdateSoundSettings(targets);
    EXPECT_EQ(PrimaryVolume(), -10000);
}

TEST_F(SettingsAppliersTest, RateOnVoiceOutsideTheRangeNeverReachesTheMusic) {
    // A stored rate the setter refuses is refused when the settings load, so
    // the music gets the default rate, never the stored one.
    for (const std::int64_t rate : {std::int64_t{-5}, std::int64_t{1500}}) {
        SCOPED_TRACE(rate);
        // 200 is neither the default nor one of the refused rates, so finding 500 afterwards
        // proves that the applier wrote to the manager.
        bgm.SetRateOnVoice(200);
        StoreRawInteger(settings, us::BGMVolRateOnVoice, rate);
        std::int64_t stored = 0;
        ASSERT_TRUE(settings.GetInteger(us::BGMVolRateOnVoice, stored));
        EXPECT_EQ(stored, 500);
        UpdateSoundSettings(targets);
        EXPECT_EQ(bgm.GetRateOnVoice(), 500u);
    }
}

TEST_F(SettingsAppliersTest, StoredSizesAndOffsetsBeyondTheirUseAreBounded) {
    // Sizes the setters take are bounded where they are used; offsets the
    // setters refuse never arrive from a stored record.
    ASSERT_TRUE(settings.SetInteger(us::TextFontSize, 2147483647));
    ASSERT_TRUE(settings.SetInteger(us::TextKanaSize, 2147483647));
    StoreRawInteger(settings, us::ShadowXOffset, 2147483647);
    std::int64_t stored = 0;
    ASSERT_TRUE(settings.GetInteger(us::TextFontSize, stored));
    // The settings still hold the full number, even after the reload inside StoreRawInteger. The
    // bound found below therefore comes from the applier.
    ASSERT_EQ(stored, 2147483647);
    EXPECT_EQ(UpdateTextSettings(targets), 1u);
    for (CTextImage* image : {defaultImage.GetPointer(), window.GetTemplateText()->textImage.GetPointer()}) {
        std::int32_t size = 0, ruby = 0, pitch = 0, x = 0, y = 0;
        image->GetTextSize(&size, &ruby);
        EXPECT_EQ(size, kMaxAppliedTextSize);
        EXPECT_EQ(ruby, kMaxAppliedTextSize);
        image->GetLinePitch(&pitch);
        // A cell is two larger than its size, as 16 gave 18 and 10 gave 12 in the font test. Two
        // sizes at the bound make 2 * max + 4, which is above the asked 2 * max + 3.
        EXPECT_EQ(pitch, 2 * kMaxAppliedTextSize + 4);
        image->GetShadowOffset(&x, &y);
        // The refused offset was replaced by the default of 2 when the record was loaded; the
        // vertical offset was never changed.
        EXPECT_EQ(x, 2);
        EXPECT_EQ(y, 2);
    }
}

TEST_F(SettingsAppliersTest, VoiceKeepsItsThreeDSwitchWithoutAListener) {
    // The old device has to be gone before the output is reset. No device configuration is set
    // this time, and the format code lacks the 3D flag.
    device.reset();
    platform::audio::headless::Reset();
    device = std::make_unique<CSoundDevice>(nullptr, nullptr, 0x20u | (2u << 8) | (1u << 16));
    ASSERT_EQ(device->Get3DListener(), nullptr);
    // The pointer stored by SetUp refers to the device destroyed above, so it must be replaced
    // before an applier runs.
    targets.soundDevice = device.get();
    // Starting from 0 makes the final check meaningful: the setting asks for 1, and the manager
    // must stay as it was.
    voice.Set3DVoice(0);
    ASSERT_TRUE(settings.SetInteger(us::IsVoice3DSound, 1));
    UpdateSoundSettings(targets);
    EXPECT_EQ(voice.Get3DVoice(), 0u);
}

TEST_F(SettingsAppliersTest, InputSettingsReachTheCursor) {
    ASSERT_TRUE(settings.SetInteger(us::HideCursorTime, 2500));
    ASSERT_TRUE(settings.SetInteger(us::IsEnableMouseGesture, 1));
    EXPECT_EQ(UpdateInputSettings(targets), 1u);
    EXPECT_EQ(cursor.GetHideTime(), 2500u);
    EXPECT_TRUE(cursor.GetGesture()->IsAllowed());
    // Both positions are tried, so the result cannot come from the state the gesture happened to
    // start in.
    ASSERT_TRUE(settings.SetInteger(us::IsEnableMouseGesture, 0));
    UpdateInputSettings(targets);
    EXPECT_FALSE(cursor.GetGesture()->IsAllowed());
}

TEST_F(SettingsAppliersTest, DefaultsAndMissingTargets) {
    // The defaults keep the character colours on, as before.
    table.SetApplyColors(false);
    // The flag has just been cleared by hand, so finding it set afterwards is the work of the
    // applier.
    UpdateTextSettings(targets);
    EXPECT_NE(table.GetFlags() & CCharacterTable::kApplyColors, 0u);

    // Nothing to reach: each still answers 1 and nothing breaks.
    SceneSettingsTargets none;
    EXPECT_EQ(UpdateTextSettings(none), 1u);
    EXPECT_EQ(UpdateSoundSettings(none), 1u);
    EXPECT_EQ(UpdateInputSettings(none), 1u);
    // Here the settings exist but the objects do not. The appliers get past the check for missing
    // settings and must cope with each null target.
    SceneSettingsTargets onlySettings;
    onlySettings.userSettings = &settings;
    EXPECT_EQ(UpdateTextSettings(onlySettings), 1u);
    EXPECT_EQ(UpdateSoundSettings(onlySettings), 1u);
    EXPECT_EQ(UpdateInputSettings(onlySettings), 1u);

    // A window without a default image keeps its template's font.
    SceneSettingsTargets windowOnly = onlySettings;
    // The template's font is copied from the default text image. With a window but no such image
    // there is no source, so the size of 40 must not arrive.
    windowOnly.textWindow = &window;
    ASSERT_TRUE(settings.SetInteger(us::TextFontSize, 40));
    UpdateTextSettings(windowOnly);
    std::int32_t size = 0;
    window.GetTemplateText()->textImage->GetTextSize(&size, nullptr);
    EXPECT_NE(size, 40);
}

} // namespace
