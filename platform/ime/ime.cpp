// The input-method layer: the one input context and the messages it posts.

#include "platform/ime/ime.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/ime/headless.h"
#include "platform/ime/ime_impl.h"

namespace platform::ime {

// Carries no state of its own: a HIMC is only the address of the one instance inside State, which
// Valid compares. What the context knows is kept in State's record and snapshots.
struct InputContext {
    int unused = 0;
};

namespace {

using window::detail::Message;

// The strings one WM_IME_COMPOSITION message carries.
struct Snapshot {
    // Empty in a message that carries a result, and in the one sent when the composition is
    // emptied.
    std::u16string composition;
    // One byte per UTF-16 unit when this layer fills it in; attributes passed to InjectComposition
    // may have another length.
    std::vector<std::uint8_t> attributes;
    // Set by OnInput and InjectResult, which leave the other two empty.
    std::u16string result;
};

// Messages not yet taken are bounded by the window queue; this bounds the
// snapshots of messages posted by hand or lost with their queue.
constexpr std::size_t kMaxPendingSnapshots = 1024;

// The whole layer's state. The lock guards everything but context, whose address alone is used.
// Queued WM_IME_COMPOSITION messages and the entries of pending run in the same order, oldest
// first; current is the entry of the message taken last and the only one ImmGetCompositionStringW
// reads.
struct State {
    std::mutex lock;
    InputContext context;
    headless::ImeRecord record;
    Snapshot current;
    std::deque<Snapshot> pending;
    // Raised when the open state changes, a CFS_POINT form is set or Reset runs. ApplyOnUiThread
    // compares it with the value it last applied, so only a difference matters, not the size.
    std::uint32_t uiGeneration = 0;
};

// Built on the first call; the language makes that initialisation thread-safe, so callers need no
// set-up step.
State& S() {
    static State state;
    return state;
}

// Needs no lock, because the address of the context never changes. Null fails here too.
bool Valid(HIMC context) {
    return context == &S().context;
}

// Adds one snapshot and one message together, which is what keeps pending matched to the queue.
// The caller holds s.lock. At 1024 entries the oldest is dropped first, so pending never grows
// past that.
void PushComposition(State& s, window::HWND window, Snapshot snapshot, std::uint32_t flags, std::vector<Message>& out) {
    if (s.pending.size() >= kMaxPendingSnapshots)
        s.pending.pop_front();
    s.pending.push_back(std::move(snapshot));
    out.push_back({window, WM_IME_COMPOSITION, 0, static_cast<window::LPARAM>(flags)});
}

// The end of a composition: its messages, and the layer's state.
void EndLocked(State& s, window::HWND window, std::vector<Message>& out) {
    // Goes after the WM_IME_COMPOSITION the caller has already appended, so the window sees the
    // last strings before the end.
    out.push_back({window, WM_IME_ENDCOMPOSITION, 0, 0});
    // Cleared when the message is produced, not when the window handles it, so text arriving in
    // between opens a new composition with its own WM_IME_STARTCOMPOSITION.
    s.record.composing = false;
}

// The inject functions call this with s.lock held. The mutex is not recursive, so PostMessageW
// must not come back into this layer on the same thread.
void PostAll(const std::vector<Message>& messages) {
    for (const Message& m : messages)
        window::PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
}

// The context belongs to the layer's one window.
window::HWND TheWindow() {
    return window::detail::CurrentWindow();
}

} // namespace

// Each success raises contextsHeld and must be paired with one ImmReleaseContext; a refused window
// counts nothing.
HIMC ImmGetContext(window::HWND window) {
    if (window == nullptr || !window::IsWindow(window))
        return nullptr;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.record.contextsHeld;
    return &s.context;
}

// The window is ignored; only the context is checked. The count stops at 0, so a surplus release
// still returns true and cannot hide a later leak behind a negative number.
bool ImmReleaseContext(window::HWND, HIMC context) {
    if (!Valid(context))
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.record.contextsHeld > 0)
        --s.record.contextsHeld;
    return true;
}

bool ImmGetOpenStatus(HIMC context) {
    if (!Valid(context))
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.record.open;
}

// Takes no lock itself, since InjectOpenChange locks the same mutex and would deadlock. Asking for
// the state already in force returns true and posts nothing.
bool ImmSetOpenStatus(HIMC context, bool open) {
    if (!Valid(context))
        return false;
    headless::InjectOpenChange(open);
    return true;
}

