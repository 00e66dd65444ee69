/*
 * Decodes, loads and saves PNG, BMP and GBCF pictures, using stored fixtures, BMPs built byte by
 * byte and files written to the temporary directory. CImageFile turns bytes into a bitmap;
 * CMemoryImage copies that bitmap into its own pixels and can save them again, so several tests
 * run through both. Saved pictures are loaded back and compared, and the PNG ones are also checked
 * by outside programs. The failure tests look at what stays behind: output pointers, bitmaps and
 * the count of live GDI objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/file/bmp_file.h"
#include "image/file/gbcf_file.h"
#include "image/file/image_file.h"
#include "image/file/png_file.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "platform/os/file.h"

namespace {

// A path that cannot be opened gives an empty vector and no error, because the stream iterator
// then starts at its end. Callers that need the data check for emptiness themselves.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string Fixture(const std::string& name) {
    return std::string(IMAGE_FIXTURE_DIR) + "/png/" + name;
}

// Builds a path only; nothing is created. One name gives one path throughout a run, so tests add
// their own prefix and the writer's number.
std::filesystem::path TempPath(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("image_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + name);
}

std::u16string EnginePath(const std::filesystem::path& p) {
    return platform::os::FromSystemPath(p.string());
}

// Little-endian, as BMP headers need: 1000, or 0x3E8, is stored as E8 03 00 00. The four bytes
// from o on must already exist.
void Put32(std::vector<std::uint8_t>& v, std::size_t o, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[o + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A BMP of the given depth with width 3 and height 2, pixel bytes from a counter.
std::vector<std::uint8_t> MakeBmp(std::uint16_t depth, std::uint8_t fourth = 0x80) {
    const std::uint32_t width = 3, height = 2;
    // BMP rows are padded to a multiple of four bytes: three pixels take 9 bytes at 24 bits and
    // become 12, while 6 at 16 bits become 8.
    const std::uint32_t stride = ((width * depth / 8) + 3) & ~3u;
    const std::uint32_t table = depth == 8 ? 1024 : 0;
    std::vector<std::uint8_t> v(54 + table + stride * height, 0);
    v[0] = 'B';
    v[1] = 'M';
    Put32(v, 2, static_cast<std::uint32_t>(v.size()));
    Put32(v, 10, 54 + table);
    Put32(v, 14, 40);
    Put32(v, 18, width);
    Put32(v, 22, height);
    v[26] = 1;
    v[28] = static_cast<std::uint8_t>(depth);
    for (std::uint32_t i = 0; i < table / 4; ++i) {
        // The grey table runs backwards, so index 1 maps to 254. A reader that sent pixels through
        // it would return values that differ from the stored indexes.
        v[54 + i * 4] = v[55 + i * 4] = v[56 + i * 4] = static_cast<std::uint8_t>(255 - i);
    }
    // The height is positive, so row 0 here is the bottom row of the picture. It starts with the
    // bytes 1, 8, 15, which the depth tests look for at pixel (0, 1). The counter reaches at most
    // 50 + 10 * 7 + 1 = 121, so it does not wrap.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width * depth / 8; ++x)
            v[54 + table + y * stride + x] =
                (depth == 32 && x % 4 == 3) ? fourth : static_cast<std::uint8_t>(y * 50 + x * 7 + 1);
    return v;
}

} // namespace

TEST(PngFile, FixturesDecodeToExpectedPixels) {
    const char* names[] = {"palette", "palette_trns", "palette4",     "grey1", "grey2", "grey4", "grey8",
                           "grey16",  "grey_alpha8",  "grey_alpha16", "rgb8",  "rgb16", "rgba8", "rgba16"};
    for (const char* base : names)
        for (const char* suffix : {"", "_interlaced"}) {
            const std::string name = std::string(base) + suffix;
            const auto data = ReadAll(Fixture(name + ".png"));
            const auto expect = ReadAll(Fixture(name + ".expect"));
            ASSERT_FALSE(data.empty()) << name;
            CImageFile file;
            ASSERT_TRUE(file.LoadFromMemory(data.data(), data.size())) << name;
            std::uint32_t w = 0, h = 0, bits = 0;
            file.GetSize(&w, &h);
            file.GetBitCount(&bits);
            ASSERT_EQ(w, 7u);
            ASSERT_EQ(h, 5u);
            const std::uint32_t bpp = bits / 8;
            ASSERT_EQ(expect.size(), w * h * bpp) << name;
            BITMAP bm{};
            ASSERT_NE(platform::gdi::GetObjectW(file.GetBitmap(), sizeof bm, &bm), 0);
            const auto* pixels = static_cast<const std::uint8_t*>(bm.bmBits);
            const std::uint64_t stride = DibStride(w, bits);
            // Expected rows run from top to bottom without padding, while the DIB keeps its bottom
            // row first and pads each row. The top row, y = 0, is therefore row 4 of 5 in memory,
            // and each side steps by its own row length.
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t i = 0; i < w * bpp; ++i)
                    ASSERT_EQ(pixels[(h - 1 - y) * stride + i], expect[y * w * bpp + i])
                        << name << " " << y << " " << i;
        }
}

TEST(PngFile, TruncatedAndCorruptedCopiesFailCleanly) {
    const auto data = ReadAll(Fixture("rgba8_interlaced.png"));
    const std::int64_t live = platform::gdi::LiveObjectCount();
    // Cuts start after the 8-byte signature, so each copy still begins like a PNG and the refusal
    // has to come from reading the chunks.
    for (std::size_t cut = 8; cut < data.size(); cut += 7) {
        // A non-null marker, so the check below proves that a failed decode clears the output.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(DecodePng(data.data(), cut, &bits), nullptr) << cut;
        EXPECT_EQ(bits, nullptr);
    }
    for (std::size_t at = 8; at < data.size(); at += 5) {
        auto copy = data;
        copy[at] ^= 0x5A;
        // Either outcome is accepted, since the flipped byte may not matter to the picture. A
        // bitmap that does come back must be deleted, or the live count at the end would be off.
        HBITMAP b = DecodePng(copy.data(), copy.size(), nullptr);
        if (b)
            platform::gdi::DeleteObject(b);
    }
    EXPECT_EQ(platform::gdi::LiveObjectCount(), live);
}

// Damage anywhere in the compressed pixels or their CRC is refused: the
// chunk CRC covers every byte that deflate reads.
TEST(PngFile, DamagedPixelDataIsRefused) {
    const auto data = ReadAll(Fixture("rgba8.png"));
    ASSERT_GT(data.size(), 8u);
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The walk therefore
    // advances by 12 + n and lands on the next length field.
    std::size_t at = 8, idat = 0, length = 0;
    while (at + 12 <= data.size()) {
        const std::size_t n = std::size_t{data[at]} << 24 | std::size_t{data[at + 1]} << 16 |
                              std::size_t{data[at + 2]} << 8 | data[at + 3];
        if (std::equal(data.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                       data.begin() + static_cast<std::ptrdiff_t>(at) + 8, "IDAT")) {
            idat = at + 8;
            length = n;
            break;
        }
        at += 12 + n;
    }
    ASSERT_NE(idat, 0u);
    ASSERT_LE(idat + length + 4, data.size());
    // Covers the data of the first IDAT chunk and the four CRC bytes behind it, flipping the
    // lowest and then the highest bit of each byte. Either flip makes the stored and the computed
    // CRC disagree.
    for (std::size_t i = idat; i < idat + length + 4; ++i)
        for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            auto copy = data;
            copy[i] ^= flip;
            HBITMAP b = DecodePng(copy.data(), copy.size(), nullptr);
            EXPECT_EQ(b, nullptr) << "byte " << i - idat << " of the pixel data";
            if (b)
                platform::gdi::DeleteObject(b);
        }
}

TEST(CodecTable, PngSignatureOverJunkFallsThrough) {
    // A BMP with a PNG signature in front cannot be both; junk after a signature fails every row.
    std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4, 5, 6, 7, 8};
    CImageFile file;
    EXPECT_TRUE(ProbePng(junk.data(), junk.size()));
    EXPECT_FALSE(file.LoadFromMemory(junk.data(), junk.size()));
    EXPECT_EQ(file.GetBitmap(), nullptr);
    // GBCF longer than its data: refused by its probe, the BMP row decodes it.
    auto bmp = MakeBmp(24);
    std::vector<std::uint8_t> gbcf(48, 0);
    Put32(gbcf, 0, kGbcfMagic);
    Put32(gbcf, 4, 1000);
    EXPECT_FALSE(ProbeGbcf(gbcf.data(), gbcf.size()));
    EXPECT_FALSE(file.LoadFromMemory(gbcf.data(), gbcf.size()));
    // The same object has just failed two loads; a refusal must not keep it from taking a good
    // picture.
    EXPECT_TRUE(file.LoadFromMemory(bmp.data(), bmp.size()));
    std::uint32_t bits = 0;
    file.GetBitCount(&bits);
    EXPECT_EQ(bits, 24u);
}

TEST(BmpFile, HandMadeDepthsLoad) {
    for (std::uint16_t depth : {8, 24, 32}) {
        const auto bmp = MakeBmp(depth);
        CImageFile file;
        CMemoryImage image;
        // file does the decoding and image keeps a copy of the pixels, so image still answers
        // below after the bitmap has gone.
        ASSERT_TRUE(image.LoadFromMemory(u"mem.bmp", bmp.data(), bmp.size(), &file)) << depth;
        std::uint32_t w = 0, h = 0;
        image.GetSize(&w, &h);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(file.GetBitmap(), nullptr); // released after the copy
        EXPECT_EQ(std::u16string(image.GetSourceName()), u"mem.bmp");
        std::uint32_t argb = 0, raw = 0;
        // Pixel (0, 1) lies in the lower row, which comes first in the BMP. Its bytes 1, 8, 15 are
        // blue, green and red, hence 0x0F0801.
        ASSERT_TRUE(image.GetPixel(0, 1, &argb, &raw));
        if (depth == 8) {
            EXPECT_EQ(image.GetFormat(), PixelFormat::A8);
            EXPECT_EQ(raw, 1u); // the index itself, never through the table
        } else if (depth == 24) {
            EXPECT_EQ(argb & 0xFFFFFF, 0x0F0801u);
        } else {
            EXPECT_EQ(image.GetFormat(), PixelFormat::A8R8G8B8);
            EXPECT_EQ(argb, 0x800F0801u);
        }
    }
    // 16 bits are read as R5G6B5: the word 0x0801 is red 1, green 0, blue 1, widened by shifting.
    {
        const auto bmp16 = MakeBmp(16);
        CImageFile file16;
        CMemoryImage image16;
        ASSERT_TRUE(image16.LoadFromMemory(u"16", bmp16.data(), bmp16.size(), &file16));
        std::uint32_t argb = 0;
        ASSERT_TRUE(image16.GetPixel(0, 1, &argb, nullptr));
        EXPECT_EQ(argb & 0xFFFFFF, 0x080008u);
    }
    // Zero fourth bytes: a fully transparent picture.
    const auto clear = MakeBmp(32, 0);
    CImageFile file;
    CMemoryImage image;
    ASSERT_TRUE(image.LoadFromMemory(u"c", clear.data(), clear.size(), &file));
    std::uint32_t argb = 1;
    image.GetPixel(2, 0, &argb, nullptr);
    EXPECT_EQ(argb >> 24, 0u);
}

TEST(BmpFile, BadHeadersAreRefused) {
    // Each case overwrites one 32-bit field, given by its file offset, in a fresh and otherwise
    // valid 8-bit BMP. 0xFFFFFFFE is -2 as a signed height, and 300 colours are more than 8 bits
    // can index.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    } cases[] = {{"offset past data", 10, 100000}, {"negative height", 22, 0xFFFFFFFE}, {"compression 1", 30, 1},
                 {"huge width", 18, 40000},        {"colour count", 46, 300},           {"zero width", 18, 0}};
    for (const Case& c : cases) {
        auto bmp = MakeBmp(8);
        Put32(bmp, c.offset, c.value);
        EXPECT_EQ(DecodeBmp(bmp.data(), bmp.size(), nullptr), nullptr) << c.what;
    }
    // Short pixel data: refused, nothing is made.
    auto bmp = MakeBmp(24);
    // There are 24 pixel bytes, two rows of 9 padded to 12. Taking 5 away removes the last 3
    // padding bytes and 2 bytes of a pixel, so picture data is really missing.
    bmp.resize(bmp.size() - 5);
    void* bits = &bmp;
    EXPECT_EQ(DecodeBmp(bmp.data(), bmp.size(), &bits), nullptr);
    EXPECT_EQ(bits, nullptr);
    EXPECT_FALSE(ProbeBmp(bmp.data(), 53));
}

TEST(FileImage, CopyToImageChecks) {
    const auto bmp = MakeBmp(8);
    CImageFile file;
    ASSERT_TRUE(file.LoadFromMemory(bmp.data(), bmp.size()));
    CMemoryImage other;
    ASSERT_TRUE(other.CreateWithFormat(3, 2, PixelFormat::A8R8G8B8));
    // Size and lock are in order, so only the format is left to refuse.
    ASSERT_TRUE(other.Lock());
    EXPECT_FALSE(file.CopyToImage(&other.GetDesc())); // 8 bits only into A8
    other.Unlock();
    CMemoryImage wrongSize;
    ASSERT_TRUE(wrongSize.CreateWithFormat(4, 2, PixelFormat::A8));
    ASSERT_TRUE(wrongSize.Lock());
    EXPECT_FALSE(file.CopyToImage(&wrongSize.GetDesc()));
    wrongSize.Unlock();
}

TEST(FileImage, SaveAndReloadEveryWriter) {
    CMemoryImage image;
    ASSERT_TRUE(image.CreateWithFormat(9, 5, PixelFormat::A8R8G8B8));
    ASSERT_TRUE(image.Lock());
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 9; ++x) {
            // Bytes lie in the order blue, green, red, alpha. Each channel has its own pattern, so
            // swapped channels, rows or columns show up in the comparison.
            std::uint8_t* p = image.GetDesc().m_bits + y * image.GetDesc().m_pitch + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 20);
            p[1] = static_cast<std::uint8_t>(y * 40);
            p[2] = static_cast<std::uint8_t>(x * y);
            p[3] = static_cast<std::uint8_t>(255 - x * 10);
        }
    image.Unlock();
    // Keys and values alternate, each ended by a zero byte; the literal's own terminator ends the
    // last. SavePng counts pairs, so 2 covers all four strings.
    const char texts[] = "Title\0capture\0Software\0engine";
    // Kind 0 is BMP, 1 is PNG and 2 is GBCF. The file names carry no extension, so the loader has
    // to go by the content.
    for (int kind = 0; kind < 3; ++kind) {
        const auto path = TempPath("save" + std::to_string(kind));
        const std::u16string engine = EnginePath(path);
        bool ok = kind == 0   ? image.SaveBmp(engine.c_str())
                  : kind == 1 ? image.SavePng(engine.c_str(), texts, 2)
                              : image.SaveGbcf(engine.c_str(), "xyz", 3);
        ASSERT_TRUE(ok) << kind;
        CImageFile file;
        CMemoryImage back;
        ASSERT_TRUE(back.LoadFromFile(engine.c_str(), &file)) << kind;
        EXPECT_EQ(back.GetFormat(), PixelFormat::A8R8G8B8);
        std::uint32_t a = 0, b = 0;
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 9; ++x) {
                image.GetPixel(x, y, &a, nullptr);
                back.GetPixel(x, y, &b, nullptr);
                // BMP and PNG must return every bit. GBCF loses some colour, so each colour
                // channel may be off by up to 40.
                if (kind < 2) {
                    ASSERT_EQ(a, b) << kind;
                } else {
                    EXPECT_EQ(a >> 24, b >> 24); // alpha exact through the DCT
                    for (int s = 0; s < 24; s += 8)
                        EXPECT_LE(std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)), 40);
                }
            }
        if (kind == 1) {
            const auto bytes = ReadAll(path.string());
            const std::string s(bytes.begin(), bytes.end());
            EXPECT_NE(s.find("sBIT"), std::string::npos);
            EXPECT_LT(s.find("Title"), s.find("Software"));
            const std::string cmd = "pngfix -q '" + path.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            // sBIT of a 32-bit picture: red, green, blue and alpha 8.
            const std::string read = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tools/png_fixtures.py' check '" +
                                     path.string() + "' 08080808 Title=capture Software=engine";
            EXPECT_EQ(std::system(read.c_str()), 0);
        }
        std::filesystem::remove(path);
    }
}

TEST(FileImage, WritersFailCleanly) {
    CMemoryImage image;
    ASSERT_TRUE(image.CreateWithFormat(2, 2, PixelFormat::X8R8G8B8));
    // The directory is missing, so these saves cannot even open their file. /dev/full below opens
    // but refuses the data, which tests the later step.
    const std::u16string bad = EnginePath(std::filesystem::path("/nonexistent-dir-for-test/x.png"));
    EXPECT_FALSE(image.SaveBmp(bad.c_str()));
    EXPECT_FALSE(image.SavePng(bad.c_str(), nullptr, 0));
    EXPECT_FALSE(image.SaveGbcf(bad.c_str(), nullptr, 0));
    // A full disk fails; the device itself is left alone.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(image.SavePng(u"/dev/full", nullptr, 0));
        EXPECT_FALSE(image.SaveBmp(u"/dev/full"));
        EXPECT_FALSE(image.SaveGbcf(u"/dev/full", nullptr, 0));
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
}

TEST(FileImage, EightBitSavesAsGreyAndLoadsBack) {
    CMemoryImage image;
    ASSERT_TRUE(image.CreateWithFormat(10, 3, PixelFormat::A8));
    ASSERT_TRUE(image.Lock());
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 10; ++x)
            image.GetDesc().m_bits[y * image.GetDesc().m_pitch + x] = static_cast<std::uint8_t>(x * 25 + y);
    image.Unlock();
    for (int kind = 0; kind < 3; ++kind) {
        const auto path = TempPath("grey" + std::to_string(kind));
        const std::u16string engine = EnginePath(path);
        ASSERT_TRUE(kind == 0   ? image.SaveBmp(engine.c_str())
                    : kind == 1 ? image.SavePng(engine.c_str(), nullptr, 0)
                                : image.SaveGbcf(engine.c_str(), nullptr, 0));
        const auto bytes = ReadAll(path.string());
        if (kind == 1) {
            // The colour type comes after the signature, the chunk's length and type, width,
            // height and depth: 8 + 8 + 8 + 1 = 25.
            EXPECT_EQ(bytes[25], 0); // colour type grey
            const std::string read = "python3 '" + std::string(ENGINE_SOURCE_DIR) + "/tools/png_fixtures.py' check '" +
                                     path.string() + "' 08";
            EXPECT_EQ(std::system(read.c_str()), 0);
        }
        if (kind == 2) {
            EXPECT_EQ(bytes[18] | bytes[19] << 8, 0x810);
        }
        CImageFile file;
        CMemoryImage back;
        ASSERT_TRUE(back.LoadFromFile(engine.c_str(), &file)) << kind;
        EXPECT_EQ(back.GetFormat(), PixelFormat::A8);
        ASSERT_TRUE(back.Lock());
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 10; ++x)
                ASSERT_EQ(back.GetDesc().m_bits[y * back.GetDesc().m_pitch + x], x * 25 + y) << kind;
        back.Unlock();
        std::filesystem::remove(path);
    }
}

TEST(FileImage, CallbacksForOneLoadAndShortReads) {
    const auto data = ReadAll(Fixture("rgb8.png"));
    MemoryStream stream{};
    InitMemoryStream(&stream, data.data(), data.size());
    FileIoCallbacks memory{};
    GetMemoryReadCallbacks(&memory);
    CImageFile file;
    FileIoCallbacks before{};
    file.GetFileCallbacks(&before);
    CMemoryImage image;
    // These callbacks read from memory, so the file name argument carries the stream's address and
    // not text. They serve this one load: file must have its earlier callbacks back afterwards,
    // while image remembers the ones it was loaded with.
    ASSERT_TRUE(image.LoadFromFileWithCallbacks(reinterpret_cast<const char16_t*>(&stream), &memory, &file));
    FileIoCallbacks after{};
    file.GetFileCallbacks(&after);
    EXPECT_EQ(after.Open, before.Open);
    EXPECT_EQ(image.GetSourceCallbacks().Open, memory.Open);
    // A name longer than 511 units is cut.
    std::u16string longName(600, u'a');
    ASSERT_TRUE(image.LoadFromMemory(longName.c_str(), data.data(), data.size(), &file));
    EXPECT_EQ(std::u16string(image.GetSourceName()).size(), 511u);
    // Short read: the callbacks report fewer bytes than the size.
    MemoryStream shortStream{};
    InitMemoryStream(&shortStream, data.data(), data.size());
    FileIoCallbacks lying = memory;
    // Claims 1 MiB, far more than the fixture holds. The load still succeeds, because the bytes
    // that do arrive form a whole PNG.
    lying.SizeOrFlush = [](void*, std::uint64_t* size) {
        *size = 1u << 20;
        return true;
    };
    file.SetFileCallbacks(&lying);
    EXPECT_TRUE(file.LoadFromFile(reinterpret_cast<const char16_t*>(&shortStream)));
    // A size of 4 GiB no longer fits in 32 bits and is refused.
    lying.SizeOrFlush = [](void*, std::uint64_t* size) {
        *size = std::uint64_t{1} << 32;
        return true;
    };
    file.SetFileCallbacks(&lying);
    // The previous load has used the stream, so it is set up again; the refusal then comes from
    // the size and not from a stream at its end.
    InitMemoryStream(&shortStream, data.data(), data.size());
    EXPECT_FALSE(file.LoadFromFile(reinterpret_cast<const char16_t*>(&shortStream)));
}
