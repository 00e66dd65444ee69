// CSoundSource: interface query, output format storage and the sink slots.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sound/source/sound_source.h"

namespace {

// Checks CSoundSource with two doubles: a heap-made source whose Close deletes it, and a
// stack-made sink that records what it is asked and handed. Each test makes a source, attaches
// sinks or sets formats, then judges it by return codes, reference counts and the sink's fields. A
// sink starts with one reference of its own, so a count of 2 means that a slot holds it. Slot 0 is
// for notifications alone, while a nonzero slot also receives data. The last Release ends in
// Close, so the source pointer is dead afterwards.
class TestSource : public CSoundSource {
public:
    explicit TestSource(bool* closed = nullptr) : m_closed(closed) {}
    // The flag is written before the delete, because m_closed is gone with the object. The source
    // therefore has to come from new.
    void Close() override {
        if (m_closed != nullptr)
            *m_closed = true;
        delete this;
    }
    std::uint32_t Play(std::uint32_t) override { return 1; }
    std::uint32_t Stop() override { return 1; }
    std::uint32_t IsPlaying() override { return 0; }
    void Pause() override {}
    std::uint32_t Seek(std::uint32_t) override { return 1; }
    std::uint32_t GetLength() override { return 0; }
    std::uint32_t SetPan(std::int32_t) override { return 1; }
    std::uint32_t SetVolume(std::uint32_t) override { return 1; }

private:
    // Borrowed and may be null. When set, the bool must outlive the source, since Close writes
    // through it.
    bool* m_closed;
};

class TestSink : public ISoundSink {
public:
    explicit TestSink(std::uint32_t accept = 1) : accept(accept) {}
    // Sinks in these tests are stack objects, so this records the call instead of deleting.
    std::int32_t Destroy() override {
        destroyed = true;
        return 1; // owned by the test
    }
    void OnNotify() override { ++notified; }
    // Stores the question before answering, so a refusing sink also shows what it was asked.
    std::uint32_t OnFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) override {
        askedRate = rate;
        askedChannels = channels;
        askedBits = bits;
        return accept;
    }
    // Keeps the address, not the bytes, so a test can tell which buffer the sink was shown.
    void OnData(const void* pcm, std::uint32_t frames) override {
        lastData = pcm;
        framesSeen.push_back(frames);
    }

    std::uint32_t accept;
    bool destroyed = false;
    int notified = 0;
    std::uint32_t askedRate = 0, askedChannels = 0, askedBits = 0;
    const void* lastData = nullptr;
    // One entry per OnData call: the size counts calls, the values are frames.
    std::vector<std::uint32_t> framesSeen;
};

WAVEFORMATEX Stereo16() {
    return MakePcmFormat(2, 44100, 16);
}

TEST(SoundSource, QueryInterfaceAnswersTheSourceIdAndPassesOthersOn) {
    bool closed = false;
    // Reference count through the test: 1 when made, 2 after the first query, 3 after the Any
    // query; the two failing queries add nothing.
    auto* source = new TestSource(&closed);
    void* out = nullptr;
    EXPECT_EQ(source->QueryInterface(SoundInterfaceId::SoundSource, &out), S_OK);
    EXPECT_EQ(out, source);
    EXPECT_EQ(source->GetRefCount(), 2);
    EXPECT_EQ(source->QueryInterface(SoundInterfaceId::SoundSource, nullptr), E_POINTER);
    EXPECT_EQ(source->QueryInterface(InterfaceId::Any, &out), S_OK);
    EXPECT_EQ(source->QueryInterface(SoundInterfaceId::SoundBuffer, &out), E_NOINTERFACE);
    EXPECT_EQ(source->Release(), 2);
    EXPECT_EQ(source->Release(), 1);
    EXPECT_FALSE(closed);
    // The last release ends the sound through Close.
    EXPECT_EQ(source->Release(), 0);
    EXPECT_TRUE(closed);
}

TEST(SoundSource, FormatKeepsItsExtraBytesInlineOrOnTheHeap) {
    auto* source = new TestSource;
    // With the 18-byte header, 46 and 47 extra bytes give totals of 64 and 65. One source takes
    // all four sizes in turn, so each format also replaces the one before.
    for (std::uint16_t extra : {0, 46, 47, 300}) {
        WAVEFORMATEX f = Stereo16();
        f.cbSize = extra;
        std::vector<std::uint8_t> bytes(extra);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
        source->SetFormat(&f, bytes.data());
        ASSERT_EQ(source->GetFormatSize(), 18u + extra);
        EXPECT_TRUE(SameWaveFormat(source->GetFormat(), f));
        EXPECT_EQ(source->GetBlockAlign(), 4u);
        // The extra bytes follow directly behind the 18-byte header.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), source->GetFormatBytes() + 18)) << extra;
    }
    source->Release();
}

