// CRenderState: the record, shader creation, compilation and file loading.

#include "graphics/resources/render_state.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graphics/device/graphics_helpers.h"

#include "core/system/ansi_text.h"
#include "graphics/resources/shader_include.h"

using platform::com::ComPtr;

namespace {

// Entries follow the order of RenderStateWord: index 7 is the z comparison D3DCMP_LESSEQUAL, index
// 8 the z-enable word 1, and index 9 the shaders-bound word 0, so a fresh state counts as unbound.
// A word added to the enum needs its default at the same position here.
constexpr std::uint32_t kDefaultWords[kRenderStateWordCount] = {D3DTEXF_POINT,
                                                                D3DTEXF_POINT,
                                                                D3DTOP_MODULATE,
                                                                D3DTOP_MODULATE,
                                                                D3DBLEND_SRCALPHA,
                                                                D3DBLEND_INVSRCALPHA,
                                                                D3DBLENDOP_ADD,
                                                                D3DCMP_LESSEQUAL,
                                                                1,
                                                                0};

// The device wants the code as aligned tokens; pack and file data need not be.
const DWORD* AlignedCode(const void* code, std::uint32_t size, std::vector<DWORD>& copy) {
    // Code that is already aligned is used in place and copy stays empty. Otherwise the result
    // points into copy, so the caller must keep that vector alive and unchanged while it uses the
    // tokens.
    if (reinterpret_cast<std::uintptr_t>(code) % alignof(DWORD) == 0)
        return static_cast<const DWORD*>(code);
    // Rounds up to whole tokens and fills with zeros: 10 bytes give (10 + 3) / 4 = 3 tokens, whose
    // last 2 bytes stay 0.
    copy.assign((size + 3) / 4, 0);
    std::memcpy(copy.data(), code, size);
    return copy.data();
}

// The narrow buffers of the loaders: longer names are refused rather than cut
// to another file's or function's name.
constexpr std::size_t kEntryNameBytes = 32;
constexpr std::size_t kPathBytes = 260;

} // namespace

// Token 0xFFFE0300 has kind 0xFFFE, major 3 and minor 0, which gives "vs_3_0". Token 0xFFFF0000
// carries no version and becomes "ps_2_0".
void BuildShaderProfile(std::uint32_t versionToken, char (&profile)[7]) {
    // The template is six characters plus the terminating NUL, exactly the seven bytes of profile.
    // Only positions 0, 3 and 5 are overwritten afterwards.
    std::memcpy(profile, "xs_0_0", sizeof profile);
    const std::uint32_t kind = versionToken >> 16;
    if (kind == kVertexShaderKind)
        profile[0] = 'v';
    else if (kind == kPixelShaderKind)
        profile[0] = 'p';
    std::uint32_t major = (versionToken >> 8) & 0xFF;
    const std::uint32_t minor = versionToken & 0xFF;
    if (major == 0 && minor == 0)
        major = 2;
    profile[3] = static_cast<char>(HexDigit(major));
    profile[5] = static_cast<char>(HexDigit(minor));
}

CRenderState::CRenderState(IDirect3DDevice9* device) : m_device(device) {
    m_vertexShaderTable.device = device;
    m_pixelShaderTable.device = device;
    std::memcpy(m_words, kDefaultWords, sizeof m_words);
}

// Delegating first matters because operator= skips the shaders-bound word: the fresh state has
// already set it to 0, so a copy of a bound state starts out unbound.
CRenderState::CRenderState(const CRenderState& other) : CRenderState(other.m_device) {
    *this = other;
}

CRenderState::~CRenderState() {
    m_pixelShaderTable.table.Reset();
    m_vertexShaderTable.table.Reset();
    m_pixelShader.Reset();
    m_vertexShader.Reset();
}

CRenderState& CRenderState::operator=(const CRenderState& other) {
    if (this == &other)
        return *this;
    m_device = other.m_device;
    m_vertexShader = other.m_vertexShader;
    m_pixelShader = other.m_pixelShader;
    m_vertexShaderTable = other.m_vertexShaderTable;
    m_pixelShaderTable = other.m_pixelShaderTable;
    // Copies the words below index 9 only. This relies on kShadersBoundWord standing after every
    // word that should travel with an assignment.
    std::memcpy(m_words, other.m_words, sizeof(std::uint32_t) * kShadersBoundWord);
    m_colorRegister = other.m_colorRegister;
    std::memcpy(m_color, other.m_color, sizeof m_color);
    return *this;
}

