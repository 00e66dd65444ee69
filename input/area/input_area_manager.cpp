// The input area manager: recording on the user-interface thread, replay
// and activation on the game thread.

#include "input/area/input_area_manager.h"

#include <algorithm>
#include <utility>

using namespace platform::window;

namespace {

// Client coordinates are signed 16-bit halves: a low word of 0xFFFB means x = -5, a point left of
// the client area, not 65531.
std::int32_t SignedLowWord(LPARAM l) {
    return static_cast<std::int16_t>(LOWORD(static_cast<std::uint64_t>(l)));
}

std::int32_t SignedHighWord(LPARAM l) {
    return static_cast<std::int16_t>(HIWORD(static_cast<std::uint64_t>(l)));
}

} // namespace

// The manager starts disabled and records nothing until the first area is enabled and FollowFields
// turns it on.
CInputAreaManager::CInputAreaManager(IImeInputWindow* window, CScaledMouse* mouse) : m_window(window), m_mouse(mouse) {}

// Areas are deactivated while still attached, then detached, so that their own destructors skip
// RemoveArea on a manager that no longer exists.
CInputAreaManager::~CInputAreaManager() {
    for (CInputArea* area : m_areas)
        area->Deactivate();
    for (CInputArea* area : m_areas)
        area->m_manager = nullptr;
    m_areas.clear();
    m_activeArea = nullptr;
    m_pressedArea = nullptr;
    // The window must not go on calling a sink that is gone.
    if (m_sinkBound && m_window != nullptr)
        m_window->SetTarget(nullptr);
}

LRESULT CInputAreaManager::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (m_enabled.load() == 0)
        return 1;
    if (message == WM_KEYDOWN && wParam == VK_TAB) {
        HWND own = m_window != nullptr ? m_window->GetWindow() : nullptr;
        if (own != nullptr && own != window)
            return 1;
        Entry entry{EntryKind::Tab};
        entry.flag = m_window != nullptr && m_window->IsShiftDown();
        Push(std::move(entry), false);
    } else if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
        // Unlike Tab, button messages are taken whichever window they come from. The point stays
        // in window coordinates until the replay maps it.
        Entry entry{message == WM_LBUTTONDOWN ? EntryKind::Press : EntryKind::Release};
        entry.point = POINT{SignedLowWord(lParam), SignedHighWord(lParam)};
        Push(std::move(entry), false);
    }
    return 1;
}

// Called from the area's constructor, so only the pointer is stored. A new area is disabled, which
// is why the activation and the input state need no update here.
bool CInputAreaManager::AddArea(CInputArea* area) {
    if (area == nullptr || std::find(m_areas.begin(), m_areas.end(), area) != m_areas.end())
        return false;
    m_areas.push_back(area);
    return true;
}

bool CInputAreaManager::RemoveArea(CInputArea* area) {
    if (area == nullptr)
        return true;
    // Must come before the erase: the search for a successor starts from the area's place in the
    // list.
    if (area == m_activeArea)
        OnAreaEnabledChanged(area, false);
    const auto at = std::find(m_areas.begin(), m_areas.end(), area);
    if (at != m_areas.end())
        m_areas.erase(at);
    if (area == m_pressedArea)
        m_pressedArea = nullptr;
    // Calls recorded for the area have no one to go to any more.
    for (Entry& entry : m_batch)
        if (entry.area == area)
            entry.area = nullptr;
    {
        // Queue and target area are shared with the recording side, while the batch belongs to the
        // game thread. Entries are blanked rather than erased, so the index of a replay in
        // progress stays right.
        CScopedLock guard(m_queueLock);
        for (Entry& entry : m_queue)
            if (entry.area == area)
                entry.area = nullptr;
        if (m_targetArea == area)
            m_targetArea = nullptr;
    }
    // An area destroyed while enabled was still listed and counted during the call above, so the
    // state is worked out again without it.
    FollowFields();
    return true;
}

// Losing the active area passes the activation to the next enabled one. An area that becomes
// enabled takes the activation only when nobody holds it.
bool CInputAreaManager::OnAreaEnabledChanged(CInputArea* area, bool enabled) {
    if (area == nullptr)
        return false;
    if (!enabled) {
        if (area != m_activeArea) {
            FollowFields();
            return true;
        }
        CInputArea* next = nullptr;
        const auto at = std::find(m_areas.begin(), m_areas.end(), area);
        if (at != m_areas.end()) {
            const std::size_t n = m_areas.size();
            const std::size_t from = static_cast<std::size_t>(at - m_areas.begin());
            // Goes round in registration order, leaving out the area itself: with three areas and
            // index 1 leaving, it tries 2, then 0. Tab stops play no part here, unlike in RunTab.
            for (std::size_t k = 1; k < n && next == nullptr; ++k) {
                CInputArea* candidate = m_areas[(from + k) % n];
                if (candidate->IsEnabled())
                    next = candidate;
            }
        }
        area->DeactivateNow();
        m_activeArea = nullptr;
        if (next != nullptr && next->Activate())
            m_activeArea = next;
        FollowFields();
        return true;
    }
    FollowFields();
    if (m_activeArea != nullptr)
        return true;
    if (area->Activate())
        m_activeArea = area;
    return true;
}

