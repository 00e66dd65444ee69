#include "script/vm/script_stack.h"

#include "core/errors/exception.h"

CScriptStack::CScriptStack(IScriptHeap* owner) : CScriptValueContainer(owner) {}

CScriptStack::~CScriptStack() {
    Clear();
}

std::int32_t CScriptStack::Push(const smart_ptr<variable>& holder) {
    // Made in place: an unnamed slot needs nothing but its holder.
    ScriptValueSlot& slot = slots_.emplace_back();
    slot.holder = holder;
    return static_cast<std::int32_t>(slots_.size() - 1);
}

bool CScriptStack::PushNamed(const std::u16string& name, const smart_ptr<variable>& holder, bool isPrivate) {
    ScriptValueSlot slot;
    slot.name = name;
    slot.holder = holder;
    slot.source = -1;
    slot.count = isPrivate ? 0 : 1;
    slots_.push_back(std::move(slot));
    if (!name.empty())
        RegisterName(name, static_cast<std::int32_t>(slots_.size() - 1));
    return true;
}

std::int32_t CScriptStack::Share(std::int32_t index, bool unnamed) {
    if (!Names(index))
        return -1;
    if (slots_[static_cast<std::size_t>(index)].count == 0 && !unnamed)
        return -1;
    ScriptValueSlot alias = slots_[static_cast<std::size_t>(index)];
    alias.source = index;
    if (alias.count >= 1)
        ++alias.count;
    slots_.push_back(std::move(alias));
    if (!unnamed)
        RegisterName(slots_.back().name, static_cast<std::int32_t>(slots_.size() - 1));
    return 1;
}

void CScriptStack::Pop(smart_ptr<variable>& holder) {
    if (slots_.empty()) {
        holder.Release();
        return;
    }
    // The slot goes next: its holder moves out rather than being shared.
    holder = std::move(slots_.back().holder);
    Drop();
}

void CScriptStack::Drop() {
    if (slots_.empty())
        return;
    const std::int32_t top = static_cast<std::int32_t>(slots_.size() - 1);
    if (!slots_.back().name.empty())
        UnregisterName(slots_.back().name, top);
    slots_.pop_back();
}

std::int32_t CScriptStack::FindByName(const std::u16string& name, bool shareable) const {
    const auto it = names_.find(name);
    if (it == names_.end() || it->second.empty())
        return -1;
    if (!shareable)
        return it->second.front();
    for (std::int32_t index : it->second) {
        if (Names(index) && slots_[static_cast<std::size_t>(index)].count > 0)
            return index;
    }
    return -1;
}

smart_ptr<variable> CScriptStack::GetValue(std::int32_t index) const {
    if (!Names(index))
        return smart_ptr<variable>();
    const ScriptValueSlot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.holder.IsEmpty())
        throw smart_ptr_exception(1);
    return slot.holder;
}

bool CScriptStack::SetName(std::int32_t index, const std::u16string& name) {
    if (!Names(index))
        return false;
    slots_[static_cast<std::size_t>(index)].name = name;
    return true;
}

void CScriptStack::RegisterName(const std::u16string& name, std::int32_t index) {
    names_[name].push_front(index);
}

void CScriptStack::UnregisterName(const std::u16string& name, std::int32_t index) {
    const auto it = names_.find(name);
    if (it == names_.end() || it->second.empty() || it->second.front() != index)
        return;
    it->second.pop_front();
    if (it->second.empty())
        names_.erase(it);
}

void CScriptStack::Clear() {
    names_.clear();
    slots_.clear();
}

const ScriptValueSlot* CScriptStack::GetSlot(std::int32_t index) const {
    return Names(index) ? &slots_[static_cast<std::size_t>(index)] : nullptr;
}

int CScriptStack::Save(IArchive& archive) {
    std::uint32_t count = static_cast<std::uint32_t>(slots_.size());
    archive.Serialize(count);
    for (ScriptValueSlot& slot : slots_) {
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
        slots_.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            ScriptValueSlot slot;
            archive.Serialize(slot.name).Serialize(slot.source).Serialize(slot.count);
            if (slot.source < 0) {
                LoadValue(archive, slot.holder);
            } else {
                // A shared slot must name an earlier one.
                if (static_cast<std::uint32_t>(slot.source) >= i)
                    ThrowDamagedRecord();
                slot.holder = slots_[static_cast<std::size_t>(slot.source)].holder;
            }
            slots_.push_back(std::move(slot));
            if (!slots_.back().name.empty())
                RegisterName(slots_.back().name, static_cast<std::int32_t>(i));
        }
    } catch (...) {
        Clear();
        throw;
    }
    return 1;
}
