// The adapter side of the graphics layer: the "d3d9.dll" record, IDirect3D9
// with its modes, format answers and caps, and the headless controls.

#include <algorithm>
#include <cstring>

#include "platform/gfx/internal.h"
#include "platform/window/window.h"

namespace platform::gfx {
namespace detail {

// Answers Direct3D 9 adapter queries from settings that tests can change, and converts pixels
// between each supported format and one 32-bit colour. All mutable state sits in the single object
// returned here, guarded by its lock. The headless functions write that state, and the IDirect3D9
// object copies the configuration out at each query, so a change shows at the next call.
// CreateDevice first consumes a queued result, then checks its arguments and hands over to
// CreateDeviceObject. The lock is a plain std::mutex, so code holding it must not call another
// function that takes it.
Global& G() {
    static Global* global = new Global; // lives to the process's end: devices may outlive statics
    return *global;
}

// CreateDevice passes a temporary as the configuration, so the reference is good only for the
// duration of the call; anything a device needs later has to be copied.
HRESULT CreateDeviceObject(const headless::AdapterConfig& config, platform::window::HWND window, DWORD behaviorFlags,
                           D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);
std::vector<D3DDISPLAYMODE> AdapterModes(const headless::AdapterConfig& config);
D3DCAPS9 BuildCaps(const headless::AdapterConfig& config, UINT adapter);
HRESULT FormatAnswer(const headless::AdapterConfig& config, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type,
                     D3DFORMAT format);

// Zero means the format has no pixel layout here, which includes the depth formats, so a caller
// has to rule out 0 before using it as a stride or divisor. R8G8B8 is tightly packed: 5 pixels
// take 15 bytes before any row padding.
std::uint32_t BytesPerPixel(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A2R10G10B10:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_A4R4G4B4:
        return 2;
    case D3DFMT_A8:
        return 1;
    default:
        return 0;
    }
}

// Other Direct3D depth formats, such as the lockable D16, are answered as unsupported because
// FormatAnswer relies on this list.
bool IsDepthFormat(D3DFORMAT format) {
    return format == D3DFMT_D16 || format == D3DFMT_D24X8 || format == D3DFMT_D24S8 || format == D3DFMT_D32;
}

// Serves both render targets and back buffers: CheckDeviceType and FormatAnswer share it, so
// adding a format here widens both answers.
bool IsTargetFormat(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
}

// R8G8B8 is left out on purpose of this test although ReadPixel and WritePixel handle it;
// FormatAnswer admits it for plain surfaces only.
bool IsTextureFormat(D3DFORMAT format) {
    return IsTargetFormat(format) || format == D3DFMT_R5G6B5 || format == D3DFMT_A4R4G4B4 || format == D3DFMT_A8 ||
           format == D3DFMT_A2R10G10B10;
}

namespace {

// Brings a channel to 8 bits. The input must already be masked to its width, since stray high bits
// would spill into the neighbouring channel when the caller joins the parts.
std::uint32_t Expand(std::uint32_t v, std::uint32_t bits) {
    // Replicates the top bits: 5-bit 31 becomes 255 and 0 stays 0.
    switch (bits) {
    // Multiplying by 17 repeats the four bits: 0xA becomes 0xAA and 15 becomes 255.
    case 4:
        return v * 17;
    case 5:
        return (v << 3) | (v >> 2);
    case 6:
        return (v << 2) | (v >> 4);
    // The one narrowing case: the low two bits are dropped, so 1023 becomes 255 and 514 becomes
    // 128.
    case 10:
        return v >> 2;
    default:
        return v;
    }
}

// Takes a channel in the range 0 to 255. Adding 127 before the division rounds instead of
// truncating: 128 into 5 bits is (128 * 31 + 127) / 255 = 16, and 255 gives exactly 31, so full
// intensity survives.
std::uint32_t Pack(std::uint32_t v8, std::uint32_t bits) {
    // Rounds to the nearest value of the narrower channel.
    const std::uint32_t max = (1u << bits) - 1;
    return (v8 * max + 127) / 255;
}

} // namespace

// Returns the colour as alpha, red, green, blue from the top byte down, whatever the storage
// format. Bytes are assembled one by one, lowest first, so neither the alignment of p nor the byte
// order of the machine matters. The caller must supply as many readable bytes as BytesPerPixel
// reports; an unsupported format yields 0 without touching p.
std::uint32_t ReadPixel(D3DFORMAT format, const std::uint8_t* p) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    // The fourth byte is storage without meaning in this format, so it is ignored and the pixel
    // reads as opaque.
    case D3DFMT_X8R8G8B8:
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | 0xFF000000u;
    case D3DFMT_R8G8B8:
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | 0xFF000000u;
    // Red is the top 5 bits, green the middle 6 and blue the low 5. The word 0xF800 has red 31 and
    // nothing else, and reads as 0xFFFF0000.
    case D3DFMT_R5G6B5: {
        const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
        return 0xFF000000u | Expand(v >> 11, 5) << 16 | Expand((v >> 5) & 63, 6) << 8 | Expand(v & 31, 5);
    }
    case D3DFMT_A4R4G4B4: {
        const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
        return Expand(v >> 12, 4) << 24 | Expand((v >> 8) & 15, 4) << 16 | Expand((v >> 4) & 15, 4) << 8 |
               Expand(v & 15, 4);
    }
    // Only alpha is stored, so red, green and blue read as 0, giving black rather than white.
    case D3DFMT_A8:
        return static_cast<std::uint32_t>(p[0]) << 24;
    case D3DFMT_A2R10G10B10: {
        const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        // Two-bit alpha is spread evenly by 85: 0, 1, 2 and 3 become 0, 85, 170 and 255.
        return ((v >> 30) * 85) << 24 | Expand((v >> 20) & 1023, 10) << 16 | Expand((v >> 10) & 1023, 10) << 8 |
               Expand(v & 1023, 10);
    }
    default:
        return 0;
    }
}

