// The adapters over an IAsyncReader: the IStream one (read, seek, copy,
// stat, clone and the calls it refuses) and the file-callback one (open,
// read, seek, size), each over a test reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "movie/filters/async_reader_file.h"
#include "movie/filters/async_reader_stream.h"
#include "source_filter_test_support.h"

namespace {

using source_filter_test::PatternBytes;
using source_filter_test::TestAsyncReader;

// Collects what is written to it, taking at most `room` bytes in all.
class CollectingStream final : public IStream {
public:
    // Clears the out pointer before refusing, as COM asks of a failed query, so a caller never
    // goes on with a stale pointer.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant because the tests keep this stream as a local variable; a Release that
    // deleted it would free stack memory.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    // A target that runs out of room still returns S_OK and tells the truth only in `written`, so
    // a copy has to look at the count as well as the result. With room 10, a write of 1000 bytes
    // stores 10 and a later one stores 0.
    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        if (fail != S_OK)
            return fail;
        // The subtraction cannot wrap as long as `room` is set before the first write, since no
        // write lets `bytes` grow past it.
        const std::size_t n = std::min<std::size_t>(count, room - bytes.size());
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        *written = static_cast<std::uint32_t>(n);
        return S_OK;
    }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    std::vector<std::uint8_t> bytes;
    std::size_t room = std::numeric_limits<std::size_t>::max();
    // Anything but S_OK is returned by Write before it touches the buffer or the count.
    HRESULT fail = S_OK;
};

// An adapter with one reference, over a 1000-byte test reader.
struct StreamAdapterUnderTest {
    // A new adapter starts with no reference of its own, so AddRef takes the first one, and the
    // Release in the destructor is then the last unless a test keeps another.
    StreamAdapterUnderTest() : reader(PatternBytes(1000)) {
        adapter = new CAsyncReaderStream("Test", nullptr, &reader);
        adapter->AddRef();
    }
    // Runs before the members are destroyed, so the reader is still there when the adapter lets go
    // of it.
    ~StreamAdapterUnderTest() { adapter->Release(); }

    TestAsyncReader reader;
    CAsyncReaderStream* adapter;
};

// The adapter keeps one reference on the reader for as long as it lives: the count is 1 while the
// stream exists and 0 once it is gone.
TEST(AsyncReaderStream, HoldsOneReferenceAndTakesTheLength) {
    TestAsyncReader reader(PatternBytes(1000));
    {
        auto* adapter = new CAsyncReaderStream("Test", nullptr, &reader);
        IStream* stream = nullptr;
        // This query takes the adapter's first reference, so the single Release at the end of the
        // block destroys it and no AddRef is needed.
        ASSERT_EQ(adapter->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), S_OK);
        EXPECT_EQ(reader.refs.load(), 1u);
        EXPECT_EQ(adapter->Size(), 1000);
        void* other = nullptr;
        // The stream does not pass queries on to the reader beneath it, so a caller cannot get
        // around the stream's own position.
        EXPECT_EQ(stream->QueryInterface(IID_IAsyncReader, &other), E_NOINTERFACE);
        stream->Release();
    }
    EXPECT_EQ(reader.refs.load(), 0u);
}

