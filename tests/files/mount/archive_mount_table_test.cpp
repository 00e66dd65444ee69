/*
 * Mounts pack files written on the spot into a table and checks what comes back when files are
 * opened through it. Most tests build a pack in a temporary folder, mount it on a directory name,
 * open paths through the table and compare whole contents, so the bytes show whether pack or disk
 * answered. Opening runs from the path to the matching mounts in order and then to disk. The same
 * table also serves C-style read and write callbacks and shader includes. One registered instance
 * is shared by the process, so tables must be destroyed before a later test expects none.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "files/file/disk_file.h"
#include "files/mount/archive_mount_table.h"
#include "files/pack/pack_archive.h"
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

// Whole content of a file object, or "<none>" when there is none.
Bytes ReadAll(IFile* file) {
    // Takes ownership at once, so the file object is freed on every return below. The bracketed
    // markers keep a missing file, a failed size query and a short read apart from a real empty
    // file, which gives an empty result.
    std::unique_ptr<IFile> owned(file);
    if (!owned)
        return B("<none>");
    std::uint64_t size = 0;
    if (!owned->GetSize64(&size))
        return B("<nosize>");
    Bytes out(size);
    std::uint32_t done = 0;
    // An empty file is not read at all; for others a read that succeeds but delivers fewer bytes
    // than the size still counts as short.
    if (size != 0 && (!owned->Read(out.data(), static_cast<std::uint32_t>(size), &done) || done != size))
        return B("<short>");
    return out;
}

class MountTableTest : public ::testing::Test {
protected:
    TempDir dir;

    // Writes the pack under its system path but returns the engine's spelling of it, which is what
    // Mount expects. A failed write is reported without stopping the test, so the later Mount
    // assertion is what ends it.
    std::u16string WritePack(const std::string& name, std::vector<PackEntryInput> entries,
                             const PackWriteOptions& options = {}) {
        std::string error;
        EXPECT_TRUE(pack_tool::WritePack(dir.Sys(name), std::move(entries), options, error)) << error;
        return dir.Engine(name);
    }

    // Asks for an existing file with read access and hands the returned object straight to
    // ReadAll, which deletes it.
    static Bytes Open(const CArchiveMountTable& table, const std::u16string& path) {
        return ReadAll(table.OpenFile(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting));
    }
};

// Separates the two names of a mount: the directory callers write in paths, and the prefix under
// which the pack itself knows its entries.
TEST_F(MountTableTest, PathsBelowTheMountDirectoryOpenEntries) {
    const std::u16string pack =
        WritePack("data.pcf", {Entry("bg/a.png", B("picture")), Entry("text/b.txt", Pattern(5000, 3), 0x7001)});
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(pack.c_str(), u"data", nullptr));
    ASSERT_EQ(table.GetMounts().size(), 1u);
    // The prefix comes from the pack's own path without its extension, plus a slash; the directory
    // stays exactly as given to Mount.
    EXPECT_EQ(table.GetMounts()[0].prefix, dir.Engine("data") + u"/");
    EXPECT_EQ(table.GetMounts()[0].mountDirectory, u"data");

    // Letter case and the kind of slash do not matter, but the directory must match as a whole
    // component and the rest must name an entry: "data\bg" is only a folder, and "data" leaves
    // nothing to look up.
    struct Case {
        const char16_t* path;
        Bytes expected;
    } cases[] = {
        {u"data\\bg\\a.png", B("picture")},
        {u"DATA\\BG\\A.PNG", B("picture")},
        {u"Data/bg/a.png", B("picture")},
        {u"data\\text\\b.txt", Pattern(5000, 3)},
        {u"database\\a.png", B("<none>")}, // no separator after the directory
        {u"data\\bg", B("<none>")},
        {u"data", B("<none>")},
        {u"dat", B("<none>")},
        {u"other\\bg\\a.png", B("<none>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Open(table, c.path), c.expected)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));

    std::u16string resolved;
    EXPECT_NE(table.FindArchive(u"DATA\\bg\\a.png", &resolved), nullptr);
    // The directory and its separator are replaced by the prefix, while the remainder keeps the
    // caller's spelling: "DATA\bg\a.png" loses "DATA\" and the backslash before "a.png" survives.
    EXPECT_EQ(resolved, dir.Engine("data") + u"/bg\\a.png");
    // A marker value shows that a failed lookup leaves the output string alone, so callers may
    // keep a default in it.
    resolved = u"unchanged";
    EXPECT_EQ(table.FindArchive(u"data\\bg\\none.png", &resolved), nullptr);
    EXPECT_EQ(resolved, u"unchanged");
    EXPECT_EQ(table.FindArchive(nullptr, &resolved), nullptr);
}

TEST_F(MountTableTest, PathsThePackDoesNotHoldComeFromDisk) {
    const std::u16string pack = WritePack("data.pcf", {Entry("both.txt", B("from pack"))});
    // The same name exists in the pack and on disk with different text, so the content tells which
    // source won.
    dir.Write("data/both.txt", "from disk");
    dir.Write("data/disk.txt", "only on disk");
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(pack.c_str(), nullptr, nullptr)); // mounted on its base path
    EXPECT_EQ(table.GetMounts()[0].mountDirectory, dir.Engine("data"));
    EXPECT_EQ(Open(table, dir.Engine("data") + u"/both.txt"), B("from pack"));
    EXPECT_EQ(Open(table, dir.Engine("data") + u"\\disk.txt"), B("only on disk"));
    EXPECT_EQ(Open(table, dir.Engine("data") + u"/none.txt"), B("<none>"));
    ASSERT_TRUE(table.Unmount(pack.c_str()));
    // With the record gone, the disk file that the pack had hidden becomes visible under the same
    // path.
    EXPECT_EQ(Open(table, dir.Engine("data") + u"/both.txt"), B("from disk"));
}

// Uses "x.txt" in both packs to show precedence, and one entry unique to each to show that a miss
// in an earlier mount moves on to the next.
TEST_F(MountTableTest, MountOrderDecidesAndUnmountRemovesTheFirstRecord) {
    const std::u16string first = WritePack("one.pcf", {Entry("x.txt", B("one")), Entry("only1.txt", B("1"))});
    const std::u16string second = WritePack("two.pcf", {Entry("x.txt", B("two")), Entry("only2.txt", B("2"))});
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(first.c_str(), u"d", nullptr));
    ASSERT_TRUE(table.Mount(second.c_str(), u"d", nullptr));
    EXPECT_EQ(Open(table, u"d/x.txt"), B("one"));
    EXPECT_EQ(Open(table, u"d/only2.txt"), B("2"));

    // The same path again (other letter case) with no directory or the same
    // one changes nothing; another directory adds a record.
    std::u16string upper = first;
    // Raises ASCII letters only: 'a' is 97, and 97 - 32 = 65 is 'A'. Mount and Unmount must still
    // recognise the path as the one already recorded.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    EXPECT_TRUE(table.Mount(upper.c_str(), nullptr, nullptr));
    EXPECT_TRUE(table.Mount(first.c_str(), u"D", nullptr));
    EXPECT_EQ(table.GetMounts().size(), 2u);
    ASSERT_TRUE(table.Mount(first.c_str(), u"e", nullptr));
    // The order is now first pack on "d", second pack on "d", first pack on "e"; the unmount below
    // depends on it.
    ASSERT_EQ(table.GetMounts().size(), 3u);
    EXPECT_EQ(Open(table, u"e/x.txt"), B("one"));

    // Only the first record of that path goes; the others keep their order.
    ASSERT_TRUE(table.Unmount(upper.c_str()));
    ASSERT_EQ(table.GetMounts().size(), 2u);
    EXPECT_EQ(table.GetMounts()[0].archivePath, second);
    EXPECT_EQ(table.GetMounts()[1].mountDirectory, u"e");
    // The second pack now answers for "d", since the first pack's remaining record covers only
    // "e".
    EXPECT_EQ(Open(table, u"d/x.txt"), B("two"));
    EXPECT_EQ(Open(table, u"d/only1.txt"), B("<none>"));
    EXPECT_EQ(Open(table, u"e/x.txt"), B("one"));
    ASSERT_TRUE(table.Unmount(first.c_str()));
    // Both records of the first pack are used up, so another unmount finds nothing and leaves the
    // second pack's record in place.
    EXPECT_FALSE(table.Unmount(first.c_str()));
    EXPECT_FALSE(table.Unmount(nullptr));
    EXPECT_EQ(table.GetMounts().size(), 1u);
}

TEST_F(MountTableTest, PacksThatDoNotOpenAddNothing) {
    const std::u16string good = WritePack("good.pcf", {Entry("a", B("a"))});
    Bytes damaged = dir.Read("good.pcf");
    damaged[damaged.size() - 20] ^= 0xFF; // inside the table, under its digest
    dir.Write("bad.pcf", damaged);
    dir.Write("plain.exe", Pattern(4000, 9));
    CArchiveMountTable table;
    EXPECT_FALSE(table.Mount(dir.Engine("missing.pcf").c_str(), u"m", nullptr));
    EXPECT_FALSE(table.Mount(dir.Engine("bad.pcf").c_str(), u"m", nullptr));
    EXPECT_FALSE(table.Mount(nullptr, u"m", nullptr));
    EXPECT_FALSE(table.MountAppendedArchive(dir.Engine("plain.exe").c_str(), u"m"));
    EXPECT_FALSE(table.MountAppendedArchive(dir.Engine("missing.exe").c_str(), u"m"));
    EXPECT_TRUE(table.GetMounts().empty());
    // The directory "m" used by the failed attempts is still usable, so a failure does not block a
    // later mount.
    EXPECT_TRUE(table.Mount(good.c_str(), u"m", nullptr));
}

TEST_F(MountTableTest, KeyIsTakenAsLittleEndianCodeUnits) {
    const std::u16string key = u"K\u3042ey-0123456789abcdefXYZ"; // more than 32 bytes: the rest is ignored
    std::array<std::uint8_t, 32> slot{};
    // Sixteen code units fill the 32 bytes, low byte first: 'K' (0x004B) gives 4B 00 and U+3042
    // gives 42 30. The non-ASCII unit matters, because with ASCII alone the high bytes would all
    // be zero and a lost one would go unnoticed.
    for (std::size_t i = 0; i < 16; ++i) {
        slot[2 * i] = static_cast<std::uint8_t>(key[i] & 0xFF);
        slot[2 * i + 1] = static_cast<std::uint8_t>(key[i] >> 8);
    }
    PackWriteOptions options;
    options.tableMethod = 0x10A0750;
    options.tableKeySlot = slot;
    const std::u16string pack = WritePack("k.pcf", {Entry("e.txt", Pattern(3000, 5), 0x10A0750)}, options);
    CArchiveMountTable table;
    // A pack whose table needs a key is refused at mount time when none is given, not later when
    // an entry is opened.
    EXPECT_FALSE(table.Mount(pack.c_str(), u"k", nullptr));
    const std::u16string shorter = key.substr(0, 15); // the last two bytes of the slot are missing
    EXPECT_FALSE(table.Mount(pack.c_str(), u"k", shorter.c_str()));
    ASSERT_TRUE(table.Mount(pack.c_str(), u"k", key.c_str()));
    EXPECT_EQ(Open(table, u"k\\e.txt"), Pattern(3000, 5));
}

TEST_F(MountTableTest, AppendedPackIsMounted) {
    std::string error;
    // The running test program, found through the Linux /proc link, serves as the host file to
    // which the pack is appended.
    ASSERT_TRUE(pack_tool::WriteAppendedPack(std::filesystem::canonical("/proc/self/exe").string(), dir.Sys("game"),
                                             {Entry("system.ini", B("[BaseSystem]"))}, {}, error))
        << error;
    CArchiveMountTable table;
    ASSERT_TRUE(table.MountAppendedArchive(dir.Engine("game").c_str(), u"exe"));
    EXPECT_TRUE(table.MountAppendedArchive(dir.Engine("GAME").c_str(), nullptr)); // already there
    ASSERT_EQ(table.GetMounts().size(), 1u);
    // The record keeps the spelling of the first mount; the upper-case repeat neither replaces it
    // nor adds another.
    EXPECT_EQ(table.GetMounts()[0].archivePath, dir.Engine("game"));
    EXPECT_EQ(Open(table, u"EXE\\system.ini"), B("[BaseSystem]"));
}

TEST_F(MountTableTest, OpenedFilesOutliveTheirMount) {
    // Two entries with different storage methods are used, so both ways of reading an entry are
    // tried after the unmount.
    const std::u16string pack =
        WritePack("p.pcf", {Entry("stored.bin", Pattern(3000, 1)), Entry("coded.bin", Pattern(3000, 2), 0x7001)});
    CArchiveMountTable table;
    ASSERT_TRUE(table.Mount(pack.c_str(), u"p", nullptr));
    IFile* stored = table.OpenFile(u"p/stored.bin", os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    IFile* coded = table.OpenFile(u"p/coded.bin", os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    // Unmounting comes before any byte is read, so the open files must themselves keep whatever
    // they need of the pack. ReadAll then frees them.
    ASSERT_TRUE(table.Unmount(pack.c_str()));
    EXPECT_EQ(ReadAll(stored), Pattern(3000, 1));
    EXPECT_EQ(ReadAll(coded), Pattern(3000, 2));
}

TEST_F(MountTableTest, ReadCallbacksGoThroughTheRegisteredTable) {
    const std::u16string pack = WritePack("cb.pcf", {Entry("in.txt", B("packed"))});
    dir.Write("out.txt", "disk");
    CArchiveMountTable table;
    // Construction alone registers the table. The callbacks take no table argument, so they depend
    // on this instance to find the mounts.
    ASSERT_EQ(CArchiveMountTable::GetInstance(), &table);
    {
        CArchiveMountTable other; // a second table does not take over
        EXPECT_EQ(CArchiveMountTable::GetInstance(), &table);
    }
    // Destroying a table that is not the registered one must leave the registration untouched.
    EXPECT_EQ(CArchiveMountTable::GetInstance(), &table);
    ASSERT_TRUE(table.Mount(pack.c_str(), u"cb", nullptr));
    const FileIoCallbacks cb = table.m_readCallbacks;
    for (auto [path, expected] : {std::pair{std::u16string(u"cb/in.txt"), std::string("packed")},
                                  std::pair{dir.Engine("out.txt"), std::string("disk")}}) {
        void* h = cb.Open(path.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
        ASSERT_NE(h, nullptr);
        std::uint64_t size = 0;
        // In the read set this slot reports the size, and Transfer below reads; in the write set
        // Transfer writes from the buffer instead.
        ASSERT_TRUE(cb.SizeOrFlush(h, &size));
        std::string got(size, '\0');
        std::uint32_t done = 0;
        ASSERT_TRUE(cb.Transfer(h, got.data(), static_cast<std::uint32_t>(size), &done, nullptr));
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(cb.Close(h));
    }
    EXPECT_EQ(cb.Open(u"cb/none.txt", os::kGenericRead, os::kFileShareRead, os::kOpenExisting), nullptr);

    // Writes go to disk, even below a mount directory.
    const FileIoCallbacks wcb = table.m_writeCallbacks;
    void* w = wcb.Open(dir.Engine("new.txt").c_str(), os::kGenericWrite, 0, os::kCreateAlways);
    ASSERT_NE(w, nullptr);
    std::uint32_t done = 0;
    ASSERT_TRUE(wcb.Transfer(w, const_cast<char*>("abc"), 3, &done, nullptr));
    EXPECT_TRUE(wcb.Close(w));
    EXPECT_EQ(dir.Read("new.txt"), B("abc"));
}

TEST(MountTableSingleton, RegistrationIsClearedByTheDestructor) {
    // Also confirms that no earlier test in the process left a table registered.
    EXPECT_EQ(CArchiveMountTable::GetInstance(), nullptr);
    // Allocated on the heap so that the moment of destruction can be chosen and the registration
    // checked on both sides of it.
    auto* table = new CArchiveMountTable();
    EXPECT_EQ(CArchiveMountTable::GetInstance(), table);
    delete table;
    EXPECT_EQ(CArchiveMountTable::GetInstance(), nullptr);
}

// Adds a mounted "shader" pack and loose disk files, and makes the temporary folder the working
// directory so that bare include names resolve there.
class IncludeHandlerTest : public MountTableTest {
protected:
    void SetUp() override {
        pack = WritePack("shader.pcf", {Entry("common.fxh", B("float4 c;")),
                                        Entry("big.fxh", Pattern(70001, 4), 0x7001), Entry("empty.fxh", Bytes())});
        ASSERT_TRUE(table.Mount(pack.c_str(), u"shader", nullptr));
        // The handler's names are narrow: the folder must be reachable as one.
        dir.Write("sys.fxh", "system include");
        // The disk name is written in UTF-8, three bytes per character; the include test asks for
        // it with two bytes per character.
        dir.Write("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.fxh", "named in kana");
        root = std::filesystem::current_path();
        std::filesystem::current_path(dir.Sys());
    }
    // The working directory belongs to the whole process, so it is put back before later tests run
    // and before the folder object in the base class is destroyed.
    void TearDown() override { std::filesystem::current_path(root); }

    std::u16string pack;
    // As a member of the derived class it is destroyed before the base class's folder, so the pack
    // is released first.
    CArchiveMountTable table;
    std::filesystem::path root;
};

TEST_F(IncludeHandlerTest, LocalIncludesComeFromPacksThenDisk) {
    struct Case {
        std::uint32_t type;
        const char* name;
        Bytes expected;
    } cases[] = {
        {D3DXINC_LOCAL, "shader\\common.fxh", B("float4 c;")},
        {D3DXINC_LOCAL, "SHADER/big.fxh", Pattern(70001, 4)},
        {D3DXINC_LOCAL, "shader/empty.fxh", Bytes()},
        {D3DXINC_LOCAL, "sys.fxh", B("system include")},
        {D3DXINC_SYSTEM, "sys.fxh", B("system include")},
        {D3DXINC_LOCAL, "\x83\x66\x81\x5B\x83\x5E.fxh", B("named in kana")}, // the same name in code page 932
    };
    for (const Case& c : cases) {
        const void* data = nullptr;
        // Starts at an impossible size, so the empty include passes only if Open really writes 0.
        std::uint32_t bytes = 0xFFFFFFFFu;
        ASSERT_EQ(table.Open(c.type, c.name, nullptr, &data, &bytes), S_OK) << c.name;
        // Holds for the empty include too: success gives a pointer that can be passed to Close,
        // even with no bytes behind it.
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes),
                  c.expected)
            << c.name;
        // The buffer is compared before this call, since Close ends the caller's use of it.
        EXPECT_EQ(table.Close(data), S_OK);
    }
}

TEST_F(IncludeHandlerTest, Failures) {
    const void* data = nullptr;
    std::uint32_t bytes = 0;
    EXPECT_EQ(table.Open(D3DXINC_SYSTEM, "shader\\common.fxh", nullptr, &data, &bytes), E_INVALIDARG); // disk only
    // The file exists on disk, so it is the unknown include type that causes the refusal.
    EXPECT_EQ(table.Open(2, "sys.fxh", nullptr, &data, &bytes), E_INVALIDARG);
    EXPECT_EQ(table.Open(D3DXINC_LOCAL, "missing.fxh", nullptr, &data, &bytes), E_INVALIDARG);
    EXPECT_EQ(table.Open(D3DXINC_LOCAL, std::string(300, 'a').c_str(), nullptr, &data, &bytes), E_INVALIDARG);
    // In these three calls only one pointer is null and the rest is valid; a null pointer has its
    // own code, distinct from the one for a name or type that cannot be served.
    EXPECT_EQ(table.Open(D3DXINC_LOCAL, "sys.fxh", nullptr, &data, nullptr), E_POINTER);
    EXPECT_EQ(table.Open(D3DXINC_LOCAL, "sys.fxh", nullptr, nullptr, &bytes), E_POINTER);
    EXPECT_EQ(table.Open(D3DXINC_LOCAL, nullptr, nullptr, &data, &bytes), E_POINTER);
    EXPECT_EQ(table.Close(nullptr), E_POINTER);
    // No failed call above left a buffer behind, so there is nothing to close.
    EXPECT_EQ(data, nullptr);
}

} // namespace
