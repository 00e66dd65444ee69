// Shaders through the headless device: creation and refusal, the shader
// objects, and quads drawn with vertex and pixel programs read back.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gfx_fixture.h"
#include "shader_tokens.h"

namespace {

using namespace shadertest;
using gfxtest::ComPtr;

// One shader token stream with the label that failed checks print. The tables below hold these,
// and ShaderDevice::Make hands them to the device one at a time.
struct Program {
    const char* name;
    // Chooses the creation call in Make and says nothing about what words holds. The tables use a
    // mismatch on purpose: "vertex code as pixel" sends a VS stream to CreatePixelShader.
    bool pixel;
    std::vector<std::uint32_t> words;
};

// Turns a braced list into raw tokens for streams that must be wrong in a way set by hand, such as
// a false length field or a lacking end token.
std::vector<std::uint32_t> TokenWords(std::initializer_list<std::uint32_t> w) {
    return w;
}

// Takes the builder by value, so the instructions are appended to a copy and the caller gets that
// copy back to finish with End. It serves the slot limits: 96 movs must pass in ps_2_0 and 97 must
// not.
Code Repeat(Code code, int count, std::uint16_t op, const std::vector<std::uint32_t>& params) {
    for (int n = 0; n < count; ++n)
        code.Op(op, params);
    return code;
}

// Builds a ps_3_0 program with depth blocks opened one inside the other, a single mov at the
// innermost level, and as many closing instructions. The same function gives both sides of a
// limit: 4 and 5 for REP, 24 and 25 for IF.
std::vector<std::uint32_t> Nested(std::uint16_t open, std::uint16_t close, const std::vector<std::uint32_t>& params,
                                  int depth, std::uint32_t control = 0) {
    Code code(PS(3, 0));
    // i0 and b0 are defined in the program itself, so the register named in params has a value
    // whether the block is a REP over i0 or an IF on b0.
    code.DefI(0, 1, 0, 0, 0);
    code.DefB(0, true);
    for (int n = 0; n < depth; ++n)
        code.Op(open, params, control);
    code.Op(sh::OP_MOV, {D(oC, 0), S(c, 0)});
    for (int n = 0; n < depth; ++n)
        code.Op(close);
    return code.End();
}

// Calls nested `depth` deep: label n calls label n + 1.
std::vector<std::uint32_t> CallChain(int depth, bool recurse) {
    // The main program calls l0, and each label calls the next. A depth of 4 gives main, l0, l1,
    // l2, l3, which is four calls deep and accepted; a depth of 5 adds l4 and is refused.
    Code code(PS(3, 0));
    code.Op(sh::OP_CALL, {S(l, 0)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(c, 0)});
    // This ret closes the main program. The labels must come after it, as subroutine bodies stand
    // outside the main code.
    code.Op(sh::OP_RET);
    for (int n = 0; n < depth; ++n) {
        code.Op(sh::OP_LABEL, {S(l, static_cast<std::uint32_t>(n))});
        // The last label calls nothing, which ends the chain. With recurse it calls l0 instead:
        // for a depth of 2 that gives l0, l1, l0, a cycle the device has to refuse although the
        // nesting written down is shallow.
        if (n + 1 < depth)
            code.Op(sh::OP_CALL, {S(l, static_cast<std::uint32_t>(n + 1))});
        else if (recurse)
            code.Op(sh::OP_CALL, {S(l, 0)});
        code.Op(sh::OP_RET);
    }
    return code.End();
}

// Programs the device must take: one for each shader model listed, then cases that stand exactly
// on a limit. Many use the highest register of their model, such as c31 in ps_2_0 or c223 in
// ps_3_0, and Refused holds the neighbour one step further, c32 and c224. When a limit moves, both
// tables have to move.
std::vector<Program> Accepted() {
    const std::uint32_t mov = sh::OP_MOV;
    // In the "comment" entry the upper half of 0x0002FFFE gives the length of the comment, two
    // words. The two Raw words after it are therefore skipped and the mov is the next instruction
    // read.
    return {
        {"vs_1_1", false, Code(VS(1, 1)).Dcl(0, 0, D(v, 0)).Op(mov, {D(oRast, 0), S(v, 0)}).End()},
        {"vs_2_0", false, Code(VS(2, 0)).Dcl(0, 0, D(v, 0)).Op(mov, {D(oRast, 0), S(v, 0)}).End()},
        {"vs_2_x", false, Code(VS(2, 1)).Op(mov, {D(r, 31), S(c, 255)}).Op(mov, {D(oRast, 0), S(r, 31)}).End()},
        {"vs_3_0", false, Code(VS(3, 0)).Dcl(0, 0, D(o, 11)).Op(mov, {D(o, 11), S(c, 0)}).End()},
        {"ps_1_1", true, Code(PS(1, 1)).Op(mov, {D(r, 0), S(v, 0)}).End()},
        {"ps_1_2", true, Code(PS(1, 2)).Op(mov, {D(r, 0), S(c, 7)}).End()},
        {"ps_1_3", true, Code(PS(1, 3)).Op(sh::OP_TEX, {D(t, 3)}).Op(mov, {D(r, 0), S(t, 3)}).End()},
        {"ps_1_4", true, Code(PS(1, 4)).Op(sh::OP_TEX, {D(r, 5), S(t, 5)}).Op(mov, {D(r, 0), S(r, 5)}).End()},
        {"ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(c, 31)}).End()},
        {"ps_2_x", true, Code(PS(2, 1)).Op(mov, {D(r, 31), S(c, 0)}).Op(mov, {D(oC, 0), S(r, 31)}).End()},
        {"ps_3_0", true, Code(PS(3, 0)).Op(mov, {D(oC, 0), S(c, 223)}).End()},
        {"comment", true, Code(PS(2, 0)).Raw(0x0002FFFEu).Raw(0x42415443u).Raw(0).Op(mov, {D(oC, 0), S(c, 0)}).End()},
        {"four loops deep", true, Nested(sh::OP_REP, sh::OP_ENDREP, {S(i, 0)}, 4)},
        {"24 ifs deep", true, Nested(sh::OP_IF, sh::OP_ENDIF, {S(b, 0)}, 24)},
        {"calls four deep", true, CallChain(4, false)},
        {"96 slots of ps_2_0", true, Repeat(Code(PS(2, 0)), 96, sh::OP_MOV, {D(oC, 0), S(c, 0)}).End()},
    };
}

// Programs the device must turn down with D3DERR_INVALIDCALL. The test sees that one code and not
// the cause, so an entry should break a single rule; otherwise it could go on passing after the
// check it was written for is gone.
std::vector<Program> Refused() {
    const std::uint32_t mov = sh::OP_MOV;
    // The end token for streams written by hand; those built with Code get theirs from End.
    const std::uint32_t end = 0x0000FFFFu;
    // In the hand-written instruction tokens the top byte holds the number of parameter words.
    // 0x02000001 is a mov with two; 0x03000001 claims three for the same mov, and 0x01000002
    // claims one for an add that needs three. 0x0064FFFE is a comment of 100 words in a stream
    // that has two left. Some entries, such as texbem, the vertex sampler and the cube sampler,
    // are known to Direct3D 9 and still have to be refused by this device.
    return {
        {"empty", true, {}},
        {"version only", true, TokenWords({PS(2, 0)})},
        {"no end token", true, TokenWords({PS(2, 0), 0x02000001u, D(oC, 0), S(c, 0)})},
        {"vertex code as pixel", true, Code(VS(2, 0)).End()},
        {"pixel code as vertex", false, Code(PS(2, 0)).End()},
        {"ps_1_5", true, Code(PS(1, 5)).End()},
        {"ps_4_0", true, Code(PS(4, 0)).End()},
        {"vs_1_0", false, Code(VS(1, 0)).End()},
        {"truncated instruction", true, TokenWords({PS(2, 0), 0x02000001u, D(oC, 0)})},
        {"length too long", true, TokenWords({PS(2, 0), 0x03000001u, D(oC, 0), S(c, 0), S(c, 1), end})},
        {"length too short", true, TokenWords({PS(2, 0), 0x01000002u, D(oC, 0), S(c, 0), S(c, 1), end})},
        {"comment past the end", true, TokenWords({PS(2, 0), 0x0064FFFEu, 0, end})},
        {"parameter without its bit", true, TokenWords({PS(2, 0), 0x02000001u, D(oC, 0), S(c, 0) & 0x7FFFFFFFu, end})},
        {"unknown opcode", true, TokenWords({PS(2, 0), 0x020000C8u, D(oC, 0), S(c, 0), end})},
        {"r12 in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(r, 12)}).End()},
        {"c32 in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(c, 32)}).End()},
        {"c224 in ps_3_0", true, Code(PS(3, 0)).Op(mov, {D(oC, 0), S(c, 224)}).End()},
        {"v2 in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(v, 2)}).End()},
        {"oC4", true, Code(PS(2, 0)).Op(mov, {D(oC, 4), S(c, 0)}).End()},
        {"t8", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(t, 8)}).End()},
        {"s16", true, Code(PS(2, 0)).Op(sh::OP_TEX, {D(r, 0), S(t, 0), S(s, 16)}).End()},
        {"write to a constant", true, Code(PS(2, 0)).Op(mov, {D(c, 0), S(c, 1)}).End()},
        {"c8 in ps_1_1", true, Code(PS(1, 1)).Def(8, 0, 0, 0, 0).Op(mov, {D(r, 0), S(v, 0)}).End()},
        {"r12 in vs_2_0", false, Code(VS(2, 0)).Op(mov, {D(r, 12), S(c, 0)}).End()},
        {"c256 relative", false, Code(VS(2, 0)).Op(mov, {D(oRast, 0), S(c, 256) | kRelative, S(a, 0, kX)}).End()},
        {"relative temp", false, Code(VS(2, 0)).Op(mov, {D(oRast, 0), S(r, 0) | kRelative, S(a, 0, kX)}).End()},
        {"relative in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(c, 0) | kRelative, S(aL, 0, kX)}).End()},
        {"relative by a temp", false, Code(VS(2, 0)).Op(mov, {D(oRast, 0), S(c, 0) | kRelative, S(r, 0, kX)}).End()},
        {"relative token missing", false, TokenWords({VS(2, 0), 0x02000001u, D(oRast, 0), S(c, 0) | kRelative, end})},
        {"if without endif", true, Code(PS(3, 0)).Op(sh::OP_IF, {S(b, 0)}).End()},
        {"endif alone", true, Code(PS(3, 0)).Op(sh::OP_ENDIF).End()},
        {"two elses", true,
         Code(PS(3, 0)).Op(sh::OP_IF, {S(b, 0)}).Op(sh::OP_ELSE).Op(sh::OP_ELSE).Op(sh::OP_ENDIF).End()},
        {"endloop for rep", true, Code(PS(3, 0)).Op(sh::OP_REP, {S(i, 0)}).Op(sh::OP_ENDLOOP).End()},
        {"break outside a loop", true, Code(PS(3, 0)).Op(sh::OP_BREAK).End()},
        {"flow control in ps_2_0", true, Code(PS(2, 0)).Op(sh::OP_REP, {S(i, 0)}).Op(sh::OP_ENDREP).End()},
        {"flow control in vs_1_1", false, Code(VS(1, 1)).Op(sh::OP_REP, {S(i, 0)}).Op(sh::OP_ENDREP).End()},
        {"five loops deep", true, Nested(sh::OP_REP, sh::OP_ENDREP, {S(i, 0)}, 5)},
        {"25 ifs deep", true, Nested(sh::OP_IF, sh::OP_ENDIF, {S(b, 0)}, 25)},
        {"calls five deep", true, CallChain(5, false)},
        {"recursion", true, CallChain(2, true)},
        {"missing label", true, Code(PS(3, 0)).Op(sh::OP_CALL, {S(l, 7)}).End()},
        {"label without ret", true, Code(PS(3, 0)).Op(sh::OP_RET).Op(sh::OP_LABEL, {S(l, 0)}).End()},
        {"ret inside if", true, Code(PS(3, 0)).Op(sh::OP_IF, {S(b, 0)}).Op(sh::OP_RET).Op(sh::OP_ENDIF).End()},
        {"label inside a loop", true,
         Code(PS(3, 0)).Op(sh::OP_REP, {S(i, 0)}).Op(sh::OP_LABEL, {S(l, 0)}).Op(sh::OP_ENDREP).End()},
        {"loop count from a float", true, Code(PS(3, 0)).Op(sh::OP_REP, {S(c, 0)}).Op(sh::OP_ENDREP).End()},
        {"97 slots of ps_2_0", true, Repeat(Code(PS(2, 0)), 97, sh::OP_MOV, {D(oC, 0), S(c, 0)}).End()},
        {"13 slots of ps_1_1", true, Repeat(Code(PS(1, 1)), 13, sh::OP_MOV, {D(r, 0), S(c, 0)}).End()},
        {"129 slots of vs_1_1", false, Repeat(Code(VS(1, 1)), 129, sh::OP_MOV, {D(oRast, 0), S(c, 0)}).End()},
        {"texbem", true, Code(PS(1, 1)).Op(sh::OP_TEX, {D(t, 0)}).Op(sh::OP_TEXBEM, {D(t, 1), S(t, 0)}).End()},
        {"texbeml", true, Code(PS(1, 1)).Op(sh::OP_TEXBEML, {D(t, 1), S(t, 0)}).End()},
        {"texm3x2pad", true, Code(PS(1, 1)).Op(sh::OP_TEXM3x2PAD, {D(t, 1), S(t, 0)}).End()},
        {"texm3x3tex", true, Code(PS(1, 1)).Op(sh::OP_TEXM3x3TEX, {D(t, 1), S(t, 0)}).End()},
        {"texreg2ar", true, Code(PS(1, 1)).Op(sh::OP_TEXREG2AR, {D(t, 1), S(t, 0)}).End()},
        {"texdp3", true, Code(PS(1, 2)).Op(sh::OP_TEXDP3, {D(t, 1), S(t, 0)}).End()},
        {"texdepth", true, Code(PS(1, 4)).Op(sh::OP_TEXDEPTH, {D(r, 5)}).End()},
        {"bem", true, Code(PS(1, 4)).Op(sh::OP_BEM, {D(r, 0, 0x3), S(r, 1), S(r, 2)}).End()},
        {"vertex sampler", false, Code(VS(3, 0)).Dcl2d(0).End()},
        {"vertex texldl", false, Code(VS(3, 0)).Op(sh::OP_TEXLDL, {D(r, 0), S(c, 0), S(s, 0)}).End()},
        {"cube sampler", true, Code(PS(2, 0)).Op(sh::OP_DCL, {0x80000000u | 3u << 27, D(s, 0)}).End()},
        {"coissue in ps_2_0", true,
         Code(PS(2, 0)).Op(mov, {D(r, 0, 0x7), S(c, 0)}).Coissue(mov, {D(r, 0, 0x8), S(c, 0)}).End()},
        {"coissue first", true, Code(PS(1, 1)).Coissue(mov, {D(r, 0), S(c, 0)}).End()},
        {"shift in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0, 0xF, false, 1), S(c, 0)}).End()},
        {"x8 in ps_1_1", true, Code(PS(1, 1)).Op(mov, {D(r, 0, 0xF, false, 3), S(c, 0)}).End()},
        {"bias in ps_2_0", true, Code(PS(2, 0)).Op(mov, {D(oC, 0), S(c, 0, kXyzw, sh::kModBias)}).End()},
        {"t0 in ps_1_4 arithmetic", true, Code(PS(1, 4)).Op(mov, {D(r, 0), S(t, 0)}).End()},
        {"dependent read before the phase", true, Code(PS(1, 4)).Op(sh::OP_TEX, {D(r, 0), S(r, 1)}).End()},
        {"two phases", true, Code(PS(1, 4)).Op(sh::OP_PHASE).Op(sh::OP_PHASE).End()},
        {"predicate in ps_2_0", true, Code(PS(2, 0)).Predicated(mov, {D(oC, 0), S(p, 0, kX), S(c, 0)}).End()},
        {"mova in a pixel program", true, Code(PS(3, 0)).Op(sh::OP_MOVA, {D(a, 0, 1), S(c, 0)}).End()},
    };
}

// Adds shader creation from word vectors to the device fixture. The helpers work on m_device at
// the time of the call, so they follow a test that replaces it through MakeDevice.
class ShaderDevice : public gfxtest::DeviceTest {
protected:
    // The size is passed in bytes, four for each word, and bounds what the device may read.
    // ReleaseAndGetAddressOf drops the shader that out held before the call, so one ComPtr can
    // serve several attempts.
    HRESULT MakePixel(const std::vector<std::uint32_t>& w, ComPtr<IDirect3DPixelShader9>& out) {
        return m_device->CreatePixelShader(w.data(), static_cast<UINT>(w.size() * 4), out.ReleaseAndGetAddressOf());
    }
    // The vertex counterpart of MakePixel, with the same byte size and the same release of the
    // earlier shader.
    HRESULT MakeVertex(const std::vector<std::uint32_t>& w, ComPtr<IDirect3DVertexShader9>& out) {
        return m_device->CreateVertexShader(w.data(), static_cast<UINT>(w.size() * 4), out.ReleaseAndGetAddressOf());
    }
    // Creates the program through the call its pixel flag names and returns the result for the
    // caller to compare. The shader itself is released on return, so walking a table does not pile
    // up objects.
    HRESULT Make(const Program& program) {
        if (program.pixel) {
            ComPtr<IDirect3DPixelShader9> ps;
            const HRESULT hr = MakePixel(program.words, ps);
            // Success and a non-null pointer must go together: a failed call that leaves an object
            // behind is an error, and so is a success without one. EXPECT is used because ASSERT
            // cannot stand in a function that returns a value.
            EXPECT_EQ(FAILED(hr), ps.Get() == nullptr) << program.name;
            return hr;
        }
        ComPtr<IDirect3DVertexShader9> vs;
        const HRESULT hr = MakeVertex(program.words, vs);
        EXPECT_EQ(FAILED(hr), vs.Get() == nullptr) << program.name;
        return hr;
    }
};

TEST_F(ShaderDevice, AcceptsEveryModel) {
    // EXPECT lets the loop go on after a failure, so one run names every program that was wrongly
    // refused.
    for (const auto& program : Accepted())
        EXPECT_EQ(Make(program), D3D_OK) << program.name;
}

TEST_F(ShaderDevice, RefusesMalformedPrograms) {
    // The exact code is compared, so a program refused with some other error fails the test too.
    for (const auto& program : Refused())
        EXPECT_EQ(Make(program), D3DERR_INVALIDCALL) << program.name;
}

TEST_F(ShaderDevice, ReadsOnlyWithinTheGivenSize) {
    // The end token lies past the size given: refused, though the words are there.
    const auto w = Code(PS(2, 0)).Op(sh::OP_MOV, {D(oC, 0), S(c, 0)}).End();
    // The stream has five words: version, mov, two parameters and end. The first call below passes
    // 16 of its 20 bytes, which leaves just the end token outside.
    ComPtr<IDirect3DPixelShader9> ps;
    EXPECT_EQ(m_device->CreatePixelShader(w.data(), static_cast<UINT>(w.size() * 4 - 4), ps.ReleaseAndGetAddressOf()),
              D3DERR_INVALIDCALL);
    // The size of 64 is not zero, so the null code pointer is the only thing wrong with this call.
    EXPECT_EQ(m_device->CreatePixelShader(nullptr, 64, ps.ReleaseAndGetAddressOf()), D3DERR_INVALIDCALL);
    // Here code and size are good and the place for the result is missing.
    EXPECT_EQ(m_device->CreatePixelShader(w.data(), static_cast<UINT>(w.size() * 4), nullptr), D3DERR_INVALIDCALL);
}

TEST_F(ShaderDevice, ModelsAboveTheCapsAreRefused) {
    // Changing a copy of the present config keeps its other fields. It has to be set before
    // MakeDevice, so that the device under test is made with the lowered versions.
    auto config = platform::gfx::headless::GetAdapterConfig();
    config.pixelShaderVersion = D3DPS_VERSION(2, 0);
    config.vertexShaderVersion = D3DVS_VERSION(1, 1);
    platform::gfx::headless::SetAdapterConfig(config);
    MakeDevice(gfxtest::Windowed(8, 8));
    D3DCAPS9 caps{};
    ASSERT_EQ(m_device->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.PixelShader1xMaxValue, 1.0f);
    ComPtr<IDirect3DPixelShader9> ps;
    // A program of nothing but version and end token is enough here. The same empty body passes at
    // 2.0 and fails at 2.1 and 3.0, so the version alone decides.
    EXPECT_EQ(MakePixel(Code(PS(2, 0)).End(), ps), D3D_OK);
    EXPECT_EQ(MakePixel(Code(PS(2, 1)).End(), ps), D3DERR_INVALIDCALL);
    EXPECT_EQ(MakePixel(Code(PS(3, 0)).End(), ps), D3DERR_INVALIDCALL);
    ComPtr<IDirect3DVertexShader9> vs;
    EXPECT_EQ(MakeVertex(Code(VS(1, 1)).End(), vs), D3D_OK);
    // AcceptsEveryModel takes a vs_2_0 program from the fixture's own device, so this refusal
    // comes from the lowered cap.
    EXPECT_EQ(MakeVertex(Code(VS(2, 0)).End(), vs), D3DERR_INVALIDCALL);
}

TEST_F(ShaderDevice, ShaderObjectsGiveBackTheirCodeAndDevice) {
    const auto w = Code(PS(2, 0)).Def(0, 1, 0, 0, 1).Op(sh::OP_MOV, {D(oC, 0), S(c, 0)}).End();
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(w, ps), D3D_OK);
    UINT size = 0;
    // With a null buffer GetFunction only reports the size in bytes, which the real read further
    // down then passes back in.
    ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, w.size() * 4);
    std::vector<std::uint32_t> back(w.size());
    // A variable of its own for the short size: size must still hold the full length for the
    // successful call after this one.
    UINT small = size - 4;
    EXPECT_EQ(ps->GetFunction(back.data(), &small), D3DERR_INVALIDCALL);
    ASSERT_EQ(ps->GetFunction(back.data(), &size), D3D_OK);
    // The stream comes back word for word, def and end token included.
    EXPECT_EQ(back, w);
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(ps->GetDevice(device.ReleaseAndGetAddressOf()), D3D_OK);
    // GetDevice must give the very device that made the shader, not merely an equal one. The
    // reference it adds is dropped by the ComPtr.
    EXPECT_EQ(device.Get(), m_device.Get());
    void* as = nullptr;
    EXPECT_EQ(ps->QueryInterface(IID_IDirect3DPixelShader9, &as), S_OK);
    // QueryInterface added a reference and as is a raw pointer, so it has to be released by hand.
    static_cast<IUnknown*>(as)->Release();
    // A pixel shader must not pass for a vertex shader when asked for that interface.
    EXPECT_EQ(ps->QueryInterface(IID_IDirect3DVertexShader9, &as), E_NOINTERFACE);
    ASSERT_EQ(m_device->SetPixelShader(ps.Get()), D3D_OK);
    ComPtr<IDirect3DPixelShader9> got;
    ASSERT_EQ(m_device->GetPixelShader(got.ReleaseAndGetAddressOf()), D3D_OK);
    // Setting and getting the shader returns the same object, not a copy made from its code.
    EXPECT_EQ(got.Get(), ps.Get());
}

TEST_F(ShaderDevice, PixelProgramShadesAQuadWithEachDrawsConstants) {
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(Code(PS(2, 0)).Op(sh::OP_MOV, {D(oC, 0), S(c, 0)}).End(), ps), D3D_OK);
    // Opaque black marks the pixels neither quad covers; (5, 6) is checked against it later.
    Clear(0xFF000000u);
    m_device->SetPixelShader(ps.Get());
    // The alpha of 0.5 in blue does not show up in the result: the pixel is expected as
    // 0xFF0000FF.
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 0.5f};
    m_device->SetPixelShaderConstantF(0, red, 1);
    Quad(0, 0, 4, 8, 0xFFFFFFFFu);
    // c0 changes between two draws with no read in between. A device that looked up constants only
    // when the image is read would paint both quads blue.
    m_device->SetPixelShaderConstantF(0, blue, 1);
    Quad(4, 0, 8, 4, 0xFFFFFFFFu);
    const auto pixels = Read();
    // The corners (0, 0) and (3, 7) belong to the first quad, (5, 1) to the second, and (5, 6)
    // lies below the second one, which ends at row 4.
    EXPECT_EQ(At(pixels, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(pixels, 3, 7), 0xFFFF0000u);
    EXPECT_EQ(At(pixels, 5, 1), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 5, 6), 0xFF000000u);
    // Without the shader the fixed function runs again.
    m_device->SetPixelShader(nullptr);
    // With no texture on stage 0 the fixed function shows the colour of the vertices, so the
    // expected green comes straight from the Quad argument.
    m_device->SetTexture(0, nullptr);
    Quad(4, 4, 8, 8, 0xFF00FF00u);
    EXPECT_EQ(At(Read(), 6, 6), 0xFF00FF00u);
}

// A program's colour becomes 8 bits by clamping and truncating c * 255 + 0.5,
// each channel on its own.
TEST_F(ShaderDevice, OutputChannelsRoundEachOnItsOwn) {
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(Code(PS(2, 0)).Op(sh::OP_MOV, {D(oC, 0), S(c, 0)}).End(), ps), D3D_OK);
    m_device->SetPixelShader(ps.Get());
    // Inputs are written as a level divided by 255, so that the rounding can be read off: 0.3 /
    // 255 becomes 0.3 + 0.5 = 0.8 and ends as 0. The channels of one case round in different
    // directions, which shows up a result shared between them.
    const struct {
        float rgba[4];
        std::uint32_t pixel;
    } cases[] = {
        {{0.3f / 255, 0.7f / 255, 0.5f, 1}, 0xFF000180u},     // 0.8 truncates to 0, 1.2 to 1, 128.0 stays
        {{254.6f / 255, 2.0f, -1.0f, 1}, 0xFFFFFF00u},        // clamped above and below
        {{100.49f / 255, -0.0f, 1.9f / 255, 1}, 0xFF640002u}, // 100.99 to 100, -0 to 0, 2.4 to 2
    };
    for (const auto& one : cases) {
        // A colour that none of the cases yields, so a quad that was not drawn cannot pass for a
        // right answer.
        Clear(0xFF123456u);
        m_device->SetPixelShaderConstantF(0, one.rgba, 1);
        Quad(0, 0, 4, 4, 0xFFFFFFFFu);
        const auto pixels = Read();
        EXPECT_EQ(At(pixels, 0, 0), one.pixel) << one.rgba[0] << " " << one.rgba[1] << " " << one.rgba[2];
        // (3, 3) is the last pixel the quad covers and (5, 5) lies outside it, where the clear
        // colour must survive.
        EXPECT_EQ(At(pixels, 3, 3), one.pixel);
        EXPECT_EQ(At(pixels, 5, 5), 0xFF123456u);
    }
}

