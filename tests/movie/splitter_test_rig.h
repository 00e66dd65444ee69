/*
 * Gives a test the whole path from a stub source to recording pins, with each part set up through
 * plain fields. Connecting the input makes the splitter create its reader and output pins, so the
 * outputs can only be connected after it. Once paused or run, the splitter has the reader fill
 * samples by the rules in ReaderConfig and passes them to the renderer pins, which record them.
 * Seeks and waits go into a ReaderLog owned by the splitter. Records shared between threads are
 * under mutexes, and the Wait methods let a test block on them; plain settings such as a pin's
 * delay must be set before streaming starts.
 */
#pragma once
// A small graph for the splitter tests, without a graph manager: a byte
// source with an IAsyncReader pin, a splitter over a scripted reader, and
// recording renderers connected pin to pin. The states are driven by hand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/surface/dib.h"
#include "movie/splitters/media_reader.h"
#include "movie/splitters/media_splitter.h"
#include "movie/splitters/splitter_demuxer.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_sample.h"

namespace splitter_test {

using platform::media::CAutoLock;
using platform::media::CBaseFilter;
using platform::media::CBaseInputPin;
using platform::media::CBasePin;
using platform::media::CCritSec;
using platform::media::CMediaType;

inline constexpr GUID kTestSubtype = {0x5E57AB01, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Differs from kTestSubtype only in the first field. A source built with it offers a stream that
// the splitter's input pin was not made for.
inline constexpr GUID kForeignSubtype = {0x5E57AB02, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
inline constexpr CLSID kTestSplitterClsid = {
    0x5E57AB03, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Times are in units of 100 ns, so 400,000 is 40 ms and 25 frames make one second.
inline constexpr REFERENCE_TIME kFrameTime = 400000; // 40 ms
inline constexpr REFERENCE_TIME kSecond = 10000000;
// 44,100 × 0.04 = 1764 sample frames of 4 bytes, which is 7056 bytes for each sound sample.
inline constexpr std::uint32_t kAudioBytes = 1764 * 4;         // 40 ms of 44.1 kHz stereo 16-bit
inline constexpr auto kRigPatience = std::chrono::seconds(10); // only reached on a failure

// The script of a TestReader. Each reader copies it when made, so a later change affects only the
// next reader.
struct ReaderConfig {
    bool video = true;
    bool audio = true;
    std::int32_t width = 64;
    std::int32_t height = -16; // top-down, as the readers write
    std::int64_t frames = 500; // 20 s
    // When false, the reader reports no frame support and both of its conversions return 0.
    bool frameFormat = false;
    // The frame whose read returns failCode; -1 matches no frame. It has no effect when optional
    // is set, as that way of reading does not look at it.
    std::int64_t failAt = -1;
    HRESULT failCode = E_FAIL;
    // What Open returns. A failure makes the splitter drop its output pins and the reader.
    HRESULT openResult = S_OK;
    // What GetVideoFormat returns instead of a format, if it is not S_OK; looked at only when
    // video is true.
    HRESULT videoFormatResult = S_OK;
    // Streams the reader does without when the pin has no buffer free; such
    // streams keep their own positions.
    std::uint32_t optional = 0;
    // The first read of this frame waits, as a reader whose frame is still
    // being decoded, until its waits are cancelled (or the rig's patience
    // runs out); -1 never.
    std::int64_t stallAt = -1;
};

// One seek as the reader received it. With frames set, start and stop are frame numbers; otherwise
// they are times in 100 ns units.
struct SeekCall {
    bool frames;
    std::int64_t start;
    bool toEnd; // null stop
    // Recorded as 0 when toEnd is set, and so without meaning then.
    std::int64_t stop;
};

// What the readers of one splitter did; outlives each reader.
struct ReaderLog {
    // Guards every field below. It is the innermost lock: the reader takes it while holding one of
    // its own, never the other way round.
    std::mutex lock;
    std::vector<SeekCall> seeks;
    // Reads refused because the picture or sound would not fit into the sample's buffer.
    int tooSmall = 0;
    // Counted across all readers of the splitter, including opens that failed.
    int opens = 0;
    int stalls = 0;          // reads that began to wait
    int cancelledStalls = 0; // of them, those ended by a cancel
    std::condition_variable changed;

    // Returns true as soon as a read has begun to wait, even if that happened before the call, and
    // false when the patience runs out.
    bool WaitForStall() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kRigPatience, [&] { return stalls > 0; });
    }

    // Returns a copy, so the caller can look through it without the lock while the stream goes on.
    std::vector<SeekCall> Seeks() {
        std::lock_guard<std::mutex> guard(lock);
        return seeks;
    }
};

// A top-down picture has a negative height: -16 means 16 rows.
inline std::uint32_t AbsHeight(std::int32_t height) {
    return static_cast<std::uint32_t>(height < 0 ? -height : height);
}

// Builds the full type of an uncompressed 32-bit picture. A negative height is kept in the header,
// but the image size is computed from its absolute value.
inline CMediaType MakeVideoType(std::int32_t width, std::int32_t height) {
    CMediaType type(MEDIATYPE_Video);
    type.SetSubtype(MEDIASUBTYPE_RGB32);
    type.SetFormatType(FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = kFrameTime;
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // For the default 64 × 16 picture a row is 256 bytes, which gives 4096 in all.
    info.bmiHeader.biSizeImage =
        static_cast<std::uint32_t>(DibStride(static_cast<std::uint32_t>(width), 32)) * AbsHeight(height);
    // The format block is written in its serialised form and copied from there, not taken straight
    // from the struct in memory.
    std::uint8_t block[platform::media::kVideoInfoHeaderSize];
    platform::media::WriteVideoInfoHeader(info, block);
    type.SetFormat(block, sizeof block);
    type.SetSampleSize(info.bmiHeader.biSizeImage);
    return type;
}

inline CMediaType MakeAudioType(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    CMediaType type(MEDIATYPE_Audio);
    type.SetSubtype(MEDIASUBTYPE_PCM);
    type.SetFormatType(FORMAT_WaveFormatEx);
    std::uint8_t block[kWaveFormatFixedSize];
    WriteWaveFormat(MakePcmFormat(channels, rate, bits), block);
    type.SetFormat(block, sizeof block);
    return type;
}

// Frame n is n × 40 ms; each row r of frame n holds the byte (n + r).
class TestReader final : public IMediaReader {
public:
    // The end starts at the configured frame count, so without a seek the reader runs from frame 0
    // through the whole stream. The log must outlive the reader.
    TestReader(const ReaderConfig& config, ReaderLog* log)
        : m_config(config), m_log(log), m_videoType(MakeVideoType(config.width, config.height)),
          m_audioType(MakeAudioType(2, 44100, 16)), m_stride(DibStride(static_cast<std::uint32_t>(config.width), 32)),
          m_end(config.frames) {}

    HRESULT Open(IAsyncReader* source) {
        {
            std::lock_guard<std::mutex> guard(m_log->lock);
            // Counted before the checks, so that failed attempts show in the log too.
            ++m_log->opens;
        }
        if (source == nullptr)
            return E_POINTER;
        // Both values are set before the scripted result is returned, from the same frame count
        // the seeks fall back on.
        m_frameCount = m_config.frames;
        m_duration = m_config.frames * kFrameTime;
        return m_config.openResult;
    }

    // Sets the distance between rows for the reads that follow. The lock is needed because a read
    // may be using the stride on the streaming thread.
    void SetRowStride(std::uint64_t stride) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stride = stride;
    }
    std::uint64_t RowStride() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stride;
    }
    const CMediaType& VideoType() const { return m_videoType; }
    bool HasVideo() const { return m_config.video; }

    // Any bit set here also switches ReadSample over to ReadApart.
    std::uint32_t OptionalSamples() const override { return m_config.optional; }

    // The flag stays as set until the next call, so while it is true a new wait ends at once. It
    // has a lock of its own, which lets a cancel get through without waiting for m_lock.
    void CancelWaits(bool cancel) override {
        std::lock_guard<std::mutex> guard(m_waitLock);
        m_waitsCancelled = cancel;
        m_waitChanged.notify_all();
    }

    // Fills one frame's picture and sound from a single position. If a sample is null its stream
    // is skipped and the position moves on all the same; only ReadApart keeps a skipped sample for
    // later.
    HRESULT ReadSample(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) override {
        if (m_config.optional != 0)
            return ReadApart(video, audio, filled);
        // Has to come before m_lock is taken: a wait under that lock would block a seek until the
        // wait was over.
        if (Stalls()) {
            *filled = 0;
            // Success with nothing filled, and the position untouched: the next read tries the
            // same frame.
            return S_OK;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        *filled = 0;
        // The end is exclusive. A seek from 1 s with a stop of 0 gives position 25 and end 0, so
        // the first read already reports the end.
        if (m_position >= m_end)
            return NS_E_NO_MORE_SAMPLES;
        if (m_position == m_config.failAt)
            return m_config.failCode;
        // Stamped with the position in the whole stream; taking off the start of a seek is left to
        // the splitter.
        REFERENCE_TIME start = m_position * kFrameTime;
        REFERENCE_TIME end = start + kFrameTime;
        if (video != nullptr && m_config.video) {
            const std::uint32_t rows = AbsHeight(m_config.height);
            // Depends on the stride in force, which may be wider than the picture, so a buffer
            // sized for the plain picture can be too small.
            const std::uint64_t bytes = m_stride * rows;
            // Never past the sample's end.
            if (static_cast<std::uint64_t>(video->GetSize()) < bytes) {
                std::lock_guard<std::mutex> logGuard(m_log->lock);
                ++m_log->tooSmall;
                return E_FAIL;
            }
            std::uint8_t* data = nullptr;
            video->GetPointer(&data);
            // Writes only the picture's own width × 4 bytes of each row and leaves any wider part
            // untouched. The value wraps at 256: row 6 of frame 250 holds 0.
            for (std::uint32_t r = 0; r < rows; ++r)
                std::memset(data + r * m_stride, static_cast<int>((m_position + r) & 0xFF),
                            static_cast<std::size_t>(m_config.width) * 4);
            video->SetActualDataLength(static_cast<std::int32_t>(bytes));
            video->SetTime(&start, &end);
            video->SetSyncPoint(1);
            *filled |= kMediaReaderVideoFilled;
        }
        if (audio != nullptr && m_config.audio) {
            if (static_cast<std::uint32_t>(audio->GetSize()) < kAudioBytes) {
                std::lock_guard<std::mutex> logGuard(m_log->lock);
                ++m_log->tooSmall;
                return E_FAIL;
            }
            std::uint8_t* data = nullptr;
            audio->GetPointer(&data);
            std::memset(data, static_cast<int>(m_position & 0xFF), kAudioBytes);
            audio->SetActualDataLength(kAudioBytes);
            audio->SetTime(&start, &end);
            *filled |= kMediaReaderAudioFilled;
        }
        // Reached only when both samples went well, so a failed read leaves the position where it
        // was.
        ++m_position;
        return S_OK;
    }

    // The start is rounded down and the stop up to whole frames. A start of 50 ms (500,000 /
    // 400,000) gives frame 1; a stop of 50 ms gives (500,000 + 399,999) / 400,000 = 2, so frame 1
    // is still read.
    HRESULT SeekToTime(std::int64_t start, const std::int64_t* stop) override {
        // Recorded before m_lock is taken, so the two locks are not nested here.
        Record({false, start, stop == nullptr, stop != nullptr ? *stop : 0});
        std::lock_guard<std::mutex> guard(m_lock);
        m_position = start / kFrameTime;
        m_end = stop != nullptr ? (*stop + kFrameTime - 1) / kFrameTime : m_config.frames;
        return S_OK;
    }
    // Takes both values as they are, without rounding; the stop frame itself is not read.
    HRESULT SeekToFrame(std::int64_t startFrame, const std::int64_t* stopFrame) override {
        Record({true, startFrame, stopFrame == nullptr, stopFrame != nullptr ? *stopFrame : 0});
        std::lock_guard<std::mutex> guard(m_lock);
        m_position = startFrame;
        m_end = stopFrame != nullptr ? *stopFrame : m_config.frames;
        return S_OK;
    }
    // The returned type points to a member: it stays the reader's and is valid only as long as the
    // reader. E_NOTIMPL means that there is no such stream, unlike the scripted failure.
    HRESULT GetVideoFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override {
        if (type == nullptr || maxSampleBytes == nullptr)
            return E_POINTER;
        if (!m_config.video)
            return E_NOTIMPL;
        if (m_config.videoFormatResult != S_OK)
            return m_config.videoFormatResult;
        *type = &m_videoType;
        *maxSampleBytes = static_cast<std::uint32_t>(DibStride(static_cast<std::uint32_t>(m_config.width), 32)) *
                          AbsHeight(m_config.height);
        return S_OK;
    }
    // Lends the type in the same way as the video format. The size is exactly that of the 40 ms
    // block which each read writes.
    HRESULT GetAudioFormat(AM_MEDIA_TYPE** type, std::uint32_t* maxSampleBytes) override {
        if (type == nullptr || maxSampleBytes == nullptr)
            return E_POINTER;
        if (!m_config.audio)
            return E_NOTIMPL;
        *type = &m_audioType;
        *maxSampleBytes = kAudioBytes;
        return S_OK;
    }
    int SupportsFrameFormat() override { return m_config.frameFormat ? 1 : 0; }
    // Rounds down, so any time within a frame gives that frame: 50 ms is frame 1.
    std::int64_t TimeToFrame(std::int64_t time) override { return m_config.frameFormat ? time / kFrameTime : 0; }
    std::int64_t FrameToTime(std::int64_t frame) override { return m_config.frameFormat ? frame * kFrameTime : 0; }

private:
    // Video and sound each at a position of their own, as a reader with
    // optional samples keeps them.
    HRESULT ReadApart(IMediaSample* video, IMediaSample* audio, std::uint32_t* filled) {
        std::lock_guard<std::mutex> guard(m_lock);
        *filled = 0;
        const bool videoLeft = m_config.video && m_position < m_end;
        const bool audioLeft = m_config.audio && m_audioPosition < m_end;
        // The end is reported only when both streams are through; one that ends early just stops
        // being filled.
        if (!videoLeft && !audioLeft)
            return NS_E_NO_MORE_SAMPLES;
        // Without a sample the position stays, so the picture is delivered by a later read.
        if (video != nullptr && videoLeft) {
            std::uint8_t* data = nullptr;
            video->GetPointer(&data);
            // Fills the whole buffer with the frame number, not with the row pattern of the
            // ordinary read.
            std::memset(data, static_cast<int>(m_position & 0xFF), static_cast<std::size_t>(video->GetSize()));
            REFERENCE_TIME start = m_position * kFrameTime;
            REFERENCE_TIME end = start + kFrameTime;
            video->SetActualDataLength(video->GetSize());
            video->SetTime(&start, &end);
            *filled |= kMediaReaderVideoFilled;
            ++m_position;
        }
        if (audio != nullptr && audioLeft) {
            std::uint8_t* data = nullptr;
            audio->GetPointer(&data);
            std::memset(data, static_cast<int>(m_audioPosition & 0xFF), kAudioBytes);
            REFERENCE_TIME start = m_audioPosition * kFrameTime;
            REFERENCE_TIME end = start + kFrameTime;
            audio->SetActualDataLength(kAudioBytes);
            audio->SetTime(&start, &end);
            *filled |= kMediaReaderAudioFilled;
            ++m_audioPosition;
        }
        // May return success with nothing filled, when the only stream with something left was
        // given no sample.
        return S_OK;
    }

    // True when the read gave up on a cancel: nothing is filled, and the
    // frame stays the next.
    bool Stalls() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Waits once for each reader. After that m_stalled lets the same frame through, or a
            // cancelled read would wait again when retried.
            if (m_stalled || m_position != m_config.stallAt)
                return false;
            m_stalled = true;
        }
        {
            // Announced before the wait begins. A cancel that arrives in between is not lost,
            // since the wait checks the flag under m_waitLock before it sleeps.
            std::lock_guard<std::mutex> guard(m_log->lock);
            ++m_log->stalls;
            m_log->changed.notify_all();
        }
        std::unique_lock<std::mutex> wait(m_waitLock);
        const bool cancelled = m_waitChanged.wait_for(wait, kRigPatience, [&] { return m_waitsCancelled; });
        std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->cancelledStalls += cancelled ? 1 : 0;
        // When the patience runs out this is false and the read delivers the frame as usual; the
        // log then shows a stall without a cancel.
        return cancelled;
    }

