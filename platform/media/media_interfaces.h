/*
 * Declares the contracts through which media data and control move. A graph holds filters, filters
 * expose pins, and an output pin is joined to an input pin under one agreed media type. The two
 * pins then settle on an allocator, whose samples travel downstream through Receive, while state
 * changes go to the filters, events go up to the sink and the clock paces delivery. Byte readers,
 * streams and seeking serve the source end of that chain.
 */
#pragma once
// The interfaces of the media framework: pins, filters, samples,
// allocators, the reference clock and the event sink, plus the byte-source
// interfaces the source filters serve. Their ids are our own constants.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"

namespace platform::os {
// A forward declaration is enough because AdviseTime takes only a pointer to it.
class Event;
}

using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

// Each interface needs a number of its own: 1 to 17 are taken here, 32 to 42 and 0x60 in
// graph_interfaces.h. Sharing a number would give two interfaces the same id, and QueryInterface
// could then answer with the wrong one.
inline constexpr IID IID_IMediaSample = MediaInterfaceId(1);
inline constexpr IID IID_IMemAllocator = MediaInterfaceId(2);
inline constexpr IID IID_IMemInputPin = MediaInterfaceId(3);
inline constexpr IID IID_IPin = MediaInterfaceId(4);
inline constexpr IID IID_IEnumMediaTypes = MediaInterfaceId(5);
inline constexpr IID IID_IEnumPins = MediaInterfaceId(6);
inline constexpr IID IID_IMediaFilter = MediaInterfaceId(7);
inline constexpr IID IID_IBaseFilter = MediaInterfaceId(8);
inline constexpr IID IID_IFilterGraph = MediaInterfaceId(9);
inline constexpr IID IID_IMediaEventSink = MediaInterfaceId(10);
inline constexpr IID IID_IReferenceClock = MediaInterfaceId(11);
inline constexpr IID IID_IAsyncReader = MediaInterfaceId(12);
inline constexpr IID IID_IQualityControl = MediaInterfaceId(13);
inline constexpr IID IID_IStream = MediaInterfaceId(14);
inline constexpr IID IID_IFileSourceFilter = MediaInterfaceId(15);
inline constexpr IID IID_IPersist = MediaInterfaceId(16);

// Event codes the base classes send through the sink.
inline constexpr std::int32_t EC_COMPLETE = 0x01;
inline constexpr std::int32_t EC_USERABORT = 0x02;
inline constexpr std::int32_t EC_ERRORABORT = 0x03;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Sample flags answered by the allocator's GetBuffer.
inline constexpr std::uint32_t AM_GBF_PREVFRAMESKIPPED = 1;
// These are separate bits given to GetBuffer by value, so they combine: not a sync point and no
// waiting is 2 | 4 = 6.
inline constexpr std::uint32_t AM_GBF_NOTASYNCPOINT = 2;
inline constexpr std::uint32_t AM_GBF_NOWAIT = 4;

// Serves both as the wish and as the answer in SetProperties. Sizes are in bytes, and cbBuffer
// does not include the cbPrefix bytes that lie in front of each buffer.
struct ALLOCATOR_PROPERTIES {
    std::int32_t cBuffers;
    std::int32_t cbBuffer;
    std::int32_t cbAlign;
    std::int32_t cbPrefix;
};

class IBaseFilter;
class IFilterGraph;

// Whoever calls QueryPinInfo must release pFilter, even when only the name or direction was
// wanted, or the filter is never freed. The name holds at most 127 characters plus the terminator.
struct PIN_INFO {
    IBaseFilter* pFilter; // a new reference
    PIN_DIRECTION dir;
    char16_t achName[128];
};

struct FILTER_INFO {
    char16_t achName[128];
    IFilterGraph* pGraph; // a new reference, may be null
};

// The Is... questions answer S_OK for yes and S_FALSE for no. Both count as success, so compare
// with S_OK and do not use SUCCEEDED.
class IMediaSample : public IUnknown {
public:
    virtual HRESULT GetPointer(std::uint8_t** buffer) = 0;
    // The capacity in bytes, returned directly and not as an HRESULT. GetActualDataLength tells
    // how much of it is filled: a 4096-byte buffer may carry 1000 valid bytes.
    virtual std::int32_t GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Times come by pointer so that null can mean "no time", which a value could not say since 0
    // is a valid time.
    virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual std::int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(std::int32_t length) = 0;
    // S_FALSE with a null answer when the type did not change.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(std::int64_t* start, std::int64_t* end) = 0;
    virtual HRESULT SetMediaTime(const std::int64_t* start, const std::int64_t* end) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile and
    // Release stays the way to let go. The interfaces below do the same.
    ~IMediaSample() = default;
};

