// The family 0xB5 handler: the 3D sound commands (0x10-0x31).

#include "commands/families/sound_3d_family.h"

#include <string>

#include "app/hub/interface_hub.h"
#include "commands/families/effect_operands.h"
#include "commands/opcodes/family_b5_opcodes.h"
#include "commands/process/command_conventions.h"
#include "script/vm/variable.h"
#include "sound/manager/sound_3d_effects.h"
#include "sound/manager/sound_3d_manager.h"
#include "sound/manager/sound_effect_manager.h"

namespace {

using platform::audio::DS3D_DEFERRED;
using platform::audio::IDirectSound3DBuffer;
using platform::audio::IDirectSound3DListener;

// Runs the script commands that control the 3D listener, the 3D sounds and their timed effects.
// The handler at the end fetches the sub code and the item number, checks the range and builds a
// short-lived command object whose Run picks the case. Operands come from numbered registers or
// from the script stack, the work goes to the sound managers of the interface hub, and a trace
// line closes each case that has code. Direct settings are made as deferred and mark the manager
// dirty, while timed changes are built as effect objects and handed to the manager.
constexpr auto kNo3DSound = static_cast<std::uint32_t>(SYSERR_SOUND3D_NOT_INITIALIZED);
constexpr std::uint32_t kFormatFixed = 4; // "%4.2f" vectors
constexpr std::uint32_t kFormatShort = 0; // "%g" vectors

// Joins the family code with the sub code, so that a trace names the exact command.
constexpr std::uint16_t Tag3D(std::uint8_t sub) {
    return CommandTag(kFamilySound3D, sub);
}

// The 3D sound effects pop a 64-bit curve code, a single-precision parameter
// and a 32-bit time; a negative time ends the effect at once.
constexpr CurveOperandLayout kSound3DCurveOperands{OperandWidth::Bits64, false, OperandWidth::Bits32};

// The operands of a move, for listener and sound alike. path: 0 line,
// 1 arc (two angles), 2 Hermite (a tangent).
struct MovePath {
    // The target of the motion: a position for the move commands, a velocity for the velocity
    // commands.
    D3DVECTOR end{};
    float thr = 0.0f;
    float thd = 0.0f;
    D3DVECTOR tangent{};
    CurveTiming timing;
};

// Takes the operands off the stack in a fixed order: the target, then what the path needs, then
// the timing. Path 1 takes two floats in between, path 2 one vector, path 0 nothing. Fields a path
// does not use stay zero. Another order would read one operand as another.
MovePath PopMovePath(CSceneScriptProcess& process, int path) {
    MovePath move;
    move.end = PopCommandVector<D3DVECTOR>(process);
    if (path == 1)
        process.PopFloats(2, &move.thr, &move.thd);
    else if (path == 2)
        move.tangent = PopCommandVector<D3DVECTOR>(process);
    move.timing = PopCurveTiming(process, kSound3DCurveOperands);
    return move;
}

// Carries one command from its decoded numbers to its trace line. It holds a reference to the
// process and is used up within a single Run call, so nothing is kept from one command to the
// next.
class CSound3DCommand {
public:
    // The number is kept twice: signed for the %d of the traces, unsigned for the managers. A
    // script's -1 is traced as -1 but looked up as 4294967295.
    CSound3DCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t number)
        : m_process(process), m_sub(sub), m_number(number), m_item(static_cast<std::uint32_t>(number)) {}

    void Run();

private:
    // Asks the hub on each call and holds no pointer. The hub and its manager must exist before a
    // command of this family runs.
    CSound3DManager& Manager() { return *GetInterfaceHub()->GetSound3DManager(); }
    CSoundEffectManager& Effects() { return *GetInterfaceHub()->GetSoundEffectManager(); }

    // Without a listener the listener commands change nothing: the game goes
    // on with a line at level 1, and the readers store zeros.
    IDirectSound3DListener* Listener() {
        // A missing listener is traced here, so callers only test for null. That trace comes
        // before the command's own line.
        IDirectSound3DListener* listener = Manager().GetListener();
        if (listener == nullptr)
            m_process.TraceCommandCode(Tag3D(m_sub), kNo3DSound);
        return listener;
    }
    // The slot is merged into the format value with a bitwise or: format 4 with slot 1 gives 5.
    // Slots must stay below 4, or they would change the format bit. Vectors printed in one trace
    // line use different slots.
    const char16_t* Fixed(const D3DVECTOR& v, std::uint32_t slot) {
        return m_process.FormatVector3(v.x, v.y, v.z, kFormatFixed | slot);
    }
    const char16_t* Short(const D3DVECTOR& v, std::uint32_t slot) {
        return m_process.FormatVector3(v.x, v.y, v.z, kFormatShort | slot);
    }

