/*
 * Builds packs with the pack writer or byte by byte, opens them with CPackArchive and compares
 * what comes out with what went in. Most tests follow one path: write a file into the test's
 * directory, open it with or without the digest check, look an entry up by name, then extract it
 * to memory or ask for a handle placed at its stored bytes. The damage tests change single fields
 * at fixed offsets first, so they depend on the header, record and table layout that HandBuiltPack
 * spells out. The file source policy and the list of problem reports live outside the fixture, so
 * tests that touch them set them again afterwards or start a new list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/debug/problem_report.h"
#include "crypto/hash/sha1.h"
#include "files/file/disk_file.h"
#include "files/pack/pack_archive.h"
#include "files/pack/pack_format.h"
#include "platform/os/file.h"
#include "tests/files/pack_entry.h"
#include "tests/files/temp_dir.h"
#include "tools/pack/pack_writer.h"

namespace {

using files_test::B;
using files_test::Bytes;
using files_test::Entry;
using files_test::Pattern;
using files_test::TempDir;
using pack_tool::PackEntryInput;
using pack_tool::PackWriteOptions;
namespace os = platform::os;

class PackTest : public ::testing::Test {
protected:
    TempDir dir;

    // Returns the engine path that Open takes, while the writer itself is given the system path. A
    // write error is recorded with its text but does not end the test.
    std::u16string Write(const std::string& name, std::vector<PackEntryInput> entries,
                         const PackWriteOptions& options = {}) {
        std::string error;
        EXPECT_TRUE(pack_tool::WritePack(dir.Sys(name), std::move(entries), options, error)) << error;
        return dir.Engine(name);
    }

    // Goes the way a caller would: name to index, index to size, then extraction. The two marker
    // texts tell a failed lookup from a failed extraction, so a test can demand that an entry is
    // found and yet refused. The buffer has 16 bytes more than the entry's size and is cut back to
    // that size before the comparison.
    static Bytes Extract(CPackArchive& a, const char16_t* name) {
        std::uint32_t index = 0;
        std::uint64_t size = 0;
        if (!a.FindEntry(name, &index) || !a.GetEntryInfo(index, nullptr, 0, &size))
            return B("<missing>");
        Bytes out(size + 16);
        if (!a.ExtractToMemory(index, out.data()))
            return B("<failed>");
        out.resize(size);
        return out;
    }

    // Patches bytes of a written file in place.
    void Patch(const std::string& name, std::size_t at, const Bytes& bytes) {
        // Read, change and rewrite the whole file, which keeps its length. The bound is asserted
        // because a patch past the end would write outside the buffer.
        Bytes all = dir.Read(name);
        ASSERT_LE(at + bytes.size(), all.size());
        std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
        dir.Write(name, all);
    }
};

Bytes Le64(std::uint64_t v) {
    Bytes b(8);
    PackStore64(b.data(), v);
    return b;
}
Bytes Le32(std::uint32_t v) {
    Bytes b(4);
    PackStore32(b.data(), v);
    return b;
}

// A pack of two stored entries and a stored table, laid out by hand.
Bytes HandBuiltPack() {
    // Two records of 128 bytes are followed by an 8-byte trailer that repeats the magic, 264 bytes
    // in all. Everything starts as zero, so a field not set below, the method word at 104 among
    // them, stays 0.
    const Bytes first = B("first entry");
    const Bytes second = B("main script");
    Bytes records(2 * 128 + 8, 0);
    // A record holds the name from byte 0, the data offset at 80, the size at 88 and the stored
    // size at 96. Both sizes are equal because the entries are stored. Offsets count from the end
    // of the header, not from the start of the file.
    auto record = [&](std::size_t i, const std::string& name, std::uint64_t offset, const Bytes& data) {
        std::uint8_t* r = records.data() + i * 128;
        std::memcpy(r, name.data(), name.size());
        PackStore64(r + 80, offset);
        PackStore64(r + 88, data.size());
        PackStore64(r + 96, data.size());
    };
    // The records stand in name order, bg before script, which is also the order the writer
    // produces.
    record(0, "bg/title.png", 0, first);
    record(1, "script/main.spt", first.size(), second);
    std::memcpy(records.data() + 256, "PackCode", 8);
    // With 11 bytes in each entry the table starts at data offset 22. The data part is then 22 +
    // 264 = 286 bytes and the whole file 192 + 286 = 478, the value stored at header offset 24.
    const std::uint64_t tableOffset = first.size() + second.size();
    Bytes header(192, 0);
    std::memcpy(header.data(), "PackCode", 8);
    PackStore32(header.data() + 8, 2);
    const std::uint64_t dataSize = tableOffset + records.size();
    PackStore64(header.data() + 16, dataSize);
    PackStore64(header.data() + 24, 192 + dataSize);
    PackStore64(header.data() + 40, tableOffset);
    PackStore64(header.data() + 48, records.size());
    CSHA1 sha;
    sha.Init();
    // The digest covers the 256 bytes of records and leaves out the trailer. It is folded to 16
    // bytes and kept at header offset 96.
    sha.Update(records.data(), 256);
    sha.Final();
    sha.FoldDigest(header.data() + 96, 16);
    Bytes pack = header;
    pack.insert(pack.end(), first.begin(), first.end());
    pack.insert(pack.end(), second.begin(), second.end());
    pack.insert(pack.end(), records.begin(), records.end());
    return pack;
}

TEST_F(PackTest, HandBuiltFixtureAndWriterAgree) {
    dir.Write("hand.pcf", HandBuiltPack());
    CPackArchive a;
    ASSERT_TRUE(a.Open(dir.Engine("hand.pcf").c_str(), true));
    EXPECT_EQ(a.GetEntryCount(), 2u);
    EXPECT_EQ(a.GetBasePath(), dir.Engine("hand"));
    // The start value 9 is no valid index, so the check below shows that FindEntry really wrote 1.
    // The lookup also mixes upper case and a backslash to show that neither matters.
    std::uint32_t index = 9;
    ASSERT_TRUE(a.FindEntry(u"Script\\Main.spt", &index));
    EXPECT_EQ(index, 1u);
    char16_t name[64];
    std::uint64_t size = 0;
    ASSERT_TRUE(a.GetEntryInfo(1, name, 64, &size));
    EXPECT_EQ(std::u16string(name), u"script\\main.spt");
    EXPECT_EQ(size, 11u);
    // A buffer of 4 characters gets three of the name and the terminator; the call still succeeds,
    // so a cut name is not reported as an error.
    ASSERT_TRUE(a.GetEntryInfo(1, name, 4, nullptr));
    EXPECT_EQ(std::u16string(name), u"scr");
    EXPECT_FALSE(a.GetEntryInfo(2, name, 64, &size));
    EXPECT_EQ(Extract(a, u"bg/title.png"), B("first entry"));
    EXPECT_EQ(Extract(a, u"script/main.spt"), B("main script"));
    EXPECT_FALSE(a.FindEntry(u"script/main.sp", nullptr));
    EXPECT_FALSE(a.FindEntry(u"script/main.spt2", nullptr));

    void* handle = nullptr;
    std::uint64_t position = 0;
    ASSERT_TRUE(a.GetStoredEntry(1, &handle, &position));
    // The position counts from the start of the file: 192 bytes of header plus the 11 bytes of the
    // first entry. The handle already stands there and belongs to the caller, who must close it.
    EXPECT_EQ(position, 192u + 11u);
    char buf[11];
    std::uint32_t got = 0;
    EXPECT_TRUE(os::ReadFile(static_cast<os::FileHandle>(handle), buf, 11, &got));
    EXPECT_EQ(std::string(buf, got), "main script");
    os::CloseHandle(static_cast<os::FileHandle>(handle));

    // The writer lays out the same bytes for the same entries.
    PackWriteOptions options;
    options.tableKeyMaterial = {};
    // The entries are passed in reverse name order. The result can equal the hand-made bytes only
    // if the writer sorts them.
    PackEntryInput e1 = Entry("script/main.spt", B("main script"));
    PackEntryInput e2 = Entry("bg/title.png", B("first entry"));
    e1.hasKey = e2.hasKey = true;
    const pack_tool::PackBuildResult built = pack_tool::BuildPack({e1, e2}, options);
    ASSERT_EQ(built.files.size(), 1u);
    EXPECT_EQ(built.files[0], HandBuiltPack());

    // After Reset the archive knows no entries, so both lookup and extraction must fail although
    // the file on disk is unchanged.
    EXPECT_TRUE(a.Reset());
    EXPECT_FALSE(a.FindEntry(u"bg/title.png", nullptr));
    EXPECT_FALSE(a.ExtractToMemory(0, buf));
}

TEST(PackMethod, BlockSizesAndWindowBits) {
    struct Case {
        std::uint32_t method;
        std::uint64_t transform, entropy;
        std::uint32_t bits;
    };
    // A zero means that the part is absent or that its code is not accepted. In 0x7001 the lowest
    // digit 1 gives the transform block 0x20000 and the top digit 7 the entropy block 0x40000.
    // 0x7700 fills both entropy digits at once and so gets no size, and window digits 5 and 6 give
    // 14 and 15 bits while 7 gives none.
    const Case cases[] = {
        {0x50, 0, 0, 14},
        {0x750, 0, 0x40000, 14},
        {0x7001, 0x20000, 0x40000, 0},
        {0x7700, 0, 0, 0},
        {0x10A, 0x400000, 0x8000, 0},
        {0xB000, 0, 0x100000, 0},
        {0x0C0B, 0, 0, 0},
        {0x70, 0, 0, 0},
        {0x60, 0, 0, 15},
    };
    for (const auto& c : cases) {
        const PackMethodSizes s = CPackArchive::DecodeMethod(c.method);
        EXPECT_EQ(s.transformBlockSize, c.transform) << std::hex << c.method;
        EXPECT_EQ(s.entropyBlockSize, c.entropy) << std::hex << c.method;
        EXPECT_EQ(s.windowBits, c.bits) << std::hex << c.method;
    }
}

TEST_F(PackTest, EveryMethodCipherAndMode) {
    const std::uint32_t compressions[] = {0, 0x50, 0x60, 0x750, 0x7050, 0x7001, 0x3002, 0x110, 0x3000, 0x500};
    const std::uint32_t ciphers[] = {0, 0x10000, 0x20000, 0x30000, 0x50000, 0x60000, 0x80000, 0xA0000};
    const std::uint32_t modes[] = {0x100000, 0x200000, 0x300000, 0x400000, 0x1000000, 0x2000000};
    std::vector<std::uint32_t> methods;
    for (std::uint32_t c : compressions)
        methods.push_back(c);
    // Cipher 0 is skipped because a mode without a cipher is a method word the writer refuses. The
    // other seven ciphers with six modes each give 42 words, which with the ten plain ones and the
    // two added below makes 54.
    for (std::uint32_t cipher : ciphers)
        for (std::uint32_t mode : modes)
            if (cipher != 0)
                methods.push_back(cipher | mode | 0x750);
    methods.push_back(0x2A7001);
    methods.push_back(0xA0000 | 0x200000); // enciphered, not compressed
    const Bytes a = Pattern(70000, 11);
    const Bytes b = Pattern(1000, 12);
    for (std::uint32_t method : methods) {
        SCOPED_TRACE(std::to_string(method));
        PackWriteOptions options;
        // Picks a table method that varies with the entry method, so tables are tried under many
        // methods without a full cross product. For 0x50, which is 80, the index is 560 % 54 = 20,
        // and that word is 0x1020750.
        options.tableMethod = methods[(method * 7) % methods.size()];
        options.storeWhenCompressionFails = false;
        const std::u16string p = Write("m.pcf", {Entry("a.bin", a, method), Entry("dir/b.bin", b, method)}, options);
        CPackArchive archive;
        ASSERT_TRUE(archive.Open(p.c_str(), true));
        EXPECT_EQ(Extract(archive, u"A.BIN"), a);
        EXPECT_EQ(Extract(archive, u"dir\\b.bin"), b);
        void* h = nullptr;
        std::uint64_t at = 0;
        // Only an entry with method 0 can be read straight from the file; any compression or
        // cipher makes the call fail. The handle starts as null so that it is closed only when one
        // was given.
        EXPECT_EQ(archive.GetStoredEntry(0, &h, &at), method == 0);
        if (h != nullptr)
            os::CloseHandle(static_cast<os::FileHandle>(h));
    }
}

TEST_F(PackTest, InvalidMethodWordsAreRefusedForEntriesAndTable) {
    // Each word has one fault, and the error must give the word, the reason and the place, which
    // is either the entry's name or the entry table. 0x1100 names two entropy coders, 0x0A0750 a
    // cipher with no mode, and 0x200750 a mode with no cipher.
    const struct {
        std::uint32_t method;
        const char* word;
        const char* why;
    } cases[] = {
        {0x1100, "0x00001100", "both entropy coders"},
        {0x100F, "0x0000100F", "block-sort"},
        {0x0C00, "0x00000C00", "entropy block size"},
        {0xF000, "0x0000F000", "entropy block size"},
        {0x0070, "0x00000070", "window"},
        {0x3070, "0x00003070", "window"},
        {0x140750, "0x00140750", "cipher"},
        {0x0A0750, "0x000A0750", "mode"},
        {0x7A0750, "0x007A0750", "mode"},
        {0x200750, "0x00200750", "cipher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        std::string error;
        EXPECT_FALSE(pack_tool::WritePack(dir.Sys("bad.pcf"), {Entry("a.bin", Pattern(3000, 1), c.method)}, {}, error));
        EXPECT_NE(error.find(c.word), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_NE(error.find("a.bin"), std::string::npos) << error;
        PackWriteOptions options;
        options.tableMethod = c.method;
        // The text of the first failure holds the same word and reason, so it has to go before the
        // second call or it could satisfy the checks below.
        error.clear();
        EXPECT_FALSE(pack_tool::WritePack(dir.Sys("bad.pcf"), {Entry("a.bin", Pattern(3000, 1))}, options, error));
        EXPECT_NE(error.find(c.word), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_NE(error.find("entry table"), std::string::npos) << error;
    }
    // Bits 0-3 are not read without an entropy stage: such a word is valid.
    const std::u16string p = Write("ok.pcf", {Entry("a.bin", Pattern(300, 2), 0x5F)});
    CPackArchive a;
    ASSERT_TRUE(a.Open(p.c_str(), true));
    EXPECT_EQ(Extract(a, u"a.bin"), Pattern(300, 2));
    // Content the coder cannot shrink is still kept, uncompressed but enciphered.
    const std::u16string e = Write("empty.pcf", {Entry("empty", B(""), 0x2A7001), Entry("one", B("1"), 0x3000)});
    // The same archive object is opened again without a Reset; the new pack's entries take the
    // place of the old ones.
    ASSERT_TRUE(a.Open(e.c_str(), true));
    EXPECT_EQ(Extract(a, u"empty"), B(""));
    EXPECT_EQ(Extract(a, u"one"), B("1"));
}

TEST_F(PackTest, NamesCompareWithoutAsciiCaseOnly) {
    // The name abc is also the start of ABC/def.TXT, so the search must compare whole names and
    // not stop at a shared beginning. Case is folded for ASCII letters alone: the full-width and
    // accented names are found only as they were written.
    const std::u16string p = Write("n.pcf", {Entry("Ａ.txt", B("full-width")), Entry("é.txt", B("accent")),
                                             Entry("ABC/def.TXT", B("ascii")), Entry("abc", B("prefix"))});
    CPackArchive a;
    ASSERT_TRUE(a.Open(p.c_str(), false));
    EXPECT_EQ(Extract(a, u"abc\\DEF.txt"), B("ascii"));
    EXPECT_EQ(Extract(a, u"ABC"), B("prefix"));
    EXPECT_EQ(Extract(a, u"Ａ.txt"), B("full-width"));
    EXPECT_FALSE(a.FindEntry(u"ａ.txt", nullptr));
    EXPECT_FALSE(a.FindEntry(u"É.txt", nullptr));
    EXPECT_FALSE(a.FindEntry(u"abc\xD800", nullptr)); // a lone surrogate matches nothing
    std::string error;
    // Names that differ only in ASCII case would be the same name to a lookup, so the writer
    // refuses the second one.
    EXPECT_FALSE(pack_tool::WritePack(dir.Sys("dup.pcf"), {Entry("a", B("1")), Entry("A", B("2"))}, {}, error));

    const std::u16string empty = Write("empty.pcf", {});
    CPackArchive e;
    ASSERT_TRUE(e.Open(empty.c_str(), true));
    EXPECT_FALSE(e.FindEntry(u"a", nullptr));
}

TEST_F(PackTest, SplitVolumes) {
    PackWriteOptions options;
    // The sizes include the headers, 192 bytes for the first file and 32 for each later volume.
    // Data bytes 0 to 999 are therefore in the first file, 1000 to 3999 in volume 1, 4000 to 6999
    // in volume 2 and 7000 to 9999 in volume 3.
    options.split = true;
    options.firstFileSize = 192 + 1000;
    options.volumeFileSize = 32 + 3000;
    // Stored entries: a 0..600, b 600..2600 (crosses into volume 1), c
    // 2600..9600 (volume 1 into 2 and 3), then a compressed entry across too.
    const Bytes a = Pattern(600, 21), b = Pattern(2000, 22), c = Pattern(7000, 23), d = Pattern(9000, 24);
    const std::u16string p = Write(
        "data/image.pcf",
        {Entry("a", a), Entry("b", b), Entry("c", c), Entry("d", d, 0x2A0750), Entry("e", Pattern(10, 25))}, options);
    EXPECT_TRUE(dir.Exists("data/image_001.pcf"));
    EXPECT_TRUE(dir.Exists("data/image_003.pcf"));
    // The volume number is padded to three digits but not limited to them.
    EXPECT_EQ(pack_tool::VolumeName("data/image.pcf", 1000), "data/image_1000.pcf");
    CPackArchive archive;
    ASSERT_TRUE(archive.Open(p.c_str(), true));
    EXPECT_EQ(Extract(archive, u"a"), a);
    EXPECT_EQ(Extract(archive, u"b"), b);
    EXPECT_EQ(Extract(archive, u"c"), c);
    EXPECT_EQ(Extract(archive, u"d"), d);
    void* h = nullptr;
    std::uint64_t at = 0;
    EXPECT_TRUE(archive.GetStoredEntry(0, &h, &at));
    os::CloseHandle(static_cast<os::FileHandle>(h));
    // One handle and one position can describe an entry only if all its bytes lie in one file.
    // Entry b has 400 bytes in the first file and 1600 in volume 1, so it can be read only by
    // extraction.
    EXPECT_FALSE(archive.GetStoredEntry(1, &h, &at)); // crosses a volume boundary
    EXPECT_FALSE(archive.GetStoredEntry(2, &h, &at));

    // Through the disk file: the crossing entry comes back decoded into memory.
    SetFileSourcePolicy(2);
    // The path is the pack's path without its extension, followed by the entry's name, so
    // data/image/c means entry c of data/image.pcf.
    CDiskFile f(dir.Engine("data/image/c").c_str(), os::kGenericRead, 1, os::kOpenExisting);
    ASSERT_EQ(f.GetMode(), DISK_FILE_MEMORY);
    Bytes got(7000);
    std::uint32_t n = 0;
    EXPECT_TRUE(f.Read(got.data(), 7000, &n));
    EXPECT_EQ(got, c);

    // A volume with a wrong number, or a missing one, refuses the pack.
    const Bytes volume2 = dir.Read("data/image_002.pcf");
    // Each volume carries its own number at offset 8, and here volume 2 claims to be 3. The failed
    // Open also clears the entries left from the earlier successful one.
    Patch("data/image_002.pcf", 8, Le32(3));
    EXPECT_FALSE(archive.Open(p.c_str(), false));
    EXPECT_EQ(archive.GetEntryCount(), 0u);
    // Volume 2 is put back first, so the next refusal can come only from the missing volume 1.
    dir.Write("data/image_002.pcf", volume2);
    std::filesystem::remove(dir.Sys("data/image_001.pcf"));
    EXPECT_FALSE(archive.Open(p.c_str(), false));
}

TEST_F(PackTest, SplitPackThatFitsItsFirstFileOpens) {
    // The first file is never padded: its header records what was written.
    const struct {
        // The last case fits to the byte: 192 of header, 5 of content, and 136 for one record and
        // the table's trailer. The others leave room, and in no case may a second file appear.
        std::uint64_t first, volume;
    } cases[] = {{1000, 100}, {5000, 4096}, {70000, 65536}, {192 + 5 + 136, 100}};
    const Bytes content = B("hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first));
        PackWriteOptions options;
        options.split = true;
        options.firstFileSize = c.first;
        options.volumeFileSize = c.volume;
        const std::u16string p = Write("fit/s.pcf", {Entry("a.txt", content)}, options);
        EXPECT_FALSE(dir.Exists("fit/s_001.pcf"));
        const Bytes file = dir.Read("fit/s.pcf");
        ASSERT_GE(file.size(), 192u);
        EXPECT_EQ(PackLoad64(file.data() + kHeaderFirstFileSize), file.size());
        EXPECT_LE(file.size(), c.first);
        CPackArchive a;
        ASSERT_TRUE(a.Open(p.c_str(), true));
        EXPECT_EQ(Extract(a, u"a.txt"), content);
    }
}

TEST_F(PackTest, StoredEntriesInsideLaterVolumes) {
    PackWriteOptions options;
    options.split = true;
    options.firstFileSize = 192 + 100;
    options.volumeFileSize = 32 + 1000;
    // Stored, in name order: a fills the first file, b and c fill volume 1
    // exactly, d and e sit in volume 2.
    const Bytes a = Pattern(100, 31), b = Pattern(300, 32), c = Pattern(700, 33), d = Pattern(200, 34),
                e = Pattern(50, 35);
    const std::u16string p =
        Write("vol/p.pcf", {Entry("a", a), Entry("b", b), Entry("c", c), Entry("d", d), Entry("e", e)}, options);
    CPackArchive archive;
    ASSERT_TRUE(archive.Open(p.c_str(), true));
    const struct {
        std::uint32_t index;
        const Bytes* content;
        const char* file;
        std::uint64_t position;
    } cases[] = {{0, &a, "vol/p.pcf", 192},
                 {1, &b, "vol/p_001.pcf", 32},
                 {2, &c, "vol/p_001.pcf", 332},
                 {3, &d, "vol/p_002.pcf", 32},
                 {4, &e, "vol/p_002.pcf", 232}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        void* h = nullptr;
        std::uint64_t at = 0;
        ASSERT_TRUE(archive.GetStoredEntry(k.index, &h, &at));
        EXPECT_EQ(at, k.position);
        // The handle is positioned in the volume that holds the bytes.
        Bytes got(k.content->size());
        std::uint32_t n = 0;
        EXPECT_TRUE(
            os::ReadFile(static_cast<os::FileHandle>(h), got.data(), static_cast<std::uint32_t>(got.size()), &n));
        EXPECT_EQ(got, *k.content);
        os::CloseHandle(static_cast<os::FileHandle>(h));
        // The same bytes are also looked up in the raw volume file, which proves that the reported
        // position is right and not merely that the handle yields the content.
        const Bytes volume = dir.Read(k.file);
        ASSERT_GE(volume.size(), k.position + k.content->size());
        EXPECT_TRUE(
            std::equal(k.content->begin(), k.content->end(), volume.begin() + static_cast<std::ptrdiff_t>(k.position)));
    }
}

TEST_F(PackTest, ReaderFindsVolumesByTheirNames) {
    // The reader names volume k from the pack's path less its extension: with
    // no extension, a dot in a folder, another extension, and past 999.
    const struct {
        const char* pack;
        const char* volume1;
        std::uint64_t volumeSize;
        const char* last;
    } cases[] = {{"n/image.pcf", "n/image_001.pcf", 32 + 1000, "n/image_002.pcf"},
                 {"n/v1.2/pack", "n/v1.2/pack_001.pcf", 32 + 1000, "n/v1.2/pack_002.pcf"},
                 {"n/data.dat", "n/data_001.pcf", 32 + 1000, "n/data_002.pcf"},
                 {"n/many.pcf", "n/many_001.pcf", 32 + 1, "n/many_1200.pcf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pack);
        PackWriteOptions options;
        options.split = true;
        // The first file has room for its header alone, so every data byte lies in a numbered
        // volume. Content and table take 1100 + 136 = 1236 bytes. With 1000 bytes to a volume that
        // makes two volumes, and with one byte to a volume it makes 1236.
        options.firstFileSize = 192;
        options.volumeFileSize = c.volumeSize;
        const Bytes content = Pattern(1100, 41);
        const std::u16string p = Write(c.pack, {Entry("x", content)}, options);
        ASSERT_TRUE(dir.Exists(c.volume1));
        ASSERT_TRUE(dir.Exists(c.last));
        CPackArchive a;
        ASSERT_TRUE(a.Open(p.c_str(), true));
        EXPECT_EQ(Extract(a, u"x"), content);
        // Without the last volume the entry table, stored there, cannot be read.
        std::filesystem::remove(dir.Sys(c.last));
        EXPECT_FALSE(a.Open(p.c_str(), true));
    }
}

// An ELF64 image: header, one section with data, a .bss, the section table,
// and a section placed after the table.
Bytes ElfImage() {
    Bytes img(0x300, 0xAB);
    std::memset(img.data(), 0, 64);
    img[0] = 0x7F;
    img[1] = 'E';
    img[2] = 'L';
    img[3] = 'F';
    // Class 2 and data encoding 1 mark a 64-bit little-endian image. The section table is at 0x200
    // with four headers of 64 bytes, so it ends at 0x300; header 0 stays zero as the format asks.
    img[4] = 2;
    img[5] = 1;
    PackStore64(img.data() + 0x28, 0x200);
    img[0x3A] = 64;
    img[0x3C] = 4;
    std::memset(img.data() + 0x200, 0, 256);
    auto section = [&](int i, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        std::uint8_t* s = img.data() + 0x200 + 64 * i;
        PackStore32(s + 4, type);
        PackStore64(s + 0x18, offset);
        PackStore64(s + 0x20, size);
    };
    section(1, 1, 0x40, 0x100);
    // Counting this section's size would put the end of the image at 0x100140. Type 8 takes no
    // bytes in the file, so its size must be left out for the result to be 0x300.
    section(2, 8, 0x140, 0x100000); // .bss: no file space
    section(3, 1, 0x2C0, 0x40);     // ends at 0x300; the table ends at 0x300 too
    return img;
}

// The image size comes from adding up header fields: 0x200 for the headers, then raw sizes of
// 0x400 and 0x200 for the two sections, 0x800 together. The PE signature is at 0x80, and the
// section headers, 40 bytes each, begin 264 bytes after it.
Bytes PeImage() {
    Bytes img(0x800, 0xCD);
    std::memset(img.data(), 0, 0x200);
    img[0] = 'M';
    img[1] = 'Z';
    PackStore32(img.data() + 60, 0x80);
    std::memcpy(img.data() + 0x80, "PE\0\0", 4);
    img[0x80 + 6] = 2;
    PackStore32(img.data() + 0x80 + 84, 0x200);
    PackStore32(img.data() + 0x80 + 264 + 16, 0x400);
    PackStore32(img.data() + 0x80 + 264 + 40 + 16, 0x200);
    return img;
}

TEST_F(PackTest, ExecutableImageSize) {
    struct Case {
        const char* name;
        Bytes image;
        bool ok;
        std::uint64_t size;
    };
    Bytes elfBss = ElfImage();
    Bytes bare = PeImage();
    bare.erase(bare.begin(), bare.begin() + 0x80); // starts with the PE signature
    PackStore32(bare.data() + 264 + 16 - 0x80 + 0x80, 0x400);
    Bytes badLfanew = PeImage();
    // 0x7F0 still lies inside the 0x800-byte file, but the header that should begin there would
    // run past its end.
    PackStore32(badLfanew.data() + 60, 0x7F0);
    Bytes shortElf = ElfImage();
    shortElf.resize(0x2F0);
    const std::vector<Case> cases = {
        {"elf", ElfImage(), true, 0x300},          {"pe", PeImage(), true, 0x800},
        {"pe_signature_first", bare, true, 0x800}, {"neither", B(std::string(100, 'x')), false, 0},
        {"too_short", B("MZ"), false, 0},          {"pe_header_outside", badLfanew, false, 0},
        {"elf_cut", shortElf, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("exe", c.image);
        // Starting from 77 shows that a refusal writes 0 to the size and does not leave the
        // caller's old value in place.
        std::uint64_t size = 77;
        EXPECT_EQ(GetExecutableImageSize(dir.Engine("exe").c_str(), &size), c.ok);
        EXPECT_EQ(size, c.size);
    }
    std::uint64_t self = 0;
    const std::u16string exe = os::FromSystemPath(std::filesystem::canonical("/proc/self/exe").string());
    ASSERT_TRUE(GetExecutableImageSize(exe.c_str(), &self));
    // The running test program serves as a real image. Its exact size is not known here, so only
    // the bounds are checked: more than nothing and no more than the file.
    EXPECT_GT(self, 0u);
    EXPECT_LE(self, std::filesystem::file_size("/proc/self/exe"));
}

TEST_F(PackTest, PackAppendedToExecutable) {
    for (const Bytes& image : {ElfImage(), PeImage()}) {
        Bytes withTrailer = image;
        // The 50 extra bytes lie past the end that the headers describe. The base found in the
        // output equals the bare image's size, so the writer cut them off before it added the
        // pack.
        withTrailer.insert(withTrailer.end(), 50, 0xEE); // replaced by the pack
        dir.Write("game.exe", withTrailer);
        std::string error;
        ASSERT_TRUE(pack_tool::WriteAppendedPack(
            dir.Sys("game.exe"), dir.Sys("out.exe"),
            {Entry("system.ini", B("[BaseSystem]")), Entry("big.bin", Pattern(80000, 31), 0x7001)}, {}, error))
            << error;
        const std::u16string p = dir.Engine("out.exe");
        std::uint64_t base = 0;
        ASSERT_TRUE(GetExecutableImageSize(p.c_str(), &base));
        EXPECT_EQ(base, image.size());
        CPackArchive a;
        EXPECT_FALSE(a.Open(p.c_str(), true)); // the image is no pack
        // The base offset has to be set before Open, which otherwise looks for the pack header at
        // the start of the executable.
        a.SetBaseOffset(base);
        ASSERT_TRUE(a.Open(p.c_str(), true));
        EXPECT_EQ(Extract(a, u"system.ini"), B("[BaseSystem]"));
        EXPECT_EQ(Extract(a, u"big.bin"), Pattern(80000, 31));
        void* h = nullptr;
        std::uint64_t at = 0;
        // Entries are in name order, so big.bin is 0 and system.ini is 1, the stored one. Its
        // position counts from the start of the executable and so lies past the image and the
        // pack's own 192-byte header.
        ASSERT_TRUE(a.GetStoredEntry(1, &h, &at));
        os::CloseHandle(static_cast<os::FileHandle>(h));
        EXPECT_GE(at, base + 192);
        // Reset forgets the base offset.
        a.Reset();
        EXPECT_FALSE(a.Open(p.c_str(), true));
    }
}

TEST_F(PackTest, PackKeysAndCheckValues) {
    std::array<std::uint8_t, 32> slot{};
    for (int i = 0; i < 32; ++i)
        slot[i] = static_cast<std::uint8_t>(i * 3 + 1);
    PackWriteOptions options;
    options.tableMethod = 0x10A0750; // CBC with the archive's key
    options.tableKeySlot = slot;
    const std::u16string p = Write("k.pcf", {Entry("e", Pattern(3000, 41), 0x10A0750)}, options);
    CPackArchive a;
    EXPECT_FALSE(a.Open(p.c_str(), false)); // no key set
    // This key differs from the right one in a single bit of its last byte, yet the table must not
    // open even with the digest check off. The key is needed before Open because the table itself
    // is enciphered with it.
    Bytes wrong(slot.begin(), slot.end());
    wrong[31] ^= 1;
    a.SetKey(wrong.data(), wrong.size());
    EXPECT_FALSE(a.Open(p.c_str(), false));
    a.SetKey(slot.data(), slot.size());
    ASSERT_TRUE(a.Open(p.c_str(), true));
    EXPECT_EQ(Extract(a, u"e"), Pattern(3000, 41));

    // An entry whose check value does not match the (zero) entry key fails;
    // so does one naming cipher id 4.
    const std::u16string q = Write("c.pcf", {Entry("a", Pattern(3000, 42), 0x1020000), Entry("b", B("stored"))});
    // The table ends the file, so its start is the file size less 264. Offset 120 of record 0 is
    // that entry's check value, and offset 104 of record 1 is its method word.
    const std::size_t table = dir.Read("c.pcf").size() - (2 * 128 + 8);
    Patch("c.pcf", table + 120, Bytes(8, 0x55));
    Patch("c.pcf", table + 128 + 104, Le32(0x140000));
    CPackArchive c;
    // Faults in single entries do not stop the Open without the digest check. They show up when
    // the entry is extracted.
    ASSERT_TRUE(c.Open(q.c_str(), false));
    EXPECT_EQ(Extract(c, u"a"), B("<failed>"));
    EXPECT_EQ(Extract(c, u"b"), B("<failed>"));
    EXPECT_FALSE(c.Open(q.c_str(), true)); // the table changed under its digest
}

TEST_F(PackTest, SealedPack) {
    PackWriteOptions options;
    options.sealed = true;
    const std::u16string p = Write("s.pcf", {Entry("a", B("x"))}, options);
    CPackArchive a;
    ASSERT_TRUE(a.Open(p.c_str(), true));
    EXPECT_TRUE(a.FindEntry(u"a", nullptr));
    void* h = nullptr;
    std::uint64_t at = 0;
    // A sealed pack can be opened and searched, but its content is given out neither through a
    // handle nor through memory.
    EXPECT_FALSE(a.GetStoredEntry(0, &h, &at));
    char buf[16];
    EXPECT_FALSE(a.ExtractToMemory(0, buf));
}

TEST_F(PackTest, DamagedHeadersAndTables) {
    const Bytes good = HandBuiltPack();
    // The table takes the last 264 bytes of the 478, so it starts at file offset 214.
    const std::size_t table = good.size() - 264;
    struct Case {
        const char* name;
        std::size_t at;
        Bytes bytes;
        bool opens;
    };
    // The large values test the arithmetic of the bounds checks. A table offset of 2^64 - 9 plus
    // the table size of 264 wraps round to 255, which would look like a place inside the file if
    // only the sum were compared. An entry count of 1 fails because it calls for 136 bytes of
    // table where the header states 264.
    const std::vector<Case> cases = {
        {"magic", 0, B("PackCodf"), false},
        {"first_file_size", 24, Le64(good.size() + 1), false},
        {"table_offset", 40, Le64(1u << 20), false},
        {"table_offset_wraps", 40, Le64(~std::uint64_t{0} - 8), false},
        {"table_size", 48, Le64(~std::uint64_t{0}), false},
        {"entry_count", 8, Le32(0xFFFFFFFFu), false},
        {"entry_count_large", 8, Le32(0x00FFFFFFu), false},
        {"entry_count_one", 8, Le32(1), false},
        {"table_trailer", table + 256, B("PackCodX"), false},
        {"cipher_bits", 56, Le32(0x140000), false},
        {"split_no_volume_size", 56, Le32(PackFlagSplit), false},
        {"digest", 100, B("\x01"), true}, // opens without the check only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        dir.Write("bad.pcf", bad);
        CPackArchive a;
        EXPECT_EQ(a.Open(dir.Engine("bad.pcf").c_str(), false), c.opens);
        // The same object is used again, so in the digest case a pack that was just open is
        // replaced by a failed Open. The entry count must then be 0 and not the 2 from before.
        EXPECT_FALSE(a.Open(dir.Engine("bad.pcf").c_str(), true));
        EXPECT_EQ(a.GetEntryCount(), 0u);
    }
    // One byte less than the header needs.
    dir.Write("short.pcf", Bytes(good.begin(), good.begin() + 191));
    CPackArchive a;
    EXPECT_FALSE(a.Open(dir.Engine("short.pcf").c_str(), false));
    EXPECT_FALSE(a.Open(dir.Engine("absent.pcf").c_str(), false));
    EXPECT_FALSE(a.Open(nullptr, false));
}

TEST_F(PackTest, DamagedRecords) {
    const Bytes good = HandBuiltPack();
    const std::size_t table = good.size() - 264;
    struct Case {
        const char* name;
        std::size_t at;
        Bytes bytes;
    };
    // Record 1 (script/main.spt) is changed; the table is stored, so the
    // change reaches the reader (opened without the digest check).
    const std::vector<Case> cases = {
        {"offset_outside", table + 128 + 80, Le64(1u << 30)},
        {"offset_wraps", table + 128 + 80, Le64(~std::uint64_t{0})},
        {"stored_beyond", table + 128 + 96, Le64(1u << 20)},
        {"size_beyond_stored", table + 128 + 88, Le64(1000)},
        {"size_huge", table + 128 + 88, Le64(~std::uint64_t{0} - 3)},
        {"unknown_mode", table + 128 + 104, Le32(0x3F50000)},
        {"unnamed_cipher", table + 128 + 104, Le32(0x1F0000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        dir.Write("bad.pcf", bad);
        CPackArchive a;
        ASSERT_TRUE(a.Open(dir.Engine("bad.pcf").c_str(), false));
        EXPECT_EQ(Extract(a, u"bg/title.png"), B("first entry"));
        // Extract is not used for the damaged entry because it sizes its buffer from the record:
        // 2^64 - 4 plus 16 wraps to 12. A fixed buffer is used here, and only when the reported
        // size fits it.
        std::vector<std::uint8_t> buf(64);
        std::uint64_t size = 0;
        a.GetEntryInfo(1, nullptr, 0, &size);
        if (size <= 64) {
            EXPECT_FALSE(a.ExtractToMemory(1, buf.data()));
        }
        void* h = nullptr;
        std::uint64_t at = 0;
        EXPECT_FALSE(a.GetStoredEntry(1, &h, &at));
        SetFileSourcePolicy(3);
        CDiskFile f(dir.Engine("bad/script/main.spt").c_str(), os::kGenericRead, 1, os::kOpenExisting);
        EXPECT_FALSE(f.IsOpen());
        // The policy is not part of the file object, so it is set back by hand before the next
        // round and the next test.
        SetFileSourcePolicy(2);
    }
    // A name that fills its field without a terminator stays within it.
    Bytes unterminated = good;
    // Byte 80 of the record, right after the name, is the low byte of the offset, 11 here and not
    // zero. Reading on past the field would therefore lengthen the name. A letter z also keeps
    // this record behind bg/title.png in name order.
    std::memset(unterminated.data() + table + 128, 'z', 80);
    dir.Write("name.pcf", unterminated);
    CPackArchive a;
    ASSERT_TRUE(a.Open(dir.Engine("name.pcf").c_str(), false));
    char16_t name[128];
    ASSERT_TRUE(a.GetEntryInfo(1, name, 128, nullptr));
    EXPECT_EQ(std::u16string(name), std::u16string(80, u'z'));
    EXPECT_TRUE(a.FindEntry(std::u16string(80, u'z').c_str(), nullptr));
    EXPECT_FALSE(a.FindEntry(std::u16string(81, u'z').c_str(), nullptr));
}

// The digest a writer would give a changed entry table.
void ResealPackTable(Bytes& pack, std::size_t table, std::uint32_t count) {
    CSHA1 sha;
    sha.Init();
    sha.Update(pack.data() + table, std::uint64_t{count} * 128);
    sha.Final();
    sha.FoldDigest(pack.data() + 96, 16);
}

// The lines told about a pack, joined.
std::string ToldAboutPack(const std::string& name) {
    std::string told;
    for (const std::u16string& line : ReportedProblems()) {
        // Each UTF-16 unit is narrowed by itself, which keeps ASCII text intact, so the names
        // searched for must be ASCII. The name to pass is the system path, the form in which the
        // callers look for the pack.
        const std::string text(line.begin(), line.end());
        if (text.find(name) != std::string::npos)
            told += text + "\n";
    }
    return told;
}

TEST_F(PackTest, AnIndexWhoseSizesOrOffsetsDoNotAddUpRefusesThoseEntriesAndSaysSo) {
    // Entry 0 holds data bytes 0-10, entry 1 bytes 11-21, the table 22 on;
    // one field of the index changed, and its digest made to match, so
    // only the sizes and offsets themselves can tell. Stored bytes that
    // other entries (or the table) share are no fault of the format: each
    // entry reads what its own record names.
    const Bytes good = HandBuiltPack();
    const std::size_t table = good.size() - 264;
    const Bytes refused = B("<failed>");
    struct Case {
        const char* name;
        std::size_t record;
        std::size_t field;
        std::uint64_t value;
        Bytes first;
        Bytes second;
    };
    // An offset of 8 makes entry 1 read data bytes 8 to 18, the last three of the first entry and
    // the first eight of its own. At 14 it reads eight bytes of its own and then bg/, the start of
    // the first record's name. A stored entry whose two sizes differ is refused, whichever of them
    // is larger.
    const std::vector<Case> cases = {
        {"offset moved back into the entry before", 1, 80, 8, B("first entry"), B("trymain scr")},
        {"offset moved onto the entry before", 1, 80, 0, B("first entry"), B("first entry")},
        {"offset moved into the table", 1, 80, 14, B("first entry"), B("n scriptbg/")},
        {"a stored entry's size one less", 1, 88, 10, B("first entry"), refused},
        {"a stored entry's stored size one more", 1, 96, 12, B("first entry"), refused},
        {"the first entry's stored size grown", 0, 96, 12, refused, B("main script")},
        {"an offset one further", 0, 80, 1, B("irst entrym"), B("main script")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected contents also decide the other checks: an entry that can be extracted must
        // give a handle and go unmentioned, and a refused one must do the opposite in both.
        const bool firstRead = c.first != refused;
        const bool secondRead = c.second != refused;
        Bytes bad = good;
        PackStore64(bad.data() + table + c.record * 128 + c.field, c.value);
        ResealPackTable(bad, table, 2);
        dir.Write("bad.pcf", bad);
        for (bool verify : {false, true}) {
            SCOPED_TRACE(verify);
            // Starts a new list for each round, so a report from an earlier round cannot count for
            // this one.
            BeginProblemReports();
            CPackArchive a;
            ASSERT_TRUE(a.Open(dir.Engine("bad.pcf").c_str(), verify));
            EXPECT_EQ(Extract(a, u"bg/title.png"), c.first);
            EXPECT_EQ(Extract(a, u"script/main.spt"), c.second);
            void* handle = nullptr;
            std::uint64_t at = 0;
            EXPECT_EQ(a.GetStoredEntry(0, &handle, &at), firstRead);
            if (handle != nullptr)
                os::CloseHandle(static_cast<os::FileHandle>(handle));
            // Cleared because the first call may have left a handle here that is already closed; a
            // refused second call would otherwise lead to closing it twice.
            handle = nullptr;
            EXPECT_EQ(a.GetStoredEntry(1, &handle, &at), secondRead);
            if (handle != nullptr)
                os::CloseHandle(static_cast<os::FileHandle>(handle));
            const std::string told = ToldAboutPack(dir.Sys("bad.pcf"));
            EXPECT_EQ(told.find("bg/title.png") != std::string::npos, !firstRead) << told;
            EXPECT_EQ(told.find("script/main.spt") != std::string::npos, !secondRead) << told;
        }
        // The disk file's search of packs finds the entry and refuses it.
        SetFileSourcePolicy(3);
        CDiskFile f(dir.Engine("bad/script/main.spt").c_str(), os::kGenericRead, 1, os::kOpenExisting);
        EXPECT_EQ(f.IsOpen(), secondRead);
        SetFileSourcePolicy(2);
    }
    // The good pack tells nothing.
    dir.Write("good.pcf", good);
    BeginProblemReports();
    CPackArchive a;
    ASSERT_TRUE(a.Open(dir.Engine("good.pcf").c_str(), true));
    EXPECT_EQ(Extract(a, u"script/main.spt"), B("main script"));
    EXPECT_TRUE(ReportedProblems().empty());
}

TEST_F(PackTest, ACompressedEntryThatDoesNotDecodeToItsSizeIsNamed) {
    const std::u16string p =
        Write("c.pcf", {Entry("a.txt", Pattern(5000, 61), 0x750), Entry("b.txt", Pattern(3000, 62))});
    Bytes pack = dir.Read("c.pcf");
    // The header gives the table's offset within the data, so 192 is added to get the place in the
    // file. Field 88 of record 0 is then raised from 5000 to 5001, one byte more than the
    // compressed data yields.
    const std::size_t table = 192 + static_cast<std::size_t>(PackLoad64(pack.data() + 40));
    PackStore64(pack.data() + table + 88, 5001);
    // With a matching digest the pack passes the full check, so the wrong size can be noticed only
    // when the entry is decoded.
    ResealPackTable(pack, table, 2);
    dir.Write("c.pcf", pack);
    BeginProblemReports();
    CPackArchive a;
    ASSERT_TRUE(a.Open(p.c_str(), true));
    EXPECT_EQ(Extract(a, u"a.txt"), B("<failed>"));
    EXPECT_EQ(Extract(a, u"b.txt"), Pattern(3000, 62));
    const std::string told = ToldAboutPack(dir.Sys("c.pcf"));
    EXPECT_NE(told.find("a.txt"), std::string::npos) << told;
    EXPECT_EQ(told.find("b.txt"), std::string::npos) << told;
    // Drops the reports made here so that they are not left in the list for a later test.
    BeginProblemReports();
}

TEST_F(PackTest, TruncatedAndFlippedPacksNeverCrash) {
    const std::u16string p = Write(
        "t.pcf",
        {Entry("a", Pattern(5000, 51), 0x750), Entry("b", Pattern(3000, 52)), Entry("c", Pattern(4000, 53), 0x2A7001)},
        [] {
            PackWriteOptions o;
            o.tableMethod = 0x220750;
            return o;
        }());
    const Bytes good = dir.Read("t.pcf");
    // Cut inside the entries' data: the table still opens, the cut entries fail.
    {
        dir.Write("cut.pcf", Bytes(good.begin(), good.begin() + 192 + 100));
        CPackArchive a;
        EXPECT_FALSE(a.Open(dir.Engine("cut.pcf").c_str(), false));
    }
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Bytes bad = good;
        // One to four bytes after the header are changed. The mask runs from 1 to 255 and is never
        // 0, so each step alters the byte it picks. Every fifth round also cuts the file, at the
        // earliest right after its 192-byte header.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i)
            bad[192 + rng() % (bad.size() - 192)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        if (round % 5 == 0)
            bad.resize(192 + rng() % (bad.size() - 192));
        dir.Write("flip.pcf", bad);
        CPackArchive a;
        if (!a.Open(dir.Engine("flip.pcf").c_str(), false))
            continue;
        for (std::uint32_t i = 0; i < a.GetEntryCount(); ++i) {
            std::uint64_t size = 0;
            a.GetEntryInfo(i, nullptr, 0, &size);
            // A damaged record may claim any size, so entries over 1 MiB are passed over; they
            // would cost huge buffers, and sizes near 2^64 would wrap when 16 is added.
            if (size > (1u << 20))
                continue;
            Bytes out(size + 16);
            // The result is ignored, since a flipped byte may or may not spoil this entry. What
            // counts is that the call returns and stays inside the buffer.
            a.ExtractToMemory(i, out.data());
        }
    }
}

} // namespace