    void Record(const SeekCall& call) {
        std::lock_guard<std::mutex> guard(m_log->lock);
        m_log->seeks.push_back(call);
    }

    ReaderConfig m_config;
    // Belongs to the splitter and is shared by the readers it makes one after another.
    ReaderLog* m_log;
    CMediaType m_videoType;
    CMediaType m_audioType;
    // Guards the stride, the positions, the end and m_stalled. It is never held during a wait.
    std::mutex m_lock;
    std::uint64_t m_stride;
    std::int64_t m_position = 0;
    std::int64_t m_audioPosition = 0;
    // The first frame that is not read any more.
    std::int64_t m_end;
    bool m_stalled = false;
    std::mutex m_waitLock;
    std::condition_variable m_waitChanged;
    bool m_waitsCancelled = false;
};

class TestSplitter;

// Connects the source to the splitter and has the splitter create its outputs as part of the
// connection, so an input that cannot be opened refuses to connect.
class TestSplitterInputPin final : public CSplitterInputPin {
public:
    TestSplitterInputPin(TestSplitter* splitter, CCritSec* lock, HRESULT* result);
    HRESULT CompleteConnect(IPin* receivePin) override;

private:
    TestSplitter* m_splitter;
};

class TestSplitterOutputPin final : public CSplitterOutputPin {
public:
    using CSplitterOutputPin::CSplitterOutputPin;
    // Asks for eight buffers, the number the test with held-up pictures counts on.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        return DecideBuffers(allocator, request, 8);
    }
};

