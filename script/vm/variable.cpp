/*
 * Implements the script value: how its data is stored, copied, resized and released, and how typed
 * reads and writes reach it through references. m_data points either at the inline buffer or at an
 * outside buffer the value owns, and the methods keep m_capacity in step with that choice.
 * m_length counts bytes for plain types but entries for references, arrays and objects. Typed
 * getters and setters go through Follow, which asks the owning heap for each next value. Copying
 * an index value adds heap references, while shrinking or destroying it releases them.
 */
#include "script/vm/variable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/errors/exception.h"
#include "script/vm/error_texts.h"

void ThrowVariableError(std::uint32_t code) {
    const char16_t* text = FindScriptErrorText(code);
    throw variable_exception(text ? text : u"", code);
}

namespace {

// Lengths and capacities are kept in 32 bits, so a larger request is refused here before it could
// be cut short.
unsigned char* AllocateBytes(std::uint64_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    return static_cast<unsigned char*>(::operator new(static_cast<std::size_t>(n)));
}

std::uint32_t RoundUp4(std::uint64_t n) {
    const std::uint64_t r = (n + 3) / 4 * 4;
    if (r > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(r);
}

// Two bytes a character plus the terminator. Seven characters take 16 bytes and still fit inline;
// eight take 18 and go to an outside buffer of 20.
std::uint32_t TextBytes(std::size_t characters) {
    const std::uint64_t n = 2 * static_cast<std::uint64_t>(characters) + 2;
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(n);
}

} // namespace

void* variable::AllocateRecordBuffer(std::uint32_t capacity) {
    // At least four bytes, so that the -1 written next fits even for a capacity of 0.
    unsigned char* p = AllocateBytes(std::max<std::uint32_t>(capacity, 4));
    const std::int32_t none = -1;
    std::memcpy(p, &none, sizeof none);
    return p;
}

void variable::FreeRecordBuffer(void* buffer) {
    ::operator delete(buffer);
}

// Leaves m_type to the constructor that calls it. The 0xFF fill gives unused inline bytes a fixed
// value, which matters because GetRecordHeader copies all 16, and it reads as slot number -1 in an
// index value.
void variable::InitInline() {
    m_owner = nullptr;
    m_subType = VariableType_None;
    m_length = 0;
    m_capacity = kInlineSize;
    std::memset(m_inline, 0xFF, kInlineSize);
    m_data = m_inline;
}

// Stores raw data from the inline state, taking an outside buffer when it
// does not fit.
void variable::AssignBytes(const void* bytes, std::uint32_t length) {
    if (length > m_capacity) {
        // Allocated before the old buffer is freed, so a failure leaves the value intact. A buffer
        // that is already large enough is kept, even for much shorter data.
        unsigned char* fresh = AllocateBytes(RoundUp4(length));
        FreeOutside();
        m_data = fresh;
        m_capacity = RoundUp4(length);
    }
    if (length != 0)
        std::memcpy(m_data, bytes, length);
    m_length = length;
}

variable::variable(double value) {
    InitInline();
    m_type = VariableType_Float;
    AssignBytes(&value, sizeof value);
}

variable::variable(const char16_t* text) {
    InitInline();
    m_type = VariableType_String;
    const std::size_t n = std::char_traits<char16_t>::length(text);
    AssignBytes(text, TextBytes(n));
}

variable::variable(const std::u16string& text) {
    InitInline();
    m_type = VariableType_String;
    AssignBytes(text.c_str(), TextBytes(text.size()));
}

variable::variable(const smart_ptr<unsigned char>& bytes) {
    if (bytes.IsEmpty())
        throw smart_ptr_exception(1);
    if (bytes.GetCount() <= 0 || bytes.GetCount() > std::numeric_limits<std::uint32_t>::max())
        throw smart_ptr_exception(2);
    InitInline();
    m_type = VariableType_Bytes;
    AssignBytes(bytes.GetPointer(), static_cast<std::uint32_t>(bytes.GetCount()));
}

variable::variable(VariableType type, IScriptHeap* owner) {
    InitInline();
    m_owner = owner;
    m_type = type;
    // A reference has one entry from the start, -1 for no slot, so GetReference and SetReference
    // can use entry 0 without a length check. Arrays and objects start with no entries.
    if (type == VariableType_Reference) {
        const std::int32_t none = -1;
        std::memcpy(m_data, &none, sizeof none);
        m_length = 1;
    }
}

variable::variable(const variable& other)
    : m_owner(other.m_owner), m_type(other.m_type), m_subType(other.m_subType), m_length(other.m_length),
      m_capacity(other.m_capacity), m_data(m_inline) {
    std::memcpy(m_inline, other.m_inline, kInlineSize);
    if (other.HasOutsideData()) {
        // The copy gets the full capacity, but only the bytes in use are copied. The heap
        // references are added last, so a failed allocation here has none to undo.
        m_data = AllocateBytes(m_capacity);
        std::memcpy(m_data, other.m_data, other.GetByteLength());
    }
    if (IsIndexType(m_type) && m_owner != nullptr)
        m_owner->AddRefAll(Indices(), m_length);
}

// The value takes ownership of outside, and header.capacity must describe that buffer. The
// destructor will release one reference for each number held, although none is added here.
variable::variable(IScriptHeap* owner, const ValueRecordHeader& header, void* outside)
    : m_owner(owner), m_type(header.type), m_subType(header.subType), m_length(header.length),
      m_capacity(header.capacity), m_data(m_inline) {
    std::memcpy(m_inline, header.inlineData, kInlineSize);
    if (outside != nullptr)
        m_data = static_cast<unsigned char*>(outside);
}

void variable::ReleaseStorage() {
    // The numbers may lie in the outside buffer, so they are released before it is freed.
    if (IsIndexType(m_type) && m_owner != nullptr && m_length != 0)
        m_owner->ReleaseAll(Indices(), m_length);
    FreeOutside();
}

void variable::FreeOutside() {
    if (m_data != m_inline) {
        ::operator delete(m_data);
        m_data = m_inline;
        m_capacity = kInlineSize;
    }
}

unsigned char* variable::RemakeBytesElsewhere(std::uint32_t length) {
    if (length == 0)
        throw smart_ptr_exception(2);
    // A buffer is reused only at the exact size a new value would take: for 18 bytes that is 20. A
    // length of 16 or less goes inline even when an outside buffer is at hand.
    const bool keep = HasOutsideData() && length > kInlineSize && m_capacity == RoundUp4(length);
    // The new buffer first: a failure leaves the value as it was.
    unsigned char* fresh = !keep && length > kInlineSize ? AllocateBytes(RoundUp4(length)) : nullptr;
    if (IsIndexType(m_type) && m_owner != nullptr && m_length != 0)
        m_owner->ReleaseAll(Indices(), m_length);
    if (!keep) {
        FreeOutside();
        m_data = m_inline;
        m_capacity = kInlineSize;
        if (fresh != nullptr) {
            m_data = fresh;
            m_capacity = RoundUp4(length);
        }
    }
    m_owner = nullptr;
    m_type = VariableType_Bytes;
    m_subType = VariableType_None;
    m_length = length;
    std::memset(m_inline, 0xFF, kInlineSize);
    return m_data;
}

std::uint32_t variable::GetByteLength() const {
    return IsIndexType(m_type) ? 4 * m_length : m_length;
}

ValueRecordHeader variable::GetRecordHeader() const {
    ValueRecordHeader h;
    h.type = m_type;
    h.subType = m_subType;
    h.length = m_length;
    h.capacity = m_capacity;
    std::memcpy(h.inlineData, m_inline, kInlineSize);
    return h;
}

// Assigns plain data between values of one type. Index values are refused, so no heap reference
// changes hands here, and m_length can serve as a byte count. The owner stays as it was.
variable& variable::operator=(const variable& other) {
    if (&other == this)
        return *this;
    if (m_type != other.m_type)
        ThrowVariableError(ScriptError::AssignTypes);
    if (IsIndexType(m_type))
        ThrowVariableError(ScriptError::AssignReference);
    // Take the copy first, so a failed allocation keeps the old data.
    unsigned char* fresh = other.HasOutsideData() ? AllocateBytes(other.m_capacity) : nullptr;
    FreeOutside();
    m_subType = other.m_subType;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    std::memcpy(m_inline, other.m_inline, kInlineSize);
    if (fresh != nullptr) {
        std::memcpy(fresh, other.m_data, other.m_length);
        m_data = fresh;
    }
    return *this;
}

// Follows references whose sub-type is the wanted type. A chain that comes
// back on itself would never end: it fails like any other wrong chain.
const variable* variable::Follow(std::int32_t wanted, std::uint32_t code) const {
    // v takes a step each round and slow every second round, so slow stays behind on a straight
    // chain and the two can meet only in a loop. With A and B referring to each other, v goes B,
    // A, B while slow goes A, B, B, and the third round throws. A value that refers to itself
    // fails in the first.
    const variable* v = this;
    const variable* slow = this;
    bool stepSlow = false;
    while (v->m_type != wanted) {
        // Each reference on the way must name the wanted type as its sub-type, have an owner to
        // ask and hold an entry. An integer behind a reference marked as string is therefore never
        // reached.
        if (v->m_type != VariableType_Reference || v->m_subType != static_cast<std::uint32_t>(wanted) ||
            v->m_owner == nullptr || v->m_length < 1)
            ThrowVariableError(code);
        std::int32_t index;
        std::memcpy(&index, v->m_data, sizeof index);
        const variable* next = v->m_owner->GetValue(index);
        if (next == nullptr)
            ThrowVariableError(code);
        v = next;
        if (stepSlow) {
            // slow only repeats links that v has already passed, so they are not checked again.
            std::int32_t slowIndex;
            std::memcpy(&slowIndex, slow->m_data, sizeof slowIndex);
            slow = slow->m_owner->GetValue(slowIndex);
        }
        stepSlow = !stepSlow;
        if (v == slow)
            ThrowVariableError(code);
    }
    return v;
}

variable* variable::FollowForSet(std::int32_t wanted, std::uint32_t code) {
    // Follow adds the const itself: this method is not const, and the heap gives out values that
    // may be changed.
    return const_cast<variable*>(Follow(wanted, code));
}

std::int64_t variable::GetInteger() const {
    const variable* v = Follow(VariableType_Integer, ScriptError::GetInteger);
    std::int64_t value;
    std::memcpy(&value, v->m_data, sizeof value);
    return value;
}

double variable::GetFloat() const {
    const variable* v = Follow(VariableType_Float, ScriptError::GetFloat);
    double value;
    std::memcpy(&value, v->m_data, sizeof value);
    return value;
}

// The pointer leads into the storage of the value found, so it holds only until that value is
// changed, swapped or destroyed.
const char16_t* variable::GetStringData() const {
    return reinterpret_cast<const char16_t*>(Follow(VariableType_String, ScriptError::GetStringData)->m_data);
}

std::u16string variable::GetString() const {
    return std::u16string(
        reinterpret_cast<const char16_t*>(Follow(VariableType_String, ScriptError::GetString)->m_data));
}

void variable::SetInteger(std::int64_t value) {
    std::memcpy(FollowForSet(VariableType_Integer, ScriptError::SetInteger)->m_data, &value, sizeof value);
}

void variable::SetFloat(double value) {
    std::memcpy(FollowForSet(VariableType_Float, ScriptError::SetFloat)->m_data, &value, sizeof value);
}

void variable::SetString(const std::u16string& text) {
    // The text is written to the string at the end of the chain, so every reference to that string
    // sees the change.
    variable* v = FollowForSet(VariableType_String, ScriptError::SetString);
    v->AssignBytes(text.c_str(), TextBytes(text.size()));
}

// Looks at this value alone and follows no reference. When the answer is null, length is left
// unwritten.
unsigned char* variable::GetBytes(std::uint32_t* length) const {
    if (m_type != VariableType_Bytes)
        return nullptr;
    if (length != nullptr)
        *length = m_length;
    return m_data;
}

std::int32_t variable::GetReference() const {
    if (m_type != VariableType_Reference)
        ThrowVariableError(ScriptError::GetReference);
    return Indices()[0];
}

// Adds no reference for index: the caller passes on one it already has. The old number is released
// even when it equals the new one, so storing the same number again also needs a reference of its
// own.
void variable::SetReference(std::int32_t index) {
    if (m_type != VariableType_Reference)
        ThrowVariableError(ScriptError::SetReference);
    // Store before releasing: the release may end in this value's own slot.
    const std::int32_t old = Indices()[0];
    IScriptHeap* owner = m_owner;
    Indices()[0] = index;
    if (owner != nullptr)
        owner->Release(old);
}

void variable::SetSubType(std::uint32_t type) {
    if (!IsIndexType(m_type))
        ThrowVariableError(ScriptError::SetSubType);
    m_subType = type;
}

void variable::ResizeIndexList(std::uint32_t count) {
    const std::uint64_t needed = 4 * static_cast<std::uint64_t>(count);
    if (m_capacity < needed) {
        // Room grows in steps of four entries: a fifth entry asks for 8, or 32 bytes, and the next
        // three need no allocation.
        const std::uint64_t entries = (static_cast<std::uint64_t>(count) + 3) / 4 * 4;
        unsigned char* fresh = AllocateBytes(4 * entries);
        std::memcpy(fresh, m_data, 4 * static_cast<std::size_t>(m_length));
        FreeOutside();
        m_data = fresh;
        m_capacity = static_cast<std::uint32_t>(4 * entries);
    }
    if (count >= m_length) {
        std::int32_t* p = Indices();
        // New entries name no slot until the caller fills them.
        for (std::uint32_t i = m_length; i < count; ++i)
            p[i] = -1;
        m_length = count;
        return;
    }
    // Drop the tail from a copy: releasing may free the slot of this value.
    std::vector<std::int32_t> tail(Indices() + count, Indices() + m_length);
    IScriptHeap* owner = m_owner;
    m_length = count;
    if (owner != nullptr)
        owner->ReleaseAll(tail.data(), static_cast<std::uint32_t>(tail.size()));
}

void variable::ResizeArray(std::uint32_t count, std::uint32_t elementType) {
    if (m_type != VariableType_Array)
        ThrowVariableError(ScriptError::ResizeArray);
    // Refused as the allocation of a length past any game's would be, before
    // a block is asked for.
    if (count > kMaxArrayLength)
        throw std::bad_alloc();
    if (elementType != 0)
        m_subType = elementType;
    if (count != m_length)
        ResizeIndexList(count);
}

void variable::SetArrayElement(std::int64_t element, std::int32_t index) {
    if (m_type != VariableType_Array)
        ThrowVariableError(ScriptError::SetArrayElement);
    // Both sides are compared as signed 64-bit numbers, so a negative element is not taken for a
    // huge one. An element outside the array is ignored here, and GetArrayElement answers -1 for
    // it.
    if (element >= 0 && element < static_cast<std::int64_t>(m_length))
        Indices()[element] = index;
}

std::int32_t variable::GetArrayElement(std::int64_t element) const {
    if (m_type != VariableType_Array)
        ThrowVariableError(ScriptError::GetArrayElement);
    if (element >= 0 && element < static_cast<std::int64_t>(m_length))
        return Indices()[element];
    return -1;
}

std::int32_t* variable::GetArrayData() const {
    if (m_type != VariableType_Array)
        ThrowVariableError(ScriptError::GetArrayData);
    return Indices();
}

void variable::AddProperty(std::int32_t index) {
    if (m_type != VariableType_Object)
        ThrowVariableError(ScriptError::AddProperty);
    // One more would wrap the count to 0, and the resize would then release every property instead
    // of adding one.
    if (m_length == std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    ResizeIndexList(m_length + 1);
    // Stored without adding a reference, so the caller's own passes to the object.
    Indices()[m_length - 1] = index;
}

std::int32_t* variable::GetObjectData() const {
    if (m_type != VariableType_Object)
        ThrowVariableError(ScriptError::GetObjectData);
    return Indices();
}

void variable::Swap(variable& other) {
    if (&other == this)
        return;
    // Noted before the swap, because afterwards m_data may point into the other value's inline
    // buffer. Each side that received inline data is then pointed at its own. Heap references move
    // along with their numbers, so no count changes.
    const bool mineInline = m_data == m_inline;
    const bool theirsInline = other.m_data == other.m_inline;
    std::swap(m_owner, other.m_owner);
    std::swap(m_type, other.m_type);
    std::swap(m_subType, other.m_subType);
    std::swap(m_length, other.m_length);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_inline, other.m_inline);
    std::swap(m_data, other.m_data);
    if (theirsInline)
        m_data = m_inline;
    if (mineInline)
        other.m_data = other.m_inline;
}

bool variable::IsEqual(const variable& other) const {
    if (IsIndexType(m_type) || IsIndexType(other.m_type))
        return false;
    if (m_type != other.m_type || m_length != other.m_length)
        return false;
    return std::memcmp(m_data, other.m_data, m_length) == 0;
}

// Moves data that has become short back inline: an array cut from 10 entries to 3 needs 12 bytes
// and gives up its outside buffer. FreeOutside resets the capacity to 16, and pointers taken to
// the old data no longer hold.
void variable::Compact() {
    const std::uint32_t bytes = GetByteLength();
    if (bytes > kInlineSize || m_data == m_inline)
        return;
    std::memcpy(m_inline, m_data, bytes);
    FreeOutside();
}
