// The 3D drawing effect family (0xBA): timed effects on the view camera and
// on numbered polygons, waits for them and their early end.
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "commands/events/event_monitor.h"
#include "commands/families/effect_operands.h"
#include "commands/families/effect_waits.h"
#include "commands/families/polygon_command_support.h"
#include "commands/families/polygon_families.h"
#include "commands/opcodes/family_ba_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/command_conventions.h"
#include "scene/drawables/draw_status_3d.h"
#include "scene/drawables/interface_id.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"
#include "scene/effects/polygon_effects.h"
#include "scene/effects/shake_effects.h"
#include "scene/effects/view_effects.h"
#include "scene/polygons/polygon_manager.h"
#include "state/scene/game_scene_interface.h"

using namespace polygon_commands;

namespace {

// The kind of wait in the low half of the wait event's parameter.
constexpr std::uint32_t kPolygonWaitKind = 1;

// The 3D effects pop a 32-bit curve code, a single-precision parameter and a
// 64-bit time.
constexpr CurveOperandLayout kDraw3DCurveOperands{OperandWidth::Bits32, false, OperandWidth::Bits64};

// Effect target and the runner that drives it.
struct EffectTarget {
    // For view commands this can be the polygon manager itself, which is a drawable too.
    IDrawable* target = nullptr;
    // Null when a polygon has no manager. The two add functions then drop the effect, and the
    // command still traces and answers 1.
    CEffectRunner* runner = nullptr;
    // Null for the manager's view and for a polygon that does not offer this role. Each reader has
    // a stand-by value for that case, such as scale 1,1,1 or colour 0xFFFFFFFF.
    CDrawStatus3D* status = nullptr;
};

// The curve, its parameter and the time come after a command's own operands, so callers pop those
// first.
CurveTiming PopTiming(CSceneScriptProcess& process) {
    return PopCurveTiming(process, kDraw3DCurveOperands);
}

// Durations as the traces show them.
std::int32_t TraceMs(std::int64_t value) {
    // Only the traces are narrowed this way: a time of 4294967297 prints as 1, while the effect's
    // duration is made from the full 64-bit number.
    return static_cast<std::int32_t>(value);
}

// Finds polygon n or raises the command's error, then collects what the effects need from it.
// Commands call this after popping their operands, so a bad number does not leave half an operand
// list behind.
EffectTarget PolygonTarget(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    EffectTarget out;
    CPolygonManager* owner = nullptr;
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n, &owner);
    // Called for its check alone: the object must have the polygon item role, or the error is
    // raised here. The answer is not kept.
    QueryRoleOrRaise<void>(process, tag, polygon, InterfaceId::PolygonItem);
    out.target = &polygon;
    out.status = QueryRole<CDrawStatus3D>(&polygon, InterfaceId::DrawStatus3D);
    if (owner != nullptr)
        out.runner = owner->GetEffectRunner();
    return out;
}

// Numbers from 1 up name a polygon. 0 and negative numbers mean the view of the polygon manager,
// which is then the effect's target and supplies the runner. The status stays null in that case.
EffectTarget ViewTarget(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    if (n >= 1)
        return PolygonTarget(process, tag, n);
    EffectTarget out;
    CPolygonManager& manager = Required(PolygonManagerOrScene(process));
    out.target = &manager;
    out.runner = manager.GetEffectRunner();
    return out;
}

// Add's answer is not looked at: an effect that cannot start is dropped.
void AddEffect(const EffectTarget& target, CDrawingEffect* effect) {
    // The smart pointer takes the effect before the runner is tested, so that an effect with no
    // runner to go to is released at the end of the function and does not leak.
    smart_ptr<CDrawingEffect> holder(effect);
    if (target.runner != nullptr)
        target.runner->Add(holder, EffectStart::NextPass);
}

// The moves and shakes start from where the target is once the running one
// of their type has ended.
void AddEffectFromTarget(const EffectTarget& target, CDrawingEffect* effect) {
    // Used for the moves, the rectangle moves and the shakes. The view's rotation and zoom, the
    // scaling, the alpha fade and the polygon rotations go through AddEffect, which does not wait
    // for a running effect of the same type.
    smart_ptr<CDrawingEffect> holder(effect);
    if (target.runner != nullptr)
        AddEffectAfterSameType(*target.runner, holder);
}

