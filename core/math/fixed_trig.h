#pragma once
// Table-driven sine and arctangent on the 16-bit angle unit (a full turn is
// 65536), and a counter that walks a value from a start to an end in equal
// integer steps.

#include <cstdint>

// Builds the tables; later calls do nothing. The functions below build them
// on first use as well.
void BuildTrigTables();
// Entry i of the 512-entry tables.
std::int32_t SineTableEntry(int i);
std::int32_t ArctangentTableEntry(int i);

// 16.16 sine of the angle, quantised to 128 units.
std::int32_t FixedSin(std::int32_t angle);
// Angle of the point (x, y) from the positive x axis, 0 … 65535.
std::int32_t FixedAtan2(std::int32_t x, std::int32_t y);

class IStepCounter {
public:
    virtual ~IStepCounter() = default;
    virtual void StepForward() = 0;
    virtual void StepBack() = 0;
    virtual bool IsAtStart() = 0;
    virtual bool IsAtEnd() = 0;
    virtual std::int32_t GetValue() = 0;
    virtual IStepCounter& SeekValue(std::int32_t value) = 0;
    virtual std::int32_t operator++(int) = 0;
    virtual IStepCounter& operator++() = 0;
    virtual std::int32_t operator--(int) = 0;
    virtual IStepCounter& operator--() = 0;
};

class CStepCounter : public IStepCounter {
public:
    CStepCounter() = default;

    // False (and no change) for 0 steps.
    bool Set(std::int32_t start, std::int32_t end, std::int32_t steps);

    void StepForward() override;
    void StepBack() override;
    bool IsAtStart() override;
    bool IsAtEnd() override;
    std::int32_t GetValue() override;
    // Lands on the step of the value, clamped to the range.
    IStepCounter& SeekValue(std::int32_t value) override;
    std::int32_t operator++(int) override;
    IStepCounter& operator++() override;
    std::int32_t operator--(int) override;
    IStepCounter& operator--() override;

    std::int32_t GetStep() const { return m_step; }

private:
    std::int32_t ValueOfStep(std::int32_t step) const;

    std::int32_t m_value = 0;
    std::int32_t m_step = 0;
    std::int32_t m_steps = 1;
    std::int32_t m_start = 0;
    std::int32_t m_end = 0;
    std::int32_t m_span = 0;
};
