#include "state/serializer/serializer.h"

#include <cstring>

CStatusStore::CStatusStore() : m_archive(new CMemoryArchive) {}

void CStatusStore::SerializeAll() {
    for (const smart_ptr<ISerializable>& object : m_objects)
        m_archive->Serialize(*object);
}

int CStatusStore::Store() {
    m_archive->SetMode(1);
    SerializeAll();
    const std::uint32_t length = m_archive->GetPosition();
    // A fresh array: holders of the old snapshot keep theirs unchanged.
    smart_ptr<unsigned char> snapshot;
    snapshot.Allocate(length);
    if (length != 0)
        std::memcpy(snapshot.GetPointer(), &m_archive->GetBuffer().At(0), length);
    m_snapshot = std::move(snapshot);
    m_archive->Reset();
    return 1;
}

int CStatusStore::Restore() {
    if (m_snapshot.IsEmpty())
        return 0;
    m_archive->SetMode(0);
    // Shared, not copied: loading only reads.
    m_archive->GetBuffer() = m_snapshot;
    try {
        SerializeAll();
    } catch (...) {
        // The archive must not keep the snapshot: the next Store would
        // write into an array that other holders share.
        m_archive->Reset();
        throw;
    }
    m_archive->Reset();
    return 1;
}

CSerializer::CSerializer() : m_localStore(new CStatusStore), m_globalStore(new CStatusStore) {}

CSerializer::~CSerializer() {
    m_globalStore.Release();
    m_localStore.Release();
}

CStatusStore& CSerializer::GetLocalStore() {
    return *m_localStore.Deref();
}

CStatusStore& CSerializer::GetGlobalStore() {
    return *m_globalStore.Deref();
}
