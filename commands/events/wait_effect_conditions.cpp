// The effect waits (one target, a list of targets, a whole runner) and the
// movie wait.

#include <utility>

#include "app/settings/setting_tables.h"
#include "commands/events/event_monitor.h"
#include "commands/events/event_monitor_site.h"
#include "commands/events/wait_conditions.h"
#include "core/errors/exception.h"
#include "movie/table/movie_wait_table.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_callback.h"
#include "scene/effects/effect_runner.h"

namespace {

// Counts one ended effect for its wait; detached when the wait goes, since
// the runner may keep a copy until it compacts.
template <class Wait> class CEffectEndCounter : public IEffectCallback {
public:
    explicit CEffectEndCounter(Wait* wait) : m_wait(wait) {}
    void Invoke() override {
        if (m_wait != nullptr)
            m_wait->OnEffectEnded();
    }
    void Detach() { m_wait = nullptr; }

private:
    Wait* m_wait;
};

} // namespace

CWaitTargetEffects::CWaitTargetEffects(CEventMonitor& owner, std::vector<IDrawable*> targets, CEffectRunner* runner)
    : CWaitCondition(owner), m_runner(runner), m_targets(std::move(targets)), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::DrawWaitMode, WaitFlags::FromSetting);
    if (m_runner == nullptr)
        return;
    m_counter.Reset(new CEffectEndCounter<CWaitTargetEffects>(this));
    for (IDrawable* target : m_targets)
        m_total += static_cast<std::int32_t>(m_runner->SetCallbackByTarget(target, m_counter));
}

CWaitTargetEffects::~CWaitTargetEffects() {
    if (!m_counter.IsEmpty())
        static_cast<CEffectEndCounter<CWaitTargetEffects>*>(m_counter.GetPointer())->Detach();
    if (m_runner == nullptr)
        return;
    for (IDrawable* target : m_targets)
        m_runner->SetCallbackByTarget(target, smart_ptr<IEffectCallback>());
}

std::uint32_t CWaitTargetEffects::Update() {
    if (m_ended >= m_total)
        return 1;
    if (!IsSkipRequested() || (m_flags & WaitFlags::IgnoreSkipRequest) != 0)
        return 1;
    Finish(0);
    return 1;
}

std::uint32_t CWaitTargetEffects::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    m_ended = m_total;
    if (m_runner == nullptr)
        return 1;
    std::uint32_t all = 1;
    for (IDrawable* target : m_targets)
        if (m_runner->FinishByTarget(target, kEffectTypeAny) == 0)
            all = 0;
    return all;
}

CWaitAllEffects::CWaitAllEffects(CEventMonitor& owner, CEffectRunner* runner)
    : CWaitCondition(owner), m_runner(runner), m_flags(0) {
    m_flags = FlagsFromSetting(user_setting::DrawWaitMode, WaitFlags::FromSetting);
}

std::uint32_t CWaitAllEffects::Update() {
    if (m_finished != 0)
        return 1;
    if (IsSkipRequested() && (m_flags & WaitFlags::IgnoreSkipRequest) == 0) {
        Finish(0);
        return 1;
    }
    if (m_runner == nullptr || m_runner->IsEmpty() != 0)
        m_finished = 1;
    return 1;
}

std::uint32_t CWaitAllEffects::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    m_finished = 1;
    if (m_runner == nullptr)
        return 1;
    return m_runner->FinishAll();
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
    if ((m_flags & WaitFlags::IgnoreSkipRequest) == 0 && IsSkipRequested()) {
        Finish(0);
        return 1;
    }
    m_finished = m_owner.GetSite().GetMovieTable().IsMoviePlaying(static_cast<std::uint32_t>(m_movie)) == 0 ? 1 : 0;
    return 1;
}

std::uint32_t CWaitMovie::Finish(std::uint32_t forced) {
    if (IsRefused(forced, m_flags))
        return 0;
    m_finished = 1;
    return m_owner.GetSite().GetMovieTable().StopMovie(static_cast<std::uint32_t>(m_movie)) != 0 ? 1 : 0;
}
