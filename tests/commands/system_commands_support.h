#pragma once
// What the system and status command tests share: a scene run with the
// typed value map in the hub, a capture family that records the result
// registers after each command, references to heap values pushed for the
// commands that store through them, and the window thread's side of the
// script message box.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/hub/message_box_exchange.h"
#include "app/hub/typed_value_map.h"
#include "app/window/main_window_handler.h"
#include "commands/opcodes/family_b0_opcodes.h"
#include "commands/opcodes/family_b1_opcodes.h"
#include "script/vm/script_heap.h"
#include "script/vm/script_thread.h"
#include "script/vm/variable.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/test_family.h"
#include "tests/gui/cursor/cursor_test_support.h"

namespace systemtest {

// Results seen by the capture family, one per capture.
struct SeenResult {
    std::int64_t ir1 = 0;
    double fr1 = 0;
    std::u16string sr1;
};

// ".byte 0xB6, 0x10" records the result registers; ".byte 0xB6, 0x11"
// pushes a reference to a new heap integer 0 (kept in slots), 0x12 one to a
// new heap string "unchanged".
inline constexpr const char* kCapture = "  .byte 0xB6, 0x10\n";
inline constexpr const char* kPushIntRef = "  .byte 0xB6, 0x11\n";
inline constexpr const char* kPushStrRef = "  .byte 0xB6, 0x12\n";
inline constexpr const char* kPushIntArrayRef = "  .byte 0xB6, 0x13\n";
inline constexpr const char* kPushStrArrayRef = "  .byte 0xB6, 0x14\n";

// Script lines.
inline std::string Str(const std::string& reg, const std::string& text) {
    return "  OP_MOV_SRCVAR " + reg + ", \"" + text + "\"\n";
}
inline std::string Int(const std::string& reg, std::int64_t value) {
    return "  OP_MOV_SRCVAR " + reg + ", " + std::to_string(value) + "\n";
}
inline std::string Op(const std::string& name) {
    return "  " + name + "\n";
}
inline std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The window thread's side of the message box, over the hub's typed value
// map, run by a window handler of its own.
class MapHost : public cursortest::CursorHost {
public:
    explicit MapHost(CTypedValueMap& map) : m_map(map) {}
    bool GetMapString(std::int32_t key, std::u16string* value) override {
        return m_map.GetString(static_cast<std::uint32_t>(key), value);
    }
    bool GetMapInt64(std::int32_t key, std::int64_t* value) override {
        return m_map.GetInt64(static_cast<std::uint32_t>(key), value);
    }
    void SetMapInt32(std::int32_t key, std::int32_t value) override {
        m_map.SetInt32(static_cast<std::uint32_t>(key), value);
    }
    void RemoveMapKey(std::int32_t key) override { m_map.RemoveById(static_cast<std::uint32_t>(key)); }
    bool TakeMapInt64(std::int32_t key, std::int64_t* value) override {
        return m_map.TakeInt64(static_cast<std::uint32_t>(key), value);
    }
    void RunMessageBoxCallback(std::int64_t callback) override { FireMessageBoxNotifier(callback); }

private:
    CTypedValueMap& m_map;
};

class SystemHarness : public commandtest::CommandHarness {
protected:
    void SetUp() override {
        commandtest::CommandHarness::SetUp();
        m_seen.clear();
        m_slots.clear();
        m_titles.clear();
        m_onStep = nullptr;
        m_family = std::make_unique<commandtest::ScopedTestFamily>(
            [this](CSceneScriptProcess& p, std::int32_t*, std::uint8_t sub) { TestFamily(p, sub); });
    }
    void TearDown() override {
        m_family.reset();
        commandtest::CommandHarness::TearDown();
    }

    // Starts the scene on the body (OP_END added) and runs one frame.
    // beforeStep runs once the scene is built.
    void Run(const std::string& body, const commandtest::HarnessOptions& options = {},
             const std::function<void()>& beforeStep = nullptr) {
        StartScene(body + "  OP_END\n", options);
        m_hub->m_typedValueMap.Reset(new CTypedValueMap());
        InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
        if (beforeStep)
            beforeStep();
        Step();
    }

    // The window messages posted so far.
    std::vector<std::uint32_t> PostedMessages() {
        Pump();
        std::vector<std::uint32_t> out;
        for (const auto& m : m_posted)
            out.push_back(m.message);
        return out;
    }

    // Serves every posted message-box request as the window thread would.
    int ServeMessageBoxes() {
        Pump();
        int served = 0;
        MapHost host(*m_hub->m_typedValueMap.Deref());
        CMainWindowHandler handler(host);
        for (const auto& m : m_posted)
            if (m.message == static_cast<std::uint32_t>(EngineWindowMessage::ShowScriptMessageBox) &&
                handler.ShowScriptMessageBox(m.wParam, static_cast<std::uint32_t>(m.lParam)))
                ++served;
        m_posted.clear();
        return served;
    }

    variable* Slot(std::size_t i) { return Process().GetHeap().GetValue(m_slots.at(i)); }

    std::vector<SeenResult> m_seen;
    std::vector<std::int32_t> m_slots;
    // The number of the thread that ran ".byte 0xB6, 0x15".
    std::uint32_t m_mainThread = 0;
    // The window's caption at each ".byte 0xB6, 0x16".
    std::vector<std::u16string> m_titles;
    // Run by ".byte 0xB6, 0x17".
    std::function<void()> m_onStep;

private:
    void PushReference(CSceneScriptProcess& p, const variable& initial, VariableType type) {
        CScriptHeap& heap = p.GetHeap();
        std::int32_t slot = -1;
        ASSERT_TRUE(heap.Allocate(nullptr, &slot, initial));
        m_slots.push_back(slot);
        smart_ptr<variable> ref(new variable(VariableType_Reference, &heap));
        heap.AddRef(slot);
        ref->SetReference(slot);
        ref->SetSubType(type);
        p.PushValue(ref);
    }

    void PushArray(CSceneScriptProcess& p, VariableType element) {
        CScriptHeap& heap = p.GetHeap();
        variable array(VariableType_Array, &heap);
        array.ResizeArray(0, element);
        PushReference(p, array, VariableType_Array);
    }

    void TestFamily(CSceneScriptProcess& p, std::uint8_t sub) {
        switch (sub) {
        case 0x10:
            m_seen.push_back(SeenResult{CommandIr(p, 1), CommandFr(p, 1), CommandSr(p, 1)});
            break;
        case 0x11:
            PushReference(p, variable(std::int64_t{0}), VariableType_Integer);
            break;
        case 0x12:
            PushReference(p, variable(u"unchanged"), VariableType_String);
            break;
        case 0x13:
            PushArray(p, VariableType_Integer);
            break;
        case 0x14:
            PushArray(p, VariableType_String);
            break;
        case 0x15:
            m_mainThread = p.GetCurrentThread()->GetNumber();
            break;
        case 0x16:
            m_titles.push_back(platform::window::headless::Window().title);
            break;
        case 0x17:
            if (m_onStep)
                m_onStep();
            break;
        default:
            break;
        }
    }

    std::unique_ptr<commandtest::ScopedTestFamily> m_family;
};

} // namespace systemtest
