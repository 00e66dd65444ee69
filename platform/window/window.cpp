/*
 * Keeps a Win32-style window layer for one main window at a time, with its message queue, timers,
 * cursors, message boxes and frames, on top of a backend made at first use. The thread that
 * creates the window becomes the window thread: its message loop serves what other threads asked
 * for, moves native events into the queue and dispatches messages to the window procedure. Other
 * threads leave messages and requests behind one mutex and wake the loop through one condition
 * variable. That mutex is released before the procedure or a box runs. The video overlay is kept
 * apart, under a lock of its own.
 */
#include "platform/window/window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/backend.h"
#include "platform/ime/ime_impl.h"
#include "platform/os/close_signal.h"
#include "platform/os/file.h"
#include "platform/os/last_error.h"
#include "platform/resource/resource.h"
#include "platform/window/backend_impl.h"
#include "platform/window/cursor_file.h"

namespace platform::window {

// What an HWND points to. IsWindow compares the address with the one live window, so a stale
// handle is told apart without being read.
struct WindowObject {
    WNDPROC proc = nullptr;
    std::uint32_t classStyle = 0;
    std::u16string title;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    // In screen coordinates. The client area has the same size and origin, since no frame is
    // counted anywhere in this layer.
    RECT rect{};
    bool visible = false;
    // Set by TrackMouseLeave and cleared by the next leave notice, so each request yields at most
    // one WM_MOUSELEAVE.
    bool tracking = false;
};

// What an HCURSOR points to. The shape is held by shared pointer so that the backend can go on
// showing it after the cursor is destroyed.
struct CursorObject {
    std::shared_ptr<const CursorShape> shape;
    bool shared = false;
};

// What an HACCEL points to: a copy of the caller's entries in their order, which decides the match
// when two entries fit the same key.
struct AcceleratorTable {
    std::vector<ACCEL> entries;
};

namespace {

using Clock = std::chrono::steady_clock;

struct ClassEntry {
    WNDPROC proc;
    std::uint32_t style;
};

// A repeating timer, keyed by its id in State::timers. It puts nothing in the queue; TakeLocked
// makes the WM_TIMER when it finds the due time reached.
struct Timer {
    std::uint32_t interval;
    Clock::time_point due;
    bool pending;
};

// A message box another thread wants shown. It lives on the stack of the thread waiting in
// MessageBoxW, and the queue holds just a pointer, so nothing may touch it once that thread has
// been let go.
struct BoxRequest {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    std::uint32_t type;
    std::int32_t result = 0;
    std::uint32_t error = 0; // the window thread's last error after the box
    // Written under the state lock after result and error, so a waiter that sees it set finds both
    // filled in.
    bool done = false;
};

// The lock is not recursive. Code that holds it must use BackendLocked instead of TheBackend, and
// must release it before calling the window procedure, which may call back into nearly every
// function here.
struct State {
    std::mutex lock;
    // One condition for several events: posted messages, timers, requests, presented frames and
    // finished boxes. A waiter must therefore check again what it was waiting for after waking.
    std::condition_variable changed;
    std::unique_ptr<detail::IWindowBackend> backend;
    std::map<std::u16string, ClassEntry> classes;
    WindowObject* window = nullptr;
    // Meaningful only while hasUiThread is true. DestroyWindow leaves both as they are;
    // ShutdownWindowLayer clears the flag.
    std::thread::id uiThread;
    bool hasUiThread = false;
    std::deque<detail::Message> queue;
    std::map<std::uintptr_t, Timer> timers;
    std::deque<BoxRequest*> boxRequests;
    // Boxes the window thread shows for itself; while any is up the window
    // takes no input from the system.
    std::uint32_t modalBoxes = 0;
    // A flag and not a count: several RaiseWindow calls before the window thread looks lead to a
    // single raise.
    bool raiseRequested = false;
    std::int32_t cursorCounter = 0;
    std::set<CursorObject*> cursors; // owned cursors alive
    CursorObject* currentCursor = nullptr;
    std::function<void(std::uint32_t)> sendHook;
};

State& S() {
    static State state;
    return state;
}

// The caller holds the lock. The choice made by GetBackend is read only while no backend exists,
// so a later change has no effect until ShutdownWindowLayer has dropped the current one. When the
// SDL backend can't be made, the headless one takes its place, so the result is a usable reference
// either way.
detail::IWindowBackend& BackendLocked(State& s) {
    if (!s.backend) {
        if (GetBackend() == Backend::Sdl)
            s.backend = detail::MakeSdlBackend();
        if (!s.backend)
            s.backend = detail::MakeHeadlessBackend();
    }
    return *s.backend;
}

// The lock covers the lookup only, not the use of the result. The reference stays good until
// ShutdownWindowLayer destroys the backend.
detail::IWindowBackend& TheBackend() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return BackendLocked(s);
}

bool OnUiThread(State& s) {
    return s.hasUiThread && s.uiThread == std::this_thread::get_id();
}

// Cut to 32 bits, so it wraps about every 49.7 days. Differences between two stamps should be
// taken in unsigned arithmetic, which stays right across the wrap.
std::uint32_t NowMilliseconds() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// A close signal closes the main window as its close button does; before
// the window exists it waits for it.
void DeliverCloseSignal(State& s) {
    // Looked at before locking, because this runs on every turn of the message loop and there is
    // mostly no signal.
    if (!os::IsCloseSignalPending())
        return;
    std::lock_guard<std::mutex> guard(s.lock);
    // The window is tested first so that TakeCloseSignal is not reached without one; the signal
    // then stays pending for a later turn.
    if (s.window != nullptr && os::TakeCloseSignal())
        s.queue.push_back({s.window, WM_CLOSE, kCloseBySignal, 0});
}

// Runs the requests other threads left for the user-interface thread.
void ServeRequests(State& s) {
    DeliverCloseSignal(s);
    std::unique_lock<std::mutex> guard(s.lock);
    const bool raise = s.raiseRequested;
    // Cleared under the same lock that read it, so a raise asked for from here on is kept for the
    // next turn.
    s.raiseRequested = false;
    WindowObject* window = s.window;
    guard.unlock();
    // Done without the lock, because both calls take it themselves through IsWindow.
    if (raise && window != nullptr) {
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
    }
    guard.lock();
    // The lock is released while a box is up, so other threads can go on posting and may append
    // further requests. The queue is therefore looked at afresh on each turn instead of being
    // walked with an iterator.
    while (!s.boxRequests.empty()) {
        BoxRequest* request = s.boxRequests.front();
        s.boxRequests.pop_front();
        guard.unlock();
        // Clears what an earlier call left, so that the error handed to the waiting thread comes
        // from this box.
        os::SetLastError(0);
        const std::int32_t result =
            BackendLocked(s).ShowMessageBox(request->owner, request->text, request->caption, request->type);
        const std::uint32_t error = os::GetLastError();
        guard.lock();
        // The waiting thread can return and drop the request as soon as it sees done with the lock
        // free, so everything is stored in one locked stretch and the request is not used
        // afterwards.
        request->result = result;
        request->error = error;
        request->done = true;
        s.changed.notify_all();
    }
}

// Takes a queued message, or a due timer when the queue is empty.
bool TakeLocked(State& s, MSG* out) {
    // Queued messages come before timers, so a timer is held back as long as the queue doesn't run
    // empty.
    if (!s.queue.empty()) {
        const detail::Message m = s.queue.front();
        s.queue.pop_front();
        *out = MSG{m.hwnd, m.message, m.wParam, m.lParam, NowMilliseconds(), {}};
        return true;
    }
    const Clock::time_point now = Clock::now();
    for (auto& [id, timer] : s.timers) {
        if (timer.due <= now) {
            // The next due time counts from now and not from the missed one, so lateness does not
            // pile up. A 10 ms timer first looked at 35 ms late gives one WM_TIMER, and the next
            // is due 10 ms from now. Timers are tried in order of id, one per call.
            timer.due = now + std::chrono::milliseconds(timer.interval);
            *out = MSG{s.window, WM_TIMER, id, 0, NowMilliseconds(), {}};
            return true;
        }
    }
    return false;
}

// Gives time_point::max() when there are no timers; PumpOnce cuts that down to its own limit
// before waiting.
Clock::time_point NextTimerLocked(State& s) {
    Clock::time_point next = Clock::time_point::max();
    for (auto& entry : s.timers)
        if (entry.second.due < next)
            next = entry.second.due;
    return next;
}

// The key range starts at WM_KEYDOWN and so takes in key releases, characters and system keys; the
// mouse range covers moves, buttons and wheels. WM_MOUSELEAVE lies outside both and is named by
// itself.
bool IsInput(std::uint32_t message) {
    return (message >= WM_KEYDOWN && message <= 0x0109) || (message >= WM_MOUSEMOVE && message <= 0x020E) ||
           message == WM_MOUSELEAVE;
}

// One round of taking native events; waits up to the time when nothing is
// queued.
void PumpOnce(State& s, std::uint32_t waitMilliseconds) {
    // Events are gathered in a local list because Pump may wait, and the lock can't be held
    // meanwhile without stopping every thread that posts.
    std::vector<detail::Message> events;
    detail::IWindowBackend& backend = TheBackend();
    if (backend.HasNativeEvents()) {
        HWND window;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            window = s.window;
        }
        backend.Pump(window, events, waitMilliseconds);
        std::lock_guard<std::mutex> guard(s.lock);
        // While a box is up, keys and mouse events from the system are dropped, not kept for
        // later. Other native events, such as a close, still get through.
        for (const auto& e : events)
            if (s.modalBoxes == 0 || !IsInput(e.message))
                s.queue.push_back(e);
        return;
    }
    std::unique_lock<std::mutex> guard(s.lock);
    // Checked under the lock the wait releases. A message posted after the caller last looked at
    // the queue is seen here, and one posted later wakes the wait, so neither is slept through.
    if (!s.queue.empty() || !s.boxRequests.empty() || s.raiseRequested || waitMilliseconds == 0)
        return;
    // Sleeps until the nearest timer or the limit, whichever is first. With a timer due in 4 ms
    // and a limit of 10 ms, the wait ends after 4 ms. The caller then looks for messages again,
    // whatever ended the wait.
    Clock::time_point until = NextTimerLocked(s);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    if (until > limit)
        until = limit;
    s.changed.wait_until(guard, until);
}

