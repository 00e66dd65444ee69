// The synchronous reader of "wmvcore.dll" over FFmpeg's ASF demuxer: the
// profile of one video and one audio stream, their media types as the
// runtime describes them (a VIDEOINFOHEADER or WAVEFORMATEX with the codec's
// private bytes behind it), header attributes, ranges and samples.

#include "platform/wmformat/wm_runtime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/audio/wave_format.h"
#include "platform/media/codecs/codec_support.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_interfaces.h"
#include "platform/media/media_type.h"

namespace platform::wmformat {
namespace {

using media::codecs::CodecParams;
using media::codecs::Demuxer;

// Starts false until SetWmvcoreAvailable stores another value; being atomic, it can be set and
// read from different threads without a lock.
std::atomic<bool> g_available{false};

// Bounds of one stored sample, which the splitter sizes its buffers by: a
// compressed picture is not larger than the raw 4:2:0 one.
constexpr DWORD kMinSampleBytes = 64 * 1024;

// The void pointer keeps the exact address of T, so callers cast to the wanted interface first: in
// a class with several interface bases, each base has its own address. The reference is added
// before the pointer is handed out.
template <class T> HRESULT Answer(T* object, void** out) {
    object->AddRef();
    *out = object;
    return S_OK;
}

class CWmBuffer final : public INSSBuffer {
public:
    explicit CWmBuffer(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    // The out pointer is cleared before the test, so a refused interface leaves null behind.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_INSSBuffer)
            return Answer(static_cast<INSSBuffer*>(this), object);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because no member may be read once the object has deleted
        // itself.
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetLength(DWORD* length) override {
        if (length == nullptr)
            return E_POINTER;
        *length = static_cast<DWORD>(m_length);
        return S_OK;
    }
    // Changes only the length that is reported. The vector is never resized, so pointers from
    // GetBuffer stay valid, and a 100-byte buffer takes 0 to 100 but refuses 101.
    HRESULT SetLength(DWORD length) override {
        if (length > m_bytes.size())
            return E_INVALIDARG;
        m_length = length;
        return S_OK;
    }
    HRESULT GetMaxSize(DWORD* size) override {
        if (size == nullptr)
            return E_POINTER;
        *size = static_cast<DWORD>(m_bytes.size());
        return S_OK;
    }
    // Hands out the stored bytes themselves, not a copy; the pointer lives only as long as this
    // object, so the caller must hold a reference while using it.
    HRESULT GetBuffer(BYTE** buffer) override {
        if (buffer == nullptr)
            return E_POINTER;
        *buffer = m_bytes.data();
        return S_OK;
    }
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        if (buffer == nullptr || length == nullptr)
            return E_POINTER;
        *buffer = m_bytes.data();
        *length = static_cast<DWORD>(m_length);
        return S_OK;
    }

private:
    // Private, so that outside code cannot delete the object or put it on the stack; it ends
    // through Release.
    ~CWmBuffer() = default;
    // Starts at one: the reference belongs to whoever created the object, which is why
    // GetNextSample hands out a new buffer without AddRef.
    std::atomic<ULONG> m_refs{1};
    std::vector<std::uint8_t> m_bytes;
    // Must stay declared after m_bytes, because members are initialised in declaration order and
    // this one reads the vector's size.
    std::size_t m_length = m_bytes.size();
};

// One stream of the profile: its number, kind and media type.
class CWmStreamConfig final : public IWMStreamConfig, public IWMMediaProps {
public:
    // The record and format block are held as the object's own copies, so a config remains usable
    // after the reader that made it is closed.
    CWmStreamConfig(WORD number, const GUID& kind, const WM_MEDIA_TYPE& record, std::vector<std::uint8_t> format)
        : m_number(number), m_kind(kind), m_record(record), m_format(std::move(format)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // IUnknown is answered with the same base whichever interface is asked, as COM compares
        // objects by that pointer.
        if (iid == IID_IUnknown || iid == IID_IWMStreamConfig)
            return Answer(static_cast<IWMStreamConfig*>(this), object);
        if (iid == IID_IWMMediaProps)
            return Answer(static_cast<IWMMediaProps*>(this), object);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetStreamType(GUID* type) override { return GetType(type); }
    HRESULT GetStreamNumber(WORD* number) override {
        if (number == nullptr)
            return E_POINTER;
        *number = m_number;
        return S_OK;
    }
    HRESULT GetType(GUID* type) override {
        if (type == nullptr)
            return E_POINTER;
        *type = m_kind;
        return S_OK;
    }
    // Works in two calls: a null type only reports the size needed, then a buffer of that size is
    // filled. With a 22-byte format block the size is sizeof(WM_MEDIA_TYPE) + 22. A smaller buffer
    // gets the needed size back along with kWmBufferTooSmall, and nothing is written to it.
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes) override {
        if (bytes == nullptr)
            return E_POINTER;
        const auto needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + m_format.size());
        if (type == nullptr) {
            *bytes = needed;
            return S_OK;
        }
        if (*bytes < needed) {
            *bytes = needed;
            return kWmBufferTooSmall;
        }
        // The format block follows the record in the caller's buffer.
        *type = m_record;
        auto* block = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!m_format.empty())
            std::memcpy(block, m_format.data(), m_format.size());
        type->cbFormat = static_cast<std::uint32_t>(m_format.size());
        // Points into the caller's own buffer, so a byte copy of that buffer elsewhere still
        // refers to the first one.
        type->pbFormat = m_format.empty() ? nullptr : block;
        type->pUnk = nullptr;
        *bytes = needed;
        return S_OK;
    }
    HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

private:
    ~CWmStreamConfig() = default;
    std::atomic<ULONG> m_refs{1};
    WORD m_number;
    GUID m_kind;
    WM_MEDIA_TYPE m_record;
    std::vector<std::uint8_t> m_format;
};

