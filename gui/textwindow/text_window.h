#pragma once
// CTextWindow: the message window of a scene: a GUI object that shows the
// message as a list of text blocks, the speaker's name display, an animated
// wait item and a background composed from a window image, a mask and a
// colour, and that collects one backlog entry per page.
//
// text_window.cpp holds the object: construction, the window images and
// their composition, moves and fades carried to every part, the dirty
// report, the frame update and the draw order. text_window_message.cpp
// holds the message operations and the page's backlog entry;
// text_window_name_ops.cpp the operations on the name display;
// text_window_wait.cpp the wait-item operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "gui/textwindow/text_wait_item.h"
#include "gui/textwindow/text_window_block.h"
#include "gui/textwindow/text_window_name.h"
#include "gui/textwindow/text_window_text.h"
#include "scene/drawables/gui_object.h"
#include "state/backlog/log_manager.h"

class CImage;
class IUpdateRectSet;

// Told once each time the shown text becomes complete; a window tells every
// one it holds (each text wait has its own).
class ITextFinishCallback {
public:
    virtual ~ITextFinishCallback() = default;
    virtual void Notify() = 0;
};

class CTextWindow : public CGuiObject {
public:
    static constexpr std::uint32_t kDefaultFrameColor = 0xFF000000u;

    // The backlog holder is shared; the number is kept and not used.
    CTextWindow(const smart_ptr<ILogManager>& logManager, std::uint32_t number);
    ~CTextWindow() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // While the text is complete and nothing else changed, only the wait
    // item reports; otherwise the whole window does, dirty or not, with where
    // the wait item was drawn and is now. The name display, which may lie
    // outside, reports its own rectangles.
    std::uint32_t ReportDirtyRects(IUpdateRectSet& sink) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // Background, name display, blocks in order, then the wait item once the
    // text is complete.
    std::uint32_t DrawBody(CImage& target) override;
    // Both carry to the blocks, the name display and the wait item.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    std::uint32_t SetAlpha(std::uint32_t alpha) override;
    // A change of place, alpha or visibility is reported whole, also on a
    // complete page.
    std::uint32_t SetVisible(std::uint32_t flag) override;

    // Image and mask may each be empty. Two empty holders recolour the
    // current background, which needs a mask (else 0, nothing changes).
    // Otherwise the window takes the size of the image, else the mask. 0
    // when nothing could be composed: the window then has no background.
    virtual std::uint32_t SetWindowImage(const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                                         std::uint32_t color);
    // As SetWindowImage for the name display's background, which takes the
    // composed image's size; a failed composition leaves the display as it was.
    virtual std::uint32_t SetNameWindowImage(const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                                             std::uint32_t color);
    // Drops the window's and/or the name display's background; 1.
    virtual std::uint32_t ResetWindowImages(std::uint32_t text, std::uint32_t name);
    // An empty image removes the wait item. Position relative to the window;
    // the new item is shown when the one it replaces was. 1, also when the
    // image does not fit one cell (the window then has none).
    virtual std::uint32_t SetWaitItem(const interface_ptr<CImage>& image, std::int32_t x, std::int32_t y,
                                      std::uint32_t cellWidth, std::uint32_t cellHeight, std::uint32_t frameTime);
    // 0 without a wait item.
    virtual std::uint32_t ShowWaitItem(std::uint32_t on);
    // Rebuilds the shown blocks for the new rectangle, from its top left.
    // Without a window image or mask the window takes the size (right, bottom).
    virtual std::uint32_t SetTextRect(const RECT& rect);
    // The name display's position relative to the window, always; the name
    // rectangle and anchor only when no value is negative and the anchor is
    // at most 8. A display without a size takes (right, bottom).
    virtual std::uint32_t SetNameRect(const RECT& rect, std::int32_t x, std::int32_t y, std::uint32_t anchor);

