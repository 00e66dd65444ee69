// The 3D sound manager: listener and per-sound 3D settings made deferred, the
// effect list and the once-per-frame commit.
#include "sound/manager/sound_3d_manager.h"

#include <algorithm>
#include <utility>

using platform::audio::DS3D_DEFERRED;
using platform::audio::IDirectSound3DBuffer;
using platform::audio::IDirectSound3DListener;

namespace {

// The pointer must be the ISound3DManager pointer that BindSoundEffectCallbacks stored, because a
// void pointer may only be cast back to the type it was made from.
std::uint32_t RemoveSoundEffectsOf(void* manager, std::uint32_t number) {
    // Numbers are keys as they stand; the listener's key is never a number
    // the scripts load under.
    return static_cast<ISound3DManager*>(manager)->RemoveEffects(static_cast<std::int32_t>(number));
}

} // namespace

// The listener is fetched once here and never looked up again, so a manager built without one
// answers 0 to listener calls for its whole life. The callbacks are not bound here; that takes a
// separate call to BindSoundEffectCallbacks.
CSound3DManager::CSound3DManager(std::uint32_t frameRate, ITimer* timer, smart_ptr<CSoundEffectManager> soundEffects,
                                 CSoundDevice* device)
    : m_frameRate(frameRate), m_timer(timer), m_listener(device != nullptr ? device->Get3DListener() : nullptr),
      m_soundEffects(std::move(soundEffects)) {}

CSound3DManager::~CSound3DManager() {
    // The callbacks hold a raw pointer to this manager, and the shared sound-effect manager may
    // live on, so empty ones replace them first. Callbacks this manager never set are left as they
    // are.
    if (m_callbacksBound && m_soundEffects) {
        m_soundEffects->SetReleaseCallback(CCallback());
        m_soundEffects->SetStopAllCallback(CCallback());
    }
    // The effects go before the sound-effect manager whose sounds they hold.
    std::vector<smart_ptr<CSound3DEffect>> gone = std::move(m_effects);
    // Members are destroyed in reverse order of declaration, so without this step m_soundEffects
    // would be let go before m_effects.
    m_effects.clear();
    gone.clear();
}

void CSound3DManager::BindSoundEffectCallbacks() {
    CCallback onRelease;
    // The cast to the interface comes before the one to void, so the stored address is exactly
    // what RemoveSoundEffectsOf casts back to.
    onRelease.Bind(static_cast<void*>(static_cast<ISound3DManager*>(this)), &RemoveSoundEffectsOf);
    CCallback onStopAll;
    onStopAll.Bind(this, &CSound3DManager::ClearEffects);
    m_soundEffects->SetReleaseCallback(onRelease);
    m_soundEffects->SetStopAllCallback(onStopAll);
    m_callbacksBound = true;
}

std::uint64_t CSound3DManager::Now() {
    return m_timer != nullptr ? m_timer->GetElapsed() : 0;
}

std::uint32_t CSound3DManager::IsEnabled() {
    return m_listener != nullptr ? 1 : 0;
}

// For callers that make deferred settings directly on the pointers from GetListener or
// GetSound3DBuffer; without this mark Commit would skip them.
std::uint32_t CSound3DManager::SetDirty() {
    m_dirty = 1;
    return 1;
}

std::uint32_t CSound3DManager::Commit() {
    if (m_dirty == 0)
        return 1;
    // Cleared before the attempt, so a failed commit is not repeated until something marks the
    // manager again.
    m_dirty = 0;
    if (m_listener == nullptr)
        return 0;
    // One commit on the listener also applies the deferred settings of the 3D buffers, which is
    // why the sound setters share the same flag.
    return SUCCEEDED(m_listener->CommitDeferredSettings()) ? 1 : 0;
}

std::uint32_t CSound3DManager::SetListenerPosition(const D3DVECTOR& p) {
    if (m_listener == nullptr)
        return 0;
    // Marked before the call, so even a refused setting leads to a commit.
    m_dirty = 1;
    return SUCCEEDED(m_listener->SetPosition(p.x, p.y, p.z, DS3D_DEFERRED)) ? 1 : 0;
}

