// The effect runner with small test effects: start, take-over, per-frame
// updates, finishing, removal, callbacks, and re-entry from callbacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/time/clock.h"
#include "image/effects/effect_callback.h"
#include "image/surface/memory_image.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"

namespace {

using RunnerLog = std::vector<std::string>;

// A hand-driven clock: time stands still until m_now is written, so a test picks the exact
// millisecond a pass sees. Pause and Resume do nothing.
class RunnerTestTimer : public ITimer {
public:
    std::uint64_t Restart() override { return m_now = 0; }
    std::uint64_t GetElapsed() override { return m_now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return m_now = milliseconds; }
    void Pause() override {}
    void Resume() override {}

    std::uint64_t m_now = 0;
};

// What a test effect changes: a drawable that does nothing else.
struct RunnerTestTarget : IDrawable {
    std::uint32_t Update(std::uint64_t) override { return 1; }
    std::uint32_t Draw(DrawTarget) override { return 1; }
    std::uint32_t DrawSecondPass(DrawTarget) override { return 0; }
    std::uint32_t IsActive() override { return 1; }
    std::uint32_t IsVisible() override { return 1; }
    std::uint32_t SetActive(std::uint32_t) override { return 1; }
    std::uint32_t SetVisible(std::uint32_t) override { return 1; }
    // Answers E_NOINTERFACE without writing the out pointer, so nothing can be learned about this
    // target beyond IDrawable itself.
    HRESULT QueryInterface(std::uint32_t, void**) override { return E_NOINTERFACE; }

    // The number a RunnerTestEffect writes in Start, Update and ApplyFinal. Tests read it to see
    // which effect wrote last.
    int value = 0;
    // Gives the base pointer that effects are built with, so the same address can be passed to the
    // runner's by-target calls.
    IDrawable* AsDrawable() { return this; }
};

// The tests fill this with designated initializers, which must follow declaration order.
// Reordering fields breaks calls such as {.name, .typeId, .endless}.
struct RunnerTestPlan {
    std::string name;
    std::uint32_t typeId = kEffectTypeAlphaFade;
    std::uint64_t duration = 100;
    int from = 0;
    int to = 100;
    bool refuseStart = false;
    // Endless ignores the duration in both Start and Update, and makes the effect decline a
    // callback.
    bool endless = false;
};

// Moves the target's value from `from` to `to` over its duration; duration
// 0 is finished as soon as it starts.
class RunnerTestEffect : public CDrawingEffect {
public:
    // The target is passed on twice: as a drawable to the base class, and as m_state for writing
    // the value. The log is held by reference, so it must outlive the effect.
    RunnerTestEffect(RunnerTestTarget& target, RunnerTestPlan plan, RunnerLog& log)
        : CDrawingEffect(target.AsDrawable()), m_state(target), m_plan(std::move(plan)), m_log(log) {}
    // Touches the log but not m_state, because an effect may be destroyed after its target has
    // gone.
    ~RunnerTestEffect() override { m_log.push_back(m_plan.name + ".destroyed"); }

