// Format maps, format names, the small helpers and directx_exception.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "graphics/device/directx_exception.h"
#include "graphics/device/format_maps.h"
#include "graphics/device/graphics_helpers.h"

namespace {

// Checks the format tables and helpers against expectations written out by hand. The byte-wide
// sweeps test a code that should map to nothing as firmly as one that maps, and the name test adds
// the FOURCC keys that FourCc builds. Wide widens the expected text one char at a time, which
// holds for ASCII only, so that it can be compared with the char16_t strings the code returns. The
// tests share constant data alone, so their order does not matter.
std::u16string Wide(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The first character lands in the lowest byte: 'D', 'X', 'T', '1' gives 0x31545844. Going through
// unsigned char keeps a negative char from sign-extending over the bytes above it.
constexpr std::uint32_t FourCc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// Every value of the Direct3D 9 format enumeration from 20 to 117, and the
// FOURCC formats the names cover.
const std::map<std::uint32_t, const char*> kNamedFormats = {
    {20, "D3DFMT_R8G8B8"},
    {21, "D3DFMT_A8R8G8B8"},
    {22, "D3DFMT_X8R8G8B8"},
    {23, "D3DFMT_R5G6B5"},
    {24, "D3DFMT_X1R5G5B5"},
    {25, "D3DFMT_A1R5G5B5"},
    {26, "D3DFMT_A4R4G4B4"},
    {27, "D3DFMT_R3G3B2"},
    {28, "D3DFMT_A8"},
    {29, "D3DFMT_A8R3G3B2"},
    {30, "D3DFMT_X4R4G4B4"},
    {31, "D3DFMT_A2B10G10R10"},
    {32, "D3DFMT_A8B8G8R8"},
    {33, "D3DFMT_X8B8G8R8"},
    {34, "D3DFMT_G16R16"},
    {35, "D3DFMT_A2R10G10B10"},
    {36, "D3DFMT_A16B16G16R16"},
    {40, "D3DFMT_A8P8"},
    {41, "D3DFMT_P8"},
    {50, "D3DFMT_L8"},
    {51, "D3DFMT_A8L8"},
    {52, "D3DFMT_A4L4"},
    {60, "D3DFMT_V8U8"},
    {61, "D3DFMT_L6V5U5"},
    {62, "D3DFMT_X8L8V8U8"},
    {63, "D3DFMT_Q8W8V8U8"},
    {64, "D3DFMT_V16U16"},
    {67, "D3DFMT_A2W10V10U10"},
    {70, "D3DFMT_D16_LOCKABLE"},
    {71, "D3DFMT_D32"},
    {73, "D3DFMT_D15S1"},
    {75, "D3DFMT_D24S8"},
    {77, "D3DFMT_D24X8"},
    {79, "D3DFMT_D24X4S4"},
    {80, "D3DFMT_D16"},
    {81, "D3DFMT_L16"},
    {82, "D3DFMT_D32F_LOCKABLE"},
    {83, "D3DFMT_D24FS8"},
    {84, "D3DFMT_D32_LOCKABLE"},
    {85, "D3DFMT_S8_LOCKABLE"},
    {100, "D3DFMT_VERTEXDATA"},
    {101, "D3DFMT_INDEX16"},
    {102, "D3DFMT_INDEX32"},
    {110, "D3DFMT_Q16W16V16U16"},
    {111, "D3DFMT_R16F"},
    {112, "D3DFMT_G16R16F"},
    {113, "D3DFMT_A16B16G16R16F"},
    {114, "D3DFMT_R32F"},
    {115, "D3DFMT_G32R32F"},
    {116, "D3DFMT_A32B32G32R32F"},
    {117, "D3DFMT_CxV8U8"},
    {FourCc('U', 'Y', 'V', 'Y'), "D3DFMT_UYVY"},
    {FourCc('R', 'G', 'B', 'G'), "D3DFMT_R8G8_B8G8"},
    {FourCc('Y', 'U', 'Y', '2'), "D3DFMT_YUY2"},
    {FourCc('G', 'R', 'G', 'B'), "D3DFMT_G8R8_G8B8"},
    {FourCc('D', 'X', 'T', '1'), "D3DFMT_DXT1"},
    {FourCc('D', 'X', 'T', '2'), "D3DFMT_DXT2"},
    {FourCc('D', 'X', 'T', '3'), "D3DFMT_DXT3"},
    {FourCc('D', 'X', 'T', '4'), "D3DFMT_DXT4"},
    {FourCc('D', 'X', 'T', '5'), "D3DFMT_DXT5"},
    {FourCc('M', 'E', 'T', '1'), "D3DFMT_MULTI2_ARGB8"},
};

// Codes 10 and 11 both give format 35, so this map has no exact inverse. A code without a row must
// give 0, which is D3DFMT_UNKNOWN.
TEST(FormatMaps, PixelFormatToD3DFormatOverEveryByte) {
    const std::map<std::uint32_t, std::uint32_t> expected = {{1, 28}, {3, 23}, {5, 26},  {6, 20},
                                                             {8, 22}, {9, 21}, {10, 35}, {11, 35}};
    for (std::uint32_t code = 0; code < 256; ++code) {
        const auto it = expected.find(code);
        EXPECT_EQ(static_cast<std::uint32_t>(PixelFormatToD3DFormat(code)), it == expected.end() ? 0u : it->second)
            << code;
    }
    // The low byte of 0x10008 is 8, a mapped code. A lookup that cut its argument to a byte would
    // answer 22 here instead of unknown.
    EXPECT_EQ(PixelFormatToD3DFormat(0x10000 + 8), D3DFMT_UNKNOWN);
}

// Format 35 comes back as 11, so pixel format 10 does not survive the round trip: 10 to 35 to 11.
TEST(FormatMaps, D3DFormatToPixelFormatOverEveryByte) {
    const std::map<std::uint32_t, std::uint32_t> expected = {{28, 1}, {23, 3}, {26, 5}, {20, 6},
                                                             {22, 8}, {21, 9}, {35, 11}};
    for (std::uint32_t format = 0; format < 256; ++format) {
        const auto it = expected.find(format);
        EXPECT_EQ(D3DFormatToPixelFormat(format), it == expected.end() ? 0u : it->second) << format;
    }
    // A FOURCC lies far above the swept range, so it needs a check of its own.
    EXPECT_EQ(D3DFormatToPixelFormat(FourCc('D', 'X', 'T', '1')), 0u);
}

// The table's small keys are already in the sweep and are simply tested twice; the FOURCC rows are
// what the second loop adds.
TEST(FormatMaps, NameOfEveryValue) {
    std::vector<std::uint32_t> values;
    for (std::uint32_t v = 0; v < 256; ++v)
        values.push_back(v);
    for (const auto& row : kNamedFormats)
        values.push_back(row.first);
    // Two values without a row: a FOURCC just beside the DXT5 one, and the largest 32-bit number.
    values.push_back(FourCc('D', 'X', 'T', '6'));
    values.push_back(0xFFFFFFFFu);
    for (std::uint32_t v : values) {
        const auto it = kNamedFormats.find(v);
        const std::u16string want = Wide(it == kNamedFormats.end() ? "D3DFMT_UNKNOWN" : it->second);
        EXPECT_EQ(std::u16string(D3DFormatName(v)), want) << v;
    }
    // Literal expectations that do not go through kNamedFormats, so a slip in the lookup above
    // cannot hide them. 118 is the first value after the numbered rows.
    EXPECT_EQ(std::u16string(D3DFormatName(0)), u"D3DFMT_UNKNOWN");
    EXPECT_EQ(std::u16string(D3DFormatName(118)), u"D3DFMT_UNKNOWN");
    EXPECT_EQ(std::u16string(D3DFormatName(80)), u"D3DFMT_D16");
}

// The top byte is dropped, not carried over: 0xFF112233 and 0x00112233 both give 0x00332211. A
// caller that needs alpha must put it back.
TEST(FormatMaps, SwapRedBlue) {
    EXPECT_EQ(SwapRedBlue(0x00112233u), 0x00332211u);
    EXPECT_EQ(SwapRedBlue(0xFF112233u), 0x00332211u);
    EXPECT_EQ(SwapRedBlue(0x000000FFu), 0x00FF0000u);
}

// The answer tells how to read x1 and x2: 1 means real roots, 0 a complex pair with the real part
// in x1 and the imaginary part in x2, -1 that every x fits and -2 that none does.
struct QuadraticCase {
    double a, b, c;
    std::int32_t answer;
    double x1, x2;
};

TEST(GraphicsHelpers, SolveQuadratic) {
    const QuadraticCase cases[] = {
        {0, 0, 0, -1, 0, 0},  // every x
        {0, 0, 5, -2, 0, 0},  // none
        {0, 2, -6, 1, 3, 3},  // linear
        {1, -3, 2, 1, 2, 1},  // (x - 1)(x - 2)
        {1, 3, 2, 1, -2, -1}, // (x + 1)(x + 2): the larger root in size first
        {1, 0, -4, 1, 2, -2}, // h = 0 takes the + sign
        {1, 0, 0, 1, 0, 0},   // b = c = 0: both roots 0, not 0 / 0
        {2, 0, 0, 1, 0, 0},   //
        {1, 2, 5, 0, -1, 2},  // -1 +- 2i
        {1, -2, 1, 1, 1, 1},  // double root
    };
    for (const auto& k : cases) {
        // No row expects -99, so the comparisons below also prove that both outputs are written,
        // even for the answers -1 and -2, where they must be 0.
        double x1 = -99;
        double x2 = -99;
        EXPECT_EQ(SolveQuadratic(&x1, &x2, k.a, k.b, k.c), k.answer) << k.a << " " << k.b << " " << k.c;
        EXPECT_FALSE(std::isnan(x1));
        EXPECT_FALSE(std::isnan(x2));
        EXPECT_DOUBLE_EQ(x1, k.x1) << k.a << " " << k.b << " " << k.c;
        EXPECT_DOUBLE_EQ(x2, k.x2) << k.a << " " << k.b << " " << k.c;
    }
}

TEST(GraphicsHelpers, HexDigit) {
    const char16_t* digits = u"0123456789abcdef";
    for (std::uint32_t n = 0; n < 16; ++n)
        EXPECT_EQ(HexDigit(n), digits[n]);
    // Past 15 the result is a NUL character; the argument is not wrapped to its low four bits,
    // which would give '0' for 16.
    EXPECT_EQ(HexDigit(16), u'\0');
    EXPECT_EQ(HexDigit(0xFFFFFFFFu), u'\0');
}

// The sizes sit on and around multiples of 256, plus nothing at all and larger ones with a
// remainder, such as 4099 = 16 * 256 + 3.
TEST(GraphicsHelpers, SwapBlocksOfAnySize) {
    for (std::size_t n : {0u, 1u, 255u, 256u, 257u, 512u, 1000u, 4099u}) {
        // The spare bytes differ between the buffers, so a swap that ran one byte too far would
        // exchange them and show at index n. They also give data() real storage when n is 0.
        std::vector<unsigned char> a(n + 2, 0xEE);
        std::vector<unsigned char> b(n + 2, 0xDD);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = static_cast<unsigned char>(i);
            // The period of 251 makes bytes 256 apart differ: b[0] is 255 and b[256] is 250. A
            // block taken from the wrong offset therefore shows, which the pattern in a alone
            // would not reveal.
            b[i] = static_cast<unsigned char>(255 - i % 251);
        }
        const auto a0 = a;
        const auto b0 = b;
        SwapBlocks(a.data(), b.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            // ASSERT leaves the test at the first wrong byte rather than reporting thousands of
            // them.
            ASSERT_EQ(a[i], b0[i]) << n << " " << i;
            ASSERT_EQ(b[i], a0[i]) << n << " " << i;
        }
        // Nothing past the blocks is touched.
        EXPECT_EQ(a[n], 0xEE);
        EXPECT_EQ(b[n], 0xDD);
    }
}

TEST(GraphicsHelpers, CoCreateInprocInstanceOfAnUnknownClass) {
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* object = reinterpret_cast<void*>(1);
    // The second call has an unknown class as well as a null output, and the null pointer decides
    // the result.
    EXPECT_EQ(CoCreateInprocInstance(unknown, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInprocInstance(unknown, IID_IUnknown, nullptr), E_POINTER);
}

TEST(DirectXException, KindsTextsAndCodes) {
    // The position in this array is the kind number, so the order matters as much as the text.
    // Strings are compared letter for letter, spelling included.
    const char* texts[] = {"DirectXInitializeException",
                           "DrawBaseInitializeException",
                           "Direct3DInfomationInitializeException",
                           "DirectXInfomationInitializeException",
                           "DirectDrawInitializeException",
                           "Direct3DInitializeException",
                           "DirectSoundInitializeException",
                           "DirectInputInitializeException",
                           "DirectShowInitializeException",
                           "DirectXInfomationException",
                           "Direct3DInfomationException",
                           "DirectDrawException",
                           "Direct3DException",
                           "DirectSoundException",
                           "DirectInputException",
                           "DirectShowException"};
    for (std::uint32_t kind = 0; kind < 16; ++kind) {
        const directx_exception e(kind, 0x88760868u);
        EXPECT_EQ(std::u16string(e.GetMessage()), Wide(texts[kind])) << kind;
        EXPECT_EQ(e.GetCode(), 0x88760868u);
        EXPECT_EQ(e.GetSubCode(), 0u);
    }
    // 16 is the first kind past the array and gets the fallback text.
    EXPECT_EQ(std::u16string(directx_exception(16, 1).GetMessage()), u"UnknownInitializeError");
    // A text passed in replaces the one for the kind, which for 12 would be "Direct3DException".
    EXPECT_EQ(std::u16string(directx_exception(12, 1, u"D3DERR_DRIVERINTERNALERROR").GetMessage()),
              u"D3DERR_DRIVERINTERNALERROR");
    // A long text is cut, not refused: of 200 characters the first 127 are kept.
    const std::u16string longText(200, u'x');
    EXPECT_EQ(std::u16string(directx_exception(5, 1, longText.c_str()).GetMessage()), longText.substr(0, 127));
}

} // namespace
