// The device object and its primary and secondary buffers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/audio/sdl/sdl_audio_output.h"
#include "platform/audio/sound_mixer.h"
#include "platform/backend.h"
#include "platform/com/class_registry.h"

namespace platform::audio {

namespace {

using mixer::Core;
using mixer::PcmFormat;
using mixer::Voice;

// Chooses for the whole file between SDL's real devices and the configured headless ones.
bool UseSdl() {
    return platform::GetBackend() == platform::Backend::Sdl;
}

// Enumeration and Initialize both take their list from here, so a GUID handed to an enumeration
// callback can be looked up again later.
std::vector<headless::OutputDevice> ListDevices(const headless::DeviceConfig& config) {
    return UseSdl() ? sdl::ListOutputDevices() : config.devices;
}

// Null, the all-zero GUID and the default playback id all mean the default output and skip the
// device lookup.
bool IsDefaultDevice(LPCGUID device) {
    return device == nullptr || *device == GUID_NULL || *device == DSDEVID_DefaultPlayback;
}

// The two constants are compared as whole values, so other bits in the argument are refused.
bool ValidApply(DWORD apply) {
    return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED;
}

bool Finite(float v) {
    return std::isfinite(v);
}

bool Finite(const D3DVECTOR& v) {
    return Finite(v.x) && Finite(v.y) && Finite(v.z);
}

// Each field is tested by itself, and the two distances are not compared with each other, so they
// can be set one at a time in either order. The mode is unsigned, so a single upper bound is
// enough.
bool ValidBuffer3D(const DS3DBUFFER& b) {
    return b.dwSize == sizeof(DS3DBUFFER) && Finite(b.vPosition) && Finite(b.vVelocity) && Finite(b.vConeOrientation) &&
           b.dwInsideConeAngle <= DS3D_MAXCONEANGLE && b.dwOutsideConeAngle <= DS3D_MAXCONEANGLE &&
           b.lConeOutsideVolume >= DSBVOLUME_MIN && b.lConeOutsideVolume <= DSBVOLUME_MAX && Finite(b.flMinDistance) &&
           b.flMinDistance > 0.0f && Finite(b.flMaxDistance) && b.flMaxDistance > 0.0f && b.dwMode <= DS3DMODE_DISABLE;
}

// The three factors need no Finite call: a NaN fails both comparisons and an infinity fails one of
// the range ends.
bool ValidListener(const DS3DLISTENER& l) {
    return l.dwSize == sizeof(DS3DLISTENER) && Finite(l.vPosition) && Finite(l.vVelocity) && Finite(l.vOrientFront) &&
           Finite(l.vOrientTop) && l.flDistanceFactor >= DS3D_MINDISTANCEFACTOR &&
           l.flDistanceFactor <= DS3D_MAXDISTANCEFACTOR && l.flRolloffFactor >= DS3D_MINROLLOFFFACTOR &&
           l.flRolloffFactor <= DS3D_MAXROLLOFFFACTOR && l.flDopplerFactor >= DS3D_MINDOPPLERFACTOR &&
           l.flDopplerFactor <= DS3D_MAXDOPPLERFACTOR;
}

// Changes a record as last set and, when immediate, as committed too: the
// one setting only, so other deferred settings stay pending.
template <class Record, class Change>
HRESULT Apply(Record& set, Record& committed, DWORD apply, Change change, bool (*valid)(const Record&)) {
    // Tested before the lock, as it depends on the argument alone.
    if (!ValidApply(apply))
        return DSERR_INVALIDPARAM;
    std::lock_guard lock(mixer::Lock());
    // The change is tried on a copy, so a refused value leaves both records as they were.
    Record next = set;
    change(next);
    if (!valid(next))
        return DSERR_INVALIDPARAM;
    set = next;
    // The change is run again on the committed record instead of copying the set one over it. If a
    // position was deferred and a velocity is then set at once, the committed record gets the
    // velocity while the position still waits for CommitDeferredSettings. The validators look at
    // fields separately, so values that passed in one record are valid in the other too.
    if (apply == DS3D_IMMEDIATE)
        change(committed);
    return DS_OK;
}

// The size depends on how the format was given, since an extensible one carries more than the
// plain header.
DWORD FormatSize(const PcmFormat& f) {
    return f.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
}

// Serves GetFormat of both buffer kinds. A null format asks only for the size, which then needs
// somewhere to be written. When the caller's room is too small nothing is written, not even the
// size.
HRESULT CopyFormat(const PcmFormat& f, WAVEFORMATEX* format, DWORD size, DWORD* written) {
    const DWORD needed = FormatSize(f);
    if (!format) {
        if (!written)
            return DSERR_INVALIDPARAM;
        *written = needed;
        return DS_OK;
    }
    if (size < needed)
        return DSERR_INVALIDPARAM;
    // The cast relies on the size test above: the caller's room is at least that of the larger
    // structure.
    if (f.extensible)
        *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format) = f.wfx;
    else
        *format = f.wfx.Format;
    if (written)
        *written = needed;
    return DS_OK;
}

// A view of the device's shared Core: output format, master volume, playing flag and listener all
// live there. Several primary buffers made from one device therefore show and change the same
// state, which also outlasts any one of them. Only the creation flags and the listener switch
// belong to the object.
class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
public:
    PrimaryBuffer(std::shared_ptr<Core> core, DWORD flags) : m_core(std::move(core)), m_flags(flags) {
        // The listener is offered only when 3D control was asked for and the configuration does
        // not withhold it.
        m_listener = (flags & DSBCAPS_CTRL3D) && !m_core->config.noListener;
    }

