// CDrawContext: textured geometry (single and tiled textures), screen-space
// quads and meshes, with the per-object stage states applied and undone.

#include <cstring>
#include <vector>

#include "graphics/device/draw_context.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/render_state.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/tiled_texture.h"
#include "graphics/resources/vertex_buffer.h"

namespace {

// Draws textured vertex buffers, screen rectangles and meshes through the Direct3D device. The
// rectangle and transform calls prepare a quad or a matrix and end in DrawTextures, which picks
// the single or the tiled path by the kind all textures share. Both paths bind the geometry, apply
// each stage's state, draw, then undo the stages and unbind. DrawMesh follows the same pattern on
// stage 0 alone. The scheme depends on the device standing at fixed defaults between draws,
// because ApplyStage skips many values that equal them and RestoreStage puts back only what
// differs.
enum class TextureKind { None, Single, Tiled };

// The query serves only as a type test: the reference a successful one adds is released at once,
// so the caller gains no ownership. The tiled interface is asked first, so a texture answering
// both counts as tiled.
TextureKind KindOf(CTextureBase* texture) {
    if (texture == nullptr)
        return TextureKind::None;
    void* out = nullptr;
    if (SUCCEEDED(texture->QueryInterface(InterfaceId::TiledTexture, &out))) {
        texture->Release();
        return TextureKind::Tiled;
    }
    if (SUCCEEDED(texture->QueryInterface(InterfaceId::SingleTexture, &out))) {
        texture->Release();
        return TextureKind::Single;
    }
    return TextureKind::None;
}

// The kind every texture shares; None when they differ or one is missing.
TextureKind CommonKind(CTextureBase* const* textures, std::uint32_t count) {
    // Reads the first entry unconditionally, so the count must be at least 1; DrawTextures ensures
    // it by requiring the count to exceed the geometry index.
    const TextureKind kind = KindOf(textures[0]);
    for (std::uint32_t i = 1; i < count && kind != TextureKind::None; ++i) {
        if (KindOf(textures[i]) != kind)
            return TextureKind::None;
    }
    return kind;
}

// Primitives in `indices` indices (or vertices) of the type; 0 for a type
// that is not drawn.
std::uint64_t PrimitivesIn(std::uint32_t type, std::uint64_t indices) {
    // Leftover indices are dropped by the integer division: 7 give 3 separate lines, 6 strip
    // segments, 2 separate triangles or 5 strip triangles. The strip and fan cases test the size
    // first, since an unsigned subtraction from 0 or 1 would wrap to a huge count.
    switch (type) {
    case D3DPT_POINTLIST:
        return indices;
    case D3DPT_LINELIST:
        return indices / 2;
    case D3DPT_LINESTRIP:
        return indices >= 1 ? indices - 1 : 0;
    case D3DPT_TRIANGLELIST:
        return indices / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return indices >= 2 ? indices - 2 : 0;
    default:
        return 0;
    }
}

bool IsPreTransformed(std::uint32_t fvf) {
    // The position bits form one code, not separate flags. Testing the XYZRHW bit alone would also
    // match blended formats such as XYZB1.
    return (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
}

// Gives every vertex one texture coordinate pair per texture by repeating
// its last pair. The block is made again with the wider stride: writing the
// wider vertices into the old one would run past its end.
bool WidenTextureCoordinates(CVertexBuffer& buffer, std::uint32_t count) {
    const std::uint32_t fvf = buffer.GetVertexFormat();
    const std::uint32_t have = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    const std::uint64_t stride = buffer.GetVertexStride();
    const std::uint64_t vertices = buffer.GetVertexCount();
    // Enough pairs already is success with the buffer untouched; no pair at all is failure, as
    // there is nothing to repeat.
    if (have == 0 || have >= count)
        return have != 0;
    // Relies on the texture coordinates being pairs of floats at the end of the vertex.
    constexpr std::uint64_t kPair = 2 * sizeof(float);
    if (stride < kPair || vertices == 0)
        return false;
    // The copy must be taken before AllocVertices, which replaces the block these bytes live in.
    std::vector<std::uint8_t> old(static_cast<std::size_t>(buffer.GetVertexDataSize()));
    std::memcpy(old.data(), buffer.GetVertex(0), old.size());
    // A 28-byte vertex with one pair, widened for three textures, becomes 28 + 8 * 2 = 44 bytes.
    // The pair at offset 20 is then repeated at offsets 28 and 36.
    const std::uint64_t wider = stride + kPair * (count - have);
    const std::uint32_t widerFormat = (fvf & ~D3DFVF_TEXCOUNT_MASK) | (count << D3DFVF_TEXCOUNT_SHIFT);
    if (!buffer.AllocVertices(widerFormat, vertices, wider))
        return false;
    for (std::uint64_t v = 0; v < vertices; ++v) {
        const std::uint8_t* from = old.data() + v * stride;
        auto* to = static_cast<std::uint8_t*>(buffer.GetVertex(v));
        std::memcpy(to, from, static_cast<std::size_t>(stride));
        for (std::uint32_t extra = 0; extra < count - have; ++extra)
            std::memcpy(to + stride + extra * kPair, from + stride - kPair, kPair);
    }
    return true;
}

} // namespace

void CDrawContext::ApplyStage(std::uint32_t stage, CRenderState& state, bool geometry) {
    IDirect3DDevice9* d = m_d3dDevice;
    // Later stages are written without comparing, because RestoreStage does not reset them and
    // their last values stay on the device. Stage 0 is put back after each draw, so its two
    // operations need a call only when they differ from modulate.
    if (stage != 0) {
        d->SetTextureStageState(stage, D3DTSS_COLOROP, state.GetWord(kColorOpWord));
        d->SetTextureStageState(stage, D3DTSS_ALPHAOP, state.GetWord(kAlphaOpWord));
        d->SetSamplerState(stage, D3DSAMP_MAGFILTER, state.GetWord(kMagFilterWord));
        d->SetSamplerState(stage, D3DSAMP_MINFILTER, state.GetWord(kMinFilterWord));
        d->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    } else {
        if (state.GetWord(kColorOpWord) != D3DTOP_MODULATE)
            d->SetTextureStageState(0, D3DTSS_COLOROP, state.GetWord(kColorOpWord));
        if (state.GetWord(kAlphaOpWord) != D3DTOP_MODULATE)
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, state.GetWord(kAlphaOpWord));
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, state.GetWord(kMagFilterWord));
        d->SetSamplerState(0, D3DSAMP_MINFILTER, state.GetWord(kMinFilterWord));
    }
    // Blending, depth and shaders belong to the whole draw, not to a stage, so one texture alone
    // may decide them.
    if (!geometry)
        return;
    if (state.GetWord(kBlendOpWord) != D3DBLENDOP_ADD)
        d->SetRenderState(D3DRS_BLENDOP, state.GetWord(kBlendOpWord));
    if (state.GetWord(kSrcBlendWord) != D3DBLEND_SRCALPHA)
        d->SetRenderState(D3DRS_SRCBLEND, state.GetWord(kSrcBlendWord));
    if (state.GetWord(kDestBlendWord) != D3DBLEND_INVSRCALPHA)
        d->SetRenderState(D3DRS_DESTBLEND, state.GetWord(kDestBlendWord));
    if (state.GetWord(kZFuncWord) != D3DCMP_LESSEQUAL)
        d->SetRenderState(D3DRS_ZFUNC, state.GetWord(kZFuncWord));
    if (state.GetWord(kZEnableWord) == 0)
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    state.BindShaders(true);
}

