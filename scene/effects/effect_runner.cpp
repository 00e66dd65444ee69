// The effect runner's passes over its list.

#include "scene/effects/effect_runner.h"

#include <utility>

#include "core/time/clock.h"

// Runs a list of effects and lets their callbacks change that list in the middle of a pass.
// Dropping an entry only clears its effect pointer and lowers the count, so indices stay valid and
// the holder keeps the object alive. Passes may nest; when the outermost one ends, the dropped
// entries are compacted away. Loops go by index because an Add from a callback may reallocate the
// vector.
CEffectRunner::PassScope::~PassScope() {
    if (--m_runner.m_passDepth == 0 && m_runner.m_hasDropped)
        m_runner.Compact();
}

CEffectRunner::CEffectRunner(std::uint32_t frameRate, ITimer* timer, const std::atomic<std::uint64_t>* shownFrames)
    : m_frameRate(frameRate), m_timer(timer), m_shownFrames(shownFrames) {}

CEffectRunner::~CEffectRunner() = default;

std::uint64_t CEffectRunner::Now() {
    return m_timer ? m_timer->GetElapsed() : 0;
}

// Answers null both for an entry already dropped and for one whose target has gone, which it drops
// on the spot. Call it inside a PassScope, whose end removes the dropped entry.
CDrawingEffect* CEffectRunner::Live(std::size_t index) {
    CDrawingEffect* effect = m_effects[index].effect;
    if (effect != nullptr && effect->IsTargetGone()) {
        Drop(index);
        return nullptr;
    }
    return effect;
}

void CEffectRunner::DropOrphans() {
    PassScope pass(*this);
    for (std::size_t i = 0; i < m_effects.size(); ++i)
        Live(i);
}

// The holder stays in the entry until Compact, so a caller inside a pass can drop an effect first
// and still call Finish on it. A second drop of the same entry changes nothing, which keeps
// m_count right.
void CEffectRunner::Drop(std::size_t index) {
    if (m_effects[index].effect == nullptr)
        return;
    m_effects[index].effect = nullptr;
    --m_count;
    m_hasDropped = true;
}

void CEffectRunner::Compact() {
    // Cleared before anything is released, so that a drop made by a destructor sets it again and
    // gets a compaction of its own.
    m_hasDropped = false;
    // Moved out first: releasing may run effect destructors, and those must
    // see a consistent list.
    std::vector<smart_ptr<CDrawingEffect>> released;
    auto kept = m_effects.begin();
    for (auto it = m_effects.begin(); it != m_effects.end(); ++it) {
        if (it->effect == nullptr) {
            released.push_back(std::move(it->holder));
        } else {
            // Skips moving an entry onto itself. The slot at kept has already given up its holder,
            // so overwriting it releases nothing. With A, a dropped entry and C, C moves into slot
            // 1 and the last slot is erased.
            if (kept != it)
                *kept = std::move(*it);
            ++kept;
        }
    }
    m_effects.erase(kept, m_effects.end());
}

// Subtracts a shift from the clock, so that a delay before the first shown step does not eat into
// the effect. Started at 1000 and first updated at 1500, an effect gets a shift of 500 and sees
// 1000, its own start.
std::uint64_t CEffectRunner::EffectTime(Entry& entry, std::uint64_t now) const {
    // The frames update effects before they run scripts, so the first pass
    // after a script's Add is the next frame.
    if (entry.pending) {
        const std::uint64_t since = now > entry.startedAt ? now - entry.startedAt : 0;
        if (m_shownFrames == nullptr) {
            entry.pending = false;
            entry.shift = since;
        } else if (!entry.passed || m_shownFrames->load() == entry.shownAt) {
            // The first step again, until a frame has shown it.
            if (!entry.passed) {
                entry.passed = true;
                entry.shownAt = m_shownFrames->load();
            }
            entry.shift = since;
        } else {
            entry.pending = false;
            // Once a frame has been shown, the effect resumes one frame period after its start. At
            // 60 frames per second the period is 16 ms: started at 1000 and now at 1540, the shift
            // is 540 - 16 = 524 and the effect sees 1016.
            const std::uint64_t period = m_frameRate != 0 ? 1000 / m_frameRate : 0;
            entry.shift = since > period ? since - period : 0;
        }
    }
    return now >= entry.shift ? now - entry.shift : 0;
}