// Acts only when the answer changes: enabling a second area does nothing, disabling the last one
// switches input off. A direct SetEnabled call therefore holds until the next such change.
void CInputAreaManager::FollowFields() {
    const bool any = std::any_of(m_areas.begin(), m_areas.end(), [](CInputArea* area) { return area->IsEnabled(); });
    if (any == m_fieldsOn)
        return;
    m_fieldsOn = any;
    SetEnabled(any);
    if (m_window != nullptr)
        m_window->EnableInput(any);
}

bool CInputAreaManager::IsFieldAt(std::int32_t x, std::int32_t y) const {
    const POINT point{x, y};
    return m_enabled.load() != 0 && FindEnabledAt(point) != nullptr;
}

bool CInputAreaManager::SetEnabled(bool flag) {
    m_enabled.store(flag ? 1 : 0);
    // A release after re-enabling must not complete a click that began before.
    if (!flag)
        m_pressedArea = nullptr;
    return true;
}

// Takes the whole queue under the lock and replays it unlocked, so handlers can activate areas
// while new input is recorded for the next frame. A nested call is refused because it would
// overwrite the batch being walked.
bool CInputAreaManager::ProcessInput() {
    if (m_processing)
        return false;
    m_processing = true;
    {
        CScopedLock guard(m_queueLock);
        m_batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue.clear();
    }
    for (std::size_t i = 0; i < m_batch.size(); ++i) {
        const Entry& entry = m_batch[i];
        switch (entry.kind) {
        case EntryKind::Tab:
            // Tested for each entry, since an earlier one may have disabled the manager. Sink
            // calls in the default branch are delivered without this test.
            if (IsEnabled())
                RunTab(entry.flag);
            break;
        case EntryKind::Press:
            if (IsEnabled())
                RunPress(entry.point);
            break;
        case EntryKind::Release:
            if (IsEnabled())
                RunRelease(entry.point);
            break;
        default:
            Deliver(entry);
            break;
        }
    }
    m_batch.clear();
    m_processing = false;
    return true;
}

// The target is read under the same lock that guards the append, so the tag matches the target at
// the moment of queuing. When 256 entries wait, the oldest makes room.
void CInputAreaManager::Push(Entry entry, bool forTarget) {
    CScopedLock guard(m_queueLock);
    if (forTarget)
        entry.area = m_targetArea;
    if (m_queue.size() >= kQueueCapacity)
        m_queue.pop_front();
    m_queue.push_back(std::move(entry));
}

// The target area is set before the sink is bound, so the first call through it already carries
// the right tag. The lock is released before SetTarget because the sink's calls take it too.
void CInputAreaManager::BindImeTarget(CInputArea* area) {
    {
        CScopedLock guard(m_queueLock);
        m_targetArea = area;
    }
    if (m_window != nullptr) {
        m_window->SetTarget(&m_sink);
        m_sinkBound = true;
    }
}

void CInputAreaManager::ToWindow(const POINT& drawing, POINT* window) const {
    if (m_mouse == nullptr) {
        *window = drawing;
        return;
    }
    m_mouse->DrawingToWindow(drawing.x, drawing.y, &window->x, &window->y);
}

void CInputAreaManager::ToDrawing(const POINT& window, POINT* drawing) const {
    if (m_mouse == nullptr) {
        *drawing = window;
        return;
    }
    m_mouse->WindowToDrawing(window.x, window.y, &drawing->x, &drawing->y);
}

// Where enabled areas overlap, the one registered first wins.
CInputArea* CInputAreaManager::FindEnabledAt(const POINT& drawing) const {
    for (CInputArea* area : m_areas)
        if (area->IsEnabled() && area->HitTest(&drawing))
            return area;
    return nullptr;
}

// The old owner hears SetActive(false) before the new one hears SetActive(true). If the new area
// refuses, no area is active.
void CInputAreaManager::MoveActivationTo(CInputArea* area) {
    if (m_activeArea != nullptr)
        m_activeArea->Deactivate();
    m_activeArea = nullptr;
    if (area->Activate())
        m_activeArea = area;
}

// With four areas and index 1 active, Tab tries 2, 3, 0, 1 and Shift+Tab tries 0, 3, 2, 1. The
// active area comes last, so when no other qualifies nothing moves. Adding n before subtracting
// keeps the unsigned index from going below zero.
void CInputAreaManager::RunTab(bool shift) {
    const std::size_t n = m_areas.size();
    if (n == 0)
        return;
    std::size_t start = 0;
    const auto at = std::find(m_areas.begin(), m_areas.end(), m_activeArea);
    if (m_activeArea != nullptr && at != m_areas.end()) {
        const std::size_t active = static_cast<std::size_t>(at - m_areas.begin());
        start = shift ? (active + n - 1) % n : (active + 1) % n;
    }
    CInputArea* found = nullptr;
    for (std::size_t k = 0; k < n && found == nullptr; ++k) {
        CInputArea* candidate = m_areas[shift ? (start + n - k) % n : (start + k) % n];
        if (candidate->IsEnabled() && candidate->IsTabStop())
            found = candidate;
    }
    if (found != nullptr && found != m_activeArea)
        MoveActivationTo(found);
}