    // The call is logged before the refusal check, so a refused start still leaves a trace. Only
    // an accepted start records the time and sets the start value.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override {
        m_log.push_back(m_plan.name + ".start@" + std::to_string(now) + "/" + std::to_string(frameRate));
        if (m_plan.refuseStart)
            return 0;
        m_start = now;
        m_state.value = m_plan.from;
        // Marks the effect finished without writing the end value. That is left to ApplyFinal,
        // which the instant-effect test expects to have run by the time Add returns.
        if (m_plan.duration == 0 && !m_plan.endless)
            m_finished = true;
        return 1;
    }
    std::uint32_t Update(std::uint64_t now) override {
        // Returns before logging, so an update entry in the log means the effect was still running
        // at that time.
        if (m_finished)
            return 1;
        m_log.push_back(m_plan.name + ".update@" + std::to_string(now));
        // The end is inclusive: started at 0 with duration 100, an update at exactly 100 finishes.
        // The tests expect Finish to lead to ApplyFinal and the callback.
        if (!m_plan.endless && now >= m_start + m_plan.duration)
            return Finish();
        // Both times are unsigned, so this relies on the clock not standing before the start time.
        const std::uint64_t elapsed = now - m_start;
        // The signed casts keep downward runs correct: from 100 to 0 at 50 of 100 ms gives 100 +
        // (-5000 / 100) = 50. Division truncates, so 0 to 255 at the same point gives 127. The
        // fallback divisor 1 covers an endless plan with duration 0.
        m_state.value =
            m_plan.from + static_cast<int>((m_plan.to - m_plan.from) * static_cast<std::int64_t>(elapsed) /
                                           static_cast<std::int64_t>(m_plan.duration ? m_plan.duration : 1));
        return 1;
    }
    std::uint32_t IsFinished() override { return m_finished ? 1 : 0; }
    std::uint32_t AcceptsCallback() override { return m_plan.endless ? 0 : 1; }
    // Logs first and then lets the base class act, so this entry precedes whatever the base call
    // causes.
    std::uint32_t Supersede(CDrawingEffect* newer) override {
        m_log.push_back(m_plan.name + ".supersede");
        return CDrawingEffect::Supersede(newer);
    }
    std::uint32_t GetTypeId() override { return m_plan.typeId; }
    // Jumps to the end value whatever the elapsed time. Setting m_finished makes later updates
    // return early.
    std::uint32_t ApplyFinal() override {
        m_log.push_back(m_plan.name + ".final");
        m_state.value = m_plan.to;
        m_finished = true;
        return 1;
    }

private:
    RunnerTestTarget& m_state;
    RunnerTestPlan m_plan;
    RunnerLog& m_log;
    std::uint64_t m_start = 0;
    bool m_finished = false;
};

// A transition that draws through a layer's hook instead of changing a value. Its Update does
// nothing, so it ends only through ApplyFinal, and the log shows who cancelled, finished or
// rendered.
class RunnerTestSurfaceEffect : public CSurfaceEffect {
public:
    RunnerTestSurfaceEffect(RunnerTestTarget& target, CCallback* hook, std::string name, std::uint32_t typeId,
                            RunnerLog& log)
        : CSurfaceEffect(target.AsDrawable(), hook), m_name(std::move(name)), m_typeId(typeId), m_log(log) {}
    std::uint32_t Start(std::uint64_t, std::uint32_t) override { return 1; }
    std::uint32_t Update(std::uint64_t) override { return 1; }
    std::uint32_t IsFinished() override { return m_finished ? 1 : 0; }
    std::uint32_t GetTypeId() override { return m_typeId; }
    // The base call must stay, since the test relies on the real cancelling behaviour and the
    // override merely adds the log entry.
    std::uint32_t Cancel() override {
        m_log.push_back(m_name + ".cancel");
        return CSurfaceEffect::Cancel();
    }
    std::uint32_t ApplyFinal() override {
        m_log.push_back(m_name + ".final");
        m_finished = true;
        return 1;
    }
    std::uint32_t Render(CImage&) override {
        m_log.push_back(m_name + ".render");
        // An arbitrary non-zero result, so a test can tell that the hook's return value came from
        // here.
        return 7;
    }

private:
    std::string m_name;
    std::uint32_t m_typeId;
    RunnerLog& m_log;
    bool m_finished = false;
};

// Counts and logs its calls, then runs an optional action. The action is how tests re-enter the
// runner from inside a callback.
class RunnerTestCallback : public IEffectCallback {
public:
    RunnerTestCallback(std::string name, RunnerLog& log, std::function<void()> action = {})
        : m_name(std::move(name)), m_log(log), m_action(std::move(action)) {}
    void Invoke() override {
        // Counted and logged before the action runs, so nested activity appears in the log after
        // the invoke entry.
        ++m_calls;
        m_log.push_back(m_name + ".invoke");
        // Invoking an empty std::function throws, and callbacks made without an action hold an
        // empty one.
        if (m_action)
            m_action();
    }
    int m_calls = 0;

private:
    std::string m_name;
    RunnerLog& m_log;
    std::function<void()> m_action;
};

