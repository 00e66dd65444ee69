// The base of the wait conditions, the time wait and the text wait.

#include "commands/events/wait_conditions.h"

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "gui/focus/focus_manager.h"
#include "gui/textwindow/text_window.h"
#include "input/area/input_area_manager.h"
#include "input/keys/key_device.h"
#include "input/mouse/mouse.h"
#include "state/character/character_table.h"

namespace {

// Runs the waits that hold a script until a time has passed or a text window's text has been shown
// and clicked away. Process is the per-frame entry: it either uses up a suspension or calls the
// kind's Update, which looks for a skip request and lets the wait end. Suspensions and one-frame
// stops share one count, and a wait is done when that count is zero and the kind says it is
// finished. The text wait also listens to its window through a callback object, which it must cut
// loose before it dies.
constexpr std::uint32_t kWaitActionOk = 1;
constexpr std::uint32_t kWaitActionPageDown = 12;

// Tells the text wait that the window's text became complete, once.
class CTextEndNotice : public ITextFinishCallback {
public:
    explicit CTextEndNotice(CWaitText* wait) : m_wait(wait) {}
    void Notify() override {
        if (m_wait != nullptr)
            m_wait->OnTextFinished();
    }
    // After this a late Notify does nothing, even if some other holder still keeps the notice
    // alive.
    void Detach() { m_wait = nullptr; }

private:
    CWaitText* m_wait;
};

} // namespace

// One-frame stops are taken out of the suspend count here, so they last for one call. With one
// stop and one Suspend the count goes from 2 to 1 and the wait stays held; with the stop alone it
// reaches 0 and the next call runs Update.
std::int32_t CWaitCondition::Process() {
    if (m_suspendCount < 1)
        return static_cast<std::int32_t>(Update());
    m_suspendCount -= m_oneFrameCount;
    m_oneFrameCount = 0;
    return 1;
}

// Both counts rise together, so that Process and Resume can later take out exactly the share that
// came from one-frame stops.
std::int32_t CWaitCondition::StopOneFrame() {
    ++m_suspendCount;
    ++m_oneFrameCount;
    return m_suspendCount;
}

std::int32_t CWaitCondition::Suspend() {
    return ++m_suspendCount;
}

// Drops pending one-frame stops first, then one Suspend. From a count of 3 with one stop, it goes
// to 2 and returns 1. A result of 0 means nothing holds the wait any more, or nothing held it
// before.
std::int32_t CWaitCondition::Resume() {
    if (m_suspendCount < m_oneFrameCount)
        return 0;
    m_suspendCount -= m_oneFrameCount;
    m_oneFrameCount = 0;
    if (m_suspendCount > 0)
        return --m_suspendCount;
    return 0;
}

std::int32_t CWaitCondition::NoteAutoAdvance() {
    return ++m_autoAdvanceCount;
}

bool CWaitCondition::IsActive() {
    return m_suspendCount < 1;
}

// A wait that finishes while suspended is not reported as done until it has been resumed.
bool CWaitCondition::IsDone() {
    return IsActive() && IsFinished();
}

bool CWaitCondition::IsSkipRequested() {
    if ((m_owner.m_executeStatus & ExecuteStatus::AnyMode) != 0)
        return false;
    IEventMonitorSite& site = m_owner.GetSite();
    if (site.GetVirtualKeyboard().IsKeyPush(kWaitActionOk) && !site.GetFocusManager().IsFocusKeyPushed())
        return true;
    if (site.GetMouse().IsLeftButtonPush() && !site.GetFocusManager().IsFocusMousePushed() && !IsClickIntoField())
        return true;
    return false;
}

// Without an area manager or a mouse position this is false, and the click counts as a skip
// request.
bool CWaitCondition::IsClickIntoField() {
    IEventMonitorSite& site = m_owner.GetSite();
    CInputAreaManager* fields = site.GetInputAreaManager();
    std::int32_t x = 0, y = 0;
    return fields != nullptr && site.GetMouse().GetPosition(&x, &y) && fields->IsFieldAt(x, y);
}

// With given 0x1 and a setting of 0x6 the result is 0x5: the setting adds its 0x4 but not its 0x2.
// With FromSetting the result is 0x6. A setting that cannot be read counts as 0.
std::uint32_t CWaitCondition::FlagsFromSetting(std::uint32_t item, std::uint32_t given) const {
    std::int64_t value = 0;
    if (!m_owner.GetSite().GetUserSettings().GetInteger(item, value))
        value = 0;
    const auto setting = static_cast<std::uint32_t>(value);
    if (given == WaitFlags::FromSetting)
        return setting;
    return given | (setting & WaitFlags::RefuseForcedFinish);
}

