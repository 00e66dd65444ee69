/*
 * Drives the module registry through one plug-in slot and a list of module records. The fixture
 * initialises the registry for each of its tests and shuts it down once, with the sleep function
 * replaced by a recorder so that waits can be checked without time passing. Real plug-in libraries
 * test loading, reference counts and thread notices; small images built in memory test lookups and
 * entry point calls. Those images jump to a recording function, so the order and arguments of the
 * calls can be compared as whole lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/system/module_registry.h"
#include "platform/os/last_error.h"
#include "platform/os/native_thread.h"
#include "platform/os/thread_notice.h"
#include "tests/core/pe_image.h"

namespace {

namespace pm = platform::module;

// Widens byte by byte, which is right only for ASCII; paths with other characters are written as
// u"" literals instead.
std::u16string WideName(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The defaulted comparison lets a test compare the whole recorded sequence, order included, with
// one check.
struct Call {
    void* base;
    std::uint32_t reason;
    void* reserved;
    bool operator==(const Call&) const = default;
};
// The callbacks are plain functions with no context argument, so they record into these shared
// lists. There is no lock: a test that causes calls on another thread must join it before reading.
std::vector<Call> entryCalls;
std::vector<int> cleanupOrder;
std::vector<std::uint32_t> sleeps;

int RecordEntry(void* base, std::uint32_t reason, void* reserved) {
    entryCalls.push_back({base, reason, reserved});
    return 1;
}

// Stands in for the real sleep: it notes the requested time and returns at once.
void RecordSleep(std::uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
}

// The pointer carries a small number, not an address, and must not be dereferenced.
void RecordCleanup(void* argument) {
    cleanupOrder.push_back(static_cast<int>(reinterpret_cast<std::uintptr_t>(argument)));
}

constexpr std::uint32_t kImageSize = 0x2000;
// Lies inside the image and well above the export at 0x1000, so the stub does not overwrite that
// address.
constexpr std::uint32_t kEntryRva = 0x1800;

// An image in executable memory whose entry point jumps to RecordEntry.
void* MakeImage(std::uint16_t characteristics = 0x2022) {
    // The memory must be executable because the registry really calls the code written below.
    auto* image = static_cast<std::uint8_t*>(pm::AllocateImage(kImageSize));
    test_pe::Options options;
    options.characteristics = characteristics;
    options.entryPoint = kEntryRva;
    test_pe::Build(image, kImageSize, {{"Fn", 0x1000, ""}}, options);
    // movabs rax, RecordEntry; jmp rax
    const auto target = reinterpret_cast<std::uint64_t>(&RecordEntry);
    // The stub takes 12 bytes: 2 of opcode, 8 of address and 2 for the jump. Jumping instead of
    // calling leaves the arguments and the return address as they were, so RecordEntry returns
    // straight to the registry. The bytes are for x86-64 only.
    std::uint8_t* code = image + kEntryRva;
    code[0] = 0x48;
    code[1] = 0xB8;
    // The address starts at offset 2, which is not aligned for 8 bytes, so it is copied rather
    // than stored through a pointer.
    std::memcpy(code + 2, &target, 8);
    code[10] = 0xFF;
    code[11] = 0xE0;
    return image;
}

ModuleRecord* MakeRecord(void* base, const std::u16string& fullPath, const std::u16string& fileName,
                         std::uint32_t flags = 0) {
    auto* r = new ModuleRecord{};
    // The extra unit copies the terminator. Nothing checks the length, so names passed in must fit
    // the record's arrays.
    std::memcpy(r->fullPath, fullPath.c_str(), (fullPath.size() + 1) * sizeof(char16_t));
    std::memcpy(r->fileName, fileName.c_str(), (fileName.size() + 1) * sizeof(char16_t));
    r->imageBase = base;
    r->flags = flags;
    return r;
}

class ModuleRegistry : public ::testing::Test {
protected:
    // The lists are emptied and the recorder is installed before the registry starts, so each test
    // sees only its own calls.
    void SetUp() override {
        entryCalls.clear();
        cleanupOrder.clear();
        sleeps.clear();
        SetModuleRegistrySleep(&RecordSleep);
        ASSERT_EQ(InitializeModuleRegistry(), 1);
    }
    void TearDown() override {
        if (!shutDown)
            ShutdownModuleRegistry();
        // The recorder is removed only after shutdown, because shutdown itself may sleep.
        SetModuleRegistrySleep(nullptr);
    }
    // For tests that look at the state after shutdown. The flag keeps TearDown from shutting the
    // registry down a second time.
    void ShutDown() {
        EXPECT_EQ(ShutdownModuleRegistry(), 1);
        shutDown = true;
    }

    bool shutDown = false;
};

TEST_F(ModuleRegistry, PluginsThatDoNotAcceptAreNotKept) {
    for (const char* path : {TEST_PLUGIN_NO_EXPORT_PATH, TEST_PLUGIN_REFUSES_PATH}) {
        EXPECT_EQ(LoadPluginDll(WideName(path).c_str()), 0) << path;
        // The module is looked up by file name alone, so everything up to the last slash is
        // dropped.
        const std::string file = std::string(path).substr(std::string(path).rfind('/') + 1);
        // A result of 0 is not enough: a refused plug-in must also be unloaded again, not merely
        // left unregistered.
        EXPECT_EQ(pm::GetModuleHandleW(WideName(file).c_str()), nullptr) << "still loaded: " << file;
    }
    EXPECT_EQ(GetRegisteredPlugin(), nullptr);
    EXPECT_EQ(LoadPluginDll(u"/nonexistent/plugin.dll"), 0);
    EXPECT_EQ(LoadPluginDll(nullptr), 0);
}

TEST_F(ModuleRegistry, PluginIsLoadedOnlyByAbsolutePath) {
    const std::string path = TEST_PLUGIN_PATH;
    const std::string file = path.substr(path.rfind('/') + 1);
    // A bare name would be searched for on the library path.
    EXPECT_EQ(LoadPluginDll(WideName(file).c_str()), 0);
    // The refusal must come without a load as a side effect, so the library may not be present
    // afterwards.
    EXPECT_EQ(pm::GetModuleHandleW(WideName(file).c_str()), nullptr);
    EXPECT_EQ(LoadPluginDll(u"test_plugin.dll"), 0);
    EXPECT_EQ(LoadPluginDll(WideName(path).c_str()), 1);
    EXPECT_NE(GetRegisteredPlugin(), nullptr);
}

TEST_F(ModuleRegistry, ThreadNoticesAreCountedAndShutdownWaitsOnce) {
    ASSERT_EQ(LoadPluginDll(WideName(TEST_PLUGIN_PATH).c_str()), 1);
    HMODULE plugin = GetRegisteredPlugin();
    ASSERT_NE(plugin, nullptr);
    int other = 0;
    // A notice counts only when it carries the registered plug-in's handle; any other handle, or
    // null, is refused with 0 and leaves the count alone.
    EXPECT_EQ(DispatchDllMain(&other, pm::kThreadAttach), 0);
    EXPECT_EQ(DispatchDllMain(nullptr, pm::kThreadAttach), 0);
    EXPECT_EQ(GetAttachedThreadCount(), 0);
    // The registered handle is accepted for every reason tried here, even the unknown 7, but only
    // thread notices move the count.
    EXPECT_EQ(DispatchDllMain(plugin, pm::kProcessAttach), 1);
    EXPECT_EQ(DispatchDllMain(plugin, 7), 1);
    EXPECT_EQ(GetAttachedThreadCount(), 0);

    // The plug-in hears the notices through its entry point and passes them on.
    std::thread([] { platform::os::NotifyThreadStarted(); }).join();
    std::thread([] { platform::os::NotifyThreadStarted(); }).join();
    std::thread([] { platform::os::NotifyThreadEnded(); }).join();
    // Two starts and one end leave 2 - 1 = 1, so one thread is still counted at shutdown.
    EXPECT_EQ(GetAttachedThreadCount(), 1);
    // A thread of the thread layer counts while its routine runs.
    std::int32_t during = 0;
    // The count is read inside the routine, while this thread is itself counted: 1 left over plus
    // 1 gives 2. After Join it is back to 1.
    auto thread = platform::os::Thread::Create(
        [](void* p) { *static_cast<std::int32_t*>(p) = GetAttachedThreadCount(); }, &during);
    ASSERT_NE(thread, nullptr);
    thread->Go();
    thread->Join();
    EXPECT_EQ(during, 2);
    EXPECT_EQ(GetAttachedThreadCount(), 1);

    ShutDown();
    // One thread is still counted and stays so, yet there is a single wait of 500: shutdown does
    // not loop until the count reaches 0.
    EXPECT_EQ(sleeps, std::vector<std::uint32_t>{500});
    EXPECT_EQ(pm::GetModuleHandleW(u"test_plugin.so"), nullptr);
    EXPECT_EQ(GetRegisteredPlugin(), nullptr);
}

TEST_F(ModuleRegistry, NoWaitWithoutAttachedThreads) {
    ASSERT_EQ(LoadPluginDll(WideName(TEST_PLUGIN_PATH).c_str()), 1);
    HMODULE plugin = GetRegisteredPlugin();
    EXPECT_EQ(DispatchDllMain(plugin, pm::kThreadAttach), 1);
    // Attach and detach bring the count back to 0, and with nothing left to wait for, shutdown
    // must not sleep.
    EXPECT_EQ(DispatchDllMain(plugin, pm::kThreadDetach), 1);
    ShutDown();
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(ModuleRegistry, RegisteringAgainFreesThePreviousAndResetsTheCount) {
    ASSERT_EQ(LoadPluginDll(WideName(TEST_PLUGIN_PATH).c_str()), 1);
    HMODULE first = GetRegisteredPlugin();
    EXPECT_EQ(DispatchDllMain(first, pm::kThreadAttach), 1);
    // Loading the same library again returns the same handle with a second reference. Registering
    // it frees the reference of the earlier registration and sets the count from 1 back to 0.
    ASSERT_EQ(LoadPluginDll(WideName(TEST_PLUGIN_PATH).c_str()), 1);
    EXPECT_EQ(GetAttachedThreadCount(), 0);
    // Null is refused and does not clear the slot, as the next line shows.
    EXPECT_EQ(RegisterPlugin(nullptr), 0);
    EXPECT_EQ(GetRegisteredPlugin(), first); // the same library: one reference is left
    ShutDown();
    // Shutdown frees one reference, so the library is gone only if the second registration had
    // already freed the other.
    EXPECT_EQ(pm::GetModuleHandleW(u"test_plugin.so"), nullptr);
}

TEST_F(ModuleRegistry, ReplacementFunctionsForKernel32Only) {
    HMODULE k32 = GetKernel32Module();
    struct Case {
        const char* name;
        FARPROC replacement;
    } cases[] = {
        {"GetModuleHandleA", reinterpret_cast<FARPROC>(&MemGetModuleHandleA)},
        {"GetModuleHandleW", reinterpret_cast<FARPROC>(&MemGetModuleHandleW)},
        {"GetModuleFileNameA", reinterpret_cast<FARPROC>(&MemGetModuleFileNameA)},
        {"GetModuleFileNameW", reinterpret_cast<FARPROC>(&MemGetModuleFileNameW)},
        {"GetProcAddress", reinterpret_cast<FARPROC>(&MemGetProcAddress)},
    };
    for (const Case& c : cases) {
        // The planted 99 exposes a lookup that leaves the last error untouched instead of clearing
        // it.
        platform::os::SetLastError(99);
        EXPECT_EQ(MemGetProcAddress(k32, c.name), c.replacement) << c.name;
        EXPECT_EQ(platform::os::GetLastError(), 0u);
    }
    // Other names and other modules: what the system answers.
    EXPECT_EQ(MemGetProcAddress(k32, "LoadLibraryW"), pm::GetProcAddress(k32, "LoadLibraryW"));
    // Function names are matched with case, unlike module names.
    EXPECT_EQ(MemGetProcAddress(k32, "getmodulehandlew"), nullptr);
    EXPECT_EQ(MemGetProcAddress(k32, ""), nullptr);
    // An ordinal travels in the pointer argument itself, so it must be recognised before anything
    // reads it as a string.
    EXPECT_EQ(MemGetProcAddress(k32, ExportOrdinal(1)), nullptr);
    HMODULE plugin = pm::LoadLibraryW(WideName(TEST_PLUGIN_PATH).c_str());
    ASSERT_NE(plugin, nullptr);
    // The same name gives null here because the replacements are tied to the kernel32 handle, not
    // to the name alone.
    EXPECT_EQ(MemGetProcAddress(plugin, "GetModuleHandleW"), nullptr);
    EXPECT_EQ(MemGetProcAddress(plugin, "DllMain"), pm::GetProcAddress(plugin, "DllMain"));
    // Balances this test's own load; the registry was never given this handle.
    pm::FreeLibrary(plugin);
}

TEST_F(ModuleRegistry, HandleLookupsSetTheLastError) {
    platform::os::SetLastError(99);
    EXPECT_EQ(MemGetModuleHandleW(u"kernel32.dll"), GetKernel32Module());
    EXPECT_EQ(platform::os::GetLastError(), 0u);
    EXPECT_EQ(MemGetModuleHandleA("KERNEL32.DLL"), GetKernel32Module());
    EXPECT_EQ(platform::os::GetLastError(), 0u);
    EXPECT_EQ(MemGetModuleHandleW(u"no_module_bears_this.dll"), nullptr);
    // A miss sets 126 and a hit sets 0, so every lookup overwrites the error left by the one
    // before.
    EXPECT_EQ(platform::os::GetLastError(), 126u);
    EXPECT_EQ(MemGetModuleHandleA("no_module_bears_this.dll"), nullptr);
    EXPECT_EQ(platform::os::GetLastError(), 126u);
    EXPECT_EQ(MemGetModuleHandleW(nullptr), pm::GetModuleHandleW(nullptr));
    EXPECT_EQ(MemGetModuleHandleA(nullptr), pm::GetModuleHandleW(nullptr));
    EXPECT_EQ(platform::os::GetLastError(), 0u);
}

TEST_F(ModuleRegistry, RecordsAreFoundByNameOrFullPath) {
    void* image = MakeImage();
    AddModuleRecord(MakeRecord(image, u"/games/demo/plugins/Memory.dll", u"Memory.dll"));
    std::uint32_t error = 99;
    EXPECT_EQ(FindModule(u"memory.DLL", &error), image);
    EXPECT_EQ(error, 0u);
    // Case, backslashes and the "x\.." detour are evened out before comparing, which leaves the
    // stored full path.
    EXPECT_EQ(FindModule(u"\\games\\DEMO\\plugins\\x\\..\\memory.dll", &error), image);
    EXPECT_EQ(FindModule(u"plugins/Memory.dll", &error), nullptr); // relative to the working folder
    EXPECT_EQ(error, 126u);
    // No extension is added to a bare name, so "Memory" does not match "Memory.dll".
    EXPECT_EQ(FindModule(u"Memory", &error), nullptr);
    EXPECT_EQ(MemGetModuleHandleW(u"MEMORY.DLL"), image);

    char16_t wide[64];
    platform::os::SetLastError(99);
    // The result is the length without the terminator: "/games/demo/plugins/Memory.dll" has 30
    // characters.
    EXPECT_EQ(MemGetModuleFileNameW(static_cast<HMODULE>(image), wide, 64), 30u);
    EXPECT_EQ(std::u16string(wide), u"/games/demo/plugins/Memory.dll");
    EXPECT_EQ(platform::os::GetLastError(), 0u);
    // Room for 7 means 6 characters and the terminator. A cut name is still terminated, and the
    // result is the number of characters written.
    EXPECT_EQ(MemGetModuleFileNameW(static_cast<HMODULE>(image), wide, 7), 6u);
    EXPECT_EQ(std::u16string(wide), u"/games");
    char narrow[64];
    EXPECT_EQ(MemGetModuleFileNameA(static_cast<HMODULE>(image), narrow, 64), 30u);
    EXPECT_STREQ(narrow, "/games/demo/plugins/Memory.dll");
    EXPECT_EQ(MemGetModuleFileNameA(static_cast<HMODULE>(image), narrow, 4), 3u);
    EXPECT_STREQ(narrow, "/ga");

    int unknown = 0;
    // Planted so that the empty string written on failure can be seen.
    wide[0] = u'x';
    EXPECT_EQ(MemGetModuleFileNameW(reinterpret_cast<HMODULE>(&unknown), wide, 64), 0u);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(platform::os::GetLastError(), 126u);
    platform::os::SetLastError(99);
    // A null buffer also gives 0, but with the error cleared. Only the last error tells this apart
    // from an unknown module, which sets 126.
    EXPECT_EQ(MemGetModuleFileNameW(static_cast<HMODULE>(image), nullptr, 64), 0u);
    EXPECT_EQ(platform::os::GetLastError(), 0u);
    EXPECT_EQ(MemGetModuleFileNameW(static_cast<HMODULE>(image), wide, 0), 0u);
    EXPECT_EQ(MemGetModuleFileNameA(static_cast<HMODULE>(image), narrow, 0), 0u);
    // System modules answer first.
    EXPECT_EQ(MemGetModuleFileNameW(GetKernel32Module(), wide, 64), 12u);
    EXPECT_EQ(std::u16string(wide), u"kernel32.dll");
}

TEST_F(ModuleRegistry, NarrowNamesAreCodePage932) {
    void* image = MakeImage();
    AddModuleRecord(MakeRecord(image, u"/games/日本/モジュール.dll", u"モジュール.dll"));
    const char sjisName[] = "\x83\x82\x83W\x83\x85\x81[\x83\x8b.dll"; // モジュール.dll
    EXPECT_EQ(MemGetModuleHandleA(sjisName), image);
    EXPECT_EQ(platform::os::GetLastError(), 0u);
    char narrow[64];
    // The second byte of 本 is 0x7B, the ASCII brace, so the literal finishes that character with a
    // plain '{' and the slash after it is the separator. The expected length is in bytes, not
    // characters.
    const std::string expected = "/games/\x93\xfa\x96{/" + std::string(sjisName);
    EXPECT_EQ(MemGetModuleFileNameA(static_cast<HMODULE>(image), narrow, 64), expected.size());
    EXPECT_EQ(std::string(narrow), expected);
    // A cut never splits a two-byte character: "/games/" and one byte would not fit 日.
    EXPECT_EQ(MemGetModuleFileNameA(static_cast<HMODULE>(image), narrow, 9), 7u);
    EXPECT_STREQ(narrow, "/games/");
}

TEST_F(ModuleRegistry, EntryPointsHearNoticesAndShutdownInListOrder) {
    void* dll = MakeImage();
    void* quiet = MakeImage();
    // 0x0022 lacks the 0x2000 bit that marks a DLL, so this image must get no calls although it
    // has a working entry point.
    void* notDll = MakeImage(0x0022);
    ModuleRecord* first = MakeRecord(dll, u"/m/a.dll", u"a.dll");
    // Each node is put in front of the earlier ones, so arguments 3, 2, 1 are inserted in that
    // order to make the list read 1, 2, 3.
    for (int i = 1; i <= 3; ++i) // nodes in list order: 1, 2, 3
        first->cleanups = new ModuleCleanup{reinterpret_cast<void*>(static_cast<std::uintptr_t>(4 - i)), &RecordCleanup,
                                            first->cleanups};
    AddModuleRecord(first);
    // The 0x2 flag keeps this record out of every entry point call below, although its image is a
    // valid DLL.
    AddModuleRecord(MakeRecord(quiet, u"/m/b.dll", u"b.dll", 0x2));
    AddModuleRecord(MakeRecord(notDll, u"/m/c.exe", u"c.exe"));
    ModuleRecord* last = MakeRecord(nullptr, u"/m/d.dll", u"d.dll");
    last->imageBase = MakeImage();
    last->cleanups = new ModuleCleanup{reinterpret_cast<void*>(std::uintptr_t{4}), &RecordCleanup, nullptr};
    AddModuleRecord(last);
    // Copied out so that the checks after shutdown do not have to read the record.
    void* lastBase = last->imageBase;

    NotifyModules(pm::kThreadAttach);
    // Only the first and last of the four records are called, in the order they were added.
    const std::vector<Call> attach = {{dll, 2, nullptr}, {lastBase, 2, nullptr}};
    EXPECT_EQ(entryCalls, attach);

    // From a plug-in's notice on a new thread.
    entryCalls.clear();
    ASSERT_EQ(LoadPluginDll(WideName(TEST_PLUGIN_PATH).c_str()), 1);
    // The notice goes from the thread layer to the plug-in's entry point, back into the registry
    // and on to the records. The join makes the recorded list ready to read.
    std::thread([] { platform::os::NotifyThreadEnded(); }).join();
    const std::vector<Call> detach = {{dll, 3, nullptr}, {lastBase, 3, nullptr}};
    EXPECT_EQ(entryCalls, detach);

    entryCalls.clear();
    ShutDown();
    const std::vector<Call> processDetach = {{dll, 0, nullptr}, {lastBase, 0, nullptr}};
    EXPECT_EQ(entryCalls, processDetach);
    // The cleanups run record by record, each list from its head: 1, 2, 3 belong to the first
    // record and 4 to the last.
    EXPECT_EQ(cleanupOrder, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ModuleRegistry, SystemLoadedRecordsAreFreedWithTheLoader) {
    HMODULE library = pm::LoadLibraryW(WideName(TEST_PLUGIN_NO_EXPORT_PATH).c_str());
    ASSERT_NE(library, nullptr);
    // The record takes over the reference from LoadLibraryW, so the test does not free the library
    // itself; the last check shows that shutdown did.
    AddModuleRecord(MakeRecord(library, u"/x/lib.dll", u"lib.dll", kModuleSystemLoaded));
    NotifyModules(pm::kThreadAttach);
    EXPECT_TRUE(entryCalls.empty());
    ShutDown();
    EXPECT_TRUE(entryCalls.empty());
    EXPECT_FALSE(pm::IsModuleHandle(library));
}

TEST(DllEntryPoint, ImageTest) {
    // Ordinary memory is enough here, since the entry point is only located and never called.
    std::vector<std::uint8_t> image(kImageSize);
    test_pe::Options options;
    options.entryPoint = 0x1000;
    test_pe::Build(image.data(), kImageSize, {}, options);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(FindDllEntryPoint(image.data())), image.data() + 0x1000);
    options.entryPoint = 0;
    test_pe::Build(image.data(), kImageSize, {}, options);
    EXPECT_EQ(FindDllEntryPoint(image.data()), nullptr);
    // Offsets run from 0 to kImageSize - 1, so this is the first one past the end.
    options.entryPoint = kImageSize; // outside the image
    test_pe::Build(image.data(), kImageSize, {}, options);
    EXPECT_EQ(FindDllEntryPoint(image.data()), nullptr);
    // A valid entry point is put back, so that only the missing DLL bit can explain the null
    // result.
    options.entryPoint = 0x1000;
    options.characteristics = 0x0022;
    test_pe::Build(image.data(), kImageSize, {}, options);
    EXPECT_EQ(FindDllEntryPoint(image.data()), nullptr);
    EXPECT_EQ(FindDllEntryPoint(nullptr), nullptr);
}

} // namespace
