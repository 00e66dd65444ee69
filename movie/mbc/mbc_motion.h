#pragma once
// Motion compensation of MBC video at half-pixel precision, and the motion
// search that the encoder runs with the same class.

#include <cstdint>
#include <memory>
#include <vector>

// What RefineMotion reads and writes.
struct MbcMotionSearch {
    std::uint32_t x = 0; // macroblock pixel position
    std::uint32_t y = 0;
    std::uint32_t range = 0;                                                      // 0: the compensator's own
    std::uint32_t activity[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; // all bits: measure first
    std::uint32_t weights[4] = {1, 1, 1, 1};
    std::int16_t dx = 0; // half pixels
    std::int16_t dy = 0;
    std::uint32_t errors[4] = {};
};

class CMbcMotionCompensator {
public:
    CMbcMotionCompensator(std::uint32_t width16, std::uint32_t height16, std::uint32_t range, bool searchMemo);
    virtual ~CMbcMotionCompensator();
    CMbcMotionCompensator(const CMbcMotionCompensator&) = delete;
    CMbcMotionCompensator& operator=(const CMbcMotionCompensator&) = delete;

    virtual bool SetCpuFeatures(std::uint32_t features);
    virtual bool Prepare() { return true; }
    virtual std::unique_ptr<CMbcMotionCompensator> Clone() const;
    // Whole-pixel search from (x, y); true when a position cheaper than the
    // budget was found. The best position is kept (GetBestPosition).
    virtual bool EstimateMotion(std::uint32_t x, std::uint32_t y, const std::uint32_t* weights, std::uint32_t effort);
    virtual bool MeasureActivity(MbcMotionSearch* search);
    virtual bool RefineMotion(MbcMotionSearch* search);
    // dx, dy in half pixels; false (target unchanged) when the block lies
    // outside the usable part of the reference.
    virtual bool SubtractPrediction(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy);
    virtual bool AddPrediction(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy);
    virtual void SetReference(const std::uint8_t* picture) { m_reference = picture; }
    virtual void SetTarget(std::int16_t* macroblock) { m_target = macroblock; }
    virtual bool BlockVariance(std::uint32_t* out);
    virtual bool FullPelError(std::uint32_t x, std::uint32_t y, std::uint32_t* out);
    // (hx, hy) in half pixels.
    virtual bool HalfPelError(std::uint32_t hx, std::uint32_t hy, std::uint32_t* out);

    void GetBestPosition(std::uint32_t* x, std::uint32_t* y) const {
        *x = m_bestX;
        *y = m_bestY;
    }
    std::uint64_t GetBestCost() const { return m_bestCost; }
    std::uint32_t GetRange() const { return m_range; }

    // Block functions: pixels of the reference at (px, py) with a phase.
    using FetchFunction = void (*)(std::uint8_t* scratch, const std::uint8_t* reference, std::uint32_t pitch,
                                   std::uint32_t phase);
    using ApplyFunction = void (*)(std::int16_t* target, const std::uint8_t* reference, std::uint32_t pitch,
                                   std::uint32_t phase, std::uint8_t* scratch);
    using VarianceFunction = void (*)(const std::int16_t* target, std::uint32_t* out);
    using ErrorFunction = void (*)(const std::int16_t* target, const std::uint8_t* pixels, std::uint32_t pitch,
                                   std::uint32_t* out);

private:
    bool Apply(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy, ApplyFunction function);
    bool ErrorOf(const std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t* out) const;
    std::uint64_t Cost(std::uint32_t x, std::uint32_t y);
    bool Visited(std::uint32_t x, std::uint32_t y);
    void ClearMemo();
    // One search step around the best position (or the start); false ends
    // the whole search (budget reached). A move limit of 0 is none.
    bool Step(const int (*pattern)[2], int count, int scales, int moveLimit, bool aroundStart = false);
    // The whole-pixel search; m_found tells whether a window existed.
    bool Search(std::uint32_t x, std::uint32_t y, const std::uint32_t* weights, std::uint64_t activity,
                std::uint32_t effort, std::uint32_t range);

    std::int16_t* m_target = nullptr;
    const std::uint8_t* m_reference = nullptr;
    std::vector<std::uint32_t> m_memo[16]; // visited positions by bucket
    bool m_hasMemo;
    std::uint32_t m_width16;
    std::uint32_t m_height16;
    std::uint32_t m_pitch;
    std::uint32_t m_range;
    ApplyFunction m_subtract;
    ApplyFunction m_add;
    FetchFunction m_fetch;
    VarianceFunction m_variance;
    ErrorFunction m_error;
    std::uint8_t* m_scratch = nullptr; // 20 rows of 80 bytes
    void* m_scratchRaw = nullptr;
    // Search state.
    const std::uint32_t* m_weights = nullptr;
    std::uint32_t m_left = 0, m_right = 0, m_top = 0, m_bottom = 0;
    std::uint32_t m_startX = 0, m_startY = 0;
    std::uint32_t m_bestX = 0, m_bestY = 0;
    std::uint64_t m_bestCost = 0;
    std::uint64_t m_budget = 0;
    bool m_found = false;
};
