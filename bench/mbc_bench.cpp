// MBC streams of 1280 x 720 and 1920 x 1080 made by the writer (4:2:0, DCT,
// post filter, one key frame then predicted and bidirectional frames)
// decoded and converted to 32-bit BGRX on one thread, with the fixed and the
// floating DCT, against libtheora decoding the same pictures coded by
// libtheoraenc at about the same size, and memcpy of a frame of 32-bit
// pixels as the physical limit. Argument "size": 0 for 720p, 1 for 1080p.
// Counter "frames": frames per second.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>

#include "core/system/cpu.h"
#include "movie/mbc/mbc_codec_setup.h"
#include "movie/mbc/mbc_format.h"
#include "movie/mbc/mbc_frame_decoder.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

// Compares MBC decoding with libtheora on the same sixteen generated pictures for each size.
// Pictures makes the frames, EncodedMbc codes them, and EncodedTheora searches for the quality
// that comes nearest to the MBC stream's size. All three build their result on first use and keep
// it in static tables indexed by size, so the encoders run before the timed loops. The tables are
// filled without locks, so the benchmarks must stay on one thread.
struct BenchSize {
    std::uint32_t width;
    std::uint32_t height;
};
constexpr BenchSize kSizes[] = {{1280, 720}, {1920, 1080}};
constexpr std::size_t kSizeCount = sizeof kSizes / sizeof kSizes[0];
// Has to equal the length of kPlan, which has one letter for each picture.
constexpr std::uint32_t kFrames = 16;
// The plan ends in P, so each B has a later picture to predict from.
const std::string kPlan = "IBBPBBPBBPBBPBBP";
// Coarse enough that libtheora at some quality makes a stream of about the
// same size.
constexpr std::uint16_t kQuantScale = 10;

// A smooth texture with fine detail, panning two pixels a frame with a slow
// vertical drift, so motion search and residuals both have work.
const std::vector<mbc_writer::MbcPicture>& Pictures(std::size_t size) {
    // A fixed array with one slot for each size, so a returned reference stays good while other
    // sizes are built.
    static std::vector<mbc_writer::MbcPicture> all[kSizeCount];
    std::vector<mbc_writer::MbcPicture>& pictures = all[size];
    if (pictures.empty()) {
        const std::uint32_t width = kSizes[size].width;
        const std::uint32_t height = kSizes[size].height;
        std::vector<mbc_writer::MbcPicture>& out = pictures;
        for (std::uint32_t t = 0; t < kFrames; ++t) {
            mbc_writer::MbcPicture p(std::size_t{width} * height * 4);
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x) {
                    // The pattern depends on u and v only, so a later frame is the first one
                    // shifted by 2 * t across and half of t down.
                    const double u = x + 2.0 * t, v = y + 0.5 * t;
                    for (std::uint32_t c = 0; c < 3; ++c) {
                        const double s = 128 + 70 * std::sin(u * 0.021 + c) * std::cos(v * 0.033 - c) +
                                         30 * std::sin((u + v) * 0.11 + c * 2);
                        // Gives 0 to 8. At x = 0, y = 0, t = 1 the sum is 14 + 6.5 = 20.5, cut to
                        // 20, and 20 % 9 = 2. With the waves' 28 to 228 the total stays below 237,
                        // so the clamp is only a guard.
                        const auto detail = static_cast<std::uint32_t>(u * 7 + v * 13) % 9;
                        p[(std::size_t{y} * width + x) * 4 + c] =
                            static_cast<std::uint8_t>(std::clamp(s + detail, 0.0, 255.0));
                    }
                    p[(std::size_t{y} * width + x) * 4 + 3] = 0xFF;
                }
            out.push_back(std::move(p));
        }
    }
    return pictures;
}

struct MbcStream {
    std::vector<mbc_writer::MbcRecord> records; // decoding order, four zero bytes after each payload
    std::size_t bytes = 0;
};

