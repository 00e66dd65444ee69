// CPolygonManager: construction, the polygon list, the three passes, the
// back draw and its images, captures and the device notices.
#include "scene/polygons/polygon_manager.h"

#include <exception>
#include <mutex>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/texture.h"
#include "image/blit/blend.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_item.h"

namespace {

// Turns a missing system context into an exception, so callers get a reference and have no null to
// check.
CDirect3DDevice& ContextDevice() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    return *context->m_graphicsDevice.Deref();
}

// Runs while the constructor builds its CViewCamera base, so a throw here comes before the manager
// has joined the listener list and leaves no registration behind.
const CDrawContext* RequireDrawContext() {
    const CDrawContext* dc = GetDeviceDrawContext(&ContextDevice());
    if (dc == nullptr)
        throw smart_ptr_exception(1);
    return dc;
}

CInterfaceHub& Hub() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub;
}

// Redraws the back image from the back draw on a frame worker. It holds
// borrowed pointers only; what it throws is kept for the game thread.
class CBackDrawTask : public ITask {
public:
    CBackDrawTask(IDrawable* backDraw, CImage* image, CUpdateRectSet* set, std::exception_ptr* failure)
        : m_backDraw(backDraw), m_image(image), m_set(set), m_failure(failure) {}

    // With rectangles in the set, drawing is clipped to the single rectangle GetBounds gives. With
    // an empty set no clip is put on, and the whole image is redrawn; RedrawBackImage empties the
    // set to ask for exactly that.
    void Run() override {
        try {
            if (m_set->GetCount() > 0) {
                RECT bounds{};
                m_set->GetBounds(&bounds);
                m_image->SetClipRect(&bounds);
            }
            m_backDraw->Draw(*m_image);
            m_image->SetClipRect(nullptr);
            m_set->Clear();
        } catch (...) {
            // The same cleanup as on the normal path: a clip or rectangles left over from a failed
            // draw would restrict the next frame's redraw.
            m_image->SetClipRect(nullptr);
            m_set->Clear();
            // The first failure wins. The game thread reads this slot after WaitAll, so the slot
            // needs no lock.
            if (!*m_failure)
                *m_failure = std::current_exception();
        }
    }

private:
    IDrawable* m_backDraw;
    CImage* m_image;
    CUpdateRectSet* m_set;
    std::exception_ptr* m_failure;
};

// Dispatching off for the pass while the device may not be called from
// other threads; the old setting comes back at the end, thrown or not.
class CDispatchScope {
public:
    // When dispatching is allowed, neither end touches the pool. Otherwise the setting is read
    // before it is switched off, so a pool that was already off stays off afterwards.
    CDispatchScope(CWorkerPool& pool, bool allowed) : m_pool(pool), m_old(pool.IsEnabled()), m_changed(!allowed) {
        if (m_changed)
            m_pool.SetEnabled(0);
    }
    ~CDispatchScope() {
        if (m_changed)
            m_pool.SetEnabled(m_old);
    }
    CDispatchScope(const CDispatchScope&) = delete;
    CDispatchScope& operator=(const CDispatchScope&) = delete;

private:
    CWorkerPool& m_pool;
    std::uint32_t m_old;
    bool m_changed;
};

} // namespace

// Joining the list comes last because it calls back into OnDeviceChanged, which uses the images,
// the camera parameters and the hub. The flag and the list pointer are set before that call.
CPolygonManager::CPolygonManager(std::uint32_t frameRate, CScaledMouse* mouse)
    : CViewCamera(RequireDrawContext()), m_mouse(mouse) {
    m_effectRunner.Reset(new CEffectRunner(frameRate, Hub().GetTimer(), &Hub().m_shownFrames));
    CDeviceListenerList* list = GetDeviceListenerList();
    if (list == nullptr)
        throw smart_ptr_exception(1);
    m_listenerRegistered = 1;
    m_listenerList = list;
    list->Add(this);
}

// Leaves the listener list first, so no device notice arrives during teardown. After OnDetach the
// flag is 0 and the list is not called. The polygons go next, while the effect runner and the
// images still exist.
CPolygonManager::~CPolygonManager() {
    if (m_listenerRegistered != 0 && m_listenerList != nullptr)
        m_listenerList->Remove(this);
    while (!m_polygons.empty())
        m_polygons.pop_front();
    m_captureImage.Release();
    m_backImage.Release();
    m_backDraw.Release();
    m_effectRunner.Release();
}