// Shader and table are replaced together, so the defaults written by BindShaders belong to the
// shader being set. Pass references the caller owns and does not release afterwards.
void CRenderState::SetVertexShader(IDirect3DVertexShader9* shader, ID3DXConstantTable* table) {
    m_vertexShaderTable.table = ComPtr<ID3DXConstantTable>::Attach(table);
    m_vertexShader = ComPtr<IDirect3DVertexShader9>::Attach(shader);
}

void CRenderState::SetPixelShader(IDirect3DPixelShader9* shader, ID3DXConstantTable* table) {
    m_pixelShaderTable.table = ComPtr<ID3DXConstantTable>::Attach(table);
    m_pixelShader = ComPtr<IDirect3DPixelShader9>::Attach(shader);
    // Because the register is forgotten here, SetPixelShaderColor has to be called after
    // SetPixelShader, not before it.
    m_colorRegister = kNoColorRegister;
}

void CRenderState::SetPixelShaderColor(std::uint32_t reg, const float (&colour)[4]) {
    m_colorRegister = reg;
    std::memcpy(m_color, colour, sizeof m_color);
}

// The bound word records what this object last did on the device, so only a change from 0 to 1 or
// from 1 to 0 leads to device calls.
bool CRenderState::BindShaders(bool on) {
    if (on && m_words[kShadersBoundWord] == 0) {
        if (m_vertexShader) {
            m_device->SetVertexShader(m_vertexShader.Get());
            // Constant registers belong to the device and are shared by all shaders, so the
            // table's defaults are written again at each bind.
            if (m_vertexShaderTable.table)
                m_vertexShaderTable.table->SetDefaults(m_vertexShaderTable.device);
        }
        if (m_pixelShader) {
            m_device->SetPixelShader(m_pixelShader.Get());
            if (m_pixelShaderTable.table)
                m_pixelShaderTable.table->SetDefaults(m_pixelShaderTable.device);
            // The colour goes up after SetDefaults, so a default for the same register cannot
            // overwrite it. The count 1 is one register of four floats, the size of m_color.
            if (m_colorRegister != kNoColorRegister)
                m_device->SetPixelShaderConstantF(m_colorRegister, m_color, 1);
        }
    } else if (!on && m_words[kShadersBoundWord] != 0) {
        // Only a kind this state holds is cleared; a state without a vertex shader leaves the
        // device's vertex shader as it is.
        if (m_vertexShader)
            m_device->SetVertexShader(nullptr);
        if (m_pixelShader)
            m_device->SetPixelShader(nullptr);
    }
    m_words[kShadersBoundWord] = on ? 1 : 0;
    return true;
}

bool CRenderState::IsShaderVersionSupported(std::uint32_t versionToken) const {
    // For a token of neither kind this stays 0, the device is not asked, and only version 0.0
    // passes the comparison below.
    std::uint32_t supported = 0;
    const std::uint32_t kind = versionToken >> 16;
    if (kind == kVertexShaderKind || kind == kPixelShaderKind) {
        D3DCAPS9 caps{};
        if (m_device == nullptr || FAILED(m_device->GetDeviceCaps(&caps)))
            return false;
        supported = kind == kVertexShaderKind ? caps.VertexShaderVersion : caps.PixelShaderVersion;
    }
    const std::uint32_t major = (versionToken >> 8) & 0xFF, minor = versionToken & 0xFF;
    const std::uint32_t supportedMajor = (supported >> 8) & 0xFF, supportedMinor = supported & 0xFF;
    // The minor version counts only when the majors are equal. On a device reporting 2.0, version
    // 1.4 passes because 1 < 2, while 2.1 fails because 1 > 0.
    return major < supportedMajor || (major == supportedMajor && minor <= supportedMinor);
}

