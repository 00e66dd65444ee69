// Skip and auto mode as a state machine, the input masks and the
// mouse-gesture settings.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/settings/setting_tables.h"
#include "tests/commands/events/event_test_site.h"

namespace {

using eventtest::CEventTestSite;
using eventtest::CEventTestWorld;
namespace Key = eventtest::Key;

class CCountInvokes : public IEffectCallback {
public:
    // The counter belongs to the test, because the recogniser holds the callback and the test
    // keeps only the number.
    explicit CCountInvokes(int* count) : m_count(count) {}
    void Invoke() override { ++*m_count; }

private:
    int* m_count;
};

class InputMonitorTest : public ::testing::Test {
protected:
    InputMonitorTest() : monitor(std::make_unique<CEventTestSite>(world)) {}
    void Step() {
        // The devices are read first, then BeginFrame notes the status with which the frame
        // starts, and Update acts on both. A test that wants to act as a script splits these calls
        // and changes the status between the last two.
        world.Frame();
        monitor.BeginFrame();
        monitor.Update();
    }
    CEventTestWorld world;
    CEventMonitor monitor;
};

TEST_F(InputMonitorTest, HoldingSkipSysEntersSkipModeAndFinishesTheWaits) {
    // No time passes in this test, so a wait of 100000 ms can end only through skip mode.
    monitor.AddWaitTime(0, &world.textWindow, 100000);
    world.Hold(Key::Control, true);
    Step();
    EXPECT_EQ(monitor.m_executeStatus, 0x21);
    // The parameter holds the old status in its high half and the new one in its low half: 0x01
    // became 0x21. On the release below the two change places.
    EXPECT_TRUE(eventtest::HasEvent(world.process, 282, 0x0000000100000021ull));
    EXPECT_TRUE(monitor.GetWaitList().empty());
    // Releasing the key requests the end, applied after the waits.
    world.Hold(Key::Control, false);
    Step();
    EXPECT_EQ(monitor.m_executeStatus, 0x01);
    EXPECT_TRUE(eventtest::HasEvent(world.process, 282, 0x0000002100000001ull));
}

TEST_F(InputMonitorTest, ReadOnlySkipEndsAtCodeNotReadBefore) {
    world.Set(user_setting::IsSkipForceModeKey, 0);
    world.Set(user_setting::IsSkipNotReadText, 0);
    // Thread 4 counts as read before. Thread 5, used further down, is not in the map and so counts
    // as not read.
    world.passedThreads[4] = true;
    monitor.AddWaitTime(4, &world.textWindow, 100000);
    world.Hold(Key::Control, true);
    Step();
    // Compared with the 0x21 of the test above, bit 0x40 is added when unread text is not to be
    // skipped.
    EXPECT_EQ(monitor.m_executeStatus, 0x61);
    monitor.AddWaitTime(5, &world.textWindow, 100000);
    Step();
    // The mask 0x70 covers the skip bits 0x20 and 0x40 and the auto bit 0x10, so no mode is left
    // once the wait of unread code is met.
    EXPECT_EQ(monitor.m_executeStatus & 0x70, 0);
}

TEST_F(InputMonitorTest, AnEndRequestWaitsWhileAScriptChangedTheStatus) {
    monitor.m_executeStatus = 0x21;
    world.Hold(Key::Enter, true);
    world.Frame();
    monitor.BeginFrame();
    monitor.m_executeStatus = 0x23; // a script's change during the frame
    monitor.Update();
    // The key asked for the end of 0x21, but Update finds 0x23, so the script's value stays for
    // this frame. The next Step applies the end and clears only 0x20, which leaves 0x03.
    EXPECT_EQ(monitor.m_executeStatus, 0x23);
    world.Hold(Key::Enter, false);
    Step();
    EXPECT_EQ(monitor.m_executeStatus, 0x03);
}

TEST_F(InputMonitorTest, AutoModeWaitsTheTextTimeOrTheVoiceLength) {
    world.ShowText(u"01234567890123456789");
    world.textWindow.FinishText();
    monitor.AddWaitText(0, &world.textWindow, 0);
    // These 2600 ms are the limit that the 2599 ms and the 1 ms below approach from both sides.
    EXPECT_EQ(monitor.GetKeyEventMonitor().GetAutoTime(), 2600u);
    // A script switches auto mode on during the frame: finished at once,
    // raised in the next frame.
    world.Frame();
    monitor.BeginFrame();
    monitor.m_executeStatus = 0x11;
    monitor.Update();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());

