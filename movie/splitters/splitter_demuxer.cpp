// The demultiplexing thread and the splitter's seeking object.

#include "movie/splitters/splitter_demuxer.h"

#include <atomic>
#include <limits>
#include <new>

#include "movie/splitters/media_reader.h"
#include "movie/splitters/media_splitter.h"

using platform::media::CAutoLock;

namespace {

// Runs a thread that pulls samples from the reader into buffers of the output pins and delivers
// them, and answers the seeking calls that steer it. The thread parks in Idle, reads in Running
// and ends on Stop; m_wake rouses it and m_acknowledge reports that it has parked or ended. A seek
// flushes the pins, parks the thread, moves the reader and sets the thread running again. m_lock
// guards the thread's lifetime and orders the seeks, m_positionLock guards the positions and their
// format, and where both are needed m_lock is taken first.
constexpr std::uint32_t kSeekCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                            AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                            AM_SEEKING_CanGetDuration;
// These two bits mark, in m_discontinuity, the streams whose next sample still has to carry the
// discontinuity flag.
constexpr std::uint32_t kDiscontinuityVideo = 4;
constexpr std::uint32_t kDiscontinuityAudio = 2;
constexpr std::uint32_t kIdleWaitMs = 100;
// A picture or sound buffer refused (the pins are stopping, or full) is
// asked for again after this, or as soon as the thread is told to stop.
constexpr std::uint32_t kBufferRetryMs = 3;
// Marks "no seek made since the last Run".
constexpr std::int64_t kNoPosition = -1;

// A step from the caller may be any size; the sum stops at the limits so the
// clamp to the movie that follows sees the side it went past.
std::int64_t AddPositions(std::int64_t a, std::int64_t b) {
    // A sum overflows only when both operands lie on the same side of zero, so the sign of b tells
    // which limit was passed: the maximum plus 1 stays the maximum.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

std::atomic<CSplitterDemuxer::SeekHook>& SeekHookSlot() {
    static std::atomic<CSplitterDemuxer::SeekHook> hook{nullptr};
    return hook;
}

// Clears the caller's pointer as well, so the exit paths can release both samples without tracking
// which are still held.
void ReleaseSample(IMediaSample*& sample) {
    if (sample != nullptr) {
        sample->Release();
        sample = nullptr;
    }
}

} // namespace

// Both durations are read from the reader once, here, so it has to be open already. The stop
// position starts at the end of the movie, in media time.
CSplitterDemuxer::CSplitterDemuxer(CMediaSplitter* filter, IMediaReader* reader, platform::media::CCritSec* lock)
    : CUnknown("CSplitterDemuxer"), m_filter(filter), m_reader(reader), m_lock(lock),
      m_timeFormat(TIME_FORMAT_MEDIA_TIME), m_frameDuration(reader->FrameCount()), m_timeDuration(reader->Duration()),
      m_stop(reader->Duration()), m_capabilities(kSeekCapabilities) {}

CSplitterDemuxer::~CSplitterDemuxer() {
    // Only a thread needs the lock; a demuxer without one may outlive it.
    if (m_thread != nullptr)
        StopThread();
}

HRESULT CSplitterDemuxer::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IMediaSeeking)
        return platform::media::GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// References are counted on the filter, so a caller holding the seeking interface keeps the whole
// filter alive, not this object alone.
ULONG CSplitterDemuxer::NonDelegatingAddRef() {
    return m_filter->AddRef();
}

ULONG CSplitterDemuxer::NonDelegatingRelease() {
    return m_filter->Release();
}

bool CSplitterDemuxer::HasThread() const {
    CAutoLock guard(*m_lock);
    return m_thread != nullptr;
}

HRESULT CSplitterDemuxer::StartThread() {
    CAutoLock guard(*m_lock);
    if (m_thread != nullptr)
        return S_OK;
    m_wake.reset(new (std::nothrow) CEvent(false));
    m_acknowledge.reset(new (std::nothrow) CEvent(false));
    if (m_wake == nullptr || m_acknowledge == nullptr) {
        m_wake.reset();
        m_acknowledge.reset();
        return E_OUTOFMEMORY;
    }
    // Set before the thread exists, so its first look at the state finds Starting.
    m_parked = false;
    m_state = DemuxState_Starting;
    try {
        m_thread = std::make_unique<std::thread>([this] { ThreadProc(); });
    } catch (...) {
        // The state and events are put back, so a later StartThread begins afresh.
        m_state = DemuxState_None;
        m_wake.reset();
        m_acknowledge.reset();
        return E_OUTOFMEMORY;
    }
    // The new thread goes from Starting to Idle and signals when it parks. m_lock is held during
    // this wait, so the thread mustn't need that lock before its first signal.
    m_acknowledge->Wait(INFINITE);
    if (m_state.load() == DemuxState_Idle)
        return S_OK;
    StopThread();
    return E_FAIL;
}