    using ListenerSetter = std::uint32_t (CSound3DManager::*)(const D3DVECTOR&);
    using ListenerGetter = std::uint32_t (CSound3DManager::*)(D3DVECTOR*);
    using SoundSetter = std::uint32_t (CSound3DManager::*)(std::uint32_t, const D3DVECTOR&);

    // The setter is a member pointer of the DirectSound listener itself, while the types above
    // point to methods of the manager.
    void SetFactor(const char16_t* format, HRESULT (IDirectSound3DListener::*setter)(float, DWORD));
    void SetListenerVector(const char16_t* format, ListenerSetter setter);
    void GetListenerVector(const char16_t* format, ListenerGetter getter);
    void SetSoundVector(const char16_t* format, SoundSetter setter);
    void Fade(bool volume);
    void MoveListener(bool velocity, int path);
    void MoveSound(bool velocity, int path);

    CSceneScriptProcess& m_process;
    std::uint8_t m_sub;
    std::int32_t m_number;
    std::uint32_t m_item;
};

// Serves the distance, doppler and rolloff commands, which differ only in the setter and the text.
// The call goes straight to the listener with DS3D_DEFERRED, so DirectSound holds the value back
// until the deferred settings are committed. SetDirty tells the manager that such a change is
// waiting.
void CSound3DCommand::SetFactor(const char16_t* format, HRESULT (IDirectSound3DListener::*setter)(float, DWORD)) {
    const double factor = CommandFr(m_process, 8);
    CSound3DManager& manager = Manager();
    if (IDirectSound3DListener* listener = Listener(); listener != nullptr) {
        (listener->*setter)(static_cast<float>(factor), DS3D_DEFERRED);
        manager.SetDirty();
    }
    m_process.TraceCommand(Tag3D(m_sub), format, factor);
}

// The vector is popped before the listener is tested, so the operands leave the stack even when
// nothing can be set.
void CSound3DCommand::SetListenerVector(const char16_t* format, ListenerSetter setter) {
    const D3DVECTOR v = PopCommandVector<D3DVECTOR>(m_process);
    if (Listener() != nullptr)
        (Manager().*setter)(v);
    m_process.TraceCommand(Tag3D(m_sub), format, Fixed(v, 0));
}

void CSound3DCommand::GetListenerVector(const char16_t* format, ListenerGetter getter) {
    D3DVECTOR v{};
    if (Listener() != nullptr)
        (Manager().*getter)(&v);
    // Stored with or without a listener, so the script gets zeros and not whatever its variables
    // held before.
    m_process.StoreVector3(v.x, v.y, v.z);
    m_process.TraceCommand(Tag3D(m_sub), format, Fixed(v, 0));
}

// Needs no listener test: the item number and the vector go to the manager, which gets no other
// word on whether the number exists.
void CSound3DCommand::SetSoundVector(const char16_t* format, SoundSetter setter) {
    const D3DVECTOR v = PopCommandVector<D3DVECTOR>(m_process);
    (Manager().*setter)(m_item, v);
    m_process.TraceCommand(Tag3D(m_sub), format, m_number, Fixed(v, 0));
}