    // Both bases lead to IUnknown, so the sound buffer side is picked for it each time. COM
    // callers compare IUnknown pointers to tell whether two interfaces belong to one object.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IDirectSound3DListener)
            return com::AnswerInterface(object, m_listener, static_cast<IDirectSound3DListener*>(this));
        const bool served = iid == IID_IUnknown || iid == IID_IDirectSoundBuffer;
        return com::AnswerInterface(object, served, static_cast<IDirectSoundBuffer*>(this));
    }

    // The listener.
    HRESULT GetAllParameters(DS3DLISTENER* parameters) override {
        // The caller states the structure size beforehand; any other size is refused before
        // anything is written.
        if (!parameters || parameters->dwSize != sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *parameters = m_core->setListener;
        return DS_OK;
    }
    HRESULT GetDistanceFactor(float* factor) override { return Read(factor, &DS3DLISTENER::flDistanceFactor); }
    HRESULT GetDopplerFactor(float* factor) override { return Read(factor, &DS3DLISTENER::flDopplerFactor); }
    HRESULT GetRolloffFactor(float* factor) override { return Read(factor, &DS3DLISTENER::flRolloffFactor); }
    HRESULT GetPosition(D3DVECTOR* position) override { return Read(position, &DS3DLISTENER::vPosition); }
    HRESULT GetVelocity(D3DVECTOR* velocity) override { return Read(velocity, &DS3DLISTENER::vVelocity); }
    HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override {
        if (!front || !top)
            return DSERR_INVALIDPARAM;
        // One lock spans both vectors, so front and top come from the same setting.
        std::lock_guard lock(mixer::Lock());
        *front = m_core->setListener.vOrientFront;
        *top = m_core->setListener.vOrientTop;
        return DS_OK;
    }
    HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) override {
        if (!parameters)
            return DSERR_INVALIDPARAM;
        // Copied once up front, because the change may run twice, on the set and on the committed
        // record, and both must get the same values. The structure size and all the fields are
        // checked by ValidListener.
        const DS3DLISTENER p = *parameters;
        return Change(apply, [p](DS3DLISTENER& l) { l = p; });
    }
    HRESULT SetDistanceFactor(float factor, DWORD apply) override {
        return Change(apply, [factor](DS3DLISTENER& l) { l.flDistanceFactor = factor; });
    }
    HRESULT SetDopplerFactor(float factor, DWORD apply) override {
        return Change(apply, [factor](DS3DLISTENER& l) { l.flDopplerFactor = factor; });
    }
    HRESULT SetRolloffFactor(float factor, DWORD apply) override {
        return Change(apply, [factor](DS3DLISTENER& l) { l.flRolloffFactor = factor; });
    }
    HRESULT SetOrientation(float xf, float yf, float zf, float xt, float yt, float zt, DWORD apply) override {
        // Front and top travel in one change, so they are validated, set and committed as a pair.
        return Change(apply, [=](DS3DLISTENER& l) {
            l.vOrientFront = {xf, yf, zf};
            l.vOrientTop = {xt, yt, zt};
        });
    }
    HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
        return Change(apply, [=](DS3DLISTENER& l) { l.vPosition = {x, y, z}; });
    }
    HRESULT SetVelocity(float x, float y, float z, DWORD apply) override {
        return Change(apply, [=](DS3DLISTENER& l) { l.vVelocity = {x, y, z}; });
    }
    HRESULT CommitDeferredSettings() override {
        // One lock covers the listener and all the voices, so a mix that runs under the lock sees
        // either none of the deferred settings or all of them.
        std::lock_guard lock(mixer::Lock());
        m_core->committedListener = m_core->setListener;
        ++m_core->commits;
        // Voices without 3D control keep no deferred settings worth copying.
        for (Voice* v : m_core->voices)
            if (v->is3D)
                v->committed3D = v->set3D;
        return DS_OK;
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT GetCaps(DSBCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        caps->dwFlags = m_flags;
        // The primary has no memory of its own to report, in keeping with Lock being refused.
        caps->dwBufferBytes = 0;
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    // There is no primary memory for a cursor to move through, so both are 0. Either pointer may
    // be null.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        std::lock_guard lock(mixer::Lock());
        // Reads the format under the lock because SetFormat can replace it from another thread.
        return CopyFormat(m_core->output, format, size, written);
    }
    HRESULT GetVolume(LONG* volume) override {
        if (!volume)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *volume = m_core->masterVolume;
        return DS_OK;
    }
    HRESULT GetPan(LONG* pan) override {
        if (!pan)
            return DSERR_INVALIDPARAM;
        *pan = 0;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override {
        if (!frequency)
            return DSERR_INVALIDPARAM;
        // The primary's frequency is the sample rate of the output format, so it changes only
        // through SetFormat.
        std::lock_guard lock(mixer::Lock());
        *frequency = m_core->output.rate();
        return DS_OK;
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status)
            return DSERR_INVALIDPARAM;
        // Play accepts only looping playback, so the two status bits appear together or not at
        // all.
        std::lock_guard lock(mixer::Lock());
        *status = m_core->primaryPlaying ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
        return DS_OK;
    }
    // The mixer owns the primary memory; it is not handed out.
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        // The primary only plays looping.
        if (!(flags & DSBPLAY_LOOPING))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        // Only the flag in the shared core changes; no output is opened or started here.
        m_core->primaryPlaying = true;
        return DS_OK;
    }
    HRESULT Stop() override {
        std::lock_guard lock(mixer::Lock());
        m_core->primaryPlaying = false;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        PcmFormat f;
        // The format is parsed into a local first, so an unreadable one is refused before the
        // output is touched.
        if (!mixer::ReadPcmFormat(format, &f))
            return DSERR_BADFORMAT;
        // Reopened without the mixer's lock: closing waits for the callback.
        if (m_core->pull && !m_core->pull->Reopen(f))
            return DSERR_BADFORMAT;
        std::lock_guard lock(mixer::Lock());
        // The capture is kept in one format.
        if (!(f.wfx.Format.nSamplesPerSec == m_core->output.rate() && f.channels() == m_core->output.channels() &&
              f.bits() == m_core->output.bits()))
            m_core->capture.clear();
        // Stored only after the reopen. Until then the SDL callback finds the core's format
        // different from its own and plays silence; from here on the two match and mixing goes on.
        m_core->output = f;
        return DS_OK;
    }
    // In hundredths of a decibel, from DSBVOLUME_MIN for silence up to DSBVOLUME_MAX for no
    // attenuation. It becomes the master volume of the core.
    HRESULT SetVolume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        m_core->masterVolume = volume;
        return DS_OK;
    }
    // Pan and frequency are refused here whatever flags the buffer was made with, while their
    // getters still answer.
    HRESULT SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT Restore() override { return DS_OK; }

