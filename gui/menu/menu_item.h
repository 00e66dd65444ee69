#pragma once
// CMenuItem: one plate of a menu bar: a picture carrying buttons, shown and
// hidden as the mouse moves, linked to the plate that opened it and to the
// one it opened. Its links are kept by the bar (menu_bar.h).

#include <cstdint>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/surface/image.h"
#include "scene/drawables/gui_object.h"

class CButton;
class CMenuBar;
class CScaledMouse;

class CMenuItem : public CGuiObject {
public:
    // Takes a reference on the picture (which must not be empty) and its
    // size; a new plate is hidden and dirty. Bar and mouse are borrowed.
    CMenuItem(std::uint32_t number, CMenuBar* owner, CScaledMouse* mouse, const interface_ptr<CImage>& picture,
              std::uint32_t parentFlag);
    ~CMenuItem() override = default;

    // Fixed plates count as shown.
    std::uint32_t IsVisible() override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // A dirty plate reports itself, whose rectangle covers its buttons;
    // otherwise the buttons report.
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // Move and fade the buttons with the plate.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    std::uint32_t SetAlpha(std::uint32_t alpha) override;

    // Places the button relative to the plate and gives it the plate's alpha.
    std::uint32_t AddButton(const smart_ptr<CButton>& button);
    // The first entry that holds the button; 1 also when none does.
    std::uint32_t RemoveButton(CButton* button);
    // A mask must have the plate's size and alpha; an empty holder removes it.
    std::uint32_t SetAreaMask(const interface_ptr<CImage>& mask);
    // The hit rule, then the mask's alpha (64 or more) when there is one.
    bool IsMouseOver();
    // Closes a shown plate without an open child that the mouse has left,
    // folding up the ancestors the mouse is not over; 1 when it closed.
    std::uint32_t CloseIfMouseLeft();

    std::uint32_t GetNumber() const { return m_number; }
    std::uint32_t GetParentFlag() const { return m_parentFlag; }
    std::uint32_t IsFixed() const { return m_fixed; }
    // Marks dirty: the plate appears or disappears with it.
    void SetFixed(std::uint32_t flag);
    // The visible word alone, without the fixed flag.
    std::uint32_t GetVisibleWord() const { return m_visible; }
    CMenuItem* GetParentPlate() const { return m_parentPlate; }
    CMenuItem* GetOpenChild() const { return m_openChild; }
    void SetParentPlate(CMenuItem* plate) { m_parentPlate = plate; }
    void SetOpenChild(CMenuItem* plate) { m_openChild = plate; }
    const std::vector<smart_ptr<CButton>>& GetButtons() const { return m_buttons; }

private:
    CMenuBar* m_owner;
    std::uint32_t m_number;
    std::uint32_t m_parentFlag;
    std::uint32_t m_fixed = 0;
    CMenuItem* m_parentPlate = nullptr;
    CMenuItem* m_openChild = nullptr;
    CScaledMouse* m_mouse;
    interface_ptr<CImage> m_picture;
    interface_ptr<CImage> m_areaMask;
    std::vector<smart_ptr<CButton>> m_buttons;
};
