#pragma once
// CRenderState: the shaders, constant tables and state words one drawn object
// carries. Bodies: render_state.cpp (record, shaders, compile and file
// loading); colour filters from the built-in pack: color_filter.h.
//
// Every operation answers false on failure and leaves what the failing step
// would have replaced in place; none throws.

#include <cstddef>
#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_shader.h"

// A constant table with the device its defaults are written to.
struct ShaderConstantTable {
    IDirect3DDevice9* device = nullptr;
    platform::com::ComPtr<ID3DXConstantTable> table;
};

// The state words, in record order.
enum RenderStateWord : std::size_t {
    kMagFilterWord = 0,
    kMinFilterWord = 1,
    kColorOpWord = 2,
    kAlphaOpWord = 3,
    kSrcBlendWord = 4,
    kDestBlendWord = 5,
    kBlendOpWord = 6,
    kZFuncWord = 7,
    kZEnableWord = 8,
    kShadersBoundWord = 9,
    kRenderStateWordCount = 10,
};

// Kinds in the high 16 bits of a shader version token.
inline constexpr std::uint32_t kVertexShaderKind = 0xFFFE;
inline constexpr std::uint32_t kPixelShaderKind = 0xFFFF;

class CRenderState {
public:
    // The device is borrowed: it must outlive the state.
    explicit CRenderState(IDirect3DDevice9* device);
    // Same as a fresh state on the other's device followed by operator=.
    CRenderState(const CRenderState& other);
    ~CRenderState();

    // Shares the other's shaders and tables and copies words 0-8 and the
    // filter colour; the shaders-bound word belongs to this object and stays.
    CRenderState& operator=(const CRenderState& other);

    // Takes over the caller's references; (null, null) empties that kind. A
    // new pixel shader drops the filter colour of the old one.
    void SetVertexShader(IDirect3DVertexShader9* shader, ID3DXConstantTable* table);
    void SetPixelShader(IDirect3DPixelShader9* shader, ID3DXConstantTable* table);
    // The colour a colour-filter pixel shader reads from its register. Other
    // shaders and other filtered objects write that register too, so it is
    // uploaded again every time the shaders are bound.
    void SetPixelShaderColor(std::uint32_t reg, const float (&colour)[4]);

    // Sets (on) or clears (off) this state's shaders on the device; a second
    // bind or an unbind of an unbound state touches nothing. Always true.
    bool BindShaders(bool on);

    bool IsShaderVersionSupported(std::uint32_t versionToken) const;

    // Creates the shader of the token's kind from compiled code. The table
    // (may be null: the code's own table is read) is taken over in every
    // case, and released when the creation fails.
    bool CreateShaderFromBytecode(const void* code, std::uint32_t size, std::uint32_t versionToken,
                                  ID3DXConstantTable* table);
    // An entry name compiles HLSL (not available here: false); null
    // assembles. Names longer than 31 ANSI bytes are refused.
    bool CompileShader(const char* source, std::uint32_t length, const char16_t* entryName, ID3DXInclude* include,
                       std::uint32_t versionToken);
    // Reads the file through the include handler (null: a CShaderInclude).
    // Entry name null: the file is compiled code; empty: shader assembly;
    // else HLSL. Paths longer than 259 ANSI bytes are refused.
    bool LoadShaderFromFile(const char16_t* path, const char16_t* entryName, ID3DXInclude* include,
                            std::uint32_t versionToken);

    IDirect3DDevice9* GetDevice() const { return m_device; }
    IDirect3DVertexShader9* GetVertexShader() const { return m_vertexShader.Get(); }
    IDirect3DPixelShader9* GetPixelShader() const { return m_pixelShader.Get(); }
    const ShaderConstantTable& GetVertexShaderTable() const { return m_vertexShaderTable; }
    const ShaderConstantTable& GetPixelShaderTable() const { return m_pixelShaderTable; }

    std::uint32_t GetWord(RenderStateWord word) const { return m_words[word]; }
    // Words 0-8; the shaders-bound word is kept by BindShaders alone.
    void SetWord(RenderStateWord word, std::uint32_t value) {
        if (word < kShadersBoundWord)
            m_words[word] = value;
    }

private:
    IDirect3DDevice9* m_device;
    platform::com::ComPtr<IDirect3DVertexShader9> m_vertexShader;
    platform::com::ComPtr<IDirect3DPixelShader9> m_pixelShader;
    ShaderConstantTable m_vertexShaderTable;
    ShaderConstantTable m_pixelShaderTable;
    std::uint32_t m_words[kRenderStateWordCount];
    std::uint32_t m_colorRegister = kNoColorRegister;
    float m_color[4] = {};

    static constexpr std::uint32_t kNoColorRegister = 0xFFFFFFFFu;
};

// The compile profile of a version token: "vs_2_0", "ps_3_0" ..., 'x' for
// another kind, version 0.0 taken as 2.0, a digit of 16 or more written as NUL.
void BuildShaderProfile(std::uint32_t versionToken, char (&profile)[7]);