bool Accelerates(const ACCEL& a, const MSG& m) {
    const bool keyDown = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    if (!keyDown || a.key != static_cast<std::uint16_t>(m.wParam))
        return false;
    // Alt is reported by the system key messages (lParam bit 29).
    const bool alt = m.message == WM_SYSKEYDOWN && (m.lParam & (LPARAM{1} << 29)) != 0;
    // Both sides must agree: an entry with FALT needs Alt held, and an entry without it is refused
    // when Alt is held. A system key message without bit 29, as F10 alone sends, counts as no Alt.
    return ((a.fVirt & FALT) != 0) == alt;
}

} // namespace

namespace detail {

HWND CurrentWindow() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.window;
}

// MAKELPARAM packs the point into two 16-bit halves, x in the low one: (5, 3) becomes 0x00030005.
// The message carries no button state in wParam.
void NotifyPointerMoved(std::int32_t x, std::int32_t y) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.window != nullptr) {
        s.queue.push_back({s.window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y)});
        s.changed.notify_all();
    }
}

// Stays silent unless TrackMouseLeave armed it, and disarms itself, so a second leave without a
// new request posts nothing.
void NotifyPointerLeft() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.window != nullptr && s.window->tracking) {
        s.window->tracking = false;
        s.queue.push_back({s.window, WM_MOUSELEAVE, 0, 0});
        s.changed.notify_all();
    }
}

} // namespace detail

