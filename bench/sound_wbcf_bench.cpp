// WBCF decoding (mode 259, 44.1 kHz stereo) against libvorbis decoding the
// same audio coded at a similar size.
#include <benchmark/benchmark.h>

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "sound/wbcf/wbcf_stream.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

constexpr std::uint32_t kRate = 44100;
// Frames per channel: 220500, or 441000 interleaved samples, or 882000 bytes of PCM.
constexpr std::size_t kFrames = kRate * 5;

// Chords of decaying partials with vibrato over a little noise.
std::vector<std::int16_t> Music() {
    std::vector<std::int16_t> out(kFrames * 2);
    const double notes[] = {220.0, 277.18, 329.63, 392.0, 440.0, 523.25};
    // A fixed seed gives both codecs the same samples on every run.
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        const double beat = std::fmod(t, 0.5);
        double left = 0, right = 0;
        for (int n = 0; n < 6; ++n) {
            // The chord rotates one place every half second: at t = 0.6, int(1.2) is 1, so n = 0
            // plays 277.18. All six notes always sound; what moves is the side each leans to,
            // since the panning below goes by n. The vibrato is 0.3 % at 5 Hz.
            const double f = notes[(n + int(t * 2)) % 6] * (1 + 0.003 * std::sin(2 * std::numbers::pi * 5 * t));
            for (int h = 1; h <= 8; ++h) {
                // Higher partials start weaker and fade faster. A quarter second into a beat, the
                // first has decayed to exp(-0.75), about 0.47, and the eighth to exp(-2.5), about
                // 0.08.
                const double v = std::sin(2 * std::numbers::pi * f * h * t) * std::exp(-beat * (2 + h)) / (h * 6.0);
                left += v * (n % 2 ? 0.7 : 1.0);
                right += v * (n % 2 ? 1.0 : 0.7);
            }
        }
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed map to [0, 1), so the noise lies within 0.005 of zero.
        const double noise = (double(seed >> 8) / (1 << 24) - 0.5) * 0.01;
        // The partials alone could reach 2.31 if all peaked together, so the sum is clamped before
        // scaling; 20000 then fits 16 bits. The noise has opposite signs in the two channels, so
        // it is pure difference signal.
        out[2 * i] = static_cast<std::int16_t>(std::lround(std::clamp(left + noise, -1.0, 1.0) * 20000));
        out[2 * i + 1] = static_cast<std::int16_t>(std::lround(std::clamp(right - noise, -1.0, 1.0) * 20000));
    }
    return out;
}

const std::vector<std::int16_t>& Pcm() {
    static const std::vector<std::int16_t> pcm = Music();
    return pcm;
}

const std::vector<std::uint8_t>& Wbcf() {
    static const std::vector<std::uint8_t> file = [] {
        wbcf_writer::WbcfEncodeOptions o;
        o.mode = 259;
        o.channels = 2;
        o.sampleRate = kRate;
        o.rowLength = 1024;
        o.midSide = true;
        o.step = 24.0;
        // The length is given in frames, not in interleaved samples.
        return wbcf_writer::EncodeWbcf(Pcm().data(), kFrames, o);
    }();
    return file;
}

// Encodes the shared PCM to a complete Ogg Vorbis file in memory. Samples go into the analysis
// state, come out as blocks, then packets, then pages, which put appends. The result is empty if
// libvorbis rejects the quality.
std::vector<std::uint8_t> EncodeVorbis(float quality) {
    std::vector<std::uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, kRate, quality) != 0)
        return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    // The three header packets must come first and in this order, or no decoder can open the
    // stream.
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    ogg_page og;
    auto put = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    // Flushing, unlike pageout, emits pages that are not full. It closes the header pages here so
    // that audio begins on a fresh page.
    while (ogg_stream_flush(&os, &og))
        put(og);
    const auto& pcm = Pcm();
    // Takes every block that is ready through analysis and bitrate management and emits only the
    // pages that have filled. It must run after each vorbis_analysis_wrote, including the last.
    auto drain = [&] {
        ogg_packet op;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og))
                    put(og);
            }
        }
    };
    for (std::size_t at = 0; at < kFrames; at += 4096) {
        // 220500 frames make 53 chunks of 4096 and a last one of 3412.
        const int n = static_cast<int>(std::min<std::size_t>(4096, kFrames - at));
        float** buffer = vorbis_analysis_buffer(&vd, n);
        for (int i = 0; i < n; ++i) {
            // Splits the interleaved samples into one array per channel and scales them to [-1,
            // 1).
            buffer[0][i] = pcm[2 * (at + i)] / 32768.0f;
            buffer[1][i] = pcm[2 * (at + i) + 1] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, n);
        drain();
    }
    // Zero samples marks the end of input: the encoder then releases its remaining blocks, which
    // the next drain collects, and the flush below writes the last partial page.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &og))
        put(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    // The info goes last because the analysis state refers to it.
    vorbis_info_clear(&vi);
    return out;
}

