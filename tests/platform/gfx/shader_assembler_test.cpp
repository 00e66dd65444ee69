// The shader assembler against token words worked out by hand from the
// Direct3D 9 token format, its error lines, includes and defines.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3dx/d3dx_shader.h"

namespace {

using platform::com::ComPtr;
using Words = std::vector<DWORD>;

// Feeds small shader sources to D3DXAssembleShader and compares the token words or error text that
// come back. Most tests go through Assemble, which copies the returned buffers into a plain Result
// and releases them, and Body then strips the version and end tokens. Two tables hold the bulk of
// the cases: sources with their expected words, and sources with their expected first error line.
// TableInclude serves include files from memory and counts opens against closes, so the include
// tests can also check that buffers are handed back on failure. This constant is the token that
// closes a shader.
constexpr DWORD kEnd = 0x0000FFFF;

struct Result {
    // Starts as a failure so that a Result nobody filled in cannot pass for a success.
    HRESULT hr = E_FAIL;
    // Whole stream with version and end tokens; stays empty when no code buffer came back, which
    // ErrorLines relies on.
    Words code;
    std::string errors;
};

// Passes the length explicitly, so a NUL inside the source reaches the assembler instead of
// cutting the string short here. Both output buffers are copied and released before returning,
// which leaves the caller nothing to free.
Result Assemble(const std::string& source, ID3DXInclude* include = nullptr, const D3DXMACRO* macros = nullptr) {
    Result r;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    r.hr = D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), macros, include, 0, &shader, &errors);
    if (shader != nullptr) {
        // The buffer size is in bytes and a token is four of them.
        r.code.resize(shader->GetBufferSize() / 4);
        std::memcpy(r.code.data(), shader->GetBufferPointer(), r.code.size() * 4);
        shader->Release();
    }
    if (errors != nullptr) {
        const char* text = static_cast<const char*>(errors->GetBufferPointer());
        // The size has to count the terminator: an error text of 10 characters comes in a buffer
        // of 11 bytes.
        EXPECT_EQ(errors->GetBufferSize(), std::strlen(text) + 1) << "error text ends with its NUL";
        r.errors = text;
        errors->Release();
    }
    return r;
}

// The words between the version token and the end token.
Words Body(const Result& r) {
    // A stream that is too short or lacks the end token gives an empty body, so it fails against a
    // non-empty expectation instead of being read out of range.
    if (r.code.size() < 2 || r.code.back() != kEnd)
        return {};
    return Words(r.code.begin() + 1, r.code.end() - 1);
}

// A version token has 0xFFFF in its high half for pixel shaders and 0xFFFE for vertex shaders,
// then the major and minor version in one byte each: vs_1_1 gives 0xFFFE0101. The 2_x models use
// minor version 1, so ps_2_x gives 0xFFFF0201. Dots or underscores, either letter case and
// surrounding blanks are accepted.
TEST(ShaderAssembler, VersionLines) {
    const struct {
        const char* line;
        DWORD token;
    } cases[] = {
        {"ps_2_0", 0xFFFF0200}, {"ps.2.0", 0xFFFF0200}, {"vs_1_1", 0xFFFE0101},     {"vs.3.0", 0xFFFE0300},
        {"ps_1_1", 0xFFFF0101}, {"ps_1_4", 0xFFFF0104}, {"ps_2_x", 0xFFFF0201},     {"VS_2_X", 0xFFFE0201},
        {"vs_2_0", 0xFFFE0200}, {"ps_3_0", 0xFFFF0300}, {"  ps_1_3  ", 0xFFFF0103},
    };
    for (const auto& c : cases) {
        const Result r = Assemble(std::string(c.line) + "\n");
        ASSERT_EQ(r.hr, S_OK) << c.line << ": " << r.errors;
        // A version line by itself is a complete shader of two words.
        EXPECT_EQ(r.code, (Words{c.token, kEnd})) << c.line;
    }
    for (const char* bad : {"ps_1_0", "ps_4_0", "vs_1_4", "ps_2_y", "xs_2_0", "ps_2.0", "ps20"}) {
        const Result r = Assemble(std::string(bad) + "\nmov oC0, c0\n");
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << bad;
        EXPECT_EQ(r.errors.rfind("1: expected a version line", 0), 0u) << bad << ": " << r.errors;
        EXPECT_EQ(r.errors.find("2:"), std::string::npos) << "one message for a missing version: " << r.errors;
    }
}