ATOM RegisterClassExW(const WNDCLASSEXW& windowClass) {
    if (windowClass.lpszClassName == nullptr || windowClass.lpfnWndProc == nullptr) {
        os::SetLastError(os::kErrorInvalidParameter);
        return 0;
    }
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // emplace leaves an existing entry alone, so registering a name twice fails and the first
    // procedure stays in force.
    auto [it, added] =
        s.classes.emplace(windowClass.lpszClassName, ClassEntry{windowClass.lpfnWndProc, windowClass.style});
    if (!added) {
        os::SetLastError(1410); // class already exists
        return 0;
    }
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

bool UnregisterClassW(const char16_t* className) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return className != nullptr && s.classes.erase(className) != 0;
}

// Needs a registered class and no other window alive; otherwise it fails with an invalid parameter
// error. The calling thread becomes the window thread and must run the message loop, since posted
// messages and other threads' requests are served there.
HWND CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* title, std::uint32_t style,
                     std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, void* createParam) {
    State& s = S();
    WindowObject* window;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = className ? s.classes.find(className) : s.classes.end();
        if (it == s.classes.end() || s.window != nullptr) {
            os::SetLastError(os::kErrorInvalidParameter);
            return nullptr;
        }
        window = new WindowObject;
        window->proc = it->second.proc;
        window->classStyle = it->second.style;
        window->title = title ? title : u"";
        window->style = style;
        window->exStyle = exStyle;
        // Each value falls back by itself: default position and size give the rectangle 0, 0, 640,
        // 480, while x = 100 with the rest default gives 100, 0, 740, 480.
        const std::int32_t left = x == CW_USEDEFAULT ? 0 : x;
        const std::int32_t top = y == CW_USEDEFAULT ? 0 : y;
        const std::int32_t w = width == CW_USEDEFAULT ? 640 : width;
        const std::int32_t h = height == CW_USEDEFAULT ? 480 : height;
        window->rect = RECT{left, top, left + w, top + h};
        // The window is published in the state only after this succeeds, so a failure leaves
        // nothing behind but the registered class.
        if (!BackendLocked(s).CreateNativeWindow(window->title, window->rect, style)) {
            delete window;
            return nullptr;
        }
        s.window = window;
        s.uiThread = std::this_thread::get_id();
        s.hasUiThread = true;
    }
    CREATESTRUCTW create{createParam};
    // Called without the lock and with the window already live, so the procedure can use the
    // handle during WM_CREATE. Its result is not looked at: creation can't be refused here.
    window->proc(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    return window;
}

bool DestroyWindow(HWND window) {
    State& s = S();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (window == nullptr || window != s.window)
            return false;
    }
    // The procedure gets WM_DESTROY while the handle still works; only afterwards are the native
    // window, the timers and the object removed. The queue is not cleared, so a WM_QUIT posted
    // from WM_DESTROY still reaches the loop, and leftover messages for the old handle are stopped
    // by IsWindow in SendMessageW.
    window->proc(window, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(s.lock);
    BackendLocked(s).DestroyNativeWindow();
    s.timers.clear();
    s.window = nullptr;
    delete window;
    return true;
}

bool IsWindow(HWND window) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return window != nullptr && window == s.window;
}

