#pragma once
// Helpers of the WBCF tests: streams over bytes in memory, test signals, the
// direct inverse-transform sum and a transform that records its rows.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "sound/wbcf/wbcf_stream.h"
#include "sound/wbcf/wbcf_transform.h"

namespace wbcf_test {

// A stream over a copy of the bytes through the memory callbacks.
class MemoryWbcf {
public:
    explicit MemoryWbcf(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {
        GetMemoryReadCallbacks(&m_callbacks);
    }
    bool Open() {
        InitMemoryStream(&m_memory, m_bytes.data(), m_bytes.size());
        return stream.SetFileCallbacks(&m_callbacks) && stream.Open(&m_memory);
    }
    // Every frame up to the end, read in pieces of `piece` frames.
    std::vector<std::int16_t> ReadAll(std::uint32_t piece = 4096) {
        std::vector<std::int16_t> out;
        const std::uint32_t channels = stream.GetChannels();
        std::vector<std::int16_t> buffer(std::size_t{piece} * channels);
        for (;;) {
            std::uint32_t frames = 0;
            if (!stream.Read(buffer.data(), piece, &frames) || frames == 0)
                break;
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::size_t{frames} * channels);
        }
        return out;
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    const FileIoCallbacks& Callbacks() const { return m_callbacks; }
    MemoryStream* Memory() {
        InitMemoryStream(&m_memory, m_bytes.data(), m_bytes.size());
        return &m_memory;
    }

    CWbcfStream stream;

private:
    std::vector<std::uint8_t> m_bytes;
    FileIoCallbacks m_callbacks{};
    MemoryStream m_memory{};
};

// A few partials with a slow swell and a little noise: audio-like content.
inline std::vector<std::int16_t> TestSignal(std::size_t frames, std::uint32_t channels, std::uint32_t rate,
                                            double amplitude = 8000.0, double topHz = 6000.0) {
    std::vector<std::int16_t> out(frames * channels);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (std::uint32_t c = 0; c < channels; ++c) {
            double v = 0;
            const double base = 220.0 * (1 + c * 0.5);
            for (int h = 1; h <= 6 && base * h < topHz; ++h)
                v += std::sin(2 * std::numbers::pi * base * h * t + c) / h;
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 0.02;
            const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t);
            out[i * channels + c] = static_cast<std::int16_t>(std::lround(amplitude * (v * swell / 2 + noise)));
        }
    }
    return out;
}

inline double Window(std::size_t n, std::size_t size) {
    const double s = std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / (2.0 * size));
    return std::sin(std::numbers::pi / 2 * s * s);
}

// Output sample i of a block with coefficients `current` after a block with
// `previous`, summed directly in double precision, before rounding.
inline double DirectLapped(const std::vector<std::int16_t>& previous, const std::vector<std::int16_t>& current,
                           std::size_t i) {
    const std::size_t n = current.size();
    const double pi = std::numbers::pi;
    const double dn = static_cast<double>(n);
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double kk = static_cast<double>(k) + 0.5;
        sum += current[k] * Window(i, n) * std::cos(pi / dn * kk * (static_cast<double>(i) + 0.5 - dn / 2));
        sum += previous[k] * Window(n + i, n) * std::cos(pi / dn * kk * (dn + static_cast<double>(i) + 0.5 - dn / 2));
    }
    return sum;
}

inline std::int16_t Round16(double v) {
    return static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

// Leaves the rows as they are and remembers every one it was given.
class RecordingTransform final : public IWbcfTransform {
public:
    std::uint32_t Init(std::uint32_t, std::uint32_t log2, std::uint32_t) override {
        size = 1u << log2;
        return 1;
    }
    std::uint32_t Free() override { return 1; }
    std::uint32_t Reset() override { return 1; }
    std::uint32_t Forward(std::int16_t*, std::uint32_t) override { return 1; }
    std::uint32_t Inverse(std::int16_t* row, std::uint32_t channel) override {
        rows.emplace_back(row, row + size);
        channels.push_back(channel);
        return 1;
    }
    std::uint32_t size = 0;
    std::vector<std::vector<std::int16_t>> rows;
    std::vector<std::uint32_t> channels;
};

inline double Snr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded) {
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

} // namespace wbcf_test
