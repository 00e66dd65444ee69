/*
 * Tests how the settings read at startup become display and device configuration. Load builds
 * three setting sets from ini text and defaults, Sets passes them to the function under test, and
 * FakeSetupPort plays the Direct3D side, recording what it is given and answering from values the
 * test plants. Load must run before Sets or User, because it creates the user settings.
 * CheckResolutions writes its results into the same sets, so tests read those afterwards as well
 * as the port. Tests that loop over Case rows load afresh for each row, so changed user settings
 * don't carry over.
 */
#include "app/display/startup_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/display/setting_read.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "files/ini/ini_document.h"
#include "tests/app/settings/setting_test_support.h"

namespace ss = system_setting;
namespace is = init_setting;
namespace us = user_setting;

namespace {

// Accepts every record except those whose screen size is listed, completing
// missing sizes from the screen the way the information object does.
class FakeSetupPort : public IDirect3DSetupPort {
public:
    bool IsDepthStencilFormatSupported(std::uint32_t format) override { return m_depthFormats.count(format) != 0; }
    bool SetDisplaySettings(const DisplaySettings& settings) override {
        // Recorded before the rejection check, so m_given counts attempts, not just accepted
        // records.
        m_given.push_back(settings);
        if (m_rejected.count({settings.m_screenWidth, settings.m_screenHeight}) != 0)
            return false;
        // Reached only on acceptance, so after a rejection GetDisplaySettings still returns the
        // record accepted before, or zeros if there was none.
        m_kept = settings;
        // One missing dimension replaces both: a window of 1024 by 0 on an 800 by 600 screen
        // becomes 800 by 600.
        if (m_kept.m_windowWidth == 0 || m_kept.m_windowHeight == 0) {
            m_kept.m_windowWidth = m_kept.m_screenWidth;
            m_kept.m_windowHeight = m_kept.m_screenHeight;
        }
        if (m_kept.m_fullWidth == 0 || m_kept.m_fullHeight == 0) {
            m_kept.m_fullWidth = m_kept.m_screenWidth;
            m_kept.m_fullHeight = m_kept.m_screenHeight;
        }
        return true;
    }
    void GetDisplaySettings(DisplaySettings* settings) override { *settings = m_kept; }
    void SetPresentParameters(std::uint32_t depth, std::uint32_t multiSample, bool lockable) override {
        m_depth = depth;
        m_multiSample = multiSample;
        m_lockable = lockable;
        ++m_presentCalls;
    }
    std::uint64_t GetAvailableTextureMem() override {
        // Counted so that a test can tell whether the function needed the memory size at all.
        ++m_memoryQueries;
        return m_textureMemory;
    }

    std::set<std::uint32_t> m_depthFormats;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_rejected;
    std::vector<DisplaySettings> m_given;
    DisplaySettings m_kept{};
    // The depth format and the multisample value both start at 0xFFFF because 0 is an expected
    // result for each; an untouched field can't pass for a written one.
    std::uint32_t m_depth = 0xFFFF;
    std::uint32_t m_multiSample = 0xFFFF;
    bool m_lockable = false;
    int m_presentCalls = 0;
    std::uint64_t m_textureMemory = 0;
    int m_memoryQueries = 0;
};

class StartupSettingsTest : public ::testing::Test {
protected:
    StartupSettingsTest()
        : m_system(SystemSettingDefs, 0, kSystemSettingEnd), m_init(InitSettingDefs, 0, kInitSettingEnd) {}

