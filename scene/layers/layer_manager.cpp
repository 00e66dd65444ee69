// CLayerManager: the layer list, the update and draw passes and the create
// operations; CLayerManagerService.
#include "scene/layers/layer_manager.h"

#include "app/hub/interface_hub.h"
#include "core/time/clock.h"
#include "image/surface/image.h"
#include "movie/table/movie_image_source.h"
#include "scene/drawables/gui_object.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_image_source.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/plane_surface_layer.h"

namespace {

// The frame timer of the running game; none without a hub.
ITimer* FrameTimer() {
    CInterfaceHub* hub = GetInterfaceHub();
    return hub != nullptr ? hub->GetTimer() : nullptr;
}

// The running game's count of shown frames; none without a hub.
const std::atomic<std::uint64_t>* ShownFrames() {
    CInterfaceHub* hub = GetInterfaceHub();
    // Hands out the counter's address, not a snapshot, so the hub must outlive whoever keeps the
    // pointer.
    return hub != nullptr ? &hub->m_shownFrames : nullptr;
}

// Order decides first and the number breaks ties: order 4, number 20 comes before order 5, number
// 9, which comes before order 5, number 12. Raw pointers are compared, so no use count is touched.
bool LayerBefore(const smart_ptr<CLayer>& a, const smart_ptr<CLayer>& b) {
    CLayer* pa = a.GetPointer();
    CLayer* pb = b.GetPointer();
    if (pa->GetOrder() != pb->GetOrder())
        return pa->GetOrder() < pb->GetOrder();
    return pa->GetNumber() < pb->GetNumber();
}

} // namespace

std::uint32_t CLayerManagerService::LoadImage(interface_ptr<CImage>& out, const char16_t* name) {
    // Success needs both a true answer and a filled holder, so a caller that gets 1 can use the
    // image at once.
    return LoadLayerImage(out, name) && !out.IsEmpty() ? 1 : 0;
}

std::uint32_t CLayerManagerService::CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                                                std::uint32_t alpha) {
    return CreateLayerImage(out, width, height, alpha) && !out.IsEmpty() ? 1 : 0;
}

interface_ptr<CImage>* CLayerManagerService::GetMaskSlot() {
    return m_manager != nullptr ? &m_manager->GetMaskHolder() : nullptr;
}

CEffectRunner* CLayerManagerService::GetEffectRunner() {
    if (m_manager == nullptr)
        throw smart_ptr_exception(1);
    return m_manager->GetEffectRunner();
}

CLayerManager::CLayerManager(std::uint32_t frameRate) : m_service(new CLayerManagerService(this)) {
    // This runner is owned, which is what lets UpdateBody advance it; the borrowed one of the
    // other constructor is left to its owner.
    m_runner.Reset(new CEffectRunner(frameRate, FrameTimer(), ShownFrames()));
}

CLayerManager::CLayerManager(CEffectRunner* runner) : m_service(new CLayerManagerService(this)) {
    m_runner.AttachUnowned(runner);
}

CLayerManager::~CLayerManager() {
    // Layers kept alive elsewhere (the script's table) leave no effects in a
    // runner that outlives this manager, and no path back to it.
    if (CEffectRunner* runner = m_runner.GetPointer(); runner != nullptr)
        for (const smart_ptr<CLayer>& layer : m_layers)
            RemoveEffectsOf(layer.GetPointer());
    // A layer kept elsewhere may still hold the service. From here on it gets a null mask slot or
    // an exception instead of a pointer to a dying manager.
    m_service->Detach();
    m_layers.clear();
    m_updateSet.Clear();
    m_mask.Release();
    m_runner.Release();
    m_service.Release();
}

std::uint32_t CLayerManager::DrawSecondPass(DrawTarget target) {
    static_cast<void>(target);
    return 0;
}

HRESULT CLayerManager::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::LayerManager:
        *out = this;
        return S_OK;
    case InterfaceId::Drawable2D:
        *out = static_cast<CDrawable2D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

void CLayerManager::RemoveEffectsOf(CLayer* layer) {
    CEffectRunner* runner = m_runner.GetPointer();
    if (runner == nullptr)
        return;
    runner->RemoveByTarget(static_cast<IDrawable*>(layer));
    void* multi = nullptr;
    if (layer->QueryInterface(InterfaceId::MultiSurfaceLayer, &multi) == S_OK) {
        // Children go with their multi, which may outlive this manager.
        auto* owner = static_cast<CMultiSurfaceLayer*>(multi);
        for (std::size_t i = 0; i < owner->GetChildCount(); ++i)
            runner->RemoveByTarget(static_cast<IDrawable*>(owner->GetChild(i)));
    }
}

