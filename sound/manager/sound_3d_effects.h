#pragma once
// The timed 3D sound effects: volume and pan fades of a numbered sound, and
// motions that carry the listener or a numbered 3D sound along a move path,
// the velocity kinds also giving it the matching velocity (for Doppler).
//
// A fade holds a counted reference to its sound and a sound motion to its 3D
// sound, so neither writes to a freed sound; the sound-effect manager's
// release callback removes the effects of a released number.

#include <cstdint>

#include "core/math/move_path.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "platform/audio/dsound.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/source/sound_source.h"

namespace Sound3DEffectType {
inline constexpr std::uint32_t VolumeFade = 0x09;
inline constexpr std::uint32_t PanFade = 0x0A;
inline constexpr std::uint32_t ListenerMoveLine = 0x11;
inline constexpr std::uint32_t ListenerMoveArc = 0x12;
inline constexpr std::uint32_t ListenerMoveHermite = 0x13;
inline constexpr std::uint32_t ListenerVelocityLine = 0x14;
inline constexpr std::uint32_t ListenerVelocityArc = 0x15;
inline constexpr std::uint32_t ListenerVelocityHermite = 0x16;
inline constexpr std::uint32_t SoundMoveLine = 0x21;
inline constexpr std::uint32_t SoundMoveArc = 0x22;
inline constexpr std::uint32_t SoundMoveHermite = 0x23;
inline constexpr std::uint32_t SoundVelocityLine = 0x24;
inline constexpr std::uint32_t SoundVelocityArc = 0x25;
inline constexpr std::uint32_t SoundVelocityHermite = 0x26;
} // namespace Sound3DEffectType

// Moves a sound's volume or pan from the start value to the end value along a
// progress curve. It writes the sound directly: the manager volume, mute and
// the item's rate take no part.
class CSoundFadeEffect : public CSound3DEffect {
public:
    // The curve code marking a finished fade.
    static constexpr std::uint32_t kFinished = 0xFFFFFFFFu;

    // A null sound refuses to start. The curve is normalised (default 257).
    CSoundFadeEffect(std::uint32_t number, CSoundSource* sound, std::int32_t startValue, std::int32_t endValue,
                     std::uint64_t duration, std::uint32_t curveCode);

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override { return m_curveCode == kFinished ? 1 : 0; }
    std::uint32_t Finish() override;

protected:
    virtual void Apply(CSoundSource& sound, std::int32_t value) = 0;

private:
    interface_ptr<CSoundSource> m_sound;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration;
    std::uint32_t m_curveCode;
    float m_parameter;
    std::int32_t m_endValue;
    std::int32_t m_startValue;
};

class CSoundVolumeFadeEffect : public CSoundFadeEffect {
public:
    using CSoundFadeEffect::CSoundFadeEffect;
    std::uint32_t GetTypeId() override { return Sound3DEffectType::VolumeFade; }

protected:
    void Apply(CSoundSource& sound, std::int32_t value) override;
};

class CSoundPanFadeEffect : public CSoundFadeEffect {
public:
    using CSoundFadeEffect::CSoundFadeEffect;
    std::uint32_t GetTypeId() override { return Sound3DEffectType::PanFade; }

protected:
    void Apply(CSoundSource& sound, std::int32_t value) override;
};

// What the listener and the sound motions share: the path from the object's
// position at the start to the end point, and the velocity of the kinds that
// set one.
class CSound3DMotionEffect : public CSound3DEffect {
public:
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override { return m_duration == 0 ? 1 : 0; }
    std::uint32_t Finish() override;

protected:
    CSound3DMotionEffect(std::int32_t key, std::uint64_t target, smart_ptr<CMovePath> path, std::uint32_t velocity,
                         std::uint64_t duration);

    // false when there is nothing to move (or its position cannot be read).
    virtual bool GetObjectPosition(D3DVECTOR* out) = 0;
    virtual void SetObjectPosition(const D3DVECTOR& position) = 0;
    virtual void SetObjectVelocity(const D3DVECTOR& velocity) = 0;

private:
    smart_ptr<CMovePath> m_path;
    D3DVECTOR m_previousPosition{0.0f, 0.0f, 0.0f};
    std::uint32_t m_velocity;
    std::uint64_t m_previousTime = 0;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration;
};