    // Settings files as "[section]" and "key=value" lines; the user settings
    // start from their defaults.
    void Load(const std::u16string& systemText, const std::u16string& initText) {
        m_systemDoc = FakeSettingsDocument::FromText(systemText);
        m_initDoc = FakeSettingsDocument::FromText(initText);
        // Rows without a default (Title and the like) stay empty: not read here.
        m_system.LoadWith(m_systemDoc.Reader());
        ASSERT_TRUE(m_init.LoadWith(m_initDoc.Reader()));
        // An empty document supplies no overrides, so each Load returns ResolutionSelect and the
        // other user settings to their defaults, undoing earlier SetInteger calls.
        CIniDocument none;
        m_user = std::make_unique<CUserSettings>();
        m_user->LoadDefaults(none, u"UserSettingDefault");
    }
    StartupSettingSets Sets() { return StartupSettingSets{m_system, m_init, *m_user}; }
    // A failed read is reported as a test failure and returns -1, which no caller expects as a
    // value.
    std::int64_t User(std::uint32_t item) {
        std::int64_t v = -1;
        EXPECT_TRUE(m_user->GetInteger(item, v));
        return v;
    }
    setting_read::Size Res(const CSettingSet& set, std::uint32_t item) { return setting_read::Resolution(set, item); }

