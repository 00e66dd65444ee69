// Built-in resources and the shaders built from resources/shaders/: the
// colour-filter pack read back through the resource calls, its directory,
// and the token words of the programs. (Running them on pixels waits for the
// shader interpreter.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gfx/d3dx/d3dx_shader.h"
#include "platform/os/last_error.h"
#include "platform/resource/resource.h"
#include "resources/builtin_shaders.h"

namespace {

namespace res = platform::resource;
using Words = std::vector<DWORD>;

// Gives the raw bits of a float, so that a constant in a token stream can be compared exactly:
// F(0.5f) is 0x3F000000. memcpy reads the bits without breaking the aliasing rules.
DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Reads four bytes, lowest first, from an address of any alignment: 01 01 FF FF gives 0xFFFF0101.
// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The bytes are promoted to int and the result is at most 0xFFFF, so the narrowing cast loses
// nothing.
std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

TEST(Resources, FoundByTypeAndId) {
    // Static, because the registry hands back this very pointer and the entry outlasts the test
    // body.
    static const unsigned char data[] = {1, 2, 3, 4, 5};
    static const unsigned char other[] = {9};
    ASSERT_TRUE(res::RegisterResource(u"TestData", 7, data, sizeof data));
    ASSERT_TRUE(res::RegisterResource(u"TESTDATA", 8, other, sizeof other));

    const res::HRSRC found = res::FindResourceW(nullptr, 7, u"testdata");
    ASSERT_NE(found, nullptr) << "types match without case";
    const res::HGLOBAL loaded = res::LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    // Compares addresses, not bytes: the resource calls must expose the registered storage itself
    // rather than a copy.
    EXPECT_EQ(res::LockResource(loaded), data);
    EXPECT_EQ(res::SizeofResource(nullptr, found), sizeof data);
    const auto program = platform::module::GetModuleHandleW(nullptr);
    // A null module and the program's own handle stand for the same module, so both lookups must
    // give one handle whatever the case of the type.
    EXPECT_EQ(res::FindResourceW(program, 8, u"TESTDATA"), res::FindResourceW(nullptr, 8, u"TestData"));

    // Registering the same pair again replaces the data.
    static const unsigned char replacement[] = {6, 6};
    ASSERT_TRUE(res::RegisterResource(u"testDATA", 8, replacement, sizeof replacement));
    const res::HRSRC again = res::FindResourceW(nullptr, 8, u"TESTDATA");
    EXPECT_EQ(res::LockResource(res::LoadResource(nullptr, again)), replacement);
    // The first data for id 8 had one byte, so 2 shows that the size was replaced along with the
    // pointer.
    EXPECT_EQ(res::SizeofResource(nullptr, again), 2u);
}

TEST(Resources, FailuresSetTheLastError) {
    static const unsigned char data[] = {1};
    ASSERT_TRUE(res::RegisterResource(u"TESTFAIL", 1, data, sizeof data));
    const auto kernel32 = platform::module::GetModuleHandleW(u"kernel32.dll");
    // The error tells which part failed: the module, the type or the id. The near misses on the
    // type, one letter short and one letter long, would slip through a comparison that stopped at
    // the shorter name.
    const struct {
        const char* name;
        platform::module::HMODULE module;
        std::uint32_t id;
        const char16_t* type;
        std::uint32_t error;
    } cases[] = {
        {"unknown id", nullptr, 2, u"TESTFAIL", res::kErrorResourceNameNotFound},
        {"unknown type", nullptr, 1, u"NOSUCHTYPE", res::kErrorResourceTypeNotFound},
        {"a prefix of a type", nullptr, 1, u"TESTFAI", res::kErrorResourceTypeNotFound},
        {"a longer type", nullptr, 1, u"TESTFAILS", res::kErrorResourceTypeNotFound},
        {"null type", nullptr, 1, nullptr, res::kErrorResourceTypeNotFound},
        {"another module", kernel32, 1, u"TESTFAIL", res::kErrorResourceDataNotFound},
    };
    // Checked before the loop because a null module means the program itself; the last row would
    // then find the resource instead of failing.
    ASSERT_NE(kernel32, nullptr);
    for (const auto& c : cases) {
        // Four rows in succession expect the same type error, so without this reset a code left by
        // one row could satisfy the next.
        platform::os::SetLastError(0);
        EXPECT_EQ(res::FindResourceW(c.module, c.id, c.type), nullptr) << c.name;
        EXPECT_EQ(platform::os::GetLastError(), c.error) << c.name;
    }

    EXPECT_EQ(res::LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorInvalidHandle);
    EXPECT_EQ(res::LockResource(nullptr), nullptr);
    // LoadResource has already left kErrorInvalidHandle, so the code is cleared to prove that
    // SizeofResource sets it too.
    platform::os::SetLastError(0);
    EXPECT_EQ(res::SizeofResource(nullptr, nullptr), 0u);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorInvalidHandle);

