#pragma once
// Stand-ins for the objects the hub and the system context hold: each records
// its release, and whether the holders were still registered then, without
// being of the member's type (the holders never look inside their objects).

#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/memory/smart_ptr.h"

struct ReleaseRecord {
    std::vector<std::string>* log;
    std::string name;
};

inline void DestroyReleaseRecord(void* object) {
    auto* record = static_cast<ReleaseRecord*>(object);
    std::string line = record->name;
    if (GetInterfaceHub() != nullptr)
        line += " +hub";
    if (GetSystemContext() != nullptr)
        line += " +context";
    record->log->push_back(line);
    delete record;
}

// Puts a recorder into the holder; the returned address is what the holder
// hands out.
template <class T> void* PutRecorder(smart_ptr<T>& slot, std::vector<std::string>& log, const std::string& name) {
    auto* record = new ReleaseRecord{&log, name};
    slot.ResetWithDeleter(reinterpret_cast<T*>(record), &DestroyReleaseRecord);
    return record;
}
