#pragma once
// CSplitterDemuxer: a splitter's demultiplexing thread and its seeking
// object. The thread takes empty samples from the output pins, has the
// reader fill them, makes their times count from the last seek and delivers
// them. Seeks flush, reposition the reader and start the stream over.
//
// The thread is idle or running as the filter's state changes say; every
// change that needs the thread off the reader (a seek, Stop) sets it idle and
// waits, briefly, for it to say it has parked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/threads/lock.h"
#include "platform/media/base_filter.h"

class CMediaSplitter;
class IMediaReader;

enum DemuxState : std::uint32_t {
    DemuxState_None = 0,
    DemuxState_Stop = 1,
    DemuxState_Starting = 2,
    DemuxState_Idle = 4,
    DemuxState_Running = 5,
};

class CSplitterDemuxer : public platform::media::CUnknown, public IMediaSeeking {
public:
    CSplitterDemuxer(CMediaSplitter* filter, IMediaReader* reader, platform::media::CCritSec* lock);
    ~CSplitterDemuxer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // The filter's count: a seeking pointer handed out keeps the filter.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // S_OK once the thread is there and idle.
    HRESULT StartThread();
    // Ends the thread and waits for it. Must not be called with the filter
    // lock held while the thread may still want it.
    HRESULT StopThread();
    std::int64_t ToMediaTime(std::int64_t position);

    bool HasThread() const;
    DemuxState State() const { return static_cast<DemuxState>(m_state.load()); }
    // idle/starting → running, waking the thread when it waits.
    void SetRunning();
    // Sets idle and waits up to `milliseconds` for the thread to park; true
    // when it did.
    bool Idle(std::uint32_t milliseconds);
    // Forgets the positions of the last seek made while not running.
    void ClearLastApplied();

    // Tests: called on the seeking thread before a seek reaches the reader,
    // so a test can hold seeks back; null takes it away.
    using SeekHook = void (*)();
    static void SetSeekHookForTest(SeekHook hook);

    // IMediaSeeking
    HRESULT GetCapabilities(std::uint32_t* capabilities) override;
    HRESULT CheckCapabilities(std::uint32_t* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(std::int64_t* duration) override;
    HRESULT GetStopPosition(std::int64_t* stop) override;
    HRESULT GetCurrentPosition(std::int64_t* current) override;
    HRESULT ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                         std::uint32_t stopFlags) override;
    HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) override;
    HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(std::int64_t* preroll) override;

private:
    void ThreadProc();
    HRESULT Demultiplex();
    std::int64_t ToMediaTimeIn(const GUID& format, std::int64_t position);
    HRESULT DurationIn(const GUID& format, std::int64_t* duration);
    void CloseThread();

    CMediaSplitter* m_filter;
    IMediaReader* m_reader;
    platform::media::CCritSec* m_lock;
    // The fields below the filter lock guards are read by the thread too:
    // the small position lock covers them.
    mutable std::mutex m_positionLock;
    GUID m_timeFormat;
    std::int64_t m_frameDuration;
    std::int64_t m_timeDuration;
    std::int64_t m_baseTime = 0;
    std::int64_t m_current = 0;
    std::int64_t m_stop;
    std::int64_t m_lastCurrent = -1;
    std::int64_t m_lastStop = -1;
    double m_rate = 1.0;
    std::uint32_t m_capabilities;
    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<CEvent> m_wake;
    std::unique_ptr<CEvent> m_acknowledge;
    std::uint32_t m_discontinuity = 0;
    std::atomic<std::uint32_t> m_state{DemuxState_None};
    // Set by the thread when it waits for the wake event, cleared by
    // whoever wakes it: an acknowledgement left over from an earlier idle
    // turn is never taken for this one.
    std::atomic<bool> m_parked{false};
};
