#pragma once
// File moves that never replace, an atomic exchange of two names, a durable
// replace, an existence test, and a test hook that makes writes run out of
// disk space. Paths are engine paths as in file.h (found without ASCII case).

#include <cstdint>

namespace platform::os {

inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorNotSupported = 50;

// True when anything (file, folder, link) exists at the path.
bool PathExists(const char16_t* path);

// Renames from to to; fails with kErrorAlreadyExists when anything exists at
// to, even when it appears between the test and the move.
bool MoveFileNoReplace(const char16_t* from, const char16_t* to);

// Swaps the two names in one step. Fails with kErrorNotSupported when the
// file system offers no such exchange (the caller then has to do it itself).
bool ExchangeFiles(const char16_t* a, const char16_t* b);

// Syncs the file from, renames it over to (replacing it in one step) and
// syncs the folder of to, so that after a crash either the old or the new
// file is there, whole.
bool ReplaceFileDurably(const char16_t* from, const char16_t* to);

// Test hook: false makes ExchangeFiles answer kErrorNotSupported, as a file
// system without the exchange does.
void SetAtomicExchangeAvailable(bool available);

// Test hook: once bytes more bytes have been written, WriteFile fails with
// kErrorDiskFull (ENOSPC), as a full disk does. Negative turns it off.
void SetWriteByteBudget(std::int64_t bytes);

namespace detail {
// How many of want bytes the budget lets through (all of them while off).
std::uint32_t TakeWriteBudget(std::uint32_t want);
} // namespace detail

} // namespace platform::os
