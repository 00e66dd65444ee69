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
            return &systemRegs_[index];
        case 1:
            return &integerRegs_[index];
        case 2:
            return &floatRegs_[index];
        default:
            return &stringRegs_[index];
        }
    }
    std::int64_t& Integer(std::uint8_t number) { return *static_cast<std::int64_t*>(GetRegister(number & 0x0F)); }
    double& Float(std::uint8_t index) { return floatRegs_[index & 7]; }
    std::u16string& String(std::uint8_t index) { return stringRegs_[index & 7]; }

    // An empty buffer leaves the context without code.
    int SetCode(const std::u16string& scriptName, const smart_ptr<unsigned char>& code);
    unsigned char* GetCode(std::int32_t offset);
    // Inline: the interpreter reads every opcode through them.
    std::uint8_t FetchByte() {
        const std::int64_t at = instructionPointer_;
        ++instructionPointer_;
        return code_.At(at);
    }
    std::uint32_t FetchDword() {
        // Whole words inside the code are read at once; the byte path keeps
        // the failure at the first byte outside it.
        const unsigned char* code = code_.GetPointer();
        const std::int64_t at = code_.GetIndex() + instructionPointer_;
        if (code != nullptr && at >= 0 && at + 4 <= code_.GetCount()) {
            const unsigned char* b = code + at;
            instructionPointer_ += 4;
            return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                   static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
        }
        return FetchDwordBytes();
    }
    int Jump(std::uint32_t target, bool relative) {
        // Offsets count from the code start, so the code ends at count - index.
        const std::int64_t end = code_.IsEmpty() ? 0 : code_.GetCount() - code_.GetIndex();
        const std::uint64_t length = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        std::uint32_t to = relative ? instructionPointer_ + target : target;
        if (to > length)
            to = static_cast<std::uint32_t>(length);
        instructionPointer_ = to;
        return 1;
    }
    int SetFlags(std::uint32_t flags) {
        flags_ = flags;
        return 1;
    }
    int SetReadMark() {
        readMark_ = instructionPointer_;
        return 1;
    }
    int AdjustStackPointer(std::int64_t amount);
    int SaveStackBase();
    bool IsStackAtBase() const;
    std::u16string GetSr8Text() const { return stringRegs_[7]; }
    std::u16string GetSr7Text() const { return stringRegs_[6]; }
    void SetSr1Text(const char16_t* text) { stringRegs_[0] = text != nullptr ? text : u""; }
    int DumpRegisters(IDebugOutput& output);

    // loader(std::u16string name, smart_ptr<unsigned char>* code, CCallback* hook)
    // answers 0 when the buffer holds the code at its code start.
    void SetCodeLoader(const CCallback& loader) { codeLoader_ = loader; }
    // hook(unsigned char* byte, register_script* context, unsigned char** use):
    // the hook writes the pointer to use into *use.
    void SetCodeFetchHook(const CCallback& hook) { fetchHook_ = hook; }
    const CCallback& GetCodeLoader() const { return codeLoader_; }
    const CCallback& GetCodeFetchHook() const { return fetchHook_; }

    std::uint32_t GetFlags() const { return flags_; }
    std::uint32_t GetInstructionPointer() const { return instructionPointer_; }
    std::uint32_t GetStackBase() const { return stackBase_; }
    std::uint32_t GetReadMark() const { return readMark_; }
    std::uint32_t GetLineNumber() const { return lineNumber_; }
    void SetLineNumber(std::uint32_t line) { lineNumber_ = line; }
    const std::u16string& GetScriptName() const { return scriptName_; }
    const smart_ptr<unsigned char>& GetCodeBuffer() const { return code_; }

private:
    // A word that reaches past the code, read byte by byte.
    std::uint32_t FetchDwordBytes();
    const unsigned char* CodeAt(std::int64_t offset) const;

    CCallback codeLoader_;
    CCallback fetchHook_;
    std::int64_t systemRegs_[kBankSize];
    std::int64_t integerRegs_[kBankSize];
    double floatRegs_[kBankSize];
    std::u16string stringRegs_[kBankSize];
    std::uint32_t flags_;
    std::uint32_t instructionPointer_;
    std::uint32_t stackBase_;
    std::uint32_t readMark_;
    std::uint32_t lineNumber_;
    std::u16string scriptName_;
    smart_ptr<unsigned char> code_;
};
