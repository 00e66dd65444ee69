// An input area: rectangle, input-method positions, activation and the
// enabled flag, which the manager is told about.

#include "input/area/input_area.h"

#include <string>

#include "input/area/input_area_manager.h"

// The area starts disabled with an empty rectangle, so it takes neither clicks nor activation
// until both are set.
CInputArea::CInputArea(CInputAreaManager* manager, ITextInputSink* owner) : m_manager(manager), m_owner(owner) {
    if (m_manager != nullptr)
        m_manager->AddArea(this);
}

// Removing an active area calls its owner's SetActive and OnComposition, so the owner must still
// be alive here.
CInputArea::~CInputArea() {
    if (m_manager != nullptr)
        m_manager->RemoveArea(this);
    m_clickHandler.Reset();
}

bool CInputArea::GetRect(RECT* out) {
    if (out == nullptr)
        return false;
    *out = m_rect;
    return true;
}

// Right and bottom edges are outside: left 10 and right 20 accept x from 10 to 19.
bool CInputArea::HitTest(const POINT* point) {
    if (point == nullptr)
        return false;
    return point->x >= m_rect.left && point->x < m_rect.right && point->y >= m_rect.top && point->y < m_rect.bottom;
}

// Positions are stored in drawing coordinates even while inactive; Activate sends the stored ones
// to the window.
bool CInputArea::SetImePositions(const POINT* composition, const POINT* candidate) {
    IImeInputWindow* window = m_manager != nullptr ? m_manager->GetImeWindow() : nullptr;
    const bool toWindow = m_active != 0 && window != nullptr;
    if (composition != nullptr) {
        if (toWindow) {
            POINT client{0, 0};
            m_manager->ToWindow(*composition, &client);
            window->SetCompositionPosition(&client);
        }
        m_compositionPosition = *composition;
    }
    if (candidate != nullptr) {
        if (toWindow) {
            POINT client{0, 0};
            m_manager->ToWindow(*candidate, &client);
            window->SetCandidatePosition(&client);
        }
        m_candidatePosition = *candidate;
    }
    return true;
}

// Does not update the manager's record of the active area; the manager does that itself when this
// returns true.
bool CInputArea::Activate() {
    if (m_enabled == 0)
        return false;
    if (m_active != 0)
        return true;
    if (m_manager == nullptr)
        return false;
    IImeInputWindow* window = m_manager->GetImeWindow();
    if (m_owner != nullptr) {
        m_owner->SetActive(true);
        const std::u16string composition = window != nullptr ? window->GetCompositionString() : std::u16string();
        m_owner->OnComposition(composition.c_str(), nullptr);
    }
    m_manager->BindImeTarget(this);
    if (window != nullptr) {
        POINT client{0, 0};
        m_manager->ToWindow(m_compositionPosition, &client);
        window->SetCompositionPosition(&client);
        m_manager->ToWindow(m_candidatePosition, &client);
        window->SetCandidatePosition(&client);
    }
    // Set last, so positions the owner changes during SetActive are only stored and then sent once
    // above.
    m_active = 1;
    return true;
}

bool CInputArea::Deactivate() {
    if (m_enabled == 0)
        return false;
    if (m_active == 0)
        return true;
    return DeactivateNow();
}

// Needed when an area is being disabled: its flag is already 0 by then, and Deactivate would
// refuse. The window's target is left as it is.
bool CInputArea::DeactivateNow() {
    if (m_owner != nullptr) {
        m_owner->SetActive(false);
        m_owner->OnComposition(nullptr, nullptr);
    }
    m_active = 0;
    return true;
}

bool CInputArea::SetEnabled(bool flag) {
    const std::uint32_t value = flag ? 1 : 0;
    if (value == m_enabled)
        return true;
    // Written before the manager is told, because the manager reads the flag back and Activate
    // refuses a disabled area.
    m_enabled = value;
    if (m_manager != nullptr)
        m_manager->OnAreaEnabledChanged(this, flag);
    return true;
}

bool CInputArea::SetRect(const RECT* rect) {
    if (rect == nullptr)
        return false;
    m_rect = *rect;
    return true;
}
