// The wait conditions against their flags and the early ends: clicks, OK,
// PageDown, skip and auto mode, a focused control taking the click.

#include <gtest/gtest.h>

#include "app/settings/setting_tables.h"
#include "core/math/curve.h"
#include "input/area/input_area.h"
#include "input/area/input_area_manager.h"
#include "scene/effects/alpha_fade_effect.h"
#include "scene/effects/effect_runner.h"
#include "tests/commands/events/event_test_site.h"

namespace {

using eventtest::CEventTestSite;
using eventtest::CEventTestWorld;
namespace Key = eventtest::Key;

// Drives a CEventMonitor through simulated frames and checks when a wait leaves its list and which
// event is posted as it goes. A test adds waits, sets input, focus or movie state on the world,
// calls Step, then reads GetWaitList and the events recorded in world.process. FinishWaits on the
// key event monitor plays skip mode with 1 and auto mode with 0. The world is declared ahead of
// the monitor because the monitor's site refers to it: it is built first and destroyed last.
class WaitConditionTest : public ::testing::Test {
protected:
    WaitConditionTest() : monitor(std::make_unique<CEventTestSite>(world)) {}
    // One frame: input, the scripts' turn (nothing), the waits.
    void Step() {
        // The order matters: the world takes in the input before the monitor begins its frame, and
        // Update then tests the waits against that input.
        world.Frame();
        monitor.BeginFrame();
        monitor.Update();
    }

    CEventTestWorld world;
    CEventMonitor monitor;
};

enum class EarlyEnd { None, Ok, LeftClick, PageDown, SkipMode, AutoMode };

// One row of the table: the setting in force, the end that is tried, and whether the wait must be
// gone after the step that sees it.
struct TimeCase {
    std::uint32_t textWaitMode;
    EarlyEnd end;
    bool endsEarly;
};

// Every row gets one wait of 500 on a clean event list. It must survive a step without input, then
// either go or stay when the end is tried, and in both cases leave exactly one event behind once
// the time has passed.
TEST_F(WaitConditionTest, TimeWaitsEndByTimeOrByTheEarlyEndsTheirFlagsAllow) {
    // With setting 2 neither OK nor a click ends the wait, though skip mode does. With 4 skip mode
    // is refused while auto mode and OK still work. With 0 the one end in the table that fails is
    // PageDown.
    const TimeCase cases[] = {
        {0, EarlyEnd::None, false},     {0, EarlyEnd::Ok, true},         {0, EarlyEnd::LeftClick, true},
        {0, EarlyEnd::PageDown, false}, {0, EarlyEnd::SkipMode, true},   {0, EarlyEnd::AutoMode, true},
        {2, EarlyEnd::Ok, false},       {2, EarlyEnd::LeftClick, false}, {2, EarlyEnd::SkipMode, true},
        {4, EarlyEnd::SkipMode, false}, {4, EarlyEnd::AutoMode, true},   {4, EarlyEnd::Ok, true},
        {1, EarlyEnd::Ok, true},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.textWaitMode << " end " << static_cast<int>(c.end));
        CEventTestWorld& w = world;
        w.Set(user_setting::TextWaitMode, c.textWaitMode);
        eventtest::ResetEvents(w.process);
        monitor.m_executeStatus = ExecuteStatus::Normal;
        monitor.AddWaitTime(0, &w.textWindow, 500);
        // A step before the end is tried shows that the wait does not end by itself, so a later
        // removal is due to the end under test.
        Step();
        ASSERT_EQ(monitor.GetWaitList().size(), 1u);
        switch (c.end) {
        case EarlyEnd::Ok:
            w.Hold(Key::Enter, true);
            break;
        case EarlyEnd::LeftClick:
            w.LeftDown();
            break;
        case EarlyEnd::PageDown:
            w.Hold(Key::PageDown, true);
            break;
        case EarlyEnd::SkipMode:
            // The argument tells the modes apart: 1 asks as skip mode, 0 as auto mode. The rows
            // with setting 4 depend on it, as the first is refused and the second is not.
            monitor.GetKeyEventMonitor().FinishWaits(1);
            break;
        case EarlyEnd::AutoMode:
            monitor.GetKeyEventMonitor().FinishWaits(0);
            break;
        case EarlyEnd::None:
            break;
        }
        Step();
        // Everything is released whichever end was tried, so that the next row starts with no key
        // or button down.
        w.Hold(Key::Enter, false);
        w.Hold(Key::PageDown, false);
        w.LeftUp();
        EXPECT_EQ(monitor.GetWaitList().empty(), c.endsEarly);
        // 8724 is the code for the end of a time wait. It has to be there in the same step that
        // removes the wait, and must be absent while the wait is still listed.
        EXPECT_EQ(eventtest::HasEvent(w.process, 8724, 0), c.endsEarly);
        // Time ends every wait that is left.
        w.Advance(500);
        Step();
        EXPECT_TRUE(monitor.GetWaitList().empty());
        // A wait that ended early must not post a second time when its 500 have run out, so the
        // count is 1 for every row.
        EXPECT_EQ(eventtest::EventCount(w.process), 1u);
    }
}