// What the reader keeps for one opened stream. Packets are matched by index and callers' requests
// by number, and the two may differ. OpenStream fills the identity, params and counts;
// DescribeStream derives record, format and maxSampleBytes from them.
struct WmStream {
    int index = -1; // in the demuxer
    WORD number = 0;
    bool selected = true;
    bool video = false;
    CodecParams params;
    WM_MEDIA_TYPE record{};
    std::vector<std::uint8_t> format;
    DWORD maxSampleBytes = 0;
    // In reference time units of 100 ns; zero stands for unknown here and in frames, and
    // GetAttributeByName then reports the attribute as not found.
    std::uint64_t duration = 0;
    std::uint64_t frames = 0;
};

// The tag stored with the stream wins; only when it is zero is one looked up from the codec id.
// The table list ends in null because av_codec_get_tag walks it until then, and it yields 0 when
// no entry matches.
std::uint32_t RiffTag(bool video, const CodecParams& params) {
    if (params.codecTag != 0)
        return params.codecTag;
    const AVCodecTag* const tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                        nullptr};
    return av_codec_get_tag(tables, params.codecId);
}

// Needs params and video to be set beforehand. The format block is built in two steps, a fixed
// header and then the codec's private bytes, and the record's own format size and pointer stay
// empty until GetMediaType fills them in for a caller.
void DescribeStream(WmStream* stream) {
    const CodecParams& p = stream->params;
    const std::uint32_t tag = RiffTag(stream->video, p);
    WM_MEDIA_TYPE& record = stream->record;
    record = WM_MEDIA_TYPE{};
    // The same tag goes into the subtype and into biCompression or wFormatTag, so the two
    // descriptions of the codec agree.
    record.subtype = MediaFourccGuid(tag);
    if (stream->video) {
        record.majortype = MEDIATYPE_Video;
        record.bTemporalCompression = 1;
        record.formattype = FORMAT_VideoInfo;
        VIDEOINFOHEADER info{};
        info.rcSource = {0, 0, p.width, p.height};
        info.rcTarget = info.rcSource;
        // The rate is signed 64-bit and the field unsigned 32-bit: a negative rate becomes 0 and
        // 5,000,000,000 becomes 4,294,967,295 instead of wrapping.
        info.dwBitRate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(p.bitRate, 0, 0xFFFFFFFF));
        info.AvgTimePerFrame = p.frameTime;
        // Counts the private bytes as part of the bitmap header, so it must match what is appended
        // at the end of this function.
        info.bmiHeader.biSize = static_cast<std::uint32_t>(media::kBitmapInfoHeaderSize + p.extradata.size());
        info.bmiHeader.biWidth = p.width;
        info.bmiHeader.biHeight = p.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = tag;
        stream->format.assign(media::kVideoInfoHeaderSize, 0);
        media::WriteVideoInfoHeader(info, stream->format.data());
        // A 4:2:0 picture takes one and a half bytes per pixel: 1280x720 gives 1,382,400, while
        // 160x120 gives 28,800 and is raised to 65,536 below. Widening before the multiplication
        // keeps large pictures from overflowing int.
        const std::uint64_t raw = static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height) * 3 / 2;
        stream->maxSampleBytes = static_cast<DWORD>(std::max<std::uint64_t>(raw, kMinSampleBytes));
    } else {
        record.majortype = MEDIATYPE_Audio;
        record.bFixedSizeSamples = 1;
        // At least 1, so that samples declared as fixed in size never have a size of zero.
        record.lSampleSize = static_cast<std::uint32_t>(std::max(p.blockAlign, 1));
        record.formattype = FORMAT_WaveFormatEx;
        WAVEFORMATEX wave{};
        wave.wFormatTag = static_cast<std::uint16_t>(tag);
        wave.nChannels = static_cast<std::uint16_t>(p.channels);
        wave.nSamplesPerSec = static_cast<std::uint32_t>(p.sampleRate);
        // Bits become bytes: 128,000 bits per second are stored as 16,000.
        wave.nAvgBytesPerSec = static_cast<std::uint32_t>(std::clamp<std::int64_t>(p.bitRate / 8, 0, 0xFFFFFFFF));
        wave.nBlockAlign = static_cast<std::uint16_t>(p.blockAlign);
        wave.wBitsPerSample = static_cast<std::uint16_t>(p.bitsPerCodedSample > 0 ? p.bitsPerCodedSample : 16);
        // Unlike biSize, this counts only the private bytes and not the header in front of them.
        wave.cbSize = static_cast<std::uint16_t>(p.extradata.size());
        stream->format.assign(kWaveFormatFixedSize, 0);
        WriteWaveFormat(wave, stream->format.data());
        // Room for sixteen blocks, held between 64 KiB and 16 MiB: a block of 8,192 gives 131,072,
        // while one of 1,487 gives 23,792 and is raised to 65,536.
        const std::uint64_t blocks = static_cast<std::uint64_t>(std::max(p.blockAlign, 1)) * 16;
        stream->maxSampleBytes = static_cast<DWORD>(std::clamp<std::uint64_t>(blocks, kMinSampleBytes, 1u << 24));
    }
    // Has to come after both branches, since their assign calls replace the whole vector; here the
    // bytes land directly behind the fixed header.
    stream->format.insert(stream->format.end(), p.extradata.begin(), p.extradata.end());
}

