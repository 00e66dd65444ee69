// CEventMonitor: construction and release, the frame hooks, the wait list,
// the scene-level events and the local-status backup.

#include "commands/events/event_monitor.h"

#include <string>
#include <utility>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "commands/events/event_monitor_site.h"
#include "commands/events/script_event_code.h"
#include "core/errors/exception.h"
#include "core/text/format.h"
#include "graphics/device/direct3d_device.h"
#include "image/effects/effect_callback.h"
#include "input/gesture/mouse_gesture.h"
#include "script/vm/process/script_process.h"
#include "state/serializer/serializer.h"

namespace {

// Turns finished waits and display changes into script events and drives the input monitors each
// frame. BeginFrame updates the monitors; Update polls the wait list, raises an event for each
// wait that is done, and then runs the monitors' closing step in reverse order. The AddWait
// methods build a condition and an event code and queue them through Append. The script process,
// settings and local status are reached through the owned site, which therefore goes last in
// Close.
constexpr auto kEventGlobalStatusStored = static_cast<std::uint64_t>(ScriptEventCode::GlobalStatusStored);
constexpr auto kEventLocalStatusRestored = static_cast<std::uint64_t>(ScriptEventCode::LocalStatusRestored);
constexpr auto kEventScreenChanged = static_cast<std::uint64_t>(ScriptEventCode::ScreenChanged);
constexpr auto kEventMovieEnded = static_cast<std::uint64_t>(ScriptEventCode::MovieEnded);
constexpr auto kEventWaitEffectEnded = static_cast<std::uint64_t>(ScriptEventCode::WaitEffectEnded);
constexpr auto kEventWaitTextEnded = static_cast<std::uint64_t>(ScriptEventCode::WaitTextEnded);
constexpr auto kEventWaitTimeEnded = static_cast<std::uint64_t>(ScriptEventCode::WaitTimeEnded);

// The high halves of a list-of-targets and a whole-runner effect wait.
constexpr std::uint64_t kTargetListHigh = 0xFFFFFFFEull << 32;
constexpr std::uint64_t kWholeRunnerHigh = 0xFFFFFFFFull << 32;

// A failed read counts as 0, so a missing full-screen setting reads as windowed.
std::int64_t ReadSetting(CUserSettings& settings, std::uint32_t item) {
    std::int64_t value = 0;
    if (!settings.GetInteger(item, value))
        return 0;
    return value;
}

} // namespace

CEventMonitor::CEventMonitor(std::unique_ptr<IEventMonitorSite> site) : m_site(std::move(site)) {
    // Checked before Construct, which dereferences the site for the monitors it builds.
    if (m_site == nullptr)
        throw smart_ptr_exception(1);
    Construct();
}

// The order of the pushes is the order in which the monitors update and reset: keys, gestures,
// then input events. The list holds plain pointers; the smart pointer members own the monitors.
void CEventMonitor::Construct() {
    m_keyEventMonitor.Reset(new CKeyEventMonitor(*this));
    m_inputMonitors.push_back(m_keyEventMonitor.GetPointer());
    m_mouseGestureMonitor.Reset(new CMouseGestureMonitor(*m_site));
    m_inputMonitors.push_back(m_mouseGestureMonitor.GetPointer());
    m_inputEventMonitor.Reset(new CInputEventMonitor(*m_site));
    m_inputMonitors.push_back(m_inputEventMonitor.GetPointer());
    // Joined last, when the monitors exist. The list is remembered only if it accepted this
    // object, so Close never leaves a list that was not joined.
    if (CDeviceListenerList* listeners = m_site->GetDeviceListeners())
        if (listeners->Add(this))
            m_listeners = listeners;
}

CEventMonitor::~CEventMonitor() {
    Close();
}

void CEventMonitor::Close() {
    // No display notice may reach a monitor that is gone.
    if (m_listeners != nullptr)
        m_listeners->Remove(this);
    m_backup.Release();
    // The conditions point at the key event monitor and the scene's objects:
    // they go first.
    ClearWaits();
    // The plain pointers go before the owners below free what they point at.
    m_inputMonitors.clear();
    m_inputEventMonitor.Release();
    m_mouseGestureMonitor.Release();
    m_keyEventMonitor.Release();
    // The gesture and input event monitors were built on a reference to the site, so it must
    // outlast them.
    m_site.reset();
}

