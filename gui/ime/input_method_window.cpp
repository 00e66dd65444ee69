// The input-method window: message handling, the IME's windows and the
// caret blink timer.

#include "gui/ime/input_method_window.h"

#include <bit>
#include <new>

using namespace platform::window;
using namespace platform::ime;

namespace {

// Holds the window's input context for one operation.
class CContextHolder {
public:
    // The context may be null, so users of Get test it before calling the IME.
    explicit CContextHolder(HWND window) : m_window(window), m_context(ImmGetContext(window)) {}
    // A copy would release the same context twice.
    CContextHolder(const CContextHolder&) = delete;
    CContextHolder& operator=(const CContextHolder&) = delete;
    ~CContextHolder() {
        if (m_context != nullptr)
            ImmReleaseContext(m_window, m_context);
    }
    HIMC Get() const { return m_context; }

private:
    HWND m_window;
    HIMC m_context;
};

// A composition part as UTF-16 text; empty when the IME has none or the
// text cannot be held.
std::u16string ReadString(HIMC context, std::uint32_t index) {
    // A null buffer asks for the size, which comes in bytes: 6 bytes are 3 UTF-16 units. A
    // negative answer is an error and 0 means no text.
    const std::int32_t bytes = ImmGetCompositionStringW(context, index, nullptr, 0);
    if (bytes <= 0)
        return {};
    try {
        std::u16string text(static_cast<std::size_t>(bytes) / 2, u'\0');
        if (text.empty())
            return {};
        const std::int32_t got =
            ImmGetCompositionStringW(context, index, text.data(), static_cast<std::uint32_t>(text.size() * 2));
        if (got < 0)
            return {};
        // The second read may deliver less than the first one announced. The text is cut to what
        // arrived and never grown beyond the buffer.
        text.resize(static_cast<std::size_t>(got) / 2 < text.size() ? static_cast<std::size_t>(got) / 2 : text.size());
        return text;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// One attribute byte per character of the composition, whatever the IME
// reports: the target reads exactly that many.
std::vector<std::uint8_t> ReadAttributes(HIMC context, std::size_t characters) {
    std::vector<std::uint8_t> attributes;
    try {
        // The extra entry keeps the list non-empty even for an empty composition, so an empty list
        // tells the caller that memory ran out.
        attributes.assign(characters + 1, ATTR_INPUT);
        const std::int32_t bytes = ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0);
        if (bytes > 0) {
            std::vector<std::uint8_t> raw(static_cast<std::size_t>(bytes));
            const std::int32_t got =
                ImmGetCompositionStringW(context, GCS_COMPATTR, raw.data(), static_cast<std::uint32_t>(raw.size()));
            // The copy stops at the shorter of both lengths: for 5 characters and 3 reported
            // bytes, the last two characters keep ATTR_INPUT. A failed read copies nothing.
            for (std::size_t i = 0; got > 0 && i < characters && i < static_cast<std::size_t>(got); ++i)
                attributes[i] = raw[i];
        }
    } catch (const std::bad_alloc&) {
        attributes.clear();
    }
    return attributes;
}

// Turns a bit mask into an index: 4 gives 2. Zero is handled apart, since counting its trailing
// zeros would give 64.
std::uint32_t LowestSetBit(std::uint64_t value) {
    return value == 0 ? 0 : static_cast<std::uint32_t>(std::countr_zero(value));
}

} // namespace

// The target is never null: the built-in one stands in until SetTarget names another, so the
// handlers call it without a test.
CImeInputWindow::CImeInputWindow() : m_target(&m_nullTarget) {}

// The timer must not go on ticking for an object that is gone.
CImeInputWindow::~CImeInputWindow() {
    CScopedLock guard(m_lock);
    StopBlinkTimer();
}

// The lock is held for the whole message, including the calls into the target, so other threads
// that ask for the state wait until the target returns.
LRESULT CImeInputWindow::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    CScopedLock guard(m_lock);
    // Until SetWindow has named a window, messages of any window are accepted.
    if (m_window != nullptr && window != m_window)
        return 1;
    if ((m_flags & kInputEnabled) == 0) {
        // No field takes input: the user may not open the IME.
        if (message == WM_IME_NOTIFY && wParam == IMN_SETOPENSTATUS) {
            CContextHolder context(window);
            if (context.Get() != nullptr)
                ImmSetOpenStatus(context.Get(), false);
        }
        return 1;
    }
    switch (message) {
    case WM_KEYDOWN:
        return OnKeyDown(wParam);
    case WM_KEYUP:
        return OnKeyUp(wParam);
    // Alt, and every key while Alt is held, come as system keys: they move
    // the modifiers but edit nothing.
    case WM_SYSKEYDOWN:
        NoteModifierDown(wParam);
        return 1;
    case WM_SYSKEYUP:
        return OnKeyUp(wParam);
    case WM_CHAR:
        return OnChar(wParam);
    case WM_IME_STARTCOMPOSITION:
        return OnStartComposition(window);
    case WM_IME_ENDCOMPOSITION:
        m_flags &= ~kComposing;
        // The result was stored by OnComposition and is delivered once. When the composition ended
        // without one, the target still gets the call, with an empty text.
        m_target->OnString(m_result.c_str());
        m_result.clear();
        return 1;
    case WM_IME_COMPOSITION:
        return OnComposition(window, wParam, lParam);
    case WM_TIMER:
        // The window may have other timers, so only the tick with the stored id reaches the caret.
        if (m_blinkTimerId != 0 && wParam == m_blinkTimerId) {
            m_target->OnCaretTimer();
            return 0;
        }
        return 1;
    case WM_IME_NOTIFY:
        return OnImeNotify(window, wParam, lParam);
    default:
        return 1;
    }
}

