/*
 * Exercises an event queue that holds posted events and delivers them to registered handlers, each
 * handler belonging to a script thread. Delivery borrows thread 0: when the thread table reaches
 * it and an event is waiting, the queue loads handler code into its context and pushes the event's
 * data on the owner's stack. The handler's exit result then decides whether the next handler sees
 * the same event. The fixture ties table and queue together and plays the scheduler one turn at a
 * time, without executing the handler code. Later tests cover dropped handlers, save and load,
 * which need a fixed call order, and posting from several system threads.
 */
#include "script/vm/script_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "script/vm/script_stack.h"
#include "script/vm/script_thread.h"
#include "script/vm/value_pool.h"
#include "script/vm/variable.h"

namespace {

// Builds a little-endian number byte by byte, so neither alignment nor the host's byte order
// matters. Each byte is widened before its shift; otherwise p[3] << 24 could reach the sign bit of
// an int. Bytes 1E 00 00 00 give 30.
std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads 16-bit little-endian characters until a pair of zero bytes. There is no length limit, so
// the caller must point at text that has its terminator.
std::u16string ReadText(const unsigned char* p) {
    std::u16string text;
    for (; p[0] != 0 || p[1] != 0; p += 2)
        text += static_cast<char16_t>(p[0] | p[1] << 8);
    return text;
}

// A table with the event thread and registering threads that have a context
// and a stack, wired to a queue.
struct Fixture {
    // Thread 0, the event thread, is already in the table; the three threads created here are the
    // ones the tests address as 1, 2 and 3. Each needs a stack and a context, because a delivery
    // pushes on the owner's stack and reads its registers.
    Fixture() {
        table.SetEventQueue(&queue);
        for (int i = 0; i < 3; ++i) {
            CScriptThread& t = *table.FindThread(table.CreateThread());
            t.SetContext(smart_ptr<register_script>(new register_script()));
            t.SetStack(smart_ptr<CScriptStack>(new CScriptStack(nullptr)));
            t.SetState(THREAD_RUNNING, 0);
        }
    }

    // One turn of the event thread: answers the thread whose handler it
    // prepared, or -1, and lets that handler exit with the given result.
    std::int32_t Turn(std::uint64_t result) {
        // Walks one scheduler pass until thread 0 is current and has a handler prepared. The enter
        // and exit calls stand in for the handler's run, so nothing takes its arguments off the
        // owner's stack again.
        CScriptThread& event = *table.FindThread(0);
        table.BeginRun();
        for (;;) {
            if (table.GetCurrentThread() == &event && table.PrepareCurrentThread()) {
                // Read while the handler is still the current one, before the exit call below
                // reports its result.
                const std::int32_t owner = queue.GetCurrentHandlerThread();
                queue.EnterSystemMode();
                queue.ExitSystemMode(result);
                return owner;
            }
            // The pass ended without a prepared handler, so there was no event left for anyone: -1
            // is no thread's number.
            if (!table.Advance())
                return -1;
        }
    }

    // Declared before the table so that it is destroyed after it: the table keeps a pointer to
    // this queue and tells it about deleted threads.
    CScriptEventQueue queue;
    CScriptThreadTable table;
};

} // namespace

// The buffer is 128 zero bytes, 30 bytes of instructions, then both names with their terminators.
// "a.spt" takes 5 * 2 + 2 = 12 bytes and "L" takes 4, so the total is 128 + 30 + 12 + 4 = 174.
TEST(ScriptEventQueue, HandlerCodeLayout) {
    CScriptEventQueue queue;
    smart_ptr<unsigned char> code;
    // Either name being empty refuses the build, and the holder passed in stays empty.
    EXPECT_FALSE(queue.BuildHandlerCode(code, u"", u"x"));
    EXPECT_FALSE(queue.BuildHandlerCode(code, u"a", u""));
    EXPECT_TRUE(code.IsEmpty());
    ASSERT_TRUE(queue.BuildHandlerCode(code, u"a.spt", u"L"));
    ASSERT_EQ(code.GetCount(), 174);
    const unsigned char* p = code.GetPointer();
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(p[i], 0) << i;
    const unsigned char* c = p + 128;
    EXPECT_EQ(c[0], 0xEA);
    EXPECT_EQ(ReadU32(c + 1), 1u);
    EXPECT_EQ(c[5], 0x04);
    EXPECT_EQ(c[6], 0x03);
    EXPECT_EQ(c[7], 0xF2);
    // The two operands are the names' offsets counted from the first instruction, not from the
    // start of the buffer: the script name at 30, the label at 30 + 12 = 42. In the whole buffer
    // the label is therefore at 128 + 42 = 170.
    EXPECT_EQ(ReadU32(c + 8), 30u);
    EXPECT_EQ(ReadU32(c + 12), 42u);
    EXPECT_EQ(c[16], 0x3E);
    EXPECT_EQ(ReadU32(c + 17), 4u);
    EXPECT_EQ(ReadU32(c + 21), 0u);
    EXPECT_EQ(c[25], 0xE9);
    EXPECT_EQ(ReadU32(c + 26), 5u);
    EXPECT_EQ(ReadText(c + 30), u"a.spt");
    EXPECT_EQ(ReadText(p + 170), u"L");
    // The OR is zero only if both bytes of the label's terminator are.
    EXPECT_EQ(p[172] | p[173], 0);
}

