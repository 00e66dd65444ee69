#pragma once
// The window layer: one top-level window, a thread-safe queue of WM_-numbered
// messages, accelerators, timers, the cursor, the clipboard, message boxes and
// display modes. The thread that creates the window is the user-interface
// thread; it owns every call into the real backend. Other threads post
// messages, ask for message boxes and hand over frames; those requests are
// carried out by the user-interface thread while it takes messages.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::window {

struct WindowObject;
using HWND = WindowObject*;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using WNDPROC = LRESULT (*)(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
using ATOM = std::uint16_t;
using HANDLE_VALUE = std::uintptr_t; // brushes, icons, cursors, menus: opaque values

// Messages.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_KEYUP = 0x0101;
inline constexpr std::uint32_t WM_CHAR = 0x0102;
inline constexpr std::uint32_t WM_SYSKEYDOWN = 0x0104;
inline constexpr std::uint32_t WM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x0206;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x0208;
inline constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x0209;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr std::uint32_t WM_MOUSELEAVE = 0x02A3;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_KEYMENU = 0xF100;
inline constexpr WPARAM SC_SCREENSAVE = 0xF140;

inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;
inline constexpr WPARAM MK_MBUTTON = 0x0010;
inline constexpr std::int32_t WHEEL_DELTA = 120;

// Virtual keys.
inline constexpr std::uint16_t VK_BACK = 0x08;
inline constexpr std::uint16_t VK_TAB = 0x09;
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_SHIFT = 0x10;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12;
inline constexpr std::uint16_t VK_PAUSE = 0x13;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_SPACE = 0x20;
inline constexpr std::uint16_t VK_PRIOR = 0x21;
inline constexpr std::uint16_t VK_NEXT = 0x22;
inline constexpr std::uint16_t VK_END = 0x23;
inline constexpr std::uint16_t VK_HOME = 0x24;
inline constexpr std::uint16_t VK_LEFT = 0x25;
inline constexpr std::uint16_t VK_UP = 0x26;
inline constexpr std::uint16_t VK_RIGHT = 0x27;
inline constexpr std::uint16_t VK_DOWN = 0x28;
inline constexpr std::uint16_t VK_SNAPSHOT = 0x2C;
inline constexpr std::uint16_t VK_INSERT = 0x2D;
inline constexpr std::uint16_t VK_DELETE = 0x2E;
inline constexpr std::uint16_t VK_NUMPAD0 = 0x60;
inline constexpr std::uint16_t VK_MULTIPLY = 0x6A;
inline constexpr std::uint16_t VK_ADD = 0x6B;
inline constexpr std::uint16_t VK_SUBTRACT = 0x6D;
inline constexpr std::uint16_t VK_DECIMAL = 0x6E;
inline constexpr std::uint16_t VK_DIVIDE = 0x6F;
inline constexpr std::uint16_t VK_F1 = 0x70;
inline constexpr std::uint16_t VK_F4 = 0x73;
inline constexpr std::uint16_t VK_F10 = 0x79;
inline constexpr std::uint16_t VK_F12 = 0x7B;
inline constexpr std::uint16_t VK_LSHIFT = 0xA0;
inline constexpr std::uint16_t VK_RSHIFT = 0xA1;
inline constexpr std::uint16_t VK_LCONTROL = 0xA2;
inline constexpr std::uint16_t VK_RCONTROL = 0xA3;
inline constexpr std::uint16_t VK_LMENU = 0xA4;
inline constexpr std::uint16_t VK_RMENU = 0xA5;

// Accelerator entry flags.
inline constexpr std::uint8_t FVIRTKEY = 0x01;
inline constexpr std::uint8_t FNOINVERT = 0x02;
inline constexpr std::uint8_t FSHIFT = 0x04;
inline constexpr std::uint8_t FCONTROL = 0x08;
inline constexpr std::uint8_t FALT = 0x10;

// Message boxes.
inline constexpr std::uint32_t MB_OK = 0x00;
inline constexpr std::uint32_t MB_OKCANCEL = 0x01;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x02;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x03;
inline constexpr std::uint32_t MB_YESNO = 0x04;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x05;
inline constexpr std::uint32_t MB_ICONHAND = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr std::uint32_t MB_ICONASTERISK = 0x40;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr std::int32_t IDOK = 1;
inline constexpr std::int32_t IDCANCEL = 2;
inline constexpr std::int32_t IDABORT = 3;
inline constexpr std::int32_t IDRETRY = 4;
inline constexpr std::int32_t IDIGNORE = 5;
inline constexpr std::int32_t IDYES = 6;
inline constexpr std::int32_t IDNO = 7;

// Window styles, placement and show commands.
inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
inline constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t GWL_STYLE = -16;
inline constexpr std::int32_t GWL_EXSTYLE = -20;
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_FRAMECHANGED = 0x0020;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));
inline constexpr std::int32_t SW_HIDE = 0;
inline constexpr std::int32_t SW_SHOWNORMAL = 1;
inline constexpr std::int32_t SW_SHOWMINIMIZED = 2;
inline constexpr std::int32_t SW_SHOW = 5;
inline constexpr std::uint32_t CS_VREDRAW = 0x0001;
inline constexpr std::uint32_t CS_HREDRAW = 0x0002;
inline constexpr std::uint32_t CS_DBLCLKS = 0x0008;

