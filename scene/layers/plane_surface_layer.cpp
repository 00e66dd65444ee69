// CPlaneSurfaceLayer: the movie calls and the draw.
#include "scene/layers/plane_surface_layer.h"

#include "app/hub/system_context.h"
#include "core/threads/lock.h"
#include "graphics/device/direct3d_device.h"

namespace {

// The movie's renderer copies each frame into the image on a thread of its
// own under the graphics device's lock, so the layer reads the image under
// that lock too. Null without a device (nothing renders then).
ILockable* MovieFrameLock() {
    CSystemContext* context = GetSystemContext();
    CDirect3DDevice* device = context != nullptr ? context->m_graphicsDevice.GetPointer() : nullptr;
    return device != nullptr ? device->GetLock() : nullptr;
}

} // namespace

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
    ILockable* frameLock = m_movie != 0 ? MovieFrameLock() : nullptr;
    if (frameLock != nullptr)
        frameLock->Lock();
    struct Unlock {
        ILockable* lock;
        ~Unlock() {
            if (lock != nullptr)
                lock->Unlock();
        }
    } unlock{frameLock};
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
