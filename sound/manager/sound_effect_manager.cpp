// The numbered sound effects: loads, plays with repeats and stop callbacks,
// and the volume rules for relative and absolute items.
#include "sound/manager/sound_effect_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Volume products are wide so that any rate gives a defined result.
std::uint32_t ScaledVolume(std::int32_t volume, std::int32_t rate) {
    // The rate counts in thousandths of the manager volume: volume 800 at rate 500 gives 800 * 500
    // / 1000 = 400. A rate above 1000 is not cut here, so volume 1000 at rate 1500 gives 1500.
    const std::int64_t v = static_cast<std::int64_t>(volume) * rate / 1000;
    return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

std::int32_t ClampSoundVolume(std::int32_t volume) {
    // A negative request stands for full volume: -1 gives 1000, and so does 1500.
    return volume < 0 ? 1000 : std::min(volume, 1000);
}

} // namespace

CSoundEffectManager::CSoundEffectManager(smart_ptr<ISoundLoader> loader) : CSoundManagerBase(std::move(loader)) {}

// The sounds go with their items; the callbacks are not told.
CSoundEffectManager::~CSoundEffectManager() = default;

// The pointer goes to a heap item, so it survives growth of the list but not the release of its
// number.
SoundEffectItem* CSoundEffectManager::Find(std::uint32_t number) {
    for (auto& item : m_items)
        if (item->number == number)
            return item.get();
    return nullptr;
}

// Sets the sound to the volume its stored rate calls for. A negative rate is turned back into its
// absolute volume, so -301 gives 300 whatever the manager volume and mute switch say.
std::uint32_t CSoundEffectManager::ApplyVolume(SoundEffectItem& item) {
    if (item.rate < 0)
        return item.sound->SetVolume(static_cast<std::uint32_t>(-1 - static_cast<std::int64_t>(item.rate)));
    return item.sound->SetVolume(m_mute ? 0u : ScaledVolume(m_volume, item.rate));
}

std::uint32_t CSoundEffectManager::Add(std::uint32_t number, interface_ptr<CSoundSource> sound,
                                       interface_ptr<CSound3DBuffer> sound3D) {
    // An empty sound is refused before the old one is released, so a failed load leaves the
    // earlier sound of this number in place.
    if (!sound)
        return 0;
    // Releasing first keeps each number unique, which Find relies on because it returns the first
    // match, and it lets the release callback know of the replacement.
    ReleaseSound(number);
    auto item = std::make_unique<SoundEffectItem>();
    item->number = number;
    item->sound = std::move(sound);
    item->sound3D = std::move(sound3D);
    m_items.push_back(std::move(item));
    return 1;
}

std::uint32_t CSoundEffectManager::LoadSound(std::uint32_t number, const std::u16string& name, std::uint32_t record) {
    interface_ptr<CSoundSource> sound;
    m_loader->CreateSound(sound, name, record);
    return Add(number, std::move(sound), {});
}

std::uint32_t CSoundEffectManager::Load3DSound(std::uint32_t number, const std::u16string& name, std::uint32_t record) {
    interface_ptr<CSound3DBuffer> sound3D;
    m_loader->Create3DSound(sound3D, name, record);
    if (!sound3D)
        return 0;
    interface_ptr<CSoundSource> sound;
    // The item holds one object through two pointers. The extra reference pays for the attached
    // pointer, so that each of the two has its own to give back.
    sound3D->AddRef();
    sound.Attach(sound3D.GetPointer());
    return Add(number, std::move(sound), std::move(sound3D));
}

std::uint32_t CSoundEffectManager::ReleaseSound(std::uint32_t number) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [number](const auto& i) { return i->number == number; });
    if (it == m_items.end())
        return 0;
    // The item is still in the list during the callback, so the listener can still reach the sound
    // by its number.
    m_releaseCallback(number);
    // The callback may have changed the list; look again before erasing.
    it = std::find_if(m_items.begin(), m_items.end(), [number](const auto& i) { return i->number == number; });
    if (it != m_items.end()) {
        // The item is moved out first and destroyed at the end of the block, when the list no
        // longer has an entry for it.
        std::unique_ptr<SoundEffectItem> gone = std::move(*it);
        m_items.erase(it);
    }
    return 1;
}

std::uint32_t CSoundEffectManager::PlaySound(std::uint32_t number, std::int32_t rate, std::int32_t repeats,
                                             smart_ptr<IEffectCallback> callback) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // A negative rate asks for an absolute volume: -300 sets the sound to 300 and is stored as
    // -301. The shift by one lets an absolute volume of 0 be stored as -1, apart from the relative
    // rate 0.
    if (rate < 0) {
        // The lowest rate has no complement in 32 bits; it plays as the next.
        const std::int64_t volume =
            std::min<std::int64_t>(-static_cast<std::int64_t>(rate), std::numeric_limits<std::int32_t>::max());
        item->sound->SetVolume(static_cast<std::uint32_t>(volume));
        item->rate = static_cast<std::int32_t>(-1 - volume);
    } else {
        // A muted relative sound is still played, only at volume 0, so its repeats and its
        // callback come at their usual time.
        item->sound->SetVolume(m_mute ? 0u : ScaledVolume(m_volume, rate));
        item->rate = rate;
    }
    // Repeats come on top of the play started below: 2 means three plays in all. A callback left
    // from an earlier play is replaced without being run.
    item->repeats = repeats;
    item->callback = std::move(callback);
    return item->sound->Play(CSoundSource::kPlayOnce);
}