// The ASF header's objects that tell a video stream's picture size twice:
// the stream properties' encoded width and height, and the bitmap header
// after them, which the decoder decodes at.
constexpr std::uint8_t kAsfHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                   0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::uint8_t kAsfVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                             0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Within the stream properties: the type-specific data of a video stream.
constexpr std::size_t kAsfVideoData = 78;
// The last field read starts 19 bytes into the video data and is 4 bytes long, so 78 + 23 = 101
// bytes must be present.
constexpr std::size_t kAsfVideoBytes = kAsfVideoData + 23;

// Reads little-endian on any host: 40 01 00 00 gives 320. Each byte is widened to unsigned first,
// because shifting a promoted int by 24 could reach its sign bit.
std::uint32_t AsfLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t AsfLe64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(AsfLe32(p)) | static_cast<std::uint64_t>(AsfLe32(p + 4)) << 32;
}

// False when a video stream's bitmap header gives another picture size
// than the stream's own: a damaged header would have the decoder work on
// a picture of that size.
bool AsfPictureSizesAgree(const media::codecs::ReadAt& read, std::int64_t fileSize) {
    // The identifier takes bytes 0 to 15, the header's size 16 to 23 and its object count 24 to
    // 27; the first object follows at byte 30.
    std::uint8_t head[30] = {};
    if (read(0, head, sizeof head) != static_cast<std::int64_t>(sizeof head) ||
        std::memcmp(head, kAsfHeaderObject, sizeof kAsfHeaderObject) != 0)
        return true; // not for this check to judge
    // The size the header claims is capped at the file's, so the walk below stays within the file.
    const std::uint64_t headerEnd = std::min<std::uint64_t>(AsfLe64(head + 16), static_cast<std::uint64_t>(fileSize));
    const std::uint32_t count = AsfLe32(head + 24);
    std::uint64_t at = sizeof head;
    // Each object begins with 24 bytes, a 16-byte identifier and its 8-byte size, so a shorter
    // remainder ends the walk.
    for (std::uint32_t i = 0; i < count && at + 24 <= headerEnd; ++i) {
        std::uint8_t object[kAsfVideoBytes] = {};
        // Asks for all 101 bytes at once, but a short read near the end of the file is fine as
        // long as the 24-byte start is there.
        const std::int64_t got = read(static_cast<std::int64_t>(at), object, sizeof object);
        if (got < 24)
            break;
        const std::uint64_t size = AsfLe64(object + 16);
        // A size below 24 would stall the walk or land inside the same object, and one beyond the
        // remainder would leave the header. Stopping here is no verdict: the function still
        // returns true and leaves the file to the demuxer.
        if (size < 24 || size > headerEnd - at)
            break;
        // Both the object's size and the bytes read must cover the video fields, otherwise they
        // would come from the next object or from the zeroed buffer.
        if (std::memcmp(object, kAsfStreamProperties, 16) == 0 && std::memcmp(object + 24, kAsfVideoMedia, 16) == 0 &&
            size >= kAsfVideoBytes && got >= static_cast<std::int64_t>(kAsfVideoBytes)) {
            const std::uint8_t* video = object + kAsfVideoData;
            const std::uint32_t width = AsfLe32(video);
            const std::uint32_t height = AsfLe32(video + 4);
            // The bitmap header starts 11 bytes into the video data with its own 4-byte size,
            // which puts its width at 15 and height at 19.
            const auto bitmapWidth = static_cast<std::int32_t>(AsfLe32(video + 15));
            const auto bitmapHeight = static_cast<std::int32_t>(AsfLe32(video + 19));
            // A negative bitmap height marks rows stored top-down, so 240 and -240 agree. It is
            // widened before negation because the lowest 32-bit value has no positive counterpart.
            const std::int64_t rows = bitmapHeight < 0 ? -static_cast<std::int64_t>(bitmapHeight) : bitmapHeight;
            if (static_cast<std::int64_t>(width) != bitmapWidth || static_cast<std::int64_t>(height) != rows)
                return false;
        }
        at += size;
    }
    return true;
}

