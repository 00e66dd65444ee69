// D3DXAssembleShader over the preprocessor and line assembler, and the HLSL
// entry that is not available here.

#include "platform/gfx/d3dx/d3dx_shader.h"

#include <cstring>
#include <new>

#include "platform/gfx/d3dx/shader_assembler.h"

namespace {

HRESULT BufferFrom(const void* data, std::size_t size, ID3DXBuffer** out) {
    if (size > UINT32_MAX)
        return E_OUTOFMEMORY;
    const HRESULT hr = D3DXCreateBuffer(static_cast<std::uint32_t>(size), out);
    if (SUCCEEDED(hr) && size != 0)
        std::memcpy((*out)->GetBufferPointer(), data, size);
    return hr;
}

HRESULT ErrorText(const platform::gfx::shader_asm::ErrorList& errors, ID3DXBuffer** out) {
    if (out == nullptr)
        return S_OK;
    const std::string text = errors.Text();
    return BufferFrom(text.c_str(), text.size() + 1, out);
}

} // namespace

HRESULT D3DXAssembleShader(const char* source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                           DWORD /*flags*/, ID3DXBuffer** shader, ID3DXBuffer** errors) {
    using namespace platform::gfx::shader_asm;
    if (shader != nullptr)
        *shader = nullptr;
    if (errors != nullptr)
        *errors = nullptr;
    if (source == nullptr || shader == nullptr)
        return D3DERR_INVALIDCALL;
    // Caller macros are not supported; an empty list defines nothing.
    if (defines != nullptr && defines[0].Name != nullptr)
        return D3DERR_INVALIDCALL;
    try {
        ErrorList list;
        std::vector<SourceLine> lines;
        std::vector<std::uint32_t> code;
        // The lines that did read are assembled even after a preprocessor
        // error, so one pass reports every bad line.
        const bool read = Preprocess(std::string_view(source, length), include, lines, list);
        const bool assembled = Assemble(lines, code, list);
        if (!read || !assembled) {
            const HRESULT hr = ErrorText(list, errors);
            return FAILED(hr) ? hr : D3DXERR_INVALIDDATA;
        }
        std::vector<unsigned char> bytes(code.size() * 4);
        for (std::size_t i = 0; i < code.size(); ++i) {
            for (int b = 0; b < 4; ++b)
                bytes[i * 4 + b] = static_cast<unsigned char>(code[i] >> (8 * b));
        }
        return BufferFrom(bytes.data(), bytes.size(), shader);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT D3DXCompileShader(const char* /*source*/, UINT /*length*/, const D3DXMACRO* /*defines*/,
                          ID3DXInclude* /*include*/, const char* /*functionName*/, const char* /*profile*/,
                          DWORD /*flags*/, ID3DXBuffer** shader, ID3DXBuffer** errors,
                          ID3DXConstantTable** constantTable) {
    if (shader != nullptr)
        *shader = nullptr;
    if (errors != nullptr)
        *errors = nullptr;
    if (constantTable != nullptr)
        *constantTable = nullptr;
    return E_NOTIMPL;
}
