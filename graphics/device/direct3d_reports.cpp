// CDirect3DInfo: the report writers of the start-up system information.

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/debug/debug_output.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/format_maps.h"

namespace {

// Ties a display format to the text printed for it. Both the display mode report and the
// depth-stencil report walk the same table of these, so a format added there shows up in both. The
// name points at a literal, so rows can keep the pointer without owning any text.
struct NamedFormat {
    D3DFORMAT format;
    const char16_t* name;
};

// The order here decides the order of sections in the depth-stencil report. The mode report only
// enumerates in this order and then sorts, so there the position comes from FormatRank; a format
// added here without a case in FormatRank prints after the ranked ones of the same size.
const NamedFormat kDisplayFormats[] = {
    {D3DFMT_R5G6B5, u"R5G6B5"},     {D3DFMT_X1R5G5B5, u"X1R5G5B5"},       {D3DFMT_R8G8B8, u"R8G8B8"},
    {D3DFMT_X8R8G8B8, u"X8R8G8B8"}, {D3DFMT_A2R10G10B10, u"A2R10G10B10"},
};

// Candidates are tried in this order for each display format, and the accepted ones are printed in
// the same order.
const D3DFORMAT kDepthStencilFormats[] = {
    D3DFMT_D16,     D3DFMT_D16_LOCKABLE, D3DFMT_D15S1, D3DFMT_D24X8,        D3DFMT_D24S8,
    D3DFMT_D24X4S4, D3DFMT_D24FS8,       D3DFMT_D32,   D3DFMT_D32_LOCKABLE, D3DFMT_D32F_LOCKABLE,
};

// Third sort key of the mode report, after width and height; a lower rank prints first. The
// D3DFORMAT values can't serve for this because their numeric order differs: D3DFMT_R8G8B8 is 20
// and D3DFMT_R5G6B5 is 23, yet R5G6B5 (rank 0x11) has to come before R8G8B8 (rank 0x21).
std::uint32_t FormatRank(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_R5G6B5:
        return 0x11;
    case D3DFMT_X1R5G5B5:
        return 0x12;
    case D3DFMT_A1R5G5B5:
        return 0x13;
    case D3DFMT_R8G8B8:
        return 0x21;
    case D3DFMT_X8R8G8B8:
        return 0x31;
    case D3DFMT_A8R8G8B8:
        return 0x32;
    case D3DFMT_A2R10G10B10:
        return 0x34;
    // Above the largest listed rank, 0x34, so a format without a case sorts behind the ranked ones
    // instead of mixing with them.
    default:
        return 0x99;
    }
}

// One line under a flags field: the text to print and the mask tested against the value. The mask
// may hold more than one bit, in which case one set bit is enough for "true".
struct CapsFlag {
    const char16_t* name;
    DWORD bit;
};
using CapsFlags = std::initializer_list<CapsFlag>;

