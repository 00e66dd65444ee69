#pragma once
// A command harness with the sound side the game has: a headless sound
// device (stereo 16-bit 22050 Hz, with or without its 3D listener), the file
// loader and the sound managers over it, built before the scene so the
// event monitor hears the voice. Frames wait for the sound's watchers.
// Fixture sounds are constant-level WAVE files, so levels read off the mix.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/hub/system_context.h"
#include "files/loader/file_loader.h"
#include "platform/audio/headless_audio.h"
#include "script/vm/register_script.h"
#include "sound/device/sound_device.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/game_media.h"
#include "tests/sound/sound_test_files.h"

namespace soundscene {

struct SoundSceneOptions {
    commandtest::HarnessOptions harness;
    // The device starts without its 3D part.
    bool noListener = false;
};

class SoundSceneTest : public commandtest::CommandHarness {
protected:
    void SetUp() override {
        commandtest::CommandHarness::SetUp();
        platform::audio::headless::Reset();
    }
    void TearDown() override {
        commandtest::CommandHarness::TearDown();
        platform::audio::headless::Reset();
    }

    CGameScene& StartSoundScene(const std::string& source, const SoundSceneOptions& options = {}) {
        WriteSceneScript("main.spt", source);
        const commandtest::HarnessOptions& h = options.harness;
        Build("[BaseSystem]\n" + ScriptFolderLine() + "[SystemDebug]\nDebugLogLevel=" + std::to_string(h.traceLevel) +
                  "\n" + h.system,
              "[Graphics]\nDrawFPS=" + std::to_string(h.frameRate) + "\n" + h.init);
        // Drawing and window coordinates are the same here.
        const RECT screen{0, 0, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)};
        m_context->m_mouse->SetMapping(&screen, &screen);
        if (options.noListener) {
            platform::audio::headless::DeviceConfig config = platform::audio::headless::GetDeviceConfig();
            config.noListener = true;
            platform::audio::headless::SetDeviceConfig(config);
        }
        commandtest::InstallGameSound(*m_context, *m_hub, h.frameRate);
        // The harness's hook: what a derived fixture adds before the scene.
        BeforeScene();
        m_keys = std::make_unique<CScriptedDevice>();
        m_keyDevice = m_hub->m_virtualKeyboard->AddDevice(m_keys.get());
        m_pool = std::make_unique<CWorkerPool>();
        m_scene = std::make_unique<CGameScene>();
        EXPECT_EQ(m_scene->Initialize(), 1);
        return *m_scene;
    }

    // Frames of msPerFrame each, with the sound they take mixed first.
    void Run(std::uint32_t frames, std::uint32_t msPerFrame = 16) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The harness's frame mixes the frame's sound.
            Step(1, msPerFrame);
            platform::audio::headless::Settle(2000);
            // The game thread's 3D step follows the scene's update.
            m_hub->GetSound3DManager()->Update();
        }
    }

    // A mono 16-bit WAVE of one constant sample value.
    std::string WriteWave(const std::string& name, std::uint32_t ms, std::int16_t value) {
        const std::uint32_t samples = kWaveRate * ms / 1000;
        soundtest::Bytes data;
        for (std::uint32_t i = 0; i < samples; ++i)
            soundtest::Append16(data, static_cast<std::uint16_t>(value));
        soundtest::Bytes chunks;
        soundtest::AppendChunk(chunks, "fmt ", soundtest::PcmFmt(1, kWaveRate, 16));
        soundtest::AppendChunk(chunks, "data", data);
        const soundtest::Bytes file = soundtest::Riff("WAVE", chunks);
        const std::filesystem::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path.string();
    }

    // A mono 16-bit WAVE of two constant parts, one after the other.
    std::string WriteWave2(const std::string& name, std::uint32_t ms1, std::int16_t value1, std::uint32_t ms2,
                           std::int16_t value2) {
        soundtest::Bytes data;
        for (std::uint32_t i = 0; i < kWaveRate * ms1 / 1000; ++i)
            soundtest::Append16(data, static_cast<std::uint16_t>(value1));
        for (std::uint32_t i = 0; i < kWaveRate * ms2 / 1000; ++i)
            soundtest::Append16(data, static_cast<std::uint16_t>(value2));
        soundtest::Bytes chunks;
        soundtest::AppendChunk(chunks, "fmt ", soundtest::PcmFmt(1, kWaveRate, 16));
        soundtest::AppendChunk(chunks, "data", data);
        const soundtest::Bytes file = soundtest::Riff("WAVE", chunks);
        const std::filesystem::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return path.string();
    }

    // The thread of the scene's first script; its registers after a turn.
    std::int64_t ThreadIr(int number) {
        CScriptThread* thread = Process().GetThreadTable().FindThread(1);
        return thread == nullptr ? -1
                                 : thread->GetContext().Integer(static_cast<std::uint8_t>(SCRIPT_REG_IR1 + number - 1));
    }

    // Mean of one channel of the capture's samples from `from` on (in frames).
    static double MeanFrom(const std::vector<std::uint8_t>& capture, std::size_t from, std::size_t count,
                           std::uint32_t channel = 0) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t f = from; f < from + count && (f * 4 + channel * 2 + 1) < capture.size(); ++f) {
            const std::size_t i = f * 4 + channel * 2;
            sum += static_cast<std::int16_t>(capture[i] | (capture[i + 1] << 8));
            ++n;
        }
        return n == 0 ? 0.0 : sum / static_cast<double>(n);
    }

    CSoundEffectManager& Effects() { return *m_hub->m_soundEffectManager; }
    CSound3DManager& Sound3D() { return *m_hub->m_sound3DManager; }
    CVoiceManager& Voices() { return *m_hub->m_voiceManager; }
    CBgmManager& Music() { return *m_hub->m_bgmManager; }

    static constexpr std::uint32_t kFormatCode = commandtest::kGameSoundFormat;
    static constexpr std::uint32_t kWaveRate = 22050;
    static constexpr std::uint32_t kOutputRate = 22050;
};

} // namespace soundscene
