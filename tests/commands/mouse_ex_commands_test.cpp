// The mouse extension commands run from scripts: position, last click and
// wheel, the timed move, the cursor's looks (image, system arrow, the
// program's cursor resources, cursor files and their refusals), and the
// gesture recogniser's switch and trail.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/cursor/mouse_cursor.h"
#include "input/gesture/mouse_gesture.h"
#include "platform/resource/resource.h"
#include "platform/window/cursor_file.h"
#include "platform/window/window.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/command_images.h"
#include "tests/commands/support/script_output.h"
#include "tests/fixtures/cursors/cursor_file_writer.h"

namespace {

using commandtest::CommandHarness;

// Runs short scripts of mouse commands and checks the logged lines, the scene's cursor object and
// the codes of raised errors. Input goes in as window messages between steps, so the frame in
// which a message arrives decides what the script sees. Cursor files and resources are built from
// this 4 by 4 one-colour image with its hotspot at (1, 2), and tests write them to the harness
// folder before the script names them. The gesture tests add an injected key device, through which
// a recognised drag shows up as a key push.
std::vector<std::uint8_t> MouseCursorBytes(std::uint32_t colour) {
    fixtures::CursorEntry entry;
    entry.width = 4;
    entry.height = 4;
    entry.hotspotX = 1;
    entry.hotspotY = 2;
    entry.pixels.assign(16, colour);
    return fixtures::WriteCursorFile({entry});
}

class MouseExCommandsTest : public CommandHarness {
protected:
    // Turns an engine exception into its code, and gives 0 when the frames ran without one.
    // Exceptions of other types pass through and fail the test.
    std::uint32_t RunForCode(std::uint32_t frames = 1) {
        try {
            Step(frames);
        } catch (const IException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is handed to a script.
    std::u16string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return commandtest::Widen((m_dir / name).string());
    }
    // Goes through the running scene, so it is for use after StartScene.
    CCursor& Cursor() { return *Scene().GetCursor(); }
    // As SendMouse, from the main window, so the mouse can move the pointer.
    void MoveMouseInWindow(std::int32_t x, std::int32_t y) {
        // y goes in the high 16 bits and x in the low 16, so (2, 3) becomes 0x00030002. The masks
        // keep a negative x from filling the upper half with ones.
        const auto lParam = static_cast<platform::window::LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                                                                  (static_cast<std::uint32_t>(x) & 0xFFFF));
        m_context->m_mouse->HandleMessage(m_hub->GetMainWindow(), platform::window::WM_MOUSEMOVE, 0, lParam);
    }
};

// The script loops once a frame and pushes its five answers in reverse, so the position, pushed
// last, is printed first. The trail count is moved into ir8 as the index of the point to read,
// which is one past the last point.
TEST_F(MouseExCommandsTest, PositionLastClickWheelAndTrailAnswerPackedPoints) {
    // Each frame: position, last click, wheel count, trail count, point past the trail.
    StartScene("  OP_MOV_SRCVAR ir8, 120\n  OP_MOV_SRCVAR ir7, 45\n  OPMOUSEEX_SETPOS\n"
               "frame:\n  OPMOUSEEX_GETMOUSEPTNUM\n  OP_MOV_REG ir8, ir1\n  OPMOUSEEX_GETMOUSEPOINT\n"
               "  OP_PUSH_REG ir1\n  OP_PUSH_REG ir8\n"
               "  OPMOUSEEX_GETWHEELMOVE\n  OP_PUSH_REG ir1\n  OPMOUSEEX_CLICKPOS\n  OP_PUSH_REG ir1\n"
               "  OPMOUSEEX_GETPOS\n  OP_PUSH_REG ir1\n"
               "  OP_MOV_SRCVAR sr8, \"%lld %lld %d %d %lld\"\n  OP_MOV_SRCVAR ir8, 5\n"
               "  OPSTRING_STRINGPRINTFORMAT\n  OP_MOV_REG sr8, sr1\n  OPDEBUG_DEBUGMSG\n"
               "  OP_MOV_SRCVAR ir8, 0\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE frame\n");
    SendMouse(platform::window::WM_MOUSEMOVE, 120, 45);
    StepOrFail();
    SendMouse(platform::window::WM_LBUTTONDOWN, 30, 20, platform::window::MK_LBUTTON);
    StepOrFail();
    SendMouse(platform::window::WM_LBUTTONUP, 30, 20);
    // The wheel's turn is in the high word of the parameter. 240 is two notches of 120, which the
    // script reads as -2.
    SendMouse(platform::window::WM_MOUSEWHEEL, 30, 20, static_cast<std::uintptr_t>(240) << 16);
    StepOrFail(); // the wheel turned this frame; the cursor sees the release after the script
    StepOrFail();
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    // Four steps give four messages, counted from the end: size - 4 is the first frame, size - 2
    // the frame with the wheel, and back() the last. The click position appears only in that last
    // one, where the wheel count is 0 again.
    ASSERT_GE(said.size(), 4u) << DumpLines();
    // 45 << 32 | 120; (-1, -1) before any click is all ones, as is the point past the trail.
    EXPECT_EQ(said[said.size() - 4], u"193273528440 -1 0 0 -1") << DumpLines();
    // The mouse counts a turn up as negative notches.
    EXPECT_EQ(said[said.size() - 2], u"85899345950 -1 -2 0 -1") << DumpLines();
    EXPECT_EQ(said.back(), u"85899345950 85899345950 0 0 -1") << "20 << 32 | 30";
    EXPECT_TRUE(HasLine(u"Set cursor position. pos(120,45)"));
    EXPECT_TRUE(HasLine(u"Get mouse gesture point. num[0] pos(-1,-1)"));
}

// 500 ms at 60 frames a second is 30 steps, so going from x 0 to 300 takes about 10 pixels a
// frame.
TEST_F(MouseExCommandsTest, MoveCursorTravelsOverThirtyFramesAtSixtyFrames) {
    StartScene("  OP_MOV_SRCVAR ir8, 1\n  OPMOUSEEX_SETMOVECURSOR\n"
               "  OP_PUSH_INT 500\n  OP_MOV_SRCVAR ir8, 300\n  OP_MOV_SRCVAR ir7, 150\n  OPMOUSEEX_MOVECURSOR\n"
               "  OP_END\n");
    // Puts the pointer at a known start, on which the expected positions below depend.
    MoveMouseInWindow(0, 0);
    std::vector<POINT> path;
    for (int frame = 0; frame < 32; ++frame) {
        StepOrFail();
        // The window would hand the pointer's moves back to the mouse.
        POINT screen{0, 0};
        POINT origin{0, 0};
        // GetCursorPos answers in screen coordinates. Taking away the screen position of the
        // client area's corner gives the window coordinates that a mouse message carries.
        ASSERT_TRUE(platform::window::GetCursorPos(&screen));
        platform::window::ClientToScreen(m_hub->GetMainWindow(), &origin);
        MoveMouseInWindow(screen.x - origin.x, screen.y - origin.y);
        path.push_back(POINT{screen.x - origin.x, screen.y - origin.y});
    }
    EXPECT_TRUE(HasLine(u"Move cursor. pos(300,150) time[500]")) << DumpLines();
    ASSERT_EQ(path.size(), 32u);
    // Index 14 is the fifteenth frame, half way, so x should be near 150. The wide bounds leave
    // room for a step more or less.
    EXPECT_GT(path[14].x, 100);
    EXPECT_LT(path[14].x, 200);
    EXPECT_EQ(path[30].x, 300);
    EXPECT_EQ(path[30].y, 150);
    EXPECT_FALSE(Cursor().IsMoving());
    // A move of 28 steps or fewer could already have arrived at index 27.
    EXPECT_LT(path[27].x, 300) << "thirty steps, not fewer";
    int distinct = 0;
    // Counts the frames in which x changed. 30 steps give at least 29 changes even if the first
    // falls before path[0], while a move that jumps or stalls gives fewer.
    for (std::size_t i = 1; i < path.size(); ++i)
        distinct += path[i].x != path[i - 1].x ? 1 : 0;
    EXPECT_GE(distinct, 29) << "one step a frame";
}

TEST_F(MouseExCommandsTest, AUserCursorIsDrawnFromItsImage) {
    // The image is 32 by 16 and the size given below is 16 by 16, so it holds two cells side by
    // side.
    const std::u16string image = commandtest::WriteCommandPng(m_dir, "cursor.png", 32, 16, 0xFFFF0000);
    // Points are packed with y in the high 32 bits and x in the low, so (3 << 32) | 2 is the
    // hotspot (2, 3) seen in the log. The time is pushed first and the hotspot last.
    StartScene("  OP_PUSH_INT 100\n  OP_PUSH_INT " + std::to_string((16LL << 32) | 16) + "\n  OP_PUSH_INT " +
               std::to_string((3LL << 32) | 2) + "\n  OP_MOV_SRCVAR sr8, \"" + commandtest::Narrow(image) +
               "\"\n  OPMOUSEEX_SETUSERCURSOR\n  OP_END\n");
    StepOrFail();
    EXPECT_TRUE(HasLine(u"hotspot(2,3) size(16,16) time(100)")) << DumpLines();
    EXPECT_NE(Cursor().GetImageMode(), 0u);
}

TEST_F(MouseExCommandsTest, AUserCursorThatCannotLoadRaisesAfterItsPops) {
    StartScene("  OP_PUSH_INT 777\n  OP_PUSH_INT 100\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n"
               "  OP_MOV_SRCVAR sr8, \"missing.png\"\n  OPMOUSEEX_SETUSERCURSOR\n  OP_END\n");
    // The missing image must stop the script with this code, and the log must name the file.
    EXPECT_EQ(RunForCode(), 0x8F000333u);
    EXPECT_TRUE(HasLine(u"missing.png")) << DumpLines();
}

TEST_F(MouseExCommandsTest, SystemCursorsAndTheProgramsResources) {
    // The resource is registered by raw pointer and not removed here, so static storage keeps the
    // bytes valid after the test returns.
    static const std::vector<std::uint8_t> resource = MouseCursorBytes(0xFF00FF00);
    ASSERT_TRUE(platform::resource::RegisterResource(platform::window::kCursorResourceType, 0x65, resource.data(),
                                                     static_cast<std::uint32_t>(resource.size())));
    StartScene("  OP_MOV_SRCVAR ir8, -1\n  OPMOUSEEX_SETSYSTEMCURSOR\n"
               "  OP_MOV_SRCVAR ir8, 0x10065\n  OPMOUSEEX_SETSYSTEMCURSOR\n"
               "  OP_MOV_SRCVAR ir8, 0x4321\n  OPMOUSEEX_SETSYSTEMCURSOR\n  OP_END\n");
    // The third request, 0x4321, is 17185 in decimal and matches no resource, so the step ends
    // with this error after the first two requests have run.
    EXPECT_EQ(RunForCode(), 0x8F000338u);
    EXPECT_TRUE(HasLine(u"Set system cursor. resource[-1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set system cursor. resource[65637]"));
    // The failed request leaves the earlier cursor in place, so what is held here is the one from
    // 0x10065, whose low 16 bits are the registered id 0x65.
    const CursorHandle& held = Cursor().GetSystemCursor();
    ASSERT_FALSE(held.IsEmpty());
    const platform::window::CursorShape* shape = platform::window::GetCursorShape(held.Get());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->systemId, 0u) << "the resource, not a system cursor";
    EXPECT_TRUE(HasLine(u"17185")) << "the missing id is named";
}