// Stands for the engine's splitters: with widerRows it takes the video check
// of the splitters whose readers adopt a renderer's row stride.
class TestSplitter final : public CMediaSplitter {
public:
    // The lock's address goes to the base class before the lock itself is constructed, so the base
    // constructor must not take it.
    TestSplitter(const ReaderConfig& config, bool widerRows)
        : CMediaSplitter(nullptr, &m_filterLock, kTestSplitterClsid), m_config(config), m_widerRows(widerRows) {
        HRESULT hr = S_OK;
        SetInputPin(std::make_unique<TestSplitterInputPin>(this, &m_filterLock, &hr));
    }
    // The thread is stopped before the filter lock is taken. Pins and demuxer go next, and the
    // reader only after the demuxer that was set up with it.
    ~TestSplitter() override {
        if (Demuxer() != nullptr)
            Demuxer()->StopThread();
        CAutoLock guard(m_filterLock);
        ReleaseOutputPins();
        ReleaseDemuxer();
        m_reader.reset();
        SetInputPin(nullptr);
    }

    // Called for each connection of the input. It replaces the old reader and leaves m_reader null
    // on failure, whether opening or creating the outputs went wrong.
    HRESULT CreateOutputs(IAsyncReader* source) {
        // The old demuxer must go before the reader it was set up with.
        ReleaseDemuxer();
        m_reader.reset();
        m_reader = std::make_unique<TestReader>(m_config, &m_log);
        HRESULT hr = m_reader->Open(source);
        if (FAILED(hr))
            ReleaseOutputPins();
        else
            hr = CreateOutputsFor(m_reader.get(), &MakePin);
        if (FAILED(hr))
            m_reader.reset();
        return hr;
    }

