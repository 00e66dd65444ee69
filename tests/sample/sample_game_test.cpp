// The sample game folder the build makes: its packs open through the mount
// table and the pack search, its settings parse, its first script loads and
// its key file binds what it says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/setting_ini.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/debug/debug_output.h"
#include "core/time/clock.h"
#include "files/file/disk_file.h"
#include "files/ini/ini_document.h"
#include "files/mount/archive_mount_table.h"
#include "files/pack/pack_archive.h"
#include "files/pack/pack_format.h"
#include "input/keys/virtual_keyboard.h"
#include "platform/os/file.h"
#include "script/builtin/builtin_families.h"
#include "script/vm/file/script_file.h"
#include "script/vm/file/script_library.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_thread.h"
#include "tests/input/scripted_device.h"
#include "tools/script_asm/assembled_build.h"

namespace {

// Gives the game folder itself when the name is empty, otherwise a path inside it, in the UTF-16
// form the engine's file calls take.
std::u16string SampleGamePath(const std::string& name = "") {
    std::string path = SAMPLE_GAME_DIR;
    if (!name.empty())
        path += "/" + name;
    return platform::os::FromSystemPath(path);
}

// The game folder with both packs mounted where the engine looks for them.
class SampleGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each pack is mounted at its own path without the extension, so "system/system.ini" is
        // looked up inside system.pcf. A fatal failure here keeps the test body from running.
        ASSERT_TRUE(m_mounts.Mount(SampleGamePath("system.pcf").c_str(), SampleGamePath("system").c_str(), nullptr));
        ASSERT_TRUE(m_mounts.Mount(SampleGamePath("script.pcf").c_str(), SampleGamePath("script").c_str(), nullptr));
    }

    // Reads the settings through the mount table. It also fills m_systemIni, so a test that passes
    // that document on must call this first. A file that cannot be opened gives an empty pointer,
    // while a parse failure is recorded and the build is still tried.
    smart_ptr<CSettingSet> SystemSettings() {
        std::unique_ptr<IFile> file(m_mounts.OpenFile(SampleGamePath("system/system.ini").c_str(),
                                                      platform::os::kGenericRead, platform::os::kFileShareRead,
                                                      platform::os::kOpenExisting));
        EXPECT_NE(file, nullptr);
        if (file == nullptr)
            return {};
        EXPECT_NE(m_systemIni.LoadFromFile(file.get()), 0);
        return CreateSystemSettings(m_systemIni);
    }

    CArchiveMountTable m_mounts;
    // A member, not a local of SystemSettings, because CreateUserSettings takes the parsed
    // document as well as the set built from it.
    CIniDocument m_systemIni;
};

// A missing item is recorded as a non-fatal failure with its number, so a loop over many items
// goes on to check the rest.
std::u16string ItemText(const CSettingSet& set, std::uint32_t item) {
    std::u16string text;
    EXPECT_TRUE(set.GetItemText(item, text)) << item;
    return text;
}

