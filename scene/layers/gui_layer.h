#pragma once
// CGuiLayer: a GUI object manager drawn as one layer. It mirrors the
// manager's state and passes updating, drawing and dirty rectangles on.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "scene/layers/layer.h"

class CGuiObject;

class CGuiLayer : public CLayer {
public:
    // Takes the manager's activity, visibility, alpha and position.
    // smart_ptr_exception for an empty holder.
    CGuiLayer(std::int32_t number, const smart_ptr<CGuiObject>& manager);
    ~CGuiLayer() override;

    std::uint32_t Draw(DrawTarget target) override;
    std::uint32_t SetActive(std::uint32_t flag) override;
    std::uint32_t SetVisible(std::uint32_t flag) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The manager's rectangles, and the whole target once after the layer
    // was shown or hidden: its objects may lie anywhere.
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // The manager's size at the layer's position.
    std::uint32_t GetRect(RECT* out) override;
    std::uint32_t SetValid(std::uint32_t flag) override;
    std::uint32_t GetOriginalSize(std::uint32_t* width, std::uint32_t* height) override;
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    std::uint32_t SetAlpha(std::uint32_t alpha) override;

    CGuiObject* GetManager() const { return m_manager.GetPointer(); }

private:
    void NoteVisibilityChange(std::uint32_t wasVisible);

    smart_ptr<CGuiObject> m_manager;
    std::uint32_t m_wholeTargetPending = 0;
};