bool CRenderState::CreateShaderFromBytecode(const void* code, std::uint32_t size, std::uint32_t versionToken,
                                            ID3DXConstantTable* table) {
    // Ownership is taken before the first check, so each early return releases the table.
    ComPtr<ID3DXConstantTable> ownedTable = ComPtr<ID3DXConstantTable>::Attach(table);
    if (code == nullptr || size == 0 || m_device == nullptr)
        return false;
    // Declared at function level because tokens may point into it until the shader has been
    // created.
    std::vector<DWORD> copy;
    const DWORD* tokens = AlignedCode(code, size, copy);
    // The result is not checked: if no table can be read, ownedTable stays null and the shader is
    // still created without one.
    if (!ownedTable)
        D3DXGetShaderConstantTable(tokens, size, ownedTable.ReleaseAndGetAddressOf());
    const std::uint32_t kind = versionToken >> 16;
    if (kind == kVertexShaderKind) {
        IDirect3DVertexShader9* shader = nullptr;
        if (FAILED(m_device->CreateVertexShader(tokens, size, &shader)) || shader == nullptr)
            return false;
        if (ownedTable)
            ownedTable->SetDefaults(m_device);
        // Reached only once the device has made the shader, so a failure above leaves the current
        // shader and table in place. Detach passes the table's reference on without releasing it.
        SetVertexShader(shader, ownedTable.Detach());
        return true;
    }
    if (kind == kPixelShaderKind) {
        IDirect3DPixelShader9* shader = nullptr;
        if (FAILED(m_device->CreatePixelShader(tokens, size, &shader)) || shader == nullptr)
            return false;
        if (ownedTable)
            ownedTable->SetDefaults(m_device);
        SetPixelShader(shader, ownedTable.Detach());
        return true;
    }
    return false;
}

bool CRenderState::CompileShader(const char* source, std::uint32_t length, const char16_t* entryName,
                                 ID3DXInclude* include, std::uint32_t versionToken) {
    ComPtr<ID3DXBuffer> code;
    ComPtr<ID3DXConstantTable> table;
    if (entryName != nullptr) {
        char profile[7];
        BuildShaderProfile(versionToken, profile);
        const std::string entry = WideToAnsiString(entryName);
        // The + 1 counts the terminating NUL: 31 bytes need 32 and pass, 32 bytes need 33 and are
        // refused.
        if (entry.size() + 1 > kEntryNameBytes)
            return false;
        if (FAILED(D3DXCompileShader(source, length, nullptr, include, entry.c_str(), profile, 0,
                                     code.ReleaseAndGetAddressOf(), nullptr, table.ReleaseAndGetAddressOf())))
            return false;
    } else if (FAILED(
                   D3DXAssembleShader(source, length, nullptr, include, 0, code.ReleaseAndGetAddressOf(), nullptr))) {
        return false;
    }
    if (!code)
        return false;
    // After assembly the table is null, so CreateShaderFromBytecode tries to read one from the
    // code. The code buffer lives until this call returns.
    return CreateShaderFromBytecode(code->GetBufferPointer(), code->GetBufferSize(), versionToken, table.Detach());
}

bool CRenderState::LoadShaderFromFile(const char16_t* path, const char16_t* entryName, ID3DXInclude* include,
                                      std::uint32_t versionToken) {
    if (path == nullptr)
        return false;
    // Lives for the whole function because the same handler opens the file, resolves its nested
    // includes during compilation and closes it at the end.
    CShaderInclude localInclude;
    if (include == nullptr)
        include = &localInclude;
    const std::string narrowPath = WideToAnsiString(path);
    if (narrowPath.size() + 1 > kPathBytes)
        return false;
    const void* data = nullptr;
    std::uint32_t bytes = 0;
    if (FAILED(include->Open(D3DXINC_LOCAL, narrowPath.c_str(), nullptr, &data, &bytes)))
        return false;
    bool result = false;
    if (entryName != nullptr) {
        // An empty entry name is turned into null here, which is how CompileShader is told to
        // assemble instead of compiling HLSL.
        result = CompileShader(static_cast<const char*>(data), bytes, entryName[0] != 0 ? entryName : nullptr, include,
                               versionToken);
    } else if (data != nullptr && bytes != 0) {
        result = CreateShaderFromBytecode(data, bytes, versionToken, nullptr);
    }
    // Pairs with the successful Open above and comes after the last use of data, which belongs to
    // the include handler. Both outcomes of the shader step pass through here, so do not return
    // early between the two calls.
    include->Close(data);
    return result;
}