TEST_F(MouseExCommandsTest, CursorAndAnimatedCursorFilesBecomeTheCursor) {
    const std::u16string cur = WriteBytes("still.cur", MouseCursorBytes(0xFF0000FF));
    // The animated file wraps two complete cursor files as its frames.
    const std::u16string ani =
        WriteBytes("moving.ani", fixtures::WriteAniFile({MouseCursorBytes(0xFF112233), MouseCursorBytes(0xFF445566)}));
    // The sleep between the two commands ends the first step with the still cursor set, so it can
    // be looked at before the animated one replaces it.
    StartScene("  OP_MOV_SRCVAR sr8, \"" + commandtest::Narrow(cur) + "\"\n  OPMOUSEEX_SETFILECURSOR\n" +
               "  OP_MOV_SRCVAR ir8, 1\n  OPTHREAD_SLEEP\n"
               "  OP_MOV_SRCVAR sr8, \"" +
               commandtest::Narrow(ani) + "\"\n  OPMOUSEEX_SETFILECURSOR\n  OP_END\n");
    StepOrFail();
    const platform::window::CursorShape* still = platform::window::GetCursorShape(Cursor().GetSystemCursor().Get());
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->systemId, 0u);
    StepOrFail(2);
    const platform::window::CursorShape* moving = platform::window::GetCursorShape(Cursor().GetSystemCursor().Get());
    ASSERT_NE(moving, nullptr);
    // Only the addresses are compared. The still shape may be gone once its cursor is replaced, so
    // it must not be read from here on.
    EXPECT_NE(moving, still);
    EXPECT_TRUE(HasLine(u"Set file cursor. file[")) << DumpLines();
}

