/*
 * Keeps a linked list of modules held in memory, next to one plug-in library that reports thread
 * starts and ends, and answers module lookups from the system first and from the list second. The
 * functions share a single RegistryState. InitializeModuleRegistry makes its lock, AddModuleRecord
 * appends records, and ShutdownModuleRegistry runs detach calls and cleanups before releasing the
 * images. Thread notices go from the plug-in through DispatchDllMain to NotifyModules, which calls
 * the records' entry points. Code that resolves kernel32 names through MemGetProcAddress receives
 * the Mem functions and so sees the listed modules too.
 */
#include "core/system/module_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "core/system/ansi_text.h"
#include "core/threads/lock.h"
#include "platform/os/last_error.h"
#include "platform/time/time.h"

namespace {

void SleepMilliseconds(std::uint32_t milliseconds) {
    platform::time::Sleep(milliseconds);
}

// The plug-in handle and the thread count are atomic because DispatchDllMain uses them without
// taking the lock; the record list relies on the lock instead. InitializeModuleRegistry resets the
// error routine but not the sleep routine, so a replaced sleep survives it.
struct RegistryState {
    ModuleRecord* modules = nullptr;
    std::atomic<HMODULE> plugin{nullptr};
    std::atomic<std::int32_t> threadCount{0};
    void (*setLastError)(std::uint32_t) = &platform::os::SetLastError;
    CCriticalSection* lock = nullptr;
    void (*sleep)(std::uint32_t) = &SleepMilliseconds;
};

// Built on first use, so code that runs during static initialisation can already call in.
RegistryState& State() {
    static RegistryState state;
    return state;
}

void SetError(std::uint32_t error) {
    State().setLastError(error);
}

// Tolerates use before initialisation and after shut-down, when there is no lock.
class RegistryGuard {
public:
    // The pointer is copied so that the destructor unlocks the same object that was locked here,
    // whatever State().lock holds by then.
    RegistryGuard() : m_lock(State().lock) {
        if (m_lock)
            m_lock->Lock();
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
    ~RegistryGuard() {
        if (m_lock)
            m_lock->Unlock();
    }

private:
    CCriticalSection* m_lock;
};

// Gives both separators and both letter cases one form for SameName. Letters outside the ranges
// below are compared exactly.
char16_t Fold(char16_t c) {
    if (c == u'\\')
        return u'/';
    // Upper and lower case lie 0x20 apart here: 0xC9 becomes 0xE9. 0xD7 is the multiplication
    // sign, and adding 0x20 would make it equal to the division sign 0xF7.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0xFF21 && c <= 0xFF3A) // full-width letters
        return static_cast<char16_t>(c + 0x20);
    return c;
}

// Compares without letter case and treats both separators alike.
bool SameName(std::u16string_view a, const char16_t* b, std::size_t bCapacity) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        // The record's array may be filled to the end without a terminator, so the capacity is
        // tested before the unit is read.
        if (i >= bCapacity || b[i] == 0 || Fold(a[i]) != Fold(b[i]))
            return false;
    }
    // The record's name must end here as well; otherwise "core" would match "core.dll".
    return i == bCapacity || b[i] == 0;
}

// Stops at the capacity when there is no terminator, so a completely filled array is measured
// without reading past it.
std::size_t TextLength(const char16_t* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n])
        ++n;
    return n;
}

struct Replacement {
    const char* name;
    FARPROC routine;
};

template <class F> FARPROC Fn(F f) {
    return reinterpret_cast<FARPROC>(f);
}

// GetProcAddress is itself replaced, so a pointer obtained through MemGetProcAddress keeps giving
// out these routines for further lookups.
const Replacement kReplacements[] = {
    {"GetModuleHandleA", Fn(&MemGetModuleHandleA)},     {"GetModuleHandleW", Fn(&MemGetModuleHandleW)},
    {"GetModuleFileNameA", Fn(&MemGetModuleFileNameA)}, {"GetModuleFileNameW", Fn(&MemGetModuleFileNameW)},
    {"GetProcAddress", Fn(&MemGetProcAddress)},         {"", nullptr},
};