// No use count is raised, and out is left as it was for an unknown id. The class has several
// bases, so the address can differ from case to case; a caller must cast the result back to
// exactly the type that belongs to the id.
HRESULT CPolygonManager::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::PolygonManager:
        *out = this;
        return S_OK;
    case InterfaceId::ViewCamera:
        *out = static_cast<CViewCamera*>(this);
        return S_OK;
    case InterfaceId::Drawable3D:
        *out = static_cast<CDrawable3D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

// A linear walk, because the list is sorted by order first and number second: numbers alone do not
// ascend along it.
std::list<CPolygonManager::PolygonEntry>::iterator CPolygonManager::Find(std::uint32_t number) {
    for (auto it = m_polygons.begin(); it != m_polygons.end(); ++it)
        if (it->polygon->GetNumber() == number)
            return it;
    return m_polygons.end();
}

// The type check comes before the removal, so a refused drawable leaves the list and its effects
// untouched. Removing the old holder of the number first is what keeps numbers unique in the list.
std::uint32_t CPolygonManager::AddPolygon(const smart_ptr<IDrawable>& polygon) {
    IDrawable* drawable = polygon.Deref();
    auto* base = dynamic_cast<CPolygonBase*>(drawable);
    if (base == nullptr)
        return 0;
    RemovePolygon(base->GetNumber());
    m_frameChanged = 1;
    // The second member is a borrowed view of the same object, valid as long as the holder beside
    // it.
    m_polygons.push_back(PolygonEntry{polygon, base});
    return Sort();
}

std::uint32_t CPolygonManager::RemovePolygon(std::uint32_t number) {
    const auto it = Find(number);
    if (it == m_polygons.end())
        return 1;
    m_frameChanged = 1;
    // The runner finds effects by the target's address, so they are dropped while the holder still
    // keeps that object.
    m_effectRunner->RemoveByTarget(it->holder.GetPointer());
    // Unlinked before the holder goes, so a destructor that reaches the
    // manager sees a consistent list.
    smart_ptr<IDrawable> holder = std::move(it->holder);
    m_polygons.erase(it);
    holder.Release();
    return 1;
}

std::uint32_t CPolygonManager::RequestSort() {
    m_sortNeeded = 1;
    return 1;
}

std::uint32_t CPolygonManager::Sort() {
    // A list sort is stable and relinks nodes without moving entries, so iterators and entry
    // addresses stay valid.
    m_polygons.sort(
        [](const PolygonEntry& a, const PolygonEntry& b) { return PolygonDrawsBefore(*a.polygon, *b.polygon); });
    m_sortNeeded = 0;
    return 1;
}

std::uint32_t CPolygonManager::Clear() {
    // The entries move to a local list first, so a polygon destructor that reaches the manager
    // finds it empty. The effects are cleared before their targets go.
    std::list<PolygonEntry> detached;
    detached.swap(m_polygons);
    m_frameChanged = 1;
    m_effectRunner->Clear();
    while (!detached.empty())
        detached.pop_front();
    return 1;
}

CEffectRunner* CPolygonManager::GetEffectRunner() {
    return m_effectRunner.Deref();
}

IDrawable* CPolygonManager::GetPolygon(std::uint32_t number) {
    const auto it = Find(number);
    return it == m_polygons.end() ? nullptr : it->holder.GetPointer();
}

std::uint32_t CPolygonManager::SetBackDraw(const smart_ptr<IDrawable>& drawable) {
    if (&drawable != &m_backDraw)
        m_backDraw = drawable;
    m_frameChanged = 1;
    return 1;
}

std::uint32_t CPolygonManager::HasBackDraw() {
    return m_backDraw.IsEmpty() ? 0 : 1;
}

IDrawable* CPolygonManager::GetBackDraw() {
    return m_backDraw.Deref();
}

COffscreenImage* CPolygonManager::GetBackImage() {
    return m_backImage.Get();
}

COffscreenImage* CPolygonManager::GetCaptureImage() {
    return m_captureImage.Get();
}

std::uint32_t CPolygonManager::CaptureScreen() {
    CDrawContext* dc = GetDeviceDrawContext(&ContextDevice());
    if (dc == nullptr || dc->IsDrawing() != 0)
        return 0;
    dc->CaptureTarget(m_captureImage.Get());
    return 1;
}

