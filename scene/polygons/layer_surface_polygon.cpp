// CLayerSurfaceHost and CLayerSurfacePolygon: the layer manager's update
// under the mouse offset, the clipped redraw and its frame task.
#include "scene/polygons/layer_surface_polygon.h"

#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "graphics/resources/texture.h"
#include "image/surface/image.h"
#include "input/mouse/mouse.h"
#include "scene/layers/layer_manager.h"

namespace {

// The polygon's redraw on a frame worker. It borrows the polygon, which
// lives until the manager's wait; a failure is kept, never thrown out of
// the worker.
class CLayerSurfaceRedrawTask : public ITask {
public:
    CLayerSurfaceRedrawTask(CLayerSurfacePolygon* polygon, std::exception_ptr* failure)
        : m_polygon(polygon), m_failure(failure) {}

    void Run() override {
        try {
            m_polygon->Redraw();
        } catch (...) {
            // The first failure is kept and later ones are dropped. The pointer leads to the
            // polygon's m_taskFailure, which DrawSecondPassBody clears before the dispatch.
            if (!*m_failure)
                *m_failure = std::current_exception();
        }
    }

private:
    CLayerSurfacePolygon* m_polygon;
    std::exception_ptr* m_failure;
};

bool IsEmptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

} // namespace

CLayerSurfaceHost::~CLayerSurfaceHost() {
    m_layerManager.Release();
    m_updateSet.Clear();
}

std::uint32_t CLayerSurfaceHost::SetLayerManager(const smart_ptr<CLayerManager>& manager) {
    if (&manager != &m_layerManager)
        m_layerManager = manager;
    return 1;
}

// More than a question: when the manager itself is not dirty, the dirty rectangles are collected
// into m_updateSet, which DrawLayers uses up. A dirty manager returns before collecting, so an
// empty set then leads to a redraw without a clip.
std::uint32_t CLayerSurfaceHost::NeedsRedraw() {
    CLayerManager* manager = m_layerManager.GetPointer();
    if (manager == nullptr)
        return 0;
    if (manager->IsDirty() != 0)
        return 1;
    return manager->CollectDirtyRects(m_updateSet) != 0 ? 1 : 0;
}

std::uint32_t CLayerSurfaceHost::Update() {
    CLayerManager* manager = m_layerManager.GetPointer();
    if (manager == nullptr)
        return 1;
    if (m_mouse == nullptr)
        return manager->Update(0);
    std::int32_t x = 0;
    std::int32_t y = 0;
    GetMouseOffset(&x, &y);
    // The offset is in force only for the manager's update and is set back to 0, 0 on both the
    // normal and the throwing way out.
    m_mouse->SetOffset(x, y);
    std::uint32_t result = 0;
    try {
        result = manager->Update(0);
    } catch (...) {
        // The rest of the frame must not see the polygon's offset.
        m_mouse->SetOffset(0, 0);
        throw;
    }
    m_mouse->SetOffset(0, 0);
    return result;
}

std::uint32_t CLayerSurfaceHost::DrawLayers(CImage& target) {
    CLayerManager* manager = m_layerManager.GetPointer();
    if (manager == nullptr)
        return 0;
    if (m_updateSet.GetCount() > 0) {
        // All the collected rectangles are covered by one bounding rectangle, so pixels between
        // them are redrawn too.
        m_updateSet.GetBounds(&m_clipRect);
        target.SetClipRect(&m_clipRect);
    } else {
        // An empty rectangle records that no clip was set; Redraw reads it after the draw.
        m_clipRect = RECT{0, 0, 0, 0};
    }
    std::uint32_t result = 0;
    try {
        result = manager->Draw(target);
    } catch (...) {
        // The clip and the set are dropped on failure as well, so neither carries over into the
        // next draw.
        target.SetClipRect(nullptr);
        m_updateSet.Clear();
        throw;
    }
    target.SetClipRect(nullptr);
    m_updateSet.Clear();
    return result;
}

CLayerSurfacePolygon::CLayerSurfacePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture,
                                           CScaledMouse* mouse)
    : CPolygonItem(number, texture), CLayerSurfaceHost(mouse) {}

