// Loads whose cost follows the data: headers that claim more than their
// files hold are refused before the pixels are made, and refusals say why.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/file/bmp_file.h"
#include "image/file/image_failure.h"
#include "image/file/image_file.h"
#include "image/file/png_file.h"

namespace gdi = platform::gdi;

namespace {

std::uint32_t CostCrc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void CostPutBe32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(static_cast<std::uint8_t>(x >> shift));
}

// A chunk with a right CRC; length overrides the length field only.
void CostChunk(std::vector<std::uint8_t>& v, const char* type, const std::vector<std::uint8_t>& data,
               std::int64_t length = -1) {
    CostPutBe32(v, length < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(length));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    v.insert(v.end(), body.begin(), body.end());
    CostPutBe32(v, CostCrc32(body.data(), body.size()));
}

std::vector<std::uint8_t> CostPngStart(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                       std::uint8_t type) {
    std::vector<std::uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    CostPutBe32(ihdr, width);
    CostPutBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    CostChunk(v, "IHDR", ihdr);
    return v;
}

struct CostResult {
    bool decoded;
    std::uint64_t dibBytes;
    std::uint64_t libraryBytes;
    ImageFailure why;
};

CostResult CostDecodePng(const std::vector<std::uint8_t>& v) {
    const std::uint64_t before = gdi::BitmapBytesMade();
    HBITMAP b = DecodePng(v.data(), v.size(), nullptr);
    CostResult r{b != nullptr, gdi::BitmapBytesMade() - before, PngLastReadPeakBytes(), LastImageFailure().code};
    if (b)
        gdi::DeleteObject(b);
    return r;
}

} // namespace

TEST(ImageLoadCost, APngChunkLongerThanTheFileFailsAtOnce) {
    // 44 bytes: signature, header, and a chunk claiming 2 GiB.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "iCCP", "eXIf", "abCd", "IDAT"}) {
        std::vector<std::uint8_t> v = CostPngStart(16, 16, 8, 2);
        CostPutBe32(v, 0x7FFFFFFF);
        v.insert(v.end(), type, type + 4);
        v.insert(v.end(), {'a', 'b', 'c'});
        ASSERT_EQ(v.size(), 44u);
        gdi::BITMAPINFOHEADER header{};
        EXPECT_FALSE(ReadPngHeader(&header, v.data(), v.size())) << type;
        EXPECT_LE(PngLastReadPeakBytes(), 1u << 20) << type;
        const CostResult r = CostDecodePng(v);
        EXPECT_FALSE(r.decoded) << type;
        EXPECT_EQ(r.dibBytes, 0u) << type;
        EXPECT_LE(r.libraryBytes, 1u << 20) << type;
        EXPECT_EQ(r.why, ImageFailure::Damaged) << type;
        CImageFile file;
        EXPECT_FALSE(file.LoadFromMemory(v.data(), v.size())) << type;
        EXPECT_LE(PngLastReadPeakBytes(), 1u << 20) << type;
    }
}

TEST(ImageLoadCost, APngHeaderClaimingMorePixelsThanItsDataCanHoldIsRefusedFirst) {
    // 16000 x 16000 RGBA with an empty deflate stream: a GiB of pixels from
    // 77 bytes.
    std::vector<std::uint8_t> v = CostPngStart(16000, 16000, 8, 6);
    CostChunk(v, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    CostChunk(v, "IEND", {});
    const CostResult r = CostDecodePng(v);
    EXPECT_FALSE(r.decoded);
    EXPECT_EQ(r.dibBytes, 0u);
    EXPECT_EQ(r.why, ImageFailure::Truncated);
}

namespace {

// A 2 x 1 grey picture, with text chunks of the given size before its data.
std::vector<std::uint8_t> CostGreyPngWithText(std::size_t textBytes, bool breakTextCrc) {
    std::vector<std::uint8_t> v = CostPngStart(2, 1, 8, 0);
    std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    text.resize(text.size() + textBytes, 'x');
    const std::size_t crcAt = v.size() + 8 + text.size();
    CostChunk(v, "tEXt", text);
    if (breakTextCrc)
        v[crcAt] ^= 0xFF;
    // zlib of the filter byte 0 and the pixels 0x10, 0x20.
    CostChunk(v, "IDAT", {0x78, 0x9C, 0x63, 0x10, 0x50, 0x00, 0x00, 0x00, 0x43, 0x00, 0x31});
    CostChunk(v, "IEND", {});
    return v;
}

} // namespace

TEST(ImageLoadCost, PngTextChunksWithinTheLimitLoad) {
    for (std::size_t bytes : {std::size_t{0}, std::size_t{100000}}) {
        const auto v = CostGreyPngWithText(bytes, false);
        void* pixels = nullptr;
        HBITMAP b = DecodePng(v.data(), v.size(), &pixels);
        ASSERT_NE(b, nullptr) << bytes << ": " << LastImageFailure().text;
        EXPECT_EQ(static_cast<std::uint8_t*>(pixels)[0], 0x10);
        EXPECT_EQ(static_cast<std::uint8_t*>(pixels)[1], 0x20);
        gdi::DeleteObject(b);
    }
    // A damaged ancillary chunk is only dropped: the picture stands.
    const auto broken = CostGreyPngWithText(10, true);
    HBITMAP b = DecodePng(broken.data(), broken.size(), nullptr);
    EXPECT_NE(b, nullptr);
    if (b)
        gdi::DeleteObject(b);
}
