/*
 * Plays scripted IME input into the headless backend and checks which window messages come out and
 * what text can be read while they are handled. The fixture resets the window and IME layers, then
 * creates a window whose procedure copies messages and their strings into g_imeSeen. A typical
 * test opens the IME, injects compositions or results, which queue messages, and calls Pump to
 * deliver them. Text injected while the IME is closed is refused, and g_imeDefault must be set
 * before Pump because the procedure reads it at delivery.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/ime/headless.h"
#include "platform/ime/ime.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

using namespace platform::window;
using namespace platform::ime;

namespace {

// A delivered message with its strings copied out, since the context shows different strings from
// one message to the next. For WM_CHAR, result holds the single typed UTF-16 unit; for the start,
// end and notify messages the three containers stay empty.
struct SeenComposition {
    std::uint32_t message;
    LPARAM lParam;
    std::u16string composition;
    std::vector<std::uint8_t> attributes;
    std::u16string result;
};

std::vector<SeenComposition> g_imeSeen;
// When false, recorded messages stop at the recorder, so a result makes no WM_CHAR and the list
// holds the IME messages alone.
bool g_imeDefault = true;

// Asks for the size with a null buffer, then fetches into a vector of that size. Error codes are
// negative, so a failed query gives an empty vector instead of a huge allocation.
std::vector<std::uint8_t> ReadAttributeBytes(HIMC context) {
    const std::int32_t n = ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0);
    std::vector<std::uint8_t> out(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0)
        ImmGetCompositionStringW(context, GCS_COMPATTR, out.data(), static_cast<std::uint32_t>(n));
    return out;
}

// Sizes are in bytes for text too, hence the halving: two kana report 4 and give a string of 2
// units.
std::u16string ReadText(HIMC context, std::uint32_t index) {
    const std::int32_t n = ImmGetCompositionStringW(context, index, nullptr, 0);
    std::u16string out(n > 0 ? static_cast<std::size_t>(n) / 2 : 0, u'\0');
    if (n > 0)
        ImmGetCompositionStringW(context, index, out.data(), static_cast<std::uint32_t>(n));
    return out;
}

LRESULT ImeRecordingProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_IME_COMPOSITION || message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION ||
        message == WM_IME_NOTIFY || message == WM_CHAR) {
        SeenComposition seen{message, lParam, {}, {}, {}};
        if (message == WM_CHAR)
            seen.result = std::u16string(1, static_cast<char16_t>(wParam));
        // The strings have to be read during delivery. Once the next message is taken from the
        // queue, the context answers with that message's strings.
        if (message == WM_IME_COMPOSITION) {
            HIMC context = ImmGetContext(window);
            seen.composition = ReadText(context, GCS_COMPSTR);
            seen.attributes = ReadAttributeBytes(context);
            seen.result = ReadText(context, GCS_RESULTSTR);
            ImmReleaseContext(window, context);
        }
        // Recorded before the default procedure runs, so the entry precedes any character message
        // made from it.
        g_imeSeen.push_back(seen);
        if (!g_imeDefault)
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class HeadlessImeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        // Clears classes, windows and queued messages left by an earlier test, so the same class
        // name can be registered again.
        ShutdownWindowLayer();
        platform::window::headless::Reset();
        platform::ime::headless::Reset();
        g_imeSeen.clear();
        g_imeDefault = true;
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = ImeRecordingProc;
        wc.lpszClassName = u"ImeTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        m_window = CreateWindowExW(0, u"ImeTest", u"ime", 0, 100, 50, 320, 240, nullptr);
        ASSERT_NE(m_window, nullptr);
        // Held for the whole test and released in TearDown, so the count of held contexts is 1
        // while a test body runs.
        m_context = ImmGetContext(m_window);
        ASSERT_NE(m_context, nullptr);
    }
    void TearDown() override {
        ImmReleaseContext(m_window, m_context);
        ShutdownWindowLayer();
        platform::ime::headless::Reset();
    }
    // Delivers until the queue is empty, including messages that handlers add on the way.
    void Pump() {
        MSG m;
        while (PeekMessageW(&m))
            DispatchMessageW(&m);
    }
    HWND m_window = nullptr;
    HIMC m_context = nullptr;
};

TEST_F(HeadlessImeTest, ContextBelongsToTheWindowAndIsCounted) {
    EXPECT_EQ(ImmGetContext(nullptr), nullptr);
    EXPECT_EQ(ImmGetContext(reinterpret_cast<HWND>(0x40)), nullptr);
    // The one hold is the fixture's own; the two failed calls above added nothing.
    EXPECT_EQ(platform::ime::headless::Record().contextsHeld, 1);
    EXPECT_FALSE(ImmGetOpenStatus(nullptr));
    EXPECT_FALSE(ImmSetOpenStatus(nullptr, true));
    EXPECT_EQ(ImmGetCompositionStringW(nullptr, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
}

TEST_F(HeadlessImeTest, OpenChangesPostOneNotifyEach) {
    EXPECT_FALSE(ImmGetOpenStatus(m_context));
    ASSERT_TRUE(ImmSetOpenStatus(m_context, true));
    ASSERT_TRUE(ImmSetOpenStatus(m_context, true)); // no change, no notice
    ASSERT_TRUE(ImmSetOpenStatus(m_context, false));
    Pump();
    // Three successful calls but two changes: closed to open, then open to closed.
    ASSERT_EQ(g_imeSeen.size(), 2u);
    for (const auto& seen : g_imeSeen)
        EXPECT_EQ(seen.message, WM_IME_NOTIFY);
    EXPECT_EQ(platform::ime::headless::Record().openChanges, 2u);
}

TEST_F(HeadlessImeTest, ClosedImeTakesNoText) {
    // SetUp's reset leaves the IME closed, so all three injections are refused and nothing is
    // queued.
    EXPECT_FALSE(platform::ime::headless::InjectComposition(u"か"));
    EXPECT_FALSE(platform::ime::headless::InjectResult(u"か"));
    EXPECT_FALSE(platform::ime::headless::InjectCancel());
    Pump();
    EXPECT_TRUE(g_imeSeen.empty());
}

// Several messages queued before any is handled: each reads its own strings.
TEST_F(HeadlessImeTest, EachCompositionMessageReadsItsOwnStrings) {
    ImmSetOpenStatus(m_context, true);
    ASSERT_TRUE(platform::ime::headless::InjectComposition(u"か", {ATTR_INPUT}));
    ASSERT_TRUE(platform::ime::headless::InjectComposition(u"かん", {ATTR_TARGET_CONVERTED, ATTR_CONVERTED}));
    ASSERT_TRUE(platform::ime::headless::InjectResult(u"漢"));
    ASSERT_TRUE(platform::ime::headless::InjectResult(u"字"));
    // Keeps the results from becoming WM_CHAR entries, which would shift the indexes checked
    // below.
    g_imeDefault = false;
    Pump();
    std::vector<std::uint32_t> messages;
    for (const auto& seen : g_imeSeen)
        messages.push_back(seen.message);
    // The first result closes the composition opened by the two edits. The second arrives with
    // none open, so it brings a composition message and an end but no start.
    const std::vector<std::uint32_t> expected{WM_IME_NOTIFY,      WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION,
                                              WM_IME_COMPOSITION, WM_IME_COMPOSITION,      WM_IME_ENDCOMPOSITION,
                                              WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION};
    ASSERT_EQ(messages, expected);
    EXPECT_EQ(g_imeSeen[2].composition, u"か");
    EXPECT_EQ(g_imeSeen[2].lParam & GCS_COMPSTR, GCS_COMPSTR);
    EXPECT_EQ(g_imeSeen[3].composition, u"かん");
    EXPECT_EQ(g_imeSeen[3].attributes, (std::vector<std::uint8_t>{ATTR_TARGET_CONVERTED, ATTR_CONVERTED}));
    EXPECT_EQ(g_imeSeen[4].result, u"漢");
    EXPECT_EQ(g_imeSeen[4].lParam & GCS_RESULTSTR, GCS_RESULTSTR);
    EXPECT_EQ(g_imeSeen[6].result, u"字");
}

TEST_F(HeadlessImeTest, DefaultProcedureTurnsOnlyResultsIntoCharacters) {
    ImmSetOpenStatus(m_context, true);
    platform::ime::headless::InjectComposition(u"かな");
    platform::ime::headless::InjectResult(u"仮名");
    Pump();
    std::u16string typed;
    for (const auto& seen : g_imeSeen)
        if (seen.message == WM_CHAR)
            typed += seen.result;
    EXPECT_EQ(typed, u"仮名");

    // Without the result flags the default procedure makes no characters.
    g_imeSeen.clear();
    // No composition is open now, yet the result is still accepted and queued as a
    // WM_IME_COMPOSITION.
    platform::ime::headless::InjectResult(u"字");
    MSG m;
    // Takes messages without dispatching them, so the recorder is bypassed; the composition
    // message goes to the default procedure with its result bits cleared.
    while (PeekMessageW(&m))
        if (m.message == WM_IME_COMPOSITION)
            DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam & ~static_cast<LPARAM>(kResultFlags));
    Pump();
    EXPECT_TRUE(g_imeSeen.empty());
}

TEST_F(HeadlessImeTest, CancelEmptiesAndEndsTheComposition) {
    ImmSetOpenStatus(m_context, true);
    platform::ime::headless::InjectComposition(u"か");
    EXPECT_TRUE(platform::ime::headless::Record().composing);
    ASSERT_TRUE(platform::ime::headless::InjectCancel());
    // The cancel takes effect at injection, not at delivery, so a second one fails although
    // nothing has been pumped yet.
    EXPECT_FALSE(platform::ime::headless::InjectCancel()) << "nothing left to cancel";
    g_imeDefault = false;
    Pump();
    // Notify, start and composition come from the opening and the edit; the cancel adds an empty
    // composition with lParam 0 at index 3 and the end at index 4.
    ASSERT_EQ(g_imeSeen.size(), 5u);
    EXPECT_EQ(g_imeSeen[3].message, WM_IME_COMPOSITION);
    EXPECT_EQ(g_imeSeen[3].lParam, 0);
    EXPECT_TRUE(g_imeSeen[3].composition.empty());
    EXPECT_EQ(g_imeSeen[4].message, WM_IME_ENDCOMPOSITION);
}

TEST_F(HeadlessImeTest, StringSizesAndShortBuffers) {
    ImmSetOpenStatus(m_context, true);
    platform::ime::headless::InjectComposition(u"かんじ");
    MSG m;
    // Stops with the composition message taken but not dispatched. Taking it is enough to make its
    // strings readable through the context.
    while (PeekMessageW(&m) && m.message != WM_IME_COMPOSITION) {
    }
    ASSERT_EQ(m.message, WM_IME_COMPOSITION);
    // Three kana are 3 units of 2 bytes, so the text takes 6 bytes, while attributes take one byte
    // per unit.
    EXPECT_EQ(ImmGetCompositionStringW(m_context, GCS_COMPSTR, nullptr, 0), 6);
    EXPECT_EQ(ImmGetCompositionStringW(m_context, GCS_COMPATTR, nullptr, 0), 3);
    // Room for 4 bytes where 6 are needed: the call fails instead of returning a cut string.
    char16_t small[2];
    EXPECT_EQ(ImmGetCompositionStringW(m_context, GCS_COMPSTR, small, sizeof small), IMM_ERROR_GENERAL);
    char16_t exact[3];
    EXPECT_EQ(ImmGetCompositionStringW(m_context, GCS_COMPSTR, exact, sizeof exact), 6);
    EXPECT_EQ(std::u16string(exact, 3), u"かんじ");
    EXPECT_EQ(ImmGetCompositionStringW(m_context, 0x4000, exact, sizeof exact), IMM_ERROR_GENERAL);
}

TEST_F(HeadlessImeTest, WindowPlacesAndFontAreRecorded) {
    COMPOSITIONFORM composition{CFS_POINT, POINT{12, 34}, RECT{}};
    ASSERT_TRUE(ImmSetCompositionWindow(m_context, &composition));
    CANDIDATEFORM candidate{2, CFS_CANDIDATEPOS, POINT{5, 6}, RECT{}};
    ASSERT_TRUE(ImmSetCandidateWindow(m_context, &candidate));
    // Valid indexes run from 0 to 3, so 4 is the first one refused.
    candidate.dwIndex = 4;
    EXPECT_FALSE(ImmSetCandidateWindow(m_context, &candidate)) << "four candidate windows";
    POINT status{7, 8};
    ASSERT_TRUE(ImmSetStatusWindowPos(m_context, &status));
    LOGFONTW font{};
    font.lfHeight = -16;
    ASSERT_TRUE(ImmSetCompositionFontW(m_context, &font));
    EXPECT_FALSE(ImmSetCompositionFontW(m_context, nullptr));
    ASSERT_TRUE(ImmSetConversionStatus(m_context, 9, 8));
    const auto record = platform::ime::headless::Record();
    EXPECT_EQ(record.compositionForm.ptCurrentPos.x, 12);
    EXPECT_EQ(record.compositionForm.ptCurrentPos.y, 34);
    EXPECT_TRUE(record.candidateFormSet[2]);
    EXPECT_EQ(record.candidateForm[2].ptCurrentPos.x, 5);
    EXPECT_EQ(record.statusPosition.y, 8);
    EXPECT_EQ(record.font.lfHeight, -16);
    std::uint32_t conversion = 0, sentence = 0;
    ASSERT_TRUE(ImmGetConversionStatus(m_context, &conversion, &sentence));
    EXPECT_EQ(conversion, 9u);
    EXPECT_EQ(sentence, 8u);
    // The window was created at (100, 50) with style 0, and its client area starts at that corner:
    // 100 + 1 = 101 and 50 + 2 = 52.
    POINT p{1, 2};
    ASSERT_TRUE(ClientToScreen(m_window, &p));
    EXPECT_EQ(p.x, 101);
    EXPECT_EQ(p.y, 52);
}

TEST_F(HeadlessImeTest, ShutdownDropsQueuedStrings) {
    ImmSetOpenStatus(m_context, true);
    platform::ime::headless::InjectResult(u"古い");
    ShutdownWindowLayer();
    // The shutdown dropped the class as well as the window, so both are made again before anything
    // can be delivered.
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = ImeRecordingProc;
    wc.lpszClassName = u"ImeTest";
    ASSERT_NE(RegisterClassExW(wc), 0);
    m_window = CreateWindowExW(0, u"ImeTest", u"ime", 0, 0, 0, 320, 240, nullptr);
    ASSERT_NE(m_window, nullptr);
    // Accepted without opening the IME again: the open state outlasts the window layer's shutdown.
    platform::ime::headless::InjectResult(u"新");
    g_imeDefault = false;
    Pump();
    // Just the new result and its end. The old result and the notify from opening went with the
    // old queue.
    ASSERT_EQ(g_imeSeen.size(), 2u);
    EXPECT_EQ(g_imeSeen[0].result, u"新");
}

} // namespace
