#pragma once
// CMultiSurfaceLayer: a surface layer that owns an image and numbered child
// planes, composes the children into the image whenever one changed, and
// draws the result like a plane. Its ILayerService part is what the
// children see of their owner.

#include <cstdint>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "scene/layers/plane_surface_layer.h"
#include "scene/layers/surface_layer.h"

class CMultiSurfaceLayer : public CSurfaceLayer, public ILayerService {
public:
    CMultiSurfaceLayer(std::int32_t number, const interface_ptr<CImage>& image,
                       const smart_ptr<ILayerService>& service);
    // The children's effects leave the runner first.
    ~CMultiSurfaceLayer() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    std::uint32_t SetMask(const interface_ptr<CImage>& mask) override;

    // A valid plane child at the position (null: the origin); AddChild's result.
    virtual std::uint32_t LoadChild(std::int32_t number, const interface_ptr<CImage>& image, const POINT* position);
    // The child carries its own number; one already present is not replaced.
    virtual std::uint32_t AddChild(std::int32_t number, const smart_ptr<CPlaneSurfaceLayer>& child);
    virtual std::uint32_t DeleteChild(std::int32_t number);
    virtual std::uint32_t DeleteAllChildren();
    // Marks the multi dirty when found: the caller is about to change it.
    virtual CPlaneSurfaceLayer* FindChild(std::int32_t number);

    // ILayerService for the children: the owner's, with the multi's mask.
    std::uint32_t LoadImage(interface_ptr<CImage>& out, const char16_t* name) override;
    std::uint32_t CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                              std::uint32_t alpha) override;
    interface_ptr<CImage>* GetMaskSlot() override;
    CEffectRunner* GetEffectRunner() override;

    std::size_t GetChildCount() const { return m_children.size(); }
    // In drawing order once composed.
    CPlaneSurfaceLayer* GetChild(std::size_t index) const { return m_children[index].GetPointer(); }

private:
    void SortChildren();
    void RemoveChildEffects(CPlaneSurfaceLayer* child);

    // Views the multi itself: the children never outlive it.
    smart_ptr<ILayerService> m_childService;
    std::vector<smart_ptr<CPlaneSurfaceLayer>> m_children;
    std::uint32_t m_refresh = 1;
};
