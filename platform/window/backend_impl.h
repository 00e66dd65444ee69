#pragma once
// The part of a window backend that differs between headless and SDL. All
// calls come from the user-interface thread unless said otherwise.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/os/pixel_memory.h"
#include "platform/text/utf8.h"
#include "platform/window/cursor_file.h"
#include "platform/window/window.h"

namespace platform::window::detail {

// The frame packed to its width, copied a row at a time.
inline void CopyFrameRows(std::vector<std::uint32_t>& out, const std::uint32_t* pixels, std::uint32_t width,
                          std::uint32_t height, std::uint32_t pitchPixels) {
    // Rows are appended, not copied over a zero-filled store: a store of a
    // new size is written once.
    out.clear();
    out.reserve(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::size_t>(y) * pitchPixels;
        out.insert(out.end(), row, row + width);
    }
}

// The last frame presented, packed to its width. Its memory stays from frame
// to frame and lies on large pages: a window-sized store made anew would
// cost thousands of page faults in the frame that makes it.
struct FrameStore {
    os::PixelBuffer<std::uint32_t> pixels; // at least width * height
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool letterbox = false; // shown at its own shape with black bars

    // Memory for frames of w x h, every page touched now rather than in
    // the first frame.
    void Reserve(std::uint32_t w, std::uint32_t h) {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        if (pixels.size() == n)
            return;
        Clear();
        try {
            pixels.Reset(n);
            std::memset(pixels.data(), 0, n * 4);
        } catch (const std::bad_alloc&) {
            // Only room made early: the first frame asks for it again.
            pixels.Reset(0);
        }
    }
    void Copy(const std::uint32_t* from, std::uint32_t w, std::uint32_t h, std::uint32_t pitchPixels, bool bars,
              const RowBands* bands) {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        if (pixels.size() < n)
            pixels.Reset(n);
        const auto rows = [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t y = first; y < last; ++y)
                std::memcpy(pixels.data() + static_cast<std::size_t>(y) * w,
                            from + static_cast<std::size_t>(y) * pitchPixels, static_cast<std::size_t>(w) * 4);
        };
        if (bands != nullptr && *bands)
            (*bands)(h, rows);
        else
            rows(0, h);
        width = w;
        height = h;
        letterbox = bars;
    }
    // No frame; the memory is kept for the next.
    void Clear() {
        width = 0;
        height = 0;
        letterbox = false;
    }
    bool empty() const { return width == 0 || height == 0; }
};

struct Message {
    HWND hwnd;
    std::uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};

class IWindowBackend {
public:
    virtual ~IWindowBackend() = default;
    virtual bool CreateNativeWindow(const std::u16string& title, const RECT& rect, std::uint32_t style) = 0;
    virtual void DestroyNativeWindow() = 0;
    virtual void Show(std::int32_t command) = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    virtual void Place(const RECT& rect, std::uint32_t style, std::uint32_t exStyle) = 0;
    virtual void Raise() = 0;
    // True when native events must be pumped (then Pump waits itself).
    virtual bool HasNativeEvents() = 0;
    // Translates native events into messages; waits at most the time.
    virtual void Pump(HWND window, std::vector<Message>& out, std::uint32_t waitMilliseconds) = 0;
    virtual std::int32_t ShowMessageBox(HWND owner, const std::u16string& text, const std::u16string& caption,
                                        std::uint32_t type) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    // Any thread; null shows no cursor.
    virtual void SetCursorShape(std::shared_ptr<const CursorShape> shape) = 0;
    virtual bool GetCursorPos(POINT* point) = 0;
    // Any thread.
    virtual bool SetCursorPos(const POINT& screen) = 0;
    virtual bool SetClipboardText(const std::u16string& text) = 0;
    virtual std::u16string GetClipboardText() = 0;
    virtual std::vector<DEVMODEW> DisplayModes() = 0;
    virtual bool CurrentDisplayMode(DEVMODEW* mode) = 0;
    // Any thread.
    virtual void AcceptFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                             std::uint32_t pitchPixels, bool letterbox, const RowBands* bands) = 0;
    // Any thread: frames of this size are coming.
    virtual void ReserveFrames(std::uint32_t width, std::uint32_t height) = 0;
    // Any thread: the video overlay changed and the window should redraw.
    virtual void OverlayChanged() {}
    virtual void AllowScreenSaver(bool allow) = 0;
    virtual void Foreground() = 0;
};

std::unique_ptr<IWindowBackend> MakeHeadlessBackend();
// Null when SDL video cannot start.
std::unique_ptr<IWindowBackend> MakeSdlBackend();

// The layer's window, or null; any thread.
HWND CurrentWindow();

// Called by the headless backend when the pointer leaves a tracked window.
void NotifyPointerLeft();
// Called by the headless backend when the pointer moved to a client position
// inside the window: posts WM_MOUSEMOVE.
void NotifyPointerMoved(std::int32_t x, std::int32_t y);

} // namespace platform::window::detail
