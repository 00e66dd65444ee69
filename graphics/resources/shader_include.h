#pragma once
// CShaderInclude: the include handler that reads shader files from disk for
// the shader loaders and the shader sources' #include lines.

#include <cstdint>

#include "platform/gfx/d3dx_include.h"

class CShaderInclude : public ID3DXInclude {
public:
    // Files larger than this are refused: shader sources and code are small,
    // and a file's size is not trusted to size an allocation.
    static constexpr std::uint64_t kMaxFileSize = 16u << 20;

    // Reads the whole file named relative to the working folder into a new
    // buffer (its size rounded up to 8 bytes, the rest zero). E_POINTER for a
    // null argument; E_INVALIDARG for an absolute name, a ".." component, a
    // name too long or a file that does not open; E_OUTOFMEMORY for a file
    // above kMaxFileSize or a failed allocation; E_FAIL when the size cannot
    // be read or the file ends early. The include type and parent data are
    // not used.
    HRESULT Open(std::uint32_t includeType, const char* fileName, const void* parentData, const void** data,
                 std::uint32_t* bytes) override;
    // Frees a buffer from Open: E_POINTER for null, else S_OK.
    HRESULT Close(const void* data) override;

    virtual ~CShaderInclude() = default;
};