    // With widerRows, checking a format has an effect: an accepted one changes the row stride the
    // reader writes with from then on.
    HRESULT CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                             const AM_MEDIA_TYPE* type) override {
        if (!m_widerRows)
            return CMediaSplitter::CheckVideoFormat(proposed, own, type);
        if (m_reader == nullptr || proposed == nullptr)
            return E_FAIL;
        VIDEOINFOHEADER readerFormat{};
        const bool hasFormat =
            m_reader->HasVideo() && platform::media::VideoInfoOf(m_reader->VideoType(), &readerFormat);
        std::uint64_t stride = 0;
        // A null pointer tells the check that the reader has no picture format to compare with.
        const HRESULT hr = CheckWiderRows(proposed, hasFormat ? &readerFormat : nullptr, &stride);
        // A refused format leaves the reader's stride as it was.
        if (SUCCEEDED(hr))
            m_reader->SetRowStride(stride);
        return hr;
    }

    // Null until the input is connected, and again after a failed CreateOutputs. The pointer does
    // not survive a new connection.
    TestReader* Reader() const { return m_reader.get(); }
    ReaderLog& Log() { return m_log; }
    // A change takes effect with the next reader, since each one copies the configuration when it
    // is made.
    ReaderConfig& Config() { return m_config; }
    const char16_t* DisplayName() const { return m_displayName; }

