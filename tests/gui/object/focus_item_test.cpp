// CFocusItem: the flag and the callbacks run after it is stored, every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gui/object/focus_item.h"

namespace {

// The smallest item that can be created: the overrides give fixed answers, so the focus flag and
// the callbacks come entirely from the base class.
class CTestFocusItem : public CFocusItem {
public:
    std::uint32_t UpdateHover() override { return 1; }
    bool CanFocus() override { return true; }
    bool IsMousePushed() override { return false; }
    bool IsKeyPushed() override { return false; }
};

// Records the item's flag as it stands when the callback runs.
class CRecordingCallback : public IEffectCallback {
public:
    // Holds references, not shares: Invoke may run only while both the item and the log exist.
    CRecordingCallback(CFocusItem& item, std::vector<std::uint32_t>& log) : m_item(item), m_log(log) {}
    void Invoke() override { m_log.push_back(m_item.IsFocused()); }

private:
    CFocusItem& m_item;
    std::vector<std::uint32_t>& m_log;
};

TEST(FocusItem, WithoutCallbacksSetFocusOnlyStoresTheFlag) {
    CTestFocusItem item;
    EXPECT_EQ(item.IsFocused(), 0u);
    EXPECT_EQ(item.SetFocus(1), 1u);
    EXPECT_EQ(item.IsFocused(), 1u);
    // The value is stored as given and not reduced to 1.
    EXPECT_EQ(item.SetFocus(5), 1u);
    EXPECT_EQ(item.IsFocused(), 5u);
    EXPECT_EQ(item.SetFocus(0), 1u);
    EXPECT_EQ(item.IsFocused(), 0u);
}

TEST(FocusItem, CallbacksRunAfterTheFlagIsStoredOnEveryCall) {
    CTestFocusItem item;
    std::vector<std::uint32_t> gained, lost;
    const smart_ptr<IEffectCallback> onGain(new CRecordingCallback(item, gained));
    const smart_ptr<IEffectCallback> onLose(new CRecordingCallback(item, lost));
    EXPECT_EQ(item.SetFocusCallbacks(onGain, onLose), 1u);

    item.SetFocus(0); // losing a focus it does not have still runs
    item.SetFocus(1);
    item.SetFocus(1);
    item.SetFocus(7);
    item.SetFocus(0);
    item.SetFocus(0);
    // Each nonzero call logs its new value and each zero call logs 0. A callback run before the
    // store would have logged the previous flag, starting with 0 here.
    EXPECT_EQ(gained, (std::vector<std::uint32_t>{1, 1, 7}));
    EXPECT_EQ(lost, (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(FocusItem, EitherCallbackMayBeEmpty) {
    CTestFocusItem item;
    std::vector<std::uint32_t> lost;
    // An empty holder must be skipped: SetFocus(1) has nothing to invoke, and only the loss is
    // logged.
    item.SetFocusCallbacks(smart_ptr<IEffectCallback>(),
                           smart_ptr<IEffectCallback>(new CRecordingCallback(item, lost)));
    item.SetFocus(1);
    item.SetFocus(0);
    EXPECT_EQ(lost.size(), 1u);
}

TEST(FocusItem, SetFocusCallbacksReplacesAndTheItemSharesTheCallbacks) {
    CTestFocusItem item;
    std::vector<std::uint32_t> first, second;
    smart_ptr<IEffectCallback> a(new CRecordingCallback(item, first));
    item.SetFocusCallbacks(a, a);
    // One share is the local holder, and the item keeps one for gaining and one for losing the
    // focus.
    EXPECT_EQ(a.GetUseCount(), 3u);
    // Passing what is stored is harmless.
    item.SetFocusCallbacks(a, a);
    EXPECT_EQ(a.GetUseCount(), 3u);
    item.SetFocus(1);

    smart_ptr<IEffectCallback> b(new CRecordingCallback(item, second));
    item.SetFocusCallbacks(b, smart_ptr<IEffectCallback>());
    // Both stored shares were released by the replacement, leaving the local one.
    EXPECT_EQ(a.GetUseCount(), 1u);
    item.SetFocus(1);
    item.SetFocus(0);
    // The first log got its entry before the replacement. The second got one from SetFocus(1),
    // while SetFocus(0) met the empty holder.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}

// Clears the item's callbacks from inside its own Invoke.
class CSelfRemovingCallback : public IEffectCallback {
public:
    CSelfRemovingCallback(CFocusItem& item, int& runs) : m_item(item), m_runs(runs) {}
    void Invoke() override {
        // The item was given a temporary holder, so this call drops the only lasting share of the
        // object that is now running.
        m_item.SetFocusCallbacks(smart_ptr<IEffectCallback>(), smart_ptr<IEffectCallback>());
        ++m_runs; // still alive: SetFocus holds its own share while it runs
    }

private:
    CFocusItem& m_item;
    int& m_runs;
};

TEST(FocusItem, ACallbackMayReplaceTheCallbacksWhileItRuns) {
    CTestFocusItem item;
    int runs = 0;
    item.SetFocusCallbacks(smart_ptr<IEffectCallback>(new CSelfRemovingCallback(item, runs)),
                           smart_ptr<IEffectCallback>());
    item.SetFocus(1);
    item.SetFocus(1);
    // The second SetFocus finds no callback any more, so the count stays at 1.
    EXPECT_EQ(runs, 1);
}

TEST(FocusItem, OffersNoFocusPoint) {
    CTestFocusItem item;
    std::int32_t x = 3, y = 4;
    // The refusal leaves both outputs as the caller set them.
    EXPECT_FALSE(item.GetFocusPoint(&x, &y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

} // namespace
