#pragma once
// What the heap and the stacks share: the slot record and the saved form of
// one value.

#include <cstdint>
#include <string>

#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"
#include "script/vm/variable.h"

struct ScriptValueSlot {
    std::u16string name;
    smart_ptr<variable> holder;
    std::int32_t source = -1;
    std::int32_t count = 0;
};

class CScriptValueContainer : public ISerializable {
public:
    explicit CScriptValueContainer(IScriptHeap* owner) : m_owner(owner) {}

    int Save(IArchive& archive) override = 0;
    int Load(IArchive& archive) override = 0;
    // Compacts the value and writes its record; an empty holder throws
    // smart_ptr_exception 1.
    virtual int SaveValue(IArchive& archive, const smart_ptr<variable>& holder);
    // Reads a record into a new value held by holder alone; adds no heap
    // reference. A damaged record throws smart_ptr_exception 2.
    virtual int LoadValue(IArchive& archive, smart_ptr<variable>& holder);

protected:
    IScriptHeap* m_owner;
};

// The bytes a loading archive can still read.
std::uint64_t RemainingBytes(IArchive& archive);
// Fails a load (smart_ptr_exception 2) when count records of at least
// minBytes each cannot fit in what remains.
void RequireRemaining(IArchive& archive, std::uint64_t count, std::uint64_t minBytes);
[[noreturn]] void ThrowDamagedRecord();