HRESULT CSplitterDemuxer::StopThread() {
    std::thread* thread = nullptr;
    {
        CAutoLock guard(*m_lock);
        if (m_thread == nullptr)
            return S_OK;
        thread = m_thread.get();
        // The state changes before the waits are broken off, so a thread that comes out of one
        // finds Stop and leaves.
        m_state = DemuxState_Stop;
        m_reader->CancelWaits(true);
        m_wake->Set();
    }
    // Joined without the lock: the thread's error path asks the filter for
    // its event sink under that lock.
    if (thread->joinable())
        thread->join();
    CAutoLock guard(*m_lock);
    CloseThread();
    return S_OK;
}

// Needs m_lock held and the thread joined: destroying a std::thread that is still joinable ends
// the program, and a live thread would still use both events.
void CSplitterDemuxer::CloseThread() {
    m_thread.reset();
    m_wake.reset();
    m_acknowledge.reset();
    m_state = DemuxState_None;
    m_parked = false;
}

// Only an Idle thread is set running; the exchange leaves Stop, Starting and None as they are. The
// reader's waits, cancelled by Idle, are allowed again, and m_wake brings the parked thread back
// to look at the state.
void CSplitterDemuxer::SetRunning() {
    std::uint32_t expected = DemuxState_Idle;
    if (m_state.compare_exchange_strong(expected, DemuxState_Running)) {
        m_parked = false;
        m_reader->CancelWaits(false);
        m_wake->Set();
    }
}

// Asks the thread to park and waits up to the given time. True means it is parked, ending or
// absent; false means it may still be reading.
bool CSplitterDemuxer::Idle(std::uint32_t milliseconds) {
    if (m_acknowledge == nullptr)
        return true;
    // Clears a signal left from earlier parking, which would otherwise end the wait below too
    // soon.
    m_acknowledge->Reset();
    std::uint32_t state = m_state.load();
    while (state == DemuxState_Running || state == DemuxState_Idle) {
        // A failed exchange reloads state, so the loop tries again until Idle is stored or the
        // thread turns out to be in another state, such as Stop, which must not be overwritten.
        if (m_state.compare_exchange_weak(state, DemuxState_Idle))
            break;
    }
    if (state != DemuxState_Running && state != DemuxState_Idle)
        return true; // ended or ending: it reads nothing more
    // A thread that is already asleep won't signal again, so the flag has to answer for it.
    if (m_parked.load())
        return true;
    // A read waiting for a frame still being decoded gives up (the frame
    // stays the next one, read when the thread runs again), and so does a
    // wait to ask again for a buffer the stopping pins refused.
    m_reader->CancelWaits(true);
    m_wake->Set();
    // The flag is read once more for a thread that parks just as the time runs out.
    return m_acknowledge->Wait(milliseconds) || m_parked.load();
}

void CSplitterDemuxer::SetSeekHookForTest(SeekHook hook) {
    SeekHookSlot().store(hook);
}

// With both values at -1, the test for unchanged positions in SetPositions no longer matches, so
// the next seek reaches the reader even if it names the same place.
void CSplitterDemuxer::ClearLastApplied() {
    std::lock_guard<std::mutex> guard(m_positionLock);
    m_lastCurrent = kNoPosition;
    m_lastStop = kNoPosition;
}

void CSplitterDemuxer::ThreadProc() {
    for (;;) {
        const std::uint32_t state = m_state.load();
        if (state == DemuxState_Stop)
            break;
        if (state == DemuxState_Starting) {
            std::uint32_t expected = DemuxState_Starting;
            // An exchange, not a plain store, so a Stop set in the meantime isn't overwritten.
            m_state.compare_exchange_strong(expected, DemuxState_Idle);
        } else if (state == DemuxState_Idle) {
            // The flag goes up before the signal, so whoever sees the signal also finds the thread
            // marked as parked.
            m_parked = true;
            m_acknowledge->Set();
            m_wake->Wait(INFINITE);
        } else if (state == DemuxState_Running) {
            // A failed pass ends the thread, but its object stays until StopThread joins it, so
            // HasThread still says true. After a successful pass the state decides what comes
            // next.
            if (FAILED(Demultiplex()))
                break;
        } else {
            break;
        }
    }
    m_state = DemuxState_None;
    // Anyone waiting for the thread to park may go on: it reads no more.
    m_acknowledge->Set();
}

