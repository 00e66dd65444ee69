// The 2D drawing family's effects on layer items and GUI objects, their
// deletion, and the waits for them, on the headless clock.

#include <cmath>
#include <numbers>
#include <set>

#include "commands/events/event_monitor.h"
#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "core/random/mersenne_twister.h"
#include "gui/manager/gui_object_manager.h"
#include "scene/drawables/gui_object.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "tests/commands/support/layer_test_support.h"

namespace {

using namespace layertest;

// The helpers from here on return script text, not actions. A test joins their strings into one
// script, hands it to StartLayers, and nothing runs until the clock is stepped.
std::string Draw2D(std::uint8_t sub) {
    return Command(kFamilyDraw2D, sub);
}

// A loaded layer n of 8 x 8 at (x, y).
std::string Item(std::int32_t n, const std::string& picture, std::int32_t x, std::int32_t y) {
    return SetIr(8, n) + SetSr(8, picture) + PushPoint(x, y) + Command(kFamilyLayer, OPLAYER_CREATESURFACE);
}

// Operands of the curve-driven effects: linear progress over time ms.
std::string Timing(std::int64_t time) {
    return PushInt(time) + PushFloat(0.0) + PushInt(257);
}

// The point is pushed after the timing and so is popped before it. The layer number travels in
// integer register 8, not on the stack.
std::string Move(std::int32_t n, std::int32_t x, std::int32_t y, std::int64_t time) {
    return Timing(time) + PushPoint(x, y) + SetIr(8, n) + Draw2D(OPDRAWLAYER_MOVEPOINT);
}

// The angle sits between timing and point, so it is popped right after the point.
std::string Arc(std::int32_t n, std::int32_t x, std::int32_t y, double theta, std::int64_t time) {
    return Timing(time) + PushFloat(theta) + PushPoint(x, y) + SetIr(8, n) + Draw2D(OPDRAWLAYER_MOVEPOINTARC);
}

// The sleep time goes through integer register 8, the register that also names a layer. A command
// that follows a sleep must therefore have its number set again.
std::string Sleep(std::int64_t ms) {
    return SetIr(8, ms) + "  OPTHREAD_SLEEP\n";
}

class Draw2DEffectsTest : public LayerHarness {
protected:
    std::string Picture() { return SolidPicture("item.png", 8, 8, 0xFFFF0000); }
    // Looks the runner up on each call, so a test that tears the scene down and sets it up again
    // in its body does not go on with the old pointer.
    CEffectRunner* Runner() { return Scene().GetLayerManager()->GetEffectRunner(); }
};

// The least GUI object an effect can act on: updating and drawing do nothing, so a change in
// position or opacity comes from the effect or from the test itself.
class EffectGuiObject : public CGuiObject {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    // Answers for two roles, the 2D draw status and the GUI object itself. Another id gives
    // E_NOINTERFACE and leaves *out untouched. No reference is taken here, so the pointer is good
    // only while the object lives.
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // The cast comes before the store because a void pointer forgets its type: the caller must
        // get the address of the CDrawStatus2D part.
        if (id == InterfaceId::DrawStatus2D) {
            *out = static_cast<CDrawStatus2D*>(this);
            return S_OK;
        }
        if (id != InterfaceId::GuiObject)
            return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
};

TEST_F(Draw2DEffectsTest, AMoveOfNoTimeLandsAtOnce) {
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 20, 10, 0) + "  OP_END\n");
    Step();
    CLayer* layer = Layer(2);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->GetX(), 20);
    EXPECT_EQ(layer->GetY(), 10);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
    // The expected trace gives the target as both ends of the move, although the item was made at
    // (0, 0).
    EXPECT_TRUE(HasLine(u"Move layer item [2] position. pos[(20,10)->(20,10)] time[0]")) << DumpLines();
}

TEST_F(Draw2DEffectsTest, ALinearMoveAtItsStartMiddleAndEnd) {
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 100, 50, 1000) + "  OP_END\n");
    Step();
    CLayer* layer = Layer(2);
    ASSERT_NE(layer, nullptr);
    // One frame is 16 ms, which is 1.6 of the 100 pixels, so the first frame may show 2 at the
    // most.
    EXPECT_LE(layer->GetX(), 2);
    // 31 frames of 16 ms make 496 ms, which puts the item near (49.6, 24.8).
    Step(31); // about 500 ms on
    EXPECT_NEAR(layer->GetX(), 50, 3);
    EXPECT_NEAR(layer->GetY(), 25, 2);
    // 71 frames after the first make 1136 ms, past the 1000 ms of the move. The end is compared
    // exactly, since a finished move must land on its target and not near it.
    Step(40);
    EXPECT_EQ(layer->GetX(), 100);
    EXPECT_EQ(layer->GetY(), 50);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
}

