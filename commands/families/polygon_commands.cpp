// The polygon family (0xB6), sub-operations 0x10-0x29: creation, deletion,
// render targets, the back layers and the view camera. The state of one
// polygon (0x2A-0x41) is in polygon_state_commands.cpp.
#include <cmath>
#include <string>

#include "app/hub/interface_hub.h"
#include "commands/families/polygon_command_support.h"
#include "commands/families/polygon_commands_internal.h"
#include "commands/families/polygon_families.h"
#include "commands/opcodes/family_b6_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/command_conventions.h"
#include "files/loader/caching_loader.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "scene/drawables/interface_id.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/mesh_polygon.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_manager.h"
#include "scene/polygons/view_camera.h"
#include "state/scene/game_scene_interface.h"

using namespace polygon_commands;

namespace {

// The family fills the high byte and the sub-operation the low one, so family 0xB6 with 0x10 gives
// 0xB610. Errors and traces are both labelled with this value.
std::uint16_t PolygonTag(std::uint8_t sub) {
    return static_cast<std::uint16_t>((kFamilyPolygon << 8) | sub);
}

// Null without a hub. The loading commands then skip the load, and their test for an empty
// resource raises the ordinary not-loaded error, so a missing loader needs no error of its own.
CCachingLoader* CommandLoader() {
    CInterfaceHub* hub = GetInterfaceHub();
    return hub != nullptr ? hub->GetLoader() : nullptr;
}

// *camera N*: the manager's own camera below 1, else a registered
// polygon's camera part.
CViewCamera* CameraOrRaise(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    // The manager converts to CViewCamera itself, so its own address serves as the camera and no
    // registry lookup takes place. A number from 1 up can fail in two ways: kPolygonMissing when
    // it is not registered, kInterfaceRefused when the polygon has no camera part.
    if (n < 1) {
        return &Required(PolygonManagerOrScene(process));
    }
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    return QueryRoleOrRaise<CViewCamera>(process, tag, polygon, InterfaceId::ViewCamera);
}

// A size popped for 0x11 and 0x12: passed only when a side is above 0; a
// side of 0 takes the screen's.
bool ResolveSurfaceSize(const ScriptPoint& popped, SIZE& size) {
    // On false the size stays untouched and the callers hand the manager a null size instead,
    // which leaves the choice of size to it. A popped (0,0) takes this way out.
    if (popped.x <= 0 && popped.y <= 0)
        return false;
    std::uint32_t screenWidth = 0;
    std::uint32_t screenHeight = 0;
    GetLogicalScreenSize(&screenWidth, &screenHeight);
    // Each side is settled by itself: with an 800 by 600 screen, a popped (0,256) becomes 800 by
    // 256, and (512,0) becomes 512 by 600.
    size.cx = popped.x == 0 ? static_cast<LONG>(screenWidth) : popped.x;
    size.cy = popped.y == 0 ? static_cast<LONG>(screenHeight) : popped.y;
    return true;
}

// The registration of a polygon just made after its number was checked
// free: a failure here means the number was taken meanwhile.
std::uint32_t RegisterMade(CSceneScriptProcess& process, const smart_ptr<IDrawable>& polygon) {
    // A refused registration raises nothing. The 0 travels through the caller's result into ir1,
    // and the command still ends normally.
    return process.RegisterPolygon(polygon) ? 1 : 0;
}

std::uint32_t CreateTexture(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    std::uint32_t whole = 0;
    // The flag is popped before the number is checked, so the argument is consumed whether or not
    // the number turns out to be free.
    process.PopBool(whole);
    const std::u16string file = ReadSr8(process);
    // From here result has two uses: 0 skips the creation and goes straight to ir1, while 1 opens
    // the block and is then replaced by the outcome of the registration.
    std::uint32_t result = CheckPolygonNumberFree(process, tag, n);
    if (result != 0) {
        interface_ptr<CTextureBase> texture;
        if (CCachingLoader* loader = CommandLoader())
            loader->LoadTexture(texture, file, whole);
        // The texture is tested before the manager is asked for anything, so a file that fails to
        // load leaves no polygon behind under n.
        if (texture.IsEmpty())
            return process.RaiseCommandError(tag, kTextureNotLoaded, file.c_str());
        CPolygonManager* manager = PolygonManagerOrScene(process);
        smart_ptr<IDrawable> polygon;
        if (manager != nullptr)
            manager->CreateTexturePolygon(polygon, static_cast<std::uint32_t>(n), texture);
        // Also reached when there is no manager, since the polygon pointer then stays empty. The
        // script gets the same error as for a file that failed to load.
        if (polygon.IsEmpty())
            return process.RaiseCommandError(tag, kTextureNotLoaded, file.c_str());
        result = RegisterMade(process, polygon);
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Load texture on no[%d]. file[%s]", n, file.c_str());
    return 1;
}

std::uint32_t CreateSurface(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    ScriptPoint popped;
    std::uint32_t shared = 0;
    std::uint32_t whole = 0;
    // The arguments must come off in this order: the size, then the shared flag, then the whole
    // flag. Swapping the two flags would compile and quietly exchange their meaning.
    process.PopPointRecord(popped);
    process.PopBool(shared);
    process.PopBool(whole);
    std::uint32_t result = CheckPolygonNumberFree(process, tag, n);
    if (result != 0) {
        CPolygonManager* manager = PolygonManagerOrScene(process);
        SIZE size{0, 0};
        const bool sized = ResolveSurfaceSize(popped, size);
        smart_ptr<IDrawable> polygon;
        if (manager != nullptr)
            manager->CreateLayerSurfacePolygon(polygon, static_cast<std::uint32_t>(n), sized ? &size : nullptr, whole,
                                               1);
        // QueryRole accepts a null drawable, so a failed creation and a polygon without the host
        // role can be handled by the one test below.
        auto* host = QueryRole<CLayerSurfaceHost>(polygon.GetPointer(), InterfaceId::LayerSurfaceHost);
        if (polygon.IsEmpty() || host == nullptr) {
            // The manager already holds the new polygon at this point, so it is taken out again
            // before the error; otherwise n would stay occupied in the manager with no
            // registration to reach it. The manager cannot be null here, because only it could
            // have made the polygon.
            if (!polygon.IsEmpty())
                manager->RemovePolygon(static_cast<std::uint32_t>(n));
            return process.RaiseCommandError(tag, kTextureNotMade, popped.x, popped.y);
        }
        CEffectRunner* runner = manager->GetEffectRunner();
        // With the shared flag the new layer manager is built on the polygon manager's own effect
        // runner. Without it only that runner's frame rate is passed on.
        smart_ptr<CLayerManager> layers(shared != 0 ? new CLayerManager(runner)
                                                    : new CLayerManager(runner->GetFrameRate()));
        // The layers are attached before the registration, so a script can never reach this
        // polygon by number while it has no layer manager.
        host->SetLayerManager(layers);
        result = RegisterMade(process, polygon);
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Create texture surface layer on no[%d]. size(%d,%d)", n, popped.x, popped.y);
    return 1;
}

std::uint32_t CreateRenderTexture(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    ScriptPoint popped;
    std::uint32_t alpha = 0;
    process.PopPointRecord(popped);
    process.PopBool(alpha);
    std::uint32_t result = CheckPolygonNumberFree(process, tag, n);
    if (result != 0) {
        CPolygonManager* manager = PolygonManagerOrScene(process);
        SIZE size{0, 0};
        // The size follows the same rule as for a layer surface: null when neither side is above
        // 0, and the screen's measure for a side of 0.
        const bool sized = ResolveSurfaceSize(popped, size);
        smart_ptr<IDrawable> polygon;
        if (manager != nullptr)
            manager->CreateRenderTexturePolygon(polygon, static_cast<std::uint32_t>(n), sized ? &size : nullptr, alpha);
        // The error reports the size as the script gave it, not as resolved: a popped (0,256) is
        // reported as 0 and 256, even if 800 by 256 was requested from the manager.
        if (polygon.IsEmpty())
            return process.RaiseCommandError(tag, kTextureNotMade, popped.x, popped.y);
        result = RegisterMade(process, polygon);
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Create render texture no[%d]. size(%d,%d)", n, popped.x, popped.y);
    return 1;
}

std::uint32_t LoadMesh(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    const std::u16string file = ReadSr8(process);
    // The number is checked before the file is loaded, so a taken number costs no load and cannot
    // produce a file error.
    std::uint32_t result = CheckPolygonNumberFree(process, tag, n);
    if (result != 0) {
        interface_ptr<CMeshObject> mesh;
        if (CCachingLoader* loader = CommandLoader())
            loader->LoadMesh(mesh, file);
        if (mesh.IsEmpty())
            return process.RaiseCommandError(tag, kMeshNotLoaded, file.c_str());
        CPolygonManager* manager = PolygonManagerOrScene(process);
        smart_ptr<IDrawable> polygon;
        if (manager != nullptr)
            manager->CreateMeshPolygon(polygon, static_cast<std::uint32_t>(n), mesh);
        if (polygon.IsEmpty())
            return process.RaiseCommandError(tag, kMeshNotLoaded, file.c_str());
        result = RegisterMade(process, polygon);
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Load mesh from x file. no[%d] file[%s]", n, file.c_str());
    return 1;
}

std::uint32_t LoadMeshTexture(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    const std::u16string file = ReadSr8(process);
    // The polygon and its mesh part are checked before the file is touched, so a wrong number or a
    // polygon that is no mesh raises its own error first. This command changes an existing polygon
    // and leaves ir1 as it was.
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    auto* mesh = QueryRoleOrRaise<CMeshPolygon>(process, tag, polygon, InterfaceId::MeshPolygon);
    interface_ptr<CTextureBase> texture;
    if (CCachingLoader* loader = CommandLoader())
        loader->LoadTexture(texture, file, 1);
    if (texture.IsEmpty())
        return process.RaiseCommandError(tag, kTextureNotLoaded, file.c_str());
    mesh->LoadTexture(static_cast<std::uint32_t>(v), texture);
    process.TraceCommand(tag, u"Load texture to mesh. no[%d] meshno[%d] file[%s]", n, v, file.c_str());
    return 1;
}

std::uint32_t DuplicateTexture(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    // V is the source and N the new number. The source is resolved first, so a missing source
    // raises even when n is already taken.
    IDrawable& source = FindPolygonOrRaise(process, tag, v);
    auto* item = QueryRoleOrRaise<CPolygonItem>(process, tag, source, InterfaceId::TexturePolygon);
    std::uint32_t result = CheckPolygonNumberFree(process, tag, n);
    if (result != 0) {
        interface_ptr<CTextureBase> copy;
        CTextureBase* original = item->GetTexture();
        // The copy comes from the factory of the source texture, so the new polygon gets a cloned
        // texture and does not share the original. A texture without a factory leaves copy empty
        // and ends in the error below.
        if (CResourceFactory* factory = original->GetFactory())
            copy.Attach(factory->CloneTexture(original));
        if (copy.IsEmpty())
            return process.RaiseCommandError(tag, kTextureNotLoaded, ReadSr8(process).c_str());
        CPolygonManager* manager = PolygonManagerOrScene(process);
        smart_ptr<IDrawable> polygon;
        if (manager != nullptr)
            manager->CreateTexturePolygon(polygon, static_cast<std::uint32_t>(n), copy);
        if (polygon.IsEmpty())
            return process.RaiseCommandError(tag, kTextureNotLoaded, ReadSr8(process).c_str());
        result = RegisterMade(process, polygon);
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Duplicate texture no[%d] from no[%d].", n, v);
    return 1;
}

std::uint32_t DeleteAll(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t v) {
    std::uint32_t result = 1;
    // A nonzero V deletes every polygon of the process; 0 is limited to those of the current
    // manager.
    if (v != 0) {
        process.DeleteAllPolygons();
    } else {
        // An explicit reset leaves no current manager: the answer stays 0.
        CPolygonManager* manager = process.GetCurrentPolygonManagerPointer();
        if (manager == nullptr) {
            result = 0;
        } else {
            // Registry entries point at the manager and its polygons, so they are dropped first.
            // In the other order the registry would still list polygons that Clear has already let
            // go.
            process.ForgetPolygonsOf(manager);
            manager->Clear();
        }
    }
    // The current layer manager may belong to a surface polygon that was just deleted, because
    // SetLayerManager can select one. Both selections are therefore reset in each mode, even when
    // the result is 0.
    process.SetCurrentLayerManager(process.Scene().GetLayerManager());
    process.SetCurrentGuiObjectManager(nullptr);
    SetIr1(process, result);
    process.TraceCommand(tag, u"Delete all polygon. all[%s]", TruthText(v != 0));
    return 1;
}

std::uint32_t SetLayerManager(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    // Numbers below 1 stand for the scene's own layer manager and are never looked up, so this
    // form cannot raise a missing polygon.
    if (n < 1) {
        process.SetCurrentLayerManager(process.Scene().GetLayerManager());
        process.TraceCommand(tag, u"Set layer manager to default manager.");
        return 1;
    }
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    // Only an unregistered number raises. A polygon that hosts no layers is passed over, the
    // current layer manager stays as it was, and the command is still traced.
    if (auto* host = QueryRole<CLayerSurfaceHost>(&polygon, InterfaceId::LayerSurfaceHost)) {
        CLayerManager* layers = host->GetLayerManager();
        // The host may have no layer manager yet. QueryRole answers null for a null pointer, so
        // the current selection is then kept and not replaced with null.
        if (QueryRole<CLayerManager>(layers, InterfaceId::LayerManager) != nullptr)
            process.SetCurrentLayerManager(layers);
    }
    process.TraceCommand(tag, u"Set layer manager. no[%d]", n);
    return 1;
}

std::uint32_t SetRenderTarget(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    auto* base = dynamic_cast<CPolygonBase*>(&polygon);
    // A V below 1 leaves the target null, and SetParent then receives null, which takes away any
    // target set before.
    CViewCamera* target = nullptr;
    if (v >= 1) {
        // Both numbers are resolved before anything is changed, so a bad target raises while the
        // polygon still has its former parent.
        IDrawable& holder = FindPolygonOrRaise(process, tag, v);
        target = QueryRoleOrRaise<CViewCamera>(process, tag, holder, InterfaceId::ViewCamera);
    }
    if (base != nullptr)
        base->SetParent(target);
    process.TraceCommand(tag, u"Set polygon render target. no[%d] target[%d]", n, v);
    return 1;
}

std::uint32_t SetBack(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t v, bool visible) {
    // This acts on the scene's own layer manager, whatever SetLayerManager has made current. When
    // the scene has none, the command only writes its trace.
    if (CLayerManager* layers = process.Scene().GetLayerManager()) {
        if (visible)
            layers->SetVisible(v != 0 ? 1 : 0);
        else
            layers->SetActive(v != 0 ? 1 : 0);
    }
    if (visible)
        process.TraceCommand(tag, u"Set polygon back draw is visible. visible[%s]", TruthText(v != 0));
    else
        process.TraceCommand(tag, u"Set polygon back draw is active. active[%s]", TruthText(v != 0));
    return 1;
}

std::uint32_t PopColour(CSceneScriptProcess& process) {
    std::int32_t colour = 0;
    // Colours are popped as signed integers and reinterpreted bit for bit: 0xFF000000 arrives as
    // -16777216 and leaves as 0xFF000000 again.
    process.PopInteger(colour);
    return static_cast<std::uint32_t>(colour);
}

// The setters take their operands before they look up the camera, so the arguments are already
// consumed when a wrong number raises. The getters look the camera up first and store their
// answers afterwards.
std::uint32_t CameraCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n,
                            std::int32_t v) {
    switch (sub) {
    case OPPOLYGON_SETCLEARPARAM: {
        const double depth = ReadFr8(process);
        // V is used as the colour, bit for bit, and fr8 as the depth. The camera takes the depth
        // as a float, while the trace prints the double that was read.
        CameraOrRaise(process, tag, n)->SetClear(static_cast<std::uint32_t>(v), static_cast<float>(depth));
        process.TraceCommand(tag, u"Set render clear parameter. color[0x%08x] depth[%f]", static_cast<std::uint32_t>(v),
                             depth);
        return 1;
    }
    case OPPOLYGON_SETVIEWPOS: {
        vec3 position;
        process.PopVector3(position.x, position.y, position.z);
        CameraOrRaise(process, tag, n)->SetPosition(&position);
        process.TraceCommand(tag, u"Set view camera position. no[%d] pos(%s)", n,
                             process.FormatVector3(position.x, position.y, position.z, 0));
        return 1;
    }
    case OPPOLYGON_SETVIEWANGLE: {
        vec3 angles;
        process.PopVector3(angles.x, angles.y, angles.z);
        // The three components carry yaw, pitch and roll in that order, as the trace names them;
        // they are not a direction.
        CameraOrRaise(process, tag, n)->SetAngles(angles.x, angles.y, angles.z);
        process.TraceCommand(tag, u"Set view camera angle. no[%d] yaw[%f] pitch[%f] roll[%f]", n, angles.x, angles.y,
                             angles.z);
        return 1;
    }
    case OPPOLYGON_SETVIEWAXIS: {
        vec3 axis;
        double angle = 0.0;
        // The axis is popped first and the angle after it, which fixes the order of the script's
        // arguments.
        process.PopVector3(axis.x, axis.y, axis.z);
        process.PopDouble(angle);
        CameraOrRaise(process, tag, n)->SetDirection(&axis, static_cast<float>(angle));
        process.TraceCommand(tag, u"Set view camera direction. no[%d] dir(%s) angle[%f]", n,
                             process.FormatVector3(axis.x, axis.y, axis.z, 0), angle);
        return 1;
    }
    case OPPOLYGON_SETVIEWFOV: {
        const double fov = ReadFr8(process);
        CameraOrRaise(process, tag, n)->SetFov(static_cast<float>(fov));
        process.TraceCommand(tag, u"Set view fov for Y axis. no[%d] fov[%f]", n, fov);
        return 1;
    }
    case OPPOLYGON_GETVIEWPOS: {
        vec3 position;
        CameraOrRaise(process, tag, n)->GetPosition(&position);
        process.StoreVector3(position.x, position.y, position.z);
        process.TraceCommand(tag, u"Get view camera position. no[%d] pos(%s)", n,
                             process.FormatVector3(position.x, position.y, position.z, 0));
        return 1;
    }
    case OPPOLYGON_GETVIEWAXIS: {
        vec3 axis;
        float angle = 0.0f;
        CameraOrRaise(process, tag, n)->GetDirection(&axis, &angle);
        process.StoreVector3(axis.x, axis.y, axis.z);
        // The reference for the angle is popped only after the vector has been stored, so the
        // script passes the place for the angle after those for the axis.
        smart_ptr<variable> reference;
        process.PopArgument(reference);
        reference.Deref()->SetFloat(angle);
        process.TraceCommand(tag, u"Get view camera direction. no[%d] dir(%s) angle[%f]", n,
                             process.FormatVector3(axis.x, axis.y, axis.z, 0), angle);
        return 1;
    }
    case OPPOLYGON_GETVIEWFOV: {
        float fov = 0.0f;
        CameraOrRaise(process, tag, n)->GetFov(&fov);
        // The field of view is returned in fr1 and needs no reference argument, unlike the angle
        // of OPPOLYGON_GETVIEWAXIS.
        SetFr1(process, fov);
        process.TraceCommand(tag, u"Get view fov for Y axis. no[%d] fov[%f]", n, fov);
        return 1;
    }
    case OPPOLYGON_ENABLELIGHT:
        // The script's number is reduced to 0 or 1, so 5 or -1 switches the light on just as 1
        // does.
        CameraOrRaise(process, tag, n)->EnableLight(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set light is enable or disable. no[%d] status[%s]", n, TruthText(v != 0));
        return 1;
    case OPPOLYGON_SETDIRLIGHT: {
        vec3 direction;
        process.PopVector3(direction.x, direction.y, direction.z);
        const std::uint32_t colour = PopColour(process);
        CameraOrRaise(process, tag, n)->SetDirectionalLight(&direction, colour);
        process.TraceCommand(tag, u"Set directional light. no[%d] dir(%s) color[0x%08x]", n,
                             process.FormatVector3(direction.x, direction.y, direction.z, 0), colour);
        return 1;
    }
    case OPPOLYGON_SETPOINTLIGHT: {
        vec3 position;
        process.PopVector3(position.x, position.y, position.z);
        const std::uint32_t colour = PopColour(process);
        float range = 0.0f;
        float attenuation = 0.0f;
        // The count must match the number of pointers that follow it. The range comes off first,
        // then the attenuation, both after the position and the colour.
        process.PopFloats(2, &range, &attenuation);
        CameraOrRaise(process, tag, n)->SetPointLight(&position, colour, range, attenuation);
        process.TraceCommand(tag, u"Set point light. no[%d],pos(%s) color[0x%08x] range[%g] attenuation[%g]", n,
                             process.FormatVector3(position.x, position.y, position.z, 0), colour, range, attenuation);
        return 1;
    }
    case OPPOLYGON_ENABLEFOGMODE:
        CameraOrRaise(process, tag, n)->EnableFog(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set fog mode is enable or disable. no[%d] status[%s]", n, TruthText(v != 0));
        return 1;
    case OPPOLYGON_SETFOGLINEAR: {
        // The start of the range is in fr8 and its end in fr7, with the colour in V. All three are
        // registers, so nothing is popped here.
        const double start = ReadFr8(process);
        const double end = ReadFr7(process);
        CameraOrRaise(process, tag, n)
            ->SetFogLinear(static_cast<std::uint32_t>(v), static_cast<float>(start), static_cast<float>(end));
        process.TraceCommand(tag, u"Set fog linear mode. no[%d] color[0x%08x] range([%f]-[%f])", n,
                             static_cast<std::uint32_t>(v), start, end);
        return 1;
    }
    case OPPOLYGON_SETFOGEXP: {
        const double density = ReadFr8(process);
        CameraOrRaise(process, tag, n)->SetFogExp(static_cast<std::uint32_t>(v), static_cast<float>(density));
        process.TraceCommand(tag, u"Set fog linear mode. no[%d] color[0x%08x] destiny[%f]", n,
                             static_cast<std::uint32_t>(v), density);
        return 1;
    }
    // A code in the caller's range that has no case above changes nothing and is not traced.
    default:
        return 1;
    }
}

} // namespace

std::uint32_t ExecutePolygonCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    // The sub-operation byte is fetched once, before anything else, and decides how the command is
    // read. A second fetch would take the next byte of the script.
    const std::uint8_t sub = process.GetCurrentContext().FetchByte();
    // N and V are read for every sub-operation, including those that use neither. They are plain
    // register reads, so this takes no arguments away from the commands that pop theirs later.
    const std::int32_t n = ReadN(process);
    const std::int32_t v = ReadV(process);
    const std::uint16_t tag = PolygonTag(sub);
    switch (sub) {
    case OPPOLYGON_CREATETEXTURE:
        return CreateTexture(process, tag, n);
    case OPPOLYGON_CREATESURFACE:
        return CreateSurface(process, tag, n);
    case OPPOLYGON_CREATERENDERTEXTURE:
        return CreateRenderTexture(process, tag, n);
    case OPPOLYGON_LOADMESHFROMX:
        return LoadMesh(process, tag, n);
    case OPPOLYGON_LOADMESHTEXTURE:
        return LoadMeshTexture(process, tag, n, v);
    case OPPOLYGON_DELETE: {
        // A number that could not be deleted gives 0 in ir1 and no error is raised here, in
        // contrast to the commands that go through FindPolygonOrRaise.
        const bool deleted = process.DeletePolygon(n);
        SetIr1(process, deleted ? 1 : 0);
        process.TraceCommand(tag, u"Delete polygon [%d].", n);
        return 1;
    }
    case OPPOLYGON_DELETEALL:
        return DeleteAll(process, tag, v);
    case OPPOLYGON_DUPLICATETEXTURE:
        return DuplicateTexture(process, tag, n, v);
    case OPPOLYGON_SETLAYERMANAGER:
        return SetLayerManager(process, tag, n);
    case OPPOLYGON_SETRENDERTARGET:
        return SetRenderTarget(process, tag, n, v);
    case OPPOLYGON_SETBACKACTIVE:
        return SetBack(process, tag, v, false);
    case OPPOLYGON_SETBACKVISIBLE:
        return SetBack(process, tag, v, true);
    default:
        break;
    }
    // The two range tests rely on the order of the opcode values. Codes with a case above have
    // already returned, so only the camera codes and the state codes should fall between these
    // bounds; a new opcode placed inside a range is sent to that range's handler.
    if (sub >= OPPOLYGON_SETCLEARPARAM && sub <= OPPOLYGON_SETFOGEXP)
        return CameraCommand(process, sub, tag, n, v);
    if (sub >= OPPOLYGON_ISEXISTS && sub <= OPPOLYGON_GETTEXNAME)
        return ExecutePolygonStateCommand(process, sub, n, v);
    // An unknown code is only traced, and the return value is the same 1 that the known commands
    // give.
    process.TracePrintf(4, u"OPPOLYGON_UNKNOWN", u"0x%02x is not polygon operand code.",
                        static_cast<std::uint32_t>(sub));
    return 1;
}
