/*
 * Checks the frame-by-frame merge of several key devices into one set of actions, with the states
 * held, just pressed and just released. Scripted and injected keys are set first and take effect
 * at the next Update, which reads the devices and runs their keys through the map. Comparing one
 * merged frame with the one before gives the press and release edges, so the order of the frames
 * matters. Later tests cover the single devices, reloading the map while another thread merges,
 * and the pause countdown that two threads write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/keys/virtual_keyboard.h"
#include "tests/input/scripted_device.h"

namespace {

using Keys = std::set<std::uint32_t>;

// The devices in the start-up order: keyboard, mouse keys, injected keys.
class MergeTest : public ::testing::Test {
protected:
    // The numbers returned are the ones the default map refers to, so another order would bind its
    // entries to the wrong devices.
    void SetUp() override {
        EXPECT_EQ(m_vk.AddDevice(&m_keyboard), 0u);
        EXPECT_EQ(m_vk.AddDevice(&m_mouse), 1u);
        EXPECT_EQ(m_vk.AddDevice(&m_injected), 2u);
    }

    // The hub's frame step: the merge runs unless the pause counts down.
    void HubStep() {
        // A paused frame skips the whole merge and leaves devices and edges as they were. A pause
        // of 2 skips two frames (2 to 1, 1 to 0), and the third one merges again.
        if (m_pause <= 0)
            m_vk.Update();
        else
            --m_pause;
    }

    // Collects the keys for which the given query is true. It runs past 255, so a query that
    // wrongly answered true for a key out of range would show up in the set.
    Keys Where(bool (CKeyDevice::*query)(std::uint32_t)) {
        Keys out;
        for (std::uint32_t k = 0; k < 300; ++k)
            if ((m_vk.*query)(k))
                out.insert(k);
        return out;
    }

    CVirtualKeyboard m_vk;
    CScriptedDevice m_keyboard;
    CScriptedDevice m_mouse;
    CInjectedKeyDevice m_injected{40};
    std::int32_t m_pause = 0;
};

// One step of a script: what the devices report, and the three sets of actions expected after it.
struct Frame {
    const char* what;
    Keys keyboard;
    std::uint32_t modifiers;
    Keys inject;        // pushed before the step
    std::int32_t pause; // set before the step when not -1
    Keys press;
    Keys push;
    Keys pushUp;
};

TEST_F(MergeTest, DefaultMapFrameByFrame) {
    m_vk.SetDefaultKeyMap();
    // Each frame builds on the state left by the one before, so rows cannot be moved or dropped
    // alone. Modifiers must match exactly: in the Ctrl+Enter frame Enter is still down, but its
    // entry wants modifier 0, so action 1 is released while 7 goes down. With modifiers 5 neither
    // the Ctrl nor the Shift entry fits.
    const Frame frames[] = {
        {"Enter goes down", {0x1C}, 0, {}, -1, {1}, {1}, {}},
        {"Enter held", {0x1C}, 0, {}, -1, {1}, {}, {}},
        {"Enter held, third frame", {0x1C}, 0, {}, -1, {1}, {}, {}},
        {"Enter released", {}, 0, {}, -1, {}, {}, {1}},
        {"keypad Enter", {0x9C}, 0, {}, -1, {1}, {1}, {}},
        {"Ctrl+Enter: no OK, SkipSys", {0x1D, 0x1C}, 1, {}, -1, {7}, {7}, {1}},
        {"Ctrl+Shift: the keyboard reports 5", {0x1D, 0x2A}, 5, {}, -1, {}, {}, {7}},
        {"Shift+Tab: TabPrev and 8, not TabNext", {0x2A, 0x0F}, 4, {}, -1, {8, 10}, {8, 10}, {}},
        {"Tab alone", {0x0F}, 0, {}, -1, {9}, {9}, {8, 10}},
        {"injected 2 is Cancel for one frame", {}, 0, {2}, -1, {2}, {2}, {9}},
        {"then up", {}, 0, {}, -1, {}, {}, {2}},
        {"right Ctrl, pause of 2 set", {0x9D}, 1, {}, 2, {}, {}, {2}},
        {"second paused frame keeps the old state", {0x9D}, 1, {}, -1, {}, {}, {2}},
        {"the third frame updates again", {0x9D}, 1, {}, -1, {7}, {7}, {}},
        {"injected 39 is user key 39's default", {}, 0, {39, 40}, -1, {39}, {39}, {7}},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        m_keyboard.Set(f.keyboard, f.modifiers);
        for (std::uint32_t k : f.inject)
            m_injected.PushKey(k);
        if (f.pause != -1)
            m_pause = f.pause;
        // Has to be worked out before the step, because HubStep may change the countdown.
        const bool merges = m_pause <= 0;
        HubStep();
        EXPECT_EQ(Where(&CKeyDevice::IsKeyPress), f.press);
        EXPECT_EQ(Where(&CKeyDevice::IsKeyPush), f.push);
        EXPECT_EQ(Where(&CKeyDevice::IsKeyPushUp), f.pushUp);
        if (merges) {
            // Left out in paused frames, where the virtual keyboard still holds the modifiers of
            // the last merge.
            EXPECT_EQ(m_vk.GetModifiers(), f.modifiers);
        }
    }
    // 15 frames minus the 2 paused ones.
    EXPECT_EQ(m_keyboard.Updates(), 13) << "two paused frames updated no device";
}

TEST_F(MergeTest, EmptyMapStillSeesAnyKey) {
    m_keyboard.Set({0x30});
    m_vk.Update();
    EXPECT_TRUE(Where(&CKeyDevice::IsKeyPress).empty());
    // This query does not depend on the map: a key without any binding still counts, and so does
    // its release.
    EXPECT_TRUE(m_vk.IsAnyKeyPush());
    EXPECT_FALSE(m_vk.IsAnyKeyPushUp());
    m_keyboard.Set({});
    m_vk.Update();
    EXPECT_FALSE(m_vk.IsAnyKeyPush());
    EXPECT_TRUE(m_vk.IsAnyKeyPushUp());
}

TEST_F(MergeTest, MappingsOutsideTheListsNeverFire) {
    m_vk.AddKeyMapping(3, 3, 0x00); // a controller that is not attached
    m_vk.AddKeyMapping(4, 4, 0x00);
    // Actions run from 0 to 255, so 256 is the first that cannot be set.
    m_vk.AddKeyMapping(256, 0, 0x10);
    m_vk.AddKeyMapping(5, 0, 0x10);
    m_vk.AddKeyMapping(5, 0, 0xFFFF0010); // bits 16-31 are ignored
    m_vk.AddKeyMapping(6, 0, 0x10);
    m_keyboard.Set({0x10});
    m_vk.Update();
    EXPECT_EQ(Where(&CKeyDevice::IsKeyPress), (Keys{5, 6}));
    EXPECT_EQ(m_vk.GetKeyMapSize(), 6u) << "mappings that cannot fire stay in the map";
    EXPECT_FALSE(m_vk.IsKeyPress(256));
}

TEST_F(MergeTest, ClearClearsEveryDevice) {
    m_vk.SetDefaultKeyMap();
    m_keyboard.Set({0x1C});
    m_injected.PushKey(3);
    m_vk.Update();
    ASSERT_TRUE(m_vk.IsKeyPress(1));
    // Pushed after the merge, so this key is still waiting for the next Update when Clear is
    // called.
    m_injected.PushKey(4);
    EXPECT_TRUE(m_vk.Clear());
    EXPECT_FALSE(m_vk.IsKeyPress(1));
    EXPECT_FALSE(m_keyboard.IsKeyPress(0x1C));
    EXPECT_FALSE(m_injected.IsKeyPress(3));
    m_keyboard.Set({});
    // Another merge is needed to see that key 4 is gone, since it could not have shown before an
    // Update.
    m_vk.Update();
    EXPECT_FALSE(m_vk.IsKeyPress(4)) << "Clear drops what was pending";
}

TEST(KeyDevice, NewDeviceAndQueriesOutOfRange) {
    CScriptedDevice d;
    EXPECT_FALSE(d.IsAnyKeyPush());
    EXPECT_EQ(d.GetModifiers(), 0u);
    d.Set({0, 255}, 6);
    d.Update();
    EXPECT_TRUE(d.IsKeyPush(0));
    EXPECT_TRUE(d.IsKeyPress(255));
    EXPECT_FALSE(d.IsKeyPress(256));
    EXPECT_FALSE(d.IsKeyPush(0xFFFFFFFF));
    // A key that is down is stored as 0x80 in the buffer, not as 1.
    EXPECT_EQ(d.GetKeyBuffer()[255], 0x80);
    EXPECT_EQ(d.GetModifiers(), 6u);
    EXPECT_TRUE(d.Clear());
    EXPECT_EQ(d.GetModifiers(), 0u);
    EXPECT_FALSE(d.IsKeyPress(0));
}

TEST(InjectedKeyDevice, KeysPastTheCountAreIgnored) {
    CInjectedKeyDevice d(40);
    d.PushKey(39);
    d.PushKey(40);
    d.PushKey(1000);
    d.Update();
    EXPECT_TRUE(d.IsKeyPush(39));
    EXPECT_FALSE(d.IsKeyPress(40));
    // An injected key lasts for one Update. With nothing pushed since, the second one releases it.
    d.Update();
    EXPECT_TRUE(d.IsKeyPushUp(39));
    EXPECT_FALSE(d.IsAnyKeyPush());
    CInjectedKeyDevice big(100000); // clamped to 256 keys
    big.PushKey(255);
    big.PushKey(256);
    big.Update();
    EXPECT_TRUE(big.IsKeyPress(255));
}

TEST(NullJoypad, StaysUp) {
    CNullJoypad pad;
    EXPECT_FALSE(pad.Update());
    EXPECT_EQ(pad.GetKeyCount(), 0u);
    EXPECT_FALSE(pad.HasForceFeedback());
    EXPECT_FALSE(pad.StopEffect());
    EXPECT_FALSE(pad.IsAnyKeyPush());
}

TEST(VirtualKeyboard, NullDeviceKeepsTheNumbering) {
    CVirtualKeyboard vk;
    CScriptedDevice d;
    EXPECT_EQ(vk.AddDevice(nullptr), 0u);
    EXPECT_EQ(vk.AddDevice(&d), 1u);
    // Device 0 is the empty slot. Its mapping stays silent, while the same key on device 1 fires,
    // which shows that the null device took a number and shifted nothing.
    vk.AddKeyMapping(1, 0, 5);
    vk.AddKeyMapping(2, 1, 5);
    d.Set({5});
    EXPECT_TRUE(vk.Update());
    EXPECT_FALSE(vk.IsKeyPress(1));
    EXPECT_TRUE(vk.IsKeyPress(2));
}

// A reload holds the lock from the clear to the load, so a merge on another
// thread sees the old map or the new one, never an empty one.
TEST(VirtualKeyboard, ReloadUnderTheLockIsNeverSeenHalfBuilt) {
    CVirtualKeyboard vk;
    CScriptedDevice keyboard;
    vk.AddDevice(&keyboard);
    vk.SetDefaultKeyMap();
    // Enter is held from before the thread starts until the end, so action 1 can be missing only
    // if a merge ran with a map that lacked its entry.
    keyboard.Set({0x1C});
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
        while (!stop) {
            // The guard lives for one turn of the loop, so the lock is free between reloads and
            // the merging thread can get in.
            CScopedLock guard(vk.GetKeyMapLock());
            vk.ClearKeyMap();
            vk.SetDefaultKeyMap();
        }
    });
    int missed = 0;
    for (int i = 0; i < 2000; ++i) {
        vk.Update();
        if (!vk.IsKeyPress(1))
            ++missed;
    }
    stop = true;
    reloader.join();
    EXPECT_EQ(missed, 0);
}

// A countdown word whose first read is followed at once by the window
// thread's write of a new pause, before the game thread writes its step.
class CInterruptedCountdown {
public:
    CInterruptedCountdown(std::uint32_t value, std::uint32_t written) : m_value(value), m_written(written) {}
    // The first call returns the old value and then replaces it, as if another thread had written
    // just after the read.
    std::uint32_t load() {
        const std::uint32_t seen = m_value;
        if (!m_wrote) {
            m_wrote = true;
            m_value = m_written;
        }
        return seen;
    }
    void store(std::uint32_t value) { m_value = value; }
    // Follows the rule of std::atomic: on a mismatch the current value is put into expected, so
    // the caller's next try starts from what is really there.
    bool compare_exchange_weak(std::uint32_t& expected, std::uint32_t desired) {
        if (m_value != expected) {
            expected = m_value;
            return false;
        }
        m_value = desired;
        return true;
    }
    std::uint32_t value() const { return m_value; }

private:
    std::uint32_t m_value;
    std::uint32_t m_written;
    bool m_wrote = false;
};

TEST(MergePause, CountsDownAndAPauseSetMeanwhileIsKept) {
    std::atomic<std::uint32_t> countdown{2};
    EXPECT_TRUE(TakeMergePauseFrame(countdown));
    EXPECT_TRUE(TakeMergePauseFrame(countdown));
    // A countdown at 0 stays there. Taking one more off the unsigned word would wrap it round to a
    // huge pause.
    EXPECT_FALSE(TakeMergePauseFrame(countdown));
    EXPECT_EQ(countdown.load(), 0u);

    // The last frame of one pause meets an accelerator that sets a new one:
    // the new pause's two frames are this one and the next.
    CInterruptedCountdown interrupted(1, 2);
    EXPECT_TRUE(TakeMergePauseFrame(interrupted));
    EXPECT_EQ(interrupted.value(), 1u);
    EXPECT_TRUE(TakeMergePauseFrame(interrupted));
    EXPECT_FALSE(TakeMergePauseFrame(interrupted));
}

} // namespace
