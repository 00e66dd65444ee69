#include "script/vm/register_script.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/debug/debug_output.h"
#include "core/errors/exception.h"

namespace {

const char16_t* const kRegisterNames[32] = {
    u"rbp", u"rsp", u"rhp", u"rop", u"rsi", u"rdi", u"rai", u"rap", u"ir1", u"ir2", u"ir3",
    u"ir4", u"ir5", u"ir6", u"ir7", u"ir8", u"fr1", u"fr2", u"fr3", u"fr4", u"fr5", u"fr6",
    u"fr7", u"fr8", u"sr1", u"sr2", u"sr3", u"sr4", u"sr5", u"sr6", u"sr7", u"sr8",
};

constexpr std::uint32_t kBankBytes = 64;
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

void PutU32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t GetU32(const unsigned char* in) {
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

const char16_t* GetRegisterName(std::uint8_t number) {
    return kRegisterNames[number & 0x1F];
}

register_script::register_script() {
    Clear();
}

int register_script::Clear() {
    for (int i = 0; i < kBankSize; ++i) {
        systemRegs_[i] = 0;
        integerRegs_[i] = 0;
        floatRegs_[i] = 0.0;
        stringRegs_[i].clear();
    }
    flags_ = 0;
    instructionPointer_ = 0;
    stackBase_ = 0;
    readMark_ = 0;
    lineNumber_ = 0;
    scriptName_.clear();
    code_.Release();
    return 1;
}

int register_script::SetCode(const std::u16string& scriptName, const smart_ptr<unsigned char>& code) {
    scriptName_ = scriptName;
    if (code.IsEmpty())
        code_.Release();
    else
        code_ = code;
    instructionPointer_ = 0;
    readMark_ = 0;
    return 1;
}

const unsigned char* register_script::CodeAt(std::int64_t offset) const {
    return &code_.At(offset);
}

std::uint32_t register_script::FetchDwordBytes() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(FetchByte()) << (8 * i);
    return value;
}

unsigned char* register_script::GetCode(std::int32_t offset) {
    unsigned char* byte = &code_.At(offset);
    if (!fetchHook_.IsBound())
        return byte;
    unsigned char* use = byte;
    fetchHook_(byte, this, &use);
    return use;
}

int register_script::AdjustStackPointer(std::int64_t amount) {
    systemRegs_[SCRIPT_REG_RSP] = static_cast<std::int64_t>(static_cast<std::uint64_t>(systemRegs_[SCRIPT_REG_RSP]) +
                                                            static_cast<std::uint64_t>(amount));
    return 1;
}

int register_script::SaveStackBase() {
    stackBase_ = static_cast<std::uint32_t>(systemRegs_[SCRIPT_REG_RSP]);
    return 1;
}

bool register_script::IsStackAtBase() const {
    return systemRegs_[SCRIPT_REG_RSP] <= static_cast<std::int64_t>(stackBase_);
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
        SCRIPT_REG_IR1, [&](int i) { return static_cast<long long>(integerRegs_[i]); }, u"%s : %lld");
    bankLines(
        SCRIPT_REG_FR1, [&](int i) { return floatRegs_[i]; }, u"%s : %g");
    for (int i = 0; i < kBankSize; ++i)
        output.Printf(u"%s : [%s]", GetRegisterName(static_cast<std::uint8_t>(SCRIPT_REG_SR1 + i)), stringRegs_[i]);
    output.Printf(u"");
    for (int row = 0; row < 2; ++row) {
        const int b = row * 4;
        output.Printf(u"%s : 0x%016llx %s : 0x%016llx %s : 0x%016llx %s : 0x%016llx",
                      GetRegisterName(static_cast<std::uint8_t>(b)), systemRegs_[b],
                      GetRegisterName(static_cast<std::uint8_t>(b + 1)), systemRegs_[b + 1],
                      GetRegisterName(static_cast<std::uint8_t>(b + 2)), systemRegs_[b + 2],
                      GetRegisterName(static_cast<std::uint8_t>(b + 3)), systemRegs_[b + 3]);
    }
    output.Printf(u"flags : 0x%08x execute address : 0x%08x", flags_, instructionPointer_);
    output.Printf(u"ScriptFile : [%s] LineNum : %d", scriptName_, lineNumber_);
    output.Printf(u"");
    return 1;
}

int register_script::Save(IArchive& archive) {
    unsigned char bytes[kBankBytes];
    const auto saveBank = [&](auto bank) {
        for (int i = 0; i < kBankSize; ++i)
            PutU64(bytes + 8 * i, bank(i));
        RawBlock block{bytes, kBankBytes};
        archive.Serialize(block);
    };
    saveBank([&](int i) { return static_cast<std::uint64_t>(systemRegs_[i]); });
    saveBank([&](int i) { return static_cast<std::uint64_t>(integerRegs_[i]); });
    saveBank([&](int i) { return std::bit_cast<std::uint64_t>(floatRegs_[i]); });
    const std::uint32_t words[5] = {flags_, instructionPointer_, stackBase_, readMark_, lineNumber_};
    for (int i = 0; i < 5; ++i)
        PutU32(bytes + 4 * i, words[i]);
    RawBlock wordBlock{bytes, kWordsBytes};
    archive.Serialize(wordBlock);
    for (auto& text : stringRegs_)
        archive.Serialize(text);
    archive.Serialize(scriptName_);
    if (scriptName_.empty())
        archive.Serialize(code_);
    return 1;
}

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
        systemRegs_[i] = static_cast<std::int64_t>(GetU64(system + 8 * i));
        integerRegs_[i] = static_cast<std::int64_t>(GetU64(integer + 8 * i));
        floatRegs_[i] = std::bit_cast<double>(GetU64(floating + 8 * i));
        stringRegs_[i] = std::move(strings[i]);
    }
    flags_ = GetU32(words);
    instructionPointer_ = GetU32(words + 4);
    stackBase_ = GetU32(words + 8);
    readMark_ = GetU32(words + 12);
    lineNumber_ = GetU32(words + 16);
    scriptName_ = std::move(name);
    code_ = code;
    if (!scriptName_.empty()) {
        code_.Release();
        const std::uint32_t result = codeLoader_(scriptName_, &code_, &fetchHook_);
        if (result != 0)
            throw register_script_exception(scriptName_.c_str(), result);
    }
    return 1;
}
