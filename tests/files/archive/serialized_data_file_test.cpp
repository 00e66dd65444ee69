/*
 * Checks saving an archive to a file and loading it back. A file holds 16 magic bytes, a 4-byte
 * length and then that many data bytes; kMagic and Header rebuild this by hand, so the expected
 * bytes do not come from the code under test. The failure tests damage a good file, or take away
 * the path or the buffer, and compare the archive before and after, because a failed load must
 * change nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/archive/memory_archive.h"
#include "tests/files/temp_dir.h"

namespace {

using files_test::Bytes;
using files_test::TempDir;

// The closing zero belongs to the 16 bytes, so the length field starts at offset 16 and the data
// at offset 20.
const Bytes kMagic = {'S', 'E', 'R', 'I', 'A', 'L', 'I', 'Z', 'E', 'D', 'A', 'T', 'A', '\r', '\n', 0};

// Shifting puts the low byte first on every host: a length of 40 gives 28 00 00 00 in hex.
Bytes Header(std::uint32_t length) {
    Bytes out = kMagic;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    return out;
}

struct Record : ISerializable {
    std::int32_t number = 0;
    std::u16string text;
    std::vector<std::u16string> words;
    std::uint64_t big = 0;
    int Save(IArchive& a) override {
        a.Serialize(number).Serialize(text).Serialize(words).Serialize(big);
        return 1;
    }
    // Serialize reads or writes according to the archive's mode, so one body serves both
    // directions and the field order cannot drift apart.
    int Load(IArchive& a) override { return Save(a); }
};

// What a failed load must leave alone.
struct ArchiveState {
    // Comparing the address catches a load that swapped in another buffer, even one with equal
    // contents; the copied bytes below catch one that wrote into the old buffer.
    const unsigned char* buffer;
    std::int64_t capacity;
    std::uint32_t position;
    int storing;
    Bytes written;
    bool operator==(const ArchiveState&) const = default;
};

// The bytes are copied up to the position, so a snapshot stays valid when the archive changes
// later.
ArchiveState StateOf(CMemoryArchive& a) {
    const unsigned char* p = a.GetBuffer().GetPointer();
    return {p, a.GetBuffer().GetCount(), a.GetPosition(), a.IsStoring(), Bytes(p, p + a.GetPosition())};
}

class SerializedDataFileTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(SerializedDataFileTest, RoundTripWritesMagicLengthAndData) {
    Record saved;
    saved.number = -7;
    saved.text = u"セーブ";
    saved.words = {u"a", u"", u"long word"};
    saved.big = 0x0102030405060708ull;
    CMemoryArchive out;
    out.Serialize(saved);
    const std::uint32_t length = out.GetPosition();
    ASSERT_EQ(out.SaveToFile(dir.Engine("save.dat").c_str()), 1);

    const Bytes file = dir.Read("save.dat");
    Bytes expected = Header(length);
    const unsigned char* p = out.GetBuffer().GetPointer();
    // Only the bytes up to the position reach the file, not the rest of the 4096-byte buffer.
    expected.insert(expected.end(), p, p + length);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(out.GetPosition(), length); // saving leaves the archive as it was
    EXPECT_TRUE(out.IsStoring());

    CMemoryArchive in;
    ASSERT_EQ(in.LoadFromFile(dir.Engine("save.dat").c_str()), 1);
    EXPECT_FALSE(in.IsStoring());
    EXPECT_EQ(in.GetPosition(), 0u);
    // The buffer is exactly as long as the data, so reading past the record fails and does not
    // find spare capacity.
    EXPECT_EQ(in.GetBuffer().GetCount(), static_cast<std::int64_t>(length));
    Record loaded;
    in.Serialize(loaded);
    EXPECT_EQ(loaded.number, saved.number);
    EXPECT_EQ(loaded.text, saved.text);
    EXPECT_EQ(loaded.words, saved.words);
    EXPECT_EQ(loaded.big, saved.big);
    EXPECT_EQ(in.GetPosition(), length);

    // Saving again replaces the file, also with less data.
    CMemoryArchive small;
    // Two bytes replace a longer file. Had the old file not been cut, its tail would still follow
    // byte 22.
    std::uint16_t v = 0xBEEF;
    small.Serialize(v);
    ASSERT_EQ(small.SaveToFile(dir.Engine("save.dat").c_str()), 1);
    Bytes smallFile = Header(2);
    smallFile.push_back(0xEF);
    smallFile.push_back(0xBE);
    EXPECT_EQ(dir.Read("save.dat"), smallFile);
}

TEST_F(SerializedDataFileTest, EmptyArchiveIsTwentyBytes) {
    CMemoryArchive empty;
    ASSERT_EQ(empty.SaveToFile(dir.Engine("empty.dat").c_str()), 1);
    EXPECT_EQ(dir.Read("empty.dat"), Header(0));
    CMemoryArchive in;
    std::int32_t x = 1;
    // Moves the position to 4 first, so the checks below show that the load really rewinds and
    // switches the mode.
    in.Serialize(x);
    ASSERT_EQ(in.LoadFromFile(dir.Engine("empty.dat").c_str()), 1);
    EXPECT_FALSE(in.IsStoring());
    EXPECT_EQ(in.GetPosition(), 0u);
    EXPECT_EQ(in.GetRemaining(), 0u);
    EXPECT_THROW(in.Serialize(x), smart_ptr_exception);
}

TEST_F(SerializedDataFileTest, FailedLoadsLeaveTheArchiveAsItWas) {
    CMemoryArchive source;
    for (std::uint32_t i = 0; i < 10; ++i)
        source.Serialize(i);
    ASSERT_EQ(source.SaveToFile(dir.Engine("good.dat").c_str()), 1);
    const Bytes good = dir.Read("good.dat");
    // 16 + 4 + 10 * 4 = 60; the loops below rely on this layout.
    ASSERT_EQ(good.size(), 60u);

    std::vector<std::pair<std::string, Bytes>> bad;
    // Every truncation point: inside the magic, the length and the data.
    for (std::size_t n = 0; n < good.size(); ++n)
        bad.emplace_back("cut at " + std::to_string(n), Bytes(good.begin(), good.begin() + static_cast<long>(n)));
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
        Bytes b = good;
        // Flipping one bit changes the byte whatever its value, so each of the 16 positions is
        // proven to be compared.
        b[i] ^= 0x20;
        bad.emplace_back("magic byte " + std::to_string(i), b);
    }
    Bytes huge = good;
    // Byte 19 is the highest byte of the length, which turns 40 into 0xFF000028.
    huge[19] = 0xFF; // a length far past the file
    bad.emplace_back("huge length", huge);

    CMemoryArchive target;
    std::int64_t value = 42;
    target.Serialize(value);
    // Taken once, before all the failures, so a small change left by one of them would show in
    // each later comparison.
    const ArchiveState before = StateOf(target);
    for (const auto& [what, bytes] : bad) {
        dir.Write("bad.dat", bytes);
        EXPECT_EQ(target.LoadFromFile(dir.Engine("bad.dat").c_str()), 0) << what;
        EXPECT_TRUE(StateOf(target) == before) << what;
    }
    EXPECT_EQ(target.LoadFromFile(dir.Engine("missing.dat").c_str()), 0);
    EXPECT_EQ(target.LoadFromFile(nullptr), 0);
    EXPECT_TRUE(StateOf(target) == before);

    // Bytes after the stated data are not read.
    Bytes longer = good;
    longer.push_back(0x99);
    dir.Write("longer.dat", longer);
    ASSERT_EQ(target.LoadFromFile(dir.Engine("longer.dat").c_str()), 1);
    // The length field still says 40, so the extra byte is neither loaded nor an error.
    EXPECT_EQ(target.GetBuffer().GetCount(), 40);
}

TEST_F(SerializedDataFileTest, FailedSavesReportFailure) {
    CMemoryArchive a;
    std::uint32_t v = 5;
    a.Serialize(v);
    // Saving does not create missing folders.
    EXPECT_EQ(a.SaveToFile(dir.Engine("no/such/folder/x.dat").c_str()), 0);
    EXPECT_EQ(a.SaveToFile(nullptr), 0);
    if (std::filesystem::exists("/dev/full")) { // every write fails there as on a full disk
        EXPECT_EQ(a.SaveToFile(u"/dev/full"), 0);
    }
    EXPECT_EQ(a.GetPosition(), 4u);
}

TEST_F(SerializedDataFileTest, AReleasedBufferIsNeitherRefilledNorSaved) {
    // Serves only for comparison after the failed save; nothing loads it.
    dir.Write("kept.dat", Header(2));
    CMemoryArchive a;
    std::uint64_t first = 0x1122334455667788ull;
    a.Serialize(first);
    a.GetBuffer().Release();
    // The written bytes are gone: a further write must not start a fresh
    // buffer behind a gap of uninitialised bytes.
    std::uint32_t more = 5;
    int code = 0;
    try {
        a.Serialize(more);
    } catch (const smart_ptr_exception& e) {
        code = static_cast<int>(e.GetCode());
    }
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(a.GetBuffer().IsEmpty());
    // The position still counts 8 bytes that no longer exist, which is why both writing and saving
    // have to refuse.
    EXPECT_EQ(a.GetPosition(), 8u);
    // Saving fails before the existing file is replaced.
    EXPECT_THROW(a.SaveToFile(dir.Engine("kept.dat").c_str()), smart_ptr_exception);
    EXPECT_EQ(dir.Read("kept.dat"), Header(2));
    // After a reset the archive works again.
    a.Reset();
    a.Serialize(more);
    // 4 and not 12: the reset also dropped the old position.
    EXPECT_EQ(a.GetPosition(), 4u);
}

} // namespace
