#pragma once
// A play-through of the built sample game as a player gives it: clicks at
// the buttons' places, drags, the wheel, keys and typing, visiting every
// screen, each step waiting for the log line that shows the game is ready
// for it. Scenes are known by the lines that start and end
// them; every stepped frame's wall time is kept for each scene open during
// it. The driver (playthrough.cpp) only needs a host that steps frames,
// injects input and hands over new log lines; PlaythroughTest is that host
// on the command harness, shared by the play-through test, the soak test
// and the tools/playthrough runner.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/input/headless.h"
#include "tests/commands/support/sample_run.h"

namespace commandtest {

// The keys the play-through pushes (DirectInput numbers): Z is OK in the
// game's keys.ini, B and S open the backlog and the settings; the others
// keep the default map's actions.
inline constexpr std::uint32_t kPlaythroughOkKey = 0x2C;
inline constexpr std::uint32_t kDikB = 0x30;
inline constexpr std::uint32_t kDikS = 0x1F;
inline constexpr std::uint32_t kDikEnter = 0x1C;
inline constexpr std::uint32_t kDikTab = 0x0F;
inline constexpr std::uint32_t kDikLeft = 0xCB;
inline constexpr std::uint32_t kDikRight = 0xCD;
inline constexpr std::uint32_t kDikUp = 0xC8;
inline constexpr std::uint32_t kDikDown = 0xD0;

// What the driver needs of a running game.
class PlaythroughHost {
public:
    virtual ~PlaythroughHost() = default;
    // One frame; the engine error that escaped it, or "".
    virtual std::string StepFrame() = 0;
    virtual void InjectMouse(std::uint32_t message, std::int32_t x, std::int32_t y, std::uintptr_t wParam) = 0;
    // The keys held down from now on, by DirectInput number.
    virtual void InjectKeys(std::set<std::uint32_t> keys) = 0;
    // A wheel turn (120 a notch, up positive).
    virtual void InjectWheel(std::int32_t delta) = 0;
    // Typed text; false when the host cannot type.
    virtual bool InjectText(const std::u16string& text) = 0;
    // The log lines written since the last call.
    virtual std::vector<std::u16string> TakeNewLines() = 0;
};

struct PlaythroughScene {
    std::string name;
    std::u16string start; // a part of the line that starts it
    std::u16string end;   // a part of the line that ends it
};

// Every scene of the sample game, in the order the play-through reaches them.
const std::vector<PlaythroughScene>& PlaythroughScenes();

struct PlaythroughSceneRecord {
    std::string name;
    bool started = false;
    bool ended = false;
    std::vector<double> frameMs; // wall time of each frame the scene was open in
};

struct PlaythroughResult {
    std::vector<PlaythroughSceneRecord> scenes;
    std::uint32_t frames = 0;
    std::vector<double> frameMs; // every frame's wall time, in order
    // An engine error that escaped a frame, or the step whose line never came.
    std::string failure;
    // Log lines that name an error.
    std::vector<std::u16string> errorLines;
    bool AllScenesEnded() const;
};

// Plays the game from its first frame to the end of its last scene.
PlaythroughResult RunPlaythrough(PlaythroughHost& host);

// The value below which the given share (0..1) of the values lies.
double PlaythroughPercentile(std::vector<double> values, double share);

// What the process holds, from /proc/self: resident size, open files, threads.
struct ProcessUsage {
    std::uint64_t residentKb = 0;
    std::uint32_t openFiles = 0;
    std::uint32_t threads = 0;
};
ProcessUsage ReadProcessUsage();

std::string PlaythroughNarrow(const std::u16string& text);

// The host on the command harness: the sample game on the headless backends
// at its own 800 x 600.
class PlaythroughTest : public SampleRunTest, public PlaythroughHost {
protected:
    static constexpr std::uint32_t kActionOk = 1;

    // The game as the sample starts it.
    void StartGame() {
        m_linesSeen = 0;
        m_heldKeys.clear();
        StartSampleScene();
    }
    // The game and its surroundings made again from nothing, as for a new
    // test, in the same process.
    void RestartGame() {
        TearDown();
        SetUp();
        StartGame();
    }

    // The one run a player makes through every screen, made by the first
    // test that asks; its lines and the engine error that escaped, if any.
    const SampleRunRecord& PlayedRun() {
        static SampleRunRecord record;
        static bool ran = false;
        if (!ran) {
            ran = true;
            StartGame();
            record.failure = RunPlaythrough(*this).failure;
            record.lines = Lines();
        }
        return record;
    }
    std::vector<std::u16string> PlayedMessages() { return MessagesOf(PlayedRun().lines); }

