#pragma once
// The main window's listeners: each window message goes to them in the order
// they were added until one answers 0 (handled).

#include <cstdint>
#include <list>

#include "core/threads/lock.h"
#include "platform/window/window.h"

class CWindowMessageListenerList;

class IWindowMessageListener {
public:
    virtual ~IWindowMessageListener() = default;
    virtual std::int32_t OnAttach(CWindowMessageListenerList*) { return 0; }
    virtual std::int32_t OnDetach(CWindowMessageListenerList*) { return 0; }
    // 0: handled, nothing else sees the message; any other value: not handled.
    virtual platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                                    platform::window::WPARAM wParam,
                                                    platform::window::LPARAM lParam) = 0;
};

// Does not own its listeners. The lock is recursive and held while listeners
// run, since a listener may show a modal box during which the same thread
// dispatches further messages through this list. Listeners removed during a
// dispatch are skipped from then on.
class CWindowMessageListenerList {
public:
    CWindowMessageListenerList() = default;
    CWindowMessageListenerList(const CWindowMessageListenerList&) = delete;
    CWindowMessageListenerList& operator=(const CWindowMessageListenerList&) = delete;
    virtual ~CWindowMessageListenerList();

    virtual void Add(IWindowMessageListener* listener);
    // Unlinks every entry of the listener; OnDetach is not called.
    virtual void Remove(IWindowMessageListener* listener);
    // OnDetach on each listener in order, then empties the list.
    virtual void Clear();
    virtual platform::window::WNDPROC GetWindowProcedure();
    // The last listener's answer, or 1 for an empty list.
    virtual platform::window::LRESULT Dispatch(platform::window::HWND window, std::uint32_t message,
                                               platform::window::WPARAM wParam, platform::window::LPARAM lParam);

private:
    void DropRemovedLocked();

    CCriticalSection m_lock;
    std::list<IWindowMessageListener*> m_listeners; // null: removed during a dispatch
    std::uint32_t m_dispatchDepth = 0;
};

// The class's window procedure. WM_CREATE remembers the creation parameter as
// the process-wide list; WM_DESTROY posts the quit message and is not seen by
// the listeners; everything else goes through the list, then to the default
// procedure unless a listener answered 0.
platform::window::LRESULT MainWindowProcedure(platform::window::HWND window, std::uint32_t message,
                                              platform::window::WPARAM wParam, platform::window::LPARAM lParam);

// Forgets the process-wide list (the window procedure then passes messages
// to the default procedure); for tests and the end of a run.
void ResetMainWindowProcedure();