// Builds a volume or a pan fade from the same operands: a point, then the curve code, then the
// time. The point is no place on the screen: its x is the start level and its y the end level, so
// (100, 0) fades from 100 down to 0.
void CSound3DCommand::Fade(bool volume) {
    ScriptPoint point;
    m_process.PopPointRecord(point);
    std::int32_t curve = 0;
    m_process.PopInteger(curve);
    std::int32_t duration = 0;
    m_process.PopInteger(duration);
    CSound3DManager& manager = Manager();
    // Looks up the sound by its plain number, not through Get3DSound as the moves do, because
    // volume and pan do not need a 3D form.
    CSoundSource* sound = Effects().GetSound(m_item);
    const std::uint64_t ms = EffectMilliseconds(duration);
    const auto code = static_cast<std::uint32_t>(curve);
    smart_ptr<CSound3DEffect> effect;
    if (volume)
        effect = smart_ptr<CSound3DEffect>(new CSoundVolumeFadeEffect(m_item, sound, point.x, point.y, ms, code));
    else
        effect = smart_ptr<CSound3DEffect>(new CSoundPanFadeEffect(m_item, sound, point.x, point.y, ms, code));
    // A fade of a missing number refuses to start and is dropped.
    manager.AddEffect(effect);
    m_process.TraceCommand(Tag3D(m_sub),
                           volume ? u"Fade sound item [%d] volume. start[%d]->end[%d] time[%d]"
                                  : u"Fade sound item [%d] pan. start[%d]->end[%d] time[%d]",
                           m_number, point.x, point.y, duration);
}

// path: 0 line, 1 arc, 2 Hermite.
void CSound3DCommand::MoveListener(bool velocity, int path) {
    // Popped before the listener test for the same reason as in the setters: the stack must end up
    // the same in both cases.
    const MovePath move = PopMovePath(m_process, path);
    const D3DVECTOR& end = move.end;
    const float thr = move.thr;
    const float thd = move.thd;
    const D3DVECTOR& tangent = move.tangent;
    const CurveTiming& t = move.timing;
    CSound3DManager& manager = Manager();
    D3DVECTOR now{};
    // The velocity flag and the path together choose one of six effect classes. The arc classes
    // take the two angles, the Hermite classes the tangent, the line classes neither. Without a
    // listener no effect is built and the position in the trace stays zero.
    if (IDirectSound3DListener* listener = Listener(); listener != nullptr) {
        smart_ptr<CSound3DEffect> effect;
        const std::uint64_t ms = EffectMilliseconds(t.time);
        if (!velocity && path == 0)
            effect = smart_ptr<CSound3DEffect>(new CListenerMoveLineEffect(listener, end, t.curve, t.parameter, ms));
        else if (!velocity && path == 1)
            effect = smart_ptr<CSound3DEffect>(
                new CListenerMoveArcEffect(listener, end, thr, thd, t.curve, t.parameter, ms));
        else if (!velocity)
            effect = smart_ptr<CSound3DEffect>(
                new CListenerMoveHermiteEffect(listener, end, tangent, t.curve, t.parameter, ms));
        else if (path == 0)
            effect =
                smart_ptr<CSound3DEffect>(new CListenerVelocityLineEffect(listener, end, t.curve, t.parameter, ms));
        else if (path == 1)
            effect = smart_ptr<CSound3DEffect>(
                new CListenerVelocityArcEffect(listener, end, thr, thd, t.curve, t.parameter, ms));
        else
            effect = smart_ptr<CSound3DEffect>(
                new CListenerVelocityHermiteEffect(listener, end, tangent, t.curve, t.parameter, ms));
        manager.AddEffect(effect);
        manager.GetListenerPosition(&now);
    }
    if (path == 0)
        m_process.TraceCommand(Tag3D(m_sub), u"Move listener. pos(%s)->(%s) time[%d]", Short(end, 0), Short(now, 1),
                               t.TraceTime());
    else if (path == 1)
        m_process.TraceCommand(Tag3D(m_sub), u"Move listener. pos(%s)->(%s) thr[%f] thd[%f] time[%d]", Short(end, 0),
                               Short(now, 1), static_cast<double>(thr), static_cast<double>(thd), t.TraceTime());
    else
        m_process.TraceCommand(Tag3D(m_sub), u"Move listener. pos(%s)->(%s) vec(%s) time[%d]", Short(end, 0),
                               Short(now, 1), Short(tangent, 2), t.TraceTime());
}