bool ShowWindow(HWND window, std::int32_t command) {
    if (!IsWindow(window))
        return false;
    const bool was = window->visible;
    window->visible = command != SW_HIDE;
    TheBackend().Show(command);
    // The screen saver stays off unless the procedure lets this through.
    if (!was && window->visible) {
        // Must come before the message: DefWindowProcW turns the screen saver back on while
        // handling it, and the other order would undo that.
        TheBackend().AllowScreenSaver(false);
        SendMessageW(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
    }
    // Tells whether the window was visible before, not whether the call worked.
    return was;
}

bool UpdateWindow(HWND window) {
    if (!IsWindow(window))
        return false;
    SendMessageW(window, WM_PAINT, 0, 0);
    return true;
}

bool SetWindowTextW(HWND window, const char16_t* text) {
    if (!IsWindow(window))
        return false;
    window->title = text ? text : u"";
    TheBackend().SetTitle(window->title);
    return true;
}

// Knows the two style fields only; other indexes read as 0, the same as a bad handle.
std::intptr_t GetWindowLongPtrW(HWND window, std::int32_t index) {
    if (!IsWindow(window))
        return 0;
    if (index == GWL_STYLE)
        return window->style;
    if (index == GWL_EXSTYLE)
        return window->exStyle;
    return 0;
}

// Changes the stored style alone. The backend is given the new value by the next SetWindowPos,
// which passes both styles to Place.
std::intptr_t SetWindowLongPtrW(HWND window, std::int32_t index, std::intptr_t value) {
    if (!IsWindow(window))
        return 0;
    std::uint32_t* field = index == GWL_STYLE ? &window->style : index == GWL_EXSTYLE ? &window->exStyle : nullptr;
    if (field == nullptr)
        return 0;
    const std::intptr_t old = *field;
    *field = static_cast<std::uint32_t>(value);
    return old;
}

bool ClientToScreen(HWND window, POINT* point) {
    if (!IsWindow(window) || point == nullptr)
        return false;
    point->x += window->rect.left;
    point->y += window->rect.top;
    return true;
}

bool GetClientRect(HWND window, RECT* rect) {
    if (!IsWindow(window) || rect == nullptr)
        return false;
    *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    return true;
}

bool GetWindowRect(HWND window, RECT* rect) {
    if (!IsWindow(window) || rect == nullptr)
        return false;
    *rect = window->rect;
    return true;
}

bool SetWindowPos(HWND window, HWND, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                  std::uint32_t flags) {
    if (!IsWindow(window))
        return false;
    // Moving comes first and keeps the size, so the right and bottom edges are worked out before
    // left and top are overwritten. A 100 by 50 window at (10, 10) moved to (20, 30) becomes 20,
    // 30, 120, 80; resizing to width 200 then starts from the new left edge and gives right = 220.
    RECT r = window->rect;
    if ((flags & SWP_NOMOVE) == 0) {
        r.right = x + (r.right - r.left);
        r.bottom = y + (r.bottom - r.top);
        r.left = x;
        r.top = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    window->rect = r;
    TheBackend().Place(r, window->style, window->exStyle);
    if ((flags & SWP_SHOWWINDOW) != 0 && !window->visible) {
        window->visible = true;
        TheBackend().Show(SW_SHOW);
    }
    return true;
}

// Leaves the rectangle as it is, because window and client area are the same size in this layer.
bool AdjustWindowRectEx(RECT* rect, std::uint32_t, bool, std::uint32_t) {
    return rect != nullptr;
}

// Keeps no dirty region and queues no WM_PAINT; the result just tells whether the handle is null
// or the live window.
bool InvalidateRect(HWND window, const RECT*) {
    return window == nullptr || IsWindow(window);
}

bool ValidateRect(HWND window, const RECT*) {
    return window == nullptr || IsWindow(window);
}

bool SetForegroundWindow(HWND window) {
    if (!IsWindow(window))
        return false;
    TheBackend().Foreground();
    return true;
}

// Can be called from any thread: it leaves a flag, and ServeRequests on the window thread does the
// showing and raising.
void RaiseWindow(HWND window) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (window == nullptr || window != s.window)
        return;
    s.raiseRequested = true;
    s.changed.notify_all();
}

// A null window is accepted and makes a message for the loop itself, which DispatchMessageW
// ignores. Any other handle must be the live window.
bool PostMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (window != nullptr && window != s.window) {
        os::SetLastError(1400); // invalid window handle
        return false;
    }
    s.queue.push_back({window, message, wParam, lParam});
    s.changed.notify_all();
    return true;
}

// Queued behind what is already there, so earlier messages are still handled before the loop ends.
// The exit code travels in wParam.
void PostQuitMessage(std::int32_t exitCode) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.queue.push_back({nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<std::uint32_t>(exitCode)), 0});
    s.changed.notify_all();
}

LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(window))
        return 0;
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    // On the window thread this is a plain nested call, made without the lock because the
    // procedure may send or post in turn.
    if (!s.hasUiThread || OnUiThread(s)) {
        guard.unlock();
        return window->proc(window, message, wParam, lParam);
    }
    // Another thread never runs the procedure nor waits for the window
    // thread, which may be waiting for it: the message is posted.
    const std::function<void(std::uint32_t)> hook = s.sendHook;
    guard.unlock();
    if (hook)
        hook(message);
    guard.lock();
    // The window may have gone while the lock was free for the hook, so it is compared again. As
    // the message is handled later, the sender gets 0 and no real result, and data that lParam
    // points to must still exist at dispatch.
    if (window == s.window) {
        s.queue.push_back({window, message, wParam, lParam});
        s.changed.notify_all();
    }
    return 0;
}

bool PeekMessageW(MSG* message) {
    State& s = S();
    ServeRequests(s);
    // Takes in native events without waiting, so the look at the queue below sees the latest
    // input.
    PumpOnce(s, 0);
    bool took;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        took = TakeLocked(s, message);
    }
    if (took)
        ime::detail::OnMessageTaken(message->message);
    return took;
}