TEST_F(ShaderDevice, GrayProgramOverATexture) {
    // One texel per pixel: 8x8 texels of a ramp, the program writes their luma.
    std::vector<std::uint32_t> texels;
    // Red grows by 32 with each column, green by 32 with each row, and blue stays at 64. A swapped
    // axis or channel therefore changes the luma that is expected.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels.push_back(0xFF000000u | static_cast<std::uint32_t>(x * 32) << 16 |
                             static_cast<std::uint32_t>(y * 32) << 8 | 0x40u);
    auto texture = MakeTexture(8, 8, texels);
    m_device->SetTexture(0, texture.Get());
    Code code(PS(2, 0));
    // Mask 0x3 declares just x and y of t0, which is what a 2D lookup needs.
    code.Dcl(0, 0, D(t, 0, 0x3));
    code.Dcl2d(0);
    code.Def(0, 0.299f, 0.587f, 0.114f, 0.0f);
    code.Op(sh::OP_TEX, {D(r, 0), S(t, 0), S(s, 0)});
    // dp3 gives one number and writes it to x, y and z through mask 0x7. The alpha of r0 stays as
    // the texture had it, and the mov after this carries it to the output.
    code.Op(sh::OP_DP3, {D(r, 0, 0x7), S(r, 0), S(c, 0)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(code.End(), ps), D3D_OK);
    m_device->SetPixelShader(ps.Get());
    Quad(0, 0, 8, 8, 0xFFFFFFFFu);
    const auto pixels = Read();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // For x = 1 and y = 2 this is 9.568 + 37.568 + 7.296 = 54.432. The tolerance of one
            // level covers the rounding to 8 bits.
            const double luma = (0.299 * x * 32 + 0.587 * y * 32 + 0.114 * 64);
            const auto g = static_cast<int>(At(pixels, x, y) & 0xFF);
            EXPECT_NEAR(g, luma, 1.0) << x << "," << y;
            // Blue was compared with the luma above; here red must equal green, as all three hold
            // the same dot product.
            EXPECT_EQ((At(pixels, x, y) >> 16) & 0xFF, (At(pixels, x, y) >> 8) & 0xFF);
        }
}

