/*
 * A window backend with no screen: it writes what the window layer asks for into one process-wide
 * record and plays back what a test has queued there. The backend's methods and the free functions
 * meet in that record under its mutex, so a test and the game may run on different threads. Each
 * frame handed in raises a count, and that count releases scheduled messages when Pump next runs.
 * The mutex is not recursive, so the box handler and the pointer notifications are called with it
 * released. The record outlives any one backend; Reset returns it to its starting state.
 */
#include "platform/window/headless.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/window/backend_impl.h"

namespace platform::window::headless {
namespace {

// Screen and client points differ by the window's origin; either may lie
// anywhere in 32 bits.
std::int32_t HeadlessClamp32(std::int64_t v) {
    // Callers add or subtract in 64 bits, so nothing wraps before the cut. A window at left
    // 2147483000 with the pointer at 1000 gives 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

struct Record {
    std::mutex lock;
    std::deque<std::int32_t> answers;
    std::function<std::int32_t(const BoxRecord&)> handler;
    std::vector<BoxRecord> boxes;
    WindowRecord window;
    std::uint32_t frameCount = 0;
    detail::FrameStore lastFrame;
    std::vector<DEVMODEW> modes{DEVMODEW{1920, 1080, 32, 60}};
    std::size_t currentMode = 0;
    POINT pointer{0, 0};
    bool inside = false;
    struct Scheduled {
        std::uint32_t frame;
        std::uint32_t message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::deque<Scheduled> scheduled;
    std::u16string clipboard;
    CursorRecord cursor;
};

// Built on first use and shared by every backend and test function in the process. The reference
// comes without the lock: callers take it before they touch a field.
Record& R() {
    static Record record;
    return record;
}

class HeadlessBackend : public detail::IWindowBackend {
public:
    // Starts a new window record, so the counts and the last show command of an earlier window are
    // gone. The window stays invisible until Show.
    bool CreateNativeWindow(const std::u16string& title, const RECT& rect, std::uint32_t style) override {
        std::lock_guard<std::mutex> guard(R().lock);
        WindowRecord& w = R().window;
        w = WindowRecord{};
        w.exists = true;
        w.title = title;
        w.rect = rect;
        w.style = style;
        return true;
    }
    // Only the two flags change; title, rectangle and counts can still be read afterwards.
    void DestroyNativeWindow() override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().window.exists = false;
        R().window.visible = false;
    }
    void Show(std::int32_t command) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().window.visible = command != SW_HIDE;
        R().window.lastShowCommand = command;
        ++R().window.showCount;
    }
    void SetTitle(const std::u16string& title) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().window.title = title;
    }
    void Place(const RECT& rect, std::uint32_t style, std::uint32_t exStyle) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().window.rect = rect;
        R().window.style = style;
        R().window.exStyle = exStyle;
    }
    void Raise() override { Foreground(); }
    // Only while messages are scheduled: the frames they wait for come from
    // the game thread, so Pump looks again after a short nap.
    bool HasNativeEvents() override {
        std::lock_guard<std::mutex> guard(R().lock);
        return !R().scheduled.empty();
    }
    void Pump(HWND window, std::vector<detail::Message>& out, std::uint32_t waitMilliseconds) override {
        {
            std::lock_guard<std::mutex> guard(R().lock);
            // The front entry holds back those behind it: posted for frame 5 and then frame 3,
            // both come out once the count reaches 5, in that order. The message is copied to out
            // before pop_front ends the reference m.
            while (!R().scheduled.empty() && R().scheduled.front().frame <= R().frameCount) {
                const Record::Scheduled& m = R().scheduled.front();
                out.push_back(detail::Message{window, m.message, m.wParam, m.lParam});
                R().scheduled.pop_front();
            }
        }
        // Sleeps with the lock released, so AcceptFrame can raise the count meanwhile. The nap is
        // at most 2 ms, however long a wait was asked for.
        if (out.empty() && waitMilliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds < 2 ? waitMilliseconds : 2));
    }

    std::int32_t ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                std::uint32_t type) override {
        BoxRecord box{owner, text, caption, type, 0};
        std::function<std::int32_t(const BoxRecord&)> handler;
        bool scripted = false;
        {
            // A queued answer goes before the handler. The handler is copied out and called after
            // the lock is released, as it may use functions that take the same lock.
            std::lock_guard<std::mutex> guard(R().lock);
            if (!R().answers.empty()) {
                box.answer = R().answers.front();
                R().answers.pop_front();
                scripted = true;
            } else {
                handler = R().handler;
            }
        }
        if (!scripted && handler) {
            box.answer = handler(box);
        } else if (!scripted) {
            box.answer = DefaultButton(type);
            // The first two lines (an error and where it arose): a long text
            // (the crash report with its stack bytes) stays in the box.
            const std::size_t firstEnd = text.find(u'\n');
            // Cuts before the second line break. For "a\nb\nc" the breaks are at 1 and 3, so
            // "a\nb" is echoed, and " ..." follows since 3 is less than 5. With one break or none
            // the whole text is taken.
            const std::u16string first =
                text.substr(0, firstEnd == std::u16string::npos ? firstEnd : text.find(u'\n', firstEnd + 1));
            const std::string line = "[message box] " + platform::text::Utf16ToUtf8(caption) + ": " +
                                     platform::text::Utf16ToUtf8(first) + (first.size() < text.size() ? " ..." : "") +
                                     "\n";
            std::fputs(line.c_str(), stderr);
        }
        std::lock_guard<std::mutex> guard(R().lock);
        // Recorded once answered: a handler does not find its own box in MessageBoxes, and a box
        // opened from inside a handler is listed before the outer one.
        R().boxes.push_back(box);
        return box.answer;
    }

    void SetCursorVisible(bool visible) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().cursor.visible = visible;
    }
    void SetCursorShape(std::shared_ptr<const CursorShape> shape) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().cursor.shape = std::move(shape);
        // Counts every call, also one with a null shape or the same shape again.
        ++R().cursor.setCount;
    }
    bool GetCursorPos(POINT* point) override {
        std::lock_guard<std::mutex> guard(R().lock);
        *point = POINT{HeadlessClamp32(std::int64_t{R().window.rect.left} + R().pointer.x),
                       HeadlessClamp32(std::int64_t{R().window.rect.top} + R().pointer.y)};
        return true;
    }
    bool SetCursorPos(const POINT& screen) override {
        RECT rect;
        {
            // Copies the rectangle and lets go of the lock, because SetPointer locks the same
            // mutex.
            std::lock_guard<std::mutex> guard(R().lock);
            rect = R().window.rect;
        }
        const std::int32_t x = HeadlessClamp32(std::int64_t{screen.x} - rect.left);
        const std::int32_t y = HeadlessClamp32(std::int64_t{screen.y} - rect.top);
        // Right and bottom lie outside: with left 100 and right 300, x 299 is inside and 300 is
        // not.
        const bool inside =
            screen.x >= rect.left && screen.x < rect.right && screen.y >= rect.top && screen.y < rect.bottom;
        // Stores the position before the move is reported, and reports a leave if the pointer was
        // inside and now is not.
        headless::SetPointer(x, y, inside);
        // A moved cursor is reported like any move inside the client area.
        if (inside)
            detail::NotifyPointerMoved(x, y);
        return true;
    }
    bool SetClipboardText(const std::u16string& text) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().clipboard = text;
        return true;
    }
    std::u16string GetClipboardText() override {
        std::lock_guard<std::mutex> guard(R().lock);
        return R().clipboard;
    }
    std::vector<DEVMODEW> DisplayModes() override {
        std::lock_guard<std::mutex> guard(R().lock);
        return R().modes;
    }
    bool CurrentDisplayMode(DEVMODEW* mode) override {
        std::lock_guard<std::mutex> guard(R().lock);
        // SetDisplayModes does not check its index, so the check is here: an empty list or an
        // index past the end makes the call fail and leaves mode untouched.
        if (R().currentMode >= R().modes.size())
            return false;
        *mode = R().modes[R().currentMode];
        return true;
    }
    void AcceptFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitchPixels,
                     bool letterbox, const RowBands* bands) override {
        std::lock_guard<std::mutex> guard(R().lock);
        // Copy and count change under one lock, so a test that sees the new count finds this frame
        // or a later one in LastFrame.
        R().lastFrame.Copy(pixels, width, height, pitchPixels, letterbox, bands);
        ++R().frameCount;
    }
    void ReserveFrames(std::uint32_t width, std::uint32_t height) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().lastFrame.Reserve(width, height);
    }
    void AllowScreenSaver(bool allow) override {
        std::lock_guard<std::mutex> guard(R().lock);
        R().window.screenSaverAllowed = allow;
    }
    void Foreground() override {
        std::lock_guard<std::mutex> guard(R().lock);
        ++R().window.foregroundCount;
    }
};

} // namespace