// One source that must assemble, with the words expected between its version and end tokens; the
// name labels the row in failure output.
struct TokenCase {
    const char* name;
    const char* source; // version line included
    // From model 2.0 on, bits 24 to 27 of an instruction word count the words that follow it. The
    // count includes extra words: in mov r0, c4[a0.x] the address register adds one, so the length
    // is 3 (0x03000001). A predicate adds one too, and sets bit 28: the predicated add has length
    // 4 and reads 0x14000002. Model 1.x leaves the length at zero.
    Words body;
};

// To check a row, take mov oC0, c0. 0x02000001 is length 2 and opcode 1. 0x800F0800 is the
// destination: bit 31 marks a parameter, F is the full write mask, and the register type is split,
// its low three bits in bits 28 to 30 and its upper two in bits 11 and 12, so type 8 appears as
// 0x800. 0xA0E40000 is the source: type 2, number 0, and swizzle E4, two bits per component with x
// lowest, meaning xyzw.
const TokenCase kTokenCases[] = {
    {"mov to colour out", "ps_2_0\nmov oC0, c0", {0x02000001, 0x800F0800, 0xA0E40000}},
    {"1.x has no lengths", "ps_1_1\nmov r0, c0", {0x00000001, 0x800F0000, 0xA0E40000}},
    {"saturate, mask, replicate", "ps_2_0\nmov_sat r0.xz, r1.x", {0x02000001, 0x80150000, 0x80000001}},
    {"partial precision, negate, swizzle, abs",
     "ps_2_x\nadd_pp r2.w, -r0.wzyx, c3_abs",
     {0x03000002, 0x80280002, 0x811B0000, 0xABE40003}},
    {"colour masks and swizzles", "ps_2_0\nmov r1.rgb, r2.bgra", {0x02000001, 0x80070001, 0x80C60002}},
    {"two-letter swizzle repeats its last", "ps_2_0\nmov r1, r2.yz", {0x02000001, 0x800F0001, 0x80A90002}},
    {"1.x scale, co-issue, bx2, complement",
     "ps_1_1\nmul_x2 r0.rgb, t0_bx2, v0\n+mul_d2 r0.a, 1-t0, v0.a",
     {0x00000005, 0x81070000, 0xB4E40000, 0x90E40000, 0x40000005, 0x8F080000, 0xB6E40000, 0x90FF0000}},
    {"1.x x4 and bias forms",
     "ps_1_3\ntex t0\nsub_x4 r0, -r0_bias, -t0_bx2\nadd_d4 r1, r0_bias, c1",
     {0x00000042, 0xB00F0000, 0x00000003, 0x820F0000, 0x83E40000, 0xB5E40000, 0x00000002, 0x8E0F0001, 0x82E40000,
      0xA0E40001}},
    {"ps_1_4 texld, texcrd, phase, x2, dz, dw",
     "ps_1_4\ntexld r0, t0_dz\ntexcrd r1.rgb, t1\nphase\nmad r0, r1_x2, -r0_x2, c0\ntexld r2, r0_dw",
     {0x00000042, 0x800F0000, 0xB9E40000, 0x00000040, 0x80070001, 0xB0E40001, 0x0000FFFD, 0x00000004, 0x800F0000,
      0x87E40001, 0x88E40000, 0xA0E40000, 0x00000042, 0x800F0002, 0x8AE40000}},
    {"def",
     "ps_2_0\ndef c3, 1.0, -0.5, .25, 2",
     {0x05000051, 0xA00F0003, 0x3F800000, 0xBF000000, 0x3E800000, 0x40000000}},
    {"def with exponents and suffixes",
     "ps_2_0\ndef c0, 1e1, 2.5E-1f, -0, 1.",
     {0x05000051, 0xA00F0000, 0x41200000, 0x3E800000, 0x80000000, 0x3F800000}},
    {"defi", "vs_2_0\ndefi i2, 3, -1, 0, 65536", {0x05000030, 0xF00F0002, 3, 0xFFFFFFFF, 0, 0x00010000}},
    {"defb", "vs_2_0\ndefb b5, true\ndefb b0, FALSE", {0x0200002F, 0xE00F0805, 1, 0x0200002F, 0xE00F0800, 0}},
    {"ps_2_0 declarations",
     "ps_2_0\ndcl t1.xy\ndcl v0\ndcl_2d s0\ndcl_cube s1\ndcl_volume s2\ndcl_centroid t2\ndcl_pp v1.rgb",
     {0x0200001F, 0x80000000, 0xB0030001, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F,
      0x90000000, 0xA00F0800, 0x0200001F, 0x98000000, 0xA00F0801, 0x0200001F, 0xA0000000,
      0xA00F0802, 0x0200001F, 0x80000000, 0xB04F0002, 0x0200001F, 0x80000000, 0x90270001}},
    {"ps_3_0 declarations",
     "ps_3_0\ndcl_texcoord3 v1.xy\ndcl_color1 v2\ndcl vPos.xy\ndcl vFace\ndcl_texcoord_centroid v0",
     {0x0200001F, 0x80030005, 0x90030001, 0x0200001F, 0x8001000A, 0x900F0002, 0x0200001F, 0x80000000, 0x90031000,
      0x0200001F, 0x80000000, 0x900F1001, 0x0200001F, 0x80000005, 0x904F0000}},
    {"vs_1_1 declarations and outputs",
     "vs_1_1\ndcl_position v0\ndcl_blendweight v1\ndcl_normal1 v2\nm4x4 oPos, v0, c0\nmov oD0, v1\nmov oT1.xy, "
     "v2\nmov oFog.x, r0.x",
     {0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x80000001, 0x900F0001, 0x0000001F, 0x80010003,
      0x900F0002, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000001, 0xD00F0000, 0x90E40001,
      0x00000001, 0xE0030001, 0x90E40002, 0x00000001, 0xC0010001, 0x80000000}},
    {"vs_1_1 relative address has no token of its own",
     "vs_1_1\nmov r0, c[a0.x + 2]",
     {0x00000001, 0x800F0000, 0xA0E42002}},
    {"vs_2_0 relative address token",
     "vs_2_0\nmova a0.x, r1.x\nmov r0, c4[a0.x]\nmov r1, -c[3 + a0.y].w",
     {0x0200002E, 0xB0010000, 0x80000001, 0x03000001, 0x800F0000, 0xA0E42004, 0xB0000000, 0x03000001, 0x800F0001,
      0xA1FF2003, 0xB0550000}},
    {"vs_3_0 outputs and a relative destination",
     "vs_3_0\ndcl_texcoord1 o3.xy\nmov o[aL], v0",
     {0x0200001F, 0x80010005, 0xE0030003, 0x03000001, 0xE00F2000, 0xF0E40800, 0x90E40000}},
    {"setp and a predicated instruction",
     "ps_2_x\nsetp_lt p0.x, r0.x, c0.y\n(!p0.x) add r1, r2, r3\n(p0) mov r0, r1",
     {0x0304005E, 0xB0011000, 0x80000000, 0xA0550000, 0x14000002, 0x800F0001, 0xBD001000, 0x80E40002, 0x80E40003,
      0x13000001, 0x800F0000, 0xB0E41000, 0x80E40001}},
    {"ps_3_0 flow control",
     "ps_3_0\nrep i0\nbreak_ge r0.x, c1.x\nendrep\nif b2\nelse\nendif\nif_ne r0.y, r1.x\nendif\nloop aL, i1\nmov "
     "r0, v[aL]\nendloop\ncall l3\ncallnz l1, !b0\nret\nlabel l3\nret",
     {0x01000026, 0xF0E40000, 0x0203002D, 0x80000000, 0xA0000001, 0x00000027, 0x01000028, 0xE0E40802,
      0x0000002A, 0x0000002B, 0x02050029, 0x80550000, 0x80000001, 0x0000002B, 0x0200001B, 0xF0E40800,
      0xF0E40001, 0x03000001, 0x800F0000, 0x90E42000, 0xF0E40800, 0x0000001D, 0x01000019, 0xA0E41003,
      0x0200001A, 0xA0E41001, 0xEDE40800, 0x0000001C, 0x0100001E, 0xA0E41003, 0x0000001C}},
    {"texture reads, texkill, derivatives, depth",
     "ps_3_0\ntexkill r4\ntexldp r0, r1, s2\ntexldb_pp r0, r1, s0\ntexldl r0, r1, s3\ntexldd r0, r1, s0, r2, "
     "r3\ndsx r5.xy, r1\ndsy r5.zw, r1\nmov oDepth, r0.x",
     {0x01000041, 0x800F0004, 0x03010042, 0x800F0000, 0x80E40001, 0xA0E40802, 0x03020042, 0x802F0000,
      0x80E40001, 0xA0E40800, 0x0300005F, 0x800F0000, 0x80E40001, 0xA0E40803, 0x0500005D, 0x800F0000,
      0x80E40001, 0xA0E40800, 0x80E40002, 0x80E40003, 0x0200005B, 0x80030005, 0x80E40001, 0x0200005C,
      0x800C0005, 0x80E40001, 0x02000001, 0x900F0800, 0x80000000}},
    {"sincos by model",
     "ps_2_0\nsincos r1.xy, r0.x, c0, c1",
     {0x04000025, 0x80030001, 0x80000000, 0xA0E40000, 0xA0E40001}},
    {"sincos in 3.0", "vs_3_0\nsincos r1.y, r0.w", {0x02000025, 0x80020001, 0x80FF0000}},
    {"names without case", "PS_2_0\nMOV_SAT OC0, C0.XYZW", {0x02000001, 0x801F0800, 0xA0E40000}},
    {"comments, blank lines and CRLF",
     "ps_2_0 ; the model\r\n\r\n// nothing here\r\n  mov oC0, c0 // out\r\n;mov oC0, c1\n",
     {0x02000001, 0x800F0800, 0xA0E40000}},
};

