#pragma once
// Event callbacks: what timers, windows, sounds, movies and GUI objects hold
// to raise a script event later. A queue callback posts its event to the
// scene script process's queue (for "*EventProc"); a thread callback gives
// it to one numbered thread. Both are IEffectCallbacks, so one holder type
// (smart_ptr<IEffectCallback>) serves every user. Invoke may run on any
// thread: it only posts, and the queue locks itself.

#include <cstdint>
#include <string>
#include <utility>

#include "app/hub/message_box_exchange.h"
#include "app/window/main_window_handler.h"
#include "core/memory/smart_ptr.h"
#include "core/time/frame_rate.h"
#include "gui/textwindow/text_window.h"
#include "image/effects/effect_callback.h"
#include "script/vm/script_event.h"

class CSceneScriptProcess;

class CEventCallback : public IEffectCallback {
public:
    ~CEventCallback() override = default;
    void Invoke() override = 0;
    // Replaces the target object; the event callbacks have none to replace.
    virtual void SetTarget(void* object) { static_cast<void>(object); }
    void SetOwner(void* owner) override { SetTarget(owner); }
};

class CQueueEventCallback : public CEventCallback {
public:
    using Member = bool (CSceneScriptProcess::*)(const CScriptEvent& event);

    CQueueEventCallback(CSceneScriptProcess* target, std::uint64_t code, std::u16string name, std::uint64_t parameter);
    // Calls PostCallbackEvent with {code, parameter, name}.
    void Invoke() override;

    CSceneScriptProcess* GetTargetProcess() const { return m_target; }
    std::uint64_t GetCode() const { return m_code; }
    std::uint64_t GetParameter() const { return m_parameter; }
    const std::u16string& GetName() const { return m_name; }

private:
    // A member pointer carries its own this-adjustment.
    Member m_member;
    CSceneScriptProcess* m_target;
    std::uint64_t m_code;
    std::uint64_t m_parameter;
    std::u16string m_name;
};

class CThreadEventCallback : public CEventCallback {
public:
    using Member = void (CSceneScriptProcess::*)(std::uint32_t thread, const CScriptEvent& event);

    CThreadEventCallback(CSceneScriptProcess* target, std::uint32_t thread, std::uint64_t code, std::u16string name,
                         std::uint64_t parameter);
    // Calls SendThreadEvent with the thread and {code, parameter, name}.
    void Invoke() override;

    CSceneScriptProcess* GetTargetProcess() const { return m_target; }
    std::uint32_t GetThread() const { return m_thread; }
    std::uint64_t GetCode() const { return m_code; }
    std::uint64_t GetParameter() const { return m_parameter; }
    const std::u16string& GetName() const { return m_name; }

private:
    // A member pointer carries its own this-adjustment.
    Member m_member;
    CSceneScriptProcess* m_target;
    std::uint32_t m_thread;
    std::uint64_t m_code;
    std::uint64_t m_parameter;
    std::u16string m_name;
};

// The other no-argument callback kinds, over an event callback's holder, so
// the text window's end notice and the timed-callback scheduler raise script
// events too. An empty holder does nothing.
class CTextFinishEventCallback : public ITextFinishCallback {
public:
    explicit CTextFinishEventCallback(smart_ptr<IEffectCallback> callback) : m_callback(std::move(callback)) {}
    void Notify() override {
        if (!m_callback.IsEmpty())
            m_callback->Invoke();
    }

private:
    smart_ptr<IEffectCallback> m_callback;
};

class CTimedEventCallback : public ITimedCallback {
public:
    explicit CTimedEventCallback(smart_ptr<IEffectCallback> callback) : m_callback(std::move(callback)) {}
    void Invoke() override {
        if (!m_callback.IsEmpty())
            m_callback->Invoke();
    }

private:
    smart_ptr<IEffectCallback> m_callback;
};

// The exit question's replacement: the main window handler calls it with its
// window, which the queued event does not need.
class CExitEventCallback : public IWindowCallback {
public:
    explicit CExitEventCallback(smart_ptr<CEventCallback> callback) : m_callback(std::move(callback)) {}
    void Invoke(platform::window::HWND) override {
        if (!m_callback.IsEmpty())
            m_callback->Invoke();
    }

private:
    smart_ptr<CEventCallback> m_callback;
};

// Carries the thread callback of a message box to the window thread, which
// fires and deletes it once the box has closed.
class CMessageBoxEventNotifier : public IMessageBoxNotifier {
public:
    explicit CMessageBoxEventNotifier(smart_ptr<CEventCallback> callback) : m_callback(std::move(callback)) {}
    void Notify() override {
        if (!m_callback.IsEmpty())
            m_callback->Invoke();
    }

private:
    smart_ptr<CEventCallback> m_callback;
};
