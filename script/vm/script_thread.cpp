#include "script/vm/script_thread.h"

#include "core/errors/exception.h"
#include "script/vm/file/script_library.h"
#include "script/vm/script_stack.h"

CScriptThread::CScriptThread(std::uint32_t number) : number_(number) {
    waitTimer_.Reset(new CStopwatch());
    ageTimer_.Reset(new CStopwatch());
}

int CScriptThread::SetState(std::uint32_t state, std::uint64_t parameter) {
    state_ = state;
    parameter_ = parameter;
    suspendCount_ = 0;
    return 1;
}

std::uint32_t CScriptThread::Suspend() {
    if (savedState_ != THREAD_SUSPENDED)
        return 0;
    savedState_ = state_;
    state_ = THREAD_SUSPENDED;
    return suspendCount_++;
}

std::uint32_t CScriptThread::Resume() {
    if (state_ != THREAD_SUSPENDED)
        return 0;
    const std::uint32_t before = suspendCount_;
    if (static_cast<std::int64_t>(before) - 1 > 0) {
        suspendCount_ = before - 1;
        return before;
    }
    suspendCount_ = 0;
    state_ = savedState_;
    savedState_ = THREAD_SUSPENDED;
    return before;
}

int CScriptThread::Awake() {
    if (state_ == THREAD_SLEEPING) {
        state_ = THREAD_RUNNING;
        parameter_ = 0;
    } else if (savedState_ == THREAD_SLEEPING) {
        savedState_ = THREAD_RUNNING;
        parameter_ = 0;
    }
    return 1;
}

int CScriptThread::Sleep(std::uint64_t milliseconds) {
    state_ = THREAD_SLEEPING;
    parameter_ = milliseconds;
    GetWaitTimer().Restart();
    return 1;
}

int CScriptThread::WaitForEvent(std::uint64_t timeout) {
    ClearEvent();
    state_ = THREAD_WAIT_EVENT;
    parameter_ = timeout;
    GetWaitTimer().Restart();
    return 1;
}

int CScriptThread::WaitForCompletion(std::uint64_t timeout) {
    ClearEvent();
    state_ = THREAD_WAIT_OBJECT;
    parameter_ = timeout;
    GetWaitTimer().Restart();
    return 1;
}

int CScriptThread::SetEventCode(std::int64_t code, const char16_t* name, std::uint64_t parameter) {
    eventCode_ = code;
    eventName_ = name != nullptr ? name : u"";
    eventParameter_ = parameter;
    return 1;
}

int CScriptThread::SetEventCode(std::int64_t code, const std::u16string& name, std::uint64_t parameter) {
    eventCode_ = code;
    eventName_ = name;
    eventParameter_ = parameter;
    return 1;
}

int CScriptThread::SetEvent(const CScriptEvent& event) {
    return SetEventCode(static_cast<std::int64_t>(event.code), event.name, event.parameter);
}

bool CScriptThread::GetEvent(CScriptEvent& event) const {
    if (eventCode_ == -1)
        return false;
    event.code = static_cast<std::uint64_t>(eventCode_);
    event.parameter = eventParameter_;
    event.name = eventName_;
    return true;
}

bool CScriptThread::GetEventCode(std::int64_t* code, std::u16string* name, std::uint64_t* parameter) const {
    if (eventCode_ == -1)
        return false;
    if (code != nullptr)
        *code = eventCode_;
    if (name != nullptr)
        *name = eventName_;
    if (parameter != nullptr)
        *parameter = eventParameter_;
    return true;
}

int CScriptThread::ClearEvent() {
    eventCode_ = -1;
    eventParameter_ = ~0ull;
    eventName_.clear();
    return 1;
}

int CScriptThread::Save(IArchive& archive) {
    std::uint64_t age = GetAgeTimer().GetElapsed();
    std::uint64_t wait = GetWaitTimer().GetElapsed();
    archive.Serialize(number_).Serialize(priority_).Serialize(suspendCount_).Serialize(attribute_);
    archive.Serialize(parameter_).Serialize(state_).Serialize(savedState_).Serialize(eventCode_);
    archive.Serialize(eventParameter_).Serialize(eventName_);
    archive.Serialize(age).Serialize(wait);
    archive.Serialize(GetContext());
    archive.Serialize(GetStackObject());
    return 1;
}

