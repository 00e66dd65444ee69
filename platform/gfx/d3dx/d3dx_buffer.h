#pragma once
// ID3DXBuffer: a reference-counted block of bytes that D3DX hands out
// (assembled code, error text, material lists, adjacency).

#include <cstdint>

#include "platform/com/unknown.h"

inline constexpr IID IID_ID3DXBuffer = {0x5A1E0101, 0x6D39, 0x4E90, {0x9A, 0x31, 0x47, 0x46, 0x58, 0x44, 0x39, 0x81}};

class ID3DXBuffer : public IUnknown {
public:
    virtual void* GetBufferPointer() = 0;
    virtual std::uint32_t GetBufferSize() = 0;

protected:
    ~ID3DXBuffer() = default;
};

// A zero-filled buffer of `size` bytes; E_OUTOFMEMORY when it cannot be had,
// E_POINTER for a null out.
HRESULT D3DXCreateBuffer(std::uint32_t size, ID3DXBuffer** buffer);
