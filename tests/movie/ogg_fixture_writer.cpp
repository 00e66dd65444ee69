// The Ogg movie fixture writer.
#include "ogg_fixture_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

namespace ogg_fixture {
namespace {

constexpr std::uint32_t kTheoraSerial = 0x1234;
constexpr std::uint32_t kVorbisSerial = 0x80005678; // above 2^31 on purpose

// The pointers in an ogg_page lead into the stream's own buffers and hold only until its next
// call, so header and body are copied out at once.
void Append(std::vector<std::uint8_t>* out, const ogg_page& page) {
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

void Expect(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

// Finds the smallest shift with 1 << shift at least interval: 64 gives 6, 5 gives 3, and 0 or 1
// gives 0. The cap at 31 keeps the shift of a 32-bit value defined.
int ShiftFor(std::uint32_t interval) {
    int shift = 0;
    while ((1u << shift) < interval && shift < 31)
        ++shift;
    return shift;
}

} // namespace

Movie Write(const Options& o) {
    Movie movie;
    movie.theoraSerial = kTheoraSerial;
    movie.vorbisSerial = kVorbisSerial;
    ogg_stream_state ts{};
    ogg_stream_state vs{};
    ogg_page page{};
    ogg_packet packet{};

    th_info ti;
    th_info_init(&ti);
    th_enc_ctx* enc = nullptr;
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd{};
    vorbis_block vb{};

    if (o.video) {
        ogg_stream_init(&ts, static_cast<int>(kTheoraSerial));
        // Theora codes whole 16 by 16 macroblocks, so offset plus picture is rounded up: width 45
        // at picX 3 gives (45 + 3 + 15) & ~15 = 48.
        ti.frame_width = (o.width + o.picX + 15) & ~15u;
        ti.frame_height = (o.height + o.picY + 15) & ~15u;
        ti.pic_width = o.width;
        ti.pic_height = o.height;
        ti.pic_x = o.picX;
        ti.pic_y = o.picY;
        ti.fps_numerator = o.fpsNumerator;
        ti.fps_denominator = o.fpsDenominator;
        ti.aspect_numerator = 1;
        ti.aspect_denominator = 1;
        ti.colorspace = TH_CS_UNSPECIFIED;
        ti.pixel_fmt = o.chroma == Chroma::k420 ? TH_PF_420 : o.chroma == Chroma::k422 ? TH_PF_422 : TH_PF_444;
        ti.target_bitrate = 0;
        ti.quality = o.noise ? 63 : 40;
        // A Theora granule holds the keyframe's number above this shift and the frames since it
        // below, so the low part needs room for the whole interval.
        ti.keyframe_granule_shift = ShiftFor(o.keyframeInterval);
        enc = th_encode_alloc(&ti);
        Expect(enc != nullptr, "th_encode_alloc");
        // The encoder may write the interval it settled on back through the pointer, so it gets a
        // local copy.
        ogg_uint32_t interval = o.keyframeInterval;
        th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof interval);
    }
    if (o.audio) {
        ogg_stream_init(&vs, static_cast<int>(kVorbisSerial));
        Expect(vorbis_encode_init_vbr(&vi, o.channels, o.rate, 0.1f) == 0, "vorbis_encode_init_vbr");
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
    }

    // The beginning-of-stream pages first, then the other headers.
    th_comment tc;
    th_comment_init(&tc);
    if (o.video) {
        // Ogg wants the opening page of each stream ahead of all other pages, so only the first
        // header is taken here and flushed, however little of the page it fills.
        Expect(th_encode_flushheader(enc, &tc, &packet) > 0, "theora ident header");
        ogg_stream_packetin(&ts, &packet);
        while (ogg_stream_flush(&ts, &page) != 0)
            Append(&movie.bytes, page);
    }
    ogg_packet h1{}, h2{}, h3{};
    if (o.audio) {
        // All three headers come at once, but h2 and h3 wait until the remaining Theora headers
        // are written.
        vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
        ogg_stream_packetin(&vs, &h1);
        while (ogg_stream_flush(&vs, &page) != 0)
            Append(&movie.bytes, page);
    }
    if (o.video) {
        while (th_encode_flushheader(enc, &tc, &packet) > 0)
            ogg_stream_packetin(&ts, &packet);
        // Flushing ends the page with the last header, so the first picture starts on a fresh
        // page. The tests count on this when they take sequences 0 and 1 for headers.
        while (ogg_stream_flush(&ts, &page) != 0)
            Append(&movie.bytes, page);
    }
    if (o.audio) {
        ogg_stream_packetin(&vs, &h2);
        ogg_stream_packetin(&vs, &h3);
        while (ogg_stream_flush(&vs, &page) != 0)
            Append(&movie.bytes, page);
    }
    th_comment_clear(&tc);

    // Video pages and audio pages, in the order they come out.
    auto drainAudio = [&](bool flush) {
        // A block must go through analysis and then the bitrate manager before it yields packets.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet) == 1)
                ogg_stream_packetin(&vs, &packet);
        }
        // Pageout hands over only pages that are full enough; flush also forces out the remainder,
        // which the last frame needs.
        while ((flush ? ogg_stream_flush(&vs, &page) : ogg_stream_pageout(&vs, &page)) != 0)
            Append(&movie.bytes, page);
    };
    auto takePage = [&](bool flush) {
        while ((flush ? ogg_stream_flush(&ts, &page) : ogg_stream_pageout(&ts, &page)) != 0) {
            // A granule of -1 marks a page on which no packet ends. Skipping it keeps lastGranule
            // at the last completed frame.
            if (ogg_page_granulepos(&page) != -1)
                movie.lastGranule = ogg_page_granulepos(&page);
            Append(&movie.bytes, page);
        }
    };