TEST_F(ShaderDevice, TexkillLeavesPixelsAndOutputDepthIsTested) {
    Clear(0xFF000000u);
    // Kill where u - 0.5 < 0: the left half stays black.
    Code code(PS(2, 0));
    code.Dcl(0, 0, D(t, 0, 0x3));
    // Only the x of each constant matters for c0, which the add reads through kX.
    code.Def(0, -0.5f, 0, 0, 0);
    code.Def(1, 1, 1, 1, 1);
    // Both sources read x alone, so each channel of r0 holds u - 0.5. texkill drops a pixel when
    // any of its first three components is negative; without the swizzle v would have a say as
    // well.
    code.Op(sh::OP_ADD, {D(r, 0), S(t, 0, kX), S(c, 0, kX)});
    code.Op(sh::OP_TEXKILL, {D(r, 0)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(c, 1)});
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(code.End(), ps), D3D_OK);
    m_device->SetPixelShader(ps.Get());
    Quad(0, 0, 8, 8, 0xFFFFFFFFu);
    auto pixels = Read();
    // Column 1 has a u below 0.5 and is killed, so the clear colour stays. Column 6 is on the
    // other side and gets the white of c1.
    EXPECT_EQ(At(pixels, 1, 3), 0xFF000000u);
    EXPECT_EQ(At(pixels, 6, 3), 0xFFFFFFFFu);

    // oDepth 0.75 fails LESS against 0.5 written by a first quad at depth 0.5.
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // The 0.5 that both following quads are tested against comes from this clear. It also wipes
    // the picture of the first half of the test.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.5f, 0), D3D_OK);
    Code depth(PS(2, 0));
    // One constant serves both outputs: the whole of c0 is the colour and its y, 0.25, is the
    // depth.
    depth.Def(0, 0.75f, 0.25f, 0, 1);
    depth.Op(sh::OP_MOV, {D(oC, 0), S(c, 0)});
    depth.Op(sh::OP_MOV, {D(oDepth, 0), S(c, 0, kY)});
    ComPtr<IDirect3DPixelShader9> far;
    ASSERT_EQ(MakePixel(depth.End(), far), D3D_OK);
    m_device->SetPixelShader(far.Get());
    Quad(0, 0, 4, 8, 0xFFFFFFFFu); // z 0 interpolated, 0.25 written: passes
    Code deeper(PS(2, 0));
    // The same layout with 0.75 in y. The quad's own depth would pass the test, so the pixels stay
    // black only if the depth the program writes is the one compared.
    deeper.Def(0, 0.2f, 0.75f, 0, 1);
    deeper.Op(sh::OP_MOV, {D(oC, 0), S(c, 0)});
    deeper.Op(sh::OP_MOV, {D(oDepth, 0), S(c, 0, kY)});
    ComPtr<IDirect3DPixelShader9> behind;
    ASSERT_EQ(MakePixel(deeper.End(), behind), D3D_OK);
    m_device->SetPixelShader(behind.Get());
    Quad(4, 0, 8, 8, 0xFFFFFFFFu); // 0.75 is behind 0.5: nothing drawn
    pixels = Read();
    // 0.75 * 255 + 0.5 = 191.75 gives 0xBF and 0.25 * 255 + 0.5 = 64.25 gives 0x40, the colour of
    // the first program.
    EXPECT_EQ(At(pixels, 1, 1), 0xFFBF4000u);
    EXPECT_EQ(At(pixels, 6, 1), 0xFF000000u);
}

