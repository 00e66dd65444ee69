// FFmpeg over our byte sources: the custom I/O context, the demuxer and
// decoder allow-lists, our packet format block and the output conversions.

#include "platform/media/codecs/codec_support.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/audio/wave_format.h"
#include "platform/gfx/d3d9.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/media_guids.h"

namespace platform::media::codecs {
namespace {

// Turns container bytes into decoded pictures and sound in the forms the graph accepts, with
// FFmpeg doing the parsing and decoding. A Demuxer pulls bytes through its read and seek
// callbacks, picks at most one video and one audio stream, and puts their times on one clock that
// starts near zero. Each stream is described by a CodecParams, which can travel as a flat byte
// block inside a media type and be read back from it. OpenDecoder builds a decoder from that
// description, and the two converters turn its frames into packed RGB or 16-bit PCM. Size limits
// and the decoder list are checked at these steps rather than once at the start.
constexpr const char* kDecoderNames[] = {
    "mpeg1video", "mpeg2video", "mp1",       "mp1float",  "mp2",       "mp2float",     "mp3",    "mp3float",
    "mjpeg",      "mpeg4",      "msmpeg4v1", "msmpeg4v2", "msmpeg4",   "h263",         "h264",   "flv",
    "vp8",        "vp9",        "theora",    "wmv1",      "wmv2",      "wmv3",         "wmav1",  "wmav2",
    "aac",        "vorbis",     "opus",      "flac",      "pcm_s16le", "pcm_s16be",    "pcm_u8", "pcm_s24le",
    "pcm_s32le",  "pcm_f32le",  "pcm_alaw",  "pcm_mulaw", "adpcm_ms",  "adpcm_ima_wav"};

// The same names as the array above, joined by commas because FFmpeg's codec_whitelist option
// takes one string. The two must change together: a name missing here is refused inside FFmpeg,
// and one missing above is refused by AllowedDecoder.
constexpr char kDecoderList[] =
    "mpeg1video,mpeg2video,mp1,mp1float,mp2,mp2float,mp3,mp3float,mjpeg,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4,h263,h264,"
    "flv,vp8,vp9,theora,wmv1,wmv2,wmv3,wmav1,wmav2,aac,vorbis,opus,flac,pcm_s16le,pcm_s16be,pcm_u8,pcm_s24le,"
    "pcm_s32le,pcm_f32le,pcm_alaw,pcm_mulaw,adpcm_ms,adpcm_ima_wav";

// How far a seek looks for the key frame it needs.
constexpr int kKeyFrameSearchPackets = 4096;
// With the doubling in Demuxer::Seek, six attempts look back 0, 0.5, 1, 2, 4 and 8 seconds before
// the seek falls back to the start.
constexpr int kSeekAttempts = 6;
// Half a second, in units of 100 nanoseconds.
constexpr REFERENCE_TIME kSeekStepBack = 5'000'000;

constexpr std::uint32_t kParamsMagic = 0x50434646; // "FFCP"
// Eleven 32-bit fields, two 64-bit fields and the 32-bit extradata length: 44 + 16 + 4 = 64 bytes.
// The extradata starts right after them.
constexpr std::size_t kParamsFixedSize = 4 * 11 + 8 * 2 + 4;
constexpr std::uint32_t kMaxExtradata = 1 << 20;

// Writes the low byte first whatever the machine's byte order, so 0x01020304 is stored as 04 03 02
// 01. Get32 reads the same order.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t Get32(const std::uint8_t* p) {
    // Each byte is widened before it is shifted; left as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) {
    // The low half comes first, matching the order in which Put64 pushes its bytes.
    return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

AVCodecID RiffCodec(bool video, std::uint32_t tag) {
    // av_codec_get_id walks a list of tables that ends in a null pointer, so the second entry has
    // to stay. A tag that is in no table gives AV_CODEC_ID_NONE, which ParamsOfMediaType tests
    // for.
    const AVCodecTag* const tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(),
                                        nullptr};
    return av_codec_get_id(tables, tag);
}

} // namespace

