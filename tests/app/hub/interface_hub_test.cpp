/*
 * Tests the lifetime rules of the interface hub and the system context: which instance is
 * registered, in what order the held objects are released, and what accessors do when a slot is
 * empty. PutRecorder fills the slots with recorders that write a line to a log on release, adding
 * a mark while a hub or context is still registered. The log therefore shows both the release
 * order and the moment of deregistration. Each log is declared before the holders that write to
 * it, because they write while being destroyed. The tests share the global registration, so each
 * has to leave it empty.
 */
#include "app/hub/interface_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/hub/system_context.h"
#include "app/window/window_listener.h"
#include "core/errors/exception.h"
#include "tests/app/hub/hub_test_support.h"

namespace {

// The file deleter is a plain function that receives only the FILE pointer, so it reaches the
// test's log through this global.
std::vector<std::string>* g_closedFiles = nullptr;

void RecordFileClose(std::FILE*) {
    // Only logs; the pointer it receives is not a real stream and must not be passed to fclose.
    g_closedFiles->push_back("run log file");
}

class RecordingListenerList : public CWindowMessageListenerList {
public:
    // The flag lives outside the list, so it can still be read after a deletion.
    explicit RecordingListenerList(bool& deleted) : m_deleted(deleted) {}
    ~RecordingListenerList() override { m_deleted = true; }
    bool& m_deleted;
};

// Returns the code of a smart_ptr_exception, or 0 when nothing is thrown. Other exception types
// pass through and fail the test.
template <class F> std::uint32_t ThrownCode(F&& f) {
    try {
        f();
    } catch (const smart_ptr_exception& e) {
        return e.GetCode();
    }
    return 0;
}

} // namespace

TEST(InterfaceHubTest, OnlyTheFirstHubRegisters) {
    // A hub left over from another test would keep the place, and the first hub here would not
    // register.
    ASSERT_EQ(GetInterfaceHub(), nullptr);
    {
        CInterfaceHub first;
        EXPECT_EQ(GetInterfaceHub(), &first);
        {
            // The second hub neither takes over on construction nor clears the registration when
            // it is destroyed; only the registered one may do that.
            CInterfaceHub second;
            EXPECT_EQ(GetInterfaceHub(), &first);
        }
        EXPECT_EQ(GetInterfaceHub(), &first) << "a second hub going away leaves the first registered";
    }
    EXPECT_EQ(GetInterfaceHub(), nullptr);
    {
        CInterfaceHub again;
        EXPECT_EQ(GetInterfaceHub(), &again) << "a new hub registers once the place is free";
    }

    ASSERT_EQ(GetSystemContext(), nullptr);
    {
        // The context follows the same rule through a registration of its own.
        CSystemContext first;
        EXPECT_EQ(GetSystemContext(), &first);
        {
            CSystemContext second;
            EXPECT_EQ(GetSystemContext(), &first);
        }
        EXPECT_EQ(GetSystemContext(), &first);
    }
    EXPECT_EQ(GetSystemContext(), nullptr);
}

TEST(InterfaceHubTest, ScenesGoWhileTheHubIsRegisteredTheOtherSlotsAfter) {
    std::vector<std::string> log;
    {
        CInterfaceHub hub;
        // Each recorder is named after its slot number, 0 to 22, so the log reads as a list of
        // slots.
        PutRecorder(hub.m_mainWindowHandler, log, "0");
        PutRecorder(hub.m_timer, log, "1");
        PutRecorder(hub.m_mouse, log, "2");
        PutRecorder(hub.m_virtualKeyboard, log, "3");
        PutRecorder(hub.m_inputAreaManager, log, "4");
        PutRecorder(hub.m_injectedKeyDevice, log, "5");
        PutRecorder(hub.m_userSettings, log, "6");
        PutRecorder(hub.m_serializer, log, "7");
        PutRecorder(hub.m_fileHistory, log, "8");
        PutRecorder(hub.m_scriptHistory, log, "9");
        PutRecorder(hub.m_logManager, log, "10");
        PutRecorder(hub.m_loader, log, "11");
        PutRecorder(hub.m_movieTable, log, "12");
        PutRecorder(hub.m_fileLoader, log, "13");
        PutRecorder(hub.m_soundEffectManager, log, "14");
        PutRecorder(hub.m_sound3DManager, log, "15");
        PutRecorder(hub.m_voiceManager, log, "16");
        PutRecorder(hub.m_bgmManager, log, "17");
        PutRecorder(hub.m_typedValueMap, log, "18");
        PutRecorder(hub.m_randomDistribution, log, "19");
        PutRecorder(hub.m_sceneFactory, log, "20");
        PutRecorder(hub.m_sceneStack, log, "21");
        PutRecorder(hub.m_gameThread, log, "22");
        EXPECT_TRUE(log.empty());
    }
    // The scene stack goes first and then the scene factory, both while GetInterfaceHub still
    // finds the hub. The game thread in slot 22 comes next without the mark, so the hub
    // deregisters between the two steps. Slots 19 down to 0 follow. Moving a member or its release
    // changes this list.
    std::vector<std::string> expected = {"21 +hub", "20 +hub", "22"};
    for (int slot = 19; slot >= 0; --slot)
        expected.push_back(std::to_string(slot));
    EXPECT_EQ(log, expected);
}

