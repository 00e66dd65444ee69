// The SDL2 window backend: a real window, SDL events turned into WM_ messages,
// SDL message boxes, cursor, clipboard and display modes.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/ime/ime_impl.h"
#include "platform/os/last_error.h"
#include "platform/window/backend_impl.h"
#include "platform/window/headless.h"
#include "platform/window/sdl/sdl_events.h"

namespace platform::window::sdl {
namespace {

// SDL's id of the open window, 0 when there is none. Translate drops events that carry another id,
// and the Inject functions stamp theirs with this one.
std::atomic<std::uint32_t> g_windowId{0};

struct KeyPair {
    SDL_Keycode key;
    std::uint16_t vk;
};

// Read in both directions. Several keys share one virtual key, and FromVirtualKey takes the first
// match, so the entry an injected key should use must stay first: VK_RETURN gives SDLK_RETURN,
// VK_SHIFT the left shift.
const KeyPair kKeys[] = {
    {SDLK_BACKSPACE, VK_BACK},
    {SDLK_TAB, VK_TAB},
    {SDLK_RETURN, VK_RETURN},
    {SDLK_KP_ENTER, VK_RETURN},
    {SDLK_LSHIFT, VK_SHIFT},
    {SDLK_RSHIFT, VK_SHIFT},
    {SDLK_LCTRL, VK_CONTROL},
    {SDLK_RCTRL, VK_CONTROL},
    {SDLK_LALT, VK_MENU},
    {SDLK_RALT, VK_MENU},
    {SDLK_PAUSE, VK_PAUSE},
    {SDLK_ESCAPE, VK_ESCAPE},
    {SDLK_SPACE, VK_SPACE},
    {SDLK_PAGEUP, VK_PRIOR},
    {SDLK_PAGEDOWN, VK_NEXT},
    {SDLK_END, VK_END},
    {SDLK_HOME, VK_HOME},
    {SDLK_LEFT, VK_LEFT},
    {SDLK_UP, VK_UP},
    {SDLK_RIGHT, VK_RIGHT},
    {SDLK_DOWN, VK_DOWN},
    {SDLK_PRINTSCREEN, VK_SNAPSHOT},
    {SDLK_INSERT, VK_INSERT},
    {SDLK_DELETE, VK_DELETE},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY},
    {SDLK_KP_PLUS, VK_ADD},
    {SDLK_KP_MINUS, VK_SUBTRACT},
    {SDLK_KP_PERIOD, VK_DECIMAL},
    {SDLK_KP_DIVIDE, VK_DIVIDE},
};

// Returns 0 for a key without a counterpart, and Key then posts nothing. The range tests rely on
// SDL numbering letters, digits and function keys without gaps; SDLK_a becomes 'A', since virtual
// keys use the capital letters.
std::uint16_t ToVirtualKey(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<std::uint16_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<std::uint16_t>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return static_cast<std::uint16_t>(VK_F1 + (key - SDLK_F1));
    // SDL numbers the keypad from 1 to 9 and puts 0 after 9, so 0 has a test of its own. SDLK_KP_3
    // gives VK_NUMPAD0 + 1 + 2, which is VK_NUMPAD3.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return static_cast<std::uint16_t>(VK_NUMPAD0 + 1 + (key - SDLK_KP_1));
    if (key == SDLK_KP_0)
        return VK_NUMPAD0;
    for (const KeyPair& p : kKeys)
        if (p.key == key)
            return p.vk;
    return 0;
}

// The way back, for InjectKey. A virtual key with no entry gives SDLK_UNKNOWN, which InjectKey
// refuses.
SDL_Keycode FromVirtualKey(std::uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z')
        return SDLK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return SDLK_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F12)
        return SDLK_F1 + (vk - VK_F1);
    for (const KeyPair& p : kKeys)
        if (p.vk == vk)
            return p.key;
    return SDLK_UNKNOWN;
}

// Builds the MK_ flags of a mouse message from SDL's button mask and modifier state. Callers with
// a button event update the mask first, so a press includes its own button and a release does not.
WPARAM MouseKeys(std::uint32_t buttons, std::uint16_t mods) {
    WPARAM w = 0;
    if (buttons & SDL_BUTTON_LMASK)
        w |= MK_LBUTTON;
    if (buttons & SDL_BUTTON_RMASK)
        w |= MK_RBUTTON;
    if (buttons & SDL_BUTTON_MMASK)
        w |= MK_MBUTTON;
    if (mods & KMOD_SHIFT)
        w |= MK_SHIFT;
    if (mods & KMOD_CTRL)
        w |= MK_CONTROL;
    return w;
}

void QuitVideo();

// A variable that is set but empty counts as no display. ShowMessageBox asks this before it lets
// SDL try a box.
bool DisplayNamed() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != 0) || (wayland != nullptr && *wayland != 0);
}