// Only remembers the area, or null for a press outside every field; activation waits for the
// release.
void CInputAreaManager::RunPress(const POINT& windowPoint) {
    POINT point{0, 0};
    ToDrawing(windowPoint, &point);
    m_pressedArea = FindEnabledAt(point);
}

void CInputAreaManager::RunRelease(const POINT& windowPoint) {
    POINT point{0, 0};
    ToDrawing(windowPoint, &point);
    CInputArea* found = FindEnabledAt(point);
    // A click needs press and release in the same area; dragging from one field to another
    // activates neither.
    const bool clicked = found != nullptr && found == m_pressedArea;
    m_pressedArea = nullptr;
    if (!clicked)
        return;
    if (found != m_activeArea)
        MoveActivationTo(found);
    // Read again after the move: if activation was refused this is null and no handler runs.
    CInputArea* active = m_activeArea;
    if (active != nullptr && active->m_clickHandler.IsBound()) {
        // A copy: the handler may destroy the area and with it the callback.
        const CCallback handler = active->m_clickHandler;
        // Points at a local, so the handler must copy the point if it needs it after returning.
        const POINT* at = &point;
        handler(at, active);
    }
}

// The tag only shows whether the area still exists; the receiver is the current target. For a
// character, Tab and another character, RunTab rebinds the target through Activate, so the second
// character reaches the new field although tagged with the old.
void CInputAreaManager::Deliver(const Entry& entry) {
    // A call recorded for an area that has gone since is dropped. Otherwise
    // it goes where the window's target points after the entries before it,
    // as it would have had each entry been acted on when it arrived.
    if (entry.area == nullptr)
        return;
    CInputArea* target = nullptr;
    {
        // Held only for the read, so the owner is called unlocked and may itself change the
        // activation.
        CScopedLock guard(m_queueLock);
        target = m_targetArea;
    }
    if (target == nullptr)
        return;
    ITextInputSink* owner = target->GetOwner();
    if (owner == nullptr)
        return;
    switch (entry.kind) {
    case EntryKind::Char:
        owner->OnChar(entry.character);
        break;
    case EntryKind::String:
        owner->OnString(entry.hasText ? entry.text.c_str() : nullptr);
        break;
    case EntryKind::Composition:
        owner->OnComposition(entry.hasText ? entry.text.c_str() : nullptr,
                             entry.hasAttributes ? entry.attributes.data() : nullptr);
        break;
    case EntryKind::SetActive:
        owner->SetActive(entry.flag);
        break;
    case EntryKind::CaretTimer:
        owner->OnCaretTimer();
        break;
    case EntryKind::Return:
        owner->OnReturn();
        break;
    case EntryKind::Backspace:
        owner->OnBackspace();
        break;
    case EntryKind::Delete:
        owner->OnDelete();
        break;
    case EntryKind::Home:
        owner->OnHome();
        break;
    case EntryKind::End:
        owner->OnEnd();
        break;
    case EntryKind::Up:
        owner->OnUp();
        break;
    case EntryKind::Down:
        owner->OnDown();
        break;
    case EntryKind::Right:
        owner->OnRight();
        break;
    case EntryKind::Left:
        owner->OnLeft();
        break;
    // Tab, Press and Release are handled in ProcessInput and do not reach this switch.
    default:
        break;
    }
}

// The owner's answer is not known until the replay, so every sink call answers false.
bool CInputAreaManager::CQueueSink::Record(EntryKind kind) {
    m_manager->Push(Entry{kind}, true);
    return false;
}

bool CInputAreaManager::CQueueSink::OnChar(char16_t character) {
    Entry entry{EntryKind::Char};
    entry.character = character;
    m_manager->Push(std::move(entry), true);
    return false;
}

bool CInputAreaManager::CQueueSink::OnString(const char16_t* text) {
    Entry entry{EntryKind::String};
    // Null and empty text are kept apart, so the owner receives null exactly when the window
    // passed null.
    entry.hasText = text != nullptr;
    if (text != nullptr)
        entry.text = text;
    m_manager->Push(std::move(entry), true);
    return false;
}

bool CInputAreaManager::CQueueSink::OnComposition(const char16_t* text, const std::uint8_t* attributes) {
    Entry entry{EntryKind::Composition};
    entry.hasText = text != nullptr;
    if (text != nullptr)
        entry.text = text;
    // One attribute byte per character of the composition.
    entry.hasAttributes = attributes != nullptr;
    // Relies on the text having been copied first: a composition of three char16_t units copies
    // three bytes, and null text copies none.
    if (attributes != nullptr)
        entry.attributes.assign(attributes, attributes + entry.text.size());
    m_manager->Push(std::move(entry), true);
    return false;
}

// Replayed to the target's owner only; it does not move the manager's activation.
bool CInputAreaManager::CQueueSink::SetActive(bool flag) {
    Entry entry{EntryKind::SetActive};
    entry.flag = flag;
    m_manager->Push(std::move(entry), true);
    return false;
}
