// The shell folder calls, their module record, the working directory and the
// string resources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/module/module.h"
#include "platform/os/file.h"
#include "platform/resource/resource.h"
#include "platform/shell/shell.h"

namespace {

namespace shell = platform::shell;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The old value is copied into m_old first,
    // because the pointer getenv returns need not survive the setenv or unsetenv that follows.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed again. Setting it to an empty string
        // instead would leave it present, and later tests could see the difference.
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Without a value when the variable was not set, which differs from being set to an empty
    // string.
    std::optional<std::string> m_old;
};

TEST(ShellFolders, AppDataIsTheXdgDataFolder) {
    char16_t path[shell::kMaxPath] = {};
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
        // The slashes come back as backslashes and the one at the end is dropped, so /srv/data/
        // reads \srv\data.
        ASSERT_EQ(shell::SHGetFolderPathW(nullptr, shell::CSIDL_APPDATA, nullptr, 0, path), shell::kSOk);
        EXPECT_EQ(std::u16string(path), u"\\srv\\data");
    }
    {
        // A relative XDG value does not count: the default below HOME.
        ScopedEnv data("XDG_DATA_HOME", "relative");
        // HOME is set as well, so the expected default does not depend on the account that runs
        // the test.
        ScopedEnv home("HOME", "/home/player");
        ASSERT_EQ(shell::SHGetFolderPathW(nullptr, shell::CSIDL_APPDATA, nullptr, 0, path), shell::kSOk);
        EXPECT_EQ(std::u16string(path), u"\\home\\player\\.local\\share");
        // This call takes the path before the folder number and reports success as nonzero, while
        // the other returns a status code.
        EXPECT_NE(shell::SHGetSpecialFolderPathW(nullptr, path, shell::CSIDL_APPDATA, 0), 0);
        EXPECT_EQ(std::u16string(path), u"\\home\\player\\.local\\share");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        // With neither variable set there is no base to build a path from, and both calls must
        // report that, each in its own way.
        EXPECT_EQ(shell::SHGetFolderPathW(nullptr, shell::CSIDL_APPDATA, nullptr, 0, path), shell::kEFail);
        EXPECT_EQ(shell::SHGetSpecialFolderPathW(nullptr, path, shell::CSIDL_APPDATA, 0), 0);
    }
    // Other folders are not offered.
    EXPECT_EQ(shell::SHGetFolderPathW(nullptr, 5, nullptr, 0, path), shell::kEInvalidArg);
}

TEST(ShellFolders, SpecialFolderPathCreatesOnRequest) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "shell_test_create";
    // A folder left by a run that was cut short would make the check for a missing folder fail.
    std::filesystem::remove_all(root);
    ScopedEnv data("XDG_DATA_HOME", (root / "share").c_str());
    char16_t path[shell::kMaxPath] = {};
    ASSERT_NE(shell::SHGetSpecialFolderPathW(nullptr, path, shell::CSIDL_APPDATA, 0), 0);
    // With 0 as the last argument the call gives the path but leaves the disk alone.
    EXPECT_FALSE(std::filesystem::exists(root / "share"));
    // The parent is made here, so just the last level, share, is left for the call to create.
    std::filesystem::create_directories(root);
    ASSERT_NE(shell::SHGetSpecialFolderPathW(nullptr, path, shell::CSIDL_APPDATA, 1), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root / "share"));
    std::filesystem::remove_all(root);
}

TEST(ShellFolders, Shell32RecordOffersBothCalls) {
    platform::module::HMODULE module = platform::module::LoadLibraryW(u"shell32.dll");
    ASSERT_NE(module, nullptr);
    // The address must be that of the function itself, so a caller that looks it up by name runs
    // the same code as one that is linked to it.
    EXPECT_EQ(platform::module::GetProcAddress(module, "SHGetFolderPathW"),
              reinterpret_cast<platform::module::FARPROC>(&shell::SHGetFolderPathW));
    EXPECT_EQ(platform::module::GetProcAddress(module, "SHGetSpecialFolderPathW"),
              reinterpret_cast<platform::module::FARPROC>(&shell::SHGetSpecialFolderPathW));
    platform::module::FreeLibrary(module);
}

TEST(CurrentDirectory, SizeRulesOfTheWin32Call) {
    const std::u16string cwd = platform::os::FromSystemPath(std::filesystem::current_path().string());
    char16_t buffer[4096];
    // On success the result is the length without the terminator; on a short buffer it is the size
    // to allocate, one more.
    EXPECT_EQ(platform::os::GetCurrentDirectoryW(4096, buffer), cwd.size());
    EXPECT_EQ(std::u16string(buffer), cwd);
    // Too small: the size needed, terminator included.
    EXPECT_EQ(platform::os::GetCurrentDirectoryW(static_cast<std::uint32_t>(cwd.size()), buffer), cwd.size() + 1);
    // Size 0 with a null buffer is the way to ask for the size before allocating.
    EXPECT_EQ(platform::os::GetCurrentDirectoryW(0, nullptr), cwd.size() + 1);
}

TEST(StringResources, LoadStringCutsAndTerminates) {
    static const char16_t kText[] = u"Example";
    // The size is in bytes: seven characters of two bytes make 14, with the terminator left out,
    // so LoadStringW has to add its own.
    ASSERT_TRUE(platform::resource::RegisterResource(platform::resource::kStringType, 9001, kText, 14));
    char16_t buffer[16] = {u'x'};
    EXPECT_EQ(platform::resource::LoadStringW(nullptr, 9001, buffer, 16), 7);
    EXPECT_EQ(std::u16string(buffer), u"Example");
    // Room for four characters gives three of text and the terminator, and the result counts the
    // three.
    EXPECT_EQ(platform::resource::LoadStringW(nullptr, 9001, buffer, 4), 3);
    EXPECT_EQ(std::u16string(buffer), u"Exa");
    EXPECT_EQ(platform::resource::LoadStringW(nullptr, 9002, buffer, 16), 0);
    // The buffer still held "Exa" from the call before, so a zero here shows that a missing string
    // empties the buffer.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(platform::resource::LoadStringW(nullptr, 9001, buffer, 0), 0);
}

} // namespace
