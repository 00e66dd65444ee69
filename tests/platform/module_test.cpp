/*
 * Exercises a Win32-style module layer on Linux: loading, looking up and freeing built-in
 * libraries and a real shared object, and then path rules, thread notices, image memory and file
 * versions. Loads are counted per module in state shared by the whole process, so each test that
 * loads something frees it as often as it loaded it, and several tests first check that a module
 * is absent. Error codes are read through the layer's last-error value, which some tests set to
 * zero beforehand so an older code cannot pass for a new one. The plugin-path tests work on a
 * folder tree built afresh for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/module/module.h"
#include "platform/os/last_error.h"
#include "platform/os/native_thread.h"
#include "platform/os/thread_notice.h"
#include "platform/time/time.h"

namespace {

namespace fs = std::filesystem;
namespace pm = platform::module;

// Each byte becomes one UTF-16 unit with no decoding, so this is right for ASCII text only.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Keeps just the low byte of each unit, which is enough for the failure messages it serves here.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The build supplies the path. The tests rely on the file being named test_plugin.so, both for
// lookups by name and for cutting off a three-character extension.
const std::string kPluginPath = TEST_PLUGIN_PATH;

TEST(ModuleLayer, BuiltinKernel32IsAlwaysLoadedAndAnswersOurFunctions) {
    pm::HMODULE k32 = pm::GetModuleHandleW(u"kernel32.dll");
    ASSERT_NE(k32, nullptr);
    EXPECT_EQ(pm::GetModuleHandleW(u"KERNEL32.DLL"), k32);
    EXPECT_EQ(pm::GetModuleHandleW(u"kernel32"), k32);
    // Comparing addresses shows that the lookup hands out the platform's own functions.
    EXPECT_EQ(pm::GetProcAddress(k32, "GetProcAddress"), reinterpret_cast<pm::FARPROC>(&pm::GetProcAddress));
    EXPECT_EQ(pm::GetProcAddress(k32, "LoadLibraryW"), reinterpret_cast<pm::FARPROC>(&pm::LoadLibraryW));
    EXPECT_EQ(pm::GetProcAddress(k32, "GetTickCount64"),
              reinterpret_cast<pm::FARPROC>(&platform::time::GetTickCount64));
    platform::os::SetLastError(0);
    // Module names match in any case, as above, but function names must match exactly.
    EXPECT_EQ(pm::GetProcAddress(k32, "getprocaddress"), nullptr);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorProcNotFound);
    // Win32 callers pass an ordinal as a small number in the pointer. The lookup has to answer
    // null without reading address 5 as a string.
    EXPECT_EQ(pm::GetProcAddress(k32, reinterpret_cast<const char*>(std::uintptr_t{5})), nullptr);
    // Freeing reports success, yet the handle stays valid, because this module does not depend on
    // references.
    EXPECT_EQ(pm::FreeLibrary(k32), 1);
    EXPECT_EQ(pm::GetModuleHandleW(u"kernel32.dll"), k32);
}

TEST(ModuleLayer, BuiltinSocketLibraryIsLoadedWhileReferenced) {
    platform::os::SetLastError(0);
    EXPECT_EQ(pm::GetModuleHandleW(u"ws2_32.dll"), nullptr);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorModNotFound);
    pm::HMODULE ws = pm::LoadLibraryW(u"WS2_32.DLL");
    ASSERT_NE(ws, nullptr);
    // The second load returns the same handle but adds a reference, so two frees are needed below
    // before the name is unknown again.
    EXPECT_EQ(pm::LoadLibraryW(u"ws2_32.dll"), ws);
    EXPECT_EQ(pm::GetModuleHandleW(u"ws2_32.dll"), ws);
    EXPECT_NE(pm::GetProcAddress(ws, "WSAStartup"), nullptr);
    EXPECT_NE(pm::GetProcAddress(ws, "recv"), nullptr);
    char16_t name[64];
    // The result counts characters without the terminator: "ws2_32.dll" has 10. The name comes
    // back in lower case although it was loaded in capitals.
    EXPECT_EQ(pm::GetModuleFileNameW(ws, name, 64), 10u);
    EXPECT_EQ(std::u16string(name), u"ws2_32.dll");
    EXPECT_EQ(pm::FreeLibrary(ws), 1);
    EXPECT_EQ(pm::GetModuleHandleW(u"ws2_32.dll"), ws);
    EXPECT_EQ(pm::FreeLibrary(ws), 1);
    EXPECT_EQ(pm::GetModuleHandleW(u"ws2_32.dll"), nullptr);
}

TEST(ModuleLayer, SharedObjectLoadLookupAndUnload) {
    const std::u16string path = Wide(kPluginPath);
    pm::HMODULE m = pm::LoadLibraryW(path.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(pm::IsModuleHandle(m));
    EXPECT_EQ(pm::LoadLibraryW(path.c_str()), m);
    // Lookups by file name, by the .DLL form in capitals and by full path reach one module. They
    // add no reference: the two loads are balanced by just two frees at the end.
    EXPECT_EQ(pm::GetModuleHandleW(u"test_plugin.so"), m);
    EXPECT_EQ(pm::GetModuleHandleW(u"TEST_PLUGIN.DLL"), m);
    EXPECT_EQ(pm::GetModuleHandleW(path.c_str()), m);
    EXPECT_NE(pm::GetProcAddress(m, "SetDLLMainDispatcher"), nullptr);
    EXPECT_EQ(pm::GetProcAddress(m, "NoSuchFunction"), nullptr);

    char16_t buffer[4096];
    const std::uint32_t n = pm::GetModuleFileNameW(m, buffer, 4096);
    EXPECT_EQ(std::u16string(buffer, n), fs::canonical(kPluginPath).u16string());
    // Cut to the buffer: the size comes back with "insufficient buffer".
    char16_t small[5];
    EXPECT_EQ(pm::GetModuleFileNameW(m, small, 5), 5u);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorInsufficientBuffer);
    // Five units hold four characters and the terminator, so the text equals the first four of the
    // full path although the call returned 5.
    EXPECT_EQ(std::u16string(small), std::u16string(buffer, 4));

    EXPECT_EQ(pm::FreeLibrary(m), 1);
    EXPECT_EQ(pm::GetModuleHandleW(u"test_plugin.so"), m);
    EXPECT_EQ(pm::FreeLibrary(m), 1);
    EXPECT_EQ(pm::GetModuleHandleW(u"test_plugin.so"), nullptr);
    EXPECT_FALSE(pm::IsModuleHandle(m));
    // After the last reference is gone the handle is unknown, and freeing it again returns 0.
    EXPECT_EQ(pm::FreeLibrary(m), 0);
}

TEST(ModuleLayer, DllNameAndBackslashesFindTheSharedObject) {
    // Turns /dir/test_plugin.so into \dir\test_plugin.DLL, the form a Windows program would pass;
    // the loader must map both the separators and the extension back.
    std::string dll = kPluginPath.substr(0, kPluginPath.size() - 3) + ".DLL";
    std::replace(dll.begin(), dll.end(), '/', '\\');
    pm::HMODULE m = pm::LoadLibraryW(Wide(dll).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(pm::GetProcAddress(m, "DllMain"), nullptr);
    EXPECT_EQ(pm::FreeLibrary(m), 1);
}

TEST(ModuleLayer, MissingLibrariesAndForeignHandles) {
    for (const char16_t* name : {u"no_such_library.dll", u"/nonexistent/x.so", u""}) {
        platform::os::SetLastError(0);
        EXPECT_EQ(pm::LoadLibraryW(name), nullptr);
        EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorModNotFound);
    }
    EXPECT_EQ(pm::LoadLibraryW(nullptr), nullptr);
    int local = 0;
    // A non-null pointer that no load ever returned; every call below has to refuse it.
    auto* foreign = reinterpret_cast<pm::HMODULE>(&local);
    EXPECT_FALSE(pm::IsModuleHandle(foreign));
    EXPECT_EQ(pm::GetProcAddress(foreign, "x"), nullptr);
    EXPECT_EQ(pm::FreeLibrary(foreign), 0);
    char16_t buffer[8];
    EXPECT_EQ(pm::GetModuleFileNameW(foreign, buffer, 8), 0u);
    EXPECT_EQ(platform::os::GetLastError(), platform::os::kErrorModNotFound);
}

TEST(ModuleLayer, NullNameIsTheProgram) {
    pm::HMODULE self = pm::GetModuleHandleW(nullptr);
    ASSERT_NE(self, nullptr);
    char16_t buffer[4096];
    const std::uint32_t n = pm::GetModuleFileNameW(nullptr, buffer, 4096);
    // On Linux this link names the running program, which gives an independent value to compare
    // with.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::u16string(buffer, n), exe.u16string());
    EXPECT_EQ(pm::GetModuleHandleW(exe.filename().u16string().c_str()), self);
    EXPECT_EQ(pm::ExecutableFolder(), exe.parent_path().u16string());
}

TEST(ModuleLayer, ThreadNoticesReachTheEntryPoint) {
    pm::HMODULE m = pm::LoadLibraryW(Wide(kPluginPath).c_str());
    ASSERT_NE(m, nullptr);
    auto notices = reinterpret_cast<int (*)(std::uint32_t)>(pm::GetProcAddress(m, "TestPluginNotices"));
    ASSERT_NE(notices, nullptr);
    // Earlier threads may already have been counted, so the checks below compare with these
    // starting values.
    const int attached = notices(pm::kThreadAttach);
    const int detached = notices(pm::kThreadDetach);
    std::thread([] {
        platform::os::NotifyThreadStarted();
        platform::os::NotifyThreadEnded();
    }).join();
    // This thread announces its start but not yet its end. With the finished thread above that
    // makes two attaches and one detach.
    platform::os::NotifyThreadStarted();
    EXPECT_EQ(notices(pm::kThreadAttach), attached + 2);
    EXPECT_EQ(notices(pm::kThreadDetach), detached + 1);
    // Threads of the thread layer give both notices on their own.
    int ran = 0;
    auto thread = platform::os::Thread::Create([](void* p) { ++*static_cast<int*>(p); }, &ran);
    ASSERT_NE(thread, nullptr);
    thread->Go();
    thread->Join();
    EXPECT_EQ(ran, 1);
    // One more of each from the layer's thread: 2 + 1 attaches and 1 + 1 detaches.
    EXPECT_EQ(notices(pm::kThreadAttach), attached + 3);
    EXPECT_EQ(notices(pm::kThreadDetach), detached + 2);
    EXPECT_EQ(pm::FreeLibrary(m), 1);
    platform::os::NotifyThreadEnded(); // nothing is loaded to hear it
}

TEST(ModuleLayer, FullPathNames) {
    const std::u16string cwd = fs::current_path().u16string();
    // Backslashes become slashes, a trailing separator is kept, ".." stops at the root, and a
    // relative name starts from the current folder: a\b\..\c.dll gives a/c.dll below it.
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"/x/./y/../z", u"/x/z"},
        {u"\\x\\y\\", u"/x/y/"},
        {u"/../..", u"/"},
        {u"a\\b\\..\\c.dll", cwd + u"/a/c.dll"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pm::GetFullPathName(c.in), c.out) << Narrow(c.in);
}

// Builds a game folder with two plugins and a link that leads to a file outside it, so that both
// allowed and refused paths exist on disk.
class PluginPath : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("plugin_path_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(root / "game" / "sub");
        std::ofstream(root / "game" / "plug.so") << "x";
        std::ofstream(root / "game" / "sub" / "deep.dll") << "x";
        std::ofstream(root / "outside.so") << "x";
        fs::create_symlink(root / "outside.so", root / "game" / "link.so");
        // Resolved here because the answers are compared as text, and the temporary folder may
        // itself be reached through a link.
        game = fs::canonical(root / "game").u16string();
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    std::u16string game;
};

TEST_F(PluginPath, OnlyInsideTheGameOrExecutableFolder) {
    const std::u16string outside = fs::canonical(root / "outside.so").u16string();
    EXPECT_EQ(pm::ResolvePluginPath(u"plug.dll", game), game + u"/plug.so");
    EXPECT_EQ(pm::ResolvePluginPath(u"plug.so", game), game + u"/plug.so");
    EXPECT_EQ(pm::ResolvePluginPath(u"sub\\deep.dll", game), game + u"/sub/deep.dll");
    // Case is ignored in folders and file names, and the answer carries the spelling found on
    // disk.
    EXPECT_EQ(pm::ResolvePluginPath(u"SUB\\Deep.DLL", game), game + u"/sub/deep.dll");
    EXPECT_EQ(pm::ResolvePluginPath(u"Plug.DLL", game), game + u"/plug.so");
    EXPECT_EQ(pm::ResolvePluginPath(game + u"/plug.so", game), game + u"/plug.so");
    // Refused with an empty string: climbing out with "..", an absolute path outside, a link whose
    // target is outside, a missing file, a bare system library name, a folder and an empty name.
    for (const std::u16string& refused : {std::u16string(u"../outside.so"), std::u16string(u"sub/../../outside.so"),
                                          outside, std::u16string(u"link.so"), std::u16string(u"missing.dll"),
                                          std::u16string(u"libc.so.6"), std::u16string(u"sub"), std::u16string()})
        EXPECT_EQ(pm::ResolvePluginPath(refused, game), u"") << Narrow(refused);
    // The executable's folder is the second place looked in.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(pm::ResolvePluginPath(exe.filename().u16string(), game), fs::canonical(exe).u16string());
}

TEST(ModuleLayer, ImageMemoryIsWritable) {
    auto* image = static_cast<unsigned char*>(pm::AllocateImage(8192));
    ASSERT_NE(image, nullptr);
    image[0] = 1;
    // The last byte of the 8192 is written too, so the whole size must be usable.
    image[8191] = 2;
    pm::FreeImage(image);
    pm::FreeImage(nullptr);
    EXPECT_EQ(pm::AllocateImage(0), nullptr);
}

} // namespace

TEST(ModuleLayer, FileVersionsOfBuiltInLibraries) {
    std::uint32_t ms = 0;
    // Starts at 7 so that the expected 0 shows the call really wrote it.
    std::uint32_t ls = 7;
    ASSERT_TRUE(platform::module::GetFileVersion(u"d3d9.dll", &ms, &ls));
    // The major version sits in the upper 16 bits, so 0x00090000 reads as 9.0.
    EXPECT_EQ(ms, 0x00090000u);
    EXPECT_EQ(ls, 0u);
    // A system-directory path and another case find the same record.
    ASSERT_TRUE(platform::module::GetFileVersion(u"C:\\Windows\\system32\\DSOUND.DLL", &ms, nullptr));
    // The low half was passed as null above: a caller may ask for the high half alone.
    EXPECT_EQ(ms, 0x00080000u);
    // Records without a version, and files that are no record.
    EXPECT_FALSE(platform::module::GetFileVersion(u"kernel32.dll", &ms, &ls));
    EXPECT_FALSE(platform::module::GetFileVersion(u"ddraw.dll", &ms, &ls));
    EXPECT_FALSE(platform::module::GetFileVersion(u"d3dx9_43.dll", &ms, &ls));
    EXPECT_FALSE(platform::module::GetFileVersion(u"", &ms, &ls));
}
