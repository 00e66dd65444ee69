// The 2D drawing effect family's handler, its deletions and the effects on
// GUI objects and layer items.

#include "commands/families/draw2d_commands.h"

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/families/effect_operands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "commands/process/command_conventions.h"
#include "gui/manager/gui_object_manager.h"
#include "scene/drawables/gui_object.h"
#include "scene/drawables/interface_id.h"
#include "scene/effects/alpha_fade_effect.h"
#include "scene/effects/effect_runner.h"
#include "scene/effects/move_effect.h"
#include "scene/effects/rotate_effect.h"
#include "scene/effects/shake_effects.h"
#include "scene/effects/size_rect_effects.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_manager.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"

// Turns a layer number into the object and the runner that plays its effects. The target is filled
// only after the entry, the layer role and the manager have all been found, so on false the
// caller's target is unchanged.
bool ResolveLayerItem(const Draw2DCommandContext& command, std::int32_t number, Draw2DTarget& out) {
    const LayerRegistryEntry* entry = FindLayerEntry(command.process, command.tag, number);
    if (entry == nullptr)
        return false;
    // The cast relies on the interface id asked for: InterfaceId::Layer has to go with CLayer, and
    // changing one without the other would give a wrongly typed pointer.
    auto* layer = static_cast<CLayer*>(QueryLayerRole(command.process, command.tag, entry->object, InterfaceId::Layer));
    if (layer == nullptr)
        return false;
    // The runner is reached through the manager, so an entry without one cannot be a target. The
    // error is raised here, under the tag of the running command.
    if (entry->manager == nullptr) {
        command.process.RaiseCommandError(command.tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
        return false;
    }
    out.object = layer;
    out.runner = entry->manager->GetEffectRunner();
    return true;
}

// The GUI counterpart of ResolveLayerItem. It takes the entry's object directly, without a role
// query, and keeps the same signature so that callers can choose between the two through one
// function pointer.
bool ResolveGuiObject(const Draw2DCommandContext& command, std::int32_t number, Draw2DTarget& out) {
    const GuiObjectRegistryEntry* entry = FindGuiObjectEntry(command.process, command.tag, number);
    if (entry == nullptr)
        return false;
    out.object = entry->object;
    out.runner = entry->manager->GetEffectRunner();
    return true;
}

// Pops one variable that refers to an integer array and copies out the numbers. A negative
// reference means there is no array; it is tested before the cast, which would turn -1 into slot
// 4294967295. The argument is consumed even when the result is false.
bool PopIntegerArray(CSceneScriptProcess& process, std::vector<std::int32_t>& out) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    const std::int32_t slot = value.Deref()->GetReference();
    return slot >= 0 && process.GetIntegerArray(out, static_cast<std::uint32_t>(slot));
}

