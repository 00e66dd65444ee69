// CKeyEventMonitor: skip mode while SkipSys is held, auto mode's timing, and
// the player's input that ends either mode.

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "commands/events/input_monitors.h"
#include "commands/events/script_event_code.h"
#include "core/memory/callback.h"
#include "gui/textwindow/text_window.h"
#include "input/keys/key_device.h"
#include "input/mouse/mouse.h"
#include "script/vm/process/script_process.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/character/character_table.h"

namespace {

namespace us = user_setting;

constexpr std::uint32_t kKeyActionOk = 1;
constexpr std::uint32_t kKeyActionSkipSys = 7;
constexpr auto kEventExecuteStatusChanged = static_cast<std::uint64_t>(ScriptEventCode::ExecuteStatusChanged);

// The defaults stand in for an item the settings do not have.
std::int64_t Setting(IEventMonitorSite& site, std::uint32_t item, std::int64_t fallback) {
    // A stored 0 is a real setting and is returned as such; the fallback counts only when
    // GetInteger fails.
    std::int64_t value = 0;
    if (!site.GetUserSettings().GetInteger(item, value))
        return fallback;
    return value;
}

bool Flag(IEventMonitorSite& site, std::uint32_t item, bool fallback) {
    return Setting(site, item, fallback ? 1 : 0) != 0;
}

} // namespace

bool CInputMonitor::IsAdvanceInput() {
    if (m_site.GetVirtualKeyboard().IsKeyPush(kKeyActionOk))
        return true;
    return m_site.GetMouse().IsLeftButtonPushUp();
}

// The owner needs its site before this is built, since GetSite throws without one. The callbacks
// hold a bare pointer to this monitor, so they must be unbound before it goes.
CKeyEventMonitor::CKeyEventMonitor(CEventMonitor& owner) : CInputMonitor(owner.GetSite()), m_owner(owner) {
    CVoiceManager& voices = m_site.GetVoiceManager();
    CCallback start;
    start.Bind(this, &CKeyEventMonitor::OnVoiceStart);
    voices.SetPlayNotification(start);
    CCallback end;
    end.Bind(this, &CKeyEventMonitor::OnVoiceEnd);
    voices.SetStopNotification(end);
}

CKeyEventMonitor::~CKeyEventMonitor() {
    // Getting the voice manager can throw, and an exception leaving a destructor would end the
    // program.
    try {
        CVoiceManager& voices = m_site.GetVoiceManager();
        voices.SetPlayNotification(CCallback());
        voices.SetStopNotification(CCallback());
    } catch (const IException&) {
    }
}

void CKeyEventMonitor::ChangeStatus(std::uint16_t status) {
    const std::uint16_t old = m_owner.m_executeStatus;
    if (status == old)
        return;
    // The parameter carries the old status in the high 32 bits and the new one in the low: 0x01 to
    // 0x21 gives 0x0000000100000021. The widening cast must come before the shift.
    m_site.GetScriptProcess().PostEventCode(kEventExecuteStatusChanged, nullptr,
                                            static_cast<std::uint64_t>(old) << 32 | status);
    m_owner.m_executeStatus = status;
}

void CKeyEventMonitor::EndModes() {
    if ((m_owner.m_executeStatus & ExecuteStatus::ModeBits) != 0)
        ChangeStatus(static_cast<std::uint16_t>(m_owner.m_executeStatus & ~ExecuteStatus::ModeBits));
}

// Ends the waits that are active. With forced 0, the call made by auto mode, an inactive wait is
// told of the advance through NoteAutoAdvance; a forced call passes it over.
std::uint32_t CKeyEventMonitor::FinishWaits(std::uint32_t forced) {
    // A copy: a finish may reach code that changes the list.
    const std::list<smart_ptr<CWaitEntry>> waits = m_owner.GetWaitList();
    for (const smart_ptr<CWaitEntry>& entry : waits) {
        CWaitCondition& condition = *entry->condition.Deref();
        if (condition.IsActive())
            condition.Finish(forced);
        else if (forced == 0)
            condition.NoteAutoAdvance();
    }
    return 1;
}

std::uint32_t CKeyEventMonitor::Update() {
    const std::uint16_t status = m_owner.m_executeStatus;
    // AfterUpdate compares against this to see whether the status changed during the frame, so it
    // is taken even while Held is set.
    m_frameStartStatus = status;
    if ((status & ExecuteStatus::Held) != 0)
        return 1;
    CKeyDevice& keys = m_site.GetVirtualKeyboard();
    if (keys.IsKeyPress(kKeyActionSkipSys)) {
        const bool forceKey = Flag(m_site, us::IsSkipForceModeKey, true);
        // 0x21 is Normal with Skip; 0x61 adds SkipReadOnly. The force setting overrides the
        // not-read one.
        std::uint16_t mode = Flag(m_site, us::IsSkipNotReadText, false) ? 0x21 : 0x61;
        if (forceKey)
            mode = 0x21;
        // Holding the key changes nothing once skip runs, except that a read-only skip (0x61) is
        // raised to a full one (0x21) when the force setting is on.
        if ((status & ExecuteStatus::Skip) != 0 && ((status & ExecuteStatus::SkipReadOnly) == 0 || !forceKey))
            return 1;
        // Bits outside the modes survive, while auto gives way to skip: 0x11 becomes 0x21.
        ChangeStatus(static_cast<std::uint16_t>((status & ~ExecuteStatus::ModeBits) | mode));
        FinishWaits(1);
        return 1;
    }
    if ((status & ExecuteStatus::AnyMode) == 0)
        return 1;
    // The end is only requested here and carried out in AfterUpdate, so what runs in between still
    // sees the mode.
    if (IsAdvanceInput()) {
        m_state = static_cast<std::uint16_t>((m_state & ~kEndRequestMask) | kEndRequested);
        return 1;
    }
    if ((status & ExecuteStatus::Auto) != 0) {
        if (Flag(m_site, us::IsAutoModeCancelAnyKey, true) && m_site.GetPureKeyboard().IsAnyKeyPush())
            m_state = static_cast<std::uint16_t>((m_state & ~kEndRequestMask) | kEndRequested);
    } else if (keys.IsKeyPushUp(kKeyActionSkipSys)) {
        m_state = static_cast<std::uint16_t>((m_state & ~kEndRequestMask) | kEndRequested);
    } else if (Flag(m_site, us::IsSkipModeCancelAnyKey, true) && m_site.GetPureKeyboard().IsAnyKeyPush()) {
        m_state = static_cast<std::uint16_t>((m_state & ~kEndRequestMask) | kEndRequested);
    }
    return 1;
}