void CLayerManager::QueueRemovedRect(CLayer* layer) {
    void* gui = nullptr;
    if (layer->QueryInterface(InterfaceId::GuiLayer, &gui) == S_OK) {
        // A GUI layer's objects may lie anywhere: redraw everything.
        m_updateSet.Add(&kWholeTargetRect);
        return;
    }
    // A layer moved since its last draw is still on screen where it was.
    if (const RECT* previous = layer->GetPreviousRect(); previous != nullptr)
        m_updateSet.Add(previous);
    // The present rectangle is added besides the previous one; a layer that answers 0 adds nothing
    // here.
    RECT rect;
    if (layer->GetRect(&rect) != 0)
        m_updateSet.Add(&rect);
}

std::uint32_t CLayerManager::CollectDirtyRects(IUpdateRectSet& set) {
    // Layers report into the manager's own set, which may already hold the rectangles of removed
    // layers. A deletion alone is therefore enough to make the answer 1.
    for (const smart_ptr<CLayer>& layer : m_layers)
        layer.GetPointer()->ReportDirtyRects(m_updateSet);
    if (m_updateSet.GetCount() == 0)
        return 0;
    // Tells DrawBody that the caller now has the rectangles and looks after the clip. The own set
    // stays filled until that draw.
    m_reported = 1;
    set.AddRects(&m_updateSet);
    return 1;
}

std::uint32_t CLayerManager::UpdateBody(std::uint64_t now) {
    if (m_sortPending != 0)
        SortLayers();
    // Effects advance before the layers do, and only if this manager owns the runner and is its
    // sole holder. With a second holder the runner is not advanced here.
    if (m_runner.IsOwning() && m_runner.GetUseCount() == 1)
        m_runner->UpdateAll();
    for (auto it = m_layers.begin(); it != m_layers.end();) {
        CLayer* layer = it->GetPointer();
        if (layer->IsRemovalMarked() != 0) {
            // The rectangle has to be queued before the erase, which may destroy the layer. Erase
            // returns the next element, hence the continue without stepping on.
            QueueRemovedRect(layer);
            it = m_layers.erase(it);
            continue;
        }
        // A layer answering 0 ends the pass: those after it are neither updated nor dropped until
        // a later call.
        if (layer->Update(now) == 0)
            return 0;
        ++it;
    }
    return 1;
}

std::uint32_t CLayerManager::DrawBody(CImage& target) {
    // A sort may have been requested since the last update, and the list order is the drawing
    // order.
    if (m_sortPending != 0)
        SortLayers();
    // The clip is narrowed only if nobody collected the rectangles, the manager itself is not
    // dirty and something is queued. In the other cases the clip is left as the caller set it.
    if (m_reported == 0 && m_dirty == 0 && m_updateSet.GetCount() != 0) {
        RECT bounds;
        m_updateSet.GetBounds(&bounds);
        target.SetClipRect(&bounds);
    }
    // Without a fill colour the area goes back to empty, as the target was
    // made: what no layer draws any more does not stay.
    target.FillRect(m_fill != 0 ? m_fillColor : 0, nullptr);
    for (const smart_ptr<CLayer>& layer : m_layers)
        layer.GetPointer()->Draw(target);
    // After a report the clip belongs to the caller and must survive this draw; otherwise it is
    // reset for whoever draws next.
    if (m_reported == 0)
        target.SetClipRect(nullptr);
    m_updateSet.Clear();
    m_reported = 0;
    return 1;
}

smart_ptr<CLayer> CLayerManager::Install(const smart_ptr<CLayer>& layer, const POINT* position) {
    if (position != nullptr)
        layer->SetPosition(position->x, position->y);
    // Validity is set before the layer joins the list, so the list receives it ready to be shown.
    layer->SetValid(1);
    AddLayer(layer);
    return layer;
}

smart_ptr<CLayer> CLayerManager::CreateGuiLayer(std::int32_t number, const smart_ptr<CGuiObject>& manager) {
    if (manager.IsEmpty())
        return {};
    smart_ptr<CLayer> layer(new CGuiLayer(number, manager));
    // The GUI layer takes its position from its manager.
    return Install(layer, nullptr);
}

smart_ptr<CLayer> CLayerManager::LoadSurface(std::int32_t number, const interface_ptr<CImage>& image,
                                             const POINT* position) {
    if (image.IsEmpty())
        return {};
    // The layer shares the service rather than pointing at the manager, which is why it can
    // outlive the manager.
    smart_ptr<ILayerService> service(m_service);
    smart_ptr<CLayer> layer(new CPlaneSurfaceLayer(number, image, 0, service));
    return Install(layer, position);
}

smart_ptr<CLayer> CLayerManager::CreateSurface(std::int32_t number, const SIZE* size, std::uint32_t alpha,
                                               const POINT* position) {
    interface_ptr<CImage> image;
    // A null size becomes 0 by 0, which the service takes as the display's size. A single 0 in a
    // given size does the same for that dimension alone.
    const std::uint32_t width = size != nullptr ? static_cast<std::uint32_t>(size->cx) : 0;
    const std::uint32_t height = size != nullptr ? static_cast<std::uint32_t>(size->cy) : 0;
    if (m_service->CreateImage(image, width, height, alpha) == 0 || image.IsEmpty())
        return {};
    smart_ptr<ILayerService> service(m_service);
    smart_ptr<CLayer> layer(new CPlaneSurfaceLayer(number, image, 1, service));
    // Hidden before Install makes it valid, so the new surface does not show until SetVisible is
    // called.
    layer->SetVisible(0);
    return Install(layer, position);
}

