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

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts with all ones and is inverted
// at the end. With a right CRC, a refusal has to come from something else in the chunk.
std::uint32_t CostCrc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Appends in PNG's byte order, high byte first: 16 becomes 00 00 00 10.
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
    // The CRC covers type and data but not the length field, so an overridden length leaves it
    // right.
    CostPutBe32(v, CostCrc32(body.data(), body.size()));
}

// Signature and IHDR, 8 + 25 = 33 bytes in all. The three zeros after the colour type choose
// standard compression, standard filtering and no interlacing.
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

// What one decode cost and how it ended. dibBytes counts the bitmap bytes made during the call,
// libraryBytes the peak of the PNG reader (0 for BMP), and why is meaningful after a refusal.
struct CostResult {
    bool decoded;
    std::uint64_t dibBytes;
    std::uint64_t libraryBytes;
    ImageFailure why;
};

CostResult CostDecodePng(const std::vector<std::uint8_t>& v) {
    // The counter is a running total, so the cost of one decode is the difference between two
    // readings.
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
        // The largest length a PNG chunk may have, with three bytes of data behind it: 33 + 4 + 4
        // + 3 = 44. Memory must follow those bytes and not the claim, hence the 1 MiB limits
        // below.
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
    // The chunks are whole and their CRCs right, so only the comparison of 16000 * 16000 * 4 =
    // 1,024,000,000 pixel bytes with the tiny stream can refuse it. That is why the reason is
    // Truncated and not Damaged.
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
    // The first CRC byte lies behind the chunk's length, type and text. It is worked out before
    // the chunk is appended, while v.size() is still the chunk's start: for 10 text bytes, 33 + 8
    // + 18 = 59.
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

namespace {

// Overwrites bytes in place, low byte first, and never grows the vector. Two-byte fields such as
// planes and depth pass bytes = 2 to leave their neighbours alone.
void CostPutLe(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
        v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A BMP with a 40-byte header, colours colour-table entries and pixelBytes
// bytes of pixels (a counter), claiming width x height.
std::vector<std::uint8_t> CostBmp(std::int32_t width, std::int32_t height, std::uint16_t depth,
                                  std::uint32_t compression, std::uint32_t colours, std::size_t pixelBytes) {
    // A 14-byte file header, a 40-byte info header and four bytes per colour: one colour puts the
    // pixels at 58.
    const std::size_t offset = 54 + std::size_t{colours} * 4;
    std::vector<std::uint8_t> v(offset + pixelBytes, 0);
    v[0] = 'B';
    v[1] = 'M';
    CostPutLe(v, 2, static_cast<std::uint32_t>(v.size()));
    CostPutLe(v, 10, static_cast<std::uint32_t>(offset));
    CostPutLe(v, 14, 40);
    CostPutLe(v, 18, static_cast<std::uint32_t>(width));
    // A negative height keeps its two's complement bits: -4 is stored as 0xFFFFFFFC, the mark of a
    // top-down picture.
    CostPutLe(v, 22, static_cast<std::uint32_t>(height));
    CostPutLe(v, 26, 1, 2);
    CostPutLe(v, 28, depth, 2);
    CostPutLe(v, 30, compression);
    CostPutLe(v, 46, colours);
    for (std::size_t i = 0; i < pixelBytes; ++i)
        v[offset + i] = static_cast<std::uint8_t>(i * 7 + 1);
    return v;
}

CostResult CostDecodeBmp(const std::vector<std::uint8_t>& v) {
    const std::uint64_t before = gdi::BitmapBytesMade();
    // Clears what an earlier decode left, so the code read below belongs to this one.
    ClearImageFailure();
    HBITMAP b = DecodeBmp(v.data(), v.size(), nullptr);
    CostResult r{b != nullptr, gdi::BitmapBytesMade() - before, 0, LastImageFailure().code};
    if (b)
        gdi::DeleteObject(b);
    return r;
}

} // namespace

TEST(ImageLoadCost, BmpPixelsShorterThanTheHeaderPromisesAreRefused) {
    // 58 bytes: an 8-bit header claiming 32767 x 32767 and one colour.
    const auto huge = CostBmp(32767, 32767, 8, 0, 1, 0);
    ASSERT_EQ(huge.size(), 58u);
    // About 1 GiB of pixels is claimed and none is there, so the refusal has to come before the
    // bitmap is made.
    CostResult r = CostDecodeBmp(huge);
    EXPECT_FALSE(r.decoded);
    EXPECT_EQ(r.dibBytes, 0u);
    EXPECT_EQ(r.why, ImageFailure::Truncated);
    // A 24-bit picture cut in half.
    const std::size_t stride = (20 * 3 + 3) & ~std::size_t{3};
    auto half = CostBmp(20, 10, 24, 0, 0, stride * 10);
    // The whole picture must load first; then the cut of 5 rows, 300 of 600 bytes, is the only
    // possible cause of the refusal.
    ASSERT_TRUE(CostDecodeBmp(half).decoded);
    half.resize(half.size() - stride * 5);
    r = CostDecodeBmp(half);
    EXPECT_FALSE(r.decoded);
    EXPECT_EQ(r.why, ImageFailure::Truncated);
    // Only the last row's padding missing: every pixel is there.
    auto unpadded = CostBmp(3, 2, 24, 0, 0, 12 + 9);
    // The first row takes 12 bytes with padding and the last only its 9 pixel bytes. With one byte
    // less, 20 in all, the last pixel is incomplete and the file is refused.
    EXPECT_TRUE(CostDecodeBmp(unpadded).decoded);
    unpadded.pop_back();
    EXPECT_FALSE(CostDecodeBmp(unpadded).decoded);
}

TEST(ImageLoadCost, BmpRefusalsSayWhy) {
    // Each refusal must give the expected code and a text that contains the says phrase.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        ImageFailure why;
        const char* says;
    } cases[] = {
        {"RLE", CostBmp(4, 4, 8, 1, 2, 16), ImageFailure::UnsupportedLayout, "compressed"},
        {"top-down", CostBmp(4, -4, 24, 0, 0, 48), ImageFailure::UnsupportedLayout, "top-down"},
        {"64-bit", CostBmp(2, 2, 64, 0, 0, 32), ImageFailure::UnsupportedDepth, "64 bits"},
        {"2-bit", CostBmp(4, 2, 2, 0, 4, 8), ImageFailure::UnsupportedDepth, "2 bits"},
        {"zero width", CostBmp(0, 2, 24, 0, 0, 8), ImageFailure::Damaged, "width"},
        {"too wide", CostBmp(40000, 1, 8, 0, 0, 40000), ImageFailure::TooLarge, ""},
        {"30000 planes",
         [] {
             // Starts from a valid 1 x 1 picture and changes only the planes field: 30000 is
             // 0x7530, stored as 30 75.
             auto v = CostBmp(1, 1, 24, 0, 0, 4);
             v[26] = 30000 & 0xFF;
             v[27] = 30000 >> 8;
             return v;
         }(),
         ImageFailure::Damaged, "30000 planes"},
    };
    for (const Case& c : cases) {
        const CostResult r = CostDecodeBmp(c.file);
        EXPECT_FALSE(r.decoded) << c.what;
        EXPECT_EQ(r.why, c.why) << c.what;
        EXPECT_NE(LastImageFailure().text.find(c.says), std::string::npos) << c.what << ": " << LastImageFailure().text;
    }
}
