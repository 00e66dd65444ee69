#pragma once
// ISound3DManager and CSound3DManager: the 3D listener, the 3D position and
// velocity of numbered sounds loaded for 3D use, and the running 3D effects
// (motions and fades, sound_3d_effects.h). Every setting is made deferred; the
// manager remembers that something waits and commits once per frame.
// CSound3DEffect is the base of those effects.
//
// Game thread only. The listener belongs to the sound device, which outlives
// the manager; numbered sounds are found through the sound-effect manager.

#include <cstdint>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "platform/audio/dsound.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/device/sound_device.h"
#include "sound/manager/sound_effect_manager.h"

class CSound3DEffect {
public:
    // Key: the sound's number, or kListenerKey. Target: the identity of the
    // 3D buffer a sound motion moves, else 0.
    static constexpr std::int32_t kListenerKey = -1;

    CSound3DEffect(std::int32_t key, std::uint64_t target) : m_key(key), m_target(target) {}
    CSound3DEffect(const CSound3DEffect&) = delete;
    CSound3DEffect& operator=(const CSound3DEffect&) = delete;
    virtual ~CSound3DEffect() = default;

    // Takes the start state; 0 when the effect cannot run.
    virtual std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) = 0;
    // Advances to `now`, finishing itself when its time is over.
    virtual std::uint32_t Update(std::uint64_t now) = 0;
    virtual std::uint32_t IsFinished() = 0;
    virtual std::uint32_t AcceptsNotify() { return 1; }
    // Jumps to the end state and marks itself finished.
    virtual std::uint32_t Finish() = 0;
    virtual std::uint32_t GetTypeId() = 0;

    std::int32_t GetKey() const { return m_key; }
    std::uint64_t GetTarget() const { return m_target; }

protected:
    std::int32_t m_key;
    std::uint64_t m_target;
};

class ISound3DManager {
public:
    ISound3DManager() = default;
    ISound3DManager(const ISound3DManager&) = delete;
    ISound3DManager& operator=(const ISound3DManager&) = delete;
    virtual ~ISound3DManager() = default;

    // 1 when there is a listener.
    virtual std::uint32_t IsEnabled() = 0;
    virtual std::uint32_t SetDirty() = 0;
    // 1 with nothing pending; 0 without a listener or when the commit fails.
    virtual std::uint32_t Commit() = 0;

    // Listener settings, deferred: 0 without a listener or when refused.
    virtual std::uint32_t SetListenerPosition(const D3DVECTOR& position) = 0;
    virtual std::uint32_t SetListenerVelocity(const D3DVECTOR& velocity) = 0;
    virtual std::uint32_t SetListenerOrientation(const D3DVECTOR& front, const D3DVECTOR& top) = 0;
    virtual std::uint32_t GetListenerPosition(D3DVECTOR* position) = 0;
    virtual std::uint32_t GetListenerVelocity(D3DVECTOR* velocity) = 0;
    virtual std::uint32_t GetListenerOrientation(D3DVECTOR* front, D3DVECTOR* top) = 0;
    // Borrowed, or null. Its factor setters do not mark anything pending.
    virtual platform::audio::IDirectSound3DListener* GetListener() = 0;

    // Channels (3D buffers) of the sound's 3D form; 0 when it has none.
    virtual std::uint32_t GetSoundChannelCount(std::uint32_t number) = 0;
    // Channel 0 of the sound's 3D form; 0 when there is none.
    virtual std::uint32_t SetSoundPosition(std::uint32_t number, const D3DVECTOR& position) = 0;
    virtual std::uint32_t SetSoundVelocity(std::uint32_t number, const D3DVECTOR& velocity) = 0;
    virtual std::uint32_t GetSoundPosition(std::uint32_t number, D3DVECTOR* position) = 0;
    virtual std::uint32_t GetSoundVelocity(std::uint32_t number, D3DVECTOR* velocity) = 0;
    // Borrowed, or null.
    virtual platform::audio::IDirectSound3DBuffer* GetSound3DBuffer(std::uint32_t number, std::uint32_t channel) = 0;