std::uint32_t CKeyEventMonitor::AfterUpdate() {
    if ((m_owner.m_executeStatus & ExecuteStatus::Held) != 0)
        return 1;
    // A status changed since Update, by a script or by the skip key, is not ended in this frame.
    if ((m_state & kEndRequestMask) != 0 && m_owner.m_executeStatus == m_frameStartStatus) {
        EndModes();
        m_state = static_cast<std::uint16_t>(m_state & ~kEndRequestMask);
    }
    // Read-only skip stops as soon as one waiting thread stands at code not run before.
    if ((m_owner.m_executeStatus & ExecuteStatus::SkipReadOnly) != 0) {
        for (const smart_ptr<CWaitEntry>& entry : m_owner.GetWaitList()) {
            if (!m_site.IsThreadCodePassed(entry->thread)) {
                EndModes();
                break;
            }
        }
    }
    // Read again, because EndModes may just have cleared the modes.
    const std::uint16_t status = m_owner.m_executeStatus;
    if ((status & ExecuteStatus::Auto) == 0) {
        // The stopwatch restarts at each text wait, so skipped text stays for at least the skip
        // interval.
        if ((status & ExecuteStatus::Skip) != 0 && m_stopwatch.GetElapsed() >= m_skipInterval)
            FinishWaits(1);
        return 1;
    }
    // Auto mode switched on during this frame advances at once; otherwise a text wait must be
    // armed, its time over and the text fully shown.
    if ((m_frameStartStatus & ExecuteStatus::Auto) != 0) {
        if ((m_state & kAutoPhaseMask) == 0 || m_stopwatch.GetElapsed() < m_autoTime ||
            m_site.GetTextWindow().IsTextFinished() == 0)
            return 1;
    }
    FinishWaits(0);
    ClearAutoPhase();
    m_site.GetCharacterTable().StopVoice();
    return 1;
}

std::uint32_t CKeyEventMonitor::Reset() {
    m_stopwatch.Restart();
    m_autoTime = 0;
    m_owner.m_executeStatus = ExecuteStatus::Normal;
    return 1;
}

void CKeyEventMonitor::ClearAutoPhase() {
    m_state = static_cast<std::uint16_t>(m_state & ~kAutoPhaseMask);
    // Left in place, an old voice's time could outlast the next text's own in OnTextWait.
    m_autoTime = 0;
}

std::uint32_t CKeyEventMonitor::OnTextWait() {
    const auto base = static_cast<std::uint32_t>(Setting(m_site, us::AutoModeBaseWaitTime, 1000));
    const auto perChar = static_cast<std::uint32_t>(Setting(m_site, us::AutoModeTimePerChar, 80));
    const bool waitVoice = Flag(m_site, us::IsAutoModeWaitVoice, true);
    m_skipInterval = static_cast<std::uint64_t>(Setting(m_site, us::SkipModeWaitTime, 100));
    const std::uint32_t characters = m_site.GetTextWindow().CountCharacters(1);
    const std::uint32_t textTime = characters * perChar + base;
    // The longer time wins if voices are waited for. With the defaults, 20 characters need 20 * 80
    // + 1000 = 2600; a voice time of 3200 is kept, one of 2000 is replaced.
    if (!(m_autoTime >= textTime && waitVoice)) {
        m_state = static_cast<std::uint16_t>((m_state & ~kAutoSourceMask) | kAutoFromText);
        m_autoTime = textTime;
    }
    m_stopwatch.Restart();
    m_state = static_cast<std::uint16_t>((m_state & ~kAutoPhaseMask) | 1);
    return 1;
}

std::uint32_t CKeyEventMonitor::OnVoiceStart() {
    const auto extra = static_cast<std::uint32_t>(Setting(m_site, us::AutoModeVoiceWaitTime, 200));
    m_site.GetBgmManager().OnVoiceStart();
    // Clearing the source bits marks the time as the voice's, which OnVoiceEnd relies on.
    m_state = static_cast<std::uint16_t>(m_state & ~kAutoSourceMask);
    m_autoTime = extra + m_site.GetVoiceManager().GetVoiceLength();
    return 1;
}

std::uint32_t CKeyEventMonitor::OnVoiceEnd() {
    m_site.GetBgmManager().OnVoiceEnd();
    // True only with no source bit and no end request: 0x01 passes, 0x11 does not. A time of 0
    // then lets the next AfterUpdate advance without further delay, while a time taken from the
    // text runs on.
    if (m_state < kAutoFromText)
        m_autoTime = 0;
    return 1;
}
