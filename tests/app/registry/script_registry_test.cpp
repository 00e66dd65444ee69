/*
 * These tests check how a script's sub-key name becomes an open registry key below the game's own
 * key. The path is built from "Software", the key name in the system settings and the script's
 * text; mode 0 creates what is missing, while mode 1 only opens what exists. The fixture sends the
 * store to a temporary folder and owns the system context that the opening function looks up, so
 * each test starts with an empty store. Results are checked both through the returned key object
 * and by asking the store directly. Missing settings or a missing context raise an exception
 * instead of returning false.
 */
#include "app/registry/script_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/hub/system_context.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "core/errors/exception.h"
#include "core/system/registry_key.h"
#include "platform/registry/registry.h"
#include "tests/app/settings/setting_test_support.h"
#include "tests/common/temp_dir.h"

namespace reg = platform::registry;

namespace {

// A fresh store in a temporary XDG_CONFIG_HOME and a system context whose
// system settings name the game's key.
class ScriptRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string because the pointer from getenv may no longer be good
        // once setenv has run.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_savedConfig = old;
        // The test's name is part of the folder, so tests do not see each other's keys; clearing
        // it first also drops leftovers.
        m_config = testcommon::ProcessTempDir("script_registry_") /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_config);
        std::filesystem::create_directories(m_config);
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
        reg::SetStoreRoot("");
        UseGameKey(u"Example Works\\Quest");
    }
    // A variable that was not set before is removed again rather than left empty, since programs
    // can tell the two apart.
    void TearDown() override {
        if (m_savedConfig)
            setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // Builds a whole new setting set on each call, so a test may switch the game's key midway
    // without traces of the earlier one. The name goes into the text as it is, and an empty one
    // leaves the entry without a value.
    void UseGameKey(const std::u16string& name) {
        m_context.m_systemSettings.Reset(new CSettingSet(SystemSettingDefs, 0, kSystemSettingEnd));
        const FakeSettingsDocument doc = FakeSettingsDocument::FromText(u"[BaseSystem]\nRegistryKey=" + name + u"\n");
        m_context.m_systemSettings->LoadWith(doc.Reader());
    }

    // Whether the key exists, looked up by the store itself.
    static bool KeyExists(const char16_t* path) {
        // Opens without creating, so the check itself cannot bring the key into being. The path
        // starts at the current user's root and must therefore include "Software".
        reg::HKEY key = nullptr;
        if (reg::OpenKey(reg::HKEY_CURRENT_USER, path, reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
            return false;
        reg::CloseKey(key);
        return true;
    }

    static std::u16string Read(CRegistryKey& key, const char16_t* name) {
        std::uint32_t length = 0;
        if (!key.QueryString(name, nullptr, &length))
            return u"<none>";
        std::u16string text(length, u'\0');
        if (!key.QueryString(name, text.data(), &length))
            return u"<none>";
        // The test for zero matters because the length is unsigned: 0 - 1 would wrap round to a
        // huge size.
        text.resize(length > 0 ? length - 1 : 0);
        return text;
    }

    std::filesystem::path m_config;
    std::optional<std::string> m_savedConfig;
    CSystemContext m_context;
};

TEST_F(ScriptRegistryTest, WritingCreatesNestedSubKeysReadingCreatesNothing) {
    ASSERT_EQ(GetSystemContext(), &m_context);
    smart_ptr<CRegistryKey> key;
    EXPECT_FALSE(OpenScriptRegistryKey(key, u"Save\\Slot1", 1));
    ASSERT_FALSE(key.IsEmpty()) << "the holder keeps an unopened key";
    EXPECT_EQ(key->Key(), nullptr);
    EXPECT_FALSE(KeyExists(u"Software\\Example Works\\Quest\\Save"));
    // The parents are checked as well, since a failed read that created only the upper levels
    // would otherwise go unnoticed.
    EXPECT_FALSE(KeyExists(u"Software\\Example Works\\Quest"));

    ASSERT_TRUE(OpenScriptRegistryKey(key, u"Save\\Slot1", 0));
    EXPECT_TRUE(KeyExists(u"Software\\Example Works\\Quest\\Save\\Slot1"));
    EXPECT_EQ(key->SubKeyPath(), u"Software\\Example Works\\Quest\\Save\\Slot1");
    ASSERT_TRUE(key->SetString(u"Name", u"勇者", -1));

    smart_ptr<CRegistryKey> reader;
    ASSERT_TRUE(OpenScriptRegistryKey(reader, u"Save\\Slot1", 1));
    EXPECT_EQ(Read(*reader, u"Name"), u"勇者");
    EXPECT_EQ(Read(*reader, u"Missing"), u"<none>");
    // Mode 0 on an existing key opens it as it is.
    smart_ptr<CRegistryKey> again;
    ASSERT_TRUE(OpenScriptRegistryKey(again, u"Save\\Slot1", 0));
    EXPECT_EQ(Read(*again, u"Name"), u"勇者");

    // The second name lies below the first: "Slot1" alone is another key.
    EXPECT_FALSE(OpenScriptRegistryKey(reader, u"Slot1", 1));
    // The holder had an open key from the earlier read. A failed open does not leave it there, so
    // a caller cannot go on using the old key by mistake.
    EXPECT_EQ(reader->Key(), nullptr) << "a new, unopened key replaced the open one";
}

TEST_F(ScriptRegistryTest, AValueOfAnotherTypeReadsAsAFailure) {
    smart_ptr<CRegistryKey> key;
    ASSERT_TRUE(OpenScriptRegistryKey(key, u"Flags", 0));
    const std::uint8_t dword[4] = {1, 0, 0, 0};
    // Writes through the store itself to give the value a non-text type.
    ASSERT_EQ(reg::SetValue(key->Key(), u"Count", reg::REG_DWORD, dword, 4), reg::ERROR_SUCCESS);
    smart_ptr<CRegistryKey> reader;
    ASSERT_TRUE(OpenScriptRegistryKey(reader, u"Flags", 1));
    std::uint32_t length = 0;
    // Even the length-only query refuses the number, so a caller never sizes a buffer for it.
    EXPECT_FALSE(reader->QueryString(u"Count", nullptr, &length));
}

TEST_F(ScriptRegistryTest, SubKeyTextsStayBelowTheGamesKey) {
    smart_ptr<CRegistryKey> key;
    for (const char16_t* text : {u"..\\..\\Other", u"../Other", u"\\\\Other\\", u"."}) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(text)));
        ASSERT_TRUE(OpenScriptRegistryKey(key, text, 0));
        // Two steps up from Software\Example Works\Quest would be Software, so a text that was
        // followed literally would show up here.
        EXPECT_FALSE(KeyExists(u"Software\\Other"));
        EXPECT_FALSE(KeyExists(u"Other"));
    }
    // Whatever a sub-key names, the store keeps it inside the configured root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_config)) {
        const std::string relative = std::filesystem::relative(entry.path(), m_config).string();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(relative.rfind("Software", 0), 0u) << relative;
    }
    EXPECT_TRUE(KeyExists(u"Software\\Example Works\\Quest\\Other"));

    // A game without a key of its own gets no script keys at all, and an
    // unknown mode opens nothing.
    UseGameKey(u"");
    EXPECT_FALSE(OpenScriptRegistryKey(key, u"Other", 0));
    EXPECT_FALSE(KeyExists(u"Software\\Other"));
    // A key name made only of separators counts as no name, just like the empty one before it.
    UseGameKey(u"\\\\");
    EXPECT_FALSE(OpenScriptRegistryKey(key, u"Other", 0));
    // The valid name is put back so that the unknown mode is the only reason left for the next
    // failure.
    UseGameKey(u"Example Works\\Quest");
    EXPECT_FALSE(OpenScriptRegistryKey(key, u"Save\\Slot9", 2));
    EXPECT_FALSE(KeyExists(u"Software\\Example Works\\Quest\\Save\\Slot9"));
}

TEST_F(ScriptRegistryTest, MissingSystemSettingsRaise) {
    // The context itself stays in place, which separates this case from the one with no context at
    // all.
    m_context.m_systemSettings.Release();
    smart_ptr<CRegistryKey> key;
    try {
        OpenScriptRegistryKey(key, u"Save", 0);
        FAIL() << "no exception";
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
}

// Does not use the fixture, because its context member would be found by the lookup. The first
// assertion guards that precondition.
TEST(ScriptRegistryWithoutContextTest, NoContextRaises) {
    ASSERT_EQ(GetSystemContext(), nullptr);
    smart_ptr<CRegistryKey> key;
    EXPECT_THROW(OpenScriptRegistryKey(key, u"Save", 1), smart_ptr_exception);
}

} // namespace