TEST_F(WaitConditionTest, AClickInAutoModeDoesNotEndATimeWait) {
    monitor.AddWaitTime(0, &world.textWindow, 1000);
    // The Auto bit is what makes the difference: with Normal alone and setting 0 the table above
    // expects a click to end the wait.
    monitor.m_executeStatus = ExecuteStatus::Normal | ExecuteStatus::Auto;
    world.LeftDown();
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.LeftUp();
    Step();
}

TEST_F(WaitConditionTest, AClickOrOkTakenByTheFocusedControlDoesNotEndAWait) {
    monitor.AddWaitTime(0, &world.textWindow, 100000);
    monitor.AddWaitMovie(0, 2, 0);
    // The movie has to be playing before the first step, or its wait would end by itself and the
    // focus flags would prove nothing.
    world.movies.playing[2] = true;
    // These flags tell the waits that the focused control has used the mouse press and the key
    // press. Both inputs follow in one frame, so neither may slip through to either wait.
    world.focus.mousePushed = true;
    world.focus.keyPushed = true;
    world.LeftDown();
    world.Hold(Key::Enter, true);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 2u);
    // A step with button and key up separates the two clicks; the second one is then a new press.
    world.LeftUp();
    world.Hold(Key::Enter, false);
    Step();
    // A click beside the control ends both.
    world.focus.mousePushed = false;
    world.LeftDown();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

// A click into a text field places its caret; it is no request to go on.
TEST_F(WaitConditionTest, AClickIntoATextFieldDoesNotEndAWait) {
    // Declaration order counts here: the area is given pointers to the manager and the sink, and
    // as the last one declared it is destroyed before them.
    CInputAreaManager areas(nullptr, nullptr);
    areas.SetEnabled(true);
    CNullTextInputSink field;
    CInputArea area(&areas, &field);
    const RECT rect{90, 90, 200, 120};
    area.SetRect(&rect);
    area.SetEnabled(true);
    world.inputAreas = &areas;
    monitor.AddWaitTime(0, &world.textWindow, 100000);
    // The rectangle runs from (90,90) to (200,120), so (100,100) lies inside it and (300,300)
    // further down lies outside. The pointer is moved a step ahead of the press, so the press
    // happens with the pointer already in place.
    world.Move(100, 100);
    Step();
    world.LeftDown();
    Step();
    world.LeftUp();
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    // Beside the field the click ends it.
    world.Move(300, 300);
    Step();
    world.LeftDown();
    Step();
    world.LeftUp();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    // The manager is a local while the world lives on until the fixture is destroyed, so the
    // pointer must not outlast this body.
    world.inputAreas = nullptr;
}

// Visibility is read straight after adding and after clearing, with no step between: the wait
// shows the item when it is added and hides it when it is destroyed, and does not leave that to
// the next frame.
TEST_F(WaitConditionTest, TheWaitItemIsShownWhileATimeOrTextWaitLasts) {
    world.textWindow.SetWaitItem(eventtest::MakeEventTestImage(8, 8), 0, 0, 8, 8, 100);
    CTextWaitItem& item = *world.textWindow.GetWaitItem();
    // Starts from an item that no wait has shown, so what is seen next comes from the wait.
    world.textWindow.ShowWaitItem(0);
    monitor.AddWaitTime(0, &world.textWindow, 100000);
    EXPECT_NE(item.IsVisible(), 0u);
    monitor.ClearWaits();
    EXPECT_EQ(item.IsVisible(), 0u);
    monitor.AddWaitText(0, &world.textWindow, 0);
    EXPECT_NE(item.IsVisible(), 0u);
    monitor.GetKeyEventMonitor().FinishWaits(0);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    EXPECT_EQ(item.IsVisible(), 0u);
}

