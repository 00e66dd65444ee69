/*
 * Holds the instance lock and sets up, shows and moves the one main window. RegisterWindowClass
 * must succeed before CreateMainWindow, and SetWindowPlacement needs the window that makes; a
 * nonzero m_classAtom and a non-null m_window mark the steps already done. The listener list
 * supplies the default window procedure and also travels as the creation parameter, which is how
 * that procedure finds it. Sizes and positions passed in describe the client area, and the frame
 * is added here.
 */
#include "app/window/window_application.h"

#include "files/file/path_helpers.h"
#include "platform/module/module.h"
#include "platform/os/single_instance.h"

using namespace platform::window;

std::u16string GetExecutablePath() {
    char16_t path[1024];
    const std::uint32_t n = platform::module::GetModuleFileNameW(nullptr, path, 1024);
    // The length excludes the terminator. A path that does not fit reports the full buffer size,
    // so 1024 counts as a failure instead of yielding a cut name.
    if (n == 0 || n >= 1024)
        return {};
    return std::u16string(path, n);
}

bool ActivateInstanceWindow(HWND window, const char16_t* fileName) {
    if (fileName == nullptr)
        return true;
    const std::u16string own = GetExecutablePath();
    if (own.empty() || std::u16string(GetFileNamePart(own.c_str())) != fileName)
        return true;
    RaiseWindow(window);
    return false;
}

CWindowApplication::CWindowApplication(HANDLE_VALUE instance, HANDLE_VALUE, const char16_t*, std::int32_t showCommand)
    : m_instance(instance), m_showCommand(showCommand), m_listeners(std::make_unique<CWindowMessageListenerList>()) {}

CWindowApplication::~CWindowApplication() = default;

bool CWindowApplication::AcquireSingleInstance(const char16_t* name) {
    std::u16string lockName;
    if (name != nullptr) {
        lockName = name;
    } else {
        lockName = GetExecutablePath();
        for (char16_t& c : lockName)
            if (c == u'\\')
                c = u'?';
    }
    const std::u16string path = GetExecutablePath();
    const std::u16string fileName = GetFileNamePart(path.c_str());
    platform::os::SingleInstanceLock::Result result;
    // The callback runs on the lock's thread while this object lives; the
    // window is read when a name arrives, so it may be created later.
    auto lock = platform::os::SingleInstanceLock::Acquire(
        lockName, fileName, [this](const std::u16string& other) { ActivateInstanceWindow(m_window, other.c_str()); },
        &result);
    // On any other result the local lock pointer is dropped on return and m_mutex stays as it was.
    if (result != platform::os::SingleInstanceLock::Result::Acquired)
        return false;
    m_mutex = std::move(lock);
    return true;
}