// Each case seeks to `start`, then by `offset` from `origin`, and expects the target cut to
// 0..1000. From 300, a step of -400 would be -100 and gives 0; from the end, 50 more would be 1050
// and gives 1000.
TEST(AsyncReaderStream, SeeksAreClampedToTheData) {
    struct Case {
        std::int64_t start;
        std::int64_t offset;
        std::uint32_t origin;
        HRESULT result;
        std::int64_t position;
    };
    // The extreme offsets catch a sum made without an overflow check: 300 + kMax does not fit in
    // 64 bits, yet must land on 1000, and 300 + kMin must land on 0.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {0, -100, STREAM_SEEK_END, S_OK, 900},    {0, 50, STREAM_SEEK_END, S_OK, 1000},
        {0, 300, STREAM_SEEK_SET, S_OK, 300},     {0, -5, STREAM_SEEK_SET, S_OK, 0},
        {300, 200, STREAM_SEEK_CUR, S_OK, 500},   {300, -400, STREAM_SEEK_CUR, S_OK, 0},
        {300, kMax, STREAM_SEEK_CUR, S_OK, 1000}, {300, kMin, STREAM_SEEK_CUR, S_OK, 0},
        {300, kMin, STREAM_SEEK_END, S_OK, 0},    {300, 10, 3, STG_E_INVALIDFUNCTION, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        StreamAdapterUnderTest t;
        ASSERT_EQ(t.adapter->Seek(c.start, STREAM_SEEK_SET, nullptr), S_OK);
        // Preset to a value no case expects, so a seek that forgets to report its position is
        // caught.
        std::uint64_t position = 12345;
        EXPECT_EQ(t.adapter->Seek(c.offset, c.origin, &position), c.result);
        // Checked for the refused origin 3 too: a failed seek has to leave the position at 300.
        EXPECT_EQ(t.adapter->Position(), c.position);
        if (c.result == S_OK) {
            EXPECT_EQ(position, static_cast<std::uint64_t>(c.position));
        }
    }
}