bool CImeInputWindow::IsShiftDown() {
    CScopedLock guard(m_lock);
    return (m_flags & kShiftDown) != 0;
}

bool CImeInputWindow::IsControlDown() {
    CScopedLock guard(m_lock);
    return (m_flags & kControlDown) != 0;
}

bool CImeInputWindow::IsAltDown() {
    CScopedLock guard(m_lock);
    return (m_flags & kAltDown) != 0;
}

// Returns a copy, so the caller's text does not change when the next message arrives.
std::u16string CImeInputWindow::GetCompositionString() {
    CScopedLock guard(m_lock);
    return m_composition;
}

bool CImeInputWindow::IsImeOpen() {
    CScopedLock guard(m_lock);
    return (m_flags & kImeOpen) != 0;
}

bool CImeInputWindow::IsInputEnabled() {
    CScopedLock guard(m_lock);
    return (m_flags & kInputEnabled) != 0;
}

bool CImeInputWindow::EnableInput(bool on) {
    CScopedLock guard(m_lock);
    // Repeating the current state leaves the IME alone, so a conversion mode the user has chosen
    // since is not reset.
    if (on == ((m_flags & kInputEnabled) != 0))
        return true;
    CContextHolder context(m_window);
    if (on) {
        // Set before the IME is opened: while the flag is clear, HandleMessage answers an
        // open-status notification by closing the IME again.
        m_flags |= kInputEnabled;
        if (context.Get() != nullptr) {
            ImmSetOpenStatus(context.Get(), true);
            // Both values are read because the call returns them together, but only the sentence
            // mode is carried over.
            std::uint32_t conversion = 0;
            std::uint32_t sentence = 0;
            ImmGetConversionStatus(context.Get(), &conversion, &sentence);
            // Hiragana in full width; sentence mode 8 (phrase prediction)
            // when none was set.
            ImmSetConversionStatus(context.Get(), IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE, sentence != 0 ? sentence : 8);
        }
        if (m_blinkConfigured != 0)
            StartBlinkTimer();
    } else {
        m_flags &= ~kInputEnabled;
        if (context.Get() != nullptr)
            ImmSetOpenStatus(context.Get(), false);
        // The period and window stay configured, so enabling the input again restarts the
        // blinking.
        StopBlinkTimer();
    }
    return true;
}

// Only stores the point; it takes effect the next time PlaceCompositionWindow runs. Null keeps the
// old one.
bool CImeInputWindow::SetCompositionPosition(const POINT* point) {
    CScopedLock guard(m_lock);
    if (point != nullptr)
        m_compositionPosition = *point;
    return true;
}

bool CImeInputWindow::SetCandidatePosition(const POINT* point) {
    CScopedLock guard(m_lock);
    if (point != nullptr)
        m_candidatePosition = *point;
    return true;
}

// The font is copied and handed to the IME when the next composition starts. Null only clears the
// flag, so the IME is given no font from then on.
bool CImeInputWindow::SetCompositionFont(const LOGFONTW* font) {
    CScopedLock guard(m_lock);
    if (font == nullptr) {
        m_flags &= ~kCompositionFontSet;
        return true;
    }
    m_compositionFont = *font;
    m_flags |= kCompositionFontSet;
    return true;
}