class SdlBackend : public detail::IWindowBackend {
public:
    // Window and cursors belong to SDL's video system and must go before this backend gives up its
    // reference to it.
    ~SdlBackend() override {
        DestroyNativeWindow();
        QuitVideo();
    }

    // Only the size of the rectangle is used; the window starts centred, and Place sets position
    // and border later. A width or height of 0 or less becomes 640 or 480. The window stays hidden
    // until Show.
    bool CreateNativeWindow(const std::u16string& title, const RECT& rect, std::uint32_t) override {
        const int w = rect.right - rect.left;
        const int h = rect.bottom - rect.top;
        m_window = SDL_CreateWindow(platform::text::Utf16ToUtf8(title).c_str(), SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, w > 0 ? w : 640, h > 0 ? h : 480, SDL_WINDOW_HIDDEN);
        if (m_window == nullptr)
            return false;
        // Must be set before events are pumped, since Translate compares every window event with
        // it.
        g_windowId = SDL_GetWindowID(m_window);
        SDL_DisableScreenSaver();
        return true;
    }

    // The destructor calls this too, so it may run twice; the null test skips a window already
    // destroyed. Cursors go first, while the window they may be shown over still exists.
    void DestroyNativeWindow() override {
        ime::sdl::ForgetApplied();
        FreeCursors();
        if (m_window != nullptr)
            SDL_DestroyWindow(m_window);
        m_window = nullptr;
        g_windowId = 0;
    }

    void Show(std::int32_t command) override {
        if (m_window == nullptr)
            return;
        if (command == SW_HIDE) {
            SDL_HideWindow(m_window);
            return;
        }
        // The window is shown first, then minimised or restored; any other command than these and
        // SW_HIDE just shows it.
        SDL_ShowWindow(m_window);
        if (command == SW_SHOWMINIMIZED)
            SDL_MinimizeWindow(m_window);
        else if (command == SW_SHOWNORMAL)
            SDL_RestoreWindow(m_window);
    }

    void SetTitle(const std::u16string& title) override {
        if (m_window != nullptr)
            SDL_SetWindowTitle(m_window, platform::text::Utf16ToUtf8(title).c_str());
    }

    void Place(const RECT& rect, std::uint32_t style, std::uint32_t) override {
        if (m_window == nullptr)
            return;
        // Only WS_POPUP is looked at: a popup window has no border, every other style gets the
        // system's.
        SDL_SetWindowBordered(m_window, (style & WS_POPUP) != 0 ? SDL_FALSE : SDL_TRUE);
        SDL_SetWindowSize(m_window, rect.right - rect.left, rect.bottom - rect.top);
        SDL_SetWindowPosition(m_window, rect.left, rect.top);
    }

    void Raise() override { Foreground(); }
    void Foreground() override {
        if (m_window != nullptr)
            SDL_RaiseWindow(m_window);
    }

    // Input can arrive at any time, and frames, cursor changes and warps from other threads also
    // wait for Pump.
    bool HasNativeEvents() override { return true; }

    // Runs on the window thread and does the SDL work other threads have asked for: frame, IME,
    // cursor and warp first, then the events. Doing the requests before the wait means they are
    // not held up by it.
    void Pump(HWND window, std::vector<detail::Message>& out, std::uint32_t waitMilliseconds) override {
        ShowPendingFrame();
        if (m_window != nullptr)
            ime::sdl::ApplyOnUiThread();
        // Compared with the last state applied, so SDL is called only on a change.
        const int wanted = m_cursorWanted.load();
        if (wanted != m_cursorShown) {
            SDL_ShowCursor(wanted != 0 ? SDL_ENABLE : SDL_DISABLE);
            m_cursorShown = wanted;
        }
        UpdateCursorShape();
        // The flag is cleared before the coordinates are read. A request that lands in between
        // sets it again, and the next pump warps to the newer point. Without a window the request
        // is dropped.
        if (m_warpPending.exchange(false)) {
            if (m_window != nullptr) {
                int wx = 0;
                int wy = 0;
                SDL_GetWindowPosition(m_window, &wx, &wy);
                // Screen points may lie anywhere in 32 bits.
                const auto inWindow = [](std::int32_t screen, int origin) {
                    return static_cast<int>(
                        std::clamp<std::int64_t>(std::int64_t{screen} - origin, INT32_MIN, INT32_MAX));
                };
                // SDL warps in window coordinates: screen x 500 with the window at 200 becomes
                // 300.
                SDL_WarpMouseInWindow(m_window, inWindow(m_warpX.load(), wx), inWindow(m_warpY.load(), wy));
            }
        }
        SDL_Event e;
        // Waits 5 ms at most, whatever the caller allows, so a new frame or cursor request is soon
        // served. After the first event the loop drains the queue without waiting.
        int got = waitMilliseconds > 0
                      ? SDL_WaitEventTimeout(&e, static_cast<int>(waitMilliseconds > 5 ? 5 : waitMilliseconds))
                      : SDL_PollEvent(&e);
        while (got != 0) {
            Translate(window, e, out);
            got = SDL_PollEvent(&e);
        }
        int x = 0;
        int y = 0;
        // Published through atomics for GetCursorPos. The position is as old as the last pump, and
        // (0, 0) before the first.
        SDL_GetGlobalMouseState(&x, &y);
        m_screenX = x;
        m_screenY = y;
    }

