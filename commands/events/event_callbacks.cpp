// The two event callbacks: each builds its event record and hands it to the
// scene script process.

#include "commands/events/event_callbacks.h"

#include <utility>

#include "commands/process/scene_script_process.h"

// Fixes an event's code, parameter and name at construction and delivers them to the scene process
// on each Invoke. The constructor picks the process method, and Invoke calls it through the stored
// member pointer with a newly filled event. The target is a plain pointer, so the process must
// outlive the callback.
CQueueEventCallback::CQueueEventCallback(CSceneScriptProcess* target, std::uint64_t code, std::u16string name,
                                         std::uint64_t parameter)
    : m_member(&CSceneScriptProcess::PostCallbackEvent), m_target(target), m_code(code), m_parameter(parameter),
      m_name(std::move(name)) {}

void CQueueEventCallback::Invoke() {
    CScriptEvent event;
    event.code = m_code;
    event.parameter = m_parameter;
    // Copied, not moved, so the callback can fire again with the same name.
    event.name = m_name;
    (m_target->*m_member)(event);
}

CThreadEventCallback::CThreadEventCallback(CSceneScriptProcess* target, std::uint32_t thread, std::uint64_t code,
                                           std::u16string name, std::uint64_t parameter)
    : m_member(&CSceneScriptProcess::SendThreadEvent), m_target(target), m_thread(thread), m_code(code),
      m_parameter(parameter), m_name(std::move(name)) {}

void CThreadEventCallback::Invoke() {
    CScriptEvent event;
    event.code = m_code;
    event.parameter = m_parameter;
    event.name = m_name;
    (m_target->*m_member)(m_thread, event);
}
