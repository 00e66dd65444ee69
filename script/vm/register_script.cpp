/*
 * Holds the registers, position and code buffer of one script thread and turns them into an
 * archive record and back. Save and Load must keep the same order: system, integer and float
 * banks, five status words, string registers, script name, and the code itself only when the name
 * is empty. A named script is fetched again through the code loader, which must be set before such
 * a record is loaded. Registers and status words are stored lowest byte first, whatever the host's
 * byte order.
 */
#include "script/vm/register_script.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/debug/debug_output.h"
#include "core/errors/exception.h"

namespace {

// Indexed by register number, eight names to a bank, so the order must follow ScriptRegister: 8 is
// ir1, 16 is fr1 and 24 is sr1.
const char16_t* const kRegisterNames[32] = {
    u"rbp", u"rsp", u"rhp", u"rop", u"rsi", u"rdi", u"rai", u"rap", u"ir1", u"ir2", u"ir3",
    u"ir4", u"ir5", u"ir6", u"ir7", u"ir8", u"fr1", u"fr2", u"fr3", u"fr4", u"fr5", u"fr6",
    u"fr7", u"fr8", u"sr1", u"sr2", u"sr3", u"sr4", u"sr5", u"sr6", u"sr7", u"sr8",
};

constexpr std::uint32_t kBankBytes = 64;
// Five 32-bit status words; a sixth needs this constant, the array in Save and the offsets in Load
// changed together.
constexpr std::uint32_t kWordsBytes = 20;

void PutU64(unsigned char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t GetU64(const unsigned char* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return v;
}

void RegisterPutU32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t RegisterGetU32(const unsigned char* in) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return v;
}

// A block that does not fill its bank exactly is refused: a shorter one would
// leave half-old registers behind.
void ReadExactBlock(IArchive& archive, unsigned char* bytes, std::uint32_t size) {
    RawBlock block{bytes, size};
    archive.Serialize(block);
    if (block.size != size)
        throw smart_ptr_exception(2);
}

} // namespace

// The mask keeps any number inside the table: 33 wraps to 1 and gives rsp.
const char16_t* GetRegisterName(std::uint8_t number) {
    return kRegisterNames[number & 0x1F];
}

register_script::register_script() {
    Clear();
}

// The constructor relies on this for the first values of the numeric members, which have no
// initializers. The code loader and the fetch hook stay as they are.
int register_script::Clear() {
    for (int i = 0; i < kBankSize; ++i) {
        m_wordRegs[i] = 0;
        m_wordRegs[kBankSize + i] = 0;
        m_floatRegs[i] = 0.0;
        m_stringRegs[i].clear();
    }
    m_flags = 0;
    m_instructionPointer = 0;
    m_stackBase = 0;
    m_readMark = 0;
    m_lineNumber = 0;
    m_scriptName.clear();
    m_code.Release();
    return 1;
}

int register_script::SetCode(const std::u16string& scriptName, const smart_ptr<unsigned char>& code) {
    m_scriptName = scriptName;
    if (code.IsEmpty())
        m_code.Release();
    else
        m_code = code;
    // New code starts from offset 0, while registers, flags, stack base and line number carry
    // over.
    m_instructionPointer = 0;
    m_readMark = 0;
    return 1;
}

const unsigned char* register_script::CodeAt(std::int64_t offset) const {
    return &m_code.At(offset);
}

// The first byte fetched is the lowest: 78 56 34 12 gives 0x12345678. FetchByte moves the pointer
// before it reads, so a failing read finds it already one past the missing byte.
std::uint32_t register_script::FetchDwordBytes() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(FetchByte()) << (8 * i);
    return value;
}

unsigned char* register_script::GetCode(std::int32_t offset) {
    unsigned char* byte = &m_code.At(offset);
    if (!m_fetchHook.IsBound())
        return byte;
    // Starting from the plain address means a hook that writes nothing changes nothing. FetchByte,
    // FetchDword and PeekByte read the buffer without asking the hook.
    unsigned char* use = byte;
    m_fetchHook(byte, this, &use);
    return use;
}

// Keeps the low 32 bits of rsp as the mark for IsStackAtBase: with rsp 10 saved here, the stack
// counts as at base until rsp exceeds 10.
int register_script::SaveStackBase() {
    m_stackBase = static_cast<std::uint32_t>(m_wordRegs[SCRIPT_REG_RSP]);
    return 1;
}