// One pass from a start or seek until the state leaves Running, the movie ends or something fails.
// Each pass opens a new segment and marks the first sample of each stream as a discontinuity.
HRESULT CSplitterDemuxer::Demultiplex() {
    m_discontinuity = kDiscontinuityVideo | kDiscontinuityAudio;
    GUID format;
    std::int64_t current = 0;
    std::int64_t stop = 0;
    std::int64_t base = 0;
    {
        // Copied together under the lock, so that format and positions belong to the same seek.
        // The base then stays fixed for the whole pass.
        std::lock_guard<std::mutex> guard(m_positionLock);
        format = m_timeFormat;
        current = m_current;
        stop = m_stop;
        base = m_baseTime;
    }
    m_filter->DeliverNewSegmentAll(ToMediaTimeIn(format, current), ToMediaTimeIn(format, stop), m_rate);

    IMediaSample* video = nullptr;
    IMediaSample* audio = nullptr;
    bool videoPin = true;
    bool audioPin = true;
    HRESULT last = S_OK;

    // Stamps a filled sample relative to the last seek and delivers it.
    auto deliver = [&](IMediaSample*& sample, std::uint32_t bit, bool isVideo) {
        if (m_discontinuity & bit) {
            sample->SetDiscontinuity(1);
            m_discontinuity &= ~bit;
        }
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        const HRESULT timed = sample->GetTime(&start, &end);
        // After a seek to 50000000 (5 s), a sample stamped 50400000 goes out at 400000 (40 ms). A
        // success other than S_OK means there is a start but no end time, so none is set; a sample
        // without any time goes out unstamped.
        if (SUCCEEDED(timed)) {
            start -= base;
            end -= base;
            sample->SetTime(&start, timed == S_OK ? &end : nullptr);
        }
        const HRESULT hr = isVideo ? m_filter->DeliverVideo(sample) : m_filter->DeliverAudio(sample);
        if (SUCCEEDED(hr))
            ReleaseSample(sample);
        return hr;
    };

    // A reader that can do without one stream's sample for a turn is not
    // held up by it: its other stream goes on while the first waits for a
    // buffer downstream. When neither can go on, it waits for the pictures.
    // Asked every turn: a stream the reader did without may become the one
    // it needs.
    while (m_state.load() == DemuxState_Running) {
        const std::uint32_t optional = m_reader->OptionalSamples();
        bool videoBusy = false;
        // Only a stream the reader can do without is asked for without waiting. E_NOTIMPL is taken
        // to mean the stream has no pin, and it isn't asked for again in this pass.
        if (video == nullptr && videoPin && (optional & kMediaReaderVideoFilled) != 0) {
            const HRESULT hr = m_filter->TryGetVideoBuffer(&video);
            if (hr == E_NOTIMPL)
                videoPin = false;
            else if (hr == VFW_E_TIMEOUT)
                videoBusy = true;
            if (FAILED(hr))
                video = nullptr;
        }
        if (audio == nullptr && audioPin && (optional & kMediaReaderAudioFilled) != 0) {
            const HRESULT hr = m_filter->TryGetAudioBuffer(&audio);
            if (hr == E_NOTIMPL)
                audioPin = false;
            if (FAILED(hr))
                audio = nullptr;
        }
        // Waits for a picture buffer unless the quick try found it busy and sound can go on. With
        // video busy and an audio buffer in hand, this is skipped and the reader gets null for the
        // picture.
        if (video == nullptr && videoPin &&
            (!videoBusy || (audio == nullptr && (optional & kMediaReaderAudioFilled) != 0))) {
            const HRESULT hr = m_filter->GetVideoBuffer(&video, nullptr, nullptr);
            if (hr == E_NOTIMPL) {
                videoPin = false;
            } else if (FAILED(hr)) {
                video = nullptr;
                // Sleeps on m_wake, not for a fixed time, so StopThread and Idle can cut it short;
                // the loop then tests the state again.
                m_wake->Wait(kBufferRetryMs);
                continue;
            }
        }
        if (audio == nullptr && audioPin && (optional & kMediaReaderAudioFilled) == 0) {
            const HRESULT hr = m_filter->GetAudioBuffer(&audio, nullptr, nullptr);
            if (hr == E_NOTIMPL) {
                audioPin = false;
            } else if (FAILED(hr)) {
                audio = nullptr;
                m_wake->Wait(kBufferRetryMs);
                continue;
            }
        }

        std::uint32_t filled = 0;
        const HRESULT read = m_reader->ReadSample(video, audio, &filled);
        if (read == NS_E_NO_MORE_SAMPLES) {
            ReleaseSample(video);
            ReleaseSample(audio);
            // A Stop that came meanwhile keeps its state.
            std::uint32_t expected = DemuxState_Running;
            // The thread goes Idle by itself at the end of the movie, and the S_OK below sends it
            // back to ThreadProc to park until a seek or Run.
            m_state.compare_exchange_strong(expected, DemuxState_Idle);
            m_filter->DeliverEndOfStreamAll();
            return S_OK;
        }
        if (FAILED(read)) {
            // End of stream goes out before the error event, so the pins are told that no more
            // data follows. Returning the failure then ends the thread.
            m_filter->DeliverEndOfStreamAll();
            m_filter->NotifyEvent(EC_ERRORABORT, read, 0);
            ReleaseSample(video);
            ReleaseSample(audio);
            return read;
        }
        if ((filled & kMediaReaderVideoFilled) && video != nullptr) {
            last = deliver(video, kDiscontinuityVideo, true);
            // The failed sample is still held, since deliver releases it only on success, and the
            // other stream's buffer may be held too.
            if (FAILED(last)) {
                ReleaseSample(video);
                ReleaseSample(audio);
                return last;
            }
        }
        if ((filled & kMediaReaderAudioFilled) && audio != nullptr) {
            last = deliver(audio, kDiscontinuityAudio, false);
            if (FAILED(last)) {
                ReleaseSample(video);
                ReleaseSample(audio);
                return last;
            }
        }
    }
    // Buffers taken but not filled go back here when a seek or stop ends the pass. last is a
    // success code at this point, as every failure returned earlier.
    ReleaseSample(video);
    ReleaseSample(audio);
    return last;
}