// Holds the runner with its clock, log and two targets. Members are destroyed in reverse order:
// targets go first, then the runner with any remaining effects, and the log last, because effect
// destructors still write to it.
class EffectRunnerTest : public ::testing::Test {
protected:
    smart_ptr<CDrawingEffect> Make(RunnerTestTarget& target, RunnerTestPlan plan) {
        return smart_ptr<CDrawingEffect>(new RunnerTestEffect(target, std::move(plan), m_log));
    }
    // The fixture keeps a share unless told not to, so counts stay readable.
    smart_ptr<IEffectCallback> Callback(const std::string& name, std::function<void()> action = {},
                                        bool keepShare = true) {
        auto* callback = new RunnerTestCallback(name, m_log, std::move(action));
        smart_ptr<IEffectCallback> holder(callback);
        // A raw pointer for reading m_calls. It is valid only while some share lives, so with
        // keepShare false it must not be read once the effect has let go.
        m_callbacks.push_back(callback);
        // The extra share adds one to the use count: a callback held by the test and the fixture
        // reads 2, and 3 once an effect has it too.
        if (keepShare)
            m_callbackShares.push_back(holder);
        return holder;
    }
    // One frame: sets the clock first, then runs a single pass that sees that time.
    void Frame(std::uint64_t now) {
        m_timer.m_now = now;
        EXPECT_EQ(m_runner.UpdateAll(), 1u);
    }
    bool Logged(const std::string& entry) const {
        for (const std::string& e : m_log)
            if (e == entry)
                return true;
        return false;
    }
    // Finds the first occurrence, or the log size if there is none. In an order check, a missing
    // earlier entry therefore makes the comparison fail.
    std::size_t IndexOf(const std::string& entry) const {
        for (std::size_t i = 0; i < m_log.size(); ++i)
            if (m_log[i] == entry)
                return i;
        return m_log.size();
    }

    RunnerLog m_log;
    std::vector<RunnerTestCallback*> m_callbacks; // owned by their holders
    std::vector<smart_ptr<IEffectCallback>> m_callbackShares;
    RunnerTestTimer m_timer;
    // Takes the timer's address, so m_timer is declared before it and outlives it.
    CEffectRunner m_runner{60, &m_timer};
    RunnerTestTarget m_a, m_b;
};

TEST_F(EffectRunnerTest, StartsWithTheTimeAndFrameRateAndUpdatesInOrder) {
    // A start time other than 0 shows that progress is measured from the start, not from the
    // clock's zero.
    m_timer.m_now = 1000;
    EXPECT_EQ(m_runner.GetFrameRate(), 60u);
    EXPECT_EQ(m_runner.GetTimer(), &m_timer);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "a"})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "b", .duration = 200})), 1u);
    EXPECT_TRUE(Logged("a.start@1000/60"));
    EXPECT_EQ(m_runner.GetCount(), 2u);
    Frame(1050);
    // 50 ms in, a is at 100 × 50 / 100 = 50, while b with twice the duration is at 100 × 50 / 200
    // = 25.
    EXPECT_EQ(m_a.value, 50);
    EXPECT_EQ(m_b.value, 25);
    EXPECT_LT(IndexOf("a.update@1050"), IndexOf("b.update@1050"));
    Frame(1100); // a ends and is dropped in the same pass
    EXPECT_EQ(m_a.value, 100);
    EXPECT_TRUE(Logged("a.destroyed"));
    EXPECT_EQ(m_runner.GetCount(), 1u);
    // Well past b's end at 1200: the value must land on exactly 100 and not overshoot.
    Frame(1300);
    EXPECT_EQ(m_b.value, 100);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
}

TEST_F(EffectRunnerTest, ANewerEffectOfTheSameKindTakesOver) {
    auto first = Make(m_a, {.name = "a1", .from = 0, .to = 255});
    first->SetCallback(Callback("cb1"));
    ASSERT_EQ(m_runner.Add(first), 1u);
    Frame(50);
    // 255 × 50 / 100 = 127.5, truncated by the integer division.
    EXPECT_EQ(m_a.value, 127);
    m_log.clear();
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "a2", .from = 10, .to = 20})), 1u);
    // The newer effect starts first, then the older jumps to its end.
    const std::vector<std::string> expected = {"a2.start@50/60", "a1.supersede", "a1.final", "cb1.invoke"};
    ASSERT_GE(m_log.size(), expected.size());
    // Only the first four entries are compared, so the log had to be cleared before the second
    // Add.
    EXPECT_EQ(std::vector<std::string>(m_log.begin(), m_log.begin() + 4), expected);
    // The older effect's end value is written after the newer one's start value of 10, so 255
    // stands until the next pass.
    EXPECT_EQ(m_a.value, 255);
    // The test held the last share. Until it is released the replaced effect cannot be destroyed.
    first.Reset();
    EXPECT_TRUE(Logged("a1.destroyed"));
    EXPECT_EQ(m_runner.GetCount(), 1u);
    Frame(100); // the newer fade overwrites from its own start value
    // The newer effect started at 50, so at 100 it is halfway: 10 + 10 × 50 / 100 = 15.
    EXPECT_EQ(m_a.value, 15);
    EXPECT_EQ(m_callbacks[0]->m_calls, 1);
}

