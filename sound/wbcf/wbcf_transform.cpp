// The Walsh-Hadamard and lapped inverse transforms of WBCF blocks.
#include "sound/wbcf/wbcf_transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "image/codec/bit_stream.h"

// Turns rows of 16-bit coefficients back into samples, one channel's row at a time and in place.
// The Walsh transform treats each row on its own, while the lapped one keeps half of every block's
// waveform per channel and finishes it with the next, so its rows must arrive in stream order with
// a Reset after a jump. Init allocates the work buffers and tables and must succeed before a row
// is transformed; otherwise the transforms return 0. The buffers come from this aligned array,
// which zeroes its memory and frees any earlier allocation first.
template <class T> bool CWbcfAlignedArray<T>::Allocate(std::uint64_t count) {
    Free();
    // The cap of 2^40 bytes also keeps the multiplication by sizeof(T) from overflowing.
    if (count > (std::uint64_t{1} << 40) / sizeof(T))
        return false;
    void* raw = nullptr;
    void* data = AllocAligned16(&raw, count * sizeof(T));
    m_raw.reset(raw);
    if (data == nullptr || raw == nullptr) {
        m_raw.reset();
        return false;
    }
    std::memset(data, 0, count * sizeof(T));
    m_data = static_cast<T*>(data);
    return true;
}

// The template's body is visible only here, so other source files can link Allocate just for the
// element types listed.
template class CWbcfAlignedArray<std::int16_t>;
template class CWbcfAlignedArray<std::int64_t>;
template class CWbcfAlignedArray<std::uint32_t>;
template class CWbcfAlignedArray<std::uint8_t>;
template class CWbcfAlignedArray<float>;

namespace {

std::int16_t Saturate16(std::int64_t v) {
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<std::int16_t>(v);
}

std::int16_t RoundSaturate16(float v) {
    // Adding and taking away 1.5 * 2^23 rounds half to even in the default
    // rounding mode, as the vector conversion does, without a library call.
    constexpr float kRound = 12582912.0f;
    // Clamping first keeps both the rounding trick and the cast in range: the sum stays between
    // 2^23 and 2^24, where floats are whole numbers. So 0.5 becomes 0 and 1.5 becomes 2.
    const float clamped = std::min(std::max(v, -32768.0f), 32767.0f);
    return static_cast<std::int16_t>((clamped + kRound) - kRound);
}

} // namespace

std::uint32_t CWalshTransform::Init(std::uint32_t, std::uint32_t log2, std::uint32_t channels) {
    Free();
    if (log2 > 31)
        return 0;
    const std::uint32_t n = std::uint32_t{1} << log2;
    if (!m_work.Allocate(n) || !m_sequency.Allocate(n) || !m_inverseSequency.Allocate(n)) {
        Free();
        return 0;
    }
    m_size = n;
    m_log2 = log2;
    m_channels = channels;
    // S[k]: the natural index of the k-th Walsh function in sequency order.
    m_sequency[0] = 0;
    // Each pass doubles the filled part by mirroring it and flipping one bit, from the highest
    // down. For n = 8 the result is 0, 4, 6, 2, 3, 7, 5, 1.
    for (std::uint32_t s = 1; s < n; s *= 2) {
        const std::uint32_t x = n / (2 * s);
        for (std::uint32_t j = 0; j < s; ++j)
            m_sequency[2 * s - 1 - j] = m_sequency[j] ^ x;
    }
    // The inverse permutation, built directly: for n = 8 it is 0, 7, 3, 4, 1, 6, 2, 5, so
    // m_sequency[m_inverseSequency[i]] is i.
    m_inverseSequency[0] = 0;
    std::uint32_t y = n - 1;
    for (std::uint32_t s = 1; s < n; s *= 2, y /= 2)
        for (std::uint32_t j = 0; j < s; ++j)
            m_inverseSequency[s + j] = m_inverseSequency[j] ^ y;
    return 1;
}

std::uint32_t CWalshTransform::Free() {
    m_work.Free();
    m_sequency.Free();
    m_inverseSequency.Free();
    m_size = 0;
    m_log2 = 0;
    return 1;
}

std::uint32_t CWalshTransform::Reset() {
    if (m_work.Get())
        std::memset(m_work.Get(), 0, std::size_t{m_size} * sizeof(std::int64_t));
    return 1;
}