    // A null type, an empty type, and null data with a non-zero size are each refused. The error
    // code is read once, after the last refusal.
    EXPECT_FALSE(res::RegisterResource(nullptr, 1, data, 1));
    EXPECT_FALSE(res::RegisterResource(u"", 1, data, 1));
    EXPECT_FALSE(res::RegisterResource(u"X", 1, nullptr, 1));
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorInvalidParameter);
    // Null data is accepted when the size is 0, since there are no bytes to point at.
    EXPECT_TRUE(res::RegisterResource(u"TESTEMPTY", 1, nullptr, 0));
}

// Binary mode hands the assembler the bytes as stored, without line-ending translation. A file
// that cannot be opened records a failure and yields an empty string, since the ASSERT macros
// cannot be used in a function that returns a value.
std::string SourceText(const std::string& file) {
    std::ifstream in(std::string(SHADER_SOURCE_DIR) + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the assembled words into a vector before releasing the buffer, so callers own plain data.
// If assembly gives no shader, the failure is recorded and the result is empty, which then differs
// from any real blob.
Words AssembleFile(const std::string& file) {
    const std::string text = SourceText(file);
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &shader, &errors);
    EXPECT_EQ(hr, S_OK) << file << ": " << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // Released only now, because the failure message above reads its text from this buffer.
    if (errors != nullptr)
        errors->Release();
    Words code;
    if (shader != nullptr) {
        code.resize(shader->GetBufferSize() / 4);
        std::memcpy(code.data(), shader->GetBufferPointer(), code.size() * 4);
        shader->Release();
    }
    return code;
}

// The expected contents of one 32-byte directory record, plus the source it is built from. The
// record's offset and size fields have no member here, as the Directory test derives the offset
// from the blobs before it.
struct PackRecord {
    const char* name;
    DWORD token;
    std::uint16_t id;
    // 0xFFFF goes with sepia, gray and flip, whose expected words read no constant they do not
    // define themselves. The add, sub and mul programs read c0 without defining it and carry 0.
    std::uint16_t colorRegister;
    const char* source;
};

// The order matters: entry k is compared with record k of the pack, and Program uses the same
// index. The ids are not consecutive, as 37 is skipped.
const PackRecord kPack[] = {
    {"ps_sepia.bin", 0xFFFF0101, 33, 0xFFFF, "ps_sepia.asm"}, {"ps_gray.bin", 0xFFFF0101, 34, 0xFFFF, "ps_gray.asm"},
    {"ps_flip.bin", 0xFFFF0101, 35, 0xFFFF, "ps_flip.asm"},   {"ps_mosaic.bin", 0xFFFF0200, 36, 0, "ps_mosaic.asm"},
    {"ps_add.bin", 0xFFFF0101, 38, 0, "ps_add.asm"},          {"ps_sub.bin", 0xFFFF0101, 39, 0, "ps_sub.asm"},
    {"ps_mul.bin", 0xFFFF0101, 40, 0, "ps_mul.asm"},          {"ps_yuvblend.bin", 0xFFFF0200, 41, 9, "ps_yuvblend.asm"},
};

struct Pack {
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
};

// Registers the resources itself, so each test that calls it can run alone or in any order. The
// returned pointer refers to the registered bytes, and callers must not free it.
Pack LoadPack() {
    resources::RegisterBuiltinResources();
    resources::RegisterBuiltinResources(); // a second call changes nothing
    const res::HRSRC found = res::FindResourceW(nullptr, resources::kShaderPackId, resources::kShaderPackType);
    EXPECT_NE(found, nullptr);
    Pack pack;
    pack.data = static_cast<const unsigned char*>(res::LockResource(res::LoadResource(nullptr, found)));
    pack.size = res::SizeofResource(nullptr, found);
    return pack;
}

// Takes the blob's offset from the start of the pack, and its size in bytes, from the last two
// fields of the record. Nothing is range-checked here; the Directory test checks both fields
// before it calls this.
Words Blob(const Pack& pack, const unsigned char* record) {
    const std::uint32_t offset = U32(record + 24), size = U32(record + 28);
    Words code(size / 4);
    std::memcpy(code.data(), pack.data + offset, code.size() * 4);
    return code;
}

TEST(ShaderPack, Directory) {
    const Pack pack = LoadPack();
    ASSERT_NE(pack.data, nullptr);
    ASSERT_GT(pack.size, 384u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pack.data) % 4, 0u) << "blobs are read as words";
    // Where the next blob must start. The first follows the 384-byte directory directly, and each
    // later one starts at the previous offset plus size, which rules out gaps and overlaps.
    std::uint32_t next = 384;
    for (std::size_t k = 0; k < std::size(kPack); ++k) {
        const unsigned char* record = pack.data + k * 32;
        // One byte longer than the field, so that a name filling all 16 bytes would still be
        // terminated.
        char name[17] = {};
        std::memcpy(name, record, 16);
        EXPECT_STREQ(name, kPack[k].name);
        // For ps_gray.bin, which has 11 characters, bytes 11 to 15 must be zero.
        for (std::size_t i = std::strlen(kPack[k].name); i < 16; ++i)
            EXPECT_EQ(record[i], 0) << kPack[k].name << " is NUL-padded";
        EXPECT_EQ(U32(record + 16), kPack[k].token) << name;
        EXPECT_EQ(U16(record + 20), kPack[k].id) << name;
        EXPECT_EQ(U16(record + 22), kPack[k].colorRegister) << name;
        const std::uint32_t offset = U32(record + 24), size = U32(record + 28);
        EXPECT_EQ(offset, next) << name << " follows the one before";
        EXPECT_EQ(size % 4, 0u) << name;
        // Added in 64 bits so that a huge offset cannot wrap round to a small sum. It is an ASSERT
        // because Blob reads this range next.
        ASSERT_LE(std::uint64_t{offset} + size, pack.size) << name;
        next = offset + size;
        const Words blob = Blob(pack, record);
        ASSERT_GE(blob.size(), 2u);
        EXPECT_EQ(blob.front(), kPack[k].token) << name;
        EXPECT_EQ(blob.back(), 0x0000FFFFu) << name;
        EXPECT_EQ(blob, AssembleFile(kPack[k].source)) << name << " is its source, assembled";
    }
    // The last blob ends exactly at the end of the resource, so there are no trailing bytes.
    EXPECT_EQ(next, pack.size);
    // Eight records fill 256 bytes, so bytes 256 to 383 are checked. The first 32 of them form the
    // record with size 0 that ends a lookup.
    for (std::uint32_t i = std::size(kPack) * 32; i < 384; ++i)
        ASSERT_EQ(pack.data[i], 0) << "the zero record and the unused room, byte " << i;
}