// Reading byte by byte needs no alignment and gives the little-endian value of the image on any
// host.
std::uint16_t ModuleU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ModuleU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The flags are tested before the header is read. System-loaded modules are among those refused,
// since the system's loader calls their entry points itself.
platform::module::EntryPoint EntryOf(const ModuleRecord& record) {
    if (record.flags & kModuleNoEntryCalls)
        return nullptr;
    return FindDllEntryPoint(record.imageBase);
}

} // namespace

platform::module::EntryPoint FindDllEntryPoint(const void* imageBase) {
    const std::uint8_t* pe = FindPeHeader(imageBase);
    if (!pe)
        return nullptr;
    constexpr std::uint16_t kDllBit = 0x2000;
    // The optional header starts 24 bytes after the PE signature's start: 4 for the signature and
    // 20 for the file header. Offset 16 in it holds the entry point and 56 the image size; the
    // characteristics sit at 22.
    const std::uint32_t entry = ModuleU32(pe + 24 + 16);
    const std::uint32_t imageSize = ModuleU32(pe + 24 + 56);
    // An entry of 0 means that the DLL has no entry point, and one at or past the image size would
    // point outside the image.
    if (!(ModuleU16(pe + 22) & kDllBit) || entry == 0 || entry >= imageSize)
        return nullptr;
    auto* base = static_cast<std::uint8_t*>(const_cast<void*>(imageBase));
    return reinterpret_cast<platform::module::EntryPoint>(base + entry);
}

int InitializeModuleRegistry() {
    RegistryState& s = State();
    s.modules = nullptr;
    s.plugin = nullptr;
    s.threadCount = 0;
    s.setLastError = &platform::os::SetLastError;
    // A lock that already exists is kept, so a repeated call does not replace one that another
    // thread may be using.
    if (!s.lock)
        s.lock = new CCriticalSection;
    return 1;
}

// The plug-in goes first, because its notices walk the records that are freed afterwards.
int ShutdownModuleRegistry() {
    RegistryState& s = State();
    if (HMODULE plugin = s.plugin.load()) {
        // Threads still attached may be inside the plug-in: give them one
        // chance to leave before it is unloaded.
        if (s.threadCount.load() > 0)
            s.sleep(500);
        platform::module::FreeLibrary(plugin);
        s.plugin = nullptr;
        s.threadCount = 0;
    }
    if (!s.modules) {
        delete s.lock;
        s.lock = nullptr;
        return 1;
    }
    CCriticalSection* lock = s.lock;
    if (lock)
        lock->Lock();
    for (ModuleRecord* record = s.modules; record;) {
        // The entry point's code lies in the image, so the detach call has to come before the
        // image is released below. The cleanups run in between, while the image is still in place.
        if (platform::module::EntryPoint entry = EntryOf(*record))
            entry(record->imageBase, platform::module::kProcessDetach, nullptr);
        for (ModuleCleanup* c = record->cleanups; c;) {
            // The link is read before the node is deleted; the record loop does the same with its
            // own link.
            ModuleCleanup* next = c->next;
            if (c->routine)
                c->routine(c->argument);
            delete c;
            c = next;
        }
        if (record->flags & kModuleSystemLoaded)
            platform::module::FreeLibrary(static_cast<HMODULE>(record->imageBase));
        else
            platform::module::FreeImage(record->imageBase);
        ModuleRecord* next = record->next;
        delete record;
        record = next;
    }
    s.modules = nullptr;
    // Cleared before the lock is unlocked and deleted, so that a RegistryGuard made from now on
    // finds no lock instead of a dying one.
    s.lock = nullptr;
    if (lock) {
        lock->Unlock();
        delete lock;
    }
    return 1;
}

int LoadPluginDll(const char16_t* path) {
    if (!path || path[0] != u'/') {
        SetError(platform::os::kErrorModNotFound);
        return 0;
    }
    HMODULE module = platform::module::LoadLibraryW(path);
    if (!module)
        return 0;
    if (RegisterPlugin(module))
        return 1;
    // RegisterPlugin takes the handle over only when it succeeds, so a refused library is released
    // here.
    platform::module::FreeLibrary(module);
    return 0;
}

