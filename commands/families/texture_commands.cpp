// The texture family (0xB7): a polygon's render state (blend mode, filter,
// shaders, colour filters), its own vertex and index data, the draw-as-sprite
// flag and the focus blur.
#include <string>
#include <vector>

#include "commands/families/polygon_command_support.h"
#include "commands/families/polygon_families.h"
#include "commands/opcodes/family_b7_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/command_conventions.h"
#include "graphics/resources/color_filter.h"
#include "graphics/resources/render_state.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/vertex_buffer.h"
#include "scene/drawables/interface_id.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"
#include "scene/polygons/polygon_parts.h"
#include "scene/polygons/polygon_render_settings.h"
#include "script/vm/array_helpers/array_helpers.h"

using namespace polygon_commands;

namespace {

// Colour filters 1-10 of the scripts are the shader ids 33-42.
constexpr std::int32_t kFirstColorFilter = 1;
// Inclusive upper end. ColorFilter treats a number outside 1 to 10 as a request to remove the
// filter, not as an error.
constexpr std::int32_t kLastColorFilter = 10;
// One below the first shader id, because script filters count from 1: filter 3 becomes 32 + 3 =
// 35.
constexpr std::uint32_t kColorFilterIdBase = 32;

// Finds the drawable by its number, then asks it for the texture polygon role. Both steps get the
// command's tag for their error, so callers use the reference without a check of their own.
CPolygonItem& FindItem(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    return *QueryRoleOrRaise<CPolygonItem>(process, tag, polygon, InterfaceId::TexturePolygon);
}

// Asks for the render state role instead of CPolygonItem, so the mode, filter, shader and colour
// filter commands need nothing else from the drawable.
IPolygonRenderState& FindRenderPart(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    IDrawable& polygon = FindPolygonOrRaise(process, tag, n);
    return *QueryRoleOrRaise<IPolygonRenderState>(process, tag, polygon, InterfaceId::PolygonRenderState);
}

// Scripts hold colours as signed integers; the cast keeps the bit pattern, so -1 becomes
// 0xFFFFFFFF.
std::uint32_t PopColour(CSceneScriptProcess& process) {
    std::int32_t colour = 0;
    process.PopInteger(colour);
    return static_cast<std::uint32_t>(colour);
}

// Fills in x, y and z only. The other fields keep the zeros the callers initialise them with until
// they set them.
void PopPosition(CSceneScriptProcess& process, PolygonVertex& out) {
    process.PopVector3(out.x, out.y, out.z);
}

// The heap slot a popped reference names; a value that is no reference
// raises the script value error.
std::int32_t PopReferenceSlot(CSceneScriptProcess& process) {
    smart_ptr<variable> value;
    process.PopArgument(value);
    return value.Deref()->GetReference();
}

// Takes one reference off the stack per call and writes to the variable behind it, so the order of
// calls must match the order in which the script supplies its references.
void StoreThroughPopped(CSceneScriptProcess& process, double value) {
    smart_ptr<variable> reference;
    process.PopArgument(reference);
    reference.Deref()->SetFloat(value);
}

// Integer counterpart of StoreThroughPopped, so that a colour reaches the script as an integer and
// not as a float.
void StoreIntegerThroughPopped(CSceneScriptProcess& process, std::int64_t value) {
    smart_ptr<variable> reference;
    process.PopArgument(reference);
    reference.Deref()->SetInteger(value);
}

// Serves three forms of one command. The plain form pops two positions, the factor, the texel
// rectangle and the mode. The EX form adds a normal after the positions; the FULL form adds that
// normal and a colour directly after each position. The pops must keep this order, since each one
// takes whatever is next on the stack.
std::uint32_t Rectangle(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    PolygonVertex a{};
    PolygonVertex b{};
    // The plain form pops no normal and uses this one, which points along negative z.
    vec3 normal(0.0f, 0.0f, -1.0f);
    bool colours = false;
    PopPosition(process, a);
    if (sub == OPTEXTURE_SETVERTEXRECTFULL) {
        a.colour = PopColour(process);
        colours = true;
    }
    PopPosition(process, b);
    if (sub == OPTEXTURE_SETVERTEXRECTFULL)
        b.colour = PopColour(process);
    // True for both the EX and the FULL form, which replace the default normal.
    if (sub != OPTEXTURE_SETVERTEXRECT)
        normal = PopCommandVector<vec3>(process);
    float factor = 0.0f;
    process.PopFloat(factor);
    ScriptRect texels;
    process.PopRect(texels);
    std::int32_t mode = 0;
    process.PopInteger(mode);
    // Looked up only after the last pop, so all operands are off the stack by the time an unknown
    // polygon number raises.
    CPolygonItem& item = FindItem(process, tag, n);
    // Forms without their own colours give both corners the item's current alpha colour, which is
    // why this has to wait for the lookup.
    if (!colours) {
        a.colour = item.GetAlphaColor();
        b.colour = item.GetAlphaColor();
    }
    // The two vertices are opposite corners: a takes left and top, b takes right and bottom. A
    // texel rectangle of 0, 0, 64, 32 gives a the pair (0, 0) and b the pair (64, 32).
    a.u = texels.left;
    a.v = texels.top;
    b.u = texels.right;
    b.v = texels.bottom;
    const std::uint32_t result = item.SetRectangle(&a, &b, &normal, factor, static_cast<std::uint32_t>(mode));
    // IR1 is reduced to 1 or 0, whatever non-zero value the item returned.
    SetIr1(process, result != 0 ? 1 : 0);
    process.TraceCommand(tag, u"Set polygon [%d] rectangle. pos[(%s)-(%s)] tex[%s]", n,
                         process.FormatVector3(a.x, a.y, a.z, 0), process.FormatVector3(b.x, b.y, b.z, 1),
                         process.FormatRect(texels.left, texels.top, texels.right, texels.bottom, 2));
    return 1;
}

// Pops the position, then the texel point and, for the CLR form only, the colour. The item is
// looked up after these pops, and v selects the vertex.
std::uint32_t SetVertexCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n,
                               std::int32_t v) {
    PolygonVertex vertex{};
    PopPosition(process, vertex);
    ScriptPoint texel;
    process.PopPointRecord(texel);
    const bool withColour = sub == OPTEXTURE_SETVERTEXCLR;
    if (withColour)
        vertex.colour = PopColour(process);
    vertex.u = texel.x;
    vertex.v = texel.y;
    // The last argument tells the item whether the colour field counts. Without it, the zero left
    // in vertex.colour could not be told from a colour of 0 the script really asked for.
    const std::uint32_t result = FindItem(process, tag, n).SetVertex(v, &vertex, withColour ? 1 : 0);
    SetIr1(process, result != 0 ? 1 : 0);
    process.TraceCommand(tag, u"Set polygon [%d] vertex [%d]. pos(%s) tex(%d,%d)", n, v,
                         process.FormatVector3(vertex.x, vertex.y, vertex.z, 0), texel.x, texel.y);
    return 1;
}

