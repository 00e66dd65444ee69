// CPolygonItem: the focus blur. The picture is reduced on the device by
// repeated halving with linear filtering (W1 and W2 take turns as the
// half-size targets) into the top-left corner of the full-size W0, which the
// item then draws with its texture coordinates scaled to that corner.
#include <cmath>
#include <cstring>

#include "core/errors/exception.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "scene/polygons/polygon_item.h"

namespace {

CTexture* AsSingle(const interface_ptr<CTextureBase>& texture) {
    // Working textures and the source view are single textures by making.
    return static_cast<CTexture*>(texture.Get());
}

IDirect3DTexture9* DeviceTexture(const interface_ptr<CTextureBase>& texture) {
    return AsSingle(texture)->GetD3DTexture();
}

// The number of powers of two not larger than either side; 0 for an empty
// side.
std::int32_t CountHalvings(std::uint32_t width, std::uint32_t height) {
    std::int32_t n = 0;
    for (std::uint64_t p = 1; p <= height && p <= width; p <<= 1)
        ++n;
    return n;
}

bool MakeWorkingTexture(CTextureBase& like, std::uint32_t width, std::uint32_t height,
                        interface_ptr<CTextureBase>& out) {
    out.Release();
    CResourceFactory* factory = like.GetFactory();
    if (factory == nullptr)
        return false;
    CTexture* made = factory->CreateTextureWithFormat(width, height, like.GetFormat(), 1, true);
    if (made == nullptr)
        return false;
    out.Attach(made);
    return true;
}

// Where the texture coordinates sit in a vertex of the format; 0 when the
// format has none (or a layout not made here).
std::uint64_t TexCoordOffset(std::uint32_t format) {
    std::uint64_t offset = 0;
    switch (format & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        offset = 12;
        break;
    case D3DFVF_XYZRHW:
        offset = 16;
        break;
    default:
        return 0;
    }
    if ((format & D3DFVF_NORMAL) != 0)
        offset += 12;
    if ((format & D3DFVF_PSIZE) != 0)
        offset += 4;
    if ((format & D3DFVF_DIFFUSE) != 0)
        offset += 4;
    if ((format & D3DFVF_SPECULAR) != 0)
        offset += 4;
    return (format & D3DFVF_TEXCOUNT_MASK) != 0 ? offset : 0;
}

void ScaleTexCoords(CVertexBuffer& vertices, float scale) {
    const std::uint64_t offset = TexCoordOffset(vertices.GetVertexFormat());
    if (offset == 0 || offset + 2 * sizeof(float) > vertices.GetVertexStride())
        return;
    for (std::uint64_t i = 0; i < vertices.GetVertexCount(); ++i) {
        auto* bytes = static_cast<std::uint8_t*>(vertices.GetVertex(i));
        float uv[2];
        std::memcpy(uv, bytes + offset, sizeof(uv));
        uv[0] *= scale;
        uv[1] *= scale;
        std::memcpy(bytes + offset, uv, sizeof(uv));
    }
}

RECT HalfOf(const RECT& r) {
    return RECT{0, 0, (r.right - r.left) / 2, (r.bottom - r.top) / 2};
}

bool CopyLinear(CTexture* to, IDirect3DTexture9* from, const RECT& dest, const RECT& source) {
    return to->CopyFromTexture(from, &dest, &source, D3DTEXF_LINEAR);
}

// The plain texture's picture (its system-memory copy) into W0's top-left.
bool UploadPicture(CTexture* full, CTexture* source, const RECT& area) {
    IDirect3DSurface9* staging = source->GetStagingSurface();
    IDirect3DTexture9* target = full->GetD3DTexture();
    if (staging == nullptr || target == nullptr)
        return false;
    platform::com::ComPtr<IDirect3DSurface9> level;
    if (FAILED(target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())))
        return false;
    return SUCCEEDED(full->GetDevice()->UpdateSurface(staging, &area, level.Get(), nullptr));
}

} // namespace

// Makes the textures a blur of the level needs; the preparation every set
// operation runs first.
static bool PrepareFocusBlur(CTextureBase& texture, std::int32_t level, interface_ptr<CTextureBase>& source,
                             interface_ptr<CTextureBase>& full, interface_ptr<CTextureBase>& halfA,
                             interface_ptr<CTextureBase>& halfB) {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    texture.GetImageSize(&w, &h);
    // Signed: an empty texture gives n = 0, which must refuse every level.
    const std::int32_t n = CountHalvings(w, h);
    if (level < 1 || level >= n - 1)
        return false;
    if (source.IsEmpty()) {
        void* single = nullptr;
        if (texture.QueryInterface(InterfaceId::SingleTexture, &single) != S_OK || single == nullptr)
            return false;
        source.Attach(static_cast<CTexture*>(single));
    }
    if (full.IsEmpty() && !MakeWorkingTexture(texture, w, h, full))
        return false;
    // A plain texture cannot be a device copy source: its picture is uploaded
    // into W0 and halved from there, which takes W1 at every level.
    const bool plain = static_cast<CTexture*>(source.GetPointer())->GetRenderSurface() == nullptr;
    if ((level > 1 || plain) && !MakeWorkingTexture(texture, w >> 1, h >> 1, halfA))
        return false;
    if (level > 2 && !MakeWorkingTexture(texture, w >> 1, h >> 1, halfB))
        return false;
    return true;
}