namespace {

std::uint32_t DeleteAllDraw2D(const Draw2DCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    process.DeleteAllGuiObjects();
    process.DeleteAllLayers();
    // Both current managers are reset after the deletions. The layer side returns to the scene's
    // own manager, through which DELETELAYEREFFECT can go on working, while the GUI side is left
    // with none selected.
    process.SetCurrentLayerManager(process.Scene().GetLayerManager());
    process.SetCurrentGuiObjectManager(nullptr);
    process.TraceCommand(c.tag, u"Delete all draw 2d object.");
    return 1;
}

// 0x17-0x1A: the effects of one target or of a list of them are finished.
std::uint32_t DeleteEffects(const Draw2DCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    const bool gui = c.subOpcode == OPDRAW2D_DELETEGUISINGLEOBJECT || c.subOpcode == OPDRAW2D_DELETEGUIMULTIOBJECT;
    // Both resolvers share one signature, so the single and the list path below need no further
    // branch on the kind of target.
    auto resolve = gui ? ResolveGuiObject : ResolveLayerItem;
    if (c.subOpcode == OPDRAW2D_DELETELAYERSINGLEITEM || c.subOpcode == OPDRAW2D_DELETEGUISINGLEOBJECT) {
        Draw2DTarget target;
        if (!resolve(c, c.n, target))
            return 0;
        // Finishes effects of every type on this object, through the runner found with it. The
        // object itself is not removed.
        target.runner->FinishByTarget(target.object, kEffectTypeAny);
        if (gui)
            process.TraceCommand(c.tag, u"Delete gui object [%d] drawing effect.", c.n);
        else
            process.TraceCommand(c.tag, u"Delete layer [%d] drawing effect.", c.n);
        return 1;
    }
    const char16_t* text = gui ? u"Delete multi gui object drawing effect." : u"Delete multi layer drawing effect.";
    std::vector<std::int32_t> numbers;
    // A missing array is an ordinary answer: slot 1 gets 0 and the command still returns 1. An
    // empty array skips the loop and answers 1.
    if (!PopIntegerArray(process, numbers)) {
        CommandIr(process, 1) = 0;
        process.TraceCommand(c.tag, text);
        return 1;
    }
    // Numbers are resolved and finished one at a time. With 3, 9, 4 where 9 does not resolve, the
    // effects of 3 are finished, 4 is not reached, and the command returns 0 without writing slot
    // 1 or the trace.
    for (const std::int32_t number : numbers) {
        Draw2DTarget target;
        if (!resolve(c, number, target))
            return 0;
        target.runner->FinishByTarget(target.object, kEffectTypeAny);
    }
    CommandIr(process, 1) = 1;
    process.TraceCommand(c.tag, text);
    return 1;
}

// The 2D effects pop a 64-bit curve code, a double parameter and a 64-bit
// time after their own operands.
constexpr CurveOperandLayout kDraw2DCurveOperands{OperandWidth::Bits64, true, OperandWidth::Bits64};

// The shake operands (0x1D, 0x1E, 0x26, 0x27): the width, then the shared ones.
struct Draw2DShake {
    // Horizontal and vertical extent, popped ahead of the shared operands; the pop order in
    // ItemEffect has to match.
    ScriptPoint width;
    ShakeOperands operands;
};

// Rumble and shake are the same effect class. What sets them apart is the random source: a rumble
// gets the hub's distribution, a shake gets null.
smart_ptr<CDrawingEffect> MakeShake(CDrawable2D* target, const Draw2DShake& shake, bool rumble) {
    const std::int32_t width[2] = {shake.width.x, shake.width.y};
    const ShakeOperands& s = shake.operands;
    CRandomDistribution* random = rumble ? GetInterfaceHub()->GetRandomDistribution() : nullptr;
    // The period and the total time are converted by different helpers, because a shake may run
    // without end while each swing still needs a finite length.
    return smart_ptr<CDrawingEffect>(new CShakeEffect(target, random, width, s.follow, s.curve, s.parameter, s.floor,
                                                      EffectMilliseconds(s.period), EndlessOrMilliseconds(s.time)));
}

// 0x1B-0x27: one effect on a GUI object or a layer item.
std::uint32_t ItemEffect(const Draw2DCommandContext& c) {
    // Works in fixed stages: pop the operands, resolve the target, build the effect, hand it to
    // the runner, trace. All pops come before the lookup, so a number that does not resolve still
    // leaves the script's operands consumed.
    CSceneScriptProcess& process = c.process;
    const std::uint8_t op = c.subOpcode;
    // Relies on the GUI sub-opcodes forming one unbroken range from MOVEPOINT to SHAKE. A GUI
    // effect numbered outside it would be looked up among the layers.
    const bool gui = op >= OPDRAWGUIOBJECT_MOVEPOINT && op <= OPDRAWGUIOBJECT_SHAKE;
    // One set of locals serves all the sub-opcodes; each fills only what it pops, and the rest
    // keep their initial values.
    ScriptPoint point;
    ScriptRect rect;
    std::int32_t alpha = 0;
    float first = 0.0f;
    float second = 0.0f;
    CurveTiming timing;
    Draw2DShake shake;
    const bool isShake = op == OPDRAWGUIOBJECT_RUMBLE || op == OPDRAWGUIOBJECT_SHAKE || op == OPDRAWLAYER_RUMBLE ||
                         op == OPDRAWLAYER_SHAKE;
    const bool rumble = op == OPDRAWGUIOBJECT_RUMBLE || op == OPDRAWLAYER_RUMBLE;
    if (isShake) {
        process.PopPointRecord(shake.width);
        shake.operands = PopShakeOperands(process);
    } else {
        switch (op) {
        case OPDRAWGUIOBJECT_ALPHAFADE:
        case OPDRAWLAYER_ALPHAFADE:
            process.PopInteger(alpha);
            break;
        case OPDRAWLAYER_MOVESRCRECT:
            process.PopRect(rect);
            break;
        case OPDRAWLAYER_ROTATION:
            process.PopFloat(first);
            break;
        // The rest take a point: the plain, arc and hermite moves, and the destination size. A new
        // sub-opcode with other operands needs its own case here and in the build switch, whose
        // default makes a shake.
        default:
            process.PopPointRecord(point);
            break;
        }
        // These extras lie between the point and the curve operands. The same local holds the
        // arc's theta, the first hermite tangent or the rotation angle, depending on the
        // sub-opcode.
        if (op == OPDRAWLAYER_MOVEPOINTARC)
            process.PopFloat(first);
        if (op == OPDRAWLAYER_MOVEPOINTHERMITE) {
            process.PopFloat(first);
            process.PopFloat(second);
        }
        // Popped last, as the curve and time follow each effect's own operands. Shakes skip this
        // because PopShakeOperands already brought their curve and time.
        timing = PopCurveTiming(process, kDraw2DCurveOperands);
    }
    Draw2DTarget target;
    if (!(gui ? ResolveGuiObject(c, c.n, target) : ResolveLayerItem(c, c.n, target)))
        return 0;
    CDrawable2D* item = target.object;
    const std::uint32_t curve = timing.curve;
    const float parameter = timing.parameter;
    const std::uint64_t duration = EffectMilliseconds(timing.time);
    smart_ptr<CDrawingEffect> effect;
    std::uint32_t startAlpha = 0;
    SIZE startSize{0, 0};
    RECT startRect{0, 0, 0, 0};
    switch (op) {
    case OPDRAWGUIOBJECT_MOVEPOINT:
    case OPDRAWLAYER_MOVEPOINT:
        effect = smart_ptr<CDrawingEffect>(new CMoveEffect(item, point.x, point.y, curve, parameter, duration));
        break;
    case OPDRAWLAYER_MOVEPOINTARC:
        effect =
            smart_ptr<CDrawingEffect>(new CMoveThetaEffect(item, point.x, point.y, first, curve, parameter, duration));
        break;
    case OPDRAWLAYER_MOVEPOINTHERMITE:
        effect = smart_ptr<CDrawingEffect>(
            new CMoveTanEffect(item, point.x, point.y, first, second, curve, parameter, duration));
        break;
    case OPDRAWLAYER_MOVEDESTSIZE: {
        // The popped point is reused as a size: x is the target width and y the target height.
        const SIZE end{point.x, point.y};
        effect = smart_ptr<CDrawingEffect>(new CDestSizeEffect(item, end, curve, parameter, duration));
        break;
    }
    case OPDRAWLAYER_MOVESRCRECT: {
        const RECT end{rect.left, rect.top, rect.right, rect.bottom};
        effect = smart_ptr<CDrawingEffect>(new CSourceRectEffect(item, end, curve, parameter, duration));
        break;
    }
    case OPDRAWGUIOBJECT_ALPHAFADE:
    case OPDRAWLAYER_ALPHAFADE:
        // Read before the effect is built, since the constructor takes it as the starting value
        // and the trace reports it later. The target alpha goes first in the constructor and the
        // start second; both are unsigned, so a swap would compile.
        startAlpha = item->GetAlpha();
        effect = smart_ptr<CDrawingEffect>(
            new CAlphaFadeEffect(item, static_cast<std::uint32_t>(alpha), startAlpha, curve, parameter, duration));
        break;
    case OPDRAWLAYER_ROTATION:
        // Rotation converts the raw time again instead of using the shared duration, because it
        // may also run endlessly.
        effect = smart_ptr<CDrawingEffect>(
            new CRotateEffect(item, first, curve, parameter, EndlessOrMilliseconds(timing.time)));
        break;
    // Reached by the four rumble and shake sub-opcodes, whose operands are in the shake record and
    // not in the point or timing locals.
    default:
        effect = MakeShake(item, shake, rumble);
        break;
    }
    // Fades and rotations go straight to the runner with a start at the next pass. Moves, size and
    // rectangle changes and shakes go through AddEffectAfterSameType, as will any new effect not
    // listed in this condition.
    if (op == OPDRAWGUIOBJECT_ALPHAFADE || op == OPDRAWLAYER_ALPHAFADE || op == OPDRAWLAYER_ROTATION)
        target.runner->Add(effect, EffectStart::NextPass);
    else
        AddEffectAfterSameType(*target.runner, effect);
    // An item may have no destination size; the trace then shows (0,0) as the start.
    if (item->GetDestSize() != nullptr)
        startSize = *item->GetDestSize();

    // A shake's time sits in its own operands. The common timing was never popped for it, so
    // reading that would print its initial value.
    const std::int32_t time = Draw2DTimeText(isShake ? shake.operands.time : timing.time);
    const char16_t* kindText = rumble ? u"Rumble" : u"Shake";
    switch (op) {
    case OPDRAWGUIOBJECT_MOVEPOINT:
        process.TraceCommand(c.tag, u"Move gui object [%d] position. pos[(%d,%d)->(%d,%d)] time[%d]", c.n, item->GetX(),
                             item->GetY(), point.x, point.y, time);
        break;
    case OPDRAWGUIOBJECT_ALPHAFADE:
        process.TraceCommand(c.tag, u"Alpha fade on gui object [%d]. (%d)->(%d) time[%d]", c.n,
                             static_cast<std::int32_t>(startAlpha), alpha, time);
        break;
    case OPDRAWGUIOBJECT_RUMBLE:
    case OPDRAWGUIOBJECT_SHAKE:
        process.TraceCommand(c.tag, u"%s on gui object [%d]. width(%d,%d) [per %dms] time[%d]", kindText, c.n,
                             shake.width.x, shake.width.y, Draw2DTimeText(shake.operands.period), time);
        break;
    case OPDRAWLAYER_MOVEPOINT:
        process.TraceCommand(c.tag, u"Move layer item [%d] position. pos[(%d,%d)->(%d,%d)] time[%d]", c.n, item->GetX(),
                             item->GetY(), point.x, point.y, time);
        break;
    case OPDRAWLAYER_MOVEPOINTARC:
        process.TraceCommand(c.tag, u"Move layer item [%d] position. pos[(%d,%d)->(%d,%d)] theta[%f] time[%d]", c.n,
                             item->GetX(), item->GetY(), point.x, point.y, first, time);
        break;
    case OPDRAWLAYER_MOVEPOINTHERMITE:
        process.TraceCommand(c.tag, u"Move layer item [%d] position. pos[(%d,%d)->(%d,%d)] tan(%g,%g) time[%d]", c.n,
                             item->GetX(), item->GetY(), point.x, point.y, first, second, time);
        break;
    case OPDRAWLAYER_MOVEDESTSIZE:
        process.TraceCommand(c.tag, u"Move layer item [%d] destination size. size[(%d,%d)->(%d,%d)] time[%d]", c.n,
                             startSize.cx, startSize.cy, point.x, point.y, time);
        break;
    case OPDRAWLAYER_MOVESRCRECT:
        // An item without a source rectangle is traced as starting from all zeros.
        if (item->GetSourceRect() != nullptr)
            startRect = *item->GetSourceRect();
        process.TraceCommand(c.tag, u"Move layer item [%d] source rectangle. rect[%s]->[%s] time[%d]", c.n,
                             process.FormatRect(startRect.left, startRect.top, startRect.right, startRect.bottom, 0),
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 1), time);
        break;
    case OPDRAWLAYER_ALPHAFADE:
        process.TraceCommand(c.tag, u"Alpha fade on layer item [%d]. (%d)->(%d) time[%d]", c.n,
                             static_cast<std::int32_t>(startAlpha), alpha, time);
        break;
    case OPDRAWLAYER_ROTATION:
        process.TraceCommand(c.tag, u"Rotate on layer item [%d]. rotation[%f] time[%d]", c.n, first, time);
        break;
    // Only the layer rumble and shake are left here, as their GUI forms have a case above.
    default:
        process.TraceCommand(c.tag, u"%s on layer item [%d]. width(%d,%d) [per %dms] time[%d]", kindText, c.n,
                             shake.width.x, shake.width.y, Draw2DTimeText(shake.operands.period), time);
        break;
    }
    return 1;
}

} // namespace

