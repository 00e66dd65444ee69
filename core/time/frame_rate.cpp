#include "core/time/frame_rate.h"

#include <algorithm>

#include "platform/time/time.h"

namespace {

constexpr std::uint64_t kOne = 1ull << 32; // one millisecond in 32.32
constexpr std::uint64_t kCatchUpLimitMs = 150;
// Advance's answer for a frame that goes on without a sleep.
constexpr std::uint64_t kNoSleep = ~0ull;

// A due time past the end of the clock stays at its end (never due) instead
// of wrapping round to a time already passed.
std::uint64_t LaterBy(std::uint64_t time, std::uint64_t delay) {
    return delay > ~std::uint64_t{0} - time ? ~std::uint64_t{0} : time + delay;
}

} // namespace

CFrameRateController::CFrameRateController() {
    ResetLocked();
}

void CFrameRateController::SystemSleep(void*, std::uint32_t milliseconds) {
    platform::time::Sleep(milliseconds);
}

void CFrameRateController::DoSleep(SleepFunction sleep, void* context, std::uint64_t milliseconds) {
    sleep(context, static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, 0xFFFFFFFEu)));
}

void CFrameRateController::SetFPS(std::uint64_t fps) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_target = fps;
    if (fps != 0)
        ResetLocked();
}

std::uint64_t CFrameRateController::GetFPS() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_target;
}

std::uint64_t CFrameRateController::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    return ResetLocked();
}

std::uint64_t CFrameRateController::ResetLocked() {
    const std::uint64_t now = GetTimeMs();
    // Rates outside 7 … 1000 would give steps of 0 ms or beyond the catch-up
    // limit; they are paced at the nearest valid rate. A target of 0 keeps the
    // period it had.
    if (m_target != 0)
        m_period = (1000 * kOne) / std::clamp<std::uint64_t>(m_target, 7, 1000);
    m_carry = 0;
    m_frameCount = 0;
    m_late = 0;
    m_skipped = 0;
    m_framesToSkip = 0;
    m_nextDue = now + (m_period >> 32);
    return now;
}

std::uint64_t CFrameRateController::MeasuredFPS() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_frameCount < 32)
        return 0;
    const std::uint64_t newest = m_frameTimes[(m_frameCount - 1) % 32];
    const std::uint64_t oldest = m_frameTimes[m_frameCount % 32];
    if (newest == oldest)
        return 0;
    return (31 * 1000 * kOne) / (newest - oldest);
}

std::uint32_t CFrameRateController::SkipCounter() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_skipped;
}

std::uint32_t CFrameRateController::IsLate() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_late;
}

std::uint64_t CFrameRateController::GetPeriod() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_period;
}

std::uint64_t CFrameRateController::GetFractionCarry() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_carry;
}

std::uint64_t CFrameRateController::GetNextDue() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nextDue;
}

std::uint32_t CFrameRateController::GetFramesToSkip() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_framesToSkip;
}

int CFrameRateController::SetSleepFunction(SleepFunction function, void* context) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleep = function != nullptr ? function : &SystemSleep;
    m_sleepContext = context;
    return 1;
}

void CFrameRateController::WaitNextFrame() {
    std::uint64_t sleep = 0;
    SleepFunction function = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sleep = Advance();
        function = m_sleep;
        context = m_sleepContext;
    }
    // A reset made meanwhile keeps its new schedule.
    if (sleep != kNoSleep)
        DoSleep(function, context, sleep);
}

std::uint64_t CFrameRateController::Advance() {
    const std::uint64_t now = GetTimeMs();
    m_frameTimes[m_frameCount % 32] = now;
    ++m_frameCount;

    if (m_framesToSkip > m_skipped) {
        ++m_skipped;
        if (m_skipped == m_framesToSkip) {
            m_nextDue = now + (m_period >> 32);
            m_carry = 0;
            m_skipped = 0;
            m_framesToSkip = 0;
            m_late = 0;
        }
        return kNoSleep;
    }
    if (m_target == 0)
        return kNoSleep;

    m_carry += m_period;
    const std::uint64_t step = m_carry >> 32;
    m_carry &= kOne - 1;

    if (m_nextDue >= now) {
        m_late = 0;
        const std::uint64_t wait = m_nextDue - now;
        m_nextDue += step;
        return wait;
    }
    if (m_nextDue + step >= now) {
        m_late = 0;
        m_nextDue += step;
        return 1;
    }
    const std::uint64_t lateness = std::min(now - m_nextDue, kCatchUpLimitMs);
    m_late = 1;
    m_skipped = 0;
    const std::uint64_t quotient = lateness / step;
    // At the limit, a step above half of it would give no frame to skip;
    // the schedule would then never be re-anchored and every later frame
    // would be late.
    if (quotient > 1)
        m_framesToSkip = static_cast<std::uint32_t>(quotient - 1);
    else
        m_framesToSkip = lateness == kCatchUpLimitMs ? 1 : 0;
    return 1;
}

CTimerScheduler::CTimerScheduler(ITimer* timer) : m_source(timer != nullptr ? timer : &m_own) {}

CTimerScheduler::~CTimerScheduler() = default;

void CTimerScheduler::SetTimeSource(ITimer* timer) {
    m_source = timer != nullptr ? timer : &m_own;
}

bool CTimerScheduler::AddAt(std::uint64_t id, std::uint64_t due, std::uint64_t period, std::uint64_t count,
                            ITimedCallback* callback) {
    if (count == 0)
        return false;
    m_entries.push_back(Entry{id, std::unique_ptr<ITimedCallback>(callback), due, period, count});
    return true;
}

bool CTimerScheduler::AddAfter(std::uint64_t id, std::uint64_t delay, std::uint64_t period, std::uint64_t count,
                               ITimedCallback* callback) {
    return AddAt(id, LaterBy(m_source->GetElapsed(), delay), period, count, callback);
}

bool CTimerScheduler::Cancel(std::uint64_t id) {
    // A timer cancelled earlier waits for the next pass to be erased; it is
    // not the one a second cancel means.
    for (Entry& e : m_entries) {
        if (e.id == id && e.count != 0) {
            e.count = 0;
            return true;
        }
    }
    return false;
}

void CTimerScheduler::Clear() {
    m_entries.clear();
}

void CTimerScheduler::Update() {
    if (m_entries.empty())
        return;
    const std::uint64_t t = m_source->GetElapsed();
    // By index: callbacks may append entries, which this walk visits too.
    for (std::size_t i = 0; i < m_entries.size();) {
        if (m_entries[i].count == 0) {
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (m_entries[i].due <= t) {
            ITimedCallback* callback = m_entries[i].callback.get();
            if (callback != nullptr)
                callback->Invoke();
            Entry& e = m_entries[i]; // the call may have grown the list
            e.due = LaterBy(e.due, e.period);
            if (e.count != kForever && e.count != 0)
                --e.count;
        }
        ++i;
    }
}