// The hub's random distribution; a hub without one leaves the rumble to the
// process's own, so a rumble stays random rather than failing.
CRandomDistribution* RumbleRandom(CSceneScriptProcess& process) {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub != nullptr && !hub->m_randomDistribution.IsEmpty())
        return hub->m_randomDistribution.GetPointer();
    // A process without a random source makes GetRandom throw, and that one exception is turned
    // into null. Null is also what a plain shake passes, so the shake effects have to accept it in
    // any case. Other exceptions pass through.
    try {
        return &process.GetRandom();
    } catch (const smart_ptr_exception&) {
        return nullptr;
    }
}

// Reads one edge of a rectangle stored as left, top, right, bottom, so i runs from 0 to 3. A
// missing rectangle counts as all zeros.
std::int32_t RectEdge(const std::int32_t* rect, int i) {
    return rect != nullptr ? rect[i] : 0;
}

// The integer array a popped reference names, or false when it names none.
bool PopPolygonNumbers(CSceneScriptProcess& process, std::vector<std::int32_t>& numbers) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    // A negative slot names no array. It has to be tested before the cast, which would turn -1
    // into slot 4294967295.
    const std::int32_t slot = value.Deref()->GetReference();
    return slot >= 0 && process.GetIntegerArray(numbers, static_cast<std::uint32_t>(slot));
}

// Each case pops its operands, resolves the target, adds the effect and traces. Apart from errors
// raised on the way, the answer is 1, also when the target had no runner and the effect was
// dropped.
std::uint32_t ViewCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    switch (sub) {
    case OPDRAW3DVIEW_MOVEPOINT:
    case OPDRAW3DVIEW_MOVEAXIS: {
        // Holds a position for MOVEPOINT and a direction for MOVEAXIS. Both are popped alike, so
        // the two commands share everything but the effect and the trace text.
        const vec3 end = PopCommandVector<vec3>(process);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = ViewTarget(process, tag, n);
        const std::uint64_t duration = EffectMilliseconds(t.time);
        if (sub == OPDRAW3DVIEW_MOVEPOINT)
            AddEffectFromTarget(target, new CViewMoveEffect(target.target, &end, t.curve, t.parameter, duration));
        else
            AddEffectFromTarget(target, new CViewMoveDirEffect(target.target, &end, t.curve, t.parameter, duration));
        process.TraceCommand(tag,
                             sub == OPDRAW3DVIEW_MOVEPOINT ? u"Move view position. pos(%s) time[%d]"
                                                           : u"Move view position. dir(%s) time[%d]",
                             process.FormatVector3(end.x, end.y, end.z, 0), t.TraceTime());
        return 1;
    }
    case OPDRAW3DVIEW_ROTATE:
    case OPDRAW3DVIEW_ZOOM: {
        // Kept in double precision for the trace; the effect gets it as a float.
        const double value = ReadFr8(process);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = ViewTarget(process, tag, n);
        const std::uint64_t duration = EffectMilliseconds(t.time);
        if (sub == OPDRAW3DVIEW_ROTATE) {
            AddEffect(target,
                      new CViewRotateEffect(target.target, static_cast<float>(value), t.curve, t.parameter, duration));
            process.TraceCommand(tag, u"Rotate view. angle(%g) time[%d]", value, t.TraceTime());
        } else {
            AddEffect(target,
                      new CViewFovEffect(target.target, static_cast<float>(value), t.curve, t.parameter, duration));
            process.TraceCommand(tag, u"Move Y axis fov. fov(%f) time[%d]", value, t.TraceTime());
        }
        return 1;
    }
    case OPDRAW3DVIEW_RUMBLE:
    case OPDRAW3DVIEW_SHAKE: {
        const vec3 width = PopCommandVector<vec3>(process);
        const ShakeOperands s = PopShakeOperands(process);
        const EffectTarget target = ViewTarget(process, tag, n);
        const bool rumble = sub == OPDRAW3DVIEW_RUMBLE;
        // Rumble and shake use the same effect. A rumble hands it a random source and a shake
        // hands it null, and the other arguments are the same for both.
        AddEffectFromTarget(target, new CViewShakeEffect(target.target, rumble ? RumbleRandom(process) : nullptr,
                                                         &width, s.follow, s.curve, s.parameter, s.floor,
                                                         EffectMilliseconds(s.period), EffectMilliseconds(s.time)));
        process.TraceCommand(tag, u"%s view camera. width(%s) [per %dms] time[%d]", rumble ? u"Rumble" : u"Shake",
                             process.FormatVector3(width.x, width.y, width.z, 0), TraceMs(s.period), TraceMs(s.time));
        return 1;
    }
    // A code within the view range that has no case of its own answers 1 with nothing popped and
    // nothing traced.
    default:
        return 1;
    }
}

