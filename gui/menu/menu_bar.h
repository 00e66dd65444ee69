#pragma once
// CMenuBar: a GUI object made of menu plates (menu_item.h). Parent plates
// open while the mouse is over them; a menu button opens its next plate and
// links the two, so that an open chain folds up from its last plate when
// the mouse leaves it. Event buttons are plain buttons on a plate.
// menu_bar.cpp holds the bar and the links between plates, menu_item.cpp
// the plates.

#include <cstdint>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"
#include "image/surface/image.h"
#include "image/surface/update_rect_set.h"
#include "platform/types.h"
#include "scene/drawables/gui_object.h"

class CButton;
class CEffectRunner;
class CMenuItem;
class CScaledMouse;

struct MenuButtonRecord {
    std::uint32_t number = 0;
    std::int32_t plate = -1;
    smart_ptr<CButton> button;
};

class CMenuBar : public CGuiObject {
public:
    // Runner and mouse are borrowed; the runner must outlive the bar.
    CMenuBar(CEffectRunner* runner, CScaledMouse* mouse);
    CMenuBar(const CMenuBar&) = delete;
    CMenuBar& operator=(const CMenuBar&) = delete;
    ~CMenuBar() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // The bounds of the shown plates and of the pending rectangles.
    bool GetSize(std::int32_t* width, std::int32_t* height) override;
    // Those bounds as a rectangle; 0 when they are empty.
    std::uint32_t GetRect(RECT* out) override;
    std::uint32_t SetVisible(std::uint32_t flag) override;
    // Move and fade the plates with the bar.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    std::uint32_t SetAlpha(std::uint32_t alpha) override;

    // Replaces a plate of the same number; 0 for an empty picture.
    virtual std::uint32_t AddPlate(std::uint32_t number, const interface_ptr<CImage>* picture, const POINT* position,
                                   std::uint32_t parentFlag);
    // Makes the button inactive and hidden and gives it a push action that
    // opens the next plate; 0 when the plate does not exist.
    virtual std::uint32_t AddMenuButton(std::uint32_t number, const smart_ptr<CButton>* button, std::int32_t plate,
                                        std::int32_t next);
    virtual std::uint32_t AddEventButton(std::uint32_t number, const smart_ptr<CButton>* button, std::int32_t plate);
    virtual CButton* GetButton(std::int32_t number);
    // 1 also when there is no such plate.
    virtual std::uint32_t DeletePlate(std::int32_t number);
    virtual std::uint32_t DeleteButton(std::int32_t number);
    virtual std::uint32_t Clear();
    virtual std::uint32_t SetAreaMask(std::uint32_t plate, const interface_ptr<CImage>* mask);
    virtual std::uint32_t SetFixed(std::uint32_t plate, std::uint32_t flag);
    virtual std::uint32_t SetHiddenButtonKeyCheck(std::uint32_t flag);
    // Stored only.
    virtual std::uint32_t SetFadeTime(std::uint64_t milliseconds);
    virtual std::uint32_t SetDelayTime(std::uint64_t milliseconds);
    virtual CEffectRunner* GetEffectRunner();

    // Shows plate next and links it below plate p (p may be absent). Does
    // nothing while p has an open child, and when next is p or one of its
    // ancestors (it is open already).
    void OpenChildPlate(std::int32_t next, std::int32_t p);
    // Hides q and the chain below it, unlinking each.
    void CloseChildChain(CMenuItem* q);
    // Folds up q and its ancestors up to the first one under the mouse.
    void CloseParentChain(CMenuItem* q);

    CMenuItem* FindPlate(std::int32_t number);
    std::uint32_t GetHiddenButtonKeyCheck() const { return m_hiddenButtonKeyCheck; }
    std::uint64_t GetFadeTime() const { return m_fadeTime; }
    std::uint64_t GetDelayTime() const { return m_delayTime; }
    const std::vector<smart_ptr<CMenuItem>>& GetPlates() const { return m_plates; }
    const std::vector<MenuButtonRecord>& GetButtonRecords() const { return m_buttons; }

private:
    // The links of plate n's parent when n goes: the parent folds up unless
    // the mouse is over it, and forgets its child either way.
    void DetachFromParent(CMenuItem* plate);
    void DropEffects(IDrawable* target);
    RECT MeasureBounds();

    CEffectRunner* m_runner;
    CScaledMouse* m_mouse;
    std::vector<smart_ptr<CMenuItem>> m_plates;
    std::vector<MenuButtonRecord> m_buttons;
    CUpdateRectSet m_dirtyRects;
    std::uint32_t m_hiddenButtonKeyCheck = 0;
    std::uint64_t m_fadeTime = 0;
    std::uint64_t m_delayTime = 0;
    std::uint32_t m_visibilityChanged = 0;
};

// The push action of a menu button: opens its next plate below its plate.
class CMenuButtonHandler : public IEffectCallback {
public:
    CMenuButtonHandler(CMenuBar* bar, std::int32_t next, std::int32_t plate)
        : m_bar(bar), m_next(next), m_plate(plate) {}
    void Invoke() override;
    void SetOwner(void* owner) override { m_bar = static_cast<CMenuBar*>(owner); }

private:
    CMenuBar* m_bar;
    std::int32_t m_next;
    std::int32_t m_plate;
};