// Writes a single zero word and none of the pending waits.
int CEventMonitor::Save(IArchive& archive) {
    std::uint64_t nothing = 0;
    archive.Serialize(nothing);
    return 1;
}

// Reads past the word Save wrote, so whatever follows in the archive stays in step. The current
// waits are left as they are.
int CEventMonitor::Load(IArchive& archive) {
    std::uint64_t dropped = 0;
    archive.Serialize(dropped);
    return 1;
}

std::uint32_t CEventMonitor::BeginFrame() {
    for (CInputMonitor* monitor : m_inputMonitors)
        monitor->Update();
    return 1;
}

// Picks one of three routes. A completion callback replaces the event altogether; a thread above 0
// gets the event directly, so thread 5 ends in SetEventCode(5, ...); zero or a negative thread
// posts it to the process as a whole, with an empty name passed as null.
void CEventMonitor::Raise(CWaitEntry& entry) {
    if (!entry.completion.IsEmpty()) {
        entry.completion->Invoke();
        return;
    }
    CScriptProcess& process = GetSite().GetScriptProcess();
    if (entry.thread > 0)
        process.SetEventCode(entry.thread, entry.code, entry.name, entry.parameter);
    else
        process.PostEventCode(entry.code, entry.name.empty() ? nullptr : entry.name.c_str(), entry.parameter);
}

// Waits are polled in the order they were added. One added by a callback during the walk lands at
// the back of the list and is polled in the same call.
std::uint32_t CEventMonitor::Update() {
    for (auto it = m_waits.begin(); it != m_waits.end();) {
        // Our own share: the entry lives through its callbacks.
        smart_ptr<CWaitEntry> entry = *it;
        CWaitCondition& condition = *entry->condition.Deref();
        // Processed before the test, so a wait that completes in this step raises its event in the
        // same frame.
        condition.Process();
        if (!condition.IsDone()) {
            ++it;
            continue;
        }
        Raise(*entry);
        if (entry->storeStatus != 0)
            GetSite().GetLocalStatus().Store();
        // Erased only after its event is raised and any store is made; the returned iterator
        // carries the walk on to the next wait.
        it = m_waits.erase(it);
    }
    for (auto it = m_inputMonitors.rbegin(); it != m_inputMonitors.rend(); ++it)
        (*it)->AfterUpdate();
    return 1;
}

std::uint32_t CEventMonitor::ResetInput() {
    for (CInputMonitor* monitor : m_inputMonitors)
        monitor->Reset();
    // Resetting input also drops the backup, so RestoreLocalStatus returns 0 until a new one is
    // taken.
    m_backup.Release();
    return 1;
}

std::uint32_t CEventMonitor::RaiseStatusRestored() {
    GetSite().GetScriptProcess().PostEventCode(kEventLocalStatusRestored, nullptr, 0);
    return 1;
}

std::uint32_t CEventMonitor::StoreGlobalStatus() {
    // Stored before the event is posted, so a script reacting to the event finds the store already
    // made.
    GetSite().StoreGlobalStatus();
    GetSite().GetScriptProcess().PostEventCode(kEventGlobalStatusStored, nullptr, 0);
    return 1;
}

namespace {

// Gestures are taken over the drawing area of the window or the full screen.
void SetGestureArea(IEventMonitorSite& site, CDirect3DDevice& device) {
    std::uint32_t areaWidth = 0;
    std::uint32_t areaHeight = 0;
    if (device.IsFullScreen())
        device.GetFullScreenSize(&areaWidth, &areaHeight);
    else
        device.GetWindowSize(&areaWidth, &areaHeight);
    const RECT capture{0, 0, static_cast<std::int32_t>(areaWidth), static_cast<std::int32_t>(areaHeight)};
    site.GetGesture().SetCaptureRect(&capture);
}

} // namespace