// The filter lookup: records in order up to the one whose size is 0.
TEST(ShaderPack, LookupByName) {
    const Pack pack = LoadPack();
    // Scans at most 384 / 32 = 12 records, so it stops inside the directory even if no record has
    // size 0.
    auto find = [&](const char* wanted) -> const unsigned char* {
        for (std::uint32_t at = 0; at + 32 <= 384; at += 32) {
            const unsigned char* record = pack.data + at;
            if (U32(record + 28) == 0)
                return nullptr;
            // Has no room for a terminator, which is why the comparison is strncmp bounded to 16.
            char name[16];
            std::memcpy(name, record, 16);
            if (std::strncmp(name, wanted, 16) == 0)
                return record;
        }
        return nullptr;
    };
    for (const auto& r : kPack)
        EXPECT_NE(find(r.name), nullptr) << r.name;
    EXPECT_EQ(find("ps_none.bin"), nullptr);
    // The comparison differs at index 7, where the wanted name ends and the stored one has a dot.
    EXPECT_EQ(find("ps_gray"), nullptr) << "names compare whole";
}

// Picks the record by its position in kPack, not by the name stored in the pack, so it relies on
// the order that the Directory test checks. An unknown name gives an empty program.
Words Program(const char* name) {
    const Pack pack = LoadPack();
    for (std::size_t k = 0; k < std::size(kPack); ++k) {
        if (std::strcmp(kPack[k].name, name) == 0)
            return Blob(pack, pack.data + k * 32);
    }
    return {};
}

