#pragma once
// A test family: a handler whose body the test sets, run by a script at
// ".byte <family>, <sub-opcode>" with the current thread and its stack in
// place. The body receives the sub-opcode it was run with.

#include <cstdint>
#include <functional>

#include "commands/process/command_conventions.h"

namespace commandtest {

using TestFamilyBody = std::function<void(CSceneScriptProcess& process, std::int32_t* continueFlag, std::uint8_t sub)>;

inline TestFamilyBody& CurrentTestFamilyBody() {
    static TestFamilyBody body;
    return body;
}

inline std::uint32_t RunTestFamily(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t sub = FetchSubOpcode(process);
    if (CurrentTestFamilyBody())
        CurrentTestFamilyBody()(process, continueFlag, sub);
    return 1;
}

// Installs the body for the test's lifetime.
class ScopedTestFamily {
public:
    explicit ScopedTestFamily(TestFamilyBody body) { CurrentTestFamilyBody() = std::move(body); }
    ~ScopedTestFamily() { CurrentTestFamilyBody() = nullptr; }
    ScopedTestFamily(const ScopedTestFamily&) = delete;
    ScopedTestFamily& operator=(const ScopedTestFamily&) = delete;
};

} // namespace commandtest