TEST_F(ShaderDevice, VertexProgramPlacesAndColoursTriangles) {
    struct Xyz {
        float x, y, z;
    };
    // Clip space from a scale in c0 and an offset in c1; colour from c2.
    Code code(VS(1, 1));
    code.Dcl(0, 0, D(v, 0));
    // Position is v0 * c0 + c1 for x, y and z. The vertex x = 1 goes to 1 * 0.5 - 0.5 = 0, and y =
    // 1 goes to 0.5 + 0.5 = 1.
    code.Op(sh::OP_MAD, {D(oRast, 0, 0x7), S(v, 0), S(c, 0), S(c, 1)});
    // The mad left w unwritten. It is set from c0.w, which is 1, so the divide by w changes
    // nothing.
    code.Op(sh::OP_MOV, {D(oRast, 0, 0x8), S(c, 0, kW)});
    code.Op(sh::OP_MOV, {D(oD, 0), S(c, 2)});
    ComPtr<IDirect3DVertexShader9> vs;
    ASSERT_EQ(MakeVertex(code.End(), vs), D3D_OK);
    // Three registers of four floats: scale (0.5, 0.5, 1, 1), offset (-0.5, 0.5, 0, 0) and the
    // colour green.
    const float k[12] = {0.5f, 0.5f, 1, 1, -0.5f, 0.5f, 0, 0, 0, 1, 0, 1};
    m_device->SetVertexShaderConstantF(0, k, 3);
    m_device->SetVertexShader(vs.Get());
    Clear(0xFF000000u);
    // Unit square (0..1) maps to x -0.5..0 and y 0.5..1: the top-left quarter's right half.
    Draw(D3DPT_TRIANGLESTRIP, 2, std::vector<Xyz>{{0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}, {1, 1, 0.5f}}, D3DFVF_XYZ);
    const auto pixels = Read();
    // On the 8 by 8 target x from -0.5 to 0 is columns 2 and 3, and y from 1 down to 0.5 is rows 0
    // and 1. The black samples lie to the left, to the right and below.
    EXPECT_EQ(At(pixels, 2, 0), 0xFF00FF00u);
    EXPECT_EQ(At(pixels, 3, 1), 0xFF00FF00u);
    EXPECT_EQ(At(pixels, 1, 1), 0xFF000000u);
    EXPECT_EQ(At(pixels, 5, 1), 0xFF000000u);
    EXPECT_EQ(At(pixels, 2, 5), 0xFF000000u);
}

