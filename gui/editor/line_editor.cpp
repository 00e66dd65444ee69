// CLineEditor: drawing and placing the field, and the edit operations
// forwarded to its model.
#include "gui/editor/line_editor.h"

#include <algorithm>
#include <limits>

#include "scene/drawables/interface_id.h"

namespace {

// The subtraction runs in 64 bits because two far-apart 32-bit edges can differ by more than an
// int32 holds: -2000000000 to 2000000000 gives 4000000000, which is clamped to 2147483647.
// Reversed edges such as 10 to 4 give -6 and come back as 0.
std::int32_t NonNegativeExtent(std::int32_t from, std::int32_t to) {
    const std::int64_t extent = static_cast<std::int64_t>(to) - from;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(extent, 0, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

CLineEditor::CLineEditor(CInputAreaManager* manager) : m_model(new CTextEditModel(manager)) {
    // Starts level with the model, so a new editor sees no surface change until the model's next
    // redraw.
    m_drawnRevision = m_model->GetSurfaceRevision();
}

HRESULT CLineEditor::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    // The pointer stored is that of the CLineEditor itself. ILineEditor is its second base, so a
    // caller must cast the void pointer back to CLineEditor before converting it to that
    // interface.
    if (id == InterfaceId::LineEditor) {
        *out = this;
        return S_OK;
    }
    return QueryGuiObjectInterface(id, out, nullptr);
}

void CLineEditor::NoteSurfaceChange() {
    // The model redraws its surface outside the object's own setters.
    if (m_model->GetSurfaceRevision() != m_drawnRevision) {
        // Recording the revision makes several redraws count once: with 5 noted and the model at
        // 8, the object is marked dirty a single time and 8 is kept.
        m_drawnRevision = m_model->GetSurfaceRevision();
        MarkDirty();
    }
}

std::uint32_t CLineEditor::ReportDirtyRects(IUpdateRectSet& set) {
    // Has to come before the base call, so that a redraw since the last frame is already marked
    // when the base reports.
    NoteSurfaceChange();
    return CGuiObject::ReportDirtyRects(set);
}

std::uint32_t CLineEditor::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // The time is not needed here: the caret blinks through the sink's OnCaretTimer, and this only
    // picks up the redraw that follows.
    NoteSurfaceChange();
    return 1;
}

std::uint32_t CLineEditor::DrawBody(CImage& target) {
    // The blit below shows the current picture, so its revision counts as seen and does not mark
    // the object dirty again.
    m_drawnRevision = m_model->GetSurfaceRevision();
    if (m_model->HasSurface())
        Blit(target, *m_model->GetSurface()->Get());
    return 1;
}

std::uint32_t CLineEditor::SetPosition(std::int32_t x, std::int32_t y) {
    const POINT position{x, y};
    // The model keeps its own copy of the origin, from which it measures clicks and places the
    // input-method windows. Both copies must move together.
    m_model->SetPosition(&position);
    return CGuiObject::SetPosition(x, y);
}

const char16_t* CLineEditor::GetText() {
    return m_model->GetText();
}

std::uint32_t CLineEditor::SetText(const char16_t* text) {
    return m_model->SetText(text);
}

std::uint32_t CLineEditor::GetCaret() {
    return m_model->GetCaret();
}

std::uint32_t CLineEditor::SetCaret(std::uint32_t index) {
    return m_model->SetCaret(index);
}

std::uint32_t CLineEditor::MoveCaret(std::int32_t delta) {
    return m_model->MoveCaret(delta);
}

std::uint32_t CLineEditor::JumpCaret(std::int32_t flag) {
    return m_model->JumpCaret(flag);
}

std::uint32_t CLineEditor::InsertText(const char16_t* text) {
    return m_model->InsertText(text);
}

std::uint32_t CLineEditor::EraseText(std::int32_t count) {
    // The count is in UTF-16 units, whereas the Backspace and Delete keys first work out the size
    // of a whole character. Edits made through these forwarding calls do not notify the listener;
    // the sink does that for typed input.
    return m_model->DeleteText(count);
}

std::uint32_t CLineEditor::ClearText() {
    return m_model->Clear();
}

bool CLineEditor::IsEmpty() {
    return m_model->IsEmpty();
}

std::uint16_t CLineEditor::IsInputActive() {
    return m_model->IsInputActive();
}

std::uint32_t CLineEditor::SetEditPosition(const POINT* position) {
    if (position == nullptr)
        return 0;
    // Goes through this class's own SetPosition, so the model and its input area move too.
    SetPosition(position->x, position->y);
    return 1;
}

std::uint32_t CLineEditor::SetEditRect(const RECT* rect) {
    if (rect == nullptr)
        return 0;
    // Must run while the object still has its old position and size, which the calls below
    // overwrite.
    RecordPreviousRect();
    MarkDirty();
    // Calls the base version on purpose: this class's override would also move the model, which
    // receives the whole rectangle from SetRect below.
    CDrawStatus2D::SetPosition(rect->left, rect->top);
    SetKnownSize(NonNegativeExtent(rect->left, rect->right), NonNegativeExtent(rect->top, rect->bottom));
    // The model gets the rectangle unclamped and decides for itself whether it has an area.
    return m_model->SetRect(rect);
}

std::uint32_t CLineEditor::SetMaxLength(std::uint32_t length) {
    return m_model->SetMaxLength(length);
}

std::uint32_t CLineEditor::SetCaretColor(std::uint32_t argb) {
    return m_model->SetCaretColor(argb);
}

CTextImage* CLineEditor::GetTextImage() {
    return m_model->GetTextImage();
}

interface_ptr<CLockableMemoryImage>* CLineEditor::GetSurface() {
    return m_model->GetSurface();
}

ITextEditListener* CLineEditor::GetListener() {
    return m_model->GetListener();
}

std::uint32_t CLineEditor::SetListener(const smart_ptr<ITextEditListener>& listener) {
    return m_model->SetListener(listener);
}

std::uint32_t CLineEditor::ResetListener() {
    return m_model->ResetListener();
}