// Builds a CapsFlag from one spelling, so the printed name can't drift from the constant tested.
// CAPS_FLAG(D3DPCMPCAPS_, NEVER) becomes {u"NEVER", D3DPCMPCAPS_NEVER}. The name is only
// stringized or pasted, so it is not macro-expanded first, even where a header defines a macro
// called the same. The definition is removed again after WriteCaps.
#define CAPS_FLAG(prefix, name)                                                                                        \
    { u## #name, prefix##name }

// Turns one capability value into report lines, with a method for each way a value is shown, which
// leaves WriteCaps a plain list of fields. It borrows the sink and calls it without a null test,
// so the sink must be checked before a writer is made, as WriteCapsReport does.
class CapsWriter {
public:
    explicit CapsWriter(IDebugOutput* sink) : m_sink(sink) {}

    // Prints the raw value in hex, then a line for each listed flag whether set or not, so a given
    // list yields the same number of lines on each machine and two reports can be compared line by
    // line. For ZCmpCaps 0x00000005, EQUAL (4) and NEVER (1) print true and the other six false. A
    // bit that no entry names shows only in the hex value.
    void Flags(const char16_t* field, DWORD value, CapsFlags flags) {
        m_sink->Printf(u"[%s] : 0x%08x", field, value);
        for (const CapsFlag& f : flags)
            m_sink->Printf(u"  %s : %s", f.name, (value & f.bit) != 0 ? u"true" : u"false");
    }
    void Number(const char16_t* field, DWORD value) { m_sink->Printf(u"[%s] : %d", field, value); }
    // For values that read well with fixed decimals, such as the guard band edges and the point
    // size. General is the counterpart for limits that may be huge.
    void Fixed(const char16_t* field, float value) { m_sink->Printf(u"[%s] : %f", field, static_cast<double>(value)); }
    // %g switches to an exponent for large magnitudes, so a limit of 1e10 prints as 1e+10 rather
    // than as a long row of digits.
    void General(const char16_t* field, float value) {
        m_sink->Printf(u"[%s] : %g", field, static_cast<double>(value));
    }
    // The version DWORD holds the major number in bits 8-15 and the minor in bits 0-7, below a tag
    // in the high word that tells vertex from pixel shaders. The masks drop the tag: 0xFFFE0300
    // gives 3 and 0, printed as "3.0".
    void ShaderVersion(const char16_t* field, DWORD value) {
        m_sink->Printf(u"[%s] : %d.%d", field, (value >> 8) & 0xFF, value & 0xFF);
    }
    void Size(const char16_t* field, DWORD width, DWORD height) {
        m_sink->Printf(u"[%s] : %d x %d", field, width, height);
    }

private:
    // Not owned; it has to outlive the writer, which lives only for the length of one report.
    IDebugOutput* m_sink;
};

// Shared by the depth and the alpha comparison fields, which use the same bits. As a named object
// at namespace scope, the list keeps its array alive for the whole program; the lists written
// inline in WriteCaps last only until their call returns, so Flags must not store what it is
// given.
const CapsFlags kCmpFlags = {
    CAPS_FLAG(D3DPCMPCAPS_, ALWAYS),       CAPS_FLAG(D3DPCMPCAPS_, EQUAL),    CAPS_FLAG(D3DPCMPCAPS_, GREATER),
    CAPS_FLAG(D3DPCMPCAPS_, GREATEREQUAL), CAPS_FLAG(D3DPCMPCAPS_, LESS),     CAPS_FLAG(D3DPCMPCAPS_, LESSEQUAL),
    CAPS_FLAG(D3DPCMPCAPS_, NEVER),        CAPS_FLAG(D3DPCMPCAPS_, NOTEQUAL),
};
// Shared by the source and destination blend fields, so both print the same lines in the same
// order.
const CapsFlags kBlendFlags = {
    CAPS_FLAG(D3DPBLENDCAPS_, BLENDFACTOR),  CAPS_FLAG(D3DPBLENDCAPS_, BOTHINVSRCALPHA),
    CAPS_FLAG(D3DPBLENDCAPS_, BOTHSRCALPHA), CAPS_FLAG(D3DPBLENDCAPS_, DESTALPHA),
    CAPS_FLAG(D3DPBLENDCAPS_, DESTCOLOR),    CAPS_FLAG(D3DPBLENDCAPS_, INVDESTALPHA),
    CAPS_FLAG(D3DPBLENDCAPS_, INVDESTCOLOR), CAPS_FLAG(D3DPBLENDCAPS_, INVSRCALPHA),
    CAPS_FLAG(D3DPBLENDCAPS_, INVSRCCOLOR),  CAPS_FLAG(D3DPBLENDCAPS_, ONE),
    CAPS_FLAG(D3DPBLENDCAPS_, SRCALPHA),     CAPS_FLAG(D3DPBLENDCAPS_, SRCALPHASAT),
    CAPS_FLAG(D3DPBLENDCAPS_, SRCCOLOR),     CAPS_FLAG(D3DPBLENDCAPS_, ZERO),
};
// Shared by the 2D, cube, volume and vertex texture filter fields. A change here alters the lines
// of all four sections.
const CapsFlags kFilterFlags = {
    CAPS_FLAG(D3DPTFILTERCAPS_, MAGFPOINT),        CAPS_FLAG(D3DPTFILTERCAPS_, MAGFLINEAR),
    CAPS_FLAG(D3DPTFILTERCAPS_, MAGFANISOTROPIC),  CAPS_FLAG(D3DPTFILTERCAPS_, MAGFPYRAMIDALQUAD),
    CAPS_FLAG(D3DPTFILTERCAPS_, MAGFGAUSSIANQUAD), CAPS_FLAG(D3DPTFILTERCAPS_, MINFLINEAR),
    CAPS_FLAG(D3DPTFILTERCAPS_, MINFANISOTROPIC),  CAPS_FLAG(D3DPTFILTERCAPS_, MINFPYRAMIDALQUAD),
    CAPS_FLAG(D3DPTFILTERCAPS_, MINFGAUSSIANQUAD), CAPS_FLAG(D3DPTFILTERCAPS_, MIPFPOINT),
    CAPS_FLAG(D3DPTFILTERCAPS_, MIPFLINEAR),
};
// Shared by the texture and the volume texture address fields.
const CapsFlags kAddressFlags = {
    CAPS_FLAG(D3DPTADDRESSCAPS_, BORDER),        CAPS_FLAG(D3DPTADDRESSCAPS_, CLAMP),
    CAPS_FLAG(D3DPTADDRESSCAPS_, INDEPENDENTUV), CAPS_FLAG(D3DPTADDRESSCAPS_, MIRROR),
    CAPS_FLAG(D3DPTADDRESSCAPS_, MIRRORONCE),    CAPS_FLAG(D3DPTADDRESSCAPS_, WRAP),
};

// The order of calls is the order of the report. It follows the D3DCAPS9 layout from
// PresentationIntervals onwards, and the general Caps, Caps2 and Caps3 words, which the structure
// holds near its start, come last. Nothing here can fail: the structure was filled by
// WriteCapsReport beforehand.
void WriteCaps(CapsWriter& w, const D3DCAPS9& c) {
    // D3DPRESENT_INTERVAL_DEFAULT has no entry because its value is 0: a bit test against it would
    // print false whatever the device supports.
    w.Flags(u"PresentationIntervals", c.PresentationIntervals,
            {CAPS_FLAG(D3DPRESENT_INTERVAL_, IMMEDIATE), CAPS_FLAG(D3DPRESENT_INTERVAL_, ONE),
             CAPS_FLAG(D3DPRESENT_INTERVAL_, TWO), CAPS_FLAG(D3DPRESENT_INTERVAL_, THREE),
             CAPS_FLAG(D3DPRESENT_INTERVAL_, FOUR)});
    w.Flags(u"CursorCaps", c.CursorCaps, {CAPS_FLAG(D3DCURSORCAPS_, COLOR), CAPS_FLAG(D3DCURSORCAPS_, LOWRES)});
    w.Flags(u"DevCaps", c.DevCaps,
            {CAPS_FLAG(D3DDEVCAPS_, CANBLTSYSTONONLOCAL),
             CAPS_FLAG(D3DDEVCAPS_, CANRENDERAFTERFLIP),
             CAPS_FLAG(D3DDEVCAPS_, DRAWPRIMITIVES2),
             CAPS_FLAG(D3DDEVCAPS_, DRAWPRIMITIVES2EX),
             CAPS_FLAG(D3DDEVCAPS_, DRAWPRIMTLVERTEX),
             CAPS_FLAG(D3DDEVCAPS_, EXECUTESYSTEMMEMORY),
             CAPS_FLAG(D3DDEVCAPS_, EXECUTEVIDEOMEMORY),
             CAPS_FLAG(D3DDEVCAPS_, HWRASTERIZATION),
             CAPS_FLAG(D3DDEVCAPS_, HWTRANSFORMANDLIGHT),
             CAPS_FLAG(D3DDEVCAPS_, NPATCHES),
             CAPS_FLAG(D3DDEVCAPS_, PUREDEVICE),
             CAPS_FLAG(D3DDEVCAPS_, QUINTICRTPATCHES),
             CAPS_FLAG(D3DDEVCAPS_, RTPATCHES),
             CAPS_FLAG(D3DDEVCAPS_, RTPATCHHANDLEZERO),
             CAPS_FLAG(D3DDEVCAPS_, SEPARATETEXTUREMEMORIES),
             CAPS_FLAG(D3DDEVCAPS_, TEXTURENONLOCALVIDMEM),
             CAPS_FLAG(D3DDEVCAPS_, TEXTURESYSTEMMEMORY),
             CAPS_FLAG(D3DDEVCAPS_, TEXTUREVIDEOMEMORY),
             CAPS_FLAG(D3DDEVCAPS_, TLVERTEXSYSTEMMEMORY),
             CAPS_FLAG(D3DDEVCAPS_, TLVERTEXVIDEOMEMORY)});
    w.Flags(u"PrimitiveMiscCaps", c.PrimitiveMiscCaps,
            {CAPS_FLAG(D3DPMISCCAPS_, MASKZ), CAPS_FLAG(D3DPMISCCAPS_, CULLNONE), CAPS_FLAG(D3DPMISCCAPS_, CULLCW),
             CAPS_FLAG(D3DPMISCCAPS_, CULLCCW), CAPS_FLAG(D3DPMISCCAPS_, COLORWRITEENABLE),
             CAPS_FLAG(D3DPMISCCAPS_, CLIPPLANESCALEDPOINTS), CAPS_FLAG(D3DPMISCCAPS_, CLIPTLVERTS),
             CAPS_FLAG(D3DPMISCCAPS_, TSSARGTEMP), CAPS_FLAG(D3DPMISCCAPS_, BLENDOP),
             CAPS_FLAG(D3DPMISCCAPS_, NULLREFERENCE), CAPS_FLAG(D3DPMISCCAPS_, INDEPENDENTWRITEMASKS),
             CAPS_FLAG(D3DPMISCCAPS_, PERSTAGECONSTANT), CAPS_FLAG(D3DPMISCCAPS_, FOGANDSPECULARALPHA),
             CAPS_FLAG(D3DPMISCCAPS_, SEPARATEALPHABLEND), CAPS_FLAG(D3DPMISCCAPS_, MRTINDEPENDENTBITDEPTHS),
             CAPS_FLAG(D3DPMISCCAPS_, MRTPOSTPIXELSHADERBLENDING), CAPS_FLAG(D3DPMISCCAPS_, FOGVERTEXCLAMPED)});
    w.Flags(u"RasterCaps", c.RasterCaps,
            {CAPS_FLAG(D3DPRASTERCAPS_, ANISOTROPY), CAPS_FLAG(D3DPRASTERCAPS_, COLORPERSPECTIVE),
             CAPS_FLAG(D3DPRASTERCAPS_, DITHER), CAPS_FLAG(D3DPRASTERCAPS_, DEPTHBIAS),
             CAPS_FLAG(D3DPRASTERCAPS_, FOGRANGE), CAPS_FLAG(D3DPRASTERCAPS_, FOGTABLE),
             CAPS_FLAG(D3DPRASTERCAPS_, FOGVERTEX), CAPS_FLAG(D3DPRASTERCAPS_, MIPMAPLODBIAS),
             CAPS_FLAG(D3DPRASTERCAPS_, MULTISAMPLE_TOGGLE), CAPS_FLAG(D3DPRASTERCAPS_, SCISSORTEST),
             CAPS_FLAG(D3DPRASTERCAPS_, SLOPESCALEDEPTHBIAS), CAPS_FLAG(D3DPRASTERCAPS_, WBUFFER),
             CAPS_FLAG(D3DPRASTERCAPS_, WFOG), CAPS_FLAG(D3DPRASTERCAPS_, ZBUFFERLESSHSR),
             CAPS_FLAG(D3DPRASTERCAPS_, ZFOG), CAPS_FLAG(D3DPRASTERCAPS_, ZTEST)});
    w.Flags(u"ZCmpCaps", c.ZCmpCaps, kCmpFlags);
    w.Flags(u"SrcBlendCaps", c.SrcBlendCaps, kBlendFlags);
    w.Flags(u"DestBlendCaps", c.DestBlendCaps, kBlendFlags);
    w.Flags(u"AlphaCmpCaps", c.AlphaCmpCaps, kCmpFlags);
    w.Flags(u"ShadeCaps", c.ShadeCaps,
            {CAPS_FLAG(D3DPSHADECAPS_, ALPHAGOURAUDBLEND), CAPS_FLAG(D3DPSHADECAPS_, COLORGOURAUDRGB),
             CAPS_FLAG(D3DPSHADECAPS_, FOGGOURAUD), CAPS_FLAG(D3DPSHADECAPS_, SPECULARGOURAUDRGB)});
    w.Flags(u"TextureCaps", c.TextureCaps,
            {CAPS_FLAG(D3DPTEXTURECAPS_, ALPHA), CAPS_FLAG(D3DPTEXTURECAPS_, ALPHAPALETTE),
             CAPS_FLAG(D3DPTEXTURECAPS_, CUBEMAP), CAPS_FLAG(D3DPTEXTURECAPS_, CUBEMAP_POW2),
             CAPS_FLAG(D3DPTEXTURECAPS_, MIPCUBEMAP), CAPS_FLAG(D3DPTEXTURECAPS_, MIPMAP),
             CAPS_FLAG(D3DPTEXTURECAPS_, MIPVOLUMEMAP), CAPS_FLAG(D3DPTEXTURECAPS_, NONPOW2CONDITIONAL),
             CAPS_FLAG(D3DPTEXTURECAPS_, NOPROJECTEDBUMPENV), CAPS_FLAG(D3DPTEXTURECAPS_, PERSPECTIVE),
             CAPS_FLAG(D3DPTEXTURECAPS_, POW2), CAPS_FLAG(D3DPTEXTURECAPS_, PROJECTED),
             CAPS_FLAG(D3DPTEXTURECAPS_, SQUAREONLY), CAPS_FLAG(D3DPTEXTURECAPS_, TEXREPEATNOTSCALEDBYSIZE),
             CAPS_FLAG(D3DPTEXTURECAPS_, VOLUMEMAP), CAPS_FLAG(D3DPTEXTURECAPS_, VOLUMEMAP_POW2)});
    w.Flags(u"TextureFilterCaps", c.TextureFilterCaps, kFilterFlags);
    w.Flags(u"CubeTextureFilterCaps", c.CubeTextureFilterCaps, kFilterFlags);
    w.Flags(u"VolumeTextureFilterCaps", c.VolumeTextureFilterCaps, kFilterFlags);
    w.Flags(u"TextureAddressCaps", c.TextureAddressCaps, kAddressFlags);
    w.Flags(u"VolumeTextureAddressCaps", c.VolumeTextureAddressCaps, kAddressFlags);
    w.Flags(u"LineCaps", c.LineCaps,
            {CAPS_FLAG(D3DLINECAPS_, ALPHACMP), CAPS_FLAG(D3DLINECAPS_, ANTIALIAS), CAPS_FLAG(D3DLINECAPS_, BLEND),
             CAPS_FLAG(D3DLINECAPS_, FOG), CAPS_FLAG(D3DLINECAPS_, TEXTURE), CAPS_FLAG(D3DLINECAPS_, ZTEST)});
    // D3DCAPS9 has no field of this name; the width and height limits are joined on one line.
    w.Size(u"MaxTextureSize", c.MaxTextureWidth, c.MaxTextureHeight);
    w.Number(u"MaxVolumeExtent", c.MaxVolumeExtent);
    w.Number(u"MaxTextureRepeat", c.MaxTextureRepeat);
    w.Number(u"MaxTextureAspectRatio", c.MaxTextureAspectRatio);
    w.Number(u"MaxAnisotropy", c.MaxAnisotropy);
    w.General(u"MaxVertexW", c.MaxVertexW);
    w.Fixed(u"GuardBandLeft", c.GuardBandLeft);
    w.Fixed(u"GuardBandTop", c.GuardBandTop);
    w.Fixed(u"GuardBandRight", c.GuardBandRight);
    w.Fixed(u"GuardBandBottom", c.GuardBandBottom);
    w.Fixed(u"ExtentsAdjust", c.ExtentsAdjust);
    w.Flags(u"StencilCaps", c.StencilCaps,
            {CAPS_FLAG(D3DSTENCILCAPS_, KEEP), CAPS_FLAG(D3DSTENCILCAPS_, ZERO), CAPS_FLAG(D3DSTENCILCAPS_, REPLACE),
             CAPS_FLAG(D3DSTENCILCAPS_, INCRSAT), CAPS_FLAG(D3DSTENCILCAPS_, DECRSAT),
             CAPS_FLAG(D3DSTENCILCAPS_, INVERT), CAPS_FLAG(D3DSTENCILCAPS_, INCR), CAPS_FLAG(D3DSTENCILCAPS_, DECR),
             CAPS_FLAG(D3DSTENCILCAPS_, TWOSIDED)});
    // TEXCOORDCOUNTMASK is a 16-bit mask over a number, not a single flag, so its line only says
    // whether the number is nonzero; the number itself is in the low half of the hex value. For
    // 0x00100008, PSIZE and TEXCOORDCOUNTMASK print true, DONOTSTRIPELEMENTS prints false, and the
    // count is 8.
    w.Flags(u"FVFCaps", c.FVFCaps,
            {CAPS_FLAG(D3DFVFCAPS_, DONOTSTRIPELEMENTS), CAPS_FLAG(D3DFVFCAPS_, PSIZE),
             CAPS_FLAG(D3DFVFCAPS_, TEXCOORDCOUNTMASK)});
    w.Flags(u"TextureOpCaps", c.TextureOpCaps,
            {CAPS_FLAG(D3DTEXOPCAPS_, DISABLE),
             CAPS_FLAG(D3DTEXOPCAPS_, SELECTARG1),
             CAPS_FLAG(D3DTEXOPCAPS_, SELECTARG2),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATE),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATE2X),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATE4X),
             CAPS_FLAG(D3DTEXOPCAPS_, ADD),
             CAPS_FLAG(D3DTEXOPCAPS_, ADDSIGNED),
             CAPS_FLAG(D3DTEXOPCAPS_, ADDSIGNED2X),
             CAPS_FLAG(D3DTEXOPCAPS_, SUBTRACT),
             CAPS_FLAG(D3DTEXOPCAPS_, ADDSMOOTH),
             CAPS_FLAG(D3DTEXOPCAPS_, BLENDDIFFUSEALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, BLENDTEXTUREALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, BLENDFACTORALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, BLENDTEXTUREALPHAPM),
             CAPS_FLAG(D3DTEXOPCAPS_, BLENDCURRENTALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, PREMODULATE),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATEALPHA_ADDCOLOR),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATECOLOR_ADDALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATEINVALPHA_ADDCOLOR),
             CAPS_FLAG(D3DTEXOPCAPS_, MODULATEINVCOLOR_ADDALPHA),
             CAPS_FLAG(D3DTEXOPCAPS_, BUMPENVMAP),
             CAPS_FLAG(D3DTEXOPCAPS_, BUMPENVMAPLUMINANCE),
             CAPS_FLAG(D3DTEXOPCAPS_, DOTPRODUCT3),
             CAPS_FLAG(D3DTEXOPCAPS_, MULTIPLYADD),
             CAPS_FLAG(D3DTEXOPCAPS_, LERP)});
    w.Number(u"MaxTextureBlendStages", c.MaxTextureBlendStages);
    w.Number(u"MaxSimultaneousTextures", c.MaxSimultaneousTextures);
    w.Flags(u"VertexProcessingCaps", c.VertexProcessingCaps,
            {CAPS_FLAG(D3DVTXPCAPS_, DIRECTIONALLIGHTS), CAPS_FLAG(D3DVTXPCAPS_, LOCALVIEWER),
             CAPS_FLAG(D3DVTXPCAPS_, MATERIALSOURCE7), CAPS_FLAG(D3DVTXPCAPS_, NO_TEXGEN_NONLOCALVIEWER),
             CAPS_FLAG(D3DVTXPCAPS_, POSITIONALLIGHTS), CAPS_FLAG(D3DVTXPCAPS_, TEXGEN),
             CAPS_FLAG(D3DVTXPCAPS_, TEXGEN_SPHEREMAP), CAPS_FLAG(D3DVTXPCAPS_, TWEENING)});
    w.Number(u"MaxActiveLights", c.MaxActiveLights);
    w.Number(u"MaxUserClipPlanes", c.MaxUserClipPlanes);
    w.Number(u"MaxVertexBlendMatrices", c.MaxVertexBlendMatrices);
    w.Number(u"MaxVertexBlendMatrixIndex", c.MaxVertexBlendMatrixIndex);
    w.Fixed(u"MaxPointSize", c.MaxPointSize);
    w.Number(u"MaxPrimitiveCount", c.MaxPrimitiveCount);
    w.Number(u"MaxVertexIndex", c.MaxVertexIndex);
    w.Number(u"MaxStreams", c.MaxStreams);
    w.Number(u"MaxStreamStride", c.MaxStreamStride);
    w.ShaderVersion(u"VertexShaderVersion", c.VertexShaderVersion);
    w.Number(u"MaxVertexShaderConst", c.MaxVertexShaderConst);
    w.ShaderVersion(u"PixelShaderVersion", c.PixelShaderVersion);
    w.General(u"PixelShader1xMaxValue", c.PixelShader1xMaxValue);
    w.Flags(u"DevCaps2", c.DevCaps2,
            {CAPS_FLAG(D3DDEVCAPS2_, ADAPTIVETESSRTPATCH), CAPS_FLAG(D3DDEVCAPS2_, ADAPTIVETESSNPATCH),
             CAPS_FLAG(D3DDEVCAPS2_, CAN_STRETCHRECT_FROM_TEXTURES), CAPS_FLAG(D3DDEVCAPS2_, DMAPNPATCH),
             CAPS_FLAG(D3DDEVCAPS2_, PRESAMPLEDDMAPNPATCH), CAPS_FLAG(D3DDEVCAPS2_, STREAMOFFSET),
             CAPS_FLAG(D3DDEVCAPS2_, VERTEXELEMENTSCANSHARESTREAMOFFSET)});
    w.Fixed(u"MaxNpatchTessellationLevel", c.MaxNpatchTessellationLevel);
    w.Number(u"MasterAdapterOrdinal", c.MasterAdapterOrdinal);
    w.Number(u"AdapterOrdinalInGroup", c.AdapterOrdinalInGroup);
    w.Number(u"NumberOfAdaptersInGroup", c.NumberOfAdaptersInGroup);
    w.Flags(u"DeclTypes", c.DeclTypes,
            {CAPS_FLAG(D3DDTCAPS_, UBYTE4), CAPS_FLAG(D3DDTCAPS_, UBYTE4N), CAPS_FLAG(D3DDTCAPS_, SHORT2N),
             CAPS_FLAG(D3DDTCAPS_, SHORT4N), CAPS_FLAG(D3DDTCAPS_, USHORT2N), CAPS_FLAG(D3DDTCAPS_, USHORT4N),
             CAPS_FLAG(D3DDTCAPS_, UDEC3), CAPS_FLAG(D3DDTCAPS_, DEC3N), CAPS_FLAG(D3DDTCAPS_, FLOAT16_2),
             CAPS_FLAG(D3DDTCAPS_, FLOAT16_4)});
    w.Number(u"NumSimultaneousRTs", c.NumSimultaneousRTs);
    // Has its own list rather than kFilterFlags because a StretchRect copy involves no mip filter,
    // and point and linear are the filters it can take for shrinking and enlarging.
    w.Flags(u"StretchRectFilterCaps", c.StretchRectFilterCaps,
            {CAPS_FLAG(D3DPTFILTERCAPS_, MINFPOINT), CAPS_FLAG(D3DPTFILTERCAPS_, MAGFPOINT),
             CAPS_FLAG(D3DPTFILTERCAPS_, MINFLINEAR), CAPS_FLAG(D3DPTFILTERCAPS_, MAGFLINEAR)});
    w.Flags(u"VertexTextureFilterCaps", c.VertexTextureFilterCaps, kFilterFlags);
    w.Number(u"MaxVShaderInstructionsExecuted", c.MaxVShaderInstructionsExecuted);
    w.Number(u"MaxPShaderInstructionsExecuted", c.MaxPShaderInstructionsExecuted);
    w.Number(u"MaxVertexShader30InstructionSlots", c.MaxVertexShader30InstructionSlots);
    w.Number(u"MaxPixelShader30InstructionSlots", c.MaxPixelShader30InstructionSlots);
    w.Flags(u"Caps", c.Caps, {CAPS_FLAG(D3DCAPS_, READ_SCANLINE)});
    w.Flags(u"Caps2", c.Caps2,
            {CAPS_FLAG(D3DCAPS2_, CANAUTOGENMIPMAP), CAPS_FLAG(D3DCAPS2_, CANCALIBRATEGAMMA),
             CAPS_FLAG(D3DCAPS2_, CANMANAGERESOURCE), CAPS_FLAG(D3DCAPS2_, DYNAMICTEXTURES),
             CAPS_FLAG(D3DCAPS2_, FULLSCREENGAMMA)});
    w.Flags(u"Caps3", c.Caps3,
            {CAPS_FLAG(D3DCAPS3_, ALPHA_FULLSCREEN_FLIP_OR_DISCARD), CAPS_FLAG(D3DCAPS3_, COPY_TO_VIDMEM),
             CAPS_FLAG(D3DCAPS3_, COPY_TO_SYSTEMMEM), CAPS_FLAG(D3DCAPS3_, LINEAR_TO_SRGB_PRESENTATION)});
}