TEST_F(ShaderDevice, ExplicitLevelPicksAMipLevel) {
    // Level 0 red, level 1 blue; texldl with w = 1 reads level 1.
    std::vector<std::uint32_t> texels(16, 0xFFFF0000u);
    // The 2 by 2 texels of level 1 follow the 16 of level 0 in the same vector, the way
    // MakeTexture is given its two levels here.
    for (int n = 0; n < 4; ++n)
        texels.push_back(0xFF0000FFu);
    auto texture = MakeTexture(4, 4, texels, 2);
    m_device->SetTexture(0, texture.Get());
    // Without a mip filter Direct3D stays on the top level, and the level asked for by texldl
    // would make no difference.
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    for (int level = 0; level < 2; ++level) {
        Code code(PS(3, 0));
        code.Dcl(5, 0, D(v, 0, 0x3));
        code.Dcl2d(0);
        code.Def(0, 0, 0, 0, static_cast<float>(level));
        // The order of these two movs matters: this one puts the level into r0.w, and the next
        // replaces x and y with the coordinates. The other way round the coordinates would be
        // overwritten with zeros.
        code.Op(sh::OP_MOV, {D(r, 0), S(c, 0)});
        code.Op(sh::OP_MOV, {D(r, 0, 0x3), S(v, 0)});
        code.Op(sh::OP_TEXLDL, {D(r, 1), S(r, 0), S(s, 0)});
        code.Op(sh::OP_MOV, {D(oC, 0), S(r, 1)});
        ComPtr<IDirect3DPixelShader9> ps;
        ASSERT_EQ(MakePixel(code.End(), ps), D3D_OK);
        m_device->SetPixelShader(ps.Get());
        Quad(0, 0, 8, 8, 0xFFFFFFFFu);
        // The quad enlarges a 4 by 4 texture to 8 by 8, so an automatic choice would stay at level
        // 0. Blue in the second round can only come from the explicit level.
        EXPECT_EQ(At(Read(), 3, 3), level == 0 ? 0xFFFF0000u : 0xFF0000FFu) << level;
    }
}