    std::int32_t ShowMessageBox(HWND, const std::u16string& text, const std::u16string& caption,
                                std::uint32_t type) override {
        // Rows follow the MB_ button types 0 to 5; a 0 marks a place without a button and is
        // skipped below.
        static const std::int32_t buttonSets[][3] = {
            {IDOK, 0, 0},     {IDOK, IDCANCEL, 0},   {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
            {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0}};
        // Indexed by button id, so the order must match IDOK = 1 to IDNO = 7; entry 0 is never
        // shown.
        static const char* const names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
        // An unknown type becomes a plain OK box. DefaultButton answers IDOK for the same types,
        // so the default is a button the box really has.
        const std::uint32_t kind = (type & 0x0F) < 6 ? (type & 0x0F) : 0;
        const std::int32_t defaultButton = headless::DefaultButton(type);
        SDL_MessageBoxButtonData buttons[3];
        int count = 0;
        for (std::int32_t id : buttonSets[kind]) {
            if (id == 0)
                continue;
            // Return presses the default button that the type asks for. Escape goes to Cancel or
            // No, so in a yes/no box it answers No.
            std::uint32_t flags = 0;
            if (id == defaultButton)
                flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (id == IDCANCEL || id == IDNO)
                flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            buttons[count++] = SDL_MessageBoxButtonData{flags, id, names[id]};
        }
        const std::uint32_t icon = type & 0xF0;
        // The icon bits choose one of SDL's three kinds; a question, or no icon at all, is shown
        // as information.
        const std::uint32_t flags = icon == MB_ICONHAND          ? SDL_MESSAGEBOX_ERROR
                                    : icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING
                                                                 : SDL_MESSAGEBOX_INFORMATION;
        // These strings must live until the box is closed, because data holds only pointers to
        // them.
        const std::string t = platform::text::Utf16ToUtf8(text);
        const std::string c = platform::text::Utf16ToUtf8(caption);
        SDL_MessageBoxData data{flags, m_window, c.c_str(), t.c_str(), count, buttons, nullptr};
        int chosen = 0;
        // Without a display no box can show (SDL would still start its
        // helper program for one). A box of the window's own video system
        // may fail (X11's needs core fonts); one without an owner may take
        // another of SDL's boxes, a helper that needs no X fonts.
        int shown = -1;
        const char* reason = "no display";
        if (DisplayNamed()) {
            shown = SDL_ShowMessageBox(&data, &chosen);
            // The second try is made only if the first had an owner; otherwise it would repeat the
            // same call.
            if (shown != 0 && data.window != nullptr) {
                data.window = nullptr;
                shown = SDL_ShowMessageBox(&data, &chosen);
            }
            // Read after the last try, so it tells why that one failed. It matters only when shown
            // is not 0.
            reason = SDL_GetError();
        }
        if (shown != 0) {
            // No way to ask the user: the text goes to stderr, and the call
            // fails as the system's does rather than answer for the user.
            std::fprintf(stderr, "[message box] %s: %s (%s)\n", c.c_str(), t.c_str(), reason);
            os::SetLastError(os::kErrorNotSupported);
            return 0;
        }
        // SDL gives -1 when the box was closed without a button. That counts as OK in a box with
        // only OK, and as Cancel in the others.
        return chosen < 0 ? (kind == 0 ? IDOK : IDCANCEL) : chosen;
    }

    // Any thread may ask; the window thread applies it at its next pump.
    void SetCursorVisible(bool visible) override { m_cursorWanted = visible ? 1 : 0; }

    // Any thread; the window thread makes SDL cursors of it at its next pump.
    void SetCursorShape(std::shared_ptr<const CursorShape> shape) override {
        std::lock_guard<std::mutex> guard(m_cursorLock);
        // Only the newest shape is kept: of several set between two pumps, the last is made into
        // cursors. The flag is needed beside the pointer because a null shape is a request too.
        m_pendingShape = std::move(shape);
        m_shapePending = true;
    }

    // From the last pump, so the game thread never calls into SDL.
    bool GetCursorPos(POINT* point) override {
        *point = POINT{m_screenX.load(), m_screenY.load()};
        return true;
    }

    // Any thread asks; the window thread warps at its next pump, and SDL
    // reports the move as motion.
    bool SetCursorPos(const POINT& screen) override {
        // The coordinates are stored before the flag, so a pump that sees the flag also sees them.
        m_warpX = screen.x;
        m_warpY = screen.y;
        m_warpPending = true;
        return true;
    }

    // SDL works in UTF-8, so text is converted on the way in and out.
    bool SetClipboardText(const std::u16string& text) override {
        return SDL_SetClipboardText(platform::text::Utf16ToUtf8(text).c_str()) == 0;
    }

    std::u16string GetClipboardText() override {
        char* text = SDL_GetClipboardText();
        if (text == nullptr)
            return {};
        std::u16string out = platform::text::Utf8ToUtf16(text);
        // The string belongs to the caller and must go back through SDL_free, not free or delete.
        SDL_free(text);
        return out;
    }

    std::vector<DEVMODEW> DisplayModes() override {
        std::vector<DEVMODEW> modes;
        // Reads the first display only. A negative count on failure skips the loop and gives an
        // empty list, and a mode SDL cannot describe is left out.
        const int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m;
            if (SDL_GetDisplayMode(0, i, &m) == 0)
                modes.push_back(ToDevMode(m));
        }
        return modes;
    }

