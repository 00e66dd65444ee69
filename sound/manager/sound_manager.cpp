// The shared operations of the sound-manager interface.
#include "sound/manager/sound_manager.h"

std::uint32_t ISoundManager::SetMute(std::int32_t flag) {
    // Only the flag is kept here, as 0 or 1; a manager with sounds to silence overrides this and
    // acts on them itself.
    m_mute = flag != 0 ? 1 : 0;
    return 1;
}

std::uint32_t ISoundManager::SetVolume(std::int32_t volume) {
    m_volume = volume < 0 ? 0 : (volume > 1000 ? 1000 : volume);
    return 1;
}

std::uint32_t ISoundManager::SetPan(std::int32_t pan) {
    if (pan < -1000 || pan > 1000)
        return 0;
    m_pan = pan;
    return 1;
}
