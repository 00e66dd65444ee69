// CTextButton: windows and colours per state, text placement and cropping,
// size rules and the face's text size.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/errors/exception.h"
#include "gui/button/text_button.h"
#include "platform/font/scripted_face.h"
#include "tests/gui/gui_test_input.h"
#include "tests/gui/text/grid_face.h"

namespace {

// Each state's window has its own colour, so one pixel tells which window was drawn, and kBlank
// that none was.
constexpr std::uint32_t kWindowOff = 0xFF400000;
constexpr std::uint32_t kWindowPush = 0xFF004000;
constexpr std::uint32_t kWindowFocus = 0xFF000040;
constexpr std::uint32_t kBlank = 0xFF000000;

// A text image that reports the size of a rendered line: the layout is
// checked on the text point and the source rectangle.
class CSizedTextImage : public CTextImage {
public:
    // The size is fixed whatever the text or font, so the expected positions can be worked out by
    // hand. Either pointer may be null.
    std::int32_t GetSize(std::uint32_t* width, std::uint32_t* height) override {
        if (width != nullptr)
            *width = 12;
        if (height != nullptr)
            *height = 4;
        return 1;
    }
};

class TextButtonTest : public ::testing::Test {
protected:
    TextButtonTest() {
        InitImageLibrary();
        defaultText.Attach(new CTextImage());
        // The two gradient ends differ, and so do the two sizes, so a test can tell which value a
        // face took over.
        defaultText->SetTextGradient(0xFF111111, 0xFF222222);
        defaultText->SetTextSize(20, 10);
        target = MakeGuiTestImage(40, 30, 0, kBlank);
    }

    // sized: the face's text image reports a 12 x 4 line.
    std::unique_ptr<CTextButton> Make(bool sized = true) {
        auto button = std::make_unique<CTextButton>(&input.mouse, defaultText, nullptr, 0);
        if (sized) {
            // The replacement image starts without the settings the face's own image got from
            // defaultText, so they are copied again before it goes in.
            auto* text = new CSizedTextImage();
            text->CopyFontSettings(defaultText.GetPointer());
            button->GetFace()->textImage.Attach(text);
        }
        return button;
    }
    // The push window is present in each call. With focus false the focused button falls back to
    // the push window; with off false the unfocused button has no window.
    void Windows(CTextButton& button, bool off, bool focus) {
        button.GetFace()->SetWindowSurfaces(off ? MakeGuiTestImage(20, 10, 0, kWindowOff) : interface_ptr<CImage>{},
                                            MakeGuiTestImage(20, 10, 0, kWindowPush),
                                            focus ? MakeGuiTestImage(20, 10, 0, kWindowFocus)
                                                  : interface_ptr<CImage>{});
    }
    std::uint32_t Drawn(CTextButton& button, std::int32_t x, std::int32_t y) {
        // The target is cleared before each draw, so a window left from an earlier state cannot
        // pass for the current one.
        target->FillRect(kBlank, nullptr);
        button.Draw(*target.Get());
        return target->GetPixelColor(x, y);
    }

    GuiTestInput input;
    // The button copies these settings when it is made, so a test that changes the font here must
    // do so before it calls Make.
    interface_ptr<CTextImage> defaultText;
    interface_ptr<CImage> target;
};

TEST_F(TextButtonTest, FaceTakesTheDefaults) {
    auto button = Make(false);
    CTextButtonFace* face = button->GetFace();
    // One colour from the normal pair and one from the select pair: both pairs start from the
    // default text's gradient.
    EXPECT_EQ(face->normalTop, 0xFF111111u);
    EXPECT_EQ(face->selectBottom, 0xFF222222u);
    // Anchors count through a 3 x 3 grid row by row, so 4 is the middle column of the middle row.
    EXPECT_EQ(face->anchor, 4);
    std::int32_t size = 0, kana = 0;
    face->textImage->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 20) << "font settings copied";
    face->SetTextSize(-1, 6);
    face->textImage->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 20) << "a negative text size changes only the kana size";
    EXPECT_EQ(kana, 6);
    void* out = nullptr;
    EXPECT_EQ(button->QueryInterface(InterfaceId::TextButton, &out), S_OK);
    EXPECT_EQ(button->QueryInterface(InterfaceId::Button, &out), S_OK);
    EXPECT_EQ(button->QueryInterface(InterfaceId::FocusItem, &out), S_OK);
    // A caller will cast the untyped pointer straight to CFocusItem, so it must hold the address
    // of that base part, which need not be the address of the button.
    EXPECT_EQ(out, static_cast<CFocusItem*>(button.get()));
    EXPECT_EQ(button->QueryInterface(InterfaceId::PushButton, &out), E_NOINTERFACE);
}