std::uint32_t CEffectRunner::UpdateAll() {
    PassScope pass(*this);
    // Read once, so the effects in a pass work from the same clock value.
    const std::uint64_t now = Now();
    // Effects added by callbacks during the pass wait for the next frame.
    const std::size_t end = m_effects.size();
    for (std::size_t i = 0; i < end; ++i) {
        CDrawingEffect* effect = Live(i);
        if (effect == nullptr)
            continue;
        effect->Update(EffectTime(m_effects[i], now));
        // A callback run by Update may have dropped this entry, so the slot is looked up again by
        // index before the effect is asked whether it has finished.
        if (m_effects[i].effect == effect && effect->IsFinished())
            Drop(i);
    }
    return 1;
}

// Orphans go first, so an effect whose target is gone does not keep the runner looking busy.
std::uint32_t CEffectRunner::IsEmpty() {
    DropOrphans();
    return m_count == 0 ? 1 : 0;
}

std::uint32_t CEffectRunner::GetCount() {
    DropOrphans();
    return m_count;
}

std::uint32_t CEffectRunner::FinishByTarget(IDrawable* target, std::uint32_t typeId) {
    PassScope pass(*this);
    // Fixed before any callback runs, so effects that callbacks add for the same target are not
    // finished by this call.
    const std::size_t end = m_effects.size();
    for (std::size_t i = 0; i < end; ++i) {
        CDrawingEffect* effect = Live(i);
        if (effect == nullptr || effect->GetTarget() != target)
            continue;
        if (typeId != kEffectTypeAny && effect->GetTypeId() != typeId)
            continue;
        // Dropped before finishing, so that a callback cannot finish it twice.
        Drop(i);
        effect->Finish();
    }
    return 1;
}

std::uint32_t CEffectRunner::FinishAll() {
    {
        PassScope pass(*this);
        const std::size_t end = m_effects.size();
        for (std::size_t i = 0; i < end; ++i) {
            CDrawingEffect* effect = Live(i);
            if (effect == nullptr)
                continue;
            Drop(i);
            effect->Finish();
        }
    }
    // Removes effects that callbacks added during the pass above. These are dropped without
    // Finish, so their callbacks do not run and cannot add more.
    return Clear();
}

std::uint32_t CEffectRunner::GetFrameRate() {
    return m_frameRate;
}

ITimer* CEffectRunner::GetTimer() {
    return m_timer;
}

std::uint32_t CEffectRunner::Add(const smart_ptr<CDrawingEffect>& effect, EffectStart start) {
    CDrawingEffect* added = effect.GetPointer();
    if (added == nullptr || added->IsTargetGone())
        return 0;
    // Our own share: a callback run below may drop the caller's holder.
    const smart_ptr<CDrawingEffect> holder = effect;
    const std::uint64_t now = Now();
    // Started before conflicts are resolved: a failed start leaves the running effects untouched,
    // and a superseded cross fade can seek the newer one's counter only after Start has set it up.
    if (added->Start(now, m_frameRate) == 0)
        return 0;
    ResolveConflicts(added);
    // An effect may be over before it is listed. A cross fade that reverses one still at 0 is
    // moved straight to 255, so it finishes here and never enters the list.
    if (added->IsFinished()) {
        added->Finish();
        return 1;
    }
    // Carries the same time that Start received, so the shift in EffectTime is measured from the
    // effect's own start.
    Entry entry{added, holder, now};
    entry.pending = start == EffectStart::NextPass;
    m_effects.push_back(std::move(entry));
    ++m_count;
    return 1;
}