std::uint32_t CSound3DManager::SetListenerVelocity(const D3DVECTOR& v) {
    if (m_listener == nullptr)
        return 0;
    m_dirty = 1;
    return SUCCEEDED(m_listener->SetVelocity(v.x, v.y, v.z, DS3D_DEFERRED)) ? 1 : 0;
}

std::uint32_t CSound3DManager::SetListenerOrientation(const D3DVECTOR& f, const D3DVECTOR& t) {
    if (m_listener == nullptr)
        return 0;
    m_dirty = 1;
    return SUCCEEDED(m_listener->SetOrientation(f.x, f.y, f.z, t.x, t.y, t.z, DS3D_DEFERRED)) ? 1 : 0;
}

std::uint32_t CSound3DManager::GetListenerPosition(D3DVECTOR* position) {
    if (m_listener == nullptr)
        return 0;
    return SUCCEEDED(m_listener->GetPosition(position)) ? 1 : 0;
}

std::uint32_t CSound3DManager::GetListenerVelocity(D3DVECTOR* velocity) {
    if (m_listener == nullptr)
        return 0;
    return SUCCEEDED(m_listener->GetVelocity(velocity)) ? 1 : 0;
}

std::uint32_t CSound3DManager::GetListenerOrientation(D3DVECTOR* front, D3DVECTOR* top) {
    if (m_listener == nullptr)
        return 0;
    return SUCCEEDED(m_listener->GetOrientation(front, top)) ? 1 : 0;
}

IDirectSound3DListener* CSound3DManager::GetListener() {
    return m_listener;
}

std::uint32_t CSound3DManager::GetSoundChannelCount(std::uint32_t number) {
    CSound3DBuffer* sound = m_soundEffects->Get3DSound(number);
    return sound != nullptr ? sound->GetChannelCount() : 0;
}

IDirectSound3DBuffer* CSound3DManager::Channel0(std::uint32_t number) {
    CSound3DBuffer* sound = m_soundEffects->Get3DSound(number);
    return sound != nullptr ? sound->GetChannel3DBuffer(0) : nullptr;
}

// The buffer's own refusal is not reported: the setting simply stays.
std::uint32_t CSound3DManager::SetSoundPosition(std::uint32_t number, const D3DVECTOR& p) {
    IDirectSound3DBuffer* buffer = Channel0(number);
    if (buffer == nullptr)
        return 0;
    buffer->SetPosition(p.x, p.y, p.z, DS3D_DEFERRED);
    m_dirty = 1;
    return 1;
}

std::uint32_t CSound3DManager::SetSoundVelocity(std::uint32_t number, const D3DVECTOR& v) {
    IDirectSound3DBuffer* buffer = Channel0(number);
    if (buffer == nullptr)
        return 0;
    buffer->SetVelocity(v.x, v.y, v.z, DS3D_DEFERRED);
    m_dirty = 1;
    return 1;
}

// A refused read leaves the output unwritten, so it answers 0.
std::uint32_t CSound3DManager::GetSoundPosition(std::uint32_t number, D3DVECTOR* position) {
    IDirectSound3DBuffer* buffer = Channel0(number);
    if (buffer == nullptr)
        return 0;
    return SUCCEEDED(buffer->GetPosition(position)) ? 1 : 0;
}

std::uint32_t CSound3DManager::GetSoundVelocity(std::uint32_t number, D3DVECTOR* velocity) {
    IDirectSound3DBuffer* buffer = Channel0(number);
    if (buffer == nullptr)
        return 0;
    return SUCCEEDED(buffer->GetVelocity(velocity)) ? 1 : 0;
}

IDirectSound3DBuffer* CSound3DManager::GetSound3DBuffer(std::uint32_t number, std::uint32_t channel) {
    CSound3DBuffer* sound = m_soundEffects->Get3DSound(number);
    // The limit is the fixed maximum, not this sound's channel count; a channel between the two is
    // passed on to GetChannel3DBuffer.
    if (sound == nullptr || channel >= CSound3DBuffer::kMaxChannels)
        return nullptr;
    return sound->GetChannel3DBuffer(channel);
}