// One object behind three interfaces with a shared reference count. OpenStream must succeed before
// samples, ranges or attributes can be had. Methods that touch the open file take m_lock, while
// Find, FindIndex and CloseLocked expect it to be held already.
class CWmSyncReader final : public IWMSyncReader, public IWMProfile, public IWMHeaderInfo {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IWMSyncReader)
            return Answer(static_cast<IWMSyncReader*>(this), object);
        if (iid == IID_IWMProfile)
            return Answer(static_cast<IWMProfile*>(this), object);
        if (iid == IID_IWMHeaderInfo)
            return Answer(static_cast<IWMHeaderInfo*>(this), object);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Close() override {
        std::lock_guard<std::mutex> guard(m_lock);
        CloseLocked();
        return S_OK;
    }

    // Any file opened earlier is closed first, even if the new one is then refused. Stream
    // selections and the range do not carry over.
    HRESULT OpenStream(IStream* stream) override {
        if (stream == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        CloseLocked();
        std::uint64_t size = 0;
        // Seeking to the end yields the size, which must fit the signed 64-bit positions used by
        // the read callback and the demuxer.
        if (FAILED(stream->Seek(0, STREAM_SEEK_END, &size)) || size == 0 ||
            size > static_cast<std::uint64_t>(INT64_MAX))
            return kWmInvalidFile;
        // The callback below captures the bare pointer and the demuxer goes on calling it, so this
        // reference keeps the stream alive until CloseLocked.
        stream->AddRef();
        m_stream = stream;
        // Positions are absolute, so it seeks before each read and does not depend on where the
        // stream's cursor was left. It returns the bytes obtained, possibly fewer than asked for,
        // or -1 on failure.
        auto read = [stream](std::int64_t position, std::uint8_t* buffer, std::int32_t length) -> std::int64_t {
            std::uint64_t at = 0;
            if (FAILED(stream->Seek(position, STREAM_SEEK_SET, &at)))
                return -1;
            std::uint32_t got = 0;
            if (FAILED(stream->Read(buffer, static_cast<std::uint32_t>(length), &got)))
                return -1;
            return got;
        };
        if (!AsfPictureSizesAgree(read, static_cast<std::int64_t>(size))) {
            CloseLocked();
            return kWmInvalidFile;
        }
        m_demuxer = Demuxer::Open(read, static_cast<std::int64_t>(size), media::codecs::kAsfFormats);
        if (!m_demuxer) {
            CloseLocked();
            return kWmInvalidFile;
        }
        // Video comes before audio, so GetStream(0) is the video stream when there is one. A
        // negative index means the file lacks that kind, and a file with audio alone has a stream
        // count of 1.
        for (int index : {m_demuxer->VideoIndex(), m_demuxer->AudioIndex()}) {
            if (index < 0)
                continue;
            const AVStream* s = m_demuxer->Stream(index);
            WmStream stream{};
            stream.index = index;
            // Keeps the file's own number when it is in 1 to 127, otherwise uses the index plus
            // one, so id 0 at index 0 becomes 1. Zero must not occur, since GetNextSample takes it
            // as any stream and GetAttributeByName as the whole file.
            stream.number = static_cast<WORD>(s->id > 0 && s->id < 128 ? s->id : index + 1);
            stream.video = index == m_demuxer->VideoIndex();
            stream.params = media::codecs::ParamsOfStream(*s);
            stream.duration = static_cast<std::uint64_t>(std::max<REFERENCE_TIME>(m_demuxer->StreamDuration(index), 0));
            stream.frames = s->nb_frames > 0 ? static_cast<std::uint64_t>(s->nb_frames) : 0;
            DescribeStream(&stream);
            m_streams.push_back(std::move(stream));
        }
        m_packet.reset(av_packet_alloc());
        m_discontinuity = true;
        return m_packet ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT SetRange(QWORD start, std::int64_t duration) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_demuxer)
            return E_UNEXPECTED;
        if (start > static_cast<QWORD>(INT64_MAX) || duration < 0)
            return E_INVALIDARG;
        if (!m_demuxer->Seek(static_cast<REFERENCE_TIME>(start)))
            return E_FAIL;
        // Set only after the seek succeeded, so a failed call keeps the previous end. A start of
        // 50,000,000 with a duration of 20,000,000 ends at 70,000,000, seven seconds in; a
        // duration of zero reads on to the end of the file.
        m_end = duration > 0 ? static_cast<REFERENCE_TIME>(start) + duration : AV_NOPTS_VALUE;
        m_discontinuity = true;
        return S_OK;
    }

    // Turns frames into times by the stream's fixed frame time. The lock is released before
    // SetRange is called, because SetRange takes the same non-recursive mutex and would deadlock.
    HRESULT SetRangeByFrame(WORD number, QWORD frame, std::int64_t framesToRead) override {
        REFERENCE_TIME frameTime = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const WmStream* stream = Find(number);
            if (stream == nullptr)
                return E_INVALIDARG;
            frameTime = stream->params.frameTime;
        }
        // The frame time is tested first because the later tests divide by it, and dividing keeps
        // the products below from overflowing. At 400,000 per frame, frame 50 and 10 frames become
        // start 20,000,000 and duration 4,000,000.
        if (frameTime <= 0 || frame > static_cast<QWORD>(INT64_MAX / frameTime) || framesToRead < 0 ||
            framesToRead > INT64_MAX / frameTime)
            return E_INVALIDARG;
        return SetRange(frame * static_cast<QWORD>(frameTime), framesToRead * frameTime);
    }

    // Reads packets until one belongs to a selected stream and, if wanted is not zero, to that
    // stream. Packets passed over are consumed, not queued: asking for one stream skips the
    // other's samples lying in between.
    HRESULT GetNextSample(WORD wanted, INSSBuffer** sample, QWORD* sampleTime, QWORD* duration, DWORD* flags,
                          DWORD* output, WORD* streamNumber) override {
        if (sample == nullptr)
            return E_POINTER;
        *sample = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_demuxer)
            return E_UNEXPECTED;
        for (;;) {
            if (!m_demuxer->ReadPacket(m_packet.get()))
                return NS_E_NO_MORE_SAMPLES;
            const WmStream* stream = FindIndex(m_packet->stream_index);
            if (stream == nullptr || !stream->selected || (wanted != 0 && stream->number != wanted))
                continue;
            // The presentation time is preferred, then the decoding time; with neither, or with a
            // negative time, the sample is placed at 0.
            REFERENCE_TIME start = m_demuxer->ToReference(m_packet->pts, m_packet->stream_index);
            if (start == AV_NOPTS_VALUE)
                start = m_demuxer->ToReference(m_packet->dts, m_packet->stream_index);
            if (start == AV_NOPTS_VALUE || start < 0)
                start = 0;
            // The end is exclusive: with an end of 70,000,000, a sample starting exactly there is
            // no longer delivered.
            if (m_end != AV_NOPTS_VALUE && start >= m_end)
                return NS_E_NO_MORE_SAMPLES;
            const AVRational base = m_demuxer->Stream(m_packet->stream_index)->time_base;
            // Converts from the stream's own time base: 40 units of 1/1000 second become 400,000.
            const REFERENCE_TIME length =
                m_packet->duration > 0 ? av_rescale_q(m_packet->duration, base, media::codecs::kReferenceTimeBase) : 0;
            // The bytes are copied because m_packet is reused by the next read, while the caller
            // may keep the sample for longer.
            auto* buffer = new CWmBuffer(std::vector<std::uint8_t>(m_packet->data, m_packet->data + m_packet->size));
            *sample = buffer;
            if (sampleTime != nullptr)
                *sampleTime = static_cast<QWORD>(start);
            if (duration != nullptr)
                *duration = static_cast<QWORD>(std::max<REFERENCE_TIME>(length, 0));
            if (flags != nullptr) {
                *flags = (m_packet->flags & AV_PKT_FLAG_KEY) != 0 ? WM_SF_CLEANPOINT : 0;
                if (m_discontinuity)
                    *flags |= WM_SF_DISCONTINUITY;
            }
            // Cleared only when a sample is delivered, so skipped packets do not use up the mark;
            // it is cleared even if the caller passed no flags pointer.
            m_discontinuity = false;
            if (output != nullptr)
                *output = static_cast<DWORD>(stream->number);
            if (streamNumber != nullptr)
                *streamNumber = stream->number;
            return S_OK;
        }
    }

    HRESULT SetStreamsSelected(WORD count, WORD* numbers, WMT_STREAM_SELECTION* selections) override {
        if (count > 0 && (numbers == nullptr || selections == nullptr))
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        // Entries apply in order, and an unknown number ends the call there with the earlier ones
        // already applied. Any value other than WMT_OFF selects the stream.
        for (WORD i = 0; i < count; ++i) {
            WmStream* stream = Find(numbers[i]);
            if (stream == nullptr)
                return E_INVALIDARG;
            stream->selected = selections[i] != WMT_OFF;
        }
        return S_OK;
    }

    HRESULT SetReadStreamSamples(WORD number, BOOL compressed) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Find(number) == nullptr)
            return E_INVALIDARG;
        // Only stored samples are served: decoding is the wrapper's work.
        return compressed ? S_OK : E_NOTIMPL;
    }

    HRESULT GetMaxStreamSampleSize(WORD number, DWORD* bytes) override {
        if (bytes == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        const WmStream* stream = Find(number);
        if (stream == nullptr)
            return E_INVALIDARG;
        *bytes = stream->maxSampleBytes;
        return S_OK;
    }

    // IWMProfile
    HRESULT GetStreamCount(DWORD* count) override {
        if (count == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *count = static_cast<DWORD>(m_streams.size());
        return S_OK;
    }
    // The index is a zero-based position in the list, not a stream number. The new object's first
    // reference passes to the caller.
    HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
        if (config == nullptr)
            return E_POINTER;
        *config = nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= m_streams.size())
            return E_INVALIDARG;
        const WmStream& s = m_streams[index];
        *config = new CWmStreamConfig(s.number, s.video ? MEDIATYPE_Video : MEDIATYPE_Audio, s.record, s.format);
        return S_OK;
    }

    // IWMHeaderInfo: "Duration" for the file and each stream,
    // "NumberOfFrames" for streams that count them, as 8-byte values.
    HRESULT GetAttributeByName(WORD* number, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               WORD* length) override {
        if (number == nullptr || name == nullptr || type == nullptr || length == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_demuxer)
            return E_UNEXPECTED;
        const std::u16string_view attribute(name);
        std::uint64_t answer = 0;
        bool found = false;
        // Number 0 addresses the file as a whole; any other number must belong to an opened
        // stream.
        const WmStream* stream = *number != 0 ? Find(*number) : nullptr;
        if (*number != 0 && stream == nullptr)
            return E_INVALIDARG;
        if (attribute == u"Duration") {
            const REFERENCE_TIME d =
                stream != nullptr ? static_cast<REFERENCE_TIME>(stream->duration) : m_demuxer->Duration();
            found = d > 0;
            answer = static_cast<std::uint64_t>(d);
        } else if (attribute == u"NumberOfFrames" && stream != nullptr) {
            found = stream->frames > 0;
            answer = stream->frames;
        }
        // Also reached for an unknown name, and for "NumberOfFrames" asked of the whole file.
        if (!found)
            return kWmAttributeNotFound;
        *type = WMT_TYPE_QWORD;
        // A null value asks only for the type and size, so a caller can learn both before
        // providing the 8 bytes.
        if (value == nullptr) {
            *length = 8;
            return S_OK;
        }
        if (*length < 8) {
            *length = 8;
            return kWmBufferTooSmall;
        }
        // Stored low byte first whatever the host: 0x0102 becomes 02 01 followed by six zeros.
        for (int i = 0; i < 8; ++i)
            value[i] = static_cast<BYTE>(answer >> (8 * i));
        *length = 8;
        return S_OK;
    }

