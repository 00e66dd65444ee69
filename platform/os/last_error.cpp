/*
 * Keeps one error code for each thread and translates errno values into that code's numbering, so
 * a failure on one thread does not overwrite what another is about to read.
 */
#include "platform/os/last_error.h"

#include <cerrno>

#include "platform/os/file.h"
#include "platform/os/file_replace.h"

namespace platform::os {

namespace {
thread_local std::uint32_t lastError = kErrorSuccess;
} // namespace

std::uint32_t GetLastError() {
    return lastError;
}

void SetLastError(std::uint32_t error) {
    lastError = error;
}

void SetLastErrorFromErrno(int e) {
    switch (e) {
    case ENOENT:
        SetLastError(kErrorFileNotFound);
        break;
    case ENOTDIR:
        SetLastError(kErrorPathNotFound);
        break;
    case EACCES:
    case EPERM:
    case EISDIR:
        SetLastError(kErrorAccessDenied);
        break;
    case EEXIST:
        SetLastError(kErrorFileExists);
        break;
    case ENOSPC:
        SetLastError(kErrorDiskFull);
        break;
    case EROFS:
        SetLastError(kErrorWriteProtect);
        break;
    // Any other value lands here, including 0, so call this only after a failure.
    default:
        SetLastError(kErrorInvalidParameter);
        break;
    }
}

} // namespace platform::os
