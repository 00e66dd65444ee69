#pragma once
// CSurfaceLayer: a layer that shows an image with its draw status, through
// an optional colour filter (a pixel operation on a copy of the image), a
// blt filter (a pixel operation with the target) or a colour key, and that
// hands its drawing to a transition through its draw hook. The filter
// tables are here too; the concrete kinds are the plane and the multi.

#include <cstdint>

#include "core/memory/callback.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "scene/layers/layer.h"

// Script colour filter code (1..10) to the pixel operation it applies; 0 for
// a code outside the table.
std::int32_t ColorFilterPixelOp(std::uint32_t scriptCode);

class CSurfaceLayer : public CLayer {
public:
    // Stored colour filter codes are kColorFilterBase + script code, blt
    // filter codes kBltFilterBase + script code.
    static constexpr std::uint16_t kColorFilterBase = 32;
    static constexpr std::uint16_t kColorFilterCount = 10;
    static constexpr std::uint16_t kBltFilterBase = 64;
    static constexpr std::uint16_t kBltFilterCount = 13;

    // drawable: the image is the layer's drawing target. smart_ptr_exception
    // for an empty service, interface_ptr_exception for a null image.
    CSurfaceLayer(std::int32_t number, const interface_ptr<CImage>& image, std::uint32_t drawable,
                  const smart_ptr<ILayerService>& service);
    CSurfaceLayer(const CSurfaceLayer&) = delete;
    CSurfaceLayer& operator=(const CSurfaceLayer&) = delete;
    // Drops the layer's running effects without finishing them.
    ~CSurfaceLayer() override;

    // While turned, the bounds of the turned, zoomed picture; else the size
    // at the position.
    std::uint32_t GetRect(RECT* out) override;
    std::uint32_t GetOriginalSize(std::uint32_t* width, std::uint32_t* height) override;

    virtual std::uint32_t SetMask(const interface_ptr<CImage>& mask);
    virtual std::uint32_t SetColorFilter(std::uint32_t code, std::uint32_t argb);
    virtual std::uint32_t SetBltFilter(std::int32_t code);
    // Images with alpha have no colour key: nothing happens.
    virtual std::uint32_t SetColorKey(std::uint32_t colour);
    virtual std::uint32_t SetColorKeyFromPixel(std::uint32_t x, std::uint32_t y);
    // image null: the displayed image.
    virtual std::uint32_t DrawImage(CImage& target, CImage* image);
    // 0 without a blt filter; otherwise the filter's result.
    virtual std::uint32_t ApplyBltFilter(CImage& target, CImage* image);
    // Makes the filtered copy when there is none; force redoes it.
    virtual std::uint32_t ApplyColorFilter(std::uint32_t force);
    // Each non-null holder receives its image with a reference of its own.
    virtual std::uint32_t GetImages(interface_ptr<CImage>* displayed, interface_ptr<CImage>* mask,
                                    interface_ptr<CImage>* source);

    // Shows a new image (the cross fade's end): it becomes the source too.
    std::uint32_t SetImage(const interface_ptr<CImage>& image);
    // Something was drawn into the drawing target: the layer is drawn again
    // and a colour filter is applied to the new picture.
    std::uint32_t MarkChanged();

    CCallback& GetDrawHook() { return m_drawHook; }
    // Null unless the layer was created for drawing.
    CImage* GetDrawingTarget() const { return m_drawingTarget; }
    std::uint16_t GetColorFilterCode() const { return m_colorFilter; }
    std::uint16_t GetBltFilterCode() const { return m_bltFilter; }
    std::uint32_t GetColorFilterValue() const { return m_colorFilterValue; }

protected:
    // The answers shared by the kinds: their own id first, then these.
    HRESULT QuerySurfaceInterface(std::uint32_t id, void** out);
    void RemoveOwnEffects();
    // Whether a transition holds the draw hook or has just let go of it: a
    // released hook leaves its last picture on the target, so the layer's own
    // is drawn once more. Call once per update.
    bool HookBoundOrJustReleased();

    CCallback m_drawHook;
    SIZE m_size{0, 0};
    RECT m_sourceRectField{0, 0, 0, 0};
    std::uint16_t m_colorFilter = 0;
    std::uint16_t m_bltFilter = 0;
    std::uint32_t m_colorFilterValue = 0xFF000000;
    interface_ptr<CImage> m_displayed;
    interface_ptr<CImage> m_mask;
    interface_ptr<CImage> m_source;
    CImage* m_drawingTarget = nullptr;
    smart_ptr<ILayerService> m_service;
    // The draw hook was bound at the last update.
    bool m_hookWasBound = false;
    // The source was drawn into: the filtered copy is made again in place.
    bool m_sourceChanged = false;
};