    std::string StepFrame() override { return StepSample(1); }
    void InjectMouse(std::uint32_t message, std::int32_t x, std::int32_t y, std::uintptr_t wParam) override {
        SendMouse(message, x, y, wParam);
        if (!m_context->m_inputAreas.IsEmpty())
            m_context->m_inputAreas->HandleMessage(m_host->m_app.GetWindow(), message,
                                                   static_cast<platform::window::WPARAM>(wParam),
                                                   platform::window::MAKELPARAM(x, y));
    }
    // On the keyboard the game reads, so the game's own key settings apply.
    void InjectKeys(std::set<std::uint32_t> keys) override {
        for (std::uint32_t key : m_heldKeys)
            if (keys.count(key) == 0)
                platform::input::headless::SetKey(static_cast<std::uint8_t>(key), false);
        for (std::uint32_t key : keys)
            platform::input::headless::SetKey(static_cast<std::uint8_t>(key), true);
        m_heldKeys = std::move(keys);
    }
    void InjectWheel(std::int32_t delta) override {
        const platform::window::HWND window = m_host->m_app.GetWindow();
        m_context->m_mouse->HandleMessage(
            window, platform::window::WM_MOUSEWHEEL,
            static_cast<platform::window::WPARAM>(static_cast<std::uint32_t>(delta & 0xFFFF) << 16), 0);
    }
    // Typed characters as the window hands them to the input-method window.
    bool InjectText(const std::u16string& text) override {
        if (m_context->m_imeInputWindow.IsEmpty())
            return false;
        for (char16_t c : text)
            m_context->m_imeInputWindow->HandleMessage(m_host->m_app.GetWindow(), platform::window::WM_CHAR, c, 1);
        return true;
    }
    std::vector<std::u16string> TakeNewLines() override {
        std::vector<std::u16string> lines = Lines();
        if (lines.size() < m_linesSeen)
            m_linesSeen = 0;
        std::vector<std::u16string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_linesSeen), lines.end());
        m_linesSeen = lines.size();
        return fresh;
    }

    // The objects the running game holds: the hub's filled slots, the
    // script process's registered polygons, layers and GUI objects, the
    // backlog's pages and the movie table's movies.
    std::uint32_t HubObjectCount() {
        std::uint32_t count = 0;
        const auto slot = [&count](bool empty) { count += empty ? 0 : 1; };
        CInterfaceHub& hub = *m_hub;
        slot(hub.m_mainWindowHandler.IsEmpty());
        slot(hub.m_timer.IsEmpty());
        slot(hub.m_mouse.IsEmpty());
        slot(hub.m_virtualKeyboard.IsEmpty());
        slot(hub.m_inputAreaManager.IsEmpty());
        slot(hub.m_injectedKeyDevice.IsEmpty());
        slot(hub.m_userSettings.IsEmpty());
        slot(hub.m_serializer.IsEmpty());
        slot(hub.m_fileHistory.IsEmpty());
        slot(hub.m_scriptHistory.IsEmpty());
        slot(hub.m_logManager.IsEmpty());
        slot(hub.m_loader.IsEmpty());
        slot(hub.m_movieTable.IsEmpty());
        slot(hub.m_fileLoader.IsEmpty());
        slot(hub.m_soundEffectManager.IsEmpty());
        slot(hub.m_sound3DManager.IsEmpty());
        slot(hub.m_voiceManager.IsEmpty());
        slot(hub.m_bgmManager.IsEmpty());
        slot(hub.m_typedValueMap.IsEmpty());
        slot(hub.m_randomDistribution.IsEmpty());
        slot(hub.m_sceneFactory.IsEmpty());
        slot(hub.m_sceneStack.IsEmpty());
        slot(hub.m_gameThread.IsEmpty());
        if (m_scene != nullptr && m_scene->GetSceneScriptProcess() != nullptr) {
            const CSceneScriptProcess& process = *m_scene->GetSceneScriptProcess();
            count +=
                static_cast<std::uint32_t>(process.GetPolygonRegistry().size() + process.GetLayerRegistry().size() +
                                           process.GetGuiObjectRegistry().size());
        }
        if (!hub.m_logManager.IsEmpty())
            count += static_cast<std::uint32_t>(hub.m_logManager->GetCount());
        if (!hub.m_movieTable.IsEmpty())
            count += static_cast<std::uint32_t>(hub.m_movieTable->GetCount());
        return count;
    }

    std::filesystem::path GameSaveFolder() const { return SaveFolder(); }

private:
    std::size_t m_linesSeen = 0;
    std::set<std::uint32_t> m_heldKeys;
};

} // namespace commandtest
