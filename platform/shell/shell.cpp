// Shell folders over the XDG base directories.
#include "platform/shell/shell.h"

#include <cstdlib>
#include <string>

#include "platform/os/file.h"

namespace platform::shell {
namespace {

// An XDG variable counts only when it holds an absolute path.
bool AppDataFolder(std::string& out) {
    // An unset, empty or relative XDG_DATA_HOME falls back to HOME, which must itself be absolute
    // or the lookup fails.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        out = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return false;
        out = std::string(home) + "/.local/share";
    }
    // Drops final separators, so "/data//" becomes "/data"; the size test keeps a lone "/" whole.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

bool CopyOut(const std::string& folder, char16_t* path) {
    const std::u16string text = platform::os::FromSystemPath(folder);
    // Measured in UTF-16 units after conversion. At most 259 fit, which leaves room for the
    // terminator, and a longer path fails with the buffer untouched.
    if (text.size() >= static_cast<std::size_t>(kMaxPath))
        return false;
    text.copy(path, text.size());
    path[text.size()] = 0;
    return true;
}

} // namespace

std::int32_t SHGetFolderPathW(void* window, std::int32_t folder, void* token, std::uint32_t flags, char16_t* path) {
    static_cast<void>(window);
    static_cast<void>(token);
    static_cast<void>(flags);
    // Only the low byte names the folder; flag bits above it are ignored. For example, 0x801A &
    // 0xFF is 26, CSIDL_APPDATA.
    if (path == nullptr || (folder & 0xFF) != CSIDL_APPDATA)
        return kEInvalidArg;
    std::string text;
    if (!AppDataFolder(text) || !CopyOut(text, path))
        return kEFail;
    return kSOk;
}

std::int32_t SHGetSpecialFolderPathW(void* window, char16_t* path, std::int32_t folder, std::int32_t create) {
    static_cast<void>(window);
    if (path == nullptr || (folder & 0xFF) != CSIDL_APPDATA)
        return 0;
    std::string text;
    if (!AppDataFolder(text) || !CopyOut(text, path))
        return 0;
    // A folder that already exists counts as success without a create call. When creation fails
    // the result is 0, though path has already been filled in.
    if (create != 0 && !platform::os::DirectoryExists(path) && !platform::os::CreateDirectory(path))
        return 0;
    return 1;
}

} // namespace platform::shell