TEST_F(ShaderDevice, VertexOutputsReachPixelInputsByUsage) {
    struct Xyz {
        float x, y, z;
    };
    // vs_3_0 writes TEXCOORD3 from o2 and COLOR0 from o0; ps_3_0 reads them through v5 and v1.
    Code vsCode(VS(3, 0));
    // Usage 0 is the position, 5 a texture coordinate and 10 a colour. The outputs are declared
    // out of register order on purpose, with the position in o1 and the colour in o0.
    vsCode.Dcl(0, 0, D(v, 0));
    vsCode.Dcl(0, 0, D(o, 1));
    vsCode.Dcl(5, 3, D(o, 2));
    vsCode.Dcl(10, 0, D(o, 0));
    vsCode.Def(0, 0.25f, 0.5f, 0.75f, 1.0f);
    vsCode.Def(1, 0.5f, 0.0f, 0.0f, 1.0f);
    vsCode.Op(sh::OP_MOV, {D(o, 1), S(v, 0)});
    vsCode.Op(sh::OP_MOV, {D(o, 1, 0x8), S(c, 0, kW)});
    vsCode.Op(sh::OP_MOV, {D(o, 2), S(c, 0)});
    vsCode.Op(sh::OP_MOV, {D(o, 0), S(c, 1)});
    Code psCode(PS(3, 0));
    // v5 and v1 have other numbers than o2 and o0. Linking by register number would feed v1 with
    // the position, so only linking by usage and index gives the expected colour.
    psCode.Dcl(5, 3, D(v, 5));
    psCode.Dcl(10, 0, D(v, 1));
    // The swizzle swaps x and y, turning (0.25, 0.5, 0.75, 1) into (0.5, 0.25, 0.75, 1). Alpha
    // adds up to 2 and is clamped to 1.
    psCode.Op(sh::OP_ADD, {D(oC, 0), S(v, 5, Swz(1, 0, 2, 3)), S(v, 1)});
    ComPtr<IDirect3DVertexShader9> vs;
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakeVertex(vsCode.End(), vs), D3D_OK);
    ASSERT_EQ(MakePixel(psCode.End(), ps), D3D_OK);
    m_device->SetVertexShader(vs.Get());
    m_device->SetPixelShader(ps.Get());
    Clear(0xFF000000u);
    Draw(D3DPT_TRIANGLESTRIP, 2, std::vector<Xyz>{{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}},
         D3DFVF_XYZ);
    // (0.5, 0.25, 0.75) + (0.5, 0, 0) = (1, 0.25, 0.75).
    EXPECT_EQ(At(Read(), 4, 4), 0xFFFF40BFu);
}