// The three polygon moves pop an end position first and the timing last. Between them the arc has
// two floats and the Hermite move a tangent vector, and the straight move has nothing.
std::uint32_t MoveCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    const vec3 end = PopCommandVector<vec3>(process);
    float thr = 0.0f;
    float thd = 0.0f;
    vec3 tangent;
    if (sub == OPDRAWPOLYGON_MOVEPOINTARC) {
        process.PopFloat(thr);
        process.PopFloat(thd);
    } else if (sub == OPDRAWPOLYGON_MOVEPOINTHERMITE) {
        tangent = PopCommandVector<vec3>(process);
    }
    const CurveTiming t = PopTiming(process);
    const EffectTarget target = PolygonTarget(process, tag, n);
    const std::uint64_t duration = EffectMilliseconds(t.time);
    if (sub == OPDRAWPOLYGON_MOVEPOINT)
        AddEffectFromTarget(target, new CPolygonMoveEffect(target.target, end, t.curve, t.parameter, duration));
    else if (sub == OPDRAWPOLYGON_MOVEPOINTARC)
        AddEffectFromTarget(target,
                            new CPolygonMoveThetaEffect(target.target, end, thr, thd, t.curve, t.parameter, duration));
    else
        AddEffectFromTarget(target,
                            new CPolygonMoveVecEffect(target.target, end, &tangent, t.curve, t.parameter, duration));
    // The current position as the target has it after the effect was added.
    const vec3 now = target.status != nullptr ? target.status->GetPosition() : vec3(0.0f, 0.0f, 0.0f);
    // The formatted strings are only pointers and stay in use until the trace is written, so each
    // one in the same trace gets a different last number: 0, 1 and, for the tangent, 2.
    const char16_t* from = process.FormatVector3(now.x, now.y, now.z, 0);
    const char16_t* to = process.FormatVector3(end.x, end.y, end.z, 1);
    if (sub == OPDRAWPOLYGON_MOVEPOINT)
        process.TraceCommand(tag, u"Move polygon item [%d] position. pos(%s)->(%s) time[%d]", n, from, to,
                             t.TraceTime());
    else if (sub == OPDRAWPOLYGON_MOVEPOINTARC)
        process.TraceCommand(tag, u"Move polygon item [%d] position. pos(%s)->(%s) thr[%f] thd[%f] time[%d]", n, from,
                             to, thr, thd, t.TraceTime());
    else
        process.TraceCommand(tag, u"Move polygon item [%d] position. pos(%s)->(%s) vec(%s) time[%d]", n, from, to,
                             process.FormatVector3(tangent.x, tangent.y, tangent.z, 2), t.TraceTime());
    return 1;
}

// Moves the destination or the source rectangle of a polygon. Both forms pop the same operands, so
// one flag picks the effect, the rectangle read back for the trace and the text.
std::uint32_t RectCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    ScriptRect rect;
    process.PopRect(rect);
    const CurveTiming t = PopTiming(process);
    const EffectTarget target = PolygonTarget(process, tag, n);
    // The effect takes the edges in the order left, top, right, bottom, the same order in which
    // RectEdge reads them back.
    const std::int32_t end[4] = {rect.left, rect.top, rect.right, rect.bottom};
    const std::uint64_t duration = EffectMilliseconds(t.time);
    const bool dest = sub == OPDRAWPOLYGON_MOVEDESTRECT;
    if (dest)
        AddEffectFromTarget(target, new CPolygonDestRectEffect(target.target, end, t.curve, t.parameter, duration));
    else
        AddEffectFromTarget(target, new CPolygonSourceRectEffect(target.target, end, t.curve, t.parameter, duration));
    // Read after the effect was added and used for the trace alone. Without a status, or without
    // such a rectangle, the trace shows zeros as the starting edges.
    const std::int32_t* current = nullptr;
    if (target.status != nullptr)
        current = dest ? target.status->GetDestRect() : target.status->GetSourceRect();
    const char16_t* from =
        process.FormatRect(RectEdge(current, 0), RectEdge(current, 1), RectEdge(current, 2), RectEdge(current, 3), 0);
    const char16_t* to = process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 1);
    process.TraceCommand(tag,
                         dest ? u"Move polygon item [%d] destination rectangle. rect[%s]->[%s] time[%d]"
                              : u"Move polygon item [%d] source rectangle. rect[%s]->[%s] time[%d]",
                         n, from, to, t.TraceTime());
    return 1;
}

