#pragma once
// CScriptStack: a script thread's stack of named, shareable value slots; one
// process-wide instance made without an owner holds the global variables.
// The stack also keeps a few spent values of the plain types, with their
// holders, so that the pushes and calls of a running script refill them
// instead of allocating a value and a use count each time.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "script/vm/value_container.h"
#include "script/vm/value_pool.h"

// The most slots a stack holds, far past any game's: a push or a call that
// never comes back stops here as an allocation failure (a runtime error), not
// when the machine's memory is gone.
inline constexpr std::uint32_t kMaxStackSlots = std::uint32_t{1} << 20;

class CScriptStack : public CScriptValueContainer {
public:
    explicit CScriptStack(IScriptHeap* owner = nullptr);
    CScriptStack(const CScriptStack&) = delete;
    CScriptStack& operator=(const CScriptStack&) = delete;
    ~CScriptStack() override;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    std::int32_t Push(const smart_ptr<variable>& holder);
    std::int32_t Push(smart_ptr<variable>&& holder) {
        CheckRoom();
        ScriptValueSlot& slot = m_slots.emplace_back();
        slot.holder = std::move(holder);
        return static_cast<std::int32_t>(m_slots.size() - 1);
    }
    // Push(MakeValue(value)). The slot keeps the number itself until the
    // value is asked for: most pushed integers are only read back and
    // dropped.
    void PushInteger(std::int64_t value) {
        CheckRoom();
        Slot& slot = m_slots.emplace_back();
        slot.integer = value;
        slot.kept = Kept::Integer;
    }
    // Push(MakeBytes(length, bytes)), the bytes kept in the stack's own
    // buffer until the value is asked for (a call's return record, read
    // back only by its return); *bytes is good until the next push.
    void PushBytes(std::uint32_t length, unsigned char** bytes) {
        if (length == 0) {
            Push(MakeBytes(length, bytes));
            return;
        }
        CheckRoom();
        const std::size_t at = m_bytesTop;
        if (m_bytes.size() - at < length)
            m_bytes.resize(std::max<std::size_t>(at + length, 2 * m_bytes.size()));
        Slot& slot = m_slots.emplace_back();
        slot.kept = Kept::Bytes;
        slot.ownsBytes = true;
        slot.integer = static_cast<std::int64_t>(at);
        slot.length = length;
        m_bytesTop = at + length;
        *bytes = m_bytes.data() + at;
    }
    bool PushNamed(const std::u16string& name, const smart_ptr<variable>& holder, bool isPrivate);
    // 1 when the alias was appended, -1 when refused.
    std::int32_t Share(std::int32_t index, bool unnamed);
    // On an empty stack the holder is emptied and nothing is removed.
    void Pop(smart_ptr<variable>& holder) {
        if (m_slots.empty()) {
            holder.Release();
            return;
        }
        // The slot goes next: its holder moves out rather than being shared.
        if (m_slots.back().kept == Kept::Integer)
            holder = MakeValue(m_slots.back().integer);
        else {
            Box(m_slots.back());
            holder = std::move(m_slots.back().holder);
        }
        Drop();
    }
    // Does nothing on an empty stack.
    [[gnu::always_inline]] void Drop() {
        if (m_slots.empty())
            return;
        // Inline for an unnamed number or return record, the loop's drops.
        Slot& slot = m_slots.back();
        if (slot.kept != Kept::Value && slot.name.empty()) {
            if (slot.ownsBytes)
                ReleaseBytes(static_cast<std::size_t>(slot.integer));
            m_slots.pop_back();
            return;
        }
        DropValue();
    }
    // Pop for a top slot that keeps its integer itself; false, with nothing
    // changed, for any other.
    bool PopKeptInteger(std::int64_t& out) {
        if (m_slots.empty() || m_slots.back().kept != Kept::Integer)
            return false;
        out = m_slots.back().integer;
        Drop();
        return true;
    }
    // Drop count times (nothing for a count of 0 or less); the drops past
    // the bottom, which do nothing, are not made, so that the cost follows
    // the slots there are and not the count a script names.
    void DropMany(std::int32_t count) {
        const std::size_t drops = count > 0 ? std::min(static_cast<std::size_t>(count), m_slots.size()) : 0;
        for (std::size_t i = 0; i < drops; ++i)
            Drop();
    }
    std::int32_t FindByName(const std::u16string& name, bool shareable) const;
    // Null outside the stack; smart_ptr_exception 1 for a slot without a value.
    smart_ptr<variable> GetValue(std::int32_t index) const;
    bool SetName(std::int32_t index, const std::u16string& name);
    void RegisterName(const std::u16string& name, std::int32_t index);
    void UnregisterName(const std::u16string& name, std::int32_t index);
    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_slots.size()); }
    void Clear();

    // For inspection: null outside the stack.
    const ScriptValueSlot* GetSlot(std::int32_t index) const;

    // GetValue without a new holder: the value stays the slot's and lives
    // until the slot changes.
    variable* PeekValue(std::int32_t index) const {
        if (!Names(index))
            return nullptr;
        Slot& slot = m_slots[static_cast<std::size_t>(index)];
        Box(slot);
        if (slot.holder.IsEmpty())
            throw smart_ptr_exception(1);
        return slot.holder.GetPointer();
    }
    // The integer a slot keeps itself, without making its value; false for
    // a slot outside the stack or one that holds a value.
    bool PeekInteger(std::int32_t index, std::int64_t& out) const {
        if (!Names(index) || m_slots[static_cast<std::size_t>(index)].kept != Kept::Integer)
            return false;
        out = m_slots[static_cast<std::size_t>(index)].integer;
        return true;
    }

    // The top slot's value, or null on an empty stack or an empty slot.
    // The bytes of the top slot's byte string and their count, without
    // making its value; null for any other top. Good until the stack changes.
    const unsigned char* PeekTopBytes(std::uint32_t& length) const {
        if (m_slots.empty())
            return nullptr;
        const Slot& top = m_slots.back();
        if (top.kept == Kept::Bytes) {
            length = top.length;
            return m_bytes.data() + top.integer;
        }
        const variable* value = top.kept == Kept::Value ? top.holder.GetPointer() : nullptr;
        if (value == nullptr || value->GetType() != VariableType_Bytes)
            return nullptr;
        length = value->GetLength();
        return static_cast<const unsigned char*>(value->GetData());
    }

    // A new value under a holder of its own, as CreateValue makes it; a
    // spent one is refilled when the stack keeps any.
    template <class... Args> smart_ptr<variable> MakeValue(Args&&... args) {
        std::vector<smart_ptr<variable>>& spares = m_spares.empty() ? m_spareRecords : m_spares;
        if (spares.empty())
            return CreateValue(std::forward<Args>(args)...);
        smart_ptr<variable> holder = std::move(spares.back());
        spares.pop_back();
        Refill(*holder.GetPointer(), [&](void* at) { new (at) variable(std::forward<Args>(args)...); });
        return holder;
    }
    // A new byte string of length bytes whose bytes the caller writes at
    // *bytes; otherwise equal to a value made from those bytes.
    smart_ptr<variable> MakeBytes(std::uint32_t length, unsigned char** bytes) {
        std::vector<smart_ptr<variable>>& spares = m_spareRecords.empty() ? m_spares : m_spareRecords;
        if (spares.empty())
            return MakeNewBytes(length, bytes);
        smart_ptr<variable> holder = std::move(spares.back());
        spares.pop_back();
        *bytes = holder.GetPointer()->RemakeBytes(length);
        return holder;
    }
    // Lets go of the holder; a plain value nobody else holds is kept to be
    // refilled.
    void Recycle(smart_ptr<variable>& holder) {
        // Values holding heap numbers release them when destroyed: those go now.
        const variable* value = holder.GetPointer();
        if (holder.GetUseCount() != 1 || variable::IsIndexType(value->GetType())) {
            holder.Release();
            return;
        }
        std::vector<smart_ptr<variable>>& spares = value->HasOutsideData() ? m_spareRecords : m_spares;
        if (spares.size() < kSpareCount)
            spares.push_back(std::move(holder));
        else
            holder.Release();
    }

