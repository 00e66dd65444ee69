// The cursor on the headless mouse, window and device: the hide timer and
// the show messages it posts, the system cursor's show counter through every
// change of cursor kind, smooth moves, the last click, image cursors in the
// captured frame (cells, animation, hotspot), system and file cursors on the
// window, the queries and the gesture operations.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "cursor_file_writer.h"
#include "graphics/resources/texture.h"
#include "image/effects/effect_callback.h"
#include "input/gesture/mouse_gesture.h"
#include "platform/os/file.h"
#include "tests/common/temp_dir.h"
#include "tests/gui/cursor/cursor_test_support.h"

namespace {

using cursortest::Now;
using namespace platform::window;

// The four cells of the 128 x 32 test image: each its own colour, with a
// marker at its top-left pixel.
constexpr std::uint32_t kCursorCellColours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
// White differs from every cell colour, so a single pixel tells where a cell's corner landed.
constexpr std::uint32_t kCursorMarker = 0xFFFFFFFFu;

// The column picks the cell, so x must stay below 128. Column 70 is in cell 2, blue; (64, 0) is
// that cell's marker. An image of 32 columns or fewer is all cell 0.
std::uint32_t CursorStripColour(std::uint32_t x, std::uint32_t y) {
    if (x % 32 == 0 && y == 0)
        return kCursorMarker;
    return kCursorCellColours[x / 32];
}

class CursorBehaviourTest : public cursortest::CursorTest {
protected:
    // Show messages posted since the last look.
    std::vector<LPARAM> TakeShows() {
        // Copied and then cleared, so each look starts empty. Only delivered messages are here;
        // one still in the queue needs a Pump first.
        std::vector<LPARAM> shows = m_shows;
        m_shows.clear();
        return shows;
    }
    // The default hotspot is the centre of the 32 x 32 cell. A failed assertion in here leaves
    // only this helper, and the calling test carries on.
    void UseStripImage(POINT hotspot = {16, 16}, std::uint32_t period = 100) {
        const SIZE cell{32, 32};
        ASSERT_EQ(
            m_cursor->SetImageCursor(cursortest::MakeCursorImage(128, 32, CursorStripColour), &hotspot, &cell, period),
            1u);
        ASSERT_EQ(m_cursor->GetImageMode(), 1u);
    }
};

TEST_F(CursorBehaviourTest, HidesAfterTheIdleTimeAndShowsOnActivity) {
    m_cursor->SetHideTime(10000);
    Frames(9, 1000); // 9 s idle
    // Now 9999 ms idle, one short of the limit. The single millisecond below makes it 10000, which
    // shows that the limit itself already hides.
    Now() += 999;
    Frame();
    EXPECT_TRUE(TakeShows().empty());
    EXPECT_EQ(m_cursor->IsVisible(), 1u);
    Now() += 1;
    Frame();
    EXPECT_EQ(m_cursor->IsVisible(), 0u);
    Frames(30, 1000); // hidden once, however long it stays idle
    Pump();
    EXPECT_EQ(TakeShows(), std::vector<LPARAM>{0});
    // The window's counter starts at 0 and shows the cursor while it is not negative. One hide
    // gives -1; a second one would give -2 and never be balanced by a single show.
    EXPECT_EQ(headless::CursorCounter(), -1);
    EXPECT_FALSE(headless::ShownCursor().visible);

    UserMove(20, 20);
    Frame();
    // Further frames after the move must not post the show again.
    Frames(3, 1000);
    Pump();
    EXPECT_EQ(TakeShows(), std::vector<LPARAM>{1});
    EXPECT_EQ(headless::CursorCounter(), 0);
    EXPECT_EQ(m_cursor->IsVisible(), 1u);

    // A move and a release each start the idle time again.
    Frames(5, 1000);
    UserMove(21, 20);
    Frame();
    // Had the move not counted, the idle time would pass 10 s within these frames. The click then
    // comes at 9 s, and the next 9 s stay visible only because it counted too; one more second
    // completes 10 s.
    Frames(9, 1000);
    UserButton(WM_LBUTTONDOWN, 21, 20);
    Frame();
    UserButton(WM_LBUTTONUP, 21, 20);
    Frame();
    Frames(9, 1000);
    EXPECT_EQ(m_cursor->IsVisible(), 1u);
    Frames(1, 1000);
    EXPECT_EQ(m_cursor->IsVisible(), 0u);
    Pump();
    EXPECT_EQ(TakeShows(), std::vector<LPARAM>{0});
}

TEST_F(CursorBehaviourTest, HideTimeZeroNeverHides) {
    m_cursor->SetHideTime(0);
    Frames(120, 1000);
    EXPECT_EQ(m_cursor->IsVisible(), 1u);
    // A limit that is already running, 4 s into 5 s, must be dropped by the zero as well, or the
    // next 60 s would hide the cursor.
    m_cursor->SetHideTime(5000);
    Frames(4, 1000);
    m_cursor->SetHideTime(0);
    Frames(60, 1000);
    Pump();
    EXPECT_TRUE(TakeShows().empty());
    EXPECT_EQ(m_cursor->IsVisible(), 1u);
}

TEST_F(CursorBehaviourTest, ShowMessagesFollowTheSystemCursorState) {
    // Each step, what it posts, and whether the system cursor is then on
    // screen; the window's counter must agree after every step.
    const SIZE cell{32, 32};
    const POINT hotspot{0, 0};
    auto strip = cursortest::MakeCursorImage(128, 32, CursorStripColour);
    // Narrower than the cell, so no cell can be cut from it.
    auto tiny = cursortest::MakeCursorImage(8, 8, CursorStripColour);
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<LPARAM> posts;
        bool systemShown;
    };
    // The steps run on one cursor and each builds on the state left by the one before, so their
    // order matters. A message is due only when the system cursor really appears or disappears: it
    // has to be shown, visible and the kind in use. That is why "show 1 while hidden" posts
    // nothing and "visible" after it posts 1. An image cursor takes the system cursor away even
    // when the image turns out unusable.
    const std::vector<Step> steps = {
        {"show 0", [&] { m_cursor->Show(false); }, {0}, false},
        {"show 0 again", [&] { m_cursor->Show(false); }, {}, false},
        {"hidden while not shown", [&] { m_cursor->SetVisible(0); }, {}, false},
        {"show 1 while hidden", [&] { m_cursor->Show(true); }, {}, false},
        {"visible", [&] { m_cursor->SetVisible(1); }, {1}, true},
        {"image cursor", [&] { m_cursor->SetImageCursor(strip, &hotspot, &cell, 100); }, {0}, false},
        {"another image cursor", [&] { m_cursor->SetImageCursor(strip, &hotspot, &cell, 50); }, {}, false},
        {"hide in image mode", [&] { m_cursor->SetVisible(0); }, {}, false},
        {"system cursor while hidden", [&] { m_cursor->ResetCursor(); }, {}, false},
        {"visible again", [&] { m_cursor->SetVisible(1); }, {1}, true},
        {"image smaller than a cell", [&] { m_cursor->SetImageCursor(tiny, &hotspot, &cell, 0); }, {0}, false},
        {"no image", [&] { m_cursor->SetImageCursor({}, &hotspot, &cell, 0); }, {}, false},
        {"show toggles without a system cursor",
         [&] {
             // Neither half may post, as an unusable image is in use and there is no system cursor
             // to switch.
             m_cursor->Show(false);
             m_cursor->Show(true);
         },
         {},
         false},
        {"arrow", [&] { m_cursor->ResetCursor(); }, {1}, true},
        {"arrow again", [&] { m_cursor->ResetCursor(); }, {}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        // The handler changes the counter on receiving the message, so the queue is emptied before
        // either check.
        Pump();
        EXPECT_EQ(TakeShows(), step.posts);
        // Exactly 0 or -1: a repeated show or hide would push the counter past these values even
        // if the cursor looked right.
        EXPECT_EQ(headless::CursorCounter(), step.systemShown ? 0 : -1);
    }
}

TEST_F(CursorBehaviourTest, MoveReachesTheTargetOnTheLastStep) {
    // 60 frames per second, 500 ms: 30 steps.
    UserMove(10, 100);
    // Delivers the starting point (10, 100), from which the expected path below is worked out.
    Frame();
    EXPECT_EQ(m_cursor->MoveTo(nullptr, 500), 0u);
    const POINT target{130, 4};
    EXPECT_EQ(m_cursor->MoveTo(&target, 500), 0u) << "moving is not allowed yet";
    m_cursor->EnableMove(true);
    ASSERT_EQ(m_cursor->MoveTo(&target, 500), 1u);
    for (int k = 1; k <= 30; ++k) {
        // A step belongs to a frame, not to elapsed time: 30 frames of 16 ms are only 480 ms, yet
        // the target is reached.
        Now() += 16;
        Frame(); // step k
        Pump();  // the pointer's move reaches the mouse
        m_mouse.Update();
        // The share of the way as a fraction of 65536, cut to a whole number. For k = 1, t is 2184
        // and x comes to 13.999, so 13 and not 14. For k = 15, t is 32768 and the point is (70,
        // 52). For k = 30, t is exactly 65536, so no rounding is left at the target.
        const std::int64_t t = std::int64_t{65536} * k / 30;
        const auto wantX = static_cast<std::int32_t>((10 * (65536 - t) + 130 * t) / 65536);
        const auto wantY = static_cast<std::int32_t>((100 * (65536 - t) + 4 * t) / 65536);
        POINT at{};
        m_cursor->GetPosition(&at);
        ASSERT_EQ(at.x, wantX) << "step " << k;
        ASSERT_EQ(at.y, wantY) << "step " << k;
    }
    POINT at{};
    m_cursor->GetPosition(&at);
    EXPECT_EQ(at.x, 130);
    EXPECT_EQ(at.y, 4);
    // Arriving does not end the move; the frame after the last step does.
    EXPECT_TRUE(m_cursor->IsMoving());
    Frame();
    EXPECT_FALSE(m_cursor->IsMoving());
}

TEST_F(CursorBehaviourTest, ShortMovesJumpAndUserInputEndsAMove) {
    m_cursor->EnableMove(true);
    // 10 ms at 60 frames per second is 0.6 frames: the pointer jumps.
    const POINT jump{70, 50};
    EXPECT_EQ(m_cursor->MoveTo(&jump, 10), 1u);
    // A jump starts no move, so this holds at once. The position needs the next frame, which
    // brings the pointer's message to the mouse.
    EXPECT_FALSE(m_cursor->IsMoving());
    Frame();
    POINT at{};
    m_cursor->GetPosition(&at);
    EXPECT_EQ(at.x, 70);
    EXPECT_EQ(at.y, 50);

    const POINT far{150, 110};
    struct Interruption {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Interruption> cases = {
        {"the player moves the mouse", [&] { UserMove(5, 5); }},
        {"a button is released",
         [&] {
             UserButton(WM_RBUTTONDOWN, at.x, at.y);
             Frame();
             UserButton(WM_RBUTTONUP, at.x, at.y);
         }},
        {"moving is switched off", [&] { m_cursor->EnableMove(false); }},
    };
    for (const Interruption& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round, since the last case switches moving off.
        m_cursor->EnableMove(true);
        UserMove(70, 50);
        Frame();
        // 1000 ms make 60 steps. The three frames below cover only a twentieth of the way, so the
        // move cannot have finished by itself when it is interrupted.
        ASSERT_EQ(m_cursor->MoveTo(&far, 1000), 1u);
        Frames(3, 16);
        ASSERT_TRUE(m_cursor->IsMoving());
        c.run();
        Frame();
        Frame();
        EXPECT_FALSE(m_cursor->IsMoving());
        m_cursor->GetPosition(&at);
        // The move was dropped where it stood, not completed by a jump to its target.
        EXPECT_NE(at.x, 150);
    }
}

TEST_F(CursorBehaviourTest, LastClickIsWhereAButtonWasReleased) {
    POINT click{};
    // Before any release the call still succeeds and reports (-1, -1).
    ASSERT_EQ(m_cursor->GetLastClickPosition(&click), 1u);
    EXPECT_EQ(click.x, -1);
    EXPECT_EQ(click.y, -1);
    EXPECT_EQ(m_cursor->GetLastClickPosition(nullptr), 0u);

    UserMove(50, 60);
    UserButton(WM_LBUTTONDOWN, 50, 60);
    // The press gets a frame of its own, so that the check below sees it without the release.
    Frame();
    m_cursor->GetLastClickPosition(&click);
    EXPECT_EQ(click.x, -1) << "a press is not a click";
    UserButton(WM_LBUTTONUP, 50, 60);
    Frame();
    m_cursor->GetLastClickPosition(&click);
    EXPECT_EQ(click.x, 50);
    EXPECT_EQ(click.y, 60);

    // The right button counts like the left, and the newer release replaces the older one.
    UserMove(7, 9);
    UserButton(WM_RBUTTONDOWN, 7, 9);
    Frame();
    UserButton(WM_RBUTTONUP, 7, 9);
    Frame();
    m_cursor->GetLastClickPosition(&click);
    EXPECT_EQ(click.x, 7);
    EXPECT_EQ(click.y, 9);
}

TEST_F(CursorBehaviourTest, AnimatedCellsCycleAtTheirPeriodWithTheHotspotOnThePointer) {
    UserMove(60, 50);
    Frame();
    UseStripImage();
    // Cell k for 100 ms each, then cell 0 again.
    const struct {
        std::uint64_t at;
        int cell;
    } times[] = {{0, 0}, {99, 0}, {100, 1}, {250, 2}, {399, 3}, {400, 0}, {1434, 2}};
    // The clock has not moved since the image was set, so this is also the moment its animation
    // began.
    const std::uint64_t start = Now();
    for (const auto& t : times) {
        SCOPED_TRACE(t.at);
        // The time is set outright, and the last entry leaps over more than two full rounds of 400
        // ms in a single frame. The cell must therefore follow from the elapsed time, not from
        // counting frames: 1434 / 100 is 14, and 14 modulo 4 is 2.
        Now() = start + t.at;
        Frame();
        const auto frame = Capture();
        EXPECT_EQ(m_lastDraw, 1u);
        EXPECT_EQ(m_cursor->GetFrameShown(), t.cell);
        const std::uint32_t colour = kCursorCellColours[t.cell] & 0xFFFFFFu;
        // The cell's centre on the pointer, its corner marker 16 up and left.
        EXPECT_TRUE(Shows(frame, 60, 50, colour));
        EXPECT_TRUE(Shows(frame, 44, 34, kCursorMarker & 0xFFFFFFu));
        EXPECT_TRUE(Shows(frame, 75, 65, colour));
        // With the pointer at (60, 50) the cell covers columns 44 to 75 and rows 34 to 65. These
        // four points lie just outside each edge.
        EXPECT_TRUE(Shows(frame, 43, 50, 0u));
        EXPECT_TRUE(Shows(frame, 76, 50, 0u));
        EXPECT_TRUE(Shows(frame, 60, 33, 0u));
        EXPECT_TRUE(Shows(frame, 60, 66, 0u));
    }
}

TEST_F(CursorBehaviourTest, OneCellIsShownWithoutAnimation) {
    UserMove(20, 20);
    Frame();
    const SIZE cell{32, 32};
    const POINT hotspot{0, 0};
    // A period is given although there is only one cell, so the steps of 150 ms below would each
    // turn the cell if one cell were animated.
    ASSERT_EQ(m_cursor->SetImageCursor(cursortest::MakeCursorImage(32, 32, CursorStripColour), &hotspot, &cell, 100),
              1u);
    EXPECT_EQ(m_cursor->GetImageMode(), 1u);
    EXPECT_EQ(m_cursor->GetFrameShown(), 0);
    for (int i = 0; i < 3; ++i) {
        Frames(1, 150);
        const auto frame = Capture();
        EXPECT_TRUE(Shows(frame, 20, 20, kCursorMarker & 0xFFFFFFu));
        EXPECT_TRUE(Shows(frame, 51, 51, kCursorCellColours[0] & 0xFFFFFFu));
        // The hotspot is the corner, so the cell covers columns 20 to 51 and column 52 is the
        // first one free.
        EXPECT_TRUE(Shows(frame, 52, 20, 0u));
    }
}

TEST_F(CursorBehaviourTest, TransparentPixelsOfTheCellLetTheSceneThrough) {
    UserMove(30, 30);
    Frame();
    const SIZE cell{4, 4};
    const POINT hotspot{0, 0};
    // The top row and left column are opaque green, the rest red with zero alpha. Red at (31, 31)
    // would mean the alpha was ignored; black means the cleared scene shows through.
    auto ring = cursortest::MakeCursorImage(
        4, 4, [](std::uint32_t x, std::uint32_t y) { return x == 0 || y == 0 ? 0xFF00FF00u : 0x00FF0000u; });
    ASSERT_EQ(m_cursor->SetImageCursor(ring, &hotspot, &cell, 0), 1u);
    const auto frame = Capture();
    EXPECT_TRUE(Shows(frame, 30, 30, 0x00FF00u));
    EXPECT_TRUE(Shows(frame, 33, 30, 0x00FF00u));
    EXPECT_TRUE(Shows(frame, 31, 31, 0u));
    EXPECT_TRUE(Shows(frame, 33, 33, 0u));
}

TEST_F(CursorBehaviourTest, NothingIsDrawnWithoutAUsableCursor) {
    const POINT hotspot{0, 0};
    const SIZE cell{32, 32};
    // A height but no width: an empty cell must be refused, not used to divide the image.
    const SIZE noArea{0, 32};
    const SIZE huge{8, 1 << 20};
    struct Case {
        const char* what;
        interface_ptr<CImage> image;
        const SIZE* cell;
    };
    const std::vector<Case> cases = {
        {"image smaller than a cell", cursortest::MakeCursorImage(31, 32, CursorStripColour), &cell},
        {"no image", {}, &cell},
        {"cell without area", cursortest::MakeCursorImage(64, 64, CursorStripColour), &noArea},
        {"no cell", cursortest::MakeCursorImage(64, 64, CursorStripColour), nullptr},
        // As wide as the cell, so it counts as usable; the texture cannot
        // be made.
        {"texture too large", cursortest::MakeCursorImage(8, 8, CursorStripColour), &huge},
    };
    UserMove(40, 40);
    Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Brings the system cursor back on screen, so that the counter of -1 at the end comes from
        // this case and not from the one before.
        m_cursor->ResetCursor();
        // Setting an unusable image still succeeds. Only the image mode of 0 and the missing
        // texture tell that there is nothing to draw.
        ASSERT_EQ(m_cursor->SetImageCursor(c.image, &hotspot, c.cell, 100), 1u);
        EXPECT_EQ(m_cursor->GetImageMode(), 0u);
        EXPECT_EQ(m_cursor->GetTexture(), nullptr);
        Frames(2, 100);
        EXPECT_TRUE(AllBackground(Capture()));
        Pump();
        EXPECT_EQ(headless::CursorCounter(), -1) << "the system cursor is hidden as well";
    }
}

TEST_F(CursorBehaviourTest, ImageCursorIsNotDrawnOutsideTheWindowOrWhileHidden) {
    UserMove(60, 50);
    Frame();
    UseStripImage();
    Frame();
    EXPECT_FALSE(AllBackground(Capture()));

    // The pointer is put left of the client area and the leave message posted with it, so the
    // position and the message tell the same story.
    headless::SetPointer(-5, 50, false);
    PostMessageW(Window(), WM_MOUSELEAVE, 0, 0);
    Frame();
    ASSERT_FALSE(m_mouse.IsInsideWindow());
    EXPECT_TRUE(AllBackground(Capture()));

    UserMove(60, 50);
    Frame();
    EXPECT_FALSE(AllBackground(Capture()));
    // No frame runs between this and the capture: the drawing itself asks whether the cursor is
    // shown.
    m_cursor->Show(false);
    EXPECT_TRUE(AllBackground(Capture()));
    EXPECT_EQ(m_lastDraw, 0u);
    m_cursor->Show(true);

    // The idle time hides the image cursor as well, with nothing posted.
    m_cursor->SetHideTime(1000);
    // 1200 ms idle against a limit of 1000, so the second frame hides it.
    Frames(2, 600);
    EXPECT_EQ(m_cursor->IsVisible(), 0u);
    EXPECT_TRUE(AllBackground(Capture()));
    UserMove(61, 50);
    Frame();
    EXPECT_FALSE(AllBackground(Capture()));
    Pump();
    EXPECT_EQ(TakeShows(), std::vector<LPARAM>{0}) << "only the hide of the system cursor when the image came";

    // Back to the system cursor: the image is no longer drawn.
    m_cursor->ResetCursor();
    EXPECT_EQ(m_cursor->GetTexture(), nullptr);
    EXPECT_TRUE(AllBackground(Capture()));
}

TEST_F(CursorBehaviourTest, SystemAndFileCursorsReachTheWindow) {
    // The shape is set on the window at once, so no pump is needed before looking.
    m_cursor->ResetCursor();
    auto shown = headless::ShownCursor();
    ASSERT_NE(shown.shape, nullptr);
    EXPECT_EQ(shown.shape->systemId, IDC_ARROW);

    // A two-frame animated cursor from the writer, held with its close
    // function the way the script commands load file cursors.
    fixtures::CursorEntry entry;
    entry.width = 16;
    entry.height = 16;
    entry.hotspotX = 3;
    entry.hotspotY = 5;
    // 256 pixels for 16 x 16. The entry is used again for the second frame, so both frames share
    // the size and hotspot and differ only in colour.
    entry.pixels.assign(256, 0xFF112233u);
    const auto first = fixtures::WriteCursorFile({entry});
    entry.pixels.assign(256, 0xFF445566u);
    const auto second = fixtures::WriteCursorFile({entry});
    fixtures::AniOptions options;
    // In sixtieths of a second: 100 ms and 200 ms. The whole cycle is 300 ms, so at 300 the first
    // frame is back.
    options.rates = {6, 12};
    const auto ani = fixtures::WriteAniFile({first, second}, options);
    const auto dir = testcommon::ProcessTempDir("cursor_tests_");
    // Writes the bytes to the test's folder and returns the path in the form LoadImageW takes
    // here. A file that cannot be opened fails the test but still yields the path.
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir / name;
        FILE* f = std::fopen(path.string().c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return platform::os::FromSystemPath(path.string());
    };
    const std::u16string aniPath = write("walk.ani", ani);
    auto damaged = ani;
    // Half of the file is cut off, while its beginning stays as it was.
    damaged.resize(damaged.size() / 2);
    const std::u16string damagedPath = write("damaged.ani", damaged);

    const auto load = [](const std::u16string& path) {
        // The handle carries its own way to be destroyed, so the cursor goes when the last copy of
        // the holder does, whoever has it.
        CursorHandle handle;
        handle.Reset(LoadImageW(0, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE),
                     [](HCURSOR c) { DestroyCursor(c); });
        return handle;
    };
    CursorHandle walk = load(aniPath);
    ASSERT_FALSE(walk.IsEmpty());
    // Kept to compare identity: the window must show this very shape, not an equal one.
    const CursorShape* walkShape = GetCursorShape(walk.Get());
    ASSERT_EQ(m_cursor->SetSystemCursor(walk), 1u);
    shown = headless::ShownCursor();
    ASSERT_EQ(shown.shape.get(), walkShape);
    ASSERT_EQ(shown.shape->frames.size(), 2u);
    EXPECT_EQ(shown.shape->frames[0].hotspotX, 3);
    EXPECT_EQ(shown.shape->frames[0].hotspotY, 5);
    EXPECT_EQ(headless::ShownCursorFrame(0), 0u);
    EXPECT_EQ(headless::ShownCursorFrame(100), 1u); // 6/60 s for the first frame
    EXPECT_EQ(headless::ShownCursorFrame(299), 1u); // then 12/60 s
    EXPECT_EQ(headless::ShownCursorFrame(300), 0u);
    EXPECT_EQ(walk.GetUseCount(), 2u) << "the cursor keeps a copy";

    // A damaged file loads nothing; an empty holder shows no cursor and the
    // cursor keeps the one it held.
    CursorHandle broken = load(damagedPath);
    EXPECT_TRUE(broken.IsEmpty());
    m_cursor->SetSystemCursor(broken);
    EXPECT_EQ(headless::ShownCursor().shape, nullptr);
    EXPECT_EQ(m_cursor->GetSystemCursor().Get(), walk.Get());

    // Replacing it lets the file cursor go once nobody else holds it.
    const HCURSOR walkHandle = walk.Get();
    walk.Release();
    // The test's holder is gone, so only the cursor's copy keeps it alive here.
    ASSERT_NE(GetCursorShape(walkHandle), nullptr);
    m_cursor->ResetCursor();
    EXPECT_EQ(GetCursorShape(walkHandle), nullptr);
    EXPECT_EQ(headless::ShownCursor().shape->systemId, IDC_ARROW);
    Pump();
    EXPECT_EQ(headless::CursorCounter(), 0);
}

// A valid action to register, as AddGesture refuses an empty one.
class CursorCountingAction : public IEffectCallback {
public:
    void Invoke() override { ++calls; }
    int calls = 0;
};

TEST_F(CursorBehaviourTest, QueriesAnswerTheCursorItsPartsAndTheRecogniser) {
    void* out = nullptr;
    EXPECT_EQ(m_cursor->QueryInterface(InterfaceId::Cursor, nullptr), E_POINTER);
    ASSERT_EQ(m_cursor->QueryInterface(InterfaceId::Cursor, &out), S_OK);
    // The pointers are compared as addresses, so each answer must be the exact part asked for. A
    // base within the cursor can have an address of its own, hence the cast to IDrawable further
    // down.
    EXPECT_EQ(out, m_cursor.get());
    ASSERT_EQ(m_cursor->QueryInterface(InterfaceId::MouseGesture, &out), S_OK);
    EXPECT_EQ(out, m_cursor->GetGesture());
    for (const std::uint32_t id : {InterfaceId::Drawable3D, InterfaceId::Any}) {
        // Cleared in each round, so that a pointer from the round before cannot pass for an
        // answer.
        out = nullptr;
        ASSERT_EQ(m_cursor->QueryInterface(id, &out), S_OK);
        EXPECT_EQ(out, static_cast<IDrawable*>(m_cursor.get()));
    }
    // An id the cursor does not answer must leave the result null along with the error.
    for (const std::uint32_t id : {0u, InterfaceId::Drawable2D, InterfaceId::GuiObject, 27u, 0x4010000u}) {
        out = nullptr;
        EXPECT_EQ(m_cursor->QueryInterface(id, &out), E_NOINTERFACE) << id;
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(CursorBehaviourTest, GestureOperationsReachTheRecogniser) {
    CMouseGesture* gesture = m_cursor->GetGesture();
    ASSERT_NE(gesture, nullptr);
    EXPECT_FALSE(gesture->IsEnabled());

    m_cursor->SetGestureTrailPen(0x123456u, 3);
    ASSERT_FALSE(gesture->GetPen().IsEmpty());
    EXPECT_EQ(gesture->GetPen().Get()->colour, 0x123456u);
    EXPECT_EQ(gesture->GetPen().Get()->width, 3u);

    smart_ptr<IEffectCallback> action(new CursorCountingAction);
    // The digits run as on a numeric keypad: 8, 5, 2 goes down, and 6, 5, 4 goes left. A comma
    // separates strokes, so gesture 2 is left and then right.
    EXPECT_EQ(m_cursor->AddGesture(1, u"852", action), 1u);
    EXPECT_EQ(m_cursor->AddGesture(2, u"654,456", action), 1u);
    EXPECT_EQ(m_cursor->AddGesture(3, u"85x", action), 0u) << "does not parse";
    EXPECT_EQ(m_cursor->AddGesture(4, u"", action), 0u);
    EXPECT_EQ(m_cursor->AddGesture(5, nullptr, action), 0u);
    EXPECT_EQ(m_cursor->AddGesture(6, u"258", {}), 0u) << "no action";

    // Match belongs to the recogniser and is reached through this cast.
    auto* recogniser = dynamic_cast<CMouseGestureRecognizer*>(gesture);
    ASSERT_NE(recogniser, nullptr);
    // Tries a single stroke and gives the number of the gesture found, or -1 for none.
    const auto matches = [&](std::uint32_t direction) {
        std::vector<RecognizedStroke> strokes{{direction, 1.0f, {0, 0}, {0, 0}}};
        const GestureDefinition* found = recogniser->Match(strokes);
        return found != nullptr ? static_cast<int>(found->identifier) : -1;
    };
    EXPECT_EQ(matches(GestureDirection::Down), 1);
    EXPECT_EQ(m_cursor->RemoveGesture(1), 1u);
    EXPECT_EQ(matches(GestureDirection::Down), -1);
    std::vector<RecognizedStroke> two{{GestureDirection::Left, 1.0f, {0, 0}, {0, 0}},
                                      {GestureDirection::Right, 1.0f, {0, 0}, {0, 0}}};
    // Gesture 2 is still there, so removing gesture 1 took only that one. It then serves to show
    // that clearing removes the rest.
    ASSERT_NE(recogniser->Match(two), nullptr);
    EXPECT_EQ(m_cursor->ClearGestures(), 1u);
    EXPECT_EQ(recogniser->Match(two), nullptr);
}

TEST_F(CursorBehaviourTest, PositionGoesThroughTheMouse) {
    const POINT to{33, 44};
    ASSERT_EQ(m_cursor->SetPosition(&to), 1u);
    EXPECT_EQ(m_cursor->SetPosition(nullptr), 0u);
    EXPECT_EQ(m_cursor->GetPosition(nullptr), 0u);
    // The position is read back from the mouse, which learns the new one only from the delivered
    // message and its own update.
    Pump();
    m_mouse.Update();
    POINT at{};
    ASSERT_EQ(m_cursor->GetPosition(&at), 1u);
    EXPECT_EQ(at.x, 33);
    EXPECT_EQ(at.y, 44);
    POINT screen{};
    ASSERT_TRUE(GetCursorPos(&screen));
    // The cursor works in client coordinates and the system pointer in screen coordinates, which
    // differ by the window's origin: (73, 74) here.
    EXPECT_EQ(screen.x, kWindowX + 33);
    EXPECT_EQ(screen.y, kWindowY + 44);
}

TEST(CursorWithoutHub, ShowChangesRaiseTheHubsError) {
    // Declared before the cursor, which keeps a pointer to it, and so destroyed after it.
    CScaledMouse mouse;
    CCursor cursor(60, &mouse);
    // Hiding the system cursor has to post a message, and the hub leads to the window. The state
    // is changed before the post fails, so the same call below finds nothing to do and the cursor
    // already counts as hidden.
    EXPECT_THROW(cursor.Show(false), smart_ptr_exception);
    // A change that posts nothing needs no hub.
    EXPECT_NO_THROW(cursor.Show(false));
    EXPECT_EQ(cursor.IsVisible(), 0u);
}

} // namespace

namespace {

// Checks the answer that lets a caller skip redrawing. PreparedChange asks without drawing, and
// Drawn makes the current look the one later answers are measured against.
class CursorStillFrameTest : public CursorBehaviourTest {
protected:
    // The prepare pass alone, then the cursor's answer.
    std::uint32_t PreparedChange() {
        CWorkerPool pass;
        SetDrawContext(pass, GetDeviceDrawContext(&Device()));
        // The prepare pass has to come before the question, since the answer is about the state it
        // prepared.
        m_cursor->DrawSecondPass(DrawTarget(pass));
        return m_cursor->IsFrameChanged();
    }
    void Drawn() {
        // The frame is really drawn before it is marked, in the order a caller would do it.
        Capture();
        m_cursor->MarkFrameDrawn();
    }
};

TEST_F(CursorStillFrameTest, AStillCursorTellsNoChangeAndEachChangeTellsOne) {
    UserMove(60, 50);
    Frame();
    UseStripImage();
    EXPECT_EQ(PreparedChange(), 1u) << "never drawn";
    Drawn();
    Frame();
    EXPECT_EQ(PreparedChange(), 0u);
    // 50 ms of the 100 ms period: time has passed, but cell 0 is still the one to show.
    Now() += 50;
    Frame();
    EXPECT_EQ(PreparedChange(), 0u) << "within the cell's period";

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run on one cursor in this order: "shown" undoes "hidden", and "back in the window"
    // undoes the leave. The clock stands at 50 ms when they begin, so the 100 ms of "next cell"
    // reach 150 ms and cell 1.
    const std::vector<Case> cases = {
        {"moved", [&] { UserMove(61, 50); }},
        {"next cell", [&] { Now() += 100; }},
        {"hidden", [&] { m_cursor->Show(false); }},
        {"shown", [&] { m_cursor->Show(true); }},
        {"left the window",
         [&] {
             headless::SetPointer(-5, 50, false);
             PostMessageW(Window(), WM_MOUSELEAVE, 0, 0);
         }},
        {"back in the window", [&] { UserMove(60, 50); }},
        {"new hotspot",
         [&] {
             // The pointer stays put and only the hotspot moves, from the centre to the corner,
             // which shifts the picture by 16 pixels each way.
             UseStripImage(POINT{0, 0}, 1000);
         }},
        {"system cursor", [&] { m_cursor->ResetCursor(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        Frame();
        EXPECT_EQ(PreparedChange(), 1u);
        Drawn();
        // A frame without any change after the drawing. It must not report the old change a second
        // time.
        Frame();
        EXPECT_EQ(PreparedChange(), 0u) << "drawn: still again";
    }
}

} // namespace

namespace {

TEST_F(CursorBehaviourTest, AMoveInAScaledWindowRunsToItsTarget) {
    // Drawing pixels are two thirds of a window pixel: the position the
    // mouse reports back is rounded apart from the one the move set.
    const RECT draw{0, 0, 240, 180};
    const RECT window{0, 0, 160, 120};
    ASSERT_TRUE(m_mouse.SetMapping(&draw, &window));
    m_cursor->EnableMove(true);
    // 200 is 133.3 window pixels, so the pointer lands on 133, which is 199.5 drawing pixels and
    // reads back as 199. In the same way 11 becomes 7 and reads back as 10. The target itself can
    // never be reported.
    const POINT target{200, 11};
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "the player moves the mouse" : "undisturbed");
        // In window pixels, as the player's input is: (7, 67) here, while the move's target is in
        // drawing pixels.
        UserMove(7, 67);
        Frame();
        ASSERT_EQ(m_cursor->MoveTo(&target, 500), 1u);
        for (int k = 1; k <= 30; ++k) {
            Now() += 16;
            Frame();
            Pump();
            m_mouse.Update();
            // Holds after every step, the last included. If the cursor took the rounding
            // difference for the player's hand, the move would end early here.
            ASSERT_TRUE(m_cursor->IsMoving()) << "step " << k;
            // Stops at a third of the way, so the move is still running when the player steps in.
            if (interrupted && k == 10)
                break;
        }
        if (interrupted)
            UserMove(50, 50);
        // Ends the move in both rounds: undisturbed it is the frame after the last step, and
        // interrupted it is the frame that brings the player's move.
        Frame();
        EXPECT_FALSE(m_cursor->IsMoving());
        POINT at{};
        m_cursor->GetPosition(&at);
        if (interrupted) {
            // The player's own position stands: 50 window pixels are 75 drawing pixels, with no
            // step of the move added.
            EXPECT_EQ(at.x, 75);
            EXPECT_EQ(at.y, 75);
        } else {
            // The window pixel nearest the target, as drawing pixels.
            EXPECT_EQ(at.x, 199);
            EXPECT_EQ(at.y, 10);
        }
    }
}

} // namespace
