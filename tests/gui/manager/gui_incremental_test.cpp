// Incremental redraw equals full redraw for a GUI object manager inside a
// GUI layer: a seeded random run of object, manager, focus and help changes;
// after every frame the picture redrawn through the collected rectangles
// must equal a whole redraw of the same state.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "gui/button/push_button.h"
#include "gui/button/text_button.h"
#include "gui/focus/focus_manager.h"
#include "gui/manager/gui_object_manager.h"
#include "gui/manager/help_item_presenter.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_manager.h"
#include "tests/gui/manager/manager_test_objects.h"

namespace {

// Drives one seeded run over a manager that sits in a GUI layer. Each frame applies up to three
// random changes, advances the clock and the updates, then paints the same state twice: into
// m_incremental, which keeps its pixels from frame to frame, and into m_full, which is wiped
// first. Every random choice comes from m_random through Pick, so adding, removing or reordering a
// Pick call alters the rest of the run for each seed. The objects hold pointers to the input, the
// timer and the runner owned here.
class GuiIncrementalRun {
public:
    explicit GuiIncrementalRun(std::uint32_t seed)
        : m_random(seed), m_runner(60, &m_timer), m_layers(&m_runner), m_focus(&m_cursor, &m_input.keys) {
        // The holder takes ownership at once; m_manager stays a plain alias for calls the layer
        // does not offer, and is valid only as long as the manager is held.
        m_manager = new CGuiObjectManager(&m_focus, &m_runner);
        m_managerHolder = smart_ptr<CGuiObject>(m_manager);
        m_layers.SetFillColor(1, 0xFF102030);
        m_layers.CreateGuiLayer(0, m_managerHolder);
        // Both pictures start black. The fill colour of the layers differs from that, so a first
        // frame that left m_incremental unpainted would show up as a difference.
        m_incremental = MakeGuiTestImage(kWidth, kHeight, 0, 0xFF000000);
        m_full = MakeGuiTestImage(kWidth, kHeight, 0, 0xFF000000);
    }
    // The layers go first, while the focus manager and the runner still exist. The members then
    // fall in reverse order of declaration, so m_managerHolder is released before m_focus and
    // m_runner, which the manager leaves when it is destroyed.
    ~GuiIncrementalRun() { m_layers.DeleteAllLayers(); }

    // Returns an empty string when every frame matched, otherwise a text with the frame number,
    // the changes made in that frame and the first differing pixel. It stops at the first
    // difference, because m_incremental carries a wrong pixel over into later frames and would
    // blame changes that had no part in it.
    std::string Run(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            // Zero changes is a wanted case: the frame then tests what time alone does, such as a
            // running fade or a help item that becomes due.
            const int changes = Pick(0, 3);
            for (int i = 0; i < changes; ++i)
                Change();
            // A step of 16 ms makes a 100 ms fade last over several frames, and lets a help time
            // of 20 ms pass on the second frame (32 ms) after the item became current.
            m_timer.now += 16;
            // Moves and clicks made by Change are handed on here, ahead of the updates that react
            // to them.
            m_input.Frame();
            m_runner.UpdateAll();
            m_layers.Update(m_timer.now);
            m_focus.Update();
            // The incremental picture must come first: drawing empties the pending rectangles, so
            // after the full draw there would be nothing left to collect.
            Redraw();
            // White is not the layers' fill colour, so a pixel that the full draw fails to cover
            // stays white and does not pass for a correct background.
            m_full->FillRect(0xFFFFFFFF, nullptr);
            m_layers.Draw(*m_full.Get());
            const std::string diff = Diff();
            if (!diff.empty())
                return "frame " + std::to_string(frame) + " after " + m_lastChanges + ": " + diff;
            // Cleared only after a match, so a failure text names the changes of the failing frame
            // alone.
            m_lastChanges.clear();
        }
        return {};
    }