// Codes the pictures once for each size and DCT kind. If the writer fails, records stays empty;
// callers must check for that, and a later call tries again.
const MbcStream& EncodedMbc(std::size_t size, bool floating) {
    static MbcStream streams[kSizeCount][2];
    MbcStream& s = streams[size][floating ? 1 : 0];
    if (s.records.empty()) {
        mbc_writer::MbcVideoOptions options;
        options.width = kSizes[size].width;
        options.height = kSizes[size].height;
        // The decoder's codec set has to be created with these same format bits, or it would not
        // match the stream.
        options.format = 0x2003 | (floating ? 0x200000u : 0);
        options.quantScale = kQuantScale;
        mbc_writer::MbcEncodedVideo video;
        if (!mbc_writer::EncodeMbcVideo(options, Pictures(size), kPlan, &video))
            return s;
        for (auto& group : video.groups)
            for (auto& record : group.records) {
                // Counted before the four zero bytes are added, so the padding does not enter the
                // size that libtheora is matched to.
                s.bytes += record.payload.size() + 12;
                record.payload.insert(record.payload.end(), 4, 0);
                s.records.push_back(std::move(record));
            }
    }
    return s;
}

void BM_MemcpyFrame(benchmark::State& state) {
    const BenchSize& size = kSizes[state.range(0)];
    std::vector<std::uint8_t> source(std::size_t{size.width} * size.height * 4, 7), destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the count by the elapsed time; one pass copies one frame.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->ArgName("size")->Arg(0)->Arg(1);

// Every record decoded into its own picture as the movie decoder does, each
// frame converted in display order.
void BM_MbcDecodeAndConvert(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::uint32_t width = kSizes[size].width;
    const std::uint32_t height = kSizes[size].height;
    const bool floating = state.range(1) != 0;
    // With "vector" at 0 the codec set is told of no CPU features, which gives a figure to compare
    // the vector code with.
    const std::uint32_t cpu = state.range(2) != 0 ? GetCpuFeatures() : 0;
    const MbcStream& stream = EncodedMbc(size, floating);
    if (stream.records.empty()) {
        state.SkipWithError("the writer failed");
        return;
    }
    MbcCodecSet set;
    // Built once outside the loop, so only decoding and conversion are timed.
    if (!CreateMbcCodecSet(true, width, height, 0x2003 | (floating ? 0x200000u : 0) | (2u << 28), cpu, &set)) {
        state.SkipWithError("no codec set");
        return;
    }
    MbcHeader header{};
    // The quantiser matrices used below come from this reset header, not from the stream.
    ResetMbcHeader(&header);
    // Decoded pictures take their size from the codec set's own dimensions, while the output
    // buffer has the size of the visible picture.
    const std::size_t pictureBytes = std::size_t{set.width16} * set.height16 * 4;
    // One buffer for each frame number, none reused within a pass, so a reference cannot be
    // overwritten while another frame still needs it. Frame numbers must stay below kFrames.
    std::vector<std::vector<std::uint8_t>> pictures(kFrames, std::vector<std::uint8_t>(pictureBytes));
    std::vector<std::uint8_t> output(std::size_t{width} * height * 4);
    for (auto _ : state) {
        // Records come in decoding order, so the pictures a bidirectional frame refers to,
        // including the later one, are ready before it.
        for (const mbc_writer::MbcRecord& r : stream.records) {
            const std::uint32_t frame = MbcFrameNumber(r.frameWord);
            const std::uint32_t type = MbcFrameTypeOf(r.frameWord);
            // A repeated frame decodes nothing and leaves its buffer as it was.
            if (type == kMbcFrameRepeat)
                continue;
            const bool inter = type != kMbcFrameKey;
            // References are found by distance from the frame's own number: frame 1 with distances
            // 1 and 2 reads pictures 0 and 3. A key frame gets null for both, and a predicted
            // frame gets its one reference twice.
            const std::uint8_t* backward = inter ? pictures[frame - MbcBackwardDistance(r.frameWord)].data() : nullptr;
            const std::uint8_t* forward =
                type == kMbcFrameBidirectional ? pictures[frame + MbcForwardDistance(r.frameWord)].data() : backward;
            // The length leaves out the four zero bytes that EncodedMbc appended.
            if (!DecodeMbcPayload(set, inter, inter ? header.interMatrix : header.intraMatrix, r.payload.data(),
                                  r.payload.size() - 4, pictures[frame].data(), backward, forward)) {
                state.SkipWithError("decoding failed");
                return;
            }
        }
        // Conversion waits until all records are decoded, as decoding order differs from display
        // order. Walking the frame numbers gives display order, and every frame goes into the same
        // output buffer.
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            set.converter->SetSource(pictures[f].data());
            set.converter->SetDestination(output.data());
            set.converter->ConvertFrame();
            benchmark::DoNotOptimize(output.data());
        }
    }
    // A pass handles the whole stream, so passes are multiplied by kFrames to give frames per
    // second.
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(stream.bytes);
}
// The runs without vector code are done at 720p only.
BENCHMARK(BM_MbcDecodeAndConvert)
    ->ArgNames({"size", "float", "vector"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);

// A coded stream with what a decoder needs to open it. There is no destructor: whoever holds one
// has to release setup, info and comment. setup stays null until the header packets have been
// read.
struct TheoraStream {
    th_info info{};
    th_comment comment{};
    th_setup_info* setup = nullptr;
    std::vector<std::vector<unsigned char>> packets; // the frames' packets
    std::size_t bytes = 0;
    int quality = 0;
};

// BT.601 studio range, as Theora expects.
// Planes of the coded frame, whose height is a multiple of 16: rows past the
// picture repeat its last row.
void ToYCbCr420(const mbc_writer::MbcPicture& p, std::uint32_t width, std::uint32_t height,
                std::vector<unsigned char>* y, std::vector<unsigned char>* cb, std::vector<unsigned char>* cr) {
    // Rounds up to a multiple of 16: 1080 becomes 1088 and 720 stays 720. Both widths in kSizes
    // are multiples of 16 already, so only rows need padding.
    const std::uint32_t frameHeight = (height + 15) & ~15u;
    y->assign(std::size_t{width} * frameHeight, 0);
    cb->assign(std::size_t{width / 2} * (frameHeight / 2), 0);
    cr->assign(cb->size(), 0);
    for (std::uint32_t j = 0; j < height; ++j)
        for (std::uint32_t i = 0; i < width; ++i) {
            // The pixel's bytes are B, G, R, so s[2] is red. The weights add up to 220: white
            // gives 16 + 220 * 255 / 256 = 235, black gives 16.
            const std::uint8_t* s = &p[(std::size_t{j} * width + i) * 4];
            (*y)[std::size_t{j} * width + i] =
                static_cast<unsigned char>(16 + (66 * s[2] + 129 * s[1] + 25 * s[0]) / 256);
        }
    for (std::uint32_t j = 0; j < height / 2; ++j)
        for (std::uint32_t i = 0; i < width / 2; ++i) {
            int b = 0, g = 0, r = 0;
            // Sums a block of 2 x 2 pixels: k / 2 picks the row and k % 2 the column.
            for (std::uint32_t k = 0; k < 4; ++k) {
                const std::uint8_t* s = &p[(std::size_t{2 * j + k / 2} * width + 2 * i + k % 2) * 4];
                b += s[0];
                g += s[1];
                r += s[2];
            }
            // The chroma weights below add up to zero, so any grey gives exactly 128. Pure blue
            // gives a cb of 128 + 112 * 255 / 256 = 239.
            b /= 4, g /= 4, r /= 4;
            (*cb)[std::size_t{j} * (width / 2) + i] =
                static_cast<unsigned char>(128 + (-38 * r - 74 * g + 112 * b) / 256);
            (*cr)[std::size_t{j} * (width / 2) + i] =
                static_cast<unsigned char>(128 + (112 * r - 94 * g - 18 * b) / 256);
        }
    // At 1080p this copies row 1079 into rows 1080 to 1087. At 720p there is nothing to fill.
    for (std::uint32_t j = height; j < frameHeight; ++j)
        std::copy_n(y->begin() + std::ptrdiff_t{height - 1} * width, width, y->begin() + std::ptrdiff_t{j} * width);
    // The same for the half-size chroma planes: row 539 goes into rows 540 to 543 at 1080p.
    for (std::uint32_t j = height / 2; j < frameHeight / 2; ++j)
        for (std::vector<unsigned char>* plane : {cb, cr})
            std::copy_n(plane->begin() + std::ptrdiff_t{height / 2 - 1} * (width / 2), width / 2,
                        plane->begin() + std::ptrdiff_t{j} * (width / 2));
}

// Codes all the pictures at one quality and then reads the headers back, so that out can open a
// decoder. It appends to out, which must therefore be fresh. True means that exactly one packet
// came out for each frame; on false, out may be partly filled.
bool EncodeTheora(std::size_t size, int quality, TheoraStream* out) {
    const std::uint32_t width = kSizes[size].width;
    const std::uint32_t height = kSizes[size].height;
    th_info info;
    th_info_init(&info);
    const std::uint32_t frameHeight = (height + 15) & ~15u;
    info.frame_width = width;
    info.frame_height = frameHeight;
    info.pic_width = width;
    info.pic_height = height;
    info.fps_numerator = 30;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    // th_info_init leaves the target bit rate at 0, so the encoder works at constant quality, on a
    // scale from 0 to 63.
    info.quality = quality;
    info.keyframe_granule_shift = 6; // one key frame in these 16
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (encoder == nullptr)
        return false;
    th_comment comment;
    th_comment_init(&comment);
    std::vector<std::vector<unsigned char>> headers;
    ogg_packet packet;
    // The header packets have to be drained before the first frame goes in. Their memory belongs
    // to the encoder, so the bytes are copied.
    while (th_encode_flushheader(encoder, &comment, &packet) > 0)
        headers.emplace_back(packet.packet, packet.packet + packet.bytes);
    th_comment_clear(&comment);
    std::vector<unsigned char> y, cb, cr;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        ToYCbCr420(Pictures(size)[f], width, height, &y, &cb, &cr);
        th_ycbcr_buffer planes;
        // Each plane is given as width, height, stride and data, in the order Y, Cb, Cr. The rows
        // are packed, so stride equals width.
        planes[0] = {static_cast<int>(width), static_cast<int>(frameHeight), static_cast<int>(width), y.data()};
        planes[1] = {static_cast<int>(width / 2), static_cast<int>(frameHeight / 2), static_cast<int>(width / 2),
                     cb.data()};
        planes[2] = {static_cast<int>(width / 2), static_cast<int>(frameHeight / 2), static_cast<int>(width / 2),
                     cr.data()};
        // A refused frame ends the loop early; the packet count at the end then turns it into a
        // false result.
        if (th_encode_ycbcr_in(encoder, planes) != 0)
            break;
        // The second argument marks the last frame, so that its packet closes the stream. Packets
        // are copied, since the encoder reuses their memory.
        while (th_encode_packetout(encoder, f + 1 == kFrames, &packet) > 0) {
            out->packets.emplace_back(packet.packet, packet.packet + packet.bytes);
            out->bytes += static_cast<std::size_t>(packet.bytes);
        }
    }
    th_encode_free(encoder);
    // The decoder's set-up from the three header packets.
    th_info_init(&out->info);
    th_comment_init(&out->comment);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        ogg_packet h{};
        h.packet = headers[i].data();
        h.bytes = static_cast<long>(headers[i].size());
        // libtheora accepts the first header only when it is flagged as the beginning of the
        // stream.
        h.b_o_s = i == 0;
        h.packetno = static_cast<ogg_int64_t>(i);
        if (th_decode_headerin(&out->info, &out->comment, &out->setup, &h) < 0)
            return false;
    }
    return out->packets.size() == kFrames;
}