// Drops without Finish: the target keeps the values last written, and no completion callback runs.
std::uint32_t CEffectRunner::RemoveByTarget(IDrawable* target) {
    PassScope pass(*this);
    for (std::size_t i = 0; i < m_effects.size(); ++i) {
        CDrawingEffect* listed = Live(i);
        if (listed != nullptr && listed->GetTarget() == target)
            Drop(i);
    }
    return 1;
}

// The argument is a pattern and need not be listed itself. Effects with its target and type are
// dropped, again without Finish.
std::uint32_t CEffectRunner::RemoveMatching(const smart_ptr<CDrawingEffect>& effect) {
    CDrawingEffect* pattern = effect.GetPointer();
    if (pattern == nullptr)
        return 1;
    PassScope pass(*this);
    IDrawable* target = pattern->GetTarget();
    const std::uint32_t typeId = pattern->GetTypeId();
    for (std::size_t i = 0; i < m_effects.size(); ++i) {
        CDrawingEffect* listed = Live(i);
        if (listed == nullptr || listed->GetTarget() != target)
            continue;
        if (typeId == kEffectTypeAny || listed->GetTypeId() == typeId)
            Drop(i);
    }
    return 1;
}

// Goes through Drop even for orphans, since every entry leaves anyway; nothing is finished.
std::uint32_t CEffectRunner::Clear() {
    PassScope pass(*this);
    for (std::size_t i = 0; i < m_effects.size(); ++i)
        Drop(i);
    return 1;
}

std::uint32_t CEffectRunner::SetCallbackByTarget(IDrawable* target, const smart_ptr<IEffectCallback>& callback) {
    // Releasing a replaced callback may run code that changes the list.
    PassScope pass(*this);
    std::uint32_t taken = 0;
    const std::size_t end = m_effects.size();
    for (std::size_t i = 0; i < end; ++i) {
        CDrawingEffect* effect = Live(i);
        if (effect == nullptr || effect->GetTarget() != target)
            continue;
        // Only effects that accept a callback are given it and counted, so an endless one neither
        // receives it nor raises the answer.
        if (effect->AcceptsCallback()) {
            effect->SetCallback(callback);
            ++taken;
        }
    }
    return taken;
}

// Supersede comes before Finish because it may read the older effect's progress, which ApplyFinal
// moves to the end. Supersede or Cancel also makes a surface effect forget its hook, so its later
// destruction cannot reset the newer binding. The older effect's completion callback still runs
// through Finish.
void CEffectRunner::EndInConflict(CDrawingEffect* old, CDrawingEffect* newer, bool sameKind) {
    if (sameKind)
        old->Supersede(newer);
    else
        old->Cancel();
    // A listed effect that reports finished has already run its Finish (in
    // its last Update, whose callback may be the one adding newer).
    if (!old->IsFinished())
        old->Finish();
}

// Effects of different types can share a target, such as a move and an alpha fade. An older one
// ends when it has the same type as the new effect, or when both are exclusive, as two surface
// transitions are.
std::uint32_t CEffectRunner::ResolveConflicts(CDrawingEffect* effect) {
    if (effect == nullptr)
        return 1;
    PassScope pass(*this);
    IDrawable* target = effect->GetTarget();
    const std::uint32_t typeId = effect->GetTypeId();
    const std::size_t end = m_effects.size();
    for (std::size_t i = 0; i < end; ++i) {
        CDrawingEffect* old = Live(i);
        if (old == nullptr || old == effect || old->GetTarget() != target)
            continue;
        if (typeId == kEffectTypeAny || old->GetTypeId() == typeId) {
            Drop(i);
            EndInConflict(old, effect, true);
        } else if (old->IsExclusive() && effect->IsExclusive()) {
            Drop(i);
            EndInConflict(old, effect, false);
        }
    }
    return 1;
}