    bool CurrentDisplayMode(DEVMODEW* mode) override {
        SDL_DisplayMode m;
        // Reports the desktop's mode, not one tied to the window. On failure mode is left
        // untouched.
        if (SDL_GetDesktopDisplayMode(0, &m) != 0)
            return false;
        *mode = ToDevMode(m);
        return true;
    }

    void AcceptFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitchPixels,
                     bool letterbox, const RowBands* bands) override {
        // The frame is stored here and drawn by the window thread at its next pump. There is one
        // store, so frames that come faster than the pumps are not queued and only the latest
        // state is shown.
        std::lock_guard<std::mutex> guard(m_frameLock);
        m_frame.Copy(pixels, width, height, pitchPixels, letterbox, bands);
        m_framePending = true;
    }

    void ReserveFrames(std::uint32_t width, std::uint32_t height) override {
        std::lock_guard<std::mutex> guard(m_frameLock);
        // Makes room only; m_framePending stays as it is, so nothing is drawn because of this.
        m_frame.Reserve(width, height);
    }

    void OverlayChanged() override {
        std::lock_guard<std::mutex> guard(m_frameLock);
        // Redrawn with the last frame on the next pass.
        if (!m_frame.empty())
            m_framePending = true;
    }

    void AllowScreenSaver(bool allow) override {
        if (allow)
            SDL_EnableScreenSaver();
        else
            SDL_DisableScreenSaver();
    }