class CListenerMotionEffect : public CSound3DMotionEffect {
protected:
    CListenerMotionEffect(platform::audio::IDirectSound3DListener* listener, smart_ptr<CMovePath> path,
                          std::uint32_t velocity, std::uint64_t duration);

    bool GetObjectPosition(D3DVECTOR* out) override;
    void SetObjectPosition(const D3DVECTOR& position) override;
    void SetObjectVelocity(const D3DVECTOR& velocity) override;

private:
    platform::audio::IDirectSound3DListener* m_listener; // the device's
};

// Moves channel 0 of a 3D sound; the target is that channel's 3D buffer.
class CSoundMotionEffect : public CSound3DMotionEffect {
protected:
    CSoundMotionEffect(std::uint32_t number, CSound3DBuffer* sound, smart_ptr<CMovePath> path, std::uint32_t velocity,
                       std::uint64_t duration);

    bool GetObjectPosition(D3DVECTOR* out) override;
    void SetObjectPosition(const D3DVECTOR& position) override;
    void SetObjectVelocity(const D3DVECTOR& velocity) override;

private:
    // Asked each time: a sound that was opened again has new channels.
    platform::audio::IDirectSound3DBuffer* Channel0() const;

    interface_ptr<CSound3DBuffer> m_sound;
};

// The twelve motion kinds. Every constructor normalises the curve (default
// 257); the arc kinds take the angles thr and thd, the Hermite kinds the
// tangent the object leaves its start with.

class CListenerMoveLineEffect : public CListenerMotionEffect {
public:
    CListenerMoveLineEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end,
                            std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerMoveLine; }
};

class CListenerMoveArcEffect : public CListenerMotionEffect {
public:
    CListenerMoveArcEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end, float thr,
                           float thd, std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerMoveArc; }
};

class CListenerMoveHermiteEffect : public CListenerMotionEffect {
public:
    CListenerMoveHermiteEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end,
                               const D3DVECTOR& tangent, std::uint32_t curveCode, float parameter,
                               std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerMoveHermite; }
};

class CListenerVelocityLineEffect : public CListenerMotionEffect {
public:
    CListenerVelocityLineEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end,
                                std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerVelocityLine; }
};

class CListenerVelocityArcEffect : public CListenerMotionEffect {
public:
    CListenerVelocityArcEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end, float thr,
                               float thd, std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerVelocityArc; }
};

class CListenerVelocityHermiteEffect : public CListenerMotionEffect {
public:
    CListenerVelocityHermiteEffect(platform::audio::IDirectSound3DListener* listener, const D3DVECTOR& end,
                                   const D3DVECTOR& tangent, std::uint32_t curveCode, float parameter,
                                   std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::ListenerVelocityHermite; }
};

class CSoundMoveLineEffect : public CSoundMotionEffect {
public:
    CSoundMoveLineEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, std::uint32_t curveCode,
                         float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundMoveLine; }
};

class CSoundMoveArcEffect : public CSoundMotionEffect {
public:
    CSoundMoveArcEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, float thr, float thd,
                        std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundMoveArc; }
};

class CSoundMoveHermiteEffect : public CSoundMotionEffect {
public:
    CSoundMoveHermiteEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, const D3DVECTOR& tangent,
                            std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundMoveHermite; }
};

class CSoundVelocityLineEffect : public CSoundMotionEffect {
public:
    CSoundVelocityLineEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, std::uint32_t curveCode,
                             float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundVelocityLine; }
};

class CSoundVelocityArcEffect : public CSoundMotionEffect {
public:
    CSoundVelocityArcEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, float thr, float thd,
                            std::uint32_t curveCode, float parameter, std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundVelocityArc; }
};

class CSoundVelocityHermiteEffect : public CSoundMotionEffect {
public:
    CSoundVelocityHermiteEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end,
                                const D3DVECTOR& tangent, std::uint32_t curveCode, float parameter,
                                std::uint64_t duration);
    std::uint32_t GetTypeId() override { return Sound3DEffectType::SoundVelocityHermite; }
};