private:
    // What a slot keeps in place of its value until the value is asked for.
    enum class Kept : std::uint8_t {
        Value,   // the holder is the slot's value
        Integer, // the value is the number in integer
        Bytes,   // a byte string of length bytes at offset integer of m_bytes
    };
    struct Slot : ScriptValueSlot {
        // Member by member: a value-initialised slot is first zeroed whole.
        Slot() {}
        std::int64_t integer = 0;
        std::uint32_t length = 0;
        Kept kept = Kept::Value;
        bool ownsBytes = false; // its bytes in m_bytes start at integer, made or not
    };
    // Makes the value a slot keeps, as a push of the value would have.
    void Box(Slot& slot) const {
        if (slot.kept == Kept::Integer) {
            slot.holder = CreateValue(slot.integer);
        } else if (slot.kept == Kept::Bytes) {
            unsigned char* to = nullptr;
            slot.holder = MakeNewBytes(slot.length, &to);
            std::memcpy(to, m_bytes.data() + slot.integer, slot.length);
        }
        slot.kept = Kept::Value;
    }
    // Drop for a top slot with a name or a value of its own.
    void DropValue();
    // The kept bytes from offset at on are free again.
    void ReleaseBytes(std::size_t at) {
        m_bytesTop = at;
        // A deep recursion's records do not stay for the stack's life.
        if (m_bytes.size() > kKeptBytes && m_bytesTop < m_bytes.size() / 4) {
            m_bytes.resize(std::max(kKeptBytes, 2 * m_bytesTop));
            m_bytes.shrink_to_fit();
        }
    }
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 16;

    void CheckRoom() const {
        if (m_slots.size() >= kMaxStackSlots)
            throw std::bad_alloc();
    }
    // Enough for the values of a few dozen nested calls.
    static constexpr std::size_t kSpareCount = 32;

    // Destroys the spent value and builds the new one in its place; a
    // failing build leaves an integer there for the holder to destroy.
    template <class Build> static void Refill(variable& value, Build build) {
        value.~variable();
        try {
            build(static_cast<void*>(&value));
        } catch (...) {
            new (&value) variable(std::int64_t{0});
            throw;
        }
    }

    static smart_ptr<variable> MakeNewBytes(std::uint32_t length, unsigned char** bytes);

    bool Names(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < m_slots.size(); }

    // Mutable: looking at a slot may make the value it keeps as a number.
    mutable std::vector<Slot> m_slots;
    std::map<std::u16string, std::deque<std::int32_t>> m_names; // newest first
    // Both reserved, so that keeping one never allocates: values with inline
    // data, and those with an outside buffer (return records, long texts).
    std::vector<smart_ptr<variable>> m_spares;
    std::vector<smart_ptr<variable>> m_spareRecords;
    // The kept byte strings, in slot order; the first m_bytesTop are in use.
    std::vector<unsigned char> m_bytes;
    std::size_t m_bytesTop = 0;
};
