// The decode thread: start handshake, wake and stop events, and the wait the
// decoding loops idle in.
#include "movie/decoder/decoder_thread.h"

#include "platform/os/native_thread.h"
#include "platform/os/sync.h"

CDecoderThread::~CDecoderThread() {
    Destroy();
}

void CDecoderThread::Init() {
    if (!m_stop)
        m_stop = std::make_unique<CEvent>(true);
    if (!m_wake)
        m_wake = std::make_unique<CEvent>(false);
    m_stop->Reset();
    m_wake->Reset();
}

std::int32_t CDecoderThread::Trampoline(void* self) {
    auto* owner = static_cast<CDecoderThread*>(self);
    owner->m_entry(owner->m_argument);
    return 0;
}

bool CDecoderThread::Start(Entry entry, void* argument) {
    if (entry == nullptr)
        return false;
    Stop();
    if (!m_stop || !m_wake)
        Init();
    m_stop->Reset();
    m_wake->Reset();
    m_entry = entry;
    m_argument = argument;
    // Set before the thread runs: its loop may call Stop on itself at once.
    m_thread = std::make_unique<CThread>();
    m_thread->SetEntry(&CDecoderThread::Trampoline, this);
    // The thread's own start signal, not the wake event, says it runs: the
    // loop's first wait could take a wake meant for Start and leave Start
    // waiting for ever. A thread that was never made is not waited for.
    if (!m_thread->Start()) {
        m_thread.reset();
        return false;
    }
    return true;
}

void CDecoderThread::SetPriority(int priority) {
    if (m_thread)
        m_thread->SetPriority(priority);
}

void CDecoderThread::Wake() {
    if (m_wake)
        m_wake->Set();
}

int CDecoderThread::Wait(std::uint32_t milliseconds) {
    if (!m_stop || !m_wake)
        return kWaitStop;
    platform::os::Thread::IdleScope idle;
    const int which = platform::os::WaitForEither(*m_stop->GetHandle(), *m_wake->GetHandle(), milliseconds);
    // The wait took the wake; resetting here could drop a Wake that came
    // just after it.
    return which < 0 ? kWaitTimeout : which;
}

bool CDecoderThread::IsStopRequested() const {
    return m_stop && m_stop->IsSet() != 0;
}

void CDecoderThread::Stop() {
    if (!m_thread)
        return;
    m_stop->Set();
    const platform::os::Thread* handle = m_thread->GetHandle();
    if (handle != nullptr && handle->Id() == platform::os::CurrentThreadId())
        return;
    m_thread->Stop();
    m_thread.reset();
}

void CDecoderThread::Destroy() {
    Stop();
    if (m_thread)
        return; // stopped from its own thread: the events stay for it
    if (m_stop && m_stop->IsSet() != 0)
        m_stop->Reset();
    if (m_wake && m_wake->IsSet() != 0)
        m_wake->Reset();
    m_stop.reset();
    m_wake.reset();
}
