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

std::uint32_t TextBytes(std::size_t characters) {
    const std::uint64_t n = 2 * static_cast<std::uint64_t>(characters) + 2;
    if (n > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(n);
}

} // namespace

void* variable::AllocateRecordBuffer(std::uint32_t capacity) {
    unsigned char* p = AllocateBytes(std::max<std::uint32_t>(capacity, 4));
    const std::int32_t none = -1;
    std::memcpy(p, &none, sizeof none);
    return p;
}

void variable::FreeRecordBuffer(void* buffer) {
    ::operator delete(buffer);
}

void variable::InitInline() {
    owner_ = nullptr;
    subType_ = VariableType_None;
    length_ = 0;
    capacity_ = kInlineSize;
    std::memset(inline_, 0xFF, kInlineSize);
    data_ = inline_;
}

// Stores raw data from the inline state, taking an outside buffer when it
// does not fit.
void variable::AssignBytes(const void* bytes, std::uint32_t length) {
    if (length > capacity_) {
        unsigned char* fresh = AllocateBytes(RoundUp4(length));
        FreeOutside();
        data_ = fresh;
        capacity_ = RoundUp4(length);
    }
    if (length != 0)
        std::memcpy(data_, bytes, length);
    length_ = length;
}

variable::variable(std::int64_t value) {
    InitInline();
    type_ = VariableType_Integer;
    AssignBytes(&value, sizeof value);
}

variable::variable(double value) {
    InitInline();
    type_ = VariableType_Float;
    AssignBytes(&value, sizeof value);
}

variable::variable(const char16_t* text) {
    InitInline();
    type_ = VariableType_String;
    const std::size_t n = std::char_traits<char16_t>::length(text);
    AssignBytes(text, TextBytes(n));
}

variable::variable(const std::u16string& text) {
    InitInline();
    type_ = VariableType_String;
    AssignBytes(text.c_str(), TextBytes(text.size()));
}

variable::variable(const smart_ptr<unsigned char>& bytes) {
    if (bytes.IsEmpty())
        throw smart_ptr_exception(1);
    if (bytes.GetCount() <= 0 || bytes.GetCount() > std::numeric_limits<std::uint32_t>::max())
        throw smart_ptr_exception(2);
    InitInline();
    type_ = VariableType_Bytes;
    AssignBytes(bytes.GetPointer(), static_cast<std::uint32_t>(bytes.GetCount()));
}

variable::variable(VariableType type, IScriptHeap* owner) {
    InitInline();
    owner_ = owner;
    type_ = type;
    if (type == VariableType_Reference) {
        const std::int32_t none = -1;
        std::memcpy(data_, &none, sizeof none);
        length_ = 1;
    }
}

variable::variable(const variable& other)
    : owner_(other.owner_), type_(other.type_), subType_(other.subType_), length_(other.length_),
      capacity_(other.capacity_), data_(inline_) {
    std::memcpy(inline_, other.inline_, kInlineSize);
    if (other.HasOutsideData()) {
        data_ = AllocateBytes(capacity_);
        std::memcpy(data_, other.data_, other.GetByteLength());
    }
    if (IsIndexType(type_) && owner_ != nullptr)
        owner_->AddRefAll(Indices(), length_);
}

variable::variable(IScriptHeap* owner, const ValueRecordHeader& header, void* outside)
    : owner_(owner), type_(header.type), subType_(header.subType), length_(header.length), capacity_(header.capacity),
      data_(inline_) {
    std::memcpy(inline_, header.inlineData, kInlineSize);
    if (outside != nullptr)
        data_ = static_cast<unsigned char*>(outside);
}

variable::~variable() {
    if (IsIndexType(type_) && owner_ != nullptr && length_ != 0)
        owner_->ReleaseAll(Indices(), length_);
    FreeOutside();
}

void variable::FreeOutside() {
    if (data_ != inline_) {
        ::operator delete(data_);
        data_ = inline_;
        capacity_ = kInlineSize;
    }
}

std::uint32_t variable::GetByteLength() const {
    return IsIndexType(type_) ? 4 * length_ : length_;
}