// Either pointer may be null when the caller wants only the other value.
bool ImmGetConversionStatus(HIMC context, std::uint32_t* conversion, std::uint32_t* sentence) {
    if (!Valid(context))
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (conversion != nullptr)
        *conversion = s.record.conversion;
    if (sentence != nullptr)
        *sentence = s.record.sentence;
    return true;
}

bool ImmSetConversionStatus(HIMC context, std::uint32_t conversion, std::uint32_t sentence) {
    if (!Valid(context))
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record.conversion = conversion;
    s.record.sentence = sentence;
    return true;
}

// The index is one part, not a mask: GCS_COMPSTR | GCS_COMPATTR falls to the default and fails.
// For a composition of three UTF-16 units with default attributes, GCS_COMPSTR gives 6 and
// GCS_COMPATTR gives 3.
std::int32_t ImmGetCompositionStringW(HIMC context, std::uint32_t index, void* buffer, std::uint32_t bytes) {
    if (!Valid(context))
        return IMM_ERROR_GENERAL;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const void* data = nullptr;
    std::size_t size = 0;
    switch (index) {
    case GCS_COMPSTR:
        data = s.current.composition.data();
        size = s.current.composition.size() * sizeof(char16_t);
        break;
    case GCS_COMPATTR:
        data = s.current.attributes.data();
        size = s.current.attributes.size();
        break;
    case GCS_RESULTSTR:
        data = s.current.result.data();
        size = s.current.result.size() * sizeof(char16_t);
        break;
    default:
        return IMM_ERROR_GENERAL;
    }
    // Comes before the null check, so a size query may pass a null buffer.
    if (bytes == 0)
        return static_cast<std::int32_t>(size);
    // No partial copy is made: 4 bytes offered for a 6-byte string fail and leave the buffer
    // untouched.
    if (buffer == nullptr || bytes < size)
        return IMM_ERROR_GENERAL;
    // An empty vector may give a null data pointer, which memcpy must not receive even for 0
    // bytes.
    if (size != 0)
        std::memcpy(buffer, data, size);
    return static_cast<std::int32_t>(size);
}

bool ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
    if (!Valid(context) || form == nullptr)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record.compositionFormSet = true;
    s.record.compositionForm = *form;
    ++s.record.compositionFormCount;
    // Tells the user-interface thread to look at the point again, even when it has not moved.
    if (form->dwStyle == CFS_POINT)
        ++s.uiGeneration;
    return true;
}

// The index is checked before it selects one of the four slots; each slot keeps the last form
// given for it.
bool ImmSetCandidateWindow(HIMC context, const CANDIDATEFORM* form) {
    if (!Valid(context) || form == nullptr || form->dwIndex > 3)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record.candidateFormSet[form->dwIndex] = true;
    s.record.candidateForm[form->dwIndex] = *form;
    return true;
}

bool ImmSetStatusWindowPos(HIMC context, const POINT* point) {
    if (!Valid(context) || point == nullptr)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record.statusPositionSet = true;
    s.record.statusPosition = *point;
    return true;
}

bool ImmSetCompositionFontW(HIMC context, const LOGFONTW* font) {
    if (!Valid(context) || font == nullptr)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record.fontSet = true;
    s.record.font = *font;
    ++s.record.fontCount;
    return true;
}

namespace detail {

// Appends to out and posts nothing; queueing is left to the caller. True means the IME took the
// text, even if no message resulted.
bool OnEditing(window::HWND window, const std::u16string& text, std::size_t selectionStart, std::size_t selectionLength,
               std::vector<Message>& out) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.record.open)
        return false;
    if (text.empty()) {
        if (!s.record.composing)
            return true;
        // Emptied: the composition is gone and with it the composing state.
        PushComposition(s, window, Snapshot{}, 0, out);
        EndLocked(s, window, out);
        return true;
    }
    if (!s.record.composing) {
        out.push_back({window, WM_IME_STARTCOMPOSITION, 0, 0});
        s.record.composing = true;
    }
    Snapshot snapshot;
    snapshot.composition = text;
    snapshot.attributes.assign(text.size(), ATTR_INPUT);
    if (selectionLength != 0 && selectionStart < text.size()) {
        // Compares the length with what remains, so start plus length cannot overflow. With 5
        // units, start 3 and length 10, 10 exceeds 2 and the end becomes 5; start 1 and length 2
        // mark units 1 and 2.
        const std::size_t end =
            selectionLength > text.size() - selectionStart ? text.size() : selectionStart + selectionLength;
        for (std::size_t i = selectionStart; i < end; ++i)
            snapshot.attributes[i] = ATTR_TARGET_CONVERTED;
    }
    PushComposition(s, window, std::move(snapshot), GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS, out);
    return true;
}