TEST_F(EffectRunnerTest, DifferentKindsRunSideBySide) {
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "move", .typeId = kEffectTypeMove})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade", .typeId = kEffectTypeAlphaFade})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "other", .typeId = kEffectTypeAlphaFade})), 1u);
    EXPECT_EQ(m_runner.GetCount(), 3u);
    // Both the target and the kind must match: the move shares the target and the other fade
    // shares the kind, yet neither is finished.
    EXPECT_EQ(m_runner.FinishByTarget(m_a.AsDrawable(), kEffectTypeAlphaFade), 1u);
    EXPECT_TRUE(Logged("fade.final"));
    EXPECT_FALSE(Logged("move.final"));
    EXPECT_FALSE(Logged("other.final"));
    EXPECT_EQ(m_runner.GetCount(), 2u);
    EXPECT_EQ(m_runner.FinishByTarget(m_a.AsDrawable(), kEffectTypeAny), 1u);
    EXPECT_TRUE(Logged("move.final"));
    EXPECT_EQ(m_runner.GetCount(), 1u);
}

// A newer effect whose kind is 0 takes over from every kind on its target.
TEST_F(EffectRunnerTest, AnyKindTakesOverEveryKind) {
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "move", .typeId = kEffectTypeMove})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade"})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "elsewhere"})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "all", .typeId = kEffectTypeAny})), 1u);
    EXPECT_TRUE(Logged("move.supersede"));
    EXPECT_TRUE(Logged("fade.supersede"));
    EXPECT_FALSE(Logged("elsewhere.final"));
    // What remains is the effect on the other target and the new one.
    EXPECT_EQ(m_runner.GetCount(), 2u);
}

TEST_F(EffectRunnerTest, RefusedAndInstantEffectsAreNotListed) {
    auto refused = Make(m_a, {.name = "r", .refuseStart = true});
    EXPECT_EQ(m_runner.Add(refused), 0u);
    // A use count of 1 is the test's own share, which proves the runner kept none.
    EXPECT_EQ(refused.GetUseCount(), 1u);
    EXPECT_EQ(m_runner.Add(smart_ptr<CDrawingEffect>()), 0u);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);

    // Duration 0: end state and callback inside Add.
    auto instant = Make(m_a, {.name = "i", .duration = 0, .to = 42});
    instant->SetCallback(Callback("cbi"));
    // The result is 1 although nothing is listed afterwards: it reports that the effect was
    // accepted, not that it is running.
    EXPECT_EQ(m_runner.Add(instant), 1u);
    EXPECT_EQ(m_a.value, 42);
    EXPECT_EQ(m_callbacks[0]->m_calls, 1);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
    EXPECT_EQ(instant.GetUseCount(), 1u);
}

TEST_F(EffectRunnerTest, CallbacksAttachCountAndDetach) {
    // With no effect on the target there is nothing to attach to, which is reported as 0.
    EXPECT_EQ(m_runner.SetCallbackByTarget(m_a.AsDrawable(), Callback("none")), 0u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "spin", .typeId = kEffectTypeRotate, .endless = true})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade"})), 1u);
    const auto wait = Callback("wait");
    EXPECT_EQ(m_runner.SetCallbackByTarget(m_a.AsDrawable(), wait), 1u);
    // Three shares: this variable, the fixture and the fade. The endless effect declines
    // callbacks, otherwise there would be four.
    EXPECT_EQ(wait.GetUseCount(), 3u);
    // An empty pointer detaches the callback and drops the effect's share, so the fade below ends
    // without invoking it.
    EXPECT_EQ(m_runner.SetCallbackByTarget(m_a.AsDrawable(), smart_ptr<IEffectCallback>()), 1u);
    EXPECT_EQ(wait.GetUseCount(), 2u);
    Frame(100);
    EXPECT_TRUE(Logged("fade.final"));
    EXPECT_FALSE(Logged("wait.invoke"));
    // The endless one keeps running.
    EXPECT_EQ(m_runner.GetCount(), 1u);
}