// One way a cursor file can fail to load. The name also becomes the test's suffix, so it may hold
// only letters, digits and underscores.
struct RefusedCursorCase {
    const char* name;
    // False leaves the path pointing at a file that was never written.
    bool damaged;
};

class RefusedCursorFileTest : public MouseExCommandsTest, public ::testing::WithParamInterface<RefusedCursorCase> {};

TEST_P(RefusedCursorFileTest, RaisesTheResourceFileError) {
    std::u16string path = commandtest::Widen((m_dir / "absent.cur").string());
    if (GetParam().damaged) {
        std::vector<std::uint8_t> bytes = MouseCursorBytes(0xFF0000FF);
        // Offset 4 holds the entry count in a cursor file's header. 0x4000 is 16384 entries of 16
        // bytes, a directory of 262144 bytes, while the file holds one small image.
        fixtures::PutU16(bytes, 4, 0x4000); // far more entries than the file holds
        path = WriteBytes("damaged.cur", bytes);
    }
    StartScene("  OP_MOV_SRCVAR sr8, \"" + commandtest::Narrow(path) + "\"\n  OPMOUSEEX_SETFILECURSOR\n  OP_END\n");
    // Both cases must raise the same code, so a script cannot tell an absent file from a damaged
    // one by it.
    EXPECT_EQ(RunForCode(), 0x8F000323u) << DumpLines();
    EXPECT_TRUE(HasLine(commandtest::Widen(commandtest::Narrow(path)))) << DumpLines();
}

