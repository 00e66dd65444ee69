#pragma once
// The GUI command families: GUI objects and the focus (0xB9), buttons and
// sliders (0xC5), line editors (0xC6) and menu bars (0xC7), with what they
// share: finding a registered GUI object and one of its roles, key codes,
// pictures and event bindings.

#include <cstdint>
#include <string>

#include "commands/process/command_conventions.h"
#include "commands/process/scene_script_process.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"

class CImage;
class CScaledMouse;
class CVirtualKeyboard;
class IEffectCallback;

std::uint32_t ExecuteGuiObjectCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
std::uint32_t ExecuteButtonSliderCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
std::uint32_t ExecuteLineEditCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
std::uint32_t ExecuteMenuBarCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// The script events the controls raise.
inline constexpr std::uint64_t kGuiGroupActionEvent = 6170;
inline constexpr std::uint64_t kGuiPushEvent = 6424;
inline constexpr std::uint64_t kGuiStepOnEvent = 6426;
inline constexpr std::uint64_t kGuiStepOffEvent = 6427;
inline constexpr std::uint64_t kGuiSliderMoveEvent = 6677;
inline constexpr std::uint64_t kGuiHoldStartEvent = 6682;
inline constexpr std::uint64_t kGuiHoldEndEvent = 6683;

// k % 256 with the sign of k; 0 means the control gets no key device.
inline std::int32_t ReduceKeyCode(std::int32_t key) {
    return key % 256;
}

// The input sources of new controls: the mouse the scene's cursor follows
// and the hub's virtual keyboard.
CScaledMouse* GuiMouse();
CVirtualKeyboard* GuiKeyboard();

// The registry entry of object n, raising 0x8F00033F without it.
const GuiObjectRegistryEntry* FindGuiObjectRecord(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number);
// The registered object n; 0x8F00033F with n when it is not registered
// (null only if the raise returns).
CGuiObject* FindGuiObject(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number);
// A role of the registered object n (InterfaceId); 0x8F000340 without it.
void* FindGuiObjectRole(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number, std::uint32_t id);
template <class T>
T* FindGuiObjectAs(CSceneScriptProcess& process, std::uint16_t tag, std::int32_t number, std::uint32_t id) {
    return static_cast<T*>(FindGuiObjectRole(process, tag, number, id));
}

// An event callback of the current thread: queued when toQueue, else sent
// to that thread.
smart_ptr<IEffectCallback> MakeGuiEventCallback(CSceneScriptProcess& process, std::uint64_t code,
                                                const std::u16string& name, std::uint64_t parameter, bool toQueue);