TEST_F(ShaderDevice, NanCoordinatesSampleTheFirstTexel) {
    std::vector<std::uint32_t> texels(8 * 8, 0xFF0000FFu);
    // Only texel 0 is green, so a lookup that lands elsewhere or blends in a neighbour shows blue.
    texels[0] = 0xFF00FF00u;
    auto texture = MakeTexture(8, 8, texels);
    m_device->SetTexture(0, texture.Get());
    Code code(PS(2, 0));
    code.Dcl(0, 0, D(t, 0, 0x3));
    code.Dcl2d(0);
    // The bits of a quiet NaN are passed as raw words to DEF, so all four components of c0 are not
    // numbers.
    code.Op(sh::OP_DEF, {D(c, 0), 0x7FC00000u, 0x7FC00000u, 0x7FC00000u, 0x7FC00000u});
    // Anything times NaN is NaN, which makes both coordinates of the lookup invalid whatever the
    // pixel.
    code.Op(sh::OP_MUL, {D(r, 1), S(t, 0), S(c, 0)});
    code.Op(sh::OP_TEX, {D(r, 0), S(r, 1), S(s, 0)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(code.End(), ps), D3D_OK);
    m_device->SetPixelShader(ps.Get());
    // Point and linear filters with wrapping and clamping give four combinations, and the first
    // texel is expected unmixed in each of them.
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}) {
            m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
            m_device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
            m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
            m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
            Clear(0xFF000000u);
            Quad(0, 0, 8, 8, 0xFFFFFFFFu);
            EXPECT_EQ(At(Read(), 3, 5), 0xFF00FF00u) << filter << " " << address;
        }
    }
}