// The tests must mirror those in ApplyStage: a state set there under one condition and undone here
// under another would leak into the next draw. The render state's words must therefore not change
// between the two calls.
void CDrawContext::RestoreStage(std::uint32_t stage, CRenderState& state, bool geometry) {
    IDirect3DDevice9* d = m_d3dDevice;
    if (geometry) {
        state.BindShaders(false);
        if (state.GetWord(kZEnableWord) == 0)
            d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        if (state.GetWord(kZFuncWord) != D3DCMP_LESSEQUAL)
            d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        if (state.GetWord(kSrcBlendWord) != D3DBLEND_SRCALPHA)
            d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        if (state.GetWord(kDestBlendWord) != D3DBLEND_INVSRCALPHA)
            d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        if (state.GetWord(kBlendOpWord) != D3DBLENDOP_ADD)
            d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    }
    if (stage != 0)
        return;
    // ApplyStage sets the stage 0 filters unconditionally, so any filter other than point has to
    // be undone here.
    if (state.GetWord(kMagFilterWord) != D3DTEXF_POINT)
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    if (state.GetWord(kMinFilterWord) != D3DTEXF_POINT)
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    if (state.GetWord(kColorOpWord) != D3DTOP_MODULATE)
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    if (state.GetWord(kAlphaOpWord) != D3DTOP_MODULATE)
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

void CDrawContext::BindGeometry(CVertexBuffer& vertices, bool indexed, const D3DXMATRIX& world) {
    m_d3dDevice->SetFVF(vertices.GetVertexFormat());
    // The stride and the vertex format come from the same buffer and must agree, which is why
    // widening the coordinates changes both.
    m_d3dDevice->SetStreamSource(0, vertices.GetVertexBuffer(), 0, static_cast<UINT>(vertices.GetVertexStride()));
    if (indexed)
        m_d3dDevice->SetIndices(vertices.GetIndexBuffer());
    // Pre-transformed vertices are already in screen coordinates and bypass the world matrix, so
    // the device's current one is left alone.
    if (!IsPreTransformed(vertices.GetVertexFormat()))
        m_d3dDevice->SetTransform(D3DTS_WORLD, &world);
}

// A bound buffer is referenced by the device, so clearing the bindings lets its owner really free
// it. The flag must match the one given to BindGeometry.
void CDrawContext::UnbindGeometry(bool indexed) {
    if (indexed)
        m_d3dDevice->SetIndices(nullptr);
    m_d3dDevice->SetStreamSource(0, nullptr, 0, 0);
}

bool CDrawContext::DrawTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                const D3DXMATRIX* world, std::uint32_t first, std::uint32_t maximum) {
    // Requiring the count to exceed the geometry index also rejects a count of 0.
    if (textures == nullptr || count <= geometry || count > kMaxTextureStages || m_d3dDevice == nullptr)
        return false;
    const D3DXMATRIX& transform = world != nullptr ? *world : m_world;
    switch (CommonKind(textures, count)) {
    case TextureKind::Single:
        return DrawSingleTextures(textures, count, geometry, transform, first, maximum);
    case TextureKind::Tiled:
        return DrawTiledTextures(textures, count, geometry, transform, first, maximum);
    default:
        return false;
    }
}

