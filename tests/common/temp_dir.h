#pragma once
// One temporary folder per test process, shared by the tests of that
// process and removed at exit. Tests run as parallel processes, so each
// folder takes random digits after the caller's prefix.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testcommon {

// The folder is made on the first call; that call's prefix names it.
inline std::filesystem::path ProcessTempDir(const std::string& prefix) {
    struct Folder {
        std::filesystem::path path;
        explicit Folder(const std::string& prefix) {
            std::random_device random;
            path = std::filesystem::temp_directory_path() /
                   (prefix + std::to_string(random()) + "_" + std::to_string(random()));
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder(prefix);
    return folder.path;
}

} // namespace testcommon