// Modifiers fill the bits left free by type, mask and swizzle. For mov_sat r0.xz the destination's
// 0x15 is the saturate bit 0x10 plus mask 5 for x and z. For -r0.wzyx the source's 0x811B0000 has
// modifier 1 for the negation and 1B for the reversed swizzle. A short swizzle such as .yz is
// filled out to yzzz, which packs to A9.
TEST(ShaderAssembler, LinesToTokens) {
    for (const auto& c : kTokenCases) {
        // Most rows have no newline after their last instruction, so the end of the source must
        // finish a line as well.
        const Result r = Assemble(c.source);
        // A failed row ends the test here, because comparing words after a failed assembly would
        // only add noise.
        ASSERT_EQ(r.hr, S_OK) << c.name << ": " << r.errors;
        EXPECT_TRUE(r.errors.empty()) << c.name;
        // Leaves out the version token, which VersionLines checks for itself.
        EXPECT_EQ(Body(r), c.body) << c.name;
    }
}

// Checks the returned object's COM behaviour through its reference count, which AddRef and Release
// report. The exact counts hold only if nothing else keeps a reference to the buffer.
TEST(ShaderAssembler, CodeBufferIsAnId3dxBuffer) {
    const std::string source = "ps_2_0\nmov oC0, c0\n";
    ID3DXBuffer* raw = nullptr;
    ASSERT_EQ(D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &raw, nullptr),
              S_OK);
    // Takes over the one reference the call returned without adding another; the counts below
    // depend on it.
    auto shader = ComPtr<ID3DXBuffer>::Attach(raw);
    // Version token, three words for the mov and the end token: 20 bytes.
    EXPECT_EQ(shader->GetBufferSize(), 5u * 4);
    DWORD first = 0;
    std::memcpy(&first, shader->GetBufferPointer(), 4);
    EXPECT_EQ(first, 0xFFFF0200u);

    void* same = nullptr;
    ASSERT_EQ(shader->QueryInterface(IID_ID3DXBuffer, &same), S_OK);
    EXPECT_EQ(same, static_cast<void*>(shader.Get()));
    EXPECT_EQ(shader->Release(), 1u); // the reference QueryInterface took
    // Starts non-null so that the check below proves a refused QueryInterface clears the pointer.
    void* other = &same;
    EXPECT_EQ(shader->QueryInterface(IID_ID3DXConstantTable, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(shader->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(shader->AddRef(), 2u);
    // Balances the AddRef above and leaves one reference for the ComPtr to drop.
    EXPECT_EQ(shader->Release(), 1u);
}

// Covers the allocator on its own: a null output pointer is refused, size zero still gives an
// object but with no data pointer, and new memory reads as zeros.
TEST(ShaderAssembler, CreateBuffer) {
    EXPECT_EQ(D3DXCreateBuffer(8, nullptr), E_POINTER);
    ID3DXBuffer* raw = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(0, &raw), S_OK);
    auto empty = ComPtr<ID3DXBuffer>::Attach(raw);
    EXPECT_EQ(empty->GetBufferSize(), 0u);
    EXPECT_EQ(empty->GetBufferPointer(), nullptr);
    // raw can be reused because its earlier reference now belongs to empty.
    ASSERT_EQ(D3DXCreateBuffer(16, &raw), S_OK);
    auto zeroed = ComPtr<ID3DXBuffer>::Attach(raw);
    const unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(zeroed->GetBufferPointer(), zeros, 16), 0);
}

