#pragma once
// The exception of every DirectX wrapper (graphics device, sound device,
// DirectInput): the code is the failure's HRESULT, the second code 0, and the
// message the caller's text or the kind's default text.

#include <cstdint>

#include <iterator>

#include "core/errors/exception.h"

class directx_exception : public IException {
public:
    // Kinds 0-15; any other kind takes the text "UnknownInitializeError".
    directx_exception(std::uint32_t kind, std::uint32_t code, const char16_t* text = nullptr);

    static const char16_t* DefaultText(std::uint32_t kind);
};
