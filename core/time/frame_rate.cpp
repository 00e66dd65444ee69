#include "core/time/frame_rate.h"

#include <algorithm>

#include "platform/time/time.h"

namespace {

constexpr std::uint64_t kOne = 1ull << 32; // one millisecond in 32.32
constexpr std::uint64_t kCatchUpLimitMs = 150;

} // namespace

CFrameRateController::CFrameRateController() {
    Reset();
}

void CFrameRateController::SystemSleep(void*, std::uint32_t milliseconds) {
    platform::time::Sleep(milliseconds);
}

void CFrameRateController::DoSleep(std::uint64_t milliseconds) {
    sleep_(sleepContext_, static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, 0xFFFFFFFEu)));
}

void CFrameRateController::SetFPS(std::uint64_t fps) {
    target_ = fps;
    if (fps != 0)
        Reset();
}

std::uint64_t CFrameRateController::GetFPS() {
    return target_;
}

std::uint64_t CFrameRateController::Reset() {
    const std::uint64_t now = GetTimeMs();
    // Rates outside 7 … 1000 would give steps of 0 ms or beyond the catch-up
    // limit; they are paced at the nearest valid rate. A target of 0 keeps the
    // period it had.
    if (target_ != 0)
        period_ = (1000 * kOne) / std::clamp<std::uint64_t>(target_, 7, 1000);
    carry_ = 0;
    frameCount_ = 0;
    late_ = 0;
    skipped_ = 0;
    framesToSkip_ = 0;
    nextDue_ = now + (period_ >> 32);
    return now;
}

std::uint64_t CFrameRateController::MeasuredFPS() {
    if (frameCount_ < 32)
        return 0;
    const std::uint64_t newest = frameTimes_[(frameCount_ - 1) % 32];
    const std::uint64_t oldest = frameTimes_[frameCount_ % 32];
    if (newest == oldest)
        return 0;
    return (31 * 1000 * kOne) / (newest - oldest);
}

std::uint32_t CFrameRateController::SkipCounter() {
    return skipped_;
}

std::uint32_t CFrameRateController::IsLate() {
    return late_;
}

int CFrameRateController::SetSleepFunction(SleepFunction function, void* context) {
    sleep_ = function != nullptr ? function : &SystemSleep;
    sleepContext_ = context;
    return 1;
}

void CFrameRateController::WaitNextFrame() {
    const std::uint64_t now = GetTimeMs();
    frameTimes_[frameCount_ % 32] = now;
    ++frameCount_;

    if (framesToSkip_ > skipped_) {
        ++skipped_;
        if (skipped_ == framesToSkip_) {
            nextDue_ = now + (period_ >> 32);
            carry_ = 0;
            skipped_ = 0;
            framesToSkip_ = 0;
            late_ = 0;
        }
        return;
    }
    if (target_ == 0)
        return;

    carry_ += period_;
    const std::uint64_t step = carry_ >> 32;
    carry_ &= kOne - 1;

    if (nextDue_ >= now) {
        late_ = 0;
        DoSleep(nextDue_ - now);
        nextDue_ += step;
    } else if (nextDue_ + step >= now) {
        late_ = 0;
        nextDue_ += step;
        DoSleep(1);
    } else {
        const std::uint64_t lateness = std::min(now - nextDue_, kCatchUpLimitMs);
        late_ = 1;
        skipped_ = 0;
        const std::uint64_t quotient = lateness / step;
        // At the limit, a step above half of it would give no frame to skip;
        // the schedule would then never be re-anchored and every later frame
        // would be late.
        if (quotient > 1)
            framesToSkip_ = static_cast<std::uint32_t>(quotient - 1);
        else
            framesToSkip_ = lateness == kCatchUpLimitMs ? 1 : 0;
        DoSleep(1);
    }
}

CTimerScheduler::CTimerScheduler(ITimer* timer) : source_(timer != nullptr ? timer : &own_) {}

CTimerScheduler::~CTimerScheduler() = default;

void CTimerScheduler::SetTimeSource(ITimer* timer) {
    source_ = timer != nullptr ? timer : &own_;
}

bool CTimerScheduler::AddAt(std::uint64_t id, std::uint64_t due, std::uint64_t period, std::uint64_t count,
                            ITimedCallback* callback) {
    if (count == 0)
        return false;
    entries_.push_back(Entry{id, std::unique_ptr<ITimedCallback>(callback), due, period, count});
    return true;
}

bool CTimerScheduler::AddAfter(std::uint64_t id, std::uint64_t delay, std::uint64_t period, std::uint64_t count,
                               ITimedCallback* callback) {
    return AddAt(id, source_->GetElapsed() + delay, period, count, callback);
}

bool CTimerScheduler::Cancel(std::uint64_t id) {
    for (Entry& e : entries_) {
        if (e.id == id) {
            e.count = 0;
            return true;
        }
    }
    return false;
}

void CTimerScheduler::Clear() {
    entries_.clear();
}

void CTimerScheduler::Update() {
    if (entries_.empty())
        return;
    const std::uint64_t t = source_->GetElapsed();
    // By index: callbacks may append entries, which this walk visits too.
    for (std::size_t i = 0; i < entries_.size();) {
        if (entries_[i].count == 0) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (entries_[i].due <= t) {
            ITimedCallback* callback = entries_[i].callback.get();
            if (callback != nullptr)
                callback->Invoke();
            Entry& e = entries_[i]; // the call may have grown the list
            e.due += e.period;
            if (e.count != kForever && e.count != 0)
                --e.count;
        }
        ++i;
    }
}