TEST(ShaderPack, OnePointOnePrograms) {
    // Pixel 1.x instruction tokens carry no length, so mul is plain 0x00000005 here but 0x03000005
    // in the 2.0 programs. In a source token, E4 is the unswizzled xyzw order.
    constexpr DWORD tex = 0x00000042, t0 = 0xB0E40000, v0 = 0x90E40000, c0 = 0xA0E40000, r0 = 0x80E40000;
    // Bit 30 marks an instruction paired with the one before it. In add, sub and mul, the colour
    // result and the alpha copied from t0 are therefore computed side by side.
    constexpr DWORD end = 0x0000FFFF, coMovAlpha = 0x40000001, r0a = 0x80080000;
    // In destination tokens, 0x80170000 is r0.rgb with saturation and 0x820F0001 is r1 with _x4.
    // The source 0x86E40000 is 1 - r0, which is how ps_flip inverts the colour.
    const struct {
        const char* name;
        Words code;
    } cases[] = {
        {"ps_add.bin",
         {0xFFFF0101, tex, 0xB00F0000, 0x00000002, 0x80170000, t0, c0, coMovAlpha, r0a, t0, 0x00000005, 0x800F0000, r0,
          v0, end}},
        {"ps_sub.bin",
         {0xFFFF0101, tex, 0xB00F0000, 0x00000003, 0x80170000, t0, c0, coMovAlpha, r0a, t0, 0x00000005, 0x800F0000, r0,
          v0, end}},
        {"ps_mul.bin",
         {0xFFFF0101, tex, 0xB00F0000, 0x00000005, 0x80070000, t0, c0, coMovAlpha, r0a, t0, 0x00000005, 0x800F0000, r0,
          v0, end}},
        {"ps_flip.bin",
         {0xFFFF0101, tex, 0xB00F0000, 0x00000005, 0x800F0000, t0, v0, 0x00000001, 0x80070000, 0x86E40000, end}},
        {"ps_gray.bin",
         {0xFFFF0101, 0x00000051, 0xA00F0000, F(0.299f), F(0.587f), F(0.114f), 0, tex, 0xB00F0000, 0x00000005,
          0x800F0000, t0, v0, 0x00000008, 0x80070000, r0, c0, end}},
        {"ps_sepia.bin",
         {0xFFFF0101,
          0x00000051,
          0xA00F0000,
          F(0.0747275f),
          F(0.1466525f),
          F(0.02862f),
          0,
          0x00000051,
          0xA00F0001,
          F(0.078512f),
          F(-0.0086751f),
          F(-0.161252f),
          0,
          tex,
          0xB00F0000,
          0x00000005,
          0x800F0000,
          t0,
          v0,
          0x00000008,
          0x820F0001,
          r0,
          c0,
          0x00000002,
          0x80170000,
          0x80E40001,
          0xA0E40001,
          end}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Program(c.name), c.code) << c.name;
}

TEST(ShaderPack, SepiaConstantsAreTheFormulasOnes) {
    const Words sepia = Program("ps_sepia.bin");
    // Word 0 is the version. Each def takes six words, so its four values are words 3 to 6 and 9
    // to 12, and 13 words cover both.
    ASSERT_GE(sepia.size(), 13u);
    auto value = [&](std::size_t word) {
        float f;
        std::memcpy(&f, &sepia[word], 4);
        return static_cast<double>(f);
    };
    // Luma weights a quarter of their size, scaled back by _x4.
    EXPECT_NEAR(4 * value(3), 0.29891, 1e-6);
    // For example, the stored 0.1466525 times 4 is 0.58661.
    EXPECT_NEAR(4 * value(4), 0.58661, 1e-6);
    EXPECT_NEAR(4 * value(5), 0.11448, 1e-6);
    // The fixed chroma's share of R, G and B.
    const double cb = -0.091, cr = 0.056;
    // Red takes only the cr term: 1.402 * 0.056 = 0.078512. Green takes both terms, and blue only
    // cb.
    EXPECT_NEAR(value(9), 1.402 * cr, 1e-6);
    EXPECT_NEAR(value(10), -0.34414 * cb - 0.71414 * cr, 1e-6);
    EXPECT_NEAR(value(11), 1.772 * cb, 1e-6);
}

// Opcodes of a 2.0+ program, walked by the instruction lengths.
std::vector<DWORD> Opcodes(const Words& code) {
    std::vector<DWORD> ops;
    // Starts after the version token, which is not an instruction.
    std::size_t pos = 1;
    while (pos < code.size() && code[pos] != 0x0000FFFF) {
        ops.push_back(code[pos] & 0xFFFF);
        // Bits 24 to 27 count the words after the instruction token. For def, 0x05000051, that is
        // 5, so the step is 6.
        pos += 1 + ((code[pos] >> 24) & 0xF);
    }
    EXPECT_EQ(pos, code.size() - 1) << "the lengths lead to the end token";
    return ops;
}

// True if the words of part occur next to each other, in order, at any position in code.
bool Contains(const Words& code, const Words& part) {
    return std::search(code.begin(), code.end(), part.begin(), part.end()) != code.end();
}

TEST(ShaderPack, TwoPointZeroPrograms) {
    const Words yuv = Program("ps_yuvblend.bin");
    ASSERT_FALSE(yuv.empty());
    EXPECT_EQ(yuv[0], 0xFFFF0200u);
    EXPECT_TRUE(Contains(yuv, {0x05000051, 0xA00F0000, F(0.29891f), F(0.58661f), F(0.11448f), 0})) << "luma row";
    EXPECT_TRUE(Contains(yuv, {0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F,
                               0x90000000, 0xA00F0800}))
        << "dcl t0.xy, dcl v0, dcl_2d s0";
    EXPECT_TRUE(Contains(yuv, {0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800})) << "texld r0, t0, s0";
    // Constant 9 is the colour register that the directory records for this program.
    EXPECT_TRUE(Contains(yuv, {0x04000004, 0x80070002, 0xA0E40009, 0xA0000003, 0xA0550003})) << "mad r2.xyz, c9, ...";
    EXPECT_TRUE(Contains(yuv, {0x02000001, 0x800F0800, 0x80E40003, 0x0000FFFF})) << "mov oC0, r3 at the end";

    const Words mosaic = Program("ps_mosaic.bin");
    ASSERT_FALSE(mosaic.empty());
    EXPECT_EQ(mosaic[0], 0xFFFF0200u);
    EXPECT_TRUE(Contains(mosaic, {0x04000004, 0x80030000, 0xB0E40000, 0xA0E40000, 0xA0000001}))
        << "mad r0.xy, t0, c0, c1.x";
    EXPECT_TRUE(Contains(mosaic, {0x02000013, 0x80030001, 0x80E40000})) << "frc r1.xy, r0";
    EXPECT_TRUE(Contains(mosaic, {0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF})) << "mov oC0, r0 at the end";
    // Called for the check inside it that the instruction lengths end on the end token; the
    // returned opcodes are not needed.
    for (const Words* code : {&yuv, &mosaic})
        Opcodes(*code);
}

TEST(ShaderPack, Resamplers) {
    // The size constants count bytes, hence the division by 4 to find the end of the word array.
    const Words bicubic(resources::kBicubicResampleShader,
                        resources::kBicubicResampleShader + resources::kBicubicResampleShaderSize / 4);
    EXPECT_EQ(bicubic, AssembleFile("resample_bicubic.asm"));
    ASSERT_FALSE(bicubic.empty());
    EXPECT_EQ(bicubic[0], 0xFFFF0200u);
    EXPECT_TRUE(Contains(bicubic, {0x05000051, 0xA00F0002, F(-0.5f), F(1.5f), F(-1.5f), F(0.5f)}))
        << "t^3 terms of the Catmull-Rom weights";
    for (DWORD t = 0; t < 8; ++t)
        EXPECT_TRUE(Contains(bicubic, {0x0200001F, 0x80000000, 0xB0030000 | t})) << "dcl t" << t << ".xy";
    EXPECT_TRUE(Contains(bicubic, {0x03000005, 0x80030000, 0xB0E40005, 0xA0E40000})) << "mul r0.xy, t5, c0";
    EXPECT_TRUE(Contains(bicubic, {0x02000001, 0x801F0007, 0x80E40007, 0x02000001, 0x800F0800, 0x80E40007, 0x0000FFFF}))
        << "mov_sat r7, r7; mov oC0, r7";
    const auto bicubicOps = Opcodes(bicubic);
    // Sixteen reads are a 4 by 4 block of texels; the Lanczos program below reads 6 by 6.
    EXPECT_EQ(std::count(bicubicOps.begin(), bicubicOps.end(), 0x42u), 16) << "sixteen texture reads";

    const Words lanczos(resources::kLanczos3ResampleShader,
                        resources::kLanczos3ResampleShader + resources::kLanczos3ResampleShaderSize / 4);
    EXPECT_EQ(lanczos, AssembleFile("resample_lanczos3.asm"));
    ASSERT_FALSE(lanczos.empty());
    EXPECT_EQ(lanczos[0], 0xFFFF0300u);
    // The usage index sits in bits 16 to 19 and the usage, 5 for texcoord, in the low bits. For k
    // = 2 the token is 0x80020005, paired with register v2.
    for (DWORD k = 0; k < 6; ++k)
        EXPECT_TRUE(Contains(lanczos, {0x0200001F, 0x80000005 | (k << 16), 0x90030000 | k}))
            << "dcl_texcoord" << k << " v" << k << ".xy";
    EXPECT_TRUE(Contains(lanczos, {0x03000005, 0x80030000, 0x90E40002, 0xA0E40000})) << "mul r0.xy, v2, c0";
    EXPECT_TRUE(Contains(lanczos, {0x02000001, 0x800F0800, 0x80E40011, 0x0000FFFF})) << "mov oC0, r17 at the end";
    const auto lanczosOps = Opcodes(lanczos);
    EXPECT_EQ(std::count(lanczosOps.begin(), lanczosOps.end(), 0x42u), 36) << "thirty-six texture reads";
    EXPECT_EQ(std::count(lanczosOps.begin(), lanczosOps.end(), 0x25u), 4) << "two sincos per axis";
    EXPECT_LE(lanczosOps.size(), 512u) << "within ps_3_0's instruction slots";
}

} // namespace
