#pragma once
// The built sample game's scripts run once per test process on the headless
// game scene: its script pack mounted, the scene script process with every
// family, the game's sound and movie side, 2000 frames of 16 ms in the game's
// folder (where the scenes name their media). Each command issue's sample
// checks read the run's log in a file of their own (sample_<issue>_test.cpp).

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "files/file/disk_file.h"
#include "graphics/device/device_listener_list.h"
#include "gui/ime/input_method_window.h"
#include "input/area/input_area_manager.h"
#include "input/directinput/direct_input.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "platform/os/file.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/game_media.h"

namespace commandtest {

struct SampleRunRecord {
    std::vector<std::u16string> lines;
    std::string failure; // an engine error that escaped a frame
};

class SampleRunTest : public CommandHarness {
protected:
    static constexpr std::uint32_t kSampleRunFrames = 2000;

    // The game's own screen, which its scenes fill.
    SampleRunTest() {
        m_screenWidth = 800;
        m_screenHeight = 600;
    }

    // The adapter offers the fixture's size among its modes, for sizes
    // beyond the usual test modes.
    void SetUp() override {
        CommandHarness::SetUp();
        ConfigureAdapter([this](platform::gfx::headless::AdapterConfig& config) {
            config.modes.push_back({m_screenWidth, m_screenHeight, 60, D3DFMT_X8R8G8B8});
        });
    }

    // The one run, made by the first test that asks.
    const SampleRunRecord& SampleRun() {
        static SampleRunRecord record;
        static bool ran = false;
        if (!ran) {
            ran = true;
            StartSampleScene();
            record.failure = StepSample(kSampleRunFrames);
            record.lines = Lines();
        }
        return record;
    }

    // The sample's scene started as the engine starts it: media named by a
    // relative name resolve from the game folder, kept as the working folder
    // until the test ends. The sound device is the game's own, made before
    // the scene.
    void StartSampleScene() {
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_gameDir);
        HarnessOptions options;
        options.traceLevel = m_traceLevel;
        options.scriptDirectory = m_gameDir + "/script";
        options.soundDevice = false;
        // The game's mouse gestures.
        options.system = "[SettingFileName]\nMouseSettingFile=mouse.ini\n";
        StartScene("", options);
    }