TEST_F(Draw2DEffectsTest, ASecondStraightMoveFinishesTheFirstAndAnArcRunsBeside) {
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 100, 0, 1000) + Sleep(100) + Move(2, 0, 50, 1000) +
                Arc(2, 40, 40, 1.0, 1000) + "  OP_END\n");
    // Ten frames are about 160 ms, enough for the thread to pass its 100 ms sleep and start both
    // later effects.
    Step(10);
    // A start of (100,0) in the trace shows that the first move was put at its end, not stopped
    // where it stood after 100 ms.
    EXPECT_TRUE(HasLine(u"pos[(100,0)->(0,50)] time[1000]")) << DumpLines();
    // The two left are the second move and the arc. The count would be three if the first move
    // were still running.
    EXPECT_EQ(Runner()->GetCount(), 2u);
}

TEST_F(Draw2DEffectsTest, ASecondMoveGoesOnFromTheEndOfTheFirst) {
    // The first move is finished at (100, 0); the second runs from there.
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 100, 0, 1000) + Sleep(100) + Move(2, 0, 50, 1000) + "  OP_END\n");
    // Eight frames, about 128 ms, reach just past the sleep, so the second move has only begun.
    Step(8);
    CLayer* layer = Layer(2);
    ASSERT_NE(layer, nullptr);
    Step(31); // about half of the second move
    // Half way from (100, 0) to (0, 50) is (50, 25). Had the second move set out from where the
    // first stood after 100 ms, near x = 10, x would be about 5 here. The margin of 8 pixels is 80
    // ms of travel, or five frames.
    EXPECT_NEAR(layer->GetX(), 50, 8);
    EXPECT_NEAR(layer->GetY(), 25, 8);
}

TEST_F(Draw2DEffectsTest, AShakeStartedDuringAnotherLeavesTheLayerWhereItRests) {
    // pops: width, follow, curve, curve parameter, floor, period, time.
    auto shake = [](std::int64_t time) {
        return SetIr(8, 2) + PushInt(time) + PushInt(100) + PushFloat(1.0) + PushFloat(0.0) + PushInt(513) +
               PushInt(0) + PushPoint(20, 0) + Draw2D(OPDRAWLAYER_SHAKE);
    };
    // The second shake starts after 70 ms, within the first one's 100 ms period, so the layer may
    // be off its resting place at that moment.
    StartLayers(Item(2, Picture(), 10, 10) + shake(1000) + Sleep(70) + shake(300) + "  OP_END\n");
    Step(100);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
    // If the second shake took the displaced position as its base, the layer would come to rest
    // away from 10.
    EXPECT_EQ(Layer(2)->GetX(), 10);
    EXPECT_EQ(Layer(2)->GetY(), 10);
}

TEST_F(Draw2DEffectsTest, AlphaFadesAndEndlessRotation) {
    // The fade runs for one second, while the rotation gets time -1 and has no end. The two act on
    // different layers, so neither replaces the other.
    StartLayers(Item(2, Picture(), 0, 0) + SetIr(8, 2) + Timing(1000) + PushInt(0) + Draw2D(OPDRAWLAYER_ALPHAFADE) +
                Item(3, Picture(), 20, 0) + SetIr(8, 3) + PushInt(-1) + PushFloat(0.0) + PushInt(257) +
                PushFloat(std::numbers::pi) + Draw2D(OPDRAWLAYER_ROTATION) + "  OP_END\n");
    Step();
    EXPECT_TRUE(HasLine(u"Alpha fade on layer item [2]. (255)->(0) time[1000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Rotate on layer item [3]. rotation[3.141593] time[-1]")) << DumpLines();
    // After 496 ms the fade is at about 255 x 0.504 = 128.5, within the 6 allowed around 127. The
    // angle counts 65536 to a full turn, so a quarter turn is 16384.
    Step(31);
    EXPECT_NEAR(static_cast<double>(Layer(2)->GetAlpha()), 127.0, 6.0);
    // Half a turn a second: a quarter turn after half a second.
    EXPECT_NEAR(Layer(3)->GetAngle(), 16384, 800);
    // 300 more frames are 4.8 seconds, far past the fade. The one effect still counted is the
    // endless rotation.
    Step(300);
    EXPECT_EQ(Layer(2)->GetAlpha(), 0u);
    EXPECT_EQ(Runner()->GetCount(), 1u);
}

