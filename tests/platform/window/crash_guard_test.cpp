/*
 * Runs small functions under a guard and checks that a processor fault in one comes back as a
 * false return and a filled record instead of ending the process. A body gets one void pointer,
 * and its return value reaches the caller through the result pointer when it finishes normally.
 * Under the address sanitizer the fault tests are skipped or left out, and the assembly divides
 * also need x86-64. The memory read is tested here as well: an address that cannot be read gives
 * false.
 */
#include "platform/os/crash_guard.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::os;

namespace {

TEST(CrashGuardTest, NormalBodyKeepsItsResult) {
    std::int32_t result = 0;
    CrashRecord record{};
    int argument = 20;
    EXPECT_TRUE(
        RunGuarded([](void* a) -> std::int32_t { return *static_cast<int*>(a) + 1; }, &argument, &result, &record));
    EXPECT_EQ(result, 21);
}

TEST(CrashGuardTest, ReadsOnlyReadableMemory) {
    const char source[] = "readable bytes";
    char out[sizeof(source)] = {};
    // The size includes the terminator, so the copy can be compared as a string.
    EXPECT_TRUE(ReadProcessMemory(source, out, sizeof(source)));
    EXPECT_STREQ(out, source);
    // The address is not null but lies in the lowest page, which a Linux process does not normally
    // have mapped, so a test for null alone would not catch it.
    EXPECT_FALSE(ReadProcessMemory(reinterpret_cast<const void*>(std::uintptr_t{0x10}), out, 8));
    EXPECT_FALSE(ReadProcessMemory(nullptr, out, 8));
}

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test has an #if of its own, because a compiler without __has_feature could not parse
// the call in the same condition.
#define ENGINE_UNDER_SANITIZER 1
#endif
#endif

[[maybe_unused]] std::int32_t DivideByZero(void* zero) {
    // Volatile operands keep the compiler from working out the division itself or dropping it, so
    // the processor really executes it.
    volatile int divisor = *static_cast<int*>(zero);
    volatile int dividend = 7;
    return dividend / divisor;
}

[[maybe_unused]] std::int32_t ReadNull(void*) {
    // A volatile address hides the constant from the compiler, which has to emit the load.
    volatile std::uintptr_t address = 0x20;
    return *reinterpret_cast<volatile int*>(address);
}

TEST(CrashGuardTest, FaultsBecomeRecords) {
#ifdef ENGINE_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer owns the fault signals";
#else
    CrashRecord record{};
    std::int32_t result = -5;
    ASSERT_FALSE(RunGuarded(ReadNull, nullptr, &result, &record));
    // The value from before the call is still there: a body that faults leaves the result alone.
    EXPECT_EQ(result, -5);
    EXPECT_EQ(record.code, kExceptionAccessViolation);
    EXPECT_EQ(record.parameterCount, 2u);
    EXPECT_EQ(record.parameters[0], 0u) << "a read";
    // The second parameter is the data address that was touched, while record.address is that of
    // the instruction.
    EXPECT_EQ(record.parameters[1], 0x20u);
    EXPECT_EQ(record.address, record.rip);
    EXPECT_NE(record.rsp, 0u);

    int zero = 0;
    ASSERT_FALSE(RunGuarded(DivideByZero, &zero, &result, &record));
    EXPECT_EQ(record.code, kExceptionIntDivideByZero);
    // The same record held two parameters from the read fault, so 0 shows that the count is
    // written anew.
    EXPECT_EQ(record.parameterCount, 0u);

    // The guard is gone again and a later run is clean.
    EXPECT_TRUE(RunGuarded([](void*) -> std::int32_t { return 3; }, nullptr, &result, &record));
    EXPECT_EQ(result, 3);
#endif
}

#if defined(__x86_64__) && !defined(ENGINE_UNDER_SANITIZER)
// Divides whose fault the processor raises for a quotient too large and for
// a divisor of zero alike; the divisor in a register or in memory, of each
// operand size.
std::int32_t IdivOverflowRegister(void*) {
    // The quotient would be 2147483648, one more than 32 signed bits hold. In C++ this division is
    // undefined, so it is written in assembly; cltd extends the sign of eax into edx, as idivl
    // divides the pair.
    std::int32_t eax = INT32_MIN;
    const std::int32_t divisor = -1;
    asm volatile("cltd\n\tidivl %1" : "+a"(eax) : "r"(divisor) : "rdx", "cc");
    return eax;
}

std::int32_t IdivOverflowMemory(void*) {
    std::int32_t eax = INT32_MIN;
    const std::int32_t divisor = -1;
    // The "m" constraint keeps the divisor in memory, so the instruction has another operand form
    // than the one above.
    asm volatile("cltd\n\tidivl %1" : "+a"(eax) : "m"(divisor) : "rdx", "cc");
    return eax;
}

std::int32_t IdivOverflow64(void*) {
    std::int64_t rax = INT64_MIN;
    const std::int64_t divisor = -1;
    asm volatile("cqto\n\tidivq %1" : "+a"(rax) : "r"(divisor) : "rdx", "cc");
    return static_cast<std::int32_t>(rax);
}

std::int32_t DivOverflowHighPart(void*) {
    // The dividend is edx:eax, here 1 × 2^32 + 0 = 4294967296; divided by 1 it does not fit the 32
    // bits of eax.
    std::uint32_t eax = 0, edx = 1;
    const std::uint32_t divisor = 1;
    asm volatile("divl %2" : "+a"(eax), "+d"(edx) : "r"(divisor) : "cc");
    return static_cast<std::int32_t>(eax);
}

std::int32_t IdivOverflow8(void*) {
    // The 8-bit form divides the whole of ax: -32768 by -1 is 32768, far outside -128 to 127.
    std::uint16_t ax = 0x8000;
    const std::uint8_t divisor = 0xFF;
    asm volatile("idivb %1" : "+a"(ax) : "q"(divisor) : "cc");
    return ax;
}

std::int32_t IdivByZeroMemory64(void*) {
    std::int64_t rax = 7;
    const std::int64_t divisor = 0;
    asm volatile("cqto\n\tidivq %1" : "+a"(rax) : "m"(divisor) : "rdx", "cc");
    return static_cast<std::int32_t>(rax);
}

std::int32_t DivByZeroRegister(void*) {
    std::uint32_t eax = 7, edx = 0;
    const std::uint32_t divisor = 0;
    asm volatile("divl %2" : "+a"(eax), "+d"(edx) : "r"(divisor) : "cc");
    return static_cast<std::int32_t>(eax);
}

TEST(CrashGuardTest, AnOverflowingDivideIsNoDivideByZero) {
    // Linux raises the same signal for both kinds of divide fault, so the signal alone cannot tell
    // which code to expect.
    const struct {
        const char* what;
        std::int32_t (*body)(void*);
        std::uint32_t code;
    } cases[] = {
        {"INT_MIN / -1, register", IdivOverflowRegister, kExceptionIntOverflow},
        {"INT_MIN / -1, memory", IdivOverflowMemory, kExceptionIntOverflow},
        {"INT64_MIN / -1", IdivOverflow64, kExceptionIntOverflow},
        {"unsigned quotient past 32 bits", DivOverflowHighPart, kExceptionIntOverflow},
        {"-32768 / -1, 8 bits", IdivOverflow8, kExceptionIntOverflow},
        {"by zero, memory", IdivByZeroMemory64, kExceptionIntDivideByZero},
        {"by zero, register", DivByZeroRegister, kExceptionIntDivideByZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrashRecord record{};
        std::int32_t result = 0;
        ASSERT_FALSE(RunGuarded(c.body, nullptr, &result, &record));
        EXPECT_EQ(record.code, c.code);
        EXPECT_EQ(record.parameterCount, 0u);
    }
}
#endif

} // namespace