    // Once per frame: advances the effects, then commits.
    virtual std::uint32_t Update() = 0;
    virtual std::uint32_t IsEffectListEmpty() = 0;
    virtual std::uint32_t FinishEffects(std::int32_t key) = 0;
    virtual std::uint32_t FinishAllEffects() = 0;
    // Starts the effect with this frame's time, finishes the running effects
    // with its key and keeps it unless it is over already; 0 when it refuses
    // to start.
    virtual std::uint32_t AddEffect(smart_ptr<CSound3DEffect> effect) = 0;
    // The Remove operations drop effects without finishing them.
    virtual std::uint32_t RemoveEffects(std::int32_t key) = 0;
    virtual std::uint32_t RemoveEffectsByTarget(std::uint64_t target) = 0;
    // Every effect whose target is the given effect's.
    virtual std::uint32_t RemoveEffect(smart_ptr<CSound3DEffect> effect) = 0;
    virtual std::uint32_t ClearEffects() = 0;
};

class CSound3DManager : public ISound3DManager {
public:
    // A null timer reads 0; a null device, or one without a listener, leaves
    // 3D sound off.
    CSound3DManager(std::uint32_t frameRate, ITimer* timer, smart_ptr<CSoundEffectManager> soundEffects,
                    CSoundDevice* device);
    ~CSound3DManager() override;

    std::uint32_t IsEnabled() override;
    std::uint32_t SetDirty() override;
    std::uint32_t Commit() override;
    std::uint32_t SetListenerPosition(const D3DVECTOR& position) override;
    std::uint32_t SetListenerVelocity(const D3DVECTOR& velocity) override;
    std::uint32_t SetListenerOrientation(const D3DVECTOR& front, const D3DVECTOR& top) override;
    std::uint32_t GetListenerPosition(D3DVECTOR* position) override;
    std::uint32_t GetListenerVelocity(D3DVECTOR* velocity) override;
    std::uint32_t GetListenerOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
    platform::audio::IDirectSound3DListener* GetListener() override;
    std::uint32_t GetSoundChannelCount(std::uint32_t number) override;
    std::uint32_t SetSoundPosition(std::uint32_t number, const D3DVECTOR& position) override;
    std::uint32_t SetSoundVelocity(std::uint32_t number, const D3DVECTOR& velocity) override;
    std::uint32_t GetSoundPosition(std::uint32_t number, D3DVECTOR* position) override;
    std::uint32_t GetSoundVelocity(std::uint32_t number, D3DVECTOR* velocity) override;
    platform::audio::IDirectSound3DBuffer* GetSound3DBuffer(std::uint32_t number, std::uint32_t channel) override;
    std::uint32_t Update() override;
    std::uint32_t IsEffectListEmpty() override;
    std::uint32_t FinishEffects(std::int32_t key) override;
    std::uint32_t FinishAllEffects() override;
    std::uint32_t AddEffect(smart_ptr<CSound3DEffect> effect) override;
    std::uint32_t RemoveEffects(std::int32_t key) override;
    std::uint32_t RemoveEffectsByTarget(std::uint64_t target) override;
    std::uint32_t RemoveEffect(smart_ptr<CSound3DEffect> effect) override;
    std::uint32_t ClearEffects() override;

    // Binds the sound-effect manager's release callback to RemoveEffects (a
    // released number's effects go first, so its sound is not kept alive by
    // them) and its stop-all callback to ClearEffects. The destructor unbinds
    // them again.
    void BindSoundEffectCallbacks();

private:
    std::uint64_t Now();
    // Channel 0 of the sound's 3D form, or null.
    platform::audio::IDirectSound3DBuffer* Channel0(std::uint32_t number);
    template <class Match> void Remove(Match match);

    std::uint32_t m_frameRate;
    ITimer* m_timer;
    std::uint32_t m_dirty = 0;
    std::vector<smart_ptr<CSound3DEffect>> m_effects; // in the order added
    platform::audio::IDirectSound3DListener* m_listener;
    smart_ptr<CSoundEffectManager> m_soundEffects;
    bool m_callbacksBound = false;
};