// In-place butterflies without scaling: running it twice multiplies the input by m_size. Forward
// therefore divides by the size and Inverse does not. For n = 2, samples 5 and 3 become 8 and 2,
// stored as 4 and 1, and Inverse returns 5 and 3. The 64-bit work values hold the growth of 16-bit
// input at the largest size Init allows.
void CWalshTransform::Hadamard() {
    std::int64_t* w = m_work.Get();
    for (std::uint32_t h = 1; h < m_size; h *= 2)
        for (std::uint32_t g = 0; g < m_size; g += 2 * h)
            for (std::uint32_t j = g; j < g + h; ++j) {
                const std::int64_t a = w[j];
                const std::int64_t b = w[j + h];
                w[j] = a + b;
                w[j + h] = a - b;
            }
}

std::uint32_t CWalshTransform::Forward(std::int16_t* samples, std::uint32_t) {
    if (m_size == 0)
        return 0;
    for (std::uint32_t i = 0; i < m_size; ++i)
        m_work[i] = samples[i];
    Hadamard();
    const std::int64_t n = m_size;
    for (std::uint32_t k = 0; k < m_size; ++k)
        samples[k] = Saturate16(m_work[m_sequency[k]] / n);
    return 1;
}

std::uint32_t CWalshTransform::Inverse(std::int16_t* row, std::uint32_t) {
    if (m_size == 0)
        return 0;
    // Brings the coefficients from sequency order back to the natural order that Hadamard expects.
    // The copy into m_work is complete before the row is overwritten.
    for (std::uint32_t i = 0; i < m_size; ++i)
        m_work[i] = row[m_inverseSequency[i]];
    Hadamard();
    for (std::uint32_t i = 0; i < m_size; ++i)
        row[i] = Saturate16(m_work[i]);
    return 1;
}

std::uint32_t CLappedTransform::Init(std::uint32_t, std::uint32_t log2, std::uint32_t channels) {
    Free();
    // The DCT-IV below needs at least two values; streams have 64 or more.
    if (log2 < 1 || log2 > 30 || channels == 0)
        return 0;
    const std::uint32_t n = std::uint32_t{1} << log2;
    const std::uint32_t half = n / 2;
    if (!m_previous.Allocate(std::uint64_t{n} * channels) || !m_work.Allocate(std::uint64_t{2} * n) ||
        !m_window.Allocate(2 * std::uint64_t{n}) || !m_preCos.Allocate(half) || !m_preSin.Allocate(half) ||
        !m_postCos.Allocate(half) || !m_postSin.Allocate(half) || !m_twiddleCos.Allocate(half) ||
        !m_twiddleSin.Allocate(half) || !m_bitReverse.Allocate(half)) {
        Free();
        return 0;
    }
    m_size = n;
    m_log2 = log2;
    m_channels = channels;
    const double pi = std::numbers::pi;
    const double dn = n;
    // The window rises over n values and falls over the next n as its mirror image. Since the
    // squared inner sines of i and n - 1 - i add up to 1, so do the squares of m_window[i] and
    // m_window[n + i], the two weights that meet in the overlap.
    for (std::uint32_t i = 0; i < n; ++i) {
        const double s = std::sin(pi * (i + 0.5) / (2 * dn));
        const float w = static_cast<float>(std::sin(pi / 2 * s * s));
        m_window[i] = w;
        m_window[2 * n - 1 - i] = w;
    }
    // Twiddles stage by stage, contiguous: the stage of butterfly span h
    // takes entries h - 1 to 2h - 2.
    for (std::uint32_t h = 1; h < half; h *= 2)
        for (std::uint32_t j = 0; j < h; ++j) {
            m_twiddleCos[h - 1 + j] = static_cast<float>(std::cos(pi * j / h));
            m_twiddleSin[h - 1 + j] = static_cast<float>(std::sin(pi * j / h));
        }
    for (std::uint32_t i = 0; i < half; ++i) {
        const double pre = pi * (4.0 * i + 1) / (4 * dn);
        m_preCos[i] = static_cast<float>(std::cos(pre));
        m_preSin[i] = static_cast<float>(std::sin(pre));
        const double post = pi * i / dn;
        m_postCos[i] = static_cast<float>(std::cos(post));
        m_postSin[i] = static_cast<float>(std::sin(post));
        // Reverses the bits of i within the width of half: for half = 8, index 1 becomes 4 and 3
        // becomes 6.
        std::uint32_t r = 0;
        for (std::uint32_t b = 1, m = half >> 1; m > 0; b <<= 1, m >>= 1)
            if (i & b)
                r |= m;
        m_bitReverse[i] = r;
    }
    return 1;
}