int RegisterPlugin(HMODULE module) {
    auto set =
        reinterpret_cast<SetDllMainDispatcherRoutine>(platform::module::GetProcAddress(module, "SetDLLMainDispatcher"));
    if (!set)
        return 0;
    // The dispatcher is handed over before the handle is stored. A notice that arrives in between
    // does not match the stored plug-in, and DispatchDllMain answers it with 0.
    if (set(&DispatchDllMain) == 0)
        return 0;
    RegistryState& s = State();
    // The exchange makes the new plug-in current in one step, and only then is the former one
    // released.
    if (HMODULE previous = s.plugin.exchange(module))
        platform::module::FreeLibrary(previous);
    // The old count belonged to the threads of the previous plug-in.
    s.threadCount = 0;
    return 1;
}

int DispatchDllMain(void* module, std::uint32_t reason) {
    RegistryState& s = State();
    // The null test is needed on its own: with no plug-in registered the stored handle is null
    // too, and a null module would match it.
    if (!module || module != static_cast<void*>(s.plugin.load()))
        return 0;
    if (reason == platform::module::kThreadAttach) {
        ++s.threadCount;
        NotifyModules(reason);
    } else if (reason == platform::module::kThreadDetach) {
        --s.threadCount;
        NotifyModules(reason);
    }
    // Other reasons are accepted without any action.
    return 1;
}

// The lock is held during the entry-point calls, so AddModuleRecord cannot change the list while
// it is being walked.
void NotifyModules(std::uint32_t reason) {
    RegistryGuard guard;
    for (ModuleRecord* record = State().modules; record; record = record->next)
        if (platform::module::EntryPoint entry = EntryOf(*record))
            entry(record->imageBase, reason, nullptr);
}

// The system's answer wins over the list, and in the list the record added first wins. A null name
// is put to the system alone. The outcome goes to the caller's variable; the Mem functions turn it
// into the last error.
HMODULE FindModule(const char16_t* name, std::uint32_t* error) {
    RegistryGuard guard;
    HMODULE found = platform::module::GetModuleHandleW(name);
    if (!found && name) {
        const std::u16string_view text(name);
        // A name with a separator is made a full path and compared with the records' full paths; a
        // bare name is compared with their file names.
        if (text.find_first_of(u"\\/") != std::u16string_view::npos) {
            const std::u16string full = platform::module::GetFullPathName(text);
            if (full.size() < 2048)
                for (ModuleRecord* r = State().modules; r && !found; r = r->next)
                    if (SameName(full, r->fullPath, kModuleFullPathLength))
                        found = static_cast<HMODULE>(r->imageBase);
        } else {
            for (ModuleRecord* r = State().modules; r && !found; r = r->next)
                if (SameName(text, r->fileName, kModuleFileNameLength))
                    found = static_cast<HMODULE>(r->imageBase);
        }
    }
    if (error)
        *error = found ? platform::os::kErrorSuccess : platform::os::kErrorModNotFound;
    return found;
}

HMODULE MemGetModuleHandleA(const char* name) {
    std::uint32_t error = 0;
    HMODULE found = nullptr;
    // Null is passed on as null, because it asks for the program itself and not for a module with
    // an empty name.
    if (!name) {
        found = FindModule(nullptr, &error);
    } else {
        const std::u16string wide = AnsiToWideString(name);
        found = FindModule(wide.c_str(), &error);
    }
    // Set after the lookup, so that system calls made on the way cannot overwrite it; a hit sets
    // success.
    SetError(error);
    return found;
}

HMODULE MemGetModuleHandleW(const char16_t* name) {
    std::uint32_t error = 0;
    HMODULE found = FindModule(name, &error);
    SetError(error);
    return found;
}

