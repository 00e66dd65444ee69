#pragma once
// Transform stages of the block codecs. A block is 64 pixels x 4 lanes of
// signed 16-bit values, pixel-major (lane c of pixel (x, y) at (y * 8 + x) * 4
// + c); every stage treats the lanes as independent 8 x 8 blocks.
//
// Feature bit 0x10 selects the SSE forms of the float DCT, bit 0x20 the
// SSE2 forms of the differences and the Walsh-Hadamard transform; they give
// the same values as the plain forms.

#include <cstdint>

class ICodecStage {
public:
    virtual ~ICodecStage() = default;
    virtual bool Initialize(std::uint32_t cpuFeatures) = 0;
    virtual std::int32_t End() = 0;
    virtual void Reset() = 0;
    // Four 64-byte row-major tables, one per lane.
    virtual bool SetQuantTables(const std::uint8_t* const* tables) = 0;
    virtual bool SetScale(std::uint16_t scale) = 0;
    virtual bool SetLaneCount(std::uint32_t count) = 0;
    virtual std::int32_t Forward(std::int16_t* block) = 0;
    virtual std::int32_t Inverse(std::int16_t* block) = 0;
};

// Stages without quantiser, scale or lane count.
class CSimpleStage : public ICodecStage {
public:
    bool Initialize(std::uint32_t) override { return true; }
    std::int32_t End() override { return 1; }
    void Reset() override { End(); }
    bool SetQuantTables(const std::uint8_t* const*) override { return false; }
    bool SetScale(std::uint16_t) override { return false; }
    bool SetLaneCount(std::uint32_t) override { return false; }
};

class CRawStage : public CSimpleStage {
public:
    std::int32_t Forward(std::int16_t*) override { return 1; }
    std::int32_t Inverse(std::int16_t*) override { return 1; }
};

// Row then column differences; the inverse takes prefix sums (mod 2^16).
class CDeltaStage : public CSimpleStage {
public:
    bool Initialize(std::uint32_t cpuFeatures) override;
    std::int32_t Forward(std::int16_t* block) override;
    std::int32_t Inverse(std::int16_t* block) override;

private:
    bool m_sse2 = false;
};

// Walsh-Hadamard in sequency order; the forward divides by 8 rounding up.
class CHadamardStage : public CSimpleStage {
public:
    bool Initialize(std::uint32_t cpuFeatures) override;
    std::int32_t Forward(std::int16_t* block) override;
    std::int32_t Inverse(std::int16_t* block) override;

private:
    bool m_sse2 = false;
};

class CFloatDctStage : public ICodecStage {
public:
    CFloatDctStage();
    ~CFloatDctStage() override;
    bool Initialize(std::uint32_t cpuFeatures) override;
    std::int32_t End() override { return 1; }
    void Reset() override;
    bool SetQuantTables(const std::uint8_t* const* tables) override;
    bool SetScale(std::uint16_t scale) override;
    bool SetLaneCount(std::uint32_t count) override;
    std::int32_t Forward(std::int16_t* block) override;
    std::int32_t Inverse(std::int16_t* block) override;
    // The inverse of lanes blocks of 64 words each, row-major and one after
    // the other (16-byte aligned), with the values Inverse gives; only where
    // HasPlanarInverse (the processor has the form for it).
    bool HasPlanarInverse() const;
    void InversePlanar(std::int16_t* planar, std::uint32_t lanes);

    // The constants T0..T17.
    const float* GetConstants() const { return m_constants; }

private:
    std::uint32_t m_laneCount = 4;
    float* m_work = nullptr;        // 64 x 4
    float* m_quant = nullptr;       // 64 x 4, pixel-major
    float* m_constants = nullptr;   // 18 x 4
    float* m_planarQuant = nullptr; // the quantiser again, 64 per lane
    void* m_planarQuantRaw = nullptr;
    void* m_workRaw = nullptr;
    void* m_quantRaw = nullptr;
    void* m_constantsRaw = nullptr;
    float m_scale = 1.0f;
    bool m_simd = false;
};

// The AP-922 style fixed-point inverse DCT.
class CFixedDctInverse {
public:
    CFixedDctInverse();
    ~CFixedDctInverse();
    CFixedDctInverse(const CFixedDctInverse&) = delete;
    CFixedDctInverse& operator=(const CFixedDctInverse&) = delete;
    // simd: the SSE2 form, which gives the same results as the plain one.
    bool Initialize(bool simd = false);
    void Reset();
    void SetQuantTables(const std::uint8_t* const* tables);
    void SetScale(std::uint16_t scale) { m_scale = scale; }
    void SetLaneCount(std::uint32_t count) { m_laneCount = count; }
    void Run(std::int16_t* block);

private:
    void RunSse2(std::int16_t* block);

    std::uint32_t m_laneCount = 4;
    std::int16_t* m_rowTables = nullptr;       // four kinds x 8
    std::int16_t* m_work = nullptr;            // four planar blocks
    std::uint16_t* m_quant = nullptr;          // 64 x 4, pixel-major
    std::int16_t* m_rowCoefficients = nullptr; // per row, four pair-multiply vectors
    void* m_rowTablesRaw = nullptr;
    void* m_workRaw = nullptr;
    void* m_quantRaw = nullptr;
    void* m_rowCoefficientsRaw = nullptr;
    std::uint16_t m_scale = 1;
    bool m_simd = false;
};

// Integer forward DCT with the float forward's scaling, quantised with
// reciprocals.
class CFixedDctForward {
public:
    CFixedDctForward();
    ~CFixedDctForward();
    CFixedDctForward(const CFixedDctForward&) = delete;
    CFixedDctForward& operator=(const CFixedDctForward&) = delete;
    bool Initialize();
    void Reset();
    void SetQuantTables(const std::uint8_t* const* tables);
    void SetScale(std::uint16_t scale);
    void SetLaneCount(std::uint32_t count) { m_laneCount = count; }
    void Run(std::int16_t* block);

private:
    std::uint32_t m_laneCount = 4;
    std::int32_t* m_cosines = nullptr;     // 8 x 8, basis k at row k
    std::uint32_t* m_reciprocal = nullptr; // 64 x 4, pixel-major
    void* m_cosinesRaw = nullptr;
    void* m_reciprocalRaw = nullptr;
    std::uint32_t m_factor = 16385;
};

class CFixedDctStage : public ICodecStage {
public:
    bool Initialize(std::uint32_t cpuFeatures) override;
    std::int32_t End() override { return 1; }
    void Reset() override { m_inverse.Reset(); }
    bool SetQuantTables(const std::uint8_t* const* tables) override;
    bool SetScale(std::uint16_t scale) override;
    bool SetLaneCount(std::uint32_t count) override;
    std::int32_t Forward(std::int16_t*) override { return 0; }
    std::int32_t Inverse(std::int16_t* block) override;

private:
    CFixedDctInverse m_inverse;
};

class CFixedDctDualStage : public ICodecStage {
public:
    bool Initialize(std::uint32_t cpuFeatures) override;
    std::int32_t End() override { return 1; }
    void Reset() override;
    bool SetQuantTables(const std::uint8_t* const* tables) override;
    bool SetScale(std::uint16_t scale) override;
    bool SetLaneCount(std::uint32_t count) override;
    std::int32_t Forward(std::int16_t* block) override;
    std::int32_t Inverse(std::int16_t* block) override;

private:
    CFixedDctForward m_forward;
    CFixedDctInverse m_inverse;
};

// Saturating float to 16-bit after truncation toward zero.
std::int16_t SaturateToInt16(float value);
