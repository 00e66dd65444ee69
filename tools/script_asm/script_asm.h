#pragma once
// Text form of script bytecode: an assembler that produces the code and label
// sections of a compiled script, and a disassembler back to the same form.
//
// One instruction per line, operands separated by commas, ';' starts a
// comment. "name:" defines a label at the current offset (also before an
// instruction on the same line); every label goes into the label section.
// Register operands follow the operand form's letters: a pair is written
// "dst, src"; the other forms in field order, A before B
// ("OP_MOV_SRCLOCAL rbp, ir1, -1" loads register B from local rbp - 1).
// Operands: registers by their names (rbp ... sr8), integers (decimal or
// 0x hex, optional sign), floats (1.5, -2e3, inf, -inf, nan), strings
// ("..." with \" \\ \n \r \t \0 \xNN \uNNNN escapes; placed after the code),
// labels. A32 takes a label or an offset; J32 a label (the displacement is
// counted from the end of the instruction) or a raw displacement; S32 a
// string, a label or a raw offset.
// Directives: .byte, .dword, .qword (integers or labels), .double, .string.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/encoding.h"
#include "script/vm/interp/command_operands.h"
#include "script/vm/interp/opcode_table.h"

struct ScriptAsmLabel {
    std::u16string name;
    std::uint32_t offset;
};

struct ScriptAsmOutput {
    std::vector<std::uint8_t> code;
    std::vector<ScriptAsmLabel> labels; // in the order they were defined
};

struct ScriptAsmOptions {
    // Encoding of the strings in the code: UTF-16LE, UTF-8 or Shift_JIS.
    TextEncoding encoding = TEXT_ENCODING_UTF16LE;
    const OpcodeTable* table = nullptr; // null: GetOpcodeTable()
    // What each command reads from registers and the stack, for the message
    // of a line with the wrong operands; null: GetMachineOperandIndex().
    const CommandOperandIndex* operands = nullptr;
    // Assembly: an OPDEBUG_SETLINENUM with the source line before each
    // instruction, so traces and runtime errors name the line (an explicit
    // OPDEBUG_SETLINENUM gets none).
    bool lineNumbers = false;
    // Disassembly: each instruction's code offset in front (a listing; it
    // no longer assembles).
    bool addresses = false;
};

class ScriptAsmError : public std::runtime_error {
public:
    ScriptAsmError(int line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), m_line(line) {}
    int Line() const { return m_line; }

private:
    int m_line;
};

// Source is UTF-8. Throws ScriptAsmError at the first fault.
ScriptAsmOutput AssembleScript(std::string_view source, const ScriptAsmOptions& options = {});

// Decodes the code into the text form (UTF-8). Strings that instructions name
// are written as literals and left out where they lie; bytes that form no
// instruction, and instructions whose register byte sets bits its form
// ignores, are written as .byte lines (the latter with the instruction as a
// comment), so the text assembles to the same bytes.
std::string DisassembleScript(const std::vector<std::uint8_t>& code, const std::vector<ScriptAsmLabel>& labels = {},
                              const ScriptAsmOptions& options = {});