// Takes nothing from the stack: the file name comes through ReadSr8 and the entry point through
// ReadSr7. Both shader kinds share the path and differ only in the load function and the trace
// text.
std::uint32_t ShaderCommand(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n) {
    const std::u16string file = ReadSr8(process);
    const std::u16string entry = ReadSr7(process);
    IPolygonRenderState& part = FindRenderPart(process, tag, n);
    const bool vertex = sub == OPTEXTURE_SETVERTEXSHADER;
    // The loader refuses a file outside the game's folders and packs.
    const std::uint32_t result = vertex ? LoadPolygonVertexShader(&part, file.c_str(), entry.c_str())
                                        : LoadPolygonPixelShader(&part, file.c_str(), entry.c_str());
    SetIr1(process, result != 0 ? 1 : 0);
    process.TraceCommand(tag, vertex ? u"Set vertex shader [%d]. file[%s]" : u"Set pixel shader [%d]. file[%s]", n,
                         file.c_str());
    return 1;
}

std::uint32_t ColorFilter(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    // Popped before the filter number is examined, so the stack is left the same whether a filter
    // is set or removed.
    const std::uint32_t colour = PopColour(process);
    IPolygonRenderState& part = FindRenderPart(process, tag, n);
    CRenderState* state = part.GetRenderState();
    // Stays 0 when the part has no render state, so the script learns from IR1 that nothing was
    // changed.
    std::uint32_t result = 0;
    if (state != nullptr) {
        // Filter 5 loads shader id 32 + 5 = 37 with the popped colour, and IR1 reports whether
        // that worked. Filter 0 or 11 clears the pixel shader instead and always counts as
        // success.
        if (v >= kFirstColorFilter && v <= kLastColorFilter) {
            result = LoadColorFilterShader(kColorFilterIdBase + static_cast<std::uint32_t>(v), *state, colour) ? 1 : 0;
        } else {
            state->SetPixelShader(nullptr, nullptr);
            result = 1;
        }
    }
    SetIr1(process, result);
    process.TraceCommand(tag, u"Set color filter [%d] on pixel shader. filter[%d] color[0x%08x]", n, v, colour);
    return 1;
}

