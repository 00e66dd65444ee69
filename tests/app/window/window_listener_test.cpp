/*
 * Drives a listener list with recorders that write every call into a shared log, so comparing one
 * vector checks both which listeners ran and in what order. The cases cover stopping at an answer
 * of 0, a dispatch nested in another, removal during a dispatch, an exception thrown by a
 * listener, and the window procedure that gets its list when the window is created. The log and
 * the recorders are declared before the list in each test, because the list still calls its
 * listeners while it is being destroyed.
 */
#include "app/window/window_listener.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "window_test_support.h"

using namespace platform::window;

namespace {

class Recorder : public IWindowMessageListener {
public:
    // The log is held by reference, so the vector has to outlive the recorder. The answer is the
    // same for every message.
    Recorder(std::string name, std::vector<std::string>& log, LRESULT answer)
        : m_name(std::move(name)), m_log(log), m_answer(answer) {}
    std::int32_t OnAttach(CWindowMessageListenerList*) override {
        m_log.push_back(m_name + " attach");
        return 0;
    }
    std::int32_t OnDetach(CWindowMessageListenerList*) override {
        m_log.push_back(m_name + " detach");
        return 0;
    }
    LRESULT HandleMessage(HWND, std::uint32_t message, WPARAM, LPARAM) override {
        // Logged before m_onMessage runs, so the entries of a nested dispatch, or a throw, come
        // after the entry of the message that caused them.
        m_log.push_back(m_name + " " + std::to_string(message));
        if (m_onMessage)
            m_onMessage(message);
        return m_answer;
    }
    std::string m_name;
    std::vector<std::string>& m_log;
    LRESULT m_answer;
    std::function<void(std::uint32_t)> m_onMessage;
};

using WindowListenerTest = HeadlessWindowTest;

TEST_F(WindowListenerTest, OrderStopAndEmptyList) {
    std::vector<std::string> log;
    Recorder a("a", log, 5), b("b", log, 0), c("c", log, 1);
    CWindowMessageListenerList list; // after its listeners: it detaches them when it goes
    EXPECT_EQ(list.Dispatch(nullptr, 0x400, 0, 0), 1) << "an empty list passes the message on";

    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    EXPECT_EQ(log, (std::vector<std::string>{"a attach", "b attach", "c attach"}));
    log.clear();
    // a answers 5 and the message still goes on, so any nonzero answer passes it; b's 0 stops it
    // and becomes the result.
    EXPECT_EQ(list.Dispatch(nullptr, 0x400, 0, 0), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a 1024", "b 1024"})) << "c is never asked after b answered 0";

    log.clear();
    list.Remove(&b);
    EXPECT_TRUE(log.empty()) << "Remove does not detach";
    EXPECT_EQ(list.Dispatch(nullptr, 0x401, 0, 0), 1) << "the last listener's answer";
    EXPECT_EQ(log, (std::vector<std::string>{"a 1025", "c 1025"}));

    log.clear();
    list.Clear();
    EXPECT_EQ(log, (std::vector<std::string>{"a detach", "c detach"}));
    EXPECT_EQ(list.Dispatch(nullptr, 0x402, 0, 0), 1);
    // Still the two detach lines: after Clear the dispatch reached no listener.
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(WindowListenerTest, NestedDispatchFromModalBoxAndRemovalWhileDispatching) {
    std::vector<std::string> log;
    Recorder a("a", log, 1), b("b", log, 1);
    CWindowMessageListenerList list;
    // While a's box is open, the same thread dispatches another message
    // through the list, as a modal loop does.
    headless::SetMessageBoxHandler([&](const headless::BoxRecord&) {
        list.Dispatch(nullptr, 0x501, 0, 0);
        return IDOK;
    });
    a.m_onMessage = [&](std::uint32_t message) {
        // The check keeps the nested 0x501 from opening another box, which would recurse without
        // end.
        if (message == 0x500) {
            EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), IDOK);
        }
        if (message == 0x502)
            list.Remove(&b);
    };
    list.Add(&a);
    list.Add(&b);
    log.clear();
    EXPECT_EQ(list.Dispatch(nullptr, 0x500, 0, 0), 1);
    // In decimal, 0x500 is 1280: a logs it and opens the box, 0x501 runs through both listeners,
    // then the outer dispatch goes on to b.
    EXPECT_EQ(log, (std::vector<std::string>{"a 1280", "a 1281", "b 1281", "b 1280"}));

    log.clear();
    EXPECT_EQ(list.Dispatch(nullptr, 0x502, 0, 0), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a 1282"})) << "a listener removed mid-dispatch is skipped";
    log.clear();
    list.Dispatch(nullptr, 0x503, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a 1283"}));
}

TEST_F(WindowListenerTest, ExceptionLeavesTheListUsable) {
    std::vector<std::string> log;
    Recorder a("a", log, 1);
    CWindowMessageListenerList list;
    a.m_onMessage = [](std::uint32_t message) {
        if (message == 0x600)
            throw 7;
    };
    list.Add(&a);
    EXPECT_THROW(list.Dispatch(nullptr, 0x600, 0, 0), int);
    // The lock was released: another thread can dispatch.
    std::thread other([&] { list.Dispatch(nullptr, 0x601, 0, 0); });
    // Dispatch has to come from a second thread, since the same thread can enter again even while
    // dispatching, as the nested case shows. A lock still held would block this join.
    other.join();
    EXPECT_EQ(log.back(), "a 1537");
}

TEST_F(WindowListenerTest, ProcedureRemembersListAtCreateAndHidesDestroy) {
    std::vector<std::string> log;
    Recorder a("a", log, 1);
    CWindowMessageListenerList list;
    list.Add(&a);
    log.clear();
    EXPECT_EQ(MainWindowProcedure(nullptr, 0x700, 0, 0), 0) << "before WM_CREATE: straight to the default";
    EXPECT_TRUE(log.empty());

    WNDCLASSEXW wc{};
    wc.lpfnWndProc = list.GetWindowProcedure();
    wc.lpszClassName = u"ListenerTestClass";
    ASSERT_NE(RegisterClassExW(wc), 0);
    // The list travels as the creation parameter; that is how the procedure learns which list
    // belongs to this window.
    HWND window = CreateWindowExW(0, u"ListenerTestClass", u"t", 0, 0, 0, 100, 100, &list);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, 0x701, 0, 0);
    // 0x701 is 1793. The log was not cleared after creation, so this also shows that the creation
    // messages left no entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a 1793"}));
    log.clear();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(log.empty()) << "listeners do not see WM_DESTROY";
    MSG m;
    EXPECT_EQ(GetMessageW(&m), 0) << "WM_DESTROY posts the quit message";
}

} // namespace