// The inverse of ReadPixel, taking the same colour layout. Narrow formats round each channel, so a
// write followed by a read can change the colour slightly. An unsupported format leaves the
// destination untouched.
void WritePixel(D3DFORMAT format, std::uint8_t* p, std::uint32_t c) {
    const std::uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        // The unused byte is stored as 255, so the same bytes later viewed as A8R8G8B8 are opaque.
        p[3] = static_cast<std::uint8_t>(format == D3DFMT_X8R8G8B8 ? 255 : a);
        break;
    case D3DFMT_R8G8B8:
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        break;
    case D3DFMT_R5G6B5: {
        // Each packed channel fits its field, because Pack cannot exceed the field's maximum for
        // 8-bit input, so the shifted parts can be joined without masking. The word is then stored
        // low byte first, as ReadPixel expects.
        const std::uint32_t v = Pack(r, 5) << 11 | Pack(g, 6) << 5 | Pack(b, 5);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        break;
    }
    case D3DFMT_A4R4G4B4: {
        const std::uint32_t v = Pack(a, 4) << 12 | Pack(r, 4) << 8 | Pack(g, 4) << 4 | Pack(b, 4);
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        break;
    }
    case D3DFMT_A8:
        p[0] = static_cast<std::uint8_t>(a);
        break;
    case D3DFMT_A2R10G10B10: {
        // The colour channels use the same rounding as Pack, with 1023 as the maximum. An 8-bit
        // channel survives the round trip: 128 is stored as 514, and ReadPixel's shift by two
        // gives 128 again. Alpha keeps only four levels.
        const std::uint32_t v =
            Pack(a, 2) << 30 | (r * 1023 + 127) / 255 << 20 | (g * 1023 + 127) / 255 << 10 | (b * 1023 + 127) / 255;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
        break;
    }
    default:
        break;
    }
}