bool CDrawContext::DrawSingleTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                      const D3DXMATRIX& world, std::uint32_t first, std::uint32_t maximum) {
    CVertexBuffer& vertices = textures[geometry]->GetVertexBuffer();
    // Vertex polygons a script builds carry no index list: their vertices
    // are drawn as they stand.
    const bool indexed = vertices.GetIndexListEnabled() != 0 && vertices.GetIndexBuffer() != nullptr;
    const std::uint64_t total = indexed ? vertices.GetIndexCount() : vertices.GetVertexCount();
    // Nothing left to draw counts as success, even outside a scene, since this comes before the
    // drawing check. It also keeps the subtraction below from wrapping.
    if (first >= total)
        return true;
    const std::uint32_t type = vertices.GetPrimitiveType();
    const std::uint64_t primitives = maximum != 0 ? maximum : PrimitivesIn(type, total - first);
    if (primitives == 0)
        return true;
    if (m_drawing == 0 || vertices.GetVertexBuffer() == nullptr)
        return false;

    BindGeometry(vertices, indexed, world);
    for (std::uint32_t i = 0; i < count; ++i) {
        m_d3dDevice->SetTexture(i, static_cast<CTexture*>(textures[i])->GetD3DTexture());
        ApplyStage(i, textures[i]->GetRenderState(), i == geometry);
    }
    const auto primitiveType = static_cast<D3DPRIMITIVETYPE>(type);
    // The result is held, not returned at once, so that a failed draw still goes through the
    // undoing below.
    const HRESULT hr =
        indexed ? m_d3dDevice->DrawIndexedPrimitive(primitiveType, 0, 0, static_cast<UINT>(vertices.GetVertexCount()),
                                                    first, static_cast<UINT>(primitives))
                : m_d3dDevice->DrawPrimitive(primitiveType, first, static_cast<UINT>(primitives));
    // Counts down with an unsigned index: the test reads the value before the decrement, so a
    // count of 2 visits 1, then 0, and stops.
    for (std::uint32_t i = count; i-- > 0;) {
        RestoreStage(i, textures[i]->GetRenderState(), i == geometry);
        m_d3dDevice->SetTexture(i, nullptr);
    }
    UnbindGeometry(indexed);
    return SUCCEEDED(hr);
}