inline constexpr std::int32_t ENUM_CURRENT_SETTINGS = -1;
inline constexpr std::int32_t ENUM_REGISTRY_SETTINGS = -2;

struct MSG {
    HWND hwnd;
    std::uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    std::uint32_t time;
    POINT pt;
};

struct ACCEL {
    std::uint8_t fVirt;
    std::uint16_t key;
    std::uint16_t cmd;
};

struct AcceleratorTable;
using HACCEL = AcceleratorTable*;

struct WNDCLASSEXW {
    std::uint32_t style;
    WNDPROC lpfnWndProc;
    HANDLE_VALUE hInstance;
    HANDLE_VALUE hIcon;
    HANDLE_VALUE hCursor;
    HANDLE_VALUE hbrBackground;
    const char16_t* lpszClassName;
    HANDLE_VALUE hIconSm;
};

// lParam of WM_CREATE points at this record.
struct CREATESTRUCTW {
    void* lpCreateParams;
};

struct DEVMODEW {
    std::uint32_t dmPelsWidth;
    std::uint32_t dmPelsHeight;
    std::uint32_t dmBitsPerPel;
    std::uint32_t dmDisplayFrequency;
};

// Stock objects and shared resources; opaque values the class remembers.
inline constexpr HANDLE_VALUE WHITE_BRUSH = 0x10;
inline constexpr HANDLE_VALUE BLACK_BRUSH = 0x14;
inline constexpr HANDLE_VALUE IDI_APPLICATION = 0x7F00;
// System cursors, by their resource numbers.
inline constexpr HANDLE_VALUE IDC_ARROW = 32512;
inline constexpr HANDLE_VALUE IDC_IBEAM = 32513;
inline constexpr HANDLE_VALUE IDC_WAIT = 32514;
inline constexpr HANDLE_VALUE IDC_CROSS = 32515;
inline constexpr HANDLE_VALUE IDC_UPARROW = 32516;
inline constexpr HANDLE_VALUE IDC_SIZENWSE = 32642;
inline constexpr HANDLE_VALUE IDC_SIZENESW = 32643;
inline constexpr HANDLE_VALUE IDC_SIZEWE = 32644;
inline constexpr HANDLE_VALUE IDC_SIZENS = 32645;
inline constexpr HANDLE_VALUE IDC_SIZEALL = 32646;
inline constexpr HANDLE_VALUE IDC_NO = 32648;
inline constexpr HANDLE_VALUE IDC_HAND = 32649;
inline constexpr HANDLE_VALUE IDC_APPSTARTING = 32650;
inline constexpr HANDLE_VALUE IDC_HELP = 32651;

inline constexpr std::uint32_t IMAGE_CURSOR = 2;
inline constexpr std::uint32_t LR_DEFAULTSIZE = 0x0040;
inline constexpr std::uint32_t LR_LOADFROMFILE = 0x0010;
inline constexpr std::uint32_t LR_SHARED = 0x8000;

