#pragma once
// Inverse transforms of WBCF blocks: the null transform of the raw and delta
// modes, the Walsh-Hadamard transform and the lapped cosine/sine transform
// with half-block overlap. One object serves every channel of a stream.

#include <cstdint>
#include <cstdlib>
#include <memory>

// Storage of the transforms: 16-byte aligned, freed with the raw pointer.
template <class T> class CWbcfAlignedArray {
public:
    bool Allocate(std::uint64_t count);
    void Free() {
        m_raw.reset();
        m_data = nullptr;
    }
    T* Get() const { return m_data; }
    T& operator[](std::uint64_t i) const { return m_data[i]; }

private:
    struct RawFree {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, RawFree> m_raw;
    T* m_data = nullptr;
};

class IWbcfTransform {
public:
    virtual ~IWbcfTransform() = default;
    // Frees what it had, then builds its tables for 2^log2 samples per channel.
    // 0 when the tables cannot be allocated.
    virtual std::uint32_t Init(std::uint32_t cpuFeatures, std::uint32_t log2, std::uint32_t channels) = 0;
    virtual std::uint32_t Free() = 0;
    // Every block decoded after a reset is independent of what came before.
    virtual std::uint32_t Reset() = 0;
    // The encoder's direction; the decoder never calls it.
    virtual std::uint32_t Forward(std::int16_t* samples, std::uint32_t channel) = 0;
    // Replaces a row of coefficients by samples; 0 when not initialised.
    virtual std::uint32_t Inverse(std::int16_t* row, std::uint32_t channel) = 0;
};

// Raw and delta modes: the rows already hold samples.
class CNullWbcfTransform final : public IWbcfTransform {
public:
    std::uint32_t Init(std::uint32_t, std::uint32_t, std::uint32_t) override { return 1; }
    std::uint32_t Free() override { return 1; }
    std::uint32_t Reset() override { return 1; }
    std::uint32_t Forward(std::int16_t*, std::uint32_t) override { return 1; }
    std::uint32_t Inverse(std::int16_t*, std::uint32_t) override { return 1; }
};

class CWalshTransform final : public IWbcfTransform {
public:
    ~CWalshTransform() override { Free(); }
    std::uint32_t Init(std::uint32_t cpuFeatures, std::uint32_t log2, std::uint32_t channels) override;
    std::uint32_t Free() override;
    std::uint32_t Reset() override;
    // Coefficient k = (H x)[S[k]] / N, rounded toward zero.
    std::uint32_t Forward(std::int16_t* samples, std::uint32_t channel) override;
    std::uint32_t Inverse(std::int16_t* row, std::uint32_t channel) override;

    // Sequency order and its inverse, for tests.
    const std::uint32_t* Sequency() const { return m_sequency.Get(); }
    const std::uint32_t* InverseSequency() const { return m_inverseSequency.Get(); }

private:
    void Hadamard();

    std::uint32_t m_size = 0;
    std::uint32_t m_log2 = 0;
    std::uint32_t m_channels = 0;
    // 64-bit so rows longer than 2^16 cannot overflow the butterflies.
    CWbcfAlignedArray<std::int64_t> m_work;
    CWbcfAlignedArray<std::uint32_t> m_sequency;
    CWbcfAlignedArray<std::uint32_t> m_inverseSequency;
};

class CLappedTransform final : public IWbcfTransform {
public:
    ~CLappedTransform() override { Free(); }
    std::uint32_t Init(std::uint32_t cpuFeatures, std::uint32_t log2, std::uint32_t channels) override;
    std::uint32_t Free() override;
    std::uint32_t Reset() override;
    // Not offered: encoders build their coefficients over whole windows.
    std::uint32_t Forward(std::int16_t* samples, std::uint32_t channel) override;
    std::uint32_t Inverse(std::int16_t* row, std::uint32_t channel) override;

    const float* Window() const { return m_window.Get(); }

private:
    // DCT-IV of N values in place, through a complex FFT of N / 2 points.
    void DctIv(float* values);
    void Fft(float* re, float* im);

    std::uint32_t m_size = 0;
    std::uint32_t m_log2 = 0;
    std::uint32_t m_channels = 0;
    // Per channel the second half of the previous block's windowed waveform
    // before the window (N floats each).
    CWbcfAlignedArray<float> m_previous;
    // The block's DCT-IV, then the FFT's real and imaginary halves: 2N floats.
    CWbcfAlignedArray<float> m_work;
    CWbcfAlignedArray<float> m_window;
    // Pre- and post-rotations of the DCT-IV and the FFT twiddles.
    CWbcfAlignedArray<float> m_preCos;
    CWbcfAlignedArray<float> m_preSin;
    CWbcfAlignedArray<float> m_postCos;
    CWbcfAlignedArray<float> m_postSin;
    CWbcfAlignedArray<float> m_twiddleCos;
    CWbcfAlignedArray<float> m_twiddleSin;
    CWbcfAlignedArray<std::uint32_t> m_bitReverse;
};