// The quality whose stream comes closest in size to the MBC stream's.
const TheoraStream& EncodedTheora(std::size_t size) {
    static TheoraStream streams[kSizeCount];
    static bool done[kSizeCount] = {};
    TheoraStream& best = streams[size];
    if (!done[size]) {
        // Set before the search, so it is attempted only once for each size, even if encoding
        // fails.
        done[size] = true;
        // The target is the fixed DCT stream, whichever MBC variant is being compared.
        const std::size_t target = EncodedMbc(size, false).bytes;
        int low = 0, high = 63;
        // A binary search that relies on size growing with quality. It ends at the highest quality
        // whose stream does not exceed the target, or at 0 if none does. The 64 qualities take six
        // probes, the first at 32.
        while (low < high) {
            // Rounded up so that low = mid always makes progress: with low 0 and high 1 it tries
            // 1, where rounding down would try 0 for ever.
            const int mid = (low + high + 1) / 2;
            TheoraStream probe;
            if (!EncodeTheora(size, mid, &probe))
                break;
            if (probe.bytes <= target)
                low = mid;
            else
                high = mid - 1;
            th_setup_free(probe.setup);
            th_info_clear(&probe.info);
            th_comment_clear(&probe.comment);
        }
        // The closer of the two qualities around the target.
        int chosen = low;
        if (low < 63) {
            TheoraStream above, below;
            // The search leaves low + 1 above the target. With a target of 1000, 900 bytes below
            // and 1060 above, 60 < 100 picks low + 1; a tie keeps low. The min stops the unsigned
            // difference from wrapping when even quality 0 exceeds the target.
            if (EncodeTheora(size, low + 1, &above) && EncodeTheora(size, low, &below) &&
                above.bytes - target < target - std::min(below.bytes, target))
                chosen = low + 1;
            for (TheoraStream* t : {&above, &below}) {
                th_setup_free(t->setup);
                th_info_clear(&t->info);
                th_comment_clear(&t->comment);
            }
        }
        // The chosen quality is coded once more straight into the static slot, so no probe has to
        // be kept. That slot lives until the program ends.
        EncodeTheora(size, chosen, &best);
        best.quality = chosen;
    }
    return best;
}

