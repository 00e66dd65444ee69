/*
 * Checks that a status store writes its registered objects into one byte snapshot and loads them
 * back from it. Counter puts one 32-bit number into the archive and logs its calls, so both the
 * bytes and the call order can be seen, while the two failing classes throw on one side of the
 * round trip. The tests register objects, call Store, change the live values and call Restore to
 * see which bytes return. Snapshots are shared arrays, so pointers and use counts tell sharing
 * from copying.
 */
#include "state/serializer/serializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Saves and loads one number and notes the order it was called in.
class Counter : public ISerializable {
public:
    // Keeps a reference to the log, so the log must outlive the counter.
    Counter(std::vector<std::string>& log, std::string name, std::int32_t value)
        : m_log(log), m_name(std::move(name)), m_value(value) {}
    int Save(IArchive& archive) override {
        m_log.push_back("save " + m_name);
        // Save and Load make the same Serialize call; the archive decides whether the number is
        // written or overwritten.
        archive.Serialize(m_value);
        return 1;
    }
    int Load(IArchive& archive) override {
        m_log.push_back("load " + m_name);
        archive.Serialize(m_value);
        return 1;
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    std::int32_t m_value;
};

class Failing : public ISerializable {
public:
    int Save(IArchive&) override { throw smart_ptr_exception(2); }
    int Load(IArchive&) override { return 1; }
};

TEST(StatusStore, StoresAndRestoresInRegistrationOrder) {
    CSerializer serializer;
    std::vector<std::string> log;
    CStatusStore& store = serializer.GetGlobalStore();
    smart_ptr<Counter> a(new Counter(log, "a", 1));
    smart_ptr<Counter> b(new Counter(log, "b", 2));
    store.Register(a);
    store.Register(b);
    EXPECT_EQ(store.Restore(), 0); // nothing stored yet
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(store.Store(), 1);
    // Two numbers of 4 bytes, low byte first: a fills bytes 0 to 3 and b bytes 4 to 7, hence 1 at
    // index 0 and 2 at index 4.
    EXPECT_EQ(store.GetSnapshot().GetCount(), 8);
    EXPECT_EQ(store.GetSnapshot().At(0), 1);
    EXPECT_EQ(store.GetSnapshot().At(4), 2);
    a->m_value = 10;
    b->m_value = 20;
    ASSERT_EQ(store.Restore(), 1);
    EXPECT_EQ(a->m_value, 1);
    EXPECT_EQ(b->m_value, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"save a", "save b", "load a", "load b"}));
    // The local store is another one.
    EXPECT_NE(&serializer.GetLocalStore(), &store);
    EXPECT_EQ(serializer.GetLocalStore().Store(), 1);
    EXPECT_EQ(serializer.GetLocalStore().GetSnapshot().GetCount(), 0);
    // Released through the returned reference, the store's own snapshot is empty, so Restore
    // answers 0 and a keeps its 5.
    store.GetSnapshot().Release();
    a->m_value = 5;
    EXPECT_EQ(store.Restore(), 0);
    EXPECT_EQ(a->m_value, 5);
}

TEST(StatusStore, SnapshotsAreIndependentAndRestoreSharesWithoutWriting) {
    CStatusStore store;
    std::vector<std::string> log;
    smart_ptr<Counter> a(new Counter(log, "a", 7));
    store.Register(a);
    store.Store();
    smart_ptr<unsigned char> first = store.GetSnapshot();
    a->m_value = 8;
    store.Store();
    EXPECT_NE(first.GetPointer(), store.GetSnapshot().GetPointer());
    EXPECT_EQ(first.At(0), 7);
    EXPECT_EQ(store.GetSnapshot().At(0), 8);

    // Put the first back by sharing, as the event monitor does; restoring reads it in place.
    store.GetSnapshot() = first;
    EXPECT_EQ(first.GetUseCount(), 2u);
    ASSERT_EQ(store.Restore(), 1);
    EXPECT_EQ(a->m_value, 7);
    EXPECT_EQ(first.GetUseCount(), 2u); // the archive let go of it
    EXPECT_EQ(first.GetCount(), 4);
    EXPECT_EQ(first.At(0), 7);
}

TEST(StatusStore, ObjectFailuresPassThroughAndTheNextStoreStartsClean) {
    CStatusStore store;
    std::vector<std::string> log;
    smart_ptr<Counter> a(new Counter(log, "a", 3));
    store.Register(a);
    smart_ptr<ISerializable> failing(new Failing);
    store.Register(failing);
    EXPECT_THROW(store.Store(), smart_ptr_exception);
    EXPECT_TRUE(store.GetSnapshot().IsEmpty());
    // Without the failing object the next snapshot has a's 4 bytes; bytes kept from the broken run
    // would make it 8.
    store.GetObjects().pop_back();
    ASSERT_EQ(store.Store(), 1);
    EXPECT_EQ(store.GetSnapshot().GetCount(), 4);
}

// Reads its number, then fails, as a damaged snapshot makes a reader fail.
class FailingReader : public ISerializable {
public:
    int Save(IArchive& archive) override {
        archive.Serialize(m_value);
        return 1;
    }
    int Load(IArchive& archive) override {
        archive.Serialize(m_value);
        // Thrown after a successful read, so the load breaks off while the archive is still
        // working on the snapshot.
        throw smart_ptr_exception(2);
    }
    std::int32_t m_value = 0;
};

TEST(StatusStore, AFailedRestoreLeavesTheSharedSnapshotOutOfTheNextStore) {
    CStatusStore store;
    smart_ptr<FailingReader> reader(new FailingReader);
    reader->m_value = 11;
    store.Register(reader);
    ASSERT_EQ(store.Store(), 1);
    // Another holder shares the snapshot, as the event monitor's backup does.
    const smart_ptr<unsigned char> backup = store.GetSnapshot();
    // If the archive still held the shared array after this, the next Store could write 22 into
    // the backup's bytes.
    EXPECT_THROW(store.Restore(), smart_ptr_exception);
    reader->m_value = 22;
    ASSERT_EQ(store.Store(), 1);
    EXPECT_EQ(backup.At(0), 11);
    EXPECT_EQ(store.GetSnapshot().At(0), 22);
    EXPECT_NE(backup.GetPointer(), store.GetSnapshot().GetPointer());
}

} // namespace
