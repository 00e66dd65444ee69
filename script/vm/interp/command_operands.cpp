// The operand index over the per-family tables.

#include "script/vm/interp/command_operands.h"

// Collects pointers to the rows, not copies, so the extra tables must outlive the index. Machine
// rows go in first and the extra ones after them, an order that Find depends on.
CommandOperandIndex::CommandOperandIndex(const CommandOperandRows* extra, std::size_t count) {
    for (std::size_t i = 0; i < kMachineOperandTableCount; ++i)
        for (std::size_t r = 0; r < kMachineOperandTables[i].count; ++r)
            m_rows.push_back(&kMachineOperandTables[i].rows[r]);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t r = 0; r < extra[i].count; ++r)
            m_rows.push_back(&extra[i].rows[r]);
}

const CommandOperands* CommandOperandIndex::Find(std::uint8_t family, std::uint8_t operation) const {
    // A later table wins: the scene's rows of a family the machine also
    // names (the text family's extension) come after the machine's.
    const CommandOperands* found = nullptr;
    // The scan runs to the end instead of stopping at the first match, which is what lets an extra
    // row replace a machine row with the same family and operation.
    for (const CommandOperands* row : m_rows)
        if (row->family == family && row->operation == operation)
            found = row;
    return found;
}

// Built on the first call and kept until the program ends, so the rows Find returns can be held on
// to.
const CommandOperandIndex& GetMachineOperandIndex() {
    static const CommandOperandIndex index;
    return index;
}

// The switch has no default, which lets a compiler point out a new enumerator without a name; a
// value outside the enumeration falls through to the empty text.
const char* OperandTypeName(OperandType type) {
    switch (type) {
    case OperandType::None:
        return "";
    case OperandType::Integer:
        return "integer";
    case OperandType::Float:
        return "float";
    case OperandType::String:
        return "string";
    case OperandType::Bool:
        return "bool";
    case OperandType::Point:
        return "point";
    case OperandType::Rect:
        return "rect";
    case OperandType::Colour:
        return "colour";
    case OperandType::Vector3:
        return "vector";
    case OperandType::Curve:
        return "curve";
    case OperandType::Timing:
        return "timing";
    case OperandType::MovePath:
        return "move path";
    case OperandType::Reference:
        return "reference";
    case OperandType::List:
        return "list";
    case OperandType::Value:
        return "value";
    }
    return "";
}
