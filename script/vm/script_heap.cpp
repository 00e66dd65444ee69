/*
 * Stores script values in numbered slots and decides by reference count when a number may be
 * handed out again. Allocation takes the number at the front of the free queue, or appends a slot
 * when the queue is empty. A release that brings a count to zero goes to FreeSlot, which also
 * releases the numbers held by the value and queues what it frees at the front. A slot's count and
 * the free queue must agree, since a number that was both live and queued would be given to two
 * users. Save and Load keep the table and the queue together.
 */
#include "script/vm/script_heap.h"

#include <algorithm>
#include <cstring>

#include "core/errors/exception.h"
#include "script/vm/value_pool.h"

CScriptHeap::CScriptHeap() : CScriptValueContainer(nullptr) {
    m_owner = static_cast<IScriptHeap*>(this);
}

CScriptHeap::~CScriptHeap() {
    Clear();
}

// Names may be null for an unnamed slot. A reused slot needs no clearing then, because FreeSlot
// has already emptied its name.
bool CScriptHeap::AllocateSlot(const char16_t* name, std::size_t nameLength, std::int32_t* number,
                               const variable& value) {
    // The copy comes first: a failure leaves the heap as it was.
    smart_ptr<variable> copy = CreateValue(value);
    std::int32_t index;
    if (!m_free.empty()) {
        index = m_free.front();
        ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
        if (name != nullptr)
            slot.name.assign(name, nameLength);
        // The number leaves the queue only after the name is assigned, so a failed string
        // allocation does not lose it.
        m_free.pop_front();
        slot.holder = std::move(copy);
        slot.source = 0;
        slot.count = 1;
    } else {
        // The slot is filled aside and appended last. Appending may move the whole vector, so no
        // reference to a slot may be kept across an allocation.
        index = static_cast<std::int32_t>(m_slots.size());
        ScriptValueSlot slot;
        if (name != nullptr)
            slot.name.assign(name, nameLength);
        slot.holder = std::move(copy);
        slot.source = 0;
        slot.count = 1;
        m_slots.push_back(std::move(slot));
    }
    if (number != nullptr)
        *number = index;
    return true;
}

bool CScriptHeap::Allocate(const char16_t* name, std::int32_t* number, const variable& value) {
    return AllocateSlot(name, name ? std::char_traits<char16_t>::length(name) : 0, number, value);
}

bool CScriptHeap::Allocate(const std::u16string& name, std::int32_t* number, const variable& value) {
    return AllocateSlot(name.c_str(), name.size(), number, value);
}

// Entries of 0 or more keep their slot and gain no reference. With 8 slots and only number 2 free,
// {5, -1, -1} becomes {5, 2, 8}. If an allocation throws, the entries already filled keep their
// new numbers.
bool CScriptHeap::AllocateElements(std::uint32_t count, std::int32_t* indices, const variable& value) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (indices[i] < 0)
            AllocateSlot(nullptr, 0, &indices[i], value);
    }
    return true;
}

bool CScriptHeap::AddRef(std::int32_t index) {
    if (!Names(index))
        return false;
    ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
    // A free slot is left at zero although the answer is true: raising its count would make a
    // number live that is still in the free queue.
    if (slot.count >= 1)
        ++slot.count;
    return true;
}

bool CScriptHeap::AddRefAll(const std::int32_t* indices, std::uint32_t count) {
    bool all = true;
    // The call stands left of the &&, so one bad number does not stop the remaining ones from
    // being counted.
    for (std::uint32_t i = 0; i < count; ++i)
        all = AddRef(indices[i]) && all;
    return all;
}

bool CScriptHeap::Release(std::int32_t index) {
    if (!Names(index))
        return false;
    ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
    if (slot.count < 1)
        return true;
    if (--slot.count == 0)
        FreeSlot(index);
    return true;
}