// A read that runs into the end is cut short and still succeeds, and the position moves by the
// bytes read, not by those asked for.
TEST(AsyncReaderStream, ReadsUpToTheEnd) {
    StreamAdapterUnderTest t;
    const auto all = PatternBytes(1000);
    std::vector<std::uint8_t> buffer(100);
    std::uint32_t read = 0;
    ASSERT_EQ(t.adapter->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(t.adapter->Read(buffer.data(), 100, &read), S_OK);
    EXPECT_EQ(read, 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin() + 10));
    EXPECT_EQ(t.adapter->Position(), 110);

    // 30 before the end is 970, so of the 100 bytes asked for only 30 are left and the position
    // stops at 1000.
    ASSERT_EQ(t.adapter->Seek(-30, STREAM_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(t.adapter->Read(buffer.data(), 100, &read), S_OK);
    EXPECT_EQ(read, 30u);
    EXPECT_EQ(t.adapter->Position(), 1000);
    // At the end a read gives S_OK with a count of 0 and does not reach the reader, which is why
    // the log below holds two calls for three reads.
    ASSERT_EQ(t.adapter->Read(buffer.data(), 100, &read), S_OK);
    EXPECT_EQ(read, 0u);
    // The reader was asked only for what is there.
    ASSERT_EQ(t.reader.calls.size(), 2u);
    EXPECT_EQ(t.reader.calls[1].position, 970);
    EXPECT_EQ(t.reader.calls[1].length, 30);

    EXPECT_EQ(t.adapter->Read(nullptr, 10, &read), STG_E_INVALIDPOINTER);
}

// The reader's own error code comes back unchanged, and the position stays put so that the same
// read can be tried again.
TEST(AsyncReaderStream, AFailingReaderFailsTheRead) {
    StreamAdapterUnderTest t;
    t.reader.failRead = E_FAIL;
    std::vector<std::uint8_t> buffer(10);
    // Starts at 77 to show that a failed read clears the count and does not leave it alone.
    std::uint32_t read = 77;
    EXPECT_EQ(t.adapter->Read(buffer.data(), 10, &read), E_FAIL);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(t.adapter->Position(), 0);
}

// The result depends on what was written: a copy that places at least one byte is S_OK even if it
// falls short, and one that places none is STG_E_MEDIUMFULL.
TEST(AsyncReaderStream, CopyToMovesTheBytesInChunks) {
    struct Case {
        const char* name;
        std::int64_t start;
        std::uint64_t count;
        std::size_t room;
        HRESULT result;
        std::uint64_t read;
        std::uint64_t written;
    };
    // In "short write" all 1000 bytes are read but the target keeps 10, so the two counts differ.
    // "no room" has read 10 bytes before it finds that none were taken, while the other two
    // failing cases read nothing.
    const Case cases[] = {
        {"all", 0, 200000, SIZE_MAX, S_OK, 1000, 1000},
        {"part", 100, 250, SIZE_MAX, S_OK, 250, 250},
        {"short write", 0, 1000, 10, S_OK, 1000, 10},
        {"nothing asked", 0, 0, SIZE_MAX, STG_E_MEDIUMFULL, 0, 0},
        {"at the end", 1000, 10, SIZE_MAX, STG_E_MEDIUMFULL, 0, 0},
        {"no room", 0, 10, 0, STG_E_MEDIUMFULL, 10, 0},
    };
    const auto all = PatternBytes(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamAdapterUnderTest t;
        CollectingStream target;
        target.room = c.room;
        t.adapter->Seek(c.start, STREAM_SEEK_SET, nullptr);
        std::uint64_t read = 99, written = 99;
        EXPECT_EQ(t.adapter->CopyTo(&target, c.count, &read, &written), c.result);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(written, c.written);
        // Compares only what arrived, so the cases that write nothing pass here and rest on the
        // counts above. For a start of 1000 the second range begins at the end of `all`, which is
        // allowed because nothing is read from it.
        EXPECT_TRUE(std::equal(target.bytes.begin(), target.bytes.end(), all.begin() + c.start));
    }
    StreamAdapterUnderTest t;
    CollectingStream failing;
    // An error from the target is handed back as it is, not turned into STG_E_MEDIUMFULL. The call
    // also shows that both count pointers may be null.
    failing.fail = E_ACCESSDENIED;
    EXPECT_EQ(t.adapter->CopyTo(&failing, 10, nullptr, nullptr), E_ACCESSDENIED);
}

// Flags of 0 ask for the name as well, which the adapter refuses with E_INVALIDARG; callers have
// to pass STATFLAG_NONAME.
TEST(AsyncReaderStream, StatGivesTypeSizeAndTimesWithoutAName) {
    StreamAdapterUnderTest t;
    STATSTG stat{};
    EXPECT_EQ(t.adapter->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(t.adapter->Stat(&stat, 0), E_INVALIDARG);
    ASSERT_EQ(t.adapter->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize, 1000u);
    // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const std::uint64_t modified = std::uint64_t{stat.mtime.dwHighDateTime} << 32 | stat.mtime.dwLowDateTime;
    // Some time after 2020-01-01 in 100-ns units since 1601.
    EXPECT_GT(modified, 132223104000000000u);
    // The creation and access times carry the same stamp as the modification time; one half of
    // each is compared.
    EXPECT_EQ(stat.ctime.dwLowDateTime, stat.mtime.dwLowDateTime);
    EXPECT_EQ(stat.atime.dwHighDateTime, stat.mtime.dwHighDateTime);
}

// A clone shares the reader but has its own position, so it adds a second reference to the reader
// and gives it back when released.
TEST(AsyncReaderStream, CloneStartsAtTheSamePositionAndMovesAlone) {
    StreamAdapterUnderTest t;
    t.adapter->Seek(400, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(t.adapter->Clone(nullptr), STG_E_INVALIDPOINTER);
    IStream* copy = nullptr;
    ASSERT_EQ(t.adapter->Clone(&copy), S_OK);
    EXPECT_EQ(t.reader.refs.load(), 2u);
    std::uint64_t position = 0;
    // A seek by 0 from the current place is the way to ask an IStream where it stands.
    copy->Seek(0, STREAM_SEEK_CUR, &position);
    EXPECT_EQ(position, 400u);
    copy->Seek(10, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(t.adapter->Position(), 400);
    copy->Release();
    EXPECT_EQ(t.reader.refs.load(), 1u);
}

// Two kinds of refusal: the calls that would change the data give E_NOTIMPL, the region locks
// STG_E_INVALIDFUNCTION.
TEST(AsyncReaderStream, WritingAndLockingAreRefused) {
    StreamAdapterUnderTest t;
    std::uint32_t written = 0;
    const std::uint8_t byte = 1;
    EXPECT_EQ(t.adapter->Write(&byte, 1, &written), E_NOTIMPL);
    EXPECT_EQ(t.adapter->SetSize(10), E_NOTIMPL);
    EXPECT_EQ(t.adapter->Commit(0), E_NOTIMPL);
    EXPECT_EQ(t.adapter->Revert(), E_NOTIMPL);
    EXPECT_EQ(t.adapter->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(t.adapter->UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
}

// Both the access value and the last argument have to match: changing either one alone makes Open
// return null.
TEST(AsyncReaderFile, OpensOnlyForReadingAnExistingFile) {
    TestAsyncReader reader(PatternBytes(100));
    CAsyncReaderFile file(&reader);
    FileIoCallbacks io{};
    ASSERT_TRUE(GetAsyncReaderFileCallbacks(&io));
    EXPECT_FALSE(GetAsyncReaderFileCallbacks(nullptr));
    // The handle is the file object itself, found again from the path that AsPath made, so opening
    // allocates nothing.
    EXPECT_EQ(io.Open(file.AsPath(), 0x80000000u, 1, 3), &file);
    EXPECT_EQ(io.Open(file.AsPath(), 0x40000000u, 1, 3), nullptr);
    EXPECT_EQ(io.Open(file.AsPath(), 0x80000000u, 1, 2), nullptr);
    // Close succeeds without giving up the reader; that reference belongs to the file object and
    // lasts until its destructor.
    EXPECT_TRUE(io.Close(&file));
    EXPECT_EQ(reader.refs.load(), 1u);
}

// The inner block ends the file object before the last check, which expects its reference on the
// reader to be gone.
TEST(AsyncReaderFile, ReadSeekAndSizeThroughTheCallbacks) {
    TestAsyncReader reader(PatternBytes(1000));
    const auto all = PatternBytes(1000);
    {
        CAsyncReaderFile file(&reader);
        FileIoCallbacks io{};
        GetAsyncReaderFileCallbacks(&io);
        void* handle = io.Open(file.AsPath(), 0x80000000u, 1, 3);
        ASSERT_NE(handle, nullptr);

        std::uint64_t size = 0;
        ASSERT_TRUE(io.SizeOrFlush(handle, &size));
        EXPECT_EQ(size, 1000u);
        EXPECT_FALSE(io.SizeOrFlush(handle, nullptr));

        std::vector<std::uint8_t> buffer(64);
        std::uint32_t done = 0;
        ASSERT_TRUE(io.Transfer(handle, buffer.data(), 64, &done, nullptr));
        EXPECT_EQ(done, 64u);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), all.begin()));

        struct Case {
            std::int64_t offset;
            std::uint32_t origin;
            bool ok;
            std::int64_t position;
        };
        // The cases run on one handle and each starts where the one before it ended, so their
        // order matters: 900, 1000, then 1000 - 2000 cut to 0, 0 + 10 = 10, 5000 cut to 1000, and
        // an unknown origin that leaves 1000.
        const Case seeks[] = {{-100, 2, true, 900}, {50, 2, true, 1000},   {-2000, 1, true, 0},
                              {10, 1, true, 10},    {5000, 0, true, 1000}, {1, 3, false, 1000}};
        for (const Case& c : seeks) {
            SCOPED_TRACE(c.offset);
            std::int64_t position = -1;
            EXPECT_EQ(io.Seek(handle, c.offset, &position, c.origin), c.ok);
            EXPECT_EQ(file.Position(), c.position);
            if (c.ok) {
                EXPECT_EQ(position, c.position);
            }
        }

        // At the end: nothing to read, and that is a failure.
        done = 99;
        // Differs from the stream adapter, whose read at the end succeeds with a count of 0.
        EXPECT_FALSE(io.Transfer(handle, buffer.data(), 64, &done, nullptr));
        EXPECT_EQ(done, 0u);

        // The new position may be left out. From 980 only 20 of the 64 bytes exist, and such a
        // partial read counts as success.
        ASSERT_TRUE(io.Seek(handle, 980, nullptr, 0));
        ASSERT_TRUE(io.Transfer(handle, buffer.data(), 64, &done, nullptr));
        EXPECT_EQ(done, 20u);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20, all.begin() + 980));

        // After a reader error the count is cleared and the position stays at 0.
        reader.failRead = E_FAIL;
        ASSERT_TRUE(io.Seek(handle, 0, nullptr, 0));
        EXPECT_FALSE(io.Transfer(handle, buffer.data(), 64, &done, nullptr));
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(file.Position(), 0);
        EXPECT_TRUE(io.Close(handle));
    }
    EXPECT_EQ(reader.refs.load(), 0u);
}

} // namespace