// Takes the format as an argument and no lock, because SetPositions calls it while holding
// m_positionLock, a std::mutex that can't be taken twice. ToMediaTime does lock, so it can't be
// used there.
std::int64_t CSplitterDemuxer::ToMediaTimeIn(const GUID& format, std::int64_t position) {
    if (format == TIME_FORMAT_MEDIA_TIME)
        return position;
    if (format == TIME_FORMAT_FRAME)
        return m_reader->FrameToTime(position);
    return 0;
}

std::int64_t CSplitterDemuxer::ToMediaTime(std::int64_t position) {
    GUID format;
    {
        std::lock_guard<std::mutex> guard(m_positionLock);
        format = m_timeFormat;
    }
    return ToMediaTimeIn(format, position);
}

HRESULT CSplitterDemuxer::DurationIn(const GUID& format, std::int64_t* duration) {
    if (format == TIME_FORMAT_MEDIA_TIME) {
        *duration = m_timeDuration;
        return S_OK;
    }
    if (format == TIME_FORMAT_FRAME) {
        *duration = m_frameDuration;
        return S_OK;
    }
    *duration = 0;
    return E_FAIL;
}

HRESULT CSplitterDemuxer::GetCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    *capabilities = m_capabilities;
    return S_OK;
}

HRESULT CSplitterDemuxer::CheckCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    // The request is cut down to what is offered: asking for absolute seeking and the current
    // position leaves absolute seeking and gives S_FALSE. If nothing is left the result is E_FAIL.
    const std::uint32_t common = *capabilities & m_capabilities;
    if (common == *capabilities)
        return S_OK;
    *capabilities = common;
    return common != 0 ? S_FALSE : E_FAIL;
}

HRESULT CSplitterDemuxer::IsFormatSupported(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    if (*format == TIME_FORMAT_MEDIA_TIME)
        return S_OK;
    if (m_reader->SupportsFrameFormat() == 0)
        return S_FALSE;
    return *format == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

HRESULT CSplitterDemuxer::QueryPreferredFormat(GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CSplitterDemuxer::GetTimeFormat(GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_positionLock);
    *format = m_timeFormat;
    return S_OK;
}

HRESULT CSplitterDemuxer::IsUsingTimeFormat(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_positionLock);
    return *format == m_timeFormat ? S_OK : S_FALSE;
}

