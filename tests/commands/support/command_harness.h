#pragma once
// The harness of the command tests: a headless game scene on a temporary
// game folder. Scripts are assembled with the scene's opcode table and
// written into the folder ("main.spt" starts); frames are stepped on the
// headless clock the way the game thread runs them (input, hub, scene
// update, drawing and present); the run log's lines, the presented frames
// and the mixed sound are captured; keys and mouse messages are injected;
// a test may install its own handler on a family byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/startup/game_scene.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "commands/process/command_conventions.h"
#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "input/area/input_area_manager.h"
#include "platform/audio/headless_audio.h"
#include "platform/window/headless.h"
#include "sound/device/primary_format.h"
#include "sound/device/sound_device.h"
#include "tests/app/startup/startup_test_support.h"
#include "tests/input/scripted_device.h"

namespace commandtest {

struct HarnessOptions {
    std::int32_t traceLevel = 6;
    std::uint32_t frameRate = 60;
    // The script folder; empty: the test's own folder.
    std::string scriptDirectory;
    // A headless sound device whose mixed output the harness captures.
    bool soundDevice = true;
    // More lines of the system information file's BaseSystem section, of
    // the rest of it and of the init file.
    std::string baseSystem;
    std::string system;
    std::string init;
};

class CommandHarness : public startuptest::StartupTest {
protected:
    void TearDown() override {
        m_scene.reset();
        m_pool.reset();
        startuptest::StartupTest::TearDown();
        platform::audio::headless::Reset();
    }

    // Assembles the source with the scene's table into the game folder.
    void WriteSceneScript(const std::string& name, const std::string& source) {
        ScriptAsmOptions options;
        options.table = &GetSceneOpcodeTable();
        const ScriptAsmOutput assembled = AssembleScript(source, options);
        ScriptBuildInput input = ToBuildInput(assembled);
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(BuildScriptFile(input, ScriptBuildOptions{}, file, error)) << error;
        std::ofstream out(m_dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }

    // Builds the context and hub, then the scene; "main.spt" must be written
    // (or mainSource given). The scene's first thread runs at the first Step.
    CGameScene& StartScene(const std::string& mainSource = "", const HarnessOptions& options = {}) {
        if (!mainSource.empty())
            WriteSceneScript("main.spt", mainSource);
        const std::string folder =
            options.scriptDirectory.empty() ? ScriptFolderLine() : "ScriptDirectory=" + options.scriptDirectory + "\n";
        Build("[BaseSystem]\n" + folder + options.baseSystem +
                  "[SystemDebug]\nDebugLogLevel=" + std::to_string(options.traceLevel) + "\n" + options.system,
              "[Graphics]\nDrawFPS=" + std::to_string(options.frameRate) + "\n" + options.init);
        // Drawing and window coordinates are the same here.
        const RECT screen{0, 0, static_cast<std::int32_t>(m_screenWidth), static_cast<std::int32_t>(m_screenHeight)};
        m_context->m_mouse->SetMapping(&screen, &screen);
        if (options.soundDevice) {
            platform::audio::headless::Reset();
            const std::uint32_t format =
                0x10 | (2u << PrimaryFormatCode::SampleSizeShift) | (1u << PrimaryFormatCode::RateShift);
            m_context->m_soundDevice.Reset(new CSoundDevice(nullptr, nullptr, format));
        }
        m_keys = std::make_unique<CScriptedDevice>();
        m_keyDevice = m_hub->m_virtualKeyboard->AddDevice(m_keys.get());
        m_pool = std::make_unique<CWorkerPool>();
        BeforeScene();
        m_scene = std::make_unique<CGameScene>();
        EXPECT_EQ(m_scene->Initialize(), 1);
        return *m_scene;
    }

    // Runs after the context and hub are built, before the scene is made.
    virtual void BeforeScene() {}

    CGameScene& Scene() { return *m_scene; }
    CSceneScriptProcess& Process() { return *m_scene->GetSceneScriptProcess(); }

    // Installs a test's handler on a family byte.
    void InstallFamily(std::uint8_t family, SceneCommandHandler handler) {
        ASSERT_TRUE(Process().SetCommandFamily(family, handler));
    }

    // One frame the way the game thread runs it, after the clock moved on.
    void Step(std::uint32_t frames = 1, std::uint64_t msPerFrame = 16) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            startuptest::StartupNow() += msPerFrame;
            CDirect3DDevice* device = m_context->m_graphicsDevice.Deref();
            SetDrawContext(*m_pool, GetDeviceDrawContext(device));
            m_context->m_mouse->Update();
            // The areas replay the input queued by the window thread.
            if (CInputAreaManager* areas = m_hub->m_inputAreaManager.GetPointer())
                areas->ProcessInput();
            m_hub->UpdateFrame();
            m_scene->Update(*m_pool);
            if (!m_context->m_soundDevice.IsEmpty())
                platform::audio::headless::StepMs(static_cast<std::uint32_t>(msPerFrame));
            if (m_drawFrames)
                DrawFrame();
            // Counted undrawn too: a test that draws nothing still sees its
            // effects run.
            m_hub->m_shownFrames.fetch_add(1);
        }
    }