void PushMessageBoxAnswer(std::int32_t answer) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().answers.push_back(answer);
}

void SetMessageBoxHandler(std::function<std::int32_t(const BoxRecord&)> handler) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().handler = std::move(handler);
}

std::vector<BoxRecord> MessageBoxes() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().boxes;
}

std::int32_t DefaultButton(std::uint32_t type) {
    // Rows follow the MB_ button types 0 to 5. Boxes with fewer than three buttons repeat their
    // last one, so a default beyond it still names a button the box has.
    static const std::int32_t buttons[][3] = {
        {IDOK, IDOK, IDOK},      {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
    };
    // The low four bits choose the row, bits 8 to 11 the button. MB_YESNOCANCEL with MB_DEFBUTTON2
    // is 0x103: row 3, column 1, IDNO. A column above 2 falls back to the first button.
    const std::uint32_t kind = type & 0x0F;
    const std::uint32_t which = (type >> 8) & 0x0F;
    if (kind >= 6)
        return IDOK;
    return buttons[kind][which > 2 ? 0 : which];
}

WindowRecord Window() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().window;
}

// A frame at or below the present count is due at once and comes with the next Pump, unless an
// earlier entry still waits.
void PostAtFrame(std::uint32_t frame, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().scheduled.push_back(Record::Scheduled{frame, message, wParam, lParam});
}