void QuietLibraryLog() {
    // Damaged files are expected input: the library's own messages would
    // only fill the console.
    static const bool quiet = [] {
        // The log level belongs to the whole process. The static initializer sets it once, even if
        // several threads get here together.
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
}

// Looks up the decoder FFmpeg prefers for the id and then checks that decoder's name. An id is
// refused when its preferred decoder is not listed, even if another decoder for the same id is.
const AVCodec* AllowedDecoder(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr)
        return nullptr;
    const std::string_view name(codec->name);
    for (const char* allowed : kDecoderNames)
        if (name == allowed)
            return codec;
    return nullptr;
}

const char* DecoderAllowList() {
    return kDecoderList;
}

// Takes 64-bit sizes so that callers can pass values before narrowing them. The dimension limits
// are tested first, which keeps the product below in range.
bool FrameSizeAllowed(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxFrameDimension || height > kMaxFrameDimension)
        return false;
    // Counts four bytes a pixel, the largest output format: 1920 by 1080 needs 8,294,400 bytes.
    // OpenDecoder gives the decoder the same limit in pixels.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= kMaxFrameBytes;
}

// Checks sizes and ranges but not the codec id; that is left to AllowedDecoder. Kinds other than
// video and audio are refused.
bool ParamsAllowed(const CodecParams& params) {
    if (params.extradata.size() > kMaxExtradata)
        return false;
    if (params.kind == AVMEDIA_TYPE_VIDEO)
        return FrameSizeAllowed(params.width, params.height);
    if (params.kind == AVMEDIA_TYPE_AUDIO)
        return params.sampleRate > 0 && params.sampleRate <= kMaxSampleRate && params.channels > 0 &&
               params.channels <= kMaxChannels;
    return false;
}

CodecParams ParamsOfStream(const AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    CodecParams params;
    params.kind = p.codec_type;
    params.codecId = p.codec_id;
    params.codecTag = p.codec_tag;
    params.width = p.width;
    params.height = p.height;
    params.sampleRate = p.sample_rate;
    params.channels = p.ch_layout.nb_channels;
    params.blockAlign = p.block_align;
    params.bitsPerCodedSample = p.bits_per_coded_sample;
    params.bitRate = p.bit_rate;
    // The average rate is preferred, and the container's base rate stands in when the average is
    // unknown.
    AVRational rate = stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    // One frame lasts the inverse of the rate: 25/1 gives 400,000 units and 30000/1001 gives
    // 333,667. With no usable rate frameTime keeps its initial value.
    if (rate.num > 0 && rate.den > 0)
        params.frameTime = av_rescale_q(1, av_inv_q(rate), kReferenceTimeBase);
    if (p.extradata != nullptr && p.extradata_size > 0)
        params.extradata.assign(p.extradata, p.extradata + p.extradata_size);
    return params;
}

// The order and width of these writes are the format: ReadParamsBlock finds each field by a fixed
// offset, so a field added or moved here must be changed there and in kParamsFixedSize too.
std::vector<std::uint8_t> WriteParamsBlock(const CodecParams& params) {
    std::vector<std::uint8_t> out;
    Put32(out, kParamsMagic);
    Put32(out, static_cast<std::uint32_t>(params.kind));
    Put32(out, static_cast<std::uint32_t>(params.codecId));
    Put32(out, params.codecTag);
    Put32(out, static_cast<std::uint32_t>(params.width));
    Put32(out, static_cast<std::uint32_t>(params.height));
    Put32(out, static_cast<std::uint32_t>(params.sampleRate));
    Put32(out, static_cast<std::uint32_t>(params.channels));
    Put32(out, static_cast<std::uint32_t>(params.blockAlign));
    Put32(out, static_cast<std::uint32_t>(params.bitsPerCodedSample));
    // Fills offset 40, which the reader skips, so that the bit rate lands at offset 44.
    Put32(out, 0);
    Put64(out, static_cast<std::uint64_t>(params.bitRate));
    Put64(out, static_cast<std::uint64_t>(params.frameTime));
    Put32(out, static_cast<std::uint32_t>(params.extradata.size()));
    out.insert(out.end(), params.extradata.begin(), params.extradata.end());
    return out;
}