int CScriptThread::Load(IArchive& archive) {
    archive.Serialize(number_).Serialize(priority_).Serialize(suspendCount_).Serialize(attribute_);
    archive.Serialize(parameter_).Serialize(state_).Serialize(savedState_).Serialize(eventCode_);
    archive.Serialize(eventParameter_).Serialize(eventName_);
    std::uint64_t age = 0;
    std::uint64_t wait = 0;
    archive.Serialize(age).Serialize(wait);
    archive.Serialize(GetContext());
    GetAgeTimer().SetElapsed(age);
    GetWaitTimer().SetElapsed(wait);
    archive.Serialize(GetStackObject());
    return 1;
}

// ---------------------------------------------------------------------------

CScriptThreadTable::CScriptThreadTable() {
    Reset();
}

bool CScriptThreadTable::IsInUse(std::int32_t number) const {
    if (number < 0 || number >= static_cast<std::int32_t>(kThreadCount))
        return false;
    return (used_[number / 32] >> (number % 32)) & 1u;
}

CScriptThreadTable::ThreadList::iterator CScriptThreadTable::Find(std::int32_t number) {
    if (!IsInUse(number))
        return threads_.end();
    for (auto it = threads_.begin(); it != threads_.end(); ++it)
        if ((*it)->GetNumber() == static_cast<std::uint32_t>(number))
            return it;
    return threads_.end();
}

CScriptThread* CScriptThreadTable::FindThread(std::int32_t number) {
    const auto it = Find(number);
    return it != threads_.end() ? it->GetPointer() : nullptr;
}

bool CScriptThreadTable::HasPendingEvent() const {
    return eventQueue_ != nullptr && eventQueue_->HasPendingEvent();
}

std::int32_t CScriptThreadTable::CreateThread() {
    std::int32_t number = -1;
    for (std::uint32_t word = 0; word < kThreadCount / 32 && number < 0; ++word) {
        if (used_[word] == ~0u)
            continue;
        for (std::uint32_t bit = word == 0 ? 1 : 0; bit < 32; ++bit) {
            if (!((used_[word] >> bit) & 1u)) {
                number = static_cast<std::int32_t>(word * 32 + bit);
                break;
            }
        }
    }
    if (number < 0)
        return -1;
    threads_.push_back(smart_ptr<CScriptThread>(new CScriptThread(static_cast<std::uint32_t>(number))));
    SetBit(static_cast<std::uint32_t>(number));
    resort_ = 1;
    return number;
}

std::int32_t CScriptThreadTable::CreateEventThread() {
    if (IsInUse(0))
        return -1;
    smart_ptr<CScriptThread> thread(new CScriptThread(0));
    thread->SetContext(smart_ptr<register_script>(new register_script()));
    thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(nullptr)));
    thread->SetPriority(kEventThreadPriority);
    thread->Suspend();
    threads_.push_back(thread);
    SetBit(0);
    resort_ = 1;
    return 0;
}

bool CScriptThreadTable::DeleteThread(std::int32_t number) {
    const auto it = Find(number);
    if (it == threads_.end() || number == 1 || it->GetPointer() == GetCurrentThread())
        return false;
    if (eventPosition_ == it)
        eventPosition_ = threads_.end();
    threads_.erase(it);
    ClearBit(static_cast<std::uint32_t>(number));
    if (eventQueue_ != nullptr)
        eventQueue_->ReleaseThreadHandlers(number);
    return true;
}

bool CScriptThreadTable::SetPriority(std::int32_t number, std::int32_t priority) {
    CScriptThread* thread = FindThread(number);
    if (thread == nullptr)
        return false;
    thread->SetPriority(priority);
    resort_ = 1;
    return true;
}

bool CScriptThreadTable::GetPriority(std::int32_t number, std::int32_t& priority) {
    CScriptThread* thread = FindThread(number);
    priority = thread != nullptr ? thread->GetPriority() : 0;
    return thread != nullptr;
}

bool CScriptThreadTable::GetAttribute(std::int32_t number, std::uint64_t& attribute) {
    CScriptThread* thread = FindThread(number);
    attribute = thread != nullptr ? thread->GetAttribute() : 0;
    return thread != nullptr;
}