TEST_F(TextButtonTest, EmptyTextRectangleShowsNoText) {
    auto button = Make();
    const SIZE size{20, 10};
    button->SetSize(&size);
    // The face's text rectangle has not been set, so nothing of the 12 x 4 line fits and the
    // source rectangle is empty.
    button->Draw(*target.Get());
    const RECT& source = button->GetTextSourceRect();
    EXPECT_EQ(source.right - source.left, 0);
    EXPECT_EQ(source.bottom - source.top, 0);
}

TEST_F(TextButtonTest, SizeRules) {
    auto button = Make();
    button->ModifyText();
    EXPECT_FALSE(button->GetSize(nullptr, nullptr)) << "no size and no push window";
    Windows(*button, false, false);
    // ModifyText gives a button without a size that of its push window, here 20 x 10. Once it has
    // a size, a 30 x 12 push window no longer changes it; only SetSize does.
    button->ModifyText();
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(button->GetSize(&w, &h));
    EXPECT_EQ(w, 20);
    button->GetFace()->SetWindowSurfaces({}, MakeGuiTestImage(30, 12, 0, kWindowPush), {});
    button->ModifyText();
    button->GetSize(&w, &h);
    EXPECT_EQ(w, 20) << "a button with a size keeps it";
    // Drawing clears the dirty flag, so the check below sees only what SetSize does to it.
    button->Draw(*target.Get());
    const SIZE bigger{30, 12};
    button->SetSize(&bigger);
    EXPECT_EQ(button->IsDirty(), 0u) << "SetSize does not mark dirty";
    button->GetSize(&w, &h);
    EXPECT_EQ(h, 12);
}

TEST_F(TextButtonTest, WindowsAndColoursPerState) {
    auto button = Make();
    Windows(*button, false, false); // push only: focus is push, off is empty
    button->ModifyText();
    button->GetFace()->textRect = RECT{0, 0, 20, 10};
    // The select colours start equal to the normal ones. Without this change a switch between the
    // pairs could not be seen.
    button->GetFace()->selectTop = 0xFF5555AA;
    // The text covers x 4 to 15 and y 3 to 6, so pixel (1, 1) shows the window or the background
    // and never the text.
    EXPECT_EQ(Drawn(*button, 1, 1), kBlank) << "unfocused: only the text";
    // The spare space is halved: (20 - 12) / 2 = 4 across and (10 - 4) / 2 = 3 down.
    EXPECT_EQ(button->GetTextPoint().x, 4) << "12 x 4 centred in 20 x 10";
    EXPECT_EQ(button->GetTextPoint().y, 3);
    EXPECT_EQ(button->GetFace()->textImage->GetTextColor(), 0xFF111111u);

    button->SetFocus(1);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowPush);
    EXPECT_EQ(button->GetFace()->textImage->GetTextColor(), 0xFF5555AAu) << "select colours";

    // Checked shows the push window and the select colours, focus or not.
    Windows(*button, true, true);
    button->SetFocus(0);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowOff);
    button->SetCheck(1);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowPush);
    EXPECT_EQ(button->GetFace()->textImage->GetTextColor(), 0xFF5555AAu);
    button->SetFocus(1);
    // This order is the reverse of CPushButton's, where the focus surface wins over the check
    // surface.
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowPush) << "the check wins over the focus";
    button->SetCheck(0);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowFocus);

    // Held over the focused button: the push window.
    input.Move(5, 5);
    // The button still has the focus from SetFocus and lies at the origin, so (5, 5) is inside it.
    // The held look needs both.
    input.LeftDown();
    input.Frame();
    button->Update(0);
    EXPECT_EQ(button->IsDirty(), 1u);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowPush);
    input.LeftUp();
    input.Frame();

    // The button was focused until now. Inactive, it shows the off window and the normal colours
    // all the same.
    button->SetActive(0);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowOff);
    EXPECT_EQ(button->GetFace()->textImage->GetTextColor(), 0xFF111111u) << "inactive: normal colours";
}

