#pragma once
// CLayer: a numbered 2D layer as its layer manager sees it (order, validity,
// removal mark), and ILayerService, what a layer asks of its owner.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "scene/drawables/drawable_2d.h"

class CEffectRunner;
class CImage;

// A rectangle that covers any target: every clip cuts it to the image, so an
// owner that collects it redraws the whole manager. Small enough that its
// area and unions stay inside 64 bits.
inline constexpr RECT kWholeTargetRect{-0x40000000, -0x40000000, 0x40000000, 0x40000000};

class ILayerService {
public:
    virtual ~ILayerService() = default;
    // 1 with the image in out; 0 with out empty when there is none.
    virtual std::uint32_t LoadImage(interface_ptr<CImage>& out, const char16_t* name) = 0;
    // A width or height of 0 means the display's size.
    virtual std::uint32_t CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t alpha) = 0;
    // The holder of the mask that new surface layers take; null when the
    // owner has none to give.
    virtual interface_ptr<CImage>* GetMaskSlot() = 0;
    // smart_ptr_exception when the owner has no runner.
    virtual CEffectRunner* GetEffectRunner() = 0;
};

class CLayer : public CDrawable2D {
public:
    // Not valid, no removal mark, the order equal to the number.
    explicit CLayer(std::int32_t number, SIZE* destSize = nullptr, RECT* sourceRect = nullptr)
        : CDrawable2D(destSize, sourceRect), m_number(number), m_order(number) {}
    ~CLayer() override = default;

    // A layer counts as active and visible only while valid.
    std::uint32_t IsActive() override;
    std::uint32_t IsVisible() override;
    // Hiding keeps the rectangle where the layer was drawn, so that a move
    // while hidden still repaints the place it left.
    std::uint32_t SetVisible(std::uint32_t flag) override;

    virtual std::uint32_t IsValid();
    // Stores, marks dirty; 1.
    virtual std::uint32_t SetValid(std::uint32_t flag);
    virtual std::uint32_t GetOriginalSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual std::uint32_t IsRemovalMarked();
    // The manager drops the layer at its next update; not a change of picture.
    virtual std::uint32_t MarkForRemoval();
    // Marks dirty; the caller asks the manager to sort.
    virtual std::uint32_t SetOrder(std::int32_t order);
    virtual std::int32_t GetNumber();
    virtual std::int32_t GetOrder();

protected:
    std::int32_t m_number;
    std::int32_t m_order;
    std::uint32_t m_valid = 0;
    std::uint32_t m_removalMark = 0;
};