TEST_F(Draw2DEffectsTest, AFadeShowsItsFirstStepFirstAfterSlowFrames) {
    // The layer, its picture and the fade come in one script turn; the two
    // frames after it take 300 ms each to make (the first upload and compose).
    StartLayers(Item(2, Picture(), 0, 0) + SetIr(8, 2) + Timing(1000) + PushInt(0) + Draw2D(OPDRAWLAYER_ALPHAFADE) +
                "  OP_END\n");
    Step();
    std::vector<std::uint32_t> shown;
    for (int frame = 0; frame < 6; ++frame) {
        // Counted in full, the first slow frame alone would take 255 x 300 / 1000 = 76.5 off the
        // opacity, far outside the margin of 2 checked below.
        if (frame < 2)
            startuptest::StartupNow() += 300;
        Step();
        const auto presented = LastFrame();
        ASSERT_FALSE(presented.pixels.empty());
        // Pixel 0 lies on the item at (0, 0) and the picture is pure red, so the red channel of
        // the frame follows the opacity of the layer.
        shown.push_back(Channel(presented.pixels[0], 16));
    }
    // The first frame shows the fade's first step; each one after a frame's
    // 16 ms on (255 x 16 / 1000 = 4.08 a frame).
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR(static_cast<double>(shown[i]), 255.0 - 4.08 * static_cast<double>(i), 2.0) << "frame " << i;
}

TEST_F(Draw2DEffectsTest, AShakeWithWidthFourAndZeroMovesOnlyAcross) {
    // pops: width, follow, curve, curve parameter, floor, period, time.
    StartLayers(Item(2, Picture(), 10, 10) + SetIr(8, 2) + PushInt(2000) + PushInt(100) + PushFloat(1.0) +
                PushFloat(0.0) + PushInt(513) + PushInt(0) + PushPoint(4, 0) + Draw2D(OPDRAWLAYER_SHAKE) +
                "  OP_END\n");
    std::set<std::int32_t> xs;
    // 60 frames are 960 ms, less than half of the shake's two seconds, so each sample is taken
    // while it runs.
    for (int i = 0; i < 60; ++i) {
        Step();
        xs.insert(Layer(2)->GetX());
        EXPECT_EQ(Layer(2)->GetY(), 10);
        // The item rests at x = 10 and the width is 4, which bounds x to 6 through 14.
        EXPECT_GE(Layer(2)->GetX(), 6);
        EXPECT_LE(Layer(2)->GetX(), 14);
    }
    // More than two distinct values rule out a layer that stands still or only flips between two
    // places.
    EXPECT_GT(xs.size(), 2u);
    EXPECT_TRUE(HasLine(u"Shake on layer item [2]. width(4,0) [per 100ms] time[2000]")) << DumpLines();
}

TEST_F(Draw2DEffectsTest, DeletingEffectsAppliesTheirEndStates) {
    // Register 8 is set to 2 after the sleep because the sleep has overwritten it. The last delete
    // takes no number and ends what is left in the runner.
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 50, 0, 1000) + Item(3, Picture(), 0, 0) + Move(3, 0, 30, 1000) +
                Sleep(100) + SetIr(8, 2) + Draw2D(OPDRAW2D_DELETELAYERSINGLEITEM) + Sleep(100) +
                Draw2D(OPDRAW2D_DELETELAYEREFFECT) + "  OP_END\n");
    // Three frames end well inside the first sleep, so item 2 is still on its way.
    Step(3);
    EXPECT_LT(Layer(2)->GetX(), 50);
    // Eleven frames, about 176 ms, lie between the two deletes: item 2 has jumped to its end and
    // item 3 is still moving.
    Step(8);
    EXPECT_TRUE(HasLine(u"Delete layer [2] drawing effect.")) << DumpLines();
    EXPECT_EQ(Layer(2)->GetX(), 50);
    EXPECT_LT(Layer(3)->GetY(), 30);
    Step(8);
    // Only about a fifth of the second has gone by, which would put y near 6. The value 30 is the
    // end state applied by the delete.
    EXPECT_EQ(Layer(3)->GetY(), 30);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
}

