#pragma once
// CDeviceListenerList: the objects told about a device (the polygon managers
// among them), in the order they were added. Listeners are not owned. No lock:
// it is used on the user-interface thread only.

#include <cstdint>
#include <list>

class CDirect3DDevice;
class CDeviceListenerList;

class IDeviceListener {
public:
    virtual ~IDeviceListener() = default;
    virtual void OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) = 0;
    virtual void OnDetach(CDeviceListenerList* list) = 0;
    virtual void OnNotify(CDirect3DDevice* owner) = 0;
};

class CDeviceListenerList {
public:
    explicit CDeviceListenerList(CDirect3DDevice* owner);
    // Detaches every listener, as Clear.
    virtual ~CDeviceListenerList();
    CDeviceListenerList(const CDeviceListenerList&) = delete;
    CDeviceListenerList& operator=(const CDeviceListenerList&) = delete;

    virtual bool NotifyAll();
    // False, without a second attach notice, for a listener already listed.
    virtual bool Add(IDeviceListener* listener);
    virtual bool Remove(IDeviceListener* listener);
    virtual bool Clear();

    std::uint32_t GetCount() const { return m_count; }
    CDirect3DDevice* GetOwner() const { return m_owner; }

private:
    CDirect3DDevice* m_owner;
    std::list<IDeviceListener*> m_listeners;
    std::uint32_t m_count = 0;
};

// The list kept for the running device (its keeper registers it), or null.
// Polygon managers join it when they are made.
CDeviceListenerList* GetDeviceListenerList();
void SetDeviceListenerList(CDeviceListenerList* list);
