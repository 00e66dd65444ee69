/*
 * Checks the GBCF writer and decoder against each other, against fixture files and against an
 * external Python reader. Most tests paint a Dib with a fixed seed, pass it through Encode, which
 * writes a temporary file and returns its bytes, and compare the pixels DecodeGbcf gives back.
 * Lossless methods must match exactly, while transform methods must reach a PSNR limit and
 * reproduce pinned hashes. The refusal tests patch the 48-byte header, or damage or shorten the
 * stream behind it. Decoded pixels belong to the returned bitmap, so each test compares them
 * before deleting it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/codec/codec_tables.h"
#include "image/file/gbcf_file.h"
#include "platform/os/file.h"
#include "tests/common/temp_dir.h"

namespace gdi = platform::gdi;

namespace {

// Owns a bitmap and its info block, and releases both in the destructor. Pass it by reference: a
// copy would release the same handles a second time.
struct Dib {
    Dib(std::int32_t w, std::int32_t h, std::uint32_t bits) : m_width(w), m_height(h), m_bits(bits) {
        // This call has to come first, because it supplies the info block the DIB section is
        // created from and the stride that Pixel relies on.
        CreateBitmapInfo(&m_info, &m_stride, nullptr, w, h, bits);
        m_bitmap = CreateDibSectionFrom(&m_pixels, m_info, gdi::DIB_RGB_COLORS, nullptr);
    }
    ~Dib() { FreeDib(m_bitmap, m_info); }
    // Takes y from the top although the rows are stored bottom-up: in a picture 3 rows high, y = 0
    // is the third row in memory. No range check is made, so x and y must lie inside the picture.
    std::uint8_t* Pixel(std::int32_t x, std::int32_t y) const {
        return static_cast<std::uint8_t*>(m_pixels) + (m_height - 1 - y) * m_stride + x * (m_bits / 8);
    }
    std::int32_t m_width, m_height;
    std::uint32_t m_bits;
    BITMAPINFO* m_info = nullptr;
    std::uint64_t m_stride = 0;
    void* m_pixels = nullptr;
    HBITMAP m_bitmap = nullptr;
};

// A smooth, photograph-like picture with some noise.
void Paint(Dib& d, unsigned seed) {
    // The generator's raw output is used instead of a library distribution, whose results may
    // differ between implementations. The pinned hashes further down depend on this exact
    // sequence.
    std::mt19937 rng(seed);
    const std::uint32_t bpp = d.m_bits / 8;
    for (std::int32_t y = 0; y < d.m_height; ++y)
        for (std::int32_t x = 0; x < d.m_width; ++x) {
            std::uint8_t* p = d.Pixel(x, y);
            for (std::uint32_t c = 0; c < bpp; ++c) {
                // The wave swings by 90 around 128 and the noise adds -4 to 4, so values stay
                // between 34 and 222 and the clamp below is not reached with these constants.
                const double v =
                    128 + 90 * std::sin(x * 0.11 + c) * std::cos(y * 0.07 - c) + static_cast<int>(rng() % 9) - 4;
                p[c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            // Alpha is overwritten with a ramp that wraps at 256, for example 20 * 13 = 260
            // becomes 4 in row 0. The noise for this byte has been drawn already, so moving this
            // step into the loop would shift the sequence for all later pixels.
            if (bpp == 4)
                p[3] = static_cast<std::uint8_t>((x * 13 + y * 3) & 255);
        }
}

// The stream buffer iterator reads raw bytes without skipping whitespace. A file that cannot be
// opened yields an empty vector, so callers have to check for that.
std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::uint8_t> Encode(const Dib& d, std::uint32_t format, const char* extra = nullptr,
                                 std::uint32_t extraSize = 0) {
    const auto path = testcommon::ProcessTempDir("gbcf_test_") / ("gbcf_test_" + std::to_string(format) + ".gbc");
    const std::u16string engine = platform::os::FromSystemPath(path.string());
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failed write the caller still goes on with whatever could
    // be read.
    EXPECT_TRUE(WriteGbcfWithFormat(engine.c_str(), d.m_bitmap, format, extra, extraSize)) << format;
    auto bytes = ReadAll(path);
    std::filesystem::remove(path);
    return bytes;
}

// Peak signal-to-noise ratio in decibels over the first colourBytes bytes of each pixel, leaving
// alpha out when 3 is passed for 32-bit pictures. If every byte is off by one, se equals n and the
// result is 10 * log10(65025), about 48.1. Identical pictures return 99 to avoid dividing by zero.
// The pixels must have the same size, depth and stride as a.
double Psnr(const Dib& a, const std::uint8_t* pixels, std::uint32_t colourBytes) {
    double se = 0;
    std::uint64_t n = 0;
    for (std::int32_t y = 0; y < a.m_height; ++y)
        for (std::int32_t x = 0; x < a.m_width; ++x)
            for (std::uint32_t c = 0; c < colourBytes; ++c) {
                const double diff =
                    a.Pixel(x, y)[c] - pixels[(a.m_height - 1 - y) * a.m_stride + x * (a.m_bits / 8) + c];
                se += diff * diff;
                ++n;
            }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

} // namespace

TEST(Gbcf, LosslessRoundTripsAreExact) {
    // Most sizes are not multiples of 8, so the blocks at the right and bottom edges are only
    // partly covered by the picture.
    struct Case {
        std::int32_t w, h;
        std::uint32_t bits, format;
    } cases[] = {{1, 1, 24, 0x400}, {9, 3, 24, 0x800}, {17, 9, 32, 0x400}, {20, 11, 32, 0x800},
                 {1, 1, 8, 0x800},  {9, 17, 8, 0x400}, {33, 7, 8, 0x800}};
    for (const Case& c : cases) {
        Dib d(c.w, c.h, c.bits);
        Paint(d, 1);
        const auto bytes = Encode(d, c.format);
        ASSERT_GE(bytes.size(), 48u);
        void* pixels = nullptr;
        HBITMAP b = DecodeGbcf(bytes.data(), bytes.size(), &pixels);
        ASSERT_NE(b, nullptr) << c.format;
        // Rows are compared one at a time to leave out the padding: 9 pixels of 24 bits are 27
        // bytes in a 28-byte row.
        for (std::int32_t y = 0; y < c.h; ++y)
            ASSERT_EQ(std::memcmp(static_cast<std::uint8_t*>(pixels) + (c.h - 1 - y) * d.m_stride, d.Pixel(0, y),
                                  static_cast<std::size_t>(c.w) * c.bits / 8),
                      0)
                << c.w << "x" << c.h << " " << c.bits << " " << c.format;
        gdi::DeleteObject(b);
    }
}

TEST(Gbcf, TransformMethodsStayCloseWithAlphaExact) {
    for (std::uint32_t method : {0x1000u, 0x8000u, 0x9000u, 0xA000u, 0xB000u, 0xC000u, 0xD000u}) {
        for (std::uint32_t bits : {24u, 32u}) {
            Dib d(37, 21, bits);
            Paint(d, 2);
            // The low bits go with the depth: 0xA000 becomes 0xA009 for 24 bits and 0xA019 for 32
            // bits with alpha.
            const auto bytes = Encode(d, method | 9 | (bits == 32 ? 0x10 : 0));
            void* pixels = nullptr;
            HBITMAP b = DecodeGbcf(bytes.data(), bytes.size(), &pixels);
            ASSERT_NE(b, nullptr) << method;
            const double psnr = Psnr(d, static_cast<std::uint8_t*>(pixels), 3);
            // The limit depends on the method: 35 dB for 0x1000, 24 dB for 0xC000 and 0xD000, and
            // 28 dB for the others.
            EXPECT_GT(psnr, method == 0x1000 ? 35.0 : method >= 0xC000 ? 24.0 : 28.0) << std::hex << method;
            if (bits == 32) {
                for (std::int32_t y = 0; y < d.m_height; ++y)
                    for (std::int32_t x = 0; x < d.m_width; ++x)
                        ASSERT_EQ(static_cast<std::uint8_t*>(pixels)[(d.m_height - 1 - y) * d.m_stride + x * 4 + 3],
                                  d.Pixel(x, y)[3]);
            }
            gdi::DeleteObject(b);
        }
    }
}

TEST(Gbcf, HeaderAndExtraBytes) {
    Dib d(9, 9, 32);
    Paint(d, 3);
    const auto bytes = Encode(d, 0xA000, "EXTRA", 5);
    // Header fields are stored low byte first, so C4 0E 00 00 reads as 3780. The top byte is
    // widened before its shift to keep it out of the sign bit of an int.
    auto u32 = [&](std::size_t o) {
        return std::uint32_t{bytes[o]} | bytes[o + 1] << 8 | bytes[o + 2] << 16 | std::uint32_t{bytes[o + 3]} << 24;
    };
    EXPECT_EQ(u32(0), kGbcfMagic);
    // The total at offset 4 covers the header and the stream but not the extra bytes, whose length
    // is stored separately at offset 28.
    EXPECT_EQ(u32(4) + 5, bytes.size());
    EXPECT_EQ(u32(8), 9u);
    EXPECT_EQ(bytes[16], 32);
    // Only the method 0xA000 was requested; the writer adds the low bits that belong to a 32-bit
    // picture.
    EXPECT_EQ(bytes[18] | bytes[19] << 8, 0xA019);
    EXPECT_EQ(u32(20), 3780u);
    EXPECT_EQ(u32(28), 5u);
    EXPECT_EQ(std::string(bytes.end() - 5, bytes.end()), "EXTRA");
    // Only the total size: the same picture.
    void* a = nullptr;
    void* b = nullptr;
    HBITMAP whole = DecodeGbcf(bytes.data(), bytes.size(), &a);
    HBITMAP part = DecodeGbcf(bytes.data(), u32(4), &b);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    // Rows of 32-bit pixels have no padding, so the buffers can be compared in one piece.
    EXPECT_EQ(std::memcmp(a, b, d.m_stride * 9), 0);
    gdi::DeleteObject(whole);
    gdi::DeleteObject(part);
    // One byte short of the total: the probe refuses it.
    EXPECT_FALSE(ProbeGbcf(bytes.data(), u32(4) - 1));
    EXPECT_FALSE(ProbeGbcf(bytes.data(), 47));
}

TEST(Gbcf, RefusedLayoutsAndDamagedStreams) {
    Dib d(16, 8, 24);
    Paint(d, 4);
    auto bytes = Encode(d, 0x800 | 9);
    // Takes the vector by value, so the valid file stays intact for the next combination. Only the
    // depth at offset 16 and the format at offset 18 change; the stream stays the same.
    auto setFormat = [](std::vector<std::uint8_t> v, std::uint16_t format, std::uint16_t bits) {
        v[18] = static_cast<std::uint8_t>(format);
        v[19] = static_cast<std::uint8_t>(format >> 8);
        v[16] = static_cast<std::uint8_t>(bits);
        v[17] = 0;
        return v;
    };
    // Each pair is a format and depth that must not be accepted together. For instance 0x809 goes
    // with 24 bits, so 32 is refused, and the 8-bit plane that decodes with 0x810 is refused with
    // 0x1010.
    const struct {
        std::uint16_t format, bits;
    } refused[] = {{0x809, 32}, {0x806, 16}, {0x80A, 48}, {0x819, 24}, {0x800, 24}, {0x1010, 8}, {0x829, 40}};
    for (const auto& r : refused) {
        const auto v = setFormat(bytes, r.format, r.bits);
        EXPECT_EQ(DecodeGbcf(v.data(), v.size(), nullptr), nullptr) << std::hex << r.format;
    }
    // An unlisted method decodes as Huffman-coded differences: fails on this stream's table or not, never crashes.
    const auto odd = setFormat(bytes, 0x2409, 24);
    HBITMAP b = DecodeGbcf(odd.data(), odd.size(), nullptr);
    if (b)
        gdi::DeleteObject(b);
    // Damaged streams decode to something or fail; they never read outside.
    std::mt19937 rng(9);
    for (std::uint32_t format : {0x400u | 9, 0x800u | 0x19, 0x1000u | 9, 0xA000u | 0x19, 0xB000u | 9}) {
        Dib e(13, 11, (format & 0x10) ? 32 : 24);
        Paint(e, 5);
        const auto good = Encode(e, format);
        for (int t = 0; t < 30; ++t) {
            auto v = good;
            // The offset starts at 48, so the header stays valid and the damage reaches the stream
            // decoder. The XOR value runs from 1 to 255, because 0 would leave the byte as it was.
            for (int k = 0; k < 4; ++k)
                v[48 + rng() % (v.size() - 48)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            HBITMAP h = DecodeGbcf(v.data(), v.size(), nullptr);
            if (h)
                gdi::DeleteObject(h);
        }
    }
}

TEST(Gbcf, EdgeRepeatAndFlatAlphaCost) {
    // A 1 x 1 picture is one block; the others repeat the pixel, so a lossless stream is tiny.
    Dib one(1, 1, 24);
    one.Pixel(0, 0)[0] = 10;
    one.Pixel(0, 0)[1] = 20;
    one.Pixel(0, 0)[2] = 30;
    const auto bytes = Encode(one, 0x800 | 9);
    EXPECT_LE(bytes.size(), 48u + 16u);
    // Alpha 255 everywhere: one value code per block row, an end code per block.
    Dib flat(64, 8, 32);
    std::memset(flat.m_pixels, 0, flat.m_stride * 8);
    for (std::int32_t x = 0; x < 64; ++x)
        for (std::int32_t y = 0; y < 8; ++y)
            flat.Pixel(x, y)[3] = 255;
    Dib flatOpaque(64, 8, 24);
    std::memset(flatOpaque.m_pixels, 0, flatOpaque.m_stride * 8);
    // Both pictures have the same black colour planes, so the difference in size is the cost of
    // the alpha data alone.
    const auto withAlpha = Encode(flat, 0xA019);
    const auto without = Encode(flatOpaque, 0xA009);
    // 4 + 19 bits for the first block, 19 for the seven others: 156 bits, at most 20 bytes more.
    EXPECT_LE(withAlpha.size() - without.size(), 20u);
    // 156 bits are 19.5 bytes, so the file grows by 19 or 20 depending on how full the last byte
    // was without alpha.
    EXPECT_GE(withAlpha.size() - without.size(), 19u);
}

namespace {

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
    return ReadAll(std::filesystem::path(IMAGE_FIXTURE_DIR) / "gbcf" / name);
}

} // namespace

TEST(Gbcf, DecodesTheIndependentWritersFilesExactly) {
    for (const char* name : {"raw24", "raw32", "delta24", "delta32", "plane", "hadamard24", "hadamard32", "single"}) {
        const auto file = ReadFixture(std::string(name) + ".gbc");
        const auto raw = ReadFixture(std::string(name) + ".raw");
        ASSERT_FALSE(file.empty()) << name;
        void* pixels = nullptr;
        HBITMAP b = DecodeGbcf(file.data(), file.size(), &pixels);
        ASSERT_NE(b, nullptr) << name;
        // Width, height and depth are taken from the decoded bitmap, and the size check against
        // the raw file below must pass before the rows are compared, or the comparison could run
        // past its end.
        BITMAP bm{};
        gdi::GetObjectW(b, sizeof bm, &bm);
        const std::uint32_t rowBytes = static_cast<std::uint32_t>(bm.bmWidth) * bm.bmBitsPixel / 8;
        ASSERT_EQ(raw.size(), rowBytes * static_cast<std::uint32_t>(bm.bmHeight)) << name;
        const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), bm.bmBitsPixel);
        // The raw file holds its rows top to bottom without padding, while the bitmap is bottom-up
        // with padded rows, so each side needs its own offset.
        for (std::int32_t y = 0; y < bm.bmHeight; ++y)
            ASSERT_EQ(std::memcmp(static_cast<std::uint8_t*>(pixels) + (bm.bmHeight - 1 - y) * stride,
                                  raw.data() + y * rowBytes, rowBytes),
                      0)
                << name << " row " << y;
        gdi::DeleteObject(b);
    }
}

TEST(Gbcf, IndependentReaderReadsTheEnginesLosslessOutput) {
    const std::string oracle = std::string(ENGINE_SOURCE_DIR) + "/tools/gbcf_oracle.py";
    const struct {
        std::int32_t w, h;
        std::uint32_t bits, format;
    } cases[] = {{19, 13, 24, 0x409}, {9, 8, 32, 0x419}, {17, 9, 24, 0x809}, {8, 17, 32, 0x819}, {27, 10, 8, 0x810}};
    for (const auto& c : cases) {
        Dib d(c.w, c.h, c.bits);
        Paint(d, 7);
        const auto bytes = Encode(d, c.format);
        const auto dir = testcommon::ProcessTempDir("gbcf_test_");
        const auto gbc = dir / ("gbcf_oracle_case_" + std::to_string(c.format) + ".gbc");
        const auto raw = dir / ("gbcf_oracle_case_" + std::to_string(c.format) + ".raw");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the Python process opens it.
        std::ofstream(gbc, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        {
            // The enclosing braces close this file before the command runs; without them the
            // reader could see only part of the rows.
            std::ofstream out(raw, std::ios::binary);
            for (std::int32_t y = 0; y < c.h; ++y)
                out.write(reinterpret_cast<const char*>(d.Pixel(0, y)), c.w * (c.bits / 8));
        }
        // The single quotes keep paths with spaces together as one argument.
        const std::string cmd = "python3 '" + oracle + "' check '" + gbc.string() + "' '" + raw.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << std::hex << c.format;
        std::filesystem::remove(gbc);
        std::filesystem::remove(raw);
    }
}

TEST(Gbcf, RunLengthCodesOfLongRuns) {
    // An 8 x 8 plane (raw method): one group, lanes 1-3 lie below the picture.
    const std::uint8_t* zz = nullptr;
    {
        // Dividing the first 64 scan entries by 4 gives positions inside an 8 x 8 block, so zz[k]
        // is the pixel that comes k-th in scan order.
        std::uint8_t scan[256];
        BuildComponentScanTables(nullptr, scan);
        // Static, because zz still points at the array after this block has ended.
        static std::uint8_t natural[64];
        for (int k = 0; k < 64; ++k)
            natural[k] = static_cast<std::uint8_t>(scan[k] / 4);
        zz = natural;
    }
    // Turns the bytes after the header into a string of 0s and 1s, highest bit first, so expected
    // codes can be written as text.
    auto bitsOf = [](const std::vector<std::uint8_t>& bytes) {
        std::string s;
        for (std::size_t i = 48; i < bytes.size(); ++i)
            for (int b = 7; b >= 0; --b)
                s += ((bytes[i] >> b) & 1) ? '1' : '0';
        return s;
    };
    // Both codes are 19 bits long and differ only in the last bit: 0 stands for a run of fifteen
    // zeros, 1 for the end of the block.
    const std::string run15 = "0000" + std::string(14, '1') + "0";
    const std::string end = "0000" + std::string(15, '1');
    struct Case {
        int zeros;
        std::string expected;
    } cases[] = {
        {15, run15 + "0001" + end},           // exactly fifteen: the 19-bit run code
        {16, run15 + "00000" + "0001" + end}, // sixteen before a value: fifteen and one
        {0, "0001" + end},
    };
    for (const Case& c : cases) {
        Dib d(8, 8, 8);
        std::memset(d.m_pixels, 0, d.m_stride * 8);
        // Sets one pixel so that exactly c.zeros zero entries precede it in scan order; the
        // position splits into column at % 8 and row at / 8.
        const int at = zz[c.zeros];
        d.Pixel(at % 8, at / 8)[0] = 1;
        const auto bytes = Encode(d, 0x410);
        const std::string bits = bitsOf(bytes);
        // Sixteen zero bits follow the codes, then padding to a whole byte. With no leading zeros
        // that is 4 + 19 + 16 = 39 bits plus 1. The outer % 8 adds nothing when the length already
        // fits.
        std::string expected = c.expected + std::string(16, '0');
        expected += std::string((8 - expected.size() % 8) % 8, '0');
        EXPECT_EQ(bits, expected) << c.zeros;
        void* pixels = nullptr;
        HBITMAP b = DecodeGbcf(bytes.data(), bytes.size(), &pixels);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(std::memcmp(pixels, d.m_pixels, d.m_stride * 8), 0);
        gdi::DeleteObject(b);
    }
}

namespace {

// Writes the value low byte first, as the header stores it: 8192 becomes 00 20 00 00. The vector
// must already hold four bytes from that offset.
void PutGbcf32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A picture whose header claims a size: what the decoder made of it, and the
// DIB bytes it cost.
struct GbcfCost {
    bool decoded;
    std::uint64_t dibBytes;
};

GbcfCost DecodeCost(const std::vector<std::uint8_t>& v) {
    // Taking the difference of the counter separates this decode from bitmaps made earlier,
    // including the caller's own Dib.
    const std::uint64_t before = gdi::BitmapBytesMade();
    HBITMAP b = DecodeGbcf(v.data(), v.size(), nullptr);
    const GbcfCost cost{b != nullptr, gdi::BitmapBytesMade() - before};
    if (b)
        gdi::DeleteObject(b);
    return cost;
}

} // namespace

TEST(Gbcf, ClaimsBeyondTheDataAreRefusedBeforeThePixelsAreMade) {
    // The header alone, claiming 8192 x 8192 (and 16384 x 16384).
    for (std::uint32_t side : {8192u, 16384u}) {
        for (std::uint32_t format : {0xA009u, 0x809u, 0x419u, 0x810u}) {
            std::vector<std::uint8_t> header(48, 0);
            PutGbcf32(header, 0, kGbcfMagic);
            // The total matches the 48 bytes present, so the header is consistent in itself and
            // only the claimed picture size can give it away.
            PutGbcf32(header, 4, 48);
            PutGbcf32(header, 8, side);
            PutGbcf32(header, 12, side);
            // Derives a matching depth so that the pair is not refused for that reason: 0x419
            // gives 32, 0x810 gives 8, and a format without bit 0x10 gives 24.
            header[16] = static_cast<std::uint8_t>((format & 0x10) ? ((format & 0xF) ? 32 : 8) : 24);
            header[18] = static_cast<std::uint8_t>(format);
            header[19] = static_cast<std::uint8_t>(format >> 8);
            const GbcfCost cost = DecodeCost(header);
            EXPECT_FALSE(cost.decoded) << side << " " << std::hex << format;
            EXPECT_EQ(cost.dibBytes, 0u) << side << " " << std::hex << format;
        }
    }
    // A valid small file of every method with only its size patched.
    for (std::uint32_t format :
         {0x409u, 0x819u, 0x1009u, 0x8019u, 0x9009u, 0xA019u, 0xB009u, 0xC009u, 0xD019u, 0x810u, 0x410u}) {
        Dib d(24, 16, (format & 0xF) == 0 ? 8 : (format & 0x10) ? 32 : 24);
        Paint(d, 11);
        auto v = Encode(d, format);
        // The unpatched file has to decode first; otherwise the refusal below could have some
        // other cause than the size.
        ASSERT_TRUE(DecodeCost(v).decoded) << std::hex << format;
        PutGbcf32(v, 8, 8192);
        PutGbcf32(v, 12, 8192);
        const GbcfCost cost = DecodeCost(v);
        EXPECT_FALSE(cost.decoded) << std::hex << format;
        // Never more than a few times what the data could describe.
        EXPECT_LE(cost.dibBytes, 64u * v.size()) << std::hex << format;
    }
}

TEST(Gbcf, AStreamCutShortIsRefused) {
    // Past the minimum the size check lets through, the decoder stops at the
    // first read past the data.
    for (std::uint32_t format : {0x409u, 0x819u, 0x1009u, 0xA019u, 0xB009u, 0x810u}) {
        Dib d(64, 64, (format & 0xF) == 0 ? 8 : (format & 0x10) ? 32 : 24);
        Paint(d, 12);
        const auto whole = Encode(d, format);
        // Cuts off the last four bytes, a quarter of the stream and half of it. A file of 1048
        // bytes is kept to 1044, 798 and 548.
        for (std::size_t keep : {whole.size() - 4, 48 + (whole.size() - 48) * 3 / 4, 48 + (whole.size() - 48) / 2}) {
            auto v = whole;
            v.resize(keep);
            // The total is set to the shortened length, because the probe would otherwise refuse
            // the file before the stream decoder is reached.
            PutGbcf32(v, 4, static_cast<std::uint32_t>(keep));
            EXPECT_FALSE(DecodeCost(v).decoded) << std::hex << format << " " << std::dec << keep << "/" << whole.size();
        }
    }
}

TEST(Gbcf, APlaneWithAnUnlistedMethodDecodesAsDifferences) {
    Dib d(20, 12, 8);
    Paint(d, 13);
    auto v = Encode(d, 0x810);
    void* expected = nullptr;
    HBITMAP reference = DecodeGbcf(v.data(), v.size(), &expected);
    ASSERT_NE(reference, nullptr);
    // Only the format field is changed while the stream stays the one written for 0x810, so equal
    // pixels show that these methods take the same decoding path.
    for (std::uint32_t method : {0x0000u, 0x2400u, 0x4000u, 0xFC00u}) {
        const std::uint32_t format = method | 0x10;
        v[18] = static_cast<std::uint8_t>(format);
        v[19] = static_cast<std::uint8_t>(format >> 8);
        void* pixels = nullptr;
        HBITMAP b = DecodeGbcf(v.data(), v.size(), &pixels);
        ASSERT_NE(b, nullptr) << std::hex << method;
        EXPECT_EQ(std::memcmp(pixels, expected, d.m_stride * 12), 0) << std::hex << method;
        gdi::DeleteObject(b);
    }
    // Released only now because expected points into this bitmap's pixels throughout the loop.
    gdi::DeleteObject(reference);
}

namespace {
// FNV-1a over the picture's rows, top to bottom, without the row padding.
std::uint64_t GbcfPixelHash(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::uint32_t bits) {
    const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(width), bits);
    // The table of pinned hashes is built on this start value and on the multiplication wrapping
    // at 64 bits; changing either invalidates every entry.
    std::uint64_t h = 1469598103934665603ull;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = pixels + (height - 1 - y) * stride;
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(width) * bits / 8; ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}
} // namespace

// The transform methods' pixels as this decoder has always made them: a
// faster decoder must give every byte the same.
TEST(Gbcf, TransformMethodsDecodeToThePinnedPixels) {
    struct Case {
        std::uint32_t method;
        std::uint32_t bits;
        std::int32_t width, height;
        std::uint64_t hash;
    };
    // The hashes cover the whole chain from Paint with seed 5 through the encoder to the decoder,
    // so a change in the picture or in the written stream alters them too. The sizes include
    // partial edge blocks (37 x 21, 131 x 77) and whole blocks only (64 x 64).
    const Case cases[] = {
        {0x1000, 24, 37, 21, 0xc5e96f8bd53fe4dfull},  {0x8000, 24, 37, 21, 0x6abc967be49443b0ull},
        {0x9000, 24, 37, 21, 0x997c29bd0cf5d20bull},  {0xA000, 24, 37, 21, 0x96969630e610a8c3ull},
        {0xB000, 24, 37, 21, 0x6d935e61d641546aull},  {0xC000, 24, 37, 21, 0x7f9bc62ed959c4a8ull},
        {0xD000, 24, 37, 21, 0x363add1fac786220ull},  {0xA000, 32, 37, 21, 0x5b8dd545492b2ec4ull},
        {0xB000, 32, 37, 21, 0x7d33a36a8ac9da94ull},  {0xA000, 24, 131, 77, 0x815ee1ae03eb56a0ull},
        {0xA000, 32, 131, 77, 0xef453107f488f41bull}, {0xC000, 24, 131, 77, 0xa133d0b8f14e61f8ull},
        {0x8000, 32, 64, 64, 0xf98b0de2eefbf1bull},
    };
    for (const Case& c : cases) {
        Dib d(c.width, c.height, c.bits);
        Paint(d, 5);
        const auto bytes = Encode(d, c.method | 9 | (c.bits == 32 ? 0x10 : 0));
        void* pixels = nullptr;
        HBITMAP b = DecodeGbcf(bytes.data(), bytes.size(), &pixels);
        ASSERT_NE(b, nullptr) << std::hex << c.method;
        const std::uint64_t h = GbcfPixelHash(static_cast<std::uint8_t*>(pixels), c.width, c.height, c.bits);
        // On a mismatch the message prints the computed hash in hex, in the form the table uses.
        EXPECT_EQ(h, c.hash) << std::hex << c.method << " " << std::dec << c.bits << " " << c.width << "x" << c.height
                             << " 0x" << std::hex << h;
        gdi::DeleteObject(b);
    }
}
