#pragma once
// File moves that never replace, an atomic exchange of two names, a durable
// replace, an existence test, a directory listing, and test hooks that make
// writes run out of disk space or make chosen file calls fail. Paths are
// engine paths as in file.h (found without ASCII case).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/last_error.h"

namespace platform::os {

inline constexpr std::uint32_t kErrorDiskFull = 112;
inline constexpr std::uint32_t kErrorIoDevice = 1117;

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

// The names of the regular files directly in folder (no links, no folders),
// in no particular order. False when the folder cannot be read.
bool ListFolderFiles(const char16_t* folder, std::vector<std::u16string>& names);

// Test hook: false makes ExchangeFiles answer kErrorNotSupported, as a file
// system without the exchange does.
void SetAtomicExchangeAvailable(bool available);

// Test hook: once bytes more bytes have been written, WriteFile fails with
// kErrorDiskFull (ENOSPC), as a full disk does. Negative turns it off.
void SetWriteByteBudget(std::int64_t bytes);

// The kinds of file calls that change the disk, as the fault hooks count them:
// a create or open for writing (and a new folder), a write (and a cut), a
// sync of a file or folder, a rename or replace, and a deletion.
enum class FileCallKind : std::uint8_t { Create, Write, Sync, Rename, Delete };
inline constexpr std::size_t kFileCallKinds = 5;

// Test hooks for file faults. StartFileCallCount zeroes the counts of every
// kind and arms nothing; from then on calls are counted across all threads
// until ClearFileFaults, which turns counting and every fault off.
void StartFileCallCount();
std::uint64_t FileCallCount(FileCallKind kind);
// The index-th call of kind (from 0, since StartFileCallCount) does nothing
// and fails with error. One such fault per kind; a new one replaces it.
void FailFileCall(FileCallKind kind, std::uint64_t index, std::uint32_t error);
// As if the process were killed at the index-th call of kind: that call and
// every later call that would change the disk do nothing and fail with
// kErrorIoDevice, until ClearFileFaults.
void StopAtFileCall(FileCallKind kind, std::uint64_t index);
bool FileCallsStopped();
// Before the index-th call of kind is made, pause runs on the calling thread,
// so that a test can stop the process right there and kill it for real.
void PauseAtFileCall(FileCallKind kind, std::uint64_t index, void (*pause)());
void ClearFileFaults();

namespace detail {
// How many of want bytes the budget lets through (all of them while off).
std::uint32_t TakeWriteBudget(std::uint32_t want);

bool AdmitArmedFileCall(FileCallKind kind);
extern std::atomic<bool> g_fileFaultsOn;
// False, with the last error set, when a fault hook fails this call.
inline bool AdmitFileCall(FileCallKind kind) {
    return !g_fileFaultsOn.load(std::memory_order_relaxed) || AdmitArmedFileCall(kind);
}
} // namespace detail

} // namespace platform::os