ValueRecordHeader variable::GetRecordHeader() const {
    ValueRecordHeader h;
    h.type = type_;
    h.subType = subType_;
    h.length = length_;
    h.capacity = capacity_;
    std::memcpy(h.inlineData, inline_, kInlineSize);
    return h;
}

variable& variable::operator=(const variable& other) {
    if (&other == this)
        return *this;
    if (type_ != other.type_)
        ThrowVariableError(ScriptError::AssignTypes);
    if (IsIndexType(type_))
        ThrowVariableError(ScriptError::AssignReference);
    // Take the copy first, so a failed allocation keeps the old data.
    unsigned char* fresh = other.HasOutsideData() ? AllocateBytes(other.capacity_) : nullptr;
    FreeOutside();
    subType_ = other.subType_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    std::memcpy(inline_, other.inline_, kInlineSize);
    if (fresh != nullptr) {
        std::memcpy(fresh, other.data_, other.length_);
        data_ = fresh;
    }
    return *this;
}

// Follows references whose sub-type is the wanted type. A chain that comes
// back on itself would never end: it fails like any other wrong chain.
const variable* variable::Follow(std::int32_t wanted, std::uint32_t code) const {
    const variable* v = this;
    const variable* slow = this;
    bool stepSlow = false;
    while (v->type_ != wanted) {
        if (v->type_ != VariableType_Reference || v->subType_ != static_cast<std::uint32_t>(wanted) ||
            v->owner_ == nullptr || v->length_ < 1)
            ThrowVariableError(code);
        std::int32_t index;
        std::memcpy(&index, v->data_, sizeof index);
        const variable* next = v->owner_->GetValue(index);
        if (next == nullptr)
            ThrowVariableError(code);
        v = next;
        if (stepSlow) {
            std::int32_t slowIndex;
            std::memcpy(&slowIndex, slow->data_, sizeof slowIndex);
            slow = slow->owner_->GetValue(slowIndex);
        }
        stepSlow = !stepSlow;
        if (v == slow)
            ThrowVariableError(code);
    }
    return v;
}

variable* variable::FollowForSet(std::int32_t wanted, std::uint32_t code) {
    return const_cast<variable*>(Follow(wanted, code));
}

std::int64_t variable::GetInteger() const {
    const variable* v = Follow(VariableType_Integer, ScriptError::GetInteger);
    std::int64_t value;
    std::memcpy(&value, v->data_, sizeof value);
    return value;
}

double variable::GetFloat() const {
    const variable* v = Follow(VariableType_Float, ScriptError::GetFloat);
    double value;
    std::memcpy(&value, v->data_, sizeof value);
    return value;
}

const char16_t* variable::GetStringData() const {
    return reinterpret_cast<const char16_t*>(Follow(VariableType_String, ScriptError::GetStringData)->data_);
}

std::u16string variable::GetString() const {
    return std::u16string(
        reinterpret_cast<const char16_t*>(Follow(VariableType_String, ScriptError::GetString)->data_));
}

void variable::SetInteger(std::int64_t value) {
    std::memcpy(FollowForSet(VariableType_Integer, ScriptError::SetInteger)->data_, &value, sizeof value);
}

void variable::SetFloat(double value) {
    std::memcpy(FollowForSet(VariableType_Float, ScriptError::SetFloat)->data_, &value, sizeof value);
}

void variable::SetString(const std::u16string& text) {
    variable* v = FollowForSet(VariableType_String, ScriptError::SetString);
    v->AssignBytes(text.c_str(), TextBytes(text.size()));
}

unsigned char* variable::GetBytes(std::uint32_t* length) const {
    if (type_ != VariableType_Bytes)
        return nullptr;
    if (length != nullptr)
        *length = length_;
    return data_;
}

std::int32_t variable::GetReference() const {
    if (type_ != VariableType_Reference)
        ThrowVariableError(ScriptError::GetReference);
    return Indices()[0];
}