// n is the destination and v the source. Both are looked up before anything is copied, so a
// missing source raises while the destination is still unchanged.
std::uint32_t CopyStatus(CSceneScriptProcess& process, std::uint8_t sub, std::uint16_t tag, std::int32_t n,
                         std::int32_t v) {
    CPolygonItem& destination = FindItem(process, tag, n);
    CPolygonItem& source = FindItem(process, tag, v);
    const bool render = sub == OPTEXTURE_COPYRENDERSTATUS;
    // With the same polygon on both sides there is nothing to copy, and the item is not marked
    // dirty either. The command is still traced.
    if (&destination != &source) {
        CTextureBase* to = destination.GetTexture();
        CTextureBase* from = source.GetTexture();
        // The render form assigns the texture's render state and leaves the geometry alone. The
        // vertex form assigns the whole vertex buffer object, and it alone marks the destination
        // dirty.
        if (render) {
            to->GetRenderState() = from->GetRenderState();
        } else {
            to->GetVertexBuffer() = from->GetVertexBuffer();
            destination.MarkDirty(3);
        }
    }
    process.TraceCommand(
        tag, render ? u"Copy rendering status. dest[%d] src[%d]" : u"Copy vertex status. dest[%d] src[%d]", n, v);
    return 1;
}

// Writes to the script's variables only when GetVertex reports the vertex as present; otherwise
// they keep their values. The command leaves IR1 alone, so the script gets no success flag.
std::uint32_t ReadVertex(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    PolygonVertex vertex{};
    const bool exists = FindItem(process, tag, n).GetVertex(v, &vertex) != 0;
    if (exists) {
        process.StoreVector3(vertex.x, vertex.y, vertex.z);
        // Each of these calls consumes the next reference: first u, then v, then the colour.
        StoreThroughPopped(process, vertex.u);
        StoreThroughPopped(process, vertex.v);
        StoreIntegerThroughPopped(process, static_cast<std::int64_t>(vertex.colour));
    }
    process.TraceCommand(tag, u"Get polygon [%d] vertex[%d]. pos(%s) tex(%d,%d)", n, v,
                         process.FormatVector3(vertex.x, vertex.y, vertex.z, 0), vertex.u, vertex.v);
    return 1;
}

