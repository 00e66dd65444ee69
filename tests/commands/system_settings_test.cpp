// System commands on the resolution, script preparation, shader versions,
// movie flags and the user settings.

#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "platform/gfx/headless.h"
#include "script/vm/file/script_library.h"
#include "script/vm/file/script_loader.h"
#include "tests/commands/system_commands_support.h"

namespace {

using systemtest::Int;
using systemtest::kCapture;
using systemtest::kPushIntRef;
using systemtest::kPushStrRef;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;

// A source that answers what the test sets, for names ending in ".net".
class AnswerSource : public IScriptSource {
public:
    // The length test comes first because size() - 4 would wrap around for a shorter name. A bare
    // ".net" is refused as well; "a.net", with five characters, is accepted.
    std::uint32_t Accepts(const std::u16string& name) override {
        return name.size() > 4 && name.compare(name.size() - 4, 4, u".net") == 0 ? 1 : 0;
    }
    std::int32_t GetResult() override { return result; }
    std::int32_t GetLoadState(const std::u16string&) override { return loadState; }
    std::int32_t GetStatus() override { return status; }
    // The name is recorded whatever the answer is, so a test can count the requests that reached
    // the source, refused ones included.
    std::int32_t RequestFile(const std::u16string& name) override {
        requested.push_back(name);
        return request;
    }
    std::int32_t LoadFile(const std::u16string&, smart_ptr<unsigned char>&) override { return 1; }
    std::uint32_t Release(const std::u16string& name) override {
        released.push_back(name);
        return release;
    }