// Handles four commands through two flags: the rumbling sprite sets both, the plain shake neither.
// The sprite forms have a width of two integers and a 2D effect, the others a width vector and a
// 3D effect.
std::uint32_t PolygonShakeCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    const bool sprite = sub == OPDRAWPOLYGON_RUMBLESPRITE || sub == OPDRAWPOLYGON_SHAKESPRITE;
    const bool rumble = sub == OPDRAWPOLYGON_RUMBLE || sub == OPDRAWPOLYGON_RUMBLESPRITE;
    vec3 width;
    ScriptPoint point;
    // The width comes first and has a different shape in each form, so exactly the right one must
    // be popped or PopShakeOperands would start in the wrong place.
    if (sprite)
        process.PopPointRecord(point);
    else
        width = PopCommandVector<vec3>(process);
    const ShakeOperands s = PopShakeOperands(process);
    const EffectTarget target = PolygonTarget(process, tag, n);
    // A null source is what makes the effect a shake. The lookup is left out for a shake, which
    // has no use for it.
    CRandomDistribution* random = rumble ? RumbleRandom(process) : nullptr;
    const char16_t* kind = rumble ? u"Rumble" : u"Shake";
    if (sprite) {
        const std::int32_t widths[2] = {point.x, point.y};
        AddEffectFromTarget(target, new CPolygonShake2DEffect(target.target, random, widths, s.follow, s.curve,
                                                              s.parameter, s.floor, EffectMilliseconds(s.period),
                                                              EffectMilliseconds(s.time)));
        process.TraceCommand(tag, u"%s on polygon item [%d]. width(%d,%d) [per %dms] time[%d]", kind, n, point.x,
                             point.y, TraceMs(s.period), TraceMs(s.time));
    } else {
        AddEffectFromTarget(target,
                            new CPolygonShakeEffect(target.target, random, &width, s.follow, s.curve, s.parameter,
                                                    s.floor, EffectMilliseconds(s.period), EffectMilliseconds(s.time)));
        process.TraceCommand(tag, u"%s on polygon item [%d]. width(%s) [per %dms] time[%d]", kind, n,
                             process.FormatVector3(width.x, width.y, width.z, 0), TraceMs(s.period), TraceMs(s.time));
    }
    return 1;
}

