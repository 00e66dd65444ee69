#pragma once
// CTextWindowBlock: one committed piece of the text window's message, a GUI
// object that shows its record and reveals it character by character on a
// stopwatch over the frame timer. This file holds the record it shows and
// the reveal's timing; the drawing of the reveal comes with the text layout.

#include <cstdint>
#include <memory>

#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "gui/object/gui_object.h"
#include "gui/textwindow/text_window_text.h"

class CTextWindowBlock : public CGuiObject {
public:
    // Shares the record; the frame timer is borrowed. Starts hidden.
    CTextWindowBlock(const smart_ptr<CTextWindowText>& record, ITimer* frameTimer);
    ~CTextWindowBlock() override = default;

    // The first showing starts the reveal when the record has a character
    // time; a block is never restarted.
    std::uint32_t SetVisible(std::uint32_t flag) override;
    // Ends the reveal once its last character has faded in.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // Drops the stopwatch: the block draws complete from now on. 1.
    std::uint32_t StopReveal();

    // The stopwatch while the block is revealing, else null.
    ITimer* GetStopwatch() const { return m_stopwatch.GetPointer(); }
    // charCount * charTime + fadeTime; 0 without a character time.
    std::uint64_t GetTotalTime() const { return m_totalTime; }
    const smart_ptr<CTextWindowText>& GetRecord() const { return m_record; }

protected:
    smart_ptr<CTextWindowText> m_record;
    smart_ptr<CLinkedStopwatch> m_stopwatch;
    std::uint64_t m_totalTime = 0;
    ITimer* m_frameTimer;
    std::uint32_t m_started = 0;
};