std::int32_t GetMessageW(MSG* message) {
    State& s = S();
    for (;;) {
        // Requests are served on every turn, before messages, so a busy queue can't keep a thread
        // waiting for its box.
        ServeRequests(s);
        bool took;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            took = TakeLocked(s, message);
        }
        if (took) {
            ime::detail::OnMessageTaken(message->message);
            return message->message == WM_QUIT ? 0 : 1;
        }
        // The wait is short because a close signal is noticed only when ServeRequests looks for
        // it, so the loop has to come round even when nothing wakes it.
        PumpOnce(s, 10);
    }
}

bool TranslateAcceleratorW(HWND window, HACCEL table, const MSG* message) {
    if (table == nullptr || message == nullptr || !IsWindow(window))
        return false;
    for (const ACCEL& a : table->entries) {
        if (Accelerates(a, *message)) {
            // The 1 in the high word marks the command as coming from an accelerator: command 100
            // gives 0x10064. The first entry that fits ends the search.
            SendMessageW(window, WM_COMMAND, (WPARAM{1} << 16) | a.cmd, 0);
            return true;
        }
    }
    return false;
}

bool TranslateMessage(const MSG* message) {
    static_cast<void>(message);
    return false;
}

LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // The input method code sees the message first, before the window can be destroyed below.
    ime::detail::DefaultProcessing(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        break;
    case WM_SYSCOMMAND:
        // The low four bits are kept by the system for its own use and are masked off before
        // comparing: 0xF063 counts as SC_CLOSE, 0xF060. The close is posted as WM_CLOSE, so the
        // procedure still gets its chance to refuse it.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            PostMessageW(window, WM_CLOSE, 0, 0);
        else if ((wParam & 0xFFF0) == SC_SCREENSAVE)
            TheBackend().AllowScreenSaver(true);
        break;
    default:
        break;
    }
    return 0;
}

HACCEL CreateAcceleratorTableW(const ACCEL* entries, std::int32_t count) {
    if (entries == nullptr || count <= 0)
        return nullptr;
    auto* table = new AcceleratorTable;
    table->entries.assign(entries, entries + count);
    return table;
}

void DestroyAcceleratorTable(HACCEL table) {
    delete table;
}

// An id of 0 is refused because 0 is the failure result. Setting an id that exists replaces its
// interval and starts it again from now.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, std::uint32_t milliseconds) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (window == nullptr || window != s.window || id == 0)
        return 0;
    // No timer runs faster than 10 ms: a request for 1 ms gets 10.
    const std::uint32_t interval = milliseconds < 10 ? 10 : milliseconds;
    s.timers[id] = Timer{interval, Clock::now() + std::chrono::milliseconds(interval), false};
    // A loop already waiting worked out its wake-up time without this timer and has to do so
    // again.
    s.changed.notify_all();
    return id;
}

bool KillTimer(HWND window, std::uintptr_t id) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (window == nullptr || window != s.window)
        return false;
    return s.timers.erase(id) != 0;
}

// Counts calls instead of switching. From the starting 0, two hides give -2, one show gives -1 and
// the cursor is still hidden, and a second show gives 0 and brings it back.
std::int32_t ShowCursor(bool show) {
    State& s = S();
    std::int32_t value;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        value = s.cursorCounter += show ? 1 : -1;
    }
    TheBackend().SetCursorVisible(value >= 0);
    return value;
}