bool CScriptHeap::ReleaseAll(const std::int32_t* indices, std::uint32_t count) {
    bool all = true;
    // Going backwards makes later allocations reuse the numbers in their original order: releasing
    // {3, 4, 5}, each held once, frees 5, 4, 3 and leaves 3 at the front of the queue.
    for (std::uint32_t i = count; i-- > 0;)
        all = Release(indices[i]) && all;
    return all;
}

// Frees a slot and every slot that only its value kept alive. A script can
// chain values arbitrarily deep, so this walks an explicit stack instead of
// recursing through the values' destructors, in the order the recursion
// would take: depth first, last number first, each slot's number put at the
// front of the free queue once everything below it is done.
void CScriptHeap::FreeSlot(std::int32_t first) {
    struct Frame {
        smart_ptr<variable> holder; // released when the frame completes
        std::size_t base;           // its numbers in pending[base, base + next)
        std::size_t next;
        std::int32_t slot;
    };
    std::vector<Frame> frames;
    std::vector<std::int32_t> pending;
    IScriptHeap* self = static_cast<IScriptHeap*>(this);

    auto begin = [&](std::int32_t index) {
        ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
        slot.name.clear();
        Frame frame{std::move(slot.holder), pending.size(), 0, index};
        slot.holder.Release();
        variable* value = frame.holder.GetPointer();
        // Only the value's last holder lets go of its numbers.
        if (value != nullptr && frame.holder.GetUseCount() == 1 && variable::IsIndexType(value->m_type) &&
            value->m_owner == self) {
            const std::int32_t* indices = value->Indices();
            pending.insert(pending.end(), indices, indices + value->m_length);
            // The numbers now belong to this walk. Left in the value, they would be released a
            // second time when the holder goes.
            frame.next = value->DetachIndices();
        }
        frames.push_back(std::move(frame));
    };

    begin(first);
    while (!frames.empty()) {
        Frame& top = frames.back();
        if (top.next == 0) {
            top.holder.Release();
            // A child's numbers are appended behind its parent's whole block, so cutting back to
            // the base removes just this frame's block.
            pending.resize(top.base);
            m_free.push_front(top.slot);
            frames.pop_back();
            continue;
        }
        // The number is copied out because begin may grow both vectors, after which neither top
        // nor a place in pending can be used.
        const std::int32_t index = pending[top.base + --top.next];
        if (!Names(index))
            continue;
        ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
        // A count already at zero means the slot is free or is being freed further down the stack.
        // Skipping it keeps a cycle of values from being freed twice.
        if (slot.count >= 1 && --slot.count == 0)
            begin(index);
    }
}

// Null means that the number names no slot, while a free or empty slot throws. The pointer takes
// no reference, so it must not outlive the slot's value.
variable* CScriptHeap::GetValue(std::int32_t index) {
    if (!Names(index))
        return nullptr;
    ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
    if (slot.count < 1 || slot.holder.IsEmpty())
        throw smart_ptr_exception(1);
    return slot.holder.GetPointer();
}

smart_ptr<variable> CScriptHeap::GetValue(std::int32_t index, std::nothrow_t) const {
    if (!Names(index))
        return smart_ptr<variable>();
    const ScriptValueSlot& slot = m_slots[static_cast<std::size_t>(index)];
    if (slot.count < 1)
        return smart_ptr<variable>();
    return slot.holder;
}

smart_ptr<variable> CScriptHeap::AcquireValue(std::int32_t index) {
    smart_ptr<variable> value = GetValue(index, std::nothrow);
    // A reference is taken only when a value is returned, so the caller owes one Release for a
    // non-null result and none for null.
    if (value)
        AddRef(index);
    return value;
}

// Searches in the order of the given list and answers with the heap number, not the position: if
// only slot 3 of {7, 3} has the name, the result is 3. Unnamed slots do not match, even for an
// empty name.
std::int32_t CScriptHeap::FindNameIn(const std::u16string& name, const std::int32_t* indices,
                                     std::uint32_t count) const {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t index = indices[i];
        if (!Names(index))
            continue;
        const std::u16string& slotName = m_slots[static_cast<std::size_t>(index)].name;
        if (!slotName.empty() && slotName == name)
            return index;
    }
    return -1;
}