smart_ptr<CLayer> CLayerManager::CreateMovieSurface(std::int32_t number, std::uint32_t movie, const POINT* position) {
    interface_ptr<CImage> image;
    smart_ptr<IMovieCall> first, second;
    GetLayerMovieSource().GetMovieImage(image, movie, first, second);
    if (image.IsEmpty())
        return {};
    smart_ptr<ILayerService> service(m_service);
    // The plain pointer is there for AttachMovie, which needs the concrete type; the holder on the
    // next line owns the object.
    auto* plane = new CPlaneSurfaceLayer(number, image, 0, service);
    smart_ptr<CLayer> layer(plane);
    plane->AttachMovie(first, second);
    return Install(layer, position);
}

smart_ptr<CLayer> CLayerManager::CreateMultiSurface(std::int32_t number, const SIZE* size, std::uint32_t alpha,
                                                    const POINT* position) {
    interface_ptr<CImage> image;
    const std::uint32_t width = size != nullptr ? static_cast<std::uint32_t>(size->cx) : 0;
    const std::uint32_t height = size != nullptr ? static_cast<std::uint32_t>(size->cy) : 0;
    if (m_service->CreateImage(image, width, height, alpha) == 0 || image.IsEmpty())
        return {};
    smart_ptr<ILayerService> service(m_service);
    // Unlike in CreateSurface, nothing hides this layer before it is installed.
    smart_ptr<CLayer> layer(new CMultiSurfaceLayer(number, image, service));
    return Install(layer, position);
}

std::uint32_t CLayerManager::AddLayer(const smart_ptr<CLayer>& layer) {
    if (layer.IsEmpty())
        return 0;
    // Keeps numbers unique in the list, so that FindLayer and DeleteLayer may stop at the first
    // match. Adding a layer that is already listed takes out its old entry and its effects first.
    DeleteLayer(layer->GetNumber());
    m_layers.push_back(layer);
    return SortLayers();
}

std::uint32_t CLayerManager::DeleteLayer(std::int32_t number) {
    for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
        CLayer* layer = it->GetPointer();
        if (layer->GetNumber() != number)
            continue;
        // Rectangle and effects are dealt with while the layer surely exists; after the erase the
        // plain pointer may dangle.
        QueueRemovedRect(layer);
        m_runner.Deref()->RemoveByTarget(static_cast<IDrawable*>(layer));
        m_layers.erase(it);
        return 1;
    }
    // A number that is not in the list also counts as success, so AddLayer needs no look-up
    // beforehand.
    return 1;
}

std::uint32_t CLayerManager::RequestSort() {
    m_sortPending = 1;
    // A new order can change any overlap, and a dirty manager makes DrawBody skip the narrow clip.
    m_dirty = 1;
    return 1;
}

std::uint32_t CLayerManager::SortLayers() {
    // std::list sorts by relinking its nodes, so no smart_ptr is copied. That matters because
    // DrawBody may call this on a worker.
    m_layers.sort(&LayerBefore);
    m_sortPending = 0;
    return 1;
}

std::uint32_t CLayerManager::DeleteAllLayers() {
    // Empties the runner in one go instead of target by target, while the layers still exist.
    m_runner.Deref()->Clear();
    // What the layers covered is repainted, as for DeleteLayer.
    for (const smart_ptr<CLayer>& layer : m_layers)
        QueueRemovedRect(layer.GetPointer());
    m_layers.clear();
    return 1;
}

std::uint32_t CLayerManager::SetFillColor(std::uint32_t flag, std::uint32_t argb) {
    m_fill = flag;
    m_fillColor = argb;
    return 1;
}

std::uint32_t CLayerManager::SetMask(const interface_ptr<CImage>& mask) {
    for (const smart_ptr<CLayer>& layer : m_layers) {
        void* surface = nullptr;
        // Layers that are not surfaces fail the query and are passed over. Surfaces created later
        // find the mask through the service's mask slot, which is why it is also stored below.
        if (layer->QueryInterface(InterfaceId::SurfaceLayer, &surface) == S_OK)
            static_cast<CSurfaceLayer*>(surface)->SetMask(mask);
    }
    m_mask = mask;
    return 1;
}

CImage* CLayerManager::GetMask() {
    return m_mask.Get();
}

CEffectRunner* CLayerManager::GetEffectRunner() {
    return &m_runner.Get();
}

CLayer* CLayerManager::FindLayer(std::int32_t number) {
    for (const smart_ptr<CLayer>& layer : m_layers)
        if (layer.GetPointer()->GetNumber() == number)
            return layer.GetPointer();
    // A pointer returned above is borrowed: it holds only as long as the list or another holder
    // keeps the layer.
    return nullptr;
}