// One source that must be refused. Messages start with the line number, counted from 1 with the
// version line included, so an error in the first instruction reads 2.
struct ErrorCase {
    const char* source;
    const char* message; // the whole first line of the error text
};

// Several rows sit right at a limit. A register number has 11 bits, so r2047 would be the last and
// r2048 is out of range. A usage index has four bits, which makes texcoord16 one too many.
// 4294967296 is 2 to the 32nd and no longer fits the 32-bit word of defi. A write mask must keep
// the order xyzw without repeats, so both .yx and .xx are refused, although either would be a
// valid swizzle on a source.
const ErrorCase kErrorCases[] = {
    {"", "1: no version line"},
    {"ps_2_0\nmov oC0, c0\nfoo r0, r1", "3: unknown instruction 'foo'"},
    {"ps_2_0\nmov r0.yx, r1", "2: bad write mask in 'r0.yx'"},
    {"ps_2_0\nmov r0.xx, r1", "2: bad write mask in 'r0.xx'"},
    {"ps_2_0\nmov r0, r1.xq", "2: bad swizzle in 'r1.xq'"},
    {"ps_2_0\nadd r0, r1", "2: 'add' takes 3 operands, found 2"},
    {"ps_2_0\nmov r0, r1, r2", "2: 'mov' takes 2 operands, found 3"},
    {"ps_2_0\nmov q0, r1", "2: unknown register 'q0'"},
    {"ps_2_0\nmov r0, r", "2: register 'r' needs a number"},
    {"ps_2_0\nmov r0, r2048", "2: register number out of range in 'r2048'"},
    {"ps_2_0\nmov oPos, r0", "2: unknown register 'oPos'"},
    {"vs_2_0\nmov oC0, r0", "2: unknown register 'oC0'"},
    {"ps_2_0\nmov r0, r1\n+mov r0.a, r1", "3: co-issue '+' exists only in ps_1_x"},
    {"ps_2_0\n(p0) mov r0, r1", "2: predicates need model 2.x or 3.0"},
    {"ps_2_0\nmov_x2 r0, r1", "2: unknown instruction modifier '_x2'"},
    {"ps_2_0\nmov_foo r0, r1", "2: unknown instruction modifier '_foo'"},
    {"ps_2_0\nmov r0, r1_foo", "2: unknown source modifier '_foo'"},
    {"ps_2_0\nmov r0, 1-r1_bias", "2: '1-' does not combine with other modifiers"},
    {"ps_2_0\ntex t0", "2: 'tex' exists only in ps_1_1 to ps_1_3"},
    {"ps_1_1\ntexld r0, t0", "2: 'texld' does not exist in this model"},
    {"ps_2_0\nif_xx r0.x, r1.x", "2: unknown comparison '_xx'"},
    {"ps_2_0\nsetp p0, r0, r1", "2: setp needs a comparison such as setp_gt"},
    {"ps_2_0\ndef r0, 1, 2, 3, 4", "2: 'def' defines a whole c register"},
    {"ps_2_0\ndef c0.xy, 1, 2, 3, 4", "2: 'def' defines a whole c register"},
    {"ps_2_0\ndef c0, 1, 2, 3", "2: 'def' takes 5 operands, found 4"},
    {"ps_2_0\ndef c0, 1, two, 3, 4", "2: bad number 'two'"},
    {"vs_2_0\ndefi i0, 1, 2.5, 3, 4", "2: bad integer '2.5'"},
    {"vs_2_0\ndefi i0, 1, 4294967296, 3, 4", "2: bad integer '4294967296'"},
    {"vs_2_0\ndefb b0, yes", "2: expected true or false, found 'yes'"},
    {"ps_2_0\ndcl_2d t0", "2: a texture type declares a sampler register"},
    {"ps_2_0\ndcl s0", "2: a sampler needs _2d, _cube or _volume"},
    {"ps_3_0\ndcl_texcoord16 v0", "2: usage index out of range in '_texcoord16'"},
    {"ps_3_0\ndcl_speed v0", "2: unknown declaration '_speed'"},
    {"ps_2_0\nmov r0, c[a0.x]", "2: bad address register 'a0.x'"},
    {"vs_2_0\nmov r0, c[a0.x + a0.y]", "2: two address registers in 'a0.x + a0.y'"},
    {"vs_2_0\nmov r0, c[5]", "2: relative address without an address register"},
    {"vs_2_0\nmov r0, c[a0.x", "2: missing ']' in 'c[a0.x'"},
    {"vs_1_1\nmov r0, c[aL]", "2: only a0.x addresses registers in this model"},
    {"vs_2_0\nmov o[aL], r0", "2: unknown register 'o'"},
    {"vs_2_0\nmov r0[a0.x], r1", "2: relative addressing of a destination needs vs_3_0"},
    {"ps_2_0\nmov r0, r1\nps_2_0", "3: a second version line"},
    {"ps_2_0\nret_sat", "2: 'ret' writes no register for a modifier to act on"},
    {"ps_2_0\n#pragma once", "2: unknown directive '#pragma'"},
    {"ps_2_0\n#define F(x) x", "2: macros with arguments are not supported"},
    {"ps_2_0\n#define", "2: #define needs a name"},
    {"ps_2_0\n#include missing.inc", "2: #include needs a \"name\" or <name>"},
    {"ps_2_0\n#include \"a.inc\"", "2: cannot open include file 'a.inc': no include handler"},
};

