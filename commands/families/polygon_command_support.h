#pragma once
// What the polygon, texture and 3D effect families share: register access,
// the registry lookups that raise the polygon errors, role queries and the
// scene's polygon manager when no current one is set.

#include <cstdint>

#include "commands/process/scene_script_process.h"
#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "scene/drawables/drawable.h"
#include "scene/drawables/vec3.h"
#include "script/builtin/family_support.h"

class CPolygonBase;
class CPolygonManager;
class CViewCamera;

namespace polygon_commands {

inline constexpr std::uint32_t kPolygonExists = 0x8F000339;
inline constexpr std::uint32_t kPolygonMissing = 0x8F00033C;
inline constexpr std::uint32_t kInterfaceRefused = 0x8F000340;
inline constexpr std::uint32_t kRunnersDiffer = 0x8F000341;
inline constexpr std::uint32_t kTextureNotLoaded = 0x8F000334;
inline constexpr std::uint32_t kTextureNotMade = 0x8F000335;
inline constexpr std::uint32_t kMeshNotLoaded = 0x8F000337;
inline constexpr std::uint32_t kArraySetIndex = 0x8F000302;

// Operand registers, each read as its low 32 bits taken as signed.
std::int32_t ReadN(CSceneScriptProcess& process);
std::int32_t ReadV(CSceneScriptProcess& process);
double ReadFr8(CSceneScriptProcess& process);
double ReadFr7(CSceneScriptProcess& process);
std::u16string ReadSr8(CSceneScriptProcess& process);
std::u16string ReadSr7(CSceneScriptProcess& process);
void SetIr1(CSceneScriptProcess& process, std::int64_t value);
void SetFr1(CSceneScriptProcess& process, double value);
void SetSr1(CSceneScriptProcess& process, const std::u16string& value);

using builtin_support::TruthText;

// The polygon registered as n, or null.
IDrawable* FindRegisteredPolygon(CSceneScriptProcess& process, std::int32_t n, CPolygonManager** owner = nullptr);

// Raises kPolygonMissing (n) when n is not registered.
IDrawable& FindPolygonOrRaise(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n,
                              CPolygonManager** owner = nullptr);

// The part of the drawable that answers id; raises kInterfaceRefused when
// it answers none.
template <class T>
T* QueryRoleOrRaise(CSceneScriptProcess& process, std::uint16_t tag, IDrawable& drawable, std::uint32_t id) {
    void* part = nullptr;
    if (drawable.QueryInterface(id, &part) < 0 || part == nullptr) {
        process.RaiseCommandError(tag, kInterfaceRefused);
        // Every command code has a message, so the raise has thrown.
        throw smart_ptr_exception(1);
    }
    return static_cast<T*>(part);
}

template <class T> T* QueryRole(IDrawable* drawable, std::uint32_t id) {
    if (drawable == nullptr)
        return nullptr;
    void* part = nullptr;
    if (drawable->QueryInterface(id, &part) < 0)
        return nullptr;
    return static_cast<T*>(part);
}

// The current polygon manager, or the scene's own one when none is current
// (after a process reset).
CPolygonManager* PolygonManagerOrScene(CSceneScriptProcess& process);

// Checks a number is free before anything is made: 1 when it is; 0 below
// trace level 3 when it is taken; raises kPolygonExists (n) from level 3.
std::uint32_t CheckPolygonNumberFree(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t n);

// The screen size of the system context's device; (0, 0) without one.
void GetLogicalScreenSize(std::uint32_t* width, std::uint32_t* height);

} // namespace polygon_commands
