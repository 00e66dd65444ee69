#pragma once
// The per-thread last error of the Windows-shaped layers: a function that
// fails sets it, and callers read it right after the call.

#include <cstdint>

namespace platform::os {

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorWriteProtect = 19; // a read-only file system
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorModNotFound = 126;
inline constexpr std::uint32_t kErrorProcNotFound = 127;

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
// Sets the last error that stands for the errno value e.
void SetLastErrorFromErrno(int e);

} // namespace platform::os