TEST(ShaderAssembler, ErrorLines) {
    for (const auto& c : kErrorCases) {
        const Result r = Assemble(c.source);
        EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA) << c.source;
        // A failed assembly must hand out no code at all, not even the lines that were good.
        EXPECT_TRUE(r.code.empty()) << c.source;
        // Compares just the first line, so a row does not pin down follow-up messages. Without a
        // newline find gives npos and substr keeps the whole text.
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')), c.message) << c.source;
    }
}

TEST(ShaderAssembler, EveryBadLineIsReported) {
    const Result r = Assemble("ps_2_0\nfoo\nmov oC0, c0\nmov r0, q1\n");
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(r.errors, "2: unknown instruction 'foo'\n4: unknown register 'q1'\n");
}

// The error buffer is optional; leaving it out must not change the result code.
TEST(ShaderAssembler, ErrorsWithoutAnErrorBuffer) {
    const std::string source = "ps_2_0\nfoo\n";
    // Any non-null value would do. It is never followed, and shows that a failure overwrites the
    // output with null.
    ID3DXBuffer* shader = reinterpret_cast<ID3DXBuffer*>(&shader);
    EXPECT_EQ(
        D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, &shader, nullptr),
        D3DXERR_INVALIDDATA);
    EXPECT_EQ(shader, nullptr);
}