std::uint32_t FrameCount() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().frameCount;
}

FrameRecord LastFrame() {
    std::lock_guard<std::mutex> guard(R().lock);
    const detail::FrameStore& store = R().lastFrame;
    FrameRecord frame;
    // Before the first frame the caller gets a record of size 0 without pixels.
    if (store.empty())
        return frame;
    frame.width = store.width;
    frame.height = store.height;
    frame.letterbox = store.letterbox;
    // Rows are taken as packed, width values each, so pixel (x, y) is at y * width + x.
    frame.pixels.assign(store.pixels.data(),
                        store.pixels.data() + static_cast<std::size_t>(store.width) * store.height);
    return frame;
}

void SetDisplayModes(const std::vector<DEVMODEW>& modes, std::size_t currentIndex) {
    std::lock_guard<std::mutex> guard(R().lock);
    R().modes = modes;
    R().currentMode = currentIndex;
}

void SetPointer(std::int32_t x, std::int32_t y, bool inside) {
    bool left;
    {
        std::lock_guard<std::mutex> guard(R().lock);
        // Only the step from inside to outside counts as leaving; the old state must be read
        // before it is overwritten. The notification waits until the lock is released.
        left = R().inside && !inside;
        R().pointer = POINT{x, y};
        R().inside = inside;
    }
    if (left)
        detail::NotifyPointerLeft();
}

CursorRecord ShownCursor() {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().cursor;
}

std::uint32_t ShownCursorFrame(std::uint64_t elapsedMilliseconds) {
    std::lock_guard<std::mutex> guard(R().lock);
    return R().cursor.shape ? CursorFrameAt(*R().cursor.shape, elapsedMilliseconds) : 0;
}

std::int32_t CursorCounter() {
    // Mirrors the layer's counter: ask for it without changing it.
    ShowCursor(true);
    // The two calls cancel out, so the second returns the count as it stood. The record lock is
    // not held here, because ShowCursor may reach SetCursorVisible.
    return ShowCursor(false);
}

// The frame count returns to 0 along with the schedule, so frame numbers given to PostAtFrame
// start over.
void Reset() {
    std::lock_guard<std::mutex> guard(R().lock);
    R().answers.clear();
    R().handler = nullptr;
    R().boxes.clear();
    R().window = WindowRecord{};
    R().frameCount = 0;
    R().lastFrame.Clear();
    R().modes = {DEVMODEW{1920, 1080, 32, 60}};
    R().currentMode = 0;
    R().pointer = POINT{0, 0};
    R().inside = false;
    R().clipboard.clear();
    R().cursor = CursorRecord{};
    R().scheduled.clear();
}

} // namespace platform::window::headless

namespace platform::window::detail {

// The new backend carries on with whatever the shared record holds; call Reset first for a fresh
// start.
std::unique_ptr<IWindowBackend> MakeHeadlessBackend() {
    return std::make_unique<headless::HeadlessBackend>();
}

} // namespace platform::window::detail