    // Appends text to the page's backlog entry and lays it out, from the
    // template's caret, as the piece being prepared (replacing a piece not
    // yet committed). A null text is an empty one.
    virtual std::uint32_t SetText(const char16_t* text);
    // The page's backlog text and name so far.
    virtual std::uint32_t GetDrawingText(std::u16string& text, std::u16string& name);
    // The characters of every block (all != 0) or of the blocks still
    // revealing.
    virtual std::uint32_t CountCharacters(std::uint32_t all);
    virtual std::uint32_t IsTextFinished();
    // Shows every block complete and tells the finish callbacks, when the
    // text was still being revealed; 1.
    virtual std::uint32_t FinishText();
    // Adds a callback (once; an empty holder adds nothing) or removes that
    // one, leaving the others; 1.
    virtual std::uint32_t AddFinishCallback(const smart_ptr<ITextFinishCallback>& callback);
    virtual std::uint32_t RemoveFinishCallback(const smart_ptr<ITextFinishCallback>& callback);
    // Commits the piece being prepared as a block that continues at the
    // caret; with no piece nothing happens. 1.
    virtual std::uint32_t UpdateText();
    // Ends the page: no blocks, no name, caret back to the rectangle's top
    // left; with toLog the page's entry goes to the backlog. 1.
    virtual std::uint32_t ClearText(std::uint32_t toLog);
    // The name takes the colours of the piece being prepared; an empty name
    // leaves the display's visibility as it was.
    virtual std::uint32_t SetName(const char16_t* name);
    virtual std::uint32_t SetLogIndex(std::int32_t index);
    // An empty holder shows nothing, but the display is shown.
    virtual std::uint32_t SetNamePlate(const interface_ptr<CImage>& image);
    // A null voice changes nothing.
    virtual std::uint32_t SetLogVoice(const char16_t* voice);
    // A null note empties the note.
    virtual std::uint32_t SetLogNote(const char16_t* note);
    // Later pages are dropped instead of logged.
    virtual std::uint32_t ResetLogManager();
    // The piece being prepared, made from the template when there is none.
    virtual CTextWindowText* GetWorkingText();
    virtual CTextWindowText* GetTemplateText();
    virtual CTextWindowName* GetNameDisplay();
    // Null when the window was given no backlog.
    virtual ILogManager* GetLogManager();

    // The background made from a window image, a mask and a colour: an
    // opaque window image as it is; else a new image with alpha (from the
    // hub's loader) filled with the colour, the mask and then the image
    // blended over it. 0 with out empty when there is nothing to show (no
    // image and no mask, or only a mask with a transparent colour). A loader
    // that gives no image raises interface_ptr_exception (1).
    static std::uint32_t ComposeWindowImage(interface_ptr<CImage>& out, const interface_ptr<CImage>& image,
                                            const interface_ptr<CImage>& mask, std::uint32_t color);

    const interface_ptr<CImage>& GetWindowImage() const { return m_windowImage; }
    CTextWaitItem* GetWaitItem() const { return m_waitItem.GetPointer(); }

protected:
    CLogItem& PendingLog();
    // Tells every finish callback; one may remove itself meanwhile.
    void NotifyTextFinished();
    // A block at the window's position and alpha.
    void PlaceBlock(CTextWindowBlock& block);

    void ChangeLook() {
        m_fullRedraw = 1;
        MarkDirty();
    }

    std::uint32_t m_number;
    std::uint16_t m_textState = 1; // 0 revealing, 1 complete, 2 complete and reported once
    std::uint16_t m_fullRedraw = 1;
    interface_ptr<CImage> m_windowImage;
    interface_ptr<CImage> m_frameImage;
    interface_ptr<CImage> m_frameMask;
    std::uint32_t m_frameColor = kDefaultFrameColor;
    interface_ptr<CImage> m_nameFrameImage;
    interface_ptr<CImage> m_nameFrameMask;
    std::uint32_t m_nameFrameColor = kDefaultFrameColor;
    smart_ptr<ILogManager> m_logManager;
    std::unique_ptr<CLogItem> m_pendingLog;
    std::vector<smart_ptr<ITextFinishCallback>> m_finishCallbacks;
    smart_ptr<CTextWaitItem> m_waitItem;
    smart_ptr<CTextWindowText> m_templateText;
    smart_ptr<CTextWindowText> m_workingText;
    smart_ptr<CTextWindowName> m_nameDisplay;
    std::vector<smart_ptr<CTextWindowBlock>> m_blocks;
    // Where the wait item was last drawn, reported once it is gone or no
    // longer drawn: it may lie outside the window.
    RECT m_waitDrawnRect{0, 0, 0, 0};
    bool m_waitDrawn = false;
};