CLayerSurfacePolygon::~CLayerSurfacePolygon() = default;

// The two bases lie at different addresses, so each id must store the pointer of its own base.
// TakeLayerSurfaceFailure casts the result straight back to CLayerSurfaceHost.
HRESULT CLayerSurfacePolygon::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::LayerSurfaceHost:
        *out = static_cast<CLayerSurfaceHost*>(this);
        return S_OK;
    case InterfaceId::LayerSurfacePolygon:
        *out = this;
        return S_OK;
    case InterfaceId::TexturePolygon:
        *out = static_cast<CPolygonItem*>(this);
        return S_OK;
    default:
        return QueryItemInterface(id, out);
    }
}

// The first two values of the destination rectangle serve as the offset, so the layers' mouse
// positions follow the polygon. Either pointer may be null.
std::uint32_t CLayerSurfacePolygon::GetMouseOffset(std::int32_t* x, std::int32_t* y) {
    const std::int32_t* dest = GetDestRect();
    if (x != nullptr)
        *x = dest[0];
    if (y != nullptr)
        *y = dest[1];
    return 1;
}

std::uint32_t CLayerSurfacePolygon::GetSurfaceSize(std::uint32_t* width, std::uint32_t* height) {
    return GetTexture()->GetImageSize(width, height) ? 1 : 0;
}

std::uint32_t CLayerSurfacePolygon::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    return CLayerSurfaceHost::Update();
}

// Runs on a frame worker or directly in the second pass. With nothing to redraw it returns 1
// without locking the texture; a failed lock returns 0 before DrawLayers can clear the collected
// rectangles.
std::uint32_t CLayerSurfacePolygon::Redraw() {
    if (NeedsRedraw() == 0)
        return 1;
    CTextureBase* texture = GetTexture();
    CImage* image = nullptr;
    if (!texture->LockImage(&image) || image == nullptr)
        return 0;
    std::uint32_t result = 0;
    try {
        result = DrawLayers(*image);
    } catch (...) {
        // The image must be unlocked before the exception goes on, or the texture would stay
        // locked.
        texture->UnlockImage(image, nullptr);
        throw;
    }
    // Only the clipped part is named as changed. After a draw without a clip m_clipRect is empty
    // and null is passed in its place.
    texture->UnlockImage(image, IsEmptyRect(m_clipRect) ? nullptr : &m_clipRect);
    // A blurred picture is made again from the new one. A blurred polygon is
    // redrawn on the game thread (see the second-pass body).
    if (!m_blurFull.IsEmpty())
        m_blurAppliedLevel = -1;
    return result;
}

// Hands the failure over and forgets it, so it is reported once. The worker writes the same field
// without a lock, so call this only after the task has finished.
std::exception_ptr CLayerSurfaceHost::TakeTaskFailure() {
    std::exception_ptr failure = m_taskFailure;
    m_taskFailure = nullptr;
    return failure;
}

std::uint32_t CLayerSurfacePolygon::DrawSecondPassBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    // Cleared before the dispatch, since the worker may write to it at once. A redraw made
    // directly here does not use the field: its exception goes straight to the caller.
    m_taskFailure = nullptr;
    // A focus blur reads the texture's picture in Refresh: the redraw must
    // be done by then, so it runs here.
    if (pass != nullptr && m_blurFull.IsEmpty())
        pass->Dispatch(new CLayerSurfaceRedrawTask(this, &m_taskFailure));
    else
        Redraw();
    // After a dispatch the redraw may still be running at this point.
    Refresh();
    return 1;
}

// Null stands for no failure, and is also the answer for a null drawable or one that hosts no
// layers.
std::exception_ptr TakeLayerSurfaceFailure(IDrawable* polygon) {
    void* found = nullptr;
    if (polygon == nullptr || polygon->QueryInterface(InterfaceId::LayerSurfaceHost, &found) != S_OK)
        return nullptr;
    return static_cast<CLayerSurfaceHost*>(found)->TakeTaskFailure();
}