bool CScriptThreadTable::SetAttribute(std::int32_t number, std::uint64_t attribute) {
    CScriptThread* thread = FindThread(number);
    if (thread == nullptr)
        return false;
    thread->SetAttribute(attribute);
    return true;
}

bool CScriptThreadTable::SetThreadEventCode(std::int32_t number, std::int64_t code, const char16_t* name,
                                            std::uint64_t parameter) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEventCode(code, name, parameter);
}

bool CScriptThreadTable::SetThreadEventCode(std::int32_t number, std::int64_t code, const std::u16string& name,
                                            std::uint64_t parameter) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEventCode(code, name, parameter);
}

bool CScriptThreadTable::SetThreadEvent(std::int32_t number, const CScriptEvent& event) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr && thread->SetEvent(event);
}

std::int32_t CScriptThreadTable::SuspendThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? static_cast<std::int32_t>(thread->Suspend()) : -1;
}

std::int32_t CScriptThreadTable::ResumeThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? static_cast<std::int32_t>(thread->Resume()) : -1;
}

int CScriptThreadTable::AwakeThread(std::int32_t number) {
    CScriptThread* thread = FindThread(number);
    return thread != nullptr ? thread->Awake() : 0;
}

void CScriptThreadTable::BeginRun() {
    if (resort_) {
        // std::list::sort is a stable merge sort: equal priorities keep
        // their creation order.
        threads_.sort([](const smart_ptr<CScriptThread>& a, const smart_ptr<CScriptThread>& b) {
            return a->GetPriority() < b->GetPriority();
        });
        resort_ = 0;
    }
    currentPosition_ = threads_.begin();
    eventPosition_ = threads_.end();
}

bool CScriptThreadTable::PrepareCurrentThread() {
    CScriptThread* thread = GetCurrentThread();
    if (thread == nullptr)
        return false;
    if (thread->GetNumber() == 0) {
        if (eventQueue_ == nullptr || !eventQueue_->HasPendingEvent() || !eventQueue_->SelectNextHandler())
            return false;
        if (!eventQueue_->DeliverEvent(*thread, *this))
            return false;
        smart_ptr<unsigned char> code;
        if (!eventQueue_->GetHandlerCode(code))
            return false;
        code.SetIndex(code.GetIndex() + CScriptEventQueue::kCodeHead);
        thread->GetContext().SetCode(kEventProcName, code);
        thread->SetState(THREAD_RUNNING, thread->GetParameter());
        return true;
    }
    const std::uint64_t parameter = thread->GetParameter();
    switch (thread->GetState()) {
    case THREAD_SLEEPING:
        if (parameter != CScriptThread::kInfinite && thread->GetWaitTimer().GetElapsed() >= parameter)
            thread->Awake();
        break;
    case THREAD_WAIT_EVENT:
    case THREAD_WAIT_OBJECT: {
        std::int64_t code = -1;
        thread->GetEventCode(&code, nullptr, nullptr);
        if (code >= 0) {
            if (thread->GetState() == THREAD_WAIT_OBJECT)
                thread->ClearEvent();
            thread->SetState(THREAD_RUNNING, 1);
        } else if (parameter != CScriptThread::kInfinite && thread->GetWaitTimer().GetElapsed() >= parameter) {
            thread->SetState(THREAD_RUNNING, 0);
        }
        break;
    }
    case THREAD_WAIT_THREAD: {
        const auto awaited = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameter));
        CScriptThread* other = FindThread(awaited);
        if (other == nullptr || other->GetState() == THREAD_ENDED)
            thread->SetState(THREAD_RUNNING, 0);
        break;
    }
    default:
        break;
    }
    return thread->GetState() == THREAD_RUNNING;
}