// A wait of 0 is due at once, so any step it survives is owed to Suspend or StopOneFrame. Resume
// followed by StopOneFrame costs one step in total: the first step keeps the wait, the second
// removes it.
TEST_F(WaitConditionTest, SuspendAndStopOneFrameDelayTheTest) {
    monitor.AddWaitTime(0, &world.textWindow, 0);
    monitor.ForEachWait(&CWaitCondition::Suspend);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    monitor.ForEachWait(&CWaitCondition::Resume);
    monitor.ForEachWait(&CWaitCondition::StopOneFrame);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

// With flags 0 the wait has two things to count down, the end of the text and a click after it.
// GetRemaining goes from 2 to 1 when the text is complete, and the wait leaves when the second
// click comes.
TEST_F(WaitConditionTest, TextWaitNeedsTheTextsEndAndAClickWithFlagsZero) {
    world.ShowText(u"abcdefghij");
    ASSERT_EQ(world.textWindow.IsTextFinished(), 0u);
    monitor.AddWaitText(3, &world.textWindow, 0);
    auto* wait = dynamic_cast<CWaitText*>(monitor.GetWaitList().front()->condition.GetPointer());
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->GetRemaining(), 2);
    // A click during the reveal shows all text.
    world.LeftDown();
    Step();
    world.LeftUp();
    EXPECT_NE(world.textWindow.IsTextFinished(), 0u);
    // The click that completed the text is used up by that. It does not also count as the click
    // that ends the wait, so 1 remains.
    EXPECT_EQ(wait->GetRemaining(), 1);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.LeftDown();
    Step();
    world.LeftUp();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

// Two text waits on one window at once: each hears the end of the text,
// and one going before it leaves the other listening.
TEST_F(WaitConditionTest, TwoTextWaitsAtOnceEachHearTheEndOfTheText) {
    // The flags of the two waits, and whether the first is taken out of the list while the text is
    // still being revealed.
    struct Case {
        const char* name;
        std::uint32_t first;
        std::uint32_t second;
        bool firstGoesEarly;
    };
    const Case cases[] = {
        {"both end with the text", WaitFlags::EndWithText, WaitFlags::EndWithText, false},
        {"the first needs a click after it", 0, WaitFlags::EndWithText, false},
        {"the second needs a click after it", WaitFlags::EndWithText, 0, false},
        {"the first goes before the end", WaitFlags::EndWithText, WaitFlags::EndWithText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eventtest::ResetEvents(world.process);
        world.ShowText(u"abcdef");
        ASSERT_EQ(world.textWindow.IsTextFinished(), 0u);
        monitor.AddWaitText(0, &world.textWindow, c.first);
        monitor.AddWaitText(0, &world.textWindow, c.second);
        Step();
        ASSERT_EQ(monitor.GetWaitList().size(), 2u);
        std::size_t events = 2;
        if (c.firstGoesEarly) {
            // Its condition is destroyed, as when the waits are cleared.
            monitor.GetWaitList().pop_front();
            // A wait removed from the list by hand posts nothing, so just the second one's event
            // is expected.
            events = 1;
        }
        world.Advance(5000);
        ASSERT_NE(world.textWindow.IsTextFinished(), 0u);
        Step();
        // A wait with flags 0 outlives the text by one click, one with EndWithText does not. The
        // rows give 0, 1, 1 and 0 waits left before the click, which then clears whatever remains.
        const std::size_t clicksNeeded = (c.first == 0 ? 1u : 0u) + (c.second == 0 ? 1u : 0u);
        EXPECT_EQ(monitor.GetWaitList().size(), clicksNeeded);
        world.LeftDown();
        Step();
        world.LeftUp();
        Step();
        EXPECT_TRUE(monitor.GetWaitList().empty());
        EXPECT_EQ(eventtest::EventCount(world.process), events);
        // The window and the monitor are shared by the rows, so both are emptied for the next
        // text.
        monitor.ClearWaits();
        world.textWindow.ClearText(0);
    }
}

TEST_F(WaitConditionTest, TextWaitWithFlagOneEndsWithTheText) {
    world.ShowText(u"abc");
    monitor.AddWaitText(0, &world.textWindow, WaitFlags::EndWithText);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.textWindow.FinishText();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8720, 0));
}