bool CWindowApplication::RegisterWindowClass(const char16_t* className, WNDPROC procedure,
                                             const std::uint32_t* classStyle, const HANDLE_VALUE* brush,
                                             const HANDLE_VALUE* icon, const HANDLE_VALUE* cursor,
                                             const HANDLE_VALUE* menu) {
    // One class per object: a second call fails before it can change the name of the class already
    // registered. After a failed registration the atom is still 0, so the call may be repeated.
    if (m_classAtom != 0 || className == nullptr)
        return false;
    // Copied into the member because CreateMainWindow needs the name again, as class name and as
    // window title.
    m_className = className;
    m_menu = menu != nullptr ? *menu : 0;
    WNDCLASSEXW wc{};
    wc.style = classStyle != nullptr ? *classStyle : (CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    // A procedure handed in takes the place of the list's own, so the listeners then hear only
    // what it forwards to them.
    wc.lpfnWndProc = procedure != nullptr ? procedure : m_listeners->GetWindowProcedure();
    wc.hInstance = m_instance;
    wc.hIcon = icon != nullptr ? *icon : IDI_APPLICATION;
    wc.hIconSm = wc.hIcon;
    wc.hCursor = cursor != nullptr ? *cursor : IDC_ARROW;
    wc.hbrBackground = brush != nullptr ? *brush : WHITE_BRUSH;
    wc.lpszClassName = m_className.c_str();
    m_classAtom = RegisterClassExW(wc);
    return m_classAtom != 0;
}

bool CWindowApplication::CreateMainWindow(std::uint32_t exStyle, std::uint32_t style, std::int32_t x, std::int32_t y,
                                          std::int32_t width, std::int32_t height) {
    if (m_classAtom == 0 || m_window != nullptr)
        return false;
    // Turns the client size into a window size, which a default size cannot take part in. With a
    // frame of 8 at the sides and bottom and 31 on top, 800 x 600 gives the rectangle -8, -31,
    // 808, 608, so 816 x 639. Position 100, 100 becomes 92, 69, which puts the client corner at
    // 100, 100.
    if (width != CW_USEDEFAULT && height != CW_USEDEFAULT) {
        RECT r{0, 0, width, height};
        AdjustWindowRectEx(&r, style, m_menu != 0, exStyle);
        width = r.right - r.left;
        height = r.bottom - r.top;
        if (r.left < 0 && x != CW_USEDEFAULT)
            x += r.left;
        if (r.top < 0 && y != CW_USEDEFAULT)
            y += r.top;
    }
    // WM_CREATE is sent during this call and carries the list pointer. m_window is set only
    // afterwards, so code run by messages during creation still sees it null.
    HWND window = CreateWindowExW(exStyle, m_className.c_str(), m_className.c_str(), style, x, y, width, height,
                                  m_listeners.get());
    if (window == nullptr)
        return false;
    m_window = window;
    ShowWindow(window, m_showCommand);
    UpdateWindow(window);
    return true;
}

bool CWindowApplication::SetWindowPlacement(const std::uint32_t* exStyle, const std::uint32_t* style,
                                            const std::int32_t* x, const std::int32_t* y, const std::int32_t* width,
                                            const std::int32_t* height) {
    if (m_window == nullptr || !IsWindow(m_window))
        return false;
    const auto currentEx = static_cast<std::uint32_t>(GetWindowLongPtrW(m_window, GWL_EXSTYLE));
    const auto currentStyle = static_cast<std::uint32_t>(GetWindowLongPtrW(m_window, GWL_STYLE));
    RECT client{};
    GetClientRect(m_window, &client);
    // The frame is measured with the current styles around a client area at 0, 0, so its left and
    // top are the negative border sizes. A window at x 100 with a left border of 8 thus has its
    // client corner at 100 - (-8) = 108.
    RECT frame = client;
    AdjustWindowRectEx(&frame, currentStyle, m_menu != 0, currentEx);
    RECT windowRect{};
    GetWindowRect(m_window, &windowRect);

    const std::uint32_t newEx = exStyle != nullptr ? *exStyle : currentEx;
    const std::uint32_t newStyle = style != nullptr ? *style : currentStyle;
    const std::int32_t newX = x != nullptr ? *x : windowRect.left - frame.left;
    const std::int32_t newY = y != nullptr ? *y : windowRect.top - frame.top;
    const std::int32_t newWidth = width != nullptr ? *width : client.right - client.left;
    const std::int32_t newHeight = height != nullptr ? *height : client.bottom - client.top;

    RECT r{newX, newY, newX + newWidth, newY + newHeight};
    AdjustWindowRectEx(&r, newStyle, m_menu != 0, newEx);
    // Moves a window that would start off the left edge back to 0 and keeps its width: -8 to 808
    // becomes 0 to 816. The right side must be shifted first, while left still holds the offset.
    if (r.left < 0) {
        r.right -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        r.bottom -= r.top;
        r.top = 0;
    }
    // Styles change only after the old ones have been used for measuring, and before SetWindowPos,
    // whose SWP_FRAMECHANGED makes the new frame take effect.
    if (exStyle != nullptr)
        SetWindowLongPtrW(m_window, GWL_EXSTYLE, newEx);
    if (style != nullptr)
        SetWindowLongPtrW(m_window, GWL_STYLE, newStyle);
    SetWindowPos(m_window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    InvalidateRect(nullptr, nullptr);
    ShowWindow(m_window, m_showCommand);
    UpdateWindow(m_window);
    return true;
}
