#pragma once
// The return record a call leaves on the value stack, and the calls and
// returns within one script that the interpreter takes without leaving its
// loop. Anything else a return meets goes the general way (ReturnScript).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "crypto/hash/bytes.h"
#include "script/vm/process/script_process.h"

namespace return_record {

// Return record layout; all numbers little-endian.
inline constexpr std::size_t kNameLengthAt = 0;
inline constexpr std::size_t kLabelLengthAt = 4;
inline constexpr std::size_t kStopFlagAt = 12;
inline constexpr std::size_t kRegistersAt = 16; // rbp, rhp, rop, rsi, rdi, rai
inline constexpr std::size_t kInstructionAt = 64;
inline constexpr std::size_t kLineAt = 68;
inline constexpr std::uint8_t kSavedRegisters[] = {SCRIPT_REG_RBP, SCRIPT_REG_RHP, SCRIPT_REG_ROP,
                                                   SCRIPT_REG_RSI, SCRIPT_REG_RDI, SCRIPT_REG_RAI};
using SavedRegisterList = std::make_index_sequence<std::size(kSavedRegisters)>;

// Spelled out register by register, so that each bank lookup folds away.
template <std::size_t... I>
void StoreSavedRegisters(unsigned char* at, register_script& context, std::index_sequence<I...>) {
    (crypto_bytes::StoreLE64(at + kRegistersAt + 8 * I,
                             static_cast<std::uint64_t>(context.Integer(kSavedRegisters[I]))),
     ...);
}
template <std::size_t... I>
void LoadSavedRegisters(const unsigned char* at, register_script& context, std::index_sequence<I...>) {
    ((context.Integer(kSavedRegisters[I]) =
          static_cast<std::int64_t>(crypto_bytes::LoadLE64(at + kRegistersAt + 8 * I))),
     ...);
}

// UTF-16LE with a terminating NUL.
inline void PutText(unsigned char* at, const std::u16string& text) {
    if constexpr (std::endian::native == std::endian::little) {
        // In the words TextEquals reads them back in: a return soon after
        // its call then takes them from the stores still on their way.
        const auto* from = reinterpret_cast<const unsigned char*>(text.c_str());
        const std::size_t bytes = 2 * text.size() + 2;
        std::size_t i = 0;
        for (; i + 8 <= bytes; i += 8)
            std::memcpy(at + i, from + i, 8);
        for (; i < bytes; i += 2)
            std::memcpy(at + i, from + i, 2);
        return;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        at[2 * i] = static_cast<unsigned char>(text[i]);
        at[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    at[2 * text.size()] = 0;
    at[2 * text.size() + 1] = 0;
}

// The number of whole UTF-16 units in length bytes before the first NUL.
inline std::uint32_t TextUnits(const unsigned char* at, std::uint32_t length) {
    std::uint32_t units = 0;
    for (std::uint32_t i = 0; i + 1 < length; i += 2, ++units) {
        if ((at[i] | at[i + 1]) == 0)
            break;
    }
    return units;
}

inline char16_t TextUnit(const unsigned char* at, std::uint32_t unit) {
    return static_cast<char16_t>(at[2 * unit] | (at[2 * unit + 1] << 8));
}

// The text of length bytes, up to its first NUL.
inline std::u16string GetText(const unsigned char* at, std::uint32_t length) {
    const std::uint32_t units = TextUnits(at, length);
    std::u16string text(units, u'\0');
    for (std::uint32_t i = 0; i < units; ++i)
        text[i] = TextUnit(at, i);
    return text;
}

// Whether the text of length bytes equals text, without building it.
inline bool TextEquals(const unsigned char* at, std::uint32_t length, const std::u16string& text) {
    // A terminated copy of the text compares at once; a text with a NUL of
    // its own ends there, as the record's units do.
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t bytes = 2 * text.size();
        if (length >= bytes + 2 && at[bytes] == 0 && at[bytes + 1] == 0) {
            // Four units at a time: the same bytes, and none of them a NUL
            // unit (a lane of zero borrows into its own top bit).
            const auto* own = reinterpret_cast<const unsigned char*>(text.data());
            std::size_t i = 0;
            for (; i + 8 <= bytes; i += 8) {
                std::uint64_t theirs = 0;
                std::uint64_t ours = 0;
                std::memcpy(&theirs, at + i, 8);
                std::memcpy(&ours, own + i, 8);
                if (theirs != ours || ((ours - 0x0001000100010001u) & ~ours & 0x8000800080008000u) != 0)
                    return false;
            }
            for (; i < bytes; i += 2) {
                if (at[i] != own[i] || at[i + 1] != own[i + 1] || (own[i] | own[i + 1]) == 0)
                    return false;
            }
            return true;
        }
    }
    const std::uint32_t units = TextUnits(at, length);
    if (units != text.size())
        return false;
    for (std::uint32_t i = 0; i < units; ++i) {
        if (TextUnit(at, i) != text[i])
            return false;
    }
    return true;
}

inline std::uint32_t TextBytes(const std::u16string& text) {
    return static_cast<std::uint32_t>(2 * text.size() + 2);
}

} // namespace return_record

[[gnu::always_inline]] inline void CScriptProcess::CallWithinScript(register_script& context, CScriptStack& stack,
                                                                    std::uint32_t target, bool relative) {
    using namespace return_record;
    const std::u16string& name = context.GetScriptName();
    const std::uint64_t size = std::uint64_t{kReturnRecordHeadSize} + 2 * std::uint64_t{name.size()} + 2;
    if (size > 0xFFFFFFFFu) {
        CallCode(target, relative);
        return;
    }
    const auto nameBytes = static_cast<std::uint32_t>(size - kReturnRecordHeadSize);
    unsigned char* at = nullptr;
    stack.PushBytes(static_cast<std::uint32_t>(size), &at);
    // Name length, no label, the reserved word and stop flag 0.
    crypto_bytes::StoreLE64(at + kNameLengthAt, nameBytes);
    crypto_bytes::StoreLE64(at + 8, 0);
    StoreSavedRegisters(at, context, SavedRegisterList{});
    crypto_bytes::StoreLE32(at + kInstructionAt, context.GetInstructionPointer());
    crypto_bytes::StoreLE32(at + kLineAt, context.GetLineNumber());
    PutText(at + kReturnRecordHeadSize, name);
    context.AdjustStackPointer(1);
    JumpContext(context, target, relative);
    context.Integer(SCRIPT_REG_RBP) = context.Integer(SCRIPT_REG_RSP);
}

[[gnu::always_inline]] inline bool CScriptProcess::ReturnWithinScript(register_script& context, CScriptStack& stack,
                                                                      std::uint32_t* stopFlag) {
    using namespace return_record;
    std::uint32_t length = 0;
    const unsigned char* at = stack.PeekTopBytes(length);
    if (at == nullptr || length < kReturnRecordHeadSize)
        return false;
    const std::uint32_t nameBytes = crypto_bytes::LoadLE32(at + kNameLengthAt);
    if (crypto_bytes::LoadLE32(at + kLabelLengthAt) != 0 ||
        length != std::uint64_t{kReturnRecordHeadSize} + nameBytes ||
        !TextEquals(at + kReturnRecordHeadSize, nameBytes, context.GetScriptName()))
        return false;
    *stopFlag = crypto_bytes::LoadLE32(at + kStopFlagAt);
    const std::uint32_t instruction = crypto_bytes::LoadLE32(at + kInstructionAt);
    LoadSavedRegisters(at, context, SavedRegisterList{});
    context.SetLineNumber(crypto_bytes::LoadLE32(at + kLineAt));
    context.AdjustStackPointer(-1);
    stack.Drop();
    JumpContext(context, instruction, false);
    return true;
}
