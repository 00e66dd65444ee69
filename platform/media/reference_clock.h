#pragma once
// The reference clock in 100-ns units. A real clock follows the monotonic
// system time and sets advise events from a worker thread; a stepped clock
// only moves when a test steps it, and each step sets the events that fell
// due, so timing tests run without sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/media_interfaces.h"
#include "platform/media/unknown_base.h"

namespace platform::media {

inline constexpr REFERENCE_TIME kUnitsPerMillisecond = 10000;
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

class CReferenceClock final : public CUnknown, public IReferenceClock {
public:
    // New clocks with one reference for the caller.
    static CReferenceClock* CreateSystem();
    static CReferenceClock* CreateStepped(REFERENCE_TIME start = 0);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT GetTime(REFERENCE_TIME* time) override;
    // E_POINTER without event or cookie; E_INVALIDARG when the sum is
    // negative or overflows. A time already reached sets the event at once.
    HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, platform::os::Event* event,
                       DWORD_PTR* cookie) override;
    // S_FALSE when the cookie is not pending (already fired or unknown).
    HRESULT Unadvise(DWORD_PTR cookie) override;

    bool IsStepped() const { return m_stepped; }
    // Stepped clocks only: moves forward (never back) and fires what fell due.
    void Step(REFERENCE_TIME delta);
    void StepTo(REFERENCE_TIME time);
    // Advises not yet fired.
    std::size_t PendingAdvises() const;
    // Waits until at least `count` advises are pending: a test's way to know
    // that a renderer is waiting before it steps.
    bool WaitForPendingAdvises(std::size_t count, std::uint32_t milliseconds);

private:
    struct Advise {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        platform::os::Event* event;
    };

    CReferenceClock(bool stepped, REFERENCE_TIME start);
    ~CReferenceClock() override;

    REFERENCE_TIME NowLocked() const;
    // Under the lock: sets and drops the advises due at `now`.
    void FireDueLocked(REFERENCE_TIME now);
    void WorkerLoop();

    const bool m_stepped;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    REFERENCE_TIME m_steppedTime;
    std::vector<Advise> m_advises;
    DWORD_PTR m_nextCookie = 1;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace platform::media
