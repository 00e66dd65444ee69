#pragma once
// The opcode table: one row per named instruction (family prefix, operation
// byte, name, operand form). Opcode names, tracing, the assembler and the
// disassembler all read it, so a new family adds rows rather than code.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// How the register operand byte's fields are used. The byte is always the
// first operand when there is one.
enum class RegisterForm : std::uint8_t {
    None,
    Pair,     // destination (bank, B), source (bank, A)
    Dst,      // register (bank, B)
    Src,      // register (bank, A)
    ValASysB, // value (bank, A), system register B
    SysAValB, // system register A, value (bank, B)
    SysASysB, // system registers A and B
    SysB,     // system register B
    IntASysB, // integer register A, system register B
    SysAIntB, // system register A, integer register B
    ValAIntB, // value (bank, A), integer register B
    ValAFltB, // value (bank, A), float register B
    ValAStrB, // value (bank, A), string register B
};

enum class OperandKind : std::uint8_t {
    None,
    I64,       // signed 64-bit integer
    F64,       // double, its 8 bytes
    N64,       // 64-bit count, low 32 bits used
    S32,       // code offset of a NUL-terminated string
    A32,       // absolute code offset
    J32,       // displacement from the end of the instruction
    D32,       // signed displacement from a base register
    U32,       // raw 32-bit operand
    ImmByBank, // I64 for banks 0 and 1, F64 for bank 2, S32 for bank 3
};

struct OperandForm {
    RegisterForm reg = RegisterForm::None;
    OperandKind operands[3] = {OperandKind::None, OperandKind::None, OperandKind::None};
};

struct OpcodeRow {
    std::uint8_t family; // 0 for the base opcodes, else the prefix byte
    std::uint8_t operation;
    const char16_t* name;
    OperandForm form;
};

struct OpcodeRows {
    const OpcodeRow* rows;
    std::size_t count;
};

// One row list per family, each in its own source file.
extern const OpcodeRows kBaseOpcodeRows;     // 0x00
extern const OpcodeRows kDebugOpcodeRows;    // 0xA0
extern const OpcodeRows kSubcodeOpcodeRows;  // 0xA1
extern const OpcodeRows kThreadOpcodeRows;   // 0xA2
extern const OpcodeRows kStringOpcodeRows;   // 0xA3
extern const OpcodeRows kArrayOpcodeRows;    // 0xA4
extern const OpcodeRows kMathOpcodeRows;     // 0xA5
extern const OpcodeRows kConstantOpcodeRows; // 0xA6
extern const OpcodeRows kTextOpcodeRows;     // 0xA7

inline constexpr std::uint8_t kFamilyBase = 0x00;
inline constexpr std::uint8_t kFamilyDebug = 0xA0;
inline constexpr std::uint8_t kFamilyText = 0xA7;

// Family prefixes that are followed by a sub-operation byte in the code.
inline bool IsFamilyPrefix(std::uint8_t family) {
    return family != kFamilyBase;
}

class OpcodeTable {
public:
    // The rows of every family above, plus the extra lists (for instance the
    // scene's command families, which live outside the script machine).
    explicit OpcodeTable(std::initializer_list<OpcodeRows> extra = {});

    // Null when the table has no row.
    const OpcodeRow* Find(std::uint8_t family, std::uint8_t operation) const;
    const OpcodeRow* Find(std::uint16_t code) const { return Find(code >> 8, code & 0xFF); }
    const OpcodeRow* FindByName(const std::u16string& name) const;
    const std::vector<const OpcodeRow*>& Rows() const { return m_rows; }

private:
    void Add(const OpcodeRows& rows);

    std::vector<const OpcodeRow*> m_rows;
    // Index family -> 256 rows, families in the order first added.
    std::vector<std::uint8_t> m_familyIndex;
    std::vector<std::vector<const OpcodeRow*>> m_byFamily;
};

// The table of the script machine's own families, built once.
const OpcodeTable& GetOpcodeTable();

// Name of a 16-bit opcode code (family * 256 + operation) by the table, with
// the family's fall-back name ("OPDEBUG_BRAKEPOINT" for 0xA0); null when the
// table has no name, so a process may ask its own families.
const char16_t* FindOpcodeName(std::uint16_t code);

inline constexpr const char16_t* kUnknownOpcodeName = u"OP_UNKNOWN";
