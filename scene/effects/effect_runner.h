#pragma once
// CEffectRunner: the running drawing effects of one manager, in the order
// they were added. Starts new effects, lets a newer effect take over from an
// older one on the same target, advances each once per frame and drops it
// when it ends.
//
// Every operation may be re-entered from an effect's completion callback (a
// callback that starts the next fade, or removes effects): the list is only
// compacted when no pass is running, and an effect added during UpdateAll is
// first advanced in the next frame.
//
// An effect a script starts runs its time from the first frame that shows
// it: its first pass sets its first step, and its time stands there until a
// frame has been shown after that pass (frames skipped as late show
// nothing). The next pass puts it one frame period on, and from there it
// runs with the clock. Whatever the frames before spent (loading the picture
// it fades, the first upload and compose of its layer) is not part of the
// effect, so the first step a player sees is its first and the next comes a
// frame later. Without a count of shown frames the time runs from the first
// pass. Effects the engine chains from its own passes start at once.
//
// An effect never outlives its target: whatever removed the target (its
// manager, its owner, a script), the runner meets the effect next with its
// target gone, and drops it there unfinished, before it is run, finished,
// matched or counted. Those that borrow the runner watch its lifetime.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/memory/lifetime.h"
#include "core/memory/smart_ptr.h"
#include "scene/effects/drawing_effect.h"

class ITimer;

enum class EffectStart {
    Now,      // its time runs from the runner's time at the Add
    NextPass, // from the first pass after the Add
};

class CEffectRunner {
public:
    // The timer and the count of shown frames are borrowed; without a timer
    // the runner's time stands at 0.
    CEffectRunner(std::uint32_t frameRate, ITimer* timer, const std::atomic<std::uint64_t>* shownFrames = nullptr);
    CEffectRunner(const CEffectRunner&) = delete;
    CEffectRunner& operator=(const CEffectRunner&) = delete;
    // Drops every effect without finishing it.
    virtual ~CEffectRunner();

    virtual std::uint32_t UpdateAll();
    virtual std::uint32_t IsEmpty();
    // typeId kEffectTypeAny finishes every kind.
    virtual std::uint32_t FinishByTarget(IDrawable* target, std::uint32_t typeId);
    virtual std::uint32_t FinishAll();
    virtual std::uint32_t GetFrameRate();
    virtual ITimer* GetTimer();
    // 0 when the effect (or an empty holder) did not start, its target being
    // gone among others; it is then not kept.
    virtual std::uint32_t Add(const smart_ptr<CDrawingEffect>& effect, EffectStart start = EffectStart::Now);
    // The Remove operations and Clear drop effects without finishing them.
    virtual std::uint32_t RemoveByTarget(IDrawable* target);
    virtual std::uint32_t RemoveMatching(const smart_ptr<CDrawingEffect>& effect);
    virtual std::uint32_t Clear();
    // The number of the target's effects that took the callback.
    virtual std::uint32_t SetCallbackByTarget(IDrawable* target, const smart_ptr<IEffectCallback>& callback);
    virtual std::uint32_t ResolveConflicts(CDrawingEffect* effect);

    // Effects listed and not yet dropped, those of gone targets dropped first.
    std::uint32_t GetCount();

    const CLifetime& GetLifetime() const { return m_lifetime; }

private:
    struct Entry {
        CDrawingEffect* effect; // null once dropped
        smart_ptr<CDrawingEffect> holder;
        std::uint64_t startedAt = 0; // the time it was started with
        std::uint64_t shift = 0;     // taken from the runner's time for it
        bool pending = false;        // its time has not begun to run
        bool passed = false;         // its first pass set its first step
        std::uint64_t shownAt = 0;   // the shown frames at that pass
    };

    // The time the entry's effect sees at the runner's time now.
    std::uint64_t EffectTime(Entry& entry, std::uint64_t now) const;

    // Counts the passes in progress; the outermost compacts on the way out.
    class PassScope {
    public:
        explicit PassScope(CEffectRunner& runner) : m_runner(runner) { ++m_runner.m_passDepth; }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
        ~PassScope();

    private:
        CEffectRunner& m_runner;
    };

    std::uint64_t Now();
    // The entry's effect, or null when it was dropped or its target is gone
    // (it is then dropped here).
    CDrawingEffect* Live(std::size_t index);
    // Drops every effect of a gone target.
    void DropOrphans();
    // Marks the entry dropped; its holder is released at compaction, so an
    // effect that is running a callback stays alive until the pass ends.
    void Drop(std::size_t index);
    // Supersede or cancel, then finish unless the effect already has.
    void EndInConflict(CDrawingEffect* old, CDrawingEffect* newer, bool sameKind);
    void Compact();

    std::uint32_t m_frameRate;
    ITimer* m_timer;
    const std::atomic<std::uint64_t>* m_shownFrames;
    std::vector<Entry> m_effects;
    std::uint32_t m_count = 0;
    std::uint32_t m_passDepth = 0;
    bool m_hasDropped = false;
    CLifetime m_lifetime;
};