// The flag guards the reveal: a click then neither completes the text nor ends the wait. Once the
// text is finished, auto mode shuts out the click as well, and PageDown is the way on.
TEST_F(WaitConditionTest, TextWaitFlagTwoIgnoresClicksDuringTheRevealAndPageDownWorksInAutoMode) {
    world.ShowText(u"abcdef");
    monitor.AddWaitText(0, &world.textWindow, WaitFlags::IgnoreSkipRequest);
    world.LeftDown();
    Step();
    world.LeftUp();
    EXPECT_EQ(world.textWindow.IsTextFinished(), 0u);
    world.textWindow.FinishText();
    monitor.m_executeStatus = ExecuteStatus::Normal | ExecuteStatus::Auto | ExecuteStatus::Held;
    // A click in auto mode does not count; PageDown does.
    world.LeftDown();
    Step();
    world.LeftUp();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.Hold(Key::PageDown, true);
    Step();
    world.Hold(Key::PageDown, false);
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

// FromSetting makes the wait follow TextWaitMode instead of flags of its own. The result matches
// the rows with setting 4 for time waits.
TEST_F(WaitConditionTest, TextWaitSettingFourRefusesSkipModeButNotAutoMode) {
    world.Set(user_setting::TextWaitMode, 4);
    monitor.AddWaitText(0, &world.textWindow, WaitFlags::FromSetting);
    monitor.GetKeyEventMonitor().FinishWaits(1);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    monitor.GetKeyEventMonitor().FinishWaits(0);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

// The window becomes active again inside Resume, but the condition itself sits out one more step.
// A click in that step is therefore lost on the wait, which is active and still listed afterwards.
TEST_F(WaitConditionTest, ResumingASuspendedTextWaitLeavesItInactiveOneMoreFrame) {
    monitor.AddWaitText(0, &world.textWindow, 0);
    monitor.ForEachWait(&CWaitCondition::Suspend);
    EXPECT_EQ(world.textWindow.IsActive(), 0u);
    monitor.ForEachWait(&CWaitCondition::Resume);
    EXPECT_NE(world.textWindow.IsActive(), 0u);
    CWaitCondition& wait = *monitor.GetWaitList().front()->condition;
    EXPECT_FALSE(wait.IsActive());
    world.LeftDown();
    Step();
    world.LeftUp();
    EXPECT_TRUE(wait.IsActive());
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
}

// Having nothing to wait for counts as finished, be it a target without effects, an empty target
// list, an empty runner or no runner. Each still posts its event, so a script waiting for it is
// not left hanging.
TEST_F(WaitConditionTest, EffectWaitsOverTargetsWithoutEffectsAndAnEmptyRunnerEndAtOnce) {
    CEffectRunner runner(30, nullptr);
    monitor.AddWaitEffect(0, &world.textWindow, &runner, 7, 0);
    monitor.AddWaitEffects(0, {}, &runner, 1);
    monitor.AddWaitAllEffects(0, &runner, 3);
    monitor.AddWaitAllEffects(0, nullptr, 4);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 7));
    // The upper half of the parameter tells the kinds apart: -2 (0xFFFFFFFE) for a list of
    // targets, -1 (0xFFFFFFFF) for a whole runner. The lower half is the number given when the
    // wait was added, here 1.
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 0xFFFFFFFE00000001ull));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 0xFFFFFFFF00000003ull));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 0xFFFFFFFF00000004ull));
}

// When the movie stops by itself the wait releases it once and posts 4880 with the movie's number.
// In the second half setting 4 refuses skip mode, while OK ends the wait and stops the movie, also
// once.
TEST_F(WaitConditionTest, MovieWaitEndsWithTheMovieOrAClickAndReleasesIt) {
    world.movies.playing[5] = true;
    monitor.AddWaitMovie(0, 5, 0);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.movies.playing[5] = false;
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    EXPECT_EQ(world.movies.releases[5], 1);
    EXPECT_TRUE(eventtest::HasEvent(world.process, 4880, 5));

    world.movies.playing[6] = true;
    world.Set(user_setting::MovieWaitMode, 4);
    monitor.AddWaitMovie(0, 6, 0);
    monitor.GetKeyEventMonitor().FinishWaits(1);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.Hold(Key::Enter, true);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
    EXPECT_EQ(world.movies.stops[6], 1);
}

} // namespace

