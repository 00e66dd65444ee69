#pragma once
// CScriptHeap: the script process's table of numbered, reference-counted
// value slots that references, arrays and objects point at. A freed number
// is reused next (last freed, first used).

#include <cstdint>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "script/vm/value_container.h"

class CScriptHeap : public CScriptValueContainer, public IScriptHeap {
public:
    CScriptHeap();
    CScriptHeap(const CScriptHeap&) = delete;
    CScriptHeap& operator=(const CScriptHeap&) = delete;
    ~CScriptHeap() override;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    // Gives every negative entry a new unnamed slot holding a copy of value.
    virtual bool AllocateElements(std::uint32_t count, std::int32_t* indices, const variable& value);
    virtual bool Allocate(const char16_t* name, std::int32_t* number, const variable& value);
    virtual bool Allocate(const std::u16string& name, std::int32_t* number, const variable& value);

    bool AddRefAll(const std::int32_t* indices, std::uint32_t count) override;
    bool AddRef(std::int32_t index) override;
    bool ReleaseAll(const std::int32_t* indices, std::uint32_t count) override;
    bool Release(std::int32_t index) override;
    variable* GetValue(std::int32_t index) override;

    // The heap's own lookup: null for a free slot as well.
    smart_ptr<variable> GetValue(std::int32_t index, std::nothrow_t) const;
    // The value, with one more reference taken on its slot; null as above.
    smart_ptr<variable> AcquireValue(std::int32_t index);
    std::int32_t FindNameIn(const std::u16string& name, const std::int32_t* indices, std::uint32_t count) const;
    bool GetName(std::int32_t index, std::u16string& name) const;
    void Clear();

    // For inspection.
    std::uint32_t GetSlotCount() const { return static_cast<std::uint32_t>(m_slots.size()); }
    // -1 for a number that names no slot.
    std::int32_t GetReferenceCount(std::int32_t index) const;
    const std::deque<std::int32_t>& GetFreeSlots() const { return m_free; }

private:
    bool Names(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < m_slots.size(); }
    bool AllocateSlot(const char16_t* name, std::size_t nameLength, std::int32_t* number, const variable& value);
    void FreeSlot(std::int32_t index);

    std::vector<ScriptValueSlot> m_slots;
    std::deque<std::int32_t> m_free;
};
