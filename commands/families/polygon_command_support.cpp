// The shared routines of the polygon, texture and 3D effect families.
#include "commands/families/polygon_command_support.h"

#include "app/hub/system_context.h"
#include "graphics/device/direct3d_device.h"
#include "scene/polygons/polygon_manager.h"
#include "state/scene/game_scene_interface.h"

namespace polygon_commands {

namespace {

// Register indices: ir1 is 8, ir7 14, ir8 15; fr1 16, fr7 22, fr8 23; sr1
// 24, sr7 30, sr8 31.
constexpr std::uint8_t kIr1 = 8;
constexpr std::uint8_t kIr7 = 14;
constexpr std::uint8_t kIr8 = 15;

// Going through unsigned types drops the upper half before the sign is applied: 0x100000005 gives
// 5 and 0xFFFFFFFF gives -1.
std::int32_t Low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace

std::int32_t ReadN(CSceneScriptProcess& process) {
    return Low32(process.GetCurrentContext().Integer(kIr8));
}

std::int32_t ReadV(CSceneScriptProcess& process) {
    return Low32(process.GetCurrentContext().Integer(kIr7));
}

// Float and String count from 0 within their own bank, so fr8 is 7 here and not 23, while Integer
// takes the full register number.
double ReadFr8(CSceneScriptProcess& process) {
    return process.GetCurrentContext().Float(7);
}

double ReadFr7(CSceneScriptProcess& process) {
    return process.GetCurrentContext().Float(6);
}

std::u16string ReadSr8(CSceneScriptProcess& process) {
    return process.GetCurrentContext().String(7);
}

std::u16string ReadSr7(CSceneScriptProcess& process) {
    return process.GetCurrentContext().String(6);
}

// The whole 64-bit value is stored, though ReadN and ReadV take back only the low 32 bits of their
// registers.
void SetIr1(CSceneScriptProcess& process, std::int64_t value) {
    process.GetCurrentContext().Integer(kIr1) = value;
}

void SetFr1(CSceneScriptProcess& process, double value) {
    process.GetCurrentContext().Float(0) = value;
}

void SetSr1(CSceneScriptProcess& process, const std::u16string& value) {
    process.GetCurrentContext().String(0) = value;
}

// An entry that is being cleared counts as missing. On a null return owner is left untouched, so
// the caller must initialise its pointer first.
IDrawable* FindRegisteredPolygon(CSceneScriptProcess& process, std::int32_t n, CPolygonManager** owner) {
    const auto& registry = process.GetPolygonRegistry();
    const auto it = registry.find(n);
    if (it == registry.end() || it->second.clearing || it->second.object == nullptr)
        return nullptr;
    if (owner != nullptr)
        *owner = it->second.manager;
    return it->second.object;
}

// Returns a reference, so callers need no null test: a number that is not registered leaves by
// exception before the return.
IDrawable& FindPolygonOrRaise(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n,
                              CPolygonManager** owner) {
    IDrawable* polygon = FindRegisteredPolygon(process, n, owner);
    if (polygon == nullptr) {
        process.RaiseCommandError(tag, kPolygonMissing, n);
        // Every command code has a message, so the raise has thrown.
        throw smart_ptr_exception(1);
    }
    return *polygon;
}

CPolygonManager* PolygonManagerOrScene(CSceneScriptProcess& process) {
    return process.CurrentPolygonManager();
}

// Callers keep the 0 as their result, skip the creation and store it in ir1, so a script at a low
// trace level sees a refused number only there.
std::uint32_t CheckPolygonNumberFree(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n) {
    if (!process.IsPolygonRegistered(n))
        return 1;
    if (process.GetTraceLevel() >= 3)
        process.RaiseCommandError(tag, kPolygonExists, n);
    return 0;
}

// Both sides are zeroed first, so the caller has defined values even when there is no context or
// device.
void GetLogicalScreenSize(std::uint32_t* width, std::uint32_t* height) {
    *width = 0;
    *height = 0;
    CSystemContext* context = GetSystemContext();
    if (context == nullptr || context->m_graphicsDevice.IsEmpty())
        return;
    context->m_graphicsDevice.Deref()->GetScreenSize(width, height);
}

} // namespace polygon_commands