private:
    // Takes no lock, since it runs when the last reference is gone.
    ~CWmSyncReader() { CloseLocked(); }

    // The demuxer goes before the stream is released, because its read callback still points to
    // that stream. It also works when nothing is open, as OpenStream relies on.
    void CloseLocked() {
        m_packet.reset();
        m_demuxer.reset();
        m_streams.clear();
        m_end = AV_NOPTS_VALUE;
        if (m_stream != nullptr) {
            m_stream->Release();
            m_stream = nullptr;
        }
    }
    // The pointer leads into m_streams, so it must not be used once the lock is released or the
    // list is cleared.
    WmStream* Find(WORD number) {
        for (WmStream& s : m_streams)
            if (s.number == number)
                return &s;
        return nullptr;
    }
    const WmStream* FindIndex(int index) const {
        for (const WmStream& s : m_streams)
            if (s.index == index)
                return &s;
        return nullptr;
    }

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    IStream* m_stream = nullptr;
    // Doubles as the open flag: while it is null, calls that need a file return E_UNEXPECTED.
    std::unique_ptr<Demuxer> m_demuxer;
    media::codecs::PacketPtr m_packet;
    std::vector<WmStream> m_streams;
    // AV_NOPTS_VALUE means no end is set.
    REFERENCE_TIME m_end = AV_NOPTS_VALUE;
    bool m_discontinuity = true;
};

