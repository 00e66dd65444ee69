/*
 * Moves, swaps and durably replaces files by name, lists folders, and holds the fault hooks that
 * file.cpp also consults. Engine paths become Linux paths through ToSystemPath, and system errors
 * become the thread's last error through SetError. The hooks share a set of atomics: setters
 * change them under one lock, while file calls read them without it. Each admitted call takes a
 * number within its kind, and a pause, stop or failure fires when that number equals the armed
 * one.
 */
#include "platform/os/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/file.h"
#include "platform/os/last_error.h"

namespace platform::os {

namespace {

// Bytes WriteFile may still write; a negative value means no limit.
std::atomic<std::int64_t> g_writeBudget{-1};
std::atomic<bool> g_exchangeAvailable{true};

// An index no count will reach, so comparing against it never fires. kNoStop does the same for
// kinds, whose values start at 0.
constexpr std::uint64_t kNoFault = std::numeric_limits<std::uint64_t>::max();
constexpr int kNoStop = -1;

// Setters take the lock; the armed path reads the atomics only.
std::mutex g_faultLock;
std::atomic<std::uint64_t> g_callCounts[kFileCallKinds];
// Static storage starts these at 0, which is a real index, so DisarmLocked has to run before the
// hooks are first switched on.
std::atomic<std::uint64_t> g_failAt[kFileCallKinds];
std::atomic<std::uint32_t> g_failError[kFileCallKinds];
std::atomic<int> g_stopKind{kNoStop};
std::atomic<std::uint64_t> g_stopAt{kNoFault};
std::atomic<bool> g_stopped{false};
std::atomic<int> g_pauseKind{kNoStop};
std::atomic<std::uint64_t> g_pauseAt{kNoFault};
std::atomic<void (*)()> g_pause{nullptr};

void DisarmLocked();

// Faults armed without a count start one, so no stale index fires.
void BeginArmingLocked() {
    // Already counting: keep the counts and the faults armed so far, so that several faults can be
    // combined.
    if (detail::g_fileFaultsOn.load())
        return;
    DisarmLocked();
    for (auto& count : g_callCounts)
        count.store(0);
}

// Leaves the call counts alone, so they can still be read after ClearFileFaults. The caller must
// hold g_faultLock.
void DisarmLocked() {
    for (std::size_t k = 0; k < kFileCallKinds; ++k) {
        g_failAt[k].store(kNoFault);
        g_failError[k].store(0);
    }
    g_stopKind.store(kNoStop);
    g_pauseKind.store(kNoStop);
    g_pauseAt.store(kNoFault);
    g_pause.store(nullptr);
    g_stopAt.store(kNoFault);
    g_stopped.store(false);
}

// The rename and exchange answers beyond the shared file errors.
void SetError(int e) {
    switch (e) {
    case EEXIST:
    case ENOTEMPTY:
        SetLastError(kErrorAlreadyExists);
        break;
    // These mean the kernel or file system does not offer the requested rename flag.
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        SetLastError(kErrorNotSupported);
        break;
    default:
        SetLastErrorFromErrno(e);
        break;
    }
}

#ifndef RENAME_NOREPLACE
// Stands in where the C library headers lack the name; the kernel interface fixes the value.
constexpr unsigned kRenameNoReplace = 1;
#else
constexpr unsigned kRenameNoReplace = RENAME_NOREPLACE;
#endif
#ifndef RENAME_EXCHANGE
constexpr unsigned kRenameExchange = 2;
#else
constexpr unsigned kRenameExchange = RENAME_EXCHANGE;
#endif

int Rename2(const std::string& from, const std::string& to, unsigned flags) {
#ifdef SYS_renameat2
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
#else
    (void)from;
    (void)to;
    (void)flags;
    // The same error a kernel without the call gives, so callers need just one fallback path.
    errno = ENOSYS;
    return -1;
#endif
}

// Syncing a folder makes the names in it durable, which syncing the file alone does not promise. A
// read-only descriptor is enough for fsync.
bool SyncPath(const std::string& path, bool directory) {
    if (!detail::AdmitFileCall(FileCallKind::Sync))
        return false;
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // errno is taken before close can overwrite it.
    if (!synced)
        SetError(errno);
    ::close(fd);
    return synced;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For /a.png the slash is at 0 and substr would give an empty string, so the root is named
    // outright; /home/u/a.png gives /home/u.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Resolved(const char16_t* path, std::string& out) {
    if (path == nullptr || *path == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // This is still empty for a valid-looking relative path when the working directory cannot be
    // read.
    out = ToSystemPath(path);
    if (out.empty()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    return true;
}

} // namespace

bool PathExists(const char16_t* path) {
    std::string p;
    if (!Resolved(path, p))
        return false;
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool MoveFileNoReplace(const char16_t* from, const char16_t* to) {
    std::string a;
    std::string b;
    if (!Resolved(from, a) || !Resolved(to, b))
        return false;
    // Counted as one Rename, even when the fallback below needs a link and an unlink.
    if (!detail::AdmitFileCall(FileCallKind::Rename))
        return false;
    if (Rename2(a, b, kRenameNoReplace) == 0)
        return true;
    // Other errors, such as an existing target, are final; only missing support for the flag leads
    // to the fallback.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        SetError(errno);
        return false;
    }
    // No flag support: a hard link never replaces either. Folders cannot be
    // linked; those are refused rather than moved unsafely.
    if (::link(a.c_str(), b.c_str()) != 0) {
        SetError(errno);
        return false;
    }
    if (::unlink(a.c_str()) != 0) {
        // The new name is taken back so the file is not left under both names. The error is saved
        // first because that second unlink may change errno.
        const int e = errno;
        ::unlink(b.c_str());
        SetError(e);
        return false;
    }
    return true;
}

bool ExchangeFiles(const char16_t* a, const char16_t* b) {
    std::string pa;
    std::string pb;
    if (!Resolved(a, pa) || !Resolved(b, pb))
        return false;
    // Checked before the hook, so an exchange that is switched off does not use up a Rename index.
    if (!g_exchangeAvailable.load()) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    if (!detail::AdmitFileCall(FileCallKind::Rename))
        return false;
    if (Rename2(pa, pb, kRenameExchange) == 0)
        return true;
    SetError(errno);
    return false;
}

// Makes three counted calls: Sync of the file, Rename, Sync of the folder. The content must be on
// disk before the name points to it, or a crash could leave the new name on incomplete data.
bool ReplaceFileDurably(const char16_t* from, const char16_t* to) {
    std::string a;
    std::string b;
    if (!Resolved(from, a) || !Resolved(to, b))
        return false;
    if (!SyncPath(a, false))
        return false;
    if (!detail::AdmitFileCall(FileCallKind::Rename))
        return false;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        SetError(errno);
        return false;
    }
    // When this sync fails the result is false although the rename has already happened, so false
    // does not prove that the old file is still in place.
    return SyncPath(FolderOf(b), true);
}

bool ListFolderFiles(const char16_t* folder, std::vector<std::u16string>& names) {
    names.clear();
    std::string p;
    if (!Resolved(folder, p))
        return false;
    DIR* dir = ::opendir(p.c_str());
    if (dir == nullptr) {
        SetError(errno);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st;
        // lstat keeps links out even when they point to regular files. An entry that disappears
        // between readdir and lstat is skipped, not treated as an error.
        if (name != "." && name != ".." && ::lstat((p + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(FromSystemPath(name));
    }
    ::closedir(dir);
    return true;
}

void SetAtomicExchangeAvailable(bool available) {
    g_exchangeAvailable.store(available);
}

void SetWriteByteBudget(std::int64_t bytes) {
    g_writeBudget.store(bytes);
}

void StartFileCallCount() {
    const std::lock_guard<std::mutex> lock(g_faultLock);
    // Switched off during the reset and on again last, so new calls bypass the hooks while the
    // state is half cleared. Faults armed earlier are dropped, so arm them after this call.
    detail::g_fileFaultsOn.store(false);
    DisarmLocked();
    for (auto& count : g_callCounts)
        count.store(0);
    detail::g_fileFaultsOn.store(true);
}

// A count of 5 means that indexes 0 to 4 were given out. Calls refused after a stop are not
// included.
std::uint64_t FileCallCount(FileCallKind kind) {
    return g_callCounts[static_cast<std::size_t>(kind)].load();
}

// The index counts from the start of counting, not from now: after 3 writes, index 2 has passed
// and will not fire.
void FailFileCall(FileCallKind kind, std::uint64_t index, std::uint32_t error) {
    const std::lock_guard<std::mutex> lock(g_faultLock);
    BeginArmingLocked();
    g_failError[static_cast<std::size_t>(kind)].store(error);
    // Stored after the error, so a call that sees the new index also finds its error code.
    g_failAt[static_cast<std::size_t>(kind)].store(index);
    detail::g_fileFaultsOn.store(true);
}

void StopAtFileCall(FileCallKind kind, std::uint64_t index) {
    const std::lock_guard<std::mutex> lock(g_faultLock);
    BeginArmingLocked();
    g_stopAt.store(index);
    // The kind is stored after the index, so a newly armed stop is not matched against an old
    // index.
    g_stopKind.store(static_cast<int>(kind));
    detail::g_fileFaultsOn.store(true);
}

void PauseAtFileCall(FileCallKind kind, std::uint64_t index, void (*pause)()) {
    const std::lock_guard<std::mutex> lock(g_faultLock);
    BeginArmingLocked();
    g_pause.store(pause);
    g_pauseAt.store(index);
    g_pauseKind.store(static_cast<int>(kind));
    detail::g_fileFaultsOn.store(true);
}

bool FileCallsStopped() {
    return g_stopped.load();
}

// The write budget and the exchange switch are separate settings and stay as they are.
void ClearFileFaults() {
    const std::lock_guard<std::mutex> lock(g_faultLock);
    detail::g_fileFaultsOn.store(false);
    DisarmLocked();
}

namespace detail {

// While this is false, AdmitFileCall lets calls through without counting them.
std::atomic<bool> g_fileFaultsOn{false};

bool AdmitArmedFileCall(FileCallKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    if (g_stopped.load()) {
        SetLastError(kErrorIoDevice);
        return false;
    }
    // fetch_add returns the value before the increment, so the first call is number 0 and no two
    // threads get the same number.
    const std::uint64_t n = g_callCounts[k].fetch_add(1);
    if (g_pauseKind.load() == static_cast<int>(kind) && g_pauseAt.load() == n)
        if (void (*pause)() = g_pause.load())
            pause();
    if (g_stopKind.load() == static_cast<int>(kind) && g_stopAt.load() == n) {
        // From here on, calls of all kinds are refused at the top of this function until the
        // faults are disarmed.
        g_stopped.store(true);
        SetLastError(kErrorIoDevice);
        return false;
    }
    // The count has already moved on, so only this one call fails and a retry gets the next
    // number.
    if (g_failAt[k].load() == n) {
        SetLastError(g_failError[k].load());
        return false;
    }
    return true;
}

std::uint32_t TakeWriteBudget(std::uint32_t want) {
    std::int64_t left = g_writeBudget.load();
    while (left >= 0) {
        const std::int64_t grant = left < want ? left : want;
        // A failed exchange reloads left and the grant is worked out again, so concurrent writers
        // cannot spend the same bytes twice. With 10 left and 16 wanted, 10 are granted and 0
        // remain; the budget stops at 0 and never turns negative, which would mean no limit.
        if (g_writeBudget.compare_exchange_weak(left, left - grant))
            return static_cast<std::uint32_t>(grant);
    }
    return want;
}

} // namespace detail

} // namespace platform::os
