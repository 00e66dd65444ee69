#pragma once
// The status stores: each snapshots its registered objects, in registration
// order, into one byte array through one memory archive, and restores them
// from it. CSerializer owns the local store (one play-through) and the global
// store (what outlives play-throughs).

#include <cstdint>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"
#include "files/archive/memory_archive.h"

class CStatusStore {
public:
    CStatusStore();

    // Appends to the end of the list.
    void Register(const smart_ptr<ISerializable>& object) { m_objects.push_back(object); }
    std::vector<smart_ptr<ISerializable>>& GetObjects() { return m_objects; }

    int Store();
    // 0 when nothing is stored.
    int Restore();
    void SerializeAll();

    // Callers share, replace or empty the snapshot directly.
    smart_ptr<unsigned char>& GetSnapshot() { return m_snapshot; }

private:
    std::vector<smart_ptr<ISerializable>> m_objects;
    smart_ptr<CMemoryArchive> m_archive;
    smart_ptr<unsigned char> m_snapshot;
};

class CSerializer {
public:
    CSerializer();
    virtual ~CSerializer();
    // smart_ptr_exception when the store is missing.
    virtual CStatusStore& GetLocalStore();
    virtual CStatusStore& GetGlobalStore();

private:
    smart_ptr<CStatusStore> m_localStore;
    smart_ptr<CStatusStore> m_globalStore;
};