TEST_F(Draw2DEffectsTest, DeletingAListStopsAtAMissingNumber) {
    // No layer has number 99. It stands between two real ones to show that the entry before it is
    // handled and the one after it is not.
    g_pushedArray = {1, 99, 2};
    StartLayers(Item(1, Picture(), 0, 0) + Move(1, 50, 0, 1000) + Item(2, Picture(), 0, 0) + Move(2, 50, 0, 1000) +
                PushIntArray() + Draw2D(OPDRAW2D_DELETELAYERMULTIITEM) + "  OP_END\n");
    EXPECT_EQ(StepForError(), 0x8F00033Du);
    EXPECT_EQ(Layer(1)->GetX(), 50);
    // Layer 2 stands after the missing number, so its move was not brought to its end.
    EXPECT_LT(Layer(2)->GetX(), 50);
}

TEST_F(Draw2DEffectsTest, GuiObjectEffectsRunInTheirManagersRunner) {
    // The sleep holds the thread back while the test below makes the manager and object 7 by hand.
    // Without it the first command could look for an object that is not there yet.
    StartLayers(Sleep(50) + SetIr(8, 7) + Timing(0) + PushPoint(12, 9) + Draw2D(OPDRAWGUIOBJECT_MOVEPOINT) +
                SetIr(8, 7) + Timing(0) + PushInt(0) + Draw2D(OPDRAWGUIOBJECT_ALPHAFADE) + "  OP_END\n");
    // A GUI object manager on GUI layer 5, and object 7 in it.
    smart_ptr<CGuiObjectManager> manager(new CGuiObjectManager(nullptr, Runner()));
    smart_ptr<CLayer> guiLayer = Scene().GetLayerManager()->CreateGuiLayer(5, smart_ptr<CGuiObject>(manager));
    ASSERT_TRUE(Process().RegisterLayer(guiLayer));
    // This comes before AddGuiObject: an object added while no manager is current takes no
    // effects, as the next test shows. Only a raw pointer is passed, and the local smart pointer
    // holds the manager through the test.
    Process().SetCurrentGuiObjectManager(manager.GetPointer());
    smart_ptr<CGuiObject> object(new EffectGuiObject());
    ASSERT_TRUE(Process().AddGuiObject(object, 7));
    Step(10);
    EXPECT_EQ(object->GetX(), 12);
    EXPECT_EQ(object->GetY(), 9);
    EXPECT_EQ(object->GetAlpha(), 0u);
    EXPECT_TRUE(HasLine(u"Move gui object [7] position. pos[(12,9)->(12,9)] time[0]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Alpha fade on gui object [7]. (255)->(0) time[0]")) << DumpLines();
}

TEST_F(Draw2DEffectsTest, AGuiObjectWithoutManagerTakesNoEffects) {
    StartLayers(Sleep(50) + SetIr(8, 7) + Timing(0) + PushPoint(12, 9) + Draw2D(OPDRAWGUIOBJECT_MOVEPOINT) +
                "  OP_END\n");
    Process().SetCurrentGuiObjectManager(nullptr);
    smart_ptr<CGuiObject> object(new EffectGuiObject());
    ASSERT_TRUE(Process().AddGuiObject(object, 7));
    // Up to ten frames are allowed because the error can come only after the 50 ms sleep.
    EXPECT_EQ(StepForError(10), 0x8F000342u);
}

