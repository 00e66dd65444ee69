// CTextWindow: the message operations, the page's backlog entry and the
// text rectangle.
#include "gui/textwindow/text_window.h"

#include "app/hub/interface_hub.h"
#include "core/errors/exception.h"

namespace {

// UpdateText calls this before it changes the window, so the exception thrown without a hub leaves
// the working record and the block list as they were.
ITimer* HubFrameTimer() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return hub->GetTimer();
}

// The sum is taken unsigned so that extreme coordinates wrap; signed overflow would be undefined
// behaviour.
std::int32_t Shifted(std::int32_t value, std::int32_t by) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(by));
}

} // namespace

// The page's backlog entry is made on first use and lives until ClearText. Merely reading it
// through GetDrawingText creates it too, and ClearText then finds an entry to log.
CLogItem& CTextWindow::PendingLog() {
    if (m_pendingLog == nullptr)
        m_pendingLog = std::make_unique<CLogItem>();
    return *m_pendingLog;
}

// The window's position is added to the one the block already has, so this must run once per
// block: a second call would shift it again.
void CTextWindow::PlaceBlock(CTextWindowBlock& block) {
    block.SetPosition(Shifted(block.GetX(), m_x), Shifted(block.GetY(), m_y));
    block.SetAlpha(m_alpha);
}

CTextWindowText* CTextWindow::GetTemplateText() {
    return m_templateText.Deref();
}

// The piece being prepared gets a text image of its own, so laying it out leaves the template's
// image alone. The record stays the same across calls until UpdateText hands it to a block.
CTextWindowText* CTextWindow::GetWorkingText() {
    if (m_workingText.IsEmpty()) {
        const CTextWindowText& from = *m_templateText;
        auto* record = new CTextWindowText(from.textImage.Get());
        m_workingText.Reset(record);
        record->textImage->CopyFontSettings(from.textImage.Get());
        record->charTime = from.charTime;
        record->fadeTime = from.fadeTime;
        record->caretX = from.caretX;
        record->caretY = from.caretY;
        record->rect = from.rect;
    }
    return m_workingText.Deref();
}

ILogManager* CTextWindow::GetLogManager() {
    return m_logManager.GetPointer();
}

std::uint32_t CTextWindow::SetText(const char16_t* text) {
    if (text == nullptr)
        text = u"";
    PendingLog().AppendText(text);
    CTextWindowText& working = *GetWorkingText();
    const CTextWindowText& from = *m_templateText;
    // The working record may have been made earlier, for instance by SetName, and the template's
    // rectangle or caret may have moved since. They are copied again before the layout reads them.
    working.rect = from.rect;
    working.caretX = from.caretX;
    working.caretY = from.caretY;
    return CTextWindowText::LayoutText(working, text);
}

std::uint32_t CTextWindow::UpdateText() {
    if (m_workingText.IsEmpty())
        return 1;
    smart_ptr<CTextWindowBlock> block(new CTextWindowBlock(m_workingText, HubFrameTimer()));
    PlaceBlock(*block);
    // Only the first block of a page is shown at once. Later ones are added hidden and wait for
    // their turn, or for FinishText.
    if (m_blocks.empty())
        block->SetVisible(1);
    POINT caret{};
    // The end of this block becomes the template's caret, which is how the next piece continues on
    // the same line.
    block->AdvanceCaret(caret);
    m_templateText->caretX = caret.x;
    m_templateText->caretY = caret.y;
    // The block now shares this record. Letting go of it makes the next GetWorkingText build a new
    // one instead of altering text that is already committed.
    m_workingText.Release();
    m_blocks.push_back(block);
    m_textState = 0;
    MarkDirty();
    return 1;
}

std::uint32_t CTextWindow::FinishText() {
    // State 1 means there is nothing left to finish, so the callbacks are not told again until
    // UpdateText commits another block and sets the state to 0.
    if (m_textState != 0)
        return 1;
    // Blocks still waiting for their turn are shown too: a skipped page
    // shows whole.
    for (const smart_ptr<CTextWindowBlock>& block : m_blocks) {
        // The order matters: showing a waiting block may start its stopwatch, which StopReveal
        // then drops. The other way round, the block would begin its reveal here.
        block->SetVisible(1);
        block->StopReveal();
    }
    NotifyTextFinished();
    m_textState = 1;
    MarkDirty();
    return 1;
}

void CTextWindow::NotifyTextFinished() {
    // A copy: a callback may remove itself, or another, while it is told.
    const std::vector<smart_ptr<ITextFinishCallback>> told = m_finishCallbacks;
    for (const smart_ptr<ITextFinishCallback>& callback : told)
        callback->Notify();
}