    // The answers are plain public fields so that a test can change them while the script is
    // running, and the next call sees the new value.
    std::int32_t result = 0;
    std::int32_t loadState = 0;
    std::int32_t status = 0;
    std::int32_t request = 0;
    std::uint32_t release = 0;
    std::vector<std::u16string> requested;
    std::vector<std::u16string> released;
};

class SystemSettingsTest : public SystemHarness {
protected:
    CUserSettings& User() { return *m_hub->m_userSettings.Deref(); }
    // Reads the stored value past the script commands, so a SET is not judged by the matching GET
    // alone. It uses EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value.
    std::int64_t UserInteger(std::uint32_t item) {
        std::int64_t value = 0;
        EXPECT_TRUE(User().GetInteger(item, value));
        return value;
    }
};

TEST_F(SystemSettingsTest, UndefinedResolutionChangesNothing) {
    // The two GETs enclose the refused SET and are compared with each other, so the test does not
    // depend on which resolution is the default.
    Run(Int("ir8", 3) + Op("OPSYSTEM_ISVALIDRESOLUTION") + kCapture + Op("OPSYSTEM_GETRESOLUTION") + kCapture +
        Int("ir8", 3) + Op("OPSYSTEM_SETRESOLUTION") + kCapture + Op("OPSYSTEM_GETRESOLUTION") + kCapture);
    ASSERT_EQ(m_seen.size(), 4u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0);
    EXPECT_EQ(m_seen[2].ir1, 0);
    EXPECT_EQ(m_seen[3].ir1, m_seen[1].ir1);
    EXPECT_TRUE(PostedMessages().empty());
    EXPECT_TRUE(HasLine(u"Get screen resultion. resolution number [")) << DumpLines();
}

TEST_F(SystemSettingsTest, ItemsByNumberWithRangesTypesAndFloatFromFr7) {
    using namespace user_setting;
    // Step 0 tries 1500, which is out of range, before step 1 stores 250. For the float, fr8 holds
    // 99.0 as a decoy: only a command that reads fr7 stores 25. Item 200 stands for a number that
    // cannot be read.
    const std::string body =
        Int("ir8", SoundVolume) + Int("ir7", 1500) + Op("OPSYSTEM_SETSETTINGINTEGER") + kCapture + // 0 refused
        Int("ir8", SoundVolume) + Int("ir7", 250) + Op("OPSYSTEM_SETSETTINGINTEGER") + kCapture +  // 1
        Int("ir8", SoundVolume) + Op("OPSYSTEM_GETSETTINGINTEGER") + kCapture +                    // 2
        "  OP_MOV_SRCVAR fr8, 99.0\n  OP_MOV_SRCVAR fr7, 25.0\n" + Int("ir8", TextCharTime) +
        Op("OPSYSTEM_SETSETTINGFLOAT") + kCapture +                                                // 3
        Int("ir8", TextCharTime) + Op("OPSYSTEM_GETSETTINGFLOAT") + kCapture +                     // 4
        Int("ir8", SoundVolume) + Str("sr8", "300") + Op("OPSYSTEM_SETSETTINGSTRING") + kCapture + // 5
        Int("ir8", SoundVolume) + Op("OPSYSTEM_GETSETTINGSTRING") + kCapture +                     // 6
        Int("ir8", 200) + Op("OPSYSTEM_GETSETTINGINTEGER") + kCapture +                            // 7
        Int("ir8", 200) + Op("OPSYSTEM_GETSETTINGFLOAT") + kCapture;                               // 8
    Run(body);
    ASSERT_EQ(m_seen.size(), 9u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 250);
    EXPECT_EQ(m_seen[3].ir1, 1);
    EXPECT_EQ(UserInteger(TextCharTime), 25) << "fr7 is the value, not fr8";
    EXPECT_EQ(m_seen[4].fr1, 25.0);
    EXPECT_EQ(m_seen[5].ir1, 1);
    EXPECT_EQ(m_seen[6].sr1, u"300");
    // Step 5 passed the text "300" to an integer item. It is stored as the number 300, and step 6
    // turns it back into text.
    EXPECT_EQ(UserInteger(SoundVolume), 300) << "the text is read by the item's type";
    EXPECT_EQ(m_seen[7].ir1, 0) << "an item that cannot be read answers 0";
    EXPECT_EQ(m_seen[8].fr1, 0.0);
    // The line for 1500 is written even though the value was refused, so a trace line alone does
    // not prove that a setting changed.
    EXPECT_TRUE(HasLine(u"Set settings. item[14] value[1500]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set settings. item[41] value[25.000000]")) << DumpLines();
}

TEST_F(SystemSettingsTest, GlobalNamesStoreFindAndDelete) {
    // Each kPushStrRef makes the next slot, counted from 0. The two deletes have no capture and so
    // take no index; the first names an unknown item and must not stop the script. Step 5 still
    // finds "Clear" in sr8 from the delete before it.
    Run(Str("sr8", "Clear") + Str("sr7", "yes") + Op("OPSYSTEM_SETGLOBALSETTINGS") + kCapture + // 0
        Str("sr8", "Clear") + Op("OPSYSTEM_ISEXISTSGLOBALSETTINGS") + kCapture +                // 1
        kPushStrRef + Str("sr8", "Clear") + Op("OPSYSTEM_GETGLOBALSETTINGS") + kCapture +       // 2, slot 0
        kPushStrRef + Str("sr8", "SoundVolume") + Op("OPSYSTEM_GETGLOBALSETTINGS") + kCapture + // 3, slot 1
        kPushStrRef + Str("sr8", "Nothing") + Op("OPSYSTEM_GETGLOBALSETTINGS") + kCapture +     // 4, slot 2
        Str("sr8", "Nothing") + Op("OPSYSTEM_DELETEGLOBALSETTINGS") + Str("sr8", "Clear") +
        Op("OPSYSTEM_DELETEGLOBALSETTINGS") + Op("OPSYSTEM_ISEXISTSGLOBALSETTINGS") + kCapture + // 5
        Str("sr8", "SoundVolume") + Op("OPSYSTEM_ISEXISTSGLOBALSETTINGS") + kCapture);           // 6
    ASSERT_EQ(m_seen.size(), 7u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_EQ(m_seen[2].ir1, 1);
    EXPECT_EQ(Slot(0)->GetString(), u"yes");
    EXPECT_EQ(m_seen[3].ir1, 1);
    // Nothing was stored under this global name, so the text comes from the user setting of the
    // same name, which stands at 900 here.
    EXPECT_EQ(Slot(1)->GetString(), u"900");
    EXPECT_EQ(m_seen[4].ir1, 0);
    EXPECT_EQ(Slot(2)->GetString(), u"") << "not found stores an empty text";
    EXPECT_EQ(m_seen[5].ir1, 0);
    EXPECT_EQ(m_seen[6].ir1, 1) << "an item's name counts";
    EXPECT_TRUE(HasLine(u"Delete global settings. item[Nothing]")) << DumpLines();
}

TEST_F(SystemSettingsTest, AppliersAndMovieFlags) {
    commandtest::HarnessOptions options;
    options.init = "[InitOption]\nDisableMovieOnEvent=1\n";
    // The three update commands are not captured, so their trace lines are the evidence that they
    // ran. With DisableMovieOnEvent set, number 1 answers 0 while number 0 stays enabled.
    Run(Op("OPSYSTEM_UPDATETEXTSETTINGS") + Op("OPSYSTEM_UPDATESOUNDSETTINGS") + Op("OPSYSTEM_UPDATEINPUTSETTINGS") +
            Int("ir8", 1) + Op("OPSYSTEM_ISENABLEDMOVIE") + kCapture + Int("ir8", 0) + Op("OPSYSTEM_ISENABLEDMOVIE") +
            kCapture,
        options);
    ASSERT_EQ(m_seen.size(), 2u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0);
    EXPECT_EQ(m_seen[1].ir1, 1);
    EXPECT_TRUE(HasLine(u"Is enable play movie [OnEvent] ? false")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set text settings.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set sound settings."));
    EXPECT_TRUE(HasLine(u"Set input settings."));
}

TEST_F(SystemSettingsTest, ShaderVersionsArePackedAsPoints) {
    const platform::gfx::headless::AdapterConfig saved = platform::gfx::headless::GetAdapterConfig();
    platform::gfx::headless::AdapterConfig config = saved;
    // In a Direct3D version token the low word holds the major number in its high byte and the
    // minor in its low byte: 0x0300 is 3.0 and 0x0200 is 2.0.
    config.vertexShaderVersion = 0xFFFE0300;
    config.pixelShaderVersion = 0xFFFF0200;
    platform::gfx::headless::SetAdapterConfig(config);
    Run(std::string(kPushIntRef) + kPushIntRef + Op("OPSYSTEM_GETSHADERVERSION") + kCapture);
    // Restored before the first ASSERT, since a failed ASSERT returns from the test and would
    // leave the changed adapter to later tests.
    platform::gfx::headless::SetAdapterConfig(saved);
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    // Pushed pixel first, vertex last: the vertex reference is popped first.
    EXPECT_EQ(Slot(1)->GetInteger(), 3);
    EXPECT_EQ(Slot(0)->GetInteger(), 2);
    EXPECT_TRUE(HasLine(u"Get Direct3D shader version. vertex[3.0] pixel[2.0]")) << DumpLines();
}

TEST_F(SystemSettingsTest, ScriptPreparationAnswersTheLoadersCodes) {
    auto* source = new AnswerSource();
    // The smart pointer keeps the source alive to the end of the test, so the raw pointer can
    // still be read after Run.
    smart_ptr<IScriptSource> held(source);
    source->status = static_cast<std::int32_t>(0x8F000506u);
    source->result = static_cast<std::int32_t>(0x8F000506u);
    source->request = 1;
    source->loadState = static_cast<std::int32_t>(0x8EFF0102u);
    // The raw 0xB6, 0x17 instruction divides the script: the commands before it see the failure
    // codes, those after it the zeros that m_onStep puts in. The name in sr8 stays a.net from the
    // first use to the last.
    Run(Op("OPSYSTEM_READYTOLOAD") + kCapture + Op("OPSYSTEM_ISREADYTOLOAD") + kCapture + Str("sr8", "a.net") +
            Op("OPSYSTEM_PREPARESCRIPT") + kCapture + Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture +
            Op("OPSYSTEM_EXPIRESCRIPT") + kCapture + "  .byte 0xB6, 0x17\n" + Op("OPSYSTEM_READYTOLOAD") + kCapture +
            Op("OPSYSTEM_ISREADYTOLOAD") + kCapture + Op("OPSYSTEM_ISPREPARESCRIPT") + kCapture,
        {}, [&] {
            // Done in the callback because the source has to be registered before the script's
            // first command asks the loader.
            Process().GetLibrary().GetLoader().AddSource(held);
            m_onStep = [source] {
                source->status = 0;
                source->result = 0;
                source->loadState = 0;
            };
        });
    ASSERT_EQ(m_seen.size(), 8u) << DumpLines();
    // The 32-bit code is negative, so in the 64-bit register it becomes 0xFFFFFFFF8F000506; an
    // unsigned comparison with 0x8F000506 would not match.
    EXPECT_EQ(m_seen[0].ir1, static_cast<std::int32_t>(0x8F000506u)) << "sign-extended";
    EXPECT_EQ(m_seen[1].ir1, 0);
    EXPECT_EQ(m_seen[2].ir1, 1) << "being fetched";
    EXPECT_EQ(m_seen[3].ir1, 0) << "not ready";
    // The source's release answer is 0 throughout, and the command turns it into 1.
    EXPECT_EQ(m_seen[4].ir1, 1);
    EXPECT_EQ(m_seen[5].ir1, 0) << "ready";
    EXPECT_EQ(m_seen[6].ir1, 1);
    EXPECT_EQ(m_seen[7].ir1, 1);
    // One entry shows that asking twice whether the script is prepared does not request it again.
    EXPECT_EQ(source->requested, std::vector<std::u16string>{u"a.net"});
    EXPECT_EQ(source->released, std::vector<std::u16string>{u"a.net"});
    EXPECT_TRUE(HasLine(u"Ready to load script. code[0x8f000506]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Do script [a.net] prepared ? false (code[0x8eff0102])")) << DumpLines();
}

TEST_F(SystemSettingsTest, ReadyToLoadWithOnlyTheFolderSourceAnswersOne) {
    Run(Op("OPSYSTEM_READYTOLOAD") + kCapture);
    ASSERT_EQ(m_seen.size(), 1u);
    // With no source added, the answer is 1, unlike the 0 that a ready source gave in the test
    // above.
    EXPECT_EQ(m_seen[0].ir1, 1);
}

TEST_F(SystemSettingsTest, ImageCacheAnswersForAnImageThatDoesNotLoad) {
    // The second command takes the name over from sr8. A failed load answers 0 and the script goes
    // on, so there is nothing cached to expire either.
    Run(Str("sr8", "no_such_picture.png") + Op("OPSYSTEM_CACHESURFACE") + kCapture + Op("OPSYSTEM_EXPIRESURFACE") +
        kCapture);
    ASSERT_EQ(m_seen.size(), 2u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 0);
    EXPECT_EQ(m_seen[1].ir1, 0);
    EXPECT_TRUE(HasLine(u"Cache surface. file[no_such_picture.png] iscached[false]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Expire surface. file[no_such_picture.png] isexpired[false]"));
}

} // namespace
