#pragma once
// The texts of the script machine's error codes, kept in one table that the
// machine's message lookup serves.

#include <cstdint>

struct ScriptErrorText {
    std::uint32_t code;
    const char16_t* text;
};

// The script value errors (0x8EFF02xx) thrown as variable_exception.
extern const ScriptErrorText kScriptValueErrorTexts[];
extern const std::uint32_t kScriptValueErrorTextCount;

// The text of a code in the table, or null.
const char16_t* FindScriptErrorText(std::uint32_t code);

// The machine's other codes, and 0x0EFF0301 ("no label").
extern const ScriptErrorText kScriptMachineErrorTexts[];
extern const std::uint32_t kScriptMachineErrorTextCount;

// The text of any of the machine's codes, or null.
const char16_t* GetScriptErrorMessage(std::uint32_t code);

namespace ScriptError {
inline constexpr std::uint32_t General = 0x8EFF0001;
inline constexpr std::uint32_t NotSupported = 0x8EFF0101;
inline constexpr std::uint32_t NotReady = 0x8EFF0102;
inline constexpr std::uint32_t LoadFailed = 0x8EFF0103;
inline constexpr std::uint32_t JumpLabelMissing = 0x8EFF0121;
inline constexpr std::uint32_t CallRecordInvalid = 0x8EFF0122;
inline constexpr std::uint32_t SetSubType = 0x8EFF0201;
inline constexpr std::uint32_t SetReference = 0x8EFF0202;
inline constexpr std::uint32_t GetReference = 0x8EFF0203;
inline constexpr std::uint32_t ResizeArray = 0x8EFF0204;
inline constexpr std::uint32_t SetArrayElement = 0x8EFF0205;
inline constexpr std::uint32_t GetArrayData = 0x8EFF0206;
inline constexpr std::uint32_t GetArrayElement = 0x8EFF0207;
inline constexpr std::uint32_t AddProperty = 0x8EFF0209;
inline constexpr std::uint32_t GetObjectData = 0x8EFF020A;
inline constexpr std::uint32_t SetStringMemory = 0x8EFF020B;
inline constexpr std::uint32_t GetInteger = 0x8EFF0211;
inline constexpr std::uint32_t GetFloat = 0x8EFF0212;
inline constexpr std::uint32_t GetStringData = 0x8EFF0213;
inline constexpr std::uint32_t GetString = 0x8EFF0214;
inline constexpr std::uint32_t SetInteger = 0x8EFF0215;
inline constexpr std::uint32_t SetFloat = 0x8EFF0216;
inline constexpr std::uint32_t SetStringValue = 0x8EFF0217;
inline constexpr std::uint32_t SetString = 0x8EFF0218;
inline constexpr std::uint32_t AssignTypes = 0x8EFF0219;
inline constexpr std::uint32_t AssignReference = 0x8EFF021A;
} // namespace ScriptError
