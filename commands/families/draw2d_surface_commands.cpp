// The 2D drawing family's surface transitions (0x28-0x31): ring scroll,
// colour-filter fades, cross fades to a new picture, mask fades and the two
// wave distortions, each run on a layer surface in its manager's runner.

#include <string>

#include "app/errors/system_error.h"
#include "app/hub/interface_hub.h"
#include "commands/families/draw2d_commands.h"
#include "commands/families/effect_operands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "commands/process/command_conventions.h"
#include "files/loader/caching_loader.h"
#include "image/surface/image.h"
#include "scene/drawables/interface_id.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/effect_runner.h"
#include "scene/effects/filter_fade_effects.h"
#include "scene/effects/mask_fade_effects.h"
#include "scene/effects/ring_surface_effect.h"
#include "scene/effects/wave_effects.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/plane_surface_layer.h"
#include "scene/layers/surface_layer.h"

namespace {

// A mask range of 0 stands for the whole range.
std::int32_t MaskRange(std::int32_t range) {
    // Only 0 is replaced. A range of 40 stays 40, and negative or larger numbers pass through
    // unclamped. The mask fade and mask mix traces print the number as it was popped, so a script
    // that gave 0 reads range[0] while the effect gets 255.
    return range == 0 ? 255 : range;
}

// Filled by ResolveSurface and to be used only after it answered true: on a false answer the layer
// may already be set while the runner is still null. Both are plain pointers, so this pair keeps
// neither object alive.
struct SurfaceTarget {
    CSurfaceLayer* layer = nullptr;
    CEffectRunner* runner = nullptr;
};

// Finds the registry entry of layer c.n, asks its object for the role named by id and takes the
// runner from the entry's manager. The role comes back as void*, so id also picks the cast. Only
// the two surface roles fit here: any id other than the plane one is cast to CSurfaceLayer.
bool ResolveSurface(const Draw2DCommandContext& c, std::uint32_t id, SurfaceTarget& out) {
    const LayerRegistryEntry* entry = FindLayerEntry(c.process, c.tag, c.n);
    if (entry == nullptr)
        return false;
    void* role = QueryLayerRole(c.process, c.tag, entry->object, id);
    if (role == nullptr)
        return false;
    // Both roles answer the layer object itself.
    out.layer = id == InterfaceId::PlaneSurfaceLayer ? static_cast<CPlaneSurfaceLayer*>(role)
                                                     : static_cast<CSurfaceLayer*>(role);
    // A layer without a manager has no runner to put an effect in, so this is an error and not a
    // silent skip. The return below covers a raise that comes back.
    if (entry->manager == nullptr) {
        c.process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_INTERFACE_QUERY_FAILED));
        return false;
    }
    // The runner belongs to the manager of this very layer, which need not be the process's
    // current one.
    out.runner = entry->manager->GetEffectRunner();
    return true;
}

// The new picture of a cross fade. Empty when it does not load: from trace
// level 3 that raises the picture error, below it the command ends with 0.
interface_ptr<CImage> LoadNewPicture(const Draw2DCommandContext& c, const std::u16string& file) {
    // Callers test the picture for empty and must do so before they touch the layer.
    interface_ptr<CImage> picture = LoadDisplayPicture(file);
    if (picture.IsEmpty() && RaisesCreationErrors(c.process))
        c.process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE), file);
    return picture;
}

// The effect goes straight into a smart pointer, so callers pass the result of new and keep no
// pointer to it. The runner's answer is handed back, but the commands here do not look at it: they
// trace and answer 1 either way.
std::uint32_t Add(const SurfaceTarget& target, CDrawingEffect* effect) {
    return target.runner->Add(smart_ptr<CDrawingEffect>(effect), EffectStart::NextPass);
}