TEST(ScriptEventQueue, PostingNeedsAHandlerAndKeepsOrder) {
    CScriptEventQueue queue;
    // With no handler registered a post is refused and leaves nothing behind, so events cannot
    // pile up unheard.
    EXPECT_FALSE(queue.PostEventCode(1, u"a", 2));
    EXPECT_FALSE(queue.HasPendingEvent());
    EXPECT_EQ(queue.GetPendingCount(), 0u);
    // No thread table is attached here: a post looks at the handler list, not at whether thread 1
    // exists.
    queue.RegisterHandler(u"f", u"l", 1, CreateValue(std::int64_t{5}));
    EXPECT_TRUE(queue.PostEventCode(1, u"a", 2));
    EXPECT_TRUE(queue.PostEventCodeString(3, u"b", 4));
    EXPECT_TRUE(queue.PostEvent(CScriptEvent{5, 6, u"c"}));
    EXPECT_TRUE(queue.HasPendingEvent());
    const std::u16string b = u"b";
    const std::uint64_t four = 4, five = 5;
    // A null text or parameter matches anything, while the code must match in each search. Given
    // values must all agree, which is why parameter 5 fails although code and text fit.
    EXPECT_TRUE(queue.FindPendingEvent(3, nullptr, nullptr));
    EXPECT_TRUE(queue.FindPendingEvent(3, &b, &four));
    EXPECT_FALSE(queue.FindPendingEvent(3, &b, &five));
    EXPECT_FALSE(queue.FindPendingEvent(4, nullptr, nullptr));
    // All bits set is the answer both for a handler that has not run yet (thread 1) and for a
    // thread that has no handler (thread 2).
    EXPECT_EQ(queue.GetHandlerResult(1), ~0ull);
    EXPECT_EQ(queue.GetHandlerResult(2), ~0ull);
    EXPECT_TRUE(queue.Clear());
    EXPECT_FALSE(queue.HasHandlers());
    EXPECT_EQ(queue.GetPendingCount(), 0u);
}

