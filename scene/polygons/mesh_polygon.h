#pragma once
// CMeshPolygon: a loaded .x mesh placed in the 3D scene as a numbered
// polygon. It draws the mesh with its draw status as world transform, reads
// and replaces the materials' textures, tints the materials through its alpha
// colour and offers the mesh's render state to the render settings.
//
// The mesh may be empty when the creator passed none; every operation that
// needs it then throws interface_ptr_exception (1), except the draw of the
// frame, which shows nothing.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_parts.h"

class CMeshObject;
class CTextureBase;

class CMeshPolygon : public CPolygonBase, public IPolygonTextureSource, public IPolygonRenderState {
public:
    // Rectangles (0, 0, 0, 0), position (0, 0, 1).
    CMeshPolygon(std::uint32_t number, const interface_ptr<CMeshObject>& mesh);
    ~CMeshPolygon() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // (0, 0): a mesh has no picture size.
    std::uint32_t GetSize(std::uint32_t* width, std::uint32_t* height) override;
    // The mesh's compare-function word.
    std::uint32_t SetZFunc(std::uint32_t compare) override;
    // Checks the mesh and changes nothing.
    std::uint32_t SetZWrite(std::uint32_t flag) override;
    // Every material's diffuse colour modulated by the colour, then kept.
    std::uint32_t SetAlphaColor(std::uint32_t argb) override;

    virtual std::uint32_t GetTextureCount();
    // 0 (out unchanged) for a material without a texture file name.
    virtual std::uint32_t GetTextureName(std::uint32_t index, std::u16string* out);
    // interface_ptr_exception (1) for an empty texture; 0 for a tiled one.
    virtual std::uint32_t LoadTexture(std::uint32_t index, const interface_ptr<CTextureBase>& texture);

    std::uint32_t DrawWithMatrix(CDrawContext& dc, const D3DXMATRIX* world) override;
    CRenderState* GetRenderState() override;

    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(DrawTarget target) override;
    // The mesh keeps its own device buffers: nothing to prepare.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override;

    CMeshObject* GetMesh() const { return m_mesh.Get(); }

private:
    interface_ptr<CMeshObject> m_mesh;
};