namespace {

constexpr std::uint32_t kErrorResourceNameNotFound = 1814;
constexpr std::uint32_t kErrorInvalidCursorHandle = 1402;
constexpr std::uint32_t kErrorBadFormat = 11;

// Shared for the process, like the system's own.
CursorObject* SystemCursor(HANDLE_VALUE id) {
    static const HANDLE_VALUE kIds[] = {IDC_ARROW,    IDC_IBEAM,    IDC_WAIT,        IDC_CROSS,  IDC_UPARROW,
                                        IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZEWE,      IDC_SIZENS, IDC_SIZEALL,
                                        IDC_NO,       IDC_HAND,     IDC_APPSTARTING, IDC_HELP};
    // Built once, on first use, in static storage. The objects are not in State::cursors, so
    // DestroyCursor refuses them and ShutdownWindowLayer leaves them alone.
    static CursorObject* objects = [] {
        static CursorObject all[sizeof kIds / sizeof kIds[0]];
        for (std::size_t i = 0; i < sizeof kIds / sizeof kIds[0]; ++i) {
            auto shape = std::make_shared<CursorShape>();
            shape->systemId = static_cast<std::uint32_t>(kIds[i]);
            all[i].shape = std::move(shape);
            all[i].shared = true;
        }
        return all;
    }();
    for (std::size_t i = 0; i < sizeof kIds / sizeof kIds[0]; ++i)
        if (kIds[i] == id)
            return &objects[i];
    return nullptr;
}

// Known by address only: a dead handle is never read.
bool LiveLocked(State& s, CursorObject* cursor) {
    if (cursor == nullptr)
        return false;
    if (s.cursors.count(cursor) != 0)
        return true;
    // Walks the whole id range, including ids without a cursor. Those yield null, which can't
    // match because a null cursor was turned away above.
    for (HANDLE_VALUE id = IDC_ARROW; id <= IDC_HELP; ++id)
        if (cursor == SystemCursor(id))
            return true;
    return false;
}

// A whole file, bounded: a cursor file is small, and the reader's limits
// allow no more than this.
constexpr std::uint64_t kMaxCursorFileBytes = 64u * 1024 * 1024;

bool ReadWholeFile(const char16_t* path, std::vector<std::uint8_t>* out) {
    os::FileHandle h = os::CreateFile(path, os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    if (!os::IsValidFileHandle(h))
        return false;
    std::uint64_t size = 0;
    // The bound also keeps the size within the 32 bits that ReadFile is given below.
    bool ok = os::GetFileSize(h, &size) && size <= kMaxCursorFileBytes;
    if (ok) {
        out->resize(static_cast<std::size_t>(size));
        std::uint32_t done = 0;
        // An empty file counts as read; CursorFromBytes then rejects its contents. A read that
        // ends short of the size is a failure.
        ok = size == 0 || (os::ReadFile(h, out->data(), static_cast<std::uint32_t>(size), &done) && done == size);
    } else {
        os::SetLastError(kErrorBadFormat);
    }
    os::CloseHandle(h);
    return ok;
}

} // namespace

// A cursor parsed from the bytes of a ".cur" file and registered as live;
// null with kErrorBadFormat when they are no cursor. The caller owns it.
static HCURSOR CursorFromBytes(const std::uint8_t* data, std::size_t size) {
    // Parsed before the handle is made and before locking, so bad data leaves nothing to release
    // and a long parse holds nobody up.
    auto shape = std::make_shared<CursorShape>();
    CursorFileError error = CursorFileError::None;
    if (data == nullptr || !ReadCursorFile(data, size, shape.get(), &error)) {
        os::SetLastError(kErrorBadFormat);
        return nullptr;
    }
    auto* cursor = new CursorObject;
    cursor->shape = std::move(shape);
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cursors.insert(cursor);
    return cursor;
}

// A cursor resource of the program: the bytes of a ".cur" file registered
// under kCursorResourceType. The caller owns it.
static HCURSOR LoadResourceCursor(HANDLE_VALUE instance, HANDLE_VALUE id) {
    // Values from 0x10000 up are pointers to names by the Win32 convention; only numbered
    // resources are looked up.
    if (id >= 0x10000) {
        os::SetLastError(kErrorResourceNameNotFound);
        return nullptr;
    }
    auto* module = reinterpret_cast<platform::module::HMODULE>(instance);
    resource::HRSRC found = resource::FindResourceW(module, static_cast<std::uint32_t>(id), kCursorResourceType);
    if (found == nullptr)
        return nullptr;
    const auto* data = static_cast<const std::uint8_t*>(resource::LockResource(resource::LoadResource(module, found)));
    return CursorFromBytes(data, resource::SizeofResource(module, found));
}

// With no instance the result is a shared system cursor, which the caller must not destroy; with
// one it is a new cursor the caller owns.
HCURSOR LoadCursorW(HANDLE_VALUE instance, HANDLE_VALUE id) {
    if (instance != 0)
        return LoadResourceCursor(instance, id);
    CursorObject* cursor = SystemCursor(id);
    if (cursor == nullptr)
        os::SetLastError(kErrorResourceNameNotFound);
    return cursor;
}

HCURSOR LoadCursorFromFileW(const char16_t* path) {
    if (path == nullptr) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes))
        return nullptr;
    return CursorFromBytes(bytes.data(), bytes.size());
}

// The name has two meanings: a path with LR_LOADFROMFILE, otherwise a resource number below
// 0x10000 carried in the pointer. The wanted size is ignored.
HCURSOR LoadImageW(HANDLE_VALUE instance, const char16_t* name, std::uint32_t type, std::int32_t, std::int32_t,
                   std::uint32_t flags) {
    if (type != IMAGE_CURSOR) {
        os::SetLastError(os::kErrorInvalidParameter);
        return nullptr;
    }
    if ((flags & LR_LOADFROMFILE) != 0)
        return LoadCursorFromFileW(name);
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    if (id >= 0x10000) {
        os::SetLastError(kErrorResourceNameNotFound);
        return nullptr;
    }
    return LoadCursorW(instance, id);
}

bool DestroyCursor(HCURSOR cursor) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // Removing the address from the set is also the ownership test, so destroying a cursor twice,
    // or a system cursor, fails without reading the object.
    if (cursor == nullptr || s.cursors.erase(cursor) == 0) {
        os::SetLastError(kErrorInvalidCursorHandle);
        return false;
    }
    // The backend holds the shape of the cursor on screen.
    if (s.currentCursor == cursor)
        s.currentCursor = nullptr;
    delete cursor;
    return true;
}

HCURSOR SetCursor(HCURSOR cursor) {
    State& s = S();
    std::shared_ptr<const CursorShape> shape;
    HCURSOR previous;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (cursor != nullptr && !LiveLocked(s, cursor)) {
            os::SetLastError(kErrorInvalidCursorHandle);
            return s.currentCursor;
        }
        previous = s.currentCursor;
        s.currentCursor = cursor;
        // The shape is taken while the lock keeps the cursor alive. If another thread destroys the
        // cursor before the backend is called, the shared pointer still holds the shape. A null
        // cursor passes on an empty one.
        if (cursor != nullptr)
            shape = cursor->shape;
    }
    TheBackend().SetCursorShape(std::move(shape));
    return previous;
}