TEST_F(SampleGameTest, SystemFileComesFromItsPackAndParses) {
    // The entry lies in the pack only: nothing loose beside it.
    EXPECT_FALSE(std::filesystem::exists(std::string(SAMPLE_GAME_DIR) + "/system/system.ini"));
    std::u16string resolved;
    // A non-null archive shows that the path belongs to a mounted pack, which together with the
    // missing loose file leaves the pack as the source of what is parsed below.
    ASSERT_NE(m_mounts.FindArchive(SampleGamePath("system/system.ini").c_str(), &resolved), nullptr);

    const smart_ptr<CSettingSet> system = SystemSettings();
    ASSERT_FALSE(system.IsEmpty()) << "every key without a default is present";
    using namespace system_setting;
    // Numeric settings are compared in their text form too, as with u"5" for the log level. The
    // resolution is checked apart, through its raw value.
    const struct {
        std::uint32_t item;
        const char16_t* text;
    } cases[] = {
        {Title, u"Sample"},
        {GameKey, u"SampleGame"},
        {RegistryKey, u"SampleGames\\Sample"},
        {RegUserDirKey, u"UserDirectory"},
        {RegSaveDirKey, u"SaveDirectory"},
        {ScriptDirectory, u"script"},
        {KeySettingFile, u"keys.ini"},
        {InitializeConfigFile, u"init.ini"},
        {BeginScriptFile, u"main.spt"},
        {UserSettingFile, u"global.dat"},
        {Copyright, u"Public domain sample"},
        {PermitDebugMode, u"1"},
        {DebugLogLevel, u"5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemText(*system, c.item), c.text) << c.item;

    const unsigned char* resolution = nullptr;
    ASSERT_TRUE(system->GetValuePointer(PrimaryResolution, &resolution));
    // The value is reached as raw bytes, so it is copied out and not cast, which would assume
    // alignment. Width comes first, then height.
    std::uint32_t size[2];
    std::memcpy(size, resolution, sizeof size);
    EXPECT_EQ(size[0], 800u);
    EXPECT_EQ(size[1], 600u);
}

TEST_F(SampleGameTest, SystemFileIsFoundByThePackSearchAlone) {
    // Packs only: "system/system.ini" can come from nowhere but system.pcf.
    const std::uint16_t policy = GetFileSourcePolicy();
    SetFileSourcePolicy(3);
    CDiskFile file(SampleGamePath("system/system.ini").c_str(), platform::os::kGenericRead,
                   platform::os::kFileShareRead, platform::os::kOpenExisting);
    const bool open = file.IsOpen();
    // The policy is global and outlives this test, so it is put back before the ASSERT, which
    // would otherwise return with packs-only still in force for later tests.
    SetFileSourcePolicy(policy);
    ASSERT_TRUE(open);
    CIniDocument ini;
    ASSERT_NE(ini.LoadFromFile(&file), 0);
    EXPECT_FALSE(CreateSystemSettings(ini).IsEmpty());
}

TEST_F(SampleGameTest, InitialisationAndUserSettingsBuild) {
    const smart_ptr<CSettingSet> system = SystemSettings();
    ASSERT_FALSE(system.IsEmpty());
    const smart_ptr<CSettingSet> init = CreateInitSettings(*system, SampleGamePath().c_str(), nullptr);
    ASSERT_FALSE(init.IsEmpty());
    EXPECT_EQ(ItemText(*init, init_setting::EnableDebugMode), u"1");
    EXPECT_EQ(ItemText(*init, init_setting::DrawFPS), u"60") << "the rest keeps its defaults";

    // Starts at 1 so that the zero expected below can only have been written by the call.
    std::uint32_t code = 1;
    const smart_ptr<CUserSettings> user = CreateUserSettings(*system, m_systemIni, nullptr, code);
    EXPECT_FALSE(user.IsEmpty());
    EXPECT_EQ(code, 0u);
}

TEST_F(SampleGameTest, FirstScriptIsEncipheredInItsPackAndLoads) {
    CPackArchive pack;
    ASSERT_TRUE(pack.Open(SampleGamePath("script.pcf").c_str(), true));
    std::uint32_t index = 0;
    ASSERT_TRUE(pack.FindEntry(u"main.spt", &index));
    // The pack is opened directly here, without the mount table, to learn the entry's size on its
    // own; both script loads below must return exactly that many bytes.
    std::uint64_t size = 0;
    ASSERT_TRUE(pack.GetEntryInfo(index, nullptr, 0, &size));
    CScriptLibrary library;
    // With the mount table's callbacks the library's folder source reads main.spt out of the
    // mounted script.pcf, although the directory it is given is only a mount point.
    library.GetFolderSource().SetFileCallbacks(&m_mounts.m_readCallbacks);
    library.GetFolderSource().SetDirectory(SampleGamePath("script"));
    smart_ptr<unsigned char> buffer;
    ASSERT_EQ(library.LoadScriptFile(u"main.spt", buffer, nullptr), 0u);
    ASSERT_EQ(static_cast<std::uint64_t>(buffer.GetCount()), size);
    EXPECT_EQ(CheckScriptFileHeader(buffer.GetPointer(), size), 0u);

    // Without the mount table the file layer's own search finds script.pcf
    // above "script\main.spt" and yields the same bytes.
    CScriptLibrary unmounted;
    unmounted.GetFolderSource().SetFileCallbacks(nullptr);
    unmounted.GetFolderSource().SetDirectory(SampleGamePath("script"));
    smart_ptr<unsigned char> searched;
    ASSERT_EQ(unmounted.LoadScriptFile(u"main.spt", searched, nullptr), 0u);
    ASSERT_EQ(static_cast<std::uint64_t>(searched.GetCount()), size);
    EXPECT_EQ(std::memcmp(searched.GetPointer(), buffer.GetPointer(), static_cast<std::size_t>(size)), 0);

    // Neither the file's head nor its text shows in the pack: the entry is
    // enciphered (and compressed), not stored.
    std::ifstream in(std::string(SAMPLE_GAME_DIR) + "/script.pcf", std::ios::binary);
    const std::vector<unsigned char> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search below takes the first 32 bytes of the loaded script as its pattern; a shorter
    // script would make it read past the buffer.
    ASSERT_GE(size, 32u);
    // Reaching the end means the pattern was not found anywhere in the raw pack, so a stored,
    // unchanged entry would fail here.
    EXPECT_EQ(std::search(packed.begin(), packed.end(), buffer.GetPointer(), buffer.GetPointer() + 32), packed.end());

    // The greeting is in the code section, UTF-16 as the assembler writes it.
    const std::u16string greeting = u"Hello from the sample game.";
    const auto* begin = buffer.GetPointer();
    const std::vector<unsigned char> bytes(begin, begin + size);
    std::vector<unsigned char> wanted;
    // Spells the text out low byte first, whatever the host's byte order: 'H' becomes 48 00 in
    // hex, and the 27 characters become 54 bytes.
    for (char16_t c : greeting) {
        wanted.push_back(static_cast<unsigned char>(c & 0xFF));
        wanted.push_back(static_cast<unsigned char>(c >> 8));
    }
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()), bytes.end());
}

