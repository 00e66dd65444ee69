// Fuzz entry points of the shader assembler and the constant-table reader.
#include "tests/fuzz/fuzz_targets.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/d3dx/d3dx_shader.h"

namespace fuzz {
namespace {

// "self" opens the input itself, so includes nest to the limits; "missing"
// fails; any other name opens one instruction.
class SelfInclude final : public ID3DXInclude {
public:
    // Only the pointer and the length are kept, so the input must outlive this object;
    // ShaderAssembleTarget holds both for the whole call.
    SelfInclude(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    HRESULT Open(std::uint32_t, const char* name, const void*, const void** data, std::uint32_t* bytes) override {
        static const char kLine[] = "mov r0, c0\n";
        if (std::strcmp(name, "missing") == 0)
            return E_FAIL;
        // For "self" the caller gets the input's own memory, not a copy. Both possible buffers
        // therefore outlive the include, which is why Close has nothing to free.
        const bool self = std::strcmp(name, "self") == 0;
        *data = self ? static_cast<const void*>(m_data) : kLine;
        *bytes = self ? static_cast<std::uint32_t>(m_size) : sizeof kLine - 1;
        return S_OK;
    }
    HRESULT Close(const void*) override { return S_OK; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace

int ShaderAssembleTarget(const std::uint8_t* data, std::size_t size) {
    SelfInclude include(data, size);
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(reinterpret_cast<const char*>(data), static_cast<UINT>(size), nullptr,
                                          &include, 0, &shader, &errors);
    if (errors != nullptr) {
        const char* text = static_cast<const char*>(errors->GetBufferPointer());
        // Messages may only come with a failure, and the buffer size must count the closing zero:
        // a five-letter text has to report 6 bytes.
        if (SUCCEEDED(hr) || std::strlen(text) + 1 != errors->GetBufferSize())
            __builtin_trap();
        errors->Release();
    }
    if (SUCCEEDED(hr)) {
        ID3DXConstantTable* table = nullptr;
        // Assembled code carries no table.
        if (D3DXGetShaderConstantTable(static_cast<const DWORD*>(shader->GetBufferPointer()), shader->GetBufferSize(),
                                       &table) != S_OK ||
            table != nullptr)
            __builtin_trap();
        shader->Release();
    }
    return 0;
}

int ShaderConstantTableTarget(const std::uint8_t* data, std::size_t size) {
    // The reader takes DWORD-aligned code; its size bounds every read.
    std::vector<DWORD> code((size + 3) / 4, 0);
    // Bytes are packed lowest first whatever the host order: byte 5 lands in word 1, shifted left
    // by 8.
    for (std::size_t i = 0; i < size; ++i)
        code[i / 4] |= static_cast<DWORD>(data[i]) << (8 * (i % 4));
    ID3DXConstantTable* table = nullptr;
    // The size passed on is the true byte count, not the rounded one. With 5 bytes the vector
    // holds two words, and the last three bytes are zero padding outside the stated size.
    const HRESULT hr =
        D3DXGetShaderConstantTable(code.empty() ? nullptr : code.data(), static_cast<UINT>(size), &table);
    // No table is a valid outcome with either result, but a table handed out together with a
    // failure code breaks the contract and traps.
    if (table != nullptr) {
        if (FAILED(hr))
            __builtin_trap();
        table->Release();
    }
    return 0;
}

} // namespace fuzz