bool CImeInputWindow::SetCaretBlink(HWND window, std::uint32_t periodMs) {
    CScopedLock guard(m_lock);
    // Must come before the fields change, because the timer is stopped with the window it was
    // started for.
    StopBlinkTimer();
    // A period of 0 means no blinking, whether a timer ran or not.
    m_blinkWindow = nullptr;
    m_blinkConfigured = 0;
    m_blinkPeriod = 0;
    if (periodMs == 0)
        return true;
    m_blinkWindow = window != nullptr ? window : m_window;
    m_blinkConfigured = 1;
    m_blinkPeriod = periodMs;
    // With the input disabled the settings are only kept, and EnableInput starts the timer later.
    if ((m_flags & kInputEnabled) != 0)
        StartBlinkTimer();
    return true;
}

// The target is borrowed, so it must be replaced, by null if need be, before it is destroyed.
bool CImeInputWindow::SetTarget(ITextInputSink* target) {
    CScopedLock guard(m_lock);
    m_target = target != nullptr ? target : &m_nullTarget;
    return true;
}

HWND CImeInputWindow::GetWindow() {
    CScopedLock guard(m_lock);
    return m_window;
}

// A running blink timer stays with the window it was started for.
void CImeInputWindow::SetWindow(HWND window) {
    CScopedLock guard(m_lock);
    m_window = window;
}

std::uint32_t CImeInputWindow::GetFlags() {
    CScopedLock guard(m_lock);
    return m_flags;
}

std::uintptr_t CImeInputWindow::GetBlinkTimerId() {
    CScopedLock guard(m_lock);
    return m_blinkTimerId;
}

void CImeInputWindow::NoteModifierDown(WPARAM key) {
    switch (key) {
    case VK_SHIFT:
        m_flags |= kShiftDown;
        break;
    case VK_CONTROL:
        m_flags |= kControlDown;
        break;
    case VK_MENU:
        m_flags |= kAltDown;
        break;
    default:
        break;
    }
}

LRESULT CImeInputWindow::OnKeyDown(WPARAM key) {
    // Comes before the composing test, so that the modifier flags follow the keys during a
    // composition too.
    NoteModifierDown(key);
    // While composing the keys belong to the IME.
    if ((m_flags & kComposing) != 0)
        return 1;
    switch (key) {
    case VK_BACK:
        m_target->OnBackspace();
        break;
    case VK_RETURN:
        m_target->OnReturn();
        break;
    case VK_END:
        m_target->OnEnd();
        break;
    case VK_HOME:
        m_target->OnHome();
        break;
    case VK_LEFT:
        m_target->OnLeft();
        break;
    case VK_UP:
        m_target->OnUp();
        break;
    case VK_RIGHT:
        m_target->OnRight();
        break;
    case VK_DOWN:
        m_target->OnDown();
        break;
    case VK_DELETE:
        m_target->OnDelete();
        break;
    default:
        break;
    }
    return 1;
}

// Serves normal and system key releases alike, so a modifier's flag is cleared whichever kind of
// message reports it.
LRESULT CImeInputWindow::OnKeyUp(WPARAM key) {
    if (key == VK_SHIFT)
        m_flags &= ~kShiftDown;
    else if (key == VK_CONTROL)
        m_flags &= ~kControlDown;
    else if (key == VK_MENU)
        m_flags &= ~kAltDown;
    return 1;
}

LRESULT CImeInputWindow::OnChar(WPARAM character) {
    // While the IME is open, text reaches the target through the composition result, and passing
    // characters on here as well could enter it twice.
    if ((m_flags & kImeOpen) != 0)
        return 1;
    // The printable characters of the Japanese single-byte code page: ASCII,
    // the range the code page's bytes A1-DF stand for, and half-width
    // katakana as they arrive in UTF-16.
    const bool printable = (character >= 0x20 && character <= 0x7E) || (character >= 0xA1 && character <= 0xDF) ||
                           (character >= 0xFF61 && character <= 0xFF9F);
    // Control characters are dropped: 0x08 and 0x0D fail the test, as OnKeyDown already reports
    // backspace and return, while 0x41 passes.
    if (printable)
        m_target->OnChar(static_cast<char16_t>(character));
    return 1;
}

LRESULT CImeInputWindow::OnStartComposition(HWND window) {
    // The font is given to the IME here, before it shows the first text of the composition.
    if ((m_flags & kCompositionFontSet) != 0) {
        CContextHolder context(window);
        if (context.Get() != nullptr)
            ImmSetCompositionFontW(context.Get(), &m_compositionFont);
    }
    m_flags |= kComposing;
    return 1;
}