std::uint32_t CTextWindow::AddFinishCallback(const smart_ptr<ITextFinishCallback>& callback) {
    if (callback.IsEmpty())
        return 1;
    // Callbacks are compared by pointer, so adding the same object twice still has it told once
    // per finish.
    for (const smart_ptr<ITextFinishCallback>& held : m_finishCallbacks)
        if (held.GetPointer() == callback.GetPointer())
            return 1;
    m_finishCallbacks.push_back(callback);
    return 1;
}

std::uint32_t CTextWindow::RemoveFinishCallback(const smart_ptr<ITextFinishCallback>& callback) {
    for (auto it = m_finishCallbacks.begin(); it != m_finishCallbacks.end(); ++it) {
        if (it->GetPointer() == callback.GetPointer()) {
            // Moved out first: releasing it may run code that reaches the list.
            const smart_ptr<ITextFinishCallback> gone = std::move(*it);
            m_finishCallbacks.erase(it);
            return 1;
        }
    }
    return 1;
}

// The next text starts at the rectangle's top left again. The state becomes 1 because an empty
// page has nothing for FinishText to do.
std::uint32_t CTextWindow::ClearText(std::uint32_t toLog) {
    CTextWindowText& from = *m_templateText;
    from.caretX = from.rect.left;
    from.caretY = from.rect.top;
    GetNameDisplay()->ClearName();
    m_blocks.clear();
    m_textState = 1;
    // A window made without a backlog logs nothing, like one cut off from it.
    if (toLog != 0 && m_pendingLog != nullptr && !m_logManager.IsEmpty())
        m_logManager->Add(*m_pendingLog);
    m_pendingLog.reset();
    return 1;
}

// With all at 0 only blocks with a running stopwatch count, which leaves out both the completed
// ones and those still waiting hidden.
std::uint32_t CTextWindow::CountCharacters(std::uint32_t all) {
    std::uint32_t sum = 0;
    for (const smart_ptr<CTextWindowBlock>& block : m_blocks) {
        if (all == 0 && block->GetStopwatch() == nullptr)
            continue;
        sum += block->CountCharacters();
    }
    return sum;
}

std::uint32_t CTextWindow::SetTextRect(const RECT& rect) {
    CTextWindowText& from = *m_templateText;
    from.rect = rect;
    from.caretX = rect.left;
    from.caretY = rect.top;
    if (!m_blocks.empty()) {
        std::vector<smart_ptr<CTextWindowBlock>> rebuilt;
        rebuilt.reserve(m_blocks.size());
        POINT caret{rect.left, rect.top};
        // The caret is passed from block to block: each is laid out from where the one before
        // ended, so the blocks must be rebuilt in page order.
        for (const smart_ptr<CTextWindowBlock>& old : m_blocks) {
            smart_ptr<CTextWindowBlock> block(new CTextWindowBlock(*old, rect, caret));
            // A block already shown draws complete; one waiting for its turn
            // reveals when shown.
            block->StopReveal();
            block->AdvanceCaret(caret);
            PlaceBlock(*block);
            rebuilt.push_back(block);
        }
        m_blocks.swap(rebuilt);
    }
    // Without a frame image or mask the text rectangle sets the window's size. The right and
    // bottom edges are used, not the width and height: (20, 10, 420, 110) gives 420 by 110.
    if (m_frameImage.IsEmpty() && m_frameMask.IsEmpty()) {
        RecordPreviousRect();
        SetKnownSize(rect.right, rect.bottom);
    }
    ChangeLook();
    return 1;
}

// The strings come from the pending backlog entry rather than from the blocks, so the line breaks
// added by the layout are not in them.
std::uint32_t CTextWindow::GetDrawingText(std::u16string& text, std::u16string& name) {
    const CLogItem& pending = PendingLog();
    text = pending.GetText();
    name = pending.GetName();
    return 1;
}

std::uint32_t CTextWindow::SetLogIndex(std::int32_t index) {
    PendingLog().SetIndex(index);
    return 1;
}

std::uint32_t CTextWindow::SetLogVoice(const char16_t* voice) {
    CLogItem& pending = PendingLog();
    // A null voice keeps the one already set, unlike a null note in SetLogNote, which becomes an
    // empty one.
    if (voice != nullptr)
        pending.SetVoice(voice);
    return 1;
}

std::uint32_t CTextWindow::SetLogNote(const char16_t* note) {
    PendingLog().SetNote(note != nullptr ? note : u"");
    return 1;
}

std::uint32_t CTextWindow::ResetLogManager() {
    m_logManager.Reset(new CNullLogManager());
    return 1;
}
