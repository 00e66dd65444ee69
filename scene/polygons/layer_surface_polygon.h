#pragma once
// CLayerSurfaceHost and CLayerSurfacePolygon: a whole 2D layer manager shown
// as the texture of a 3D polygon. In each prepare pass a frame task redraws
// only what changed in the layers into the texture's lent image and uploads
// that part; while the layer manager updates, the mouse is offset by the
// polygon's destination corner, so GUI objects on the polygon see positions
// relative to it.
//
// The redraw task touches only the host (its layer manager, update set and
// clip) and the texture's lent image; the game thread meanwhile rebuilds the
// texture's vertex buffer in Refresh. It takes raw pointers only, and what it
// throws is kept for the game thread.

#include <cstdint>
#include <exception>

#include "core/memory/smart_ptr.h"
#include "image/surface/update_rect_set.h"
#include "platform/types.h"
#include "scene/polygons/polygon_item.h"

class CImage;
class CLayerManager;
class CScaledMouse;

class CLayerSurfaceHost {
public:
    explicit CLayerSurfaceHost(CScaledMouse* mouse) : m_mouse(mouse) {}
    CLayerSurfaceHost(const CLayerSurfaceHost&) = delete;
    CLayerSurfaceHost& operator=(const CLayerSurfaceHost&) = delete;
    virtual ~CLayerSurfaceHost();

    // Where the layer manager's origin lies on the screen.
    virtual std::uint32_t GetMouseOffset(std::int32_t* x, std::int32_t* y) = 0;
    virtual std::uint32_t GetSurfaceSize(std::uint32_t* width, std::uint32_t* height) = 0;

    // Shares the manager; an empty holder detaches. 1.
    std::uint32_t SetLayerManager(const smart_ptr<CLayerManager>& manager);
    // 0 without a manager; 1 while the manager is dirty as a whole (no
    // rectangles collected); else whether it had changed rectangles, which
    // join the update set.
    std::uint32_t NeedsRedraw();
    // The manager's update with the mouse offset by GetMouseOffset.
    std::uint32_t Update();
    // The manager drawn into the target within the update set's bounds (all
    // of it when the set is empty); the set is emptied.
    std::uint32_t DrawLayers(CImage& target);

    // The first failure of the redraw task since the last call, cleared; the
    // owner of the frame rethrows it on the game thread after its wait.
    std::exception_ptr TakeTaskFailure();

    CLayerManager* GetLayerManager() const { return m_layerManager.GetPointer(); }
    CUpdateRectSet& GetUpdateSet() { return m_updateSet; }
    const RECT& GetClipRect() const { return m_clipRect; }

protected:
    CScaledMouse* m_mouse;
    CUpdateRectSet m_updateSet;
    smart_ptr<CLayerManager> m_layerManager;
    RECT m_clipRect{0, 0, 0, 0};
    std::exception_ptr m_taskFailure;
};

class CLayerSurfacePolygon : public CPolygonItem, public CLayerSurfaceHost {
public:
    // interface_ptr_exception (1) for an empty texture.
    CLayerSurfacePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture, CScaledMouse* mouse);
    ~CLayerSurfacePolygon() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // The destination rectangle's top-left corner.
    std::uint32_t GetMouseOffset(std::int32_t* x, std::int32_t* y) override;
    // The texture's image size.
    std::uint32_t GetSurfaceSize(std::uint32_t* width, std::uint32_t* height) override;

    // The host's update.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // Dispatches the redraw task, then refreshes the item while it runs.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override;

    // The redraw the task runs: 1 when nothing changed; 0 when the texture
    // lends no image (nothing drawn this frame).
    std::uint32_t Redraw();
};

// The redraw failure a layer-surface polygon kept, cleared; null for any
// other drawable.
std::exception_ptr TakeLayerSurfaceFailure(IDrawable* polygon);