private:
    // Static, so that it can be passed as a plain function pointer. The cast holds because only
    // TestSplitter hands it out, for its own pins.
    static std::unique_ptr<CSplitterOutputPin> MakePin(CMediaSplitter* filter, HRESULT* result, const char16_t* name,
                                                       const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes) {
        auto* self = static_cast<TestSplitter*>(filter);
        return std::make_unique<TestSplitterOutputPin>(nullptr, self, &self->m_filterLock, result, name, type,
                                                       maxSampleBytes);
    }

    const char16_t* m_displayName = u"Test Media Splitter";
    std::unique_ptr<TestReader> m_reader;
    CCritSec m_filterLock;
    ReaderConfig m_config;
    // Declared after m_reader and therefore destroyed before it. The destructor resets the reader
    // by hand first, so no reader is left with a dead log.
    ReaderLog m_log;
    bool m_widerRows;
};

// Defined down here because passing the splitter on as its base class needs the complete
// TestSplitter.
inline TestSplitterInputPin::TestSplitterInputPin(TestSplitter* splitter, CCritSec* lock, HRESULT* result)
    : CSplitterInputPin(nullptr, splitter, lock, result, kTestSubtype), m_splitter(splitter) {}

// The order matters: the splitter's hook may refuse first, then the source is acquired, and only
// then can the reader be opened on it.
inline HRESULT TestSplitterInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_splitter->CompleteConnectHook(this, receivePin);
    if (SUCCEEDED(hr))
        hr = AcquireSource(receivePin, false);
    if (FAILED(hr))
        return hr;
    hr = m_splitter->CreateOutputs(Source());
    // Gives the source back, so that a refused connection keeps no hold on it.
    if (FAILED(hr)) {
        ReleaseSource();
        return hr;
    }
    // Names CBasePin and so passes over the direct base class, since the steps above have done the
    // splitter's part.
    return CBasePin::CompleteConnect(receivePin);
}

