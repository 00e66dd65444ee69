/*
 * Keeps an ordered list of borrowed listeners and hands them the owning device when they attach
 * and when all are notified. A listener gets an attach notice on joining and a detach notice on
 * leaving, be it through Remove, Clear or destruction. A separate global pointer lets other code
 * reach one registered list.
 */
#include "graphics/device/device_listener_list.h"

#include <algorithm>

CDeviceListenerList::CDeviceListenerList(CDirect3DDevice* owner) : m_owner(owner) {}

CDeviceListenerList::~CDeviceListenerList() {
    CDeviceListenerList::Clear();
}

bool CDeviceListenerList::NotifyAll() {
    for (IDeviceListener* listener : m_listeners)
        listener->OnNotify(m_owner);
    return true;
}

bool CDeviceListenerList::Add(IDeviceListener* listener) {
    if (listener == nullptr || std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
        return false;
    listener->OnAttach(this, m_owner);
    m_listeners.push_back(listener);
    ++m_count;
    return true;
}

bool CDeviceListenerList::Remove(IDeviceListener* listener) {
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return false;
    listener->OnDetach(this);
    m_listeners.erase(it);
    --m_count;
    return true;
}

bool CDeviceListenerList::Clear() {
    std::list<IDeviceListener*> listeners;
    // Emptied before the notices go out, so a listener that calls Remove from OnDetach finds
    // nothing and gets no second notice.
    listeners.swap(m_listeners);
    m_count = 0;
    for (IDeviceListener* listener : listeners)
        listener->OnDetach(this);
    return true;
}

namespace {
CDeviceListenerList* g_deviceListenerList = nullptr;
} // namespace

CDeviceListenerList* GetDeviceListenerList() {
    return g_deviceListenerList;
}

void SetDeviceListenerList(CDeviceListenerList* list) {
    g_deviceListenerList = list;
}