// A game that never changes its display hears no notice: the area is taken
// from the device when the monitor joins its list.
void CEventMonitor::OnAttach(CDeviceListenerList* /*list*/, CDirect3DDevice* owner) {
    // Without a device there is no size to take, and the capture area stays as it was.
    if (owner != nullptr)
        SetGestureArea(GetSite(), *owner);
}

// Forgetting the list here keeps Close from calling Remove on one that has already let this object
// go. Notices from other lists are ignored.
void CEventMonitor::OnDetach(CDeviceListenerList* list) {
    if (list == m_listeners)
        m_listeners = nullptr;
}

std::uint32_t CEventMonitor::OnDeviceNotify(CDirect3DDevice* device) {
    if (device == nullptr)
        throw smart_ptr_exception(1);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    device->GetScreenSize(&width, &height);
    // The gesture area follows the window or full-screen size, while the event below reports the
    // screen size; the two may differ.
    SetGestureArea(GetSite(), *device);

    CUserSettings& settings = GetSite().GetUserSettings();
    const bool fullScreen = ReadSetting(settings, user_setting::IsFullScreen) != 0;
    const auto resolution = static_cast<std::int32_t>(ReadSetting(settings, user_setting::ResolutionSelect));
    // Windowed, with resolution 2 and a 1280x720 screen, the name is "false,2,1280,720" and the
    // parameter is 720 << 32 | 1280 = 0x2D000000500: height in the high half, width in the low.
    const std::u16string name = Format(u"%s,%d,%d,%d", fullScreen ? u"true" : u"false", resolution,
                                       static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    GetSite().GetScriptProcess().PostEventCode(kEventScreenChanged, name.c_str(),
                                               static_cast<std::uint64_t>(height) << 32 | width);
    return 1;
}

// The shared end of the AddWait methods. A storeBit of 0 matches no mode, so such a wait never
// stores the local status.
std::uint32_t CEventMonitor::Append(const smart_ptr<CWaitCondition>& condition, std::uint32_t thread,
                                    std::uint64_t code, std::uint64_t parameter, std::uint32_t storeBit) {
    smart_ptr<CWaitEntry> entry(new CWaitEntry());
    entry->condition = condition;
    // Decided when the wait is added: a later change of the auto-save mode does not affect waits
    // already in the list.
    entry->storeStatus = (m_autoSaveMode & storeBit) != 0 ? 1 : 0;
    entry->thread = static_cast<std::int32_t>(thread);
    entry->code = code;
    entry->parameter = parameter;
    m_waits.push_back(entry);
    return 1;
}

std::uint32_t CEventMonitor::AddWaitTime(std::uint32_t thread, CTextWindow* window, std::int64_t milliseconds) {
    return Append(smart_ptr<CWaitCondition>(new CWaitTime(*this, window, milliseconds)), thread, kEventWaitTimeEnded, 0,
                  AutoSaveMode::TimeWait);
}

std::uint32_t CEventMonitor::AddWaitText(std::uint32_t thread, CTextWindow* window, std::uint32_t flags) {
    Append(smart_ptr<CWaitCondition>(new CWaitText(*this, window, m_keyEventMonitor.Deref(), flags)), thread,
           kEventWaitTextEnded, 0, 0);
    // Told only after the wait is in the list, so the key event monitor's hook runs with the new
    // wait in place.
    m_keyEventMonitor->OnTextWait();
    return 1;
}

std::uint32_t CEventMonitor::AddWaitEffect(std::uint32_t thread, IDrawable* target, CEffectRunner* runner,
                                           std::uint32_t low, std::int32_t high) {
    // high 3 and low 7 give 0x0000000300000007. A negative high fills the upper half by sign
    // extension: -2 and -1 give the same halves as the target-list and whole-runner waits, so
    // those values are not distinct from them.
    const std::uint64_t parameter = static_cast<std::uint64_t>(static_cast<std::int64_t>(high)) << 32 | low;
    return Append(smart_ptr<CWaitCondition>(new CWaitEffect(*this, target, runner)), thread, kEventWaitEffectEnded,
                  parameter, AutoSaveMode::EffectWait);
}

std::uint32_t CEventMonitor::AddWaitEffects(std::uint32_t thread, const std::vector<IDrawable*>& targets,
                                            CEffectRunner* runner, std::uint32_t low) {
    return Append(smart_ptr<CWaitCondition>(new CWaitEffects(*this, targets, runner)), thread, kEventWaitEffectEnded,
                  kTargetListHigh | low, AutoSaveMode::EffectWait);
}

std::uint32_t CEventMonitor::AddWaitAllEffects(std::uint32_t thread, CEffectRunner* runner, std::uint32_t low) {
    return Append(smart_ptr<CWaitCondition>(new CWaitAllEffects(*this, runner)), thread, kEventWaitEffectEnded,
                  kWholeRunnerHigh | low, AutoSaveMode::EffectWait);
}

std::uint32_t CEventMonitor::AddWaitMovie(std::uint32_t thread, std::int32_t movie, std::uint32_t flags) {
    // The movie number fills the whole parameter with its sign kept, so -1 arrives as all ones.
    return Append(smart_ptr<CWaitCondition>(new CWaitMovie(*this, movie, flags)), thread, kEventMovieEnded,
                  static_cast<std::uint64_t>(static_cast<std::int64_t>(movie)), AutoSaveMode::MovieWait);
}

// Runs one operation on the conditions in list order and ignores the results. The operation must
// not remove the wait it is running on, since the loop still stands on that entry.
void CEventMonitor::ForEachWait(std::int32_t (CWaitCondition::*operation)()) {
    for (const smart_ptr<CWaitEntry>& entry : m_waits)
        ((*entry->condition.Deref()).*operation)();
}

void CEventMonitor::ClearWaits() {
    // Moved out first: a destructor that reaches the monitor sees no list.
    std::list<smart_ptr<CWaitEntry>> waits;
    waits.swap(m_waits);
    waits.clear();
}

std::uint32_t CEventMonitor::SetKeyEventMask(std::uint32_t mask) {
    // The masks belong to the input event monitor, not to the key event monitor, whatever the
    // method's name suggests.
    m_inputEventMonitor->m_keyMask = mask;
    return 1;
}

std::uint32_t CEventMonitor::SetUserKeyEventMask(std::uint32_t mask) {
    m_inputEventMonitor->m_userKeyMask = mask;
    return 1;
}

std::uint32_t CEventMonitor::SetMouseEventMask(std::uint32_t mask) {
    m_inputEventMonitor->m_mouseMask = mask;
    return 1;
}

std::uint32_t CEventMonitor::LoadMouseGesture() {
    // Cleared first, so gestures from an earlier load do not linger beside the new ones.
    GetSite().GetGesture().ClearGestures();
    LoadMouseGestureSection(*m_mouseGestureMonitor.Deref());
    return 1;
}

// Shares the snapshot's buffer instead of copying its bytes. If the backup already holds that
// buffer nothing changes, and an empty snapshot leaves no backup at all.
std::uint32_t CEventMonitor::BackupLocalStatus() {
    smart_ptr<unsigned char>& snapshot = GetSite().GetLocalStatus().GetSnapshot();
    if (!m_backup.IsEmpty() && m_backup.GetPointer() == snapshot.GetPointer())
        return 1;
    m_backup.Release();
    if (!snapshot.IsEmpty())
        m_backup = snapshot;
    return 1;
}

// Returns 0 when there is no backup. Otherwise the site's snapshot is pointed back at the saved
// buffer through the reference, and the backup is kept, so restoring can be repeated. Only the
// snapshot is replaced; applying it is left to the caller.
std::uint32_t CEventMonitor::RestoreLocalStatus() {
    if (m_backup.IsEmpty())
        return 0;
    smart_ptr<unsigned char>& snapshot = GetSite().GetLocalStatus().GetSnapshot();
    if (snapshot.GetPointer() != m_backup.GetPointer())
        snapshot = m_backup;
    return 1;
}