// Gives functions of any signature one pointer type for the table; whoever looks one up must cast
// it back to its real type before calling.
template <class F> platform::module::FARPROC WmFn(F f) {
    return reinterpret_cast<platform::module::FARPROC>(f);
}

const platform::module::ExportEntry kWmvcoreExports[] = {
    {"WMCreateSyncReader", WmFn(&WMCreateSyncReader)},
};

} // namespace

// Only a null certificate is accepted, and the second argument is ignored. The reader comes back
// closed, with one reference that the caller must release.
HRESULT WMCreateSyncReader(IUnknown* certificate, DWORD, IWMSyncReader** reader) {
    if (reader == nullptr)
        return E_POINTER;
    *reader = nullptr;
    if (certificate != nullptr)
        return E_INVALIDARG;
    *reader = new CWmSyncReader();
    return S_OK;
}

// The table has static storage, so the caller must not free it; it has no end marker, so the count
// is needed to walk it.
const platform::module::ExportEntry* WmvcoreExports(std::size_t* count) {
    *count = std::size(kWmvcoreExports);
    return kWmvcoreExports;
}

// Reports the flag and nothing more: WMCreateSyncReader does not consult it.
bool WmvcoreAvailable() {
    return g_available.load();
}

void SetWmvcoreAvailable(bool available) {
    g_available = available;
}

} // namespace platform::wmformat
