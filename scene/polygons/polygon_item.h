#pragma once
// CPolygonItem: the polygon that draws one texture. It edits the texture's
// vertex and index data for the script commands (counts, vertices, normals,
// colours, indices, rectangles), draws the texture as a 3D object with its
// draw status as world transform or as a screen-space sprite, and can show a
// blurred copy in place of its picture (focus blur). CTexturePolygon is the
// plain kind made for a loaded texture.
//
// Edits touch only the CPU copy of the texture's vertex buffer and mark the
// item dirty; Refresh, in the prepare pass, rebuilds the device buffers once.
// Index values are kept as written (scripts may set them before the
// vertices); the device bounds them against the vertex count when drawing.
//
// polygon_item.cpp holds the geometry and drawing, polygon_item_focus_blur.cpp
// the focus blur, texture_polygon.cpp CTexturePolygon.

#include <cstdint>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_parts.h"
#include "scene/polygons/view_camera.h"

class CDrawContext;
class CTextureBase;
class CVertexBuffer;

// What the script commands pass in and get back. Texel coordinates are in
// the texture's pixels.
struct PolygonVertex {
    float x, y, z;
    std::int32_t u, v;
    std::uint32_t colour;
};
static_assert(sizeof(PolygonVertex) == 24);

class CPolygonItem : public CPolygonBase, public IPolygonTextureSource, public IPolygonRenderState {
public:
    // interface_ptr_exception (1) for an empty texture. The texture keeps the
    // geometry it already has.
    CPolygonItem(std::uint32_t number, const interface_ptr<CTextureBase>& texture);
    ~CPolygonItem() override;

    // The texture's image size.
    std::uint32_t GetSize(std::uint32_t* width, std::uint32_t* height) override;
    // The texture's compare-function word.
    std::uint32_t SetZFunc(std::uint32_t compare) override;
    // Checks the texture and changes nothing.
    std::uint32_t SetZWrite(std::uint32_t flag) override;
    // Recolours every vertex (when there are any), then keeps the colour.
    std::uint32_t SetAlphaColor(std::uint32_t argb) override;

    // The allocated texture size texel coordinates are measured against.
    virtual std::uint32_t GetTextureSize(std::uint32_t* width, std::uint32_t* height);
    virtual std::uint32_t IsDrawSprite();
    virtual std::uint32_t SetDrawSprite(std::uint32_t flag);
    // A quad between two corners by the texture's quad builder; a null
    // normal is (0, 0, -1).
    virtual std::uint32_t SetRectangle(const PolygonVertex* a, const PolygonVertex* b, const vec3* normal,
                                       float parameter, std::uint32_t flags);
    // Every vertex at the origin, normal (0, 0, -1), the alpha colour.
    virtual std::uint32_t SetVertexCount(std::uint32_t count);
    virtual std::uint32_t SetIndexCount(std::uint32_t count);
    // Vertex, normal, colour and index operations answer 0 and change
    // nothing outside the current counts.
    virtual std::uint32_t SetVertex(std::int32_t index, const PolygonVertex* vertex, std::uint32_t useColour);
    virtual std::uint32_t SetVertexNormal(std::int32_t index, const vec3* normal);
    // First below 0 is 0; a negative count runs to the last vertex.
    virtual std::uint32_t SetVertexColor(std::int32_t first, std::int32_t count, std::uint32_t argb);
    virtual std::uint32_t SetIndex(std::int32_t index, std::uint32_t value);
    // Values past the index count are ignored; null counts as no values.
    virtual std::uint32_t SetIndexArray(const std::vector<std::uint32_t>* values);
    virtual std::uint32_t GetVertex(std::int32_t index, PolygonVertex* out);
    virtual std::uint32_t GetVertexNormal(std::int32_t index, vec3* out);
    virtual std::uint32_t GetIndex(std::int32_t index, std::uint32_t* out);
    virtual std::uint32_t GetIndexArray(std::vector<std::uint32_t>* out);
    // Bit 0: vertices, bit 1: indices.
    virtual std::uint32_t IsDirty(std::uint32_t flags);
    virtual std::uint32_t MarkDirty(std::uint32_t flags);
    // The focus blur, then the device buffers of what was edited.
    virtual std::uint32_t Refresh();
    virtual std::uint32_t SetManualFocusBlur(std::int32_t level);
    virtual std::uint32_t SetAutoFocusBlur(std::int32_t maximumLevel, float levelDistance, float focusDistance,
                                           CViewCamera* reference);
    virtual std::uint32_t ResetFocusBlur();

    // IPolygonTextureSource: 0 as a sprite.
    std::uint32_t DrawWithMatrix(CDrawContext& dc, const D3DXMATRIX* world) override;
    // IPolygonRenderState: the texture's render state.
    CRenderState* GetRenderState() override;

    std::uint32_t DrawBody(DrawTarget target) override;

    // interface_ptr_exception (1) when empty.
    CTextureBase* GetTexture() const { return m_texture.Get(); }
    // The world matrix of the draw status.
    void ComputeWorldMatrix(D3DXMATRIX* out) const;

protected:
    // Ids 30, 4, 1 (the object), 5 (the draw status), 27 and 28 (the parts);
    // the kinds answer their own id first.
    HRESULT QueryItemInterface(std::uint32_t id, void** out);
    // The texture drawn: the focus blur's full-size picture when there is
    // one, else the item's texture.
    CTextureBase* GetDrawnTexture() const;
    // The focus-blur step of Refresh.
    void UpdateFocusBlur();

    std::uint32_t m_textureWidth = 0;
    std::uint32_t m_textureHeight = 0;
    std::uint8_t m_verticesDirty = 0;
    std::uint8_t m_indicesDirty = 0;
    std::uint16_t m_drawSprite = 0;
    // Focus blur.
    interface_ptr<CTextureBase> m_blurSource;
    interface_ptr<CTextureBase> m_blurFull;
    interface_ptr<CTextureBase> m_blurHalfA;
    interface_ptr<CTextureBase> m_blurHalfB;
    ViewCameraRef m_focusReference;
    std::int32_t m_blurMaximumLevel = 0;
    std::int32_t m_blurLevel = 0;
    std::int32_t m_blurAppliedLevel = 0;
    float m_focusDistance = 0.0f;
    float m_levelDistance = 0.0f;
    interface_ptr<CTextureBase> m_texture;

private:
    CVertexBuffer& Vertices() const;
};

class CTexturePolygon : public CPolygonItem {
public:
    CTexturePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture);

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // Refresh.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override;
};