// Sends the moves, rectangles and shakes to their own functions and runs the scaling, fade and
// rotations here. These read the polygon's present state while the command runs and work out their
// start or end values from it.
std::uint32_t PolygonEffectCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    switch (sub) {
    case OPDRAWPOLYGON_MOVEPOINT:
    case OPDRAWPOLYGON_MOVEPOINTARC:
    case OPDRAWPOLYGON_MOVEPOINTHERMITE:
        return MoveCommand(process, sub, tag, n);
    case OPDRAWPOLYGON_MOVEDESTRECT:
    case OPDRAWPOLYGON_MOVESRCRECT:
        return RectCommand(process, sub, tag, n);
    case OPDRAWPOLYGON_SCALING:
    case OPDRAWPOLYGON_SCALINGEX: {
        float factor = 1.0f;
        vec3 scale;
        // The plain form pops one factor, the extended form a whole scale vector. The first is
        // relative and the second absolute.
        if (sub == OPDRAWPOLYGON_SCALING)
            process.PopFloat(factor);
        else
            scale = PopCommandVector<vec3>(process);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = PolygonTarget(process, tag, n);
        if (sub == OPDRAWPOLYGON_SCALING) {
            // The factor multiplies the scale the polygon has now: factor 2 on a scale of (1, 0.5,
            // 1) aims at (2, 1, 1). Giving the same command twice therefore scales twice. Without
            // a status the scale counts as 1,1,1 and the factor itself becomes the end value.
            const vec3 current = target.status != nullptr ? target.status->GetScale() : vec3(1.0f, 1.0f, 1.0f);
            scale = vec3(current.x * factor, current.y * factor, current.z * factor);
        }
        AddEffect(target,
                  new CPolygonScalingEffect(target.target, scale, t.curve, t.parameter, EffectMilliseconds(t.time)));
        // The plain form traces the factor as the script gave it, not the scale worked out from
        // it.
        if (sub == OPDRAWPOLYGON_SCALING)
            process.TraceCommand(tag, u"Scaling polygon item [%d]. scale[%g] time[%d]", n, factor, t.TraceTime());
        else
            process.TraceCommand(tag, u"Scaling polygon item [%d]. scale(%s) time[%d]", n,
                                 process.FormatVector3(scale.x, scale.y, scale.z, 0), t.TraceTime());
        return 1;
    }
    case OPDRAWPOLYGON_ALPHAFADE: {
        std::int32_t colour = 0;
        process.PopInteger(colour);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = PolygonTarget(process, tag, n);
        // The fade starts from the colour the polygon has at this moment, or from all bits set
        // when it has no status. The effect takes the end colour before the start colour, while
        // the trace prints them from start to end.
        const std::uint32_t current = target.status != nullptr ? target.status->GetAlphaColor() : 0xFFFFFFFFu;
        AddEffect(target, new CPolygonAlphaFadeEffect(target.target, static_cast<std::uint32_t>(colour), current,
                                                      t.curve, t.parameter, EffectMilliseconds(t.time)));
        process.TraceCommand(tag, u"Alpha fade on polygon item [%d]. (0x%08x)->(0x%08x) time[%d]", n, current,
                             static_cast<std::uint32_t>(colour), t.TraceTime());
        return 1;
    }
    case OPDRAWPOLYGON_ROTATION:
    case kDrawPolygonRotationAngles: {
        float roll = 0.0f;
        vec3 angles;
        if (sub == OPDRAWPOLYGON_ROTATION)
            process.PopFloat(roll);
        else
            angles = PopCommandVector<vec3>(process);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = PolygonTarget(process, tag, n);
        // The order is yaw, pitch, roll throughout this case and has to match the x, y, z of the
        // popped angles. Without a status the start stays at zero, so the turn equals the end
        // angles.
        float start[3] = {0.0f, 0.0f, 0.0f};
        if (target.status != nullptr) {
            start[0] = target.status->GetYaw();
            start[1] = target.status->GetPitch();
            start[2] = target.status->GetRoll();
        }
        // The end angles: 0x25 keeps yaw and pitch and turns to the roll.
        // The effect turns by amounts, so it gets end minus start.
        const float end[3] = {sub == OPDRAWPOLYGON_ROTATION ? start[0] : angles.x,
                              sub == OPDRAWPOLYGON_ROTATION ? start[1] : angles.y,
                              sub == OPDRAWPOLYGON_ROTATION ? roll : angles.z};
        // With a start of (10, 20, 30), the single rotation to 90 ends at (10, 20, 90) and turns
        // by (0, 0, 60). Angles of (0, 0, 0) turn by (-10, -20, -30). The difference is not
        // wrapped round: from 350 to 10 is a turn of -340.
        const float turn[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
        AddEffect(target,
                  new CPolygonRotateEffect(target.target, turn, t.curve, t.parameter, EffectMilliseconds(t.time)));
        if (sub == OPDRAWPOLYGON_ROTATION)
            process.TraceCommand(tag, u"Rotate on polygon item [%d]. rotation[%f] time[%d]", n, roll, t.TraceTime());
        else
            process.TraceCommand(tag, u"Rotate on polygon item [%d]. yaw[%f] pitch[%f] roll[%f] time[%d]", n, angles.x,
                                 angles.y, angles.z, t.TraceTime());
        return 1;
    }
    case OPDRAWPOLYGON_ROTATIONAXIS: {
        // The axis is popped before the angle. The angle goes to the effect as given, with no
        // start value taken off, because this command does not read the polygon's status.
        const vec3 axis = PopCommandVector<vec3>(process);
        float angle = 0.0f;
        process.PopFloat(angle);
        const CurveTiming t = PopTiming(process);
        const EffectTarget target = PolygonTarget(process, tag, n);
        AddEffect(target, new CPolygonAxisRotateEffect(target.target, &axis, angle, t.curve, t.parameter,
                                                       EffectMilliseconds(t.time)));
        process.TraceCommand(tag, u"Rotate on polygon item [%d]. axis[%s] angle[%f] time[%d]", n,
                             process.FormatVector3(axis.x, axis.y, axis.z, 0), angle, t.TraceTime());
        return 1;
    }
    default:
        // The two shakes and two rumbles. Any other code that the range test in
        // ExecuteDraw3DCommand lets through would end up here as well and be read as a shake.
        return PolygonShakeCommand(process, sub, tag, n);
    }
}

