// The layer family's handler and its layer commands (0x10-0x2F).

#include "commands/families/layer_commands.h"

#include <string>

#include "app/errors/system_error.h"
#include "commands/families/layer_lookup.h"
#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/process/command_conventions.h"
#include "image/surface/image.h"
#include "scene/drawables/gui_object.h"
#include "scene/drawables/interface_id.h"
#include "scene/layers/gui_layer.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/surface_layer.h"

// Carries out the script's commands on numbered layers. ExecuteLayerCommand takes the sub-opcode
// and two integer registers from the process, packs them into a LayerCommandContext and picks a
// handler by the value of the sub-opcode. Handlers that take stack arguments pop them before they
// look up a layer, then call the layer or its manager, put an answer in result register 1 where
// there is one, and trace the command. A handler returns 1 when it has run, 0 when a lookup has
// already raised its error, and otherwise what RaiseCommandError gives back.
double LayerAngleToRadians(std::int32_t angle) {
    // The first factor is 1/32768, so 32768 stands for half a turn. For example 16384 * 1/32768 =
    // 0.5, and times pi that is about 1.5708, a quarter turn. The product is rounded to float
    // before it is widened, so the result carries single precision only.
    const float radians = static_cast<float>(angle) * 3.0517578125e-05f * 3.1415927f;
    return static_cast<double>(radians);
}

namespace {

// Keeps the 32 bits and changes only the sign reading, so a script value of -1 becomes 0xFFFFFFFF.
std::uint32_t Color(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// Gives a reference to the process's own register, so handlers assign the script's result through
// it even though the context is const.
std::int64_t& Ir1(const LayerCommandContext& c) {
    return CommandIr(c.process, 1);
}

// Null means that FindLayerEntry has already raised the missing-layer error, so callers just
// return 0 and raise nothing themselves.
CLayer* FindLayer(const LayerCommandContext& c) {
    const LayerRegistryEntry* entry = FindLayerEntry(c.process, c.tag, c.n);
    return entry != nullptr ? entry->object : nullptr;
}

// Null has two causes, an unknown number or a layer without the surface role. Each has raised its
// own error by the time this returns.
CSurfaceLayer* FindSurface(const LayerCommandContext& c) {
    return FindLayerAs<CSurfaceLayer>(c.process, c.tag, c.n, InterfaceId::SurfaceLayer);
}

// The three creation commands (0x10-0x12). The registry is tested before
// anything is made, so a taken number never leaves a layer behind.
std::uint32_t CreateLayer(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint pos;
    ScriptPoint size;
    std::uint32_t alpha = 0;
    interface_ptr<CImage> image;
    // Only the load command reads a file name from string register 8; the other two leave it
    // empty.
    const std::u16string file = c.subOpcode == OPLAYER_CREATESURFACE ? CommandSr(process, 8) : std::u16string();
    // The position comes off the stack first in all three commands. The plane and multi forms then
    // pop the size and the alpha flag, and this order must match what the script pushed.
    process.PopPointRecord(pos);
    if (c.subOpcode == OPLAYER_CREATESURFACE) {
        // The picture is loaded before the number is tested, so a file that does not load raises
        // its error even when the number is taken as well.
        image = LoadDisplayPicture(file);
        if (image.IsEmpty())
            return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE),
                                             file);
    } else {
        process.PopPointRecord(size);
        process.PopBool(alpha);
    }
    const char16_t* kind = c.subOpcode == OPLAYER_CREATEMULTI ? u"multi" : u"plane";
    // Captures by reference and runs on two paths, after a refused number and at the end, so both
    // log the same text with the popped values.
    auto trace = [&]() {
        if (c.subOpcode == OPLAYER_CREATESURFACE)
            process.TraceCommand(c.tag, u"Load surface no[%d]. file[%s] pos(%d,%d)", c.n, file, pos.x, pos.y);
        else
            process.TraceCommand(c.tag, u"Create %s surface no[%d]. pos(%d,%d) size(%d,%d) alpha[%s]", kind, c.n, pos.x,
                                 pos.y, size.x, size.y, TruthText(alpha != 0));
    };
    // A taken number is reported but does not end the command as a failure: it is traced and
    // returns 1 like a normal run.
    if (process.IsLayerRegistered(c.n)) {
        ReportNumberTaken(process, c.tag, SYSERR_LAYER_EXISTS, c.n);
        trace();
        return 1;
    }
    CLayerManager* manager = process.CurrentLayerManager();
    const POINT position{pos.x, pos.y};
    smart_ptr<CLayer> layer;
    if (c.subOpcode == OPLAYER_CREATESURFACE) {
        layer = manager->LoadSurface(c.n, image, &position);
        if (layer.IsEmpty())
            return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE),
                                             file);
    } else {
        const SIZE planeSize{size.x, size.y};
        // Null is passed only when neither side is positive. A size of (0,0) becomes null, while
        // (640,0) is handed over as it stands.
        const SIZE* passed = size.x > 0 || size.y > 0 ? &planeSize : nullptr;
        layer = c.subOpcode == OPLAYER_CREATEMULTI ? manager->CreateMultiSurface(c.n, passed, alpha, &position)
                                                   : manager->CreateSurface(c.n, passed, alpha, &position);
        if (layer.IsEmpty())
            return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_SURFACE_NOT_CREATED), size.x,
                                             size.y);
    }
    const bool registered = process.RegisterLayer(layer);
    // Plane and multi layers start hidden, and the script shows them with OPLAYER_SETVISIBLE. A
    // loaded surface keeps the visibility it was made with.
    if (c.subOpcode != OPLAYER_CREATESURFACE)
        layer->SetVisible(0);
    // RegisterLayer can still refuse the number after the earlier test, so its answer decides
    // whether the script gets 1 or the number is reported as taken.
    if (!registered) {
        ReportNumberTaken(process, c.tag, SYSERR_LAYER_EXISTS, c.n);
    } else {
        Ir1(c) = 1;
    }
    trace();
    return 1;
}