// Mirrors MoveListener for one numbered sound, with the same operands and the same six-way choice.
// There is no listener test here: the effect is built with whatever Get3DSound returns, and the
// decision to start is left to the effect.
void CSound3DCommand::MoveSound(bool velocity, int path) {
    const MovePath move = PopMovePath(m_process, path);
    const D3DVECTOR& end = move.end;
    const float thr = move.thr;
    const float thd = move.thd;
    const D3DVECTOR& tangent = move.tangent;
    const CurveTiming& t = move.timing;
    CSound3DManager& manager = Manager();
    CSound3DBuffer* sound = Effects().Get3DSound(m_item);
    const std::uint64_t ms = EffectMilliseconds(t.time);
    smart_ptr<CSound3DEffect> effect;
    if (!velocity && path == 0)
        effect = smart_ptr<CSound3DEffect>(new CSoundMoveLineEffect(m_item, sound, end, t.curve, t.parameter, ms));
    else if (!velocity && path == 1)
        effect =
            smart_ptr<CSound3DEffect>(new CSoundMoveArcEffect(m_item, sound, end, thr, thd, t.curve, t.parameter, ms));
    else if (!velocity)
        effect = smart_ptr<CSound3DEffect>(
            new CSoundMoveHermiteEffect(m_item, sound, end, tangent, t.curve, t.parameter, ms));
    else if (path == 0)
        effect = smart_ptr<CSound3DEffect>(new CSoundVelocityLineEffect(m_item, sound, end, t.curve, t.parameter, ms));
    else if (path == 1)
        effect = smart_ptr<CSound3DEffect>(
            new CSoundVelocityArcEffect(m_item, sound, end, thr, thd, t.curve, t.parameter, ms));
    else
        effect = smart_ptr<CSound3DEffect>(
            new CSoundVelocityHermiteEffect(m_item, sound, end, tangent, t.curve, t.parameter, ms));
    // Without a 3D form the effect refuses to start and is dropped.
    manager.AddEffect(effect);
    // Starts as zeros because the result of GetSoundPosition is not tested. The value only feeds
    // the trace.
    D3DVECTOR now{};
    manager.GetSoundPosition(m_item, &now);
    if (path == 0)
        m_process.TraceCommand(Tag3D(m_sub), u"Move sound. no[%d] pos(%s)->(%s) time[%d]", m_number, Short(end, 0),
                               Short(now, 1), t.TraceTime());
    else if (path == 1)
        m_process.TraceCommand(Tag3D(m_sub), u"Move sound. no[%d] pos(%s)->(%s) thr[%f] thd[%f] time[%d]", m_number,
                               Short(end, 0), Short(now, 1), static_cast<double>(thr), static_cast<double>(thd),
                               t.TraceTime());
    else
        m_process.TraceCommand(Tag3D(m_sub), u"Move sound. no[%d] pos(%s)->(%s) vec(%s) time[%d]", m_number,
                               Short(end, 0), Short(now, 1), Short(tangent, 2), t.TraceTime());
}