// A configured list replaces the window layer's modes entirely and is returned unfiltered,
// whatever formats it holds. Otherwise the list is built afresh from the window layer and can be
// empty.
std::vector<D3DDISPLAYMODE> AdapterModes(const headless::AdapterConfig& config) {
    if (!config.modes.empty())
        return config.modes;
    std::vector<D3DDISPLAYMODE> modes;
    platform::window::DEVMODEW m{};
    // Enumeration ends at the first index the window layer refuses; the bound of 4096 ends the
    // loop even if it refuses none. Modes of other depths are skipped, so an index in the result
    // need not equal the window layer's index.
    for (std::int32_t i = 0; i < 4096 && platform::window::EnumDisplaySettingsW(i, &m); ++i)
        if (m.dmBitsPerPel == 32)
            modes.push_back({m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, D3DFMT_X8R8G8B8});
    return modes;
}

// Decides format support for CheckDeviceFormat and CheckDepthStencilMatch. An installed callback
// replaces every rule below, including the one on the adapter format.
HRESULT FormatAnswer(const headless::AdapterConfig& config, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type,
                     D3DFORMAT format) {
    if (config.checkDeviceFormat)
        return config.checkDeviceFormat(adapterFormat, usage, type, format);
    if (adapterFormat != D3DFMT_X8R8G8B8)
        return D3DERR_NOTAVAILABLE;
    // Depth usage is tested before render target usage, so a request carrying both flags is judged
    // as depth only. Usage bits other than these two do not affect the answer.
    if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0)
        return type == D3DRTYPE_SURFACE && IsDepthFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_RENDERTARGET) != 0)
        return (type == D3DRTYPE_SURFACE || type == D3DRTYPE_TEXTURE) && IsTargetFormat(format) ? D3D_OK
                                                                                                : D3DERR_NOTAVAILABLE;
    if (type == D3DRTYPE_TEXTURE)
        return IsTextureFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (type == D3DRTYPE_SURFACE)
        return IsTextureFormat(format) || format == D3DFMT_R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3DERR_NOTAVAILABLE;
}

// Builds the capabilities from fixed values plus the configurable limits. The structure starts
// zeroed, so a field not assigned here reports no support. The adapter number changes only the two
// ordinal fields.
D3DCAPS9 BuildCaps(const headless::AdapterConfig& config, UINT adapter) {
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.AdapterOrdinal = adapter;
    c.Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_CANAUTOGENMIPMAP;
    c.Caps3 = D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY |
                D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
                D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                          D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_BLENDOP;
    c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_COLORPERSPECTIVE;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
    c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                  D3DPSHADECAPS_FOGGOURAUD;
    c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
    // These two flags are restrictions, not abilities: setting them tells the caller that texture
    // sizes must be powers of two, or square.
    if (config.pow2)
        c.TextureCaps |= D3DPTEXTURECAPS_POW2;
    if (config.squareOnly)
        c.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    c.TextureFilterCaps = config.textureFilterCaps;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_INDEPENDENTUV;
    c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
    c.MaxTextureWidth = config.maxTextureWidth;
    c.MaxTextureHeight = config.maxTextureHeight;
    c.MaxTextureRepeat = 8192;
    // Using the larger side means the ratio adds no limit of its own: with a maximum of 2048 by
    // 1024 it is 2048, which even a 2048 by 1 texture meets.
    c.MaxTextureAspectRatio = std::max(config.maxTextureWidth, config.maxTextureHeight);
    c.MaxAnisotropy = 1;
    c.MaxVertexW = 1e10f;
    c.GuardBandLeft = c.GuardBandTop = -kGuardBand;
    c.GuardBandRight = c.GuardBandBottom = kGuardBand;
    c.FVFCaps = 8;
    c.TextureOpCaps = 0xFFFF; // DISABLE to BLENDCURRENTALPHA
    c.MaxTextureBlendStages = config.maxTextureBlendStages;
    c.MaxSimultaneousTextures = config.maxSimultaneousTextures;
    c.VertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                             D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
    c.MaxActiveLights = 8;
    c.MaxVertexBlendMatrices = 1;
    c.MaxPointSize = 1.0f;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = config.maxStreams;
    c.MaxStreamStride = 508;
    c.VertexShaderVersion = config.vertexShaderVersion;
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = config.pixelShaderVersion;
    c.PixelShader1xMaxValue = 1.0f;
    c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
    // Each adapter is reported as the master of its own group of one, so no adapter appears as a
    // second head of another.
    c.MasterAdapterOrdinal = adapter;
    c.NumberOfAdaptersInGroup = 1;
    c.NumSimultaneousRTs = 1;
    c.StretchRectFilterCaps = config.stretchRectFilterCaps;
    c.VS20Caps = {0, 24, 32, 4};
    c.PS20Caps = {0, 24, 32, 4, 512};
    // Direct3D keeps the shader version in the low word, major number in the high byte, under a
    // marker in the high word. Masking lets 0xFFFF0300 compare as 0x0300, whereas the unmasked
    // value would pass for every model. The vertex version is masked and tested separately below,
    // so the two may differ.
    const bool model3 = (config.pixelShaderVersion & 0xFFFF) >= 0x0300;
    c.MaxVShaderInstructionsExecuted = 65535;
    c.MaxPShaderInstructionsExecuted = model3 ? 65535 : 0;
    c.MaxVertexShader30InstructionSlots = (config.vertexShaderVersion & 0xFFFF) >= 0x0300 ? 512 : 0;
    c.MaxPixelShader30InstructionSlots = model3 ? 512 : 0;
    return c;
}

} // namespace detail

