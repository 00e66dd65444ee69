// The line-editor event forwarder on a real text model, driven through the
// model's input sink as the input area would, posting into a real script
// process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/editor/text_edit_model.h"
#include "script/vm/process/script_process.h"
#include "script/vm/script_event.h"
#include "state/scene/line_edit_forwarder.h"

namespace {

// Both 32-bit halves are set, giving 12884901905. A parameter cut to 32 bits on its way would
// arrive as 17 and not be found.
constexpr std::uint64_t kForwarderParameter = (std::uint64_t{3} << 32) | 17;

// For code 6928 the name is the editor's text after the change; for 6938 and 6939 it is empty.
struct PostedEvent {
    std::uint64_t code;
    std::u16string name;
};

class LineEditForwarderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Listen();
        // The smart_ptr handed to the model owns the forwarder. The fixture's pointer only borrows
        // it, so it must not be deleted here.
        forwarder = new CLineEditEventForwarder(&process, kForwarderParameter);
        model.SetListener(smart_ptr<ITextEditListener>(forwarder));
    }

    void Listen() { ASSERT_TRUE(process.GetEventQueue().RegisterHandler(u"ev.spt", u"on", 0, smart_ptr<variable>())); }

    // Checks that exactly these events are queued, then empties the queue.
    void ExpectPosted(const std::vector<PostedEvent>& expected) {
        // The pending-event queries are on the concrete queue class; a queue of another type would
        // throw std::bad_cast here.
        auto& queue = dynamic_cast<CScriptEventQueue&>(process.GetEventQueue());
        // The count rules out extra events, and the searches then find each expected one. The
        // order of posting is not compared.
        EXPECT_EQ(queue.GetPendingCount(), expected.size());
        for (const PostedEvent& e : expected) {
            EXPECT_TRUE(queue.FindPendingEvent(e.code, &e.name, &kForwarderParameter))
                << e.code << " " << std::string(e.name.begin(), e.name.end());
        }
        queue.Clear();
        // The handler is registered again after the queue is emptied, so that the next step's
        // events have a listener.
        Listen();
    }

    ITextInputSink& sink() { return *model.GetSink(); }

    // Declared before the model so that it outlives the forwarder, which holds its address.
    CScriptProcess process;
    CTextEditModel model{nullptr};
    CLineEditEventForwarder* forwarder = nullptr;
};

TEST_F(LineEditForwarderTest, MaskChoosesWhatIsPosted) {
    struct Case {
        std::uint32_t mask;
        std::vector<PostedEvent> activate, type, erase;
    };
    // Bit 0x1 posts activation, 0x2 typing and 0x4 erasing. With 0x6 on the text "a", typing b
    // posts "ab", the backspace posts "a" and activation posts nothing; 0xFFFFFFF8 lacks all three
    // bits and stays silent.
    const Case cases[] = {
        {0x0, {}, {}, {}},
        {0x1, {{6938, u""}}, {}, {}},
        {0x2, {}, {{6928, u"ab"}}, {}},
        {0x4, {}, {}, {{6928, u"a"}}},
        {0x6, {}, {{6928, u"ab"}}, {{6928, u"a"}}},
        {0x7, {{6938, u""}}, {{6928, u"ab"}}, {{6928, u"a"}}},
        {0xFFFFFFF8, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        model.SetText(u"a");
        forwarder->SetEventMask(c.mask);
        EXPECT_EQ(forwarder->GetEventMask(), c.mask);
        sink().SetActive(true);
        ExpectPosted(c.activate);
        sink().OnChar(u'b');
        ExpectPosted(c.type);
        sink().OnBackspace();
        ExpectPosted(c.erase);
        sink().SetActive(false);
        // Losing the focus has its own code, 6939, but hangs on the same bit as gaining it.
        ExpectPosted((c.mask & 1) != 0 ? std::vector<PostedEvent>{{6939, u""}} : std::vector<PostedEvent>{});
    }
}

TEST_F(LineEditForwarderTest, EachAcceptedCharacterPostsAndEmptyBackspacePostsNothing) {
    forwarder->SetEventMask(0x6);
    model.SetText(u"");
    sink().OnChar(u'x');
    // A string counts as one insertion: a single event with the whole text "xyz", not one for y
    // and another for z.
    sink().OnString(u"yz");
    ExpectPosted({{6928, u"x"}, {6928, u"xyz"}});
    sink().OnBackspace();
    sink().OnBackspace();
    sink().OnBackspace();
    ExpectPosted({{6928, u"xy"}, {6928, u"x"}, {6928, u""}});
    // Nothing left to remove: the editor does not notify.
    sink().OnBackspace();
    sink().OnDelete();
    ExpectPosted({});
    // A full field keeps its text, but the editor still reports the typing.
    model.SetMaxLength(1);
    model.SetText(u"q");
    sink().OnChar(u'r');
    ExpectPosted({{6928, u"q"}});
}

TEST_F(LineEditForwarderTest, EnterAndTheArrowsNeverPost) {
    // Every bit is set, so the silence comes from the keys themselves and not from the mask.
    forwarder->SetEventMask(0xFFFFFFFF);
    model.SetText(u"abc");
    sink().OnReturn();
    sink().OnUp();
    sink().OnDown();
    sink().OnLeft();
    sink().OnHome();
    ExpectPosted({});
}

TEST(LineEditForwarder, WithoutAProcessNothingHappens) {
    CLineEditEventForwarder forwarder(nullptr, 1);
    forwarder.SetEventMask(0x7);
    CTextEditModel model(nullptr);
    // The listener methods are called directly, as the model would call them, with every known
    // event bit on and no process to post to.
    EXPECT_NO_THROW(forwarder.OnActiveChanged(&model, 1));
    EXPECT_NO_THROW(forwarder.OnTextInserted(&model));
    EXPECT_NO_THROW(forwarder.OnTextDeleted(&model));
    EXPECT_EQ(forwarder.GetParameter(), 1u);
}

} // namespace
