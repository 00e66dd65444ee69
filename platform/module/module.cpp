/*
 * Provides the Windows module calls on top of the dynamic linker. A module handle is the address
 * of a ModuleObject, which stands either for a table of the engine's own functions under a system
 * library's name or for a shared object opened with dlopen. One Loader owns these records, and its
 * mutex guards their lookup, reference counts and removal. LoadLibraryW adds references,
 * FreeLibrary drops them, and OnThreadNotice passes thread starts and ends to the entry points of
 * loaded libraries. The path functions work out which file a plugin name means, and the image
 * functions hand out executable memory under a mutex of their own.
 */
#include "platform/module/module.h"

#include "platform/text/utf8.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/audio/dsound.h"
#include "platform/gfx/d3d9.h"
#include "platform/net/winsock.h"
#include "platform/os/last_error.h"
#include "platform/os/thread_notice.h"
#include "platform/shell/launch.h"
#include "platform/shell/shell.h"
#include "platform/time/time.h"
#include "platform/wmformat/wm_runtime.h"

namespace platform::module {

// Callers hold the address of a record as their handle, so a record must stay where it is for as
// long as it is live.
struct ModuleObject {
    std::u16string name; // file name, as compared by GetModuleHandleW
    std::u16string path;
    void* dl = nullptr; // null for built-in records
    const ExportEntry* exports = nullptr;
    std::size_t exportCount = 0;
    bool permanent = false; // always loaded, never unloaded
    // For a shared object, the record goes away when this reaches 0. For a built-in one it only
    // decides whether GetModuleHandleW finds it.
    std::int32_t refs = 0;
    EntryPoint entry = nullptr;
    // File version of a built-in record (most and least significant words);
    // records without one answer none.
    std::uint32_t versionMs = 0;
    std::uint32_t versionLs = 0;
    bool hasVersion = false;
};

namespace {

// Folds ASCII letters only; other characters must match exactly.
char16_t FoldCase(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    return true;
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

// Cuts after the last slash of either kind, so "a\b/fx.dll" gives "fx.dll". A path ending in a
// slash gives an empty name. The result points into the caller's string.
std::u16string_view FileNamePart(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string Slashes(std::u16string_view path) {
    std::u16string p(path);
    std::replace(p.begin(), p.end(), u'\\', u'/');
    return p;
}

bool FileExists(const std::u16string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts and a folder does not. Exists uses
    // lstat instead and accepts the directory entry itself, even a link whose target is gone.
    return ::stat(platform::text::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::u16string& path) {
    struct stat st {};
    return ::lstat(platform::text::Utf16ToUtf8(path).c_str(), &st) == 0;
}

// Games come from a case-insensitive file system: when an absolute path does
// not exist exactly, each missing component is looked for without ASCII case.
std::u16string MatchNoCase(const std::u16string& absolute) {
    if (Exists(absolute))
        return absolute;
    std::u16string current;
    // Skips the leading slash, so the path must be absolute. An empty `current` stands for the
    // root.
    std::size_t start = 1;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find(u'/', start);
        if (end == std::u16string::npos)
            end = absolute.size();
        const std::u16string part = absolute.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        std::u16string next = current + u"/" + part;
        // The exact spelling wins over a scan of the folder. For "/games/Data/a.so" with only
        // "/games/data" on disk, "games" is taken as it is, "Data" is found as "data", and the
        // search goes on below "/games/data".
        if (!Exists(next)) {
            next.clear();
            if (DIR* dir = ::opendir(current.empty() ? "/" : platform::text::Utf16ToUtf8(current).c_str())) {
                while (dirent* entry = ::readdir(dir)) {
                    const std::u16string name = platform::text::Utf8ToUtf16(entry->d_name);
                    if (EqualNoCase(name, part)) {
                        next = current + u"/" + name;
                        // When several entries differ only in case, the first one the directory
                        // listing returns is taken.
                        break;
                    }
                }
                ::closedir(dir);
            }
            // One component without a match ends the search with an empty result.
            if (next.empty())
                return {};
        }
        current = next;
    }
    return current;
}

// Our own layers' functions under the system library's names.
template <class F> FARPROC Fn(F f) {
    // Drops the signature, as GetProcAddress does; a caller must cast the address back to the
    // function's real type before calling it.
    return reinterpret_cast<FARPROC>(f);
}

std::uint32_t Kernel32GetLastError() {
    return platform::os::GetLastError();
}
void Kernel32SetLastError(std::uint32_t e) {
    platform::os::SetLastError(e);
}

// Searched by exact, case-sensitive name. The loader's own calls are listed too, so a library that
// resolves them at run time reaches this layer. A name that is not listed fails with
// kErrorProcNotFound.
const ExportEntry kKernel32Exports[] = {
    {"FreeLibrary", Fn(&FreeLibrary)},
    {"GetLastError", Fn(&Kernel32GetLastError)},
    {"GetModuleFileNameW", Fn(&GetModuleFileNameW)},
    {"GetModuleHandleW", Fn(&GetModuleHandleW)},
    {"GetProcAddress", Fn(&GetProcAddress)},
    {"GetTickCount", Fn(&platform::time::GetTickCount)},
    {"GetTickCount64", Fn(&platform::time::GetTickCount64)},
    {"LoadLibraryW", Fn(&LoadLibraryW)},
    {"SetLastError", Fn(&Kernel32SetLastError)},
    {"Sleep", Fn(&platform::time::Sleep)},
};

const ExportEntry kShell32Exports[] = {
    {"SHGetFolderPathW", Fn(&platform::shell::SHGetFolderPathW)},
    {"SHGetSpecialFolderPathW", Fn(&platform::shell::SHGetSpecialFolderPathW)},
    {"ShellExecuteW", Fn(&platform::shell::ShellExecuteW)},
};

// The members are open to the functions below, which take the mutex themselves; FindBuiltin,
// IsLive and Release expect it to be held already.
class Loader {
public:
    static Loader& Instance() {
        static Loader* loader = new Loader; // lives to the process's end
        return *loader;
    }

    // Recursive because dlopen and dlclose run a library's constructors and destructors while the
    // lock is held, and those may call back into this API on the same thread.
    std::recursive_mutex mutex;
    ModuleObject program;
    ModuleObject kernel32;
    ModuleObject shell32;
    ModuleObject ws2_32;
    ModuleObject d3d9;
    ModuleObject dsound;
    ModuleObject wmvcore;
    // Held by pointer so that a record keeps its address, and with it the handle, when the vector
    // grows or another entry is erased.
    std::vector<std::unique_ptr<ModuleObject>> loaded; // shared objects
    // Set when the first library with an entry point loads and never cleared, so the thread
    // notifier is registered once.
    bool listening = false;

    // Matches the whole name, or a name without a dot once ".dll" is added, so "kernel32" and
    // "KERNEL32.DLL" find the same record. Folders are not stripped. A layer that reports itself
    // unavailable is passed over, and LoadLibraryW then tries the dynamic linker for that name.
    ModuleObject* FindBuiltin(std::u16string_view name) {
        for (ModuleObject* m : {&kernel32, &shell32, &ws2_32, &d3d9, &dsound, &wmvcore})
            if ((m != &d3d9 || platform::gfx::D3d9Available()) &&
                (m != &dsound || platform::audio::DsoundAvailable()) &&
                (m != &wmvcore || platform::wmformat::WmvcoreAvailable()))
                if (EqualNoCase(name, m->name) || (name.find(u'.') == std::u16string_view::npos &&
                                                   EqualNoCase(std::u16string(name) + u".dll", m->name)))
                    return m;
        return nullptr;
    }

    // Compares addresses and does not read through `p`, so a handle that was already freed can be
    // tested. Built-in records are live even with no references.
    bool IsLive(const void* p) {
        if (p == &program || p == &kernel32 || p == &shell32 || p == &ws2_32 || p == &d3d9 || p == &dsound ||
            p == &wmvcore)
            return true;
        return std::any_of(loaded.begin(), loaded.end(), [p](const auto& m) { return m.get() == p; });
    }

    // A built-in record is not in `loaded`, so it merely counts down. A shared object is closed
    // before the erase, because the erase destroys the record that holds its dlopen handle.
    void Release(ModuleObject* m) {
        if (--m->refs > 0)
            return;
        auto it = std::find_if(loaded.begin(), loaded.end(), [m](const auto& x) { return x.get() == m; });
        if (it != loaded.end()) {
            ::dlclose(m->dl);
            loaded.erase(it);
        }
    }

private:
    // The interface generation our layer stands in for, as version a.b.0.0.
    static void SetVersion(ModuleObject& m, std::uint32_t major, std::uint32_t minor) {
        // The major number goes into the upper 16 bits: version 9.0 is stored as 0x00090000.
        m.versionMs = major << 16 | minor;
        m.versionLs = 0;
        m.hasVersion = true;
    }

    Loader() {
        program.permanent = true;
        // A null name opens the main program, so symbols it exports can be looked up through its
        // handle.
        program.dl = ::dlopen(nullptr, RTLD_NOW);
        char buffer[4096];
        // readlink does not terminate the string, so the returned length is used. If it fails, the
        // program's path and name stay empty.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) {
            program.path = platform::text::Utf8ToUtf16(std::string_view(buffer, static_cast<std::size_t>(n)));
            program.name = std::u16string(FileNamePart(program.path));
        }
        kernel32.name = kernel32.path = u"kernel32.dll";
        // GetModuleHandleW finds a permanent record without a prior load, and FreeLibrary leaves
        // it alone.
        kernel32.permanent = true;
        kernel32.exports = kKernel32Exports;
        kernel32.exportCount = std::size(kKernel32Exports);
        shell32.name = shell32.path = u"shell32.dll";
        shell32.exports = kShell32Exports;
        shell32.exportCount = std::size(kShell32Exports);
        ws2_32.name = ws2_32.path = u"ws2_32.dll";
        ws2_32.exports = platform::net::Ws2Exports(&ws2_32.exportCount);
        d3d9.name = d3d9.path = u"d3d9.dll";
        d3d9.exports = platform::gfx::D3d9Exports(&d3d9.exportCount);
        SetVersion(d3d9, 9, 0);
        dsound.name = dsound.path = u"dsound.dll";
        dsound.exports = platform::audio::DsoundExports(&dsound.exportCount);
        SetVersion(dsound, 8, 0);
        wmvcore.name = wmvcore.path = u"wmvcore.dll";
        wmvcore.exports = platform::wmformat::WmvcoreExports(&wmvcore.exportCount);
    }
};

// Works in three steps: collect the targets under the lock, call them without it, then drop the
// extra references under it again.
void OnThreadNotice(void*, bool started) {
    Loader& loader = Loader::Instance();
    std::vector<ModuleObject*> targets;
    {
        std::lock_guard<std::recursive_mutex> lock(loader.mutex);
        for (const auto& m : loader.loaded)
            if (m->entry) {
                ++m->refs; // kept loaded while it is called
                targets.push_back(m.get());
            }
    }
    // Called without the loader's lock: an entry point may call back into the
    // engine, which takes locks of its own and may ask this layer again.
    for (ModuleObject* m : targets)
        m->entry(m, started ? kThreadAttach : kThreadDetach, nullptr);
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    // This may be the last reference. If a library with one reference is freed during the calls,
    // its count goes 1, 2, 1 and reaches 0 here, so it is unloaded only after its entry point has
    // returned.
    for (ModuleObject* m : targets)
        loader.Release(m);
}

void* Open(const std::u16string& name) {
    // RTLD_NOW makes a library with unresolved symbols fail at load and not at a later call;
    // RTLD_LOCAL keeps its symbols from satisfying those of other libraries.
    return ::dlopen(platform::text::Utf16ToUtf8(name).c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

// Tries the built-in records, then the path as given, then the same path with ".so" for ".dll". A
// success adds one reference that FreeLibrary must give back.
HMODULE LoadLibraryW(const char16_t* name) {
    if (!name || !*name) {
        platform::os::SetLastError(platform::os::kErrorModNotFound);
        return nullptr;
    }
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    const std::u16string text(name);
    if (ModuleObject* builtin = loader.FindBuiltin(text)) {
        ++builtin->refs;
        return builtin;
    }
    std::u16string path = Slashes(text);
    void* dl = Open(path);
    // For example, "plugins\fx.dll" is first opened as "plugins/fx.dll" and then as
    // "plugins/fx.so".
    if (!dl && EndsWithNoCase(path, u".dll")) {
        path = path.substr(0, path.size() - 4) + u".so";
        dl = Open(path);
    }
    if (!dl) {
        platform::os::SetLastError(platform::os::kErrorModNotFound);
        return nullptr;
    }
    // dlopen returns the same handle for an object that is already open, so two spellings of one
    // library share a record. Closing the extra open leaves one dlopen reference to each record,
    // which matches the single dlclose in Release.
    for (const auto& m : loader.loaded)
        if (m->dl == dl) {
            ::dlclose(dl); // the record already holds a reference
            ++m->refs;
            return m.get();
        }
    auto m = std::make_unique<ModuleObject>();
    m->dl = dl;
    m->refs = 1;
    link_map* map = nullptr;
    // The linker's own path is preferred, since a bare name may have been found through its search
    // folders. It is what GetModuleFileNameW reports.
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        m->path = platform::text::Utf8ToUtf16(map->l_name);
    else
        m->path = path;
    m->name = std::u16string(FileNamePart(m->path));
    m->entry = reinterpret_cast<EntryPoint>(::dlsym(dl, kEntryPointName));
    if (m->entry && !loader.listening) {
        platform::os::AddThreadNotifier(&OnThreadNotice, nullptr);
        loader.listening = true;
    }
    loader.loaded.push_back(std::move(m));
    return loader.loaded.back().get();
}

// Returns 0 only for a handle that is not live. Freeing a permanent module changes nothing and
// still succeeds.
int FreeLibrary(HMODULE module) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    if (!module || !loader.IsLive(module)) {
        platform::os::SetLastError(platform::os::kErrorInvalidHandle);
        return 0;
    }
    if (module->permanent)
        return 1;
    if (!module->dl) {
        // A built-in count stops at 0, so surplus calls cannot push it below and hide a later
        // load.
        if (module->refs > 0)
            --module->refs;
        return 1;
    }
    loader.Release(module);
    return 1;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    if (!module || !loader.IsLive(module)) {
        platform::os::SetLastError(platform::os::kErrorInvalidHandle);
        return nullptr;
    }
    // Ordinals come as small values or, in the engine's own form, with the top
    // bit set; neither is a name to read.
    const auto value = reinterpret_cast<std::uintptr_t>(name);
    // A null name falls under the first test as well. The values 7 and 0x8000000000000007 are both
    // refused here, before anything reads them as a string.
    if (value < 0x10000 || (static_cast<std::uint64_t>(value) >> 63) != 0) {
        platform::os::SetLastError(platform::os::kErrorProcNotFound);
        return nullptr;
    }
    FARPROC found = nullptr;
    if (module->dl) {
        found = reinterpret_cast<FARPROC>(::dlsym(module->dl, name));
    } else {
        const std::string_view wanted(name);
        for (std::size_t i = 0; i < module->exportCount; ++i)
            if (wanted == module->exports[i].name)
                found = module->exports[i].address;
    }
    if (!found)
        platform::os::SetLastError(platform::os::kErrorProcNotFound);
    return found;
}

// Adds no reference, so the handle is good only while someone else keeps the module loaded. A null
// name means the program itself.
HMODULE GetModuleHandleW(const char16_t* name) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    if (!name)
        return &loader.program;
    const std::u16string text = Slashes(name);
    // A built-in record that is neither permanent nor currently loaded is not reported, and the
    // search goes on among the shared objects.
    if (ModuleObject* builtin = loader.FindBuiltin(text))
        if (builtin->permanent || builtin->refs > 0)
            return builtin;
    // With a folder in the name the whole path must match; a bare name is compared with file names
    // alone. Either way "fx.dll" also finds a library loaded from "fx.so".
    const bool hasPath = text.find(u'/') != std::u16string::npos;
    std::u16string soName;
    if (EndsWithNoCase(text, u".dll"))
        soName = text.substr(0, text.size() - 4) + u".so";
    for (const auto& m : loader.loaded) {
        const std::u16string_view key = hasPath ? std::u16string_view(m->path) : std::u16string_view(m->name);
        if (EqualNoCase(key, text) || (!soName.empty() && EqualNoCase(key, soName)))
            return m.get();
    }
    if (!hasPath ? EqualNoCase(text, loader.program.name) : EqualNoCase(text, loader.program.path))
        return &loader.program;
    platform::os::SetLastError(platform::os::kErrorModNotFound);
    return nullptr;
}

std::uint32_t GetModuleFileNameW(HMODULE module, char16_t* buffer, std::uint32_t size) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    if (!module)
        module = &loader.program;
    if (!loader.IsLive(module)) {
        platform::os::SetLastError(platform::os::kErrorModNotFound);
        return 0;
    }
    if (!buffer || size == 0) {
        platform::os::SetLastError(platform::os::kErrorInsufficientBuffer);
        return 0;
    }
    const std::u16string& path = module->path;
    // `size` includes the terminator. A path of 10 characters fits into 11; with 10 only 9 are
    // copied, the terminator follows and 10 is returned. A result equal to `size` therefore means
    // that the path was cut.
    if (path.size() >= size) {
        std::copy_n(path.begin(), size - 1, buffer);
        buffer[size - 1] = 0;
        platform::os::SetLastError(platform::os::kErrorInsufficientBuffer);
        return size;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    platform::os::SetLastError(platform::os::kErrorSuccess);
    return static_cast<std::uint32_t>(path.size());
}

// Answers from the built-in records and reads no file. The folder is ignored, and either output
// may be null.
bool GetFileVersion(std::u16string_view path, std::uint32_t* mostSignificant, std::uint32_t* leastSignificant) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    const ModuleObject* m = loader.FindBuiltin(FileNamePart(path));
    if (m == nullptr || !m->hasVersion)
        return false;
    if (mostSignificant != nullptr)
        *mostSignificant = m->versionMs;
    if (leastSignificant != nullptr)
        *leastSignificant = m->versionLs;
    return true;
}

bool IsModuleHandle(const void* p) {
    Loader& loader = Loader::Instance();
    std::lock_guard<std::recursive_mutex> lock(loader.mutex);
    return p && loader.IsLive(p);
}

std::u16string GetFullPathName(std::u16string_view path) {
    std::u16string p = Slashes(path);
    // A relative path starts from the working directory, or from the root if that cannot be read.
    if (p.empty() || p[0] != u'/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            p = platform::text::Utf8ToUtf16(cwd) + u"/" + p;
        else
            p = u"/" + p;
    }
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find(u'/', start);
        if (end == std::u16string::npos)
            end = p.size();
        const std::u16string part = p.substr(start, end - start);
        // Works on the text alone, without asking the file system about links. A ".." at the root
        // is dropped. "/a/./b/../c/" keeps the parts a and c and, with its trailing slash
        // retained, becomes "/a/c/".
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string out;
    for (const auto& part : parts)
        out += u"/" + part;
    if (out.empty() || (!p.empty() && p.back() == u'/'))
        out += u"/";
    return out;
}

std::u16string ExecutableFolder() {
    // Read without the lock, because the path is set in the Loader's constructor and not changed
    // afterwards. "/opt/game/app" gives "/opt/game", and "/app" gives "/".
    const std::u16string& exe = Loader::Instance().program.path;
    const std::size_t slash = exe.find_last_of(u'/');
    return slash == std::u16string::npos || slash == 0 ? u"/" : exe.substr(0, slash);
}

std::u16string ResolvePluginPath(std::u16string_view name, std::u16string_view gameFolder) {
    if (name.empty())
        return {};
    // Folders and candidates are compared after the system resolves links, so
    // neither ".." nor a link leads out of the allowed folders.
    auto real = [](const std::u16string& p) -> std::u16string {
        // With a null buffer realpath allocates the result, which is freed below. A path that does
        // not exist gives an empty string.
        char* r = ::realpath(platform::text::Utf16ToUtf8(p).c_str(), nullptr);
        if (!r)
            return {};
        std::u16string out = platform::text::Utf8ToUtf16(r);
        ::free(r);
        return out;
    };
    std::vector<std::u16string> folders;
    // The game's folder comes first, so its copy of a plugin wins over one beside the executable.
    // A folder that does not resolve is left out.
    if (!gameFolder.empty())
        if (std::u16string f = real(GetFullPathName(gameFolder)); !f.empty())
            folders.push_back(f);
    if (std::u16string f = real(ExecutableFolder()); !f.empty())
        folders.push_back(f);
    auto inside = [&](const std::u16string& file) {
        for (const auto& f : folders) {
            // The closing slash makes the match end at a whole folder name: "/games/a/" does not
            // accept "/games/ab/fx.so". The root already ends in one.
            const std::u16string prefix = f == u"/" ? f : f + u"/";
            if (file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        return false;
    };
    const std::u16string given = Slashes(name);
    std::vector<std::u16string> candidates;
    auto addWithSo = [&](const std::u16string& p) {
        candidates.push_back(p);
        if (EndsWithNoCase(p, u".dll"))
            candidates.push_back(p.substr(0, p.size() - 4) + u".so");
    };
    // An absolute name is tried as it stands, but its file must still lie in one of the folders to
    // be returned.
    if (given[0] == u'/') {
        addWithSo(GetFullPathName(given));
    } else {
        for (const auto& f : folders)
            addWithSo(GetFullPathName(f + u"/" + given));
    }
    for (const auto& c : candidates) {
        const std::u16string found = MatchNoCase(c);
        if (found.empty() || !FileExists(found))
            continue;
        // The resolved path is both what is checked and what is returned, so the caller opens the
        // file itself and not the link that led to it.
        const std::u16string r = real(found);
        if (!r.empty() && inside(r))
            return r;
    }
    return {};
}

namespace {

std::mutex& ImageMutex() {
    static std::mutex m;
    return m;
}

std::map<void*, std::size_t>& Images() {
    // Maps the start of each image to its size, which munmap needs and FreeImage's caller does not
    // pass.
    static std::map<void*, std::size_t> images;
    return images;
}

} // namespace

void* AllocateImage(std::size_t size) {
    if (size == 0)
        return nullptr;
    // The pages start zeroed and are writable and executable from the beginning, so code can be
    // copied in and run without a change of protection.
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    std::lock_guard<std::mutex> lock(ImageMutex());
    Images()[p] = size;
    return p;
}

// Takes only the exact address AllocateImage returned. Null, an address inside an image or one
// already freed is not in the map and is ignored.
void FreeImage(void* image) {
    std::lock_guard<std::mutex> lock(ImageMutex());
    auto it = Images().find(image);
    if (it == Images().end())
        return;
    ::munmap(it->first, it->second);
    Images().erase(it);
}

} // namespace platform::module
