/*
 * Turns an Ogg file held in memory into reference pictures and sound, with no state kept between
 * calls. For video, pages of one serial become packets; the header packets set up the decoder, and
 * the packets after them become pictures, converted pixel by pixel with integer arithmetic. For
 * audio, the other streams' pages are removed first, and vorbisfile then pulls the remaining bytes
 * through a read callback with its own cursor.
 */
#pragma once
// An independent decode of an Ogg movie for the decoding tests: every
// Theora frame straight from libtheora, rendered to BGRA by the test's own
// reading of the conversion formula, and the Vorbis PCM from vorbisfile.

#include <cstdint>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/vorbisfile.h>

#include "ogg_test_support.h"

namespace ogg_oracle {

inline std::uint32_t Pixel(int y, int cb, int cr) {
    auto clamp = [](long v) { return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    // 4769 / 4096 is about 1.164, which stretches studio luma to full range. Y = 235 gives 219 *
    // 4769 >> 12 = 254, so nominal white stays just below 255.
    const long luma = (y - 16) * 4769L;
    // Rec. 601, studio range: 1.596, 0.392, 0.813 and 2.017 in 12 bits.
    const long r = (luma + 6537L * (cr - 128)) >> 12;
    const long g = (luma - 1605L * (cb - 128) - 3330L * (cr - 128)) >> 12;
    const long b = (luma + 8263L * (cb - 128)) >> 12;
    return 0xFF000000u | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

struct Video {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<std::uint32_t>> frames; // width × height each
    std::vector<std::uint8_t> firstLuma;            // frame 0's picture region of Y
};

inline Video DecodeVideo(const std::vector<std::uint8_t>& bytes, std::uint32_t serial) {
    Video out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(serial));
    th_info info;
    th_info_init(&info);
    th_comment comment;
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_page page;
    // The whole file is already in the sync buffer, so any result but 1 ends the decode, whether
    // the data ran out or bytes had to be skipped.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (ogg_page_serialno(&page) != static_cast<int>(serial))
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (decoder == nullptr) {
                // Zero means the headers are complete and this packet is already the first
                // picture, so it must fall through to the decoder or frame 0 would be lost.
                if (th_decode_headerin(&info, &comment, &setup, &packet) != 0)
                    continue;
                decoder = th_decode_alloc(&info, setup);
                out.width = info.pic_width;
                out.height = info.pic_height;
            }
            // Only negative results are errors. A duplicate frame returns a positive code and
            // still adds a copy of the picture, which keeps the frame count in step with the
            // stream.
            if (th_decode_packetin(decoder, &packet, nullptr) < 0)
                continue;
            th_ycbcr_buffer planes;
            th_decode_ycbcr_out(decoder, planes);
            std::vector<std::uint32_t> frame(static_cast<std::size_t>(out.width) * out.height);
            for (std::uint32_t r = 0; r < out.height; ++r) {
                for (std::uint32_t c = 0; c < out.width; ++c) {
                    const std::uint32_t x = info.pic_x + c;
                    const std::uint32_t y = info.pic_y + r;
                    // The picture offset is added before halving, because chroma samples are
                    // aligned to the coded frame. With pic_x = 3, columns 0 and 1 are x = 3 and 4
                    // and use chroma columns 1 and 2.
                    const std::uint32_t cx = info.pixel_fmt == TH_PF_444 ? x : x / 2;
                    const std::uint32_t cy = info.pixel_fmt == TH_PF_420 ? y / 2 : y;
                    const int luma = planes[0].data[static_cast<std::ptrdiff_t>(y) * planes[0].stride + x];
                    const int cb = planes[1].data[static_cast<std::ptrdiff_t>(cy) * planes[1].stride + cx];
                    const int cr = planes[2].data[static_cast<std::ptrdiff_t>(cy) * planes[2].stride + cx];
                    frame[static_cast<std::size_t>(r) * out.width + c] = Pixel(luma, cb, cr);
                    // The frame is appended only after both loops, so the list stays empty
                    // throughout the first picture.
                    if (out.frames.empty())
                        out.firstLuma.push_back(static_cast<std::uint8_t>(luma));
                }
            }
            out.frames.push_back(std::move(frame));
        }
    }
    if (decoder != nullptr)
        th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return out;
}

struct MemoryFile {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
};

inline std::size_t ReadMemory(void* ptr, std::size_t size, std::size_t count, void* source) {
    auto* f = static_cast<MemoryFile*>(source);
    const std::size_t want = size * count;
    const std::size_t left = f->bytes->size() - f->at;
    // Clamping to what is left keeps the cursor within the data; at the end the result is 0, which
    // vorbisfile takes as end of file.
    const std::size_t n = want < left ? want : left;
    std::memcpy(ptr, f->bytes->data() + f->at, n);
    f->at += n;
    return size == 0 ? 0 : n / size;
}

// The Vorbis stream alone, as vorbisfile decodes it: channel-interleaved floats.
inline std::vector<float> DecodeAudio(const std::vector<std::uint8_t>& movie, std::uint32_t serial, int* channels) {
    const std::vector<std::uint8_t> bytes =
        ogg_test::WithoutPages(movie, [&](const ogg_test::WalkedPage& p) { return p.serial != serial; });
    MemoryFile file{&bytes, 0};
    // Without a seek callback vorbisfile treats the source as a forward-only stream, and without a
    // close callback the bytes stay owned here.
    ov_callbacks callbacks{&ReadMemory, nullptr, nullptr, nullptr};
    OggVorbis_File vf;
    std::vector<float> out;
    if (ov_open_callbacks(&file, &vf, nullptr, 0, callbacks) != 0)
        return out;
    *channels = ov_info(&vf, -1)->channels;
    int section = 0;
    for (;;) {
        float** pcm = nullptr;
        const long n = ov_read_float(&vf, &pcm, 4096, &section);
        // Zero is the end and a negative value an error; either one ends the loop with the samples
        // gathered so far.
        if (n <= 0)
            break;
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < *channels; ++c)
                out.push_back(pcm[c][i]);
    }
    ov_clear(&vf);
    return out;
}

} // namespace ogg_oracle