    // These two count only frames that were painted through a clip rectangle. The test sums them
    // over all seeds to prove that help items and running effects did meet the partial redraw.
    int shownFrames = 0;
    int fadeFrames = 0;

private:
    static constexpr std::uint32_t kWidth = 56;
    static constexpr std::uint32_t kHeight = 44;

    // Both ends are included. The standard fixes the numbers of mt19937 but not how the
    // distribution maps them, nor the order in which function arguments are evaluated, so a seed
    // repeats its run within one build but not necessarily across compilers.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
    // Builds an ARGB value: alpha 0x80 and rgb 0x112233 give 0x80112233. With alpha the top byte
    // is 1 to 255, so a colour is never fully transparent; without it the byte is 255.
    std::uint32_t Colour(bool alpha) {
        const auto rgb = static_cast<std::uint32_t>(Pick(0, 0xFFFFFF));
        const auto a = alpha ? static_cast<std::uint32_t>(Pick(1, 255)) : 0xFFu;
        return (a << 24) | rgb;
    }
    // One surface in three gets an alpha channel, so that what lies beneath it matters to the
    // result and has to be repainted as well.
    interface_ptr<CImage> Surface(std::uint32_t w, std::uint32_t h) {
        const bool alpha = Pick(0, 2) == 0;
        return MakeGuiTestImage(w, h, alpha ? 1 : 0, Colour(alpha));
    }
    void Note(const char* what) {
        m_lastChanges += what;
        m_lastChanges += ' ';
    }

    // Brings m_incremental up to date the cheap way. Layers that report themselves dirty are drawn
    // whole; otherwise only the collected rectangles are repainted; and when none were collected
    // the picture is left alone, which claims that nothing visible has changed. Diff then checks
    // whichever claim was made.
    void Redraw() {
        if (m_layers.IsDirty() != 0) {
            m_layers.Draw(*m_incremental.Get());
            return;
        }
        CUpdateRectSet set;
        if (m_layers.CollectDirtyRects(set) == 0)
            return;
        // One clip covers the bounds of all rectangles, so the space between them is repainted
        // too: pieces at x 0..4 and 20..24 give a clip of 0..24.
        RECT bounds;
        set.GetBounds(&bounds);
        m_incremental->SetClipRect(&bounds);
        m_layers.Draw(*m_incremental.Get());
        // The clip belongs to the image and would otherwise still be in force for a later whole
        // redraw.
        m_incremental->SetClipRect(nullptr);
        if (m_manager->GetHelpItemPresenter()->IsShown() != 0)
            ++shownFrames;
        if (m_runner.GetCount() != 0)
            ++fadeFrames;
    }

    // Scans row by row and returns the first mismatch as "x,y incremental full", or an empty
    // string. The colours are printed in decimal: 0xFF102030 appears as 4279246896.
    std::string Diff() {
        for (std::int32_t y = 0; y < static_cast<std::int32_t>(kHeight); ++y)
            for (std::int32_t x = 0; x < static_cast<std::int32_t>(kWidth); ++x) {
                const std::uint32_t a = m_incremental->GetPixelColor(x, y);
                const std::uint32_t b = m_full->GetPixelColor(x, y);
                if (a != b)
                    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(a) + " " +
                           std::to_string(b);
            }
        return {};
    }

    // Picks a record at random, hidden objects included. With no records it returns null, leaves
    // number untouched and uses up no random value. The pointer is borrowed from the manager and
    // must not be kept past a removal or replacement.
    CGuiObject* AnyObject(std::uint32_t* number = nullptr) {
        const auto& records = m_manager->GetRecords();
        if (records.empty())
            return nullptr;
        const auto& record = records[static_cast<std::size_t>(Pick(0, static_cast<int>(records.size()) - 1))];
        if (number != nullptr)
            *number = record.number;
        return record.object.GetPointer();
    }
    // Asks the picked object for its button interface and gives null for a plain test object, so
    // the change that wanted a button is skipped for this turn.
    CButton* AnyButton(std::uint32_t* number = nullptr) {
        CGuiObject* object = AnyObject(number);
        void* out = nullptr;
        if (object == nullptr || object->QueryInterface(InterfaceId::Button, &out) != S_OK)
            return nullptr;
        return static_cast<CButton*>(out);
    }

