// The Ogg movie decoder on a 1280×720 4:2:0 Theora stream with Vorbis, each
// against an anchor in the same run: the frame path (decode, queue copy,
// conversion into a sample buffer) against libtheora's own decode loop over
// the same packets; the row converters against a copy of their output
// bytes; Fill against vorbis_synthesis_pcmout/read with a plain conversion.
// Also a rewind's seek back to the first frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/system/cpu.h"
#include "movie/splitters/ogg_converters.h"
#include "movie/splitters/ogg_movie.h"
#include "movie/splitters/ogg_movie_decoder.h"
#include "tests/movie/ogg_fixture_writer.h"

namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
// Frame count of the bench movie; EngineFramePath and TheoraDecodeLoop both multiply their
// iterations by it, so their items per second mean frames per second and can be compared directly.
constexpr std::uint32_t kFrames = 48;

// Written once, on the first call, and shared by the benchmarks after that. The object lives until
// the program exits, so pointers into its bytes, such as those given to a MemoryStream, stay valid
// for a whole run.
const ogg_fixture::Movie& BenchMovie() {
    static const ogg_fixture::Movie movie = [] {
        ogg_fixture::Options o;
        o.width = kWidth;
        o.height = kHeight;
        o.audio = true;
        o.frames = kFrames;
        o.keyframeInterval = 16;
        return ogg_fixture::Write(o);
    }();
    return movie;
}

// Each ogg_packet points at the heap block of the matching vector in data. Moving the struct keeps
// those blocks and the pointers; a copy would have packets that still point into the source
// object.
struct StreamPackets {
    std::vector<std::vector<unsigned char>> data;
    std::vector<ogg_packet> packets; // pointing into data
};

// Every packet of one stream, headers first.
StreamPackets PacketsOf(std::uint32_t serial) {
    const std::vector<std::uint8_t>& bytes = BenchMovie().bytes;
    StreamPackets out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The buffer is asked for at the size of the whole file, so a single write hands over all
    // pages and the loop below needs no refill step.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(serial));
    ogg_page page;
    // A result of 1 is a complete page; 0 (no more data) and -1 (sync lost) both end the loop.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The file interleaves the Theora and Vorbis pages, and a stream state accepts only pages
        // of the serial it was set up with.
        if (ogg_page_serialno(&page) != static_cast<int>(serial))
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            // The packet's bytes belong to the stream state and may be overwritten when the next
            // page goes in, so they are copied out at once.
            out.data.emplace_back(packet.packet, packet.packet + packet.bytes);
            out.packets.push_back(packet);
        }
    }
    // The stored ogg_packet structs still point into libogg's memory, which ogg_stream_clear
    // frees. Here they are redirected to the copies, while their length, flags and granule
    // position stay as read.
    for (std::size_t i = 0; i < out.packets.size(); ++i)
        out.packets[i].packet = out.data[i].data();
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return out;
}

// The bench movie opened from memory, as the engine's reader opens it.
struct MemoryMovie {
    MemoryStream stream{}; // outlives the movie's decoder thread
    FileIoCallbacks callbacks{};
    // Declared last so that it is destroyed first, while the stream and callbacks whose addresses
    // it received still exist.
    COggMovie movie;

    // Fills in the stream and the callbacks before the movie opens through them. The movie
    // receives addresses of this object's own members, so the object must stay where it is from
    // then on.
    bool Open() {
        const std::vector<std::uint8_t>& bytes = BenchMovie().bytes;
        InitMemoryStream(&stream, bytes.data(), bytes.size());
        GetMemoryReadCallbacks(&callbacks);
        movie.SetFileCallbacks(&callbacks);
        return movie.Open(&stream);
    }