private:
    // IDC_ARROW, and any id not listed, takes the arrow.
    static SDL_SystemCursor ToSystemCursor(std::uint32_t id) {
        switch (id) {
        case IDC_IBEAM:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case IDC_WAIT:
            return SDL_SYSTEM_CURSOR_WAIT;
        case IDC_CROSS:
            return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case IDC_SIZENWSE:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case IDC_SIZENESW:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case IDC_SIZEWE:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case IDC_SIZENS:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case IDC_SIZEALL:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        case IDC_NO:
            return SDL_SYSTEM_CURSOR_NO;
        case IDC_HAND:
            return SDL_SYSTEM_CURSOR_HAND;
        case IDC_APPSTARTING:
            return SDL_SYSTEM_CURSOR_WAITARROW;
        default:
            return SDL_SYSTEM_CURSOR_ARROW;
        }
    }

    // Returns null if SDL cannot make the surface or the cursor; callers store the null and
    // UpdateCursorShape skips it.
    static SDL_Cursor* MakeColourCursor(const CursorImage& image) {
        // The surface uses the image's pixels in place, top row first with width * 4 bytes to a
        // row. The cast only meets SDL's signature; the pixels are just read.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint32_t*>(image.pixels.data()), static_cast<int>(image.width),
            static_cast<int>(image.height), 32, static_cast<int>(image.width * 4), SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr)
            return nullptr;
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hotspotX, image.hotspotY);
        // SDL copies what it needs into the cursor, so neither surface nor image has to outlive
        // this call.
        SDL_FreeSurface(surface);
        return cursor;
    }

    void FreeCursors() {
        // Switches to SDL's own cursor first, so none of the ones freed below is still the current
        // one.
        if (!m_cursors.empty())
            SDL_SetCursor(SDL_GetDefaultCursor());
        for (SDL_Cursor* c : m_cursors)
            if (c != nullptr)
                SDL_FreeCursor(c);
        m_cursors.clear();
        // No frame is shown now, so the next shape is set even if it starts at frame 0 as the old
        // one did.
        m_shownFrame = -1;
    }

    // Makes the SDL cursors of a new shape and steps an animated one on at
    // its rates.
    void UpdateCursorShape() {
        {
            // The lock covers the hand-over from SetCursorShape. What follows the block uses only
            // fields that belong to the window thread.
            std::lock_guard<std::mutex> guard(m_cursorLock);
            if (m_shapePending) {
                m_shapePending = false;
                m_shape = std::move(m_pendingShape);
                m_pendingShape.reset();
                FreeCursors();
                // An animation starts when the pump takes up the shape, not when the shape was
                // set.
                m_shapeStart = SDL_GetTicks64();
                if (!m_shape) {
                    // No cursor: a transparent one keeps the pointer hidden.
                    CursorImage none;
                    none.width = none.height = 1;
                    none.pixels.assign(1, 0);
                    m_cursors.push_back(MakeColourCursor(none));
                } else if (m_shape->frames.empty()) {
                    m_cursors.push_back(SDL_CreateSystemCursor(ToSystemCursor(m_shape->systemId)));
                } else {
                    // One entry for each frame, null ones included, so that an index into
                    // m_cursors is the frame number from CursorFrameAt.
                    for (const CursorImage& frame : m_shape->frames)
                        m_cursors.push_back(MakeColourCursor(frame));
                }
            }
        }
        if (m_cursors.empty())
            return;
        // The transparent cursor and a system cursor have a single entry, at index 0.
        const std::uint32_t frame = m_shape ? CursorFrameAt(*m_shape, SDL_GetTicks64() - m_shapeStart) : 0;
        // Most pumps end here, with the frame unchanged. The second test keeps the index inside
        // the list.
        if (static_cast<std::int64_t>(frame) == m_shownFrame || frame >= m_cursors.size())
            return;
        if (m_cursors[frame] != nullptr)
            SDL_SetCursor(m_cursors[frame]);
        // Noted even when the entry was null: the previous cursor then stays up, and the frame is
        // not tried again at each pump.
        m_shownFrame = frame;
    }

    static DEVMODEW ToDevMode(const SDL_DisplayMode& m) {
        std::uint32_t bits = SDL_BITSPERPIXEL(m.format);
        // SDL counts only the colour bits of the common 32-bit format without alpha and says 24;
        // callers expect the 32 bits a pixel takes.
        if (bits == 24)
            bits = 32;
        return DEVMODEW{static_cast<std::uint32_t>(m.w), static_cast<std::uint32_t>(m.h), bits,
                        static_cast<std::uint32_t>(m.refresh_rate)};
    }

    // The largest rectangle of the frame's shape centred in the window.
    static SDL_Rect LetterboxRect(int windowWidth, int windowHeight, std::uint32_t frameWidth,
                                  std::uint32_t frameHeight) {
        // Compares the two shapes by cross products, in 64 bits so they do not overflow. A 640 by
        // 480 frame in a 1920 by 1080 window: 1920 * 480 is more than 1080 * 640, so the height is
        // filled, the width is 1080 * 640 / 480 = 1440, and the bars are 240 on each side.
        const std::int64_t ww = windowWidth, wh = windowHeight, fw = frameWidth, fh = frameHeight;
        std::int64_t w = ww, h = wh;
        if (ww * fh > wh * fw)
            w = wh * fw / fh;
        else
            h = ww * fh / fw;
        return SDL_Rect{static_cast<int>((ww - w) / 2), static_cast<int>((wh - h) / 2), static_cast<int>(w),
                        static_cast<int>(h)};
    }

    void ShowPendingFrame() {
        // Held until the window is updated, because the source surface uses the store's pixels in
        // place. AcceptFrame waits meanwhile, and nothing called from here may take this lock
        // again.
        std::lock_guard<std::mutex> guard(m_frameLock);
        // A store made room in for a new size holds no frame until one comes.
        if (!m_framePending || m_window == nullptr || m_frame.empty())
            return;
        // Cleared before the drawing, so a frame SDL fails to draw is dropped and not tried again
        // at each pump.
        m_framePending = false;
        // Frames are made by the CPU: a scaled blit to the window's surface
        // needs no GL driver and behaves the same on every display.
        SDL_Surface* target = SDL_GetWindowSurface(m_window);
        if (target == nullptr)
            return;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            m_frame.pixels.data(), static_cast<int>(m_frame.width), static_cast<int>(m_frame.height), 32,
            static_cast<int>(m_frame.width * 4), SDL_PIXELFORMAT_ARGB8888);
        if (source == nullptr)
            return;
        if (m_frame.letterbox) {
            SDL_Rect area = LetterboxRect(target->w, target->h, m_frame.width, m_frame.height);
            // The frame does not cover the bars, so the whole surface is blackened first;
            // otherwise they would keep earlier contents.
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            SDL_BlitScaled(source, nullptr, target, &area);
        } else {
            SDL_BlitScaled(source, nullptr, target, nullptr);
        }
        SDL_FreeSurface(source);
        // Drawn between the frame and the update, so both reach the screen together.
        DrawOverlay(target);
        SDL_UpdateWindowSurface(m_window);
    }

    // The movie overlay over the frame, in client coordinates.
    static void DrawOverlay(SDL_Surface* target) {
        // Held in a local for the whole call, because the surface below uses its pixels without a
        // copy.
        VideoOverlay overlay = GetVideoOverlay();
        if (!overlay.visible || overlay.pixels.empty() || overlay.rect.right <= overlay.rect.left ||
            overlay.rect.bottom <= overlay.rect.top)
            return;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            overlay.pixels.data(), static_cast<int>(overlay.width), static_cast<int>(overlay.height), 32,
            static_cast<int>(overlay.width * 4), SDL_PIXELFORMAT_ARGB8888);
        if (source == nullptr)
            return;
        SDL_Rect area{overlay.rect.left, overlay.rect.top, overlay.rect.right - overlay.rect.left,
                      overlay.rect.bottom - overlay.rect.top};
        SDL_BlitScaled(source, nullptr, target, &area);
        SDL_FreeSurface(source);
    }

    // SDL counts the selection in code points, the IME in UTF-16 units.
    static void Editing(HWND window, const char* utf8, int start, int length, std::vector<detail::Message>& out) {
        const std::u16string text = platform::text::Utf8ToUtf16(utf8);
        // Both start at the end of the text, so a start or an end beyond it is cut to the text.
        std::size_t unitStart = text.size();
        std::size_t unitEnd = text.size();
        int point = 0;
        // Counts code points in point while i walks the UTF-16 units; the second half of a
        // surrogate pair is not counted. With a two-unit character followed by "ab", start 1 and
        // length 1 give unitStart 2 and unitEnd 3. The loop also visits text.size(), so a position
        // at the very end is found.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
                continue;
            if (point == start && unitStart == text.size())
                unitStart = i;
            if (length > 0 && point == start + length) {
                unitEnd = i;
                break;
            }
            ++point;
        }
        const std::size_t selection = length > 0 && unitEnd > unitStart ? unitEnd - unitStart : 0;
        ime::detail::OnEditing(window, text, unitStart, selection, out);
    }

    // Posts only the key message; typed characters come separately, from SDL_TEXTINPUT in
    // Translate.
    void Key(HWND window, const SDL_KeyboardEvent& k, std::vector<detail::Message>& out) {
        const std::uint16_t vk = ToVirtualKey(k.keysym.sym);
        if (vk == 0)
            return;
        const bool down = k.type == SDL_KEYDOWN;
        // When Alt itself is released the modifier state no longer holds it, so the key is tested
        // as well and its release stays a system key.
        const bool alt = (k.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
        // Windows reports Alt combinations, Alt itself and F10 as system keys.
        const bool system = alt || vk == VK_F10;
        // Lays out lParam as Windows does: repeat count 1, scan code from bit 16, Alt in bit 29,
        // key was down before in bit 30, release in bit 31. With SDL's scancode 4 for A, a held A
        // repeats as 0x40040001 and its release is 0xC0040001.
        LPARAM l = 1 | (static_cast<LPARAM>(k.keysym.scancode & 0xFF) << 16);
        if (alt)
            l |= LPARAM{1} << 29;
        if (!down || k.repeat != 0)
            l |= LPARAM{1} << 30;
        if (!down)
            l |= LPARAM{1} << 31;
        const std::uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
        out.push_back({window, message, vk, l});
    }

    // Turns one SDL event into zero or more messages, appended to out in order. Without a window
    // the event is still taken off the queue, but gives none.
    void Translate(HWND window, const SDL_Event& e, std::vector<detail::Message>& out) {
        if (window == nullptr)
            return;
        const std::uint32_t id = g_windowId;
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.windowID == id)
                Key(window, e.key, out);
            break;
        case SDL_TEXTINPUT:
            // With the IME open text comes as its result; without, as typed
            // characters.
            if (e.text.windowID == id) {
                // Each UTF-16 unit becomes one WM_CHAR, so a character outside the basic plane
                // arrives as two.
                const std::u16string text = platform::text::Utf8ToUtf16(e.text.text);
                if (!ime::detail::OnInput(window, text, out))
                    for (char16_t c : text)
                        out.push_back({window, WM_CHAR, c, 1});
            }
            break;
        case SDL_TEXTEDITING:
            if (e.edit.windowID == id)
                Editing(window, e.edit.text, e.edit.start, e.edit.length, out);
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.windowID == id) {
                // Remembered for the wheel message, which needs a pointer position of its own.
                m_mouseX = e.motion.x;
                m_mouseY = e.motion.y;
                out.push_back({window, WM_MOUSEMOVE, MouseKeys(m_buttons, SDL_GetModState()),
                               MAKELPARAM(e.motion.x, e.motion.y)});
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.windowID != id)
                break;
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Holds the button's down message. Windows numbers down, up and double click in a row
            // for each button, so base + 1 is the release and base + 2 the double click. Other
            // buttons leave the switch and post nothing.
            std::uint32_t base;
            if (e.button.button == SDL_BUTTON_LEFT)
                base = WM_LBUTTONDOWN;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                base = WM_RBUTTONDOWN;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                base = WM_MBUTTONDOWN;
            else
                break;
            const std::uint32_t mask = SDL_BUTTON(e.button.button);
            // Updated before the message is built, as MouseKeys must show the state after this
            // event.
            m_buttons = down ? (m_buttons | mask) : (m_buttons & ~mask);
            const std::uint32_t message = !down ? base + 1 : (e.button.clicks >= 2 ? base + 2 : base);
            m_mouseX = e.button.x;
            m_mouseY = e.button.y;
            out.push_back(
                {window, message, MouseKeys(m_buttons, SDL_GetModState()), MAKELPARAM(e.button.x, e.button.y)});
            break;
        }
        case SDL_MOUSEWHEEL: {
            if (e.wheel.windowID != id)
                break;
            std::int32_t steps = e.wheel.y;
            // A flipped direction means the system has reversed the wheel; the sign is turned back
            // so that positive always means the same way.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                steps = -steps;
            int wx = 0;
            int wy = 0;
            // WM_MOUSEWHEEL carries screen coordinates, unlike the other mouse messages here, so
            // the window's position is added.
            if (m_window != nullptr)
                SDL_GetWindowPosition(m_window, &wx, &wy);
            // The high word holds the signed distance: one step back is -120, stored as 0xFF88.
            const WPARAM w = (static_cast<WPARAM>(static_cast<std::uint16_t>(steps * WHEEL_DELTA)) << 16) |
                             MouseKeys(m_buttons, SDL_GetModState());
            out.push_back({window, WM_MOUSEWHEEL, w, MAKELPARAM(wx + m_mouseX, wy + m_mouseY)});
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.windowID == id)
                WindowEvent(window, e.window, out);
            break;
        default:
            break;
        }
    }

    void WindowEvent(HWND window, const SDL_WindowEvent& w, std::vector<detail::Message>& out) {
        switch (w.event) {
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back({window, WM_CLOSE, 0, 0});
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            out.push_back({window, WM_PAINT, 0, 0});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Activation is posted before the focus message, both on gaining and on losing focus.
            out.push_back({window, WM_ACTIVATE, WA_ACTIVE, 0});
            out.push_back({window, WM_SETFOCUS, 0, 0});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.push_back({window, WM_ACTIVATE, WA_INACTIVE, 0});
            out.push_back({window, WM_KILLFOCUS, 0, 0});
            break;
        case SDL_WINDOWEVENT_LEAVE:
            // Not pushed to out: the layer decides, since WM_MOUSELEAVE is posted only if the
            // leave is being tracked.
            detail::NotifyPointerLeft();
            break;
        case SDL_WINDOWEVENT_MOVED:
            out.push_back({window, WM_MOVE, 0, MAKELPARAM(w.data1, w.data2)});
            break;
        default:
            break;
        }
    }

    SDL_Window* m_window = nullptr;
    // Guards m_frame and m_framePending, which other threads fill and the window thread draws.
    std::mutex m_frameLock;
    detail::FrameStore m_frame;
    bool m_framePending = false;
    // SDL mask of the left, right and middle buttons held, kept from the button events seen.
    std::uint32_t m_buttons = 0;
    // Written by any thread; m_cursorShown is the window thread's note of what it last applied.
    // Both start at 1, as SDL shows the cursor by default.
    std::atomic<int> m_cursorWanted{1};
    // Guards m_pendingShape and m_shapePending.
    std::mutex m_cursorLock;
    std::shared_ptr<const CursorShape> m_pendingShape;
    bool m_shapePending = false;
    std::shared_ptr<const CursorShape> m_shape; // window thread only, as below
    // Owned here and released by FreeCursors; indexed by frame number, and an entry may be null.
    std::vector<SDL_Cursor*> m_cursors;
    std::int64_t m_shownFrame = -1;
    std::uint64_t m_shapeStart = 0;
    int m_cursorShown = 1;
    std::atomic<std::int32_t> m_screenX{0};
    std::atomic<std::int32_t> m_screenY{0};
    // Client position from the last motion or button event.
    std::int32_t m_mouseX = 0;
    std::int32_t m_mouseY = 0;
    std::atomic<std::int32_t> m_warpX{0};
    std::atomic<std::int32_t> m_warpY{0};
    std::atomic<bool> m_warpPending{false};
};