TEST_F(EffectRunnerTest, RemovingDropsWithoutFinishing) {
    auto fade = Make(m_a, {.name = "fade"});
    fade->SetCallback(Callback("cb"));
    ASSERT_EQ(m_runner.Add(fade), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "b"})), 1u);
    Frame(30);
    EXPECT_EQ(m_runner.RemoveByTarget(m_a.AsDrawable()), 1u);
    EXPECT_EQ(m_a.value, 30); // where the effect last put it
    EXPECT_FALSE(Logged("fade.final"));
    EXPECT_EQ(m_callbacks[0]->m_calls, 0);
    EXPECT_EQ(fade.GetUseCount(), 1u);
    EXPECT_EQ(m_runner.GetCount(), 1u);

    // RemoveMatching: same target and kind, or every kind for id 0.
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "move", .typeId = kEffectTypeMove})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade2"})), 1u);
    // The pattern effect is never started. It only supplies the target and kind to compare, and
    // the fade on the same target stays.
    EXPECT_EQ(m_runner.RemoveMatching(Make(m_a, {.name = "pattern", .typeId = kEffectTypeMove})), 1u);
    EXPECT_EQ(m_runner.GetCount(), 2u);
    EXPECT_TRUE(Logged("move.destroyed"));
    // Kind 0 in the pattern matches fade2 as well, leaving only the effect on m_b.
    EXPECT_EQ(m_runner.RemoveMatching(Make(m_a, {.name = "any", .typeId = kEffectTypeAny})), 1u);
    EXPECT_EQ(m_runner.GetCount(), 1u);
    EXPECT_FALSE(Logged("fade2.final"));
    EXPECT_EQ(m_runner.RemoveMatching(smart_ptr<CDrawingEffect>()), 1u);

    EXPECT_EQ(m_runner.Clear(), 1u);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
    EXPECT_FALSE(Logged("b.final"));
}

TEST_F(EffectRunnerTest, FinishAllFinishesInOrderThenEmpties) {
    // Finishing an empty runner is also a success.
    EXPECT_EQ(m_runner.FinishAll(), 1u);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "a"})), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "b"})), 1u);
    EXPECT_EQ(m_runner.FinishAll(), 1u);
    EXPECT_LT(IndexOf("a.final"), IndexOf("b.final"));
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
    EXPECT_EQ(m_a.value, 100);
}

TEST_F(EffectRunnerTest, DestructionDropsWithoutFinishing) {
    {
        // A separate runner in an inner scope, so its destruction can be observed while the
        // fixture's log is still there.
        CEffectRunner runner(30, &m_timer);
        ASSERT_EQ(runner.Add(Make(m_a, {.name = "a"})), 1u);
    }
    EXPECT_TRUE(Logged("a.destroyed"));
    EXPECT_FALSE(Logged("a.final"));
    // Without a timer the time stands at 0.
    CEffectRunner untimed(30, nullptr);
    ASSERT_EQ(untimed.Add(Make(m_a, {.name = "u"})), 1u);
    EXPECT_TRUE(Logged("u.start@0/30"));
    EXPECT_EQ(untimed.UpdateAll(), 1u);
}