private:
    // Private, so the object cannot live on the stack or be deleted directly; its life ends
    // through the reference count, which is a friend for that purpose.
    ~PrimaryBuffer() = default;
    friend class com::CRefCount;

    // The simple listener getters all come through here. They answer from the record as last set,
    // so a deferred value can be read back before it is committed.
    template <class T> HRESULT Read(T* out, T DS3DLISTENER::*field) {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *out = m_core->setListener.*field;
        return DS_OK;
    }
    // Binds Apply to the two listener records of the core; every listener setter passes through
    // it.
    template <class F> HRESULT Change(DWORD apply, F change) {
        return Apply(m_core->setListener, m_core->committedListener, apply, change, &ValidListener);
    }

    com::CRefCount m_refs;
    // Shared ownership keeps the core alive for this buffer even after the device object has been
    // released.
    std::shared_ptr<Core> m_core;
    DWORD m_flags;
    // Fixed at construction, so QueryInterface gives the same answer for the object's whole life,
    // as COM requires.
    bool m_listener = false;
};

// Tells a watching test of a buffer call once the call is over (declared
// before the call's lock, so it runs after the lock is given back).
class CallNote {
public:
    CallNote(const IDirectSoundBuffer* buffer, headless::BufferCall call, std::uint32_t detail = 0)
        : m_buffer(buffer), m_call(call), m_detail(detail) {}
    // A copy would report the same call a second time from its own destructor.
    CallNote(const CallNote&) = delete;
    CallNote& operator=(const CallNote&) = delete;
    // Runs on each way out of the method, so calls that end in an error after the note was made
    // are reported too.
    ~CallNote() { mixer::NoteCall(m_buffer, m_call, m_detail); }
    // For results known only once the lock is held, such as the play cursor; without it the detail
    // stays as constructed.
    void Detail(std::uint32_t detail) { m_detail = detail; }

private:
    const IDirectSoundBuffer* m_buffer;
    headless::BufferCall m_call;
    std::uint32_t m_detail;
};