std::uint32_t CSound3DManager::Update() {
    // Effects hold their listener or sound themselves and can write to it without the setters
    // above, so a non-empty list counts as a pending change.
    if (!m_effects.empty())
        m_dirty = 1;
    // Read once, so all effects advance to the same moment.
    const std::uint64_t now = Now();
    for (std::size_t i = 0; i < m_effects.size();) {
        // This copy keeps the effect alive while it runs and while its list entry is erased.
        smart_ptr<CSound3DEffect> effect = m_effects[i];
        effect->Update(now);
        // After an erase the index stays, since the next effect has moved into its place: with A,
        // B, C and A finished at 0, B is now at 0 and is updated next.
        if (effect->IsFinished() != 0)
            m_effects.erase(m_effects.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    Commit();
    return 1;
}

std::uint32_t CSound3DManager::IsEffectListEmpty() {
    return m_effects.empty() ? 1 : 0;
}

// What is dropped is released after the list is whole again: the last
// reference to a sound may go with it.
template <class Match> void CSound3DManager::Remove(Match match) {
    // Kept effects move forward in their order and the tail is cut off. Removing key 5 from keys
    // 5, 7, 5 sends both fives to gone, moves 7 to slot 0 and erases slots 1 and 2.
    std::vector<smart_ptr<CSound3DEffect>> gone;
    auto keep = m_effects.begin();
    for (auto it = m_effects.begin(); it != m_effects.end(); ++it) {
        if (match(**it))
            gone.push_back(std::move(*it));
        else
            *keep++ = std::move(*it);
    }
    m_effects.erase(keep, m_effects.end());
}

std::uint32_t CSound3DManager::FinishEffects(std::int32_t key) {
    // Finish must not add or remove effects, because that would invalidate the iterators of this
    // loop. Removal therefore waits for a second pass.
    for (auto& effect : m_effects)
        if (effect->GetKey() == key)
            effect->Finish();
    Remove([key](CSound3DEffect& e) { return e.GetKey() == key; });
    return 1;
}

std::uint32_t CSound3DManager::FinishAllEffects() {
    for (auto& effect : m_effects)
        effect->Finish();
    return ClearEffects();
}

std::uint32_t CSound3DManager::AddEffect(smart_ptr<CSound3DEffect> effect) {
    const std::uint64_t now = Now();
    // Start comes before FinishEffects, so a refused effect leaves the running ones untouched, and
    // an accepted one takes its start state before they jump to their end.
    if (effect->Start(now, m_frameRate) == 0)
        return 0;
    // The new effect is not listed yet and so is not finished here. As effects enter the list only
    // below, it holds at most one per key: a fade on sound 12 ends a motion running on sound 12.
    FinishEffects(effect->GetKey());
    // A started motion with duration 0 already counts as finished and is not listed, though the
    // earlier effects of its key have ended.
    if (effect->IsFinished() != 0)
        return 1;
    m_effects.push_back(std::move(effect));
    return 1;
}

// What an effect moved or faded stays where its last update left it.
std::uint32_t CSound3DManager::RemoveEffects(std::int32_t key) {
    Remove([key](CSound3DEffect& e) { return e.GetKey() == key; });
    return 1;
}

// Fades and listener motions have target 0, so passing 0 drops all of them, whatever their keys.
std::uint32_t CSound3DManager::RemoveEffectsByTarget(std::uint64_t target) {
    Remove([target](CSound3DEffect& e) { return e.GetTarget() == target; });
    return 1;
}

std::uint32_t CSound3DManager::RemoveEffect(smart_ptr<CSound3DEffect> effect) {
    return RemoveEffectsByTarget(effect->GetTarget());
}

std::uint32_t CSound3DManager::ClearEffects() {
    // The effects are released on return, when m_effects is already empty, so a call back into the
    // manager from a sound's release finds nothing left to remove.
    std::vector<smart_ptr<CSound3DEffect>> gone = std::move(m_effects);
    m_effects.clear();
    return 1;
}