// The item is found by interface id, and the answer is read back as a CPolygonItem, so whatever
// answers TexturePolygon must hand out that type's address.
std::uint32_t CPolygonManager::CaptureTexture(std::uint32_t number, const RECT* rect) {
    CDrawContext* dc = GetDeviceDrawContext(&ContextDevice());
    if (dc == nullptr || dc->IsDrawing() != 0)
        return 0;
    IDrawable* polygon = GetPolygon(number);
    void* found = nullptr;
    if (polygon == nullptr || polygon->QueryInterface(InterfaceId::TexturePolygon, &found) != S_OK)
        return 0;
    CTextureBase* texture = static_cast<CPolygonItem*>(found)->GetTexture();
    // Fetched before the texture is locked, so an empty capture holder throws with no lock
    // outstanding.
    COffscreenImage* capture = m_captureImage.Get();
    texture->ReadBack();
    CImage* image = nullptr;
    if (!texture->LockImage(&image) || image == nullptr)
        return 0;
    BltCopy(capture, image, 0, 0, nullptr, rect, 0);
    texture->UnlockImage(image, nullptr);
    return 1;
}

bool CPolygonManager::BackDrawShown() const {
    return !m_backDraw.IsEmpty() && m_backDraw.GetPointer()->IsVisible() != 0;
}

// Compares the present state with what DrawBody recorded. If the back draw was shown then and is
// hidden now, 1 differs from 0 and the answer is 1. If it is shown both times, a new clear colour
// alone gives 0, because the target is not cleared to it. An invisible manager counts as changed.
std::uint32_t CPolygonManager::IsFrameChanged() {
    if (m_frameChanged != 0 || IsVisible() == 0 || !m_polygons.empty() || m_effectRunner->IsEmpty() == 0)
        return 1;
    const std::uint32_t backVisible = BackDrawShown() ? 1 : 0;
    if (backVisible != m_drawnBackVisible)
        return 1;
    // The clear colour shows only without a visible back draw.
    return backVisible == 0 && GetClearColor() != m_drawnClearColor ? 1 : 0;
}

std::uint32_t CPolygonManager::AddChild(IDrawable* polygon) {
    static_cast<void>(polygon);
    return 1;
}

std::uint32_t CPolygonManager::RemoveChild(IDrawable* polygon) {
    static_cast<void>(polygon);
    return 1;
}

CViewCamera* CPolygonManager::GetParent() {
    return nullptr;
}

void CPolygonManager::OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) {
    static_cast<void>(list);
    if (owner != nullptr)
        OnDeviceChanged(*owner);
}

// Keeps the destructor from calling Remove on a list that has already let this listener go.
void CPolygonManager::OnDetach(CDeviceListenerList* list) {
    static_cast<void>(list);
    m_listenerRegistered = 0;
}

void CPolygonManager::OnNotify(CDirect3DDevice* owner) {
    if (owner != nullptr)
        OnDeviceChanged(*owner);
}

// Without a back image the old size counts as 0 by 0, so the first real screen size makes both
// images. They are made together at one size, so comparing the back image covers the capture image
// too. Going from 640x480 to 800x600 remakes both; a notice at the same size keeps them but still
// forces a redraw.
std::uint32_t CPolygonManager::OnDeviceChanged(CGraphicsDevice& device) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    device.GetScreenSize(&width, &height);
    std::uint32_t backWidth = 0;
    std::uint32_t backHeight = 0;
    if (!m_backImage.IsEmpty())
        m_backImage.GetPointer()->GetSize(&backWidth, &backHeight);
    if (width != backWidth || height != backHeight) {
        CCachingLoader* loader = Hub().GetLoader();
        loader->CreateSurface(m_backImage, width, height, 0);
        loader->CreateSurface(m_captureImage, width, height, 0);
    }
    // A new device or screen size: the last picture is gone.
    m_frameChanged = 1;
    GetCameraParams().width = static_cast<std::int32_t>(width);
    GetCameraParams().height = static_cast<std::int32_t>(height);
    return 1;
}

std::uint32_t CPolygonManager::UpdateBody(std::uint64_t now) {
    if (m_sortNeeded != 0)
        Sort();
    if (!m_backDraw.IsEmpty()) {
        // Called for its check alone: without a back image it throws here, before the back draw is
        // updated.
        m_backImage.Get();
        m_backDraw.GetPointer()->Update(now);
    }
    // Effects step before the polygons, so a polygon's own update sees the values they set this
    // frame.
    m_effectRunner->UpdateAll();
    for (auto it = m_polygons.begin(); it != m_polygons.end();) {
        CPolygonBase* polygon = it->polygon;
        // Removal is carried out here and not at the request, so the walk itself controls the
        // iterator: erase returns the next entry, and the loop goes on without stepping. Polygons
        // with a parent are removed too.
        if (polygon->IsRemoveRequested() != 0) {
            m_effectRunner->RemoveByTarget(it->holder.GetPointer());
            smart_ptr<IDrawable> holder = std::move(it->holder);
            it = m_polygons.erase(it);
            holder.Release();
            continue;
        }
        // Polygons with a parent camera are passed over. A 0 from an update ends the pass at once,
        // so later entries are neither updated nor removed this time.
        if (polygon->GetParent() == nullptr && it->holder.GetPointer()->Update(now) == 0)
            return 0;
        ++it;
    }
    return 1;
}

