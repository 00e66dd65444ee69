#pragma once
// register_script: a script thread's register context, its position in the
// code it runs and the shared code buffer.

#include <cstdint>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"

class IDebugOutput;

// Bits 3-4 give the bank, bits 0-2 the register in it.
enum ScriptRegister : std::uint8_t {
    SCRIPT_REG_RBP = 0,
    SCRIPT_REG_RSP = 1,
    SCRIPT_REG_RHP = 2,
    SCRIPT_REG_ROP = 3,
    SCRIPT_REG_RSI = 4,
    SCRIPT_REG_RDI = 5,
    SCRIPT_REG_RAI = 6,
    SCRIPT_REG_RAP = 7,
    SCRIPT_REG_IR1 = 8,
    SCRIPT_REG_FR1 = 16,
    SCRIPT_REG_SR1 = 24,
    SCRIPT_REG_SR7 = 30,
    SCRIPT_REG_SR8 = 31,
};

// Names of registers 0-31.
const char16_t* GetRegisterName(std::uint8_t number);

class register_script : public ISerializable {
public:
    static constexpr int kBankSize = 8;

    register_script();
    register_script(const register_script&) = delete;
    register_script& operator=(const register_script&) = delete;
    ~register_script() override = default;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    int Clear();
    // Only bits 0-4 count. The address is of an std::int64_t (banks 0 and 1),
    // a double (bank 2) or an std::u16string (bank 3).
    void* GetRegister(std::uint8_t number) {
        const int index = number & 7;
        switch ((number >> 3) & 3) {
        case 0:
        case 1:
            // One array for both banks: no branch between them.
            return &m_wordRegs[number & 15];
        case 2:
            return &m_floatRegs[index];
        default:
            return &m_stringRegs[index];
        }
    }
    std::int64_t& Integer(std::uint8_t number) { return *static_cast<std::int64_t*>(GetRegister(number & 0x0F)); }
    double& Float(std::uint8_t index) { return m_floatRegs[index & 7]; }
    std::u16string& String(std::uint8_t index) { return m_stringRegs[index & 7]; }

    // An empty buffer leaves the context without code.
    int SetCode(const std::u16string& scriptName, const smart_ptr<unsigned char>& code);
    unsigned char* GetCode(std::int32_t offset);
    // Inline: the interpreter reads every opcode through them.
    std::uint8_t FetchByte() {
        const std::int64_t at = m_instructionPointer;
        ++m_instructionPointer;
        return m_code.At(at);
    }
    // The byte at the instruction pointer without moving it; false when it
    // lies outside the code.
    bool PeekByte(std::uint8_t& out) const {
        const unsigned char* code = m_code.GetPointer();
        const std::int64_t at = m_code.GetIndex() + m_instructionPointer;
        if (code == nullptr || at < 0 || at >= m_code.GetCount())
            return false;
        out = code[at];
        return true;
    }
    // Moves to an offset the caller has checked (the interpreter's own
    // copy of the pointer written back); Jump limits any other.
    void SetInstructionPointer(std::uint32_t at) { m_instructionPointer = at; }
    // Steps over bytes already seen through PeekByte.
    void Skip(std::uint32_t count) { m_instructionPointer += count; }
    std::uint32_t FetchDword() {
        // Whole words inside the code are read at once; the byte path keeps
        // the failure at the first byte outside it.
        const unsigned char* code = m_code.GetPointer();
        const std::int64_t at = m_code.GetIndex() + m_instructionPointer;
        if (code != nullptr && at >= 0 && at + 4 <= m_code.GetCount()) {
            const unsigned char* b = code + at;
            m_instructionPointer += 4;
            return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                   static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        }
        return FetchDwordBytes();
    }
    int Jump(std::uint32_t target, bool relative) {
        // Offsets count from the code start, so the code ends at count - index.
        const std::int64_t end = m_code.IsEmpty() ? 0 : m_code.GetCount() - m_code.GetIndex();
        const std::uint64_t length = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        std::uint32_t to = relative ? m_instructionPointer + target : target;
        if (to > length)
            to = static_cast<std::uint32_t>(length);
        m_instructionPointer = to;
        return 1;
    }
    int SetFlags(std::uint32_t flags) {
        m_flags = flags;
        return 1;
    }
    int SetReadMark() {
        m_readMark = m_instructionPointer;
        return 1;
    }
    int AdjustStackPointer(std::int64_t amount) {
        m_wordRegs[SCRIPT_REG_RSP] = static_cast<std::int64_t>(static_cast<std::uint64_t>(m_wordRegs[SCRIPT_REG_RSP]) +
                                                               static_cast<std::uint64_t>(amount));
        return 1;
    }
    int SaveStackBase();
    bool IsStackAtBase() const { return m_wordRegs[SCRIPT_REG_RSP] <= static_cast<std::int64_t>(m_stackBase); }
    std::u16string GetSr8Text() const { return m_stringRegs[7]; }
    std::u16string GetSr7Text() const { return m_stringRegs[6]; }
    void SetSr1Text(const char16_t* text) { m_stringRegs[0] = text != nullptr ? text : u""; }
    int DumpRegisters(IDebugOutput& output);

    // loader(std::u16string name, smart_ptr<unsigned char>* code, CCallback* hook)
    // answers 0 when the buffer holds the code at its code start.
    void SetCodeLoader(const CCallback& loader) { m_codeLoader = loader; }
    // hook(unsigned char* byte, register_script* context, unsigned char** use):
    // the hook writes the pointer to use into *use.
    void SetCodeFetchHook(const CCallback& hook) { m_fetchHook = hook; }
    const CCallback& GetCodeLoader() const { return m_codeLoader; }
    const CCallback& GetCodeFetchHook() const { return m_fetchHook; }

    std::uint32_t GetFlags() const { return m_flags; }
    std::uint32_t GetInstructionPointer() const { return m_instructionPointer; }
    std::uint32_t GetStackBase() const { return m_stackBase; }
    std::uint32_t GetReadMark() const { return m_readMark; }
    std::uint32_t GetLineNumber() const { return m_lineNumber; }
    void SetLineNumber(std::uint32_t line) { m_lineNumber = line; }
    const std::u16string& GetScriptName() const { return m_scriptName; }
    const smart_ptr<unsigned char>& GetCodeBuffer() const { return m_code; }

private:
    // A word that reaches past the code, read byte by byte.
    std::uint32_t FetchDwordBytes();
    const unsigned char* CodeAt(std::int64_t offset) const;

    CCallback m_codeLoader;
    CCallback m_fetchHook;
    // The system bank, then the integer bank.
    std::int64_t m_wordRegs[2 * kBankSize];
    double m_floatRegs[kBankSize];
    std::u16string m_stringRegs[kBankSize];
    std::uint32_t m_flags;
    std::uint32_t m_instructionPointer;
    std::uint32_t m_stackBase;
    std::uint32_t m_readMark;
    std::uint32_t m_lineNumber;
    std::u16string m_scriptName;
    smart_ptr<unsigned char> m_code;
};