CWaitTime::CWaitTime(CEventMonitor& owner, CTextWindow* window, std::int64_t milliseconds)
    : CWaitCondition(owner), m_textWindow(window), m_flags(0), m_waitTime(milliseconds) {
    m_flags = FlagsFromSetting(user_setting::TextWaitMode, WaitFlags::FromSetting);
    if (m_textWindow != nullptr)
        m_textWindow->ShowWaitItem(1);
}

CWaitTime::~CWaitTime() {
    if (m_textWindow != nullptr)
        m_textWindow->ShowWaitItem(0);
}

std::uint32_t CWaitTime::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    m_finished = 1;
    return 1;
}

std::uint32_t CWaitTime::Update() {
    if (IsSkipRequested() && (m_flags & WaitFlags::IgnoreSkipRequest) == 0) {
        // Finish(0) is not forced, so RefuseForcedFinish cannot turn it down.
        Finish(0);
        return 1;
    }
    // A negative time is already over.
    if (m_waitTime <= 0 || m_stopwatch.GetElapsed() >= static_cast<std::uint64_t>(m_waitTime))
        Finish(0);
    return 1;
}

CWaitText::CWaitText(CEventMonitor& owner, CTextWindow* window, CKeyEventMonitor* keys, std::uint32_t flags)
    : CWaitCondition(owner), m_textWindow(window), m_keys(keys), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::TextWaitMode, flags);
    // The count is what the wait still lacks: the end of the text, and the click after it. Running
    // text with no flags gives 2; finished text with EndWithText gives 0, a wait that is over from
    // the start.
    if (m_textWindow != nullptr && m_textWindow->IsTextFinished() == 0)
        ++m_remaining;
    if ((m_flags & WaitFlags::EndWithText) == 0)
        ++m_remaining;
    if (m_textWindow != nullptr) {
        m_callback.Reset(new CTextEndNotice(this));
        m_textWindow->AddFinishCallback(m_callback);
        m_textWindow->ShowWaitItem(1);
    }
}

CWaitText::~CWaitText() {
    // Cut the notice's pointer to this wait before anything else is called on the window.
    if (!m_callback.IsEmpty())
        static_cast<CTextEndNotice*>(m_callback.GetPointer())->Detach();
    if (m_textWindow != nullptr) {
        m_textWindow->RemoveFinishCallback(m_callback);
        // Undoes a Suspend that was never resumed, which would leave the window inactive.
        m_textWindow->SetActive(1);
        m_textWindow->ShowWaitItem(0);
    }
}

void CWaitText::OnTextFinished() {
    --m_remaining;
    // Once per text: the notice removes itself, and only itself (our holder
    // keeps it alive).
    if (m_textWindow != nullptr)
        m_textWindow->RemoveFinishCallback(m_callback);
}

bool CWaitText::IsSkipRequested() {
    return CWaitCondition::IsSkipRequested() || m_owner.GetSite().GetVirtualKeyboard().IsKeyPush(kWaitActionPageDown);
}

void CWaitText::EndAutoAdvance() {
    if (m_keys != nullptr)
        m_keys->ClearAutoPhase();
    m_owner.GetSite().GetCharacterTable().StopVoice();
}

std::uint32_t CWaitText::Update() {
    if (m_remaining < 1)
        return 1;
    if (!IsSkipRequested())
        return 1;
    const bool complete = m_textWindow == nullptr || m_textWindow->IsTextFinished() != 0;
    // A request during running text completes the text and leaves the counting to the notice. A
    // request on complete text takes away the count for the click, unless EndWithText meant there
    // was none.
    if (!complete) {
        if ((m_flags & WaitFlags::IgnoreSkipRequest) == 0)
            m_textWindow->FinishText();
    } else if ((m_flags & WaitFlags::EndWithText) == 0) {
        --m_remaining;
    }
    if (m_remaining < 1)
        EndAutoAdvance();
    return 1;
}

std::uint32_t CWaitText::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    // Zeroed before FinishText: should the window call the notice from there, the count falls to
    // -1, which the tests for less than 1 still read as finished.
    m_remaining = 0;
    EndAutoAdvance();
    if (m_textWindow == nullptr)
        return 1;
    return m_textWindow->FinishText();
}

std::int32_t CWaitText::Suspend() {
    if (m_textWindow != nullptr)
        m_textWindow->SetActive(0);
    return CWaitCondition::Suspend();
}

std::int32_t CWaitText::Resume() {
    const std::int32_t count = CWaitCondition::Resume();
    // The window becomes active again with the last Resume, not with each one. The count returned
    // was taken before the one-frame stop below, so the caller still sees 0.
    if (count == 0) {
        if (m_textWindow != nullptr)
            m_textWindow->SetActive(1);
        // The click that resumed the wait is not the click after the text.
        StopOneFrame();
    }
    return count;
}