// Waits for a whole runner, for one polygon or for a list of polygons. The first two enter the
// wait in the event monitor before they end the turn; the list form leaves that work to
// WaitForTargets and reports to the script through integer register 1.
std::uint32_t WaitCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n,
                          std::int32_t* continueFlag) {
    if (sub == OPDRAW3D_WAITFORPOLYGONEFFECT) {
        CPolygonManager* manager = PolygonManagerOrScene(process);
        // With no polygon manager the wait is still entered, with a null runner, and the turn ends
        // just the same.
        SceneEventMonitor(process).AddWaitAllEffects(
            CurrentThreadNumber(process), manager != nullptr ? manager->GetEffectRunner() : nullptr, kPolygonWaitKind);
        EndTurnForWait(process, continueFlag, kFamilyDraw3D, sub);
        process.TraceCommand(tag, u"Wait for polygon and layer drawing effect.");
        return 1;
    }
    if (sub == OPDRAW3D_WAITFORPOLYGONSINGLEITEM) {
        CPolygonManager* owner = nullptr;
        // A number without a polygon raises the error here, before any wait is entered.
        IDrawable& polygon = FindPolygonOrRaise(process, tag, n, &owner);
        SceneEventMonitor(process).AddWaitEffect(CurrentThreadNumber(process), &polygon,
                                                 owner != nullptr ? owner->GetEffectRunner() : nullptr,
                                                 kPolygonWaitKind, n);
        EndTurnForWait(process, continueFlag, kFamilyDraw3D, sub);
        process.TraceCommand(tag, u"Wait for polygon [%d] drawing effect.", n);
        return 1;
    }
    std::vector<std::int32_t> numbers;
    const bool isArray = PopPolygonNumbers(process, numbers);
    if (isArray) {
        // This resolver has no false answer: a number without a polygon leaves through the raised
        // error. A polygon without a manager is passed on with a null runner.
        const auto resolve = [&process, tag](std::int32_t number, EffectWaitTarget& out) {
            CPolygonManager* owner = nullptr;
            out.object = &FindPolygonOrRaise(process, tag, number, &owner);
            out.runner = owner != nullptr ? owner->GetEffectRunner() : nullptr;
            return true;
        };
        const EffectWaitKind kind{kPolygonWaitKind, kRunnersDiffer, tag, continueFlag, kFamilyDraw3D, sub};
        // When there is an answer it is final, and neither register 1 nor the trace below is
        // touched.
        if (const std::optional<std::uint32_t> answer = WaitForTargets(process, numbers, resolve, kind))
            return *answer;
    }
    // Reached with 0 when the popped reference names no integer array, and with 1 when the list
    // was handled without an answer from WaitForTargets.
    SetIr1(process, isArray ? 1 : 0);
    process.TraceCommand(tag, u"Wait for multi polygon drawing effect.");
    return 1;
}