HCURSOR GetCursor() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.currentCursor;
}

// The pointer is borrowed: keep the cursor alive for as long as it is used.
const CursorShape* GetCursorShape(HCURSOR cursor) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return LiveLocked(s, cursor) ? cursor->shape.get() : nullptr;
}

bool GetCursorPos(POINT* point) {
    return point != nullptr && TheBackend().GetCursorPos(point);
}

bool SetCursorPos(std::int32_t x, std::int32_t y) {
    return TheBackend().SetCursorPos(POINT{x, y});
}

bool TrackMouseLeave(HWND window) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (window == nullptr || window != s.window)
        return false;
    window->tracking = true;
    return true;
}

bool SetClipboardText(const std::u16string& text) {
    return TheBackend().SetClipboardText(text);
}

std::u16string GetClipboardText() {
    return TheBackend().GetClipboardText();
}

namespace {

// The window thread's own box is modal as the system's is: it shows beside
// the window's loop, which goes on dispatching what is posted (graph notices,
// timers, the game thread's requests) and showing the frames the game thread
// presents, so a movie goes on playing while a script waits for the answer.
std::int32_t ShowModalBox(State& s, HWND owner, const std::u16string& text, const std::u16string& caption,
                          std::uint32_t type) {
    detail::IWindowBackend& backend = TheBackend();
    std::int32_t result = 0;
    std::uint32_t error = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A count and not a flag, because a message dispatched by the loop below can open another
        // box inside this one.
        ++s.modalBoxes;
    }
    // The thread works on this function's locals by reference, so the function must not return
    // before the join below.
    std::thread box([&] {
        // The error is kept per thread, so it is read on the thread that showed the box and
        // carried over to the caller.
        os::SetLastError(0);
        const std::int32_t answer = backend.ShowMessageBox(owner, text, caption, type);
        const std::uint32_t boxError = os::GetLastError();
        std::lock_guard<std::mutex> guard(s.lock);
        result = answer;
        error = boxError;
        done = true;
        s.changed.notify_all();
    });
    // A quit asked meanwhile ends the outer loop once the box is closed.
    bool quit = false;
    MSG quitMessage{};
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (done)
                break;
        }
        ServeRequests(s);
        MSG m;
        bool took;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            took = TakeLocked(s, &m);
        }
        if (!took) {
            PumpOnce(s, 10);
            continue;
        }
        ime::detail::OnMessageTaken(m.message);
        // Held back instead of queued again at once, as this loop would then keep taking it and
        // spin until the box closed.
        if (m.message == WM_QUIT) {
            quit = true;
            quitMessage = m;
        } else {
            DispatchMessageW(&m);
        }
    }
    box.join();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.modalBoxes;
    // Put at the front so that the outer loop takes it before anything posted while the box was
    // up.
    if (quit)
        s.queue.push_front({nullptr, WM_QUIT, quitMessage.wParam, 0});
    // Why a box failed is the caller's last error, as if it had shown it.
    os::SetLastError(error);
    return result;
}

} // namespace

// Blocks until the box is answered, in one of three ways: directly when there is no window, beside
// a nested message loop on the window thread, or by a request that the window thread serves for
// any other thread.
std::int32_t MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t type) {
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    detail::IWindowBackend& backend = BackendLocked(s);
    const std::u16string t = text ? text : u"";
    const std::u16string c = caption ? caption : u"";
    // Without a running window there is no loop to carry the request, so the
    // calling thread shows the box itself.
    if (s.window == nullptr) {
        guard.unlock();
        return backend.ShowMessageBox(owner, t, c, type);
    }
    if (OnUiThread(s)) {
        guard.unlock();
        return ShowModalBox(s, owner, t, c, type);
    }
    BoxRequest request{owner, t, c, type};
    s.boxRequests.push_back(&request);
    s.changed.notify_all();
    // The wait releases the lock, which the window thread needs to take the request. A missing
    // window also ends it, since no loop would then come to serve the request.
    s.changed.wait(guard, [&] { return request.done || s.window == nullptr; });
    if (!request.done) {
        // The window went away first: take the request back and show it here.
        for (auto it = s.boxRequests.begin(); it != s.boxRequests.end(); ++it)
            if (*it == &request) {
                s.boxRequests.erase(it);
                break;
            }
        guard.unlock();
        return backend.ShowMessageBox(owner, t, c, type);
    }
    // The caller reads why a box failed as if it had shown it itself.
    os::SetLastError(request.error);
    return request.result;
}

// For a window thread that is busy outside its message loop: it serves raises, boxes and the close
// signal but dispatches no messages. Returns false on any other thread.
bool ServeWindowRequests(std::uint32_t waitMilliseconds) {
    State& s = S();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!OnUiThread(s))
            return false;
    }
    ServeRequests(s);
    std::unique_lock<std::mutex> guard(s.lock);
    if (s.boxRequests.empty() && waitMilliseconds != 0)
        s.changed.wait_for(guard, std::chrono::milliseconds(waitMilliseconds));
    return true;
}