inline constexpr std::uint16_t LOWORD(std::uint64_t v) {
    return static_cast<std::uint16_t>(v & 0xFFFF);
}
inline constexpr std::uint16_t HIWORD(std::uint64_t v) {
    return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}
inline constexpr LPARAM MAKELPARAM(std::int32_t low, std::int32_t high) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((static_cast<std::uint32_t>(high) & 0xFFFF) << 16 |
                                                          (static_cast<std::uint32_t>(low) & 0xFFFF)));
}

// Classes and the window. One class name may be registered once; one window
// exists at a time. CreateWindowExW sends WM_CREATE to the class procedure
// before it returns; DestroyWindow sends WM_DESTROY.
ATOM RegisterClassExW(const WNDCLASSEXW& windowClass);
bool UnregisterClassW(const char16_t* className);
HWND CreateWindowExW(std::uint32_t exStyle, const char16_t* className, const char16_t* title, std::uint32_t style,
                     std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, void* createParam);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
bool ShowWindow(HWND window, std::int32_t command);
bool UpdateWindow(HWND window);
bool SetWindowTextW(HWND window, const char16_t* text);
std::intptr_t GetWindowLongPtrW(HWND window, std::int32_t index);
std::intptr_t SetWindowLongPtrW(HWND window, std::int32_t index, std::intptr_t value);
bool GetClientRect(HWND window, RECT* rect);
bool ClientToScreen(HWND window, POINT* point);
bool GetWindowRect(HWND window, RECT* rect);
bool SetWindowPos(HWND window, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t width,
                  std::int32_t height, std::uint32_t flags);
// The window manager draws the frames, so the client and window rectangles
// coincide.
bool AdjustWindowRectEx(RECT* rect, std::uint32_t style, bool menu, std::uint32_t exStyle);
bool InvalidateRect(HWND window, const RECT* rect);
bool ValidateRect(HWND window, const RECT* rect);
bool SetForegroundWindow(HWND window);
// Restores and raises the window from any thread.
void RaiseWindow(HWND window);

// Messages. PostMessageW and PostQuitMessage may be called from any thread.
bool PostMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(std::int32_t exitCode);
// On the user-interface thread (or before there is one) calls the window
// procedure at once. From any other thread it posts the message and returns
// 0 without waiting: the window thread may itself be waiting for that thread.
LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// The wParam of the WM_CLOSE that a close signal (SIGTERM, SIGINT, SIGHUP)
// posts: the system asks the process to end, not the player.
inline constexpr WPARAM kCloseBySignal = 0x53494700;
// Blocks until a message is there; 0 for WM_QUIT (its wParam is the exit code).
std::int32_t GetMessageW(MSG* message);
// Takes a message when one is there without waiting; false when none is.
bool PeekMessageW(MSG* message);
// Turns a key message that matches an entry into WM_COMMAND (high word 1, low
// word the command) or WM_SYSCOMMAND, dispatched at once; true when it did.
bool TranslateAcceleratorW(HWND window, HACCEL table, const MSG* message);
// The backends post WM_CHAR from their own text input, so no key message is
// turned into characters here; always false.
bool TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
// Closes on WM_CLOSE, turns SC_CLOSE into WM_CLOSE and lets an unswallowed
// SC_SCREENSAVE allow the screen saver; 0 for everything.
LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

HACCEL CreateAcceleratorTableW(const ACCEL* entries, std::int32_t count);
void DestroyAcceleratorTable(HACCEL table);

// Timers post WM_TIMER (wParam the id) while they are due, at most one pending
// per timer; a new SetTimer of the same id restarts it.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, std::uint32_t milliseconds);
bool KillTimer(HWND window, std::uintptr_t id);

// Cursors. A system cursor is shared and never destroyed; a cursor read
// from a ".cur" or ".ani" file belongs to the caller (DestroyCursor). The
// window shows the cursor last set (an animated one at its file's rates)
// while the counter of ShowCursor is at least 0; null shows none. A cursor
// destroyed while shown stays on screen until another is set.
struct CursorObject;
using HCURSOR = CursorObject*;
struct CursorShape;

