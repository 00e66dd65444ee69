#pragma once
// The process-wide millisecond clock, the choice of its source, and the
// stopwatches that measure on it.

#include <atomic>
#include <cstdint>

using TimeFunction = std::uint64_t (*)();

// Reads the current source; never goes backwards.
std::uint64_t GetTimeMs();
// Replaces the source (tests step time through it); returns the previous one.
TimeFunction SetTimeFunction(TimeFunction source);
TimeFunction GetTimeFunction();

// Widens a 32-bit reading against a word holding the last reading (low half)
// and the wrap count (high half); a smaller reading counts one wrap.
std::uint64_t WidenTime32(std::atomic<std::uint64_t>& word, std::uint32_t reading);

// The sources the clock chooses between.
std::uint64_t TickCountTime();   // 32-bit system tick, widened
std::uint64_t MultimediaTime();  // 32-bit multimedia time, widened
std::uint64_t TickCount64Time(); // 64-bit system tick

// Chooses the clock's source and raises the timer resolution when the
// hardware allows; the last instance to go restores the default source.
class CTimeSource {
public:
    explicit CTimeSource(bool skip = false);
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;
    ~CTimeSource();

    int Initialize(bool skip);

    static std::int32_t GetInstanceCount();
    static bool IsResolutionRaised();
    static std::uint32_t GetRaisedPeriod();
};

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual std::uint64_t Restart() = 0;
    virtual std::uint64_t GetElapsed() = 0;
    virtual std::uint64_t SetElapsed(std::uint64_t milliseconds) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

class CStopwatch : public ITimer {
public:
    CStopwatch();
    std::uint64_t Restart() override;
    std::uint64_t GetElapsed() override;
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override;
    void Pause() override;
    void Resume() override;

private:
    std::uint64_t m_start;
    std::uint64_t m_pausedAt = 0;
    std::uint32_t m_running = 1;
};

// Advances only when sampled: every reader sees the same time for a frame.
class CFrameStopwatch : public ITimer {
public:
    CFrameStopwatch();
    std::uint64_t Restart() override;
    std::uint64_t GetElapsed() override;
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override;
    void Pause() override;
    void Resume() override;
    virtual std::uint64_t Update();

private:
    std::uint64_t m_start;
    std::uint64_t m_sampled;
    std::uint64_t m_pausedAt = 0;
    std::uint32_t m_running = 1;
};

// Measures on another timer (not owned), or on the clock when given none, so
// that pausing the source pauses it as well.
class CLinkedStopwatch : public ITimer {
public:
    explicit CLinkedStopwatch(ITimer* source);
    std::uint64_t Restart() override;
    std::uint64_t GetElapsed() override;
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override;
    void Pause() override;
    void Resume() override;
    virtual ITimer* GetSource();

private:
    std::uint64_t Now() { return m_timeFunction(m_source); }

    std::uint64_t (*m_timeFunction)(ITimer* source);
    ITimer* m_source;
    std::uint64_t m_start;
    std::uint64_t m_pausedAt = 0;
    std::uint32_t m_running = 1;
};
