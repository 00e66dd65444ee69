#pragma once
// Run-time loading of libraries in the shape of the Windows loader.
//
// Shared objects are loaded with the system's dynamic loader. The system
// library names the engine asks for ("kernel32.dll", "shell32.dll",
// "ws2_32.dll") are answered by built-in module records, each with the table
// of functions our layers provide under that library's names. A ".dll" name
// that is no built-in record is tried as given and then with ".so" in place of
// ".dll".
//
// Linux has no DllMain: a loaded shared object that exports kEntryPointName is
// called with kThreadAttach and kThreadDetach on every thread that the thread
// layer starts and ends (see platform/os/thread_notice.h).
//
// Failing functions set the per-thread last error (platform/os/last_error.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::module {

struct ModuleObject;
using HMODULE = ModuleObject*;
using FARPROC = void (*)();

inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;
inline constexpr std::uint32_t kThreadAttach = 2;
inline constexpr std::uint32_t kThreadDetach = 3;

// The export a shared object provides to receive thread notices, with C linkage:
//   extern "C" int DllMain(void* module, std::uint32_t reason, void* reserved);
// module is the handle this layer gave out for the library.
inline constexpr char kEntryPointName[] = "DllMain";
using EntryPoint = int (*)(void* module, std::uint32_t reason, void* reserved);

// One function of a built-in module record.
struct ExportEntry {
    const char* name;
    FARPROC address;
};

// Loads a library, or adds a reference to one already loaded. Null on
// failure with last error 126.
HMODULE LoadLibraryW(const char16_t* name);
// Leaves one reference; the library is unloaded with its last one. 0 for a
// handle this layer did not give out.
int FreeLibrary(HMODULE module);
// Looks up an export by name; null with last error 127 when it is missing.
// Ordinals (values below 0x10000, or with the top bit set, in place of a
// name) are not offered.
FARPROC GetProcAddress(HMODULE module, const char* name);
// The handle of a loaded library without adding a reference; a null name
// gives the program's own module. Null with last error 126 when not loaded.
// "kernel32.dll" is always loaded.
HMODULE GetModuleHandleW(const char16_t* name);
// Writes the module's path (built-in records answer with their name) with a
// terminator, cut to the size; returns its length without the terminator, or
// the size with last error 122 when it was cut. 0 with last error 126 for a
// handle this layer did not give out, and 0 with last error 122 for size 0.
std::uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, std::uint32_t size);

// The file version of a system library, by its name or a path ending in it:
// only built-in records carry one ("d3d9.dll" 9.0.0.0, "dsound.dll" 8.0.0.0,
// while offered). False for every other file.
bool GetFileVersion(std::u16string_view path, std::uint32_t* mostSignificant, std::uint32_t* leastSignificant);

// True for handles this layer gave out and that are still valid. Safe on any
// pointer: it is only compared, never read.
bool IsModuleHandle(const void* p);

// The absolute form of a path: separators become '/', a relative path is taken
// from the working directory, "." and ".." are resolved by text.
std::u16string GetFullPathName(std::u16string_view path);

// Where the plug-in library named by a setting may be loaded from: a relative
// name is looked for in the game folder and then in the executable's folder;
// an absolute one must lie inside one of them. Names match files without ASCII
// case, and a ".dll" name also matches the same name with ".so". The answer is
// the absolute path of an existing file, or empty when the name is refused or
// not found. The library path of the system is never searched.
std::u16string ResolvePluginPath(std::u16string_view name, std::u16string_view gameFolder);

// The folder of the running executable, absolute, without a final separator.
std::u16string ExecutableFolder();

// Memory for images held in memory rather than loaded by the system loader;
// readable, writable and executable. Null when none is left.
void* AllocateImage(std::size_t size);
void FreeImage(void* image);

} // namespace platform::module