// Leaves out untouched on failure, since the fields are gathered in a local first. Ranges are not
// judged here; ParamsOfMediaType does that with ParamsAllowed.
bool ReadParamsBlock(const std::uint8_t* bytes, std::size_t size, CodecParams* out) {
    if (bytes == nullptr || size < kParamsFixedSize || Get32(bytes) != kParamsMagic)
        return false;
    CodecParams p;
    // Goes through a signed 32-bit value so that a negative kind, such as AVMEDIA_TYPE_UNKNOWN,
    // survives the round trip.
    p.kind = static_cast<AVMediaType>(static_cast<std::int32_t>(Get32(bytes + 4)));
    p.codecId = static_cast<AVCodecID>(Get32(bytes + 8));
    p.codecTag = Get32(bytes + 12);
    p.width = static_cast<std::int32_t>(Get32(bytes + 16));
    p.height = static_cast<std::int32_t>(Get32(bytes + 20));
    p.sampleRate = static_cast<std::int32_t>(Get32(bytes + 24));
    p.channels = static_cast<std::int32_t>(Get32(bytes + 28));
    p.blockAlign = static_cast<std::int32_t>(Get32(bytes + 32));
    p.bitsPerCodedSample = static_cast<std::int32_t>(Get32(bytes + 36));
    p.bitRate = static_cast<std::int64_t>(Get64(bytes + 44));
    p.frameTime = static_cast<std::int64_t>(Get64(bytes + 52));
    const std::uint32_t extra = Get32(bytes + 60);
    // The subtraction cannot wrap because size was checked against the fixed part above. A 70-byte
    // block leaves 6 bytes, so a stated length of 8 is refused; bytes beyond the stated length are
    // ignored.
    if (extra > kMaxExtradata || extra > size - kParamsFixedSize)
        return false;
    p.extradata.assign(bytes + kParamsFixedSize, bytes + kParamsFixedSize + extra);
    *out = std::move(p);
    return true;
}

