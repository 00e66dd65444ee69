/*
 * Checks the debug output sinks: a stream, a null sink, a list that passes calls on, and a list
 * box window. Stream output is read back from a temporary file, while the list is watched through
 * recorders that share one log. The window tests follow its life: a write opens it again after it
 * was closed, by the program or by the user, and two threads may do so at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/debug/debug_output.h"

namespace {

// Reads back what a stream sink wrote into a temporary file.
std::string Contents(std::FILE* f) {
    // A stream opened for update needs a flush or a reposition between writing and reading.
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    return s;
}

// Logs each call as "name:event" into a log it shares with other recorders, so the log shows the
// order across sinks. The log is held by reference and must outlive the recorder.
class Recorder : public IDebugOutput {
public:
    explicit Recorder(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void Write(const char16_t* text) override { m_log.push_back(m_name + ":" + Format("%S", text)); }
    void Flush() override { m_log.push_back(m_name + ":flush"); }
    void Clear() override { m_log.push_back(m_name + ":clear"); }
    void Close() override { m_log.push_back(m_name + ":close"); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(DebugOutput, StreamSinkWritesCp932Lines) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CDebugStreamOutput sink(f);
    sink.Write(u"abc");
    sink.Printf(u"%s=%d", u"あ", 5);
    sink.WriteString(u"\U0001F600!");
    sink.Flush();
    // Each call ends its own line. The kana becomes the two bytes 82 A0, and the emoji, two UTF-16
    // units, becomes a single question mark.
    EXPECT_EQ(Contents(f), "abc\n\x82\xa0=5\n?!\n");
    std::fclose(f);
}

TEST(DebugOutput, SinksWithoutAnOutputDoNothing) {
    CDebugStreamOutput noStream(nullptr);
    noStream.Write(u"abc");
    noStream.Printf(u"%d", 1);
    noStream.Flush();
    noStream.Clear();
    noStream.Close();
    CDebugNullOutput null;
    null.Write(u"x");
    null.Flush();
    null.Clear();
    null.Close();
}

TEST(DebugOutput, PrintfCutsAt1023Units) {
    std::vector<std::string> log;
    Recorder r(log, "r");
    const std::u16string text(2000, u'x');
    r.Printf(u"%s", text);
    // The long text arrives cut in one write; the rest does not follow in a second one.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "r:" + std::string(1023, 'x'));
}

TEST(DebugOutput, ListHoldsEachSinkOnceInOrderOfLastAddition) {
    std::vector<std::string> log;
    Recorder a(log, "A"), b(log, "B");
    CDebugOutputList list;
    list.Add(&a);
    list.Add(&a);
    list.Add(nullptr);
    EXPECT_EQ(list.Sinks().size(), 1u);
    list.Add(&b);
    // The list was A, B. Adding A again moves it to the end, giving B, A, and the calls below must
    // arrive in that order.
    list.Add(&a);
    ASSERT_EQ(list.Sinks().size(), 2u);
    list.Write(u"line");
    list.Flush();
    list.Clear();
    list.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"B:line", "A:line", "B:flush", "A:flush", "B:clear", "A:clear", "B:close",
                                             "A:close"}));
}

TEST(DebugOutput, ListBoxKeepsLinesAndSelectsTheLast) {
    CDebugListBoxOutput sink(nullptr);
    auto window = sink.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->ModuleInstance(), nullptr);
    EXPECT_EQ(std::u16string(CDebugListWindow::kTitle), u"デバッグ表示");
    // -1 stands for no selection while the list is empty.
    EXPECT_EQ(window->SelectedLine(), -1);
    sink.Write(u"one");
    sink.Printf(u"two %d", 2);
    EXPECT_EQ(window->Lines(), (std::vector<std::u16string>{u"one", u"two 2"}));
    EXPECT_EQ(window->SelectedLine(), 1);
    sink.Clear();
    EXPECT_TRUE(window->Lines().empty());
    sink.Close();
    EXPECT_FALSE(window->Exists());
    EXPECT_EQ(sink.Window(), nullptr);
    // Writing after Close opens a new window, which starts without the earlier lines.
    sink.Write(u"again");
    ASSERT_NE(sink.Window(), nullptr);
    EXPECT_EQ(sink.Window()->Lines(), std::vector<std::u16string>{u"again"});
}

TEST(DebugOutput, ListBoxClosedByTheUserComesBackWithOnlyTheNewLine) {
    CDebugListBoxOutput sink(nullptr);
    sink.Write(u"before");
    auto old = sink.Window();
    old->CloseByUser();
    sink.Write(u"after");
    auto fresh = sink.Window();
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(fresh->Exists());
    EXPECT_EQ(fresh->Lines(), std::vector<std::u16string>{u"after"});
    EXPECT_EQ(fresh->SelectedLine(), 0);

    fresh->CloseByUser();
    // Clear also brings a closed window back, but leaves it empty.
    sink.Clear();
    EXPECT_TRUE(sink.Window()->Exists());
    EXPECT_TRUE(sink.Window()->Lines().empty());
}

// The game thread and the window thread write lines at once; after the user
// closed the window, both lines reach the one window that comes back.
TEST(DebugOutput, ListBoxWrittenFromTwoThreadsAfterTheUserClosedIt) {
    CDebugListBoxOutput sink(nullptr);
    // A clash between the threads depends on timing, so the same scene is played many times.
    for (int round = 0; round < 200; ++round) {
        sink.Window()->CloseByUser();
        // Both writers wait here until the other has arrived, so that their writes start as close
        // together as possible.
        std::latch go(2);
        const auto writer = [&] {
            go.arrive_and_wait();
            sink.Write(u"line");
        };
        std::thread a(writer);
        std::thread b(writer);
        a.join();
        b.join();
        const auto window = sink.Window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->Exists());
        // Exactly two: one line would mean that a thread wrote to a window that was then replaced,
        // and more would mean that lines of the last round survived.
        ASSERT_EQ(window->Lines().size(), 2u) << "round " << round;
    }
}

} // namespace