TEST(ScriptEventQueue, DeliveryPreparesTheEventThread) {
    Fixture f;
    CScriptThread& owner = *f.table.FindThread(2);
    // Gives the owner a stack in use: one value, with RSP and RBP both at 1. The delivery has to
    // push above it and leave RBP alone.
    owner.GetStackObject().Push(CreateValue(std::int64_t{99}));
    owner.GetContext().Integer(SCRIPT_REG_RSP) = 1;
    owner.GetContext().Integer(SCRIPT_REG_RBP) = 1;
    f.queue.RegisterHandler(u"ev.spt", u"OnEvent", 2, CreateValue(u"mine"));
    f.queue.PostEventCode(7, u"click", 11);
    f.queue.PostEventCode(8, u"second", 12);
    // An event stored on the event thread itself, apart from the queue, to show further down that
    // a delivery does not overwrite it.
    f.table.FindThread(0)->SetEventCode(3, u"own", 4);

    EXPECT_EQ(f.Turn(1), 2);
    CScriptThread& event = *f.table.FindThread(0);
    EXPECT_EQ(event.GetState(), THREAD_RUNNING);
    // The event thread shares the owner's stack object instead of getting a copy, so what the
    // handler pushes or pops is seen by the owner.
    EXPECT_EQ(event.GetStack().GetPointer(), owner.GetStack().GetPointer());
    CScriptStack& stack = owner.GetStackObject();
    // One value was there and four were pushed: parameter, text, code, and last the value given at
    // registration. RSP follows to 5.
    ASSERT_EQ(stack.Count(), 5u);
    EXPECT_EQ(stack.GetValue(1)->GetInteger(), 11);
    EXPECT_EQ(stack.GetValue(2)->GetString(), u"click");
    EXPECT_EQ(stack.GetValue(3)->GetInteger(), 7);
    EXPECT_EQ(stack.GetValue(4)->GetString(), u"mine");
    register_script& context = event.GetContext();
    EXPECT_EQ(context.Integer(SCRIPT_REG_RSP), 5);
    EXPECT_EQ(context.Integer(SCRIPT_REG_RBP), 1);
    EXPECT_EQ(context.GetScriptName(), u"*EventProc");
    EXPECT_EQ(context.GetInstructionPointer(), 0u);
    // Instruction pointer 0 corresponds to buffer index 128, just past the zero bytes, so the
    // first fetch returns the first instruction byte.
    EXPECT_EQ(context.GetCodeBuffer().GetIndex(), 128);
    EXPECT_EQ(context.FetchByte(), 0xEA);
    std::int64_t code = 0;
    EXPECT_TRUE(event.GetEventCode(&code, nullptr, nullptr));
    EXPECT_EQ(code, 3); // its own pending event is left alone
    EXPECT_EQ(f.queue.GetHandlerResult(2), 1u);
    // The delivered event still counts as pending. It leaves the queue when the next selection
    // finds no further handler for it, so the count falls to 1 during the second turn and to 0
    // during the third.
    EXPECT_EQ(f.queue.GetPendingCount(), 2u);

    EXPECT_EQ(f.Turn(1), 2); // the next event, in posting order
    // The first four arguments were never popped, so the second delivery fills slots 5 to 8:
    // parameter 12, text, code 8 at slot 7, and the registered value.
    EXPECT_EQ(stack.GetValue(7)->GetInteger(), 8);
    EXPECT_EQ(f.queue.GetPendingCount(), 1u);
    EXPECT_EQ(f.Turn(1), -1);
    EXPECT_EQ(f.queue.GetPendingCount(), 0u);
}

TEST(ScriptEventQueue, HandlersSeeEachEventInOrderUntilOneConsumesIt) {
    // A nonzero result such as 1 passes the event on to the second handler; 0 consumes it and the
    // second handler is skipped.
    struct Case {
        std::uint64_t resultOfFirst;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {1, {1, 2}},
        {0, {1}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{1}));
        f.queue.RegisterHandler(u"f", u"B", 2, CreateValue(std::int64_t{2}));
        // Handlers that have never run pass the event on.
        f.queue.PostEventCode(1, u"warm", 0);
        // After this round both handlers have stored the result 1, so the outcome below depends on
        // a real earlier result and not on the initial all-bits-set one.
        EXPECT_EQ(f.Turn(1), 1);
        EXPECT_EQ(f.Turn(1), 2);
        EXPECT_EQ(f.Turn(1), -1);

        f.queue.PostEventCode(2, u"e", 0);
        std::vector<std::int32_t> seen;
        // The argument is worked out before the push, so the list is empty just for the first
        // turn: that turn exits with the case's result, later ones with 1.
        for (std::int32_t owner; (owner = f.Turn(seen.empty() ? c.resultOfFirst : 1)) != -1;)
            seen.push_back(owner);
        EXPECT_EQ(seen, c.expected) << c.resultOfFirst;
        EXPECT_EQ(f.queue.GetPendingCount(), 0u);
    }
}

TEST(ScriptEventQueue, ReleasedAndOrphanedHandlersAreDropped) {
    Fixture f;
    f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{1}));
    f.queue.RegisterHandler(u"f", u"A2", 1, CreateValue(std::int64_t{2})); // releases the first
    // Releasing marks the entry with thread -1 and leaves it in the list. It is erased later, when
    // a selection passes over it, which is why the size falls to 1 after the next turn.
    ASSERT_EQ(f.queue.GetHandlers().size(), 2u);
    EXPECT_EQ(f.queue.GetHandlers().front()->thread, -1);
    f.queue.PostEventCode(1, u"", 0);
    EXPECT_EQ(f.Turn(1), 1);
    EXPECT_EQ(f.queue.GetHandlers().size(), 1u);
    EXPECT_EQ(f.Turn(1), -1);

    // The only handler released: posting still queues, selection drops both.
    EXPECT_TRUE(f.queue.ReleaseThreadHandlers(1));
    // The thread has no live handler any more, so a second release reports that it found nothing.
    EXPECT_FALSE(f.queue.ReleaseThreadHandlers(1));
    EXPECT_TRUE(f.queue.PostEventCode(2, u"", 0));
    EXPECT_FALSE(f.queue.SelectNextHandler());
    EXPECT_FALSE(f.queue.HasHandlers());
    EXPECT_EQ(f.queue.GetPendingCount(), 0u);

    // A handler whose thread is gone is removed at its delivery; the next
    // handler still gets the event.
    f.queue.RegisterHandler(u"f", u"A", 2, CreateValue(std::int64_t{1}));
    f.queue.RegisterHandler(u"f", u"B", 3, CreateValue(std::int64_t{2}));
    f.table.FindThread(2)->SetState(THREAD_DELETED, 0);
    // Runs a full pass for its side effect: the table removes threads marked as deleted while it
    // advances. The queue is not told of the deletion this way until it tries to deliver.
    f.table.BeginRun();
    while (f.table.Advance()) {
    }
    EXPECT_EQ(f.table.FindThread(2), nullptr);
    f.queue.PostEventCode(3, u"", 0);
    EXPECT_EQ(f.Turn(1), 3);
    EXPECT_EQ(f.queue.GetHandlers().size(), 1u);
    EXPECT_EQ(f.Turn(1), -1);
    EXPECT_EQ(f.queue.GetPendingCount(), 0u);

    // Deleting a thread releases its handler.
    EXPECT_TRUE(f.table.DeleteThread(3));
    // DeleteThread reaches the queue at once, unlike the state change above, but again the entry
    // is marked and not erased.
    EXPECT_EQ(f.queue.GetHandlers().front()->thread, -1);
}