    monitor.AddWaitText(0, &world.textWindow, 0);
    // This Step starts the wait's auto time before the clock moves.
    Step();
    world.Advance(2599);
    Step();
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
    world.Advance(1);
    // Two Steps are needed: the first finds the time used up, and the wait is raised in the frame
    // after it.
    Step();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());

    // A voice's end lets auto mode move on at once.
    monitor.AddWaitText(0, &world.textWindow, 0);
    monitor.GetKeyEventMonitor().OnVoiceStart();
    // While a voice plays, the time is 200 instead of the text's 2600. After OnVoiceEnd not even
    // these 200 ms pass here, and the wait still ends.
    EXPECT_EQ(monitor.GetKeyEventMonitor().GetAutoTime(), 200u);
    monitor.GetKeyEventMonitor().OnVoiceEnd();
    Step();
    Step();
    EXPECT_TRUE(monitor.GetWaitList().empty());
}

TEST_F(InputMonitorTest, AClickInAutoModeEndsTheModeNotTheTextWait) {
    world.ShowText(u"abc");
    world.textWindow.FinishText();
    monitor.AddWaitText(0, &world.textWindow, 0);
    world.Frame();
    monitor.BeginFrame();
    monitor.m_executeStatus = 0x11;
    monitor.Update();
    Step();
    // The first wait is ended by the switch to auto mode, so a new one is needed for the click to
    // leave alone.
    monitor.AddWaitText(0, &world.textWindow, 0);
    world.LeftDown();
    Step();
    world.LeftUp();
    Step();
    EXPECT_EQ(monitor.m_executeStatus, 0x01);
    EXPECT_EQ(monitor.GetWaitList().size(), 1u);
}

TEST_F(InputMonitorTest, MasksRaiseOnePushAndOneReleasePerKey) {
    // The masks are bits by key number: 0x2 selects action 1, which is Enter, and mouse button 1.
    // The user mask counts from action 48, so 0x1 selects that one.
    monitor.SetKeyEventMask(0x2);
    monitor.SetUserKeyEventMask(0x1);
    monitor.SetMouseEventMask(0x2);
    world.Hold(Key::Enter, true);
    world.Hold(Key::A, true);
    world.LeftDown();
    // The keys stay down for three frames, but only the first raises events. Three keys with one
    // push and one release each give the 6 events counted below.
    Step();
    Step();
    Step();
    world.Hold(Key::Enter, false);
    world.Hold(Key::A, false);
    world.LeftUp();
    Step();
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2328, 1));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2329, 1));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2328, 48));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2329, 48));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2840, 1));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 2841, 1));
    EXPECT_EQ(eventtest::EventCount(world.process), 6u);
    // A replaced mask, not a merged one.
    monitor.SetKeyEventMask(0x4);
    world.Hold(Key::Enter, true);
    Step();
    EXPECT_EQ(eventtest::EventCount(world.process), 6u);
    monitor.ResetInput();
    EXPECT_EQ(monitor.GetInputEventMonitor().m_mouseMask, 0u);
}