// Bad arguments give D3DERR_INVALIDCALL, while bad source text gives D3DXERR_INVALIDDATA. Here a
// null source with a length and a missing code output are refused.
TEST(ShaderAssembler, Arguments) {
    const std::string source = "ps_2_0\nmov oC0, c0\n";
    ID3DXBuffer* shader = nullptr;
    EXPECT_EQ(D3DXAssembleShader(nullptr, 4, nullptr, nullptr, 0, &shader, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(
        D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), nullptr, nullptr, 0, nullptr, nullptr),
        D3DERR_INVALIDCALL);
    // Caller macros are refused; an empty list is no macro at all.
    const D3DXMACRO some[] = {{"OUT", "oC0"}, {nullptr, nullptr}};
    EXPECT_EQ(Assemble(source, nullptr, some).hr, D3DERR_INVALIDCALL);
    // A macro list ends at an entry of null pointers, so this one ends before it begins.
    const D3DXMACRO none[] = {{nullptr, nullptr}};
    EXPECT_EQ(Assemble(source, nullptr, none).hr, S_OK);
}

// The source stops at the given length or at the first NUL, whichever comes first. In both halves
// a foo lies just past that end, and it would raise an unknown instruction error if it were read.
TEST(ShaderAssembler, LengthAndNulEndTheSource) {
    const std::string text = "ps_2_0\nmov oC0, c0\nfoo";
    ID3DXBuffer* shader = nullptr;
    ASSERT_EQ(
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size() - 3), nullptr, nullptr, 0, &shader, nullptr),
        S_OK);
    shader->Release();
    // The count is needed because a plain string constructor would stop at the inner NUL. 24 is 19
    // characters of shader, the NUL, foo and the literal's own terminator.
    const std::string withNul("ps_2_0\nmov oC0, c0\n\0foo", 24);
    const Result r = Assemble(withNul);
    EXPECT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_EQ(Body(r), (Words{0x02000001, 0x800F0800, 0xA0E40000}));
}

