#pragma once
// ISoundManager: what every sound-producing service offers the frame step and
// the user settings (update, stop-all, mute, volume, pan), and
// CSoundManagerBase, which adds the loader the sound managers create sounds
// through.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "sound/manager/sound_loader.h"

class ISoundManager {
public:
    ISoundManager() = default;
    ISoundManager(const ISoundManager&) = delete;
    ISoundManager& operator=(const ISoundManager&) = delete;
    virtual ~ISoundManager() = default;

    virtual std::uint32_t Update() = 0;
    virtual std::uint32_t StopAll() = 0;
    virtual std::uint32_t SetMute(std::int32_t flag);
    // Clamped to 0..1000.
    virtual std::uint32_t SetVolume(std::int32_t volume);
    // 0 and nothing changed outside -1000..1000.
    virtual std::uint32_t SetPan(std::int32_t pan);

    std::uint32_t GetMute() const { return m_mute; }
    std::int32_t GetVolume() const { return m_volume; }
    std::int32_t GetPan() const { return m_pan; }

protected:
    std::uint32_t m_mute = 0;
    std::int32_t m_volume = 1000;
    std::int32_t m_pan = 0;
};

class CSoundManagerBase : public ISoundManager {
public:
    // The loader may be empty; creating a sound then throws.
    explicit CSoundManagerBase(smart_ptr<ISoundLoader> loader) : m_loader(std::move(loader)) {}

protected:
    smart_ptr<ISoundLoader> m_loader;
};