// Each backend holds one reference to SDL video; the last one out ends SDL,
// so a process that is done with the window holds nothing of it.
void QuitVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Other subsystems, such as audio, may still be in use; SDL is then left running.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

// Puts an event in the queue Pump drains, so injected input takes the same path as real input. SDL
// returns 1 only if the event was queued; 0 means a filter dropped it.
bool Push(SDL_Event& e) {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_PushEvent(&e) == 1;
}

// Video started by the probe and not yet taken by a backend.
std::atomic<bool> g_probeHoldsVideo{false};

void SetVideoHints() {
    // The window surface is the driver's own, never a GL texture behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

} // namespace

// Video stays started for the backend: a second start may not find the
// driver the first one did (a busy display that is slow to take another
// connection made SDL settle on its offscreen driver, with no window shown).
bool ProbeVideo() {
    // SDL counts starts of a subsystem. Probing twice must not add a second one, because a single
    // backend ends just one.
    if (g_probeHoldsVideo.load())
        return true;
    SetVideoHints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    g_probeHoldsVideo = true;
    return true;
}

std::string CurrentVideoDriver() {
    const char* name = SDL_GetCurrentVideoDriver();
    // A std::string must not be built from null, which SDL returns while no driver is running.
    return name != nullptr ? name : "";
}