int register_script::DumpRegisters(IDebugOutput& output) {
    const auto bankLines = [&](int first, auto value, const char16_t* format) {
        std::u16string text;
        char16_t item[IDebugOutput::kPrintfBufferSize];
        for (int i = 0; i < kBankSize; ++i) {
            FormatTo(item, IDebugOutput::kPrintfBufferSize, format,
                     GetRegisterName(static_cast<std::uint8_t>(first + i)), value(i));
            text += item;
            if (i == 3)
                text += u'\n';
            else if (i != 7)
                text += u' ';
        }
        output.Write(text.c_str());
    };
    bankLines(
        SCRIPT_REG_IR1, [&](int i) { return static_cast<long long>(m_wordRegs[kBankSize + i]); }, u"%s : %lld");
    bankLines(
        SCRIPT_REG_FR1, [&](int i) { return m_floatRegs[i]; }, u"%s : %g");
    for (int i = 0; i < kBankSize; ++i)
        output.Printf(u"%s : [%s]", GetRegisterName(static_cast<std::uint8_t>(SCRIPT_REG_SR1 + i)), m_stringRegs[i]);
    output.Printf(u"");
    for (int row = 0; row < 2; ++row) {
        const int b = row * 4;
        output.Printf(u"%s : 0x%016llx %s : 0x%016llx %s : 0x%016llx %s : 0x%016llx",
                      GetRegisterName(static_cast<std::uint8_t>(b)), m_wordRegs[b],
                      GetRegisterName(static_cast<std::uint8_t>(b + 1)), m_wordRegs[b + 1],
                      GetRegisterName(static_cast<std::uint8_t>(b + 2)), m_wordRegs[b + 2],
                      GetRegisterName(static_cast<std::uint8_t>(b + 3)), m_wordRegs[b + 3]);
    }
    output.Printf(u"flags : 0x%08x execute address : 0x%08x", m_flags, m_instructionPointer);
    output.Printf(u"ScriptFile : [%s] LineNum : %d", m_scriptName, m_lineNumber);
    output.Printf(u"");
    return 1;
}

int register_script::Save(IArchive& archive) {
    unsigned char bytes[kBankBytes];
    // The same 64 bytes are refilled for each bank, so each block goes to the archive before the
    // next is built.
    const auto saveBank = [&](auto bank) {
        for (int i = 0; i < kBankSize; ++i)
            PutU64(bytes + 8 * i, bank(i));
        RawBlock block{bytes, kBankBytes};
        archive.Serialize(block);
    };
    saveBank([&](int i) { return static_cast<std::uint64_t>(m_wordRegs[i]); });
    saveBank([&](int i) { return static_cast<std::uint64_t>(m_wordRegs[kBankSize + i]); });
    // The bit pattern is stored, so a double comes back exactly, including negative zero and NaN.
    saveBank([&](int i) { return std::bit_cast<std::uint64_t>(m_floatRegs[i]); });
    // Load picks these out at byte offsets 0, 4, 8, 12 and 16, so their order is part of the
    // format.
    const std::uint32_t words[5] = {m_flags, m_instructionPointer, m_stackBase, m_readMark, m_lineNumber};
    for (int i = 0; i < 5; ++i)
        RegisterPutU32(bytes + 4 * i, words[i]);
    RawBlock wordBlock{bytes, kWordsBytes};
    archive.Serialize(wordBlock);
    for (auto& text : m_stringRegs)
        archive.Serialize(text);
    archive.Serialize(m_scriptName);
    if (m_scriptName.empty())
        archive.Serialize(m_code);
    return 1;
}

// Reads the whole record into locals first; an exception during reading leaves the registers, name
// and code as they were.
int register_script::Load(IArchive& archive) {
    unsigned char system[kBankBytes], integer[kBankBytes], floating[kBankBytes], words[kWordsBytes];
    ReadExactBlock(archive, system, kBankBytes);
    ReadExactBlock(archive, integer, kBankBytes);
    ReadExactBlock(archive, floating, kBankBytes);
    ReadExactBlock(archive, words, kWordsBytes);
    std::u16string strings[kBankSize];
    for (auto& text : strings)
        archive.Serialize(text);
    std::u16string name;
    archive.Serialize(name);
    smart_ptr<unsigned char> code;
    if (name.empty())
        archive.Serialize(code);

    for (int i = 0; i < kBankSize; ++i) {
        m_wordRegs[i] = static_cast<std::int64_t>(GetU64(system + 8 * i));
        m_wordRegs[kBankSize + i] = static_cast<std::int64_t>(GetU64(integer + 8 * i));
        m_floatRegs[i] = std::bit_cast<double>(GetU64(floating + 8 * i));
        m_stringRegs[i] = std::move(strings[i]);
    }
    m_flags = RegisterGetU32(words);
    m_instructionPointer = RegisterGetU32(words + 4);
    m_stackBase = RegisterGetU32(words + 8);
    m_readMark = RegisterGetU32(words + 12);
    m_lineNumber = RegisterGetU32(words + 16);
    m_scriptName = std::move(name);
    m_code = code;
    if (!m_scriptName.empty()) {
        m_code.Release();
        // The loader also gets the fetch hook's address and may rebind it. A nonzero answer throws
        // after the registers and name were replaced, so the old context is gone by then.
        const std::uint32_t result = m_codeLoader(m_scriptName, &m_code, &m_fetchHook);
        if (result != 0)
            throw register_script_exception(m_scriptName.c_str(), result);
    }
    return 1;
}
