/*
 * Keeps a script's values in a stack of slots that can be found by name and aliased by later
 * slots. Integers and byte strings may sit in a slot unmade, and code here that needs the value
 * itself calls Box first. The name table lists slot indices newest first, so pushes and drops must
 * keep it in step with the slots. Save writes an aliased value once, and Load joins the aliases to
 * it again.
 */
#include "script/vm/script_stack.h"

#include "core/errors/exception.h"

CScriptStack::CScriptStack(IScriptHeap* owner) : CScriptValueContainer(owner) {
    m_spares.reserve(kSpareCount);
    m_spareRecords.reserve(kSpareCount);
}

CScriptStack::~CScriptStack() {
    Clear();
}

std::int32_t CScriptStack::Push(const smart_ptr<variable>& holder) {
    CheckRoom();
    // Made in place: an unnamed slot needs nothing but its holder.
    ScriptValueSlot& slot = m_slots.emplace_back();
    slot.holder = holder;
    return static_cast<std::int32_t>(m_slots.size() - 1);
}

bool CScriptStack::PushNamed(const std::u16string& name, const smart_ptr<variable>& holder, bool isPrivate) {
    CheckRoom();
    Slot slot;
    slot.name = name;
    slot.holder = holder;
    // A source of -1 marks a slot with its own value, which Save writes out. A count of 0 marks it
    // private: Share refuses it unless the alias is unnamed, and a shareable lookup passes over
    // it.
    slot.source = -1;
    slot.count = isPrivate ? 0 : 1;
    m_slots.push_back(std::move(slot));
    if (!name.empty())
        RegisterName(name, static_cast<std::int32_t>(m_slots.size() - 1));
    return true;
}

// The result is 1, not the new slot's index.
std::int32_t CScriptStack::Share(std::int32_t index, bool unnamed) {
    if (!Names(index))
        return -1;
    if (m_slots[static_cast<std::size_t>(index)].count == 0 && !unnamed)
        return -1;
    CheckRoom();
    // The value is made before the copy, so that both slots hold the same one. Copied unmade, each
    // would later build its own and changes would not be shared.
    Box(m_slots[static_cast<std::size_t>(index)]);
    Slot alias = m_slots[static_cast<std::size_t>(index)];
    // The kept bytes, if any, stay the first slot's to give back.
    alias.ownsBytes = false;
    alias.source = index;
    // Only the alias gets the higher count: sharing a slot with count 1 leaves it at 1 and gives
    // the alias 2.
    if (alias.count >= 1)
        ++alias.count;
    m_slots.push_back(std::move(alias));
    if (!unnamed)
        RegisterName(m_slots.back().name, static_cast<std::int32_t>(m_slots.size() - 1));
    return 1;
}

// Needs a non-empty stack, which Drop checks. The name goes first, while the slot's index is still
// the last one.
void CScriptStack::DropValue() {
    Slot& slot = m_slots.back();
    if (!slot.name.empty())
        UnregisterName(slot.name, static_cast<std::int32_t>(m_slots.size() - 1));
    if (slot.kept == Kept::Value)
        Recycle(slot.holder);
    // This holds even after Box has made the value, since the offset stays in integer. With
    // records of 16 and 24 bytes, dropping the second moves the top from 40 back to 16.
    if (slot.ownsBytes)
        ReleaseBytes(static_cast<std::size_t>(slot.integer));
    m_slots.pop_back();
}

smart_ptr<variable> CScriptStack::MakeNewBytes(std::uint32_t length, unsigned char** bytes) {
    smart_ptr<variable> holder = CreateValue(VariableType_Bytes, static_cast<IScriptHeap*>(nullptr));
    *bytes = holder.GetPointer()->RemakeBytes(length);
    return holder;
}

std::int32_t CScriptStack::FindByName(const std::u16string& name, bool shareable) const {
    const auto it = m_names.find(name);
    if (it == m_names.end() || it->second.empty())
        return -1;
    // The front is the newest slot of that name. With "x" shared at 2 and private at 5, a plain
    // lookup gives 5 and a shareable one gives 2.
    if (!shareable)
        return it->second.front();
    for (std::int32_t index : it->second) {
        if (Names(index) && m_slots[static_cast<std::size_t>(index)].count > 0)
            return index;
    }
    return -1;
}

smart_ptr<variable> CScriptStack::GetValue(std::int32_t index) const {
    if (!Names(index))
        return smart_ptr<variable>();
    Slot& slot = m_slots[static_cast<std::size_t>(index)];
    // Once made, the value stays in the slot, so PeekInteger and PopKeptInteger answer false for
    // it from then on.
    Box(slot);
    if (slot.holder.IsEmpty())
        throw smart_ptr_exception(1);
    return slot.holder;
}

// Only the slot's own name changes. The name table is left alone, so lookups follow the new name
// only after RegisterName.
bool CScriptStack::SetName(std::int32_t index, const std::u16string& name) {
    if (!Names(index))
        return false;
    m_slots[static_cast<std::size_t>(index)].name = name;
    return true;
}

void CScriptStack::RegisterName(const std::u16string& name, std::int32_t index) {
    m_names[name].push_front(index);
}

void CScriptStack::UnregisterName(const std::u16string& name, std::int32_t index) {
    const auto it = m_names.find(name);
    // An unnamed alias carries a copied name that was not registered. Dropping it must not remove
    // another slot's entry, hence the comparison with the front.
    if (it == m_names.end() || it->second.empty() || it->second.front() != index)
        return;
    it->second.pop_front();
    if (it->second.empty())
        m_names.erase(it);
}

// The spare values are kept for later pushes.
void CScriptStack::Clear() {
    m_names.clear();
    m_slots.clear();
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_bytesTop = 0;
}

const ScriptValueSlot* CScriptStack::GetSlot(std::int32_t index) const {
    if (!Names(index))
        return nullptr;
    // A plain ScriptValueSlot cannot show a kept integer or byte string, so the value is made
    // first. The pointer is good only until the stack changes.
    Box(m_slots[static_cast<std::size_t>(index)]);
    return &m_slots[static_cast<std::size_t>(index)];
}

int CScriptStack::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(m_slots.size());
    archive.Serialize(count);
    for (Slot& slot : m_slots) {
        Box(slot);
        std::int32_t source = slot.source;
        std::int32_t share = slot.count;
        archive.Serialize(slot.name).Serialize(source).Serialize(share);
        if (source < 0)
            SaveValue(archive, slot.holder);
    }
    return 1;
}

int CScriptStack::Load(IArchive& archive) {
    Clear();
    try {
        std::uint32_t count = 0;
        archive.Serialize(count);
        // Each slot is at least a name length, a source and a count.
        RequireRemaining(archive, count, 12);
        m_slots.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Slot slot;
            archive.Serialize(slot.name).Serialize(slot.source).Serialize(slot.count);
            if (slot.source < 0) {
                LoadValue(archive, slot.holder);
            } else {
                // A shared slot must name an earlier one.
                if (static_cast<std::uint32_t>(slot.source) >= i)
                    ThrowDamagedRecord();
                // The holder is shared, not copied, and the count comes from the archive as saved,
                // so Share is not repeated here.
                slot.holder = m_slots[static_cast<std::size_t>(slot.source)].holder;
            }
            m_slots.push_back(std::move(slot));
            if (!m_slots.back().name.empty())
                RegisterName(m_slots.back().name, static_cast<std::int32_t>(i));
        }
    } catch (...) {
        Clear();
        throw;
    }
    return 1;
}
