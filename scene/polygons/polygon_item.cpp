// CPolygonItem: construction, the vertex and index edits, the device buffer
// refresh and drawing.
#include "scene/polygons/polygon_item.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/errors/exception.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/texture.h"

namespace {

// Draws a texture either as 3D geometry or as a flat sprite, and lets callers edit that geometry.
// Vertices and indices live in the texture's vertex buffer object; the edit methods write there
// and set a dirty flag for vertices, indices or both. Refresh then recreates the marked device
// buffers, so an edit needs a Refresh before the draw that should show it. DrawBody picks the
// path: a bound callback, the geometry under a world matrix, or the source and destination
// rectangles. Callers speak in texels, which are converted to texture coordinates on the way in
// and back on the way out.
constexpr std::uint32_t kItemVertexFormat = kVertex3DFormat;
constexpr std::uint32_t kItemVertexStride = sizeof(Vertex3D);

// Aims at the middle of the texel: texel 10 of 256 gives 10.5 / 256. The half also keeps the way
// back steady, since 10.5 truncates to 10 even after a small rounding error. The size must not be
// 0.
float TexelToCoordinate(std::int32_t texel, std::uint32_t size) {
    return (static_cast<float>(texel) + 0.5f) / static_cast<float>(size);
}

// Truncates toward zero; what does not fit saturates, NaN reads as 0.
std::int32_t CoordinateToTexel(float coordinate, std::uint32_t size) {
    const float texel = static_cast<float>(size) * coordinate;
    if (std::isnan(texel))
        return 0;
    // The limit is 2 to the 31st, which a float holds exactly, while the largest 32-bit integer
    // has no exact float. Casting a value outside the integer's range would be undefined
    // behaviour, hence the tests before the cast.
    if (texel >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (texel <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(texel);
}

// Expects four values in the order left, top, right, bottom.
RECT ToRect(const std::int32_t* r) {
    return RECT{r[0], r[1], r[2], r[3]};
}

} // namespace

// An empty texture throws at the first Get, so a constructed item starts out with a texture. Both
// rectangles begin as the whole image, which shows it unscaled in sprite mode.
CPolygonItem::CPolygonItem(std::uint32_t number, const interface_ptr<CTextureBase>& texture)
    : CPolygonBase(number), m_texture(texture) {
    CTextureBase* t = m_texture.Get();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    t->GetImageSize(&width, &height);
    const std::int32_t rect[4] = {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    SetSourceRect(rect);
    SetDestRect(rect);
    SetPosition(0.0f, 0.0f, 1.0f);
    // Kept apart from the image size above, because the texel conversions divide by the size of
    // the texture, not by that of the picture in it.
    t->GetTextureSize(&m_textureWidth, &m_textureHeight);
}

CPolygonItem::~CPolygonItem() {
    m_texture.Release();
    m_blurHalfB.Release();
    m_blurHalfA.Release();
    m_blurFull.Release();
    m_blurSource.Release();
    m_drawCallback.Reset();
}

// The geometry belongs to the texture, not to the item: items that hold the same texture object
// edit and draw the same vertices. Throws when the texture is empty.
CVertexBuffer& CPolygonItem::Vertices() const {
    return m_texture.Get()->GetVertexBuffer();
}

// Each case casts to the base the caller will cast back to, since the bases lie at different
// addresses within the object. An unknown id leaves out untouched.
HRESULT CPolygonItem::QueryItemInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::PolygonItem:
        *out = this;
        return S_OK;
    case InterfaceId::Drawable3D:
        *out = static_cast<CDrawable3D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    case InterfaceId::DrawStatus3D:
        *out = static_cast<CDrawStatus3D*>(this);
        return S_OK;
    case InterfaceId::PolygonTextureSource:
        *out = static_cast<IPolygonTextureSource*>(this);
        return S_OK;
    case InterfaceId::PolygonRenderState:
        *out = static_cast<IPolygonRenderState*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

std::uint32_t CPolygonItem::GetSize(std::uint32_t* width, std::uint32_t* height) {
    return m_texture.Get()->GetImageSize(width, height) ? 1 : 0;
}

std::uint32_t CPolygonItem::SetZFunc(std::uint32_t compare) {
    m_texture.Get()->GetRenderState().SetWord(kZFuncWord, compare);
    return 1;
}

std::uint32_t CPolygonItem::SetZWrite(std::uint32_t flag) {
    static_cast<void>(flag);
    // Only the exception for an empty texture matters here; the flag has no effect.
    m_texture.Get();
    return 1;
}

std::uint32_t CPolygonItem::SetAlphaColor(std::uint32_t argb) {
    // Overwrites the colour of every vertex, including colours set one by one through SetVertex or
    // SetVertexColor. Without vertices there is nothing to mark, but the base still gets the
    // colour, and SetVertexCount uses the kept one for new vertices.
    CVertexBuffer& vertices = Vertices();
    if (vertices.GetVertexCount() != 0) {
        for (std::uint64_t i = 0; i < vertices.GetVertexCount(); ++i)
            static_cast<Vertex3D*>(vertices.GetVertex(i))->colour = argb;
        MarkDirty(1);
    }
    return CPolygonBase::SetAlphaColor(argb);
}

std::uint32_t CPolygonItem::GetTextureSize(std::uint32_t* width, std::uint32_t* height) {
    if (width != nullptr)
        *width = m_textureWidth;
    if (height != nullptr)
        *height = m_textureHeight;
    return 1;
}

std::uint32_t CPolygonItem::IsDrawSprite() {
    return m_drawSprite;
}

std::uint32_t CPolygonItem::SetDrawSprite(std::uint32_t flag) {
    m_drawSprite = flag != 0 ? 1 : 0;
    return 1;
}

std::uint32_t CPolygonItem::SetRectangle(const PolygonVertex* a, const PolygonVertex* b, const vec3* normal,
                                         float parameter, std::uint32_t flags) {
    if (a == nullptr || b == nullptr)
        return 0;
    // Without a normal from the caller, the quad gets one pointing toward negative z, the same as
    // the vertices SetVertexCount creates.
    const vec3 n = normal != nullptr ? *normal : vec3(0.0f, 0.0f, -1.0f);
    auto corner = [&](const PolygonVertex& p) {
        return Vertex3D{p.x,
                        p.y,
                        p.z,
                        n.x,
                        n.y,
                        n.z,
                        p.colour,
                        TexelToCoordinate(p.u, m_textureWidth),
                        TexelToCoordinate(p.v, m_textureHeight)};
    };
    const Vertex3D first = corner(*a);
    const Vertex3D second = corner(*b);
    // The texture builds the quad from the two converted corners. If it refuses, neither buffer is
    // marked.
    if (!m_texture.Get()->BuildQuad3D(&first, &second, parameter, flags))
        return 0;
    // 3 is both bits, 1 for vertices and 2 for indices, because the quad replaces both.
    MarkDirty(3);
    return 1;
}

std::uint32_t CPolygonItem::SetVertexCount(std::uint32_t count) {
    CVertexBuffer& vertices = Vertices();
    if (!vertices.AllocVertices(kItemVertexFormat, count, kItemVertexStride))
        return 0;
    // Every vertex is reset, so earlier positions and coordinates do not survive a change of
    // count. Only the kept alpha colour carries over.
    const Vertex3D start{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, GetAlphaColor(), 0.0f, 0.0f};
    for (std::uint64_t i = 0; i < vertices.GetVertexCount(); ++i)
        *static_cast<Vertex3D*>(vertices.GetVertex(i)) = start;
    MarkDirty(1);
    return 1;
}

std::uint32_t CPolygonItem::SetIndexCount(std::uint32_t count) {
    MarkDirty(2);
    // The buffer comes back zeroed: the entries that stay are put back, only
    // the new ones are 0.
    std::vector<std::uint32_t> kept;
    GetIndexArray(&kept);
    if (!Vertices().AllocIndices(count))
        return 0;
    // Going from 4 to 6 indices keeps the 4 old ones and leaves the last two at 0; going from 6 to
    // 4 cuts the copy to the first 4.
    kept.resize(std::min<std::size_t>(kept.size(), count));
    SetIndexArray(&kept);
    return 1;
}

// Sets position, texture coordinates and colour but leaves the normal alone; SetVertexNormal
// changes that. With useColour 0 the vertex takes the polygon's alpha colour instead of its own.
std::uint32_t CPolygonItem::SetVertex(std::int32_t index, const PolygonVertex* vertex, std::uint32_t useColour) {
    if (index < 0 || vertex == nullptr)
        return 0;
    auto* v = static_cast<Vertex3D*>(Vertices().GetVertex(static_cast<std::uint64_t>(index)));
    if (v == nullptr)
        return 0;
    v->x = vertex->x;
    v->y = vertex->y;
    v->z = vertex->z;
    v->u = TexelToCoordinate(vertex->u, m_textureWidth);
    v->v = TexelToCoordinate(vertex->v, m_textureHeight);
    v->colour = useColour != 0 ? vertex->colour : GetAlphaColor();
    MarkDirty(1);
    return 1;
}

std::uint32_t CPolygonItem::SetVertexNormal(std::int32_t index, const vec3* normal) {
    if (index < 0 || normal == nullptr)
        return 0;
    auto* v = static_cast<Vertex3D*>(Vertices().GetVertex(static_cast<std::uint64_t>(index)));
    if (v == nullptr)
        return 0;
    v->nx = normal->x;
    v->ny = normal->y;
    v->nz = normal->z;
    MarkDirty(1);
    return 1;
}

std::uint32_t CPolygonItem::SetVertexColor(std::int32_t first, std::int32_t count, std::uint32_t argb) {
    CVertexBuffer& vertices = Vertices();
    const std::uint64_t total = vertices.GetVertexCount();
    // 64 bits: first + count must not wrap past the check.
    const std::int64_t begin = first < 0 ? 0 : first;
    // Also catches an empty buffer, where even index 0 is past the end.
    if (static_cast<std::uint64_t>(begin) >= total)
        return 0;
    std::uint64_t end = total;
    // A negative count means up to the last vertex. With 4 vertices and first 1, count 2 colours
    // vertices 1 and 2, and count -1 colours 1 to 3. Count 4 would end at 5, so it is refused
    // before any vertex changes.
    if (count >= 0) {
        end = static_cast<std::uint64_t>(begin) + static_cast<std::uint64_t>(count);
        if (end > total)
            return 0;
    }
    for (std::uint64_t i = static_cast<std::uint64_t>(begin); i < end; ++i)
        static_cast<Vertex3D*>(vertices.GetVertex(i))->colour = argb;
    MarkDirty(1);
    return 1;
}

std::uint32_t CPolygonItem::SetIndex(std::int32_t index, std::uint32_t value) {
    if (index < 0)
        return 0;
    std::uint32_t* slot = Vertices().GetIndex(static_cast<std::uint64_t>(index));
    if (slot == nullptr)
        return 0;
    *slot = value;
    MarkDirty(2);
    return 1;
}

std::uint32_t CPolygonItem::SetIndexArray(const std::vector<std::uint32_t>* values) {
    CVertexBuffer& vertices = Vertices();
    if (values != nullptr) {
        // Copies only as many values as both sides have and never resizes the buffer: surplus
        // values are ignored, and indices beyond the list keep what they had. A null list copies
        // nothing but still marks the indices.
        const std::uint64_t n = std::min<std::uint64_t>(vertices.GetIndexCount(), values->size());
        for (std::uint64_t i = 0; i < n; ++i)
            *vertices.GetIndex(i) = (*values)[static_cast<std::size_t>(i)];
    }
    MarkDirty(2);
    return 1;
}

std::uint32_t CPolygonItem::GetVertex(std::int32_t index, PolygonVertex* out) {
    if (index < 0 || out == nullptr)
        return 0;
    const auto* v = static_cast<const Vertex3D*>(Vertices().GetVertex(static_cast<std::uint64_t>(index)));
    if (v == nullptr)
        return 0;
    out->x = v->x;
    out->y = v->y;
    out->z = v->z;
    // Undoes the conversion made by SetVertex, so the caller gets texels back. This uses the
    // texture size read in the constructor, as the way in does.
    out->u = CoordinateToTexel(v->u, m_textureWidth);
    out->v = CoordinateToTexel(v->v, m_textureHeight);
    out->colour = v->colour;
    return 1;
}

std::uint32_t CPolygonItem::GetVertexNormal(std::int32_t index, vec3* out) {
    if (index < 0 || out == nullptr)
        return 0;
    const auto* v = static_cast<const Vertex3D*>(Vertices().GetVertex(static_cast<std::uint64_t>(index)));
    if (v == nullptr)
        return 0;
    *out = vec3(v->nx, v->ny, v->nz);
    return 1;
}

std::uint32_t CPolygonItem::GetIndex(std::int32_t index, std::uint32_t* out) {
    if (index < 0 || out == nullptr)
        return 0;
    const std::uint32_t* slot = Vertices().GetIndex(static_cast<std::uint64_t>(index));
    if (slot == nullptr)
        return 0;
    *out = *slot;
    return 1;
}

// Replaces the content of out with a copy of all indices, so later edits of the buffer do not
// reach it. SetIndexCount relies on this copy while the buffer is reallocated.
std::uint32_t CPolygonItem::GetIndexArray(std::vector<std::uint32_t>* out) {
    if (out == nullptr)
        return 0;
    CVertexBuffer& vertices = Vertices();
    out->clear();
    out->reserve(static_cast<std::size_t>(vertices.GetIndexCount()));
    for (std::uint64_t i = 0; i < vertices.GetIndexCount(); ++i)
        out->push_back(*vertices.GetIndex(i));
    return 1;
}

// Answers 1 if any of the asked kinds is dirty: flags 3 with only the indices changed gives 1,
// flags 1 gives 0.
std::uint32_t CPolygonItem::IsDirty(std::uint32_t flags) {
    return ((flags & 1) != 0 && m_verticesDirty != 0) || ((flags & 2) != 0 && m_indicesDirty != 0) ? 1 : 0;
}

std::uint32_t CPolygonItem::MarkDirty(std::uint32_t flags) {
    if ((flags & 1) != 0)
        m_verticesDirty = 1;
    if ((flags & 2) != 0)
        m_indicesDirty = 1;
    return 1;
}

std::uint32_t CPolygonItem::Refresh() {
    // Comes before the early return, so the blur is handled even in frames where no vertex or
    // index changed.
    UpdateFocusBlur();
    if (m_verticesDirty == 0 && m_indicesDirty == 0)
        return 1;
    CVertexBuffer& vertices = Vertices();
    if (m_verticesDirty != 0)
        vertices.CreateVertexBuffer();
    if (m_indicesDirty != 0)
        vertices.CreateIndexBuffer();
    // Cleared only after both creations; an exception from either leaves the flags set, and the
    // next Refresh tries again.
    m_verticesDirty = 0;
    m_indicesDirty = 0;
    return 1;
}

CRenderState* CPolygonItem::GetRenderState() {
    return &m_texture.Get()->GetRenderState();
}

// While a blurred picture exists it stands in for the texture, in both draw methods. Geometry
// edits and the render state still go to m_texture.
CTextureBase* CPolygonItem::GetDrawnTexture() const {
    return m_blurFull.IsEmpty() ? m_texture.Get() : m_blurFull.GetPointer();
}

void CPolygonItem::ComputeWorldMatrix(D3DXMATRIX* out) const {
    const float* q = GetQuaternion();
    const D3DXQUATERNION rotation(q[0], q[1], q[2], q[3]);
    // Scales and rotates about the item's own origin, then moves it to its position; the null
    // arguments leave out the extra centres and the scaling rotation.
    D3DXMatrixTransformation(out, nullptr, nullptr, &GetScale(), nullptr, &rotation, &GetPosition());
}

std::uint32_t CPolygonItem::DrawWithMatrix(CDrawContext& dc, const D3DXMATRIX* world) {
    // A sprite is placed by its rectangles, so a world matrix has nothing to act on and the draw
    // is declined.
    if (m_drawSprite != 0)
        return 0;
    CTextureBase* texture = GetDrawnTexture();
    return dc.DrawTextures(&texture, 1, 0, world, 0, 0) ? 1 : 0;
}

std::uint32_t CPolygonItem::DrawBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    CDrawContext* dc = pass != nullptr ? GetDrawContext(*pass) : nullptr;
    if (dc == nullptr)
        return 0;
    // A bound callback replaces the drawing below in both modes, and its answer becomes the answer
    // of this method.
    if (m_drawCallback.IsBound())
        return m_drawCallback(dc);
    CTextureBase* texture = GetDrawnTexture();
    if (m_drawSprite == 0) {
        D3DXMATRIX world;
        ComputeWorldMatrix(&world);
        dc->DrawTextures(&texture, 1, 0, &world, 0, 0);
        return 1;
    }
    const RECT dest = ToRect(GetDestRect());
    RECT source = ToRect(GetSourceRect());
    // A blurred picture lies reduced in the corner of the full-size target.
    if (!m_blurFull.IsEmpty() && m_blurAppliedLevel > 0) {
        // Each level halves the rectangle, and the cast drops the fraction: at level 2, an edge at
        // 256 becomes 64 and one at 255 becomes 63. The destination stays as it is, so the reduced
        // picture is stretched back to its full size on screen.
        const auto reduce = [this](LONG c) {
            return static_cast<LONG>(std::ldexp(static_cast<double>(c), -m_blurAppliedLevel));
        };
        source = RECT{reduce(source.left), reduce(source.top), reduce(source.right), reduce(source.bottom)};
    }
    // Colour, depth and roll are passed from the draw status here, because this path uses neither
    // the world matrix nor the item's rotation quaternion.
    dc->DrawTexturesInRect(&texture, 1, 0, &dest, &source, GetAlphaColor(), GetSortDepth(), GetRoll());
    return 1;
}