// Loads a picture as item V of the multi-surface layer N. The picture comes before the layer
// lookup, so when both are bad the script sees the picture error.
std::uint32_t CreateToMulti(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    const std::u16string file = CommandSr(process, 8);
    ScriptPoint pos;
    process.PopPointRecord(pos);
    interface_ptr<CImage> image = LoadDisplayPicture(file);
    if (image.IsEmpty())
        return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE), file);
    auto* multi = FindLayerAs<CMultiSurfaceLayer>(process, c.tag, c.n, InterfaceId::MultiSurfaceLayer);
    if (multi == nullptr)
        return 0;
    const POINT position{pos.x, pos.y};
    multi->LoadChild(c.v, image, &position);
    Ir1(c) = 1;
    process.TraceCommand(c.tag, u"Load surface to multi surface [%d] on [%d]. file[%s] pos(%d,%d)", c.v, c.n, file,
                         pos.x, pos.y);
    return 1;
}

// A non-zero V deletes through the process as a whole; zero limits the command to the layers of
// the current manager.
std::uint32_t DeleteAllLayers(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    if (c.v != 0) {
        process.DeleteAllLayers();
        Ir1(c) = 1;
    } else {
        CLayerManager* manager = process.GetCurrentLayerManagerPointer();
        // With no current manager there is nothing to delete, and the script reads 0 instead of
        // getting an error.
        Ir1(c) = manager != nullptr ? 1 : 0;
        if (manager != nullptr) {
            // The process is told first, while the manager's layers still exist, and only then are
            // they deleted.
            process.ForgetLayersOf(manager);
            manager->DeleteAllLayers();
        }
    }
    // Runs on both branches, even when no manager was found. SetGuiManager takes this pointer from
    // a GUI layer, and that layer may be among those just deleted.
    process.SetCurrentGuiObjectManager(nullptr);
    process.TraceCommand(c.tag, u"Delete all layer. all[%s]", TruthText(c.v != 0));
    return 1;
}

