#pragma once
// The include-handler interface through which shader sources pull in their
// include files: Open hands out a buffer with the file's bytes, Close frees it.

#include <cstdint>

#include "platform/com/hresult.h"

enum D3DXINCLUDE_TYPE : std::uint32_t {
    D3DXINC_LOCAL = 0,
    D3DXINC_SYSTEM = 1,
};

class ID3DXInclude {
public:
    virtual HRESULT Open(std::uint32_t includeType, const char* fileName, const void* parentData, const void** data,
                         std::uint32_t* bytes) = 0;
    virtual HRESULT Close(const void* data) = 0;

protected:
    ~ID3DXInclude() = default;
};