TEST_F(InputMonitorTest, TheGestureSectionAddsEachValueOfEachVkey) {
    const std::string path = testing::TempDir() + "mouse_gesture_test.ini";
    // Four of the six entries are added: a repeated key gives one gesture per line, while the line
    // without the vkey prefix and the one with an unknown action are passed over.
    std::ofstream(path) << "[MouseGesture]\nvkey,PageDown=258\nvkey,USER3=654,456\nvkey,USER3=852\n"
                           "PageDown=258\nvkey,NoSuchAction=852\nvkey,USER0=852\n";
    // Each byte becomes one wide character, which is correct only for a path in plain ASCII.
    world.mouseSettingFile = std::u16string(path.begin(), path.end());
    EXPECT_EQ(monitor.LoadMouseGesture(), 1u);
    const auto& added = world.cursor.added;
    ASSERT_EQ(added.size(), 4u);
    EXPECT_EQ(added[0].id, 0u);
    EXPECT_EQ(added[0].definition, u"258");
    EXPECT_EQ(added[1].definition, u"654,456");
    EXPECT_EQ(added[2].definition, u"852");
    // The numbers count only the gestures that were added, so the skipped lines leave no gap and
    // the last one is 3.
    EXPECT_EQ(added[3].id, 3u);
    // The last one pushes injected key 48, the first PageDown.
    added[0].action->Invoke();
    // Invoking the action only presses the injected key; the virtual keyboard shows it after its
    // next update.
    world.Frame();
    EXPECT_TRUE(world.keys.IsKeyPush(12));
    world.mouseSettingFile.clear();
    EXPECT_EQ(LoadMouseGestureSection(monitor.GetMouseGestureMonitor()), 0u);
    std::remove(path.c_str());
}

TEST_F(InputMonitorTest, ARightClickWithGesturesOffPushesCancel) {
    world.RightDown();
    Step();
    world.RightUp();
    Step();
    // The first Step after the release pushes Cancel through the injected keys, the second lets
    // the keyboard read it.
    Step();
    EXPECT_TRUE(world.keys.IsKeyPush(2));
}

// With gestures on, a right click whose press and release both come between
// two frames is a gesture that ends at once: the no-match action pushes
// Cancel and no trail is left open. A release and a new press in one frame
// end the old gesture before the new one begins.
TEST_F(InputMonitorTest, AQuickRightClickWithGesturesOnEndsItsGesture) {
    CMouseGestureRecognizer& gesture = world.gesture;
    gesture.SetEnabled(true);
    gesture.SetAllowed(true);
    const RECT capture{0, 0, 640, 480};
    gesture.SetCaptureRect(&capture);
    // The pattern has one stroke, so a click without movement cannot match it and matched must
    // stay 0.
    smart_ptr<std::vector<GestureStroke>> pattern(new std::vector<GestureStroke>{GestureStroke{0x1, 0.0f}});
    int matched = 0;
    ASSERT_TRUE(gesture.AddGesture(1, pattern, smart_ptr<IEffectCallback>(new CCountInvokes(&matched))));
    world.Move(100, 100);
    Step();
    // The press alone opens a trail of one point.
    world.RightDown();
    Step();
    ASSERT_EQ(gesture.GetTrailPointCount(), 1);
    world.RightUp();
    Step();
    Step();
    ASSERT_TRUE(world.keys.IsKeyPush(2)) << "a click without a stroke matches nothing";
    // This frame lets the Cancel just seen pass, so that the next check finds a new push and not
    // the old one.
    Step();

    world.RightDown();
    // No frame comes between press and release, so the monitor learns of both in the same Step and
    // must open and end the gesture there.
    world.RightUp();
    Step();
    EXPECT_EQ(gesture.GetTrailPointCount(), 0);
    Step();
    EXPECT_TRUE(world.keys.IsKeyPush(2));
    EXPECT_EQ(matched, 0);

    world.RightDown();
    Step();
    ASSERT_EQ(gesture.GetTrailPointCount(), 1);
    world.RightUp();
    world.RightDown();
    Step();
    // One point means that the trail was started anew; the old one kept open, or no new one begun,
    // would give another count.
    EXPECT_EQ(gesture.GetTrailPointCount(), 1) << "a new trail after the old one ended";
    Step();
    EXPECT_TRUE(world.keys.IsKeyPush(2)) << "the old gesture ended without a match";
    // The gesture still open is ended as well, which shows that the second press left a normal
    // trail behind.
    world.RightUp();
    Step();
    EXPECT_EQ(gesture.GetTrailPointCount(), 0);
}

} // namespace
