#pragma once
// The event monitor's three input monitors, run at the start and the end of
// every scene update: the key event monitor (skip and auto mode), the
// mouse-gesture monitor (right-button drags to the cursor's recogniser, a
// plain right click as Cancel when gestures are off) and the input event
// monitor (script events for the keys and mouse keys asked for by mask).
// Also the loader of the "MouseGesture" section of the gesture settings.
//
// key_event_monitor.cpp holds the key event monitor; input_monitors.cpp the
// other two and the gesture loader.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"

class CEventMonitor;
class CMouseGesture;
class IEventMonitorSite;

class CInputMonitor {
public:
    explicit CInputMonitor(IEventMonitorSite& site) : m_site(site) {}
    CInputMonitor(const CInputMonitor&) = delete;
    CInputMonitor& operator=(const CInputMonitor&) = delete;
    virtual ~CInputMonitor() = default;

    virtual std::uint32_t Update() = 0;
    virtual std::uint32_t AfterUpdate() = 0;
    virtual std::uint32_t Reset() = 0;
    // OK pushed, or else the left button released, this frame.
    virtual bool IsAdvanceInput();

protected:
    IEventMonitorSite& m_site;
};

class CKeyEventMonitor : public CInputMonitor {
public:
    // Fields of the state word.
    static constexpr std::uint16_t kAutoPhaseMask = 0x000F;
    static constexpr std::uint16_t kAutoFromText = 0x0010;
    static constexpr std::uint16_t kAutoSourceMask = 0x00F0;
    static constexpr std::uint16_t kEndRequested = 0x0100;
    static constexpr std::uint16_t kEndRequestMask = 0x0F00;

    // Binds the voice manager's play and stop notifications to this monitor.
    explicit CKeyEventMonitor(CEventMonitor& owner);
    // Unbinds them: the voice manager outlives the scene.
    ~CKeyEventMonitor() override;

    std::uint32_t Update() override;
    std::uint32_t AfterUpdate() override;
    // Back to normal running (status 1) without an event.
    std::uint32_t Reset() override;

    // A text wait was just added: arms auto mode for the text shown.
    std::uint32_t OnTextWait();
    std::uint32_t FinishWaits(std::uint32_t forced);
    std::uint32_t OnVoiceStart();
    std::uint32_t OnVoiceEnd();
    // The text wait ended: auto mode has nothing armed.
    void ClearAutoPhase();

    std::uint16_t GetState() const { return m_state; }
    std::uint64_t GetSkipInterval() const { return m_skipInterval; }
    std::uint32_t GetAutoTime() const { return m_autoTime; }

private:
    // Clears bits 0x0070 with event 282 when one was set.
    void EndModes();
    void ChangeStatus(std::uint16_t status);

    CEventMonitor& m_owner;
    CStopwatch m_stopwatch;
    std::uint16_t m_frameStartStatus = 0;
    std::uint16_t m_state = 0;
    std::uint64_t m_skipInterval = 0;
    std::uint32_t m_autoTime = 0;
};

class CMouseGestureMonitor : public CInputMonitor {
public:
    // Gives the recogniser a no-match action that pushes Cancel, then loads
    // the gestures.
    explicit CMouseGestureMonitor(IEventMonitorSite& site);
    ~CMouseGestureMonitor() override;

    std::uint32_t Update() override;
    std::uint32_t AfterUpdate() override { return 1; }
    std::uint32_t Reset() override { return 1; }

    IEventMonitorSite& GetSite() { return m_site; }
};

class CInputEventMonitor : public CInputMonitor {
public:
    explicit CInputEventMonitor(IEventMonitorSite& site) : CInputMonitor(site) {}

    std::uint32_t Update() override;
    std::uint32_t AfterUpdate() override { return 1; }
    std::uint32_t Reset() override;

    // Bit i: action i; user-key bit i: action 48 + i; mouse bit i: mouse key i.
    std::uint32_t m_keyMask = 0;
    std::uint32_t m_userKeyMask = 0;
    std::uint32_t m_mouseMask = 0;
};

// Reads the "MouseGesture" section into the cursor's recogniser; 1 when the
// section was read, 0 without a file, a parse or a section.
std::uint32_t LoadMouseGestureSection(CMouseGestureMonitor& monitor);