#undef CAPS_FLAG

} // namespace

// Fetches the capabilities of the chosen adapter and hands them to WriteCaps. All checks come
// before the first line is written, so false means the sink received nothing.
bool CDirect3DInfo::WriteCapsReport(IDebugOutput* sink) {
    // The caller's sink takes precedence over the stored one; the report fails only when both are
    // null.
    IDebugOutput* out = sink != nullptr ? sink : m_reportSink;
    // Null both when there is no runtime and when the runtime has no Direct3D 9, so the single
    // test below covers both cases.
    IDirect3D9* d3d = GetDirect3D9();
    if (out == nullptr || d3d == nullptr)
        return false;
    D3DCAPS9 caps = {};
    // Asks for the hardware device only; an adapter that can't offer one ends the report here
    // instead of printing a block of zeros.
    if (FAILED(d3d->GetDeviceCaps(GetAdapterIndex(), D3DDEVTYPE_HAL, &caps)))
        return false;
    CapsWriter writer(out);
    WriteCaps(writer, caps);
    return true;
}

// Writes no line on any path: the sink is only tested, so that a missing one gives false as in the
// other reports. True means that DXGI could be loaded, not that an adapter was found. The runtime
// is tested directly because Direct3D 9 isn't needed here.
bool CDirect3DInfo::WriteDxgiAdapterReport(IDebugOutput* sink) {
    IDebugOutput* out = sink != nullptr ? sink : m_reportSink;
    if (out == nullptr || m_runtime == nullptr)
        return false;
    // DXGI is absent here: there are no adapters to list.
    return SUCCEEDED(m_runtime->LoadDxgi());
}