TEST(ScriptEventQueue, SaveLoadRestoresHandlersWithTheirValuesAndNoEvents) {
    Fixture f;
    f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{10}));
    f.queue.RegisterHandler(u"f", u"B", 2, CreateValue(u"twenty"));
    // An empty value is allowed at registration and comes back from a load as the integer 0.
    f.queue.RegisterHandler(u"g", u"C", 3, smart_ptr<variable>());
    f.queue.ReleaseThreadHandlers(2);
    f.queue.PostEventCode(1, u"x", 0);
    EXPECT_EQ(f.Turn(5), 1);

    CMemoryArchive archive;
    // Handler values travel on the event thread's stack, so the order is fixed: BeginSerialize
    // puts them there, the table is saved with them, then the queue writes its handler records.
    // Loading makes the same three calls in the same order.
    f.queue.BeginSerialize(archive, f.table);
    EXPECT_EQ(f.table.FindThread(0)->GetStackObject().Count(), 3u);
    archive.Serialize(f.table);
    f.queue.Serialize(archive, f.table);
    archive.SetMode(0);

    CScriptEventQueue queue;
    CScriptThreadTable table;
    table.SetEventQueue(&queue);
    // Old content in the target, to show that a load replaces handlers and discards pending events
    // instead of adding to them.
    queue.RegisterHandler(u"old", u"old", 1, CreateValue(std::int64_t{0}));
    queue.PostEventCode(1, u"stale", 0);
    queue.BeginSerialize(archive, table);
    archive.Serialize(table);
    queue.Serialize(archive, table);
    const auto& handlers = queue.GetHandlers();
    // The handler released from thread 2 does not come back. Thread 1 keeps its last result, 5, so
    // a load does not make it look as if it had never run.
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_EQ(handlers.front()->thread, 1);
    EXPECT_EQ(handlers.front()->result, 5u);
    EXPECT_EQ(handlers.front()->value->GetInteger(), 10);
    EXPECT_EQ(handlers.back()->thread, 3);
    EXPECT_EQ(handlers.back()->value->GetInteger(), 0);
    EXPECT_EQ(handlers.back()->code.GetCount(), f.queue.GetHandlers().back()->code.GetCount());
    EXPECT_EQ(queue.GetPendingCount(), 0u);
    EXPECT_EQ(queue.GetCurrentHandlerThread(), -1);
    // The stack was just the carrier: once the values are back with their handlers it must be
    // empty again.
    EXPECT_EQ(table.FindThread(0)->GetStackObject().Count(), 0u);
}

TEST(ScriptEventQueue, HandlerCountBeyondTheSavedValuesIsRefused) {
    Fixture f;
    f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{10}));
    CMemoryArchive archive;
    f.queue.Serialize(archive, f.table); // without BeginSerialize: no values saved
    archive.SetMode(0);
    CScriptEventQueue queue;
    queue.RegisterHandler(u"keep", u"me", 2, CreateValue(std::int64_t{1}));
    // The record announces one handler, but the event thread's stack holds no value for it. The
    // load throws and the target still has one entry.
    EXPECT_THROW(queue.Serialize(archive, f.table), smart_ptr_exception);
    EXPECT_EQ(queue.GetHandlers().size(), 1u);
}