// Accepts three descriptions: our own block, a VIDEOINFOHEADER and a WAVEFORMATEX. Use out only
// when this returns true, because the first branch fills it before the last checks.
bool ParamsOfMediaType(const AM_MEDIA_TYPE& type, CodecParams* out) {
    if (type.formattype == FORMAT_CodecParameters) {
        if (!ReadParamsBlock(type.pbFormat, type.cbFormat, out))
            return false;
        const AVMediaType wanted = type.majortype == MEDIATYPE_Video   ? AVMEDIA_TYPE_VIDEO
                                   : type.majortype == MEDIATYPE_Audio ? AVMEDIA_TYPE_AUDIO
                                                                       : AVMEDIA_TYPE_UNKNOWN;
        // The kind inside the block must agree with the major type outside it. For another major
        // type the wanted kind is unknown, which ParamsAllowed refuses even if the block says the
        // same.
        return out->kind == wanted && ParamsAllowed(*out);
    }
    if (type.majortype == MEDIATYPE_Video && type.formattype == FORMAT_VideoInfo) {
        VIDEOINFOHEADER info{};
        if (!VideoInfoOf(type, &info))
            return false;
        CodecParams p;
        p.kind = AVMEDIA_TYPE_VIDEO;
        p.codecTag = info.bmiHeader.biCompression;
        p.codecId = RiffCodec(true, p.codecTag);
        p.width = info.bmiHeader.biWidth;
        // A negative height marks a top-down bitmap, so -240 becomes 240. It is widened before the
        // sign is turned, as the lowest 32-bit value has no positive 32-bit counterpart.
        p.height =
            info.bmiHeader.biHeight < 0 ? -static_cast<std::int64_t>(info.bmiHeader.biHeight) : info.bmiHeader.biHeight;
        p.bitsPerCodedSample = info.bmiHeader.biBitCount;
        p.frameTime = info.AvgTimePerFrame;
        // Whatever follows the fixed header is taken as the codec's setup data.
        if (type.cbFormat > kVideoInfoHeaderSize)
            p.extradata.assign(type.pbFormat + kVideoInfoHeaderSize, type.pbFormat + type.cbFormat);
        if (p.codecId == AV_CODEC_ID_NONE || !ParamsAllowed(p))
            return false;
        *out = std::move(p);
        return true;
    }
    if (type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx) {
        WAVEFORMATEX wave{};
        if (!WaveFormatOf(type, &wave))
            return false;
        CodecParams p;
        p.kind = AVMEDIA_TYPE_AUDIO;
        p.codecTag = wave.wFormatTag;
        p.codecId = RiffCodec(false, p.codecTag);
        p.sampleRate = static_cast<std::int32_t>(wave.nSamplesPerSec);
        p.channels = wave.nChannels;
        p.blockAlign = wave.nBlockAlign;
        p.bitsPerCodedSample = wave.wBitsPerSample;
        // Bytes a second become bits: 16,000 gives 128,000. Widening first keeps a large rate from
        // overflowing.
        p.bitRate = static_cast<std::int64_t>(wave.nAvgBytesPerSec) * 8;
        if (type.cbFormat > kWaveFormatFixedSize) {
            // cbSize is only a claim, so it is capped by what the block really holds: if it says
            // 22 and 12 bytes follow, 12 are copied.
            const std::size_t extra = std::min<std::size_t>(wave.cbSize, type.cbFormat - kWaveFormatFixedSize);
            p.extradata.assign(type.pbFormat + kWaveFormatFixedSize, type.pbFormat + kWaveFormatFixedSize + extra);
        }
        if (p.codecId == AV_CODEC_ID_NONE || !ParamsAllowed(p))
            return false;
        *out = std::move(p);
        return true;
    }
    return false;
}

// The demuxer.

