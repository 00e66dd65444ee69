// CRenderTexturePolygon: the children list and the drawing into the texture.
#include "scene/polygons/render_texture_polygon.h"

#include <exception>

#include "core/threads/task_pool.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/texture.h"
#include "scene/polygons/layer_surface_polygon.h"

// Keeps a list of polygons and paints them into its own texture. UpdateBody orders and updates
// them; DrawSecondPassBody then lets them prepare themselves and draws them in list order. The
// list holds plain pointers and owns nothing, so a child has to leave through RemoveChild before
// it is destroyed. Both drawing steps rely on the order the last update left.
CRenderTexturePolygon::CRenderTexturePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture,
                                             const CDrawContext* dc)
    : CPolygonItem(number, texture), CViewCamera(dc) {}

CRenderTexturePolygon::~CRenderTexturePolygon() {
    // Detaching a child unlinks it from this list, so the next is taken first.
    for (auto it = m_children.begin(); it != m_children.end();) {
        CPolygonBase* child = it->polygon;
        ++it;
        child->SetParent(nullptr);
    }
    m_children.clear();
}

// The casts matter: the two bases lie at different addresses, and a caller must cast the void
// pointer back to exactly the type stored here. These two cases add no reference.
HRESULT CRenderTexturePolygon::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::ViewCamera:
        *out = static_cast<CViewCamera*>(this);
        return S_OK;
    case InterfaceId::TexturePolygon:
        *out = static_cast<CPolygonItem*>(this);
        return S_OK;
    default:
        return QueryItemInterface(id, out);
    }
}

std::uint32_t CRenderTexturePolygon::AddChild(IDrawable* polygon) {
    // A null polygon also gives null here and is refused.
    auto* child = dynamic_cast<CPolygonBase*>(polygon);
    if (child == nullptr)
        return 0;
    void* found = nullptr;
    if (polygon->QueryInterface(InterfaceId::ViewCamera, &found) == S_OK) {
        auto* childCamera = static_cast<CViewCamera*>(found);
        if (childCamera == static_cast<CViewCamera*>(this))
            return 0;
        // Refuses loops. If A holds B and B holds C, adding A to C climbs from B to A, finds the
        // match and answers 0. A loop would make updating and drawing recurse without end.
        for (CViewCamera* up = CPolygonBase::GetParent(); up != nullptr; up = up->GetParent())
            if (up == childCamera)
                return 0;
    }
    m_children.push_back(Child{polygon, child});
    m_childrenAdded = 1;
    return 1;
}

std::uint32_t CRenderTexturePolygon::RemoveChild(IDrawable* polygon) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (it->drawable == polygon) {
            m_children.erase(it);
            return 1;
        }
    return 0;
}

CViewCamera* CRenderTexturePolygon::GetParent() {
    return CPolygonBase::GetParent();
}

// A copy, so the caller can add or remove children while walking it. The pointers carry no
// ownership.
std::list<IDrawable*> CRenderTexturePolygon::GetChildren() const {
    std::list<IDrawable*> out;
    for (const Child& child : m_children)
        out.push_back(child.drawable);
    return out;
}

std::uint32_t CRenderTexturePolygon::UpdateBody(std::uint64_t now) {
    // The flag is not cleared here, so after the first child the list is sorted on every update
    // and follows changes in the children's order. The sort is stable: children that compare equal
    // keep their places.
    if (m_childrenAdded != 0)
        m_children.sort([](const Child& a, const Child& b) { return PolygonDrawsBefore(*a.polygon, *b.polygon); });
    // A child's update (and removal) cannot change this list: removals take
    // effect in the manager's update, not in a polygon's.
    for (Child& child : m_children)
        child.drawable->Update(now);
    return 1;
}

void CRenderTexturePolygon::PrepareChildren(CWorkerPool& pass) {
    const std::uint32_t wasEnabled = pass.IsEnabled();
    const bool switched = pass.UseSecondary();
    // Without a second pool the children's tasks run inline; a pass that runs
    // with dispatching off (a device not made for threads) keeps it off.
    pass.SetEnabled(switched && wasEnabled != 0 ? 1 : 0);
    // The wait comes first, while the pool the tasks were given to is still selected; the enabled
    // flag goes back last. Both the normal and the throwing path need this.
    auto restore = [&] {
        pass.WaitAll();
        if (switched)
            pass.UsePrimary();
        pass.SetEnabled(wasEnabled);
    };
    try {
        for (Child& child : m_children)
            child.drawable->DrawSecondPass(pass);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    std::exception_ptr failure;
    // Goes on after the first failure so that every child's failure is taken. If the second and
    // fifth child failed, the second's is rethrown and the fifth's is dropped.
    for (Child& child : m_children) {
        std::exception_ptr f = TakeLayerSurfaceFailure(child.drawable);
        if (!failure)
            failure = f;
    }
    if (failure)
        std::rethrow_exception(failure);
}

std::uint32_t CRenderTexturePolygon::DrawSecondPassBody(DrawTarget target) {
    CWorkerPool* pass = target.GetPass();
    void* found = nullptr;
    if (pass != nullptr && GetTexture()->QueryInterface(InterfaceId::SingleTexture, &found) == S_OK &&
        found != nullptr) {
        interface_ptr<CTexture> single;
        single.Attach(static_cast<CTexture*>(found));
        // Must finish before BeginDrawToSurface: a nested container draws into its own texture
        // during this step, and its picture has to be ready when the children are drawn below.
        PrepareChildren(*pass);
        CDrawContext* dc = GetDrawContext(*pass);
        if (dc != nullptr && dc->BeginDrawToSurface(single.GetPointer()->GetRenderSurface()) != 0) {
            CTextureRenderSurface* surface = single.GetPointer()->GetRenderSurface();
            // A surface made without depth buffer takes no depth clear.
            const DWORD flags = D3DCLEAR_TARGET | (surface->GetDepthStencil() != nullptr ? D3DCLEAR_ZBUFFER : 0);
            dc->Clear(nullptr, flags, GetClearColor(), GetClearDepth(), 0);
            for (Child& child : m_children)
                child.drawable->Draw(*pass);
            dc->EndDrawToSurface();
        }
    }
    // The focus blur follows the new picture.
    m_blurAppliedLevel = -1;
    // Reached even when there was no pass or drawing could not begin; the answer is 1 then too.
    Refresh();
    return 1;
}