TEST(ShaderAssembler, ObjectLikeDefines) {
    // The words of mov oC0, c0, which the sources compared with it must reduce to. Body is empty
    // after a failed assembly, so an error shows up as a mismatch too.
    const Words mov = {0x02000001, 0x800F0800, 0xA0E40000};
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define OUT oC0\n#define SRC c0\nmov OUT, SRC\n")), mov);
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define A B\n#define B c0\nmov oC0, A\n")), mov) << "defines expand in turn";
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define c0 c0\nmov oC0, c0\n")), mov) << "a name that names itself stays";
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define SRC c1\n#define SRC c0\nmov oC0, SRC\n")), mov) << "the last one holds";
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define X Y\n#define Y X\nmov oC0, c0\n")), mov) << "a loop is no hang";
    // Numbers are never names, whatever their letters.
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define e 7\n#define f 8\ndef c0, 1e1, 2.5e-1f, 0, 0\n")),
              (Words{0x05000051, 0xA00F0000, 0x41200000, 0x3E800000, 0, 0}));
    // A define may hold a modifier and a swizzle.
    EXPECT_EQ(Body(Assemble("ps_2_0\n#define NX -r1.x\nmov_sat r0, NX\n")),
              (Words{0x02000001, 0x801F0000, 0x81000001}));
}

// Include files from a table; counts what it hands out.
class TableInclude final : public ID3DXInclude {
public:
    // Include name to file text. Open hands out pointers into these strings, so an entry must not
    // be changed or removed while the assembler holds its buffer.
    std::map<std::string, std::string> files;
    // One successful Open. The name is copied, so it can be checked after the call is over.
    struct Opened {
        std::uint32_t type;
        std::string name;
        // Kept only to compare addresses, as is data: a nested include should pass the data
        // pointer of the file that contains it.
        const void* parent;
        const void* data;
    };
    // Grows with each successful Open and never shrinks, so its size is the total number of files
    // handed out.
    std::vector<Opened> opened;
    // Buffers handed out and not yet closed. It must be back at 0 after an assembly, whether that
    // succeeded or not.
    int open = 0;

    HRESULT Open(std::uint32_t type, const char* fileName, const void* parentData, const void** data,
                 std::uint32_t* bytes) override {
        // An unknown name fails before anything is recorded, so the assembler owes no Close for
        // it.
        const auto found = files.find(fileName);
        if (found == files.end())
            return E_FAIL;
        *data = found->second.data();
        *bytes = static_cast<std::uint32_t>(found->second.size());
        opened.push_back({type, fileName, parentData, *data});
        ++open;
        return S_OK;
    }
    // Ignores which buffer comes back, so the count proves that opens and closes balance but not
    // that they match up.
    HRESULT Close(const void* /*data*/) override {
        --open;
        return S_OK;
    }
};

// a.inc uses a name that is defined in b.inc, so a define made in a nested file must stay in force
// back in the file that included it. The text of a.inc also ends without a newline.
TEST(ShaderAssembler, IncludesThroughTheHandler) {
    TableInclude include;
    include.files["a.inc"] = "#include <b.inc>\nmov oC0, OUTPUT_VALUE";
    include.files["b.inc"] = "#define OUTPUT_VALUE c0\n";
    const Result r = Assemble("ps_2_0\n#include \"a.inc\"\n", &include);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_EQ(Body(r), (Words{0x02000001, 0x800F0800, 0xA0E40000}));
    ASSERT_EQ(include.opened.size(), 2u);
    // Quotes ask for a local include and angle brackets for a system one.
    EXPECT_EQ(include.opened[0].type, D3DXINC_LOCAL);
    EXPECT_EQ(include.opened[0].name, "a.inc");
    // The main source did not come from the handler, so its includes have no parent data.
    EXPECT_EQ(include.opened[0].parent, nullptr);
    EXPECT_EQ(include.opened[1].type, D3DXINC_SYSTEM);
    EXPECT_EQ(include.opened[1].name, "b.inc");
    EXPECT_EQ(include.opened[1].parent, include.opened[0].data) << "a nested include names its parent's data";
    EXPECT_EQ(include.open, 0) << "every buffer is handed back";
}

TEST(ShaderAssembler, ErrorsInsideIncludesNameTheFile) {
    TableInclude include;
    include.files["a.inc"] = "mov oC0, c0\nbogus r0\n";
    const Result r = Assemble("ps_2_0\n#include \"a.inc\"\n#include \"gone.inc\"\n", &include);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(r.errors, "a.inc:2: unknown instruction 'bogus'\n3: cannot open include file 'gone.inc'\n");
    EXPECT_EQ(include.open, 0);
}

