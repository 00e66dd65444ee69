/*
 * Drives the buffered byte stream through callbacks backed by memory, so a test can script the
 * input and then inspect what reached the other side. Bytes go in or come out one at a time, or in
 * bulk or as little-endian integers, while the memory object records call counts, request sizes,
 * written pieces and end marks. Comparing those records with the stream's own totals and failed
 * flag shows when the buffer is refilled or handed over. Several tests end a scope on purpose,
 * because destroying the stream can itself write.
 */
#include "crypto/compress/byte_stream.h"

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "tests/crypto/compress/test_io.h"

using compress_test::Bytes;
using compress_test::MemoryIo;

namespace {

// The member order matters: io is declared first, so it is destroyed last and still exists when
// the stream's destructor writes waiting bytes through context.
struct StreamOver {
    MemoryIo io;
    CBufferedByteStream stream;
    StreamOver() {
        stream.context = &io;
        stream.read = &MemoryIo::Read;
        stream.write = &MemoryIo::Write;
    }
};

TEST(BufferedByteStream, InputLimitShortensTheRequestAndEndsTheInput) {
    StreamOver s;
    s.io.input = Bytes(100, 7);
    s.stream.SetInputLimit(5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.stream.ReadByte(), 7);
    // Stops the test here if no request was recorded, since the next line indexes the first one.
    ASSERT_EQ(s.io.requests.size(), 1u);
    EXPECT_EQ(s.io.requests[0], 5u);
    EXPECT_THROW(s.stream.ReadByte(), CMemoryBufferException);
    EXPECT_EQ(s.io.readCalls, 1); // a request of 0 bytes is never made
    EXPECT_EQ(s.stream.Failed(), 0u);
}

TEST(BufferedByteStream, ShortReadsAreHandedOutThenRequestedAgain) {
    StreamOver s;
    s.io.input = {1, 2, 3, 4, 5};
    s.io.maxChunk = 3;
    EXPECT_EQ(s.stream.ReadByte(), 1);
    EXPECT_EQ(s.stream.ReadByte(), 2);
    EXPECT_EQ(s.stream.ReadByte(), 3);
    EXPECT_EQ(s.io.readCalls, 1);
    EXPECT_EQ(s.io.requests[0], 65536u);
    EXPECT_EQ(s.stream.ReadByte(), 4);
    EXPECT_EQ(s.io.readCalls, 2);
    // The total counts bytes received from the callback, not bytes handed out: the second read
    // brought 4 and 5, but only 4 was taken.
    EXPECT_EQ(s.stream.TotalRead(), 5u);
}

TEST(BufferedByteStream, EmptySuccessfulReadEndsTheInput) {
    StreamOver s;
    EXPECT_THROW(s.stream.ReadByte(), CMemoryBufferException);
    EXPECT_EQ(s.stream.Failed(), 0u);
}

TEST(BufferedByteStream, FailingReadSetsTheFailedFlag) {
    CBufferedByteStream stream;
    stream.read = &compress_test::FailingRead;
    try {
        stream.ReadByte();
        FAIL() << "no exception";
    } catch (const CMemoryBufferException& e) {
        EXPECT_EQ(e.GetCode(), 0xFFFFFFFFu);
        EXPECT_EQ(e.GetSubCode(), 0u);
        EXPECT_EQ(e.GetMessage()[0], u'\0');
    }
    EXPECT_EQ(stream.Failed(), 1u);
}

TEST(BufferedByteStream, FullBufferIsHandedOverOnlyWhenMoreArrivesOrAtFinish) {
    StreamOver s;
    for (int i = 0; i < 65536; ++i)
        s.stream.WriteByte(static_cast<std::uint8_t>(i));
    EXPECT_EQ(s.io.writeCalls, 0);
    s.stream.FinishOutput();
    ASSERT_EQ(s.io.pieces.size(), 1u);
    EXPECT_EQ(s.io.pieces[0], 65536u);
    EXPECT_EQ(s.io.endMarks, 1);
    // One call carries the 65536 bytes and a second one the end mark.
    EXPECT_EQ(s.io.writeCalls, 2);

    StreamOver t;
    for (int i = 0; i < 65537; ++i)
        t.stream.WriteByte(1);
    // Byte 65537 forces the full buffer out and then waits itself, so the total written stays at
    // 65536.
    EXPECT_EQ(t.io.writeCalls, 1);
    EXPECT_EQ(t.stream.TotalWritten(), 65536u);
}

TEST(BufferedByteStream, LittleEndianIntegers) {
    StreamOver s;
    s.io.input = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(s.stream.ReadU16(), 0x1234);
    EXPECT_EQ(s.stream.ReadU32(), 0x12345678u);
    s.stream.WriteU32(0x12345678u);
    s.stream.WriteU16(0xABCD);
    s.stream.FinishOutput();
    EXPECT_EQ(s.io.output, (Bytes{0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}));
}

TEST(BufferedByteStream, FinishWithNothingWaitingStillSendsTheEndMark) {
    StreamOver s;
    s.stream.FinishOutput();
    EXPECT_EQ(s.io.writeCalls, 1);
    EXPECT_EQ(s.io.endMarks, 1);
}

TEST(BufferedByteStream, ReleaseWritesWaitingBytesUnlessAFailureWasRecorded) {
    MemoryIo io;
    {
        // The inner scope runs the destructor before the checks, with no call to FinishOutput, so
        // the byte arrives without an end mark.
        CBufferedByteStream stream;
        stream.context = &io;
        stream.write = &MemoryIo::Write;
        stream.WriteByte(9);
    }
    EXPECT_EQ(io.output, Bytes{9});
    EXPECT_EQ(io.endMarks, 0);

    MemoryIo failed;
    {
        CBufferedByteStream stream;
        stream.context = &failed;
        stream.read = &compress_test::FailingRead;
        stream.write = &MemoryIo::Write;
        stream.WriteByte(9);
        // The failed read is recorded in the stream, and its destructor then drops the waiting 9
        // instead of writing it.
        EXPECT_THROW(stream.ReadByte(), CMemoryBufferException);
    }
    EXPECT_EQ(failed.writeCalls, 0);
}

TEST(BufferedByteStream, ReleaseRaisesWhenItsWriteFailsUnlessAnotherExceptionUnwinds) {
    MemoryIo io;
    io.failWriteAfter = 0;
    auto release = [&] {
        CBufferedByteStream stream;
        stream.context = &io;
        stream.write = &MemoryIo::Write;
        stream.WriteByte(1);
    };
    EXPECT_THROW(release(), CMemoryBufferException);

    auto unwinding = [&] {
        CBufferedByteStream stream;
        stream.context = &io;
        stream.write = &MemoryIo::Write;
        stream.WriteByte(1);
        // A second exception leaving the destructor during unwinding would terminate the program,
        // so the int must arrive unchanged although the write fails again.
        throw 42;
    };
    EXPECT_THROW(unwinding(), int);
}

TEST(BufferedByteStream, WriteBytesMatchesSingleWrites) {
    StreamOver a;
    StreamOver b;
    const Bytes data = compress_test::RandomBytes(200000, 3);
    for (auto c : data)
        a.stream.WriteByte(c);
    // The first 100 bytes leave the buffer partly filled, so the long write has to top it up
    // before it goes on. Equal pieces prove that both ways cut the output at the same places.
    b.stream.WriteBytes(data.data(), 100);
    b.stream.WriteBytes(data.data() + 100, data.size() - 100);
    a.stream.FinishOutput();
    b.stream.FinishOutput();
    EXPECT_EQ(a.io.output, data);
    EXPECT_EQ(b.io.output, data);
    EXPECT_EQ(a.io.pieces, b.io.pieces);
}

} // namespace