// Chooses the work by sub code. Results that are a single number go to integer register 1, while
// vectors and distances go to variables of the script.
void CSound3DCommand::Run() {
    CSceneScriptProcess& p = m_process;
    switch (m_sub) {
    case OPSOUND3D_IS3DSOUND: {
        const bool enabled = Manager().IsEnabled() != 0;
        CommandIr(p, 1) = enabled ? 1 : 0;
        p.TraceCommand(Tag3D(m_sub), u"Is enable 3d sound ? %s", TruthText(enabled));
        return;
    }
    // Both load commands take the file name from string register 8 and differ only in the last
    // argument, 1 for LOAD and 0 for LOADNL. Register 1 is set to exactly 1 or 0, whatever nonzero
    // value the manager returns.
    case OPSOUND3D_LOAD:
    case OPSOUND3D_LOADNL: {
        const std::u16string name = CommandSr(p, 8);
        const std::uint32_t loaded = Effects().Load3DSound(m_item, name, m_sub == OPSOUND3D_LOAD ? 1 : 0);
        CommandIr(p, 1) = loaded != 0 ? 1 : 0;
        p.TraceCommand(Tag3D(m_sub), u"Load sound file for 3D. no[%d] file[%s]", m_number, name);
        return;
    }
    case OPSOUND3D_GETCHANNELS:
        CommandIr(p, 1) = Manager().GetSoundChannelCount(m_item);
        p.TraceCommand(Tag3D(m_sub), u"Get 3D sound buffer channel count.");
        return;
    // The counterpart of the deferred setters: a script can change several settings and then have
    // them take effect together.
    case OPSOUND3D_COMMITSETTINGS:
        CommandIr(p, 1) = Manager().Commit() != 0 ? 1 : 0;
        p.TraceCommand(Tag3D(m_sub), u"Commit 3D sound status.");
        return;
    case OPSOUND3D_SETDISTANCEFACTOR:
        SetFactor(u"Set 3D sound distance factor. factor[%4.2f]", &IDirectSound3DListener::SetDistanceFactor);
        return;
    case OPSOUND3D_SETDOPPLERFACTOR:
        SetFactor(u"Set 3D sound doppler factor. factor[%4.2f]", &IDirectSound3DListener::SetDopplerFactor);
        return;
    case OPSOUND3D_SETROLLOFFFACTOR:
        SetFactor(u"Set 3D sound roll off factor. factor[%4.2f]", &IDirectSound3DListener::SetRolloffFactor);
        return;
    case OPSOUND3D_SETLISTENERPOS:
        SetListenerVector(u"Set 3D listener position. pos(%s)", &CSound3DManager::SetListenerPosition);
        return;
    // Two vectors come off the stack, front first and top second. Both are popped before the
    // listener test.
    case OPSOUND3D_SETLISTENERVECTOR: {
        const D3DVECTOR front = PopCommandVector<D3DVECTOR>(p);
        const D3DVECTOR top = PopCommandVector<D3DVECTOR>(p);
        if (Listener() != nullptr)
            Manager().SetListenerOrientation(front, top);
        p.TraceCommand(Tag3D(m_sub), u"Set 3D listener direction. front(%s) top(%s)", Fixed(front, 0), Fixed(top, 1));
        return;
    }
    case OPSOUND3D_SETLISTENERVELOCITY:
        SetListenerVector(u"Set 3D listener velocity. velocity(%s)", &CSound3DManager::SetListenerVelocity);
        return;
    case OPSOUND3D_GETLISTENERPOS:
        GetListenerVector(u"Get 3D listener position. pos(%s)", &CSound3DManager::GetListenerPosition);
        return;
    // Front is stored before top, the same order in which the set command pops them.
    case OPSOUND3D_GETLISTENERVECTOR: {
        D3DVECTOR front{};
        D3DVECTOR top{};
        if (Listener() != nullptr)
            Manager().GetListenerOrientation(&front, &top);
        p.StoreVector3(front.x, front.y, front.z);
        p.StoreVector3(top.x, top.y, top.z);
        p.TraceCommand(Tag3D(m_sub), u"Get 3D listener vector. front(%s) top(%s)", Fixed(front, 0), Fixed(top, 1));
        return;
    }
    case OPSOUND3D_GETLISTENERVELOCITY:
        GetListenerVector(u"Get 3D listener velocity. velocity(%s)", &CSound3DManager::GetListenerVelocity);
        return;
    case OPSOUND3D_SETSOUNDPOS:
        SetSoundVector(u"Set 3D sound position. no[%d] pos(%s)", &CSound3DManager::SetSoundPosition);
        return;
    case OPSOUND3D_SETSOUNDVELOCITY:
        SetSoundVector(u"Set 3D sound velocity. no[%d] velocity(%s)", &CSound3DManager::SetSoundVelocity);
        return;
    // The minimum is in float register 8 and the maximum in register 7. Only buffer 0 of the item
    // is set, and an item without one is left alone, though the command is still traced.
    case OPSOUND3D_SETSOUNDDISTANCE: {
        const double minimum = CommandFr(p, 8);
        const double maximum = CommandFr(p, 7);
        CSound3DManager& manager = Manager();
        if (IDirectSound3DBuffer* buffer = manager.GetSound3DBuffer(m_item, 0); buffer != nullptr) {
            buffer->SetMinDistance(static_cast<float>(minimum), DS3D_DEFERRED);
            buffer->SetMaxDistance(static_cast<float>(maximum), DS3D_DEFERRED);
            // The two calls above bypass the manager, so it has to be told that deferred settings
            // are waiting.
            manager.SetDirty();
        }
        p.TraceCommand(Tag3D(m_sub), u"Set 3D sound distance factor. no[%d] min[%4.2f] max[%4.2f]", m_number, minimum,
                       maximum);
        return;
    }
    case OPSOUND3D_GETSOUNDPOS:
    case OPSOUND3D_GETSOUNDVELOCITY: {
        // A number that is no 3D sound reads zeros.
        D3DVECTOR v{};
        const bool position = m_sub == OPSOUND3D_GETSOUNDPOS;
        // A return of 0 means the read failed. The vector is then cleared again, so that a partly
        // written value cannot reach the script.
        if (position ? Manager().GetSoundPosition(m_item, &v) == 0 : Manager().GetSoundVelocity(m_item, &v) == 0)
            v = D3DVECTOR{};
        p.StoreVector3(v.x, v.y, v.z);
        if (position)
            p.TraceCommand(Tag3D(m_sub), u"Get 3D sound position. no[%d] pos(%s)", m_number, Fixed(v, 0));
        else
            p.TraceCommand(Tag3D(m_sub), u"Get 3D sound velocity. no[%d] velocity(%s)", m_number, Fixed(v, 0));
        return;
    }
    case OPSOUND3D_GETSOUNDDISTANCE: {
        float minimum = 0.0f;
        float maximum = 0.0f;
        if (IDirectSound3DBuffer* buffer = Manager().GetSound3DBuffer(m_item, 0); buffer != nullptr) {
            // Each distance is checked by itself: if one read fails, that one becomes zero and the
            // other keeps its value.
            if (FAILED(buffer->GetMinDistance(&minimum)))
                minimum = 0.0f;
            if (FAILED(buffer->GetMaxDistance(&maximum)))
                maximum = 0.0f;
        }
        smart_ptr<variable> first;
        smart_ptr<variable> second;
        // The two target variables are popped even if no buffer was found, which keeps the stack
        // in step and gives the script zeros. The first receives the minimum, the second the
        // maximum.
        p.PopArguments(2, &first, &second);
        first.Deref()->SetFloat(minimum);
        second.Deref()->SetFloat(maximum);
        p.TraceCommand(Tag3D(m_sub), u"Get 3D sound distance factor. no[%d] min[%4.2f] max[%4.2f]", m_number,
                       static_cast<double>(minimum), static_cast<double>(maximum));
        return;
    }
    case OPSOUND3D_FADEVOLUME:
        Fade(true);
        return;
    case OPSOUND3D_FADEPAN:
        Fade(false);
        return;
    // The path number is the distance from the line code, so the line gives 0, the arc 1 and the
    // Hermite 2. This holds only while the three codes follow each other in that order, and the
    // three groups below rely on the same rule.
    case OPSOUND3D_MOVELISTENERLINE:
    case OPSOUND3D_MOVELISTENERARC:
    case OPSOUND3D_MOVELISTENERHERMITE:
        MoveListener(false, m_sub - OPSOUND3D_MOVELISTENERLINE);
        return;
    case OPSOUND3D_VELOCITYLISTENERLINE:
    case OPSOUND3D_VELOCITYLISTENERARC:
    case OPSOUND3D_VELOCITYLISTENERHERMITE:
        MoveListener(true, m_sub - OPSOUND3D_VELOCITYLISTENERLINE);
        return;
    case OPSOUND3D_MOVESOUNDLINE:
    case OPSOUND3D_MOVESOUNDARC:
    case OPSOUND3D_MOVESOUNDHERMITE:
        MoveSound(false, m_sub - OPSOUND3D_MOVESOUNDLINE);
        return;
    case OPSOUND3D_VELOCITYSOUNDLINE:
    case OPSOUND3D_VELOCITYSOUNDARC:
    case OPSOUND3D_VELOCITYSOUNDHERMITE:
        MoveSound(true, m_sub - OPSOUND3D_VELOCITYSOUNDLINE);
        return;
    // A code inside the accepted range but without a case does nothing and leaves no trace; the
    // handler still answers 1.
    default:
        return;
    }
}

} // namespace

// The continue flag is part of the common handler signature and is not used by this family.
std::uint32_t ExecuteSound3DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = FetchSubOpcode(process);
    // Integer register 8 is read for every command, including those for the listener, which ignore
    // the number.
    const auto number = static_cast<std::int32_t>(CommandIr(process, 8));
    // The bounds are the first and last codes of the family. Anything outside is reported as
    // unknown, and the value of that report becomes the handler's answer.
    if (sub < OPSOUND3D_IS3DSOUND || sub > OPSOUND3D_VELOCITYSOUNDHERMITE)
        return TraceUnknownSubOpcode(process, u"OPSOUND3D_UNKNOWN", u"0x%02x is not 3D sound operand code.", sub);
    CSound3DCommand(process, sub, number).Run();
    return 1;
}
