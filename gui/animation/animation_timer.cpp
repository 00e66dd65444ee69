// CAnimationTimer: start and the per-frame reading.
#include "gui/animation/animation_timer.h"

#include <limits>

// Turns elapsed clock time into the number of the cell to show. Start stores the cycle's length
// and beginning, and Update derives the cell from them, so skipped frames do not slow the
// animation.
bool CAnimationTimer::Start(std::int32_t count, std::uint64_t period) {
    if (count == 0 || period == 0 || timer == nullptr)
        return false;
    // The magnitude as 32 bits, so the most negative count gives 2^31.
    const std::uint32_t bits = static_cast<std::uint32_t>(count);
    const std::uint64_t cells = count < 0 ? 0u - bits : bits;
    if (cells > std::numeric_limits<std::uint64_t>::max() / period)
        return false;
    frameCount = count;
    frame = 0;
    frameInCycle = 0;
    firstFrame = 0;
    cycleLength = cells * period;
    framePeriod = period;
    cycleStart = timer->GetElapsed();
    return true;
}

std::int32_t CAnimationTimer::Update() {
    if (timer == nullptr || cycleLength == 0 || framePeriod == 0)
        return frame;
    const std::uint64_t now = timer->GetElapsed();
    if (now < cycleStart)
        cycleStart = now;
    std::uint64_t elapsed = now - cycleStart;
    if (elapsed >= cycleLength) {
        // Skips all finished cycles at once: with a cycle of 400 and 950 elapsed, the start moves
        // by 800 and 150 remain, which is cell 1 at a period of 100.
        const std::uint64_t cycles = elapsed / cycleLength;
        cycleStart += cycles * cycleLength;
        elapsed -= cycles * cycleLength;
    }
    // elapsed < |frameCount| * framePeriod, so the cell fits in 32 bits.
    frameInCycle = static_cast<std::int32_t>(elapsed / framePeriod);
    const std::uint32_t first = static_cast<std::uint32_t>(firstFrame);
    const std::uint32_t step = static_cast<std::uint32_t>(frameInCycle);
    // After Start, a count of 4 gives 0 to 3 and a count of -4 gives 0 to -3.
    frame = static_cast<std::int32_t>(firstFrame < frameCount ? first + step : first - step);
    return frame;
}
