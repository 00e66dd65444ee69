// The event monitor: raising ended waits, the auto-save flag, save and load,
// the local-status backup and the device listener registration.

#include <gtest/gtest.h>

#include "tests/commands/events/event_test_site.h"

namespace {

using eventtest::CEventTestSite;
using eventtest::CEventTestWorld;

class EventMonitorTest : public ::testing::Test {
protected:
    // The monitor is a local of the test body, so it is destroyed before the fixture's world,
    // which its site refers to.
    std::unique_ptr<CEventMonitor> Make() {
        return std::make_unique<CEventMonitor>(std::make_unique<CEventTestSite>(world));
    }
    CEventTestWorld world;
    int m_saves = 0;
};

// Counts its stores, so the tests see the local status being stored.
class CCountingObject : public ISerializable {
public:
    explicit CCountingObject(int* saves) : m_saves(saves) {}
    int Save(IArchive& archive) override {
        // The count lives in the test and is reached by pointer, because the status store holds
        // the object itself.
        ++*m_saves;
        std::uint32_t v = 1;
        archive.Serialize(v);
        return 1;
    }
    int Load(IArchive&) override { return 1; }

private:
    int* m_saves;
};

TEST_F(EventMonitorTest, WaitsEndInListOrderAndTheStoreFlagIsTakenWhenAdded) {
    auto monitor = Make();
    int saves = 0;
    world.localStatus.Register(smart_ptr<ISerializable>(new CCountingObject(&saves)));
    CEffectRunner* none = nullptr;
    monitor->m_autoSaveMode = AutoSaveMode::EffectWait;
    monitor->AddWaitAllEffects(0, none, 1);
    // Changing the mode between the two adds tells when it is read. Both waits end in the same
    // Update, yet one store follows, so each wait keeps the mode of its own add.
    monitor->m_autoSaveMode = 0;
    monitor->AddWaitAllEffects(0, none, 2);
    // A thread number that names no thread: dropped, the entry still goes.
    monitor->AddWaitTime(9, &world.textWindow, 0);
    monitor->Update();
    EXPECT_TRUE(monitor->GetWaitList().empty());
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(eventtest::EventCount(world.process), 2u);
    // The high half of the parameter is -1 and the low half is the number given to
    // AddWaitAllEffects, here 1.
    EXPECT_TRUE(eventtest::HasEvent(world.process, 8464, 0xFFFFFFFF00000001ull));
}

TEST_F(EventMonitorTest, ASavedMonitorIsOneZeroAndRestoresWithNoWaits) {
    auto monitor = Make();
    // The wait is far too long to end here, so it is still in the list when the monitor is saved.
    monitor->AddWaitTime(0, &world.textWindow, 100000);
    CMemoryArchive archive;
    archive.Reset();
    archive.Serialize(*monitor);
    EXPECT_EQ(archive.GetPosition(), 8u);
    auto restored = Make();
    archive.SetMode(0);
    archive.Serialize(*restored);
    EXPECT_TRUE(restored->GetWaitList().empty());
}

TEST_F(EventMonitorTest, BackupAndRestoreShareOneBuffer) {
    auto monitor = Make();
    EXPECT_EQ(monitor->RestoreLocalStatus(), 0u);
    world.localStatus.Register(smart_ptr<ISerializable>(new CCountingObject(&m_saves)));
    world.localStatus.Store();
    smart_ptr<unsigned char> first = world.localStatus.GetSnapshot();
    ASSERT_FALSE(first.IsEmpty());
    const auto before = first.GetUseCount();
    // The first backup adds one reference to the store's buffer. The second replaces it with the
    // same buffer, so the count stays at before + 1; a copy would have left it at before.
    EXPECT_EQ(monitor->BackupLocalStatus(), 1u);
    EXPECT_EQ(first.GetUseCount(), before + 1);
    EXPECT_EQ(monitor->BackupLocalStatus(), 1u);
    EXPECT_EQ(first.GetUseCount(), before + 1);
    // Emptying the store's pointer makes the restore do real work. The second restore succeeds
    // too, because the backup is kept after use.
    world.localStatus.GetSnapshot().Release();
    EXPECT_EQ(monitor->RestoreLocalStatus(), 1u);
    EXPECT_EQ(monitor->RestoreLocalStatus(), 1u);
    EXPECT_EQ(world.localStatus.GetSnapshot().GetPointer(), first.GetPointer());
    monitor->ResetInput();
    EXPECT_TRUE(monitor->GetBackup().IsEmpty());
}

TEST_F(EventMonitorTest, TheMonitorLeavesTheListenerListWhenItGoes) {
    CDeviceListenerList list(nullptr);
    auto site = std::make_unique<CEventTestSite>(world);
    // The monitor registers while it is being built, so the site must have its list before it is
    // handed over.
    site->listeners = &list;
    auto monitor = std::make_unique<CEventMonitor>(std::move(site));
    EXPECT_EQ(list.GetCount(), 1u);
    monitor.reset();
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(EventMonitorTest, StoreGlobalStatusAndStatusRestoredPostTheirEvents) {
    auto monitor = Make();
    EXPECT_EQ(monitor->StoreGlobalStatus(), 1u);
    EXPECT_EQ(world.globalStores, 1);
    EXPECT_EQ(monitor->RaiseStatusRestored(), 1u);
    EXPECT_TRUE(eventtest::HasEvent(world.process, 274, 0));
    EXPECT_TRUE(eventtest::HasEvent(world.process, 275, 0));
}

TEST_F(EventMonitorTest, ClearingRunsTheConditionsDestructors) {
    auto monitor = Make();
    monitor->AddWaitMovie(0, 3, 0);
    // The movie still plays when the list is cleared, so the wait goes without ending: its movie
    // is released once and no event is posted.
    world.movies.playing[3] = true;
    monitor->ClearWaits();
    EXPECT_TRUE(monitor->GetWaitList().empty());
    EXPECT_EQ(world.movies.releases[3], 1);
    EXPECT_EQ(eventtest::EventCount(world.process), 0u);
}

} // namespace
