// The real and the stepped reference clock.

#include "platform/media/reference_clock.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/os/sync.h"

namespace platform::media {
namespace {

// Tells time in 100-ns units and sets a caller's event once when an advised time arrives.
// AdviseTime queues the request in m_advises; on a real clock WorkerLoop sleeps until the earliest
// one is due, while on a stepped clock StepTo moves the time and fires on the caller's own thread.
// m_lock guards the list, the stepped time and the stop flag, and m_changed wakes both the worker
// and WaitForPendingAdvises.
REFERENCE_TIME MonotonicNow() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

} // namespace

CReferenceClock* CReferenceClock::CreateSystem() {
    auto* clock = new CReferenceClock(false, 0);
    clock->NonDelegatingAddRef();
    return clock;
}

CReferenceClock* CReferenceClock::CreateStepped(REFERENCE_TIME start) {
    auto* clock = new CReferenceClock(true, start);
    clock->NonDelegatingAddRef();
    return clock;
}

CReferenceClock::CReferenceClock(bool stepped, REFERENCE_TIME start)
    : CUnknown("CReferenceClock"), m_stepped(stepped), m_steppedTime(start) {
    // Started in the body, when the members the thread uses are already built. A stepped clock has
    // no thread to join later.
    if (!m_stepped)
        m_worker = std::thread([this] { WorkerLoop(); });
}

CReferenceClock::~CReferenceClock() {
    {
        // The worker holds the lock from its test of m_stopping until it waits, so a flag set
        // under the lock cannot slip in between and miss the wake-up.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

HRESULT CReferenceClock::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IReferenceClock)
        return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

REFERENCE_TIME CReferenceClock::NowLocked() const {
    return m_stepped ? m_steppedTime : MonotonicNow();
}

HRESULT CReferenceClock::GetTime(REFERENCE_TIME* time) {
    if (time == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *time = NowLocked();
    return S_OK;
}

HRESULT CReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, platform::os::Event* event,
                                    DWORD_PTR* cookie) {
    if (event == nullptr || cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    REFERENCE_TIME due = 0;
    // Base 50 with stream time -60 gives -10 and is refused, with the cookie left at 0.
    if (__builtin_add_overflow(baseTime, streamTime, &due) || due < 0)
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *cookie = m_nextCookie++;
        // Nothing is queued here, so a later Unadvise with this cookie returns S_FALSE.
        if (due <= NowLocked()) {
            event->Set();
            return S_OK;
        }
        // Only the pointer is kept: the event must live until it fires or Unadvise returns.
        m_advises.push_back({*cookie, due, event});
    }
    m_changed.notify_all();
    return S_OK;
}

HRESULT CReferenceClock::Unadvise(DWORD_PTR cookie) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it =
        std::find_if(m_advises.begin(), m_advises.end(), [&](const Advise& a) { return a.cookie == cookie; });
    if (it == m_advises.end())
        return S_FALSE;
    m_advises.erase(it);
    m_changed.notify_all();
    return S_OK;
}

// Events are set under the lock, so once Unadvise has returned the clock no longer touches that
// advise's event.
void CReferenceClock::FireDueLocked(REFERENCE_TIME now) {
    auto due = [now](const Advise& a) { return a.due <= now; };
    for (const Advise& a : m_advises) {
        if (due(a))
            a.event->Set();
    }
    m_advises.erase(std::remove_if(m_advises.begin(), m_advises.end(), due), m_advises.end());
}

void CReferenceClock::Step(REFERENCE_TIME delta) {
    if (delta <= 0)
        return;
    REFERENCE_TIME target = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // At 100, a step of 50 targets 150; a sum that overflows stops at the largest time. The
        // lock is dropped before StepTo, which takes it again.
        if (__builtin_add_overflow(m_steppedTime, delta, &target))
            target = std::numeric_limits<REFERENCE_TIME>::max();
    }
    StepTo(target);
}

void CReferenceClock::StepTo(REFERENCE_TIME time) {
    if (!m_stepped)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steppedTime = std::max(m_steppedTime, time);
        FireDueLocked(m_steppedTime);
    }
    m_changed.notify_all();
}

std::size_t CReferenceClock::PendingAdvises() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_advises.size();
}

bool CReferenceClock::WaitForPendingAdvises(std::size_t count, std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds),
                              [&] { return m_advises.size() >= count; });
}

void CReferenceClock::WorkerLoop() {
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_stopping) {
        FireDueLocked(MonotonicNow());
        if (m_advises.empty()) {
            m_changed.wait(guard);
            continue;
        }
        // The list is in order of arrival, not of due time, so the earliest has to be searched
        // for.
        REFERENCE_TIME first = m_advises.front().due;
        for (const Advise& a : m_advises)
            first = std::min(first, a.due);
        // Waits in slices of at most a second, so a far advise cannot overflow.
        const REFERENCE_TIME wait = std::min(first - MonotonicNow(), kUnitsPerSecond);
        // 25 units left wait 2500 ns. Zero or less means the advise fell due since the last pass,
        // and the loop fires it at once.
        if (wait > 0)
            m_changed.wait_for(guard, std::chrono::nanoseconds(wait * 100));
    }
}

} // namespace platform::media