std::uint32_t ExecuteDraw2DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    const std::uint8_t subOpcode = FetchSubOpcode(process);
    const auto n = static_cast<std::int32_t>(CommandIr(process, 8));
    // The check relies on DELETEALL and RIPPLEWAVE being the lowest and highest codes of the
    // family. A sub-opcode added past either end is reported as unknown until the bounds are
    // moved.
    if (subOpcode < OPDRAW2D_DELETEALL || subOpcode > OPDRAWSURFACE_RIPPLEWAVE)
        return TraceUnknownSubOpcode(process, u"OPDRAW2D_UNKNOWN", u"0x%02x is not draw2d object operand code.",
                                     subOpcode);
    const Draw2DCommandContext c{process, continueFlag, subOpcode, CommandTag(kFamilyDraw2D, subOpcode), n};
    switch (subOpcode) {
    case OPDRAW2D_DELETEALL:
        return DeleteAllDraw2D(c);
    case OPDRAW2D_WAITFORLAYEREFFECT:
    case OPDRAW2D_WAITFORLAYERSINGLEITEM:
    case OPDRAW2D_WAITFORLAYERMULTIITEM:
    case OPDRAW2D_WAITFORGUISINGLEOBJECT:
    case OPDRAW2D_WAITFORGUIMULTIOBJECT:
        return ExecuteDraw2DWaitCommand(c);
    case OPDRAW2D_DELETELAYEREFFECT:
        // Acts on the current layer manager, so the number n is not used: every effect its runner
        // holds is finished, whatever the layer.
        process.CurrentLayerManager()->GetEffectRunner()->FinishAll();
        process.TraceCommand(c.tag, u"Delete layer drawing effect.");
        return 1;
    case OPDRAW2D_DELETELAYERSINGLEITEM:
    case OPDRAW2D_DELETELAYERMULTIITEM:
    case OPDRAW2D_DELETEGUISINGLEOBJECT:
    case OPDRAW2D_DELETEGUIMULTIOBJECT:
        return DeleteEffects(c);
    default:
        break;
    }
    // The lower codes have been taken by the switch, so what remains up to the layer shake is an
    // effect on one item, and anything above goes to the surface commands. A new code below this
    // bound without its own case would be handled as an item effect.
    if (subOpcode <= OPDRAWLAYER_SHAKE)
        return ItemEffect(c);
    return ExecuteDraw2DSurfaceCommand(c);
}
