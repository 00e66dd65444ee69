#pragma once
// What the GUI command tests share on top of the layer harness: the command
// lines of the four GUI families, the registered objects and the event
// handler script that logs every event it gets.

#include <cstdint>
#include <string>

#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "scene/drawables/gui_object.h"
#include "tests/commands/support/event_scripts.h"
#include "tests/commands/support/layer_test_support.h"

namespace guitest {

using namespace layertest;

inline std::string GuiOp(std::uint8_t sub) {
    return Command(kFamilyGuiObject, sub);
}
inline std::string ControlOp(std::uint8_t sub) {
    return Command(kFamilyButtonSlider, sub);
}
inline std::string EditOp(std::uint8_t sub) {
    return Command(kFamilyLineEdit, sub);
}
inline std::string MenuOp(std::uint8_t sub) {
    return Command(kFamilyMenuBar, sub);
}
// ir8 = n, ir7 = v, then the command.
inline std::string On(std::int64_t n, std::int64_t v, const std::string& op) {
    return SetIr(8, n) + SetIr(7, v) + op;
}
// The set-up lines, then a main thread that sleeps on with the event
// handler that logs "EventProc: code[..] name[..] parameter[..]".
inline std::string WithEventProc(const std::string& setup) {
    return setup + commandtest::kEventProcMain + commandtest::kEventProcHandler;
}

class GuiHarness : public LayerHarness {
protected:
    CGuiObject* Object(std::int32_t number) {
        const auto& registry = Process().GetGuiObjectRegistry();
        const auto found = registry.find(number);
        return found == registry.end() ? nullptr : found->second.object;
    }
    template <class T> T* ObjectAs(std::int32_t number, std::uint32_t id) {
        CGuiObject* object = Object(number);
        void* role = nullptr;
        if (object == nullptr || FAILED(object->QueryInterface(id, &role)))
            return nullptr;
        return static_cast<T*>(role);
    }
    bool HasManager(std::int32_t number) {
        const auto& registry = Process().GetGuiObjectRegistry();
        const auto found = registry.find(number);
        return found != registry.end() && found->second.manager != nullptr;
    }
    // A GUI object manager shown as GUI layer n and made the current one.
    static std::string ManagerLines(std::int32_t n) {
        return SetIr(8, n) + GuiOp(OPGUIOBJECT_CREATEMANAGER) + SetIr(8, n) + Command(kFamilyLayer, 0x17);
    }
    void MoveMouse(std::int32_t x, std::int32_t y) {
        using namespace platform::window;
        SendMouse(WM_MOUSEMOVE, x, y);
        Step();
    }
    void Click(std::int32_t x, std::int32_t y) {
        using namespace platform::window;
        SendMouse(WM_MOUSEMOVE, x, y);
        Step();
        SendMouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Step();
        SendMouse(WM_LBUTTONUP, x, y);
        Step();
    }
};

} // namespace guitest