// One sound with its own sample memory. The voice inside is listed in the core by address, from
// the constructor to the destructor, so the object must stay where it was allocated. Playback
// state, cursors and settings sit in that voice and are exchanged with the mixer under
// mixer::Lock().
class SecondaryBuffer final : public IDirectSoundBuffer8, public IDirectSound3DBuffer {
public:
    SecondaryBuffer(std::shared_ptr<Core> core, const PcmFormat& format, DWORD bytes, DWORD flags)
        : m_core(std::move(core)), m_flags(flags) {
        m_voice.format = format;
        // Starts as silence: 8-bit PCM is unsigned with its middle at 0x80, while the wider
        // formats are signed around 0.
        m_voice.memory.assign(bytes, format.bits() == 8 ? 0x80 : 0x00);
        // Divides without remainder, since CreateSoundBuffer accepts whole frames only.
        m_voice.frames = bytes / format.blockAlign();
        m_voice.frequency = format.rate();
        m_voice.is3D = (flags & DSBCAPS_CTRL3D) != 0;
        if (m_voice.is3D)
            m_voice.interface3D = static_cast<IDirectSound3DBuffer*>(this);
        // Taken only now because no other thread can reach the voice before it is listed. It has
        // to be fully set up by the time it is.
        std::lock_guard lock(mixer::Lock());
        m_core->voices.push_back(&m_voice);
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        // The 3D interface exists only for buffers made with DSBCAPS_CTRL3D; the others answer as
        // if they did not have it.
        if (iid == IID_IDirectSound3DBuffer)
            return com::AnswerInterface(object, m_voice.is3D, static_cast<IDirectSound3DBuffer*>(this));
        const bool served = iid == IID_IUnknown || iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8;
        return com::AnswerInterface(object, served, static_cast<IDirectSoundBuffer8*>(this));
    }