// Collects the modes of all display formats, sorts them and prints one line each. The rows must be
// gathered first, since Direct3D enumerates one format at a time and the report is ordered by size
// across formats. An adapter without usable modes still gives true, with no lines written.
bool CDirect3DInfo::WriteDisplayModeReport(IDebugOutput* sink) {
    IDebugOutput* out = sink != nullptr ? sink : m_reportSink;
    IDirect3D9* d3d = GetDirect3D9();
    if (out == nullptr || d3d == nullptr)
        return false;
    // A mode with its sort rank and printed name worked out once, so the comparison doesn't have
    // to look them up again.
    struct Row {
        D3DDISPLAYMODE mode;
        std::uint32_t rank;
        const char16_t* name;
    };
    std::vector<Row> rows;
    const UINT adapter = GetAdapterIndex();
    for (const NamedFormat& f : kDisplayFormats) {
        // A format the adapter doesn't offer has a count of 0, so the inner loop is skipped and no
        // separate support test is needed.
        const UINT count = d3d->GetAdapterModeCount(adapter, f.format);
        for (UINT i = 0; i < count; ++i) {
            D3DDISPLAYMODE mode = {};
            // A mode that can't be read, or that has no definite refresh rate, is left out, and
            // the loop goes on to the next index. A rate of 0 would otherwise print as "0Hz" and
            // sort ahead of the real rates.
            if (FAILED(d3d->EnumAdapterModes(adapter, f.format, i, &mode)) || mode.RefreshRate == 0)
                continue;
            rows.push_back({mode, FormatRank(f.format), f.name});
        }
    }
    // Orders by width, height, format rank and then refresh rate, all ascending. Format outweighs
    // rate: 800 x 600 R5G6B5 at 75 Hz prints before 800 x 600 X8R8G8B8 at 60 Hz, because 0x11 is
    // below 0x31. Rows equal in all four keys keep their enumeration order and are not merged.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.mode.Width != b.mode.Width)
            return a.mode.Width < b.mode.Width;
        if (a.mode.Height != b.mode.Height)
            return a.mode.Height < b.mode.Height;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.mode.RefreshRate < b.mode.RefreshRate;
    });
    for (const Row& r : rows)
        out->Printf(u"%d x %d (%dHz) [%s]", r.mode.Width, r.mode.Height, r.mode.RefreshRate, r.name);
    return true;
}