// The modifiers travel in this event only. SDL's keyboard state does not change, so mouse
// messages, which ask SDL_GetModState, do not show them.
bool InjectKey(std::uint16_t virtualKey, bool down, std::uint32_t modifiers, bool repeat) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = g_windowId;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = FromVirtualKey(virtualKey);
    e.key.keysym.scancode = SDL_GetScancodeFromKey(e.key.keysym.sym);
    std::uint16_t mod = KMOD_NONE;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Shift))
        mod |= KMOD_LSHIFT;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Control))
        mod |= KMOD_LCTRL;
    if (modifiers & static_cast<std::uint32_t>(Modifier::Alt))
        mod |= KMOD_LALT;
    e.key.keysym.mod = mod;
    return e.key.keysym.sym != SDLK_UNKNOWN && Push(e);
}

bool InjectText(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = g_windowId;
    // The event holds a fixed array; longer text is cut to fit, terminator included.
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    return Push(e);
}

// Start and length count code points, as SDL's own events do; Editing converts them.
bool InjectEditing(const char* utf8, std::int32_t start, std::int32_t length) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = g_windowId;
    SDL_strlcpy(e.edit.text, utf8, sizeof(e.edit.text));
    e.edit.start = start;
    e.edit.length = length;
    return Push(e);
}

