/*
 * Computes sines and angles from two 512-entry integer tables, and steps a value through a range
 * by integer arithmetic. Every table reader goes through Tables(), which fills the tables on first
 * use, so initialisation order between source files does not matter. The step counter uses no
 * table; it derives each value from its step number.
 */
#include "core/math/fixed_trig.h"

#include <cmath>
#include <numbers>

namespace {

struct TrigTables {
    std::int32_t sine[512];
    std::int32_t arctangent[512];
    bool built = false;

    void Build() {
        if (built)
            return;
        for (int i = 0; i < 512; ++i) {
            // 512 entries make a full turn, so entry 128 is a quarter turn and holds 65536, which
            // is 1.0 in 16.16.
            sine[i] = static_cast<std::int32_t>(std::trunc(std::sin(i * std::numbers::pi / 256.0) * 65536.0));
            // Entry i is the angle whose tangent is i / 512, in units of 65536 per turn: entry 256
            // holds 4836. The ratio 1 has no entry.
            arctangent[i] = static_cast<std::int32_t>(std::trunc(std::atan(i / 512.0) * 32768.0 / std::numbers::pi));
        }
        built = true;
    }
};

TrigTables& Tables() {
    static TrigTables tables = [] {
        TrigTables t;
        t.Build();
        return t;
    }();
    return tables;
}

// Built at program start, as the drawing code reads them without a check.
const bool tablesBuiltAtStart = (BuildTrigTables(), true);

} // namespace

void BuildTrigTables() {
    Tables().Build();
}

std::int32_t SineTableEntry(int i) {
    // The mask wraps the index instead of checking it: 512 reads entry 0 and -1 reads entry 511.
    return Tables().sine[i & 511];
}

std::int32_t ArctangentTableEntry(int i) {
    return Tables().arctangent[i & 511];
}

std::int32_t FixedSin(std::int32_t angle) {
    // The unsigned shift lets negative angles wrap around the turn: -16384 selects entry 384,
    // three quarters of a turn, and gives -65536.
    return Tables().sine[(static_cast<std::uint32_t>(angle) >> 7) & 511];
}

std::int32_t FixedAtan2(std::int32_t x32, std::int32_t y32) {
    (void)tablesBuiltAtStart;
    // 64-bit so that points outside the 2^22 range cannot overflow.
    std::int64_t x = x32, y = y32;
    if (x == 0 && y == 0)
        return 0;
    std::uint32_t base = 0;
    bool negated = false;
    // This half turn and the quarter turn below bring the point into the first quadrant, while
    // base remembers the angle removed. The table then needs to cover only ratios below 1.
    if (y < 0) {
        x = -x;
        y = -y;
        base = 0x8000;
        negated = true;
    }
    if (x < 0) {
        const std::int64_t t = x;
        x = y;
        y = -t;
        base = negated ? 0xC000 : 0x4000;
    }
    const TrigTables& t = Tables();
    std::uint32_t angle;
    // Dividing the smaller coordinate by the larger keeps the index below 512; equal coordinates
    // would give 512 and so have their own branch. Above the diagonal the angle is measured back
    // from the y axis.
    if (x < y)
        angle = base + 0x4000 - static_cast<std::uint32_t>(t.arctangent[x * 512 / y]);
    else if (x == y)
        angle = base + 0x2000;
    else
        angle = base + static_cast<std::uint32_t>(t.arctangent[y * 512 / x]);
    // The sum can reach a full turn: (1000, -1) gives 0xC000 + 0x4000 - 0 = 0x10000, which must
    // wrap to 0.
    return static_cast<std::int32_t>(angle & 0xFFFF);
}

bool CStepCounter::Set(std::int32_t start, std::int32_t end, std::int32_t steps) {
    if (steps == 0)
        return false;
    m_value = start;
    m_step = 0;
    m_steps = steps;
    m_start = start;
    m_end = end;
    m_span = static_cast<std::int32_t>(static_cast<std::int64_t>(end) - start);
    return true;
}

std::int32_t CStepCounter::ValueOfStep(std::int32_t step) const {
    // Multiplying before dividing, and starting from m_start each time, keeps rounding from
    // building up: 0 to 10 in 3 steps gives 0, 3, 6, 10.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(m_span) * step / m_steps + m_start);
}

void CStepCounter::StepForward() {
    if (IsAtEnd())
        return;
    ++m_step;
    m_value = ValueOfStep(m_step);
}

void CStepCounter::StepBack() {
    if (IsAtStart())
        return;
    --m_step;
    m_value = ValueOfStep(m_step);
}

bool CStepCounter::IsAtStart() {
    return m_step < 1;
}

bool CStepCounter::IsAtEnd() {
    return m_step >= m_steps;
}

std::int32_t CStepCounter::GetValue() {
    return m_value;
}

IStepCounter& CStepCounter::SeekValue(std::int32_t v) {
    // The step is rounded down and the value recomputed from it: on 0 to 10 in 4 steps, seeking 7
    // lands on step 2 and value 5. With a span of 0 the two bounds catch every v, so the division
    // is not reached.
    if (m_span >= 0) {
        if (v < m_start)
            m_step = 0;
        else if (v >= m_end)
            m_step = m_steps;
        else
            m_step = static_cast<std::int32_t>((static_cast<std::int64_t>(v) - m_start) * m_steps / m_span);
    } else {
        // For a falling range both the difference and the span are negative, so the step still
        // comes out positive.
        if (v > m_start)
            m_step = 0;
        else if (v <= m_end)
            m_step = m_steps;
        else
            m_step = static_cast<std::int32_t>((static_cast<std::int64_t>(v) - m_start) * m_steps / m_span);
    }
    m_value = ValueOfStep(m_step);
    return *this;
}

std::int32_t CStepCounter::operator++(int) {
    const std::int32_t old = m_value;
    StepForward();
    return old;
}

IStepCounter& CStepCounter::operator++() {
    StepForward();
    return *this;
}

std::int32_t CStepCounter::operator--(int) {
    const std::int32_t old = m_value;
    StepBack();
    return old;
}

IStepCounter& CStepCounter::operator--() {
    StepBack();
    return *this;
}