// The source's output pin: stream bytes of one subtype through IAsyncReader.
class TestSourcePin final : public CBasePin, public IAsyncReader {
public:
    TestSourcePin(CBaseFilter* filter, CCritSec* lock, const GUID& subtype)
        : CBasePin(nullptr, filter, lock, nullptr, u"Output", PINDIR_OUTPUT), m_subtype(subtype) {}

    // CBasePin and IAsyncReader both bring the IUnknown methods; this gives the class a single
    // set, which leads to the query below.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The cast picks the IAsyncReader part of the object; a pointer to the pin part would have
        // the wrong method table.
        if (iid == IID_IAsyncReader)
            return platform::media::GetInterface(static_cast<IAsyncReader*>(this), object);
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Stream && type->subtype == m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers exactly one type, the one CheckMediaType accepts.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        type->InitMediaType();
        type->SetType(MEDIATYPE_Stream);
        type->SetSubtype(m_subtype);
        return S_OK;
    }

    // The data calls can all fail: TestReader only checks that it was given a source and never
    // reads from it.
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(std::uint32_t, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(std::int64_t, std::int32_t, std::uint8_t*) override { return E_NOTIMPL; }
    HRESULT Length(std::int64_t* total, std::int64_t* available) override {
        *total = *available = 0;
        return S_OK;
    }
    HRESULT BeginFlush() override {
        ++beginFlushes;
        return S_OK;
    }
    HRESULT EndFlush() override {
        ++endFlushes;
        return S_OK;
    }

    // Atomic, so a test can read the counts without a lock whichever thread flushes.
    std::atomic<int> beginFlushes{0};
    std::atomic<int> endFlushes{0};

private:
    GUID m_subtype;
};

class TestSource final : public CBaseFilter {
public:
    explicit TestSource(const GUID& subtype) : CBaseFilter(nullptr, &m_lock, GUID_NULL) {
        pin = std::make_unique<TestSourcePin>(this, &m_lock, subtype);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin.get() : nullptr; }

    // Declared before the pin, so it is still there when the pin that was given its address is
    // destroyed.
    CCritSec m_lock;
    std::unique_ptr<TestSourcePin> pin;
};

// A copy of what matters in a sample, taken during Receive, so that it stays valid after the
// buffer is used again.
struct ReceivedSample {
    REFERENCE_TIME start;
    REFERENCE_TIME end;
    // False when the sample carried no time; start and end mean nothing then.
    bool timed;
    bool discontinuity;
    std::int32_t length;
    std::int32_t size;
    std::vector<std::uint8_t> head; // the first bytes of up to three rows
};