// Reaches the manager in three steps: layer N, its GUI layer role, and the object that role holds,
// which must itself answer to the GUI object manager interface. Only a missing layer raises an
// error. If a later step fails, the command returns 1 without a trace and the current manager
// stays as it was.
std::uint32_t SetGuiManager(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    // Zero and negative numbers name no layer here; they clear the current manager.
    if (c.n <= 0) {
        process.SetCurrentGuiObjectManager(nullptr);
        process.TraceCommand(c.tag, u"Set gui object manager to null object.");
        return 1;
    }
    CLayer* layer = FindLayer(c);
    if (layer == nullptr)
        return 0;
    // The layer is asked directly and not through QueryLayerRole, which would raise an error for a
    // layer without the role.
    void* role = nullptr;
    if (FAILED(layer->QueryInterface(InterfaceId::GuiLayer, &role)) || role == nullptr)
        return 1;
    CGuiObject* shown = static_cast<CGuiLayer*>(role)->GetManager();
    void* manager = nullptr;
    // GetManager returns a plain CGuiObject, so it is queried before the cast below. The || order
    // keeps a null object from being called.
    if (shown == nullptr || FAILED(shown->QueryInterface(InterfaceId::GuiObjectManager, &manager)) ||
        manager == nullptr)
        return 1;
    process.SetCurrentGuiObjectManager(static_cast<CGuiObjectManager*>(manager));
    process.TraceCommand(c.tag, u"Set gui object manager. item[%d]", c.n);
    return 1;
}

// Sets an alpha mask on the current manager or on surface N. LoadMaskPicture also returns empty
// for a picture that is not 8-bit alpha, so a wrong format raises the same error as a file that
// does not load.
std::uint32_t SetMask(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    const std::u16string file = CommandSr(process, 8);
    interface_ptr<CImage> mask = LoadMaskPicture(file);
    if (mask.IsEmpty())
        return process.RaiseCommandError(c.tag, static_cast<std::uint32_t>(SYSERR_PICTURE_NOT_LOADED_TO_SURFACE), file);
    // The manager form does not look up N, so no layer needs to exist for it.
    if (c.subOpcode == OPLAYER_SETMASKTOMANAGER) {
        process.CurrentLayerManager()->SetMask(mask);
    } else {
        CSurfaceLayer* surface = FindSurface(c);
        if (surface == nullptr)
            return 0;
        surface->SetMask(mask);
    }
    process.TraceCommand(c.tag, u"Set mask surface to layer manager. file[%s]", file);
    return 1;
}

// The flag queries and setters of one layer (0x1C-0x21).
std::uint32_t LayerFlag(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    CLayer* layer = FindLayer(c);
    if (layer == nullptr)
        return 0;
    // Used by the setters only. Any non-zero V counts as on, so V = 5 is passed to the layer as 1.
    const bool on = c.v != 0;
    switch (c.subOpcode) {
    case OPLAYER_ISACTIVE: {
        // Reduced to a bool first, so the script reads exactly 0 or 1 whatever non-zero value the
        // layer answers.
        const bool value = layer->IsActive() != 0;
        Ir1(c) = value ? 1 : 0;
        process.TraceCommand(c.tag, u"Is active layer [%d] ? [%s]", c.n, TruthText(value));
        break;
    }
    case OPLAYER_ISVISIBLE: {
        const bool value = layer->IsVisible() != 0;
        Ir1(c) = value ? 1 : 0;
        process.TraceCommand(c.tag, u"Is visible layer [%d] ? [%s]", c.n, TruthText(value));
        break;
    }
    case OPLAYER_ISVALID: {
        const bool value = layer->IsValid() != 0;
        Ir1(c) = value ? 1 : 0;
        process.TraceCommand(c.tag, u"Is valid layer [%d] ? [%s]", c.n, TruthText(value));
        break;
    }
    case OPLAYER_SETACTIVE:
        layer->SetActive(on ? 1 : 0);
        process.TraceCommand(c.tag, u"Set active layer [%d] to [%s]", c.n, TruthText(on));
        break;
    case OPLAYER_SETVISIBLE:
        layer->SetVisible(on ? 1 : 0);
        process.TraceCommand(c.tag, u"Set visible layer [%d] to [%s]", c.n, TruthText(on));
        break;
    // OPLAYER_SETVALID is the one code of this range without a case of its own, so it lands here.
    default:
        layer->SetValid(on ? 1 : 0);
        process.TraceCommand(c.tag, u"Set valid layer [%d] to [%s]", c.n, TruthText(on));
        break;
    }
    return 1;
}