INSTANTIATE_TEST_SUITE_P(CursorFiles, RefusedCursorFileTest,
                         ::testing::Values(RefusedCursorCase{"missing", false}, RefusedCursorCase{"damaged", true}),
                         [](const ::testing::TestParamInfo<RefusedCursorCase>& info) { return info.param.name; });

// The raw bytes stand for a command of this family with an unknown number. It is logged and the
// script goes on, so StepOrFail must not fail here.
TEST_F(MouseExCommandsTest, GestureSwitchClearAndReload) {
    StartScene("  OP_MOV_SRCVAR ir8, 1\n  OPMOUSEEX_SETACTIVEGESTURE\n  OPMOUSEEX_CLEARGESTURE\n"
               "  OPMOUSEEX_LOADGESTURE\n  OP_MOV_SRCVAR ir8, 0\n  OPMOUSEEX_SETACTIVEGESTURE\n"
               "  OP_MOV_SRCVAR ir8, 0\n  OPMOUSEEX_SHOWCURSOR\n  OPMOUSEEX_RESETCURSOR\n"
               "  .byte 0xC8, 0x20\n  OP_END\n");
    StepOrFail();
    EXPECT_TRUE(HasLine(u"Set mouse gesture active. active[true]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Reset mouse gesture."));
    EXPECT_TRUE(HasLine(u"Load mouse gesture."));
    EXPECT_TRUE(HasLine(u"Set show cursor. show[false]"));
    EXPECT_TRUE(HasLine(u"OPMOUSEEX_UNKNOWN: 0x20 is not mouse extend operand code."));
    CMouseGesture* gesture = Cursor().GetGesture();
    ASSERT_NE(gesture, nullptr);
    // The last switch in the script was to 0, and the clear and reload before it do not change
    // that.
    EXPECT_FALSE(gesture->IsEnabled());
}

