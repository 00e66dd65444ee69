#pragma once
// The tests behind the event monitor's waits: a time, a text window's text,
// the drawing effects of one target, of a list of targets or of a whole
// runner, and a movie. Each can be ended early by a click or OK (a skip
// request) and by skip and auto mode, as its WaitFlags allow.
//
// Every condition reads the execute status of its own monitor. The text
// window and the movie table are borrowed: the scene clears its waits before
// they go. Runners and targets may go first (a script deletes the polygon
// that owns a layer manager and its runner): an effect wait watches their
// lifetimes, never calls into them once gone, and counts the effects of a
// gone target, or of a gone runner, as ended. The destructors undo what the
// constructors did (wait item, callbacks, movie).
//
// wait_conditions.cpp holds the base, the time and text waits;
// wait_effect_conditions.cpp the effect and movie waits.

#include <cstdint>
#include <vector>

#include "core/memory/lifetime.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"

class CEffectRunner;
class CEventMonitor;
class CKeyEventMonitor;
class CTextWindow;
class IDrawable;
class IEffectCallback;
class ITextFinishCallback;

namespace WaitFlags {
enum : std::uint32_t {
    // Text waits: the end of the text is enough, no click after it.
    EndWithText = 0x1,
    // A click or OK does not end the wait (nor complete a text being shown).
    IgnoreSkipRequest = 0x2,
    // Skip mode's forced finish is refused.
    RefuseForcedFinish = 0x4,
    // Take the user setting instead.
    FromSetting = 0xFFFFFFFFu,
};
}

class CWaitCondition {
public:
    explicit CWaitCondition(CEventMonitor& owner) : m_owner(owner) {}
    CWaitCondition(const CWaitCondition&) = delete;
    CWaitCondition& operator=(const CWaitCondition&) = delete;
    virtual ~CWaitCondition() = default;

    // Tests the wait unless it is suspended; a one-frame stop is used up here.
    virtual std::int32_t Process();
    virtual std::int32_t StopOneFrame();
    virtual std::int32_t Suspend();
    virtual std::int32_t Resume();
    virtual std::int32_t NoteAutoAdvance();
    virtual bool IsActive();
    virtual bool IsDone();
    // 0 when refused (forced and RefuseForcedFinish).
    virtual std::uint32_t Finish(std::uint32_t forced) = 0;
    virtual std::uint32_t Update() = 0;
    virtual bool IsFinished() = 0;
    // A click or OK this frame outside skip and auto mode, not taken by the
    // focused control.
    virtual bool IsSkipRequested();
    // A left push into a text field places its caret; it asks nothing else.
    bool IsClickIntoField();

    std::int32_t GetSuspendCount() const { return m_suspendCount; }
    std::int32_t GetOneFrameCount() const { return m_oneFrameCount; }
    std::int32_t GetAutoAdvanceCount() const { return m_autoAdvanceCount; }

protected:
    // The flags a kind takes: `given`, or the setting for FromSetting; the
    // setting's RefuseForcedFinish always joins.
    std::uint32_t FlagsFromSetting(std::uint32_t item, std::uint32_t given) const;
    bool IsRefused(std::uint32_t forced, std::uint32_t flags) const {
        return forced != 0 && (flags & WaitFlags::RefuseForcedFinish) != 0;
    }

    CEventMonitor& m_owner;
    std::int32_t m_suspendCount = 0;
    std::int32_t m_oneFrameCount = 0;
    std::int32_t m_autoAdvanceCount = 0;
};

class CWaitTime : public CWaitCondition {
public:
    CWaitTime(CEventMonitor& owner, CTextWindow* window, std::int64_t milliseconds);
    ~CWaitTime() override;

    std::uint32_t Finish(std::uint32_t forced) override;
    std::uint32_t Update() override;
    bool IsFinished() override { return m_finished != 0; }
    std::uint32_t GetFlags() const { return m_flags; }

private:
    CTextWindow* m_textWindow;
    CStopwatch m_stopwatch;
    std::uint32_t m_flags;
    std::int64_t m_waitTime;
    std::uint32_t m_finished = 0;
};