std::uint32_t MemGetModuleFileNameW(HMODULE module, char16_t* buffer, std::uint32_t size) {
    if (!buffer || size == 0) {
        SetError(platform::os::kErrorSuccess);
        return 0;
    }
    RegistryGuard guard;
    buffer[0] = 0;
    bool found = platform::module::GetModuleFileNameW(module, buffer, size) != 0;
    if (!found) {
        // Drops whatever the failed system call may have left, so an unknown module gives empty
        // text and length 0.
        buffer[0] = 0;
        for (ModuleRecord* r = State().modules; r && !found; r = r->next) {
            if (r->imageBase != static_cast<void*>(module))
                continue;
            // One unit is kept for the terminator: with size 10 at most 9 units are copied, and a
            // longer path is cut.
            const std::size_t n = std::min<std::size_t>(TextLength(r->fullPath, kModuleFullPathLength), size - 1);
            std::memcpy(buffer, r->fullPath, n * sizeof(char16_t));
            buffer[n] = 0;
            found = true;
        }
    }
    SetError(found ? platform::os::kErrorSuccess : platform::os::kErrorModNotFound);
    return static_cast<std::uint32_t>(TextLength(buffer, size));
}

std::uint32_t MemGetModuleFileNameA(HMODULE module, char* buffer, std::uint32_t size) {
    if (!buffer || size == 0) {
        SetError(platform::os::kErrorSuccess);
        return 0;
    }
    char16_t wide[2048];
    const std::uint32_t length = MemGetModuleFileNameW(module, wide, 2048);
    // Saved at once and set again at the end, since the conversions in between may change the last
    // error.
    const std::uint32_t error = platform::os::GetLastError();
    // Converted character by character so that a cut never splits a
    // double-byte character.
    std::size_t used = 0;
    for (std::uint32_t i = 0, step = 1; i < length; i += step) {
        // A surrogate pair is converted in one call, because neither half is a character by
        // itself.
        const bool pair = i + 1 < length && (wide[i] & 0xFC00) == 0xD800 && (wide[i + 1] & 0xFC00) == 0xDC00;
        step = pair ? 2 : 1;
        const std::string bytes = WideToAnsiString(std::u16string_view(wide + i, step));
        // With size 4 and 2 bytes used, a two-byte character would need 4 of the 3 bytes
        // available, so the text ends after 2.
        if (used + bytes.size() > size - 1)
            break;
        std::memcpy(buffer + used, bytes.data(), bytes.size());
        used += bytes.size();
    }
    buffer[used] = 0;
    SetError(error);
    return static_cast<std::uint32_t>(used);
}

FARPROC MemGetProcAddress(HMODULE module, const char* name) {
    const auto value = reinterpret_cast<std::uintptr_t>(name);
    // Values below 0x10000, or with the top bit set as ExportOrdinal makes them, are ordinals.
    // They must not reach strcmp as pointers and go straight to the system lookup.
    const bool isName = value >= 0x10000 && (static_cast<std::uint64_t>(value) >> 63) == 0;
    if (module && isName && module == GetKernel32Module()) {
        for (const Replacement* r = kReplacements; r->name[0]; ++r)
            if (std::strcmp(r->name, name) == 0) {
                SetError(platform::os::kErrorSuccess);
                return r->routine;
            }
    }
    return platform::module::GetProcAddress(module, name);
}

// For callers that need the list unchanged over several steps. Each call needs a matching
// UnlockModuleRegistry; without a lock both do nothing.
void LockModuleRegistry() {
    if (CCriticalSection* lock = State().lock)
        lock->Lock();
}

void UnlockModuleRegistry() {
    if (CCriticalSection* lock = State().lock)
        lock->Unlock();
}

void AddModuleRecord(ModuleRecord* record) {
    if (!record)
        return;
    RegistryGuard guard;
    // A link left in the record from earlier use would otherwise be followed as part of the list.
    record->next = nullptr;
    // Walking the links themselves lets an empty list and a filled one take the same path.
    // Appending keeps the records in the order they were added.
    ModuleRecord** tail = &State().modules;
    while (*tail)
        tail = &(*tail)->next;
    *tail = record;
}

std::int32_t GetAttachedThreadCount() {
    return State().threadCount.load();
}

HMODULE GetRegisteredPlugin() {
    return State().plugin.load();
}

// Null brings the real sleep back.
void SetModuleRegistrySleep(void (*sleep)(std::uint32_t milliseconds)) {
    State().sleep = sleep ? sleep : &SleepMilliseconds;
}