// Decides how much to redraw. A back draw that is not a CDrawable2D cannot report changes and is
// redrawn whole every time. A dirty one is redrawn whole through an emptied set. Otherwise the
// rectangles are gathered, and an answer of 0 skips the task and keeps the old picture.
void CPolygonManager::RedrawBackImage(CWorkerPool& pass) {
    IDrawable* backDraw = m_backDraw.GetPointer();
    void* found = nullptr;
    bool redraw = true;
    if (backDraw->QueryInterface(InterfaceId::Drawable2D, &found) == S_OK) {
        auto* drawable2D = static_cast<CDrawable2D*>(found);
        if (drawable2D->IsDirty() != 0) {
            m_backUpdateSet.Clear();
        } else if (backDraw->QueryInterface(InterfaceId::LayerManager, &found) == S_OK) {
            redraw = static_cast<CLayerManager*>(found)->CollectDirtyRects(m_backUpdateSet) != 0;
        } else {
            redraw = drawable2D->ReportDirtyRects(m_backUpdateSet) != 0;
        }
    }
    if (!redraw)
        return;
    // Checked here, on the game thread, so the task never meets an empty holder.
    CImage* image = m_backImage.Get();
    m_frameChanged = 1;
    // From here until WaitAll the image, the set and the failure slot belong to the task; the game
    // thread must not touch them.
    pass.Dispatch(new CBackDrawTask(backDraw, image, &m_backUpdateSet, &m_taskFailure));
}

std::uint32_t CPolygonManager::DrawSecondPassBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    if (pass == nullptr)
        return 0;
    const bool multithreaded = (ContextDevice().GetBehaviorFlags() & D3DCREATE_MULTITHREADED) != 0;
    CDispatchScope dispatch(*pass, multithreaded);
    m_taskFailure = nullptr;
    try {
        // Dispatched before the polygons are prepared, so both can go on at the same time.
        if (!m_backDraw.IsEmpty())
            RedrawBackImage(*pass);
        for (PolygonEntry& entry : m_polygons)
            if (entry.polygon->GetParent() == nullptr)
                entry.holder.GetPointer()->DrawSecondPass(*pass);
    } catch (...) {
        // The task may still be running on the back image and the set.
        pass->WaitAll();
        throw;
    }
    pass->WaitAll();
    std::exception_ptr failure = m_taskFailure;
    m_taskFailure = nullptr;
    // The walk goes on after a failure is found, and includes polygons with a parent, so that no
    // kept failure is left for a later frame. The back draw's failure takes precedence, then the
    // first in list order.
    for (PolygonEntry& entry : m_polygons) {
        std::exception_ptr kept = TakeLayerSurfaceFailure(entry.holder.GetPointer());
        if (!failure)
            failure = kept;
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached when nothing failed; the camera is applied after the prepare work has finished.
    if (CDrawContext* dc = GetDrawContext(*pass))
        Apply(*dc);
    return 1;
}

std::uint32_t CPolygonManager::DrawBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    CDrawContext* dc = pass != nullptr ? GetDrawContext(*pass) : nullptr;
    if (dc == nullptr)
        return 0;
    // Recorded past the early return, so a call without a draw context leaves the change pending
    // for IsFrameChanged.
    m_frameChanged = 0;
    m_drawnBackVisible = BackDrawShown() ? 1 : 0;
    m_drawnClearColor = GetClearColor();
    // The back image is as large as the screen and covers the old colours, so that branch clears
    // depth alone. Without it the colour has to be cleared as well.
    if (m_drawnBackVisible != 0)
        dc->DrawImage(m_backImage.Get(), 0, 0, nullptr, D3DCLEAR_ZBUFFER, GetClearDepth(), 0);
    else
        dc->Clear(nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_drawnClearColor, GetClearDepth(), 0);
    // List order is drawing order, which is why the list must be sorted before this pass.
    for (PolygonEntry& entry : m_polygons)
        if (entry.polygon->GetParent() == nullptr)
            entry.holder.GetPointer()->Draw(*pass);
    return 1;
}