std::uint32_t CLappedTransform::Free() {
    m_previous.Free();
    m_work.Free();
    m_window.Free();
    m_preCos.Free();
    m_preSin.Free();
    m_postCos.Free();
    m_postSin.Free();
    m_twiddleCos.Free();
    m_twiddleSin.Free();
    m_bitReverse.Free();
    m_size = 0;
    m_log2 = 0;
    return 1;
}

// Clears the kept halves of all channels, so the next block overlaps with silence.
std::uint32_t CLappedTransform::Reset() {
    if (m_previous.Get())
        std::memset(m_previous.Get(), 0, std::size_t{m_size} * m_channels * sizeof(float));
    return 1;
}

// Lapped modes can only be decoded; 0 reports that nothing was done.
std::uint32_t CLappedTransform::Forward(std::int16_t*, std::uint32_t) {
    return 0;
}

// Radix-2 FFT of n/2 complex values in place, with the negative exponent and no scaling. Inputs
// are first put into bit-reversed order; the test j > i swaps each pair once, as a second swap
// would undo it.
void CLappedTransform::Fft(float* re, float* im) {
    const std::uint32_t m = m_size / 2;
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint32_t j = m_bitReverse[i];
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::uint32_t h = 1; h < m; h *= 2) {
        const float* tc = m_twiddleCos.Get() + h - 1;
        const float* ts = m_twiddleSin.Get() + h - 1;
        for (std::uint32_t g = 0; g < m; g += 2 * h) {
            float* ar = re + g;
            float* ai = im + g;
            float* br = ar + h;
            float* bi = ai + h;
            for (std::uint32_t j = 0; j < h; ++j) {
                const float tr = tc[j] * br[j] + ts[j] * bi[j];
                const float ti = tc[j] * bi[j] - ts[j] * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
}

// Computes an n-point DCT-IV with a complex FFT of half the size. Even entries from the front pair
// with odd entries from the back: for n = 8, value 2 goes with value 5. The scratch is the upper
// half of m_work, because Inverse passes the lower half as values.
void CLappedTransform::DctIv(float* values) {
    const std::uint32_t n = m_size;
    const std::uint32_t m = n / 2;
    float* re = m_work.Get() + n;
    float* im = re + m;
    for (std::uint32_t i = 0; i < m; ++i) {
        const float zr = values[2 * i];
        const float zi = values[n - 1 - 2 * i];
        re[i] = zr * m_preCos[i] + zi * m_preSin[i];
        im[i] = zi * m_preCos[i] - zr * m_preSin[i];
    }
    Fft(re, im);
    for (std::uint32_t k = 0; k < m; ++k) {
        const float c = m_postCos[k];
        const float s = m_postSin[k];
        values[2 * k] = re[k] * c + im[k] * s;
        values[n - 1 - 2 * k] = re[k] * s - im[k] * c;
    }
}

std::uint32_t CLappedTransform::Inverse(std::int16_t* row, std::uint32_t channel) {
    if (m_size == 0 || channel >= m_channels)
        return 0;
    const std::uint32_t n = m_size;
    const std::uint32_t half = n / 2;
    // One DCT-IV of the coefficients holds both halves of the block's
    // windowed waveform, mirrored: the first half is finished with the
    // previous block's second half, the second half is kept for the next.
    float* c = m_work.Get();
    for (std::uint32_t i = 0; i < n; ++i)
        c[i] = row[i];
    DctIv(c);
    float* previous = m_previous.Get() + std::uint64_t{n} * channel;
    const float* w = m_window.Get();
    // For n = 4 the rising half reads c[1], c[0], c[0], c[1], each weighted by the window and
    // added to the kept values under the falling half. The finished samples thus belong to the
    // previous block's span, which is the one-block lag.
    for (std::uint32_t i = 0; i < half; ++i) {
        row[i] = RoundSaturate16(c[half - 1 - i] * w[i] + previous[i] * w[n + i]);
        row[half + i] = RoundSaturate16(c[i] * w[half + i] + previous[half + i] * w[n + half + i]);
    }
    // Must follow the loop above, which still needs the old values. The new half is stored without
    // its window, which is applied when the next block uses it; for n = 4 it is c[2], c[3], -c[3],
    // -c[2].
    for (std::uint32_t i = 0; i < half; ++i) {
        previous[i] = c[half + i];
        previous[half + i] = -c[n - 1 - i];
    }
    return 1;
}