// For each display format, lists the depth-stencil formats the hardware device accepts. Like the
// mode report, it returns true even when nothing was accepted and nothing written.
bool CDirect3DInfo::WriteDepthStencilFormatReport(IDebugOutput* sink) {
    IDebugOutput* out = sink != nullptr ? sink : m_reportSink;
    IDirect3D9* d3d = GetDirect3D9();
    if (out == nullptr || d3d == nullptr)
        return false;
    const UINT adapter = GetAdapterIndex();
    for (const NamedFormat& display : kDisplayFormats) {
        // Gathered before printing because the heading must come first and is wanted only when at
        // least one format follows it.
        std::vector<D3DFORMAT> accepted;
        for (D3DFORMAT depth : kDepthStencilFormats) {
            // Asks whether a depth-stencil surface of this format can exist while the adapter is
            // in the display format. It doesn't test the pairing with a particular back buffer
            // format or with multisampling, so a listed format may still be refused in such a
            // combination.
            if (SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display.format, D3DUSAGE_DEPTHSTENCIL,
                                                 D3DRTYPE_SURFACE, depth)))
                accepted.push_back(depth);
        }
        // A display format with no accepted depth format gets no heading either.
        if (accepted.empty())
            continue;
        out->Printf(u"<%s DepthStencil Format>", display.name);
        for (D3DFORMAT depth : accepted)
            out->Printf(u"  Supported %s", D3DFormatName(depth));
    }
    return true;
}
