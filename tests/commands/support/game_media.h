#pragma once
// The sound and movie side the game has, for the command harness: a headless
// sound device (stereo 16-bit 22050 Hz, with its 3D listener unless the
// headless device is configured without), the file loader and the sound
// managers over it, and a movie manager over the graphics and sound devices
// with the movie splitters registered. Built before the scene, so the scene's
// event monitor hears the voice.

#include <cstdint>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "files/loader/file_loader.h"
#include "graphics/device/direct3d_device.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "movie/table/movie_table.h"
#include "platform/audio/headless_audio.h"
#include "sound/device/sound_device.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"

namespace commandtest {

inline constexpr std::uint32_t kGameSoundFormat = 0x80000000u | 0x20u | (2u << 8) | (1u << 16);

// Replaces the context's sound device, if any, and the hub's sound managers.
inline void InstallGameSound(CSystemContext& context, CInterfaceHub& hub, std::uint32_t frameRate) {
    context.m_soundDevice.Reset(new CSoundDevice(nullptr, nullptr, kGameSoundFormat));
    hub.m_fileLoader.Reset(new CFileLoader());
    const smart_ptr<ISoundLoader> loader(hub.m_fileLoader);
    smart_ptr<CSoundEffectManager> effects(new CSoundEffectManager(loader));
    hub.m_soundEffectManager = effects;
    hub.m_sound3DManager.Reset(
        new CSound3DManager(frameRate, hub.m_timer.GetPointer(), effects, context.m_soundDevice.GetPointer()));
    hub.m_sound3DManager->BindSoundEffectCallbacks();
    hub.m_voiceManager.Reset(new CVoiceManager(loader));
    hub.m_bgmManager.Reset(new CBgmManager(loader));
}

// Needs the sound device of InstallGameSound.
inline void InstallGameMovies(CSystemContext& context, std::uint32_t width, std::uint32_t height) {
    context.m_movieManager.Reset(new CMovieManager(nullptr, width, height));
    context.m_movieManager->SetGraphicsDevice(context.m_graphicsDevice.GetPointer());
    context.m_movieManager->SetDirectSound(context.m_soundDevice->GetDirectSound());
    RegisterMovieSplitterClasses();
}

// Movies play on threads of their own: stopped once the scene is gone.
inline void StopGameMovies(CInterfaceHub* hub) {
    if (hub != nullptr && !hub->m_movieTable.IsEmpty())
        hub->m_movieTable->StopAll();
}

} // namespace commandtest