Demuxer::~Demuxer() {
    // The format context goes first because its pb points at m_io. With AVFMT_FLAG_CUSTOM_IO,
    // closing it leaves the I/O context to us.
    if (m_context != nullptr)
        avformat_close_input(&m_context);
    if (m_io != nullptr) {
        // The buffer is freed through m_io because FFmpeg may have replaced the one that Open
        // allocated, and avio_context_free does not release it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// Serves FFmpeg's reads from m_position. A short read is fine, as the position advances by what
// actually arrived.
int Demuxer::ReadPacketCallback(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Demuxer*>(opaque);
    if (size <= 0)
        return 0;
    const std::int64_t left = self->m_size - self->m_position;
    // End of data has to be reported as AVERROR_EOF; a plain zero does not mean the end to FFmpeg.
    if (left <= 0)
        return AVERROR_EOF;
    const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(size, left));
    const std::int64_t got = self->m_read(self->m_position, buffer, length);
    if (got < 0)
        return AVERROR(EIO);
    if (got == 0)
        return AVERROR_EOF;
    self->m_position += got;
    return static_cast<int>(got);
}

std::int64_t Demuxer::SeekCallback(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Demuxer*>(opaque);
    std::int64_t target = 0;
    // AVSEEK_FORCE is a hint that can be combined with the other values, so it is masked off
    // before they are compared.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        // A question about the length, not a move: m_position stays as it is.
        return self->m_size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = self->m_position + offset;
        break;
    case SEEK_END:
        target = self->m_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // A target equal to the size is allowed, and the next read then reports the end. A refused
    // seek leaves the position unchanged.
    if (target < 0 || target > self->m_size)
        return AVERROR(EINVAL);
    // Nothing is read here; the next ReadPacketCallback starts from this offset.
    self->m_position = target;
    return target;
}

// Returns null on failure. Whatever was already stored in d is then released by its destructor, so
// each resource is handed to d as soon as it exists.
std::unique_ptr<Demuxer> Demuxer::Open(ReadAt read, std::int64_t size, const char* formats) {
    QuietLibraryLog();
    if (!read || size <= 0)
        return nullptr;
    std::unique_ptr<Demuxer> d(new Demuxer());
    d->m_read = std::move(read);
    d->m_size = size;
    constexpr int kIoBufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr)
        return nullptr;
    // The Demuxer's address becomes the callbacks' opaque pointer, so the object must stay where
    // it is for as long as the I/O context lives.
    d->m_io = avio_alloc_context(buffer, kIoBufferSize, 0, d.get(), &Demuxer::ReadPacketCallback, nullptr,
                                 &Demuxer::SeekCallback);
    if (d->m_io == nullptr) {
        // The buffer has no owner yet at this point, so the destructor would not free it.
        av_free(buffer);
        return nullptr;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr)
        return nullptr;
    context->pb = d->m_io;
    // MPEG system streams stamp most pictures with their decoding time
    // alone, a frame before they are shown: the demuxer works out the
    // presentation time of every packet.
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_GENPTS;
    context->max_streams = kMaxStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", formats, 0);
    av_dict_set(&options, "codec_whitelist", kDecoderList, 0);
    // No demuxer may open other files or URLs on its own.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set_int(&options, "probesize", kProbeBytes, 0);
    av_dict_set_int(&options, "formatprobesize", 1 << 20, 0);
    av_dict_set_int(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
    const int opened = avformat_open_input(&context, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr; // the context is freed on failure
    // Stored only after a successful open. Set any earlier, the destructor would close a context
    // that avformat_open_input had already freed.
    d->m_context = context;
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    // Tries only the stream FFmpeg ranks best for the kind. If its codec or sizes are not allowed,
    // that kind is left out and the other one can still play.
    auto pick = [&](AVMediaType kind) {
        const int index = av_find_best_stream(context, kind, -1, -1, nullptr, 0);
        if (index < 0)
            return -1;
        const CodecParams params = ParamsOfStream(*context->streams[index]);
        if (AllowedDecoder(params.codecId) == nullptr || !ParamsAllowed(params))
            return -1;
        return index;
    };
    d->m_video = pick(AVMEDIA_TYPE_VIDEO);
    d->m_audio = pick(AVMEDIA_TYPE_AUDIO);
    if (d->m_video < 0 && d->m_audio < 0)
        return nullptr;
    // Discarded streams are dropped inside the demuxer, which saves reading and queueing packets
    // that ReadPacket would skip anyway.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<int>(i) != d->m_video && static_cast<int>(i) != d->m_audio)
            context->streams[i]->discard = AVDISCARD_ALL;
    // A first value for the origin; it stays only if neither chosen stream knows its own start.
    d->m_origin = context->start_time == AV_NOPTS_VALUE
                      ? 0
                      : av_rescale_q(context->start_time, kMicrosecondBase, kReferenceTimeBase);
    // AVI keeps no presentation times: pictures are stamped in decoding
    // order, so with a decoder that holds pictures back to reorder them
    // every picture comes out that many frames after its time. The delay
    // the decoder reported while the streams were probed puts them back.
    if (const AVStream* video = d->Stream(d->m_video);
        video != nullptr && video->codecpar->video_delay > 0 && std::strcmp(context->iformat->name, "avi") == 0)
        d->m_videoShift = ParamsOfStream(*video).frameTime * video->codecpar->video_delay;
    bool first = true;
    for (int index : {d->m_video, d->m_audio}) {
        const AVStream* stream = d->Stream(index);
        if (stream == nullptr || stream->start_time == AV_NOPTS_VALUE)
            continue;
        const REFERENCE_TIME start = av_rescale_q(stream->start_time, stream->time_base, kReferenceTimeBase);
        // The earliest start becomes time zero and the offset between the streams is kept. With
        // video starting at 5,000,000 and audio at 4,800,000, audio begins at 0 and video at
        // 200,000.
        d->m_origin = first ? start : std::min(d->m_origin, start);
        first = false;
    }
    return d;
}

// Returns the next packet of a chosen stream. False covers read errors as well as the end, and the
// two are not told apart.
bool Demuxer::ReadPacket(AVPacket* packet) {
    for (;;) {
        // The packet is reused between calls and rounds, so its previous data must be released
        // before FFmpeg overwrites it.
        av_packet_unref(packet);
        if (av_read_frame(m_context, packet) < 0)
            return false;
        if (packet->stream_index == m_video || packet->stream_index == m_audio)
            return true;
    }
}

// The inverse of ToReference: puts the origin, and for video the shift, back on before asking
// FFmpeg for a position at or before the time.
bool Demuxer::SeekBefore(REFERENCE_TIME time) {
    const std::int64_t micro =
        av_rescale_q(std::max<REFERENCE_TIME>(time, 0) + m_origin, kReferenceTimeBase, kMicrosecondBase);
    const int index = m_video >= 0 ? m_video : m_audio;
    const std::int64_t target =
        av_rescale_q(micro, kMicrosecondBase, m_context->streams[index]->time_base) +
        (index == m_video ? av_rescale_q(m_videoShift, kReferenceTimeBase, m_context->streams[index]->time_base) : 0);
    if (av_seek_frame(m_context, index, target, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    // Second try with no particular stream, for which FFmpeg expects microseconds instead of a
    // stream's own time base.
    return av_seek_frame(m_context, -1, micro, AVSEEK_FLAG_BACKWARD) >= 0;
}

// Reads forward from the current position and leaves the demuxer past what it read, so the caller
// has to seek again before playing.
REFERENCE_TIME Demuxer::FirstKeyFrameTime() {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return AV_NOPTS_VALUE;
    // The limit counts audio packets as well as video ones, and bounds the work when key frames
    // are rare.
    for (int n = 0; n < kKeyFrameSearchPackets && ReadPacket(packet.get()); ++n) {
        if (packet->stream_index != m_video || (packet->flags & AV_PKT_FLAG_KEY) == 0)
            continue;
        // The decoding time serves when a packet carries no presentation time; a key frame with
        // neither is passed over.
        const REFERENCE_TIME t = ToReference(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, m_video);
        if (t != AV_NOPTS_VALUE)
            return t;
    }
    return AV_NOPTS_VALUE;
}

bool Demuxer::Seek(REFERENCE_TIME time) {
    if (time < 0)
        time = 0;
    // Without video there is no key frame to look for, so one seek is enough.
    if (m_video < 0)
        return SeekBefore(time);
    // Some containers seek by time stamps alone and land after the key
    // frame the position needs, or inside a long run of pictures with no
    // key frame in reach: step back until the first key frame found is at
    // or before it. When none is, the pictures are decoded from the start.
    REFERENCE_TIME back = 0;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        const REFERENCE_TIME from = std::max<REFERENCE_TIME>(time - back, 0);
        if (!SeekBefore(from))
            return false;
        const REFERENCE_TIME key = FirstKeyFrameTime();
        // The search has used up packets, so the same seek is repeated to return to them. From
        // zero there is nothing earlier to try, and the position is taken even without a key
        // frame.
        if ((key != AV_NOPTS_VALUE && key <= time) || from == 0)
            return SeekBefore(from);
        // For a time of 30,000,000 the tries start at 30,000,000, then 25,000,000, 20,000,000 and
        // 10,000,000, and then at 0.
        back = back == 0 ? kSeekStepBack : back * 2;
    }
    return SeekBefore(0);
}

// Converts a stream's time stamp to the shared clock. An unknown stamp stays AV_NOPTS_VALUE, so
// callers must test for it before doing arithmetic.
REFERENCE_TIME Demuxer::ToReference(std::int64_t timestamp, int streamIndex) const {
    if (timestamp == AV_NOPTS_VALUE || streamIndex < 0)
        return AV_NOPTS_VALUE;
    const REFERENCE_TIME t = av_rescale_q(timestamp, m_context->streams[streamIndex]->time_base, kReferenceTimeBase);
    return t - m_origin - (streamIndex == m_video ? m_videoShift : 0);
}

// Prefers the container's own duration, then the longer of the chosen streams; zero means that
// none is known.
REFERENCE_TIME Demuxer::Duration() const {
    if (m_context->duration != AV_NOPTS_VALUE && m_context->duration > 0)
        return av_rescale_q(m_context->duration, kMicrosecondBase, kReferenceTimeBase);
    REFERENCE_TIME longest = 0;
    for (int index : {m_video, m_audio})
        longest = std::max(longest, StreamDuration(index));
    return longest;
}

REFERENCE_TIME Demuxer::StreamDuration(int index) const {
    if (index < 0)
        return 0;
    const AVStream* s = m_context->streams[index];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        return av_rescale_q(s->duration, s->time_base, kReferenceTimeBase);
    return 0;
}

// Decoders.

CodecContextPtr OpenDecoder(const CodecParams& params) {
    QuietLibraryLog();
    const AVCodec* codec = AllowedDecoder(params.codecId);
    if (codec == nullptr || !ParamsAllowed(params))
        return nullptr;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    context->codec_tag = params.codecTag;
    context->width = params.width;
    context->height = params.height;
    context->sample_rate = params.sampleRate;
    if (params.channels > 0)
        av_channel_layout_default(&context->ch_layout, params.channels);
    context->block_align = params.blockAlign;
    context->bits_per_coded_sample = params.bitsPerCodedSample;
    context->bit_rate = params.bitRate;
    // Tells the decoder that packet times are in 100-nanosecond units, not in the container's time
    // base.
    context->pkt_timebase = kReferenceTimeBase;
    // The bitstream can state a larger picture than the parameters did, so the decoder needs the
    // limit as well.
    context->max_pixels = kMaxFrameBytes / 4;
    if (!params.extradata.empty()) {
        // FFmpeg requires zeroed padding after the data because its bit readers may run past the
        // end. The memory comes from its own allocator, as the codec context takes ownership.
        context->extradata =
            static_cast<std::uint8_t*>(av_mallocz(params.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr)
            return nullptr;
        std::memcpy(context->extradata, params.extradata.data(), params.extradata.size());
        context->extradata_size = static_cast<int>(params.extradata.size());
    }
    // Decoding runs on the graph's streaming threads; the codec's own
    // frame threads stay within the frame worker count.
    context->thread_count = static_cast<int>(std::clamp<std::uint32_t>(platform::gfx::GetWorkerCount(), 1, 16));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", kDecoderList, 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    return context;
}

// Output conversions.

const std::vector<VideoOutputFormat>& VideoOutputFormats() {
    // These RGB types hold blue in the lowest byte, hence the BGR pixel formats. The list is built
    // once and not changed, so the pointers FindVideoOutputFormat returns stay valid.
    static const std::vector<VideoOutputFormat> formats = {
        {MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},
        {MEDIASUBTYPE_ARGB32, AV_PIX_FMT_BGRA, 32},
        {MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24},
        {MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16},
    };
    return formats;
}

const VideoOutputFormat* FindVideoOutputFormat(const GUID& subtype) {
    for (const VideoOutputFormat& f : VideoOutputFormats())
        if (f.subtype == subtype)
            return &f;
    return nullptr;
}

std::uint64_t RowBytes(std::int32_t width, std::uint16_t bitCount) {
    // Rounds each row up to a multiple of 4 bytes, as bitmaps require: 3 pixels at 24 bits are 72
    // bits, which take 3 words, or 12 bytes.
    return (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
}

VideoConverter::~VideoConverter() {
    sws_freeContext(m_context);
}

// Changes the pixel format only; a frame of any other size is refused, not scaled. The target must
// have room for height rows of stride bytes, and rows are written in the frame's order without
// flipping.
bool VideoConverter::Convert(const AVFrame& frame, const VideoOutputFormat& format, std::int32_t width,
                             std::int32_t height, std::uint8_t* target, std::uint64_t stride) {
    if (frame.width != width || frame.height != height || !FrameSizeAllowed(width, height))
        return false;
    // Reuses the context while the formats and size match, and otherwise frees it and makes
    // another. The old pointer may be gone after the call, so the result must replace it.
    m_context = sws_getCachedContext(m_context, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                     width, height, format.pixelFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m_context == nullptr)
        return false;
    std::uint8_t* planes[4] = {target, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    return sws_scale(m_context, frame.data, frame.linesize, 0, frame.height, planes, strides) == height;
}

// Mono stays mono and anything wider is mixed to stereo: 6 channels give 2.
int OutputChannelsFor(int channels) {
    return channels >= 2 ? 2 : 1;
}

AudioConverter::~AudioConverter() {
    Reset();
}

// Brings the converter back to its unopened state. The null context alone makes the next Convert
// build a new one.
void AudioConverter::Reset() {
    swr_free(&m_context);
    av_channel_layout_uninit(&m_layout);
    m_rate = 0;
    m_format = -1;
}

// Appends interleaved 16-bit samples to out at the frame's own sample rate. A frame without
// samples succeeds and adds nothing.
bool AudioConverter::Convert(const AVFrame& frame, int outputChannels, std::vector<std::uint8_t>* out) {
    if (frame.nb_samples <= 0)
        return true;
    // The resampler is built for one input form, so a change of rate, sample format or layout in
    // mid-stream needs a new one.
    if (m_context == nullptr || m_rate != frame.sample_rate || m_format != frame.format ||
        av_channel_layout_compare(&m_layout, &frame.ch_layout) != 0) {
        Reset();
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, outputChannels);
        const int made = swr_alloc_set_opts2(&m_context, &outLayout, AV_SAMPLE_FMT_S16, frame.sample_rate,
                                             const_cast<AVChannelLayout*>(&frame.ch_layout),
                                             static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(m_context) < 0) {
            Reset();
            return false;
        }
        m_rate = frame.sample_rate;
        m_format = frame.format;
        if (av_channel_layout_copy(&m_layout, &frame.ch_layout) < 0) {
            Reset();
            return false;
        }
    }
    // An upper bound, which also counts samples the resampler still holds; the real number is
    // known only after the conversion.
    const int capacity = swr_get_out_samples(m_context, frame.nb_samples);
    if (capacity <= 0)
        return true;
    const std::size_t frameBytes = static_cast<std::size_t>(outputChannels) * 2;
    const std::size_t before = out->size();
    out->resize(before + static_cast<std::size_t>(capacity) * frameBytes);
    // Taken after the resize, which may have moved the vector's storage.
    std::uint8_t* planes[1] = {out->data() + before};
    const int got = swr_convert(m_context, planes, capacity, const_cast<const std::uint8_t**>(frame.extended_data),
                                frame.nb_samples);
    if (got < 0) {
        // Drops the room added for this frame, so earlier output survives a failure unchanged.
        out->resize(before);
        return false;
    }
    // Trims the spare room: 1152 stereo samples at 4 bytes each leave 4608 new bytes.
    out->resize(before + static_cast<std::size_t>(got) * frameBytes);
    return true;
}

} // namespace platform::media::codecs