// A null instance gives the shared system cursor of the number; the
// program's module (platform::module::GetModuleHandleW(nullptr)) gives its
// cursor resource of that id, a ".cur" file registered under type
// kCursorResourceType, which belongs to the caller. Null for an unknown
// number or a resource that does not read as a cursor.
inline constexpr char16_t kCursorResourceType[] = u"CURSOR";
HCURSOR LoadCursorW(HANDLE_VALUE instance, HANDLE_VALUE id);
// Null when the file is missing or refused (last error set).
HCURSOR LoadCursorFromFileW(const char16_t* path);
// IMAGE_CURSOR only: with LR_LOADFROMFILE the name is a path, else a
// resource number (a value below 0x10000 in place of the pointer). Sizes
// are ignored: a file's largest entry is taken.
HCURSOR LoadImageW(HANDLE_VALUE instance, const char16_t* name, std::uint32_t type, std::int32_t width,
                   std::int32_t height, std::uint32_t flags);
// False for a shared cursor and for one that is not alive.
bool DestroyCursor(HCURSOR cursor);
// Any thread; returns the cursor set before.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// What a live cursor shows (frames, hotspots and rates); null otherwise.
const CursorShape* GetCursorShape(HCURSOR cursor);

// The cursor is shown while the counter is at least 0; returns the new value.
std::int32_t ShowCursor(bool show);
bool GetCursorPos(POINT* point);
// Moves the pointer to a screen position; the window then sees WM_MOUSEMOVE
// when the position lies in its client area, as with any move.
bool SetCursorPos(std::int32_t x, std::int32_t y);
// Posts one WM_MOUSELEAVE the next time the pointer leaves the window.
bool TrackMouseLeave(HWND window);

bool SetClipboardText(const std::u16string& text);
std::u16string GetClipboardText();

// Shows a box and returns the button; 0 when it could not be shown, with the
// reason in the caller's last error. From a thread other than the
// user-interface thread the box is run by that thread.
std::int32_t MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t type);
// On the user-interface thread while it waits for another thread: runs the
// boxes other threads asked for, then waits up to waitMilliseconds for more.
// False, doing nothing, on any other thread.
bool ServeWindowRequests(std::uint32_t waitMilliseconds);

// Index ENUM_CURRENT_SETTINGS and ENUM_REGISTRY_SETTINGS both give the current
// mode; 0 upwards walks the list.
bool EnumDisplaySettingsW(std::int32_t index, DEVMODEW* mode);

// Runs work(first, last) over rows 0 to rows - 1 in bands, perhaps several
// at once on other threads, and returns when all are done.
using RowBands =
    std::function<void(std::uint32_t rows, const std::function<void(std::uint32_t first, std::uint32_t last)>& work)>;

// A finished frame of 32-bit pixels (0xAARRGGBB) for the window, from any
// thread; the user-interface thread shows it scaled to the window, or, when
// letterboxed (desktop full screen), at its own shape with black bars. The
// window copies it in bands when given them: a frame is one pass over its
// memory, which one core's stream leaves half done.
void PresentFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitchPixels,
                  bool letterbox = false, const RowBands* bands = nullptr);
// Frames of this size are coming (a device made its back buffer): the window
// makes room for them now, so the first of them costs no more than the rest.
// Any thread.
void ReserveFrames(std::uint32_t width, std::uint32_t height);

// The video overlay: a movie frame of 32-bit pixels (0xAARRGGBB) that the
// window shows over the presented frame, scaled into a rectangle of the
// client area, while it is visible. Any thread. A frame of another size
// replaces the old one; an empty rectangle shows nothing.
struct VideoOverlay {
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RECT rect{};
    bool visible = false;
    // Counts the frames handed over since the window layer started.
    std::uint64_t frames = 0;
};
void SetVideoOverlayFrame(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t pitchPixels);
void SetVideoOverlayRect(const RECT& rect);
void SetVideoOverlayVisible(bool visible);
// Hides the overlay and drops its frame.
void ClearVideoOverlay();
// A copy of the overlay as it stands.
VideoOverlay GetVideoOverlay();

// Ends the backend: the window is dropped, queues, timers and classes are
// cleared. For tests and for the end of the process.
void ShutdownWindowLayer();

} // namespace platform::window