// Converts the stored positions along with the format, so they still name the same places.
// m_baseTime needs no change, being kept in media time.
HRESULT CSplitterDemuxer::SetTimeFormat(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    if (*format != TIME_FORMAT_MEDIA_TIME && !(m_reader->SupportsFrameFormat() != 0 && *format == TIME_FORMAT_FRAME))
        return E_INVALIDARG;
    std::int64_t positions[4];
    {
        // The positions are copied out because ConvertTimeFormat takes m_positionLock itself.
        // m_lock stays held throughout, which keeps SetPositions from changing them in the
        // meantime.
        std::lock_guard<std::mutex> positionGuard(m_positionLock);
        positions[0] = m_current;
        positions[1] = m_stop;
        positions[2] = m_lastCurrent;
        positions[3] = m_lastStop;
    }
    for (std::int64_t& position : positions) {
        // "No seek yet" stays that, whatever the format.
        if (position == kNoPosition)
            continue;
        std::int64_t converted = 0;
        // The null source format stands for the current one, which is still the old format until
        // the assignment at the end.
        if (SUCCEEDED(ConvertTimeFormat(&converted, format, position, nullptr)))
            position = converted;
    }
    std::lock_guard<std::mutex> positionGuard(m_positionLock);
    m_current = positions[0];
    m_stop = positions[1];
    m_lastCurrent = positions[2];
    m_lastStop = positions[3];
    m_timeFormat = *format;
    return S_OK;
}

HRESULT CSplitterDemuxer::GetDuration(std::int64_t* duration) {
    if (duration == nullptr)
        return E_POINTER;
    GUID format;
    {
        std::lock_guard<std::mutex> guard(m_positionLock);
        format = m_timeFormat;
    }
    return DurationIn(format, duration);
}

HRESULT CSplitterDemuxer::GetStopPosition(std::int64_t* stop) {
    if (stop == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_positionLock);
    *stop = m_stop;
    return S_OK;
}

// Matches kSeekCapabilities, which doesn't offer the current position.
HRESULT CSplitterDemuxer::GetCurrentPosition(std::int64_t*) {
    return E_NOTIMPL;
}

