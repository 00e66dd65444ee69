#pragma once
// The two parts of a polygon that callers reach through
// IDrawable::QueryInterface: the texture source (id 27), which draws the
// polygon's picture with a given world matrix and keeps the custom draw
// callback, and the render state (id 28), which gives the CRenderState the
// render settings change.

#include <cstdint>

#include "core/memory/callback.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class CDrawContext;
class CRenderState;

class IPolygonTextureSource {
public:
    virtual ~IPolygonTextureSource() = default;
    // 0 when nothing was drawn.
    virtual std::uint32_t DrawWithMatrix(CDrawContext& dc, const D3DXMATRIX* world) = 0;

    // Bound to (CDrawContext*); while bound the polygon's draw is its result.
    CCallback& GetDrawCallback() { return m_drawCallback; }

protected:
    CCallback m_drawCallback;
};

class IPolygonRenderState {
public:
    virtual ~IPolygonRenderState() = default;
    // Null when the polygon has none.
    virtual CRenderState* GetRenderState() = 0;
};