bool CDrawContext::DrawTiledTextures(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                     const D3DXMATRIX& world, std::uint32_t first, std::uint32_t maximum) {
    CVertexBuffer& vertices = textures[geometry]->GetVertexBuffer();
    // Unlike the single path, indices are required here, because they carry the tile numbers.
    if (m_drawing == 0 || vertices.GetVertexBuffer() == nullptr || vertices.GetIndexBuffer() == nullptr)
        return false;
    BindGeometry(vertices, true, world);
    for (std::uint32_t i = 0; i < count; ++i)
        ApplyStage(i, textures[i]->GetRenderState(), i == geometry);

    const std::uint32_t type = vertices.GetPrimitiveType();
    const auto primitiveType = static_cast<D3DPRIMITIVETYPE>(type);
    const std::uint64_t total = vertices.GetIndexCount();
    const UINT vertexCount = static_cast<UINT>(vertices.GetVertexCount());
    // Nothing drawn is a failure.
    bool lastDrawn = false;
    std::uint64_t drawn = 0;
    for (std::uint64_t start = first; start < total;) {
        // The top 8 bits of an index name its tile, so 0x02000005 belongs to tile 2. Neighbouring
        // indices with the same tile form one run and share one draw call, as another tile needs
        // other textures bound. In a triangle list, six indices of tile 0 followed by three of
        // tile 1 make two calls, of 2 triangles and 1.
        const std::uint32_t tile = *vertices.GetIndex(start) >> 24;
        std::uint64_t end = start + 1;
        while (end < total && (*vertices.GetIndex(end) >> 24) == tile)
            ++end;
        const std::uint64_t length = end - start;
        std::uint64_t primitives = 0;
        // Only triangle types are drawn. Other types, and runs too short for a triangle, give 0
        // and are passed over without touching the result.
        if (type == D3DPT_TRIANGLELIST)
            primitives = length / 3;
        else if (type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN)
            primitives = length >= 2 ? length - 2 : 0;
        if (primitives != 0) {
            // Every stage takes the same tile number from its own texture, so the textures must be
            // cut into tiles alike.
            for (std::uint32_t i = 0; i < count; ++i)
                m_d3dDevice->SetTexture(i, static_cast<CTiledTexture*>(textures[i])->GetTile(tile));
            lastDrawn = SUCCEEDED(m_d3dDevice->DrawIndexedPrimitive(
                primitiveType, 0, 0, vertexCount, static_cast<UINT>(start), static_cast<UINT>(primitives)));
            // Leaves the loop, not the method, so the stages are still restored. Because a failure
            // stops here, a true result means every run submitted was drawn.
            if (!lastDrawn)
                break;
            drawn += primitives;
            if (maximum != 0 && drawn >= maximum)
                break;
        }
        start = end;
    }

    for (std::uint32_t i = count; i-- > 0;) {
        RestoreStage(i, textures[i]->GetRenderState(), i == geometry);
        m_d3dDevice->SetTexture(i, nullptr);
    }
    UnbindGeometry(true);
    return lastDrawn;
}

bool CDrawContext::DrawTexturesWithTransform(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                             const D3DXMATRIX* matrix, std::uint32_t first, std::uint32_t maximum) {
    if (textures == nullptr || count <= geometry || textures[geometry] == nullptr)
        return false;
    // Works on a copy, so neither the caller's matrix nor the context's world is moved by the
    // centre.
    D3DXMATRIX transform = matrix != nullptr ? *matrix : m_world;
    textures[geometry]->GetVertexBuffer().ApplyCentre(&transform);
    return DrawTextures(textures, count, geometry, &transform, first, maximum);
}