namespace {

// Adds a runner on a hand-set timer, so effects move on when a test sets timer.now and calls
// UpdateAll. The timer comes before the runner, which keeps its address. Both are destroyed before
// the base's monitor, so a wait on this runner must be gone by the end of the test.
class EffectWaitTest : public WaitConditionTest {
protected:
    EffectWaitTest() : runner(30, &timer) {}
    // The fade is over when the timer has gone 1000 past its start, and leaves the target's alpha
    // at the value passed in.
    smart_ptr<CDrawingEffect> Fade(IDrawable* target, std::uint32_t to) {
        return smart_ptr<CDrawingEffect>(new CAlphaFadeEffect(target, to, 255, 1, kCurveParameterUnset, 1000));
    }
    eventtest::CManualTimer timer;
    CEffectRunner runner;
};

TEST_F(EffectWaitTest, AnEffectWaitCountsItsTargetsEffectsAndEndsWithTheLast) {
    CTextWindow other{smart_ptr<ILogManager>(), 2};
    ASSERT_EQ(runner.Add(Fade(&world.textWindow, 0)), 1u);
    ASSERT_EQ(runner.Add(Fade(&other, 10)), 1u);
    monitor.AddWaitEffect(4, &world.textWindow, &runner, 7, 0);
    monitor.AddWaitEffects(0, {&world.textWindow, &other}, &runner, 2);
    auto* one = dynamic_cast<CWaitEffect*>(monitor.GetWaitList().front()->condition.GetPointer());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetTotal(), 1);
    // The second wait took the text window's callback over: the runner keeps
    // one callback per effect.
    auto* both = dynamic_cast<CWaitEffects*>(monitor.GetWaitList().back()->condition.GetPointer());
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->GetTotal(), 2);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 2u);
    // Moving the timer is not enough: UpdateAll brings the effects to their end and calls the
    // callbacks, and the next Step takes the finished wait off the list.
    timer.now = 1000;
    runner.UpdateAll();
    Step();
    EXPECT_EQ(world.textWindow.GetAlpha(), 0u);
    EXPECT_EQ(other.GetAlpha(), 10u);
    // The list's wait ends; the first wait lost its callback to it.
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 0xFFFFFFFE00000002ull));
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    // The first wait is still listed. Its destruction takes callbacks off the runner, which needs
    // the runner and the second window alive, so it cannot be left to the fixture.
    monitor.ClearWaits();
}

TEST_F(EffectWaitTest, FinishingAppliesTheEndStatesAndDestructionRemovesTheCallbacks) {
    ASSERT_EQ(runner.Add(Fade(&world.textWindow, 40)), 1u);
    monitor.AddWaitEffect(0, &world.textWindow, &runner, 1, -1);
    // The last argument becomes the upper half of the parameter and the one before it the lower
    // half: -1 and 1 give 0xFFFFFFFF00000001.
    EXPECT_EQ(monitor.GetWaitList().front()->parameter, 0xFFFFFFFF00000001ull);
    world.Hold(Key::Enter, true);
    Step();
    world.Hold(Key::Enter, false);
    // Neither the timer nor UpdateAll has run, so an alpha of 40 can come from nothing but the
    // wait finishing its effect.
    EXPECT_EQ(world.textWindow.GetAlpha(), 40u);
    EXPECT_TRUE(runner.IsEmpty());
    EXPECT_TRUE(monitor.GetWaitList().empty());

    ASSERT_EQ(runner.Add(Fade(&world.textWindow, 0)), 1u);
    monitor.AddWaitEffect(0, &world.textWindow, &runner, 1, 0);
    monitor.ClearWaits();
    // No callback left on the effect.
    EXPECT_EQ(runner.SetCallbackByTarget(&world.textWindow, smart_ptr<IEffectCallback>()), 1u);
    // The effect now ends with its wait long destroyed; a callback left behind would be called
    // here.
    timer.now = 5000;
    runner.UpdateAll();
    EXPECT_TRUE(runner.IsEmpty());
}

TEST_F(EffectWaitTest, AnAllEffectsWaitEndsWhenTheRunnerIsEmptyAndFinishEndsThemAll) {
    ASSERT_EQ(runner.Add(Fade(&world.textWindow, 30)), 1u);
    monitor.AddWaitAllEffects(0, &runner, 3);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    monitor.GetKeyEventMonitor().FinishWaits(1);
    // Read before the step on purpose: FinishWaits ends the effects at once, whereas the wait
    // leaves the list in the Step that follows.
    EXPECT_EQ(world.textWindow.GetAlpha(), 30u);
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

} // namespace
