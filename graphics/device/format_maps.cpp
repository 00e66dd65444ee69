/*
 * Converts pixel formats in both directions with two switches, looks up the spelling of a Direct3D
 * format in a table, and swaps the red and blue bytes of a colour. The functions share no mutable
 * state, so calls need no order. Both switches must change together when a format is added, or a
 * format would convert one way only. Values without a case end in 0 or D3DFMT_UNKNOWN, which
 * callers can test as "not supported".
 */
#include "graphics/device/format_maps.h"

#include <iterator>

#include "image/surface/pixel_format.h"

namespace {

struct FormatName {
    std::uint32_t format;
    const char16_t* name;
};

// Pastes the argument onto the enumerator and also turns it into text, so a row's value and its
// spelling cannot drift apart. FORMAT_ROW(A8) becomes { D3DFMT_A8, u"D3DFMT_A8" }.
#define FORMAT_ROW(name)                                                                                               \
    { D3DFMT_##name, u"D3DFMT_" #name }
const FormatName kFormatNames[] = {
    FORMAT_ROW(R8G8B8),
    FORMAT_ROW(A8R8G8B8),
    FORMAT_ROW(X8R8G8B8),
    FORMAT_ROW(R5G6B5),
    FORMAT_ROW(X1R5G5B5),
    FORMAT_ROW(A1R5G5B5),
    FORMAT_ROW(A4R4G4B4),
    FORMAT_ROW(R3G3B2),
    FORMAT_ROW(A8),
    FORMAT_ROW(A8R3G3B2),
    FORMAT_ROW(X4R4G4B4),
    FORMAT_ROW(A2B10G10R10),
    FORMAT_ROW(A8B8G8R8),
    FORMAT_ROW(X8B8G8R8),
    FORMAT_ROW(G16R16),
    FORMAT_ROW(A2R10G10B10),
    FORMAT_ROW(A16B16G16R16),
    FORMAT_ROW(A8P8),
    FORMAT_ROW(P8),
    FORMAT_ROW(L8),
    FORMAT_ROW(A8L8),
    FORMAT_ROW(A4L4),
    FORMAT_ROW(V8U8),
    FORMAT_ROW(L6V5U5),
    FORMAT_ROW(X8L8V8U8),
    FORMAT_ROW(Q8W8V8U8),
    FORMAT_ROW(V16U16),
    FORMAT_ROW(A2W10V10U10),
    FORMAT_ROW(D16_LOCKABLE),
    FORMAT_ROW(D32),
    FORMAT_ROW(D15S1),
    FORMAT_ROW(D24S8),
    FORMAT_ROW(D24X8),
    FORMAT_ROW(D24X4S4),
    FORMAT_ROW(D16),
    FORMAT_ROW(L16),
    FORMAT_ROW(D32F_LOCKABLE),
    FORMAT_ROW(D24FS8),
    FORMAT_ROW(D32_LOCKABLE),
    FORMAT_ROW(S8_LOCKABLE),
    FORMAT_ROW(VERTEXDATA),
    FORMAT_ROW(INDEX16),
    FORMAT_ROW(INDEX32),
    FORMAT_ROW(Q16W16V16U16),
    FORMAT_ROW(R16F),
    FORMAT_ROW(G16R16F),
    FORMAT_ROW(A16B16G16R16F),
    FORMAT_ROW(R32F),
    FORMAT_ROW(G32R32F),
    FORMAT_ROW(A32B32G32R32F),
    FORMAT_ROW(CxV8U8),
    FORMAT_ROW(UYVY),
    FORMAT_ROW(R8G8_B8G8),
    FORMAT_ROW(YUY2),
    FORMAT_ROW(G8R8_G8B8),
    FORMAT_ROW(DXT1),
    FORMAT_ROW(DXT2),
    FORMAT_ROW(DXT3),
    FORMAT_ROW(DXT4),
    FORMAT_ROW(DXT5),
    FORMAT_ROW(MULTI2_ARGB8),
};
#undef FORMAT_ROW

} // namespace

D3DFORMAT PixelFormatToD3DFormat(std::uint32_t pixelFormat) {
    switch (pixelFormat) {
    case PixelFormat::A8:
        return D3DFMT_A8;
    case PixelFormat::R5G6B5:
        return D3DFMT_R5G6B5;
    case PixelFormat::A4R4G4B4:
        return D3DFMT_A4R4G4B4;
    case PixelFormat::B8G8R8: // Direct3D names the channels from the top byte down
        return D3DFMT_R8G8B8;
    case PixelFormat::X8R8G8B8:
        return D3DFMT_X8R8G8B8;
    case PixelFormat::A8R8G8B8:
        return D3DFMT_A8R8G8B8;
    // Two engine codes share one Direct3D format, so the trip back is not exact: X2R10G10B10
    // returns from D3DFormatToPixelFormat as A2R10G10B10.
    case PixelFormat::X2R10G10B10:
    case PixelFormat::A2R10G10B10:
        return D3DFMT_A2R10G10B10;
    default:
        return D3DFMT_UNKNOWN;
    }
}

std::uint32_t D3DFormatToPixelFormat(std::uint32_t format) {
    switch (format) {
    case D3DFMT_A8:
        return PixelFormat::A8;
    case D3DFMT_R5G6B5:
        return PixelFormat::R5G6B5;
    case D3DFMT_A4R4G4B4:
        return PixelFormat::A4R4G4B4;
    case D3DFMT_R8G8B8:
        return PixelFormat::B8G8R8;
    case D3DFMT_X8R8G8B8:
        return PixelFormat::X8R8G8B8;
    case D3DFMT_A8R8G8B8:
        return PixelFormat::A8R8G8B8;
    case D3DFMT_A2R10G10B10:
        return PixelFormat::A2R10G10B10;
    default:
        return 0;
    }
}

const char16_t* D3DFormatName(std::uint32_t format) {
    // A linear search is enough because the order of the rows carries no meaning; a new row can go
    // anywhere.
    for (const FormatName& row : kFormatNames) {
        if (row.format == format)
            return row.name;
    }
    return u"D3DFMT_UNKNOWN";
}

std::uint32_t SwapRedBlue(std::uint32_t color) {
    // Green stays in place while the outer bytes trade positions: 0xFF112233 gives 0x330000 |
    // 0x2200 | 0x11, which is 0x00332211. A caller that needs the alpha must put it back itself.
    return ((color & 0xFFu) << 16) | (color & 0xFF00u) | ((color >> 16) & 0xFFu);
}
