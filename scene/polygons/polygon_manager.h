#pragma once
// CPolygonManager: the root 3D drawable of a game scene. It keeps the
// scene's numbered polygons in (order, number) order, owns the effect runner
// that animates them and the view camera of the frame, shows its back draw
// (the scene's 2D layer manager) as the frame's background through a
// screen-sized back image, and keeps a capture image for screen captures.
// Both images follow the device's screen size through the device listener
// list.
//
// The prepare pass redraws the back image on a frame worker while the game
// thread prepares the polygons; the task takes raw pointers only (use counts
// are not atomic), and an exception it raises reaches the game thread after
// the wait. On a device made without multithreaded use the pass runs with
// dispatching off, so the task runs inline.
//
// polygon_manager.cpp holds the list and the passes,
// polygon_manager_create.cpp the creation operations.

#include <cstdint>
#include <exception>
#include <list>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "graphics/device/device_listener_list.h"
#include "image/surface/update_rect_set.h"
#include "platform/types.h"
#include "scene/drawables/drawable_3d.h"
#include "scene/polygons/view_camera.h"

class CEffectRunner;
class CGraphicsDevice;
class CMeshObject;
class COffscreenImage;
class CPolygonBase;
class CScaledMouse;
class CTextureBase;

class CPolygonManager : public CDrawable3D, public CViewCamera, public IDeviceListener {
public:
    // Needs the system context's device with its draw context, the hub's
    // frame timer and the registered device listener list (smart_ptr_exception
    // (1) otherwise). Joining the list makes the images at once.
    CPolygonManager(std::uint32_t frameRate, CScaledMouse* mouse);
    ~CPolygonManager() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(DrawTarget target) override;
    std::uint32_t DrawSecondPassBody(DrawTarget target) override;

    // The creators answer AddPolygon's result with the new polygon in out,
    // or 0 with out empty when it could not be made.
    // interface_ptr_exception (1) for an empty texture.
    virtual std::uint32_t CreateTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                               const interface_ptr<CTextureBase>& texture);
    // A null size means the screen's.
    virtual std::uint32_t CreateLayerSurfacePolygon(smart_ptr<IDrawable>& out, std::uint32_t number, const SIZE* size,
                                                    std::uint32_t singleTexture, std::uint32_t alpha);
    virtual std::uint32_t CreateRenderTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number, const SIZE* size,
                                                     std::uint32_t alpha);
    virtual std::uint32_t CreateMeshPolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                            const interface_ptr<CMeshObject>& mesh);
    // Replaces a polygon of the same number, then sorts. smart_ptr_exception
    // (1) for an empty holder; 0 for a drawable that is no polygon.
    virtual std::uint32_t AddPolygon(const smart_ptr<IDrawable>& polygon);
    // Drops the polygon's effects unfinished; 1 also when there is none.
    virtual std::uint32_t RemovePolygon(std::uint32_t number);
    // The next update sorts.
    virtual std::uint32_t RequestSort();
    virtual std::uint32_t Sort();
    virtual std::uint32_t Clear();
    virtual CEffectRunner* GetEffectRunner();
    // Null when no polygon has the number.
    virtual IDrawable* GetPolygon(std::uint32_t number);
    virtual std::uint32_t SetBackDraw(const smart_ptr<IDrawable>& drawable);
    virtual std::uint32_t HasBackDraw();
    // smart_ptr_exception (1) when there is none.
    virtual IDrawable* GetBackDraw();
    // interface_ptr_exception (1) when there is none.
    virtual COffscreenImage* GetBackImage();
    // The last presented frame into the capture image; 0 while drawing.
    virtual std::uint32_t CaptureScreen();
    // The texture polygon's picture (rect null: all) into the capture image;
    // 0 while drawing or without such a polygon.
    virtual std::uint32_t CaptureTexture(std::uint32_t number, const RECT* rect);
    virtual COffscreenImage* GetCaptureImage();
    // Asked after the prepare pass: 0 when the next draw would give the
    // picture the last one gave. Polygons and effects cannot tell, so any
    // of them counts as a change.
    virtual std::uint32_t IsFrameChanged();

    // The camera's container slots: the manager's own polygons have no
    // parent, so there is nothing to keep.
    std::uint32_t AddChild(IDrawable* polygon) override;
    std::uint32_t RemoveChild(IDrawable* polygon) override;
    CViewCamera* GetParent() override;

    void OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) override;
    void OnDetach(CDeviceListenerList* list) override;
    void OnNotify(CDirect3DDevice* owner) override;
    // The images follow the screen size; the camera takes its width and height.
    std::uint32_t OnDeviceChanged(CGraphicsDevice& device);

    CScaledMouse* GetMouse() const { return m_mouse; }
    std::uint32_t IsListenerRegistered() const { return m_listenerRegistered; }
    std::uint32_t IsSortNeeded() const { return m_sortNeeded; }
    std::size_t GetPolygonCount() const { return m_polygons.size(); }
    CUpdateRectSet& GetBackUpdateSet() { return m_backUpdateSet; }

protected:
    struct PolygonEntry {
        smart_ptr<IDrawable> holder;
        CPolygonBase* polygon;
    };

    // The first entry with the number, or end.
    std::list<PolygonEntry>::iterator Find(std::uint32_t number);
    void RedrawBackImage(CWorkerPool& pass);
    // A back draw is set and visible: it, not the clear colour, is under the polygons.
    bool BackDrawShown() const;

    smart_ptr<CEffectRunner> m_effectRunner;
    smart_ptr<IDrawable> m_backDraw;
    interface_ptr<COffscreenImage> m_backImage;
    interface_ptr<COffscreenImage> m_captureImage;
    CUpdateRectSet m_backUpdateSet;
    CScaledMouse* m_mouse;
    std::list<PolygonEntry> m_polygons;
    std::uint32_t m_sortNeeded = 0;
    std::uint32_t m_listenerRegistered = 1;
    CDeviceListenerList* m_listenerList = nullptr;
    // The first failure of this frame's back-draw task.
    std::exception_ptr m_taskFailure;
    // Set by whatever changes the picture outside the polygons; cleared,
    // with what the draw depended on, by each draw.
    std::uint32_t m_frameChanged = 1;
    std::uint32_t m_drawnBackVisible = 0;
    std::uint32_t m_drawnClearColor = 0;
};
