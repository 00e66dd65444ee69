/*
 * Builds the exception's message: the caller's text if there is one, else the default for the
 * kind.
 */
#include "graphics/device/directx_exception.h"

namespace {

// Indexed by kind, so the order is fixed; an insertion would shift later texts.
const char16_t* const kKindTexts[] = {
    u"DirectXInitializeException",
    u"DrawBaseInitializeException",
    u"Direct3DInfomationInitializeException",
    u"DirectXInfomationInitializeException",
    u"DirectDrawInitializeException",
    u"Direct3DInitializeException",
    u"DirectSoundInitializeException",
    u"DirectInputInitializeException",
    u"DirectShowInitializeException",
    u"DirectXInfomationException",
    u"Direct3DInfomationException",
    u"DirectDrawException",
    u"Direct3DException",
    u"DirectSoundException",
    u"DirectInputException",
    u"DirectShowException",
};

} // namespace

directx_exception::directx_exception(std::uint32_t kind, std::uint32_t code, const char16_t* text)
    : IException(text != nullptr ? text : DefaultText(kind), code, 0) {}

// The bound check covers any unsigned value: 15 gives the last entry, 16 the fallback.
const char16_t* directx_exception::DefaultText(std::uint32_t kind) {
    return kind < std::size(kKindTexts) ? kKindTexts[kind] : u"UnknownInitializeError";
}