// The position is in client coordinates. A press with clicks of 2 or more arrives as a double
// click.
bool InjectMouseButton(std::uint8_t button, bool down, std::uint8_t clicks, std::int32_t x, std::int32_t y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = g_windowId;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    return Push(e);
}

// Only the event is made: the real pointer stays put, so GetCursorPos does not follow.
bool InjectMouseMotion(std::int32_t x, std::int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = g_windowId;
    e.motion.x = x;
    e.motion.y = y;
    return Push(e);
}

// The message takes its position from the last motion or button event, so inject one of those
// first if the place matters.
bool InjectWheel(std::int32_t steps) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = g_windowId;
    e.wheel.y = steps;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return Push(e);
}

// x and y matter for Moved only. Enter is queued like the rest, but WindowEvent posts no message
// for it.
bool InjectWindowEvent(WindowEvent kind, std::int32_t x, std::int32_t y) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = g_windowId;
    switch (kind) {
    case WindowEvent::Close:
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        break;
    case WindowEvent::Expose:
        e.window.event = SDL_WINDOWEVENT_EXPOSED;
        break;
    case WindowEvent::FocusGained:
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        break;
    case WindowEvent::FocusLost:
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        break;
    case WindowEvent::Leave:
        e.window.event = SDL_WINDOWEVENT_LEAVE;
        break;
    case WindowEvent::Enter:
        e.window.event = SDL_WINDOWEVENT_ENTER;
        break;
    case WindowEvent::Moved:
        e.window.event = SDL_WINDOWEVENT_MOVED;
        break;
    }
    e.window.data1 = x;
    e.window.data2 = y;
    return Push(e);
}

} // namespace platform::window::sdl

namespace platform::window::detail {

// Either way the backend ends up with exactly one start of video, which its destructor gives back
// through QuitVideo. Null means video could not be started.
std::unique_ptr<IWindowBackend> MakeSdlBackend() {
    // The probe's start of video becomes the backend's, ended with it.
    if (!sdl::g_probeHoldsVideo.exchange(false)) {
        sdl::SetVideoHints();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return nullptr;
    }
    return std::make_unique<sdl::SdlBackend>();
}

} // namespace platform::window::detail
