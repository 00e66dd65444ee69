#pragma once
// Script threads: numbered records scheduled on the game thread, and the
// table that keeps them in run order.

#include <cstdint>
#include <list>
#include <string>

#include "core/memory/callback.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "files/archive/archive.h"
#include "script/vm/register_script.h"
#include "script/vm/script_event.h"

class CScriptStack;
class CScriptLibrary;
class IScriptHeap;

enum ScriptThreadState : std::uint32_t {
    THREAD_RUNNING = 1,
    THREAD_SUSPENDED = 2,
    THREAD_SLEEPING = 3,
    THREAD_WAIT_EVENT = 4,
    THREAD_WAIT_OBJECT = 5,
    THREAD_WAIT_THREAD = 6,
    THREAD_DELETED = 7,
    THREAD_ENDED = 8,
};

class CScriptThread : public ISerializable {
public:
    // A wait parameter that never times out.
    static constexpr std::uint64_t kInfinite = 0xFFFFFFFFu;

    explicit CScriptThread(std::uint32_t number);
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;
    ~CScriptThread() override = default;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    int SetState(std::uint32_t state, std::uint64_t parameter);
    std::uint32_t Suspend();
    std::uint32_t Resume();
    int Awake();
    int Sleep(std::uint64_t milliseconds);
    int WaitForEvent(std::uint64_t timeout);
    int WaitForCompletion(std::uint64_t timeout);
    int SetEventCode(std::int64_t code, const char16_t* name, std::uint64_t parameter);
    int SetEventCode(std::int64_t code, const std::u16string& name, std::uint64_t parameter);
    int SetEvent(const CScriptEvent& event);
    bool GetEvent(CScriptEvent& event) const;
    bool GetEventCode(std::int64_t* code, std::u16string* name, std::uint64_t* parameter) const;
    int ClearEvent();

    void SetPriority(std::int32_t priority) { priority_ = priority; }
    void SetAttribute(std::uint64_t attribute) { attribute_ = attribute; }
    void SetContext(const smart_ptr<register_script>& context) { context_ = context; }
    void SetStack(const smart_ptr<CScriptStack>& stack) { stack_ = stack; }
    const smart_ptr<CScriptStack>& GetStack() const { return stack_; }
    // smart_ptr_exception 1 when missing.
    ITimer& GetWaitTimer() const { return *waitTimer_.Deref(); }
    ITimer& GetAgeTimer() const { return *ageTimer_.Deref(); }
    register_script& GetContext() const { return *context_.Deref(); }
    CScriptStack& GetStackObject() const { return *stack_.Deref(); }
    const smart_ptr<register_script>& GetContextHolder() const { return context_; }

    std::uint32_t GetNumber() const { return number_; }
    std::int32_t GetPriority() const { return priority_; }
    std::uint32_t GetSuspendCount() const { return suspendCount_; }
    std::uint64_t GetAttribute() const { return attribute_; }
    std::uint64_t GetParameter() const { return parameter_; }
    std::uint32_t GetState() const { return state_; }
    std::uint32_t GetSavedState() const { return savedState_; }

private:
    std::uint32_t number_;
    std::int32_t priority_ = 0;
    std::uint32_t suspendCount_ = 0;
    std::uint64_t attribute_ = 0;
    std::uint64_t parameter_ = 0;
    std::uint32_t state_ = THREAD_SUSPENDED;
    std::uint32_t savedState_ = THREAD_SUSPENDED;
    std::int64_t eventCode_ = -1;
    std::uint64_t eventParameter_ = ~0ull;
    std::u16string eventName_;
    smart_ptr<ITimer> waitTimer_;
    smart_ptr<ITimer> ageTimer_;
    smart_ptr<register_script> context_;
    smart_ptr<CScriptStack> stack_;
};

class CScriptThreadTable : public ISerializable {
public:
    static constexpr std::uint32_t kThreadCount = 2048;
    static constexpr std::int32_t kEventThreadPriority = -256;
    // Names the event thread's code in its context.
    static constexpr const char16_t* kEventProcName = u"*EventProc";

    CScriptThreadTable();
    CScriptThreadTable(const CScriptThreadTable&) = delete;
    CScriptThreadTable& operator=(const CScriptThreadTable&) = delete;
    ~CScriptThreadTable() override = default;

    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    // Wired once by the process; none is owned.
    void SetLibrary(CScriptLibrary* library) { library_ = library; }
    void SetEventQueue(IScriptEventQueue* queue) { eventQueue_ = queue; }
    void SetHeap(IScriptHeap* heap) { heap_ = heap; }

    std::int32_t CreateThread();
    std::int32_t CreateEventThread();
    CScriptThread* FindThread(std::int32_t number);
    bool DeleteThread(std::int32_t number);
    bool SetPriority(std::int32_t number, std::int32_t priority);
    bool GetPriority(std::int32_t number, std::int32_t& priority);
    bool GetAttribute(std::int32_t number, std::uint64_t& attribute);
    bool SetAttribute(std::int32_t number, std::uint64_t attribute);
    bool SetThreadEventCode(std::int32_t number, std::int64_t code, const char16_t* name, std::uint64_t parameter);
    bool SetThreadEventCode(std::int32_t number, std::int64_t code, const std::u16string& name,
                            std::uint64_t parameter);
    bool SetThreadEvent(std::int32_t number, const CScriptEvent& event);
    std::int32_t SuspendThread(std::int32_t number);
    std::int32_t ResumeThread(std::int32_t number);
    int AwakeThread(std::int32_t number);
    // Inline: the interpreter asks for it on every stack access.
    CScriptThread* GetCurrentThread() {
        if (currentPosition_ != threads_.end())
            return currentPosition_->GetPointer();
        if (eventPosition_ != threads_.end())
            return eventPosition_->GetPointer();
        return nullptr;
    }

    void BeginRun();
    bool PrepareCurrentThread();
    bool Advance();

    // callback(std::u16string name, std::uint32_t readMark, std::uint32_t ip)
    void ReportPositions(const CCallback& callback);
    void Clear();
    void Reset();

    bool IsInUse(std::int32_t number) const;
    std::size_t GetThreadCount() const { return threads_.size(); }
    bool GetResortFlag() const { return resort_ != 0; }
    // Numbers in list order.
    std::list<std::int32_t> GetOrder() const;

private:
    using ThreadList = std::list<smart_ptr<CScriptThread>>;

    void SetBit(std::uint32_t number) { used_[number / 32] |= 1u << (number % 32); }
    void ClearBit(std::uint32_t number) { used_[number / 32] &= ~(1u << (number % 32)); }
    ThreadList::iterator Find(std::int32_t number);
    bool HasPendingEvent() const;

    CScriptLibrary* library_ = nullptr;
    IScriptEventQueue* eventQueue_ = nullptr;
    IScriptHeap* heap_ = nullptr;
    std::uint32_t resort_ = 0;
    std::uint32_t used_[kThreadCount / 32] = {};
    ThreadList threads_;
    ThreadList::iterator eventPosition_ = threads_.end();
    ThreadList::iterator currentPosition_ = threads_.end();
};
