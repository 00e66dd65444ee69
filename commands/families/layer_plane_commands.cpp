// The layer family's plane commands (0x30-0x35: filling, copying and text
// into the drawing target of a plane) and the commands on the numbered
// items of multi-surface layers (0x36-0x42).

#include <string>

#include "app/errors/system_error.h"
#include "commands/families/layer_commands.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/process/command_conventions.h"
#include "core/text/wide_string.h"
#include "gui/text/text_image.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"
#include "scene/drawables/interface_id.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/plane_surface_layer.h"
#include "scene/layers/surface_layer.h"
#include "script/vm/variable.h"
#include "state/scene/game_scene_interface.h"

namespace {

// The layout buffer of a text drawn into a layer, in characters.
constexpr std::uint32_t kLayerTextLayoutChars = 256;
// Weights above this keep the scene's weight.
constexpr std::uint32_t kMaxTextWeight = 1000;

// A surface without a drawing target is not an error: the script reads 0 in register 1 and the
// command still returns 1. BltSurface does the same by itself because its trace names two layers.
std::uint32_t CantDraw(const LayerCommandContext& c) {
    CommandIr(c.process, 1) = 0;
    c.process.TraceCommand(c.tag, u"Can't draw to surface. no[%d]", c.n);
    return 1;
}

// Fills an area of surface N with colour V. The rectangle is popped before the lookup, so it
// leaves the stack on every path.
std::uint32_t FillColor(const LayerCommandContext& c) {
    ScriptRect rect;
    c.process.PopRect(rect);
    auto* surface = FindLayerAs<CSurfaceLayer>(c.process, c.tag, c.n, InterfaceId::SurfaceLayer);
    if (surface == nullptr)
        return 0;
    CImage* target = surface->GetDrawingTarget();
    if (target == nullptr)
        return CantDraw(c);
    const RECT area{rect.left, rect.top, rect.right, rect.bottom};
    // A rectangle without area is replaced by null. (0,0,0,0) fails the width test, (10,10,50,10)
    // the height test, and an inverted one such as (50,0,10,20) the width test again.
    const bool empty = area.right <= area.left || area.bottom <= area.top;
    target->FillRect(static_cast<std::uint32_t>(c.v), empty ? nullptr : &area);
    // The fill went straight into the target image, so the layer has to be told that its picture
    // changed.
    surface->MarkChanged();
    c.process.TraceCommand(c.tag, u"Fill layer [%d] color. color[0x%08x]", c.n, static_cast<std::uint32_t>(c.v));
    return 1;
}

std::uint32_t BltSurface(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint pos;
    std::int32_t alpha = 0;
    ScriptPoint size;
    ScriptRect source;
    std::int32_t anchor = 0;
    const bool extended = c.subOpcode == OPLAYER_PLANE_BLTSURFACEEX;
    // The pop order is fixed: position, alpha, size, and for the extended form the source
    // rectangle and the anchor. Both forms share the first three, so only the tail depends on the
    // sub-opcode.
    process.PopPointRecord(pos);
    process.PopInteger(alpha);
    process.PopPointRecord(size);
    if (extended) {
        process.PopRect(source);
        process.PopInteger(anchor);
    }
    // N is the destination and V the source. Both must be surfaces, and the destination is looked
    // up first, so its error is the one raised when both are missing.
    auto* dest = FindLayerAs<CSurfaceLayer>(process, c.tag, c.n, InterfaceId::SurfaceLayer);
    if (dest == nullptr)
        return 0;
    auto* from = FindLayerAs<CSurfaceLayer>(process, c.tag, c.v, InterfaceId::SurfaceLayer);
    if (from == nullptr)
        return 0;
    CImage* target = dest->GetDrawingTarget();
    if (target == nullptr) {
        CommandIr(process, 1) = 0;
        process.TraceCommand(c.tag, u"Can't draw to surface. dest[%d] src[%d]", c.n, c.v);
        return 1;
    }
    interface_ptr<CImage> shown;
    // Only the first of the three images is requested; the other two outputs are declined with
    // null.
    from->GetImages(&shown, nullptr, nullptr);
    const SIZE destSize{size.x, size.y};
    const RECT sourceRect{source.left, source.top, source.right, source.bottom};
    // The plain form passes null only if neither side is positive: (0,0) gives null, (100,0) is
    // passed. The extended form passes its size even when it is (0,0), and its source rectangle
    // likewise without a test for area.
    const SIZE* passedSize = extended || size.x > 0 || size.y > 0 ? &destSize : nullptr;
    BltTransparentOpacity(target, shown.Get(), pos.x, pos.y, alpha, passedSize, extended ? &sourceRect : nullptr,
                          extended ? static_cast<std::uint32_t>(anchor) : 0);
    // Only the destination was drawn into, so the source layer is not marked.
    dest->MarkChanged();
    process.TraceCommand(c.tag, u"Blt layer [%d] to layer [%d]. pos(%d,%d) alpha(%d) size(%d,%d)", c.v, c.n, pos.x,
                         pos.y, alpha, size.x, size.y);
    return 1;
}

// Draws text into surface N through a temporary text image. The scene's default text image
// supplies the font settings, the command's arguments override some of them, and the text is laid
// out to the target's width, rendered and copied into the target.
std::uint32_t TextOut(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    CTextImage text;
    const std::u16string source = CommandSr(process, 8);
    std::int32_t size = 0;
    std::int32_t kana = 0;
    std::int32_t weight = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::u16string face;
    std::int32_t value = 0;
    // Each form has its own stack layout. The raw form gives face, size, weight and one colour;
    // the extended form size, kana size and two colours; the plain form size and one colour. A
    // single colour is stored as both top and bottom, so the later code can use either.
    if (c.subOpcode == OPLAYER_PLANE_TEXTOUTRAW) {
        smart_ptr<variable> name;
        // The face name is a string argument, so it is popped as a variable and read with
        // GetString instead of PopInteger.
        process.PopArgument(name);
        face = name.Deref()->GetString();
        process.PopInteger(size);
        process.PopInteger(weight);
        process.PopInteger(value);
        top = bottom = static_cast<std::uint32_t>(value);
    } else if (c.subOpcode == OPLAYER_PLANE_TEXTOUTEX) {
        process.PopInteger(size);
        process.PopInteger(kana);
        process.PopInteger(value);
        top = static_cast<std::uint32_t>(value);
        process.PopInteger(value);
        bottom = static_cast<std::uint32_t>(value);
    } else {
        // The plain form leaves kana at 0. Since 0 passes the kana >= 0 test further down, it sets
        // a kana size of 0 and not the scene's default.
        process.PopInteger(size);
        process.PopInteger(value);
        top = bottom = static_cast<std::uint32_t>(value);
    }
    auto* surface = FindLayerAs<CSurfaceLayer>(process, c.tag, c.n, InterfaceId::SurfaceLayer);
    if (surface == nullptr)
        return 0;
    CImage* target = surface->GetDrawingTarget();
    if (target == nullptr)
        return CantDraw(c);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The target's size is used twice, its width as the line width for the layout and both sides
    // as the render bound.
    target->GetSize(&width, &height);
    const CTextImage* defaults = process.Scene().GetDefaultTextImage();
    std::int32_t defaultSize = 0;
    std::int32_t defaultKana = 0;
    defaults->GetTextSize(&defaultSize, &defaultKana);
    // This copy has to come before the setters below, which would otherwise be overwritten by the
    // scene's settings.
    text.CopyFontSettings(defaults);
    if (c.subOpcode == OPLAYER_PLANE_TEXTOUTRAW) {
        // A negative size asks for the scene's default: -1 takes defaultSize, while 0 and above
        // are used as given. The raw form passes 0 as kana size.
        text.SetTextSize(size >= 0 ? size : defaultSize, 0);
        text.SetTextColor(top);
        if (!face.empty())
            text.SetFaceName(face.c_str());
        // The unsigned comparison rejects both ends at once. 400 and 1000 are set, 1001 is too
        // large, and -1 turns into 4294967295 and is skipped too, which leaves the weight copied
        // from the scene.
        if (static_cast<std::uint32_t>(weight) <= kMaxTextWeight)
            text.SetWeight(weight);
    } else {
        text.SetTextSize(size >= 0 ? size : defaultSize, kana >= 0 ? kana : defaultKana);
        text.SetTextGradient(top, bottom);
    }
    // Starts zeroed, and its capacity is passed along to LayoutText.
    char16_t laidOut[kLayerTextLayoutChars] = {};
    // Breaks the text into lines for the target's width; the two predicates tell the layout which
    // characters may not begin or end a line.
    text.LayoutText(laidOut, kLayerTextLayoutChars, source.c_str(), IsLineStartForbidden, IsLineEndForbidden,
                    static_cast<std::int32_t>(width), 0);
    text.SetText(laidOut);
    // The plane shows no more than its own size of the text.
    text.SetRenderBound(width, height);
    if (c.subOpcode == OPLAYER_PLANE_TEXTOUTRAW)
        text.Render(1);
    else
        text.Redraw();
    // The text image is a local that ends with this function, so its pixels are copied into the
    // target here, at the top left corner.
    BltCopy(target, &text, 0, 0, nullptr, nullptr, 0);
    surface->MarkChanged();
    if (c.subOpcode == OPLAYER_PLANE_TEXTOUTRAW)
        process.TraceCommand(c.tag,
                             u"Output text to layer [%d]. text[%s] font[\"%s\"] size[%d] weight[%d] color[0x%08x]", c.n,
                             source, face, size, weight, top);
    else
        process.TraceCommand(c.tag, u"Output text to layer [%d]. text[%s] size(%d-%d) color[0x%08x]-[0x%08x]", c.n,
                             source, size, kana, top, bottom);
    return 1;
}

// The multi-item commands: the item is V on the multi-surface layer N.
std::uint32_t MultiItem(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint point;
    ScriptRect rect;
    std::uint32_t flag = 0;
    std::int32_t value = 0;
    // Stack arguments are taken first, so they are consumed even when the layer or the item is
    // missing. The second switch applies them.
    switch (c.subOpcode) {
    case OPLAYER_MULTI_SETVISIBLE:
        process.PopBool(flag);
        break;
    case OPLAYER_MULTI_SETZPOS:
    case OPLAYER_MULTI_SETALPHA:
        process.PopInteger(value);
        break;
    case OPLAYER_MULTI_SETPOS:
    case OPLAYER_MULTI_SETDESTSIZE:
        process.PopPointRecord(point);
        break;
    case OPLAYER_MULTI_SETSRCRECT:
        process.PopRect(rect);
        break;
    // The queries take nothing from the stack, and neither does the angle setter, which reads
    // float register 8.
    default:
        break;
    }
    auto* multi = FindLayerAs<CMultiSurfaceLayer>(process, c.tag, c.n, InterfaceId::MultiSurfaceLayer);
    if (multi == nullptr)
        return 0;
    CPlaneSurfaceLayer* item = multi->FindChild(c.v);
    // Answered before the null test below, because a missing item is a proper answer to this
    // question. A missing layer has still raised its error above.
    if (c.subOpcode == OPLAYER_MULTI_ISEXISTS) {
        CommandIr(process, 1) = item != nullptr ? 1 : 0;
        process.TraceCommand(c.tag, u"Is exist [%d] on layer [%d] ? %s", c.v, c.n, TruthText(item != nullptr));
        return 1;
    }
    // The other commands need the item. The error carries the item number first and then the layer
    // number, and below this point item is not null.
    if (item == nullptr)
        return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_MULTI_LAYER_MISSING), c.v, c.n);
    switch (c.subOpcode) {
    case OPLAYER_MULTI_ISVISIBLE: {
        const bool visible = item->IsVisible() != 0;
        CommandIr(process, 1) = visible ? 1 : 0;
        process.TraceCommand(c.tag, u"Is visible [%d] on layer [%d] ? %s", c.v, c.n, TruthText(visible));
        break;
    }
    case OPLAYER_MULTI_SETVISIBLE:
        // The popped flag is handed on as it is, without being reduced to 0 or 1.
        item->SetVisible(flag);
        process.TraceCommand(c.tag, u"Set [%d] visible on layer [%d]. visible[%s]", c.v, c.n, TruthText(flag != 0));
        break;
    case OPLAYER_MULTI_SETZPOS:
        // Only the item is called here; unlike the order command for whole layers, no sort is
        // requested from a manager.
        item->SetOrder(value);
        process.TraceCommand(c.tag, u"Set [%d] order on layer [%d]. order[%d]", c.v, c.n, value);
        break;
    case OPLAYER_MULTI_SETPOS:
        item->SetPosition(point.x, point.y);
        process.TraceCommand(c.tag, u"Set [%d] position on layer [%d]. pos(%d,%d)", c.v, c.n, point.x, point.y);
        break;
    case OPLAYER_MULTI_SETALPHA:
        // The sign is dropped without a range check, as in the layer's own alpha command.
        item->SetAlpha(static_cast<std::uint32_t>(value));
        process.TraceCommand(c.tag, u"Set [%d] alpha on layer [%d]. alpha[%d]", c.v, c.n, value);
        break;
    case OPLAYER_MULTI_SETANGLE: {
        const double angle = CommandFr(process, 8);
        item->SetAngle(static_cast<float>(angle));
        process.TraceCommand(c.tag, u"Set [%d] angle on layer [%d]. angle[%f]", c.v, c.n, angle);
        break;
    }
    case OPLAYER_MULTI_GETPOS: {
        const ScriptPoint at{item->GetX(), item->GetY()};
        // Position and size answers are packed into one integer register, in the same form as for
        // whole layers.
        CommandIr(process, 1) = CScriptProcess::PackPoint(at);
        process.TraceCommand(c.tag, u"Get [%d] position on layer [%d]. pos(%d,%d)", c.v, c.n, at.x, at.y);
        break;
    }
    case OPLAYER_MULTI_GETALPHA: {
        const auto alpha = static_cast<std::int32_t>(item->GetAlpha());
        CommandIr(process, 1) = alpha;
        process.TraceCommand(c.tag, u"Get [%d] alpha on layer [%d]. alpha[%d]", c.v, c.n, alpha);
        break;
    }
    case OPLAYER_MULTI_GETANGLE: {
        // Uses the same conversion as whole layers: a stored 8192 is a quarter of 32768 and gives
        // about 0.7854 radians in float register 1.
        const double angle = LayerAngleToRadians(item->GetAngle());
        CommandFr(process, 1) = angle;
        process.TraceCommand(c.tag, u"Get [%d] angle on layer [%d]. angle[%f]", c.v, c.n, angle);
        break;
    }
    case OPLAYER_MULTI_GETSIZE: {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        item->GetOriginalSize(&width, &height);
        const ScriptPoint size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        CommandIr(process, 1) = CScriptProcess::PackPoint(size);
        process.TraceCommand(c.tag, u"Get [%d] original size on layer [%d]. size(%d,%d)", c.v, c.n, size.x, size.y);
        break;
    }
    case OPLAYER_MULTI_SETDESTSIZE: {
        // The popped point is read as width and height and passed on unchecked, so a zero or
        // negative side reaches the item.
        const SIZE size{point.x, point.y};
        item->SetDestSize(&size);
        process.TraceCommand(c.tag, u"Set [%d] destination size on layer [%d]. size(%d,%d)", c.v, c.n, point.x,
                             point.y);
        break;
    }
    // OPLAYER_MULTI_SETSRCRECT, the last code of the family and the only one left without a case.
    default: {
        const RECT source{rect.left, rect.top, rect.right, rect.bottom};
        item->SetSourceRect(&source);
        process.TraceCommand(c.tag, u"Set [%d] source rectangle on layer [%d]. rectangle[%s]", c.v, c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    }
    return 1;
}

} // namespace

// Expects a sub-opcode that ExecuteLayerCommand has already checked and not handled itself. The
// plane commands are named here and every other code goes to MultiItem, so a new plane command
// needs its own case or it would be treated as an item command.
std::uint32_t ExecuteLayerPlaneCommand(const LayerCommandContext& command) {
    switch (command.subOpcode) {
    case OPLAYER_PLANE_FILLCOLOR:
        return FillColor(command);
    case OPLAYER_PLANE_BLTSURFACE:
    case OPLAYER_PLANE_BLTSURFACEEX:
        return BltSurface(command);
    case OPLAYER_PLANE_TEXTOUT:
    case OPLAYER_PLANE_TEXTOUTEX:
    case OPLAYER_PLANE_TEXTOUTRAW:
        return TextOut(command);
    default:
        return MultiItem(command);
    }
}
