/*
 * Provides hand-built filters whose pins accept a connection by major type alone. A test calls
 * DeliverAt on an output pin, which sends a timed sample downstream, and a renderer at the end
 * records the sample's start and the clock time. Logged wraps the source, pass-through and
 * renderer bases and notes each state request before passing it on. The outputs of one source
 * share a single seeker, so MakeSeekable has to run before AddOutput. Samples may arrive on
 * another thread than the test's, so the renderer's records sit behind a mutex and a condition
 * variable that the Wait methods use.
 */
#pragma once
// Small filters for the renderer and graph manager tests: a source with
// numbered output pins (optionally seekable through one shared seeker), a
// pass-through filter, and a renderer that records what it renders. Each
// can log its state changes into a shared list.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/graph_interfaces.h"
#include "platform/media/renderer.h"

namespace graph_test {

using namespace platform::media;

inline CMediaType MakeType(const GUID& major, const GUID& sub) {
    CMediaType t(major);
    t.SetSubtype(sub);
    return t;
}

// The ids differ in the first field and the last byte. GtSplit reports the pass-through's id too,
// so a class id alone does not tell those two filters apart.
inline constexpr CLSID kGtSourceClass = {0x47540001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
inline constexpr CLSID kGtPassClass = {0x47540002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
inline constexpr CLSID kGtRendererClass = {0x47540003, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

// Who changed to which state, in order.
struct StateLog {
    // Guards Add only. The list is public, so read it directly only when no filter can still be
    // logging.
    std::mutex lock;
    std::vector<std::string> entries;
    void Add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
};

// Seeking that counts its calls and answers the media time it reached.
class GtSeeker final : public CUnknown, public IMediaSeeking {
public:
    GtSeeker() : CUnknown("GtSeeker") {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT GetCapabilities(std::uint32_t* c) override {
        *c = capabilities;
        return S_OK;
    }
    HRESULT CheckCapabilities(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT IsFormatSupported(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
    HRESULT QueryPreferredFormat(GUID* f) override {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT GetTimeFormat(GUID* f) override {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT IsUsingTimeFormat(const GUID* f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
    // Counted before the check, so a refused format raises timeFormatCalls as well.
    HRESULT SetTimeFormat(const GUID* f) override {
        ++timeFormatCalls;
        return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    HRESULT GetDuration(std::int64_t* d) override {
        *d = duration;
        return S_OK;
    }
    HRESULT GetStopPosition(std::int64_t* s) override {
        *s = stop;
        return S_OK;
    }
    HRESULT GetCurrentPosition(std::int64_t*) override { return E_NOTIMPL; }
    // Copies the value whatever formats are named, which fits a seeker that accepts media time
    // only.
    HRESULT ConvertTimeFormat(std::int64_t* t, const GUID*, std::int64_t s, const GUID*) override {
        *t = s;
        return S_OK;
    }
    // Counts the call first, so a call that fails through setPositionsResult is counted too but
    // moves nothing and writes nothing back. With the default duration of 1000000000, an absolute
    // seek to 1200000000 leaves current at 1000000000, and *c receives that value if the caller
    // asked for the time back.
    HRESULT SetPositions(std::int64_t* c, std::uint32_t cf, std::int64_t* s, std::uint32_t sf) override {
        ++setPositionsCalls;
        if (FAILED(setPositionsResult))
            return setPositionsResult;
        // The mask strips the extra flags and leaves the positioning mode. Any mode but absolute
        // leaves the position as it was, and the pointer is then not read.
        if ((cf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            current = *c;
        if ((sf & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning)
            stop = *s;
        // Only current is held within 0 and duration; stop is kept exactly as given.
        current = current < 0 ? 0 : (current > duration ? duration : current);
        // The return flag lies outside the positioning mask, so a caller can ask for the time
        // without moving anything. The pointer must then be valid.
        if ((cf & AM_SEEKING_ReturnTime) != 0)
            *c = current;
        if ((sf & AM_SEEKING_ReturnTime) != 0)
            *s = stop;
        return S_OK;
    }
    HRESULT GetPositions(std::int64_t* c, std::int64_t* s) override {
        if (c)
            *c = current;
        if (s)
            *s = stop;
        return S_OK;
    }
    HRESULT GetAvailable(std::int64_t* e, std::int64_t* l) override {
        *e = 0;
        *l = duration;
        return S_OK;
    }
    HRESULT SetRate(double r) override {
        ++setRateCalls;
        return r == 1.0 ? S_OK : VFW_E_UNSUPPORTED_RATE;
    }
    HRESULT GetRate(double* r) override {
        *r = 1.0;
        return S_OK;
    }
    HRESULT GetPreroll(std::int64_t* p) override {
        *p = 0;
        return S_OK;
    }

    std::uint32_t capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
    // Media time counts units of 100 nanoseconds, 10000000 to the second, so this is 100 seconds.
    std::int64_t duration = 100 * 10000000LL;
    std::int64_t current = 0;
    std::int64_t stop = 100 * 10000000LL;
    int setPositionsCalls = 0;
    HRESULT setPositionsResult = S_OK; // a failure answers without moving
    int timeFormatCalls = 0;
    int setRateCalls = 0;
};

class GtOutPin final : public CBaseOutputPin {
public:
    GtOutPin(CBaseFilter* filter, CCritSec* lock, const char16_t* name, CMediaType offer)
        : CBaseOutputPin("GtOutPin", filter, lock, nullptr, name), m_offer(std::move(offer)) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Without a seeker the question goes to the base class, so a plain pin and a seekable one
        // differ only in this pointer.
        if (iid == IID_IMediaSeeking && seeker != nullptr)
            return GetInterface(static_cast<IMediaSeeking*>(seeker), object);
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    }
    // Subtype and format are not compared, so a type with another subtype still connects if the
    // major type is the same.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == *m_offer.Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Position 0 holds the one offer. The answer past it is a success code, so a caller has to
    // compare the value and not just test for failure.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_offer;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Replaces whatever count and size the request came with; alignment and prefix stay as
        // they were. The small size is enough because DeliverAt writes no data into the buffer.
        request->cBuffers = 4;
        request->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

    // A sample for [start, end) delivered downstream; answers Deliver's result.
    HRESULT DeliverAt(REFERENCE_TIME start, REFERENCE_TIME end) {
        // With no flags set, the call may wait for a buffer while all of them are held downstream.
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        sample->SetTime(&start, &end);
        hr = Deliver(sample);
        // Gives up this method's own reference whether or not Deliver succeeded; otherwise the
        // buffer would never return to the allocator.
        sample->Release();
        return hr;
    }

    GtSeeker* seeker = nullptr; // not counted: the filter holds it

private:
    CMediaType m_offer;
};

class GtInPin final : public CBaseInputPin {
public:
    GtInPin(CBaseFilter* filter, CCritSec* lock, GUID accepts)
        : CBaseInputPin("GtInPin", filter, lock, nullptr, u"In"), m_accepts(accepts) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == m_accepts ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

private:
    GUID m_accepts;
};

// Logs its state changes as "<name> <state>".
template <class Base> class Logged : public Base {
public:
    using Base::Base;
    // The entry is written before the base class acts, so the log shows the order of requests,
    // including one that then fails.
    HRESULT Stop() override {
        Log("stop");
        return Base::Stop();
    }
    HRESULT Pause() override {
        Log("pause");
        return Base::Pause();
    }
    HRESULT Run(REFERENCE_TIME start) override {
        Log("run");
        return Base::Run(start);
    }
    void Log(const char* what) {
        if (log != nullptr)
            log->Add(label + " " + what);
    }
    // Null means no logging. The list is borrowed, so it must outlive the filter's last state
    // change.
    StateLog* log = nullptr;
    std::string label;
};

class GtSourceBase : public CBaseFilter {
public:
    // The base class is built before m_filterLock, so its constructor may keep the lock's address
    // but must not lock it.
    GtSourceBase() : CBaseFilter("GtSource", &m_filterLock, kGtSourceClass) {}
    ~GtSourceBase() override {
        // The pins hold uncounted pointers to the seeker, so they go before the filter drops its
        // reference.
        pins.clear();
        if (m_seeker != nullptr)
            m_seeker->Release();
    }
    int GetPinCount() override { return static_cast<int>(pins.size()); }
    CBasePin* GetPin(int n) override {
        return n >= 0 && n < GetPinCount() ? pins[static_cast<std::size_t>(n)].get() : nullptr;
    }
    // The pin copies the seeker pointer as it stands now, so a pin added before MakeSeekable stays
    // without one. Raising the pin version lets an enumerator begun earlier notice the change. The
    // vector owns the pin; since it stores pointers, the answer stays valid when the vector grows.
    GtOutPin* AddOutput(const char16_t* name, const CMediaType& offer) {
        pins.push_back(std::make_unique<GtOutPin>(this, &m_filterLock, name, offer));
        IncrementPinVersion();
        pins.back()->seeker = m_seeker;
        return pins.back().get();
    }
    // One seeker shared by every output pin, made before the pins.
    GtSeeker* MakeSeekable() {
        m_seeker = new GtSeeker();
        // A new CUnknown object starts with a count of zero; this is the filter's own reference,
        // which the destructor releases.
        m_seeker->NonDelegatingAddRef();
        return m_seeker;
    }

    CCritSec m_filterLock;
    std::vector<std::unique_ptr<GtOutPin>> pins;

private:
    GtSeeker* m_seeker = nullptr;
};
using GtSource = Logged<GtSourceBase>;

// One input and one output, of the same major type unless told otherwise.
class GtPassBase : public CBaseFilter {
public:
    explicit GtPassBase(GUID major = MEDIATYPE_Video) : GtPassBase(major, major) {}
    // The output offers no subtype, only the major type. Nothing in this class carries a sample
    // from in to out; it serves for connections and state changes.
    GtPassBase(GUID inMajor, GUID outMajor)
        : CBaseFilter("GtPass", &m_filterLock, kGtPassClass), in(this, &m_filterLock, inMajor),
          out(this, &m_filterLock, u"Out", MakeType(outMajor, GUID_NULL)) {}
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return &in;
        return n == 1 ? &out : nullptr;
    }

    // Declared before the pins, so it is built before them and destroyed after them; both are
    // given its address.
    CCritSec m_filterLock;
    GtInPin in;
    GtOutPin out;
};
using GtPass = Logged<GtPassBase>;

// A byte stream in, video and audio out, as a splitter has them.
class GtSplit final : public CBaseFilter {
public:
    GtSplit()
        : CBaseFilter("GtSplit", &m_filterLock, kGtPassClass), in(this, &m_filterLock, MEDIATYPE_Stream),
          video(this, &m_filterLock, u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32)),
          audio(this, &m_filterLock, u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)) {}
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        // The order here fixes the pin numbers: 0 is the input, 1 video and 2 audio. The bound
        // below and GetPinCount must change together with it.
        CBasePin* pins[] = {&in, &video, &audio};
        return n >= 0 && n < 3 ? pins[n] : nullptr;
    }

    CCritSec m_filterLock;
    GtInPin in;
    GtOutPin video;
    GtOutPin audio;
};

class GtRendererBase : public CBaseVideoRenderer {
public:
    explicit GtRendererBase(GUID major = MEDIATYPE_Video, REFCLSID clsid = kGtRendererClass)
        : CBaseVideoRenderer(clsid, "GtRenderer", nullptr, nullptr), m_major(major) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        // These values remain when nothing fills them in: a recorded time of -1 means that the
        // renderer had no clock.
        REFERENCE_TIME start = 0, end = 0, now = -1;
        sample->GetTime(&start, &end);
        // The clock is read before the record lock is taken, so waiting for that lock cannot make
        // the recorded time later.
        if (m_clock != nullptr)
            m_clock->GetTime(&now);
        // Both vectors grow under one lock, so entry i of renderedAt belongs to entry i of
        // renderedStarts.
        std::lock_guard<std::mutex> guard(m_recordLock);
        renderedStarts.push_back(start);
        renderedAt.push_back(now);
        m_recorded.notify_all();
        return S_OK;
    }
    // Kept apart from the rendered list: a sample handed over here does not help WaitRendered
    // along.
    void OnReceiveFirstSample(IMediaSample*) override {
        std::lock_guard<std::mutex> guard(m_recordLock);
        ++firstSamples;
        m_recorded.notify_all();
    }
    // Waits until `count` samples were rendered or handed over first.
    bool WaitRendered(std::size_t count) {
        std::unique_lock<std::mutex> guard(m_recordLock);
        // The condition is tested before waiting, so samples already recorded are not missed. The
        // answer is false if ten seconds pass first.
        return m_recorded.wait_for(guard, std::chrono::seconds(10), [&] { return renderedStarts.size() >= count; });
    }
    // The count runs from the renderer's creation and is not reset, so waiting for one more after
    // the first means passing 2.
    bool WaitFirstSamples(int count) {
        std::unique_lock<std::mutex> guard(m_recordLock);
        return m_recorded.wait_for(guard, std::chrono::seconds(10), [&] { return firstSamples >= count; });
    }
    std::size_t Rendered() {
        std::lock_guard<std::mutex> guard(m_recordLock);
        return renderedStarts.size();
    }

    std::mutex m_recordLock;
    std::condition_variable m_recorded;
    std::vector<REFERENCE_TIME> renderedStarts;
    std::vector<REFERENCE_TIME> renderedAt;
    int firstSamples = 0;

private:
    GUID m_major;
};
using GtRenderer = Logged<GtRendererBase>;

// Holds one reference to a new filter for the test's length.
template <class F> struct GtHeld {
    F* f;
    // The filter starts with a count of zero, so this AddRef makes the holder an owner. The
    // destructor's Release ends the filter only if nobody else still holds it.
    template <class... A> explicit GtHeld(A&&... args) : f(new F(std::forward<A>(args)...)) { f->AddRef(); }
    // A copy would release a reference it never took.
    GtHeld(const GtHeld&) = delete;
    GtHeld& operator=(const GtHeld&) = delete;
    ~GtHeld() { f->Release(); }
    F* operator->() const { return f; }
    F* get() const { return f; }
};

inline IPin* RendererIn(GtRendererBase* renderer) {
    return renderer->InputPin();
}

} // namespace graph_test