    // Reads frames until the movie is at frame, waiting on the decoder.
    void ReadTo(std::uint32_t frame, std::vector<std::uint8_t>& sample, std::uint64_t stride) {
        // Polls instead of blocking: a read that returns false leads to a 50 microsecond sleep and
        // another try. The caller must therefore have called StartDecoder. A movie already at or
        // past the frame returns at once without touching sample.
        while (movie.CurrentFrame() < frame) {
            if (!movie.ReadVideoFrame(sample.data(), stride, sample.size()))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
};

void EngineFramePath(benchmark::State& state) {
    // Four bytes per output pixel: 1280 * 4 = 5120 bytes a row, and 5120 * 720 = 3,686,400 bytes
    // for the sample buffer.
    const std::uint64_t stride = kWidth * 4;
    std::vector<std::uint8_t> sample(stride * kHeight);
    for (auto _ : state) {
        // Opened anew in each iteration because one pass reads the movie to its end; the opening,
        // the decoder start and the teardown at the end of the scope are all part of the measured
        // time.
        MemoryMovie opened;
        if (!opened.Open()) {
            state.SkipWithError("open failed");
            return;
        }
        opened.movie.StartDecoder();
        opened.ReadTo(opened.movie.GetFrameCount(), sample, stride);
        benchmark::DoNotOptimize(sample.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
// Decoding runs on the movie's own thread, which the CPU time of the benchmark thread would miss,
// so wall-clock time is used.
BENCHMARK(EngineFramePath)->Unit(benchmark::kMillisecond)->UseRealTime();

// A rewind from a few frames in: the seek returns once the first frame is
// decoded again, so its time is what a stop's rewind costs.
void SeekToStart(benchmark::State& state) {
    const std::uint64_t stride = kWidth * 4;
    std::vector<std::uint8_t> sample(stride * kHeight);
    MemoryMovie opened;
    if (!opened.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    opened.movie.StartDecoder();
    for (auto _ : state) {
        // Brings the movie back to frame 5 or later before each seek. This part lies outside the
        // clock readings, so it does not count.
        opened.ReadTo(5, sample, stride);
        const auto began = std::chrono::steady_clock::now();
        if (!opened.movie.SeekToFrame(0)) {
            state.SkipWithError("seek failed");
            return;
        }
        // UseManualTime takes its result from this call alone, in seconds, so only SeekToFrame is
        // measured.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    opened.movie.StopDecoder();
}
BENCHMARK(SeekToStart)->Unit(benchmark::kMillisecond)->UseManualTime();

void TheoraDecodeLoop(benchmark::State& state) {
    // The packets are split out before the loop, so demuxing is not part of this anchor's time.
    // Each iteration still parses the headers and allocates a decoder, as each EngineFramePath
    // iteration opens its movie.
    const StreamPackets packets = PacketsOf(BenchMovie().theoraSerial);
    for (auto _ : state) {
        th_info info;
        th_info_init(&info);
        th_comment comment;
        th_comment_init(&comment);
        th_setup_info* setup = nullptr;
        std::size_t i = 0;
        while (i < packets.packets.size()) {
            ogg_packet p = packets.packets[i];
            // A positive result means a header was consumed. At 0 the packet is the first one with
            // video data, and i stays on it so that the decode loop below starts there: after
            // three headers, i is 3.
            if (th_decode_headerin(&info, &comment, &setup, &p) <= 0)
                break;
            ++i;
        }
        th_dec_ctx* decoder = th_decode_alloc(&info, setup);
        for (; i < packets.packets.size(); ++i) {
            ogg_packet p = packets.packets[i];
            th_decode_packetin(decoder, &p, nullptr);
            th_ycbcr_buffer planes;
            // Fills planes with pointers into the decoder's own buffers, so this loop has no
            // picture copy or colour conversion in it.
            th_decode_ycbcr_out(decoder, planes);
            benchmark::DoNotOptimize(planes[0].data);
        }
        th_decode_free(decoder);
        th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(TheoraDecodeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 1280×720 4:2:0 picture of varied values.
struct Planes {
    // Luma has one byte per pixel, 921,600 in all; each chroma plane is halved both ways to 640 *
    // 360 = 230,400 bytes.
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kWidth * kHeight);
    std::vector<std::uint8_t> cb = std::vector<std::uint8_t>(kWidth / 2 * kHeight / 2);
    std::vector<std::uint8_t> cr = std::vector<std::uint8_t>(kWidth / 2 * kHeight / 2);
    Planes() {
        // Since 1280 * 7 is a multiple of 256, i * 7 alone would give each row the same bytes.
        // Adding i / 1280 shifts each row by one: row 0 starts at 0, row 1 at 1.
        for (std::size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<std::uint8_t>(i * 7 + i / 1280);
        for (std::size_t i = 0; i < cb.size(); ++i) {
            cb[i] = static_cast<std::uint8_t>(i * 3);
            cr[i] = static_cast<std::uint8_t>(i * 5 + 17);
        }
    }
};

// Runs one row converter over the whole picture. Two luma rows share a chroma row, so r / 2 must
// be rounded down before it is multiplied by the chroma width: r = 5 gives chroma row 2, at offset
// 2 * 640 = 1280.
void ConvertPicture(benchmark::State& state, OggRowConverter row) {
    const Planes planes;
    std::vector<std::uint32_t> out(kWidth * kHeight);
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < kHeight; ++r)
            row(out.data() + r * kWidth, planes.y.data() + r * kWidth, planes.cb.data() + r / 2 * (kWidth / 2),
                planes.cr.data() + r / 2 * (kWidth / 2), 0, kWidth);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts output bytes, four per pixel, as RowConverterOutputCopy does, so the converters and
    // the copy can be compared by bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void RowConverterVector(benchmark::State& state) {
    ConvertPicture(state, &OggRowHalvedSse2);
}
BENCHMARK(RowConverterVector)->Unit(benchmark::kMicrosecond);

void RowConverterPlain(benchmark::State& state) {
    ConvertPicture(state, &OggRowHalvedPlain);
}
BENCHMARK(RowConverterPlain)->Unit(benchmark::kMicrosecond);

// Copies row by row, 5120 bytes at a time, to keep the same loop shape as ConvertPicture.
void RowConverterOutputCopy(benchmark::State& state) {
    std::vector<std::uint32_t> in(kWidth * kHeight, 0x12345678u);
    std::vector<std::uint32_t> out(kWidth * kHeight);
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < kHeight; ++r)
            std::memcpy(out.data() + r * kWidth, in.data() + r * kWidth, kWidth * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(RowConverterOutputCopy)->Unit(benchmark::kMicrosecond);

// The Vorbis stream set up for synthesis; the data packets after it.
struct VorbisSetup {
    vorbis_info info;
    vorbis_comment comment;
    std::size_t firstData = 0;
    // A Vorbis stream starts with three header packets, which must be parsed in order before
    // synthesis. firstData ends as the index of the first audio packet, normally 3. The destructor
    // clears what the library allocated here, so the object must not be copied.
    explicit VorbisSetup(StreamPackets& packets) {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        for (; firstData < 3 && firstData < packets.packets.size(); ++firstData)
            vorbis_synthesis_headerin(&info, &comment, &packets.packets[firstData]);
    }
    ~VorbisSetup() {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
};

void AudioFill(benchmark::State& state) {
    StreamPackets packets = PacketsOf(BenchMovie().vorbisSerial);
    VorbisSetup setup(packets);
    CCriticalSection lock;
    std::int64_t frames = 0;
    for (auto _ : state) {
        vorbis_dsp_state dsp;
        vorbis_block block;
        // The dsp state keeps a pointer to setup.info, so setup has to outlive it; a new state per
        // iteration makes each one decode the stream from its beginning.
        vorbis_synthesis_init(&dsp, &setup.info);
        vorbis_block_init(&dsp, &block);
        {
            // The inner scope ends the queue's life before the block and the dsp state, which it
            // points to, are cleared.
            COggAudioQueue queue(setup.info, &dsp, &lock,
                                 COggAudioQueue::BufferBytesFor(static_cast<std::uint64_t>(setup.info.rate),
                                                                static_cast<std::uint64_t>(setup.info.channels)));
            queue.Initialize(GetCpuFeatures());
            for (std::size_t i = setup.firstData; i < packets.packets.size(); ++i) {
                // Blockin runs only if synthesis accepted the packet; a packet refused by either
                // is skipped and the run goes on.
                if (vorbis_synthesis(&block, &packets.packets[i]) != 0 || vorbis_synthesis_blockin(&dsp, &block) != 0)
                    continue;
                // Alternates Fill with popping until Fill reports kEmpty. Popping makes room for
                // the next Fill, and the samples of one packet have to be read out before
                // vorbis_synthesis_blockin accepts another.
                for (;;) {
                    const std::uint32_t r = queue.Fill();
                    if (r == COggAudioQueue::kEmpty)
                        break;
                    while (queue.Pop() == COggAudioQueue::kOk)
                        ++frames;
                }
            }
        }
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(AudioFill)->Unit(benchmark::kMillisecond);

void AudioPcmOutPlain(benchmark::State& state) {
    StreamPackets packets = PacketsOf(BenchMovie().vorbisSerial);
    VorbisSetup setup(packets);
    const int channels = setup.info.channels;
    std::vector<std::int16_t> out(1 << 16);
    for (auto _ : state) {
        vorbis_dsp_state dsp;
        vorbis_block block;
        vorbis_synthesis_init(&dsp, &setup.info);
        vorbis_block_init(&dsp, &block);
        for (std::size_t i = setup.firstData; i < packets.packets.size(); ++i) {
            if (vorbis_synthesis(&block, &packets.packets[i]) != 0 || vorbis_synthesis_blockin(&dsp, &block) != 0)
                continue;
            float** pcm = nullptr;
            int n = 0;
            while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                // Takes no more frames than out can hold: 65,536 values are 32,768 stereo frames.
                // The remainder is not lost, as only take frames are marked as read and the next
                // pcmout call offers the rest.
                const int take = std::min(n, static_cast<int>(out.size()) / channels);
                for (int f = 0; f < take; ++f) {
                    for (int c = 0; c < channels; ++c) {
                        // The cast drops the fraction and the clamp handles samples beyond full
                        // scale: 1.2 becomes 39320 and is cut to 32767.
                        int v = static_cast<int>(pcm[c][f] * 32767.0f);
                        v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
                        // Channels are interleaved: in stereo, frame 3 of channel 1 goes to index
                        // 3 * 2 + 1 = 7.
                        out[static_cast<std::size_t>(f * channels + c)] = static_cast<std::int16_t>(v);
                    }
                }
                vorbis_synthesis_read(&dsp, take);
                benchmark::DoNotOptimize(out.data());
            }
        }
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
}
BENCHMARK(AudioPcmOutPlain)->Unit(benchmark::kMillisecond);

} // namespace