TEST_F(Draw2DEffectsTest, UnknownSubOpcodesOnlyTrace) {
    // The debug message after the two unknown codes proves that the thread was not stopped by
    // them.
    StartLayers(Draw2D(0x32) + Draw2D(0x0F) + SetSr(8, "went on") + "  OPDEBUG_DEBUGMSG\n  OP_END\n");
    Step();
    EXPECT_TRUE(HasLine(u"0x32 is not draw2d object operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x0f is not draw2d object operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"went on"));
}

// Waits: the thread goes on in the frame after the effects ended, with the
// ended wait's event.
class Draw2DWaitsTest : public Draw2DEffectsTest {};

TEST_F(Draw2DWaitsTest, SingleMultiAndWholeRunnerWaits) {
    struct Case {
        const char* name;
        std::string wait;
        // Expected lower 32 bits of the wait entry's parameter.
        std::uint64_t low;
        // When true, the upper 32 bits are left unchecked; when false they must be 2.
        bool fixedHigh;
    };
    const Case cases[] = {
        {"single", SetIr(8, 2) + Draw2D(OPDRAW2D_WAITFORLAYERSINGLEITEM), 2, false},
        {"multi", PushIntArray() + Draw2D(OPDRAW2D_WAITFORLAYERMULTIITEM), 2, true},
        {"runner", Draw2D(OPDRAW2D_WAITFORLAYEREFFECT), 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The command texts above were built before this list was filled, so the array is read
        // when the script runs.
        g_pushedArray = {2, 3};
        // Layer 2 moves for 200 ms and layer 3 for 100 ms. Layer 2 thus ends last, and its arrival
        // marks the end of all three kinds of wait.
        StartLayers(Item(2, Picture(), 0, 0) + Move(2, 30, 0, 200) + Item(3, Picture(), 0, 0) + Move(3, 0, 30, 100) +
                    c.wait + Probe() + "  OP_END\n");
        StepFrames(1);
        // The wait carries the event that wakes the thread.
        const CWaitEntry* wait = nullptr;
        for (const smart_ptr<CWaitEntry>& entry : Scene().GetEventMonitor()->GetWaitList())
            if (entry->code == 8464)
                wait = entry.GetPointer();
        ASSERT_NE(wait, nullptr);
        EXPECT_EQ(wait->thread, 1);
        EXPECT_EQ(wait->parameter & 0xFFFFFFFF, c.low);
        if (!c.fixedHigh) {
            EXPECT_EQ(wait->parameter >> 32, 2u);
        }
        EXPECT_TRUE(g_probes.empty());
        std::uint32_t endedFrame = 0;
        // The limit of 40 frames, about 640 ms, keeps a wait that does not end from hanging the
        // test.
        for (std::uint32_t i = 1; i <= 40 && g_probes.empty(); ++i) {
            StepFrames(1);
            // Keeps the first frame in which layer 2 has arrived. Zero means not seen yet, which
            // is why it is ruled out before the comparison below.
            if (endedFrame == 0 && Layer(2)->GetX() == 30)
                endedFrame = g_frame;
        }
        ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
        ASSERT_NE(endedFrame, 0u);
        EXPECT_EQ(g_probes[0].frame, endedFrame + 1);
        // Tears down and sets up by hand so that the next case starts with a new scene. The last
        // SetUp is matched by the fixture's own TearDown.
        TearDown();
        SetUp();
    }
}

// A time of -1 keeps a rotation going without end, but a move or shake with a negative time must
// finish at once, or the wait for the whole runner would not return.
TEST_F(Draw2DWaitsTest, AMoveAndAShakeOfTimeMinusOneEndAtOnceAndTheWaitResumes) {
    // Shake pops: width, follow, curve, curve parameter, floor, period -1, time -2.
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 30, 0, -1) + Item(3, Picture(), 10, 10) + SetIr(8, 3) + PushInt(-2) +
                PushInt(-1) + PushFloat(1.0) + PushFloat(0.0) + PushInt(513) + PushInt(0) + PushPoint(4, 4) +
                Draw2D(OPDRAWLAYER_SHAKE) + Draw2D(OPDRAW2D_WAITFORLAYEREFFECT) + Probe() + "  OP_END\n");
    for (std::uint32_t i = 0; i < 5 && g_probes.empty(); ++i)
        Step();
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    EXPECT_EQ(Layer(2)->GetX(), 30);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
    EXPECT_TRUE(HasLine(u"Move layer item [2] position. pos[(30,0)->(30,0)] time[-1]")) << DumpLines();
}

TEST_F(Draw2DWaitsTest, ANonIntegerArrayGivesNoWait) {
    g_pushedArray = {2};
    // Register 1 is loaded with 5 beforehand, so the 0 seen by the probe must have been written by
    // the wait command.
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 30, 0, 1000) + SetIr(1, 5) + PushStringArray() +
                Draw2D(OPDRAW2D_WAITFORLAYERMULTIITEM) + Probe() + "  OP_END\n");
    // The probe is reached within one step although the move lasts a second, so the thread was not
    // held.
    Step();
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 0);
    EXPECT_TRUE(HasLine(u"Wait for multi layer drawing effect.")) << DumpLines();
}

