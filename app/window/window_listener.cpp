/*
 * Passes the main window's messages to a list of listeners and falls back to the default
 * procedure. The window procedure is a plain function without an object, so it finds its list
 * through a process-wide pointer set at WM_CREATE. Removal during a dispatch only nulls an entry;
 * the depth count delays the real erasing until the outermost dispatch has ended.
 */
#include "app/window/window_listener.h"

#include <atomic>

using namespace platform::window;

namespace {

std::atomic<CWindowMessageListenerList*> g_listeners{nullptr};

// Keeps the depth right when a listener throws.
class DepthGuard {
public:
    explicit DepthGuard(std::uint32_t& depth) : m_depth(depth) { ++m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() { --m_depth; }

private:
    std::uint32_t& m_depth;
};

} // namespace

CWindowMessageListenerList::~CWindowMessageListenerList() {
    CScopedLock guard(m_lock);
    for (IWindowMessageListener* l : m_listeners)
        if (l != nullptr)
            l->OnDetach(this);
    m_listeners.clear();
    CWindowMessageListenerList* self = this;
    // Clears the pointer only if it still names this list, so a newer list stays in place. The
    // exchange writes to its first argument on a mismatch, hence the local copy.
    g_listeners.compare_exchange_strong(self, nullptr);
}

void CWindowMessageListenerList::Add(IWindowMessageListener* listener) {
    if (listener == nullptr)
        return;
    CScopedLock guard(m_lock);
    // No check for duplicates: a listener added twice is called twice for a message it does not
    // handle.
    m_listeners.push_back(listener);
    listener->OnAttach(this);
}

void CWindowMessageListenerList::Remove(IWindowMessageListener* listener) {
    CScopedLock guard(m_lock);
    for (auto& l : m_listeners)
        if (l == listener)
            l = nullptr;
    DropRemovedLocked();
}

void CWindowMessageListenerList::Clear() {
    CScopedLock guard(m_lock);
    for (auto& l : m_listeners) {
        if (l != nullptr) {
            IWindowMessageListener* listener = l;
            l = nullptr;
            listener->OnDetach(this);
        }
    }
    DropRemovedLocked();
}

WNDPROC CWindowMessageListenerList::GetWindowProcedure() {
    return MainWindowProcedure;
}

LRESULT CWindowMessageListenerList::Dispatch(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    CScopedLock guard(m_lock);
    LRESULT result = 1;
    {
        // Nested dispatches from a modal box raise the depth to 2 and more. The inner scope lowers
        // it again before DropRemovedLocked tests it; if a listener throws, nulled entries wait
        // for a later cleanup.
        DepthGuard depth(m_dispatchDepth);
        // List iterators stay valid while entries are appended or nulled.
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if (*it == nullptr)
                continue;
            result = (*it)->HandleMessage(window, message, wParam, lParam);
            if (result == 0)
                break;
        }
    }
    DropRemovedLocked();
    return result;
}

void CWindowMessageListenerList::DropRemovedLocked() {
    // Erasing at a greater depth could free the node on which a running Dispatch loop stands.
    if (m_dispatchDepth == 0)
        m_listeners.remove(nullptr);
}

LRESULT MainWindowProcedure(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        if (create != nullptr)
            g_listeners = static_cast<CWindowMessageListenerList*>(create->lpCreateParams);
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    // Null for messages that arrive before WM_CREATE, which therefore go straight to the default
    // procedure.
    CWindowMessageListenerList* list = g_listeners;
    if (list != nullptr && list->Dispatch(window, message, wParam, lParam) == 0)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

void ResetMainWindowProcedure() {
    g_listeners = nullptr;
}