TEST_F(SampleGameTest, KeyFileBindsOkToZAndTheFirstPadButtonAndTheScreensKeys) {
    // Declared before the keyboard, which is handed their addresses, so they are destroyed after
    // it. The order of adding sets the device numbers used in the cases: 0 is the keyboard, 3 and
    // 4 are the first and second controllers.
    CScriptedDevice devices[5];
    CVirtualKeyboard keyboard;
    for (CScriptedDevice& d : devices)
        keyboard.AddDevice(&d);
    CDiskFile file(SampleGamePath("keys.ini").c_str(), platform::os::kGenericRead, platform::os::kFileShareRead,
                   platform::os::kOpenExisting);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(keyboard.LoadKeyMap(&file));
    EXPECT_EQ(keyboard.GetKeyMapSize(), 5u);

    constexpr std::uint32_t kOk = 1;
    constexpr std::uint32_t kConfig = 22;
    constexpr std::uint32_t kLogMode = 27;
    const struct {
        std::uint32_t device, key, action;
        bool on;
    } cases[] = {
        {0, 0x2C, kOk, true},       // Z on the keyboard
        {3, 0, kOk, true},          // button 1 of the first controller
        {0, 0x2D, kOk, false},      // X
        {4, 0, kOk, false},         // the second controller
        {0, 0x30, kLogMode, true},  // B opens the backlog
        {0, 0x1F, kConfig, true},   // S the settings
        {0, 0x1F, kLogMode, false}, // and not the backlog
    };
    // Each case presses one key, updates, checks one action, then releases and updates again. The
    // second update lets the keyboard see the release, so no key carries over: the last two cases
    // press the same key 0x1F and each must start from nothing held.
    for (const auto& c : cases) {
        devices[c.device].Set({c.key});
        keyboard.Update();
        EXPECT_EQ(keyboard.IsKeyPress(c.action), c.on) << c.device << ":" << c.key << " " << c.action;
        devices[c.device].Set({});
        keyboard.Update();
    }
}

} // namespace