TEST_F(TextButtonTest, TheFaceTextIsRenderedInTheTextColours) {
    // The face is registered for the whole process, so it is cleared at the end. Only EXPECT
    // checks come between, and a failed one still lets the test reach the clearing.
    platform::gdi::RegisterScriptedFace(u"Grid", GridTextFace());
    defaultText->SetFaceName(u"Grid");
    defaultText->SetTextSize(8, 8);
    // The plain text image is needed here, because the sized one reports 12 x 4 whether or not
    // anything was rendered.
    auto button = Make(false);
    Windows(*button, false, false);
    button->GetFace()->textImage->SetText(u"\u3042");
    // Both gradient ends are the same red, so fully inked pixels have that exact colour on
    // whichever row they lie.
    button->GetFace()->normalTop = 0xFFFF0000;
    button->GetFace()->normalBottom = 0xFFFF0000;
    button->ModifyText();
    button->GetFace()->textRect = RECT{0, 0, 20, 10};
    target->FillRect(kBlank, nullptr);
    button->Draw(*target.Get());
    const RECT& source = button->GetTextSourceRect();
    EXPECT_GT(source.right - source.left, 0) << "the text image was rendered before it was measured";
    std::uint32_t red = 0;
    // The button is unfocused and has no off window, so the background stays blank and red can
    // come only from the text. The mask leaves the alpha byte out of the comparison.
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 20; ++x)
            red += (target->GetPixelColor(x, y) & 0x00FFFFFF) == 0x00FF0000 ? 1 : 0;
    EXPECT_GT(red, 0u) << "the glyph's ink is drawn in the normal colours";
    platform::gdi::ClearScriptedFaces();
}

TEST_F(TextButtonTest, CroppedByTheAnchorsColumn) {
    struct Case {
        std::int32_t anchor;
        std::int32_t sourceLeft; // of the 12 columns, 4 fit
        std::int32_t y;          // the row anchor within 6 rows
    };
    // The column is anchor % 3 and the row anchor / 3. Across, 8 of the 12 columns are cut: all on
    // the right for column 0, 4 on each side for column 1, all on the left for column 2. Down, 2
    // of the 6 rows are spare, so y is 2, 3 or 4 for rows 0, 1 and 2. Anchor 5, for example, is
    // column 2 of row 1: source left 8, y 3.
    for (const Case& c : {Case{0, 0, 2}, Case{1, 4, 2}, Case{2, 8, 2}, Case{5, 8, 3}, Case{8, 8, 4}}) {
        SCOPED_TRACE(c.anchor);
        auto button = Make();
        Windows(*button, false, false);
        button->ModifyText();
        button->GetFace()->textRect = RECT{2, 2, 6, 8};
        button->GetFace()->anchor = c.anchor;
        button->Draw(*target.Get());
        const RECT& source = button->GetTextSourceRect();
        EXPECT_EQ(source.left, c.sourceLeft);
        EXPECT_EQ(source.right, c.sourceLeft + 4);
        EXPECT_EQ(source.bottom - source.top, 4);
        // The cropped line fills the rectangle's width, so it begins at the left edge for each of
        // these anchors.
        EXPECT_EQ(button->GetTextPoint().x, 2);
        EXPECT_EQ(button->GetTextPoint().y, c.y);
    }
}

TEST_F(TextButtonTest, FaceWithoutATextImage) {
    auto button = Make();
    Windows(*button, true, false);
    button->ModifyText();
    // The face's pointer is now empty. SetTextSize goes through it and throws, while drawing must
    // get by without a text image and still show the window.
    button->GetFace()->textImage.Release();
    EXPECT_THROW(button->GetFace()->SetTextSize(10, 5), interface_ptr_exception);
    EXPECT_EQ(Drawn(*button, 1, 1), kWindowOff) << "the window only";
}

TEST_F(TextButtonTest, HoverAndPush) {
    auto button = Make();
    Windows(*button, true, true);
    // This gives the button its 20 x 10 size. At (10, 10) it then covers x 10 to 29 and y 10 to
    // 19, the area the moves below enter and leave.
    button->ModifyText();
    button->SetPosition(10, 10);
    int pushes = 0, ons = 0, offs = 0;
    button->SetPushAction(MakeGuiTestCounter(&pushes));
    button->SetStepActions(MakeGuiTestCounter(&ons), MakeGuiTestCounter(&offs));
    input.Move(12, 12);
    input.Frame();
    button->Update(0);
    EXPECT_EQ(button->IsFocused(), 1u);
    EXPECT_EQ(ons, 1);
    // Drawing clears the dirty flag set when the focus came, so the next check sees only the
    // effect of the second move.
    button->Draw(*target.Get());
    input.Move(13, 13);
    input.Frame();
    button->Update(0);
    EXPECT_EQ(button->IsDirty(), 0u) << "a move over the focused button does not dirty it";
    input.LeftDown();
    input.Frame();
    button->Update(0);
    input.LeftUp();
    input.Frame();
    button->Update(0);
    EXPECT_EQ(pushes, 1);
    // (0, 0) is outside the button, so the focus goes and the step-off action runs once.
    input.Move(0, 0);
    input.Frame();
    button->Update(0);
    EXPECT_EQ(offs, 1);
}

} // namespace