// The counterpart of WaitCommand with the same three forms: it ends the effects at once through
// the runner, and the thread keeps its turn.
std::uint32_t FinishCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    if (sub == OPDRAW3D_DELETEPOLYGONEFFECT) {
        CPolygonManager* manager = PolygonManagerOrScene(process);
        // Without a manager there is nothing to end; the command still traces and answers 1.
        if (manager != nullptr)
            manager->GetEffectRunner()->FinishAll();
        process.TraceCommand(tag, u"Delete polygon and layer drawing effect.");
        return 1;
    }
    // Ends the effects of every type on one polygon, in the runner of the manager that owns it. An
    // unknown number raises the error, while a polygon without a manager is passed over.
    auto finish = [&](std::int32_t number) {
        CPolygonManager* owner = nullptr;
        IDrawable& polygon = FindPolygonOrRaise(process, tag, number, &owner);
        if (owner != nullptr)
            owner->GetEffectRunner()->FinishByTarget(&polygon, kEffectTypeAny);
    };
    if (sub == OPDRAW3D_DELETEPOLYGONSINGLEITEM) {
        finish(n);
        process.TraceCommand(tag, u"Delete polygon [%d] drawing effect.", n);
        return 1;
    }
    std::vector<std::int32_t> numbers;
    const bool isArray = PopPolygonNumbers(process, numbers);
    // The numbers are handled one after another with no check of the whole list beforehand. If the
    // lookup raises on the third number, the effects of the first two have already ended.
    if (isArray)
        for (const std::int32_t number : numbers)
            finish(number);
    // 1 says that the reference named an array, not that any effect was running: an array without
    // numbers also gives 1.
    SetIr1(process, isArray ? 1 : 0);
    process.TraceCommand(tag, u"Delete multi polygon drawing effect.");
    return 1;
}

} // namespace

// Reads the sub-opcode byte and then the target number, which is read for every command, even
// those that do not use it. Single codes are matched first and the two effect ranges after them.
// The continue flag is passed only to the waits, the one group here that can end the turn.
std::uint32_t ExecuteDraw3DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t sub = process.GetCurrentContext().FetchByte();
    const std::int32_t n = ReadN(process);
    // The family goes in the high byte and the sub-opcode in the low one, so 0x25 of family 0xBA
    // gives the tag 0xBA25, under which errors and traces are reported.
    const std::uint16_t tag = static_cast<std::uint16_t>((kFamilyDraw3D << 8) | sub);
    switch (sub) {
    case OPDRAW3D_DELETEALL:
        process.DeleteAllGuiObjects();
        process.DeleteAllLayers();
        process.DeleteAllPolygons();
        // Once the objects are gone, the current polygon and layer managers go back to the scene's
        // own, so that later commands do not work through a manager chosen earlier. The GUI
        // manager is cleared instead, and a script has to choose one again.
        process.SetCurrentPolygonManager(process.Scene().GetPolygonManager());
        process.SetCurrentLayerManager(process.Scene().GetLayerManager());
        process.SetCurrentGuiObjectManager(nullptr);
        process.TraceCommand(tag, u"Delete all drawable object.");
        return 1;
    case OPDRAW3D_WAITFORPOLYGONEFFECT:
    case OPDRAW3D_WAITFORPOLYGONSINGLEITEM:
    case OPDRAW3D_WAITFORPOLYGONMULTIITEM:
        return WaitCommand(process, sub, tag, n, continueFlag);
    case OPDRAW3D_DELETEPOLYGONEFFECT:
    case OPDRAW3D_DELETEPOLYGONSINGLEITEM:
    case OPDRAW3D_DELETEPOLYGONMULTIITEM:
        return FinishCommand(process, sub, tag, n);
    default:
        break;
    }
    // Both range tests rely on the numeric order of the opcode constants: a view code must lie
    // between MOVEPOINT and ZOOM, a polygon code between MOVEPOINT and SHAKESPRITE. A new code
    // outside these bounds would be taken for unknown.
    if (sub >= OPDRAW3DVIEW_MOVEPOINT && sub <= OPDRAW3DVIEW_ZOOM)
        return ViewCommand(process, sub, tag, n);
    if (sub >= OPDRAWPOLYGON_MOVEPOINT && sub <= OPDRAWPOLYGON_SHAKESPRITE)
        return PolygonEffectCommand(process, sub, tag, n);
    // An unknown code is only reported in the trace and answers 1, so the script goes on. Operands
    // it may have had are not popped.
    process.TracePrintf(4, u"OPDRAW3D_UNKNOWN", u"0x%02x is not draw3d object operand code.",
                        static_cast<std::uint32_t>(sub));
    return 1;
}