// Shared path of the three fades that bring in a picture from a file: read the operands, resolve
// the layer, load the picture, save the old one, then start the effect. It answers 0 when the
// layer or the picture is not to be had, and 1 once the effect was passed to the runner.
std::uint32_t CrossFades(const Draw2DCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    const std::u16string file = CommandSr(process, 8);
    std::int32_t range = 0;
    std::int32_t width = 0;
    std::uint32_t vertical = 0;
    std::int64_t time = 0;
    // The pop order is fixed by the script. The plain cross fade has only the time, the mask cross
    // fade a range and then the time, the wave wipe a width, the vertical switch and then the
    // time.
    if (c.subOpcode == OPDRAWSURFACE_MASKCROSSFADE)
        process.PopInteger(range);
    if (c.subOpcode == OPDRAWSURFACE_WAVEWIPE) {
        process.PopInteger(width);
        process.PopBool(vertical);
    }
    // Every operand is popped before the layer is looked up, so the early returns below leave none
    // of them behind for the next command.
    process.PopInteger64(time);
    SurfaceTarget target;
    if (!ResolveSurface(c, InterfaceId::PlaneSurfaceLayer, target))
        return 0;
    // Loaded after the layer is known and before it is changed: a wrong layer number costs no file
    // access, and a picture that fails to load leaves the layer as it was.
    interface_ptr<CImage> picture = LoadNewPicture(c, file);
    if (picture.IsEmpty())
        return 0;
    interface_ptr<CImage> old;
    interface_ptr<CImage> mask;
    // The old picture and the mask must be taken before SetImage below. Taken afterwards, the old
    // picture would already be the new one and the fade would have nothing to start from.
    target.layer->GetImages(&old, &mask, nullptr);
    // A loaded picture has no drawing target of its own: it shows the new
    // picture from now on, which the fade reveals.
    if (target.layer->GetDrawingTarget() == nullptr)
        target.layer->SetImage(picture);
    const std::uint64_t duration = EffectMilliseconds(time);
    switch (c.subOpcode) {
    case OPDRAWSURFACE_CROSSFADE:
        Add(target, new CCrossFadeEffect(target.layer, picture, old, &target.layer->GetDrawHook(), duration));
        process.TraceCommand(c.tag, u"Cross fade on layer surface [%d]. file[%s] time[%d]", c.n, file,
                             Draw2DTimeText(time));
        break;
    case OPDRAWSURFACE_MASKCROSSFADE:
        Add(target, new CCrossFadeWithMaskEffect(target.layer, picture, old, mask, range, duration));
        process.TraceCommand(c.tag, u"Cross fade with mask on layer surface [%d]. file[%s] range[%d] time[%d]", c.n,
                             file, range, Draw2DTimeText(time));
        break;
    // The wave wipe. ExecuteDraw2DSurfaceCommand sends just three codes here, so a further code
    // routed to this function needs its own case, or it would run as a wipe.
    default:
        Add(target, new CWaveWipeFadeEffect(target.layer, picture, old, width, vertical, duration));
        process.TraceCommand(c.tag, u"Wave wipe fade on layer surface [%d]. file[%s] width[%d] vertical[%s] time[%d]",
                             c.n, file, width, TruthText(vertical != 0), Draw2DTimeText(time));
        break;
    }
    return 1;
}