std::uint32_t CSoundEffectManager::StopSound(std::uint32_t number) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // Clearing the repeats and the callback keeps the next Update from restarting the sound or
    // reporting its end. The item stays loaded and can be played again.
    item->sound->Stop();
    item->repeats = 0;
    item->callback.Reset();
    return 1;
}

std::uint32_t CSoundEffectManager::PauseSound(std::uint32_t number) {
    if (m_mute)
        return 1;
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    item->sound->Pause();
    return 1;
}

std::uint32_t CSoundEffectManager::SeekSound(std::uint32_t number, std::uint32_t ms) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    item->sound->Seek(ms);
    return 1;
}

std::uint32_t CSoundEffectManager::GetSoundTime(std::uint32_t number) {
    SoundEffectItem* item = Find(number);
    // Gives the length of the whole sound, not the position reached; an unknown number gives 0.
    return item == nullptr ? 0 : item->sound->GetLength();
}

std::uint32_t CSoundEffectManager::IsSoundPlaying(std::uint32_t number) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    // Pending repeats count as playing, which covers the gap between the end of one play and the
    // Update that starts the next.
    if (item->repeats != 0)
        return 1;
    return item->sound->IsPlaying() != 0 ? 1 : 0;
}

std::uint32_t CSoundEffectManager::SetSoundVolume(std::uint32_t number, std::int32_t volume) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr)
        return 0;
    const std::int32_t v = ClampSoundVolume(volume);
    // The item keeps its kind: a volume of 300 is stored as 300 for a relative item and as -301
    // for an absolute one.
    item->rate = item->rate < 0 ? -1 - v : v;
    return ApplyVolume(*item);
}

std::uint32_t CSoundEffectManager::SetSoundPan(std::uint32_t number, std::int32_t pan) {
    SoundEffectItem* item = Find(number);
    if (item == nullptr || pan < -1000 || pan > 1000)
        return 0;
    return item->sound->SetPan(pan);
}

CSoundSource* CSoundEffectManager::GetSound(std::uint32_t number) {
    SoundEffectItem* item = Find(number);
    return item == nullptr ? nullptr : item->sound.GetPointer();
}

CSound3DBuffer* CSoundEffectManager::Get3DSound(std::uint32_t number) {
    SoundEffectItem* item = Find(number);
    return item == nullptr ? nullptr : item->sound3D.GetPointer();
}

std::uint32_t CSoundEffectManager::Update() {
    // By index: a stop callback may load or release numbers.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        SoundEffectItem& item = *m_items[i];
        if (item.sound->IsPlaying() != 0)
            continue;
        // With repeats at 2, two finished plays are restarted here (2 to 1, 1 to 0) and the third
        // runs the callback. A negative count is never lowered, so it goes on without end.
        if (item.repeats != 0) {
            item.sound->Play(CSoundSource::kPlayOnce);
            if (item.repeats > 0)
                --item.repeats;
        } else if (item.callback) {
            // The callback is taken out of the item before it runs, because it may release this
            // item or start a new play with a callback of its own. The item must not be touched
            // after Invoke.
            smart_ptr<IEffectCallback> callback = std::move(item.callback);
            item.callback.Reset();
            callback->Invoke();
        }
    }
    return 1;
}

std::uint32_t CSoundEffectManager::StopAll() {
    m_stopAllCallback();
    // The items are moved to a local list, so m_items is already empty while the sounds are
    // destroyed. The release callback is not called for the single numbers.
    std::vector<std::unique_ptr<SoundEffectItem>> gone = std::move(m_items);
    m_items.clear();
    gone.clear();
    return 1;
}

std::uint32_t CSoundEffectManager::SetMute(std::int32_t flag) {
    m_mute = flag != 0 ? 1 : 0;
    // The flag must be set before this loop, since ApplyVolume reads it. Rate 0 is silent either
    // way and negative rates ignore the switch, so both are skipped.
    for (auto& item : m_items)
        if (item->rate > 0)
            ApplyVolume(*item);
    return 1;
}

std::uint32_t CSoundEffectManager::SetVolume(std::int32_t volume) {
    ISoundManager::SetVolume(volume);
    // While muted the new volume is only stored; ApplyVolume uses it when SetMute switches the
    // sound back on.
    if (m_mute)
        return 1;
    for (auto& item : m_items)
        if (item->rate > 0)
            ApplyVolume(*item);
    return 1;
}
