/*
 * Exercises CWindowApplication on the headless backend, reading the outcome from snapshots of the
 * backend's window record. A class must be registered before the window is created, and placement
 * then works on that window. The single-instance tests put several application objects in one
 * process and let them compete for a name. Raising a window is carried out on the user-interface
 * thread, so those tests call Drain before they look at the foreground count.
 */
#include "app/window/window_application.h"

#include <chrono>
#include <random>
#include <thread>

#include "window_test_support.h"

using namespace platform::window;

namespace {

using WindowApplicationTest = HeadlessWindowTest;

// Adds twelve random letters so that a test running at the same time elsewhere does not already
// hold the name, which would make the first acquisition fail.
std::u16string UniqueName(const char16_t* prefix) {
    std::random_device device;
    std::u16string name = prefix;
    for (int i = 0; i < 12; ++i)
        name += static_cast<char16_t>(u'a' + device() % 26);
    return name;
}

TEST_F(WindowApplicationTest, ClassWindowAndPlacement) {
    CWindowApplication app(0, 0, u"", SW_SHOWNORMAL);
    EXPECT_FALSE(app.CreateMainWindow(0, 0x00CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480)) << "no class yet";
    // The brush is handed over by address, and null stands for an argument that is not given, as
    // in the other registrations here.
    const HANDLE_VALUE brush = BLACK_BRUSH;
    ASSERT_TRUE(app.RegisterWindowClass(u"EngineTestClass", nullptr, nullptr, &brush, nullptr, nullptr, nullptr));
    // One application registers one class: a second call is refused even under a new name, and the
    // title checked below still comes from the first.
    EXPECT_FALSE(app.RegisterWindowClass(u"OtherClass", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    ASSERT_TRUE(app.CreateMainWindow(0, 0x00CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480));
    HWND first = app.GetWindow();
    // The record is a copy taken at this moment, so it is fetched again after each call that
    // changes the window.
    headless::WindowRecord w = headless::Window();
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.title, u"EngineTestClass") << "the class name is the first title";
    EXPECT_EQ(w.rect.right - w.rect.left, 640);
    EXPECT_EQ(w.rect.bottom - w.rect.top, 480);
    EXPECT_FALSE(app.CreateMainWindow(0, 0x00CA0000, 0, 0, 320, 200));
    EXPECT_EQ(app.GetWindow(), first) << "a second creation leaves the first window alone";

    const std::int32_t x = 100, y = 50, width = 800, height = 600;
    const std::uint32_t style = 0x02CA0000;
    // Position and size are passed separately while the record holds edges: right is 100 + 800 =
    // 900 and bottom is 50 + 600 = 650.
    ASSERT_TRUE(app.SetWindowPlacement(nullptr, &style, &x, &y, &width, &height));
    w = headless::Window();
    EXPECT_EQ(w.rect.left, 100);
    EXPECT_EQ(w.rect.top, 50);
    EXPECT_EQ(w.rect.right, 900);
    EXPECT_EQ(w.style, 0x02CA0000u);

    const std::uint32_t shows = w.showCount;
    ASSERT_TRUE(app.SetWindowPlacement(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    w = headless::Window();
    EXPECT_EQ(w.rect.left, 100) << "every null argument keeps the current value";
    EXPECT_EQ(w.rect.bottom, 650);
    EXPECT_EQ(w.style, 0x02CA0000u);
    EXPECT_GT(w.showCount, shows) << "and the window is shown again";

    // Negative coordinates are brought up to 0 before the edges are worked out, so right becomes
    // 800 rather than 770.
    const std::int32_t left = -30, top = -5;
    ASSERT_TRUE(app.SetWindowPlacement(nullptr, nullptr, &left, &top, nullptr, nullptr));
    w = headless::Window();
    EXPECT_EQ(w.rect.left, 0);
    EXPECT_EQ(w.rect.top, 0);
    EXPECT_EQ(w.rect.right, 800) << "moved to the origin with its size kept";
    EXPECT_EQ(w.rect.bottom, 600);
}

TEST_F(WindowApplicationTest, SecondAcquisitionRaisesTheFirstWindow) {
    const std::u16string name = UniqueName(u"engine-test-");
    CWindowApplication first(0, 0, u"", SW_SHOWNORMAL);
    ASSERT_TRUE(first.RegisterWindowClass(u"InstanceClass", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(first.CreateMainWindow(0, 0x00CA0000, 0, 0, 320, 240));
    ASSERT_TRUE(first.AcquireSingleInstance(name.c_str()));
    // Minimised first, so that the later check can tell a restore from a mere raise. The count is
    // read after this step to leave out anything the step itself adds.
    ShowWindow(first.GetWindow(), SW_SHOWMINIMIZED);
    const std::uint32_t raisedBefore = headless::Window().foregroundCount;

    {
        // The second object never creates a window and is destroyed before the wait begins, so the
        // failed acquisition alone has to deliver the request to the first.
        CWindowApplication second(0, 0, u"", SW_SHOWNORMAL);
        EXPECT_FALSE(second.AcquireSingleInstance(name.c_str()));
    }
    // The first instance hears of it on its lock thread and raises its window
    // on the user-interface thread.
    bool raised = false;
    // Waits up to 500 rounds of 10 ms, about five seconds, and leaves as soon as the count rises.
    // Drain has to run in each round, since the raise is done on this thread and sleeping alone
    // would never let it happen.
    for (int i = 0; i < 500 && !raised; ++i) {
        Drain();
        raised = headless::Window().foregroundCount > raisedBefore;
        if (!raised)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(headless::Window().lastShowCommand, SW_SHOWNORMAL) << "restored from minimised";

    CWindowApplication other(0, 0, u"", SW_SHOWNORMAL);
    EXPECT_TRUE(other.AcquireSingleInstance(UniqueName(u"engine-other-").c_str())) << "another name is free";
}

TEST_F(WindowApplicationTest, DefaultNameComesFromTheExecutablePath) {
    CWindowApplication first(0, 0, u"", SW_SHOWNORMAL);
    CWindowApplication second(0, 0, u"", SW_SHOWNORMAL);
    ASSERT_TRUE(first.AcquireSingleInstance(nullptr));
    // A null name selects the default, and both objects run from the same executable, so they
    // collide although they share a process.
    EXPECT_FALSE(second.AcquireSingleInstance(nullptr));
    std::u16string path = GetExecutablePath();
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'?';
    CWindowApplication third(0, 0, u"", SW_SHOWNORMAL);
    // Passing the converted path explicitly collides with the name held by the first object, which
    // shows that both spell the same name. A path without backslashes is passed unchanged.
    EXPECT_FALSE(third.AcquireSingleInstance(path.c_str())) << "the default is the path with '\\' made '?'";
}

TEST_F(WindowApplicationTest, ActivateComparesTheFileNameCaseSensitively) {
    CWindowApplication app(0, 0, u"", SW_SHOWNORMAL);
    ASSERT_TRUE(app.RegisterWindowClass(u"ActivateClass", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(app.CreateMainWindow(0, 0, 0, 0, 100, 100));
    const std::u16string path = GetExecutablePath();
    // If the path has no slash, npos + 1 wraps to 0 and the whole path is taken as the file name.
    const std::u16string fileName = path.substr(path.find_last_of(u'/') + 1);
    std::u16string upper = fileName;
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    const std::uint32_t before = headless::Window().foregroundCount;
    // The result reads like that of a window enumeration callback: true means no match, carry on,
    // and false means the window was found and the search can stop.
    EXPECT_TRUE(ActivateInstanceWindow(app.GetWindow(), u"someone-else"));
    // A file name without lower-case ASCII letters equals its upper-case form and would rightly
    // match, so the case check is left out for it.
    if (upper != fileName) {
        EXPECT_TRUE(ActivateInstanceWindow(app.GetWindow(), upper.c_str()));
    }
    // Handles pending messages before comparing, so that a raise wrongly requested by the calls
    // above would already show in the count.
    Drain();
    EXPECT_EQ(headless::Window().foregroundCount, before);
    EXPECT_FALSE(ActivateInstanceWindow(app.GetWindow(), fileName.c_str()));
    Drain();
    EXPECT_EQ(headless::Window().foregroundCount, before + 1);
}

} // namespace