// Works like ReadVertex: the script's vector is written only if GetVertexNormal returns non-zero,
// and IR1 is not touched.
std::uint32_t ReadNormal(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n, std::int32_t v) {
    vec3 normal(0.0f, 0.0f, 0.0f);
    if (FindItem(process, tag, n).GetVertexNormal(v, &normal) != 0)
        process.StoreVector3(normal.x, normal.y, normal.z);
    process.TraceCommand(tag, u"Get polygon [%d] vertex[%d]. normal(%s)", n, v,
                         process.FormatVector3(normal.x, normal.y, normal.z, 0));
    return 1;
}

// Replaces the polygon's indices with a script array given by reference. The polygon is looked up
// even if the reference names no array, so an unknown number raises in both cases; otherwise IR1
// is 0 and the indices stay as they were.
std::uint32_t SetIndexArray(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    const std::int32_t slot = PopReferenceSlot(process);
    std::vector<std::int32_t> list;
    // The sign test must come first, since the cast would turn slot -1 into 4294967295.
    const bool isArray = slot >= 0 && process.GetIntegerArray(list, static_cast<std::uint32_t>(slot));
    CPolygonItem& item = FindItem(process, tag, n);
    if (isArray) {
        // Converts element by element without a range check, so a script value of -1 is passed on
        // as 0xFFFFFFFF.
        const std::vector<std::uint32_t> values(list.begin(), list.end());
        item.SetIndexArray(&values);
    }
    SetIr1(process, isArray ? 1 : 0);
    process.TraceCommand(tag, u"Set polgyon [%d] index value.", n);
    return 1;
}

// Copies the polygon's indices into the script array behind the popped reference. A polygon
// without indices leaves that array untouched and sets IR1 to 0.
std::uint32_t GetIndexArray(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    const std::int32_t slot = PopReferenceSlot(process);
    std::vector<std::uint32_t> values;
    FindItem(process, tag, n).GetIndexArray(&values);
    if (!values.empty()) {
        const std::vector<std::int32_t> list(values.begin(), values.end());
        // The slot is tested only when there is something to store, so a reference to no array
        // goes unreported for an empty index list. A failed store raises with the slot number, and
        // the raise's result becomes that of the command.
        if (slot < 0 || !SetArrayFromIntegers(process.GetHeap(), static_cast<std::uint32_t>(slot), list))
            return process.RaiseCommandError(tag, kArraySetIndex, slot);
    }
    SetIr1(process, values.empty() ? 0 : 1);
    process.TraceCommand(tag, u"Get polgyon [%d] index.", n);
    return 1;
}

} // namespace