// Ring, colour-filter fade, mask fade, mask mix and filter cross fade: the
// transitions on a surface layer's own pictures.
std::uint32_t OwnPictures(const Draw2DCommandContext& c) {
    // Reads the operands in a first switch, resolves the layer once, then builds the effect in a
    // second switch. A command added here needs its place in both, since the first one decides
    // what is popped and the second what the numbers mean.
    CSceneScriptProcess& process = c.process;
    // Shared slots whose meaning depends on the command. For the ring, first and second are the
    // move. For the colour filter, first is the end colour, second the start colour and third the
    // filter. For the two mask commands, first is the range. The filter cross fade uses only flag.
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::uint32_t flag = 0;
    std::int64_t time = 0;
    switch (c.subOpcode) {
    case OPDRAWSURFACE_RINGSURFACE:
        process.PopInteger(first);
        process.PopInteger(second);
        break;
    case OPDRAWSURFACE_FILTERCOLOR:
        process.PopInteger(first);
        process.PopInteger(second);
        process.PopInteger(third);
        break;
    case OPDRAWSURFACE_FILTERCROSSFADE:
        process.PopBool(flag);
        break;
    // The mask fade and the mask mix, each with a single range before the time.
    default:
        process.PopInteger(first);
        break;
    }
    process.PopInteger64(time);
    SurfaceTarget target;
    // The general surface role is enough here, while the cross fades and the waves ask for the
    // plane surface role.
    if (!ResolveSurface(c, InterfaceId::SurfaceLayer, target))
        return 0;
    CSurfaceLayer* layer = target.layer;
    // Of these only the ring surface has an endless mode (-1).
    const std::uint64_t duration =
        c.subOpcode == OPDRAWSURFACE_RINGSURFACE ? EndlessOrMilliseconds(time) : EffectMilliseconds(time);
    interface_ptr<CImage> image;
    interface_ptr<CImage> mask;
    interface_ptr<CImage> displayed;
    switch (c.subOpcode) {
    case OPDRAWSURFACE_RINGSURFACE: {
        layer->GetImages(&image, nullptr, nullptr);
        // The rectangle is copied out of the layer. A layer without a source rectangle hands
        // 0,0,0,0 to the effect, and the trace shows the same.
        const RECT rect = layer->GetSourceRect() != nullptr ? *layer->GetSourceRect() : RECT{0, 0, 0, 0};
        Add(target, new CRingSurfaceEffect(layer, image, rect, first, second, duration));
        process.TraceCommand(c.tag, u"Ring surface on layer surface [%d]. rect[%s] move(%d,%d) time[%d]", c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0), first, second,
                             Draw2DTimeText(time));
        break;
    }
    case OPDRAWSURFACE_FILTERCOLOR:
        // The end colour is popped first, so the trace prints the two the other way round: first
        // 0xff000000 and second 0x00000000 read as fade[0x00000000]=>[0xff000000]. The casts keep
        // the bits of a colour that came in as a negative number.
        Add(target, new CFilterColorFadeEffect(layer, static_cast<std::uint32_t>(first),
                                               static_cast<std::uint32_t>(second), third, duration));
        process.TraceCommand(c.tag, u"Filter color fade surface [%d]. filter[%d] fade[0x%08x]=>[0x%08x] time[%d]", c.n,
                             third, static_cast<std::uint32_t>(second), static_cast<std::uint32_t>(first),
                             Draw2DTimeText(time));
        break;
    case OPDRAWSURFACE_MASKFADE:
        layer->GetImages(&image, &mask, nullptr);
        Add(target, new CMaskFadeEffect(layer, image, mask, MaskRange(first), duration));
        process.TraceCommand(c.tag, u"Mask fade on layer surface [%d]. range[%d] time[%d]", c.n, first,
                             Draw2DTimeText(time));
        break;
    case OPDRAWSURFACE_MASKMIXDRAW:
        layer->GetImages(&image, &mask, nullptr);
        Add(target, new CMaskMixDrawEffect(layer, image, mask, MaskRange(first), duration));
        process.TraceCommand(c.tag, u"Mask mix draw on layer surface [%d]. range[%d] time[%d]", c.n, first,
                             Draw2DTimeText(time));
        break;
    default:
        // The one command here that also asks for the third picture, the displayed one, because it
        // fades between that and the layer's own image.
        layer->GetImages(&image, nullptr, &displayed);
        Add(target, new CFilterCrossFadeEffect(layer, image, displayed, flag, duration));
        process.TraceCommand(c.tag, u"Filter cross fade on layer surface [%d]. fadein[%s] time[%d]", c.n,
                             TruthText(flag != 0), Draw2DTimeText(time));
        break;
    }
    return 1;
}

