#pragma once
// Script events: the record that is posted, queued and handed to threads, the
// registered handlers, and the first-in, first-out queue of pending events.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>

#include "core/memory/smart_ptr.h"
#include "core/threads/lock.h"
#include "files/archive/archive.h"

class variable;
class CScriptThread;
class CScriptThreadTable;

struct CScriptEvent {
    std::uint64_t code = 0;
    std::uint64_t parameter = 0;
    std::u16string name;
};

struct ScriptEventHandler {
    std::int32_t thread = -1;
    std::uint64_t result = ~0ull;
    smart_ptr<unsigned char> code;
    smart_ptr<variable> value;
};

class IScriptEventQueue {
public:
    virtual ~IScriptEventQueue() = default;
    virtual bool RegisterHandler(const std::u16string& file, const std::u16string& label, std::int32_t thread,
                                 const smart_ptr<variable>& value) = 0;
    virtual bool ReleaseThreadHandlers(std::int32_t thread) = 0;
    virtual bool HasHandlers() = 0;
    virtual bool Clear() = 0;
    virtual bool HasPendingEvent() = 0;
    virtual bool SelectNextHandler() = 0;
    virtual bool GetHandlerCode(smart_ptr<unsigned char>& buffer) = 0;
    virtual bool DeliverEvent(CScriptThread& eventThread, CScriptThreadTable& table) = 0;
    virtual bool FindPendingEvent(std::uint64_t code, const std::u16string* name, const std::uint64_t* parameter) = 0;
    virtual bool PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter) = 0;
    virtual bool PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter) = 0;
    virtual bool PostEvent(const CScriptEvent& event) = 0;
    virtual std::uint32_t IsSystemMode() = 0;
    virtual bool EnterSystemMode() = 0;
    virtual bool ExitSystemMode(std::uint64_t result) = 0;
    virtual std::int32_t GetCurrentHandlerThread() = 0;
    virtual std::uint64_t GetHandlerResult(std::int32_t thread) = 0;
    virtual bool BuildHandlerCode(smart_ptr<unsigned char>& buffer, const std::u16string& file,
                                  const std::u16string& label) = 0;
    virtual bool BeginSerialize(IArchive& archive, CScriptThreadTable& table) = 0;
    virtual bool Serialize(IArchive& archive, CScriptThreadTable& table) = 0;
    // Events posted and not yet delivered.
    virtual std::size_t GetPendingCount() = 0;
    // True once after a post met the cap (until a post succeeds again): the
    // one who reports it takes it.
    virtual bool TakeFullNotice() = 0;
};

class CScriptEventQueue : public IScriptEventQueue {
public:
    // Bytes of zeros ahead of the code proper in a handler's call code.
    static constexpr std::uint32_t kCodeHead = 128;
    // Events a script never takes would otherwise pile up without end. Every
    // way in (the process, callbacks, the thread family, other threads)
    // meets this cap here: a post beyond answers false and is dropped.
    static constexpr std::size_t kMaxPendingEvents = 65536;

    CScriptEventQueue() = default;
    CScriptEventQueue(const CScriptEventQueue&) = delete;
    CScriptEventQueue& operator=(const CScriptEventQueue&) = delete;
    ~CScriptEventQueue() override = default;

    bool RegisterHandler(const std::u16string& file, const std::u16string& label, std::int32_t thread,
                         const smart_ptr<variable>& value) override;
    bool ReleaseThreadHandlers(std::int32_t thread) override;
    bool HasHandlers() override;
    bool Clear() override;
    bool HasPendingEvent() override;
    bool SelectNextHandler() override;
    bool GetHandlerCode(smart_ptr<unsigned char>& buffer) override;
    bool DeliverEvent(CScriptThread& eventThread, CScriptThreadTable& table) override;
    bool FindPendingEvent(std::uint64_t code, const std::u16string* name, const std::uint64_t* parameter) override;
    bool PostEventCodeString(std::uint64_t code, const std::u16string& name, std::uint64_t parameter) override;
    bool PostEventCode(std::uint64_t code, const char16_t* name, std::uint64_t parameter) override;
    bool PostEvent(const CScriptEvent& event) override;
    std::uint32_t IsSystemMode() override { return m_systemMode; }
    bool EnterSystemMode() override;
    bool ExitSystemMode(std::uint64_t result) override;
    std::int32_t GetCurrentHandlerThread() override;
    std::uint64_t GetHandlerResult(std::int32_t thread) override;
    bool BuildHandlerCode(smart_ptr<unsigned char>& buffer, const std::u16string& file,
                          const std::u16string& label) override;
    bool BeginSerialize(IArchive& archive, CScriptThreadTable& table) override;
    bool Serialize(IArchive& archive, CScriptThreadTable& table) override;

    std::size_t GetPendingCount() override;
    bool TakeFullNotice() override;
    // Game thread only: posters may run meanwhile but never change the list.
    const std::list<smart_ptr<ScriptEventHandler>>& GetHandlers() const { return m_handlers; }

private:
    using HandlerList = std::list<smart_ptr<ScriptEventHandler>>;

    // Removes released handlers from the position on.
    void SkipReleased();
    void PopFrontEvent();
    void DiscardEvents();

    std::uint32_t m_systemMode = 0;
    std::deque<CScriptEvent> m_pending;
    HandlerList m_handlers;
    HandlerList::iterator m_position = m_handlers.end();
    // The position was moved onto a handler that has not had the front event
    // yet (its predecessor was dropped for a missing thread).
    bool m_positionUnvisited = false;
    // A post met the cap; cleared by a post that succeeds.
    bool m_full = false;
    bool m_fullNotice = false;
    // Posting may come from any thread; every access to the pending events
    // and to the handler list holds it.
    CCriticalSection m_lock;
};