TEST_F(Draw2DWaitsTest, LayersOfTwoRunnersCannotBeWaitedForTogether) {
    g_pushedArray = {2, 3};
    // Item 2 is made under the scene's own manager. During the sleep the test makes another
    // manager current, so item 3 lands in that one, with a different runner.
    StartLayers(Item(2, Picture(), 0, 0) + Sleep(50) + Item(3, Picture(), 0, 0) + PushIntArray() +
                Draw2D(OPDRAW2D_WAITFORLAYERMULTIITEM) + "  OP_END\n");
    Step();
    CLayerManager other(60u);
    Process().SetCurrentLayerManager(&other);
    EXPECT_EQ(StepForError(10), 0x8F000341u);
    // The other manager is a local of this test. Its layers and the current pointer must be let go
    // before it is destroyed, or the process would keep a dangling pointer.
    Process().DeleteAllLayers();
    Process().SetCurrentLayerManager(nullptr);
}

} // namespace

namespace {

using namespace layertest;

class Draw2DClearTest : public Draw2DEffectsTest {};

TEST_F(Draw2DClearTest, DeleteAllEmptiesTheRegistriesAndResetsTheManagers) {
    // The position command comes last on purpose: layer 2 is no longer registered by then, and the
    // resulting error is where StepForError stops.
    StartLayers(Item(2, Picture(), 0, 0) + Move(2, 50, 0, 1000) + Draw2D(OPDRAW2D_DELETEALL) + Probe() + SetIr(8, 2) +
                PushPoint(1, 1) + Command(kFamilyLayer, OPLAYER_SETPOS) + "  OP_END\n");
    CLayerManager other(60u);
    // Made current before the first step, so item 2 is created in this manager. The checks below
    // can then tell that the delete emptied it and put the scene's manager back.
    Process().SetCurrentLayerManager(&other);
    EXPECT_EQ(StepForError(), 0x8F00033Du);
    EXPECT_TRUE(HasLine(u"Delete all draw 2d object.")) << DumpLines();
    EXPECT_TRUE(Process().GetLayerRegistry().empty());
    EXPECT_EQ(Process().GetCurrentLayerManagerPointer(), Scene().GetLayerManager());
    EXPECT_EQ(Process().CurrentGuiObjectManager(), nullptr);
    EXPECT_EQ(other.GetLayerCount(), 0u);
}

TEST_F(Draw2DClearTest, ARumbleOnAGuiObjectStaysWithinItsWidth) {
    // pops: width, follow, curve, curve parameter, floor, period, time.
    StartLayers(Sleep(20) + SetIr(8, 7) + PushInt(500) + PushInt(40) + PushFloat(1.0) + PushFloat(0.0) + PushInt(513) +
                PushInt(0) + PushPoint(0, 5) + Draw2D(OPDRAWGUIOBJECT_RUMBLE) + "  OP_END\n");
    // The hub's random distribution, as start-up makes it.
    if (m_hub->m_randomDistribution.IsEmpty())
        m_hub->m_randomDistribution.Reset(new CRandomDistribution());
    smart_ptr<CGuiObjectManager> manager(new CGuiObjectManager(nullptr, Runner()));
    smart_ptr<CLayer> guiLayer = Scene().GetLayerManager()->CreateGuiLayer(5, smart_ptr<CGuiObject>(manager));
    ASSERT_TRUE(Process().RegisterLayer(guiLayer));
    Process().SetCurrentGuiObjectManager(manager.GetPointer());
    smart_ptr<CGuiObject> object(new EffectGuiObject());
    // Sets the resting place before the rumble starts. The offsets are measured from it, and the
    // object must return to it.
    object->SetPosition(20, 20);
    ASSERT_TRUE(Process().AddGuiObject(object, 7));
    std::set<std::int32_t> ys;
    // 30 frames are 480 ms, within the 20 ms sleep and 500 ms rumble, so the samples do not run
    // past its end.
    for (int i = 0; i < 30; ++i) {
        Step();
        EXPECT_EQ(object->GetX(), 20);
        EXPECT_LE(std::abs(object->GetY() - 20), 5);
        ys.insert(object->GetY());
    }
    EXPECT_GT(ys.size(), 1u);
    EXPECT_TRUE(HasLine(u"Rumble on gui object [7]. width(0,5) [per 40ms] time[500]")) << DumpLines();
    // 60 frames in all are 960 ms, well past the end of the rumble.
    Step(30);
    EXPECT_EQ(object->GetY(), 20);
}

} // namespace
