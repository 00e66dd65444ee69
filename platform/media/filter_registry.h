#pragma once
// The registry of filters the graph manager may add on its own, and the
// filter mapper that answers it as monikers. It holds only what the
// platform and the engine register: no system filter is ever present, so a
// search for one by class id finds nothing.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/graph_interfaces.h"

namespace platform::media {

struct MediaFilterRegistration {
    CLSID clsid;
    std::u16string friendlyName;
    std::uint32_t merit;
    // Major type and subtype pairs; a null id matches any.
    std::vector<std::pair<GUID, GUID>> inputTypes;
    std::vector<std::pair<GUID, GUID>> outputTypes;
    // The filter ends its streams (a renderer).
    bool renders;
    // A new filter holding one reference for the caller, or null.
    std::function<IBaseFilter*()> create;
};

// Adds or replaces the entry with the same class id.
void RegisterMediaFilter(const MediaFilterRegistration& filter);
void UnregisterMediaFilter(REFCLSID clsid);
// A copy of the entries, highest merit first (equal merits keep their order).
std::vector<MediaFilterRegistration> RegisteredMediaFilters();

// Registers the graph manager and the filter mapper with the class registry
// so that CoCreateInstance makes them. Calling it again changes nothing.
void RegisterFilterGraphClasses();

// A new filter mapper with one reference.
IFilterMapper2* CreateFilterMapper();

} // namespace platform::media