TEST(SoundSource, AttachAsksTheFormatAndARefusalKeepsTheOldSink) {
    auto* source = new TestSource;
    WAVEFORMATEX f = MakePcmFormat(1, 22050, 8);
    source->SetFormat(&f);
    TestSink first, refusing(0);
    EXPECT_EQ(source->AttachSink(&first, 1), 1u);
    EXPECT_EQ(first.askedRate, 22050u);
    EXPECT_EQ(first.askedChannels, 1u);
    EXPECT_EQ(first.askedBits, 8u);
    EXPECT_EQ(first.GetRefCount(), 2);

    // The refused sink must not keep a reference, and the slot must still hold the first one,
    // which the lock below proves.
    EXPECT_EQ(source->AttachSink(&refusing, 1), 0u);
    EXPECT_EQ(refusing.GetRefCount(), 1);
    ISoundSink* held = nullptr;
    ASSERT_EQ(source->LockSink(&held, 1), 1u);
    EXPECT_EQ(held, &first);
    // A mismatched unlock fails without ending the lock, so the matching one still succeeds.
    EXPECT_EQ(source->UnlockSink(&refusing, 1), 0u); // not the sink in the slot
    EXPECT_EQ(source->UnlockSink(&first, 1), 1u);

    // Replacing releases the old sink.
    TestSink second;
    EXPECT_EQ(source->AttachSink(&second, 1), 1u);
    EXPECT_EQ(first.GetRefCount(), 1);
    EXPECT_EQ(source->DetachSinks(), 1u);
    EXPECT_EQ(second.GetRefCount(), 1);
    source->Release();
}

TEST(SoundSource, EmptySlotsDetachNotifyAndLockToNothing) {
    auto* source = new TestSource;
    EXPECT_EQ(source->DetachSinks(), 1u);
    EXPECT_EQ(source->NotifySinks(), 1u);
    // A bogus non-null start value; it must not be dereferenced, and the return codes decide.
    ISoundSink* held = reinterpret_cast<ISoundSink*>(1);
    EXPECT_EQ(source->LockSink(&held, 0), 0u);
    EXPECT_EQ(source->LockSink(&held, 1), 0u);
    EXPECT_EQ(source->LockSink(nullptr, 1), 0u);
    EXPECT_EQ(source->UnlockSink(nullptr, 1), 0u);
    EXPECT_EQ(source->AttachSink(nullptr, 1), 0u);
    // No lock was left held: another thread can take the slot.
    TestSink sink;
    // A second thread is needed because a re-entrant lock would let this thread through. A lock
    // left behind would hang the join.
    std::thread([&] { EXPECT_EQ(source->AttachSink(&sink, 0), 1u); }).join();
    source->Release(); // the destructor releases the sink
    EXPECT_EQ(sink.GetRefCount(), 1);
}

TEST(SoundSource, NotifyReachesBothSlotsAndDataGoesToTheDataSinkOnly) {
    auto* source = new TestSource;
    WAVEFORMATEX f = Stereo16();
    source->SetFormat(&f);
    TestSink data, notify;
    // Slot 7 acts as the data slot, as the frames counted below show.
    ASSERT_EQ(source->AttachSink(&data, 7), 1u);
    ASSERT_EQ(source->AttachSink(&notify, 0), 1u);
    EXPECT_EQ(source->NotifySinks(), 1u);
    EXPECT_EQ(data.notified, 1);
    EXPECT_EQ(notify.notified, 1);

    std::vector<std::uint8_t> from(400), to(400);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<std::uint8_t>(i);
    // 400 bytes at 4 bytes per stereo 16-bit frame make 100 frames. The sink is shown the source
    // buffer, not the copy.
    EXPECT_EQ(source->WriteAndTap(to.data(), from.data(), 402 - 2), to.data());
    EXPECT_EQ(to, from);
    ASSERT_EQ(data.framesSeen.size(), 1u);
    EXPECT_EQ(data.framesSeen[0], 100u);
    EXPECT_EQ(data.lastData, from.data());
    EXPECT_TRUE(notify.framesSeen.empty());

    EXPECT_EQ(source->DetachSinks(), 1u);
    // Without a sink the copy still runs, but no further OnData call arrives.
    source->WriteAndTap(to.data(), from.data(), 4);
    EXPECT_EQ(data.framesSeen.size(), 1u);
    source->Release();
}

TEST(SoundSource, LockedSinkHoldsOffOtherThreads) {
    auto* source = new TestSource;
    WAVEFORMATEX f = Stereo16();
    source->SetFormat(&f);
    TestSink sink, other;
    ASSERT_EQ(source->AttachSink(&sink, 1), 1u);
    ISoundSink* held = nullptr;
    ASSERT_EQ(source->LockSink(&held, 1), 1u);
    std::thread unlocker([&] { EXPECT_EQ(source->UnlockSink(&sink, 1), 0u); }); // not its lock
    unlocker.join();
    bool replaced = false;
    // AttachSink waits here until the main thread unlocks, so the unlock must come before the
    // join. The plain bool is read after the join, which orders the two threads.
    std::thread replacer([&] {
        source->AttachSink(&other, 1);
        replaced = true;
    });
    // Gives the replacer a chance to reach the lock. The next check holds whether or not it got
    // there.
    std::this_thread::yield();
    EXPECT_EQ(sink.GetRefCount(), 2); // still held while locked
    EXPECT_EQ(source->UnlockSink(held, 1), 1u);
    replacer.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(sink.GetRefCount(), 1);
    source->Release();
    EXPECT_EQ(other.GetRefCount(), 1);
}

} // namespace