class CWaitText : public CWaitCondition {
public:
    CWaitText(CEventMonitor& owner, CTextWindow* window, CKeyEventMonitor* keys, std::uint32_t flags);
    ~CWaitText() override;

    std::int32_t Suspend() override;
    std::int32_t Resume() override;
    std::uint32_t Finish(std::uint32_t forced) override;
    std::uint32_t Update() override;
    bool IsFinished() override { return m_remaining < 1; }
    // Outside skip and auto mode a click or OK; in every mode PageDown.
    bool IsSkipRequested() override;

    std::uint32_t GetFlags() const { return m_flags; }
    std::int32_t GetRemaining() const { return m_remaining; }
    // The text-end notice lowers the count.
    void OnTextFinished();

private:
    void EndAutoAdvance();

    CTextWindow* m_textWindow;
    CKeyEventMonitor* m_keys;
    std::uint32_t m_flags;
    std::int32_t m_remaining = 0;
    smart_ptr<ITextFinishCallback> m_callback;
};

// The effect waits over given targets: a counter on each target's effects,
// done when every counted effect has ended, or its target or the runner is
// gone.
class CWaitTargetEffects : public CWaitCondition {
public:
    ~CWaitTargetEffects() override;

    std::uint32_t Finish(std::uint32_t forced) override;
    std::uint32_t Update() override;
    bool IsFinished() override { return GetEnded() >= m_total; }
    std::uint32_t GetFlags() const { return m_flags; }
    std::int32_t GetTotal() const { return m_total; }
    // The counted effects that ended, those of gone targets included.
    std::int32_t GetEnded() const;

protected:
    CWaitTargetEffects(CEventMonitor& owner, const std::vector<IDrawable*>& targets, CEffectRunner* runner);

private:
    class CEndCounter;
    struct Target {
        lifetime_ptr<IDrawable> drawable;
        IDrawable* address = nullptr;
        std::int32_t total = 0;
        smart_ptr<IEffectCallback> counter; // a CEndCounter
    };

    lifetime_ptr<CEffectRunner> m_runner;
    std::vector<Target> m_targets;
    std::uint32_t m_flags;
    std::int32_t m_total = 0;
    bool m_finished = false;
};

class CWaitEffect : public CWaitTargetEffects {
public:
    CWaitEffect(CEventMonitor& owner, IDrawable* target, CEffectRunner* runner)
        : CWaitTargetEffects(owner, {target}, runner) {}
};

class CWaitEffects : public CWaitTargetEffects {
public:
    CWaitEffects(CEventMonitor& owner, const std::vector<IDrawable*>& targets, CEffectRunner* runner)
        : CWaitTargetEffects(owner, targets, runner) {}
};

class CWaitAllEffects : public CWaitCondition {
public:
    // A null runner, or one gone since, ends the wait at its next update.
    CWaitAllEffects(CEventMonitor& owner, CEffectRunner* runner);

    std::uint32_t Finish(std::uint32_t forced) override;
    std::uint32_t Update() override;
    bool IsFinished() override { return m_finished != 0; }
    std::uint32_t GetFlags() const { return m_flags; }

private:
    lifetime_ptr<CEffectRunner> m_runner;
    std::uint32_t m_flags;
    std::uint32_t m_finished = 0;
};

class CWaitMovie : public CWaitCondition {
public:
    CWaitMovie(CEventMonitor& owner, std::int32_t movie, std::uint32_t flags);
    // Releases the movie, so a window movie goes with its wait.
    ~CWaitMovie() override;

    std::uint32_t Finish(std::uint32_t forced) override;
    std::uint32_t Update() override;
    bool IsFinished() override { return m_finished != 0; }
    std::uint32_t GetFlags() const { return m_flags; }

private:
    std::int32_t m_movie;
    std::uint32_t m_flags;
    std::uint32_t m_finished = 0;
};
