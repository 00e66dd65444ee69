#pragma once
// CTextEditModel: the text, caret and maximum length of a one-line input
// field, its rendering (text image and caret) into the field's surface, the
// input area that lets the player activate it, and a listener told about
// every change. CTextEditSink is the area's owner: the input area manager
// hands it activation, typed text and editing keys.
//
// Threads: everything here runs on the game thread. The input-method window
// never calls the sink: it calls the input area manager's queueing sink,
// which the manager replays to the owner in ProcessInput on the game thread.

#include <cstdint>
#include <string>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "gui/text/text_image.h"
#include "image/surface/memory_image.h"
#include "input/area/input_area.h"
#include "input/area/text_input_sink.h"
#include "platform/types.h"

class CInputAreaManager;
class CTextEditModel;

class ITextEditListener {
public:
    virtual ~ITextEditListener() = default;
    virtual void OnActiveChanged(CTextEditModel* model, std::uint32_t flag) = 0;
    virtual void OnTextInserted(CTextEditModel* model) = 0;
    virtual void OnTextDeleted(CTextEditModel* model) = 0;
    virtual void OnReturn(CTextEditModel* model) = 0;
    virtual void OnUp(CTextEditModel* model) = 0;
    virtual void OnDown(CTextEditModel* model) = 0;
};

class CNullTextEditListener : public ITextEditListener {
public:
    void OnActiveChanged(CTextEditModel*, std::uint32_t) override {}
    void OnTextInserted(CTextEditModel*) override {}
    void OnTextDeleted(CTextEditModel*) override {}
    void OnReturn(CTextEditModel*) override {}
    void OnUp(CTextEditModel*) override {}
    void OnDown(CTextEditModel*) override {}
};

// Forwards the input area's calls to one model.
class CTextEditSink : public ITextInputSink {
public:
    explicit CTextEditSink(CTextEditModel* model) : m_model(model) {}
    bool OnChar(char16_t character) override;
    bool OnString(const char16_t* text) override;
    // False: the input-method window shows its own composition window.
    bool OnComposition(const char16_t* text, const std::uint8_t* attributes) override;
    bool SetActive(bool flag) override;
    bool OnCaretTimer() override;
    bool OnReturn() override;
    bool OnBackspace() override;
    bool OnDelete() override;
    bool OnHome() override;
    bool OnEnd() override;
    bool OnUp() override;
    bool OnDown() override;
    bool OnRight() override;
    bool OnLeft() override;

private:
    CTextEditModel* m_model;
};

class CTextEditModel {
public:
    static constexpr std::uint32_t kDefaultMaxLength = 32;
    static constexpr std::uint32_t kDefaultCaretColor = 0xFF000000;

    // The manager is borrowed and may be null (the area then never activates).
    explicit CTextEditModel(CInputAreaManager* manager);
    CTextEditModel(const CTextEditModel&) = delete;
    CTextEditModel& operator=(const CTextEditModel&) = delete;
    // The input area goes first: leaving its manager may still deactivate it
    // through the sink.
    virtual ~CTextEditModel();

    virtual const char16_t* GetText();
    // Null is the empty text. Leaves the caret at the end.
    virtual std::uint32_t SetText(const char16_t* text);
    virtual std::uint32_t GetCaret();
    // Beyond the length (a negative script value too): the end.
    virtual std::uint32_t SetCaret(std::uint32_t index);
    virtual std::uint32_t MoveCaret(std::int32_t delta);
    // 0: the end; anything else: the start.
    virtual std::uint32_t JumpCaret(std::int32_t flag);
    // Inserts at the caret what fits below the maximum length; 1 also when
    // nothing fits.
    virtual std::uint32_t InsertText(const char16_t* text);
    // Negative: before the caret; positive: after it.
    virtual std::uint32_t DeleteText(std::int32_t count);
    virtual std::uint32_t Clear();
    virtual bool IsEmpty();
    virtual std::uint16_t IsInputActive();
    virtual std::uint32_t SetPosition(const POINT* position);
    // Recreates the surface at the rectangle's size and enables the input
    // area. A rectangle without area, or a surface that cannot be made,
    // leaves no surface: nothing is drawn until a later rectangle.
    virtual std::uint32_t SetRect(const RECT* rect);
    // Existing text is not cut.
    virtual std::uint32_t SetMaxLength(std::uint32_t length);
    virtual std::uint32_t SetCaretColor(std::uint32_t argb);
    // interface_ptr_exception 1 when the text image could not be made.
    virtual CTextImage* GetTextImage();
    virtual interface_ptr<CLockableMemoryImage>* GetSurface();
    virtual ITextEditListener* GetListener();
    // An empty holder installs a null listener.
    virtual std::uint32_t SetListener(const smart_ptr<ITextEditListener>& listener);
    virtual std::uint32_t ResetListener();

    // The surface holds a picture (a rectangle with area was set).
    bool HasSurface() const { return m_hasSurface; }
    // Changes with every redraw of the surface, so its owner knows to repaint.
    std::uint64_t GetSurfaceRevision() const { return m_surfaceRevision; }
    std::uint16_t IsCaretShown() const { return m_caretShown; }
    std::uint32_t GetMaxLength() const { return m_maxLength; }
    POINT GetFieldPosition() const { return POINT{m_fieldX, m_fieldY}; }
    CInputArea* GetInputArea() const { return m_inputArea.GetPointer(); }
    ITextInputSink* GetSink() const { return m_sink.GetPointer(); }

private:
    friend class CTextEditSink;

    // Sink side: activation hides the caret until the first blink.
    void SetInputActive(bool flag);
    void BlinkCaret();
    // The input area's click handler: the caret goes to the half-width cell
    // under the release point (drawing coordinates).
    static std::uint32_t OnAreaClick(void* context, const POINT* point, CInputArea* area);
    void PlaceCaretAt(const POINT& point);
    void TextChanged();
    void Refresh();
    std::int32_t TextSize();

    smart_ptr<CInputArea> m_inputArea;
    smart_ptr<ITextInputSink> m_sink;
    smart_ptr<ITextEditListener> m_listener;
    std::u16string m_text;
    std::uint32_t m_caret = 0;
    std::uint32_t m_maxLength = kDefaultMaxLength;
    std::uint16_t m_inputActive = 0;
    std::uint16_t m_caretShown = 0;
    std::int32_t m_fieldX = 0;
    std::int32_t m_fieldY = 0;
    std::uint32_t m_caretColor = kDefaultCaretColor;
    interface_ptr<CTextImage> m_textImage;
    interface_ptr<CLockableMemoryImage> m_surface;
    bool m_hasSurface = false;
    std::uint64_t m_surfaceRevision = 0;
};