    // Makes one random change. A number from 0 to 7 is drawn up front, even for cases that do not
    // use it. So few numbers make collisions common: adds often replace an object already held,
    // while removals, help items and focus calls sometimes hit a number that is free. Cases that
    // find no suitable object do nothing and leave no note.
    void Change() {
        const auto number = static_cast<std::uint32_t>(Pick(0, 7));
        switch (Pick(0, 21)) {
        case 0:
        case 1: {
            Note("button");
            auto* button = new CPushButton(&m_input.mouse, &m_input.keys, 1, &m_runner);
            const auto w = static_cast<std::uint32_t>(Pick(2, 14));
            const auto h = static_cast<std::uint32_t>(Pick(2, 12));
            button->SetSurfaces(Surface(w, h), Surface(w, h),
                                Pick(0, 3) == 0 ? interface_ptr<CImage>{} : Surface(w, h));
            if (Pick(0, 1) == 0)
                button->SetCheckSurface(Surface(w, h));
            if (Pick(0, 1) == 0)
                button->SetDisableSurface(Surface(w, h));
            // Gives 0, 50 or 100 ms, so some buttons switch at once and others fade over a few
            // frames.
            button->SetFadeTime(Pick(0, 2) * 50);
            // The range lets objects hang over every edge of the 56 by 44 picture: a button 14
            // wide at x 50 ends at 64, and one 2 wide at x -6 lies wholly outside.
            button->SetPosition(Pick(-6, 50), Pick(-6, 40));
            m_manager->AddObject(number, smart_ptr<CGuiObject>(button));
            break;
        }
        case 2: {
            Note("plain");
            auto* plain = new CManagerTestObject(Pick(1, 12), Pick(1, 12), Colour(false));
            plain->SetPosition(Pick(-6, 50), Pick(-6, 40));
            m_manager->AddObject(number, smart_ptr<CGuiObject>(plain));
            break;
        }
        case 3:
            Note("remove");
            m_manager->RemoveObject(number);
            break;
        case 4:
            if (CGuiObject* object = AnyObject()) {
                Note("move");
                object->SetPosition(Pick(-6, 50), Pick(-6, 40));
            }
            break;
        case 5:
            Note("move-manager");
            // The manager passes a move on to the objects it holds, so one call displaces them all
            // and both their old and new places need repainting.
            m_manager->SetPosition(Pick(-10, 10), Pick(-10, 10));
            break;
        case 6:
            if (CGuiObject* object = AnyObject()) {
                Note("alpha");
                object->SetAlpha(static_cast<std::uint32_t>(Pick(0, 300)));
            }
            break;
        case 7:
            Note("alpha-manager");
            // Runs past 255 on purpose, as the manager limits larger values to 255.
            m_manager->SetAlpha(static_cast<std::uint32_t>(Pick(0, 300)));
            break;
        case 8:
            if (CGuiObject* object = AnyObject()) {
                Note("visible");
                object->SetVisible(static_cast<std::uint32_t>(Pick(0, 3) != 0));
            }
            break;
        case 9:
            Note("visible-manager");
            m_manager->SetVisible(static_cast<std::uint32_t>(Pick(0, 2) != 0));
            break;
        case 10:
            Note("focus");
            // The number may be free or belong to an object without a focus part, so requests that
            // find no focus item are covered as well.
            m_focus.SetFocus(static_cast<std::int32_t>(number));
            break;
        case 11:
        case 12:
            Note("mouse");
            m_input.Move(Pick(-4, 56), Pick(-4, 44));
            break;
        case 13:
            Note("click");
            if (Pick(0, 1) == 0)
                m_input.LeftDown();
            else
                m_input.LeftUp();
            break;
        case 14: {
            Note("help");
            // Up to 48 plus a width of 10 reaches 58, so help pictures can cross the right edge
            // too. The last argument picks a fixed place (0) or one relative to the object (1).
            const POINT at{Pick(-4, 48), Pick(-4, 36)};
            m_manager->AddHelpItem(
                number, Surface(static_cast<std::uint32_t>(Pick(1, 10)), static_cast<std::uint32_t>(Pick(1, 8))), &at,
                static_cast<std::uint32_t>(Pick(0, 1)));
            break;
        }
        case 15:
            Note("unhelp");
            m_manager->RemoveHelpItem(number);
            break;
        case 16:
            Note("help-time");
            // Gives -20, 0, 20 or 40 ms. The negative value turns help off and hides an item that
            // is showing.
            m_manager->GetHelpItemPresenter()->SetHelpTime(Pick(-1, 2) * 20);
            break;
        case 17:
            if (CGuiObject* object = AnyObject()) {
                Note("active");
                object->SetActive(static_cast<std::uint32_t>(Pick(0, 2) != 0));
            }
            break;
        case 18:
            Note("active-manager");
            m_manager->SetActive(static_cast<std::uint32_t>(Pick(0, 2) != 0));
            if (Pick(0, 1) == 0)
                m_manager->SetFocusGroup(number, Pick(0, 2));
            break;
        case 19:
            if (CButton* button = AnyButton()) {
                Note("check");
                button->SetCheck(static_cast<std::uint32_t>(Pick(0, 1)));
            }
            break;
        case 21: {
            Note("text-button");
            // This button gets no effect runner, unlike the push buttons. Only the middle surface
            // is certain to exist; the other two are each left out one time in three.
            auto* button = new CTextButton(&m_input.mouse, interface_ptr<CTextImage>{}, &m_input.keys, 1);
            const auto w = static_cast<std::uint32_t>(Pick(2, 14));
            const auto h = static_cast<std::uint32_t>(Pick(2, 12));
            button->GetFace()->SetWindowSurfaces(Pick(0, 2) == 0 ? interface_ptr<CImage>{} : Surface(w, h),
                                                 Surface(w, h),
                                                 Pick(0, 2) == 0 ? interface_ptr<CImage>{} : Surface(w, h));
            button->ModifyText();
            button->SetPosition(Pick(-6, 50), Pick(-6, 40));
            m_manager->AddObject(number, smart_ptr<CGuiObject>(button));
            break;
        }
        case 20:
            // Kept rare so that the manager is seldom empty: 1 in 22 times 1 in 7 is 1 in 154, or
            // about three times in the roughly 450 changes of a 300 frame run.
            if (Pick(0, 6) == 0) {
                Note("remove-all");
                m_manager->RemoveAllObjects();
            }
            break;
        default:
            break;
        }
    }

    std::mt19937 m_random;
    GuiTestInput m_input;
    CGuiTestTimer m_timer;
    CGuiTestCursor m_cursor;
    CEffectRunner m_runner;
    CLayerManager m_layers;
    CFocusManager m_focus;
    CGuiObjectManager* m_manager = nullptr;
    smart_ptr<CGuiObject> m_managerHolder;
    interface_ptr<CImage> m_incremental;
    interface_ptr<CImage> m_full;
    std::string m_lastChanges;
};

// Plays 30 seeds of 300 frames each. The comparison with an empty string prints the failure text,
// the trace adds the seed, and a failing seed does not stop the others.
TEST(GuiIncremental, IncrementalRedrawEqualsFullRedraw) {
    int shown = 0;
    int fading = 0;
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        GuiIncrementalRun run(seed);
        EXPECT_EQ(run.Run(300), "");
        shown += run.shownFrames;
        fading += run.fadeFrames;
    }
    // The run must have reached the states it is about.
    EXPECT_GT(shown, 50);
    // Without these minimums a change in the random choices could leave the help and fade paths
    // unvisited while the comparison still passed.
    EXPECT_GT(fading, 50);
}

} // namespace
