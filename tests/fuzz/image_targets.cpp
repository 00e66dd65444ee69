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
// No input is skipped for the size it claims: a load may cost only what its
// data justifies, and run.sh's memory and time limits fail one that costs more.
int ImageFileLoadTarget(const std::uint8_t* data, std::size_t size) {
    CImageFile file;
    CMemoryImage image;
    if (image.LoadFromMemory(u"fuzz", data, size, &file)) {
        std::uint32_t argb = 0;
        image.GetPixel(0, 0, &argb, nullptr);
    }
    return 0;
}

int GbcfDecodeTarget(const std::uint8_t* data, std::size_t size) {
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
