#include "platform/os/last_error.h"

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

} // namespace platform::os
