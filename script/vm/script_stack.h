#pragma once
// CScriptStack: a script thread's stack of named, shareable value slots; one
// process-wide instance made without an owner holds the global variables.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "script/vm/value_container.h"

class CScriptStack : public CScriptValueContainer {
public:
    explicit CScriptStack(IScriptHeap* owner = nullptr);
    CScriptStack(const CScriptStack&) = delete;
    CScriptStack& operator=(const CScriptStack&) = delete;
    ~CScriptStack() override;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    std::int32_t Push(const smart_ptr<variable>& holder);
    bool PushNamed(const std::u16string& name, const smart_ptr<variable>& holder, bool isPrivate);
    // 1 when the alias was appended, -1 when refused.
    std::int32_t Share(std::int32_t index, bool unnamed);
    // On an empty stack the holder is emptied and nothing is removed.
    void Pop(smart_ptr<variable>& holder);
    // Does nothing on an empty stack.
    void Drop();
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

private:
    bool Names(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < m_slots.size(); }

    std::vector<ScriptValueSlot> m_slots;
    std::map<std::u16string, std::deque<std::int32_t>> m_names; // newest first
};
