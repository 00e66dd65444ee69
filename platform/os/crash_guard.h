#pragma once
// The crash guard: faults of the guarded thread (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE) are caught on an alternate stack, described in a fixed record and
// handed to a handler. Nothing here allocates once the guard is installed.

#include <cstddef>
#include <cstdint>

namespace platform::os {

inline constexpr std::uint32_t kExceptionAccessViolation = 0xC0000005u;
inline constexpr std::uint32_t kExceptionIllegalInstruction = 0xC000001Du;
inline constexpr std::uint32_t kExceptionIntDivideByZero = 0xC0000094u;
inline constexpr std::uint32_t kExceptionIntOverflow = 0xC0000095u;
inline constexpr std::uint32_t kCrashMaxParameters = 15;
inline constexpr std::size_t kCrashStackBytes = 128;

struct CrashRecord {
    std::uint32_t code;
    std::uint64_t address; // the faulting instruction
    std::uint32_t parameterCount;
    std::uint64_t parameters[kCrashMaxParameters]; // access violation: write flag, data address
    std::uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint32_t eflags;
    // The bytes at rsp when the fault was taken; stackReadable false when
    // they could not be read.
    bool stackReadable;
    std::uint8_t stack[kCrashStackBytes];
};

// Runs body on the calling thread under the guard: true with the body's
// result, or false with the fault's record when the body faulted (the body is
// then abandoned where it stood). A fault on any other thread meanwhile takes
// the system's default action. Not nestable.
bool RunGuarded(std::int32_t (*body)(void* argument), void* argument, std::int32_t* result, CrashRecord* record);

// Copies memory of this process without faulting; false when any byte of the
// range cannot be read.
bool ReadProcessMemory(const void* address, void* out, std::size_t size);

// Writes UTF-16 text to stderr as UTF-8 without allocating.
void WriteCrashText(const char16_t* text, std::size_t length);

} // namespace platform::os