// Entry point of the family. It fetches the operation byte, reads n and v for every operation
// alike, and lets the chosen case pop its further operands. n selects the polygon; v is a vertex
// or index number, a count, a mode, a switch or a second polygon, depending on the case.
std::uint32_t ExecuteTextureCommand(CSceneScriptProcess& process, std::int32_t* continueFlag) {
    static_cast<void>(continueFlag);
    const std::uint8_t sub = process.GetCurrentContext().FetchByte();
    const std::int32_t n = ReadN(process);
    const std::int32_t v = ReadV(process);
    // The family goes in the high byte and the operation in the low byte: family 0xB7 with
    // operation 0x12 gives 0xB712. Traces and raised errors carry this value.
    const std::uint16_t tag = static_cast<std::uint16_t>((kFamilyTexture << 8) | sub);
    switch (sub) {
    case OPTEXTURE_ISDRAWSPRITE: {
        const bool sprite = FindItem(process, tag, n).IsDrawSprite() != 0;
        SetIr1(process, sprite ? 1 : 0);
        process.TraceCommand(tag, u"Is draw sprite [%d] ? %s", n, TruthText(sprite));
        return 1;
    }
    case OPTEXTURE_SETDRAWSPRITE:
        // Any non-zero v, negative ones included, switches the flag on; the item only sees 1 or 0.
        FindItem(process, tag, n).SetDrawSprite(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set draw sprite [%d]. Draw sprite ? %s", n, TruthText(v != 0));
        return 1;
    case OPTEXTURE_SETRENDERMODE: {
        // v is passed on unchecked, and IR1 reports whether SetPolygonRenderMode returned
        // non-zero.
        const std::uint32_t result = SetPolygonRenderMode(&FindRenderPart(process, tag, n), v);
        SetIr1(process, result != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set render mode [%d]. mode[%d]", n, v);
        return 1;
    }
    case OPTEXTURE_SETRENDERFILTER: {
        const std::uint32_t result = SetPolygonRenderFilter(&FindRenderPart(process, tag, n), v != 0 ? 1 : 0);
        SetIr1(process, result != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set render filter [%d] ? %s", n, TruthText(v != 0));
        return 1;
    }
    case OPTEXTURE_SETVERTEXSHADER:
    case OPTEXTURE_SETPIXELSHADER:
        return ShaderCommand(process, sub, tag, n);
    case OPTEXTURE_SETCOLORSHADER:
        return ColorFilter(process, tag, n, v);
    case OPTEXTURE_COPYRENDERSTATUS:
    case OPTEXTURE_COPYVERTEXSTATUS:
        return CopyStatus(process, sub, tag, n, v);
    case OPTEXTURE_SETENABLEINDEX:
        FindItem(process, tag, n).GetTexture()->GetVertexBuffer().SetIndexListEnabled(v != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set enable index buffer [%d]. Is enable index buffer ? %s", n, TruthText(v != 0));
        return 1;
    case OPTEXTURE_SETVERTEXCOUNT: {
        CPolygonItem& item = FindItem(process, tag, n);
        // Zero and negative counts are ignored without an error. Without the test, the cast would
        // turn -1 into a request for 4294967295 vertices. The trace shows the count as given, even
        // when it was not applied.
        if (v > 0)
            item.SetVertexCount(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set polygon [%d] vertex count. count[%d]", n, v);
        return 1;
    }
    case OPTEXTURE_SETINDEXCOUNT: {
        CPolygonItem& item = FindItem(process, tag, n);
        // Same guard as for the vertex count: only a positive value reaches the unsigned
        // parameter.
        if (v > 0)
            item.SetIndexCount(static_cast<std::uint32_t>(v));
        process.TraceCommand(tag, u"Set polygon [%d] index count. count[%d]", n, v);
        return 1;
    }
    case OPTEXTURE_SETVERTEX:
    case OPTEXTURE_SETVERTEXCLR:
        return SetVertexCommand(process, sub, tag, n, v);
    case OPTEXTURE_SETVERTEXNORMAL: {
        vec3 normal;
        normal = PopCommandVector<vec3>(process);
        const std::uint32_t result = FindItem(process, tag, n).SetVertexNormal(v, &normal);
        SetIr1(process, result != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set polgyon [%d] vertex [%d]. normal(%s)", n, v,
                             process.FormatVector3(normal.x, normal.y, normal.z, 0));
        return 1;
    }
    case OPTEXTURE_SETINDEXNUM: {
        std::int32_t value = 0;
        process.PopInteger(value);
        // Kept as given; drawing bounds every index by the vertex count.
        const std::uint32_t result = FindItem(process, tag, n).SetIndex(v, static_cast<std::uint32_t>(value));
        SetIr1(process, result != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set polygon [%d] index [%d]. index[%d]", n, v, value);
        return 1;
    }
    case OPTEXTURE_SETINDEXARRAY:
        return SetIndexArray(process, tag, n);
    case OPTEXTURE_SETVERTEXALPHA: {
        std::int32_t count = 0;
        // The count lies on top of the colour, so it has to be popped first.
        process.PopInteger(count);
        const std::uint32_t colour = PopColour(process);
        const std::uint32_t result = FindItem(process, tag, n).SetVertexColor(v, count, colour);
        SetIr1(process, result != 0 ? 1 : 0);
        process.TraceCommand(tag, u"Set polygon [%d] alpha. alpha[0x%08x] num[%d] cnt[%d]", n, colour, v, count);
        return 1;
    }
    case OPTEXTURE_SETVERTEXRECT:
    case OPTEXTURE_SETVERTEXRECTEX:
    case OPTEXTURE_SETVERTEXRECTFULL:
        return Rectangle(process, sub, tag, n);
    case OPTEXTURE_GETVERTEXCOUNT:
    case OPTEXTURE_GETINDEXCOUNT: {
        // Both queries read the texture's vertex buffer directly, and IR1 receives the count
        // itself instead of a 1 or 0 flag.
        CVertexBuffer& data = FindItem(process, tag, n).GetTexture()->GetVertexBuffer();
        const bool vertices = sub == OPTEXTURE_GETVERTEXCOUNT;
        const std::int64_t count = static_cast<std::int64_t>(vertices ? data.GetVertexCount() : data.GetIndexCount());
        SetIr1(process, count);
        process.TraceCommand(
            tag, vertices ? u"Set polygon [%d] vertex count. count[%d]" : u"Set polygon [%d] index count. count[%d]", n,
            static_cast<std::int32_t>(count));
        return 1;
    }
    case OPTEXTURE_GETVERTEX:
        return ReadVertex(process, tag, n, v);
    case OPTEXTURE_GETVERTEXNORMAL:
        return ReadNormal(process, tag, n, v);
    case OPTEXTURE_GETINDEXNUM: {
        // Preset because GetIndex's result is not looked at: if it writes nothing, the script
        // reads 0, the same as for a stored index of 0.
        std::uint32_t entry = 0;
        FindItem(process, tag, n).GetIndex(v, &entry);
        // The cast to a signed value mirrors the one made when an index is set, so an index stored
        // as -1 is read back as -1 and not as 4294967295.
        SetIr1(process, static_cast<std::int32_t>(entry));
        process.TraceCommand(tag, u"Get polygon [%d] index[%d]. index[%d]", n, v, static_cast<std::int32_t>(entry));
        return 1;
    }
    case OPTEXTURE_GETINDEXARRAY:
        return GetIndexArray(process, tag, n);
    case OPTEXTURE_MODIFYVERTEX:
        FindItem(process, tag, n).Refresh();
        process.TraceCommand(tag, u"Modify polygon [%d] vertex.", n);
        return 1;
    case OPTEXTURE_SETMANUALFOCUSMODE:
        FindItem(process, tag, n).SetManualFocusBlur(v);
        process.TraceCommand(tag, u"Set polygon [%d] manual focus blur. level[%d]", n, v);
        return 1;
    case OPTEXTURE_SETAUTOFOCUSMODE: {
        float levelDistance = 0.0f;
        float distance = 0.0f;
        // The level distance is popped before the distance; both are floats, so swapping the two
        // pops would go unnoticed by the types. The highest level is not popped but comes in v.
        process.PopFloat(levelDistance);
        process.PopFloat(distance);
        CPolygonItem& item = FindItem(process, tag, n);
        item.SetAutoFocusBlur(v, levelDistance, distance, PolygonManagerOrScene(process));
        process.TraceCommand(tag, u"Set polygon [%d] auto focus blur. maxlevel[%d] leveldistance[%g] distance[%g]", n,
                             v, levelDistance, distance);
        return 1;
    }
    case OPTEXTURE_RESETFOCUSMODE:
        FindItem(process, tag, n).ResetFocusBlur();
        process.TraceCommand(tag, u"Reset polygon [%d] focus blur.", n);
        return 1;
    default:
        // An unknown operation is only traced and the command still returns 1. n and v have been
        // read by then, but no operand has been popped.
        process.TracePrintf(4, u"OPTEXTURE_UNKNOWN", u"0x%02x is not texture operand code.",
                            static_cast<std::uint32_t>(sub));
        return 1;
    }
}