std::uint32_t CPolygonItem::SetManualFocusBlur(std::int32_t level) {
    m_blurAppliedLevel = 0;
    m_blurLevel = 0;
    m_blurMaximumLevel = 0;
    m_levelDistance = 0.0f;
    m_focusDistance = 0.0f;
    m_focusReference.Reset();
    if (!PrepareFocusBlur(*m_texture.Get(), level, m_blurSource, m_blurFull, m_blurHalfA, m_blurHalfB))
        return 0;
    m_blurLevel = level;
    m_blurAppliedLevel = -1;
    return 1;
}

std::uint32_t CPolygonItem::SetAutoFocusBlur(std::int32_t maximumLevel, float levelDistance, float focusDistance,
                                             CViewCamera* reference) {
    m_blurAppliedLevel = 0;
    m_blurLevel = 0;
    m_blurMaximumLevel = 0;
    m_levelDistance = 0.0f;
    m_focusDistance = 0.0f;
    m_focusReference.Reset();
    if (!PrepareFocusBlur(*m_texture.Get(), maximumLevel, m_blurSource, m_blurFull, m_blurHalfA, m_blurHalfB))
        return 0;
    m_focusDistance = focusDistance;
    m_levelDistance = levelDistance;
    m_focusReference = ViewCameraRef(reference);
    m_blurMaximumLevel = maximumLevel;
    m_blurLevel = 0;
    m_blurAppliedLevel = -1;
    return 1;
}

std::uint32_t CPolygonItem::ResetFocusBlur() {
    m_blurMaximumLevel = 0;
    m_focusReference.Reset();
    m_blurFull.Release();
    m_blurSource.Release();
    m_blurHalfA.Release();
    m_blurHalfB.Release();
    return 1;
}

void CPolygonItem::UpdateFocusBlur() {
    if (m_blurFull.IsEmpty())
        return;
    if (m_blurMaximumLevel > 0) {
        // A camera that went first counts as none: the level stays.
        CViewCamera* camera = GetParent() != nullptr ? GetParent() : m_focusReference.Get();
        if (camera != nullptr) {
            vec3 p{};
            camera->GetPosition(&p);
            const vec3& at = GetPosition();
            const float dx = at.x - p.x;
            const float dy = at.y - p.y;
            const float dz = at.z - p.z;
            const float dist = sqrtf(dx * dx + dy * dy + dz * dz);
            if (m_levelDistance == 0.0f) {
                m_blurLevel = 0;
            } else {
                const auto off = static_cast<float>(std::fabs(static_cast<double>(dist - m_focusDistance)));
                const float steps = floorf(off / m_levelDistance);
                if (!std::isnan(steps)) {
                    if (steps >= static_cast<float>(m_blurMaximumLevel))
                        m_blurLevel = m_blurMaximumLevel;
                    else if (steps <= 0.0f)
                        m_blurLevel = 0;
                    else
                        m_blurLevel = static_cast<std::int32_t>(steps);
                }
            }
        }
    }
    if (m_blurLevel == m_blurAppliedLevel && IsDirty(3) == 0)
        return;

    CTexture* full = AsSingle(m_blurFull);
    CTexture* source = AsSingle(m_blurSource);
    full->GetRenderState() = source->GetRenderState();
    full->GetVertexBuffer() = source->GetVertexBuffer();

    const std::int32_t level = m_blurLevel;
    float scale = 1.0f;
    for (std::int32_t i = 0; i < level; ++i)
        scale = static_cast<float>(static_cast<double>(scale) * 0.5);

    std::uint32_t w = 0;
    std::uint32_t h = 0;
    source->GetImageSize(&w, &h);
    RECT a{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    // A plain texture (not a render target) is no device copy source.
    const bool plain = source->GetRenderSurface() == nullptr;
    if (level <= 0) {
        if (plain)
            UploadPicture(full, source, a);
        else
            CopyLinear(full, source->GetD3DTexture(), a, a);
    } else {
        IDirect3DTexture9* from = source->GetD3DTexture();
        std::int32_t step = 0;
        // Resuming needs a picture already reduced at least once: the half-size
        // W2 cannot hold an unreduced one.
        if (m_blurAppliedLevel >= 1 && m_blurAppliedLevel < level && level != 1 && !m_blurHalfB.IsEmpty()) {
            for (std::int32_t i = 0; i < m_blurAppliedLevel; ++i)
                a = RECT{0, 0, a.right / 2, a.bottom / 2};
            CopyLinear(AsSingle(m_blurHalfB), full->GetD3DTexture(), a, a);
            from = DeviceTexture(m_blurHalfB);
            step = m_blurAppliedLevel;
        } else if (plain) {
            UploadPicture(full, source, a);
            from = full->GetD3DTexture();
        }
        bool toFirst = true;
        while (step < level - 1) {
            const RECT b = HalfOf(a);
            CTexture* to = toFirst ? AsSingle(m_blurHalfA) : AsSingle(m_blurHalfB);
            CopyLinear(to, from, b, a);
            from = to->GetD3DTexture();
            toFirst = !toFirst;
            a = b;
            ++step;
        }
        const RECT b = HalfOf(a);
        if (from == full->GetD3DTexture()) {
            // W0 cannot be copied onto itself: the last halving goes through W1.
            CTexture* half = AsSingle(m_blurHalfA);
            CopyLinear(half, from, b, a);
            CopyLinear(full, half->GetD3DTexture(), b, b);
        } else {
            CopyLinear(full, from, b, a);
        }
    }
    full->ReadBack();
    CVertexBuffer& vertices = full->GetVertexBuffer();
    ScaleTexCoords(vertices, scale);
    full->GetRenderState().SetWord(kMagFilterWord, D3DTEXF_LINEAR);
    full->GetRenderState().SetWord(kMinFilterWord, D3DTEXF_LINEAR);
    vertices.CreateBuffers();
    m_blurAppliedLevel = level;
}
