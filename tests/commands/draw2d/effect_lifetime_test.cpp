// Waits and effects whose runner or target goes while they run: a script
// thread waits for the effects of a layer-surface polygon's own layer
// manager while another thread deletes the polygon. The wait ends as when
// its effects end, and nothing reaches the freed runner or targets.

#include "commands/opcodes/family_b6_opcodes.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "script/vm/interp/opcodes.h"
#include "tests/commands/gui/gui_test_support.h"

namespace {

using namespace guitest;

std::string LifetimeDraw2D(std::uint8_t sub) {
    return Command(kFamilyDraw2D, sub);
}

std::string LifetimeSleep(std::int64_t ms) {
    return SetIr(8, ms) + "  OPTHREAD_SLEEP\n";
}

// Linear progress over time ms.
std::string LifetimeTiming(std::int64_t time) {
    return PushInt(time) + PushFloat(0.0) + PushInt(257);
}

// Layer-surface polygon n with a layer manager (and runner) of its own,
// made the current layer manager.
std::string OwnManagerPolygon(std::int32_t n) {
    return PushInt(1) + PushInt(0) + PushPoint(64, 64) + SetIr(8, n) +
           Command(kFamilyPolygon, OPPOLYGON_CREATESURFACE) + SetIr(8, n) +
           Command(kFamilyPolygon, OPPOLYGON_SETLAYERMANAGER);
}

// Starts the thread at the label in this script.
std::string StartThreadAt(const std::string& label) {
    return SetSr(8, label) + SetIr(8, OP_CALL_CODE) + "  OPTHREAD_CREATE\n";
}

class EffectLifetimeTest : public GuiHarness {
protected:
    std::string Picture() { return SolidPicture("item.png", 8, 8, 0xFF00FF00); }

    // Layer 2 moving and GUI object 7 (a text window in GUI manager 5)
    // fading, both in polygon 3's own manager, for two seconds.
    std::string Targets() {
        return SetIr(8, 2) + SetSr(8, Picture()) + PushPoint(0, 0) + Command(kFamilyLayer, OPLAYER_CREATESURFACE) +
               LifetimeTiming(2000) + PushPoint(40, 0) + SetIr(8, 2) + LifetimeDraw2D(OPDRAWLAYER_MOVEPOINT) +
               ManagerLines(5) + SetIr(8, 7) + GuiOp(OPGUIOBJECT_CREATETEXTWINDOW) + SetIr(8, 7) +
               LifetimeTiming(2000) + PushInt(0) + LifetimeDraw2D(OPDRAWGUIOBJECT_ALPHAFADE);
    }
};

TEST_F(EffectLifetimeTest, AWaitEndsWhenAnotherThreadDeletesThePolygonThatOwnsItsRunner) {
    struct Case {
        const char* name;
        std::string wait;
        bool layer;
    };
    const Case cases[] = {
        {"whole runner", LifetimeDraw2D(OPDRAW2D_WAITFORLAYEREFFECT), true},
        {"layer item", SetIr(8, 2) + LifetimeDraw2D(OPDRAW2D_WAITFORLAYERSINGLEITEM), true},
        {"layer items", PushIntArray() + LifetimeDraw2D(OPDRAW2D_WAITFORLAYERMULTIITEM), true},
        {"gui object", SetIr(8, 7) + LifetimeDraw2D(OPDRAW2D_WAITFORGUISINGLEOBJECT), false},
        {"gui objects", PushIntArray() + LifetimeDraw2D(OPDRAW2D_WAITFORGUIMULTIOBJECT), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pushedArray = {c.layer ? 2 : 7};
        StartLayers(OwnManagerPolygon(3) + Targets() + StartThreadAt("deleter") + c.wait + Probe() + "  OP_END\n" +
                    "deleter:\n" + LifetimeSleep(100) + SetIr(8, 3) + Command(kFamilyPolygon, OPPOLYGON_DELETE) +
                    Probe() + "  OP_END\n");
        for (std::uint32_t i = 0; i < 40 && g_probes.size() < 2; ++i)
            StepFrames(1);
        ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
        // The deleter ran first; the waiter woke in the next frame, long
        // before the effects' two seconds.
        EXPECT_EQ(g_probes[0].thread, 2u);
        EXPECT_EQ(g_probes[1].thread, 1u);
        EXPECT_EQ(g_probes[1].frame, g_probes[0].frame + 1);
        EXPECT_TRUE(Scene().GetEventMonitor()->GetWaitList().empty());
        StepFrames(3);
        TearDown();
        SetUp();
    }
}

} // namespace