LRESULT CImeInputWindow::OnComposition(HWND window, WPARAM wParam, LPARAM lParam) {
    CContextHolder context(window);
    const std::uint64_t parts = static_cast<std::uint64_t>(lParam);
    // No part changed, so there is nothing to read. The target gets null for text and attributes,
    // which tells it that no composition is to be shown.
    if (parts == 0) {
        m_flags &= ~kComposing;
        // A target that answers true has dealt with the composition itself. Otherwise the IME's
        // own window is placed and the default procedure is left to draw.
        if (!m_target->OnComposition(nullptr, nullptr)) {
            PlaceCompositionWindow(context.Get());
            DefWindowProcW(window, WM_IME_COMPOSITION, wParam, 0);
        }
        return 0;
    }
    // Tested before the composition string, so a message that carries both is treated as a result.
    if ((parts & GCS_RESULTSTR) != 0) {
        // Delivered at the end of the composition.
        m_result = ReadString(context.Get(), GCS_RESULTSTR);
        // The text is no longer being composed, so GetCompositionString must not go on returning
        // it.
        m_composition.clear();
        if (!m_target->OnComposition(nullptr, nullptr)) {
            PlaceCompositionWindow(context.Get());
            // Without the result flags the default procedure makes no
            // characters of the result.
            DefWindowProcW(window, WM_IME_COMPOSITION, wParam,
                           static_cast<LPARAM>(parts & ~static_cast<std::uint64_t>(kResultFlags)));
        }
        return 0;
    }
    if ((parts & GCS_COMPSTR) != 0) {
        // Stored before the target is told, since the attribute list is sized from this text.
        m_composition = ReadString(context.Get(), GCS_COMPSTR);
        OnCompositionString(window, context.Get(), wParam, lParam);
        return 1;
    }
    return 1;
}

void CImeInputWindow::OnCompositionString(HWND window, HIMC context, WPARAM wParam, LPARAM lParam) {
    const std::vector<std::uint8_t> attributes = ReadAttributes(context, m_composition.size());
    // The attributes are null when they could not be held, so the target must be able to take text
    // without them. Both pointers are good only during the call.
    if (m_target->OnComposition(m_composition.c_str(), attributes.empty() ? nullptr : attributes.data()))
        return;
    PlaceCompositionWindow(context);
    DefWindowProcW(window, WM_IME_COMPOSITION, wParam,
                   static_cast<LPARAM>(static_cast<std::uint64_t>(lParam) & ~static_cast<std::uint64_t>(kResultFlags)));
}

LRESULT CImeInputWindow::OnImeNotify(HWND window, WPARAM command, LPARAM lParam) {
    CContextHolder context(window);
    if (command == IMN_OPENCANDIDATE) {
        if ((m_flags & kCandidatePositioned) != 0 && context.Get() != nullptr) {
            CANDIDATEFORM form{};
            // The notification marks candidate lists by bits while the form wants a list number: a
            // mask of 2 means list 1.
            form.dwIndex = LowestSetBit(static_cast<std::uint64_t>(lParam));
            form.dwStyle = CFS_CANDIDATEPOS;
            form.ptCurrentPos = m_candidatePosition;
            ImmSetCandidateWindow(context.Get(), &form);
        }
    } else if (command == IMN_SETOPENSTATUS) {
        POINT screen = m_candidatePosition;
        // The stored point is in client coordinates, but the status window is placed in screen
        // coordinates.
        ClientToScreen(window, &screen);
        if (context.Get() != nullptr) {
            ImmSetStatusWindowPos(context.Get(), &screen);
            // The notification does not say which way the status went, so the IME is asked. Only a
            // real change clears the composing flag; a repeated notification leaves a running
            // composition alone.
            const bool open = ImmGetOpenStatus(context.Get());
            if (open && (m_flags & kImeOpen) == 0)
                m_flags = (m_flags | kImeOpen) & ~kComposing;
            else if (!open && (m_flags & kImeOpen) != 0)
                m_flags &= ~(kImeOpen | kComposing);
        }
    }
    return 1;
}

// Places the IME's window at the stored point, in client coordinates. Callers may pass a null
// context, which leaves the window where it is.
void CImeInputWindow::PlaceCompositionWindow(HIMC context) {
    if (context == nullptr)
        return;
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    form.ptCurrentPos = m_compositionPosition;
    ImmSetCompositionWindow(context, &form);
}

// An id of 0 means no timer, so a second start changes nothing. SetTimer also returns 0 on
// failure, which lets a later start try again.
void CImeInputWindow::StartBlinkTimer() {
    if (m_blinkTimerId != 0)
        return;
    m_blinkTimerId = SetTimer(m_blinkWindow, reinterpret_cast<std::uintptr_t>(this), m_blinkPeriod);
}

void CImeInputWindow::StopBlinkTimer() {
    if (m_blinkTimerId == 0)
        return;
    // The window must be the one given to SetTimer, so m_blinkWindow may not change while the id
    // is set.
    KillTimer(m_blinkWindow, m_blinkTimerId);
    m_blinkTimerId = 0;
}
