// CTextWindowBlock: the record and the reveal's timing.
#include "gui/textwindow/text_window_block.h"

CTextWindowBlock::CTextWindowBlock(const smart_ptr<CTextWindowText>& record, ITimer* frameTimer)
    : m_record(record), m_frameTimer(frameTimer) {
    m_visible = 0;
}

std::uint32_t CTextWindowBlock::SetVisible(std::uint32_t flag) {
    if (m_started == 0 && flag != 0) {
        if (m_record->charTime != 0)
            m_stopwatch.Reset(new CLinkedStopwatch(m_frameTimer));
        m_started = 1;
    }
    return CGuiObject::SetVisible(flag);
}

std::uint32_t CTextWindowBlock::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    if (!m_stopwatch.IsEmpty() && m_stopwatch->GetElapsed() >= m_record->fadeTime + m_totalTime)
        m_stopwatch.Release();
    return 1;
}

HRESULT CTextWindowBlock::QueryInterface(std::uint32_t id, void** out) {
    return QueryGuiObjectInterface(id, out, nullptr);
}

std::uint32_t CTextWindowBlock::StopReveal() {
    m_stopwatch.Release();
    return 1;
}
