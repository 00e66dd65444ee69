#pragma once
// CLayerManager: numbered 2D layers composed onto one target image, kept in
// (order, number) order, updated each frame, drawn bottom to top over an
// optional fill, with the changed rectangles reported to the owner; and
// CLayerManagerService, the ILayerService its layers get.
//
// Draw passes may run on a frame worker: they walk the list without copying
// any smart_ptr (use counts are not atomic).

#include <cstdint>
#include <list>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/surface/update_rect_set.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/layers/layer.h"

class CEffectRunner;
class CGuiObject;
class CImage;
class CLayerManager;

class CLayerManagerService : public ILayerService {
public:
    explicit CLayerManagerService(CLayerManager* manager) : m_manager(manager) {}

    // The caching loader's images.
    std::uint32_t LoadImage(interface_ptr<CImage>& out, const char16_t* name) override;
    std::uint32_t CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                              std::uint32_t alpha) override;
    // Null once the manager is gone.
    interface_ptr<CImage>* GetMaskSlot() override;
    // smart_ptr_exception (1) once the manager is gone.
    CEffectRunner* GetEffectRunner() override;

    // The manager's end: layers kept elsewhere must not reach it any more.
    void Detach() { m_manager = nullptr; }

private:
    CLayerManager* m_manager;
};

class CLayerManager : public CDrawable2D {
public:
    // An owned runner of that frame rate on the frame timer.
    explicit CLayerManager(std::uint32_t frameRate);
    // A borrowed runner (null leaves the manager without one): its owner
    // updates it.
    explicit CLayerManager(CEffectRunner* runner);
    CLayerManager(const CLayerManager&) = delete;
    CLayerManager& operator=(const CLayerManager&) = delete;
    ~CLayerManager() override;

    std::uint32_t DrawSecondPass(DrawTarget target) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // 0 when nothing changed; otherwise adds the changed rectangles to set
    // and the next draw leaves the clip to the caller.
    virtual std::uint32_t CollectDirtyRects(IUpdateRectSet& set);
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // The create operations answer an empty holder when no image (or no
    // manager) comes; a null position leaves the layer at the origin.
    virtual smart_ptr<CLayer> CreateGuiLayer(std::int32_t number, const smart_ptr<CGuiObject>& manager);
    virtual smart_ptr<CLayer> LoadSurface(std::int32_t number, const interface_ptr<CImage>& image,
                                          const POINT* position);
    // A null size means the display's size. The new plane starts hidden.
    virtual smart_ptr<CLayer> CreateSurface(std::int32_t number, const SIZE* size, std::uint32_t alpha,
                                            const POINT* position);
    virtual smart_ptr<CLayer> CreateMovieSurface(std::int32_t number, std::uint32_t movie, const POINT* position);
    virtual smart_ptr<CLayer> CreateMultiSurface(std::int32_t number, const SIZE* size, std::uint32_t alpha,
                                                 const POINT* position);
    // Replaces a layer of the same number.
    virtual std::uint32_t AddLayer(const smart_ptr<CLayer>& layer);
    virtual std::uint32_t DeleteLayer(std::int32_t number);
    virtual std::uint32_t RequestSort();
    virtual std::uint32_t SortLayers();
    // Drops every effect unfinished; the layers' rectangles are repainted.
    virtual std::uint32_t DeleteAllLayers();
    // Does not mark the manager dirty.
    virtual std::uint32_t SetFillColor(std::uint32_t flag, std::uint32_t argb);
    virtual std::uint32_t SetMask(const interface_ptr<CImage>& mask);
    // interface_ptr_exception without a mask.
    virtual CImage* GetMask();
    // smart_ptr_exception without a runner.
    virtual CEffectRunner* GetEffectRunner();
    virtual CLayer* FindLayer(std::int32_t number);

    std::size_t GetLayerCount() const { return m_layers.size(); }
    const std::list<smart_ptr<CLayer>>& GetLayers() const { return m_layers; }
    interface_ptr<CImage>& GetMaskHolder() { return m_mask; }
    std::uint32_t IsReported() const { return m_reported; }
    std::uint32_t IsSortPending() const { return m_sortPending; }

private:
    // Adds what the layer covered to the own set, before it goes.
    void QueueRemovedRect(CLayer* layer);
    void RemoveEffectsOf(CLayer* layer);
    // Position, valid, added; the shared end of the create operations.
    smart_ptr<CLayer> Install(const smart_ptr<CLayer>& layer, const POINT* position);

    smart_ptr<CLayerManagerService> m_service;
    smart_ptr<CEffectRunner> m_runner;
    std::uint32_t m_fill = 0;
    std::uint32_t m_sortPending = 0;
    std::uint32_t m_fillColor = 0;
    interface_ptr<CImage> m_mask;
    CUpdateRectSet m_updateSet;
    std::uint32_t m_reported = 0;
    std::list<smart_ptr<CLayer>> m_layers;
};
