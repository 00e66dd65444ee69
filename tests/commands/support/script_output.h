#pragma once
// Small pieces for scripts that report what commands left behind: lines that
// write ir1 or sr1 to the run log as a debug message, the texts of those
// messages in order, and references to heap values that a test family
// pushes so a command can store through them.

#include <cstdint>
#include <string>
#include <vector>

#include "script/vm/script_heap.h"
#include "script/vm/variable.h"
#include "tests/commands/support/command_harness.h"

namespace commandtest {

inline constexpr const char* kPrintIr1 = "  OPSUBCODE_STRVAL ir1, sr8\n  OPDEBUG_DEBUGMSG\n";
inline constexpr const char* kPrintSr1 = "  OP_MOV_REG sr8, sr1\n  OPDEBUG_DEBUGMSG\n";

// The texts of the run log's debug messages, in order.
inline std::vector<std::u16string> DebugMessages(const std::vector<std::u16string>& lines) {
    std::vector<std::u16string> out;
    const std::u16string marker = u"OPDEBUG_DEBUGMSG: ";
    for (const std::u16string& line : lines) {
        const std::size_t at = line.find(marker);
        if (at != std::u16string::npos)
            out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

// Pushes one reference per value onto the current thread's stack, the last
// value first, so the first value's reference is popped first. Answers the
// heap slots in the values' order.
inline std::vector<std::int32_t> PushHeapReferences(CSceneScriptProcess& process, const std::vector<variable>& values) {
    CScriptHeap& heap = process.GetHeap();
    std::vector<std::int32_t> slots(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i)
        heap.Allocate(nullptr, &slots[i], values[i]);
    for (std::size_t i = values.size(); i-- > 0;) {
        smart_ptr<variable> ref(new variable(VariableType_Reference, &heap));
        heap.AddRef(slots[i]);
        ref->SetReference(slots[i]);
        ref->SetSubType(values[i].GetType());
        process.PushValue(ref);
    }
    return slots;
}

} // namespace commandtest
