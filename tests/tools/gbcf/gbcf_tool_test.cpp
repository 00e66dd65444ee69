// The gbcf tool: pictures in their own colours whatever the BMP's layout,
// a message per cause, and a non-zero exit whenever the job was not done.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/file/image_file.h"
#include "tests/common/temp_dir.h"
#include "tools/gbcf/gbcf_tool.h"

namespace gdi = platform::gdi;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites bytes that must already exist; it never grows v. With bytes = 2 the upper half of x
// is dropped.
void ToolPutLe(Bytes& v, std::size_t at, std::uint32_t x, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
        v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A bottom-up BMP: header of headerSize bytes, then extra (masks or colour
// table), then rows (each padded to 4 bytes here).
Bytes ToolBmp(std::int32_t width, std::int32_t height, std::uint16_t depth, std::uint32_t compression,
              std::uint32_t headerSize, const Bytes& extra, const std::vector<Bytes>& rowsTopDown) {
    // Pixels start right after the 14-byte file header, the info header and extra. A 40-byte
    // header with an 8-byte colour table gives 62.
    const std::size_t offset = 14 + headerSize + extra.size();
    Bytes v(offset, 0);
    v[0] = 'B';
    v[1] = 'M';
    ToolPutLe(v, 10, static_cast<std::uint32_t>(offset));
    ToolPutLe(v, 14, headerSize);
    ToolPutLe(v, 18, static_cast<std::uint32_t>(width));
    // A negative height, which marks a top-down BMP, goes through the cast as two's complement: -1
    // is stored as 0xFFFFFFFF.
    ToolPutLe(v, 22, static_cast<std::uint32_t>(height));
    ToolPutLe(v, 26, 1, 2);
    ToolPutLe(v, 28, depth, 2);
    ToolPutLe(v, 30, compression);
    // Four bytes per palette entry. The count is needed for tables shorter than the depth allows:
    // 16 bytes at 4 bits per pixel are 4 colours, while a count of 0 would mean all 16.
    if (depth <= 8)
        ToolPutLe(v, 46, static_cast<std::uint32_t>(extra.size() / 4));
    std::copy(extra.begin(), extra.end(), v.begin() + 14 + headerSize);
    // The file holds the bottom row first, so the rows are walked from the last to the first.
    for (auto row = rowsTopDown.rbegin(); row != rowsTopDown.rend(); ++row) {
        Bytes padded = *row;
        // Rounds up to a multiple of 4: a 24-bit row of two pixels has 6 bytes and becomes 8, one
        // of 4 bytes stays as it is.
        padded.resize((padded.size() + 3) & ~std::size_t{3}, 0);
        v.insert(v.end(), padded.begin(), padded.end());
    }
    // The total size is known only now that the rows have been appended.
    ToolPutLe(v, 2, static_cast<std::uint32_t>(v.size()));
    return v;
}

// Builds the extra bytes that follow a 40-byte header: three masks make 12 bytes, which moves the
// pixels to offset 66.
Bytes ToolMasks(std::initializer_list<std::uint32_t> masks) {
    Bytes v(masks.size() * 4, 0);
    std::size_t at = 0;
    for (std::uint32_t m : masks) {
        ToolPutLe(v, at, m);
        at += 4;
    }
    return v;
}

// A 1 x 1 bit-field picture with a version-4 header: the four masks are in
// the header.
Bytes ToolV4Bmp(std::initializer_list<std::uint32_t> masks, const Bytes& pixel) {
    Bytes v = ToolBmp(1, 1, 32, 3, 108, {}, {pixel});
    // The masks begin 40 bytes into the info header, at 14 + 40 = 54. ToolBmp left these bytes 0,
    // so they are filled in afterwards.
    std::size_t at = 54;
    for (std::uint32_t m : masks) {
        ToolPutLe(v, at, m);
        at += 4;
    }
    return v;
}

// A 1 x 1 16-bit picture with a 56-byte header: four masks in the header.
Bytes ToolV3Bmp16(std::initializer_list<std::uint32_t> masks, const Bytes& pixel) {
    Bytes v = ToolBmp(1, 1, 16, 3, 56, {}, {pixel});
    // Four masks end at byte 70, exactly where the pixels begin (14 + 56). A fifth would overwrite
    // the pixel.
    std::size_t at = 54;
    for (std::uint32_t m : masks) {
        ToolPutLe(v, at, m);
        at += 4;
    }
    return v;
}

// Runs the tool in this process on files in a temporary folder and reads its output back through
// CImageFile, so results are compared as pixels and not as file bytes.
class GbcfToolTest : public ::testing::Test {
protected:
    std::filesystem::path Path(const std::string& name) { return m_dir / name; }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = Path(name);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tool opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // The arguments begin with the command word, without a program name. The tool's message lands
    // in m_message, which the checks search or print on failure.
    int Run(std::vector<std::string> args) { return RunGbcfTool(args, m_message); }

    // The output read back by the engine: depth and top-down pixels as
    // 0xAARRGGBB (alpha 0 for pictures without it) or grey values.
    struct Picture {
        std::uint32_t bits = 0;
        std::vector<std::uint32_t> pixels;
    };
    Picture ReadBack(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CImageFile file;
        Picture picture;
        // A picture that can't be loaded comes back with 0 bits and no pixels, which matches no
        // expected result, so the caller's comparison fails.
        if (!file.LoadFromMemory(bytes.data(), bytes.size()))
            return picture;
        gdi::BITMAP bm{};
        gdi::GetObjectW(file.GetBitmap(), sizeof bm, &bm);
        picture.bits = bm.bmBitsPixel;
        const std::uint64_t stride = DibStride(static_cast<std::uint32_t>(bm.bmWidth), bm.bmBitsPixel);
        const auto* base = static_cast<const std::uint8_t*>(bm.bmBits);
        // Rows lie bottom-up in memory, so starting at the highest y yields the top row first, the
        // order in which the expected pixels are written.
        for (std::int32_t y = bm.bmHeight - 1; y >= 0; --y)
            for (std::int32_t x = 0; x < bm.bmWidth; ++x) {
                // Rows are stepped by the stride, because width times pixel size would miss the
                // padding at a row's end.
                const std::uint8_t* p = base + static_cast<std::uint64_t>(y) * stride +
                                        static_cast<std::uint64_t>(x) * (bm.bmBitsPixel / 8);
                // An 8-bit pixel is taken as the grey value itself, without a look at the palette.
                // The fourth byte is read only at 32 bits; in a 24-bit picture it would belong to
                // the next pixel.
                if (bm.bmBitsPixel == 8)
                    picture.pixels.push_back(p[0]);
                else
                    picture.pixels.push_back((bm.bmBitsPixel == 32 ? std::uint32_t{p[3]} << 24 : 0) |
                                             std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
            }
        return picture;
    }

    std::filesystem::path m_dir = testcommon::ProcessTempDir("gbcf_tool_test_");
    std::string m_message;
};

TEST_F(GbcfToolTest, PaletteAndBitFieldPicturesComeOutInTheirColours) {
    // Palette entries are blue, green, red, 0.
    const Bytes palette4 = {0x00, 0x00, 0xFF, 0, 0x00, 0xFF, 0x00, 0, 0xFF, 0x00, 0x00, 0, 0x10, 0x20, 0x30, 0};
    // Entry i has blue 255 - i, green 0 and red i, so index 0x80 is 0x80007F. Blue and red are
    // never equal, so no entry is grey and the picture has to come out in 24 bits.
    Bytes palette8(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
        palette8[static_cast<std::size_t>(i) * 4] = static_cast<std::uint8_t>(255 - i);
        palette8[static_cast<std::size_t>(i) * 4 + 2] = static_cast<std::uint8_t>(i);
    }
    // Entry i is the grey i, so an index is already its grey value and the picture is expected to
    // stay at 8 bits.
    Bytes grey8(256 * 4, 0);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            grey8[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(i);
    // Packed pixels start at the high bits: 0xA0 is 1, 0, 1 in pal1, and 0x01 0x20 is 0, 1, 2 in
    // pal4 with the last half byte unused. Narrow channels are expected as value * 255 / maximum,
    // rounded: 16 of 31 is 131.6, so 0x84, and 8 of 15 is 136, so 0x88.
    const struct {
        const char* name;
        Bytes bmp;
        std::uint32_t bits;
        std::vector<std::uint32_t> pixels;
    } cases[] = {
        {"pal1", ToolBmp(3, 1, 1, 0, 40, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {{0xA0}}), 24, {0xFFFFFF, 0, 0xFFFFFF}},
        {"pal4",
         ToolBmp(3, 2, 4, 0, 40, palette4, {{0x01, 0x20}, {0x33, 0x10}}),
         24,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x302010, 0x302010, 0x00FF00}},
        {"pal8", ToolBmp(2, 1, 8, 0, 40, palette8, {{0x00, 0x80}}), 24, {0x0000FF, 0x80007F}},
        {"grey8", ToolBmp(2, 1, 8, 0, 40, grey8, {{0x00, 0x80}}), 8, {0x00, 0x80}},
        // 5-6-5 with masks: red 31, green 63, blue 0, then blue 31; a full
        // channel is 255 whatever its width.
        {"565",
         ToolBmp(2, 1, 16, 3, 40, ToolMasks({0xF800, 0x07E0, 0x001F}), {{0xE0, 0xFF, 0x1F, 0x00}}),
         24,
         {0xFFFF00, 0x0000FF}},
        // 4-4-4-4 with alpha: alpha 15 and red 15 are 255, 8 is 0x88.
        {"argb4444", ToolV3Bmp16({0x0F00, 0x00F0, 0x000F, 0xF000}, {0x08, 0xFF}), 32, {0xFFFF0088}},
        // 1-5-5-5 with alpha: alpha 1 is 255, red 16 is 0x84.
        {"argb1555", ToolV3Bmp16({0x7C00, 0x03E0, 0x001F, 0x8000}, {0x00, 0xC0}), 32, {0xFF840000}},
        // 32 bits without masks whose fourth bytes are all 0 carry no alpha.
        {"xrgb",
         ToolBmp(2, 1, 32, 0, 40, {}, {{0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x00}}),
         24,
         {0x112233, 0x445566}},
        // ... but once one of them is not 0 they are its alpha.
        {"argb",
         ToolBmp(2, 1, 32, 0, 40, {}, {{0x33, 0x22, 0x11, 0x00, 0x66, 0x55, 0x44, 0x80}}),
         32,
         {0x00112233, 0x80445566}},
        // 16 bits without masks are 5-5-5, scaled as bit fields are: red 31,
        // then green 16 and blue 1.
        {"555", ToolBmp(2, 1, 16, 0, 40, {}, {{0x00, 0x7C, 0x01, 0x02}}), 24, {0xFF0000, 0x008408}},
        // 32 bits with the channels in another order, no alpha mask.
        {"rgbx",
         ToolBmp(1, 1, 32, 3, 40, ToolMasks({0xFF000000, 0x00FF0000, 0x0000FF00}), {{0x99, 0x33, 0x22, 0x11}}),
         24,
         {0x112233}},
        // A version-4 header with an alpha mask.
        {"argb-v4",
         ToolV4Bmp({0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, {0x80, 0x11, 0x22, 0x33}),
         32,
         {0x80112233}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Write(std::string(c.name) + ".bmp", c.bmp);
        for (const char* out : {".png", ".bmp"}) {
            // The suffix keeps the .bmp output from replacing the input, which the encode step
            // below still reads.
            const std::string output = std::string(c.name) + "_out" + out;
            // A failed run leaves no output worth reading, so it ends the whole test; the
            // comparisons below let it go on and report every difference.
            ASSERT_EQ(Run({"decode", input, Path(output).string()}), 0) << m_message;
            const Picture p = ReadBack(output);
            EXPECT_EQ(p.bits, c.bits) << out;
            EXPECT_EQ(p.pixels, c.pixels) << out;
        }
        // Lossless GBCF keeps them too.
        const std::string gbc = std::string(c.name) + ".gbc";
        // Grey pictures need a different format word from colour ones. The 32-bit cases use 800 as
        // well, and their alpha must survive it.
        ASSERT_EQ(Run({"encode", input, Path(gbc).string(), c.bits == 8 ? "810" : "800"}), 0) << m_message;
        const Picture p = ReadBack(gbc);
        EXPECT_EQ(p.bits, c.bits);
        EXPECT_EQ(p.pixels, c.pixels);
    }
}

TEST_F(GbcfToolTest, EachCauseHasItsMessageAndAFailureExitsNonZero) {
    // Has a PNG signature and header chunk but no image data after them, so it is taken for a PNG
    // and then fails as a damaged one, unlike the plain text case.
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                 0,    0,   1,   0,   0,    0,    1,    8,    2, 0, 0, 0,  0,   0,   0,   0};
    // A valid input shared by the cases whose fault lies in the method, the output path or the
    // format word, so that nothing else can be the cause.
    const std::string pixels24 = Write("ok.bmp", ToolBmp(1, 1, 24, 0, 40, {}, {{1, 2, 3}}));
    // Exit 1 means the job was understood but failed, 2 that the command line was not accepted.
    // Hence 2409, a number that is no known method, gives 1, while xyz gives 2. The input files
    // are written while this table is built, before the first run.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exit;
        const char* says;
    } cases[] = {
        {"corrupt PNG", {"decode", Write("bad.png", png), Path("o.png").string()}, 1, "damaged PNG data"},
        {"RLE BMP",
         {"decode", Write("rle.bmp", ToolBmp(2, 1, 8, 1, 40, {0, 0, 0, 0}, {{0, 0}})), Path("o.png").string()},
         1,
         "compressed BMP pixels"},
        {"top-down BMP",
         {"decode", Write("td.bmp", ToolBmp(1, -1, 24, 0, 40, {}, {{1, 2, 3}})), Path("o.png").string()},
         1,
         "top-down"},
        {"30000 planes",
         {"decode",
          Write("p.bmp",
                [] {
                    Bytes v = ToolBmp(1, 1, 24, 0, 40, {}, {{1, 2, 3}});
                    // ToolBmp always writes one plane, so the two-byte field at 26 is patched
                    // afterwards.
                    ToolPutLe(v, 26, 30000, 2);
                    return v;
                }()),
          Path("o.png").string()},
         1,
         "30000 planes"},
        {"64-bit BMP",
         {"decode", Write("64.bmp", ToolBmp(1, 1, 64, 0, 40, {}, {Bytes(8, 1)})), Path("o.png").string()},
         1,
         "64 bits per pixel"},
        {"not a picture",
         {"decode", Write("text.txt", Bytes(100, 'x')), Path("o.png").string()},
         1,
         "not a PNG, GBCF or BMP"},
        {"missing input", {"decode", Path("gone.bmp").string(), Path("o.png").string()}, 1, "cannot read"},
        {"unlisted method", {"encode", pixels24, Path("o.gbc").string(), "2409"}, 1, "not a GBCF method"},
        {"unwritable output", {"encode", pixels24, Path("no/such/dir/o.gbc").string()}, 1, "writing"},
        {"unknown output kind", {"decode", pixels24, Path("o.jpg").string()}, 2, "usage"},
        {"bad format word", {"encode", pixels24, Path("o.gbc").string(), "xyz"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.args), c.exit);
        // Looks for a phrase, so the wording around it may change, but the phrase itself must
        // stay.
        EXPECT_NE(m_message.find(c.says), std::string::npos) << m_message;
    }
}

TEST_F(GbcfToolTest, AnOpaquePictureEncodedWithAnAlphaLaneIsOpaque) {
    const std::string input = Write("opaque.bmp", ToolBmp(2, 1, 24, 0, 40, {}, {{3, 2, 1, 6, 5, 4}}));
    // The source has no alpha, so the encoder must fill the lane with 255. Left at 0, the picture
    // would read back as fully transparent.
    ASSERT_EQ(Run({"encode", input, Path("opaque.gbc").string(), "819"}), 0) << m_message;
    const Picture p = ReadBack("opaque.gbc");
    EXPECT_EQ(p.bits, 32u);
    EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{0xFF010203, 0xFF040506}));
    // Decoding to a BMP must keep the alpha too, so the pixels are compared with those read from
    // the GBCF file, top bytes included.
    ASSERT_EQ(Run({"decode", Path("opaque.gbc").string(), Path("opaque_out.bmp").string()}), 0) << m_message;
    EXPECT_EQ(ReadBack("opaque_out.bmp").pixels, p.pixels);
}

} // namespace