bool CScriptThreadTable::Advance() {
    if (currentPosition_ != threads_.end() && (*currentPosition_)->GetNumber() != 0)
        ++currentPosition_;
    for (;;) {
        if (currentPosition_ == threads_.end()) {
            if (!HasPendingEvent()) {
                if (eventPosition_ != threads_.end() && (*eventPosition_)->GetNumber() == 0)
                    (*eventPosition_)->SetState(THREAD_SUSPENDED, 0);
                eventPosition_ = threads_.end();
                return false;
            }
            eventPosition_ = threads_.end();
            for (auto it = threads_.begin(); it != threads_.end(); ++it) {
                if ((*it)->GetNumber() == 0) {
                    eventPosition_ = it;
                    break;
                }
            }
            return eventPosition_ != threads_.end();
        }
        CScriptThread& thread = **currentPosition_;
        if (thread.GetState() == THREAD_DELETED) {
            const std::uint32_t number = thread.GetNumber();
            currentPosition_ = threads_.erase(currentPosition_);
            ClearBit(number);
            continue;
        }
        if (thread.GetNumber() != 0)
            return true;
        if (HasPendingEvent())
            return true;
        thread.SetState(THREAD_SUSPENDED, 0);
        ++currentPosition_;
    }
}

void CScriptThreadTable::ReportPositions(const CCallback& callback) {
    for (const auto& thread : threads_) {
        const smart_ptr<register_script>& context = thread->GetContextHolder();
        if (context.IsEmpty() || context->GetScriptName().empty())
            continue;
        callback(context->GetScriptName(), context->GetReadMark(), context->GetInstructionPointer());
    }
}

void CScriptThreadTable::Clear() {
    threads_.clear();
    currentPosition_ = threads_.end();
    eventPosition_ = threads_.end();
    for (auto& word : used_)
        word = 0;
    resort_ = 0;
}

void CScriptThreadTable::Reset() {
    Clear();
    CreateEventThread();
}

std::list<std::int32_t> CScriptThreadTable::GetOrder() const {
    std::list<std::int32_t> order;
    for (const auto& thread : threads_)
        order.push_back(static_cast<std::int32_t>(thread->GetNumber()));
    return order;
}

int CScriptThreadTable::Save(IArchive& archive) {
    unsigned char map[kThreadCount / 8];
    for (std::uint32_t w = 0; w < kThreadCount / 32; ++w)
        for (int b = 0; b < 4; ++b)
            map[w * 4 + b] = static_cast<unsigned char>(used_[w] >> (8 * b));
    RawBlock block{map, sizeof map};
    archive.Serialize(block);
    std::uint32_t current = currentPosition_ != threads_.end() ? (*currentPosition_)->GetNumber() : 0xFFFFFFFFu;
    std::uint32_t count = static_cast<std::uint32_t>(threads_.size());
    archive.Serialize(current).Serialize(count);
    for (const auto& thread : threads_)
        archive.Serialize(*thread);
    return 1;
}

int CScriptThreadTable::Load(IArchive& archive) {
    // Read everything first, so that a damaged archive leaves the table as it was.
    unsigned char map[kThreadCount / 8];
    RawBlock block{map, sizeof map};
    archive.Serialize(block);
    std::uint32_t current = 0;
    std::uint32_t count = 0;
    archive.Serialize(current).Serialize(count);
    // A short map or more threads than numbers cannot be a saved table.
    if (block.size != sizeof map || count > kThreadCount)
        throw smart_ptr_exception(2);

    ThreadList loaded;
    for (std::uint32_t i = 0; i < count; ++i) {
        smart_ptr<register_script> context(new register_script());
        if (library_ != nullptr) {
            CCallback loader;
            loader.Bind(library_, &CScriptLibrary::LoadScriptCode);
            context->SetCodeLoader(loader);
        }
        smart_ptr<CScriptThread> thread(new CScriptThread(0));
        thread->SetContext(context);
        thread->SetStack(smart_ptr<CScriptStack>(new CScriptStack(heap_)));
        archive.Serialize(*thread);
        if (thread->GetNumber() >= kThreadCount)
            throw smart_ptr_exception(2);
        loaded.push_back(thread);
    }

    Clear();
    threads_ = std::move(loaded);
    for (std::uint32_t w = 0; w < kThreadCount / 32; ++w) {
        used_[w] = 0;
        for (int b = 0; b < 4; ++b)
            used_[w] |= static_cast<std::uint32_t>(map[w * 4 + b]) << (8 * b);
    }
    // Every listed thread must be reachable by its number.
    for (const auto& thread : threads_)
        SetBit(thread->GetNumber());
    currentPosition_ = threads_.end();
    eventPosition_ = threads_.end();
    if (IsInUse(static_cast<std::int32_t>(current)))
        currentPosition_ = Find(static_cast<std::int32_t>(current));
    resort_ = 1;
    return 1;
}
