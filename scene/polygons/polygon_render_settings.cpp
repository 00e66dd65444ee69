// The polygon render settings: blend modes, filters and shader loading.
#include "scene/polygons/polygon_render_settings.h"

#include "app/hub/system_context.h"
#include "files/mount/archive_mount_table.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/resources/render_state.h"
#include "graphics/resources/resource_factory.h"
#include "platform/os/file.h"
#include "scene/polygons/polygon_parts.h"

namespace {

// Turns mode numbers, switches and file names into words and shaders on a polygon's CRenderState.
// Each setter finds the state through StateOf and changes nothing without one. Blend modes index
// this table, so a row's place is its mode number and inserting a row renumbers those after it.
// Filters come from the device's resource factory, and both shader loaders share
// LoadPolygonShader.
constexpr PolygonRenderMode kRenderModes[] = {
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},   // normal alpha blending
    {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},               // opaque copy
    {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD},               // destination kept
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},           // additive
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},   // subtractive
    {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},          // multiply
    {D3DBLEND_ZERO, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD},          // destination by source alpha
    {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},   // source colour weighted
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_DESTCOLOR, D3DBLENDOP_ADD}, // destination colour weighted
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},                // darken
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},                // lighten
};
// Taken from the table, so a row added at the end becomes a valid mode without a change here.
// Eleven rows make modes 0 to 10 valid.
constexpr std::int32_t kRenderModeCount = static_cast<std::int32_t>(sizeof(kRenderModes) / sizeof(kRenderModes[0]));

// The high word tells vertex (0xFFFE) from pixel (0xFFFF) shaders; the low word 0x0200 is major
// version 2, minor 0.
constexpr std::uint32_t kVertexShaderToken = 0xFFFE0200; // vs_2_0
constexpr std::uint32_t kPixelShaderToken = 0xFFFF0200;  // ps_2_0

CRenderState* StateOf(IPolygonRenderState* part) {
    return part != nullptr ? part->GetRenderState() : nullptr;
}

// Answers null instead of throwing when the context or device is missing, so callers must test the
// result.
CResourceFactory* ContextFactory() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr || context->m_graphicsDevice.IsEmpty())
        return nullptr;
    return context->m_graphicsDevice.GetPointer()->GetResourceFactory();
}

// The context's table wins; the process-wide instance is used only when the context or its table
// is missing. The result can still be tested for null, as the shader loader does.
CArchiveMountTable* MountTable() {
    CSystemContext* context = GetSystemContext();
    if (context != nullptr && !context->m_archiveMountTable.IsEmpty())
        return context->m_archiveMountTable.GetPointer();
    return CArchiveMountTable::GetInstance();
}

bool IsEmptyText(const char16_t* text) {
    return text == nullptr || text[0] == 0;
}

enum class ShaderKind { Vertex, Pixel };

std::uint32_t LoadPolygonShader(IPolygonRenderState* part, const char16_t* file, const char16_t* entry,
                                ShaderKind kind) {
    CRenderState* state = StateOf(part);
    if (state == nullptr)
        return 0;
    // An empty entry becomes null, so the tests below treat both forms alike.
    const char16_t* entryName = IsEmptyText(entry) ? nullptr : entry;
    const std::uint32_t token = kind == ShaderKind::Vertex ? kVertexShaderToken : kPixelShaderToken;
    // Removing a shader needs neither a name check nor a mount table, and clears only the shader
    // of the given kind.
    if (IsEmptyText(file) && entryName == nullptr) {
        if (kind == ShaderKind::Vertex)
            state->SetVertexShader(nullptr, nullptr);
        else
            state->SetPixelShader(nullptr, nullptr);
        return 1;
    }
    // Shader files are named by the script: only names inside the game's
    // folders and packs load, never an absolute path or one that climbs out
    // with "..".
    const char16_t* named = !IsEmptyText(file) ? file : entryName;
    if (!platform::os::IsContainedSubPath(named))
        return 0;
    // Without the mount table there is no place to read shader files from.
    CArchiveMountTable* include = MountTable();
    if (include == nullptr)
        return 0;
    if (!IsEmptyText(file))
        return state->LoadShaderFromFile(file, entryName, include, token) ? 1 : 0;
    return state->LoadShaderFromFile(entryName, u"", include, token) ? 1 : 0;
}

} // namespace

PolygonRenderMode GetPolygonRenderMode(std::int32_t mode) {
    // Modes -1 and 11 both end up as row 0, normal alpha blending, so the index stays inside the
    // table.
    if (mode < 0 || mode >= kRenderModeCount)
        mode = 0;
    return kRenderModes[mode];
}

// An unknown mode still answers 1, since it is applied as row 0; a 0 means there was no render
// state.
std::uint32_t SetPolygonRenderMode(IPolygonRenderState* part, std::int32_t mode) {
    CRenderState* state = StateOf(part);
    if (state == nullptr)
        return 0;
    const PolygonRenderMode row = GetPolygonRenderMode(mode);
    state->SetWord(kSrcBlendWord, row.sourceBlend);
    state->SetWord(kDestBlendWord, row.destBlend);
    state->SetWord(kBlendOpWord, row.blendOp);
    return 1;
}

std::uint32_t SetPolygonRenderFilter(IPolygonRenderState* part, std::int32_t on) {
    CRenderState* state = StateOf(part);
    if (state == nullptr)
        return 0;
    if (on == 0) {
        state->SetWord(kMagFilterWord, D3DTEXF_POINT);
        state->SetWord(kMinFilterWord, D3DTEXF_POINT);
        return 1;
    }
    // The factory is found before either word is written, so a failure leaves both filters as they
    // were. Switching filtering off needs no device.
    const CResourceFactory* factory = ContextFactory();
    if (factory == nullptr)
        return 0;
    state->SetWord(kMagFilterWord, factory->GetMagFilter(0));
    state->SetWord(kMinFilterWord, factory->GetMinFilter(0));
    return 1;
}

std::uint32_t LoadPolygonVertexShader(IPolygonRenderState* part, const char16_t* file, const char16_t* entry) {
    return LoadPolygonShader(part, file, entry, ShaderKind::Vertex);
}

std::uint32_t LoadPolygonPixelShader(IPolygonRenderState* part, const char16_t* file, const char16_t* entry) {
    return LoadPolygonShader(part, file, entry, ShaderKind::Pixel);
}
