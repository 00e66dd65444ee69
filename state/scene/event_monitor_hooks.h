#pragma once
// The event monitor's operations that the game scene's services and its
// character callback call. The monitor implements them; the scene hands out
// a null pointer while it has no monitor.

#include <cstdint>

class IEventMonitorHooks {
public:
    // The execute status bit that says skip mode is on.
    static constexpr std::uint16_t kExecuteStatusSkip = 0x20;

    virtual ~IEventMonitorHooks() = default;
    // The stop hook: resets the input monitors and drops the local-status
    // backup. Answers 1.
    virtual std::uint32_t ResetInput() = 0;
    // Posts script event 275 (the local status was restored). Answers 1.
    virtual std::uint32_t RaiseStatusRestored() = 0;
    // Stores the global status, then posts script event 274. Answers 1.
    virtual std::uint32_t StoreGlobalStatus() = 0;
    // The monitor's execute status word.
    virtual std::uint16_t GetExecuteStatus() const = 0;
};