// The wave shave and the ripple.
std::uint32_t Waves(const Draw2DCommandContext& c) {
    // Both waves pop nearly the same list and differ in a few operands and in the effect they
    // build. The whole list is read before the layer is resolved, so a return of 0 leaves no
    // operand behind.
    CSceneScriptProcess& process = c.process;
    const bool ripple = c.subOpcode == OPDRAWSURFACE_RIPPLEWAVE;
    ScriptPoint ignored;
    float amplitude = 0.0f;
    float phaseStep = 0.0f;
    float startPhase = 0.0f;
    float rate = 0.0f;
    float aspect = 0.0f;
    ScriptPoint kind;
    float curveParameter = 0.0f;
    float floor = 0.0f;
    std::int64_t time = 0;
    // The ripple has two operands more than the shave: this point before the amplitude and the
    // aspect after the rate. The point has to be popped although it is not used, or the amplitude
    // would be read from the wrong operand.
    if (ripple)
        process.PopPointRecord(ignored);
    process.PopFloat(amplitude);
    process.PopFloat(phaseStep);
    process.PopFloat(startPhase);
    process.PopFloat(rate);
    if (ripple)
        process.PopFloat(aspect);
    // One point record carries two separate settings: x is the ripple's type or the shave's
    // vertical switch, y is the curve code for both.
    process.PopPointRecord(kind);
    process.PopFloat(curveParameter);
    process.PopFloat(floor);
    process.PopInteger64(time);
    SurfaceTarget target;
    if (!ResolveSurface(c, InterfaceId::PlaneSurfaceLayer, target))
        return 0;
    CSurfaceLayer* layer = target.layer;
    // A wave with time -1 runs until it is finished from outside.
    const std::uint64_t duration = EndlessOrMilliseconds(time);
    const auto curve = static_cast<std::uint32_t>(kind.y);
    interface_ptr<CImage> image;
    layer->GetImages(&image, nullptr, nullptr);
    if (ripple) {
        // The ripple keeps its own centre: the popped point is not its to use.
        Add(target, new CRippleWaveEffect(layer, image, nullptr, amplitude, phaseStep, startPhase, rate, aspect, kind.x,
                                          curve, curveParameter, floor, duration));
        process.TraceCommand(c.tag, u"Ripple wave on layer surface [%d]. amp[%f] rate[%f] type[%d] time[%d]", c.n,
                             amplitude, rate, kind.x, Draw2DTimeText(time));
        return 1;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    image.Get()->GetSize(&width, &height);
    interface_ptr<CImage> work;
    // The shave gets a second surface to work with, as large as the layer's picture and with alpha
    // only if the picture has it. A picture of 640 by 480 with alpha gives a 640 by 480 surface
    // and the flag 1. The ripple is started without one.
    GetInterfaceHub()->GetLoader()->CreateSurfaceImage(work, width, height, image->HasAlpha() ? 1 : 0);
    // Any number other than 0 means vertical, so 2 and -1 both become 1.
    const std::uint32_t vertical = kind.x != 0 ? 1 : 0;
    Add(target, new CWaveShaveEffect(layer, work, image, amplitude, phaseStep, startPhase, rate, vertical, curve,
                                     curveParameter, floor, duration));
    process.TraceCommand(c.tag, u"Wave shave on layer surface [%d]. amp[%f] rate[%f] vertical[%s] time[%d]", c.n,
                         amplitude, rate, TruthText(vertical != 0), Draw2DTimeText(time));
    return 1;
}

} // namespace

// Groups the commands by the operands they pop and the role they need, and returns the helper's
// answer unchanged. The default stands for the ring, the colour filter, the mask fade, the mask
// mix and the filter cross fade.
std::uint32_t ExecuteDraw2DSurfaceCommand(const Draw2DCommandContext& command) {
    switch (command.subOpcode) {
    case OPDRAWSURFACE_CROSSFADE:
    case OPDRAWSURFACE_MASKCROSSFADE:
    case OPDRAWSURFACE_WAVEWIPE:
        return CrossFades(command);
    case OPDRAWSURFACE_WAVESHAVE:
    case OPDRAWSURFACE_RIPPLEWAVE:
        return Waves(command);
    default:
        return OwnPictures(command);
    }
}
