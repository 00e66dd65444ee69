// The benchmark's anchor: demux from memory, decode, convert with swscale.

#include "platform/media/codecs/reference/reference_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace platform::media::codecs {
namespace {

// Decodes one video stream of a container held in memory and converts each picture to 32-bit BGR0,
// counting the pictures made. FFmpeg pulls its bytes through a custom I/O context whose read and
// seek callbacks share one MemoryReader, so no file is opened. Packets go to the decoder and its
// frames to swscale, each picture overwriting the last in a single buffer. The reader must outlive
// the I/O context.
struct MemoryReader {
    const std::vector<std::uint8_t>* bytes;
    std::int64_t position = 0;
};

// Answers AVERROR_EOF and not 0 at the end, as FFmpeg expects of a read callback. With 100 bytes
// held and position at 90, a request for 64 copies 10 and moves position to 100; the next call
// ends.
int ReadMemory(void* opaque, std::uint8_t* buffer, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const std::int64_t left = static_cast<std::int64_t>(r->bytes->size()) - r->position;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = static_cast<int>(std::min<std::int64_t>(size, left));
    std::memcpy(buffer, r->bytes->data() + r->position, static_cast<std::size_t>(n));
    r->position += n;
    return n;
}

std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const auto size = static_cast<std::int64_t>(r->bytes->size());
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        r->position = offset;
        return offset;
    case SEEK_CUR:
        r->position += offset;
        return r->position;
    case SEEK_END:
        r->position = size + offset;
        return r->position;
    default:
        return AVERROR(EINVAL);
    }
}

} // namespace

int ReferenceDecodeToRgb32(const std::vector<std::uint8_t>& bytes) {
    av_log_set_level(AV_LOG_QUIET);
    MemoryReader reader{&bytes};
    constexpr int kBuffer = 64 * 1024;
    auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
    AVIOContext* io = avio_alloc_context(ioBuffer, kBuffer, 0, &reader, &ReadMemory, nullptr, &SeekMemory);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    int made = -1;
    if (avformat_open_input(&format, nullptr, nullptr, nullptr) == 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        AVCodecContext* context = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
        if (context != nullptr && avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0 &&
            avcodec_open2(context, codec, nullptr) == 0) {
            // Leaves -1 only once the decoder is open, so a stream that yields no pictures answers
            // 0, while a missing video stream or decoder answers -1.
            made = 0;
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            SwsContext* sws = nullptr;
            std::vector<std::uint8_t> out;
            auto drain = [&] {
                while (avcodec_receive_frame(context, frame) == 0) {
                    // Reuses the context while size and format stay the same and replaces it when
                    // a frame changes them in mid-stream.
                    sws = sws_getCachedContext(sws, frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                               AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
                    const int stride = frame->width * 4;
                    out.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(frame->height));
                    std::uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
                    int strides[4] = {stride, 0, 0, 0};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    ++made;
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
                    drain();
                av_packet_unref(packet);
            }
            // A null packet starts draining, which brings out the pictures the decoder still holds
            // back.
            avcodec_send_packet(context, nullptr);
            drain();
            sws_freeContext(sws);
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
        avcodec_free_context(&context);
    }
    avformat_close_input(&format);
    // FFmpeg may have replaced the buffer, so it is freed through the context and not through
    // ioBuffer. Closing the input leaves a custom I/O context to its owner.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return made;
}

} // namespace platform::media::codecs