namespace {

using detail::G;

// Holds no adapter state beyond its reference count, so several of these objects give the same
// answers. Queries check the adapter number before the device type, and only the HAL type is
// served.
class Direct3D9 final : public IDirect3D9 {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return platform::com::AnswerInterface(object, iid == IID_IUnknown || iid == IID_IDirect3D9,
                                              static_cast<IDirect3D9*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    UINT GetAdapterCount() override { return Config().adapterCount; }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
        if (!Valid(adapter) || id == nullptr)
            return D3DERR_INVALIDCALL;
        // Clearing first leaves the fields not set below, such as the vendor and device numbers,
        // at zero instead of whatever the caller's memory held.
        std::memset(id, 0, sizeof *id);
        std::strcpy(id->Driver, "swd3d9.so");
        std::strcpy(id->Description, "Software Direct3D 9 adapter");
        std::strcpy(id->DeviceName, "\\\\.\\DISPLAY1");
        // Each half packs two 16-bit numbers, so the version reads as 9.0.1.1.
        id->DriverVersion.HighPart = (9 << 16) | 0;
        id->DriverVersion.LowPart = (1 << 16) | 1;
        // The adapter number is part of the identifier, so callers that compare identifiers can
        // tell adapters apart even though their names are equal.
        id->DeviceIdentifier = {0x5A1E0100, 0, static_cast<std::uint16_t>(adapter & 0xFFFF), {0, 0, 0, 0, 0, 0, 0, 0}};
        return D3D_OK;
    }

