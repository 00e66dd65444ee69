// The polygon family (0xB6), sub-operations 0x2A-0x41: the questions and
// settings of one registered polygon.
#include <cmath>
#include <string>

#include "commands/families/polygon_command_support.h"
#include "commands/families/polygon_commands_internal.h"
#include "commands/opcodes/family_b6_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "scene/drawables/draw_status_3d.h"
#include "scene/drawables/interface_id.h"
#include "scene/polygons/mesh_polygon.h"
#include "scene/polygons/polygon_base.h"
#include "scene/polygons/polygon_manager.h"

using namespace polygon_commands;

namespace {

// One polygon seen through the pointers the commands need: base and status are the same object as
// drawable under other types. Nothing here is owned, so a target should not be kept beyond the
// command that looked it up.
struct StateTarget {
    IDrawable* drawable;
    CPolygonBase* base;
    CDrawStatus3D* status;
    CPolygonManager* owner;
};

StateTarget FindStateTarget(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    // Zeroing the struct gives owner a defined null, since the lookup writes it only when the
    // polygon is found.
    StateTarget target{};
    target.drawable = &FindPolygonOrRaise(process, tag, n, &target.owner);
    target.base = dynamic_cast<CPolygonBase*>(target.drawable);
    target.status = target.base;
    // The raise throws, so a target that is returned has a usable drawable, base and status, and
    // the cases below use them untested. Only owner may still be null.
    if (target.base == nullptr)
        process.RaiseCommandError(tag, kInterfaceRefused);
    return target;
}

// A wrong number raises kPolygonMissing, and a registered polygon that is no mesh raises
// kInterfaceRefused, so a script can tell the two apart.
CMeshPolygon& FindMesh(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    return *QueryRoleOrRaise<CMeshPolygon>(process, tag, polygon, InterfaceId::MeshPolygon);
}

// The rect setters take a pointer to the first value and not a ScriptRect. The fields must
// therefore stay consecutive 32-bit integers with left in front.
std::int32_t* RectValues(ScriptRect& rect) {
    return &rect.left;
}

// Takes the next argument as a reference and writes through it, so the place of this call among
// the other pops decides which argument receives the value.
void StoreFloat(CSceneScriptProcess& process, double value) {
    smart_ptr<variable> reference;
    process.PopArgument(reference);
    reference.Deref()->SetFloat(value);
}

} // namespace

