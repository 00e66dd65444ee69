#pragma once
// CTextWindowBlock: one committed piece of the text window's message, a GUI
// object that shows its record and reveals it character by character on a
// stopwatch over the frame timer: character i starts i * charTime ms after
// the block was first shown and fades in over fadeTime ms.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "gui/textwindow/text_window_text.h"
#include "platform/types.h"
#include "scene/drawables/gui_object.h"

class CTextWindowBlock : public CGuiObject {
public:
    // Shares the record, borrows the frame timer and prepares the text.
    // Starts hidden.
    CTextWindowBlock(const smart_ptr<CTextWindowText>& record, ITimer* frameTimer);
    // The block again for a new text rectangle: a new record over the same
    // text image, laid out anew from caret, shown when the old one was (which
    // may start a reveal).
    CTextWindowBlock(const CTextWindowBlock& old, const RECT& rect, const POINT& caret);
    ~CTextWindowBlock() override = default;

    // The first showing starts the reveal when the record has a character
    // time; a block is never restarted.
    std::uint32_t SetVisible(std::uint32_t flag) override;
    // Ends the reveal once its last character has faded in.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // Whole lines when complete; while revealing, the solid characters line
    // by line and each fading character alone.
    std::uint32_t DrawBody(CImage& target) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // Renders the text image and works out the reveal's length. 0 when the
    // render fails; the length then stays as it was.
    std::uint32_t Prepare();
    // The characters of the laid-out text, line feeds not counted.
    std::uint32_t CountCharacters() const;
    // Where text that follows this block starts: the end of its last line,
    // at that line's top. The record's caret when there is no line.
    void AdvanceCaret(POINT& caret) const;
    // Drops the stopwatch: the block draws complete from now on. 1.
    std::uint32_t StopReveal();

    // The stopwatch while the block is revealing, else null.
    ITimer* GetStopwatch() const { return m_stopwatch.GetPointer(); }
    // charCount * charTime + fadeTime; 0 without a character time.
    std::uint64_t GetTotalTime() const { return m_totalTime; }
    const smart_ptr<CTextWindowText>& GetRecord() const { return m_record; }

protected:
    // Draws rows [sourceTop, sourceTop + height) and columns [left, right) of
    // the text image at (lineX + left, y) from the block's position.
    void DrawPart(CImage& target, CTextImage& image, std::int32_t lineX, std::int32_t y, std::int32_t sourceTop,
                  std::int32_t left, std::int32_t right, std::int32_t height, std::uint32_t alpha);

    smart_ptr<CTextWindowText> m_record;
    smart_ptr<CLinkedStopwatch> m_stopwatch;
    std::uint64_t m_totalTime = 0;
    ITimer* m_frameTimer;
    std::uint32_t m_started = 0;
    // The hub's count of shown frames when the reveal started, while its
    // first step waits for one to show it; none without a hub.
    const std::atomic<std::uint64_t>* m_shownFrames = nullptr;
    std::uint64_t m_shownAt = 0;
    std::uint64_t m_framePeriod = 0;
    std::uint32_t m_waitingToShow = 0;
};