    // The 3D settings.
    HRESULT GetAllParameters(DS3DBUFFER* parameters) override {
        if (!parameters || parameters->dwSize != sizeof(DS3DBUFFER))
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *parameters = m_voice.set3D;
        return DS_OK;
    }
    HRESULT GetConeAngles(DWORD* inside, DWORD* outside) override {
        if (!inside || !outside)
            return DSERR_INVALIDPARAM;
        // Both angles are read under one lock, so they come from the same setting.
        std::lock_guard lock(mixer::Lock());
        *inside = m_voice.set3D.dwInsideConeAngle;
        *outside = m_voice.set3D.dwOutsideConeAngle;
        return DS_OK;
    }
    HRESULT GetConeOrientation(D3DVECTOR* v) override { return Read(v, &DS3DBUFFER::vConeOrientation); }
    HRESULT GetConeOutsideVolume(LONG* v) override { return Read(v, &DS3DBUFFER::lConeOutsideVolume); }
    HRESULT GetMaxDistance(float* v) override { return Read(v, &DS3DBUFFER::flMaxDistance); }
    HRESULT GetMinDistance(float* v) override { return Read(v, &DS3DBUFFER::flMinDistance); }
    HRESULT GetMode(DWORD* v) override { return Read(v, &DS3DBUFFER::dwMode); }
    HRESULT GetPosition(D3DVECTOR* v) override { return Read(v, &DS3DBUFFER::vPosition); }
    HRESULT GetVelocity(D3DVECTOR* v) override { return Read(v, &DS3DBUFFER::vVelocity); }
    HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) override {
        if (!parameters)
            return DSERR_INVALIDPARAM;
        // A private copy for the same reason as in the listener: the change may be run twice.
        // ValidBuffer3D then checks the whole structure, its size included.
        const DS3DBUFFER p = *parameters;
        return Change(apply, [p](DS3DBUFFER& b) { b = p; });
    }
    HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override {
        // The pair goes through one change: if either angle is out of range, neither is stored.
        return Change(apply, [=](DS3DBUFFER& b) {
            b.dwInsideConeAngle = inside;
            b.dwOutsideConeAngle = outside;
        });
    }
    HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.vConeOrientation = {x, y, z}; });
    }
    HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.lConeOutsideVolume = volume; });
    }
    HRESULT SetMaxDistance(float d, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.flMaxDistance = d; });
    }
    HRESULT SetMinDistance(float d, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.flMinDistance = d; });
    }
    HRESULT SetMode(DWORD mode, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.dwMode = mode; });
    }
    HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.vPosition = {x, y, z}; });
    }
    HRESULT SetVelocity(float x, float y, float z, DWORD apply) override {
        return Change(apply, [=](DS3DBUFFER& b) { b.vVelocity = {x, y, z}; });
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT GetCaps(DSBCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        caps->dwFlags = m_flags;
        // Needs no lock, since the memory gets its size in the constructor and no method here
        // resizes it.
        caps->dwBufferBytes = static_cast<DWORD>(m_voice.memory.size());
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    // Reports byte offsets, and either pointer may be null. The cursors are worked out under the
    // lock, so they belong to the same moment.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        CallNote note(this, headless::BufferCall::GetCurrentPosition);
        std::lock_guard lock(mixer::Lock());
        mixer::NotePoll(m_voice);
        const DWORD p = PlayCursor();
        // The test is told the very cursor the caller gets, which is known only now.
        note.Detail(p);
        if (play)
            *play = p;
        // Derived from the play cursor just read, so the two cannot drift apart within one call.
        if (write)
            *write = WriteCursor(p);
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        // No lock is taken because the format is set in the constructor and SetFormat is refused.
        return CopyFormat(m_voice.format, format, size, written);
    }
    HRESULT GetVolume(LONG* volume) override {
        if (!volume)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *volume = m_voice.volume;
        return DS_OK;
    }
    HRESULT GetPan(LONG* pan) override {
        if (!pan)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *pan = m_voice.pan;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override {
        if (!frequency)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *frequency = m_voice.frequency;
        return DS_OK;
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status)
            return DSERR_INVALIDPARAM;
        // Made after the pointer test, so a call with a null pointer is not reported.
        CallNote note(this, headless::BufferCall::GetStatus);
        std::lock_guard lock(mixer::Lock());
        mixer::NotePoll(m_voice);
        DWORD s = 0;
        // Looping is shown only together with playing: a stopped buffer reports neither, even if
        // it was last played looping.
        if (m_voice.playing)
            s |= DSBSTATUS_PLAYING | (m_voice.looping ? DSBSTATUS_LOOPING : 0);
        // Independent of the playing bit, so a lost buffer may show both.
        if (m_voice.lost)
            s |= DSBSTATUS_BUFFERLOST;
        *status = s;
        note.Detail(s);
        return DS_OK;
    }
    // Hands out a stretch of the ring as one or two pieces. The pieces point straight into the
    // sample memory and are noted in handedOut until Unlock gives them back. The second piece is
    // optional for the caller, the first is not.
    HRESULT Lock(DWORD offset, DWORD bytes, void** first, DWORD* firstBytes, void** second, DWORD* secondBytes,
                 DWORD flags) override {
        if (!first || !firstBytes)
            return DSERR_INVALIDPARAM;
        // Reports the offset as the caller passed it, even when a flag replaces it further down.
        const CallNote note(this, headless::BufferCall::Lock, offset);
        std::lock_guard lock(mixer::Lock());
        // A lost buffer gives out no memory until Restore has succeeded.
        if (m_voice.lost)
            return DSERR_BUFFERLOST;
        mixer::NoteLock(m_voice);
        const DWORD size = static_cast<DWORD>(m_voice.memory.size());
        // The caller's offset is ignored here; the write cursor takes its place, which is the play
        // cursor when stopped.
        if (flags & DSBLOCK_FROMWRITECURSOR)
            offset = WriteCursor(PlayCursor());
        // Replaces the caller's length, so a length of 0 is accepted with this flag. Combined with
        // the write cursor flag it gives the whole ring, starting at that cursor.
        if (flags & DSBLOCK_ENTIREBUFFER)
            bytes = size;
        // Tested after the flags have settled both values. With the offset inside the memory and a
        // length of at least 1, the first piece is never empty.
        if (offset >= size || bytes == 0 || bytes > size)
            return DSERR_INVALIDPARAM;
        // The first piece stops at the end of the memory and the rest wraps to the start. With
        // 1000 bytes, offset 800 and length 300, the pieces are 200 bytes at 800 and 100 bytes at
        // 0.
        const DWORD n1 = std::min(bytes, size - offset);
        *first = m_voice.memory.data() + offset;
        *firstBytes = n1;
        // Null when nothing wraps. A caller who passes no second pointer gets the first piece
        // only.
        if (second)
            *second = n1 < bytes ? m_voice.memory.data() : nullptr;
        // Reports 0 without a second pointer, so the count never describes a piece that was not
        // handed out.
        if (secondBytes)
            *secondBytes = second ? bytes - n1 : 0;
        // Recorded with the frames each piece touches, so the voice shows which parts are still
        // out.
        HandOut(static_cast<const std::uint8_t*>(*first), offset, n1);
        if (second && *second)
            HandOut(m_voice.memory.data(), 0, bytes - n1);
        return DS_OK;
    }
    HRESULT Unlock(void* first, DWORD firstBytes, void* second, DWORD secondBytes) override {
        // Taking the mixer's lock hands the bytes written since Lock to the
        // mixer, which reads sample memory only under it.
        std::lock_guard lock(mixer::Lock());
        // Both pieces are checked before either is given back, so a refused call changes nothing.
        if (!Within(first, firstBytes) || !Within(second, secondBytes))
            return DSERR_INVALIDPARAM;
        // Matched by address alone: the byte counts serve only the bounds check above.
        GiveBack(first);
        GiveBack(second);
        return DS_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        const CallNote note(this, headless::BufferCall::Play, flags);
        std::lock_guard lock(mixer::Lock());
        // Playing a lost buffer is refused in the same way as locking it.
        if (m_voice.lost)
            return DSERR_BUFFERLOST;
        // The position is left alone, so playback goes on from where it stopped or was set.
        // Calling this on a playing buffer only renews the looping choice.
        m_voice.playing = true;
        m_voice.looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    HRESULT Stop() override {
        const CallNote note(this, headless::BufferCall::Stop);
        std::lock_guard lock(mixer::Lock());
        // Keeps the position, so a later Play resumes there instead of at the start.
        m_voice.playing = false;
        m_voice.settleWatch = false;
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD offset) override {
        const CallNote note(this, headless::BufferCall::SetCurrentPosition, offset);
        std::lock_guard lock(mixer::Lock());
        // The offset must lie inside the memory; one equal to the size is refused, not wrapped.
        if (offset >= m_voice.memory.size())
            return DSERR_INVALIDPARAM;
        // The position counts frames in its upper 32 bits and a fraction of a frame below. An
        // offset inside a frame is rounded down: with 4-byte frames, 10 becomes frame 2, which
        // reads back as byte 8. The fraction starts again at 0.
        m_voice.position = static_cast<std::uint64_t>(offset / m_voice.format.blockAlign()) << 32;
        return DS_OK;
    }
    // The format is fixed when the buffer is created; frame count, cursors and memory size all
    // rest on it.
    HRESULT SetFormat(const WAVEFORMATEX*) override { return DSERR_INVALIDCALL; }
    HRESULT SetVolume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        m_voice.volume = volume;
        return DS_OK;
    }
    // Runs from DSBPAN_LEFT to DSBPAN_RIGHT with both ends allowed.
    HRESULT SetPan(LONG pan) override {
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        m_voice.pan = pan;
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override {
        // Must come before the range test, because the constant stands for the buffer's own rate
        // and lies below the lowest allowed frequency.
        if (frequency == DSBFREQUENCY_ORIGINAL)
            frequency = m_voice.format.rate();
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        m_voice.frequency = frequency;
        return DS_OK;
    }
    HRESULT Restore() override {
        std::lock_guard lock(mixer::Lock());
        bool fail = false;
        // Lets a configured failure make this call fail; the buffer then stays lost, and Lock and
        // Play go on refusing.
        mixer::ConsumeRestoreFailure(&fail);
        if (fail)
            return DSERR_BUFFERLOST;
        // The memory keeps what was written: callers rewrite it anyway.
        m_voice.lost = false;
        return DS_OK;
    }

private:
    ~SecondaryBuffer() {
        // The voice has to leave the core's list before its memory goes. Members are destroyed
        // after this body, so by then nothing reached through the list points at it, and m_core is
        // still valid here.
        std::lock_guard lock(mixer::Lock());
        auto& voices = m_core->voices;
        voices.erase(std::remove(voices.begin(), voices.end(), &m_voice), voices.end());
    }
    friend class com::CRefCount;

    // Answers from the settings as last set, so deferred values show before they are committed.
    template <class T> HRESULT Read(T* out, T DS3DBUFFER::*field) {
        if (!out)
            return DSERR_INVALIDPARAM;
        std::lock_guard lock(mixer::Lock());
        *out = m_voice.set3D.*field;
        return DS_OK;
    }
    // Binds Apply to this voice's own pair of 3D records; all the 3D setters come through here.
    template <class F> HRESULT Change(DWORD apply, F change) {
        return Apply(m_voice.set3D, m_voice.committed3D, apply, change, &ValidBuffer3D);
    }

    // Needs mixer::Lock(). The fraction of a frame is dropped, so the result is always on a frame
    // boundary: position 2.5 with 4-byte frames gives byte 8.
    DWORD PlayCursor() const { return static_cast<DWORD>(m_voice.position >> 32) * m_voice.format.blockAlign(); }
    // Stopped, the write cursor is the play cursor; playing, it leads by the
    // mix latency measured at the buffer's frequency.
    DWORD WriteCursor(DWORD play) const {
        if (!m_voice.playing)
            return play;
        // Rounded up to a whole frame: 11025 Hz with 20 ms is 220.5 frames and becomes 221. The
        // product is formed in 64 bits so that it cannot overflow.
        const std::uint64_t latencyFrames =
            (static_cast<std::uint64_t>(m_voice.frequency) * m_core->config.mixLatencyMs + 999) / 1000;
        // At most one frame short of a full turn, since a lead of the whole ring would land on the
        // play cursor again. The subtraction cannot wrap, as a buffer holds at least one frame.
        const std::uint64_t lead = std::min<std::uint64_t>(latencyFrames, m_voice.frames - 1);
        // Wraps past the end: in 1000 bytes with 4-byte frames, play cursor 900 and a lead of 50
        // frames give 1100, which is byte 100.
        return static_cast<DWORD>((play + lead * m_voice.format.blockAlign()) % m_voice.memory.size());
    }
    // Called with mixer::Lock() held.
    void HandOut(const std::uint8_t* pointer, DWORD offset, DWORD bytes) {
        const DWORD align = m_voice.format.blockAlign();
        // The range is widened to every frame touched, with the end exclusive. With 4-byte frames,
        // offset 6 and 5 bytes cover frames 1 and 2, stored as 1 to 3.
        m_voice.handedOut.push_back({pointer, offset / align, (offset + bytes + align - 1) / align});
    }
    // Needs mixer::Lock(). An address that is not on the list is ignored. Only the first match
    // goes, so locking the same place twice takes two Unlocks to clear.
    void GiveBack(const void* pointer) {
        if (!pointer)
            return;
        auto& regions = m_voice.handedOut;
        const auto it = std::find_if(regions.begin(), regions.end(),
                                     [pointer](const mixer::Voice::HandedOut& h) { return h.pointer == pointer; });
        if (it != regions.end())
            regions.erase(it);
    }
    // Null passes, since the second piece of a lock is often absent. The length is compared with
    // what is left after the pointer, which avoids adding an unchecked length to an address. A
    // pointer just past the end passes only with 0 bytes.
    bool Within(const void* p, DWORD bytes) const {
        if (!p)
            return true;
        const auto* b = static_cast<const std::uint8_t*>(p);
        const std::uint8_t* base = m_voice.memory.data();
        return b >= base && b <= base + m_voice.memory.size() &&
               bytes <= static_cast<std::size_t>(base + m_voice.memory.size() - b);
    }

    com::CRefCount m_refs;
    std::shared_ptr<Core> m_core;
    DWORD m_flags;
    // Held by value while the core lists its address, which ties the voice's life exactly to this
    // object.
    Voice m_voice;
};

// Starts empty and becomes usable through Initialize, which builds the Core; most other calls
// refuse until then. The device, its buffers and the mixer's list work on that one Core, and the
// buffers share in owning it, so they may outlive the device.
class SoundDevice final : public IDirectSound8 {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const bool served = iid == IID_IUnknown || iid == IID_IDirectSound8;
        return com::AnswerInterface(object, served, static_cast<IDirectSound8*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT Initialize(LPCGUID device) override {
        // The core doubles as the mark of success. A failed attempt leaves it empty, so Initialize
        // may be tried again.
        if (m_core)
            return DSERR_ALREADYINITIALIZED;
        const headless::DeviceConfig config = headless::GetDeviceConfig();
        // The configuration can make this call fail with a result of its choice, before any output
        // is opened.
        if (FAILED(config.initializeResult))
            return config.initializeResult;
        std::u16string name; // empty: the default output
        if (!IsDefaultDevice(device)) {
            const auto devices = ListDevices(config);
            // Only GUIDs in the current list are accepted. The description found with one is the
            // name the output is then opened by.
            const auto found = std::find_if(devices.begin(), devices.end(),
                                            [device](const headless::OutputDevice& d) { return d.guid == *device; });
            if (found == devices.end())
                return DSERR_NODRIVER;
            name = found->description;
        }
        auto core = std::make_shared<Core>();
        // Set before an output is opened, because mixing may start on another thread as soon as
        // that happens.
        core->config = config;
        if (UseSdl()) {
            // Owned by the core, while the output gets only a plain pointer back; shared ownership
            // both ways would keep the two alive for ever.
            core->pull = sdl::OpenOutput(core.get(), name);
            if (!core->pull) {
                // A machine without sound still runs: time goes on in silence.
                std::fputs("Sound output could not open; playing silence.\n", stderr);
                core->pull = mixer::StartPacedOutput(core.get());
            }
        } else if (config.paced) {
            core->pull = mixer::StartPacedOutput(core.get());
        }
        // Paired with RemoveCore in the destructor. It comes last, so the mixer is never given a
        // core whose setup was abandoned halfway.
        mixer::AddCore(core);
        m_core = std::move(core);
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (!m_core)
            return DSERR_UNINITIALIZED;
        // Relies on the levels being consecutive numbers. Window and level are only recorded; no
        // other method here acts on them.
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        m_window = window;
        m_level = level;
        return DS_OK;
    }
    HRESULT GetCaps(DSCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DSCAPS))
            return DSERR_INVALIDPARAM;
        if (!m_core)
            return DSERR_UNINITIALIZED;
        // The figures come from the configuration copied at Initialize, so later changes to it do
        // not show.
        const headless::DeviceConfig& c = m_core->config;
        *caps = DSCAPS{};
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                        DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = c.minSecondaryRate;
        caps->dwMaxSecondarySampleRate = c.maxSecondaryRate;
        caps->dwPrimaryBuffers = 1;
        // One configured number serves for the total and the free counts of each kind, so creating
        // buffers does not lower the free ones.
        caps->dwMaxHwMixingAllBuffers = c.freeHwMixingBuffers;
        caps->dwMaxHwMixingStaticBuffers = c.freeHwMixingBuffers;
        caps->dwMaxHwMixingStreamingBuffers = c.freeHwMixingBuffers;
        caps->dwFreeHwMixingAllBuffers = c.freeHwMixingBuffers;
        caps->dwFreeHwMixingStaticBuffers = c.freeHwMixingBuffers;
        caps->dwFreeHwMixingStreamingBuffers = c.freeHwMixingBuffers;
        return DS_OK;
    }
    // Clears the caller's pointer first, so every later failure leaves it null. A primary request
    // returns a new view of the core; any other builds a voice of its own once format, channels
    // and size have been checked.
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer) override {
        if (!buffer)
            return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (outer)
            return DSERR_NOAGGREGATION;
        if (!desc || desc->dwSize != sizeof(DSBUFFERDESC))
            return DSERR_INVALIDPARAM;
        if (!m_core)
            return DSERR_UNINITIALIZED;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // The primary takes its format from the core and changes it through SetFormat, so a
            // description carrying a format or a size is refused.
            if (desc->lpwfxFormat || desc->dwBufferBytes != 0)
                return DSERR_INVALIDPARAM;
            {
                std::lock_guard lock(mixer::Lock());
                m_core->primaryFlags = desc->dwFlags;
            }
            *buffer = static_cast<IDirectSoundBuffer*>(new PrimaryBuffer(m_core, desc->dwFlags));
            return DS_OK;
        }
        PcmFormat format;
        if (!mixer::ReadPcmFormat(desc->lpwfxFormat, &format))
            return DSERR_BADFORMAT;
        // An optional hook that can refuse formats which were read without trouble.
        if (m_core->config.refuseFormat && m_core->config.refuseFormat(*desc->lpwfxFormat))
            return DSERR_BADFORMAT;
        // A 3D sound is placed as a single point, so it must be mono.
        if ((desc->dwFlags & DSBCAPS_CTRL3D) && format.channels() != 1)
            return DSERR_INVALIDPARAM;
        // Whole frames only, so the cursors and the wrap stay on frames.
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
            desc->dwBufferBytes % format.blockAlign() != 0)
            return DSERR_INVALIDPARAM;
        *buffer =
            static_cast<IDirectSoundBuffer8*>(new SecondaryBuffer(m_core, format, desc->dwBufferBytes, desc->dwFlags));
        // Virtualisation is not offered: 3D buffers are panned plainly.
        const GUID& algorithm = desc->guid3DAlgorithm;
        // DS_NO_VIRTUALIZATION is a success code: the buffer already exists and the caller must
        // release it as usual. Testing for exactly DS_OK would take this for a failure.
        if ((desc->dwFlags & DSBCAPS_CTRL3D) && !(algorithm == DS3DALG_DEFAULT) &&
            !(algorithm == DS3DALG_NO_VIRTUALIZATION))
            return DS_NO_VIRTUALIZATION;
        return DS_OK;
    }

    HWND Window() const { return m_window; }
    DWORD Level() const { return m_level; }