// Adds the key path needed to observe a recognised gesture, and a drag that is the same on each
// call.
class MouseGestureCommandsTest : public MouseExCommandsTest {
protected:
    // A recognised gesture pushes its action through the injected keys.
    void BeforeScene() override {
        // The device has to be in place before the scene starts, which is why this is done in
        // BeforeScene. Each of its 40 keys is mapped to the virtual key of the same number.
        m_hub->m_injectedKeyDevice.Reset(new CInjectedKeyDevice(40));
        const std::uint32_t injected = m_hub->m_virtualKeyboard->AddDevice(m_hub->m_injectedKeyDevice.GetPointer());
        for (std::uint32_t k = 0; k < 40; ++k)
            m_hub->m_virtualKeyboard->AddKeyMapping(k, injected, k);
    }
    // A drag up across the small screen, leaning a little as a hand does.
    void DragUp() {
        using namespace platform::window;
        SendMouse(WM_MOUSEMOVE, 24, 46);
        StepOrFail();
        SendMouse(WM_RBUTTONDOWN, 24, 46, MK_RBUTTON);
        StepOrFail();
        // Runs 22 moves of 2 pixels, one a frame. The lean grows from 0 at y 44 to 44 * 17 / 44 =
        // 17 at y 2, so the last move ends at x 41, where the button is released.
        for (std::int32_t y = 44; y >= 2; y -= 2) {
            SendMouse(WM_MOUSEMOVE, 24 + (46 - y) * 17 / 44, y, MK_RBUTTON);
            StepOrFail();
        }
        SendMouse(WM_RBUTTONUP, 41, 2);
        StepOrFail();
    }
    // Looks at once and then after each of the next two steps, since the push may come some frames
    // after the release. The third step is not followed by a look.
    bool PageDownPushedSoon() {
        for (int i = 0; i < 3; ++i) {
            if (m_hub->m_virtualKeyboard->IsKeyPush(12))
                return true;
            StepOrFail();
        }
        return false;
    }
};

TEST_F(MouseGestureCommandsTest, ClearedGesturesRecogniseNothingUntilReloaded) {
    const std::filesystem::path file = m_dir / "gestures.ini";
    std::ofstream(file) << "[MouseGesture]\nvkey,PageDown=258\n";
    commandtest::HarnessOptions options;
    options.system = "[SettingFileName]\nMouseSettingFile=" + file.string() + "\n";
    // The first load is undone by the clear, then the sleep of 2000 ms, about 120 frames, keeps
    // the gestures cleared before the second load. The final sleep of -1 keeps the script from
    // ending during the second drag.
    StartScene("  OP_MOV_SRCVAR ir8, 1\n  OPMOUSEEX_SETACTIVEGESTURE\n  OPMOUSEEX_LOADGESTURE\n"
               "  OPMOUSEEX_CLEARGESTURE\n  OP_MOV_SRCVAR ir8, 2000\n  OPTHREAD_SLEEP\n"
               "  OPMOUSEEX_LOADGESTURE\n  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n",
               options);
    StepOrFail();
    CMouseGesture& gesture = *Cursor().GetGesture();
    gesture.SetAllowed(true);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    m_context->m_graphicsDevice->GetScreenSize(&width, &height);
    // The capture area is the whole screen, so no part of the drag falls outside it.
    const RECT capture{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    gesture.SetCaptureRect(&capture);
    // The drag takes 25 frames and the wait up to 3 more, well inside the 120 frames of sleep, so
    // it is over before the reload.
    DragUp();
    EXPECT_FALSE(PageDownPushedSoon()) << "cleared";
    StepOrFail(130); // past the sleep: reloaded
    ASSERT_TRUE(HasLine(u"Load mouse gesture.")) << DumpLines();
    // One load came before the clear and one after the sleep. A count of 1 would mean the second
    // drag ran too early.
    EXPECT_EQ(CountLines(u"Load mouse gesture."), 2);
    DragUp();
    EXPECT_TRUE(PageDownPushedSoon()) << "reloaded";
}

} // namespace