TEST(ShaderAssembler, IncludesNestSixteenDeep) {
    // Builds d1.inc to dN.inc, each including the next, with the single mov in the last one. Only
    // the whole chain being read gives the expected words.
    auto chain = [](int files) {
        TableInclude include;
        for (int k = 1; k <= files; ++k) {
            include.files["d" + std::to_string(k) + ".inc"] =
                k < files ? "#include \"d" + std::to_string(k + 1) + ".inc\"\n" : std::string("mov oC0, c0\n");
        }
        Result r = Assemble("ps_2_0\n#include \"d1.inc\"\n", &include);
        // Checked inside the lambda because the handler is gone once it returns.
        EXPECT_EQ(include.open, 0) << files;
        return r;
    };
    const Result deepest = chain(16);
    EXPECT_EQ(deepest.hr, S_OK) << deepest.errors;
    EXPECT_EQ(Body(deepest), (Words{0x02000001, 0x800F0800, 0xA0E40000}));
    const Result tooDeep = chain(17);
    EXPECT_EQ(tooDeep.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(tooDeep.errors, "d16.inc:1: includes nest deeper than 16\n");
    // A file that includes itself ends at the same limit.
    TableInclude loop;
    // A file that names itself needs no detection of its own: the depth limit ends it.
    loop.files["self.inc"] = "#include \"self.inc\"\n";
    EXPECT_EQ(Assemble("ps_2_0\n#include \"self.inc\"\n", &loop).hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(loop.open, 0);
}

// Short inputs can ask for enormous output, so three separate limits are tested: the length of one
// expanded line, the number of includes in a whole assembly, and the total amount of text.
TEST(ShaderAssembler, GrowthThroughDefinesAndIncludesIsBounded) {
    // Each name doubles the one before: a million names from one line.
    std::string doubling = "ps_2_0\n#define A0 r0\n";
    for (int k = 1; k <= 20; ++k)
        doubling +=
            "#define A" + std::to_string(k) + " A" + std::to_string(k - 1) + " A" + std::to_string(k - 1) + "\n";
    // A20 stands for 2 to the 20th, or 1,048,576, copies of r0. This line is number 23: the
    // version, A0, and A1 to A20 take up the 22 before it.
    doubling += "mov r0, A20\nmov oC0, c0\n";
    const Result longLine = Assemble(doubling);
    EXPECT_EQ(longLine.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(longLine.errors, "23: line too long after its defines are expanded\n");

    // A file that includes itself twenty times over.
    TableInclude fanOut;
    for (int k = 0; k < 20; ++k)
        fanOut.files["many.inc"] += "#include \"many.inc\"\n";
    const Result many = Assemble("ps_2_0\n#include \"many.inc\"\nmov oC0, c0\n", &fanOut);
    EXPECT_EQ(many.hr, D3DXERR_INVALIDDATA);
    EXPECT_NE(many.errors.find("more than 256 includes"), std::string::npos) << many.errors.substr(0, 200);
    // The depth limit alone would still allow a branching of 20 at each of 16 levels, so the total
    // count is what stops this one. The handler must not be asked a 257th time.
    EXPECT_EQ(fanOut.opened.size(), 256u);
    EXPECT_EQ(fanOut.open, 0);

    // Includes that add up to more text than a source may hold.
    TableInclude big;
    for (int k = 0; k < 4000; ++k)
        big.files["big.inc"] += "mov r0, r1\n";
    std::string main = "ps_2_0\n";
    // 250 includes stay below the limit of 256, so the size limit is the one that is reached.
    for (int k = 0; k < 250; ++k)
        main += "#include \"big.inc\"\n";
    const Result tooMuch = Assemble(main, &big);
    EXPECT_EQ(tooMuch.hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(tooMuch.errors, "big.inc:2861: source too large\n") << "the 8 MiB of lines end there";
    EXPECT_EQ(big.open, 0);
}

// D3DXCompileShader reports E_NOTIMPL, but it still has to clear its outputs, since callers may
// test or release those pointers without looking at the result.
TEST(ShaderAssembler, HlslIsNotCompiled) {
    const char source[] = "float4 main() : COLOR { return 1; }";
    // A non-null value that is never followed; the outputs start with it so that the null checks
    // prove they were written.
    auto* const marker = reinterpret_cast<ID3DXBuffer*>(0x10);
    ID3DXBuffer* shader = marker;
    ID3DXBuffer* errors = marker;
    ID3DXConstantTable* table = reinterpret_cast<ID3DXConstantTable*>(0x10);
    EXPECT_EQ(D3DXCompileShader(source, sizeof source, nullptr, nullptr, "main", "ps_2_0", 0, &shader, &errors, &table),
              E_NOTIMPL);
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(
        D3DXCompileShader(source, sizeof source, nullptr, nullptr, "main", "ps_2_0", 0, nullptr, nullptr, nullptr),
        E_NOTIMPL);
}

} // namespace
