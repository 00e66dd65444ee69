/*
 * Checks CDiskFile on real files in a temporary folder and on entries inside pack files. A plain
 * file opened for reading is held in memory below 65536 bytes and read through its handle from
 * there on, while writing has a mode of its own; many tests pin the mode first, because seeking
 * and reading differ between them. TempDir makes the raw files, Pack makes the packs, and results
 * are compared byte for byte. The file source policy is global state, so the fixture restores it
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/file/disk_file.h"
#include "files/pack/pack_archive.h"
#include "platform/os/file.h"
#include "tests/files/temp_dir.h"
#include "tools/pack/pack_writer.h"

namespace {

using files_test::B;
using files_test::Bytes;
using files_test::Pattern;
using files_test::TempDir;
namespace os = platform::os;

constexpr std::uint32_t kRead = os::kGenericRead;
constexpr std::uint32_t kWrite = os::kGenericWrite;

class DiskFileTest : public ::testing::Test {
protected:
    // Runs even when an assertion ended the test early, so a policy set by one test cannot leak
    // into the next.
    ~DiskFileTest() override { SetFileSourcePolicy(2); }
    TempDir dir;

    // Returns void because a failed ASSERT leaves the function without a value. It leaves only
    // this helper: the calling test goes on and fails at its next step.
    void Pack(const std::string& name, std::vector<pack_tool::PackEntryInput> entries) {
        std::string error;
        ASSERT_TRUE(pack_tool::WritePack(dir.Sys(name), std::move(entries), {}, error)) << error;
    }
    static pack_tool::PackEntryInput Entry(const std::string& name, const Bytes& data, std::uint32_t method = 0) {
        pack_tool::PackEntryInput e;
        e.name = name;
        e.data = data;
        e.method = method;
        return e;
    }
    // Reads from the current position. At the end Read still returns true with a count of 0, so
    // the count must end the loop. A failing read ends it too and shows up as missing bytes in the
    // comparison.
    static Bytes ReadAll(CDiskFile& f) {
        Bytes out;
        std::uint8_t buf[4096];
        std::uint32_t got = 0;
        while (f.Read(buf, sizeof buf, &got) && got > 0)
            out.insert(out.end(), buf, buf + got);
        return out;
    }
};

TEST_F(DiskFileTest, OpenModesBySize) {
    // The two sizes sit on either side of the limit: 65535 is the last that goes into memory,
    // 65536 the first that stays on the handle.
    dir.Write("small.bin", Pattern(65535, 1));
    dir.Write("large.bin", Pattern(65536, 2));
    CDiskFile small(dir.Engine("small.bin").c_str(), kRead, 1, os::kOpenExisting);
    EXPECT_EQ(small.GetMode(), DISK_FILE_MEMORY);
    EXPECT_EQ(ReadAll(small), Pattern(65535, 1));
    CDiskFile large(dir.Engine("large.bin").c_str(), kRead, 1, os::kOpenExisting);
    EXPECT_EQ(large.GetMode(), DISK_FILE_HANDLE);
    EXPECT_EQ(ReadAll(large), Pattern(65536, 2));
    EXPECT_TRUE(large.IsEndOfFile());
    EXPECT_TRUE(large.LoadIntoMemory());
    EXPECT_EQ(large.GetMode(), DISK_FILE_MEMORY);
    // The first pass left the position at the end, so the second starts from 0 to prove that the
    // bytes in memory are the same.
    EXPECT_TRUE(large.Seek(0, nullptr, 0));
    EXPECT_EQ(ReadAll(large), Pattern(65536, 2));

    CDiskFile none;
    // No access bit at all is refused, although the file exists.
    EXPECT_FALSE(none.Open(dir.Engine("small.bin").c_str(), 0, 1, os::kOpenExisting));
    EXPECT_FALSE(none.IsOpen());
    EXPECT_FALSE(none.Open(nullptr, kRead, 1, os::kOpenExisting));
    std::uint64_t size = 0;
    EXPECT_FALSE(none.GetSize64(&size));
    // Starts at 7 to show that a failed read sets the count to 0 and does not leave the caller's
    // old value.
    std::uint32_t got = 7;
    EXPECT_FALSE(none.Read(&size, 1, &got));
    EXPECT_EQ(got, 0u);
}

TEST_F(DiskFileTest, ReadOnlyOpenPassesOnlyTheReadBit) {
    dir.Write("ro.txt", "abc");
    std::filesystem::permissions(dir.Sys("ro.txt"), std::filesystem::perms::owner_read);
    CDiskFile f;
    // Write access would be refused on a read-only file; the read bit alone is used.
    EXPECT_TRUE(f.Open(dir.Engine("ro.txt").c_str(), kRead | 0x20000000u, 1, os::kOpenExisting));
    EXPECT_EQ(f.GetMode(), DISK_FILE_MEMORY);
}

TEST_F(DiskFileTest, WriteSeekAndSizes) {
    const std::u16string p = dir.Engine("w.bin");
    CDiskFile f(p.c_str(), kWrite | kRead, 0, os::kCreateAlways);
    ASSERT_EQ(f.GetMode(), DISK_FILE_WRITE);
    std::uint32_t put = 0;
    EXPECT_TRUE(f.Write("abcdef", 6, &put));
    EXPECT_EQ(put, 6u);
    std::uint64_t size = 99;
    EXPECT_TRUE(f.GetSize64(&size));
    EXPECT_EQ(size, 0u); // the size at open
    EXPECT_TRUE(f.IsEndOfFile());
    std::uint64_t at = 0;
    EXPECT_TRUE(f.Seek(2, &at, 0));
    char buf[8] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(f.Read(buf, 8, &got));
    // From position 2 only four of the eight bytes asked for exist. A short read counts as
    // success, so callers must look at the count.
    EXPECT_EQ(std::string(buf, got), "cdef");
    EXPECT_TRUE(f.Seek(3, &at, 0));
    // Cuts at the current position, 3, which leaves "abc".
    EXPECT_TRUE(f.Truncate());
    EXPECT_TRUE(f.Flush());
    // Closed before the file is read back by another route.
    f.Close();
    EXPECT_EQ(dir.Read("w.bin"), Bytes({'a', 'b', 'c'}));

    CDiskFile r(p.c_str(), kRead, 1, os::kOpenExisting);
    // A file opened for reading refuses everything that would change it, including Flush.
    EXPECT_FALSE(r.Write("x", 1, &put));
    EXPECT_FALSE(r.Truncate());
    EXPECT_FALSE(r.Flush());
    std::uint32_t low = 0;
    // Starts at 9 to show that the high half is really written; for a size of 3 it becomes 0.
    std::uint32_t high = 9;
    EXPECT_TRUE(r.GetSize(&low, &high));
    EXPECT_EQ(low, 3u);
    EXPECT_EQ(high, 0u);
    // The low half is required: without it the call fails.
    EXPECT_FALSE(r.GetSize(nullptr, &high));
}

TEST_F(DiskFileTest, SeekingInMemoryAndHandleModes) {
    dir.Write("m.bin", Pattern(100, 3));
    dir.Write("h.bin", Pattern(70000, 4));
    CDiskFile m(dir.Engine("m.bin").c_str(), kRead, 1, os::kOpenExisting);
    std::uint64_t at = 0;
    // Origin 2 counts from the end: 100 - 1 = 99. Origin 0 is the start and 1 the current
    // position.
    EXPECT_TRUE(m.Seek(-1, &at, 2));
    EXPECT_EQ(at, 99u);
    EXPECT_TRUE(m.Seek(1000, &at, 1));
    EXPECT_EQ(at, 100u); // clamped
    // 100 - 1000 lies before the start and is clamped to 0; in memory mode this is no failure.
    EXPECT_TRUE(m.Seek(-1000, &at, 1));
    EXPECT_EQ(at, 0u);
    // Only the origins 0, 1 and 2 exist.
    EXPECT_FALSE(m.Seek(0, &at, 3));
    std::int32_t high = 0;
    EXPECT_EQ(m.SetFilePointer(5, &high, 0), 5u);
    EXPECT_EQ(m.SetFilePointer(-1, nullptr, 2), 99u);

    CDiskFile h(dir.Engine("h.bin").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_EQ(h.GetMode(), DISK_FILE_HANDLE);
    // In handle mode a target before the start fails, where memory mode clamps it.
    EXPECT_FALSE(h.Seek(-1, &at, 0));
    // This value reports failure. It is also the largest 32-bit offset, so Seek tells the two
    // apart more clearly.
    EXPECT_EQ(h.SetFilePointer(-1, nullptr, 0), 0xFFFFFFFFu);
    // Past the end: reading gives nothing rather than wrapping the count.
    EXPECT_TRUE(h.Seek(80000, &at, 0));
    // In handle mode the position may pass the end of the file, here by 10000 bytes, so the read
    // below must cope with it.
    EXPECT_EQ(at, 80000u);
    std::uint8_t b[16];
    std::uint32_t got = 5;
    EXPECT_TRUE(h.Read(b, 16, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(h.IsEndOfFile());
}

TEST_F(DiskFileTest, CopyToAndDelete) {
    // Large enough for handle mode; the copy from memory is tested further down.
    dir.Write("src.bin", Pattern(200000, 5));
    CDiskFile src(dir.Engine("src.bin").c_str(), kRead, 1, os::kOpenExisting);
    CDiskFile dst(dir.Engine("dst.bin").c_str(), kWrite, 0, os::kCreateAlways);
    EXPECT_TRUE(src.Seek(1000, nullptr, 0));
    std::uint64_t readTotal = 0;
    std::uint64_t writtenTotal = 0;
    // A length of -1 means up to the end. The copy starts at the current position, so 200000 -
    // 1000 = 199000 bytes move.
    EXPECT_TRUE(src.CopyTo(&dst, -1, &readTotal, &writtenTotal));
    EXPECT_EQ(readTotal, 199000u);
    EXPECT_EQ(writtenTotal, 199000u);
    EXPECT_TRUE(src.IsEndOfFile());
    dst.Close();
    const Bytes all = Pattern(200000, 5);
    EXPECT_EQ(dir.Read("dst.bin"), Bytes(all.begin() + 1000, all.end()));

    CDiskFile part(dir.Engine("src.bin").c_str(), kRead, 1, os::kOpenExisting);
    // The same file again, now as a source held in memory.
    ASSERT_TRUE(part.LoadIntoMemory());
    CDiskFile dst2(dir.Engine("dst2.bin").c_str(), kWrite, 0, os::kCreateAlways);
    // A limited copy stops after 70000 bytes, and either counter may be null.
    EXPECT_TRUE(part.CopyTo(&dst2, 70000, &readTotal, nullptr));
    EXPECT_EQ(readTotal, 70000u);
    EXPECT_FALSE(dst2.CopyTo(&part, -1, nullptr, nullptr)); // a file being written is no source
    dst2.Close();
    EXPECT_EQ(dir.Read("dst2.bin"), Bytes(all.begin(), all.begin() + 70000));

    // Deleting another path closes this file first.
    EXPECT_TRUE(part.Delete(dir.Engine("dst2.bin").c_str()));
    EXPECT_FALSE(part.IsOpen());
    EXPECT_FALSE(dir.Exists("dst2.bin"));
    // Without a path the file's own is used, and a closed file has none to delete.
    EXPECT_FALSE(part.Delete(nullptr)); // closed now
    // src is still open, so its own file is closed and removed.
    EXPECT_TRUE(src.Delete(nullptr));
    EXPECT_FALSE(dir.Exists("src.bin"));
}

TEST_F(DiskFileTest, ACopyOfAFileThatShrankIsNoCopy) {
    // Must be large enough for handle mode: a small file would already be in memory and would not
    // notice the cut.
    dir.Write("shrinks.bin", Pattern(200000, 7));
    CDiskFile src(dir.Engine("shrinks.bin").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_EQ(src.GetMode(), DISK_FILE_HANDLE);
    // Cut by someone else after the open: the reads come up short.
    std::filesystem::resize_file(dir.Sys("shrinks.bin"), 100000);
    CDiskFile dst(dir.Engine("copy.bin").c_str(), kWrite, 0, os::kCreateAlways);
    std::uint64_t readTotal = 0;
    std::uint64_t writtenTotal = 0;
    // The size was recorded at open as 200000, and only 100000 bytes arrive. The copy reports
    // failure, but both totals still say how far it came.
    EXPECT_FALSE(src.CopyTo(&dst, -1, &readTotal, &writtenTotal));
    EXPECT_EQ(readTotal, 100000u);
    EXPECT_EQ(writtenTotal, 100000u);
}

TEST_F(DiskFileTest, SetBaseOffset) {
    dir.Write("b.bin", "0123456789");
    CDiskFile f(dir.Engine("b.bin").c_str(), kRead, 1, os::kOpenExisting);
    // One past the 10 bytes of the file; the refused offset leaves the file usable.
    EXPECT_FALSE(f.SetBaseOffset(11));
    EXPECT_TRUE(f.SetBaseOffset(4));
    char buf[16] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(f.Read(buf, 16, &got));
    EXPECT_EQ(std::string(buf, got), "456789");
    // A new offset replaces the previous one.
    EXPECT_TRUE(f.SetBaseOffset(2));
    // The earlier read had reached the end, so setting an offset also moves the position to it.
    // With 2 counted from the start of the file, eight bytes are visible.
    EXPECT_TRUE(f.Read(buf, 16, &got));
    EXPECT_EQ(std::string(buf, got), "23456789");
    std::uint64_t size = 0;
    EXPECT_TRUE(f.GetSize64(&size));
    // The size stays that of the whole file, not of the part behind the offset.
    EXPECT_EQ(size, 10u);

    dir.Write("hb.bin", Pattern(70000, 6));
    CDiskFile h(dir.Engine("hb.bin").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_EQ(h.GetMode(), DISK_FILE_HANDLE);
    EXPECT_TRUE(h.SetBaseOffset(69990));
    // If offsets were added up, this one would lie far past the end. As a replacement it leaves
    // 70000 - 69995 = 5 bytes.
    EXPECT_TRUE(h.SetBaseOffset(69995));
    std::uint8_t tail[16];
    EXPECT_TRUE(h.Read(tail, 16, &got));
    EXPECT_EQ(got, 5u);
    const Bytes whole = Pattern(70000, 6);
    EXPECT_EQ(Bytes(tail, tail + 5), Bytes(whole.end() - 5, whole.end()));
    // Bounded by what is visible, not by the size recorded at open.
    CDiskFile out(dir.Engine("tail.bin").c_str(), kWrite, 0, os::kCreateAlways);
    // Going back to a smaller offset works as well, since offsets count from the start of the
    // file.
    EXPECT_TRUE(h.SetBaseOffset(69990));
    std::uint64_t copied = 0;
    EXPECT_TRUE(h.CopyTo(&out, -1, &copied, nullptr));
    EXPECT_EQ(copied, 10u);
}

// The lines must come out in this order, and one more ReadLine after the last must fail.
struct LineCase {
    const char* name;
    Bytes bytes;
    std::vector<std::u16string> lines;
};

// Writes each unit in the chosen byte order, with the matching mark in front if asked: FF FE for
// low byte first, FE FF for high byte first. Characters outside the basic plane pass through as
// their two units.
Bytes Utf16(const std::u16string& s, bool big, bool mark) {
    Bytes out;
    if (mark) {
        out.push_back(big ? 0xFE : 0xFF);
        out.push_back(big ? 0xFF : 0xFE);
    }
    for (char16_t c : s) {
        const std::uint8_t lo = static_cast<std::uint8_t>(c & 0xFF);
        const std::uint8_t hi = static_cast<std::uint8_t>(c >> 8);
        out.push_back(big ? hi : lo);
        out.push_back(big ? lo : hi);
    }
    return out;
}

TEST_F(DiskFileTest, ReadLineInEveryEncoding) {
    // Holds all three line ends, CR LF, CR alone and LF alone, and a last line without any.
    const std::u16string text = u"a\r\nb\rc\nd";
    const std::vector<std::u16string> abcd = {u"a", u"b", u"c", u"d"};
    // Some literals are split after the mark because a hex escape takes in every hex digit that
    // follows: \xBF and a directly after it would be read as one number. In "empty_lines" the LF
    // ends one empty line and the CR LF a second; nothing after it counts as a third.
    const std::vector<LineCase> cases = {
        {"shift_jis", B("a\r\nb\rc\nd"), abcd},
        // 日本 in code page 932, then a half-width katakana.
        {"shift_jis_kanji", B("\x93\xfa\x96\x7b\n\xb1"), {u"日本", u"ｱ"}},
        {"utf8_mark",
         B("\xEF\xBB\xBF"
           "a\r\nb\rc\nd"),
         abcd},
        {"utf8_kanji", B("\xEF\xBB\xBF\xE6\x97\xA5\xF0\x9F\x98\x80x"), {u"日\U0001F600x"}},
        {"utf16le_mark", Utf16(text, false, true), abcd},
        {"utf16be_mark", Utf16(text, true, true), abcd},
        {"utf16le_kanji", Utf16(u"日本\n語", false, true), {u"日本", u"語"}},
        {"empty_lines", B("\n\r\n"), {u"", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("line.txt", c.bytes);
        CDiskFile f(dir.Engine("line.txt").c_str(), kRead, 1, os::kOpenExisting);
        char16_t buf[64];
        for (const auto& expected : c.lines) {
            // The limit does not count the closing zero, so 63 fits a buffer of 64.
            ASSERT_TRUE(f.ReadLine(buf, 63));
            EXPECT_EQ(std::u16string(buf), expected);
        }
        EXPECT_FALSE(f.ReadLine(buf, 63));
        // A failed call also empties the buffer, so the previous line does not stay behind in it.
        EXPECT_EQ(buf[0], 0);
    }
}

TEST_F(DiskFileTest, ReadLineWithoutMarkIsShiftJis) {
    // UTF-8 bytes without a mark are read as code page 932: 0xE6 0x97 is a
    // two-byte character there, so the result differs from the UTF-8 text.
    dir.Write("nomark.txt", B("\xE6\x97\xA5"));
    CDiskFile f(dir.Engine("nomark.txt").c_str(), kRead, 1, os::kOpenExisting);
    char16_t buf[16];
    f.ReadLine(buf, 15);
    EXPECT_NE(std::u16string(buf), u"日");
}

TEST_F(DiskFileTest, ReadLineLimitsStopsAndRefusal) {
    dir.Write("long.txt", "abcdefg\nh");
    CDiskFile f(dir.Engine("long.txt").c_str(), kRead, 1, os::kOpenExisting);
    char16_t buf[8];
    // With a limit of 3 a long line comes in pieces. "g" is shorter than the limit, so its line
    // end is consumed with it and no empty line appears before "h".
    const std::vector<std::u16string> pieces = {u"abc", u"def", u"g", u"h"};
    for (const auto& p : pieces) {
        ASSERT_TRUE(f.ReadLine(buf, 3));
        EXPECT_EQ(std::u16string(buf), p);
    }
    EXPECT_FALSE(f.ReadLine(buf, 3));

    // An invalid UTF-8 lead byte stops reading there for good.
    dir.Write("bad.txt", B("\xEF\xBB\xBF"
                           "ok\n\xC0\x80rest"));
    CDiskFile bad(dir.Engine("bad.txt").c_str(), kRead, 1, os::kOpenExisting);
    EXPECT_TRUE(bad.ReadLine(buf, 7));
    EXPECT_EQ(std::u16string(buf), u"ok");
    EXPECT_FALSE(bad.ReadLine(buf, 7));
    // The second call fails like the first: the position stays at the bad byte, so the text after
    // it is never reached.
    EXPECT_FALSE(bad.ReadLine(buf, 7));

    // A NUL stops and is not consumed.
    dir.Write("nul.txt", B(std::string("ab\0cd", 5)));
    CDiskFile nul(dir.Engine("nul.txt").c_str(), kRead, 1, os::kOpenExisting);
    // The text before the NUL is returned as a line although no line end follows it. The string
    // above has an explicit length because a plain literal would end at that NUL.
    EXPECT_TRUE(nul.ReadLine(buf, 7));
    EXPECT_EQ(std::u16string(buf), u"ab");
    EXPECT_FALSE(nul.ReadLine(buf, 7));

    // A surrogate pair that does not fit waits for the next call.
    dir.Write("pair.txt", B("\xEF\xBB\xBF"
                            "a\xF0\x9F\x98\x80"));
    CDiskFile pair(dir.Engine("pair.txt").c_str(), kRead, 1, os::kOpenExisting);
    // 'a' uses one of the two places and the character after it needs both. Splitting it would
    // leave half a pair in each result.
    EXPECT_TRUE(pair.ReadLine(buf, 2));
    EXPECT_EQ(std::u16string(buf), u"a");
    EXPECT_TRUE(pair.ReadLine(buf, 2));
    EXPECT_EQ(std::u16string(buf), u"\U0001F600");

    // The first call at another position refuses every line.
    CDiskFile moved(dir.Engine("long.txt").c_str(), kRead, 1, os::kOpenExisting);
    // The first ReadLine decides from the position whether the file is read as text. Here it finds
    // 1 and refuses, and going back to 0 later does not change that.
    EXPECT_TRUE(moved.Seek(1, nullptr, 0));
    EXPECT_FALSE(moved.ReadLine(buf, 7));
    EXPECT_TRUE(moved.Seek(0, nullptr, 0));
    EXPECT_FALSE(moved.ReadLine(buf, 7));

    // Large files are brought into memory (mapped) first.
    std::string big(70000, 'x');
    big += "\nend";
    dir.Write("big.txt", big);
    CDiskFile large(dir.Engine("big.txt").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_EQ(large.GetMode(), DISK_FILE_HANDLE);
    // 70000 characters and the closing zero.
    std::vector<char16_t> wide(70001);
    // The text fills the limit exactly, so the line end after it is still unread when the call
    // returns.
    EXPECT_TRUE(large.ReadLine(wide.data(), 70000));
    EXPECT_EQ(large.GetMode(), DISK_FILE_MEMORY);
    EXPECT_TRUE(large.ReadLine(wide.data(), 70000)); // the line end left by the full buffer
    EXPECT_EQ(std::u16string(wide.data()), u"");
    EXPECT_TRUE(large.ReadLine(wide.data(), 70000));
    EXPECT_EQ(std::u16string(wide.data()), u"end");
}

TEST_F(DiskFileTest, WriteFormattedBytes) {
    const std::u16string p = dir.Engine("fmt.txt");
    {
        CDiskFile f(p.c_str(), kWrite, 0, os::kCreateAlways);
        EXPECT_TRUE(f.WriteFormatted(u"x\n"));
        EXPECT_TRUE(f.WriteFormatted(u"%s=%d\r\n", u"n", 42));
        EXPECT_TRUE(f.WriteFormatted(u"y\rz"));
    }
    // One mark at the start of the file, not one per call. A lone LF and a lone CR both become CR
    // LF, while an existing CR LF is not doubled.
    EXPECT_EQ(dir.Read("fmt.txt"), Utf16(u"x\r\nn=42\r\ny\r\nz", false, true));

    // A file positioned elsewhere refuses, and keeps refusing.
    {
        CDiskFile f(p.c_str(), kWrite, 0, os::kOpenExisting);
        // The end of a file that already has text is not 0, so the first formatted write refuses,
        // and the later seek to 0 does not lift that.
        EXPECT_TRUE(f.Seek(0, nullptr, 2));
        EXPECT_FALSE(f.WriteFormatted(u"more"));
        EXPECT_TRUE(f.Seek(0, nullptr, 0));
        EXPECT_FALSE(f.WriteFormatted(u"more"));
    }
    CDiskFile r(p.c_str(), kRead, 1, os::kOpenExisting);
    EXPECT_FALSE(r.WriteFormatted(u"x"));

    // Long text is cut within the buffers rather than overrunning them.
    CDiskFile longFile(dir.Engine("long.txt").c_str(), kWrite, 0, os::kCreateAlways);
    // Each LF becomes two units, so the text grows from 3000 to 6000 units while it is converted.
    const std::u16string lines(3000, u'\n');
    EXPECT_TRUE(longFile.WriteFormatted(u"%s", lines));
    longFile.Close();
    // 2 bytes of mark and 2046 units of 2 bytes make 4094 bytes. The limit applies after the line
    // ends are converted and falls between whole pairs: 2046 / 2 = 1023 line ends.
    EXPECT_EQ(dir.Read("long.txt").size(), 2u + 2u * 2046u);
}

TEST_F(DiskFileTest, FileSourcePolicies) {
    dir.Write("game/data/both.txt", "disk");
    dir.Write("game/data/disk.txt", "disk only");
    // The pack stands for the folder of the same name: game/data.pcf answers for paths under
    // game/data. both.txt has other contents in each place, so the text read tells which source
    // was used.
    Pack("game/data.pcf", {Entry("both.txt", B("pack")), Entry("packed.txt", B("in pack"))});
    struct Case {
        std::uint16_t policy;
        const char* name;
        const char* expected; // null: the open fails
    };
    // Policy 0 uses the disk only and 3 the packs only. With 1 and 2 the disk comes first here and
    // the pack fills in what is missing.
    const Case cases[] = {
        {0, "both.txt", "disk"},     {0, "disk.txt", "disk only"}, {0, "packed.txt", nullptr},
        {1, "both.txt", "disk"},     {1, "disk.txt", "disk only"}, {1, "packed.txt", "in pack"},
        {2, "both.txt", "disk"},     {2, "disk.txt", "disk only"}, {2, "packed.txt", "in pack"},
        {3, "both.txt", "pack"},     {3, "disk.txt", nullptr},     {3, "packed.txt", "in pack"},
        {2, "missing.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.policy) + " " + c.name);
        SetFileSourcePolicy(c.policy);
        CDiskFile f;
        const std::u16string p = dir.Engine(std::string("game/data/") + c.name);
        const bool ok = f.Open(p.c_str(), kRead, 1, os::kOpenExisting);
        ASSERT_EQ(ok, c.expected != nullptr);
        if (ok) {
            const Bytes got = ReadAll(f);
            EXPECT_EQ(std::string(got.begin(), got.end()), c.expected);
            // The path stays the one that was asked for, even when the bytes came out of a pack.
            EXPECT_EQ(std::u16string(f.GetPath()), p);
        }
    }
}

TEST_F(DiskFileTest, FallbackWalksUpToTheRoot) {
    const Bytes big = Pattern(100000, 7);
    Pack("top.pcf", {Entry("a/b/c/deep.bin", B("deep")), Entry("a/b/c/big.bin", big),
                     Entry("a/b/c/z.bin", Pattern(90000, 8), 0x750)});
    // A second pack deeper in the same tree; its entry names are relative to top/a/b.
    Pack("top/a/b.pcf", {Entry("c/near.bin", B("near"))});
    SetFileSourcePolicy(2);
    // The nearer pack, top/a/b.pcf, has no such entry, so the search must go on upwards to
    // top.pcf.
    CDiskFile deep(dir.Engine("top/a/b/c/deep.bin").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_TRUE(deep.IsOpen());
    EXPECT_EQ(ReadAll(deep), B("deep"));
    CDiskFile nearFile(dir.Engine("top/a/b/c/near.bin").c_str(), kRead, 1, os::kOpenExisting);
    EXPECT_EQ(ReadAll(nearFile), B("near"));

    // A stored entry of 64 KiB or more is read in place through the handle.
    CDiskFile large(dir.Engine("top/A/B/C/BIG.BIN").c_str(), kRead, 1, os::kOpenExisting);
    ASSERT_EQ(large.GetMode(), DISK_FILE_HANDLE);
    std::uint64_t size = 0;
    EXPECT_TRUE(large.GetSize64(&size));
    // The size is that of the entry, not of the pack file behind the handle.
    EXPECT_EQ(size, big.size());
    std::uint8_t first[4];
    std::uint32_t got = 0;
    // Positions count from the start of the entry, so 0 is its first byte and not that of the
    // pack.
    EXPECT_TRUE(large.Seek(0, nullptr, 0));
    EXPECT_TRUE(large.Read(first, 4, &got));
    EXPECT_EQ(Bytes(first, first + 4), Bytes(big.begin(), big.begin() + 4));
    EXPECT_TRUE(large.Seek(0, nullptr, 0));
    EXPECT_EQ(ReadAll(large), big); // stops at the entry's end though the pack goes on
    // No seek reaches the pack bytes in front of the entry.
    EXPECT_FALSE(large.Seek(-1, nullptr, 0));
    // The end is the end of the entry too, although other entries share the pack.
    EXPECT_TRUE(large.Seek(-4, nullptr, 2));
    EXPECT_TRUE(large.Read(first, 4, &got));
    EXPECT_EQ(Bytes(first, first + 4), Bytes(big.end() - 4, big.end()));
    // Mapped when all of it is needed; reads the same bytes.
    EXPECT_TRUE(large.LoadIntoMemory());
    EXPECT_TRUE(large.Seek(0, nullptr, 0));
    EXPECT_EQ(ReadAll(large), big);

    CDiskFile coded(dir.Engine("top/a/b/c/z.bin").c_str(), kRead, 1, os::kOpenExisting);
    // Above the limit, yet held in memory: this entry was not stored with method 0, so its bytes
    // in the pack cannot be read in place.
    ASSERT_EQ(coded.GetMode(), DISK_FILE_MEMORY);
    EXPECT_EQ(ReadAll(coded), Pattern(90000, 8));
}

TEST_F(DiskFileTest, OpenInArchiveAndCreateInArchive) {
    Pack("res.pcf", {Entry("img/a.png", B("A")), Entry("img/b.png", Pattern(5000, 9), 0x2A0750)});
    CPackArchive archive;
    const std::u16string packPath = dir.Engine("res.pcf");
    ASSERT_TRUE(archive.Open(packPath.c_str(), true));
    CDiskFile f;
    // The pack's path without its extension acts as the folder: res.pcf holds what is asked for as
    // res/...
    EXPECT_TRUE(f.OpenInArchive(dir.Engine("res/img/b.png").c_str(), &archive));
    EXPECT_EQ(ReadAll(f), Pattern(5000, 9));
    // Both kinds of slash separate folders. The file is still open from the line before, and a new
    // open replaces it.
    EXPECT_TRUE(f.OpenInArchive((dir.Engine("res") + u"/img\\a.png").c_str(), &archive));
    EXPECT_EQ(ReadAll(f), B("A"));
    EXPECT_FALSE(f.OpenInArchive(dir.Engine("other/img/a.png").c_str(), &archive));
    // "resimg" starts with "res", but a separator must follow the folder name; comparing the
    // letters alone would accept it.
    EXPECT_FALSE(f.OpenInArchive(dir.Engine("resimg/a.png").c_str(), &archive));
    EXPECT_FALSE(f.OpenInArchive(dir.Engine("res/img/c.png").c_str(), &archive));
    EXPECT_FALSE(f.OpenInArchive(nullptr, &archive));
    EXPECT_FALSE(f.OpenInArchive(dir.Engine("res/img/a.png").c_str(), nullptr));

    CDiskFile ctor(dir.Engine("res/img/a.png").c_str(), &archive);
    EXPECT_TRUE(ctor.IsOpen());

    // The caller owns the returned file and must delete it.
    IFile* inPack = CDiskFile::CreateInArchive(dir.Engine("res/img/a.png").c_str(), &archive, kRead, 1, 3);
    ASSERT_NE(inPack, nullptr);
    delete inPack;
    dir.Write("res/img/disk.png", "D");
    SetFileSourcePolicy(0);
    // The archive has no such entry, so the call falls back to a normal open, which policy 0
    // limits to the disk.
    IFile* onDisk = CDiskFile::CreateInArchive(dir.Engine("res/img/disk.png").c_str(), &archive, kRead, 1, 3);
    ASSERT_NE(onDisk, nullptr);
    delete onDisk;
    // Found neither in the archive nor on the disk: the result is null and there is nothing to
    // delete.
    EXPECT_EQ(CDiskFile::CreateInArchive(dir.Engine("res/img/none.png").c_str(), &archive, kRead, 1, 3), nullptr);
    EXPECT_EQ(CDiskFile::Create(dir.Engine("res/img/none.png").c_str(), kRead, 1, 3), nullptr);
}

} // namespace