// A completion callback that starts the next fade on the same target: the
// finished effect is not finished again, and the new one waits a frame.
TEST_F(EffectRunnerTest, ACallbackMayStartAnEffectDuringUpdateAll) {
    auto first = Make(m_a, {.name = "first"});
    first->SetCallback(Callback("chain", [this] {
        // The new effect has the target and kind of the one just finishing, so the take-over
        // search could match it. The count of first.final below shows it is not finished twice.
        EXPECT_EQ(m_runner.Add(Make(m_a, {.name = "next", .from = 100, .to = 0})), 1u);
        EXPECT_EQ(m_runner.Add(Make(m_b, {.name = "side"})), 1u);
    }));
    ASSERT_EQ(m_runner.Add(first), 1u);
    // Leaves the runner as the sole owner, so the destroyed entry can appear once the pass is
    // over.
    first.Reset();
    Frame(100);
    EXPECT_EQ(m_callbacks[0]->m_calls, 1);
    EXPECT_TRUE(Logged("next.start@100/60"));
    EXPECT_FALSE(Logged("next.update@100"));
    EXPECT_FALSE(Logged("side.update@100"));
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "first.final"), 1);
    EXPECT_TRUE(Logged("first.destroyed"));
    EXPECT_EQ(m_runner.GetCount(), 2u);
    Frame(150);
    // Both started at 100 and are halfway: 100 - 50 = 50 for the downward one, 0 + 50 = 50 for the
    // other.
    EXPECT_EQ(m_a.value, 50);
    EXPECT_EQ(m_b.value, 50);
}

// Removal from inside a pass: the removed effects are skipped, the one whose
// callback is running stays alive until the pass ends.
TEST_F(EffectRunnerTest, ACallbackMayRemoveEffectsDuringAPass) {
    RunnerTestTarget c;
    auto first = Make(m_a, {.name = "first"});
    first->SetCallback(Callback("remover", [this, &c] {
        // Removes an effect that is due in this pass but has not had its turn. The next line
        // removes the effect whose callback is running.
        m_runner.RemoveByTarget(c.AsDrawable());
        m_runner.RemoveByTarget(m_a.AsDrawable());
        m_runner.Clear();
    }));
    ASSERT_EQ(m_runner.Add(first), 1u);
    first.Reset();
    ASSERT_EQ(m_runner.Add(Make(c, {.name = "later"})), 1u);
    Frame(100);
    EXPECT_FALSE(Logged("later.update@100"));
    // The invoking effect must outlive its own callback, even though the callback removed it from
    // the runner.
    EXPECT_LT(IndexOf("remover.invoke"), IndexOf("first.destroyed"));
    EXPECT_EQ(m_runner.IsEmpty(), 1u);

    // FinishAll from a callback inside FinishAll finishes each effect once.
    auto outer = Make(m_a, {.name = "outer"});
    // The nested call meets outer while it is being finished and inner still waiting, and both
    // must end with exactly one final entry.
    outer->SetCallback(Callback("again", [this] { m_runner.FinishAll(); }));
    ASSERT_EQ(m_runner.Add(outer), 1u);
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "inner"})), 1u);
    EXPECT_EQ(m_runner.FinishAll(), 1u);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "outer.final"), 1);
    EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "inner.final"), 1);
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
}

// A callback that detaches itself while it runs.
TEST_F(EffectRunnerTest, ACallbackMayDetachItselfWhileRunning) {
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade"})), 1u);
    auto callback = Callback(
        "self", [this] { m_runner.SetCallbackByTarget(m_a.AsDrawable(), smart_ptr<IEffectCallback>()); }, false);
    EXPECT_EQ(m_runner.SetCallbackByTarget(m_a.AsDrawable(), callback), 1u);
    callback.Reset(); // the effect holds the only share now
    Frame(100);
    // Checked through the log, because the callback object may be gone and its m_calls must not be
    // read.
    EXPECT_TRUE(Logged("self.invoke"));
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
}

