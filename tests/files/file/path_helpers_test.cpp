/*
 * Checks the path string helpers, the platform file calls and the tables of file callbacks against
 * fixed inputs. The path tests write into buffers owned by the test and look at the returned
 * pointer, where nullptr means that the call refused or, for an extension, that there is none.
 * Tests that create files do so in a TempDir: Engine() gives the path handed to the code under
 * test, Sys() the one for std::filesystem. In the callback tests a write table creates a file and
 * closes it before a read table opens it, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/file/disk_file.h"
#include "files/file/file_callbacks.h"
#include "files/file/path_helpers.h"
#include "platform/os/file.h"
#include "tests/files/temp_dir.h"

namespace {

using files_test::Bytes;
using files_test::TempDir;
namespace os = platform::os;

TEST(PathHelpers, DirectoryFileNameAndExtension) {
    char16_t out[64];
    // Without a separator the directory is ".", even for an empty string, while a separator at
    // index 0 leaves an empty directory. The cut is at the last slash or backslash, and earlier
    // separators stay as they are.
    EXPECT_EQ(std::u16string(GetDirectoryPart(out, u"a.txt")), u".");
    EXPECT_EQ(std::u16string(GetDirectoryPart(out, u"")), u".");
    EXPECT_EQ(std::u16string(GetDirectoryPart(out, u"\\name")), u"");
    EXPECT_EQ(std::u16string(GetDirectoryPart(out, u"dir/sub/file")), u"dir/sub");
    EXPECT_EQ(std::u16string(GetDirectoryPart(out, u"dir\\sub/file")), u"dir\\sub");

    const char16_t* p = u"dir/sub\\file.png";
    // The backslash is at index 7, so the name starts at 8. The result points into the input and
    // is not a copy.
    EXPECT_EQ(GetFileNamePart(p), p + 8);
    // Equal literals may have different addresses, so this compares the text and not the pointers.
    EXPECT_EQ(GetFileNamePart(u"plain"), std::u16string_view(u"plain"));

    // A dot before the last separator, or one that starts the name, begins no extension. In
    // x.tar.gz the last dot, at index 5, wins and belongs to the result.
    EXPECT_EQ(GetExtension(u"dir.d\\file"), nullptr);
    EXPECT_EQ(GetExtension(u".hidden"), nullptr);
    const char16_t* tgz = u"x.tar.gz";
    EXPECT_EQ(GetExtension(tgz), tgz + 5);
    EXPECT_EQ(GetExtension(u""), nullptr);
}

TEST(PathHelpers, AppendAndJoinStayWithinCapacity) {
    char16_t buf[16] = u"";
    EXPECT_EQ(std::u16string(AppendPathComponent(buf, u"name", 16)), u"\\name");
    // Capacity counts the terminator: "ab", a backslash and four letters take seven units, which
    // leaves the eighth for the zero.
    char16_t small[8] = u"ab";
    EXPECT_EQ(std::u16string(AppendPathComponent(small, u"verylongname", 8)), u"ab\\very");
    char16_t full[4] = u"abc";
    EXPECT_EQ(std::u16string(AppendPathComponent(full, u"x", 4)), u"abc"); // no room: unchanged

    char16_t out[8];
    EXPECT_EQ(std::u16string(JoinPath(out, u"", u"name", 8)), u"\\name");
    EXPECT_EQ(std::u16string(JoinPath(out, u"dir", u"longname", 8)), u"dir\\lon");
    // Six units plus separator and terminator fill all eight, so no name could follow and the join
    // is refused. With five, one unit is left and "x" just fits.
    EXPECT_EQ(JoinPath(out, u"abcdef", u"x", 8), nullptr); // directory takes capacity - 2
    EXPECT_NE(JoinPath(out, u"abcde", u"x", 8), nullptr);
}

TEST(PathHelpers, FullPathIsAbsoluteWithBackslashes) {
    char16_t out[512];
    // "x" and the ".." after it cancel out, the single dot is dropped, and slashes come back as
    // backslashes.
    ASSERT_NE(GetFullPath(out, u"/tmp/x/../y/./z.png", 512), nullptr);
    EXPECT_EQ(std::u16string(out), u"\\tmp\\y\\z.png");
    ASSERT_NE(GetFullPath(out, u"rel\\a.txt", 512), nullptr);
    const std::u16string cwd = os::FromSystemPath(std::filesystem::current_path().string());
    EXPECT_EQ(std::u16string(out), cwd + u"\\rel\\a.txt");
    EXPECT_EQ(GetFullPath(out, u"/tmp/abc", 5), nullptr); // needs more than the capacity
}

TEST(PathHelpers, CreateDirectoryTreeMakesMissingLevels) {
    TempDir dir;
    // Only the first level exists beforehand, so one call has to accept "a" and create both "b"
    // and "c".
    std::filesystem::create_directory(dir.Sys("a"));
    const std::u16string target = dir.Engine("a/b/c");
    EXPECT_TRUE(CreateDirectoryTree(target.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Sys("a/b/c")));
    EXPECT_TRUE(CreateDirectoryTree(target.c_str())); // already there
    EXPECT_TRUE(CreateDirectoryTree(u""));
    EXPECT_FALSE(CreateDirectoryTree(nullptr));
    dir.Write("file", "x");
    // "file" is a regular file, so nothing can be created beneath it.
    const std::u16string blocked = dir.Engine("file/sub");
    EXPECT_FALSE(CreateDirectoryTree(blocked.c_str()));
}

TEST(PlatformFile, LooksUpNamesWithoutAsciiCase) {
    TempDir dir;
    dir.Write("Data/BG/Title.PNG", "png");
    // Differs from the stored path in the case of both folders and of the file name, so on a
    // case-sensitive file system an exact lookup would find nothing.
    const std::u16string wanted = dir.Engine("data/bg/title.png");
    const os::FileHandle h = os::CreateFile(wanted.c_str(), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    ASSERT_TRUE(os::IsValidFileHandle(h));
    char b[3];
    std::uint32_t got = 0;
    EXPECT_TRUE(os::ReadFile(h, b, 3, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_TRUE(os::CloseHandle(h));
    // Writing a new name resolves the folders and keeps the new name as given.
    const std::u16string created = dir.Engine("data/BG/New.txt");
    const os::FileHandle w = os::CreateFile(created.c_str(), os::kGenericWrite, 0, os::kCreateAlways);
    ASSERT_TRUE(os::IsValidFileHandle(w));
    os::CloseHandle(w);
    EXPECT_TRUE(dir.Exists("Data/BG/New.txt"));
    // A directory is not a file.
    const std::u16string folder = dir.Engine("data");
    EXPECT_FALSE(os::IsValidFileHandle(os::CreateFile(folder.c_str(), os::kGenericRead, 1, os::kOpenExisting)));
}

TEST(PlatformFile, NegativeSeekFailsAndDispositionsHold) {
    TempDir dir;
    const std::u16string p = dir.Engine("f.bin");
    // The failed open must leave no file behind, or kCreateNew below would find the name taken.
    EXPECT_FALSE(os::IsValidFileHandle(os::CreateFile(p.c_str(), os::kGenericRead, 1, os::kOpenExisting)));
    os::FileHandle h = os::CreateFile(p.c_str(), os::kGenericWrite | os::kGenericRead, 0, os::kCreateNew);
    ASSERT_TRUE(os::IsValidFileHandle(h));
    std::uint32_t put = 0;
    EXPECT_TRUE(os::WriteFile(h, "abcdef", 6, &put));
    std::int64_t at = -1;
    // Six bytes were written, so -7 from the end would land at -1 and is refused, while -2 lands
    // at 4. SetEndOfFile then cuts the file at that position, hence the size of 4.
    EXPECT_FALSE(os::SetFilePointer(h, -7, &at, os::kFileEnd));
    EXPECT_TRUE(os::SetFilePointer(h, -2, &at, os::kFileEnd));
    EXPECT_EQ(at, 4);
    EXPECT_TRUE(os::SetEndOfFile(h));
    std::uint64_t size = 0;
    EXPECT_TRUE(os::GetFileSize(h, &size));
    EXPECT_EQ(size, 4u);
    os::CloseHandle(h);
    EXPECT_FALSE(os::IsValidFileHandle(os::CreateFile(p.c_str(), os::kGenericWrite, 0, os::kCreateNew)));
}

TEST(FileCallbacks, Win32TablesReadWriteSeek) {
    TempDir dir;
    const std::u16string p = dir.Engine("cb.bin");
    FileIoCallbacks w{};
    FileIoCallbacks r{};
    EXPECT_FALSE(GetWin32WriteCallbacks(nullptr));
    ASSERT_TRUE(GetWin32WriteCallbacks(&w));
    ASSERT_TRUE(GetWin32ReadCallbacks(&r));
    // The table reports a failed open as nullptr, so its callers compare with null instead of
    // using IsValidFileHandle.
    EXPECT_EQ(r.Open(dir.Engine("missing").c_str(), os::kGenericRead, 1, os::kOpenExisting), nullptr);
    void* h = w.Open(p.c_str(), os::kGenericWrite, 0, os::kCreateAlways);
    ASSERT_NE(h, nullptr);
    char text[] = "0123456789";
    std::uint32_t done = 0;
    EXPECT_TRUE(w.Transfer(h, text, 10, &done, nullptr));
    // This slot has two jobs: in the write table it flushes and is given nullptr, in the read
    // table it stores the size.
    EXPECT_TRUE(w.SizeOrFlush(h, nullptr));
    EXPECT_TRUE(w.Close(h));

    h = r.Open(p.c_str(), os::kGenericRead, 1, os::kOpenExisting);
    ASSERT_NE(h, nullptr);
    std::uint64_t size = 0;
    EXPECT_TRUE(r.SizeOrFlush(h, &size));
    EXPECT_EQ(size, 10u);
    std::int64_t at = 0;
    // Origin 2 counts from the end: 10 - 3 = 7. The read that follows asks for 8 bytes, gets the
    // last 3 and still succeeds, so a caller has to look at the count.
    EXPECT_TRUE(r.Seek(h, -3, &at, 2));
    EXPECT_EQ(at, 7);
    char buf[8] = {};
    EXPECT_TRUE(r.Transfer(h, buf, 8, &done, nullptr));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_TRUE(r.Close(h));
}

TEST(FileCallbacks, FileObjectTables) {
    TempDir dir;
    const std::u16string p = dir.Engine("obj.txt");
    FileIoCallbacks w{};
    FileIoCallbacks r{};
    ASSERT_TRUE(GetFileObjectWriteCallbacks(&w));
    ASSERT_TRUE(GetFileObjectReadCallbacks(&r));
    EXPECT_FALSE(GetFileObjectReadCallbacks(nullptr));
    void* h = w.Open(p.c_str(), os::kGenericWrite, 0, os::kCreateAlways);
    ASSERT_NE(h, nullptr);
    char text[] = "hello";
    std::uint32_t done = 0;
    EXPECT_TRUE(w.Transfer(h, text, 5, &done, nullptr));
    EXPECT_TRUE(w.SizeOrFlush(h, nullptr));
    EXPECT_TRUE(w.Close(h));

    h = r.Open(p.c_str(), os::kGenericRead, 1, os::kOpenExisting);
    ASSERT_NE(h, nullptr);
    std::uint64_t size = 0;
    EXPECT_TRUE(r.SizeOrFlush(h, &size));
    EXPECT_EQ(size, 5u);
    std::int64_t at = 0;
    // Origin 0 counts from the start, so the read begins at the second letter and yields four
    // bytes.
    EXPECT_TRUE(r.Seek(h, 1, &at, 0));
    EXPECT_EQ(at, 1);
    char buf[8] = {};
    EXPECT_TRUE(r.Transfer(h, buf, 8, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "ello");
    EXPECT_TRUE(r.Close(h));

    EXPECT_FALSE(FileObjectClose(nullptr));
    // A pointer with all bits set is refused just like null, so neither is taken for a file
    // object.
    EXPECT_FALSE(FileObjectClose(reinterpret_cast<void*>(~std::uintptr_t{0})));
    EXPECT_EQ(r.Open(dir.Engine("none").c_str(), os::kGenericRead, 1, os::kOpenExisting), nullptr);
}

} // namespace