// A renderer's pin that records what reaches it. On EndFlush it forgets
// what came before, as a renderer drops what a flush cancels.
class TestRendererPin final : public CBaseInputPin {
public:
    TestRendererPin(CBaseFilter* filter, CCritSec* lock, const GUID& major)
        : CBaseInputPin(nullptr, filter, lock, nullptr, u"In"), m_major(major) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (type->majortype != m_major)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // With a width set, a type that cannot be read as a picture format is refused as well as
        // one of another width.
        if (requiredWidth != 0) {
            VIDEOINFOHEADER info{};
            if (!platform::media::VideoInfoOf(*type, &info) || info.bmiHeader.biWidth != requiredWidth)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }
    // Offers nothing until a test has put a valid type into offered.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position != 0 || !offered.IsValid())
            return VFW_S_NO_MORE_ITEMS;
        *type = offered;
        return S_OK;
    }
    HRESULT ReceiveCanBlock() override { return canBlock ? S_OK : S_FALSE; }

    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        // A sample the base class turns away, for instance during a flush, is not recorded.
        if (hr != S_OK)
            return hr;
        inReceive = true;
        ReceivedSample got{};
        got.timed = SUCCEEDED(sample->GetTime(&got.start, &got.end));
        got.discontinuity = sample->IsDiscontinuity() == S_OK;
        got.length = sample->GetActualDataLength();
        got.size = sample->GetSize();
        std::uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // Takes the first byte of rows 0 to 2. With the 256-byte rows of a 64 pixel picture these
        // are offsets 0, 256 and 512; offsets past the data are skipped.
        for (std::int32_t offset = 0, row = 0; row < 3 && headRowBytes > 0; ++row, offset += headRowBytes) {
            if (offset < got.length)
                got.head.push_back(data[offset]);
        }
        // Sleeps without the lock, so a test can read the record in the meantime.
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        {
            // At a closed gate the caller is held inside Receive, with its buffer still in use,
            // until OpenGate.
            std::unique_lock<std::mutex> guard(m_recordLock);
            if (m_gateClosed) {
                m_entered = true;
                m_changed.notify_all();
                m_changed.wait(guard, [&] { return !m_gateClosed; });
            }
        }
        {
            // Recorded only after the delay and the gate, so a sample that is still held up is not
            // counted by WaitForSamples.
            std::lock_guard<std::mutex> guard(m_recordLock);
            m_samples.push_back(got);
            ++m_total;
        }
        inReceive = false;
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT EndOfStream() override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            ++m_endOfStreams;
        }
        m_changed.notify_all();
        return CBaseInputPin::EndOfStream();
    }
    HRESULT BeginFlush() override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            ++m_beginFlushes;
        }
        return CBaseInputPin::BeginFlush();
    }
    // Clears samples, segments and ends of stream. The segment stops, the total and the flush
    // counts are kept, so those go on counting over the whole life of the pin.
    HRESULT EndFlush() override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            ++m_endFlushes;
            m_samples.clear();
            m_segments.clear();
            m_endOfStreams = 0;
        }
        return CBaseInputPin::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            m_segments.push_back(start);
            m_segmentStops.push_back(stop);
        }
        return CBaseInputPin::NewSegment(start, stop, rate);
    }

    // A closed gate holds the next Receive until it opens.
    void CloseGate() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        m_gateClosed = true;
        // Reset so that WaitAtGate waits for a new sample and does not answer for one held
        // earlier.
        m_entered = false;
    }
    void OpenGate() {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            m_gateClosed = false;
        }
        m_changed.notify_all();
    }
    // Returns true once a Receive is held at the gate, and false when the patience runs out.
    bool WaitAtGate() {
        std::unique_lock<std::mutex> guard(m_recordLock);
        return m_changed.wait_for(guard, kRigPatience, [&] { return m_entered; });
    }

    // Waits until at least `count` samples are recorded.
    bool WaitForSamples(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_recordLock);
        return m_changed.wait_for(guard, kRigPatience, [&] { return m_samples.size() >= count; });
    }
    // Counts the ends of stream since the last flush.
    bool WaitForEndOfStream(int count = 1) {
        std::unique_lock<std::mutex> guard(m_recordLock);
        return m_changed.wait_for(guard, kRigPatience, [&] { return m_endOfStreams >= count; });
    }
    std::vector<ReceivedSample> Samples() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_samples;
    }
    std::vector<REFERENCE_TIME> Segments() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_segments;
    }
    std::vector<REFERENCE_TIME> SegmentStops() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_segmentStops;
    }
    int EndOfStreams() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_endOfStreams;
    }
    int BeginFlushes() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_beginFlushes;
    }
    int EndFlushes() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_endFlushes;
    }
    // Unlike Samples, this includes what a flush has cleared.
    std::size_t Total() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return m_total;
    }

    // These settings are not locked, apart from the atomic inReceive; set them while nothing
    // streams.
    bool canBlock = true;
    std::int32_t requiredWidth = 0;
    // With 0 no first bytes are recorded, so the head of a sample stays empty. The rig sets it for
    // the video pin only.
    std::int32_t headRowBytes = 0;
    CMediaType offered;
    std::chrono::microseconds delay{0};
    // True from the moment a sample is accepted until it is recorded, the delay and the gate
    // included.
    std::atomic<bool> inReceive{false};

private:
    GUID m_major;
    std::mutex m_recordLock;
    // Shared by the gate and the waits for samples and ends of stream. It needs notify_all, as
    // waking a single waiter could pick the wrong one.
    std::condition_variable m_changed;
    std::vector<ReceivedSample> m_samples;
    std::vector<REFERENCE_TIME> m_segments;
    std::vector<REFERENCE_TIME> m_segmentStops;
    std::size_t m_total = 0;
    int m_endOfStreams = 0;
    int m_beginFlushes = 0;
    int m_endFlushes = 0;
    bool m_gateClosed = false;
    bool m_entered = false;
};

class TestRenderer final : public CBaseFilter {
public:
    // The pin accepts only the given major type, so one class serves both pictures and sound.
    explicit TestRenderer(const GUID& major) : CBaseFilter(nullptr, &m_lock, GUID_NULL) {
        pin = std::make_unique<TestRendererPin>(this, &m_lock, major);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin.get() : nullptr; }

    CCritSec m_lock;
    std::unique_ptr<TestRendererPin> pin;
};

struct GraphEvent {
    std::int32_t code;
    LONG_PTR param1;
};