// The Vorbis quality whose file comes closest to the WBCF file's size.
const std::vector<std::uint8_t>& Vorbis() {
    static const std::vector<std::uint8_t> file = [] {
        std::vector<std::uint8_t> best;
        for (float q = -0.1f; q <= 1.0f; q += 0.1f) {
            auto candidate = EncodeVorbis(q);
            const auto gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
            // The first candidate is taken as it comes; later ones must be strictly closer, so a
            // tie keeps the lower quality. Against a WBCF file of 100000 bytes, 105000 would beat
            // 90000.
            if (best.empty() || gap(candidate.size(), Wbcf().size()) < gap(best.size(), Wbcf().size()))
                best = std::move(candidate);
        }
        return best;
    }();
    return file;
}

// The position never passes the end of the bytes: OggRead advances by no more than what is left
// and OggSeek refuses targets outside.
struct OggMemory {
    const std::vector<std::uint8_t>* bytes;
    std::size_t position;
};

std::size_t OggRead(void* buffer, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<OggMemory*>(source);
    const std::size_t n = std::min(size * count, m->bytes->size() - m->position);
    std::memcpy(buffer, m->bytes->data() + m->position, n);
    m->position += n;
    return size ? n / size : 0;
}

int OggSeek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<OggMemory*>(source);
    const auto base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? ogg_int64_t(m->position)
                                           : ogg_int64_t(m->bytes->size());
    const ogg_int64_t target = base + offset;
    // An out-of-range seek fails and leaves the position as it was.
    if (target < 0 || target > ogg_int64_t(m->bytes->size()))
        return -1;
    m->position = static_cast<std::size_t>(target);
    return 0;
}

long OggTell(void* source) {
    return static_cast<long>(static_cast<OggMemory*>(source)->position);
}

// Signal-to-noise ratio in dB over both channels together: noise with a hundredth of the signal's
// energy gives 20. The lag counts interleaved samples, and both rows pass 0.
double Snr(const std::vector<std::int16_t>& decoded, std::size_t lag) {
    const auto& pcm = Pcm();
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i + lag < pcm.size() && i < decoded.size(); ++i) {
        signal += double(pcm[i]) * pcm[i];
        noise += (double(pcm[i]) - decoded[i + lag]) * (double(pcm[i]) - decoded[i + lag]);
    }
    // The floor of 1 keeps an exact match from dividing by zero.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

void BM_WbcfMode259Stereo(benchmark::State& state) {
    const auto& file = Wbcf();
    FileIoCallbacks callbacks{};
    GetMemoryReadCallbacks(&callbacks);
    // The read loop may start a read with kFrames already decoded, and a read asks for up to 4096
    // frames, so the buffer has 8192 samples beyond the expected end.
    std::vector<std::int16_t> out(kFrames * 2 + 8192);
    std::size_t frames = 0;
    for (auto _ : state) {
        MemoryStream memory{};
        InitMemoryStream(&memory, file.data(), file.size());
        CWbcfStream stream;
        stream.SetFileCallbacks(&callbacks);
        if (!stream.Open(&memory)) {
            state.SkipWithError("open failed");
            return;
        }
        frames = 0;
        std::uint32_t read = 0;
        while (frames <= kFrames && stream.Read(out.data() + frames * 2, 4096, &read) && read > 0)
            frames += read;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    // Computed after the timing loop from what the last iteration left in the buffer, so it costs
    // the row nothing.
    state.counters["snr_db"] = Snr(out, 0);
}

void BM_VorbisStereoSimilarSize(benchmark::State& state) {
    const auto& file = Vorbis();
    std::vector<std::int16_t> out(kFrames * 2 + 4096);
    std::size_t frames = 0;
    for (auto _ : state) {
        OggMemory memory{&file, 0};
        OggVorbis_File vf;
        // With a null close callback vorbisfile leaves the source alone, which is right for a
        // local object.
        const ov_callbacks callbacks{&OggRead, &OggSeek, nullptr, &OggTell};
        if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        std::size_t bytes = 0;
        int section = 0;
        for (;;) {
            const long n =
                ov_read(&vf, reinterpret_cast<char*>(out.data()) + bytes,
                        static_cast<int>(std::min<std::size_t>(8192, out.size() * 2 - bytes)), 0, 2, 1, &section);
            if (n <= 0)
                break;
            bytes += static_cast<std::size_t>(n);
        }
        // Two channels of two bytes: 882000 bytes are 220500 frames.
        frames = bytes / 4;
        ov_clear(&vf);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["snr_db"] = Snr(out, 0);
}

BENCHMARK(BM_WbcfMode259Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisStereoSimilarSize)->Unit(benchmark::kMillisecond);

} // namespace