// Sends no WM_IME_STARTCOMPOSITION, so plain typing arrives as a result followed by
// WM_IME_ENDCOMPOSITION.
bool OnInput(window::HWND window, const std::u16string& text, std::vector<Message>& out) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.record.open)
        return false;
    Snapshot snapshot;
    snapshot.result = text;
    PushComposition(s, window, std::move(snapshot), GCS_RESULTSTR | GCS_RESULTCLAUSE, out);
    EndLocked(s, window, out);
    return true;
}

// Must run once for each WM_IME_COMPOSITION taken, before the window procedure sees it; this step
// moves that message's strings into current.
void OnMessageTaken(std::uint32_t message) {
    if (message != WM_IME_COMPOSITION)
        return;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // A message posted by hand has no snapshot; the strings of the previous one then stay
    // readable.
    if (s.pending.empty())
        return;
    s.current = std::move(s.pending.front());
    s.pending.pop_front();
}

// The flag comes from the message but the text from current, so this must run before the next
// WM_IME_COMPOSITION is taken.
void DefaultProcessing(window::HWND window, std::uint32_t message, window::WPARAM, window::LPARAM lParam) {
    if (message != WM_IME_COMPOSITION || (static_cast<std::uint64_t>(lParam) & GCS_RESULTSTR) == 0)
        return;
    // Copied so that the lock is released before posting.
    std::u16string result;
    {
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        result = s.current.result;
    }
    // One WM_CHAR per UTF-16 unit with a repeat count of 1; a surrogate pair becomes two messages.
    for (char16_t c : result)
        window::PostMessageW(window, window::WM_CHAR, c, 1);
}

void OnWindowLayerShutdown() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // Their messages are gone, and snapshots left behind would be paired with later messages. The
    // open state, conversion modes and forms are kept.
    s.pending.clear();
    s.current = Snapshot{};
    s.record.composing = false;
}

// Fields and generation are read under one lock, so they belong together. The point has meaning
// only when hasPoint is set.
UiState CurrentUiState() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    UiState ui;
    ui.open = s.record.open;
    ui.hasPoint = s.record.compositionFormSet && s.record.compositionForm.dwStyle == CFS_POINT;
    ui.point = s.record.compositionForm.ptCurrentPos;
    ui.generation = s.uiGeneration;
    return ui;
}

} // namespace detail

namespace headless {

ImeRecord Record() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.record;
}

bool InjectComposition(const std::u16string& text, const std::vector<std::uint8_t>& attributes) {
    std::vector<Message> out;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.record.open || text.empty())
        return false;
    const window::HWND window = TheWindow();
    if (!s.record.composing) {
        out.push_back({window, WM_IME_STARTCOMPOSITION, 0, 0});
        s.record.composing = true;
    }
    Snapshot snapshot;
    snapshot.composition = text;
    // Kept as given: an IME may report attributes that do not match.
    snapshot.attributes = attributes;
    if (attributes.empty())
        snapshot.attributes.assign(text.size(), ATTR_INPUT);
    PushComposition(s, window, std::move(snapshot), GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS, out);
    // Posted under the lock so that snapshots and messages keep one order.
    PostAll(out);
    return true;
}

bool InjectResult(const std::u16string& text) {
    std::vector<Message> out;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.record.open)
        return false;
    Snapshot snapshot;
    snapshot.result = text;
    PushComposition(s, TheWindow(), std::move(snapshot), GCS_RESULTSTR | GCS_RESULTCLAUSE, out);
    EndLocked(s, TheWindow(), out);
    PostAll(out);
    return true;
}

// Sends an empty composition with no flags and then the end, as OnEditing does for emptied text.
bool InjectCancel() {
    std::vector<Message> out;
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.record.open || !s.record.composing)
        return false;
    PushComposition(s, TheWindow(), Snapshot{}, 0, out);
    EndLocked(s, TheWindow(), out);
    PostAll(out);
    return true;
}

// Snapshots in pending stay, because their messages are still in the queue.
void InjectOpenChange(bool open) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.record.open == open)
        return;
    s.record.open = open;
    ++s.record.openChanges;
    // Switching the IME drops what was being composed.
    s.record.composing = false;
    ++s.uiGeneration;
    window::PostMessageW(TheWindow(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
}

// Posts nothing. The generation goes up instead of back to 0, so the user-interface thread notices
// that the open state and point were cleared.
void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.record = ImeRecord{};
    s.current = Snapshot{};
    s.pending.clear();
    ++s.uiGeneration;
}

} // namespace headless

} // namespace platform::ime
