#pragma once
// D3DX shader functions: the assembler, the HLSL entry (not available here),
// constant tables read from the 'CTAB' comment of compiled code.
//
// Assembly errors come back as text lines "line: message" (lines inside an
// included file as "file:line: message") in the error buffer, when one is
// asked for. Results keep the D3DX codes: D3DERR_INVALIDCALL for bad
// arguments, D3DXERR_INVALIDDATA for source or code that cannot be used.

#include <cstdint>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_buffer.h"
#include "platform/gfx/d3dx/d3dx_errors.h"
#include "platform/gfx/d3dx_include.h"

inline constexpr IID IID_ID3DXConstantTable = {
    0x5A1E0103, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x83}};

// A preprocessor definition handed in by the caller; a list ends with a
// record whose name is null.
struct D3DXMACRO {
    const char* Name;
    const char* Definition;
};

// Register sets of a constant table entry.
enum D3DXREGISTER_SET : std::uint16_t {
    D3DXRS_BOOL = 0,
    D3DXRS_INT4 = 1,
    D3DXRS_FLOAT4 = 2,
    D3DXRS_SAMPLER = 3,
};

// The constants of one compiled shader. The table keeps its own copy of the
// defaults, so the code it was read from may go.
class ID3DXConstantTable : public IUnknown {
public:
    // Writes every constant's default through the device's vertex or pixel
    // constant setters (by the shader's kind): float registers 4 floats each,
    // integer registers 4 ints each, boolean registers one BOOL each. The
    // first refused write ends it with the device's answer.
    virtual HRESULT SetDefaults(IDirect3DDevice9* device) = 0;

protected:
    ~ID3DXConstantTable() = default;
};

// Assembles shader assembly (length bytes of source; a NUL ends it early).
// Macros from the caller are not taken: only null or an empty list.
// `#include` goes through `include` (none: the directive fails). The code
// holds no constant table. Flags are accepted and have no effect.
HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                           DWORD flags, ID3DXBuffer** shader, ID3DXBuffer** errors);

// HLSL is not compiled here: always E_NOTIMPL, with every out emptied and no
// error text.
HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* functionName, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, ID3DXConstantTable** constantTable);

// Reads the constant table of `size` bytes of compiled code. Code without a
// table answers S_OK with a null table; a table with an offset or length
// outside its comment answers D3DXERR_INVALIDDATA.
HRESULT D3DXGetShaderConstantTable(const DWORD* code, UINT size, ID3DXConstantTable** constantTable);
