#pragma once
// CEventMonitor: the part of the game scene between the script threads and
// what they wait for. It keeps the wait list (one entry per pending wait,
// naming the thread or the event queue told when it ends), the execute
// status (skip and auto mode) and the auto-save mode, owns the three input
// monitors, raises the scene-level events (screen changed, global status
// stored, local status restored) and keeps a backup of the local status
// snapshot for the status commands.
//
// The scene calls BeginFrame before its scripts run and Update after them.
// Everything runs on the game thread; OnNotify comes from the device's
// listener list with the game-thread lock held. Waits, status words and
// masks are not saved: a restored game starts with no waits.
//
// event_monitor.cpp holds the monitor; scene_event_site.cpp the site over a
// game scene.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "commands/events/input_monitors.h"
#include "commands/events/wait_conditions.h"
#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "files/archive/archive.h"
#include "graphics/device/device_listener_list.h"
#include "state/scene/event_monitor_hooks.h"

class IGameScene;
class IEffectCallback;
class IEventMonitorSite;

namespace ExecuteStatus {
enum : std::uint16_t {
    Normal = 0x0001,
    Auto = 0x0010,
    Skip = 0x0020,
    SkipReadOnly = 0x0040,
    // The key event monitor neither starts, ends nor advances the modes.
    Held = 0x0100,
    // Either mode, for the click tests of the waits.
    AnyMode = 0x0030,
    // Cleared together to leave skip and auto mode.
    ModeBits = 0x0070,
};
}

namespace AutoSaveMode {
enum : std::uint16_t {
    TimeWait = 0x0100,
    TextStart = 0x0200,
    EffectWait = 0x0400,
    MovieWait = 0x0800,
};
}

struct CWaitEntry {
    smart_ptr<CWaitCondition> condition;
    // Invoked instead of raising the event when set.
    smart_ptr<IEffectCallback> completion;
    std::uint32_t storeStatus = 0;
    // Above 0 the thread told; otherwise the event queue.
    std::int32_t thread = 0;
    std::uint64_t code = 0;
    std::uint64_t parameter = 0;
    std::u16string name;
};

class CEventMonitor : public ISerializable, public IEventMonitorHooks, public IDeviceListener {
public:
    // The scene's site; the scene outlives the monitor.
    explicit CEventMonitor(IGameScene& scene);
    // Any site (tests); a null site throws smart_ptr_exception (1).
    explicit CEventMonitor(std::unique_ptr<IEventMonitorSite> site);
    CEventMonitor(const CEventMonitor&) = delete;
    CEventMonitor& operator=(const CEventMonitor&) = delete;
    // Leaves the device listener list, then empties the wait list (the
    // conditions' destructors run) before the input monitors go.
    ~CEventMonitor() override;
    // The destructor's work, for an owner that goes while others (the local
    // status store) still hold the monitor: afterwards only Save and Load
    // work, and GetSite throws smart_ptr_exception (1).
    void Close();

    // One 64-bit 0; Load reads and drops it.
    int Save(IArchive& archive) override;
    int Load(IArchive& archive) override;

    // The input monitors' start of frame; 1.
    virtual std::uint32_t BeginFrame();
    // Tests the waits in list order and raises the ended ones, then the
    // input monitors' end of frame in reverse order; 1.
    virtual std::uint32_t Update();
    std::uint32_t ResetInput() override;
    std::uint32_t RaiseStatusRestored() override;
    std::uint32_t StoreGlobalStatus() override;
    std::uint16_t GetExecuteStatus() const override { return m_executeStatus; }

    void OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) override;
    void OnDetach(CDeviceListenerList* list) override;
    void OnNotify(CDirect3DDevice* owner) override { OnDeviceNotify(owner); }
    // Capture rectangle of the gestures, then event 284; 1.
    std::uint32_t OnDeviceNotify(CDirect3DDevice* device);

    // The add operations answer 1. The thread is the calling command's.
    std::uint32_t AddWaitTime(std::uint32_t thread, CTextWindow* window, std::int64_t milliseconds);
    // FromSetting takes TextWaitMode.
    std::uint32_t AddWaitText(std::uint32_t thread, CTextWindow* window, std::uint32_t flags);
    std::uint32_t AddWaitEffect(std::uint32_t thread, IDrawable* target, CEffectRunner* runner, std::uint32_t low,
                                std::int32_t high);
    std::uint32_t AddWaitEffects(std::uint32_t thread, const std::vector<IDrawable*>& targets, CEffectRunner* runner,
                                 std::uint32_t low);
    std::uint32_t AddWaitAllEffects(std::uint32_t thread, CEffectRunner* runner, std::uint32_t low);
    // FromSetting takes MovieWaitMode.
    std::uint32_t AddWaitMovie(std::uint32_t thread, std::int32_t movie, std::uint32_t flags);
    // Calls the operation on every condition in list order.
    void ForEachWait(std::int32_t (CWaitCondition::*operation)());
    // Drops every entry without raising anything.
    void ClearWaits();

    std::uint32_t SetKeyEventMask(std::uint32_t mask);
    std::uint32_t SetUserKeyEventMask(std::uint32_t mask);
    std::uint32_t SetMouseEventMask(std::uint32_t mask);
    // Clears the recogniser's gestures and reads the settings again; 1.
    std::uint32_t LoadMouseGesture();

    // Shares the local store's snapshot; 1.
    std::uint32_t BackupLocalStatus();
    // 0 without a backup; else the store shares the backup's buffer; 1.
    std::uint32_t RestoreLocalStatus();

    IEventMonitorSite& GetSite() {
        if (m_site == nullptr)
            throw smart_ptr_exception(1);
        return *m_site;
    }
    std::list<smart_ptr<CWaitEntry>>& GetWaitList() { return m_waits; }
    CKeyEventMonitor& GetKeyEventMonitor() { return *m_keyEventMonitor.Deref(); }
    CMouseGestureMonitor& GetMouseGestureMonitor() { return *m_mouseGestureMonitor.Deref(); }
    CInputEventMonitor& GetInputEventMonitor() { return *m_inputEventMonitor.Deref(); }
    const smart_ptr<unsigned char>& GetBackup() const { return m_backup; }

    // Read and written directly by the status commands.
    std::uint16_t m_executeStatus = ExecuteStatus::Normal;
    std::uint16_t m_autoSaveMode = 0;

private:
    void Construct();
    std::uint32_t Append(const smart_ptr<CWaitCondition>& condition, std::uint32_t thread, std::uint64_t code,
                         std::uint64_t parameter, std::uint32_t storeBit);
    void Raise(CWaitEntry& entry);

    std::unique_ptr<IEventMonitorSite> m_site;
    std::vector<CInputMonitor*> m_inputMonitors;
    std::list<smart_ptr<CWaitEntry>> m_waits;
    smart_ptr<CKeyEventMonitor> m_keyEventMonitor;
    smart_ptr<CMouseGestureMonitor> m_mouseGestureMonitor;
    smart_ptr<CInputEventMonitor> m_inputEventMonitor;
    smart_ptr<unsigned char> m_backup;
    // The list this monitor joined, left again by the destructor.
    CDeviceListenerList* m_listeners = nullptr;
};
