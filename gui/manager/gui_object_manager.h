#pragma once
// CGuiObjectManager: numbered GUI objects updated and drawn as one GUI
// object inside a GUI layer. It gathers the rectangles its objects dirty,
// registers their focus parts with the scene's focus manager and sorts them
// into focus groups, owns the help items of its objects, drops an object's
// effects when the object goes and lends its effect runner to new objects.
//
// The focus manager and the effect runner are borrowed and must outlive the
// manager; a null one is treated as absent.

#include <cstdint>
#include <map>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/surface/image.h"
#include "image/surface/update_rect_set.h"
#include "scene/drawables/gui_object.h"

class CEffectRunner;
class CFocusItem;
class CHelpItemPresenter;
class CImage;
class IFocusManager;

struct GuiObjectRecord {
    std::uint32_t number = 0;
    std::int32_t group = -1; // -1: in no group the manager put it in
    CFocusItem* focusPart = nullptr;
    smart_ptr<CGuiObject> object;
};

class CGuiObjectManager : public CGuiObject {
public:
    CGuiObjectManager(IFocusManager* focusManager, CEffectRunner* runner);
    CGuiObjectManager(const CGuiObjectManager&) = delete;
    CGuiObjectManager& operator=(const CGuiObjectManager&) = delete;
    // Every object leaves the focus manager and the effect runner first.
    ~CGuiObjectManager() override;

    // Disables or enables the focus groups of its objects.
    std::uint32_t SetActive(std::uint32_t flag) override;
    // A change makes the next report repaint every object and the help.
    std::uint32_t SetVisible(std::uint32_t flag) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // The bounds of the pending rectangles and of the visible sized objects;
    // always true.
    bool GetSize(std::int32_t* width, std::int32_t* height) override;
    // Moves every object by the same distance.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    // Passed to every object unclamped; each clamps it.
    std::uint32_t SetAlpha(std::uint32_t alpha) override;

    // 0 for an empty holder; replaces an object of that number.
    virtual std::uint32_t AddObject(std::uint32_t number, const smart_ptr<CGuiObject>& object);
    // 1, also when the number is not held.
    virtual std::uint32_t RemoveObject(std::uint32_t number);
    virtual std::uint32_t RemoveAllObjects();
    virtual CGuiObject* GetObject(std::uint32_t number);
    virtual std::uint32_t AddHelpItem(std::uint32_t number, const interface_ptr<CImage>& image, const POINT* position,
                                      std::uint32_t relative);
    virtual std::uint32_t RemoveHelpItem(std::uint32_t number);
    virtual std::uint32_t SetFocusGroup(std::uint32_t number, std::int32_t group);
    virtual std::uint32_t ClearFocusGroup(std::uint32_t number);
    virtual CHelpItemPresenter* GetHelpItemPresenter();
    virtual CEffectRunner* GetEffectRunner();
    virtual CFocusItem* GetFocusItem(std::uint32_t number);

    const std::vector<GuiObjectRecord>& GetRecords() const { return m_objects; }
    const std::map<std::int32_t, std::int32_t>& GetGroupCounts() const { return m_groupCounts; }
    std::uint32_t IsActivated() const { return m_activated; }

private:
    GuiObjectRecord* FindRecord(std::uint32_t number);
    void AddGroupReference(std::int32_t group);
    void ReleaseGroupReference(std::int32_t group);
    // Where the object is and where it was last drawn, when it moved since.
    void QueueObjectRects(CGuiObject* object);

    std::vector<GuiObjectRecord> m_objects;
    std::map<std::int32_t, std::int32_t> m_groupCounts;
    CUpdateRectSet m_dirtyRects;
    std::uint32_t m_activated = 0;
    IFocusManager* m_focusManager;
    CEffectRunner* m_runner;
    // Set by a change of the visible word, acted on by the next report.
    std::uint32_t m_visibilityChanged = 0;
    smart_ptr<CHelpItemPresenter> m_helpItems;
};