void BM_TheoraDecode(benchmark::State& state) {
    const TheoraStream& stream = EncodedTheora(static_cast<std::size_t>(state.range(0)));
    // One decoder serves all passes. That works because the stream opens with a key frame, so
    // starting over needs nothing from the pass before.
    th_dec_ctx* decoder = stream.setup != nullptr ? th_decode_alloc(&stream.info, stream.setup) : nullptr;
    if (decoder == nullptr) {
        state.SkipWithError("no theora stream");
        return;
    }
    // The three header packets were numbered 0 to 2, so frames start at 3 and count on across
    // passes.
    std::int64_t number = 3;
    for (auto _ : state) {
        for (const auto& p : stream.packets) {
            ogg_packet packet{};
            // ogg_packet has a non-const pointer, though decoding only reads through it.
            packet.packet = const_cast<unsigned char*>(p.data());
            packet.bytes = static_cast<long>(p.size());
            packet.packetno = number++;
            // -1 means that the position is not known, so the decoder keeps count itself.
            packet.granulepos = -1;
            th_decode_packetin(decoder, &packet, nullptr);
            th_ycbcr_buffer planes;
            // Hands out pointers into the decoder's own planes. No conversion to 32-bit pixels
            // follows, so this time covers decoding alone, whereas the MBC figure includes
            // conversion.
            th_decode_ycbcr_out(decoder, planes);
            benchmark::DoNotOptimize(planes[0].data);
        }
    }
    th_decode_free(decoder);
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(stream.bytes);
    state.counters["quality"] = stream.quality;
}
BENCHMARK(BM_TheoraDecode)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
