#pragma once
// CLineEditor: the GUI object of a one-line input field. It draws and moves
// the field; the editing lives in its CTextEditModel, reached through the
// ILineEditor operations. It takes no part in focus navigation.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "gui/editor/text_edit_model.h"
#include "platform/types.h"
#include "scene/drawables/gui_object.h"

class CInputAreaManager;

class ILineEditor {
public:
    virtual ~ILineEditor() = default;
    virtual const char16_t* GetText() = 0;
    virtual std::uint32_t SetText(const char16_t* text) = 0;
    virtual std::uint32_t GetCaret() = 0;
    virtual std::uint32_t SetCaret(std::uint32_t index) = 0;
    virtual std::uint32_t MoveCaret(std::int32_t delta) = 0;
    virtual std::uint32_t JumpCaret(std::int32_t flag) = 0;
    virtual std::uint32_t InsertText(const char16_t* text) = 0;
    virtual std::uint32_t EraseText(std::int32_t count) = 0;
    virtual std::uint32_t ClearText() = 0;
    virtual bool IsEmpty() = 0;
    virtual std::uint16_t IsInputActive() = 0;
    virtual std::uint32_t SetEditPosition(const POINT* position) = 0;
    virtual std::uint32_t SetEditRect(const RECT* rect) = 0;
    virtual std::uint32_t SetMaxLength(std::uint32_t length) = 0;
    virtual std::uint32_t SetCaretColor(std::uint32_t argb) = 0;
    virtual CTextImage* GetTextImage() = 0;
    virtual interface_ptr<CLockableMemoryImage>* GetSurface() = 0;
    virtual ITextEditListener* GetListener() = 0;
    virtual std::uint32_t SetListener(const smart_ptr<ITextEditListener>& listener) = 0;
    virtual std::uint32_t ResetListener() = 0;
};

class CLineEditor : public CGuiObject, public ILineEditor {
public:
    // The manager is borrowed and may be null.
    explicit CLineEditor(CInputAreaManager* manager);
    ~CLineEditor() override = default;

    // 13 and 6 answer the CLineEditor, 3 its draw status, 2 and 1 the drawable.
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // Dirty when the model redrew the surface since the last draw.
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // Tells the model first.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;

    const char16_t* GetText() override;
    std::uint32_t SetText(const char16_t* text) override;
    std::uint32_t GetCaret() override;
    std::uint32_t SetCaret(std::uint32_t index) override;
    std::uint32_t MoveCaret(std::int32_t delta) override;
    std::uint32_t JumpCaret(std::int32_t flag) override;
    std::uint32_t InsertText(const char16_t* text) override;
    std::uint32_t EraseText(std::int32_t count) override;
    std::uint32_t ClearText() override;
    bool IsEmpty() override;
    std::uint16_t IsInputActive() override;
    std::uint32_t SetEditPosition(const POINT* position) override;
    // Position and size of the object, then the model's rectangle. A
    // negative width or height counts as 0.
    std::uint32_t SetEditRect(const RECT* rect) override;
    std::uint32_t SetMaxLength(std::uint32_t length) override;
    std::uint32_t SetCaretColor(std::uint32_t argb) override;
    CTextImage* GetTextImage() override;
    interface_ptr<CLockableMemoryImage>* GetSurface() override;
    ITextEditListener* GetListener() override;
    std::uint32_t SetListener(const smart_ptr<ITextEditListener>& listener) override;
    std::uint32_t ResetListener() override;

    CTextEditModel& GetModel() { return *m_model; }

private:
    void NoteSurfaceChange();

    smart_ptr<CTextEditModel> m_model;
    std::uint64_t m_drawnRevision = 0;
};
