// Fuzz entry points of the image file readers and the block codec.
#include "tests/fuzz/fuzz_targets.h"

#include <cstdlib>
#include <cstring>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"
#include "image/file/gbcf_file.h"
#include "image/file/image_file.h"
#include "image/surface/memory_image.h"

namespace fuzz {
namespace {

// Keeps runs short: pictures that claim more pixels are skipped.
constexpr std::uint64_t kMaxPixels = 1 << 22;

bool SmallEnough(const std::uint8_t* data, std::size_t size) {
    for (const ImageCodecEntry* row = GetImageCodecTable(); row->probe; ++row) {
        if (!row->probe(data, size))
            continue;
        BITMAPINFOHEADER h{};
        if (row->readHeader(&h, data, size) &&
            std::uint64_t(h.biWidth < 0 ? 0 : h.biWidth) * std::uint64_t(h.biHeight < 0 ? 0 : h.biHeight) > kMaxPixels)
            return false;
    }
    return true;
}

} // namespace

int ImageFileLoadTarget(const std::uint8_t* data, std::size_t size) {
    if (!SmallEnough(data, size))
        return 0;
    CImageFile file;
    CMemoryImage image;
    if (image.LoadFromMemory(u"fuzz", data, size, &file)) {
        std::uint32_t argb = 0;
        image.GetPixel(0, 0, &argb, nullptr);
    }
    return 0;
}

int GbcfDecodeTarget(const std::uint8_t* data, std::size_t size) {
    if (!SmallEnough(data, size))
        return 0;
    void* bits = nullptr;
    HBITMAP bitmap = DecodeGbcf(data, size, &bits);
    if (bitmap)
        platform::gdi::DeleteObject(bitmap);
    return 0;
}

int CodecBlockDecodeTarget(const std::uint8_t* data, std::size_t size) {
    // The block buffer sits between guard bytes: decoding must stay inside it.
    void* raw = nullptr;
    auto* buffer = static_cast<std::int16_t*>(AllocBlockBuffer(&raw, 4));
    if (buffer == nullptr)
        return 0;
    std::memset(buffer, 0x5A, 1024);
    std::int16_t* block = buffer + 128;
    std::uint8_t scan[256];
    BuildComponentScanTables(nullptr, scan);
    CBitReader reader;
    reader.Attach(data, size);
    CHuffmanCodec codec;
    if (codec.ReadTable(&reader)) {
        for (int i = 0; i < 64 && !reader.Overrun(); ++i) {
            if (i % 2)
                codec.DecodeBlock(block, scan + (i % 4) * 64);
            else
                codec.DecodeFullBlock(block, scan + (i % 4) * 64);
        }
    }
    for (int i = 0; i < 128; ++i)
        if (buffer[i] != 0x5A5A || buffer[384 + i] != 0x5A5A)
            std::abort();
    std::free(raw);
    return 0;
}

} // namespace fuzz
