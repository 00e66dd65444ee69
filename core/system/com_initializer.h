#pragma once
// Counted COM initialisation. There is no COM here; the count is kept because
// callers pair the objects and the first and last of them mark when the
// process-wide COM state would begin and end.

#include <cstdint>

// Only the call that makes the count 1 initialises; the flag (multithreaded
// when non-zero) has no meaning without COM.
void InitializeCom(std::int32_t flag);
// The call that brings the count below 1 uninitialises and sets it to 0.
void UninitializeCom();

// The number of live initialisers, and how often the process-wide state was
// begun; for tests and reports.
std::int32_t GetComInitializerCount();
std::uint32_t GetComStartCount();
bool IsComInitialized();

class CComInitializer {
public:
    explicit CComInitializer(std::int32_t flag) { InitializeCom(flag); }
    CComInitializer(const CComInitializer&) = delete;
    CComInitializer& operator=(const CComInitializer&) = delete;
    ~CComInitializer() { UninitializeCom(); }
};
