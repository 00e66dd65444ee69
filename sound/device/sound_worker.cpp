// The pooled sound worker thread.

#include "sound/device/sound_worker.h"

// Runs tasks one at a time on a thread that is reused between them. Assign and Stop leave a
// command in fields guarded by m_lock and set the wake event; Main takes the command and acts on
// it. There is one slot and no queue, so a newer command replaces one not yet taken.
CSoundWorker::~CSoundWorker() {
    Stop();
}

bool CSoundWorker::Start() {
    Stop();
    // Both events must exist before the thread does, since Main sets the done event without a
    // check.
    m_taskEvent = std::make_unique<CEvent>(false);
    m_doneEvent = std::make_unique<CEvent>(false);
    m_thread = platform::os::Thread::Create(&CSoundWorker::Entry, this);
    if (!m_thread) {
        m_taskEvent.reset();
        m_doneEvent.reset();
        return false;
    }
    m_threadId = m_thread->Id();
    m_thread->Go();
    return true;
}

void CSoundWorker::Stop() {
    if (!m_thread)
        return;
    {
        CScopedLock guard(m_lock);
        m_command = Quit;
        m_function = nullptr;
        m_argument = nullptr;
    }
    m_thread->SetPriority(platform::os::kThreadPriorityAboveNormal);
    m_wake.Set();
    // A task still running sees its cleared flag once woken.
    m_taskEvent->Set();
    m_thread->Join();
    m_thread.reset();
    m_threadId = 0;
    // Released only after the join: until then Main or its task may still use the events.
    m_taskEvent.reset();
    m_doneEvent.reset();
}

void CSoundWorker::Assign(TaskFunction function, void* argument, std::int32_t priority) {
    {
        CScopedLock guard(m_lock);
        m_command = Run;
        m_function = function;
        m_argument = argument;
    }
    SetPriority(priority);
    m_wake.Set();
}

void CSoundWorker::WaitDone() {
    if (m_doneEvent)
        m_doneEvent->Wait(INFINITE);
}

void CSoundWorker::SetPriority(std::int32_t priority) {
    if (m_thread)
        m_thread->SetPriority(priority);
}

void CSoundWorker::Entry(void* self) {
    static_cast<CSoundWorker*>(self)->Main();
}

void CSoundWorker::Main() {
    for (;;) {
        m_wake.Wait(INFINITE);
        std::uint32_t command;
        TaskFunction function;
        void* argument;
        {
            CScopedLock guard(m_lock);
            command = m_command;
            function = m_function;
            argument = m_argument;
            // Taken and cleared under the lock but run outside it, so Stop can post its quit while
            // a task runs.
            m_command = None;
            m_function = nullptr;
            m_argument = nullptr;
        }
        if (command == Run && function != nullptr)
            m_result = function(argument);
        m_doneEvent->Set();
        if (command == Quit)
            return;
    }
}