TEST(InterfaceHubTest, AccessorsHandOutTheSlotOrRaiseForAnEmptyOne) {
    // The accessors return different pointer types, so each row hides its accessor and its slot
    // behind functions of one common signature.
    struct Row {
        const char* name;
        std::function<void*(CInterfaceHub&)> get;
        std::function<void(CInterfaceHub&, std::vector<std::string>&)> fill;
    };
    // Builds a row from a pointer to an accessor and a pointer to the matching member. A row that
    // pairs the wrong two fails, since the accessor then finds its own slot still empty.
    const auto row = [](const char* name, auto get, auto member) {
        return Row{
            name, [get](CInterfaceHub& hub) -> void* { return (hub.*get)(); },
            [member, name](CInterfaceHub& hub, std::vector<std::string>& log) { PutRecorder(hub.*member, log, name); }};
    };
    const Row rows[] = {
        row("timer", &CInterfaceHub::GetTimer, &CInterfaceHub::m_timer),
        row("mouse", &CInterfaceHub::GetMouse, &CInterfaceHub::m_mouse),
        row("keyboard", &CInterfaceHub::GetVirtualKeyboard, &CInterfaceHub::m_virtualKeyboard),
        row("user settings", &CInterfaceHub::GetUserSettings, &CInterfaceHub::m_userSettings),
        row("backlog", &CInterfaceHub::GetLogManager, &CInterfaceHub::m_logManager),
        row("loader", &CInterfaceHub::GetLoader, &CInterfaceHub::m_loader),
        row("movies", &CInterfaceHub::GetMovieTable, &CInterfaceHub::m_movieTable),
        row("effects", &CInterfaceHub::GetSoundEffectManager, &CInterfaceHub::m_soundEffectManager),
        row("3d sound", &CInterfaceHub::GetSound3DManager, &CInterfaceHub::m_sound3DManager),
        row("voices", &CInterfaceHub::GetVoiceManager, &CInterfaceHub::m_voiceManager),
        row("music", &CInterfaceHub::GetBgmManager, &CInterfaceHub::m_bgmManager),
        row("map", &CInterfaceHub::GetTypedValueMap, &CInterfaceHub::m_typedValueMap),
        row("random", &CInterfaceHub::GetRandomDistribution, &CInterfaceHub::m_randomDistribution),
    };
    std::vector<std::string> log;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new hub for each row, so exactly one slot is filled when the accessor is called.
        CInterfaceHub hub;
        EXPECT_EQ(ThrownCode([&] { r.get(hub); }), 1u);
        r.fill(hub, log);
        void* held = nullptr;
        EXPECT_NO_THROW(held = r.get(hub));
        EXPECT_NE(held, nullptr);
        // The pointer handed out really addresses a ReleaseRecord, so casting it back is valid,
        // and its name proves it came from the right slot.
        EXPECT_EQ(static_cast<ReleaseRecord*>(held)->name, r.name);
    }

    // Window access: empty slot 0 raises 1, a holder positioned outside its
    // object raises 2; nothing is posted either way.
    CInterfaceHub hub;
    EXPECT_EQ(ThrownCode([&] { hub.GetMainWindow(); }), 1u);
    // Posting needs the window and finds it through the same slot, so it raises the same codes as
    // GetMainWindow.
    EXPECT_EQ(ThrownCode([&] { hub.PostWindowMessage(0x8088, 0, 1); }), 1u);
    PutRecorder(hub.m_mainWindowHandler, log, "handler");
    // The holder has a single object, so index 0 is its only valid position and 1 lies just past
    // it.
    hub.m_mainWindowHandler.SetIndex(1);
    EXPECT_EQ(ThrownCode([&] { hub.GetMainWindow(); }), 2u);
    EXPECT_EQ(ThrownCode([&] { hub.PostWindowMessage(0x8088, 0, 1); }), 2u);
    // Puts the holder back on its object before releasing it.
    hub.m_mainWindowHandler.SetIndex(0);
    hub.m_mainWindowHandler.Release();

    // The context's accessors raise the same code 1 for an empty slot and otherwise return the
    // address that was put in.
    CSystemContext context;
    EXPECT_EQ(ThrownCode([&] { context.GetSystemSettings(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { context.GetInitSettings(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { context.GetArchiveMountTable(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { context.GetStatusFileManager(); }), 1u);
    EXPECT_EQ(ThrownCode([&] { context.GetPureKeyboard(); }), 1u);
    void* system = PutRecorder(context.m_systemSettings, log, "system");
    void* init = PutRecorder(context.m_initSettings, log, "init");
    void* mounts = PutRecorder(context.m_archiveMountTable, log, "mounts");
    void* status = PutRecorder(context.m_statusFileManager, log, "status");
    void* keyboard = PutRecorder(context.m_keyboard, log, "keyboard");
    EXPECT_EQ(static_cast<void*>(context.GetSystemSettings()), system);
    EXPECT_EQ(static_cast<void*>(context.GetInitSettings()), init);
    EXPECT_EQ(static_cast<void*>(context.GetArchiveMountTable()), mounts);
    EXPECT_EQ(static_cast<void*>(context.GetStatusFileManager()), status);
    EXPECT_EQ(static_cast<void*>(context.GetPureKeyboard()), keyboard);
}

TEST(SystemContextTest, KeepAliveListFirstThenMembersLastToFirstListenerListNeverDeleted) {
    std::vector<std::string> log;
    // Must be set before the context is destroyed, because closing the run log file writes through
    // it.
    g_closedFiles = &log;
    bool listDeleted = false;
    // Declared outside the context's scope, so the list outlives it and a deletion by the context
    // would show in the flag.
    RecordingListenerList listeners(listDeleted);
    {
        CSystemContext context;
        PutRecorder(context.m_graphicsDevice, log, "graphics");
        PutRecorder(context.m_direct3DInfo, log, "d3d info");
        PutRecorder(context.m_soundDevice, log, "sound");
        PutRecorder(context.m_directInput, log, "dinput");
        PutRecorder(context.m_movieManager, log, "movies");
        PutRecorder(context.m_movieObjectManager, log, "movie objects");
        PutRecorder(context.m_mouse, log, "mouse");
        PutRecorder(context.m_keyboard, log, "keyboard");
        PutRecorder(context.m_mouseKeys, log, "mouse keys");
        PutRecorder(context.m_joypad, log, "joypad");
        PutRecorder(context.m_runLog, log, "run log");
        // Only the address of this integer is used, as a non-null file pointer. The deleter given
        // with it replaces the usual close.
        static int fileStandIn = 0;
        context.m_runLogFile.Reset(reinterpret_cast<std::FILE*>(&fileStandIn), &RecordFileClose);
        PutRecorder(context.m_archiveMountTable, log, "mounts");
        PutRecorder(context.m_statusFileManager, log, "status");
        PutRecorder(context.m_systemSettings, log, "system");
        PutRecorder(context.m_initSettings, log, "init");
        PutRecorder(context.m_userSettings, log, "user");
        PutRecorder(context.m_winsock, log, "winsock");
        PutRecorder(context.m_httpClient, log, "http");
        PutRecorder(context.m_signedMessage, log, "signed message");
        PutRecorder(context.m_imeInputWindow, log, "ime");
        PutRecorder(context.m_inputAreas, log, "input areas");
        // Attaching hands over the pointer without ownership, unlike the slots filled around it.
        context.AttachWindowListenerList(&listeners);
        EXPECT_EQ(context.GetWindowListenerList(), &listeners);
        PutRecorder(context.m_randomDevice, log, "random");
        // The two sinks are filled last but released first, and in index order, while the other
        // members go in reverse.
        context.m_keepAlive.resize(2);
        PutRecorder(context.m_keepAlive[0], log, "sink 0");
        PutRecorder(context.m_keepAlive[1], log, "sink 1");
        EXPECT_TRUE(log.empty());
    }
    // Cleared only after the scope has ended, since the file deleter runs inside the context's
    // destructor.
    g_closedFiles = nullptr;
    // After the two sinks, this is the filling order above read backwards. The run log file is
    // closed before the run log itself is released.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "sink 0",  "sink 1", "random",     "input areas", "ime",    "signed message", "http",
                       "winsock", "user",   "init",       "system",      "status", "mounts",         "run log file",
                       "run log", "joypad", "mouse keys", "keyboard",    "mouse",  "movie objects",  "movies",
                       "dinput",  "sound",  "d3d info",   "graphics"}))
        << "the context is no longer registered for any of them";
    EXPECT_FALSE(listDeleted);
}

TEST(SystemContextTest, SharedObjectsLiveUntilTheSecondHolderLetsGo) {
    std::vector<std::string> log;
    auto hub = std::make_unique<CInterfaceHub>();
    auto context = std::make_unique<CSystemContext>();
    PutRecorder(context->m_mouse, log, "mouse");
    PutRecorder(context->m_userSettings, log, "user settings");
    PutRecorder(context->m_inputAreas, log, "input areas");
    // Assigning one holder to another shares the object, so hub and context each keep it alive.
    hub->m_mouse = context->m_mouse;
    hub->m_userSettings = context->m_userSettings;
    hub->m_inputAreaManager = context->m_inputAreas;
    EXPECT_EQ(static_cast<void*>(hub->GetMouse()), static_cast<void*>(context->m_mouse.GetPointer()));

    // The application's order: the hub, then the context.
    hub.reset();
    // The hub has let go of all three objects, yet the context still holds them and nothing is
    // released.
    EXPECT_TRUE(log.empty());
    context.reset();
    // The context releases them last member first. No line carries a mark, as neither holder is
    // registered by then.
    EXPECT_EQ(log, (std::vector<std::string>{"input areas", "user settings", "mouse"}));
}
