#include "core/time/clock.h"

#include "platform/time/time.h"

namespace {

std::atomic<std::uint64_t> tickCountWord{0};
std::atomic<std::uint64_t> multimediaWord{0};
std::atomic<TimeFunction> currentSource{&TickCountTime};

std::atomic<std::int32_t> instanceCount{0};
bool resolutionRaised = false;
std::uint32_t raisedPeriod = 0;

} // namespace

std::uint64_t WidenTime32(std::atomic<std::uint64_t>& word, std::uint32_t reading) {
    std::uint64_t old = word.load();
    for (;;) {
        std::uint64_t wraps = old >> 32;
        const std::uint32_t last = static_cast<std::uint32_t>(old);
        // A reading less than half the range behind the last one (or, after
        // a wrap, from before it) was taken before another thread's and
        // stored after it: it is late, not a wrap, and the clock stays.
        const std::uint32_t behind = last - reading;
        if (behind != 0 && behind < 0x80000000u && (reading < last || wraps != 0))
            return old;
        if (reading < last)
            ++wraps;
        const std::uint64_t next = (wraps << 32) | reading;
        if (word.compare_exchange_weak(old, next))
            return next;
    }
}

std::uint64_t TickCountTime() {
    return WidenTime32(tickCountWord, platform::time::GetTickCount());
}

std::uint64_t MultimediaTime() {
    return WidenTime32(multimediaWord, platform::time::TimeGetTime());
}

std::uint64_t TickCount64Time() {
    return platform::time::GetTickCount64();
}

std::uint64_t GetTimeMs() {
    return currentSource.load()();
}

TimeFunction SetTimeFunction(TimeFunction source) {
    return currentSource.exchange(source != nullptr ? source : &TickCountTime);
}

TimeFunction GetTimeFunction() {
    return currentSource.load();
}

CTimeSource::CTimeSource(bool skip) {
    Initialize(skip);
}

int CTimeSource::Initialize(bool skip) {
    if (++instanceCount != 1 || skip)
        return 1;
    platform::time::TimerCaps caps{};
    if (platform::time::GetTimerCaps(&caps) && caps.periodMin < 6) {
        raisedPeriod = caps.periodMin + 1;
        platform::time::TimeBeginPeriod(raisedPeriod);
        resolutionRaised = true;
        SetTimeFunction(&MultimediaTime);
        return 1;
    }
    // The 64-bit tick is looked up like an optional system export; only its
    // presence matters here, the clock calls it through its own wrapper.
    if (platform::time::LookupSystemTimeFunction("GetTickCount64") != nullptr)
        SetTimeFunction(&TickCount64Time);
    else
        SetTimeFunction(&TickCountTime);
    return 1;
}

CTimeSource::~CTimeSource() {
    if (--instanceCount != 0)
        return;
    if (resolutionRaised)
        platform::time::TimeEndPeriod(raisedPeriod);
    resolutionRaised = false;
    raisedPeriod = 0;
    SetTimeFunction(&TickCountTime);
}

std::int32_t CTimeSource::GetInstanceCount() {
    return instanceCount;
}

bool CTimeSource::IsResolutionRaised() {
    return resolutionRaised;
}

std::uint32_t CTimeSource::GetRaisedPeriod() {
    return raisedPeriod;
}

CStopwatch::CStopwatch() : m_start(GetTimeMs()) {}

std::uint64_t CStopwatch::Restart() {
    const std::uint64_t now = GetTimeMs();
    m_start = now;
    m_pausedAt = 0;
    m_running = 1;
    return now;
}

std::uint64_t CStopwatch::GetElapsed() {
    return (m_running != 0 ? GetTimeMs() : m_pausedAt) - m_start;
}

// A paused stopwatch is set against the time it was paused at: against now
// it would read below zero once the pause outlasted the time set.
std::uint64_t CStopwatch::SetElapsed(std::uint64_t milliseconds) {
    m_start = (m_running != 0 ? GetTimeMs() : m_pausedAt) - milliseconds;
    return m_start;
}

void CStopwatch::Pause() {
    if (m_running == 0)
        return;
    m_pausedAt = GetTimeMs();
    m_running = 0;
}

void CStopwatch::Resume() {
    if (m_running != 0)
        return;
    m_running = 1;
    m_start += GetTimeMs() - m_pausedAt;
}

CFrameStopwatch::CFrameStopwatch() : m_start(GetTimeMs()), m_sampled(m_start) {}

std::uint64_t CFrameStopwatch::Restart() {
    const std::uint64_t now = GetTimeMs();
    m_start = m_sampled = now;
    m_pausedAt = 0;
    m_running = 1;
    return now;
}

std::uint64_t CFrameStopwatch::Update() {
    m_sampled = GetTimeMs();
    return m_sampled;
}

std::uint64_t CFrameStopwatch::GetElapsed() {
    return (m_running != 0 ? m_sampled : m_pausedAt) - m_start;
}

std::uint64_t CFrameStopwatch::SetElapsed(std::uint64_t milliseconds) {
    m_start = (m_running != 0 ? m_sampled : m_pausedAt) - milliseconds;
    return m_start;
}

void CFrameStopwatch::Pause() {
    if (m_running == 0)
        return;
    m_pausedAt = GetTimeMs();
    m_running = 0;
}

void CFrameStopwatch::Resume() {
    if (m_running != 0)
        return;
    m_running = 1;
    const std::uint64_t now = GetTimeMs();
    m_start += now - m_pausedAt;
    // The start moved past the last sample: until the next Update, readers
    // see the time it was paused at instead of a reading below zero.
    m_sampled = now;
}

namespace {

std::uint64_t ReadSource(ITimer* source) {
    return source->GetElapsed();
}

std::uint64_t ReadClock(ITimer*) {
    return GetTimeMs();
}

} // namespace

CLinkedStopwatch::CLinkedStopwatch(ITimer* source)
    : m_timeFunction(source != nullptr ? &ReadSource : &ReadClock), m_source(source), m_start(Now()) {}

std::uint64_t CLinkedStopwatch::Restart() {
    const std::uint64_t now = Now();
    m_start = now;
    m_pausedAt = 0;
    m_running = 1;
    return now;
}

std::uint64_t CLinkedStopwatch::GetElapsed() {
    return (m_running != 0 ? Now() : m_pausedAt) - m_start;
}

std::uint64_t CLinkedStopwatch::SetElapsed(std::uint64_t milliseconds) {
    m_start = (m_running != 0 ? Now() : m_pausedAt) - milliseconds;
    return m_start;
}

void CLinkedStopwatch::Pause() {
    if (m_running == 0)
        return;
    m_pausedAt = Now();
    m_running = 0;
}

void CLinkedStopwatch::Resume() {
    if (m_running != 0)
        return;
    m_running = 1;
    m_start += Now() - m_pausedAt;
}

ITimer* CLinkedStopwatch::GetSource() {
    return m_source;
}
