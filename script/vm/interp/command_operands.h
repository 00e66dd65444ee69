#pragma once
// The operands of every command, as plain data: the registers a command
// reads, what it pops from the stack (in pop order: the first popped is the
// one pushed last), the registers it writes its results to and the script
// events it raises. One table per family, written from the handlers by
// tools/command_reference/extract_operands.py and checked against them by
// the tests; the assembler, the command reference and the random-program
// tests read them.

#include <cstddef>
#include <cstdint>
#include <vector>

// What a command pops: Point is one integer y << 32 | x, Rect two points
// (top-left popped first), Curve a curve code word, Timing a time and curve,
// List a count of values, Value anything.
enum class OperandType : std::uint8_t {
    None,
    Integer,
    Float,
    String,
    Bool,
    Point,
    Rect,
    Colour,
    Vector3,
    Curve,
    Timing,
    MovePath,
    Reference,
    List,
    Value,
};

// A register: bank 'i', 'f' or 's', number 1-8; bank 0 ends a list.
struct OperandRegister {
    char bank = 0;
    std::uint8_t number = 0;
};

struct CommandOperands {
    std::uint8_t family; // 0 for the base instructions, else the prefix byte
    std::uint8_t operation;
    const char16_t* name;
    // False when no handler's case names the command (its operands are the
    // ones on its line only).
    bool known;
    OperandRegister reads[8];
    OperandType pops[12];
    OperandRegister results[4];
    const char* events; // ScriptEventCode names, comma-separated, or ""
};

struct CommandOperandRows {
    const CommandOperands* rows;
    std::size_t count;
};

// The machine's own families, one row list per family.
extern const CommandOperandRows kMachineOperandTables[];
extern const std::size_t kMachineOperandTableCount;

class CommandOperandIndex {
public:
    // The machine's tables and count extra ones (the scene's).
    explicit CommandOperandIndex(const CommandOperandRows* extra = nullptr, std::size_t count = 0);
    // Null when no table has the command.
    const CommandOperands* Find(std::uint8_t family, std::uint8_t operation) const;
    const std::vector<const CommandOperands*>& Rows() const { return m_rows; }

private:
    std::vector<const CommandOperands*> m_rows;
};

// The machine's index, built once.
const CommandOperandIndex& GetMachineOperandIndex();

const char* OperandTypeName(OperandType type);