private:
    ~SoundDevice() {
        // A device that was never initialised has no core to remove. Buffers still alive keep the
        // core itself in memory.
        if (m_core)
            mixer::RemoveCore(m_core.get());
    }
    friend class com::CRefCount;

    com::CRefCount m_refs;
    std::shared_ptr<Core> m_core;
    HWND m_window = nullptr;
    DWORD m_level = 0;
};

} // namespace

// Offers the default output first with a null GUID, then each device. The callback ends the walk
// by returning false, which still counts as success.
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, void* context) {
    if (!callback)
        return DSERR_INVALIDPARAM;
    const headless::DeviceConfig config = headless::GetDeviceConfig();
    if (FAILED(config.enumerateResult))
        return config.enumerateResult;
    if (!callback(nullptr, u"Primary Sound Driver", u"", context))
        return DS_OK;
    for (const headless::OutputDevice& d : ListDevices(config)) {
        // The callback takes a pointer to a changeable GUID, so it gets a copy that is valid only
        // during the call.
        GUID guid = d.guid;
        if (!callback(&guid, d.description.c_str(), u"", context))
            break;
    }
    return DS_OK;
}

const platform::module::ExportEntry* DsoundExports(std::size_t* count) {
    // Static, so the returned pointer stays good for the life of the program.
    static const platform::module::ExportEntry exports[] = {
        {"DirectSoundEnumerateW", reinterpret_cast<platform::module::FARPROC>(&DirectSoundEnumerateW)},
    };
    *count = std::size(exports);
    return exports;
}

bool DsoundAvailable() {
    return headless::GetDeviceConfig().libraryAvailable;
}

// The new device is not initialised yet; the caller has to call Initialize before making buffers.
HRESULT CreateDirectSound8(IDirectSound8** device) {
    if (!device)
        return E_POINTER;
    *device = new SoundDevice();
    return S_OK;
}

void RegisterDirectSoundClass() {
    // Makes repeated and simultaneous calls harmless: one thread registers while the others wait
    // for it.
    static std::once_flag once;
    std::call_once(once, [] {
        // A class registered earlier under this id is kept, not replaced.
        if (com::IsClassRegistered(CLSID_DirectSound8))
            return;
        IClassFactory* factory =
            com::NewFunctionFactory([]() -> IUnknown* { return static_cast<IDirectSound8*>(new SoundDevice()); });
        com::RegisterClassFactory(CLSID_DirectSound8, factory);
        // Gives up this function's own reference now that the registry has been handed the
        // factory.
        factory->Release();
    });
}

} // namespace platform::audio