// Only what the splitter asks of its graph: the event sink and Disconnect.
class TestGraph final : public IFilterGraph, public IMediaEventSink {
public:
    // Answers IUnknown through IFilterGraph, because both bases contain one and a plain cast would
    // be ambiguous.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaEventSink) {
            *object = static_cast<IMediaEventSink*>(this);
            return S_OK;
        }
        if (iid == IID_IUnknown || iid == IID_IFilterGraph) {
            *object = static_cast<IFilterGraph*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed: the graph is a member of the rig, and its lifetime does not depend on
    // references.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT AddFilter(IBaseFilter*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(const char16_t*, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    // Disconnects just the pin it is given, not its partner, and counts the call.
    HRESULT Disconnect(IPin* pin) override {
        ++disconnects;
        return pin->Disconnect();
    }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }

    // The second parameter of an event is dropped; the rest is kept in order of arrival.
    HRESULT Notify(std::int32_t code, LONG_PTR param1, LONG_PTR) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back({code, param1});
        }
        m_changed.notify_all();
        return S_OK;
    }
    bool WaitForEvents(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kRigPatience, [&] { return m_events.size() >= count; });
    }
    std::vector<GraphEvent> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

    std::atomic<int> disconnects{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<GraphEvent> m_events;
};

// Source → splitter → a renderer per stream.
class SplitterRig {
public:
    // Holds one reference to each filter through a raw pointer. Only the splitter joins the graph,
    // so only its events are recorded.
    explicit SplitterRig(const ReaderConfig& config, bool widerRows = false, const GUID& sourceSubtype = kTestSubtype)
        : source(new TestSource(sourceSubtype)), splitter(new TestSplitter(config, widerRows)),
          video(new TestRenderer(MEDIATYPE_Video)), audio(new TestRenderer(MEDIATYPE_Audio)) {
        source->AddRef();
        splitter->AddRef();
        video->AddRef();
        audio->AddRef();
        splitter->JoinFilterGraph(&graph, splitter->DisplayName());
        // Uses the plain stride of the configured width; a test with wider rows has to set it
        // again.
        video->pin->headRowBytes = static_cast<std::int32_t>(DibStride(static_cast<std::uint32_t>(config.width), 32));
    }
    // Streaming ends first, then the seeking reference and the connections go, and the filters
    // last. The graph is a member and so outlives the splitter that points to it.
    ~SplitterRig() {
        Stop();
        if (seeking != nullptr)
            seeking->Release();
        DisconnectInput();
        // Pins left connected (a test that only connected outputs) go too.
        video->pin->Disconnect();
        audio->pin->Disconnect();
        source->Release();
        splitter->Release();
        video->Release();
        audio->Release();
    }

    HRESULT ConnectInput() { return source->pin->Connect(splitter->InputPin(), nullptr); }
    // Each end is disconnected by itself, because a pin only clears its own side of the
    // connection.
    void DisconnectInput() {
        source->pin->Disconnect();
        splitter->InputPin()->Disconnect();
    }
    // Each output the splitter has, to its renderer.
    HRESULT ConnectOutputs() {
        // A stream that the configuration leaves out has no pin and is skipped, which still counts
        // as success.
        if (CSplitterOutputPin* pin = splitter->VideoPin()) {
            const HRESULT hr = pin->Connect(video->pin.get(), nullptr);
            if (FAILED(hr))
                return hr;
        }
        if (CSplitterOutputPin* pin = splitter->AudioPin())
            return pin->Connect(audio->pin.get(), nullptr);
        return S_OK;
    }
    // Input first: the output pins do not exist before the reader has been opened.
    HRESULT Connect() {
        const HRESULT hr = ConnectInput();
        return FAILED(hr) ? hr : ConnectOutputs();
    }

    // The renderers first, so that they already take samples when the splitter starts to send.
    HRESULT Pause() {
        video->Pause();
        audio->Pause();
        return splitter->Pause();
    }
    HRESULT Run() {
        video->Run(0);
        audio->Run(0);
        return splitter->Run(0);
    }
    // The splitter first, while its renderers still take samples.
    HRESULT Stop() {
        const HRESULT hr = splitter->Stop();
        video->Stop();
        audio->Stop();
        return hr;
    }

    // Asks the splitter's pin at index 1 on the first call and keeps the answer. Before the
    // outputs exist it returns null, and a later call tries again.
    IMediaSeeking* Seeking() {
        if (seeking == nullptr) {
            CBasePin* pin = splitter->GetPin(1);
            if (pin != nullptr)
                pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        }
        return seeking;
    }

    TestGraph graph;
    TestSource* source;
    TestSplitter* splitter;
    TestRenderer* video;
    TestRenderer* audio;
    // Holds a reference of its own once set; the destructor releases it before the filters.
    IMediaSeeking* seeking = nullptr;
};

} // namespace splitter_test