    // The return type has no room for an error code, so a bad adapter and an unsupported format
    // both count as 0 modes.
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
        if (!Valid(adapter) || format != D3DFMT_X8R8G8B8)
            return 0;
        return static_cast<UINT>(detail::AdapterModes(Config()).size());
    }

    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override {
        if (!Valid(adapter) || out == nullptr)
            return D3DERR_INVALIDCALL;
        if (format != D3DFMT_X8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        // The list is rebuilt at each call, so a mode number obtained from GetAdapterModeCount
        // holds only while the configuration and the window layer's modes stay the same. Valid
        // numbers run from 0 to the count minus one.
        const auto modes = detail::AdapterModes(Config());
        if (mode >= modes.size())
            return D3DERR_INVALIDCALL;
        *out = modes[mode];
        return D3D_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override {
        if (!Valid(adapter) || out == nullptr)
            return D3DERR_INVALIDCALL;
        platform::window::DEVMODEW m{};
        // The current mode comes from the window layer, not from the configured mode list, and is
        // the same for every adapter. If none is reported, a fixed 1920 by 1080 mode at 60 Hz
        // keeps the call succeeding.
        if (platform::window::EnumDisplaySettingsW(platform::window::ENUM_CURRENT_SETTINGS, &m))
            *out = {m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, D3DFMT_X8R8G8B8};
        else
            *out = {1920, 1080, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }

    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat,
                            BOOL windowed) override {
        if (!Valid(adapter))
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        const auto config = Config();
        // The callback runs on a copy with the lock already released, so it may itself call the
        // headless functions without deadlock.
        if (config.checkDeviceType)
            return config.checkDeviceType(adapterFormat, backBufferFormat, windowed);
        if (adapterFormat != D3DFMT_X8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        // In windowed mode an unknown back buffer format means the display's own format, so it is
        // accepted. In full screen it falls through to the target test and is refused.
        if (windowed && backBufferFormat == D3DFMT_UNKNOWN)
            return D3D_OK;
        return detail::IsTargetFormat(backBufferFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }

    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
        if (!Valid(adapter))
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        return detail::FormatAnswer(Config(), adapterFormat, usage, resourceType, format);
    }

    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD* qualityLevels) override {
        if (!Valid(adapter))
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL || multiSample != D3DMULTISAMPLE_NONE)
            return D3DERR_NOTAVAILABLE;
        // The level count is optional and is written only on success. One level is reported
        // because only the mode without multisampling is offered.
        if (qualityLevels != nullptr)
            *qualityLevels = 1;
        return D3D_OK;
    }

    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT,
                                   D3DFORMAT depthFormat) override {
        if (!Valid(adapter))
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        // The render target format plays no part: the pair matches whenever the depth format is
        // usable with the adapter format. A configured format callback therefore decides this
        // answer too.
        return detail::FormatAnswer(Config(), adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat);
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        if (!Valid(adapter) || caps == nullptr)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        *caps = detail::BuildCaps(Config(), adapter);
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, platform::window::HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
        // Cleared before any check, so a caller that ignores the result of an early failure does
        // not keep a stale pointer.
        if (device != nullptr)
            *device = nullptr;
        HRESULT injected = S_OK;
        {
            // The attempt is recorded and one queued result taken before the arguments are
            // checked, so even a rejected call counts. The inner scope releases the lock before
            // Valid and Config take it again; holding it longer would deadlock.
            std::lock_guard<std::mutex> guard(G().lock);
            G().flagsTried.push_back(behaviorFlags);
            if (!G().createResults.empty()) {
                injected = G().createResults.front();
                G().createResults.pop_front();
            }
        }
        // Only a failure code ends the call here. With a failure and then S_OK queued, the first
        // call returns the failure and the second goes on to normal creation. An empty queue
        // behaves like S_OK.
        if (FAILED(injected))
            return injected;
        if (!Valid(adapter) || device == nullptr || parameters == nullptr)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        const DWORD vp = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                          D3DCREATE_MIXED_VERTEXPROCESSING);
        // Exactly one vertex processing mode must be set. The comparison is against whole values,
        // so no flag gives 0 and two flags give a sum, and both are refused.
        if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
            vp != D3DCREATE_MIXED_VERTEXPROCESSING)
            return D3DERR_INVALIDCALL;
        return detail::CreateDeviceObject(Config(), focusWindow, behaviorFlags, parameters, device);
    }

private:
    // Returns a copy so that callers, and callbacks in the configuration, work without holding the
    // lock. Two calls within one method are separate snapshots, and another thread may change the
    // settings between them.
    static headless::AdapterConfig Config() {
        std::lock_guard<std::mutex> guard(G().lock);
        return G().adapter;
    }
    static bool Valid(UINT adapter) { return adapter < Config().adapterCount; }

    platform::com::CRefCount m_refs;
};

} // namespace

// A version mismatch is reported as null, the only failure signal this entry point has. The
// availability switch is not consulted here. The new object is given up through its reference
// count, not by a direct delete.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new Direct3D9;
}

