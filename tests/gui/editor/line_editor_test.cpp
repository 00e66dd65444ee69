// CTextEditModel, CTextEditSink and CLineEditor with a real text image (the
// scripted "Grid" face: narrow glyphs half the text size wide) and a double
// of the input-method window: editing rules, caret drawing and placement,
// listener calls, input from another thread, and the field in a manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/editor/line_editor.h"
#include "gui/manager/gui_object_manager.h"
#include "input/area/input_area_manager.h"
#include "platform/font/scripted_face.h"
#include "platform/window/window.h"
#include "scene/effects/effect_runner.h"
#include "tests/gui/gui_test_input.h"
#include "tests/gui/text/grid_face.h"

namespace {

namespace pw = platform::window;

// The two colours differ, so one pixel read from the surface or the target tells a drawn caret bar
// from plain ground.
constexpr std::uint32_t kEditorCaret = 0xFFFF0000;
constexpr std::uint32_t kEditorBackground = 0xFF000000;

// Casts every UTF-16 unit down to one char, so the result is readable for ASCII text alone; tests
// with characters outside that range compare std::u16string instead. A null pointer gives an empty
// string.
std::string EditorNarrow(const char16_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Stands in for the window side of the input method: it keeps the last target, switch and
// positions handed to it and reports success, so a test can read what the manager passed on.
class EditorImeDouble : public IImeInputWindow {
public:
    pw::HWND GetWindow() override { return nullptr; }
    bool IsShiftDown() override { return false; }
    std::u16string GetCompositionString() override { return {}; }
    // Copies the point during the call, so the caller's POINT may be a temporary. The pointer must
    // not be null.
    bool SetCompositionPosition(const POINT* p) override {
        composition = *p;
        return true;
    }
    bool SetCandidatePosition(const POINT* p) override {
        candidate = *p;
        return true;
    }
    // Keeps a plain pointer without owning it. The threaded test fetches its queue from here,
    // because this is the sink that the manager binds to the window.
    bool SetTarget(ITextInputSink* t) override {
        target = t;
        return true;
    }
    bool EnableInput(bool on) override {
        inputOn = on;
        return true;
    }

    ITextInputSink* target = nullptr;
    bool inputOn = false;
    // Both points start at (-1, -1), which no expected position equals, so a position that was
    // never reported cannot pass for a right one.
    POINT composition{-1, -1};
    POINT candidate{-1, -1};
};

// Turns listener calls into lines of the form "event text", which lets a test compare order, count
// and text state in one vector comparison. It writes to a vector owned by the fixture, which must
// live as long as the listener can be called.
class EditorListenerLog : public ITextEditListener {
public:
    explicit EditorListenerLog(std::vector<std::string>* log) : m_log(log) {}
    void OnActiveChanged(CTextEditModel* model, std::uint32_t flag) override {
        Put(model, flag != 0 ? "active" : "inactive");
    }
    void OnTextInserted(CTextEditModel* model) override { Put(model, "inserted"); }
    void OnTextDeleted(CTextEditModel* model) override { Put(model, "deleted"); }
    void OnReturn(CTextEditModel* model) override { Put(model, "return"); }
    void OnUp(CTextEditModel* model) override { Put(model, "up"); }
    void OnDown(CTextEditModel* model) override { Put(model, "down"); }

private:
    void Put(CTextEditModel* model, const char* what) {
        // The text is read during the call, not later. An entry such as "deleted ac" therefore
        // proves that the model had already changed when it told the listener. Empty text leaves a
        // trailing space, as in "deleted ".
        m_log->push_back(std::string(what) + " " + EditorNarrow(model->GetText()));
    }
    std::vector<std::string>* m_log;
};

// A field at (100, 50), 120 x 24, text size 16 (cells of 8), in a manager
// whose input-method window is the double.
class LineEditorTest : public ::testing::Test {
protected:
    // The face is registered before the text image selects it by name, and the area manager is
    // enabled before the field is created on it. The tests rely on the field being the active one
    // from the start.
    LineEditorTest() : areas(&ime, nullptr), runner(60, &timer), objects(nullptr, &runner) {
        platform::gdi::RegisterScriptedFace(u"Grid", GridTextFace());
        areas.SetEnabled(true);
        editor = new CLineEditor(&areas);
        // From here the object manager holds the field through a smart pointer. The plain pointer
        // in editor stays usable until the destructor removes the objects.
        objects.AddObject(3, smart_ptr<CGuiObject>(editor));
        CTextImage* text = editor->GetTextImage();
        text->SetFaceName(u"Grid");
        text->SetTextSize(16, 0);
        editor->SetListener(smart_ptr<ITextEditListener>(new EditorListenerLog(&log)));
        editor->SetCaretColor(kEditorCaret);
        const RECT rect{100, 50, 220, 74};
        editor->SetEditRect(&rect);
        // At 240 x 100 the image contains the whole field, whose right edge is 220 and bottom edge
        // 74, with ground left around it for the pixel checks.
        target = MakeGuiTestImage(240, 100, 0, kEditorBackground);
    }
    ~LineEditorTest() override {
        // Must run in the destructor body. Members are destroyed in reverse order, so log would go
        // before objects, while the field's listener still points to it. The objects also go
        // before the face that their text uses.
        objects.RemoveAllObjects();
        platform::gdi::ClearScriptedFaces();
    }

    CTextEditModel& Model() { return editor->GetModel(); }
    // Calls on this sink edit the model at once on the test's own thread, with no ProcessInput
    // needed, unlike calls on the sink held by the input-method window.
    ITextInputSink& Sink() { return *Model().GetSink(); }
    // "text|caret"
    std::string State() { return EditorNarrow(editor->GetText()) + "|" + std::to_string(editor->GetCaret()); }
    // Coordinates count from the field's own top left corner: surface (8, 0) is drawing point
    // (108, 50).
    std::uint32_t SurfacePixel(std::int32_t x, std::int32_t y) {
        return editor->GetSurface()->Get()->GetPixelColor(x, y);
    }
    // Sends a press and a release at one point, then lets ProcessInput deliver them, so the caret
    // can be checked as soon as this returns. The fixture has no mouse mapping, so x and y are
    // drawing points.
    void Click(std::int32_t x, std::int32_t y) {
        const pw::LPARAM at = pw::MAKELPARAM(x, y);
        areas.HandleMessage(nullptr, pw::WM_LBUTTONDOWN, pw::MK_LBUTTON, at);
        areas.HandleMessage(nullptr, pw::WM_LBUTTONUP, 0, at);
        areas.ProcessInput();
    }

    // The order of these members matters: ime comes before areas, timer before runner and runner
    // before objects, because each later one is built with a pointer to the earlier one and must
    // be destroyed before it.
    EditorImeDouble ime;
    CInputAreaManager areas;
    CGuiTestTimer timer;
    CEffectRunner runner;
    CGuiObjectManager objects;
    CLineEditor* editor = nullptr;
    std::vector<std::string> log;
    interface_ptr<CImage> target;
};

TEST_F(LineEditorTest, InsertKeepsToTheMaximumLength) {
    editor->SetMaxLength(4);
    editor->SetText(u"ab");
    EXPECT_EQ(State(), "ab|2");
    editor->SetCaret(1);
    // Two of the four units are taken, so two are free: "12" goes in at caret 1, the rest is
    // dropped, and the caret ends at 1 + 2 = 3.
    editor->InsertText(u"123456");
    EXPECT_EQ(State(), "a12b|3");
    // Full: typing changes nothing but still reports an insertion.
    log.clear();
    Sink().OnChar(u'x');
    Sink().OnString(u"yz");
    EXPECT_EQ(State(), "a12b|3");
    EXPECT_EQ(log, (std::vector<std::string>{"inserted a12b", "inserted a12b"}));
    // A lowered maximum keeps the text and refuses input until it is shorter.
    editor->SetMaxLength(2);
    editor->InsertText(u"q");
    EXPECT_EQ(State(), "a12b|3");
    // Removes the three units before the caret, "a12". That leaves one unit, which is below the
    // maximum of 2, so input is possible again.
    editor->EraseText(-3);
    EXPECT_EQ(State(), "b|0");
    // Room for 2 - 1 = 1 unit: the x goes in before the b.
    editor->InsertText(u"xyz");
    EXPECT_EQ(State(), "xb|1");
    // Null text counts as a successful call that inserts nothing.
    EXPECT_EQ(editor->InsertText(nullptr), 1u);
    EXPECT_EQ(State(), "xb|1");
}

TEST_F(LineEditorTest, EraseMovesAndJumpsStayInsideTheText) {
    // A negative count erases before the caret and moves it back, a positive one erases after it
    // and leaves it in place. Both stop at the ends of the text: {2, -3} can remove just a and b,
    // and {4, 5} just e and f.
    const struct {
        std::uint32_t caret;
        std::int32_t count;
        const char* state;
    } erases[] = {{2, -3, "cdef|0"},   {2, -1, "acdef|1"}, {4, 5, "abcd|4"},   {4, 1, "abcdf|4"},
                  {0, -1, "abcdef|0"}, {6, 1, "abcdef|6"}, {3, 0, "abcdef|3"}, {5, -5, "f|0"}};
    for (const auto& e : erases) {
        editor->SetText(u"abcdef");
        editor->SetCaret(e.caret);
        // The result is 1 even where nothing is removed, as with {0, -1}, {6, 1} and {3, 0}, so it
        // does not tell whether the text changed.
        EXPECT_EQ(editor->EraseText(e.count), 1u);
        EXPECT_EQ(State(), e.state) << e.caret << " " << e.count;
    }
    editor->SetText(u"abc");
    // The steps run one after another on the same text, so each expected caret depends on the step
    // before. After {'c', 1} a move by -1 gives 0, and a second one stays there. A jump by 0 goes
    // to the end, while 1 and -7 both go to the start.
    const struct {
        char op; // c SetCaret, m MoveCaret, j JumpCaret
        // Wide enough to hold both 0xFFFFFFFF, which SetCaret takes as unsigned, and the negative
        // steps of the other two commands.
        std::int64_t value;
        std::uint32_t caret;
    } moves[] = {{'c', 100, 3}, {'c', 0xFFFFFFFF, 3}, {'c', 1, 1}, {'m', -1, 0}, {'m', -1, 0}, {'m', 2, 2}, {'m', 1, 3},
                 {'m', 1, 3},   {'m', -5, 0},         {'m', 7, 3}, {'j', 1, 0},  {'j', 0, 3},  {'j', -7, 0}};
    for (const auto& m : moves) {
        if (m.op == 'c')
            editor->SetCaret(static_cast<std::uint32_t>(m.value));
        else if (m.op == 'm')
            editor->MoveCaret(static_cast<std::int32_t>(m.value));
        else
            editor->JumpCaret(static_cast<std::int32_t>(m.value));
        EXPECT_EQ(editor->GetCaret(), m.caret) << m.op << m.value;
    }
    editor->SetText(u"hello");
    // SetText leaves the caret at the end of the new text, which many of the tests build on.
    EXPECT_EQ(State(), "hello|5");
    EXPECT_FALSE(editor->IsEmpty());
    editor->ClearText();
    EXPECT_EQ(State(), "|0");
    EXPECT_TRUE(editor->IsEmpty());
}

// The text and caret run: "abc" 3, left 2, backspace "ac" 1, home 0, delete "c" 0, typed z "zc" 1,
// end 2. The right arrow at the end then changes nothing.
TEST_F(LineEditorTest, SinkEditsAndTellsTheListenerInOrder) {
    log.clear();
    Sink().OnString(u"abc");
    Sink().OnLeft();
    Sink().OnBackspace();
    Sink().OnHome();
    Sink().OnDelete();
    Sink().OnChar(u'z');
    Sink().OnEnd();
    Sink().OnRight();
    Sink().OnReturn();
    Sink().OnUp();
    Sink().OnDown();
    // The composition call is refused: it leaves no mark in the text and no entry in the log.
    EXPECT_FALSE(Sink().OnComposition(u"x", nullptr));
    Sink().SetActive(false);
    EXPECT_EQ(State(), "zc|2");
    // Left, Home, End and Right are missing here because caret moves are not reported to the
    // listener.
    EXPECT_EQ(log, (std::vector<std::string>{"inserted abc", "deleted ac", "deleted c", "inserted zc", "return zc",
                                             "up zc", "down zc", "inactive zc"}));
    editor->ResetListener();
    Sink().OnChar(u'q');
    // The edit after ResetListener reaches nobody, so the count stays at the eight entries
    // compared above.
    EXPECT_EQ(log.size(), 8u);
}

TEST_F(LineEditorTest, RemovingNothingTellsTheListenerNothing) {
    Sink().OnString(u"ab");
    log.clear();
    Sink().OnHome();
    Sink().OnBackspace();
    Sink().OnEnd();
    Sink().OnDelete();
    // Clearing through the field really removes "ab", yet the log stays empty: this command does
    // not report a deletion, while a backspace in the sink does.
    editor->ClearText();
    Sink().OnBackspace();
    Sink().OnDelete();
    EXPECT_TRUE(log.empty());
    Sink().OnString(u"x");
    Sink().OnBackspace();
    EXPECT_EQ(log, (std::vector<std::string>{"inserted x", "deleted "}));
}

TEST_F(LineEditorTest, CaretShowsOnlyAfterTheFirstBlinkOfAnActiveField) {
    // The first enabled area became the active one.
    ASSERT_NE(editor->IsInputActive(), 0);
    editor->SetText(u"abc");
    // One cell of 8 lies before the caret, so the bar is expected in columns 8 and 9, rows 0 to
    // 15. The checks below probe two of its corners and the pixels just outside.
    editor->SetCaret(1);
    EXPECT_EQ(Model().IsCaretShown(), 0);
    EXPECT_NE(SurfacePixel(8, 0), kEditorCaret);
    Sink().OnCaretTimer();
    // A bar 2 pixels wide and as tall as the text, at the caret's glyph.
    EXPECT_EQ(SurfacePixel(8, 0), kEditorCaret);
    EXPECT_EQ(SurfacePixel(9, 15), kEditorCaret);
    EXPECT_NE(SurfacePixel(10, 0), kEditorCaret);
    EXPECT_NE(SurfacePixel(7, 0), kEditorCaret);
    EXPECT_NE(SurfacePixel(8, 16), kEditorCaret);
    // The bar moves without waiting for another blink: it appears at 3 * 8 = 24 and its old place
    // is repainted.
    editor->JumpCaret(0);
    EXPECT_EQ(SurfacePixel(24, 0), kEditorCaret); // after the last glyph
    EXPECT_NE(SurfacePixel(8, 0), kEditorCaret);
    editor->ClearText();
    EXPECT_EQ(SurfacePixel(0, 0), kEditorCaret); // empty text: at the start
    // The second tick switches the caret off again, so the timer toggles it.
    Sink().OnCaretTimer();
    EXPECT_NE(SurfacePixel(0, 0), kEditorCaret);
    // Inactive: no blinking.
    Sink().SetActive(false);
    Sink().OnCaretTimer();
    EXPECT_EQ(Model().IsCaretShown(), 0);
    EXPECT_NE(SurfacePixel(0, 0), kEditorCaret);
    // Becoming active does not show the caret by itself; as at the start, it takes a tick.
    Sink().SetActive(true);
    EXPECT_EQ(Model().IsCaretShown(), 0);
}

TEST_F(LineEditorTest, PositionsForTheInputMethodFollowTheCaret) {
    ASSERT_NE(ime.target, nullptr); // bound on activation
    editor->SetText(u"abcd");
    // The composition point is the caret's place in the drawing, 100 + 2 * 8 = 116, at the field's
    // top. The candidate point lies one text height lower, at 50 + 16 = 66.
    editor->SetCaret(2);
    // No mouse: drawing and window points are the same.
    EXPECT_EQ(ime.composition.x, 116);
    EXPECT_EQ(ime.composition.y, 50);
    EXPECT_EQ(ime.candidate.x, 116);
    EXPECT_EQ(ime.candidate.y, 66);
    const POINT moved{10, 20};
    editor->SetEditPosition(&moved);
    EXPECT_EQ(editor->GetX(), 10);
    // Positions now count from the new corner: 10 + 1 * 8 = 18.
    editor->SetCaret(1);
    EXPECT_EQ(ime.composition.x, 18);
    EXPECT_EQ(ime.composition.y, 20);
    RECT area{};
    // The input area must move along with the field, or clicks would be taken at the old place.
    // Its size is kept: 10 + 120 = 130 and 20 + 24 = 44.
    ASSERT_TRUE(Model().GetInputArea()->GetRect(&area));
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.top, 20);
    EXPECT_EQ(area.right, 130);
    EXPECT_EQ(area.bottom, 44);
}

TEST_F(LineEditorTest, ClickPutsTheCaretIntoTheCellUnderIt) {
    editor->SetText(u"abcdef");
    // Less the field's left edge of 100, the points are 3, 0, 11, 12, 20, 40 and 119. Offsets 12
    // and 20 lie midway between two cell edges and go to the left one, giving 1 and 2. Offset 119
    // is far behind the last glyph and gives the end of the text, 6.
    const struct {
        std::int32_t x;
        std::uint32_t caret;
    } clicks[] = {{103, 0}, {100, 0}, {111, 1}, {112, 1}, {120, 2}, {140, 5}, {219, 6}};
    for (const auto& c : clicks) {
        Click(c.x, 60);
        EXPECT_EQ(editor->GetCaret(), c.caret) << c.x;
    }
    // Text size below 2: no cell width, the caret stays.
    editor->SetCaret(3);
    editor->GetTextImage()->SetTextSize(1, 0);
    Click(150, 60);
    EXPECT_EQ(editor->GetCaret(), 3u);
}

TEST_F(LineEditorTest, InputFromAnotherThreadArrivesThroughProcessInput) {
    ASSERT_NE(ime.target, nullptr);
    ASSERT_NE(ime.target, &Sink()); // the window never holds the model's sink
    log.clear();
    // Fetched before the thread starts, so the other thread touches nothing but this sink.
    ITextInputSink* queue = ime.target;
    std::thread ui([queue] {
        queue->OnChar(u'a');
        queue->OnString(u"bcd");
        queue->OnLeft();
        queue->OnBackspace();
        queue->OnCaretTimer();
        queue->OnReturn();
    });
    // The thread has finished before the state is read. The empty text and log that follow
    // therefore mean that its calls were stored, not that they were late.
    ui.join();
    EXPECT_EQ(State(), "|0");
    EXPECT_TRUE(log.empty());
    // Replays the stored calls in their order on this thread: "a", "abcd" with caret 4, left to 3,
    // backspace removes c and leaves caret 2, a tick that shows the caret, then return.
    areas.ProcessInput();
    EXPECT_EQ(State(), "abd|2");
    EXPECT_EQ(log, (std::vector<std::string>{"inserted a", "inserted abcd", "deleted abd", "return abd"}));
    EXPECT_EQ(Model().IsCaretShown(), 1);
}

TEST_F(LineEditorTest, FieldDrawsItsSurfaceAndRepaintsAfterEdits) {
    editor->SetText(u"ab");
    // Drawing clears the dirty state, so what is reported below comes from the edit that follows.
    objects.Draw(*target.Get());
    EXPECT_EQ(editor->IsDirty(), 0u);
    Sink().OnChar(u'c');
    CUpdateRectSet set;
    EXPECT_NE(objects.ReportDirtyRects(set), 0u);
    RECT bounds{};
    set.GetBounds(&bounds);
    // The reported area spans the whole width of the field, not just the cell of the new glyph.
    EXPECT_EQ(bounds.left, 100);
    EXPECT_EQ(bounds.right, 220);
    Sink().OnCaretTimer();
    // Wipes the earlier drawing, so the pixels checked next come from this Draw alone.
    target->FillRect(kEditorBackground, nullptr);
    objects.Draw(*target.Get());
    // The caret stands behind three glyphs: 100 + 3 * 8 = 124. Column 99 is just outside the field
    // and must keep the ground.
    EXPECT_EQ(target->GetPixelColor(124, 50), kEditorCaret);
    EXPECT_EQ(target->GetPixelColor(99, 50), kEditorBackground);

    // No area: no surface, nothing drawn; the input area still takes it.
    const RECT flat{30, 30, 30, 60};
    editor->SetEditRect(&flat);
    EXPECT_FALSE(Model().HasSurface());
    // Editing goes on without a surface; losing it affects drawing, not the text or the caret.
    Sink().OnChar(u'd');
    EXPECT_EQ(State(), "abcd|4");
    target->FillRect(kEditorBackground, nullptr);
    objects.Draw(*target.Get());
    EXPECT_EQ(target->GetPixelColor(124, 50), kEditorBackground);
    RECT area{};
    ASSERT_TRUE(Model().GetInputArea()->GetRect(&area));
    EXPECT_EQ(area.left, 30);
    EXPECT_EQ(area.right, 30);
    // Starting at -1 shows that GetSize really writes the zero width.
    std::int32_t w = -1, h = -1;
    ASSERT_TRUE(editor->GetSize(&w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 30);
}

TEST_F(LineEditorTest, DrawingPointsAreMappedToTheWindowByTheManager) {
    // Drawing (0,0)-(320,240) shown in a window client twice as large.
    CScaledMouse mouse;
    const RECT draw{0, 0, 320, 240};
    const RECT client{0, 0, 640, 480};
    ASSERT_TRUE(mouse.SetMapping(&draw, &client));
    // This test builds its own window, mouse and manager, because those of the fixture work
    // without a mapping.
    EditorImeDouble window;
    CInputAreaManager scaled(&window, &mouse);
    scaled.SetEnabled(true);
    // Declared after the manager, the mouse and the window, so it is destroyed before them.
    CLineEditor field(&scaled);
    field.GetTextImage()->SetFaceName(u"Grid");
    field.GetTextImage()->SetTextSize(16, 0);
    const RECT rect{100, 50, 220, 74};
    field.SetEditRect(&rect);
    field.SetText(u"abcdef");
    // Drawing point (100 + 16, 50) doubles to (232, 100). The candidate point, 16 lower at 66,
    // doubles to 132.
    field.SetCaret(2);
    EXPECT_EQ(window.composition.x, 232);
    EXPECT_EQ(window.composition.y, 100);
    EXPECT_EQ(window.candidate.y, 132);
    // A release at window (240, 120) is drawing (120, 60): cell 2.
    const pw::LPARAM at = pw::MAKELPARAM(240, 120);
    // Moves the caret away first, so that finding it at 2 proves the click did it. The click's
    // offset in the field is 240 / 2 - 100 = 20.
    field.SetCaret(0);
    scaled.HandleMessage(nullptr, pw::WM_LBUTTONDOWN, pw::MK_LBUTTON, at);
    scaled.HandleMessage(nullptr, pw::WM_LBUTTONUP, 0, at);
    scaled.ProcessInput();
    EXPECT_EQ(field.GetCaret(), 2u);
}

TEST_F(LineEditorTest, TextImageAnswersGlyphPositionsAndRenderFlags) {
    CTextImage* text = editor->GetTextImage();
    EXPECT_EQ(text->GetDrawFlags() & (TextDrawFlags::Smooth | TextDrawFlags::Shadow), 0u);
    editor->SetText(u"abc");
    // An index equal to the number of glyphs is valid and gives the end of the line, 3 * 8 = 24,
    // where a caret after the last glyph stands. One further, or a line that does not exist, gives
    // -1.
    const struct {
        std::uint32_t line, index;
        std::int32_t x;
    } cases[] = {{0, 0, 0}, {0, 1, 8}, {0, 3, 24}, {0, 4, -1}, {1, 0, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(text->GetGlyphX(c.line, c.index), c.x) << c.line << " " << c.index;
    text->SetDrawFlags(TextDrawFlags::Outline);
    // Any nonzero value would not be covered by 1 alone, so 7 is used as well. The call changes
    // just the Smooth and Shadow bits; Outline, set before, must survive both this call and the
    // one that switches them off.
    text->SetRenderFlags(1, 7);
    EXPECT_EQ(text->GetDrawFlags(), TextDrawFlags::Outline | TextDrawFlags::Smooth | TextDrawFlags::Shadow);
    text->SetRenderFlags(0, 0);
    EXPECT_EQ(text->GetDrawFlags(), TextDrawFlags::Outline);
}

TEST_F(LineEditorTest, AnswersItsInterfaces) {
    void* out = nullptr;
    EXPECT_EQ(editor->QueryInterface(13, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(editor));
    EXPECT_EQ(editor->QueryInterface(3, &out), S_OK);
    // The inner cast matters: a base part may lie at another address than the whole object, and
    // void pointers compare by address alone.
    EXPECT_EQ(out, static_cast<void*>(static_cast<CDrawStatus2D*>(editor)));
    EXPECT_EQ(editor->QueryInterface(7, &out), E_NOINTERFACE);
    // A null output pointer is refused even for an identifier that is otherwise answered.
    EXPECT_EQ(editor->QueryInterface(13, nullptr), E_POINTER);
    // The maximum a field has when nobody sets one; the fixture does not.
    EXPECT_EQ(Model().GetMaxLength(), 32u);
}

TEST_F(LineEditorTest, TheMaximumLengthDoesNotCutACharacterInTwo) {
    // A character outside the basic plane is two units: it goes in whole or
    // not at all.
    const struct {
        std::uint32_t maximum;
        const char16_t* typed;
        std::u16string text;
        std::uint32_t caret;
    } cases[] = {
        {3, u"\U0001F600", u"ab", 2},
        {4, u"\U0001F600", u"ab\U0001F600", 4},
        {5, u"x\U0001F600\U0001F600", u"abx\U0001F600", 5},
        {4, u"x\U0001F600", u"abx", 3},
    };
    for (const auto& c : cases) {
        editor->SetMaxLength(c.maximum);
        editor->SetText(u"ab");
        editor->InsertText(c.typed);
        EXPECT_EQ(std::u16string(editor->GetText()), c.text) << c.maximum;
        EXPECT_EQ(editor->GetCaret(), c.caret) << c.maximum;
    }
}

TEST_F(LineEditorTest, KeysStepOverACharacterOfTwoUnitsWhole) {
    const std::u16string face = u"\U0001F600";
    // Four units: a, the two halves, b. The caret goes from 4 to 3 and then, across both halves,
    // to 1.
    Sink().OnString(u"a\U0001F600b");
    Sink().OnLeft();
    Sink().OnLeft();
    EXPECT_EQ(editor->GetCaret(), 1u) << "the left arrow goes before the whole character";
    Sink().OnRight();
    EXPECT_EQ(editor->GetCaret(), 3u) << "the right arrow goes after it";
    // From caret 3 both halves go in one step, so the caret drops by two.
    Sink().OnBackspace();
    EXPECT_EQ(std::u16string(editor->GetText()), u"ab");
    EXPECT_EQ(editor->GetCaret(), 1u);
    Sink().OnString(face.c_str());
    Sink().OnLeft();
    Sink().OnDelete();
    EXPECT_EQ(std::u16string(editor->GetText()), u"ab");
    EXPECT_EQ(editor->GetCaret(), 1u);
    // The edit commands still count units.
    editor->SetText(u"a\U0001F600");
    // Removes just the second half; the first, 0xD83D, stays behind alone. Callers of EraseText
    // must count both units themselves to remove such a character.
    editor->EraseText(-1);
    EXPECT_EQ(std::u16string(editor->GetText()), u"a\xD83D");
}
TEST_F(LineEditorTest, TheCaretStandsAfterACharacterOfTwoUnits) {
    // Narrow "a" is 8 wide, the wide character 16: the caret after both at 24.
    editor->SetText(u"a\U0001F600");
    // The caret counts units, not characters: one for a and two for the wide character.
    EXPECT_EQ(editor->GetCaret(), 3u);
    EXPECT_EQ(ime.composition.x, 124);
    editor->SetText(u"\U0001F600ab");
    // Caret 3 lies after two units of 16 pixels together and one of 8, so again 100 + 24 = 124.
    editor->SetCaret(3);
    EXPECT_EQ(ime.composition.x, 124) << "after the wide character and a";
}

TEST_F(LineEditorTest, AClickPutsTheCaretAtTheNearestCharacterEdge) {
    editor->SetText(u"abcdef");
    Click(119, 60);
    EXPECT_EQ(editor->GetCaret(), 2u) << "just right of the edge between b and c";
    // Wide characters, 16 each.
    editor->SetText(u"\u3042\u3044\u3046");
    // The edges lie at offsets 0, 16, 32 and 48. Offset 7 is nearer to 0 and 9 nearer to 16, so
    // the caret changes at the middle of a character. Offset 41 is past the middle of the last one
    // and gives 3.
    const struct {
        std::int32_t x;
        std::uint32_t caret;
    } clicks[] = {{107, 0}, {109, 1}, {120, 1}, {130, 2}, {141, 3}};
    for (const auto& c : clicks) {
        Click(c.x, 60);
        EXPECT_EQ(editor->GetCaret(), c.caret) << c.x;
    }
    // A character of two units is passed whole.
    editor->SetText(u"a\U0001F600b");
    Click(115, 60);
    EXPECT_EQ(editor->GetCaret(), 1u);
    Click(122, 60);
    EXPECT_EQ(editor->GetCaret(), 3u);
}

} // namespace
