// CPlaneSurfaceLayer: the movie calls and the draw.
#include "scene/layers/plane_surface_layer.h"

CPlaneSurfaceLayer::~CPlaneSurfaceLayer() {
    m_secondCall.Release();
    m_firstCall.Release();
}

HRESULT CPlaneSurfaceLayer::QueryInterface(std::uint32_t id, void** out) {
    if (out != nullptr && id == InterfaceId::PlaneSurfaceLayer) {
        *out = this;
        return S_OK;
    }
    return QuerySurfaceInterface(id, out);
}

std::uint32_t CPlaneSurfaceLayer::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    if (m_movie == 0) {
        m_refresh = 0;
    } else if (m_firstCall.IsEmpty()) {
        m_refresh = 1;
    } else {
        IMovieCall* first = m_firstCall.GetPointer();
        first->Invoke();
        if (IMovieCall* second = m_secondCall.GetPointer(); second != nullptr)
            second->Invoke();
        m_refresh = first->GetLastResult() != 0 ? 1 : 0;
    }
    if (!HookBoundOrJustReleased() && m_refresh == 0)
        return 1;
    MarkDirty();
    return 1;
}

std::uint32_t CPlaneSurfaceLayer::DrawBody(CImage& target) {
    ApplyColorFilter(m_refresh);
    m_refresh = 0;
    if (m_drawHook.IsBound())
        return m_drawHook(&target);
    return DrawImage(target, nullptr);
}

std::uint32_t CPlaneSurfaceLayer::AttachMovie(const smart_ptr<IMovieCall>& first, const smart_ptr<IMovieCall>& second) {
    m_firstCall = first;
    m_secondCall = second;
    m_movie = m_firstCall.IsEmpty() ? 0 : 1;
    return 1;
}
