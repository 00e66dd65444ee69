// A save's disk sync runs beside the frames: the frame that saved is
// presented while the sync is held, and what follows the save at once (a
// load, another save of the slot, the end of the game) finds the file whole.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/gfx/headless.h"
#include "platform/os/file_replace.h"
#include "state/status/status_file_manager.h"
#include "tests/commands/system_commands_support.h"

namespace saveframetest {

using systemtest::kCapture;
using systemtest::Op;
using systemtest::Str;
namespace os = platform::os;

std::atomic<bool> g_syncReached{false};
std::atomic<bool> g_syncReleased{false};
std::atomic<bool> g_syncTimedOut{false};

// Holds the sync it runs before until the test lets it go; gives up after
// two seconds, so a sync made inside the frame ends that frame late instead
// of never.
void HoldSync() {
    g_syncReached = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!g_syncReleased) {
        if (std::chrono::steady_clock::now() > until) {
            g_syncTimedOut = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool WaitUntil(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flag && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

class SaveFrameTest : public systemtest::SystemHarness {
protected:
    void SetUp() override {
        systemtest::SystemHarness::SetUp();
        g_syncReached = false;
        g_syncReleased = false;
        g_syncTimedOut = false;
    }

    void TearDown() override {
        g_syncReleased = true;
        os::ClearFileFaults();
        systemtest::SystemHarness::TearDown();
    }
    CStatusFileManager& Files() { return *m_context->m_statusFileManager.Deref(); }

    // The first sync from now on is held.
    void HoldFirstSync() {
        os::StartFileCallCount();
        os::PauseAtFileCall(os::FileCallKind::Sync, 0, &HoldSync);
    }

    // A manager of its own over the same folder: what a later run finds.
    bool SlotIsWhole(const char16_t* name, std::uint32_t* size = nullptr) {
        CStatusFileManager fresh;
        fresh.SetGameIdentity(Files().GetGameIdentity());
        fresh.SetFolder(Files().GetFolder());
        smart_ptr<unsigned char> data;
        if (fresh.IsValidFile(name) != 0 || fresh.LoadStatus(name, data) == 0)
            return false;
        if (size != nullptr)
            *size = data.IsEmpty() ? 0 : static_cast<std::uint32_t>(data.GetCount());
        return true;
    }
};

TEST_F(SaveFrameTest, TheSaveFrameIsPresentedWhileTheSyncIsHeld) {
    const std::uint32_t presentsBefore = platform::gfx::headless::LastPresent().count;
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "slot1.dat") + Str("sr7", "Held") + Op("OPSTATUS_SAVESTATUS") +
            kCapture,
        {}, [&] { HoldFirstSync(); });
    const std::uint32_t presentsAfter = platform::gfx::headless::LastPresent().count;
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, 1);
    EXPECT_FALSE(g_syncTimedOut) << "the frame waited for the held sync";
    EXPECT_GT(presentsAfter, presentsBefore) << "the frame was presented";
    // The sync is reached beside the frame, and the file waits for it.
    ASSERT_TRUE(WaitUntil(g_syncReached));
    EXPECT_FALSE(std::filesystem::exists(SaveFolder() / "slot1.dat"));
    g_syncReleased = true;
    Files().WaitForWrites();
    EXPECT_TRUE(SlotIsWhole(u"slot1.dat"));
    EXPECT_FALSE(g_syncTimedOut);
}

// Each step reads or writes the slot while its first save's sync is still
// held: the step waits for it, and the script sees what it saw before.
TEST_F(SaveFrameTest, WhatFollowsASaveAtOnceFindsItWhole) {
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "slot1.dat") + Str("sr7", "First") + Op("OPSTATUS_SAVESTATUS") +
            kCapture + Op("OPSTATUS_ISVALIDFILE") + kCapture + Op("OPSTATUS_LOADSTATUS") + kCapture +
            Str("sr7", "Second") + Op("OPSTATUS_SAVESTATUS") + kCapture + Str("sr8", "slot2.dat") +
            Str("sr7", "slot1.dat") + Op("OPSTATUS_COPYFILE") + kCapture,
        {}, [&] {
            os::StartFileCallCount();
            // A slow sync: each later step comes while the replace is still
            // due and must wait for it.
            os::PauseAtFileCall(os::FileCallKind::Sync, 0,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        });
    ASSERT_EQ(m_seen.size(), 5u) << DumpLines();
    for (std::size_t i = 0; i < m_seen.size(); ++i)
        EXPECT_EQ(m_seen[i].ir1, 1) << "step " << i;
    Files().WaitForWrites();
    CStatusInfo info;
    ASSERT_NE(Files().ReadStatusInfo(u"slot1.dat", info), 0);
    EXPECT_EQ(info.m_title, u"Second") << "the later save of the slot wins";
    ASSERT_NE(Files().ReadStatusInfo(u"slot2.dat", info), 0);
    EXPECT_EQ(info.m_title, u"Second") << "the copy is of the later save";
    EXPECT_TRUE(SlotIsWhole(u"slot1.dat"));
    EXPECT_TRUE(SlotIsWhole(u"slot2.dat"));
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolder()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// The game ends while the save's sync is held: the end waits for it.
TEST_F(SaveFrameTest, TheEndOfTheGameWaitsForTheSave) {
    Run(Op("OPSTATUS_STORELOCALSTATUS") + Str("sr8", "slot1.dat") + Str("sr7", "Last") + Op("OPSTATUS_SAVESTATUS") +
            kCapture,
        {}, [&] { HoldFirstSync(); });
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    ASSERT_TRUE(WaitUntil(g_syncReached));
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_syncReleased = true;
    });
    const std::u16string folder = Files().GetFolder();
    const std::u16string identity = Files().GetGameIdentity();
    // The manager goes as the system context's end takes it.
    m_context->m_statusFileManager.Release();
    release.join();
    EXPECT_FALSE(g_syncTimedOut);
    CStatusFileManager fresh;
    fresh.SetGameIdentity(identity);
    fresh.SetFolder(folder);
    smart_ptr<unsigned char> data;
    EXPECT_EQ(fresh.IsValidFile(u"slot1.dat"), 0);
    EXPECT_NE(fresh.LoadStatus(u"slot1.dat", data), 0);
}

} // namespace saveframetest