    // Step that turns an escaping engine error into a test failure with the
    // error's code, text and the log so far.
    void StepOrFail(std::uint32_t frames = 1, std::uint64_t msPerFrame = 16) {
        try {
            Step(frames, msPerFrame);
        } catch (const IException& e) {
            std::u16string message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
            ADD_FAILURE() << "code 0x" << std::hex << e.GetCode() << " " << std::string(message.begin(), message.end())
                          << "\n"
                          << DumpLines();
        }
    }

    void DrawFrame() {
        m_scene->Prepare(*m_pool);
        CDrawContext* context = GetDrawContext(*m_pool);
        if (context == nullptr) {
            m_scene->Render(*m_pool);
            return;
        }
        IDrawTarget& target = *context;
        const bool began = target.IsDrawing() == 0 && target.BeginDraw() != 0;
        m_scene->Render(*m_pool);
        if (began)
            target.EndDraw();
        target.Present();
    }

    // The frame presented last.
    platform::window::headless::FrameRecord LastFrame() { return platform::window::headless::LastFrame(); }
    // The mixed sound output so far (empty without a sound device).
    std::vector<std::uint8_t> CapturedSound() { return platform::audio::headless::Capture(); }

    // Keys held on the harness's key device from the next Step on; bind
    // actions to them with BindAction.
    void HoldKeys(std::set<std::uint32_t> keys) { m_keys->Set(std::move(keys)); }
    void BindAction(std::uint32_t action, std::uint32_t key) {
        ASSERT_TRUE(m_hub->m_virtualKeyboard->AddKeyMapping(action, m_keyDevice, key));
    }
    // A mouse message at a point in client coordinates, after a move there
    // (the mouse takes its position from moves); seen from the next Step.
    void SendMouse(std::uint32_t message, std::int32_t x, std::int32_t y, std::uintptr_t wParam = 0) {
        platform::window::headless::SetPointer(x, y, true);
        const platform::window::HWND window = m_host->m_app.GetWindow();
        const platform::window::LPARAM at = platform::window::MAKELPARAM(x, y);
        if (message != platform::window::WM_MOUSEMOVE)
            m_context->m_mouse->HandleMessage(window, platform::window::WM_MOUSEMOVE, 0, at);
        m_context->m_mouse->HandleMessage(window, message, static_cast<platform::window::WPARAM>(wParam), at);
    }

    // The run log.
    std::vector<std::u16string> Lines() { return m_runLog->Lines(); }
    bool HasLine(const std::u16string& part) { return m_runLog->Has(part); }
    int CountLines(const std::u16string& part) {
        int count = 0;
        for (const std::u16string& line : Lines())
            if (line.find(part) != std::u16string::npos)
                ++count;
        return count;
    }
    std::string DumpLines() {
        std::string out;
        for (const std::u16string& line : Lines()) {
            for (char16_t c : line)
                out += c < 0x80 ? static_cast<char>(c) : '?';
            out += '\n';
        }
        return out;
    }

    bool m_drawFrames = true;
    std::unique_ptr<CGameScene> m_scene;
    std::unique_ptr<CWorkerPool> m_pool;
    std::unique_ptr<CScriptedDevice> m_keys;
    std::uint32_t m_keyDevice = 0;
};

} // namespace commandtest