// The draw status of one layer (0x22-0x29).
std::uint32_t LayerStatus(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint pos;
    // Popped before the lookup, so the position has left the stack even when the layer turns out
    // to be missing.
    if (c.subOpcode == OPLAYER_SETPOS)
        process.PopPointRecord(pos);
    // The whole entry is kept and not just the layer, because the order command also needs the
    // manager recorded in it.
    const LayerRegistryEntry* entry = FindLayerEntry(process, c.tag, c.n);
    if (entry == nullptr)
        return 0;
    CLayer* layer = entry->object;
    switch (c.subOpcode) {
    case OPLAYER_SETZPOS:
        // A new order value alone does not rearrange the manager's layers, so a sort is requested
        // after it. An entry without a manager skips that step.
        layer->SetOrder(c.v);
        if (entry->manager != nullptr)
            entry->manager->RequestSort();
        process.TraceCommand(c.tag, u"Set layer [%d] order. order[%d]", c.n, c.v);
        break;
    case OPLAYER_SETPOS:
        layer->SetPosition(pos.x, pos.y);
        process.TraceCommand(c.tag, u"Set layer [%d] postion. pos(%d,%d)", c.n, pos.x, pos.y);
        break;
    case OPLAYER_SETALPHA:
        // The sign is dropped without a range check here: V = -1 reaches the layer as 4294967295.
        layer->SetAlpha(static_cast<std::uint32_t>(c.v));
        process.TraceCommand(c.tag, u"Set layer [%d] alpha. alpha[%d]", c.n, c.v);
        break;
    case OPLAYER_SETANGLE: {
        // The angle comes from float register 8 and not from V. It is narrowed to float for the
        // layer, while the trace prints the full double.
        const double angle = CommandFr(process, 8);
        layer->SetAngle(static_cast<float>(angle));
        process.TraceCommand(c.tag, u"Set layer [%d] angle. angle[%f]", c.n, angle);
        break;
    }
    case OPLAYER_GETPOS: {
        const ScriptPoint at{layer->GetX(), layer->GetY()};
        // Both coordinates are packed into the one 64-bit result register, and the size query
        // below answers in the same form.
        Ir1(c) = CScriptProcess::PackPoint(at);
        process.TraceCommand(c.tag, u"Get layer [%d] position. pos(%d,%d)", c.n, at.x, at.y);
        break;
    }
    case OPLAYER_GETALPHA: {
        const auto alpha = static_cast<std::int32_t>(layer->GetAlpha());
        Ir1(c) = alpha;
        process.TraceCommand(c.tag, u"Get layer [%d] alpha. alpha[%d]", c.n, alpha);
        break;
    }
    case OPLAYER_GETANGLE: {
        const double angle = LayerAngleToRadians(layer->GetAngle());
        // This answer goes to float register 1; Ir1 is left alone. The layer keeps the angle as an
        // integer in steps of pi/32768, so a value read back can differ slightly from the one set.
        CommandFr(process, 1) = angle;
        process.TraceCommand(c.tag, u"Get layer [%d] angle. angle[%f]", c.n, angle);
        break;
    }
    // OPLAYER_GETSIZE. Width and height start at 0, so a layer that writes neither gives the
    // script a size of (0,0).
    default: {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        layer->GetOriginalSize(&width, &height);
        const ScriptPoint size{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        Ir1(c) = CScriptProcess::PackPoint(size);
        process.TraceCommand(c.tag, u"Get layer [%d] original size. size(%d,%d)", c.n, size.x, size.y);
        break;
    }
    }
    return 1;
}

// The picture settings of one surface layer (0x2A-0x2F).
std::uint32_t SurfaceSetting(const LayerCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    ScriptPoint point;
    ScriptRect rect;
    std::uint32_t colour = 0;
    // The work is split in two switches around the lookup. This one only takes arguments off the
    // stack, so they are consumed even if the surface is missing; the second applies them. A new
    // command with stack arguments needs a case in both.
    switch (c.subOpcode) {
    // Both commands pop one point into the same variable: a width and height for the first, a
    // pixel position for the second.
    case OPLAYER_SETDESTSIZE:
    case OPLAYER_SETCOLORKEYPOS:
        process.PopPointRecord(point);
        break;
    case OPLAYER_SETSRCRECT:
        process.PopRect(rect);
        break;
    case OPLAYER_SETCOLORFILTER: {
        std::int32_t value = 0;
        // The stack holds the colour as a signed integer, and Color then reads the same bits as
        // unsigned.
        process.PopInteger(value);
        colour = Color(value);
        break;
    }
    // The blt filter and the plain colour key have all they need in V and pop nothing.
    default:
        break;
    }
    CSurfaceLayer* surface = FindSurface(c);
    if (surface == nullptr)
        return 0;
    switch (c.subOpcode) {
    case OPLAYER_SETDESTSIZE: {
        const SIZE size{point.x, point.y};
        surface->SetDestSize(&size);
        process.TraceCommand(c.tag, u"Set layer [%d] destination size. size(%d,%d)", c.n, point.x, point.y);
        break;
    }
    case OPLAYER_SETSRCRECT: {
        // ScriptRect and the platform's RECT are separate types, so the edges are copied one by
        // one. They are passed on without checking that the rectangle has an area.
        const RECT source{rect.left, rect.top, rect.right, rect.bottom};
        surface->SetSourceRect(&source);
        process.TraceCommand(c.tag, u"Set layer [%d] source rectangle. rectangle[%s]", c.n,
                             process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        break;
    }
    case OPLAYER_SETCOLORFILTER:
        // V selects the filter, and the colour is the value popped above.
        surface->SetColorFilter(static_cast<std::uint32_t>(c.v), colour);
        process.TraceCommand(c.tag, u"Set layer [%d] color filter. filter[%d] color[0x%08x]", c.n, c.v, colour);
        break;
    case OPLAYER_SETBLTFILTER:
        surface->SetBltFilter(c.v);
        process.TraceCommand(c.tag, u"Set layer [%d] blt filter. filter[%d]", c.n, c.v);
        break;
    case OPLAYER_SETCOLORKEY:
        // Here V is the key colour itself, whereas the position form below takes the colour from a
        // pixel.
        surface->SetColorKey(Color(c.v));
        process.TraceCommand(c.tag, u"Set layer [%d] color key. color[0x%08x]", c.n, Color(c.v));
        break;
    // OPLAYER_SETCOLORKEYPOS. The coordinates become unsigned, so a negative one arrives as a very
    // large number: -1 turns into 4294967295.
    default:
        surface->SetColorKeyFromPixel(static_cast<std::uint32_t>(point.x), static_cast<std::uint32_t>(point.y));
        process.TraceCommand(c.tag, u"Set layer [%d] color key. keypos(%d,%d)", c.n, point.x, point.y);
        break;
    }
    return 1;
}

} // namespace

std::uint32_t ExecuteLayerCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    // No command of this family uses the flag; the cast only silences the unused parameter.
    static_cast<void>(continueFlag);
    const std::uint8_t subOpcode = FetchSubOpcode(process);
    // The registers are 64 bits wide and only the low 32 bits are kept, so 0x100000005 is read as
    // layer 5.
    const auto n = static_cast<std::int32_t>(CommandIr(process, 8));
    const auto v = static_cast<std::int32_t>(CommandIr(process, 7));
    // Codes outside the family stop here, before a context exists. The default branches of the
    // handlers depend on this test, since each takes whatever code is left in its range.
    if (subOpcode < OPLAYER_CREATESURFACE || subOpcode > OPLAYER_MULTI_SETSRCRECT)
        return TraceUnknownSubOpcode(process, u"OPLAYER_UNKNOWN", u"0x%02x is not layer operand code.", subOpcode);
    const LayerCommandContext c{process, subOpcode, CommandTag(kFamilyLayer, subOpcode), n, v};
    switch (subOpcode) {
    case OPLAYER_CREATESURFACE:
    case OPLAYER_CREATEPLANE:
    case OPLAYER_CREATEMULTI:
        return CreateLayer(c);
    case OPLAYER_CREATETOMULTI:
        return CreateToMulti(c);
    case OPLAYER_DELETE: {
        // DeleteLayer's answer is given to the script as 1 or 0, and no error is raised here for a
        // number that was not deleted.
        const bool deleted = process.DeleteLayer(n);
        Ir1(c) = deleted ? 1 : 0;
        process.TraceCommand(c.tag, u"Delete layer [%d].", n);
        return 1;
    }
    case OPLAYER_DELETEMULTI: {
        // N is the multi-surface layer and V the item on it. A missing layer is an error, but a
        // missing item only gives 0 in Ir1.
        auto* multi = FindLayerAs<CMultiSurfaceLayer>(process, c.tag, n, InterfaceId::MultiSurfaceLayer);
        if (multi == nullptr)
            return 0;
        // The layer answers 1 for a missing item too: whether one went is
        // asked first.
        const bool present = multi->FindChild(v) != nullptr;
        multi->DeleteChild(v);
        Ir1(c) = present ? 1 : 0;
        process.TraceCommand(c.tag, u"Delete multi layer [%d] on [%d].", v, n);
        return 1;
    }
    case OPLAYER_DELETEALL:
        return DeleteAllLayers(c);
    case OPLAYER_SETGUIMANAGER:
        return SetGuiManager(c);
    case OPLAYER_SETFILLCOLOR:
        // N is not a layer number in this command. It switches the fill on or off for the current
        // manager, and V is the colour.
        process.CurrentLayerManager()->SetFillColor(n != 0 ? 1 : 0, Color(v));
        process.TraceCommand(c.tag, u"Set layer fill color. isfill[%s] clr[%08x]", TruthText(n != 0), Color(v));
        return 1;
    case OPLAYER_SETMASKTOMANAGER:
    case OPLAYER_SETMASKTOSURFACE:
        return SetMask(c);
    case OPLAYER_ISEXISTS: {
        // Asks the registry directly and not through FindLayerEntry, because a missing layer is a
        // valid answer here and must not raise an error.
        const bool exists = process.IsLayerRegistered(n);
        Ir1(c) = exists ? 1 : 0;
        process.TraceCommand(c.tag, u"Is exist layer [%d] ? [%s]", n, TruthText(exists));
        return 1;
    }
    default:
        break;
    }
    // From here the choice goes by numeric range, so the order of the opcode values matters and
    // the tests must stay in rising order. For example 0x25 is above the flag range ending at 0x21
    // and within the status range ending at 0x29, so it goes to LayerStatus. What passes all three
    // tests belongs to the plane and multi-item commands.
    if (subOpcode <= OPLAYER_SETVALID)
        return LayerFlag(c);
    if (subOpcode <= OPLAYER_GETSIZE)
        return LayerStatus(c);
    if (subOpcode <= OPLAYER_SETCOLORKEYPOS)
        return SurfaceSetting(c);
    return ExecuteLayerPlaneCommand(c);
}