TEST(ScriptEventQueue, PostsFromOtherThreadsWhileTheGameThreadRegistersAndDelivers) {
    Fixture f;
    // Thread 1 keeps a handler throughout, so every post is accepted; threads
    // 2 and 3 come and go, changing the list while posters read it.
    f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{1}));
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 500;
    // Counts posters still at work. Each lowers it after its last post, so zero means that no
    // further event can arrive.
    std::atomic<int> running{kPosters};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        // The poster number is captured by value because the loop variable changes while the
        // thread runs; the rest is shared by reference and must outlive the joins.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerPoster; ++i) {
                // Gives each post its own number, from 0 to 3 * 500 + 499 = 1999.
                const std::uint64_t parameter = static_cast<std::uint64_t>(t * kPerPoster + i);
                if (!f.queue.PostEventCode(0x40, u"net", parameter))
                    ++refused;
                // The answers are ignored; these calls are here to read the queue while the main
                // thread changes it.
                f.queue.FindPendingEvent(0x40, nullptr, &parameter);
                f.queue.HasPendingEvent();
            }
            --running;
        });
    }
    int toFirst = 0;
    for (int round = 0; running.load() > 0 || f.queue.HasPendingEvent(); ++round) {
        // Rounds alternate between threads 2 and 3 while the action has a period of three: round 0
        // registers for 2, round 1 releases 3, round 3 registers for 3, round 4 releases 2.
        const std::int32_t other = 2 + round % 2;
        if (round % 3 == 0)
            f.queue.RegisterHandler(u"f", u"B", other, CreateValue(std::int64_t{round}));
        else if (round % 3 == 1)
            f.queue.ReleaseThreadHandlers(other);
        // The result 1 passes events on, so handlers of 2 and 3 may see them too. Counting thread
        // 1's turns alone gives one per event, 4 * 500 = 2000 in total.
        if (f.Turn(1) == 1)
            ++toFirst;
        f.queue.GetHandlerResult(1);
    }
    for (std::thread& t : posters)
        t.join();
    // Drain what came in after the last check.
    while (f.queue.HasPendingEvent())
        if (f.Turn(1) == 1)
            ++toFirst;
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(toFirst, kPosters * kPerPoster);
    EXPECT_EQ(f.queue.GetPendingCount(), 0u);
}

TEST(ScriptEventQueue, AHandlerWithoutCallCodeIsNeverKept) {
    Fixture f;
    ASSERT_TRUE(f.queue.RegisterHandler(u"f", u"A", 1, CreateValue(std::int64_t{1})));
    // Refused registrations change nothing: thread 1 keeps its handler.
    EXPECT_FALSE(f.queue.RegisterHandler(u"f", u"", 1, CreateValue(std::int64_t{2})));
    EXPECT_FALSE(f.queue.RegisterHandler(u"", u"B", 2, CreateValue(std::int64_t{3})));
    ASSERT_EQ(f.queue.GetHandlers().size(), 1u);
    EXPECT_EQ(f.queue.GetHandlers().front()->thread, 1);
    EXPECT_EQ(f.queue.GetHandlers().front()->value->GetInteger(), 1);

    // A save that holds one (written before registrations were checked)
    // loads without it; the other handler keeps its own value.
    ASSERT_TRUE(f.queue.RegisterHandler(u"f", u"B", 2, CreateValue(std::int64_t{4})));
    CMemoryArchive archive;
    f.queue.BeginSerialize(archive, f.table);
    // Writes the queue's record by hand: mode, handler count, then thread, result and code for
    // each handler. The second one gets an empty code holder.
    std::int32_t mode = 0, count = 2, first = 1, second = 2;
    std::uint64_t result = ~0ull;
    smart_ptr<unsigned char> code = f.queue.GetHandlers().front()->code;
    smart_ptr<unsigned char> none;
    archive.Serialize(mode).Serialize(count);
    archive.Serialize(first).Serialize(result).Serialize(code);
    archive.Serialize(second).Serialize(result).Serialize(none);
    archive.SetMode(0);
    CScriptEventQueue loaded;
    // Loads against the same table, whose event thread still carries the values placed there by
    // BeginSerialize.
    ASSERT_TRUE(loaded.Serialize(archive, f.table));
    ASSERT_EQ(loaded.GetHandlers().size(), 1u);
    EXPECT_EQ(loaded.GetHandlers().front()->thread, 1);
    // Value 1 and not 4: a skipped handler must still use up its own value, or the remaining one
    // would be paired with the wrong one.
    EXPECT_EQ(loaded.GetHandlers().front()->value->GetInteger(), 1);
}
