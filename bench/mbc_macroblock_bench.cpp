// A 1280 x 720 4:2:0 key frame through the MBC macroblock path: Huffman
// decoding, the inverse transform (floating and fixed DCT), storing, the
// edge filter and the 32-bit YCbCr conversion. Counter: frames per second.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_stage.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"
#include "movie/mbc/mbc_block_coder.h"
#include "movie/mbc/mbc_converters.h"
#include "movie/mbc/mbc_filter.h"
#include "movie/mbc/mbc_macroblock_frame.h"

namespace {

// Encodes one synthetic picture into a coded key frame in memory, then times turning those bytes
// back into 32-bit output. In both directions the frame object and the block coder work on one
// shared macroblock buffer: encoding loads it from the picture and codes it, decoding fills it and
// stores it to the picture. The bit layout, the scale's width and the predictor resets of the
// encoding side have to match the timed loop exactly, since nothing in the stream marks where a
// macroblock begins.
constexpr std::uint32_t kFrameWidth = 1280;
constexpr std::uint32_t kFrameHeight = 720;
constexpr std::uint16_t kScale = 4;

// All four table slots point at the intra matrix, as a key frame has no other kind of block. The
// array is static because the callers get a pointer into it.
const std::uint8_t* const* IntraTables() {
    static const std::uint8_t* tables[4] = {GetIntraQuantMatrix(), GetIntraQuantMatrix(), GetIntraQuantMatrix(),
                                            GetIntraQuantMatrix()};
    return tables;
}

// A key frame as the decoder reads it: table, then a 6-bit scale and the
// blocks of each macroblock.
std::vector<std::uint8_t> EncodeKeyFrame() {
    std::vector<std::uint8_t> picture(std::size_t{kFrameWidth} * kFrameHeight * 4);
    // The sum stays between 28 (128 - 100 + 0) and 236 (128 + 100 + 8), so the cast to a byte does
    // not wrap.
    for (std::uint32_t y = 0; y < kFrameHeight; ++y)
        for (std::uint32_t x = 0; x < kFrameWidth; ++x)
            for (std::uint32_t c = 0; c < 4; ++c)
                picture[(std::size_t{y} * kFrameWidth + x) * 4 + c] = static_cast<std::uint8_t>(
                    128 + 100 * std::sin(x * 0.03 + c) * std::cos(y * 0.05) + ((x * 7 + y * 13) % 9));
    CFloatDctStage stage;
    stage.Initialize(0x30);
    stage.SetQuantTables(IntraTables());
    CMbcMacroblockFrame frame(kFrameWidth, kFrameHeight);
    frame.SetPicture(picture.data());
    CMbcBlockCoder420 coder(&stage, false);
    coder.SetMacroblock(frame.GetMacroblock());
    // The coefficients are kept until the whole picture is coded: the Huffman table comes first in
    // the stream and is built from all 80 x 45 x 6 = 21600 blocks.
    std::vector<std::vector<std::int16_t>> blocks;
    for (std::uint32_t row = 0; row < kFrameHeight / 16; ++row) {
        // Prediction starts anew with each macroblock row; the decoding loop resets at the same
        // place, or its predictors would drift from these.
        coder.ResetPredictors();
        for (std::uint32_t column = 0; column < kFrameWidth / 16; ++column) {
            coder.SetQuantScale(kScale);
            frame.LoadMacroblock(column, row);
            coder.EncodeMacroblock();
            for (std::uint32_t b = 0; b < 6; ++b)
                blocks.emplace_back(coder.GetCoefficients() + b * 64, coder.GetCoefficients() + b * 64 + 64);
        }
    }
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return {};
    CBitWriter writer;
    writer.Attach(file);
    CHuffmanCodec codec;
    std::vector<const std::int16_t*> pointers;
    for (const auto& b : blocks)
        pointers.push_back(b.data());
    // EncodeBlock below is given no writer of its own, so this call has to come before it.
    codec.WriteTable(&writer, pointers.data(), static_cast<std::uint32_t>(pointers.size()));
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        // Every sixth block opens a macroblock and is preceded by its scale. WriteBits takes the
        // value from the top of the word: 4 << 26 is 0x10000000, whose upper six bits are 000100.
        if (i % 6 == 0)
            writer.WriteBits(std::uint32_t{kScale} << 26, 6);
        codec.EncodeBlock(pointers[i]);
    }
    writer.Flush();
    // After the flush the file position equals the stream's length, so it has to be read before
    // the rewind.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        bytes.clear();
    std::fclose(file);
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

void BM_DecodeKeyFrame(benchmark::State& state) {
    // Static, so that both DCT variants decode the same bytes; the first run encodes them before
    // its timing starts.
    static const std::vector<std::uint8_t> coded = EncodeKeyFrame();
    const bool floating = state.range(0) != 0;
    std::unique_ptr<ICodecStage> stage;
    if (floating)
        stage = std::make_unique<CFloatDctStage>();
    else
        stage = std::make_unique<CFixedDctStage>();
    stage->Initialize(0x30);
    stage->SetQuantTables(IntraTables());
    std::vector<std::uint8_t> picture(std::size_t{kFrameWidth} * kFrameHeight * 4);
    std::vector<std::uint8_t> output(picture.size());
    CMbcMacroblockFrame frame(kFrameWidth, kFrameHeight);
    frame.SetCpuFeatures(0x20);
    frame.SetPicture(picture.data());
    CMbcBlockCoder420 coder(stage.get(), false);
    coder.SetCpuFeatures(0x20);
    coder.SetMacroblock(frame.GetMacroblock());
    CMbcBlockEdgeFilter filter(kFrameWidth, kFrameHeight);
    filter.SetCpuFeatures(0x20);
    CMbcYcc32Converter converter(kFrameWidth, kFrameHeight, 0xFF000000u);
    converter.SetCpuFeatures(0x20);
    converter.SetSource(picture.data());
    converter.SetDestination(output.data());
    for (auto _ : state) {
        // The reader and the codec are new in each iteration, so every pass starts at the first
        // bit and its time includes reading the table.
        CBitReader reader;
        reader.Attach(coded.data(), coded.size());
        CHuffmanCodec codec;
        if (!codec.ReadTable(&reader)) {
            state.SkipWithError("bad table");
            break;
        }
        coder.SetHuffmanCodec(&codec);
        for (std::uint32_t row = 0; row < kFrameHeight / 16; ++row) {
            coder.ResetPredictors();
            for (std::uint32_t column = 0; column < kFrameWidth / 16; ++column) {
                coder.SetQuantScale(static_cast<std::uint16_t>(reader.ReadBits(6)));
                coder.DecodeMacroblock();
                frame.StoreMacroblock(column, row);
            }
        }
        // The filter changes the picture in place and the converter reads that same picture, so it
        // has to run first.
        filter.Apply(picture.data());
        converter.ConvertFrame();
        benchmark::DoNotOptimize(output.data());
    }
    // A rate counter is divided by the elapsed time, which makes this frames per second; the byte
    // count below is a plain value.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(coded.size());
}
BENCHMARK(BM_DecodeKeyFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