bool CScriptHeap::GetName(std::int32_t index, std::u16string& name) const {
    if (!Names(index))
        return false;
    name = m_slots[static_cast<std::size_t>(index)].name;
    return true;
}

std::int32_t CScriptHeap::GetReferenceCount(std::int32_t index) const {
    return Names(index) ? m_slots[static_cast<std::size_t>(index)].count : -1;
}

// Counts are ignored here: values still referenced go too, and numbering starts again from 0.
void CScriptHeap::Clear() {
    // Detach first: values destroyed below release their numbers against an
    // empty heap, where no number names a slot.
    std::vector<ScriptValueSlot> slots;
    std::deque<std::int32_t> freeSlots;
    slots.swap(m_slots);
    freeSlots.swap(m_free);
}

int CScriptHeap::Save(IArchive& archive) {
    // Saving changes the live heap. Sorting lets free slots at the end be cut off, and it leaves
    // the running heap with the same reuse order that a later Load restores. With 5 slots and {4,
    // 1, 3} free, slots 4 and 3 are removed, leaving 3 slots and {1}.
    std::sort(m_free.begin(), m_free.end());
    while (!m_free.empty() && !m_slots.empty() && m_free.back() == static_cast<std::int32_t>(m_slots.size() - 1)) {
        m_slots.pop_back();
        m_free.pop_back();
    }
    std::uint32_t slotCount = static_cast<std::uint32_t>(m_slots.size());
    std::uint32_t freeCount = static_cast<std::uint32_t>(m_free.size());
    archive.Serialize(slotCount).Serialize(freeCount);
    for (ScriptValueSlot& slot : m_slots) {
        std::int32_t count = slot.count;
        archive.Serialize(count);
        // A free slot is written as its count alone, and Load must read by the same condition to
        // stay in step with the archive.
        if (count > 0) {
            std::int32_t source = slot.source;
            archive.Serialize(slot.name).Serialize(source);
            SaveValue(archive, slot.holder);
        }
    }
    for (std::int32_t number : m_free)
        archive.Serialize(number);
    return 1;
}

int CScriptHeap::Load(IArchive& archive) {
    Clear();
    try {
        std::uint32_t slotCount = 0;
        std::uint32_t freeCount = 0;
        archive.Serialize(slotCount).Serialize(freeCount);
        // Every slot and every free number takes at least 4 bytes, so a damaged count is caught
        // before memory is reserved for it. The sum is made in 64 bits so that it cannot wrap.
        RequireRemaining(archive, static_cast<std::uint64_t>(slotCount) + freeCount, 4);
        m_slots.reserve(slotCount);
        for (std::uint32_t i = 0; i < slotCount; ++i) {
            ScriptValueSlot slot;
            archive.Serialize(slot.count);
            if (slot.count >= 1) {
                archive.Serialize(slot.name).Serialize(slot.source);
                LoadValue(archive, slot.holder);
            } else {
                slot.source = 0;
            }
            m_slots.push_back(std::move(slot));
        }
        std::vector<bool> queued(slotCount, false);
        for (std::uint32_t i = 0; i < freeCount; ++i) {
            std::int32_t number = -1;
            archive.Serialize(number);
            // A free number must name a free slot, once.
            if (!Names(number) || m_slots[static_cast<std::size_t>(number)].count >= 1 ||
                queued[static_cast<std::size_t>(number)])
                ThrowDamagedRecord();
            queued[static_cast<std::size_t>(number)] = true;
            m_free.push_back(number);
        }
    } catch (...) {
        // A partly read table is emptied before the error goes on, so callers find either the
        // whole heap or an empty one.
        Clear();
        throw;
    }
    return 1;
}
