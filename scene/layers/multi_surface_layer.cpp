// CMultiSurfaceLayer: children, their composition and the children's service.
#include "scene/layers/multi_surface_layer.h"

#include <algorithm>

#include "image/surface/image.h"
#include "scene/effects/effect_runner.h"

// Children are composed into the layer's own image, m_source, and the result is then shown like a
// single picture. UpdateBody updates the children and raises m_refresh when one is dirty; DrawBody
// then clears the image, sorts and draws the children into it, reapplies the colour filter and
// lowers m_refresh. Adding or deleting children raises the same flag. The children reach their
// owner through m_childService, which holds this object without owning it, so the destructor lets
// go of the children before it releases that holder.
CMultiSurfaceLayer::CMultiSurfaceLayer(std::int32_t number, const interface_ptr<CImage>& image,
                                       const smart_ptr<ILayerService>& service)
    : CSurfaceLayer(number, image, 0, service) {
    m_childService.AttachUnowned(static_cast<ILayerService*>(this));
}

CMultiSurfaceLayer::~CMultiSurfaceLayer() {
    // An owner without a runner (or one already gone) holds no effects of ours.
    try {
        // The effects must be dropped while the service can still be asked for its runner. If that
        // throws, the clear below still empties the list.
        DeleteAllChildren();
    } catch (const smart_ptr_exception&) {
    }
    m_children.clear();
    m_childService.Release();
}

HRESULT CMultiSurfaceLayer::QueryInterface(std::uint32_t id, void** out) {
    if (out != nullptr && id == InterfaceId::MultiSurfaceLayer) {
        *out = this;
        return S_OK;
    }
    return QuerySurfaceInterface(id, out);
}

std::uint32_t CMultiSurfaceLayer::UpdateBody(std::uint64_t now) {
    m_source.Get();
    // A child that returns 0 ends the update: later children are not updated and the layer is not
    // marked dirty this time. An m_refresh raised by an earlier child stays set for the next
    // update.
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        CPlaneSurfaceLayer* child = m_children[i].GetPointer();
        if (child->Update(now) == 0)
            return 0;
        if (child->IsDirty() != 0)
            m_refresh = 1;
    }
    // The hook test stands first because it also records the hook's state; behind a set m_refresh
    // it would be skipped and a release could be missed.
    if (HookBoundOrJustReleased() || m_refresh != 0)
        MarkDirty();
    return 1;
}

std::uint32_t CMultiSurfaceLayer::DrawBody(CImage& target) {
    CImage* picture = m_source.Get();
    if (m_refresh != 0) {
        // Areas no child covers must stay transparent: zero pixels with alpha, the colour key
        // without it.
        picture->FillRect(picture->HasAlpha() ? 0 : picture->GetColorKey(), nullptr);
        // Sorted again here because a child's order may have changed since it was added.
        SortChildren();
        for (const smart_ptr<CPlaneSurfaceLayer>& child : m_children)
            child.GetPointer()->Draw(*picture);
    }
    // m_refresh is passed as force so that a filtered copy is rebuilt from the new composition; it
    // must be reset only afterwards.
    ApplyColorFilter(m_refresh);
    m_refresh = 0;
    if (m_drawHook.IsBound())
        return m_drawHook(&target);
    return DrawImage(target, nullptr);
}

// Unlike the base version there is no early return for an unchanged mask: it is offered to every
// child, and each child compares it with its own.
std::uint32_t CMultiSurfaceLayer::SetMask(const interface_ptr<CImage>& mask) {
    for (const smart_ptr<CPlaneSurfaceLayer>& child : m_children)
        child.GetPointer()->SetMask(mask);
    m_mask = mask;
    MarkDirty();
    return 1;
}

std::uint32_t CMultiSurfaceLayer::LoadChild(std::int32_t number, const interface_ptr<CImage>& image,
                                            const POINT* position) {
    // The child's constructor asks m_childService for the mask slot, so it starts with the multi's
    // current mask.
    smart_ptr<CPlaneSurfaceLayer> child(new CPlaneSurfaceLayer(number, image, 0, m_childService));
    if (position != nullptr)
        child->SetPosition(position->x, position->y);
    child->SetValid(1);
    return AddChild(number, child);
}

std::uint32_t CMultiSurfaceLayer::AddChild(std::int32_t number, const smart_ptr<CPlaneSurfaceLayer>& child) {
    static_cast<void>(number);
    if (child.IsEmpty())
        return 1;
    m_children.push_back(child);
    MarkDirty();
    // A new child shows only once the image is composed again.
    m_refresh = 1;
    SortChildren();
    return 1;
}

void CMultiSurfaceLayer::RemoveChildEffects(CPlaneSurfaceLayer* child) {
    if (CEffectRunner* runner = m_service.Deref()->GetEffectRunner(); runner != nullptr)
        runner->RemoveByTarget(static_cast<IDrawable*>(child));
}

// Deletes only the first match, so with duplicate numbers the others stay. An unknown number also
// returns 1. The effects go before the erase, which may free the child.
std::uint32_t CMultiSurfaceLayer::DeleteChild(std::int32_t number) {
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [number](const smart_ptr<CPlaneSurfaceLayer>& c) { return c->GetNumber() == number; });
    if (it == m_children.end())
        return 1;
    RemoveChildEffects(it->GetPointer());
    m_children.erase(it);
    MarkDirty();
    m_refresh = 1;
    return 1;
}

std::uint32_t CMultiSurfaceLayer::DeleteAllChildren() {
    for (const smart_ptr<CPlaneSurfaceLayer>& child : m_children)
        RemoveChildEffects(child.GetPointer());
    m_children.clear();
    MarkDirty();
    m_refresh = 1;
    return 1;
}

// Only the layer's dirty mark is set, not m_refresh: the image is composed again once UpdateBody
// finds the child itself dirty.
CPlaneSurfaceLayer* CMultiSurfaceLayer::FindChild(std::int32_t number) {
    for (const smart_ptr<CPlaneSurfaceLayer>& child : m_children) {
        if (child.GetPointer()->GetNumber() == number) {
            MarkDirty();
            return child.GetPointer();
        }
    }
    return nullptr;
}

// Lower order comes first and is drawn beneath; number breaks ties, and full duplicates keep their
// insertion order. Order/number pairs 1/5, 0/9, 1/2 become 0/9, 1/2, 1/5.
void CMultiSurfaceLayer::SortChildren() {
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const smart_ptr<CPlaneSurfaceLayer>& a, const smart_ptr<CPlaneSurfaceLayer>& b) {
                         CPlaneSurfaceLayer* pa = a.GetPointer();
                         CPlaneSurfaceLayer* pb = b.GetPointer();
                         if (pa->GetOrder() != pb->GetOrder())
                             return pa->GetOrder() < pb->GetOrder();
                         return pa->GetNumber() < pb->GetNumber();
                     });
}

std::uint32_t CMultiSurfaceLayer::LoadImage(interface_ptr<CImage>& out, const char16_t* name) {
    return m_service.Deref()->LoadImage(out, name);
}

std::uint32_t CMultiSurfaceLayer::CreateImage(interface_ptr<CImage>& out, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t alpha) {
    return m_service.Deref()->CreateImage(out, width, height, alpha);
}

interface_ptr<CImage>* CMultiSurfaceLayer::GetMaskSlot() {
    return &m_mask;
}

CEffectRunner* CMultiSurfaceLayer::GetEffectRunner() {
    return m_service.Deref()->GetEffectRunner();
}
