#include "platform/os/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/file.h"
#include "platform/os/last_error.h"

namespace platform::os {

namespace {

std::atomic<std::int64_t> g_writeBudget{-1};
std::atomic<bool> g_exchangeAvailable{true};

void SetError(int e) {
    switch (e) {
    case ENOENT:
        SetLastError(kErrorFileNotFound);
        break;
    case ENOTDIR:
        SetLastError(kErrorPathNotFound);
        break;
    case EEXIST:
    case ENOTEMPTY:
        SetLastError(kErrorAlreadyExists);
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
        SetLastError(kErrorAccessDenied);
        break;
    case ENOSPC:
        SetLastError(kErrorDiskFull);
        break;
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        SetLastError(kErrorNotSupported);
        break;
    default:
        SetLastError(kErrorInvalidParameter);
        break;
    }
}

#ifndef RENAME_NOREPLACE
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
    errno = ENOSYS;
    return -1;
#endif
}

bool SyncPath(const std::string& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        SetError(errno);
    ::close(fd);
    return synced;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Resolved(const char16_t* path, std::string& out) {
    if (path == nullptr || *path == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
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
    if (Rename2(a, b, kRenameNoReplace) == 0)
        return true;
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
    if (!g_exchangeAvailable.load()) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    if (Rename2(pa, pb, kRenameExchange) == 0)
        return true;
    SetError(errno);
    return false;
}

bool ReplaceFileDurably(const char16_t* from, const char16_t* to) {
    std::string a;
    std::string b;
    if (!Resolved(from, a) || !Resolved(to, b))
        return false;
    if (!SyncPath(a, false))
        return false;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        SetError(errno);
        return false;
    }
    return SyncPath(FolderOf(b), true);
}

void SetAtomicExchangeAvailable(bool available) {
    g_exchangeAvailable.store(available);
}

void SetWriteByteBudget(std::int64_t bytes) {
    g_writeBudget.store(bytes);
}

namespace detail {

std::uint32_t TakeWriteBudget(std::uint32_t want) {
    std::int64_t left = g_writeBudget.load();
    while (left >= 0) {
        const std::int64_t grant = left < want ? left : want;
        if (g_writeBudget.compare_exchange_weak(left, left - grant))
            return static_cast<std::uint32_t>(grant);
    }
    return want;
}

} // namespace detail

} // namespace platform::os
