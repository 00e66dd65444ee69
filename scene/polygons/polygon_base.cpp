// CPolygonBase: the shared words of a polygon and its container link.
#include "scene/polygons/polygon_base.h"

#include "scene/polygons/view_camera.h"

// Keeps the state words of a polygon and its link to a container. Most setters only record a value
// for others to act on; SetParent and the destructor also call the container, so that its child
// list and m_parent agree. The order starts as the number, so polygons draw in number order until
// SetOrder changes it.
CPolygonBase::CPolygonBase(std::uint32_t number) : m_number(number), m_order(static_cast<std::int32_t>(number)) {}

CPolygonBase::~CPolygonBase() {
    // The container must forget the polygon here, or it would keep a pointer to a destroyed
    // object.
    if (m_parent != nullptr)
        m_parent->RemoveChild(this);
    m_parent = nullptr;
}

std::uint32_t CPolygonBase::IsActive() {
    return m_valid != 0 && m_active != 0 ? 1 : 0;
}

std::uint32_t CPolygonBase::IsVisible() {
    return m_valid != 0 && m_visible != 0 ? 1 : 0;
}

std::uint32_t CPolygonBase::IsValid() {
    return m_valid;
}

std::uint32_t CPolygonBase::SetValid(std::uint32_t flag) {
    m_valid = flag;
    return 1;
}

std::uint32_t CPolygonBase::IsRemoveRequested() {
    return m_removeRequested;
}

std::uint32_t CPolygonBase::RequestRemove() {
    m_removeRequested = 1;
    return 1;
}

std::uint32_t CPolygonBase::SetOrder(std::int32_t order) {
    m_order = order;
    return 1;
}

std::uint32_t CPolygonBase::SetZFunc(std::uint32_t compare) {
    static_cast<void>(compare);
    return 1;
}

std::uint32_t CPolygonBase::SetZWrite(std::uint32_t flag) {
    static_cast<void>(flag);
    return 1;
}

std::uint32_t CPolygonBase::GetNumber() {
    return m_number;
}

std::int32_t CPolygonBase::GetOrder() {
    return m_order;
}

CViewCamera* CPolygonBase::GetParent() {
    return m_parent;
}

std::uint32_t CPolygonBase::SetParent(CViewCamera* container) {
    CViewCamera* old = m_parent;
    if (old != nullptr)
        old->RemoveChild(this);
    // m_parent changes only after the new container accepts. On a refusal it still names the old
    // one, which the polygon rejoins.
    if (container != nullptr && container->AddChild(this) == 0) {
        if (old != nullptr)
            old->AddChild(this);
        return 0;
    }
    m_parent = container;
    return 1;
}
