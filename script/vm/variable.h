#pragma once
// variable: the typed script value with its own storage. Short data lives in
// the value's inline buffer; longer data in an outside buffer it owns.
// Reference, array and object values hold numbers of heap slots and own one
// heap reference for each number they hold.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/memory/smart_ptr.h"

enum VariableType : std::int32_t {
    VariableType_None = 1, // the sub-type that names no type
    VariableType_Integer = 2,
    VariableType_Float = 3,
    VariableType_String = 4,
    VariableType_Bytes = 5,
    VariableType_Reference = 6,
    VariableType_Array = 7,
    VariableType_Object = 8,
};

class variable;

// The longest array a script may make, far past what any game keeps: each
// element costs a heap slot and a value, so a length from one operand must
// not take the machine's memory and the frame with it.
inline constexpr std::uint32_t kMaxArrayLength = std::uint32_t{1} << 20;

class IScriptHeap {
public:
    virtual ~IScriptHeap() = default;
    virtual bool AddRefAll(const std::int32_t* indices, std::uint32_t count) = 0;
    virtual bool AddRef(std::int32_t index) = 0;
    virtual bool ReleaseAll(const std::int32_t* indices, std::uint32_t count) = 0;
    virtual bool Release(std::int32_t index) = 0;
    // Null for a number that names no slot; smart_ptr_exception 1 for a free slot.
    virtual variable* GetValue(std::int32_t index) = 0;
};

// The fixed part of a saved value.
struct ValueRecordHeader {
    static constexpr std::uint32_t kSize = 32;
    std::int32_t type;
    std::uint32_t subType;
    std::uint32_t length;
    std::uint32_t capacity;
    unsigned char inlineData[16];
};

class variable {
public:
    static constexpr std::uint32_t kInlineSize = 16;

    // Inline: every integer push and call makes one.
    explicit variable(std::int64_t value)
        : m_owner(nullptr), m_type(VariableType_Integer), m_subType(VariableType_None), m_length(sizeof value),
          m_capacity(kInlineSize), m_data(m_inline) {
        std::memcpy(m_inline, &value, sizeof value);
        std::memset(m_inline + sizeof value, 0xFF, kInlineSize - sizeof value);
    }
    explicit variable(double value);
    explicit variable(const char16_t* text);
    explicit variable(const std::u16string& text);
    explicit variable(const smart_ptr<unsigned char>& bytes);
    variable(VariableType type, IScriptHeap* owner);
    variable(const variable& other);
    // Rebuilds a loaded value; adds no heap reference. outside is a buffer from
    // AllocateRecordBuffer or null for inline data.
    variable(IScriptHeap* owner, const ValueRecordHeader& header, void* outside);
    // Plain inline values have nothing to give back.
    ~variable() {
        if (IsIndexType(m_type) || m_data != m_inline)
            ReleaseStorage();
    }

    variable& operator=(const variable& other);

    std::int64_t GetInteger() const;
    double GetFloat() const;
    const char16_t* GetStringData() const;
    std::u16string GetString() const;
    void SetInteger(std::int64_t value);
    void SetFloat(double value);
    void SetString(const std::u16string& text);
    // Null for anything but a byte string.
    unsigned char* GetBytes(std::uint32_t* length = nullptr) const;

    std::int32_t GetReference() const;
    void SetReference(std::int32_t index);
    void SetSubType(std::uint32_t type);

    // elementType 0 keeps the element type.
    void ResizeArray(std::uint32_t count, std::uint32_t elementType = 0);
    void SetArrayElement(std::int64_t element, std::int32_t index);
    std::int32_t GetArrayElement(std::int64_t element) const;
    std::int32_t* GetArrayData() const;

    void AddProperty(std::int32_t index);
    std::int32_t* GetObjectData() const;

    // Makes this a byte string of length bytes (at least 1), in the state a
    // value made from such bytes has, and answers where the caller writes
    // them. An outside buffer of the size a new value would take is kept.
    unsigned char* RemakeBytes(std::uint32_t length) {
        // Inline for a spent byte string of the same size (a call's return
        // record refilled): nothing to release, nothing to allocate.
        if (m_type == VariableType_Bytes && m_data != m_inline && length > kInlineSize &&
            m_capacity == (std::uint64_t{length} + 3) / 4 * 4) {
            m_owner = nullptr;
            m_subType = VariableType_None;
            m_length = length;
            std::memset(m_inline, 0xFF, kInlineSize);
            return m_data;
        }
        return RemakeBytesElsewhere(length);
    }

    void Swap(variable& other);
    bool IsEqual(const variable& other) const;
    std::uint32_t GetByteLength() const;
    void Compact();

    // An outside buffer for a loaded record; its first word is -1.
    static void* AllocateRecordBuffer(std::uint32_t capacity);
    static void FreeRecordBuffer(void* buffer);

    IScriptHeap* GetOwner() const { return m_owner; }
    std::int32_t GetType() const { return m_type; }
    std::uint32_t GetSubType() const { return m_subType; }
    std::uint32_t GetLength() const { return m_length; }
    std::uint32_t GetCapacity() const { return m_capacity; }
    bool HasOutsideData() const { return m_data != m_inline; }
    const void* GetData() const { return m_data; }
    ValueRecordHeader GetRecordHeader() const;

    static bool IsIndexType(std::int32_t type) {
        return type == VariableType_Reference || type == VariableType_Array || type == VariableType_Object;
    }

private:
    friend class CScriptHeap;

    void InitInline();
    unsigned char* RemakeBytesElsewhere(std::uint32_t length);
    void AssignBytes(const void* bytes, std::uint32_t length);
    void ResizeIndexList(std::uint32_t count);
    std::int32_t* Indices() const { return reinterpret_cast<std::int32_t*>(m_data); }
    const variable* Follow(std::int32_t wanted, std::uint32_t code) const;
    variable* FollowForSet(std::int32_t wanted, std::uint32_t code);
    void FreeOutside();
    // The heap references and the outside buffer, for the destructor.
    void ReleaseStorage();
    // Hands the held numbers to the caller and forgets them.
    std::uint32_t DetachIndices() {
        const std::uint32_t n = m_length;
        m_length = 0;
        return n;
    }

    IScriptHeap* m_owner;
    std::int32_t m_type;
    std::uint32_t m_subType;
    std::uint32_t m_length;
    std::uint32_t m_capacity;
    alignas(8) unsigned char m_inline[kInlineSize];
    unsigned char* m_data;
};

static_assert(sizeof(variable) == 48, "a script value is 48 bytes");

// Throws variable_exception with the code and its text.
[[noreturn]] void ThrowVariableError(std::uint32_t code);