void variable::SetReference(std::int32_t index) {
    if (type_ != VariableType_Reference)
        ThrowVariableError(ScriptError::SetReference);
    // Store before releasing: the release may end in this value's own slot.
    const std::int32_t old = Indices()[0];
    IScriptHeap* owner = owner_;
    Indices()[0] = index;
    if (owner != nullptr)
        owner->Release(old);
}

void variable::SetSubType(std::uint32_t type) {
    if (!IsIndexType(type_))
        ThrowVariableError(ScriptError::SetSubType);
    subType_ = type;
}

void variable::ResizeIndexList(std::uint32_t count) {
    const std::uint64_t needed = 4 * static_cast<std::uint64_t>(count);
    if (capacity_ < needed) {
        const std::uint64_t entries = (static_cast<std::uint64_t>(count) + 3) / 4 * 4;
        unsigned char* fresh = AllocateBytes(4 * entries);
        std::memcpy(fresh, data_, 4 * static_cast<std::size_t>(length_));
        FreeOutside();
        data_ = fresh;
        capacity_ = static_cast<std::uint32_t>(4 * entries);
    }
    if (count >= length_) {
        std::int32_t* p = Indices();
        for (std::uint32_t i = length_; i < count; ++i)
            p[i] = -1;
        length_ = count;
        return;
    }
    // Drop the tail from a copy: releasing may free the slot of this value.
    std::vector<std::int32_t> tail(Indices() + count, Indices() + length_);
    IScriptHeap* owner = owner_;
    length_ = count;
    if (owner != nullptr)
        owner->ReleaseAll(tail.data(), static_cast<std::uint32_t>(tail.size()));
}

void variable::ResizeArray(std::uint32_t count, std::uint32_t elementType) {
    if (type_ != VariableType_Array)
        ThrowVariableError(ScriptError::ResizeArray);
    if (elementType != 0)
        subType_ = elementType;
    if (count != length_)
        ResizeIndexList(count);
}

void variable::SetArrayElement(std::int64_t element, std::int32_t index) {
    if (type_ != VariableType_Array)
        ThrowVariableError(ScriptError::SetArrayElement);
    if (element >= 0 && element < static_cast<std::int64_t>(length_))
        Indices()[element] = index;
}

std::int32_t variable::GetArrayElement(std::int64_t element) const {
    if (type_ != VariableType_Array)
        ThrowVariableError(ScriptError::GetArrayElement);
    if (element >= 0 && element < static_cast<std::int64_t>(length_))
        return Indices()[element];
    return -1;
}

std::int32_t* variable::GetArrayData() const {
    if (type_ != VariableType_Array)
        ThrowVariableError(ScriptError::GetArrayData);
    return Indices();
}

void variable::AddProperty(std::int32_t index) {
    if (type_ != VariableType_Object)
        ThrowVariableError(ScriptError::AddProperty);
    if (length_ == std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc();
    ResizeIndexList(length_ + 1);
    Indices()[length_ - 1] = index;
}

std::int32_t* variable::GetObjectData() const {
    if (type_ != VariableType_Object)
        ThrowVariableError(ScriptError::GetObjectData);
    return Indices();
}

void variable::Swap(variable& other) {
    if (&other == this)
        return;
    const bool mineInline = data_ == inline_;
    const bool theirsInline = other.data_ == other.inline_;
    std::swap(owner_, other.owner_);
    std::swap(type_, other.type_);
    std::swap(subType_, other.subType_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(inline_, other.inline_);
    std::swap(data_, other.data_);
    if (theirsInline)
        data_ = inline_;
    if (mineInline)
        other.data_ = other.inline_;
}

bool variable::IsEqual(const variable& other) const {
    if (IsIndexType(type_) || IsIndexType(other.type_))
        return false;
    if (type_ != other.type_ || length_ != other.length_)
        return false;
    return std::memcmp(data_, other.data_, length_) == 0;
}

void variable::Compact() {
    const std::uint32_t bytes = GetByteLength();
    if (bytes > kInlineSize || data_ == inline_)
        return;
    std::memcpy(inline_, data_, bytes);
    FreeOutside();
}
