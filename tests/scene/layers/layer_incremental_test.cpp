// Incremental redraw equals full redraw: a seeded random run of layer
// changes, and after every frame the image redrawn through the collected
// rectangles must equal a whole redraw of the same state. A rectangle that
// a change forgets to report shows up as a stale pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "layer_test_support.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/plane_surface_layer.h"

namespace {

// Drives one CLayerManager through seeded random changes and draws its state into two images. One
// image is carried from frame to frame and touched just by the collected redraw, the other is
// wiped and drawn whole before the comparison. The seed fixes the sequence of picks, so a reported
// seed can be run again under the same build to reach the same failing frame.
class IncrementalRun {
public:
    explicit IncrementalRun(std::uint32_t seed) : m_random(seed) {
        m_manager.SetFillColor(1, 0xFF102030);
        m_incremental = MakeLayerTestImage(kWidth, kHeight, 0, 0xFF000000);
        m_full = MakeLayerTestImage(kWidth, kHeight, 0, 0xFF000000);
    }

    // Returns an empty string when all frames match, otherwise the frame, the changes since the
    // last match and the pixel difference. It stops at the first mismatch because a stale pixel
    // would stay in the incremental image and blur the cause of later ones.
    std::string Run(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            // Zero is a wanted outcome: with no change the carried image must already equal a
            // whole redraw.
            const int changes = Pick(0, 4);
            for (int i = 0; i < changes; ++i)
                Change();
            m_manager.Update(static_cast<std::uint64_t>(frame) * 16);
            // The collected redraw has to come before the whole one. A Draw with reported
            // rectangles still pending is clipped to them, so they must be used up first or the
            // second image would be drawn in part.
            LayerTestRedraw(m_manager, *m_incremental.Get());
            // White wipes the previous frame, so a pixel that the whole draw fails to cover shows
            // as white instead of passing with an old value.
            m_full->FillRect(0xFFFFFFFF, nullptr);
            m_manager.Draw(*m_full.Get());
            const std::string diff = LayerTestDiff(*m_incremental.Get(), *m_full.Get());
            if (!diff.empty()) {
                return "frame " + std::to_string(frame) + " after " + m_lastChanges + ": " + diff;
            }
            // Reached after a match, so the failure text above names the changes of the failing
            // frame alone.
            m_lastChanges.clear();
        }
        return {};
    }

private:
    static constexpr std::uint32_t kWidth = 48;
    static constexpr std::uint32_t kHeight = 40;

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
    // Packs alpha into the top byte above a random RGB value: alpha 0x80 with 0x102030 gives
    // 0x80102030. Without alpha the top byte is 0xFF, an opaque colour.
    std::uint32_t Colour(bool alpha) {
        const auto rgb = static_cast<std::uint32_t>(Pick(0, 0xFFFFFF));
        const auto a = alpha ? static_cast<std::uint32_t>(Pick(0, 255)) : 0xFFu;
        return (a << 24) | rgb;
    }
    // Reaches past all four edges of the 48 by 40 image. A layer 14 wide at x = 44 ends at 58 and
    // loses its last 10 columns, and one 8 wide at x = -8 lies wholly outside.
    POINT Place() { return POINT{Pick(-8, 44), Pick(-8, 36)}; }

    // Picks a random layer of the list, or null when there is none. The empty case must leave
    // before Pick, whose upper bound would be -1, below its lower bound. The caller gets a plain
    // pointer and holds no reference through it.
    CLayer* AnyLayer() {
        if (m_manager.GetLayerCount() == 0)
            return nullptr;
        auto it = m_manager.GetLayers().begin();
        std::advance(it, Pick(0, static_cast<int>(m_manager.GetLayerCount()) - 1));
        return it->GetPointer();
    }
    // Makes one pick and gives null when that layer is of another kind; it does not search on, so
    // the caller skips the change. The cast from void is valid because the target class is the one
    // the queried id stands for.
    CSurfaceLayer* AnySurface() {
        CLayer* layer = AnyLayer();
        void* out = nullptr;
        if (layer == nullptr || layer->QueryInterface(InterfaceId::SurfaceLayer, &out) != S_OK)
            return nullptr;
        return static_cast<CSurfaceLayer*>(out);
    }
    CMultiSurfaceLayer* AnyMulti() {
        CLayer* layer = AnyLayer();
        void* out = nullptr;
        if (layer == nullptr || layer->QueryInterface(InterfaceId::MultiSurfaceLayer, &out) != S_OK)
            return nullptr;
        return static_cast<CMultiSurfaceLayer*>(out);
    }
    CGuiLayer* AnyGui() {
        CLayer* layer = AnyLayer();
        void* out = nullptr;
        if (layer == nullptr || layer->QueryInterface(InterfaceId::GuiLayer, &out) != S_OK)
            return nullptr;
        return static_cast<CGuiLayer*>(out);
    }

