#pragma once
// CAnimationTimer: the frame counter of a cell animation: cells of a fixed
// period shown one after another, over and over, on the frame timer's clock.
// A plain record; its readers call Update each frame and show `frame`.

#include <cstdint>

#include "core/time/clock.h"

struct CAnimationTimer {
    // One cell of 1 ms, not yet started; the timer is borrowed.
    explicit CAnimationTimer(ITimer* frameTimer) : timer(frameTimer) {}

    // Restarts from cell 0 at the timer's time. False, changing nothing, for
    // a count or period of 0, a cycle longer than 64 bits hold, or no timer.
    bool Start(std::int32_t count, std::uint64_t period);
    // Brings the cycle start up to the current cycle in one step and answers
    // the cell to show. A clock that went back before the cycle start begins
    // the cycle anew at its time.
    std::int32_t Update();

    std::int32_t frame = 0;
    std::int32_t frameInCycle = 0;
    std::int32_t firstFrame = 0;
    // Negative: the cells run backwards from the first frame.
    std::int32_t frameCount = 1;
    std::uint64_t cycleLength = 1; // |frameCount| * framePeriod
    std::uint64_t framePeriod = 1;
    std::uint64_t cycleStart = 0;
    ITimer* timer;
};