// The order of calls matters: SetProperties, then Commit, then GetBuffer, and Decommit at the end.
class IMemAllocator : public IUnknown {
public:
    // The allocator may settle on other values than requested, so check `actual` before relying on
    // buffer size or count.
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, const REFERENCE_TIME* start, const REFERENCE_TIME* end,
                              std::uint32_t flags) = 0;
    // Meant for the sample itself when its last reference goes; users of a sample call Release on
    // it.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

class IMemInputPin : public IUnknown {
public:
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // When readOnly is true the receiver must not alter the samples in place and has to copy
    // before changing data.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // The caller keeps its own reference, so a receiver that holds the sample after returning must
    // AddRef it. S_FALSE is a success code that tells the sender to stop sending.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    // `processed` tells how far a batch got: 3 out of a count of 5 means the last two were not
    // taken.
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) = 0;
    // S_OK when Receive may block, S_FALSE when it never does.
    virtual HRESULT ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

class IEnumMediaTypes : public IUnknown {
public:
    // Each type answered is task memory for DeleteMediaType.
    virtual HRESULT Next(std::uint32_t count, AM_MEDIA_TYPE** types, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

class IPin : public IUnknown {
public:
    // Called on the output pin, which proposes types and calls ReceiveConnection on the other pin.
    // A null type leaves the choice to the two pins.
    virtual HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Drops this pin's side only, so both pins of a connection need the call.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills the caller's own struct, so the caller frees the format block inside it but not the
    // struct itself.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    // This id, not the name in PIN_INFO, is what FindPin looks up. It is task memory that the
    // caller frees.
    virtual HRESULT QueryId(char16_t** id) = 0;
    // S_FALSE means the type is refused, yet it passes a SUCCEEDED test; compare with S_OK.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT EndOfStream() = 0;
    // Pairs with EndFlush. Between the two, samples are refused and queued data is dropped, so a
    // missing EndFlush leaves the stream blocked.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // Sent ahead of the samples it applies to; their times then count from `start`. A rate of 2.0
    // means double speed.
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

class IEnumPins : public IUnknown {
public:
    // Each pin answered is a new reference. A short answer still hands out pins: asking for 4 with
    // 3 left gives S_FALSE and fetched 3, and those three must be released.
    virtual HRESULT Next(std::uint32_t count, IPin** pins, std::uint32_t* fetched) = 0;
    virtual HRESULT Skip(std::uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;

protected:
    ~IEnumPins() = default;
};

// Times in 100-ns units. AdviseTime sets the event once the clock reaches
// base + offset; the cookie cancels it through Unadvise.
class IReferenceClock : public IUnknown {
public:
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    // With a base of 50,000,000 and a stream time of 20,000,000 the event is set when the clock
    // reads 70,000,000, which is 7 s. The event must live until it is set or the request is
    // cancelled.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, platform::os::Event* event,
                               DWORD_PTR* cookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;

protected:
    ~IReferenceClock() = default;
};

class IPersist : public IUnknown {
public:
    virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

class IMediaFilter : public IPersist {
public:
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is the clock time at which stream time is zero. With a start of 50,000,000, a sample
    // stamped 400,000 (40 ms) is due at 50,400,000.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // May succeed with VFW_S_STATE_INTERMEDIATE when the change is not finished in the time given,
    // so SUCCEEDED alone does not prove the state was reached.
    virtual HRESULT GetState(std::uint32_t milliseconds, FILTER_STATE* state) = 0;
    // Null is allowed and means no clock: samples are then handled as they come, without waiting
    // for their time.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

class IBaseFilter : public IMediaFilter {
public:
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(const char16_t* id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph is not referenced: it owns the filter.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) = 0;
    virtual HRESULT QueryVendorInfo(char16_t** info) = 0;

protected:
    ~IBaseFilter() = default;
};

class IFilterGraph : public IUnknown {
public:
    virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) = 0;
    // Joins just these two pins and adds no filter between them, unlike Connect of IGraphBuilder.
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

class IMediaEventSink : public IUnknown {
public:
    // What the parameters mean depends on the code. They are pointer-sized, so an event can carry
    // a pointer.
    virtual HRESULT Notify(std::int32_t code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

// Byte sources a splitter reads from.
class IAsyncReader : public IUnknown {
public:
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
    // Queues a read and returns; WaitForNext hands the sample back with the same `user` value. The
    // byte range is set as the sample's times, multiplied by 10,000,000: bytes 512 to 1024 become
    // 5,120,000,000 and 10,240,000,000.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(std::uint32_t milliseconds, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    // Takes any position and length, with none of the alignment that SyncReadAligned asks for.
    virtual HRESULT SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) = 0;
    virtual HRESULT Length(std::int64_t* total, std::int64_t* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    ~IAsyncReader() = default;
};

// Proportion is in thousandths of the present rate: 1000 keeps it and 500 asks for half the data.
struct Quality {
    std::int32_t Type; // 0 famine, 1 flood
    std::int32_t Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

class IQualityControl : public IUnknown {
public:
    virtual HRESULT Notify(IBaseFilter* sender, Quality quality) = 0;
    virtual HRESULT SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

inline constexpr std::uint32_t STREAM_SEEK_SET = 0;
inline constexpr std::uint32_t STREAM_SEEK_CUR = 1;
inline constexpr std::uint32_t STREAM_SEEK_END = 2;
inline constexpr std::uint32_t STATFLAG_NONAME = 1;
inline constexpr std::uint32_t STGTY_STREAM = 2;

// A 64-bit count of 100-ns units split in two: high * 2^32 + low. High 1 with low 0 is
// 4,294,967,296 units, about 429.5 s.
struct FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

// pwcsName is task memory the caller frees, unless STATFLAG_NONAME was passed to Stat to leave it
// out.
struct STATSTG {
    char16_t* pwcsName;
    std::uint32_t type;
    std::uint64_t cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    std::uint32_t grfMode;
    std::uint32_t grfLocksSupported;
    CLSID clsid;
    std::uint32_t grfStateBits;
    std::uint32_t reserved;
};

class IStream : public IUnknown {
public:
    virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    virtual HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
    // The signed offset counts from the given origin: -100 from the end of a 1000-byte stream
    // lands at 900.
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;
    virtual HRESULT SetSize(std::uint64_t size) = 0;
    virtual HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) = 0;
    virtual HRESULT Commit(std::uint32_t flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
    virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
    virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) = 0;
    virtual HRESULT Clone(IStream** copy) = 0;

protected:
    ~IStream() = default;
};

class IFileSourceFilter : public IUnknown {
public:
    virtual HRESULT Load(const char16_t* fileName, const AM_MEDIA_TYPE* type) = 0;
    // The name is task memory; the type is filled when not null.
    virtual HRESULT GetCurFile(char16_t** fileName, AM_MEDIA_TYPE* type) = 0;

protected:
    ~IFileSourceFilter() = default;
};

// Seeking, as a splitter's output pins and the graph manager serve it.
inline constexpr IID IID_IMediaSeeking = MediaInterfaceId(17);

// Our own time-format ids.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x6D656454, 0x0001, 0x4D46, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr GUID TIME_FORMAT_FRAME = {
    0x6D656454, 0x0002, 0x4D46, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};

// Capabilities are bits to be combined: absolute seeking plus a known duration is 0x1 | 0x20 =
// 0x21.
inline constexpr std::uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr std::uint32_t AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr std::uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr std::uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr std::uint32_t AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr std::uint32_t AM_SEEKING_CanGetDuration = 0x20;

inline constexpr std::uint32_t AM_SEEKING_NoPositioning = 0;
// The low two bits hold one number, not two flags: 3 is incremental, not absolute plus relative.
// Mask before comparing: 5 & 3 = 1 is absolute, and the remaining 4 asks for a key frame.
inline constexpr std::uint32_t AM_SEEKING_AbsolutePositioning = 1;
inline constexpr std::uint32_t AM_SEEKING_RelativePositioning = 2;
inline constexpr std::uint32_t AM_SEEKING_IncrementalPositioning = 3;
inline constexpr std::uint32_t AM_SEEKING_PositioningBitsMask = 3;
inline constexpr std::uint32_t AM_SEEKING_SeekToKeyFrame = 4;
inline constexpr std::uint32_t AM_SEEKING_ReturnTime = 8;

class IMediaSeeking : public IUnknown {
public:
    virtual HRESULT GetCapabilities(std::uint32_t* capabilities) = 0;
    // In and out: the caller passes the bits it wants and gets back those that are supported.
    // S_FALSE means only some of them are.
    virtual HRESULT CheckCapabilities(std::uint32_t* capabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT GetTimeFormat(GUID* format) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
    virtual HRESULT SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT GetDuration(std::int64_t* duration) = 0;
    virtual HRESULT GetStopPosition(std::int64_t* stop) = 0;
    virtual HRESULT GetCurrentPosition(std::int64_t* current) = 0;
    virtual HRESULT ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                                      const GUID* sourceFormat) = 0;
    // Each position is read according to its own flags. With AM_SEEKING_ReturnTime the call also
    // writes the resulting time back through the pointer, so do not pass a variable whose old
    // value is still needed.
    virtual HRESULT SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                                 std::uint32_t stopFlags) = 0;
    virtual HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) = 0;
    virtual HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    virtual HRESULT GetPreroll(std::int64_t* preroll) = 0;

protected:
    ~IMediaSeeking() = default;
};