// The table is static, so the returned pointer stays valid after the call. The count is written
// unconditionally and must not be null. The function address is stored under a generic type and
// must be cast back to the signature of Direct3DCreate9 before it is called.
const platform::module::ExportEntry* D3d9Exports(std::size_t* count) {
    static const platform::module::ExportEntry exports[] = {
        {"Direct3DCreate9", reinterpret_cast<platform::module::FARPROC>(&Direct3DCreate9)},
    };
    *count = std::size(exports);
    return exports;
}

bool D3d9Available() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().available;
}

namespace headless {

void SetAdapterConfig(const AdapterConfig& config) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().adapter = config;
}

AdapterConfig GetAdapterConfig() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().adapter;
}

void SetD3d9Available(bool available) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().available = available;
}

// Results are appended behind those still waiting and used up one per CreateDevice call, in order,
// whichever IDirect3D9 object is called.
void QueueCreateDeviceResults(const std::vector<HRESULT>& results) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().createResults.insert(G().createResults.end(), results.begin(), results.end());
}

// One entry per CreateDevice call since the last Reset, in call order, which shows how a caller
// falls back from one vertex processing mode to another.
std::vector<DWORD> CreateDeviceFlagsTried() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().flagsTried;
}

namespace {
// Returns owning references, so no device core can be destroyed while a caller walks the list. The
// global lock is released on return, which lets callers take each core's own lock without nesting
// the two.
std::vector<std::shared_ptr<detail::Core>> LiveCores() {
    std::lock_guard<std::mutex> guard(G().lock);
    std::vector<std::shared_ptr<detail::Core>> cores;
    auto& list = G().cores;
    // Entries of destroyed cores are dropped here, so the registry does not grow with each device
    // a test run creates and releases.
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    // An entry can still expire after the clean-up, when another thread drops the last owner, so
    // each one is locked and checked again.
    for (const auto& w : list)
        if (auto core = w.lock())
            cores.push_back(core);
    return cores;
}
} // namespace

// Every live device becomes lost whatever its state was, including one already waiting for a
// reset. Devices created afterwards are not affected.
void LoseDevices() {
    for (const auto& core : LiveCores()) {
        std::lock_guard<std::recursive_mutex> guard(core->lock);
        core->state = detail::DeviceState::Lost;
    }
}

void RestoreDevices() {
    for (const auto& core : LiveCores()) {
        std::lock_guard<std::recursive_mutex> guard(core->lock);
        // Only a lost device moves on, and only to the state that asks for a reset, following
        // Direct3D 9, where a lost device has to be reset before use. A device that was not lost
        // keeps its state.
        if (core->state == detail::DeviceState::Lost)
            core->state = detail::DeviceState::NotReset;
    }
}

// The queue is global, not per device, and new results go behind those still waiting.
void QueueResetResults(const std::vector<HRESULT>& results) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().resetResults.insert(G().resetResults.end(), results.begin(), results.end());
}

void SetCooperativeLevelOverride(HRESULT code) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().cooperativeOverride = code;
}

// Replaces the previous count and does not add to it, so passing 0 cancels what is left.
void SetStillDrawingLocks(std::uint32_t count) {
    std::lock_guard<std::mutex> guard(G().lock);
    G().stillDrawing = count;
}

PresentRecord LastPresent() {
    std::lock_guard<std::mutex> guard(G().lock);
    return G().present;
}

// Restores the controls, not the devices: the registry of cores is left alone, so a device that
// was lost stays lost. Doing it all under one lock keeps other threads from seeing a half-restored
// set, and clearing the queues keeps unused results from reaching the next test.
void Reset() {
    std::lock_guard<std::mutex> guard(G().lock);
    G().adapter = AdapterConfig{};
    G().available = true;
    G().createResults.clear();
    G().flagsTried.clear();
    G().resetResults.clear();
    G().cooperativeOverride = S_OK;
    G().stillDrawing = 0;
    G().present = PresentRecord{};
}

} // namespace headless
} // namespace platform::gfx
