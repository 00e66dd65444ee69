#pragma once
// The input area manager: keeps the areas in registration order, moves the
// activation on Tab, Shift+Tab and clicks, and calls the clicked area's
// handler.
//
// Threads: the message handler (user-interface thread) and the input-method
// window calling its target only record, into one bounded locked queue: Tab
// presses with the Shift state of that moment, left press and release
// points, and the calls the window makes on the manager's own queueing sink,
// which activation makes the window's target in place of the owner.
// ProcessInput, on the game thread once per frame after
// CScaledMouse::Update, replays the queue in order: it moves the activation,
// runs click handlers and hands each recorded sink call to the owner of the
// window's target area at that point of the replay, so a Tab between two
// characters sends the second to the next field. Calls recorded for an area
// destroyed since are dropped. Everything else runs on the game thread.
//
// Coordinates: messages carry window client points and the areas drawing
// points; the manager maps between them through the application's mouse (no
// mouse: both are the same).

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/window/window_listener.h"
#include "core/threads/lock.h"
#include "input/area/ime_input_window.h"
#include "input/area/input_area.h"
#include "input/area/text_input_sink.h"
#include "input/mouse/mouse.h"

class CInputAreaManager : public IWindowMessageListener {
public:
    // Both borrowed and expected to outlive the manager; either may be null.
    // A null window takes Tab from every window and hands over no
    // composition.
    CInputAreaManager(IImeInputWindow* window, CScaledMouse* mouse);
    CInputAreaManager(const CInputAreaManager&) = delete;
    CInputAreaManager& operator=(const CInputAreaManager&) = delete;
    // Deactivates every area and lets go of them; areas destroyed later no
    // longer reach the manager.
    ~CInputAreaManager() override;

    // Records Tab, left press and left release while enabled; always passes
    // the message on.
    platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) override;
    // False when the area is null or already listed.
    virtual bool AddArea(CInputArea* area);
    // Also drops the area's queued calls.
    virtual bool RemoveArea(CInputArea* area);
    virtual bool OnAreaEnabledChanged(CInputArea* area, bool enabled);
    virtual bool IsEnabled() { return m_enabled.load() != 0; }
    // Disabling also forgets the pressed area.
    virtual bool SetEnabled(bool flag);
    // Whether a click at the drawing point lands in a field: the manager is
    // enabled and an enabled area holds the point.
    bool IsFieldAt(std::int32_t x, std::int32_t y) const;

    // Game thread, once per frame after the mouse's Update. False when
    // called from inside itself (a handler or owner), which does nothing.
    bool ProcessInput();

    IImeInputWindow* GetImeWindow() const { return m_window; }
    CInputArea* GetActiveArea() const { return m_activeArea; }
    CInputArea* GetPressedArea() const { return m_pressedArea; }
    std::size_t GetAreaCount() const { return m_areas.size(); }

    // Oldest entries are dropped beyond this.
    static constexpr std::size_t kQueueCapacity = 256;

private:
    friend class CInputArea;

    enum class EntryKind : std::uint8_t {
        Tab,
        Press,
        Release,
        Char,
        String,
        Composition,
        SetActive,
        CaretTimer,
        Return,
        Backspace,
        Delete,
        Home,
        End,
        Up,
        Down,
        Right,
        Left,
    };

    struct Entry {
        explicit Entry(EntryKind k) : kind(k) {}
        EntryKind kind;
        CInputArea* area = nullptr; // sink calls: the target area when recorded
        POINT point{0, 0};          // window client point
        bool flag = false;          // Tab: Shift held; SetActive: the flag
        bool hasText = false;
        bool hasAttributes = false;
        char16_t character = 0;
        std::u16string text;
        std::vector<std::uint8_t> attributes;
    };

    // Records what the input-method window hands its target.
    class CQueueSink : public ITextInputSink {
    public:
        explicit CQueueSink(CInputAreaManager* manager) : m_manager(manager) {}
        bool OnChar(char16_t character) override;
        bool OnString(const char16_t* text) override;
        // Answers 0 at once: the window shows the composition itself.
        bool OnComposition(const char16_t* text, const std::uint8_t* attributes) override;
        bool SetActive(bool flag) override;
        bool OnCaretTimer() override { return Record(EntryKind::CaretTimer); }
        bool OnReturn() override { return Record(EntryKind::Return); }
        bool OnBackspace() override { return Record(EntryKind::Backspace); }
        bool OnDelete() override { return Record(EntryKind::Delete); }
        bool OnHome() override { return Record(EntryKind::Home); }
        bool OnEnd() override { return Record(EntryKind::End); }
        bool OnUp() override { return Record(EntryKind::Up); }
        bool OnDown() override { return Record(EntryKind::Down); }
        bool OnRight() override { return Record(EntryKind::Right); }
        bool OnLeft() override { return Record(EntryKind::Left); }

    private:
        bool Record(EntryKind kind);
        CInputAreaManager* m_manager;
    };

    // Appends under the lock; a sink call is tagged with the current target
    // area.
    void Push(Entry entry, bool forTarget);
    // Makes the queueing sink the window's target on behalf of the area.
    void BindImeTarget(CInputArea* area);
    void ToWindow(const POINT& drawing, POINT* window) const;
    void ToDrawing(const POINT& window, POINT* drawing) const;
    CInputArea* FindEnabledAt(const POINT& drawing) const;
    void MoveActivationTo(CInputArea* area);
    void RunTab(bool shift);
    void RunPress(const POINT& windowPoint);
    void RunRelease(const POINT& windowPoint);
    void Deliver(const Entry& entry);
    // The manager and the window's input follow the fields: on when the
    // first area is enabled, off when none is left.
    void FollowFields();

    IImeInputWindow* m_window;
    CScaledMouse* m_mouse;
    std::atomic<std::uint32_t> m_enabled{0};
    std::vector<CInputArea*> m_areas;
    CInputArea* m_activeArea = nullptr;
    CInputArea* m_pressedArea = nullptr;

    CQueueSink m_sink{this};
    bool m_sinkBound = false;
    bool m_processing = false;
    bool m_fieldsOn = false;
    std::vector<Entry> m_batch; // the entries ProcessInput is replaying

    CCriticalSection m_queueLock; // guards the queue and the target area
    std::deque<Entry> m_queue;
    CInputArea* m_targetArea = nullptr;
};