// Random triangles of varying depth and 1/w under a program that reads both
// colours and two coordinate sets, drawn once plain and once blended. The
// image's hash pins the interpolation bit for bit; worker counts agree.
TEST_F(ShaderDevice, ProgramTrianglesKeepEveryBitOnAnyWorkerCount) {
    // The fields must stay in the order the FVF code prescribes: position with rhw, diffuse,
    // specular, then the coordinate sets. The device reads them by offset.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
        float u0, v0, u1, v1;
    };
    constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
    // Both sizes are odd, so the right and bottom edges cut through blocks of 2 by 2 pixels.
    MakeDevice(gfxtest::Windowed(97, 61));
    std::vector<std::uint32_t> texels;
    // The product wraps at 32 bits and gives the same scattered texels in each run, without a
    // random generator.
    for (std::uint32_t n = 0; n < 16 * 16; ++n)
        texels.push_back(n * 2654435761u);
    auto texture = MakeTexture(16, 16, texels);
    Code code(PS(2, 0));
    code.Dcl(0, 0, D(v, 0));
    code.Dcl(0, 0, D(v, 1));
    code.Dcl(0, 0, D(t, 0, 0x3));
    code.Dcl(0, 0, D(t, 1));
    code.Dcl2d(0);
    // The colour is built as r0 = texel * diffuse + specular and then t1 * r0 + r0, so both
    // colours and both coordinate sets have an effect on the hash.
    code.Op(sh::OP_TEX, {D(r, 0), S(t, 0), S(s, 0)});
    code.Op(sh::OP_MAD, {D(r, 0), S(r, 0), S(v, 0), S(v, 1)});
    code.Op(sh::OP_MAD, {D(oC, 0), S(t, 1), S(r, 0), S(r, 0)});
    ComPtr<IDirect3DPixelShader9> ps;
    ASSERT_EQ(MakePixel(code.End(), ps), D3D_OK);
    // Draws the whole scene with the given number of workers and returns the pixels. What it draws
    // depends on nothing but its fixed seed, so two calls may differ only through the worker
    // count.
    auto render = [&](std::uint32_t workers) {
        platform::gfx::SetWorkerCount(workers);
        m_device->SetPixelShader(ps.Get());
        m_device->SetTexture(0, texture.Get());
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        Clear(0xFF203040u);
        // Seeded anew on each call; a generator kept between calls would give each worker count
        // its own triangles.
        std::mt19937 rng(11);
        // Positions reach 20 pixels past the 97 by 61 target on each side, so triangles are cut at
        // the borders too.
        std::uniform_real_distribution<float> x(-20, 117), y(-20, 81), depth(0, 1), rhw(0.25f, 4), uv(-1, 2);
        for (int pass = 0; pass < 2; ++pass) {
            m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, pass);
            m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            std::vector<Vertex> v;
            // Braced lists are evaluated from left to right, so the draws from rng have a fixed
            // order. Adding, dropping or moving one changes the triangles and with them the pinned
            // hash. The mask keeps each specular channel at 63 or less.
            for (int n = 0; n < 30 * 3; ++n)
                v.push_back({x(rng), y(rng), depth(rng), rhw(rng), static_cast<D3DCOLOR>(rng()),
                             static_cast<D3DCOLOR>(rng()) & 0x3F3F3F3Fu, uv(rng), uv(rng), uv(rng), uv(rng)});
            Draw(D3DPT_TRIANGLELIST, 30, v, kFvf);
        }
        return Read();
    };
    // The single worker is the reference for the other two counts. EXPECT_TRUE around the
    // comparison keeps a failure from printing whole images.
    const auto one = render(1);
    EXPECT_TRUE(one == render(8));
    EXPECT_TRUE(one == render(3));
    std::uint64_t hash = 14695981039346656037ull;
    int changed = 0;
    for (std::uint32_t c : one) {
        // Each pixel goes in byte by byte from the lowest, with an xor and then a multiplication
        // that wraps at 64 bits. The order of bytes and pixels is part of the result.
        for (int b = 0; b < 32; b += 8)
            hash = (hash ^ ((c >> b) & 0xFF)) * 1099511628211ull;
        changed += c != 0xFF203040u;
    }
    // More than 2000 of the 5917 pixels must differ from the clear colour, so that the hash speaks
    // for a scene that was really drawn.
    EXPECT_GT(changed, 2000);
    // A change in one bit of one pixel alters this value. Whoever changes the interpolation on
    // purpose has to take the new hash from a picture known to be right.
    EXPECT_EQ(hash, 2461464542587640336u);
}

} // namespace