TEST_F(EffectRunnerTest, ASurfaceLayerCarriesOneTransition) {
    CCallback hook;
    CMemoryImage picture;
    RunnerLog& log = m_log;
    auto cross = smart_ptr<CDrawingEffect>(new RunnerTestSurfaceEffect(m_a, &hook, "cross", kEffectTypeCrossFade, log));
    EXPECT_TRUE(hook.IsBound()); // bound from construction
    ASSERT_EQ(m_runner.Add(cross), 1u);
    EXPECT_EQ(hook(static_cast<CImage*>(&picture)), 7u);
    EXPECT_TRUE(Logged("cross.render"));
    // A side-by-side plain effect on the same layer is untouched.
    ASSERT_EQ(m_runner.Add(Make(m_a, {.name = "fade"})), 1u);

    auto mask = smart_ptr<CDrawingEffect>(new RunnerTestSurfaceEffect(m_a, &hook, "mask", kEffectTypeMaskFade, log));
    // Cross fade and mask fade are different kinds, yet the new one ends the old, since both draw
    // through the same layer's hook.
    ASSERT_EQ(m_runner.Add(mask), 1u);
    EXPECT_LT(IndexOf("cross.cancel"), IndexOf("cross.final"));
    EXPECT_FALSE(Logged("fade.final"));
    EXPECT_EQ(m_runner.GetCount(), 2u);
    cross.Reset(); // the cancelled effect leaves the hook to the mask fade
    ASSERT_TRUE(hook.IsBound());
    // Cleared so that the render entry below can only come from the next hook call.
    m_log.clear();
    EXPECT_EQ(hook(static_cast<CImage*>(&picture)), 7u);
    EXPECT_TRUE(Logged("mask.render"));
    // A null image yields 0 and not the 7 from Render.
    EXPECT_EQ(hook(static_cast<CImage*>(nullptr)), 0u);

    // Same kind: superseded (which cancels), finished.
    auto mask2 = smart_ptr<CDrawingEffect>(new RunnerTestSurfaceEffect(m_a, &hook, "mask2", kEffectTypeMaskFade, log));
    ASSERT_EQ(m_runner.Add(mask2), 1u);
    EXPECT_TRUE(Logged("mask.cancel"));
    mask.Reset();
    mask2.Reset();
    EXPECT_TRUE(hook.IsBound());
    // The test gave up its own shares above, so clearing the runner destroys the last transition,
    // which must unbind the hook.
    m_runner.Clear();
    EXPECT_FALSE(hook.IsBound()); // the layer draws itself again
}

// A target that goes while its effects run: from then on the runner never
// runs, finishes, counts or calls back for them, drops them unfinished, and
// a surface effect leaves the gone layer's hook alone. An effect made for a
// target that went before it was added is refused.
TEST_F(EffectRunnerTest, TheEffectsOfAGoneTargetAreNeverRunAgain) {
    // The hook lives inside the target, so deleting the target takes both away at once.
    struct HookedTarget : RunnerTestTarget {
        CCallback hook;
    };
    // Allocated by hand so the test decides when the target dies, in between two passes.
    auto* gone = new HookedTarget();
    {
        auto fade = Make(*gone, {.name = "gone"});
        fade->SetCallback(Callback("cb"));
        ASSERT_EQ(m_runner.Add(fade), 1u);
        ASSERT_EQ(m_runner.Add(smart_ptr<CDrawingEffect>(
                      new RunnerTestSurfaceEffect(*gone, &gone->hook, "cross", kEffectTypeCrossFade, m_log))),
                  1u);
    }
    ASSERT_EQ(m_runner.Add(Make(m_b, {.name = "kept", .duration = 1000})), 1u);
    Frame(10);
    delete gone;
    // Cleared after the deletion, so the destroyed entry expected below is written during the
    // GetCount and IsEmpty calls, not by the delete itself.
    m_log.clear();
    EXPECT_EQ(m_runner.GetCount(), 1u);
    EXPECT_EQ(m_runner.IsEmpty(), 0u);
    EXPECT_TRUE(Logged("gone.destroyed"));
    Frame(20);
    EXPECT_EQ(m_runner.FinishAll(), 1u);
    EXPECT_TRUE(Logged("kept.final"));
    // Covers each way a dropped effect could still show itself: an update, a final step of either
    // effect, or the callback.
    for (const char* never : {"gone.update@20", "gone.final", "cross.final", "cb.invoke"})
        EXPECT_FALSE(Logged(never)) << never;
    EXPECT_EQ(m_callbacks[0]->m_calls, 0);

    auto* before = new RunnerTestTarget();
    auto late = Make(*before, {.name = "late"});
    delete before;
    m_log.clear();
    EXPECT_EQ(m_runner.Add(late), 0u);
    // The clock still reads 20 from the last frame, so this is the entry a start would have
    // logged.
    EXPECT_FALSE(Logged("late.start@20/60"));
    EXPECT_EQ(m_runner.IsEmpty(), 1u);
}

} // namespace
