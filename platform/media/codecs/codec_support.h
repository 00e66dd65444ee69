#pragma once
// Private to the platform's codec filters: FFmpeg demuxing over our byte
// sources, the decoder choice, and the conversions to the formats the
// renderers take. This header includes FFmpeg; no public header includes it.
//
// Everything read here is outside input. Only the demuxers and decoders
// named in the allow-lists run, probing is bounded, and every frame size is
// checked against the image library's caps before anything is allocated.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/media_type.h"

namespace platform::media::codecs {

// The image library's caps (image/surface/image.h): a frame the engine
// could not hold as an image is refused before it is decoded.
inline constexpr std::int32_t kMaxFrameDimension = 32767;
inline constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{1} << 30;
// Bounded probing: a hostile file cannot make the open read without end.
inline constexpr std::int64_t kProbeBytes = 5 << 20;
inline constexpr std::int64_t kAnalyzeMicroseconds = 5'000'000;
inline constexpr int kMaxStreams = 64;
inline constexpr int kMaxChannels = 8;
inline constexpr int kMaxSampleRate = 384000;

// 100-ns units.
inline constexpr AVRational kReferenceTimeBase = {1, 10'000'000};
// FFmpeg's microseconds, without its C-only macro.
inline constexpr AVRational kMicrosecondBase = {1, AV_TIME_BASE};

// Demuxer allow-lists, by FFmpeg's format names.
inline constexpr char kMpegSystemFormats[] = "mpeg";
inline constexpr char kAviFormats[] = "avi";
inline constexpr char kAsfFormats[] = "asf";
inline constexpr char kGeneralFormats[] = "mov,matroska,flv,mp3,mpegvideo,wav,avi,mpeg,asf";

// Silences the library's console messages (once).
void QuietLibraryLog();

// The decoder FFmpeg would use for `id` when it is on our allow-list, else
// null.
const AVCodec* AllowedDecoder(AVCodecID id);
// The allow-list as FFmpeg's comma-separated option text.
const char* DecoderAllowList();

// What a decoder needs of a stream, carried between our filters in a format
// block of our own.
struct CodecParams {
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::uint32_t codecTag = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channels = 0;
    std::int32_t blockAlign = 0;
    std::int32_t bitsPerCodedSample = 0;
    std::int64_t bitRate = 0;
    REFERENCE_TIME frameTime = 0; // 100-ns, 0 when unknown
    std::vector<std::uint8_t> extradata;
};

// False for sizes beyond the caps (or not positive).
bool FrameSizeAllowed(std::int64_t width, std::int64_t height);
// Checks kind, sizes, rate and channels; false for parameters a decoder
// must not be opened with.
bool ParamsAllowed(const CodecParams& params);

CodecParams ParamsOfStream(const AVStream& stream);
std::vector<std::uint8_t> WriteParamsBlock(const CodecParams& params);
bool ReadParamsBlock(const std::uint8_t* bytes, std::size_t size, CodecParams* out);
// Our packet format, or the VIDEOINFOHEADER / WAVEFORMATEX blocks with the
// codec's private bytes behind them that Windows Media streams carry.
bool ParamsOfMediaType(const AM_MEDIA_TYPE& type, CodecParams* out);

// Reads `length` bytes at `position` into `buffer`; answers the bytes read
// (0 at the end) or a negative number on failure.
using ReadAt = std::function<std::int64_t(std::int64_t position, std::uint8_t* buffer, std::int32_t length)>;

// An open container over a byte source, read through a custom I/O context:
// FFmpeg never sees a file name.
class Demuxer {
public:
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Null when the bytes are not one of `formats` or hold no stream a
    // decoder on the allow-list reads.
    static std::unique_ptr<Demuxer> Open(ReadAt read, std::int64_t size, const char* formats);

    AVFormatContext* Context() const { return m_context; }
    // -1 when absent.
    int VideoIndex() const { return m_video; }
    int AudioIndex() const { return m_audio; }
    const AVStream* Stream(int index) const { return index < 0 ? nullptr : m_context->streams[index]; }
    // The next packet of any stream; false at the end or on a read error.
    bool ReadPacket(AVPacket* packet);
    // To the nearest key frame at or before `time` (100-ns from the start).
    bool Seek(REFERENCE_TIME time);
    // 100-ns from the first time stamp; AV_NOPTS_VALUE without one.
    REFERENCE_TIME ToReference(std::int64_t timestamp, int streamIndex) const;
    REFERENCE_TIME Duration() const;
    REFERENCE_TIME StreamDuration(int index) const;

private:
    Demuxer() = default;
    bool SeekBefore(REFERENCE_TIME time);
    // Reads on to the first video key frame; AV_NOPTS_VALUE without one.
    REFERENCE_TIME FirstKeyFrameTime();
    static int ReadPacketCallback(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekCallback(void* opaque, std::int64_t offset, int whence);

    ReadAt m_read;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_context = nullptr;
    int m_video = -1;
    int m_audio = -1;
    // The first time stamp of the streams played, in 100-ns units, taken
    // from each stream's own ticks: the container's start time is rounded
    // to microseconds and would put the first sound a fraction before it.
    REFERENCE_TIME m_origin = 0;
    // Taken off the pictures' times of a container that stamps them in
    // decoding order.
    REFERENCE_TIME m_videoShift = 0;
};

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// A decoder opened for the parameters, with its own threads limited to the
// frame worker count. Null when the codec is not allowed or fails to open.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
CodecContextPtr OpenDecoder(const CodecParams& params);

// The uncompressed video subtypes we write, best first, with the pixel
// layout and bit count of each.
struct VideoOutputFormat {
    GUID subtype;
    AVPixelFormat pixelFormat;
    std::uint16_t bitCount;
};
const std::vector<VideoOutputFormat>& VideoOutputFormats();
const VideoOutputFormat* FindVideoOutputFormat(const GUID& subtype);
std::uint64_t RowBytes(std::int32_t width, std::uint16_t bitCount);

// Converts decoded pictures to one output format, top-down rows.
class VideoConverter {
public:
    ~VideoConverter();
    // False when the frame does not have the size the output was set up for.
    bool Convert(const AVFrame& frame, const VideoOutputFormat& format, std::int32_t width, std::int32_t height,
                 std::uint8_t* target, std::uint64_t stride);

private:
    SwsContext* m_context = nullptr;
};

// Converts decoded sound to interleaved signed 16-bit PCM, at most stereo.
class AudioConverter {
public:
    ~AudioConverter();
    // Appends the converted bytes; false when the converter cannot be made.
    bool Convert(const AVFrame& frame, int outputChannels, std::vector<std::uint8_t>* out);
    void Reset();

private:
    SwrContext* m_context = nullptr;
    int m_rate = 0;
    int m_format = -1;
    AVChannelLayout m_layout{};
};

int OutputChannelsFor(int channels);

} // namespace platform::media::codecs