bool CDrawContext::DrawTexturesInRect(CTextureBase* const* textures, std::uint32_t count, std::uint32_t geometry,
                                      const RECT* dest, const RECT* source, std::uint32_t colour, float z,
                                      float angle) {
    if (textures == nullptr || count <= geometry || count > kMaxTextureStages || textures[geometry] == nullptr ||
        m_d3dDevice == nullptr)
        return false;
    const RECT whole{0, 0, static_cast<LONG>(m_targetWidth), static_cast<LONG>(m_targetHeight)};
    if (dest == nullptr)
        dest = &whole;
    // Made on the first rectangle and kept for later ones.
    if (!m_scratchVertices)
        m_scratchVertices = std::make_unique<CVertexBuffer>(m_d3dDevice);

    // The quad is built into the scratch buffer, lent to the texture for the
    // draw, so the texture's own geometry stays as it was.
    CTextureBase* texture = textures[geometry];
    CVertexBuffer& own = texture->GetVertexBuffer();
    own.Swap(*m_scratchVertices);
    // After the swap the scratch object holds the texture's real geometry, so the texture's centre
    // has to be read from there and given to the buffer the quad is built in.
    const float* centre = m_scratchVertices->GetCentre();
    own.SetCentre(centre[0], centre[1], centre[2]);

    bool result = texture->SetRectQuad(dest, source, colour, z, angle);
    if (result && count > 1) {
        // Each stage reads its own coordinate set, so the quad needs as many pairs as there are
        // textures. Widening remakes the vertex block, and the device buffers must then be made
        // again from it before the draw.
        result = WidenTextureCoordinates(own, count);
        if (result)
            own.CreateBuffers();
    }
    if (result)
        result = DrawTextures(textures, count, geometry, nullptr, 0, 0);

    // Must run on every path after the first swap. A return in between would leave the quad in the
    // texture and its real geometry in the scratch buffer.
    own.Swap(*m_scratchVertices);
    return result;
}

bool CDrawContext::DrawMesh(CMeshObject* mesh, const D3DXMATRIX* world) {
    if (mesh == nullptr || mesh->GetMaterialCount() == 0 || m_d3dDevice == nullptr)
        return false;
    ID3DXMesh* drawn = mesh->GetDrawnMesh();
    if (drawn == nullptr)
        return false;
    m_d3dDevice->SetTransform(D3DTS_WORLD, world != nullptr ? world : &m_world);
    // The loop replaces the device's material for each subset, so the current one is kept here and
    // set again at the end.
    D3DMATERIAL9 kept{};
    m_d3dDevice->GetMaterial(&kept);
    CRenderState& state = mesh->GetRenderState();
    ApplyStage(0, state, true);

    bool lastDrawn = false;
    // Material i belongs to mesh subset i.
    for (std::uint32_t i = 0; i < mesh->GetMaterialCount(); ++i) {
        m_d3dDevice->SetMaterial(mesh->GetMaterial(i));
        // A mesh made by the polygon command has no textures until the
        // script gives them: such a subset is drawn untextured.
        auto* texture = dynamic_cast<CTexture*>(mesh->GetTexture(i));
        // Null has to be set explicitly, or the subset would be drawn with the previous subset's
        // texture. The cast also gives null for a texture that is not a CTexture.
        m_d3dDevice->SetTexture(0, texture != nullptr ? texture->GetD3DTexture() : nullptr);
        lastDrawn = SUCCEEDED(drawn->DrawSubset(i));
        // A failed subset ends the drawing, but the states, the bindings and the material are
        // still put back below.
        if (!lastDrawn)
            break;
    }

    RestoreStage(0, state, true);
    m_d3dDevice->SetTexture(0, nullptr);
    // The subsets leave the mesh's default-pool buffers bound, which would
    // keep them alive past a lost device.
    UnbindGeometry(true);
    m_d3dDevice->SetMaterial(&kept);
    return lastDrawn;
}