bool EnumDisplaySettingsW(std::int32_t index, DEVMODEW* mode) {
    if (mode == nullptr)
        return false;
    detail::IWindowBackend& backend = TheBackend();
    // Tested before the range check, because these two special indexes are negative.
    if (index == ENUM_CURRENT_SETTINGS || index == ENUM_REGISTRY_SETTINGS)
        return backend.CurrentDisplayMode(mode);
    if (index < 0)
        return false;
    // Callers list the modes by counting up from 0 until the call returns false.
    const std::vector<DEVMODEW> modes = backend.DisplayModes();
    if (static_cast<std::size_t>(index) >= modes.size())
        return false;
    *mode = modes[static_cast<std::size_t>(index)];
    return true;
}

// The pitch is in pixels, not bytes, and may exceed the width when rows are padded. A frame that
// is empty or whose pitch is below its width is dropped silently.
void PresentFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitchPixels,
                  bool letterbox, const RowBands* bands) {
    if (pixels == nullptr || width == 0 || height == 0 || pitchPixels < width)
        return;
    TheBackend().AcceptFrame(pixels, width, height, pitchPixels, letterbox, bands);
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // Wakes a window thread that is waiting, so that it need not sleep out its time before the new
    // frame is dealt with.
    s.changed.notify_all();
}

void ReserveFrames(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return;
    TheBackend().ReserveFrames(width, height);
}

namespace {

// Has its own lock so that copying a video frame doesn't hold up the message queue.
struct OverlayState {
    std::mutex lock;
    VideoOverlay overlay;
};

OverlayState& Overlay() {
    static OverlayState state;
    return state;
}

// Does nothing without a backend instead of creating one. Callers release the overlay lock first,
// so the two locks are not nested in this order and a backend can read the overlay from within the
// call.
void NotifyOverlayChanged() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.backend)
        s.backend->OverlayChanged();
}

} // namespace

void SetVideoOverlayFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t pitchPixels) {
    if (pixels == nullptr || width == 0 || height == 0 || pitchPixels < width)
        return;
    {
        OverlayState& o = Overlay();
        std::lock_guard<std::mutex> guard(o.lock);
        detail::CopyFrameRows(o.overlay.pixels, pixels, width, height, pitchPixels);
        o.overlay.width = width;
        o.overlay.height = height;
        // Rises with each frame and is not reset by ClearVideoOverlay, so a reader can tell a new
        // frame from one it has already seen.
        ++o.overlay.frames;
    }
    NotifyOverlayChanged();
}

void SetVideoOverlayRect(const RECT& rect) {
    {
        OverlayState& o = Overlay();
        std::lock_guard<std::mutex> guard(o.lock);
        o.overlay.rect = rect;
    }
    NotifyOverlayChanged();
}

void SetVideoOverlayVisible(bool visible) {
    {
        OverlayState& o = Overlay();
        std::lock_guard<std::mutex> guard(o.lock);
        o.overlay.visible = visible;
    }
    NotifyOverlayChanged();
}

// The rectangle stays, so a later video appears in the same place unless it is set again.
// Visibility has to be switched on anew.
void ClearVideoOverlay() {
    {
        OverlayState& o = Overlay();
        std::lock_guard<std::mutex> guard(o.lock);
        o.overlay.pixels.clear();
        o.overlay.width = 0;
        o.overlay.height = 0;
        o.overlay.visible = false;
    }
    NotifyOverlayChanged();
}

// Returned by value, copied under the lock, so the caller's overlay doesn't change while a new
// frame is stored.
VideoOverlay GetVideoOverlay() {
    OverlayState& o = Overlay();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.overlay;
}

// Ends the layer without sending WM_DESTROY to the procedure. Handles to the window and to owned
// cursors are dead afterwards, and classes must be registered again before a new window.
void ShutdownWindowLayer() {
    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    if (s.window != nullptr) {
        if (s.backend)
            s.backend->DestroyNativeWindow();
        delete s.window;
        s.window = nullptr;
    }
    s.queue.clear();
    s.timers.clear();
    s.classes.clear();
    s.raiseRequested = false;
    s.cursorCounter = 0;
    for (CursorObject* cursor : s.cursors)
        delete cursor;
    s.cursors.clear();
    s.currentCursor = nullptr;
    s.hasUiThread = false;
    s.sendHook = nullptr;
    // Threads still waiting in MessageBoxW are let go with result 0. They are marked before the
    // queue drops the pointers, and under the lock, so none can return while its request is still
    // being written.
    for (BoxRequest* r : s.boxRequests) {
        r->done = true;
        r->result = 0;
    }
    s.boxRequests.clear();
    s.changed.notify_all();
    // Taken out under the lock but destroyed after it is released, so the backend's teardown can't
    // block on, or deadlock with, code that needs the state.
    std::unique_ptr<detail::IWindowBackend> backend = std::move(s.backend);
    guard.unlock();
    backend.reset();
    ime::detail::OnWindowLayerShutdown();
}

} // namespace platform::window

namespace platform::window::headless {

// The hook runs on the sending thread, without the lock, just before SendMessageW posts a message
// from outside the window thread. ShutdownWindowLayer removes it.
void SetCrossThreadSendHook(std::function<void(std::uint32_t message)> hook) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sendHook = std::move(hook);
}

} // namespace platform::window::headless