    FakeSettingsDocument m_systemDoc;
    FakeSettingsDocument m_initDoc;
    CSettingSet m_system;
    CSettingSet m_init;
    std::unique_ptr<CUserSettings> m_user;
    FakeSetupPort m_port;
};

TEST_F(StartupSettingsTest, SlotOneWithNoSizesGetsThePortsSizesWrittenBack) {
    Load(u"", u"");
    ASSERT_TRUE(CheckResolutions(Sets(), m_port));
    ASSERT_EQ(m_port.m_given.size(), 1u) << "unusable slots are not tried";
    // With nothing in the file, slot 1 still has a default screen size of 800 by 600, while its
    // window size is passed on as 0.
    EXPECT_EQ(m_port.m_given[0].m_screenWidth, 800u);
    EXPECT_EQ(m_port.m_given[0].m_windowWidth, 0u);
    EXPECT_EQ(m_port.m_given[0].m_flags, kDisplayAcceptSmallMode);
    // The round trip: the port fills the empty window and full-screen sizes with 800 by 600, and
    // CheckResolutions reads the kept record and stores those sizes in the init settings.
    EXPECT_EQ(Res(m_init, is::PrimaryWindow).width, 800u);
    EXPECT_EQ(Res(m_init, is::PrimaryWindow).height, 600u);
    EXPECT_EQ(Res(m_init, is::PrimaryScreen).width, 800u);
    EXPECT_EQ(Res(m_init, is::PrimaryScreen).height, 600u);
    // Slot 2 was never offered to the port, so nothing is written back for it.
    EXPECT_EQ(Res(m_init, is::SecondaryWindow).width, 0u);
    EXPECT_EQ(User(us::ResolutionSelect), 0);
}

TEST_F(StartupSettingsTest, NoUsableSlotFails) {
    // The name "none" gives 0 by 0 and overrides the 800 by 600 default, which leaves no slot
    // worth offering to the port.
    Load(u"[GraphicStatus]\nPrimaryResolution=none\n", u"");
    EXPECT_FALSE(CheckResolutions(Sets(), m_port));
    EXPECT_TRUE(m_port.m_given.empty());
}

TEST_F(StartupSettingsTest, RejectedSlotIsEmptiedAndTheSelectionMoves) {
    struct Case {
        const char* what;
        bool rejectSlotOne;
        // The value expected in ResolutionSelect after slot 3, the selected one, is rejected. The
        // selection goes to the first slot still usable: slot 1 is stored as 0, slot 2 as 2.
        std::int64_t select;
    };
    const Case cases[] = {{"slot 1 usable", false, 0}, {"slot 1 rejected too", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Slots 1 to 3 hold 800 by 600, 1280 by 720 and 1024 by 768; slot 4 is empty. Only slot 3
        // has a window size of its own, 1280 by 1024.
        Load(u"[GraphicStatus]\nPrimaryResolution=SVGA\nSecondaryResolution=HDTV\nTeriaryResolution=XGA\n"
             u"QuaternaryResolution=none\n",
             u"[Graphics]\nTertiaryWindow=SXGA\n");
        // A fresh port drops the rejections and the kept record of the previous case.
        m_port = FakeSetupPort{};
        // Rejection goes by screen size, so this pair hits slot 3 alone.
        m_port.m_rejected.insert({1024, 768});
        if (c.rejectSlotOne)
            m_port.m_rejected.insert({800, 600});
        ASSERT_TRUE(m_user->SetInteger(us::ResolutionSelect, 3));
        ASSERT_TRUE(CheckResolutions(Sets(), m_port));
        EXPECT_EQ(Res(m_system, ss::TeriaryResolution).width, 0u);
        EXPECT_EQ(Res(m_system, ss::TeriaryResolution).height, 0u);
        EXPECT_EQ(Res(m_init, is::TertiaryWindow).width, 1280u) << "a rejected slot keeps its other sizes";
        EXPECT_EQ(Res(m_system, ss::SecondaryResolution).width, 1280u);
        // Slot 2 is accepted in both cases and had no full-screen size, so it receives its own
        // 1280 by 720, even though a later slot fails.
        EXPECT_EQ(Res(m_init, is::SecondaryScreen).height, 720u);
        EXPECT_EQ(User(us::ResolutionSelect), c.select);
    }
}

TEST_F(StartupSettingsTest, SelectedUsableSlotStays) {
    Load(u"[GraphicStatus]\nSecondaryResolution=HDTV\n", u"");
    // Slot 1 is usable too, through its default size, yet a usable selection is not moved to the
    // earlier slot.
    ASSERT_TRUE(m_user->SetInteger(us::ResolutionSelect, 2));
    ASSERT_TRUE(CheckResolutions(Sets(), m_port));
    EXPECT_EQ(User(us::ResolutionSelect), 2);
}

TEST_F(StartupSettingsTest, InitialDisplaySettings) {
    // The desktop record supplies the pixel format, and also the full-screen size when
    // IsSwitchScreen is 0.
    DisplaySettings desktop{};
    desktop.m_fullWidth = 1920;
    desktop.m_fullHeight = 1080;
    desktop.m_pixelFormat = 8;

    // Three different sizes, so a mix-up shows: the screen is 800 by 600, the window 1600 by 1200
    // and the full-screen mode 1024 by 768.
    Load(u"[GraphicStatus]\nPrimaryResolution=SVGA\n",
         u"[Graphics]\nPrimaryWindow=UXGA\nPrimaryScreen=XGA\nRefreshRate=75\nAspectStretchMode=6\n");
    ASSERT_TRUE(m_user->SetInteger(us::IsFullScreen, 1));
    ASSERT_TRUE(m_user->SetInteger(us::IsSwitchScreen, 1));
    // Both records start zeroed because they are compared byte for byte; a field the call leaves
    // alone must not hold stray memory.
    DisplaySettings zero{};
    ASSERT_TRUE(m_user->SetInteger(us::ResolutionSelect, 0));
    ASSERT_TRUE(GetInitialDisplaySettings(&zero, Sets(), desktop));
    DisplaySettings one{};
    ASSERT_TRUE(m_user->SetInteger(us::ResolutionSelect, 1));
    ASSERT_TRUE(GetInitialDisplaySettings(&one, Sets(), desktop));
    EXPECT_EQ(std::memcmp(&zero, &one, sizeof zero), 0) << "ResolutionSelect 0 and 1 are alike";
    EXPECT_EQ(one.m_screenWidth, 800u);
    EXPECT_EQ(one.m_windowWidth, 1600u);
    EXPECT_EQ(one.m_windowHeight, 1200u);
    // IsSwitchScreen is 1 here, so the full-screen size comes from PrimaryScreen and not from the
    // desktop's 1920 by 1080.
    EXPECT_EQ(one.m_fullWidth, 1024u);
    EXPECT_EQ(one.m_fullHeight, 768u);
    EXPECT_EQ(one.m_pixelFormat, 8u);
    EXPECT_EQ(one.m_refreshRate, 75u);
    EXPECT_EQ(one.m_fullScreen, 1u);
    // The stretch mode sits in the flags from bit 16 up, so mode 7 reads as 0x70000, and no other
    // flag is set.
    EXPECT_EQ(one.m_flags, 7u << 16) << "stretch 6 is the fit mode 7";

    ASSERT_TRUE(m_user->SetInteger(us::IsSwitchScreen, 0));
    DisplaySettings desk{};
    ASSERT_TRUE(GetInitialDisplaySettings(&desk, Sets(), desktop));
    EXPECT_EQ(desk.m_fullWidth, 1920u);
    EXPECT_EQ(desk.m_fullHeight, 1080u);

    struct Case {
        const char16_t* window;
        bool ok;
    };
    // Each window is set against an 800 by 600 screen. VGA is smaller both ways and fails; 1024 by
    // 480 passes although its height is below 600. An empty window fails here, whereas
    // CheckResolutions offers such a slot to the port and fills in the size.
    const Case windows[] = {{u"VGA", false}, {u"WSVGA", true}, {u"1024,480", true}, {u"none", false}};
    for (const Case& c : windows) {
        Load(u"[GraphicStatus]\nPrimaryResolution=SVGA\n", std::u16string(u"[Graphics]\nPrimaryWindow=") + c.window);
        DisplaySettings s{};
        EXPECT_EQ(GetInitialDisplaySettings(&s, Sets(), desktop), c.ok)
            << std::string(c.window, c.window + std::char_traits<char16_t>::length(c.window));
    }
    // A usable window does not make up for a missing screen size.
    Load(u"[GraphicStatus]\nPrimaryResolution=none\n", u"[Graphics]\nPrimaryWindow=UXGA\n");
    DisplaySettings s{};
    EXPECT_FALSE(GetInitialDisplaySettings(&s, Sets(), desktop));
    EXPECT_FALSE(GetInitialDisplaySettings(nullptr, Sets(), desktop));
}

TEST_F(StartupSettingsTest, StretchModeField) {
    // Settings 0 to 5 map to themselves and 6 maps to 7. Anything else, negative values included,
    // falls back to 0.
    const std::pair<std::int64_t, std::uint32_t> table[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3},  {4, 4},
                                                            {5, 5}, {6, 7}, {7, 0}, {99, 0}, {-1, 0}};
    for (auto [setting, field] : table)
        EXPECT_EQ(StretchModeFromSetting(setting), field) << setting;

    // A value past the row's range still reaches the record as 0.
    Load(u"", u"[Graphics]\nAspectStretchMode=12\n");
    DisplaySettings desktop{};
    DisplaySettings s{};
    GetInitialDisplaySettings(&s, Sets(), desktop);
    EXPECT_EQ(s.m_flags & kDisplayStretchMask, 0u);
}

TEST_F(StartupSettingsTest, DepthFormatAndPresentParameters) {
    struct Case {
        std::set<std::uint32_t> supported;
        std::uint32_t depth;
        const char16_t* dialogBox;
        bool lockable;
    };
    // D24X8 wins when both formats are supported, D16 is the fallback, and 0 is passed on when
    // neither is. The lockable flag follows EnableDialogBox and does not depend on the format
    // found.
    const Case cases[] = {
        {{kD3dFormatD24X8, kD3dFormatD16}, kD3dFormatD24X8, u"1", true},
        {{kD3dFormatD16}, kD3dFormatD16, u"0", false},
        {{}, 0, u"1", true},
    };
    for (const Case& c : cases) {
        Load(std::u16string(u"[GraphicStatus]\nEnableDialogBox=") + c.dialogBox, u"");
        m_port = FakeSetupPort{};
        m_port.m_depthFormats = c.supported;
        // The record is rejected on purpose: the present parameters must still be set, exactly
        // once, after SetDisplaySettings has returned false.
        m_port.m_rejected.insert({800, 600});
        DisplaySettings record{};
        record.m_screenWidth = 800;
        record.m_screenHeight = 600;
        EXPECT_TRUE(PrepareDirect3DInfo(record, Sets(), m_port)) << "a rejected record is not an error here";
        ASSERT_EQ(m_port.m_given.size(), 1u);
        EXPECT_EQ(m_port.m_given[0].m_screenWidth, 800u);
        EXPECT_EQ(m_port.m_presentCalls, 1);
        EXPECT_EQ(m_port.m_depth, c.depth);
        EXPECT_EQ(m_port.m_multiSample, 0u);
        EXPECT_EQ(m_port.m_lockable, c.lockable);
    }
}

TEST_F(StartupSettingsTest, MipMapLevel) {
    struct Case {
        const char* what;
        const char16_t* system;
        const char16_t* init;
        std::uint64_t memory;
        std::uint32_t level;
        // Whether the texture memory is queried. The first three cases are settled by the settings
        // alone and must not reach the port.
        bool asked;
    };
    const std::uint64_t MiB = 1024 * 1024;
    // The configured level applies only when memory is strictly above the threshold, which is 192
    // MiB by default; otherwise the result is 1. MipMapVRAM counts units of 2048 bytes: 1048576 *
    // 2048 is 2 GiB. The 8 GiB case needs 64-bit arithmetic, since 4194304 * 2048 is 2^33 and
    // would wrap to 0 in 32 bits, letting 6 GiB pass.
    const Case cases[] = {
        {"mip-maps off", u"MipMapLevel=4", u"UseMipMapTexture=0", 1024 * MiB, 1, false},
        {"level 1", u"MipMapLevel=1", u"", 1024 * MiB, 1, false},
        {"negative threshold", u"MipMapLevel=4\nMipMapVRAM=-1", u"", 1024 * MiB, 1, false},
        {"level 0 with plenty", u"MipMapLevel=0", u"", 1024 * MiB, 0, true},
        {"above 192 MiB", u"MipMapLevel=4", u"", 192 * MiB + 1, 4, true},
        {"exactly 192 MiB", u"MipMapLevel=4", u"", 192 * MiB, 1, true},
        {"threshold of 2 GiB", u"MipMapLevel=3\nMipMapVRAM=1048576", u"", 3072 * MiB, 3, true},
        {"not above 2 GiB", u"MipMapLevel=3\nMipMapVRAM=1048576", u"", 2048 * MiB, 1, true},
        {"threshold of 8 GiB", u"MipMapLevel=3\nMipMapVRAM=4194304", u"", 6144 * MiB, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(std::u16string(u"[GraphicStatus]\n") + c.system, std::u16string(u"[Graphics]\n") + c.init);
        m_port = FakeSetupPort{};
        m_port.m_textureMemory = c.memory;
        EXPECT_EQ(GetMipMapLevel(Sets(), m_port), c.level);
        EXPECT_EQ(m_port.m_memoryQueries, c.asked ? 1 : 0);
    }
}

TEST_F(StartupSettingsTest, AdapterFlags) {
    struct Case {
        const char16_t* init;
        std::uint32_t flags;
    };
    // 0x80 is present in every row. A bit count of 32 adds 0x100 and 16 adds 0x200, while 24 adds
    // nothing. Size levels 1 and 2 add 0x1000 and 0x3000, and levels 3 and 4 both add 0x7000. The
    // last row sums up as 0x80 + 0x100 + 0x7000 + 0x10000 = 0x17180.
    const Case cases[] = {
        {u"", 0x80},
        {u"TextureBitCount=32", 0x180},
        {u"TextureBitCount=16", 0x280},
        {u"TextureBitCount=24", 0x80},
        {u"TextureSizeLevel=1", 0x1080},
        {u"TextureSizeLevel=2", 0x3080},
        {u"TextureSizeLevel=4", 0x7080},
        {u"SoftwareVertex=1", 0x10080},
        {u"TextureBitCount=32\nTextureSizeLevel=3\nSoftwareVertex=1", 0x17180},
    };
    for (const Case& c : cases) {
        Load(u"", std::u16string(u"[Graphics]\n") + c.init);
        EXPECT_EQ(GetAdapterFlags(m_init), c.flags);
    }
}

} // namespace
