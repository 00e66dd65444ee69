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
    EXPECT_TRUE(ReadProcessMemory(source, out, sizeof(source)));
    EXPECT_STREQ(out, source);
    EXPECT_FALSE(ReadProcessMemory(reinterpret_cast<const void*>(std::uintptr_t{0x10}), out, 8));
    EXPECT_FALSE(ReadProcessMemory(nullptr, out, 8));
}

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_UNDER_SANITIZER 1
#endif
#endif

[[maybe_unused]] std::int32_t DivideByZero(void* zero) {
    volatile int divisor = *static_cast<int*>(zero);
    volatile int dividend = 7;
    return dividend / divisor;
}

[[maybe_unused]] std::int32_t ReadNull(void*) {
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
    EXPECT_EQ(result, -5);
    EXPECT_EQ(record.code, kExceptionAccessViolation);
    EXPECT_EQ(record.parameterCount, 2u);
    EXPECT_EQ(record.parameters[0], 0u) << "a read";
    EXPECT_EQ(record.parameters[1], 0x20u);
    EXPECT_EQ(record.address, record.rip);
    EXPECT_NE(record.rsp, 0u);

    int zero = 0;
    ASSERT_FALSE(RunGuarded(DivideByZero, &zero, &result, &record));
    EXPECT_EQ(record.code, kExceptionIntDivideByZero);
    EXPECT_EQ(record.parameterCount, 0u);

    // The guard is gone again and a later run is clean.
    EXPECT_TRUE(RunGuarded([](void*) -> std::int32_t { return 3; }, nullptr, &result, &record));
    EXPECT_EQ(result, 3);
#endif
}

} // namespace