// A null format on either side means the one in use. Equal formats copy the value without asking
// the reader; frames and time convert only if the reader supports frames.
HRESULT CSplitterDemuxer::ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                                            const GUID* sourceFormat) {
    if (target == nullptr)
        return E_POINTER;
    GUID current;
    {
        std::lock_guard<std::mutex> guard(m_positionLock);
        current = m_timeFormat;
    }
    const GUID& to = targetFormat != nullptr ? *targetFormat : current;
    const GUID& from = sourceFormat != nullptr ? *sourceFormat : current;
    if (to == from) {
        *target = source;
        return S_OK;
    }
    if (m_reader->SupportsFrameFormat() != 0) {
        if (from == TIME_FORMAT_MEDIA_TIME && to == TIME_FORMAT_FRAME) {
            *target = m_reader->TimeToFrame(source);
            return S_OK;
        }
        if (from == TIME_FORMAT_FRAME && to == TIME_FORMAT_MEDIA_TIME) {
            *target = m_reader->FrameToTime(source);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

// Works out the new positions under both locks, then moves the reader with only m_lock held.
// Arguments are checked first, so a refused call changes nothing.
HRESULT CSplitterDemuxer::SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                                       std::uint32_t stopFlags) {
    const std::uint32_t cur = currentFlags & AM_SEEKING_PositioningBitsMask;
    const std::uint32_t stp = stopFlags & AM_SEEKING_PositioningBitsMask;
    if (stp != 0 || (stopFlags & AM_SEEKING_ReturnTime) != 0) {
        if (stop == nullptr)
            return E_POINTER;
        if ((stopFlags & ~(AM_SEEKING_PositioningBitsMask | AM_SEEKING_ReturnTime)) != 0)
            return E_INVALIDARG;
    }
    if (cur != 0 || (currentFlags & AM_SEEKING_ReturnTime) != 0) {
        if (current == nullptr)
            return E_POINTER;
        // Incremental positioning counts from the current position, so it has a meaning only for
        // the stop.
        if (cur == AM_SEEKING_IncrementalPositioning)
            return E_INVALIDARG;
    }

    CAutoLock guard(*m_lock);
    std::unique_lock<std::mutex> positions(m_positionLock);
    if (cur == AM_SEEKING_AbsolutePositioning)
        m_current = *current;
    else if (cur == AM_SEEKING_RelativePositioning)
        m_current = AddPositions(m_current, *current);
    // The stop comes second because an incremental one counts from the new current position:
    // current 30 with an increment of 20 stops at 50.
    if (stp == AM_SEEKING_AbsolutePositioning)
        m_stop = *stop;
    else if (stp == AM_SEEKING_RelativePositioning)
        m_stop = AddPositions(m_stop, *stop);
    else if (stp == AM_SEEKING_IncrementalPositioning)
        m_stop = AddPositions(m_current, *stop);

    const GUID format = m_timeFormat;
    std::int64_t duration = 0;
    DurationIn(format, &duration);
    const auto clamp = [duration](std::int64_t value) { return value < 0 ? 0 : (value > duration ? duration : value); };
    // Clamped only after both sums: with a duration of 100, a current of 120 and a stop of 140
    // both become 100.
    m_current = clamp(m_current);
    m_stop = clamp(m_stop);
    // The returned values are media time, even when the positions were given in frames.
    if (currentFlags & AM_SEEKING_ReturnTime)
        *current = ToMediaTimeIn(format, m_current);
    if (stopFlags & AM_SEEKING_ReturnTime)
        *stop = ToMediaTimeIn(format, m_stop);

    // Sample times count from the last position set, so a call that changes only the stop keeps
    // the old base.
    if (cur != 0)
        m_baseTime = ToMediaTimeIn(format, m_current);
    else if (stp == 0)
        return S_FALSE;

    const bool running = m_filter->State() == State_Running;
    // While the filter isn't running, a repeat of the last applied seek is answered without
    // flushing or moving the reader again.
    if (!running && m_current == m_lastCurrent && m_stop == m_lastStop)
        return S_OK;
    const std::int64_t newCurrent = m_current;
    const std::int64_t newStop = m_stop;
    // Released before the wait for the thread, which takes this lock at the start of a pass and
    // couldn't park while it was held.
    positions.unlock();

    if (const SeekHook hook = SeekHookSlot().load())
        hook();
    const bool thread = m_thread != nullptr;
    if (thread) {
        // Flushing comes first, as it frees a thread held up downstream in a delivery or a buffer
        // request; only then can it get to park.
        m_filter->BeginFlushAll();
        Idle(kIdleWaitMs);
    }
    // A stop at or past the end is passed as null, meaning no stop of its own.
    if (format == TIME_FORMAT_FRAME)
        m_reader->SeekToFrame(newCurrent, newStop >= duration ? nullptr : &newStop);
    else
        m_reader->SeekToTime(newCurrent, newStop >= duration ? nullptr : &newStop);
    if (thread) {
        // The flush ends before the thread runs, or the pins would still be refusing data when the
        // first new samples arrive.
        m_filter->EndFlushAll();
        SetRunning();
    }
    if (!running) {
        positions.lock();
        m_lastCurrent = newCurrent;
        m_lastStop = newStop;
    }
    return S_OK;
}

HRESULT CSplitterDemuxer::GetPositions(std::int64_t* current, std::int64_t* stop) {
    std::lock_guard<std::mutex> guard(m_positionLock);
    if (current != nullptr)
        *current = m_current;
    if (stop != nullptr)
        *stop = m_stop;
    return S_OK;
}

// The whole movie counts as available, from 0 to the duration in the format in use.
HRESULT CSplitterDemuxer::GetAvailable(std::int64_t* earliest, std::int64_t* latest) {
    if (earliest != nullptr)
        *earliest = 0;
    if (latest != nullptr)
        GetDuration(latest);
    return S_OK;
}

HRESULT CSplitterDemuxer::SetRate(double rate) {
    if (rate <= 0.0)
        return E_INVALIDARG;
    // Only normal speed is accepted, so m_rate isn't touched here.
    return rate == 1.0 ? S_OK : VFW_E_UNSUPPORTED_RATE;
}

HRESULT CSplitterDemuxer::GetRate(double* rate) {
    if (rate == nullptr)
        return E_POINTER;
    CAutoLock guard(*m_lock);
    *rate = m_rate;
    return S_OK;
}

HRESULT CSplitterDemuxer::GetPreroll(std::int64_t* preroll) {
    if (preroll == nullptr)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}