    // Mostly called once a fitting layer has been found, so a skipped change leaves no name in the
    // failure text.
    void Note(const char* what) {
        m_lastChanges += what;
        m_lastChanges += ' ';
    }

    void Change() {
        // Twelve numbers for the whole run, so adding soon hits a used number and tests
        // replacement, and deleting meets both used and free ones.
        const int number = Pick(0, 11);
        switch (Pick(0, 17)) {
        case 0: {
            Note("add");
            const bool alpha = Pick(0, 1) == 1;
            // Picked into locals first, which fixes their order. The two size picks inside the
            // call below have no order set by C++, so another compiler may swap width and height
            // for the same seed.
            const POINT at = Place();
            m_manager.LoadSurface(number,
                                  MakeLayerTestImage(static_cast<std::uint32_t>(Pick(1, 14)),
                                                     static_cast<std::uint32_t>(Pick(1, 14)), alpha ? 1 : 0,
                                                     Colour(alpha)),
                                  &at);
            break;
        }
        case 1: {
            Note("create");
            const SIZE size{Pick(1, 12), Pick(1, 12)};
            const POINT at = Place();
            smart_ptr<CLayer> layer =
                m_manager.CreateSurface(number, &size, static_cast<std::uint32_t>(Pick(0, 1)), &at);
            auto* plane = static_cast<CPlaneSurfaceLayer*>(layer.GetPointer());
            plane->GetDrawingTarget()->FillRect(Colour(true), nullptr);
            // A plane from CreateSurface starts hidden, so without this call the new layer would
            // add nothing to the picture.
            plane->SetVisible(1);
            break;
        }
        case 2:
            Note("delete");
            m_manager.DeleteLayer(number);
            break;
        case 3:
            if (CLayer* layer = AnyLayer()) {
                Note("drop");
                // Unlike DeleteLayer, this leaves the layer in the list until the next Update
                // takes it out.
                layer->MarkForRemoval();
            }
            break;
        case 4:
            if (CLayer* layer = AnyLayer()) {
                Note("move");
                const POINT at = Place();
                layer->SetPosition(at.x, at.y);
            }
            break;
        case 5:
            if (CLayer* layer = AnyLayer()) {
                Note("alpha");
                // 256 to 300 lie beyond a byte, so the run covers alpha values above the full one
                // as well.
                layer->SetAlpha(static_cast<std::uint32_t>(Pick(0, 300)));
            }
            break;
        case 6:
            if (CSurfaceLayer* layer = AnySurface()) {
                Note("angle");
                // One pick in three is exactly zero. Otherwise the unturned case would come up
                // about once in 629 picks between -3.14 and 3.14.
                layer->SetAngle(Pick(0, 2) == 0 ? 0.0f : static_cast<float>(Pick(-314, 314)) / 100.0f);
            }
            break;
        case 7:
            if (CLayer* layer = AnyLayer()) {
                Note("visible");
                layer->SetVisible(layer->IsVisible() != 0 ? 0 : 1);
            }
            break;
        case 8:
            if (CLayer* layer = AnyLayer()) {
                Note("valid");
                layer->SetValid(Pick(0, 2) == 0 ? 0 : 1);
            }
            break;
        case 9:
            if (CLayer* layer = AnyLayer()) {
                Note("order");
                // Orders of -5 to 15 collide among up to twelve layers, and equal orders are then
                // settled by number. RequestSort goes with the change so that the next Update
                // sorts the list again.
                layer->SetOrder(Pick(-5, 15));
                m_manager.RequestSort();
            }
            break;
        case 10:
            if (CSurfaceLayer* layer = AnySurface()) {
                Note("colour filter");
                layer->SetColorFilter(static_cast<std::uint32_t>(Pick(0, 11)), Colour(true));
            }
            break;
        case 11:
            if (CSurfaceLayer* layer = AnySurface()) {
                Note("blt filter");
                layer->SetBltFilter(Pick(0, 14));
            }
            break;
        case 12: {
            Note("multi");
            const SIZE size{Pick(4, 20), Pick(4, 20)};
            const POINT at = Place();
            // Shown from its creation, so no SetVisible call follows as it does for a created
            // plane.
            m_manager.CreateMultiSurface(number, &size, static_cast<std::uint32_t>(Pick(0, 1)), &at);
            break;
        }
        case 13:
            if (CMultiSurfaceLayer* multi = AnyMulti()) {
                Note("child");
                const POINT at{Pick(-3, 15), Pick(-3, 15)};
                const bool alpha = Pick(0, 1) == 1;
                // With four child numbers, loading often meets a number already in use within the
                // same layer.
                multi->LoadChild(Pick(0, 3),
                                 MakeLayerTestImage(static_cast<std::uint32_t>(Pick(1, 8)),
                                                    static_cast<std::uint32_t>(Pick(1, 8)), alpha ? 1 : 0,
                                                    Colour(alpha)),
                                 &at);
            }
            break;
        case 14:
            if (CMultiSurfaceLayer* multi = AnyMulti()) {
                if (CPlaneSurfaceLayer* child = multi->FindChild(Pick(0, 3))) {
                    Note("move child");
                    child->SetPosition(Pick(-3, 15), Pick(-3, 15));
                    if (Pick(0, 3) == 0)
                        child->SetAlpha(static_cast<std::uint32_t>(Pick(0, 255)));
                } else {
                    Note("delete child");
                    // Picks a fresh number, not the one just found missing, so the call may remove
                    // another child or find nothing to remove.
                    multi->DeleteChild(Pick(0, 3));
                }
            }
            break;
        case 15: {
            Note("gui");
            auto* object = new CLayerTestGuiObject(Pick(1, 10), Pick(1, 10), Colour(false));
            const POINT at = Place();
            // Placed before the layer exists: CreateGuiLayer takes the layer's position over from
            // the object.
            object->SetPosition(at.x, at.y);
            m_manager.CreateGuiLayer(number, smart_ptr<CGuiObject>(object));
            break;
        }
        case 16:
            if (CGuiLayer* gui = AnyGui()) {
                Note("gui object");
                // The objects move inside their manager, not with the layer.
                CGuiObject* object = gui->GetManager();
                object->SetPosition(Place().x, Place().y);
            }
            break;
        case 17:
            if (CSurfaceLayer* layer = AnySurface()) {
                // Any crop at any size: scaled layers, partly off the image
                // and cut by the redraw's clip, must show the same pixels as
                // in a whole redraw.
                Note("size");
                std::uint32_t w = 0, h = 0;
                layer->GetOriginalSize(&w, &h);
                const int left = Pick(0, static_cast<int>(w) - 1);
                const int top = Pick(0, static_cast<int>(h) - 1);
                // The right edge starts at left + 1 and ends at the image width, so the crop holds
                // at least one column and stays inside. For w = 10 and left = 9 the one choice is
                // 10; top and bottom work alike.
                const RECT crop{left, top, Pick(left + 1, static_cast<int>(w)), Pick(top + 1, static_cast<int>(h))};
                const SIZE size{Pick(1, 30), Pick(1, 30)};
                layer->SetDestSize(&size);
                layer->SetSourceRect(&crop);
            }
            break;
        }
    }

    std::mt19937 m_random;
    CLayerManager m_manager{60u};
    // Not refilled after the constructor. It keeps its pixels between frames, which is what lets
    // an unreported change show.
    interface_ptr<CImage> m_incremental;
    interface_ptr<CImage> m_full;
    std::string m_lastChanges;
};

TEST(LayerIncrementalTest, CollectedRedrawEqualsFullRedraw) {
    // The sources are shared by the tests of the program, so a setting left behind, such as
    // failing creation, would alter the run.
    GetLayerTestSources() = LayerTestSources{};
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        // A new manager and new images for each seed, so one run's layers cannot affect the next;
        // 24 seeds of 150 frames make up to 3600 comparisons.
        IncrementalRun run(seed);
        EXPECT_EQ(run.Run(150), "") << "seed " << seed;
    }
}

} // namespace