    // Steps the sample; the engine error that escaped a frame, or "".
    std::string StepSample(std::uint32_t frames) {
        try {
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                Step();
                // The game thread's 3D step follows the scene's update.
                m_hub->GetSound3DManager()->Update();
            }
        } catch (const IException& e) {
            const std::u16string message = e.GetMessage() != nullptr ? e.GetMessage() : u"";
            return "code " + std::to_string(e.GetCode()) + " " + std::string(message.begin(), message.end());
        }
        return "";
    }

    void TearDown() override {
        m_scene.reset();
        if (m_hub != nullptr && !m_hub->m_mainWindowHandler.IsEmpty())
            m_hub->m_mainWindowHandler->SetDeviceListeners(smart_ptr<CDeviceListenerList>());
        m_sampleDeviceListeners.Release();
        StopGameMovies(m_hub.get());
        CommandHarness::TearDown();
        if (!m_previousFolder.empty())
            std::filesystem::current_path(m_previousFolder);
    }

    void BeforeScene() override {
        // A device the harness made gives way to the game's.
        m_context->m_soundDevice.Reset();
        platform::audio::headless::Reset();
        InstallGameSound(*m_context, *m_hub, HarnessOptions{}.frameRate);
        InstallGameMovies(*m_context, m_screenWidth, m_screenHeight);
        const std::u16string pack = platform::os::FromSystemPath(m_gameDir + "/script.pcf");
        const std::u16string folder = platform::os::FromSystemPath(m_gameDir + "/script");
        ASSERT_TRUE(m_context->m_archiveMountTable->Mount(pack.c_str(), folder.c_str(), nullptr));
        // The game's input as its start-up makes it: the keyboard, the
        // mouse's keys and the keys pushed by code (the mouse gestures')
        // under the default key map and the game's keys.ini (the harness's
        // own key device after them), and, as its system
        // information file asks, text input through the input-method
        // window and the input-area manager.
        CScaledMouse* mouse = m_context->m_mouse.GetPointer();
        m_context->m_directInput.Reset(new CDirectInput(nullptr));
        m_context->m_keyboard.Reset(m_context->m_directInput->CreateKeyboardDevice());
        m_context->m_mouseKeys.Reset(new CMouseKeyDevice(mouse));
        m_hub->m_virtualKeyboard.Reset(new CVirtualKeyboard());
        CVirtualKeyboard& keys = *m_hub->m_virtualKeyboard;
        keys.AddDevice(m_context->m_keyboard.GetPointer());
        keys.AddDevice(m_context->m_mouseKeys.GetPointer());
        if (m_hub->m_injectedKeyDevice.IsEmpty())
            m_hub->m_injectedKeyDevice.Reset(new CInjectedKeyDevice(40));
        keys.AddDevice(m_hub->m_injectedKeyDevice.GetPointer());
        m_keyDevice = keys.AddDevice(m_keys.get());
        keys.SetDefaultKeyMap();
        CDiskFile keyFile(platform::os::FromSystemPath(m_gameDir + "/keys.ini").c_str(), platform::os::kGenericRead,
                          platform::os::kFileShareRead, platform::os::kOpenExisting);
        ASSERT_TRUE(keys.LoadKeyMap(&keyFile));
        m_context->m_imeInputWindow.Reset(new CImeInputWindow());
        CImeInputWindow& ime = *m_context->m_imeInputWindow;
        ime.SetWindow(m_host->m_app.GetWindow());
        ime.EnableInput(false);
        m_context->m_inputAreas.Reset(new CInputAreaManager(&ime, mouse));
        m_context->m_inputAreas->SetEnabled(false);
        m_hub->m_inputAreaManager = m_context->m_inputAreas;
        // The window handler's device listeners, which the scene joins.
        m_sampleDeviceListeners.Reset(new CDeviceListenerList(m_context->m_graphicsDevice.GetPointer()));
        m_hub->m_mainWindowHandler->SetDeviceListeners(m_sampleDeviceListeners);
    }

    // A window message as the game's window procedure hands it on: to the
    // mouse, the input-method window and the input areas.
    void HandToInput(platform::window::HWND window, std::uint32_t message, platform::window::WPARAM wParam,
                     platform::window::LPARAM lParam) {
        using namespace platform::window;
        if (message >= WM_MOUSEMOVE && message <= WM_MOUSELEAVE)
            m_context->m_mouse->HandleMessage(window, message, wParam, lParam);
        if (!m_context->m_imeInputWindow.IsEmpty())
            m_context->m_imeInputWindow->HandleMessage(window, message, wParam, lParam);
        if (!m_context->m_inputAreas.IsEmpty())
            m_context->m_inputAreas->HandleMessage(window, message, wParam, lParam);
    }

    // The texts of the run's OPDEBUG_DEBUGMSG lines, in order.
    std::vector<std::u16string> SampleMessages() { return MessagesOf(SampleRun().lines); }
    static std::vector<std::u16string> MessagesOf(const std::vector<std::u16string>& lines) {
        std::vector<std::u16string> out;
        const std::u16string marker = u"OPDEBUG_DEBUGMSG: ";
        for (const std::u16string& line : lines) {
            const std::size_t at = line.find(marker);
            if (at != std::u16string::npos)
                out.push_back(line.substr(at + marker.size()));
        }
        return out;
    }

    // The game folder the scene runs in; a test may point it at a copy.
    std::string m_gameDir = SAMPLE_GAME_DIR;
    std::int32_t m_traceLevel = 5;
    smart_ptr<CDeviceListenerList> m_sampleDeviceListeners;

private:
    std::filesystem::path m_previousFolder;
};

} // namespace commandtest