    const std::uint32_t frames = o.frames == 0 ? 1 : o.frames;
    std::uint32_t lcg = 12345;
    std::vector<std::uint8_t> planes[3];
    for (std::uint32_t f = 0; f < frames; ++f) {
        if (o.video) {
            th_ycbcr_buffer buffer;
            for (int p = 0; p < 3; ++p) {
                const bool chroma = p > 0;
                // 4:2:0 halves chroma both ways, 4:2:2 only across, 4:4:4 not at all. Sizes follow
                // the coded frame, not the picture, because the encoder reads whole planes.
                const std::uint32_t w = chroma && o.chroma != Chroma::k444 ? ti.frame_width / 2 : ti.frame_width;
                const std::uint32_t h = chroma && o.chroma == Chroma::k420 ? ti.frame_height / 2 : ti.frame_height;
                planes[p].resize(static_cast<std::size_t>(w) * h);
                for (std::uint32_t y = 0; y < h; ++y) {
                    for (std::uint32_t x = 0; x < w; ++x) {
                        std::uint8_t v = 0;
                        if (o.noise) {
                            // The state runs on across planes and frames, so the noise doesn't
                            // repeat from one picture to the next, while the fixed seed keeps
                            // every run the same.
                            lcg = lcg * 1103515245u + 12345u;
                            v = static_cast<std::uint8_t>(lcg >> 16);
                        } else {
                            // Without noise, luma stays within 16 to 215 and chroma within 128 to
                            // 159. The f terms move the pattern, so successive frames differ.
                            v = static_cast<std::uint8_t>(chroma ? 128 + ((x + f) & 31)
                                                                 : 16 + ((x * 3 + y + f * 5) % 200));
                        }
                        planes[p][static_cast<std::size_t>(y) * w + x] = v;
                    }
                }
                buffer[p].width = static_cast<int>(w);
                buffer[p].height = static_cast<int>(h);
                buffer[p].stride = static_cast<int>(w);
                buffer[p].data = planes[p].data();
            }
            // The duplicate count applies to the next picture submitted, so it must be set before
            // th_encode_ycbcr_in.
            if (f == o.duplicateAt && o.duplicates > 0) {
                int count = o.duplicates;
                th_encode_ctl(enc, TH_ENCCTL_SET_DUP_COUNT, &count, sizeof count);
            }
            Expect(th_encode_ycbcr_in(enc, buffer) == 0, "th_encode_ycbcr_in");
            const int last = f + 1 == frames ? 1 : 0;
            // One picture can give several packets when it has duplicates, hence the loop. Passing
            // last marks the end of the stream on the final packet.
            while (th_encode_packetout(enc, last, &packet) > 0)
                ogg_stream_packetin(&ts, &packet);
            takePage(last != 0);
        }
        if (o.audio) {
            // One frame's worth of a 440 Hz tone.
            const int count = static_cast<int>(static_cast<long long>(o.rate) * o.fpsDenominator / o.fpsNumerator);
            float** pcm = vorbis_analysis_buffer(&vd, count);
            for (int i = 0; i < count; ++i) {
                // Time counts on from the earlier frames, so the tone has no jump at a frame
                // boundary.
                const double t = static_cast<double>(static_cast<long long>(f) * count + i) / o.rate;
                for (int c = 0; c < o.channels; ++c)
                    pcm[c][i] = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * 440 * t));
            }
            vorbis_analysis_wrote(&vd, count);
            // Writing zero samples tells libvorbis that the input has ended; it must come before
            // the final drain so that the remaining blocks are released.
            if (f + 1 == frames)
                vorbis_analysis_wrote(&vd, 0);
            drainAudio(f + 1 == frames);
        }
    }

    if (o.video) {
        // The encoder's frame number starts at 0, hence the + 1; its time is that of the frame's
        // end. Twelve frames at 25 fps give 12 and 0.48 seconds. Both calls need enc, so they
        // precede its release.
        movie.expectedFrames = th_granule_frame(enc, movie.lastGranule) + 1;
        movie.expectedSeconds = th_granule_time(enc, movie.lastGranule);
        th_encode_free(enc);
        ogg_stream_clear(&ts);
    }
    if (o.audio) {
        // The block goes before the state it belongs to, and vorbis_info after both, because they
        // refer to it.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        ogg_stream_clear(&vs);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    th_info_clear(&ti);
    return movie;
}

} // namespace ogg_fixture
