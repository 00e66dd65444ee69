/*
 * Tests the registry layer through CRegistryKey and the reg functions beneath it, with a folder on
 * disk as the store. The fixture points the store root at a fresh folder before a test and resets
 * it afterwards. A test creates its keys through the layer, then opens them with CRegistryKey
 * objects that read and write string values. Some tests also look past the API at the files
 * themselves, to see where names land and how a damaged value file is read.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/system/registry_key.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Every test gets an empty store inside a folder of its own; the folder's
// parent shows whether anything escaped the store.
class RegistryKey : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The random number and the test name keep runs at the same time from sharing a folder;
        // remove_all clears a leftover should the name repeat.
        m_outer = fs::temp_directory_path() /
                  ("engine-registry-" + std::to_string(std::random_device{}()) + "-" + info->name());
        fs::remove_all(m_outer);
        m_store = m_outer / "store";
        fs::create_directories(m_store);
        reg::SetStoreRoot(m_store.string());
    }
    void TearDown() override {
        // The root is reset before the folder goes, so the layer is not left pointing at a deleted
        // folder.
        reg::SetStoreRoot("");
        fs::remove_all(m_outer);
    }

    // Creates a key with the layer itself.
    void Create(const char16_t* path) {
        HKEY k = nullptr;
        // A fatal assertion in a helper leaves only the helper. The calling test goes on and fails
        // at its own Open.
        ASSERT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, path, reg::KEY_ALL_ACCESS, &k), reg::ERROR_SUCCESS);
        reg::CloseKey(k);
    }

    // Lists the direct children only, as bare names, so the result does not depend on the
    // temporary path.
    std::vector<fs::path> OuterEntries() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(m_outer))
            out.push_back(e.path().filename());
        return out;
    }

    fs::path m_outer, m_store;
};

TEST_F(RegistryKey, OpenFailsForAnAbsentKeyAndKeepsTheOldOne) {
    CRegistryKey key;
    EXPECT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker\\Game", reg::KEY_ALL_ACCESS),
              reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Key(), nullptr);
    Create(u"Software\\Maker\\Game");
    Create(u"Software\\Maker\\Other");
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker\\Game", reg::KEY_ALL_ACCESS), 0);
    // Kept to show later that a failed Open leaves the handle alone and that a successful one
    // closes it.
    const HKEY first = key.Key();
    EXPECT_TRUE(key.SetString(u"v", u"first", -1));
    EXPECT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker\\Missing", reg::KEY_ALL_ACCESS),
              reg::ERROR_FILE_NOT_FOUND);
    // A failed Open changes neither the handle nor the stored path, so the object can go on using
    // its old key.
    EXPECT_EQ(key.Key(), first);
    EXPECT_EQ(key.SubKeyPath(), u"Software\\Maker\\Game");

    // A second key on the same object closes the first.
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker\\Other", reg::KEY_ALL_ACCESS), 0);
    EXPECT_EQ(key.Root(), reg::HKEY_CURRENT_USER);
    EXPECT_EQ(key.SubKeyPath(), u"Software\\Maker\\Other");
    // An invalid handle here proves that the second Open had already closed it. The check also
    // needs the layer not to give the old handle value to the new key.
    EXPECT_EQ(reg::CloseKey(first), reg::ERROR_INVALID_HANDLE);
    std::uint32_t length = 16;
    // The value was written under Game, so a miss shows that the object now reads from Other.
    EXPECT_FALSE(key.QueryString(u"v", nullptr, &length));
}

TEST_F(RegistryKey, StringsInTwoSteps) {
    Create(u"Software\\Maker\\Game");
    CRegistryKey key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker\\Game", reg::KEY_ALL_ACCESS), 0);
    ASSERT_TRUE(key.SetString(u"name", u"abc", -1));
    std::uint32_t length = 0;
    // A null buffer asks for the size, and the incoming 0 is no limit. The answer counts UTF-16
    // units with the terminator: three letters and one make 4.
    EXPECT_TRUE(key.QueryString(u"name", nullptr, &length));
    EXPECT_EQ(length, 4u);
    char16_t buffer[8] = {};
    // The length from the first step now serves as the capacity, and it is exactly enough.
    EXPECT_TRUE(key.QueryString(u"name", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(length, 4u);

    // Too small: false and the length stays.
    length = 3;
    // Three units would hold the letters but not the terminator.
    EXPECT_FALSE(key.QueryString(u"name", buffer, &length));
    EXPECT_EQ(length, 3u);
    length = 5;
    EXPECT_FALSE(key.QueryString(u"missing", buffer, &length));
    EXPECT_EQ(length, 5u);
    // Without a length there is no known capacity, so the call is refused even with a usable
    // buffer.
    EXPECT_FALSE(key.QueryString(u"name", buffer, nullptr));

    // Length 3 of a longer text stores three characters and a terminator.
    ASSERT_TRUE(key.SetString(u"cut", u"abcdef", 3));
    std::uint32_t type = 0, bytes = 0;
    ASSERT_EQ(reg::QueryValue(key.Key(), u"cut", &type, nullptr, &bytes), reg::ERROR_SUCCESS);
    EXPECT_EQ(type, reg::REG_SZ);
    // This level counts bytes, not units: (3 + 1) * 2 = 8.
    EXPECT_EQ(bytes, 8u);
    length = 8;
    EXPECT_TRUE(key.QueryString(u"cut", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // A length past the terminator stops at it.
    ASSERT_TRUE(key.SetString(u"short", u"ab", 10));
    ASSERT_EQ(reg::QueryValue(key.Key(), u"short", &type, nullptr, &bytes), reg::ERROR_SUCCESS);
    // The 10 is only an upper bound: two letters and a terminator are 3 units, or 6 bytes.
    EXPECT_EQ(bytes, 6u);
    // Of the negative lengths used here, -1 means up to the terminator; -2 is refused.
    EXPECT_FALSE(key.SetString(u"bad", u"ab", -2));
    EXPECT_FALSE(key.SetString(u"null", nullptr, -1));

    // Overwriting, the unnamed value, names without case, Japanese text.
    ASSERT_TRUE(key.SetString(u"NAME", u"日本語", -1));
    length = 8;
    EXPECT_TRUE(key.QueryString(u"name", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"日本語");
    // A null name and an empty name reach the same value: one writes it, the other reads it. Seven
    // letters and a terminator fill the buffer of 8 exactly.
    ASSERT_TRUE(key.SetString(nullptr, u"default", -1));
    length = 8;
    EXPECT_TRUE(key.QueryString(u"", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"default");
}

TEST_F(RegistryKey, OtherTypesAndUnterminatedStrings) {
    Create(u"Software\\K");
    CRegistryKey key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\K", reg::KEY_ALL_ACCESS), 0);
    const std::uint8_t number[4] = {1, 0, 0, 0};
    ASSERT_EQ(reg::SetValue(key.Key(), u"n", reg::REG_DWORD, number, 4), reg::ERROR_SUCCESS);
    std::uint32_t length = 0;
    // The query fails because the type is not a string, yet it still reports the size: 4 bytes are
    // 2 units.
    EXPECT_FALSE(key.QueryString(u"n", nullptr, &length));
    EXPECT_EQ(length, 2u);
    // Filled with 'x' so that a terminator found later must come from the call and not from zeroed
    // memory.
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    length = 4;
    EXPECT_FALSE(key.QueryString(u"n", buffer, &length));

    // Written by someone else without a terminator: the size counts one, and
    // the text read always ends in one.
    const std::uint8_t ab[4] = {'a', 0, 'b', 0};
    ASSERT_EQ(reg::SetValue(key.Key(), u"raw", reg::REG_SZ, ab, 4), reg::ERROR_SUCCESS);
    length = 0;
    EXPECT_TRUE(key.QueryString(u"raw", nullptr, &length));
    // 4 bytes are 2 units, plus the terminator that the reader adds.
    EXPECT_EQ(length, 3u);
    length = 2;
    // The stored data alone would fit in 2 units; the added terminator would not.
    EXPECT_FALSE(key.QueryString(u"raw", buffer, &length));
    length = 3;
    EXPECT_TRUE(key.QueryString(u"raw", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"ab");
}

TEST_F(RegistryKey, NoValueOperationsWithoutAKeyOrAccess) {
    CRegistryKey none;
    // Buffer and length are both usable, so only the absent key can make the query fail.
    std::uint32_t length = 4;
    char16_t buffer[4];
    EXPECT_FALSE(none.QueryString(u"v", buffer, &length));
    EXPECT_FALSE(none.SetString(u"v", u"x", -1));

    Create(u"Software\\K");
    CRegistryKey readOnly;
    // Opening for reading succeeds; the refusal comes later, at each attempt to write.
    ASSERT_EQ(readOnly.Open(reg::HKEY_CURRENT_USER, u"Software\\K", reg::KEY_READ), 0);
    EXPECT_FALSE(readOnly.SetString(u"v", u"x", -1));
    HKEY sub = nullptr;
    // The right to create comes from the parent handle, so asking for full access to the new key
    // does not help.
    EXPECT_EQ(reg::CreateKey(readOnly.Key(), u"Sub", reg::KEY_ALL_ACCESS, &sub), reg::ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg::OpenKey(nullptr, u"Software", reg::KEY_READ, &sub), reg::ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKey, KeysCompareWithoutCaseAndOpenRelativeToAKey) {
    Create(u"Software\\Maker\\Game");
    CRegistryKey key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"SOFTWARE\\maker\\GAME", reg::KEY_ALL_ACCESS), 0);
    ASSERT_TRUE(key.SetString(u"v", u"same", -1));
    CRegistryKey parent, child;
    ASSERT_EQ(parent.Open(reg::HKEY_CURRENT_USER, u"Software\\Maker", reg::KEY_ALL_ACCESS), 0);
    // The path is resolved against the parent's handle. The value was written through another
    // object that is still open, so writes must be visible to other handles without a close.
    ASSERT_EQ(child.Open(parent.Key(), u"Game", reg::KEY_READ), 0);
    char16_t buffer[8];
    std::uint32_t length = 8;
    EXPECT_TRUE(child.QueryString(u"V", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"same");
    // Doubled and edge separators name nothing extra.
    CRegistryKey again;
    EXPECT_EQ(again.Open(reg::HKEY_CURRENT_USER, u"Software\\\\Maker\\Game\\", reg::KEY_READ), 0);
}

TEST_F(RegistryKey, HostileNamesStayInsideTheStore) {
    const char16_t* names[] = {
        u"..\\..\\escape", u"Software\\..", u"/tmp/escape", u"a/../../escape",
        u"%2E%2E\\%2E%2E", u"C:\\Windows",  u".",           u"~",
        u"x\ny\tz",        u"日本\\語",     u"%",           u"values.reg",
        u"values.reg.tmp",
    };
    for (const char16_t* name : names) {
        CRegistryKey key;
        HKEY made = nullptr;
        // Creation must succeed: such names are made harmless for the file system, not refused.
        ASSERT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, name, reg::KEY_ALL_ACCESS, &made), reg::ERROR_SUCCESS);
        reg::CloseKey(made);
        ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, name, reg::KEY_ALL_ACCESS), 0);
        // The value name holds separators, a tab and a newline, which must survive the round trip.
        // The text is the key's own name, so two keys sharing one place would show up.
        ASSERT_TRUE(key.SetString(u"..\\value\tname\n", name, -1));
        char16_t buffer[64];
        std::uint32_t length = 64;
        ASSERT_TRUE(key.QueryString(u"..\\value\tname\n", buffer, &length));
        EXPECT_EQ(std::u16string(buffer), name);
    }
    EXPECT_EQ(OuterEntries(), std::vector<fs::path>{"store"});
    // An absolute path would land outside the test's folder, where the listing above cannot see
    // it.
    EXPECT_FALSE(fs::exists("/tmp/escape"));
    // Every folder name in the store is made of safe characters only.
    for (const auto& e : fs::recursive_directory_iterator(m_store)) {
        for (char c : e.path().filename().string()) {
            // std::isalnum needs a non-negative value, and the comparison with 0x80 would fail for
            // a signed char.
            const auto b = static_cast<unsigned char>(c);
            // A dot may appear in file names only, so no folder can be called "..". Bytes from
            // 0x80 up let UTF-8 names through.
            const bool safe =
                std::isalnum(b) || c == '-' || c == '_' || c == '%' || b >= 0x80 || (e.is_regular_file() && c == '.');
            EXPECT_TRUE(safe) << e.path();
        }
    }
    // A component longer than a file name can be is refused.
    HKEY made = nullptr;
    // A hundred characters alone would fit a file name, so the limit applies to the escaped form:
    // at three bytes for each sign that is 300, over the usual 255.
    const std::u16string tooLong(100, u'%');
    EXPECT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, tooLong.c_str(), reg::KEY_ALL_ACCESS, &made),
              reg::ERROR_INVALID_PARAMETER);
    // Each character takes three bytes in UTF-8, so 85 of them make 255, the longest file name
    // common Linux file systems take.
    const std::u16string longJapanese(85, u'語');
    ASSERT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, longJapanese.c_str(), reg::KEY_ALL_ACCESS, &made),
              reg::ERROR_SUCCESS);
    reg::CloseKey(made);
    // Distinct names stay distinct keys.
    CRegistryKey a, b;
    // The loop created "%" but not "%25". Finding the second would mean that a name and the
    // escaped form of another are confused.
    ASSERT_EQ(a.Open(reg::HKEY_CURRENT_USER, u"%", reg::KEY_ALL_ACCESS), 0);
    ASSERT_EQ(b.Open(reg::HKEY_CURRENT_USER, u"%25", reg::KEY_ALL_ACCESS), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKey, DefaultStoreIsTheUsersConfigFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because a later setenv may invalidate the pointer. The pointer's null test is used
    // again at the end, so a variable that was unset is unset again and not left empty.
    const std::string savedValue = saved != nullptr ? saved : "";
    // Lies inside the test's own folder, so TearDown removes it. Nothing creates it beforehand;
    // CreateKey has to.
    const fs::path config = m_outer / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Drops the root chosen in SetUp. The variable is already set, so it does not matter whether
    // the layer reads it now or at first use.
    reg::SetStoreRoot("");
    HKEY made = nullptr;
    ASSERT_EQ(reg::CreateKey(reg::HKEY_CURRENT_USER, u"Software\\Maker", reg::KEY_ALL_ACCESS, &made),
              reg::ERROR_SUCCESS);
    reg::CloseKey(made);
    // The key path maps directly to folders below the config folder, with no level for the root
    // key.
    EXPECT_TRUE(fs::is_directory(config / "Software" / "Maker"));
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RegistryKey, ValuesSurviveAReopenAndCorruptLinesAreSkipped) {
    Create(u"Software\\K");
    {
        // This object ends with the block, before the file is edited, and the later reads go
        // through a new one.
        CRegistryKey key;
        ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\K", reg::KEY_ALL_ACCESS), 0);
        ASSERT_TRUE(key.SetString(u"a", u"1", -1));
        ASSERT_TRUE(key.SetString(u"b", u"2", -1));
    }
    // Found by searching, so the test does not depend on the file's name; a single key holds
    // values, so one file is expected.
    fs::path values;
    for (const auto& e : fs::recursive_directory_iterator(m_store))
        if (e.is_regular_file())
            values = e.path();
    ASSERT_FALSE(values.empty());
    {
        std::ofstream out(values, std::ios::app);
        // The damage comes after the good lines: one line without tabs, one with a name but
        // unusable data, one with empty fields.
        out << "broken line\nc\t1\tzz\n\t\t\n";
    }
    CRegistryKey key;
    ASSERT_EQ(key.Open(reg::HKEY_CURRENT_USER, u"Software\\K", reg::KEY_ALL_ACCESS), 0);
    char16_t buffer[8];
    std::uint32_t length = 8;
    EXPECT_TRUE(key.QueryString(u"b", buffer, &length));
    EXPECT_EQ(std::u16string(buffer), u"2");
    length = 8;
    // The damaged line for this name must yield no value at all, not a partial one.
    EXPECT_FALSE(key.QueryString(u"c", buffer, &length));
}

} // namespace