std::uint32_t ExecutePolygonStateCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t n,
                                         std::int32_t v) {
    const std::uint16_t tag = static_cast<std::uint16_t>((kFamilyPolygon << 8) | sub);
    switch (sub) {
    case OPPOLYGON_ISEXISTS: {
        // The one sub-operation here that accepts a number without a polygon: it answers 0 where
        // the others raise. A polygon being cleared also counts as absent.
        const bool exists = FindRegisteredPolygon(process, n) != nullptr;
        SetIr1(process, exists ? 1 : 0);
        process.TraceCommand(tag, u"Is exist polygon [%d] ? %s", n, TruthText(exists));
        return 1;
    }
    case OPPOLYGON_ISVISIBLE: {
        const bool visible = FindStateTarget(process, tag, n).drawable->IsVisible() != 0;
        SetIr1(process, visible ? 1 : 0);
        process.TraceCommand(tag, u"Is visible polygon [%d] ? %s", n, TruthText(visible));
        return 1;
    }
    case OPPOLYGON_ISVALID: {
        const bool valid = FindStateTarget(process, tag, n).base->IsValid() != 0;
        SetIr1(process, valid ? 1 : 0);
        process.TraceCommand(tag, u"Is valid polygon [%d] ? %s", n, TruthText(valid));
        return 1;
    }
    case OPPOLYGON_SETVISIBLE:
        FindStateTarget(process, tag, n).drawable->SetVisible(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set visible polygon [%d] to [%s]", n, TruthText(v != 0));
        return 1;
    case OPPOLYGON_SETVALID:
        FindStateTarget(process, tag, n).base->SetValid(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set valid polygon [%d] to [%s]", n, TruthText(v != 0));
        return 1;
    case OPPOLYGON_SETZPOS: {
        const StateTarget target = FindStateTarget(process, tag, n);
        // The new order is set before the sort is requested, and the sorting itself is left to the
        // owner. Without the request the manager would not be told that its sequence is out of
        // date.
        target.base->SetOrder(v);
        if (target.owner != nullptr)
            target.owner->RequestSort();
        process.TraceCommand(tag, u"Set polygon [%d] order. order[%d]", n, v);
        return 1;
    }
    case OPPOLYGON_SETZWRITECMP: {
        ScriptPoint point;
        process.PopPointRecord(point);
        const StateTarget target = FindStateTarget(process, tag, n);
        // Two settings travel in one point: x switches depth writing and y is the compare option.
        // A popped (1,4) turns writing on and passes 4 to SetZFunc.
        target.base->SetZFunc(static_cast<std::uint32_t>(point.y));
        target.base->SetZWrite(point.x != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set polygon [%d] z write enable and compare option. write[%s] option[%d]", n,
                             TruthText(point.x != 0), point.y);
        return 1;
    }
    case OPPOLYGON_SETPOS: {
        vec3 position;
        process.PopVector3(position.x, position.y, position.z);
        FindStateTarget(process, tag, n).status->SetPosition(&position);
        process.TraceCommand(tag, u"Set polygon [%d] position. pos(%s)", n,
                             process.FormatVector3(position.x, position.y, position.z, 0));
        return 1;
    }
    case OPPOLYGON_SETSCALING: {
        const double scale = ReadFr8(process);
        // One number goes to the float overload of SetScale; OPPOLYGON_SETSCALINGEX passes a
        // vector to the other overload and can scale each axis by itself.
        FindStateTarget(process, tag, n).status->SetScale(static_cast<float>(scale));
        process.TraceCommand(tag, u"Set polygon [%d] scaling. scale[%g]", n, scale);
        return 1;
    }
    case OPPOLYGON_SETSCALINGEX: {
        vec3 scale;
        process.PopVector3(scale.x, scale.y, scale.z);
        FindStateTarget(process, tag, n).status->SetScale(&scale);
        process.TraceCommand(tag, u"Set polygon [%d] scaling. scale(%s)", n,
                             process.FormatVector3(scale.x, scale.y, scale.z, 0));
        return 1;
    }
    case OPPOLYGON_SETALPHA:
        // The polygon's own setter: an item recolours its vertices too.
        FindStateTarget(process, tag, n).base->SetAlphaColor(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set polygon [%d] alpha color. alpha[0x%08x]", n, static_cast<std::uint32_t>(v));
        return 1;
    case OPPOLYGON_SETANGLE: {
        const double angle = ReadFr8(process);
        FindStateTarget(process, tag, n).status->SetAngle(static_cast<float>(angle));
        process.TraceCommand(tag, u"Set polygon [%d] angle. angle[%g]", n, angle);
        return 1;
    }
    case OPPOLYGON_SETANGLEEX: {
        vec3 angles;
        process.PopVector3(angles.x, angles.y, angles.z);
        // The draw status brings each angle into [-pi, pi) itself.
        const float values[3] = {angles.x, angles.y, angles.z};
        FindStateTarget(process, tag, n).status->SetAngles(values);
        process.TraceCommand(tag, u"Set polygon [%d] angle. yaw[%f] pitch[%f] roll[%f]", n, angles.x, angles.y,
                             angles.z);
        return 1;
    }
    case OPPOLYGON_SETAXIS: {
        vec3 axis;
        double angle = 0.0;
        // The arguments are popped before the polygon is looked up, as in the other setters that
        // pop, so they are consumed even when the number is wrong.
        process.PopVector3(axis.x, axis.y, axis.z);
        process.PopDouble(angle);
        FindStateTarget(process, tag, n).status->SetAxisAngle(&axis, static_cast<float>(angle));
        process.TraceCommand(tag, u"Set polygon [%d] axis. axis[%s] angle[%f]", n,
                             process.FormatVector3(axis.x, axis.y, axis.z, 0), angle);
        return 1;
    }
    case OPPOLYGON_SETDESTRECT:
    case OPPOLYGON_SETSRCRECT: {
        ScriptRect rect;
        process.PopRect(rect);
        CDrawStatus3D* status = FindStateTarget(process, tag, n).status;
        // Both rect commands share the pop and the lookup; this flag alone selects the setter and
        // the trace text.
        const bool dest = sub == OPPOLYGON_SETDESTRECT;
        if (dest)
            status->SetDestRect(RectValues(rect));
        else
            status->SetSourceRect(RectValues(rect));
        process.TraceCommand(
            tag, dest ? u"Set polygon [%d] destination rect. rect[%s]" : u"Set polygon [%d] source rect. rect[%s]", n,
            process.FormatRect(rect.left, rect.top, rect.right, rect.bottom, 0));
        return 1;
    }
    case OPPOLYGON_GETPOS:
    case OPPOLYGON_GETSCALING: {
        const CDrawStatus3D* status = FindStateTarget(process, tag, n).status;
        const bool position = sub == OPPOLYGON_GETPOS;
        // Position and scale are both vectors, so the two getters differ only in the source chosen
        // here. The value is a copy, and storing it cannot alter the polygon.
        const vec3 value = position ? status->GetPosition() : status->GetScale();
        process.StoreVector3(value.x, value.y, value.z);
        process.TraceCommand(tag,
                             position ? u"Get polygon [%d] position. pos(%s)" : u"Get polygon [%d] scaling. scale(%s)",
                             n, process.FormatVector3(value.x, value.y, value.z, 0));
        return 1;
    }
    case OPPOLYGON_GETALPHA: {
        const std::uint32_t colour = FindStateTarget(process, tag, n).status->GetAlphaColor();
        // The colour is widened from unsigned, so 0xFF000000 reaches ir1 as 4278190080 and not as
        // a negative number.
        SetIr1(process, static_cast<std::int64_t>(colour));
        process.TraceCommand(tag, u"Get polygon [%d] alpha color. alpha[0x%08x]", n, colour);
        return 1;
    }
    case OPPOLYGON_GETANGLE: {
        const CDrawStatus3D* status = FindStateTarget(process, tag, n).status;
        const float yaw = status->GetYaw();
        const float pitch = status->GetPitch();
        const float roll = status->GetRoll();
        // Yaw, pitch and roll are stored in the same order in which OPPOLYGON_SETANGLEEX takes
        // them, so a script can read the angles and pass them back.
        process.StoreVector3(yaw, pitch, roll);
        process.TraceCommand(tag, u"Get polygon [%d] angle. yaw[%f] pitch[%f] roll[%f]", n, yaw, pitch, roll);
        return 1;
    }
    case OPPOLYGON_GETAXIS: {
        const float* q = FindStateTarget(process, tag, n).status->GetQuaternion();
        // acos is only defined on [-1, 1]; a rounding step past it is no turn.
        const double w = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(q[3])));
        // The fourth component is the cosine of half the turn, hence the doubling: 1 gives 0,
        // about 0.7071 gives pi/2, and 0 gives pi.
        const float angle = static_cast<float>(2.0 * std::acos(w));
        process.StoreVector3(q[0], q[1], q[2]);
        // Must follow the vector, because the reference for the angle comes after those for the
        // axis in the argument list.
        StoreFloat(process, angle);
        process.TraceCommand(tag, u"Get polygon [%d] axis. axis[%s] angle[%f]", n,
                             process.FormatVector3(q[0], q[1], q[2], 0), angle);
        return 1;
    }
    case OPPOLYGON_GETSIZE: {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        FindStateTarget(process, tag, n).base->GetSize(&width, &height);
        ScriptPoint size;
        size.x = static_cast<std::int32_t>(width);
        size.y = static_cast<std::int32_t>(height);
        // Both sides are returned packed into the single register ir1, so the script has to unpack
        // them, whereas the position and scale getters store separate values.
        SetIr1(process, CScriptProcess::PackPoint(size));
        process.TraceCommand(tag, u"Get polygon [%d] original size. size(%d,%d)", n, size.x, size.y);
        return 1;
    }
    case OPPOLYGON_GETTEXCOUNT: {
        const std::uint32_t count = FindMesh(process, tag, n).GetTextureCount();
        SetIr1(process, count);
        process.TraceCommand(tag, u"Get mesh polygon [%d] texture count. cnt[%d]", n, static_cast<std::int32_t>(count));
        return 1;
    }
    case OPPOLYGON_GETTEXNAME: {
        std::u16string name;
        // V selects the texture within the mesh. The name starts out empty, so sr1 is overwritten
        // in any case and never keeps text from an earlier command.
        FindMesh(process, tag, n).GetTextureName(static_cast<std::uint32_t>(v), &name);
        SetSr1(process, name);
        process.TraceCommand(tag, u"Get mesh polygon [%d] texture [%d] name. name[%s]", n, v, name.c_str());
        return 1;
    }
    default:
        return 1;
    }
}
