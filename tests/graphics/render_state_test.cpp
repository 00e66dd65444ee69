// CRenderState: the record's defaults and copies, binding, version checks,
// shader creation from code, assembly and files, and the compile profile.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/resources/render_state.h"
#include "resource_device_fixture.h"
#include "tests/common/temp_dir.h"

namespace {

using resourcetest::ComPtr;

// Samples t0, multiplies it by the vertex colour v0, then inverts red, green and blue; alpha keeps
// the product. The text is ps_1_1, so tests that assemble it pass the token 0xFFFF0101.
constexpr char kFlipSource[] = "ps_1_1\ntex t0\nmul r0, t0, v0\nmov r0.rgb, 1-r0\n";
// Passes the position through unchanged. As vs_1_1 text it goes with the token 0xFFFE0101.
constexpr char kVertexSource[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";

// Assembles shader text into raw code bytes for the tests that need compiled code. A failed
// assembly records a test failure and yields an empty vector instead of stopping the test, so a
// caller that cannot go on without code has to check for empty.
std::vector<std::uint8_t> AssembleBytes(const char* source) {
    ComPtr<ID3DXBuffer> code;
    EXPECT_EQ(D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0,
                                 code.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    if (!code)
        return {};
    const auto* p = static_cast<const std::uint8_t*>(code->GetBufferPointer());
    // The bytes are copied out because the buffer is released when the ComPtr goes out of scope.
    return std::vector<std::uint8_t>(p, p + code->GetBufferSize());
}

class RenderStateTest : public resourcetest::ResourceDeviceTest {
protected:
    // Asks the device, not the state, what is set, so tests can tell a real device call from mere
    // bookkeeping. The device's getter adds a reference, which the ComPtr takes over and releases.
    ComPtr<IDirect3DPixelShader9> DevicePixelShader() {
        ComPtr<IDirect3DPixelShader9> ps;
        m_device->GetPixelShader(ps.ReleaseAndGetAddressOf());
        return ps;
    }
    ComPtr<IDirect3DVertexShader9> DeviceVertexShader() {
        ComPtr<IDirect3DVertexShader9> vs;
        m_device->GetVertexShader(vs.ReleaseAndGetAddressOf());
        return vs;
    }
    // A null entry name makes CompileShader treat the text as assembly. The high half of the token
    // picks the slot that is filled: 0xFFFF the pixel shader, 0xFFFE the vertex shader.
    bool Assemble(CRenderState& state, const char* source, std::uint32_t token) {
        return state.CompileShader(source, static_cast<std::uint32_t>(std::strlen(source)), nullptr, nullptr, token);
    }
};

TEST_F(RenderStateTest, NewStateHoldsTheDefaultWordsAndBindsNoShader) {
    CRenderState state(m_device.Get());
    // Indexed by RenderStateWord, so the order has to follow that enum. If the word count grows,
    // the added entries here are zero-initialised and the test then expects 0 for the new words.
    const std::uint32_t expected[kRenderStateWordCount] = {1, 1, 4, 4, 5, 6, 1, 4, 1, 0};
    for (std::size_t i = 0; i < kRenderStateWordCount; ++i)
        EXPECT_EQ(state.GetWord(static_cast<RenderStateWord>(i)), expected[i]) << "word " << i;
    EXPECT_EQ(state.GetVertexShader(), nullptr);
    EXPECT_EQ(state.GetPixelShader(), nullptr);
    EXPECT_EQ(state.GetPixelShaderTable().device, m_device.Get());

    // A shader the device already has stays: the state has none to set.
    CRenderState other(m_device.Get());
    ASSERT_TRUE(Assemble(other, kFlipSource, 0xFFFF0101));
    m_device->SetPixelShader(other.GetPixelShader());
    // Binding succeeds and sets the bound word even with no shaders to set; only the device is
    // left alone.
    EXPECT_TRUE(state.BindShaders(true));
    EXPECT_EQ(DevicePixelShader().Get(), other.GetPixelShader());
    EXPECT_EQ(state.GetWord(kShadersBoundWord), 1u);
    EXPECT_TRUE(state.BindShaders(false));
    EXPECT_EQ(DevicePixelShader().Get(), other.GetPixelShader());
    EXPECT_EQ(state.GetWord(kShadersBoundWord), 0u);
}

// The test changes the device's shader behind the state's back. A redundant bind or unbind would
// overwrite that change, so finding it intact shows that the call made no device call for the
// pixel shader.
TEST_F(RenderStateTest, BindingSetsAndClearsOnlyOnTheChange) {
    CRenderState state(m_device.Get());
    ASSERT_TRUE(Assemble(state, kFlipSource, 0xFFFF0101));
    ASSERT_TRUE(Assemble(state, kVertexSource, 0xFFFE0101));
    ASSERT_NE(state.GetPixelShader(), nullptr);
    ASSERT_NE(state.GetVertexShader(), nullptr);

    EXPECT_TRUE(state.BindShaders(true));
    EXPECT_EQ(DevicePixelShader().Get(), state.GetPixelShader());
    EXPECT_EQ(DeviceVertexShader().Get(), state.GetVertexShader());
    // A second bind touches nothing.
    m_device->SetPixelShader(nullptr);
    // The bound word is already 1, so the state does not notice that the device lost its shader.
    // Had it set the shader again, the device would not report null here.
    EXPECT_TRUE(state.BindShaders(true));
    EXPECT_EQ(DevicePixelShader().Get(), nullptr);

    // Puts the shader back first; with null still on the device, the check after the unbind would
    // pass even if the unbind did nothing.
    m_device->SetPixelShader(state.GetPixelShader());
    EXPECT_TRUE(state.BindShaders(false));
    EXPECT_EQ(DevicePixelShader().Get(), nullptr);
    EXPECT_EQ(DeviceVertexShader().Get(), nullptr);
    EXPECT_EQ(state.GetWord(kShadersBoundWord), 0u);
    // An unbind of an unbound state touches nothing.
    m_device->SetPixelShader(state.GetPixelShader());
    EXPECT_TRUE(state.BindShaders(false));
    EXPECT_EQ(DevicePixelShader().Get(), state.GetPixelShader());
    // And it binds again after the unbind.
    m_device->SetPixelShader(nullptr);
    EXPECT_TRUE(state.BindShaders(true));
    EXPECT_EQ(DevicePixelShader().Get(), state.GetPixelShader());
}

TEST_F(RenderStateTest, CopySharesShadersAndKeepsItsOwnBoundWord) {
    CRenderState bound(m_device.Get());
    ASSERT_TRUE(Assemble(bound, kFlipSource, 0xFFFF0101));
    // Differs from the default of 5, so the copy cannot match by merely keeping its own defaults.
    bound.SetWord(kSrcBlendWord, 2);
    bound.SetWord(kZEnableWord, 0);
    bound.BindShaders(true);

    CRenderState copy(m_device.Get());
    copy = bound;
    EXPECT_EQ(copy.GetPixelShader(), bound.GetPixelShader());
    EXPECT_EQ(copy.GetWord(kSrcBlendWord), 2u);
    EXPECT_EQ(copy.GetWord(kZEnableWord), 0u);
    // The source is bound but the target never was, so its word stays 0 and a later bind still
    // reaches the device.
    EXPECT_EQ(copy.GetWord(kShadersBoundWord), 0u);
    const CRenderState constructed(bound);
    EXPECT_EQ(constructed.GetPixelShader(), bound.GetPixelShader());
    EXPECT_EQ(constructed.GetWord(kShadersBoundWord), 0u);

    // The bound word is its own on assignment either way.
    copy.BindShaders(true);
    CRenderState fresh(m_device.Get());
    copy = fresh;
    // Assignment takes the empty shader from fresh, yet the bound word stays 1: it records what
    // this object did, not what its source holds.
    EXPECT_EQ(copy.GetPixelShader(), nullptr);
    EXPECT_EQ(copy.GetWord(kShadersBoundWord), 1u);
    // The alias makes source and target the same object. The words must survive that, here the 5
    // just taken over from fresh.
    const CRenderState& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetWord(kSrcBlendWord), 5u);

    // The shared shader lives while one holder keeps it.
    IDirect3DPixelShader9* shared = bound.GetPixelShader();
    // The extra reference keeps the raw pointer valid for the comparison below, whatever the
    // states do with theirs.
    shared->AddRef();
    {
        CRenderState holder(bound);
        bound.SetPixelShader(nullptr, nullptr);
        EXPECT_EQ(holder.GetPixelShader(), shared);
        // Gives the extra reference back. Release returns the count that is left, and the check is
        // a lower bound because others, such as constructed above, still share the shader too.
        EXPECT_GE(shared->Release(), 1u);
    }
    EXPECT_EQ(bound.GetPixelShader(), nullptr);
    // The bound word is not the caller's to set.
    bound.SetWord(kShadersBoundWord, 0);
    // SetWord ignores this word, so it keeps the 1 from BindShaders(true). Otherwise a caller
    // could make the state skip or repeat a bind.
    EXPECT_EQ(bound.GetWord(kShadersBoundWord), 1u);
}

TEST_F(RenderStateTest, VersionSupportFollowsTheDeviceCaps) {
    auto config = platform::gfx::headless::GetAdapterConfig();
    config.pixelShaderVersion = D3DPS_VERSION(1, 4);
    config.vertexShaderVersion = D3DVS_VERSION(2, 0);
    // The configuration has to be in place before MakeDevice, so that the new device reports the
    // lowered versions.
    platform::gfx::headless::SetAdapterConfig(config);
    MakeDevice();
    const CRenderState state(m_device.Get());
    // A token holds the kind in its high half, then a byte each for major and minor version. With
    // pixel limit 1.4, 0xFFFF0104 passes and 0xFFFF0105 does not; with vertex limit 2.0,
    // 0xFFFE0103 passes although its minor digit is higher, since the major counts first. An
    // unknown kind such as 0x1234 passes only with version 0.0.
    const struct {
        std::uint32_t token;
        bool supported;
    } cases[] = {
        {0xFFFF0101, true}, {0xFFFF0104, true}, {0xFFFF0105, false}, {0xFFFF0200, false},
        {0xFFFF0000, true}, {0xFFFE0200, true}, {0xFFFE0201, false}, {0xFFFE0300, false},
        {0xFFFE0103, true}, {0x12340000, true}, {0x12340001, false}, {0x12340100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(state.IsShaderVersionSupported(c.token), c.supported) << std::hex << c.token;
}

TEST_F(RenderStateTest, BytecodeCreatesTheKindOfTheTokenAndKeepsTheStateOnFailure) {
    const std::vector<std::uint8_t> pixel = AssembleBytes(kFlipSource);
    const std::vector<std::uint8_t> vertex = AssembleBytes(kVertexSource);
    ASSERT_FALSE(pixel.empty());
    CRenderState state(m_device.Get());
    // Null code and a zero length are each refused, even when the other argument is usable.
    EXPECT_FALSE(state.CreateShaderFromBytecode(nullptr, 16, 0xFFFF0101, nullptr));
    EXPECT_FALSE(state.CreateShaderFromBytecode(pixel.data(), 0, 0xFFFF0101, nullptr));
    ASSERT_TRUE(
        state.CreateShaderFromBytecode(pixel.data(), static_cast<std::uint32_t>(pixel.size()), 0xFFFF0101, nullptr));
    IDirect3DPixelShader9* first = state.GetPixelShader();
    ASSERT_NE(first, nullptr);

    // Code the device refuses, a kind that is neither, and vertex code under
    // a pixel token leave the pixel shader as it was.
    const std::uint32_t garbage[4] = {0xFFFF0101, 0x12345678, 0x9ABCDEF0, 0};
    EXPECT_FALSE(state.CreateShaderFromBytecode(garbage, sizeof garbage, 0xFFFF0101, nullptr));
    // The code itself is good pixel code; the token argument decides the kind, and 0x1234 names
    // neither.
    EXPECT_FALSE(
        state.CreateShaderFromBytecode(pixel.data(), static_cast<std::uint32_t>(pixel.size()), 0x12340101, nullptr));
    EXPECT_FALSE(
        state.CreateShaderFromBytecode(vertex.data(), static_cast<std::uint32_t>(vertex.size()), 0xFFFF0101, nullptr));
    EXPECT_EQ(state.GetPixelShader(), first);
    EXPECT_EQ(state.GetVertexShader(), nullptr);

    // The vertex kind leaves the pixel shader alone; code off a 4-byte
    // boundary is read as well.
    std::vector<std::uint8_t> shifted(vertex.size() + 1);
    // The vector's storage is aligned for larger types, so starting one byte in guarantees an
    // address off the 4-byte boundary.
    std::memcpy(shifted.data() + 1, vertex.data(), vertex.size());
    EXPECT_TRUE(state.CreateShaderFromBytecode(shifted.data() + 1, static_cast<std::uint32_t>(vertex.size()),
                                               0xFFFE0101, nullptr));
    EXPECT_NE(state.GetVertexShader(), nullptr);
    EXPECT_EQ(state.GetPixelShader(), first);
}

TEST_F(RenderStateTest, CompileWithAnEntryNameFailsAndKeepsTheShader) {
    CRenderState state(m_device.Get());
    ASSERT_TRUE(Assemble(state, kFlipSource, 0xFFFF0101));
    IDirect3DPixelShader9* kept = state.GetPixelShader();
    const char hlsl[] = "float4 main() : COLOR { return 1; }";
    // The length leaves out the terminating zero, hence sizeof less one. The HLSL is well formed;
    // it is the entry name that leads to the failure.
    EXPECT_FALSE(state.CompileShader(hlsl, sizeof hlsl - 1, u"main", nullptr, 0xFFFF0200));
    // 31 characters fit the entry buffer, 32 are refused before the compiler.
    EXPECT_FALSE(state.CompileShader(hlsl, sizeof hlsl - 1, u"abcdefghijklmnopqrstuvwxyz01234", nullptr, 0xFFFF0200));
    EXPECT_FALSE(state.CompileShader(hlsl, sizeof hlsl - 1, u"abcdefghijklmnopqrstuvwxyz012345", nullptr, 0xFFFF0200));
    EXPECT_FALSE(state.CompileShader("not assembly", 12, nullptr, nullptr, 0xFFFF0101));
    EXPECT_EQ(state.GetPixelShader(), kept);
}

TEST(ShaderProfile, TokensNameKindAndVersion) {
    // The high half gives the first letter: 0xFFFE v, 0xFFFF p, anything else x. Major and minor
    // follow as single hex digits, so 0x00010A0B becomes xs_a_b. Version 0.0 is written as 2_0,
    // but only when both parts are zero: 0xFFFF000F stays ps_0_f.
    const struct {
        std::uint32_t token;
        const char* profile;
    } cases[] = {
        {0xFFFE0000, "vs_2_0"}, {0xFFFF0000, "ps_2_0"}, {0xFFFE0101, "vs_1_1"}, {0xFFFF0300, "ps_3_0"},
        {0xFFFF0104, "ps_1_4"}, {0x00010A0B, "xs_a_b"}, {0xFFFF000F, "ps_0_f"},
    };
    for (const auto& c : cases) {
        // Six characters and the terminating zero, the exact size of a profile such as ps_2_0.
        char profile[7];
        BuildShaderProfile(c.token, profile);
        EXPECT_STREQ(profile, c.profile) << std::hex << c.token;
    }
    // A digit of 16 or more ends the text there.
    char profile[7];
    BuildShaderProfile(0xFFFF1000, profile);
    // Major 0x10 is 16, which has no single hex digit, so a zero byte takes its place while the
    // rest is still written. Comparing all 7 bytes checks the part behind that zero, which a
    // string comparison would never reach.
    EXPECT_EQ(std::memcmp(profile, "ps_\0_0", 7), 0);
}

// Counts the calls and serves named texts from memory.
class RecordingInclude : public ID3DXInclude {
public:
    // Records the request before searching, so names also lists files that were not found. The
    // returned pointer leads into the stored text and is not a copy: files must not change while
    // anything is open, and Close has nothing to free.
    HRESULT Open(std::uint32_t type, const char* name, const void*, const void** data, std::uint32_t* bytes) override {
        types.push_back(type);
        names.push_back(name);
        for (const auto& [fileName, text] : files) {
            if (fileName == name) {
                *data = text.data();
                *bytes = static_cast<std::uint32_t>(text.size());
                ++open;
                return S_OK;
            }
        }
        // The open count is untouched here, since a failed Open is not followed by a Close.
        return E_FAIL;
    }
    HRESULT Close(const void*) override {
        --open;
        return S_OK;
    }
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::uint32_t> types;
    std::vector<std::string> names;
    // Successful opens not yet closed; back at 0 after a load, it shows that each one was paired
    // with a Close.
    int open = 0;
};

TEST_F(RenderStateTest, FilesLoadThroughTheIncludeHandler) {
    RecordingInclude include;
    include.files = {{"flip.psh", "ps_1_1\n#include \"body.inc\"\n"},
                     {"body.inc", "tex t0\nmul r0, t0, v0\nmov r0.rgb, 1-r0\n"}};
    const std::vector<std::uint8_t> code = AssembleBytes(kFlipSource);
    // Built from a range, the string keeps the zero bytes inside the compiled code.
    include.files.emplace_back("flip.pso", std::string(code.begin(), code.end()));

    CRenderState state(m_device.Get());
    // An empty entry name assembles, the same handler serving the include.
    EXPECT_TRUE(state.LoadShaderFromFile(u"flip.psh", u"", &include, 0xFFFF0101));
    EXPECT_NE(state.GetPixelShader(), nullptr);
    // One request for the shader file itself, then one for the body.inc it includes.
    ASSERT_EQ(include.names.size(), 2u);
    EXPECT_EQ(include.names[1], "body.inc");
    EXPECT_EQ(include.types[0], static_cast<std::uint32_t>(D3DXINC_LOCAL));
    EXPECT_EQ(include.open, 0);

    // A null entry name reads compiled code.
    state.SetPixelShader(nullptr, nullptr);
    EXPECT_TRUE(state.LoadShaderFromFile(u"flip.pso", nullptr, &include, 0xFFFF0101));
    EXPECT_NE(state.GetPixelShader(), nullptr);
    EXPECT_EQ(include.open, 0);

    // HLSL, a missing file and a path too long for the 260-byte buffer fail.
    IDirect3DPixelShader9* kept = state.GetPixelShader();
    EXPECT_FALSE(state.LoadShaderFromFile(u"flip.psh", u"main", &include, 0xFFFF0200));
    EXPECT_FALSE(state.LoadShaderFromFile(u"none.psh", u"", &include, 0xFFFF0101));
    // Taken after the missing file, whose request was recorded too. An unchanged count below shows
    // that the long path is refused before the handler is asked: 260 characters need 261 bytes
    // with the terminator.
    const std::size_t opens = include.names.size();
    EXPECT_FALSE(state.LoadShaderFromFile(std::u16string(260, u'a').c_str(), u"", &include, 0xFFFF0101));
    EXPECT_EQ(include.names.size(), opens);
    EXPECT_EQ(state.GetPixelShader(), kept);
    EXPECT_EQ(include.open, 0);
}

TEST_F(RenderStateTest, FilesLoadFromDiskWithoutAHandler) {
    const std::filesystem::path dir = testcommon::ProcessTempDir("render_state_");
    // The current directory belongs to the whole process, so it is saved here and restored at the
    // end. The checks in between are EXPECTs, which do not return early; a failing ASSERT would
    // skip the restore and leave later tests in the temporary directory.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the load below.
        std::ofstream(dir / "flip.psh") << kFlipSource;
        const std::vector<std::uint8_t> code = AssembleBytes(kFlipSource);
        // Binary mode matters on Windows, where text mode would write each 0x0A byte of the code
        // as two bytes.
        std::ofstream(dir / "flip.pso", std::ios::binary)
            .write(reinterpret_cast<const char*>(code.data()), static_cast<std::streamsize>(code.size()));
    }
    CRenderState state(m_device.Get());
    EXPECT_TRUE(state.LoadShaderFromFile(u"flip.psh", u"", nullptr, 0xFFFF0101));
    CRenderState fromCode(m_device.Get());
    EXPECT_TRUE(fromCode.LoadShaderFromFile(u"flip.pso", nullptr, nullptr, 0xFFFF0101));
    EXPECT_NE(fromCode.GetPixelShader(), nullptr);
    // Names the handler refuses.
    EXPECT_FALSE(fromCode.LoadShaderFromFile((dir / "flip.pso").u16string().c_str(), nullptr, nullptr, 0xFFFF0101));
    EXPECT_FALSE(fromCode.LoadShaderFromFile(u"missing.pso", nullptr, nullptr, 0xFFFF0101));
    std::filesystem::current_path(before);
}

} // namespace
