// The effect waits (one target, a list of targets, a whole runner) and the
// movie wait.

#include <utility>

#include "app/settings/setting_tables.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "commands/events/wait_conditions.h"
#include "core/errors/exception.h"
#include "image/effects/effect_callback.h"
#include "movie/table/movie_wait_table.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"

// Counts the ended effects of one target. It holds nothing of its wait:
// the runner may keep it after the wait is gone.
class CWaitTargetEffects::CEndCounter : public IEffectCallback {
public:
    void Invoke() override { ++m_ended; }
    // Counts calls, which may exceed the number of effects; CWaitTargetEffects::GetEnded caps the
    // figure.
    std::int32_t GetEnded() const { return m_ended; }

private:
    std::int32_t m_ended = 0;
};

// SetCallbackByTarget hangs the counter on the target's effects, and its result is taken as the
// number of effects to wait for. Two targets with 2 and 3 effects make a total of 5. With a null
// runner the totals stay 0, and the wait is finished from the start.
CWaitTargetEffects::CWaitTargetEffects(CEventMonitor& owner, const std::vector<IDrawable*>& targets,
                                       CEffectRunner* runner)
    : CWaitCondition(owner), m_runner(runner), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::DrawWaitMode, WaitFlags::FromSetting);
    m_targets.reserve(targets.size());
    for (IDrawable* drawable : targets) {
        Target target;
        target.drawable = lifetime_ptr<IDrawable>(drawable);
        // The plain address is kept for calls to the runner and is used just after the lifetime
        // pointer beside it has shown the target to be alive.
        target.address = drawable;
        target.counter.Reset(new CEndCounter());
        if (runner != nullptr)
            target.total = static_cast<std::int32_t>(runner->SetCallbackByTarget(drawable, target.counter));
        m_total += target.total;
        m_targets.push_back(std::move(target));
    }
}

// Replaces the counters by an empty callback on targets that still live. With the runner gone
// there is nothing to undo.
CWaitTargetEffects::~CWaitTargetEffects() {
    CEffectRunner* runner = m_runner.Get();
    if (runner == nullptr)
        return;
    for (const Target& target : m_targets)
        if (target.drawable.Get() != nullptr)
            runner->SetCallbackByTarget(target.address, smart_ptr<IEffectCallback>());
}

// Example with totals of 2 and 3: if the first target is gone and the second has ended one effect,
// the result is 2 + 1 = 3 of 5, and the wait goes on.
std::int32_t CWaitTargetEffects::GetEnded() const {
    if (m_finished || m_runner.IsGone())
        return m_total;
    std::int32_t ended = 0;
    for (const Target& target : m_targets) {
        // A gone target took its effects with it: they are over.
        if (target.drawable.IsGone()) {
            ended += target.total;
            continue;
        }
        const std::int32_t counted = static_cast<const CEndCounter*>(target.counter.GetPointer())->GetEnded();
        // Capped per target, so that surplus calls on one target cannot stand in for unfinished
        // effects of another: 4 calls for 2 effects count as 2.
        ended += counted < target.total ? counted : target.total;
    }
    return ended;
}

std::uint32_t CWaitTargetEffects::Update() {
    if (IsFinished())
        return 1;
    if (!IsSkipRequested() || (m_flags & WaitFlags::IgnoreSkipRequest) != 0)
        return 1;
    Finish(0);
    return 1;
}

std::uint32_t CWaitTargetEffects::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    // Set before the runner is asked, so the wait is over even if a target's effects could not be
    // finished; the return value alone reports that.
    m_finished = true;
    CEffectRunner* runner = m_runner.Get();
    if (runner == nullptr)
        return 1;
    std::uint32_t all = 1;
    // A failure does not stop the loop: the remaining targets are still finished.
    for (const Target& target : m_targets)
        if (target.drawable.Get() != nullptr && runner->FinishByTarget(target.address, kEffectTypeAny) == 0)
            all = 0;
    return all;
}

CWaitAllEffects::CWaitAllEffects(CEventMonitor& owner, CEffectRunner* runner)
    : CWaitCondition(owner), m_runner(runner), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::DrawWaitMode, WaitFlags::FromSetting);
}

// There are no counters here: each update asks the runner whether it is empty, so effects added
// during the wait prolong it.
std::uint32_t CWaitAllEffects::Update() {
    if (m_finished != 0)
        return 1;
    if (IsSkipRequested() && (m_flags & WaitFlags::IgnoreSkipRequest) == 0) {
        Finish(0);
        return 1;
    }
    // Fetched again at each update, since the runner may have gone since the last one.
    CEffectRunner* runner = m_runner.Get();
    if (runner == nullptr || runner->IsEmpty() != 0)
        m_finished = 1;
    return 1;
}

std::uint32_t CWaitAllEffects::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    m_finished = 1;
    CEffectRunner* runner = m_runner.Get();
    if (runner == nullptr)
        return 1;
    return runner->FinishAll();
}

CWaitMovie::CWaitMovie(CEventMonitor& owner, std::int32_t movie, std::uint32_t flags)
    : CWaitCondition(owner), m_movie(movie), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::MovieWaitMode, flags);
}

CWaitMovie::~CWaitMovie() {
    // A destructor must not throw: a scene without its table has nothing
    // left to release.
    try {
        m_owner.GetSite().GetMovieTable().ReleaseMovie(static_cast<std::uint32_t>(m_movie));
    } catch (const IException&) {
    }
}

std::uint32_t CWaitMovie::Update() {
    if (m_finished != 0)
        return 1;
    // The flag is tested first, so a wait that ignores requests does not read the devices.
    if ((m_flags & WaitFlags::IgnoreSkipRequest) == 0 && IsSkipRequested()) {
        Finish(0);
        return 1;
    }
    // A movie that is no longer playing ends the wait without a call to Finish, so StopMovie is
    // not called for it.
    m_finished = m_owner.GetSite().GetMovieTable().IsMoviePlaying(static_cast<std::uint32_t>(m_movie)) == 0 ? 1 : 0;
    return 1;
}

std::uint32_t CWaitMovie::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    // The wait is over whatever StopMovie answers; its answer becomes the return value, 1 for any
    // nonzero result.
    m_finished = 1;
    return m_owner.GetSite().GetMovieTable().StopMovie(static_cast<std::uint32_t>(m_movie)) != 0 ? 1 : 0;
}
