// The software mixer: reads each playing voice with linear interpolation at
// its frequency, applies volume, pan and the master gain, and writes the sum
// in the output format with saturation.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/audio/sound_mixer.h"

namespace platform::audio::mixer {

namespace {

constexpr std::uint64_t kOne = 1ull << 32;

float ReadSample(const std::uint8_t* p, std::uint32_t bits) {
    switch (bits) {
    case 8:
        return (static_cast<float>(p[0]) - 128.0f) * (1.0f / 128.0f);
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * (1.0f / 32768.0f);
    case 24: {
        const std::int32_t v =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                      static_cast<std::uint32_t>(p[2]) << 24) >>
            8;
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    default: {
        const std::int32_t v =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
    }
    }
}

void WriteSample(float v, std::uint32_t bits, std::uint8_t* p) {
    switch (bits) {
    case 8: {
        const long s = std::clamp(std::lround(v * 128.0f), -128l, 127l);
        p[0] = static_cast<std::uint8_t>(s + 128);
        break;
    }
    case 16: {
        const long s = std::clamp(std::lround(v * 32768.0f), -32768l, 32767l);
        p[0] = static_cast<std::uint8_t>(s & 0xFF);
        p[1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        break;
    }
    case 24: {
        const long s = std::clamp(std::lround(static_cast<double>(v) * 8388608.0), -8388608l, 8388607l);
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<std::uint8_t>((s >> (8 * i)) & 0xFF);
        break;
    }
    default: {
        const long long s =
            std::clamp(std::llround(static_cast<double>(v) * 2147483648.0), -2147483648ll, 2147483647ll);
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>((s >> (8 * i)) & 0xFF);
        break;
    }
    }
}

// Sample memory is little-endian, as is every host this runs on.
static_assert(std::endian::native == std::endian::little);
std::int16_t Load16(const std::uint8_t* p) {
    std::int16_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

#if defined(__x86_64__) || defined(__i386__)
bool MixHasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Interpolated 16-bit mono or stereo frames into a stereo sum, eight at a
// time, with the scalar loop's operations in its order: as many whole
// groups of eight as fit before `count` frames and before a frame whose
// partner lies at or past `safe`. Returns the frames mixed. frames: the
// buffer's.
[[gnu::target("avx2")]] std::uint32_t ResampleWide16Avx2(const std::int16_t* words, std::uint32_t channels,
                                                         std::uint64_t pos, std::uint64_t step, std::uint64_t safe,
                                                         std::uint32_t count, std::uint32_t frames, float gl, float gr,
                                                         float* out) {
    if (step > (std::uint64_t{1} << 40))
        return 0;
    const __m256 scale = _mm256_set1_ps(1.0f / 4294967296.0f);
    const __m256 leftGain = _mm256_set1_ps(gl), rightGain = _mm256_set1_ps(gr);
    const __m256 sideGains = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const int* base = reinterpret_cast<const int*>(words);
    // Offsets of the eight frames from the group's first whole frame, 32.32.
    const auto step64 = static_cast<long long>(step);
    const __m256i stepsLow = _mm256_setr_epi64x(0, step64, 2 * step64, 3 * step64);
    const __m256i stepsHigh = _mm256_setr_epi64x(4 * step64, 5 * step64, 6 * step64, 7 * step64);
    std::uint32_t n = 0;
    while (n + 8 <= count && pos + 7 * step < safe) {
        const std::uint32_t start = static_cast<std::uint32_t>(pos >> 32);
        const __m256i first64 = _mm256_set1_epi64x(static_cast<long long>(static_cast<std::uint32_t>(pos)));
        const __m256i offsetsLow =
            _mm256_permute4x64_epi64(_mm256_shuffle_epi32(_mm256_add_epi64(first64, stepsLow), _MM_SHUFFLE(3, 1, 2, 0)),
                                     _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i offsetsHigh = _mm256_permute4x64_epi64(
            _mm256_shuffle_epi32(_mm256_add_epi64(first64, stepsHigh), _MM_SHUFFLE(3, 1, 2, 0)),
            _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i f = _mm256_permute2x128_si256(offsetsLow, offsetsHigh, 0x20);   // fractions
        const __m256i rel = _mm256_permute2x128_si256(offsetsLow, offsetsHigh, 0x31); // whole frames past start
        const __m256i i = _mm256_add_epi32(rel, _mm256_set1_epi32(static_cast<int>(start)));
        // The unsigned fraction as the scalar conversion rounds it: both
        // halves are exact, their sum is rounded once.
        const __m256 hi = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(f, 16)), _mm256_set1_ps(65536.0f));
        const __m256 t = _mm256_mul_ps(_mm256_add_ps(hi, _mm256_cvtepi32_ps(_mm256_and_si256(f, lowHalf))), scale);
        if (channels == 2) {
            __m256i first, second;
            if (step <= (std::uint64_t{1} << 32) && start + 9 <= frames) {
                // Eight frames from the first hold every one the group reads,
                // and the eight after them every partner: picked by lane.
                first = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + start)),
                                                    rel);
                second = _mm256_permutevar8x32_epi32(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + start + 1)), rel);
            } else {
                // A frame is one 32-bit word, its partner the next.
                first = _mm256_i32gather_epi32(base, i, 4);
                second = _mm256_i32gather_epi32(base + 1, i, 4);
            }
            // Four frames at a time in the output's order, left and right
            // side by side, each with its own fraction twice.
            float* o = out + static_cast<std::size_t>(n) * 2;
            const __m256 ts[2] = {_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
                                  _mm256_permutevar8x32_ps(t, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7))};
            const __m128i firsts[2] = {_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1)};
            const __m128i seconds[2] = {_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1)};
            for (int h = 0; h < 2; ++h) {
                const __m256 s0 = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(firsts[h]));
                const __m256 s1 = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(seconds[h]));
                const __m256 x =
                    _mm256_mul_ps(_mm256_add_ps(s0, _mm256_mul_ps(_mm256_sub_ps(s1, s0), ts[h])), sideGains);
                _mm256_storeu_ps(o + 8 * h, _mm256_add_ps(_mm256_loadu_ps(o + 8 * h), x));
            }
            pos += step * 8;
            n += 8;
            continue;
        } else {
            // A frame and its partner are one 32-bit read at any word offset.
            const __m256i pair = _mm256_i32gather_epi32(base, i, 2);
            const __m256 x0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16));
            const __m256 x1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pair, 16));
            const __m256 x = _mm256_add_ps(x0, _mm256_mul_ps(_mm256_sub_ps(x1, x0), t));
            const __m256 left = _mm256_mul_ps(x, leftGain);
            const __m256 right = _mm256_mul_ps(x, rightGain);
            const __m256 a = _mm256_unpacklo_ps(left, right); // frames 0, 1 | 4, 5
            const __m256 b = _mm256_unpackhi_ps(left, right); // frames 2, 3 | 6, 7
            float* o = out + static_cast<std::size_t>(n) * 2;
            _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_permute2f128_ps(a, b, 0x20)));
            _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_permute2f128_ps(a, b, 0x31)));
        }
        pos += step * 8;
        n += 8;
    }
    return n;
}

// The 16-bit conversion of Core::Mix eight samples at a time, with its
// operations: clamp, half away from zero, truncation, the cut at 32767 and
// the low 16 bits (a NaN truncates to INT_MIN, whose low bits are 0, as in
// the scalar loop). Returns the samples written.
[[gnu::target("avx2")]] std::size_t ConvertTo16Avx2(const float* in, std::size_t count, std::uint8_t* out) {
    const __m256 scale = _mm256_set1_ps(32768.0f);
    const __m256 low = _mm256_set1_ps(-32768.0f);
    const __m256 high = _mm256_set1_ps(32767.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 up = _mm256_set1_ps(0.5f);
    const __m256 down = _mm256_set1_ps(-0.5f);
    const __m256i top = _mm256_set1_epi32(32767);
    const __m256i lowBits = _mm256_set1_epi32(0xFFFF);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i words[2];
        for (int half = 0; half < 2; ++half) {
            const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(in + i + 8 * half), scale);
            // std::clamp: below the low end the low end, above the high end
            // the high end, else (NaN too) the value.
            __m256 x = _mm256_blendv_ps(v, low, _mm256_cmp_ps(v, low, _CMP_LT_OQ));
            x = _mm256_blendv_ps(x, high, _mm256_cmp_ps(high, x, _CMP_LT_OQ));
            const __m256 rounding = _mm256_blendv_ps(down, up, _mm256_cmp_ps(x, zero, _CMP_GE_OQ));
            const __m256i s = _mm256_cvttps_epi32(_mm256_add_ps(x, rounding));
            words[half] = _mm256_and_si256(_mm256_min_epi32(s, top), lowBits);
        }
        // Packing works per 128-bit lane: put the lanes back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(words[0], words[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), packed);
    }
    return i;
}
#endif

// The common case: 16-bit mono or stereo into a stereo output. Runs up to
// the buffer's end are mixed without per-sample format dispatch.
void MixVoice16Stereo(Voice& v, std::uint64_t step, const float* gains, std::uint32_t frames, float* acc) {
    const std::uint32_t srcCh = v.format.channels();
    const std::uint32_t align = v.format.blockAlign();
    const std::uint8_t* mem = v.memory.data();
    const float gl = gains[0] * (1.0f / 32768.0f);
    const float gr = gains[1] * (1.0f / 32768.0f);
    const std::uint64_t end = static_cast<std::uint64_t>(v.frames) << 32;
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t index = static_cast<std::uint32_t>(v.position >> 32);
        float* o = acc + static_cast<std::size_t>(done) * 2;
        // A position between frames (after a change of frequency) still
        // interpolates at the output rate.
        if (step == kOne && static_cast<std::uint32_t>(v.position) == 0) {
            const std::uint32_t n = std::min(frames - done, v.frames - index);
            // 16-bit frames start on whole words.
            const std::int16_t* __restrict p = v.memory.words() + static_cast<std::size_t>(index) * srcCh;
            float* __restrict d = o;
            // Size_t indices keep 2 * f affine for the vectoriser.
            if (srcCh == 2) {
                for (std::size_t f = 0; f < n; ++f) {
                    d[2 * f] += static_cast<float>(p[2 * f]) * gl;
                    d[2 * f + 1] += static_cast<float>(p[2 * f + 1]) * gr;
                }
            } else {
                for (std::size_t f = 0; f < n; ++f) {
                    const float x = static_cast<float>(p[f]);
                    d[2 * f] += x * gl;
                    d[2 * f + 1] += x * gr;
                }
            }
            done += n;
            v.position += static_cast<std::uint64_t>(n) << 32;
        } else {
            // Frames whose interpolation partner lies inside the buffer.
            std::uint32_t n = 0;
            std::uint64_t pos = v.position;
            const std::uint64_t safe = end - kOne;
#if defined(__x86_64__) || defined(__i386__)
            if (MixHasAvx2() && v.frames <= 0x3FFFFFFFu) {
                // Eight frames at a time while the eighth's partner is inside.
                const std::uint32_t wide =
                    ResampleWide16Avx2(v.memory.words(), srcCh, pos, step, safe, frames - done, v.frames, gl, gr, o);
                n = wide;
                pos += step * wide;
            }
#endif
            while (done + n < frames && pos < safe) {
                const std::uint32_t i = static_cast<std::uint32_t>(pos >> 32);
                const float t = static_cast<float>(static_cast<std::uint32_t>(pos)) * (1.0f / 4294967296.0f);
                const std::uint8_t* a = mem + static_cast<std::size_t>(i) * align;
                if (srcCh == 2) {
                    const float l0 = Load16(a), r0 = Load16(a + 2), l1 = Load16(a + 4), r1 = Load16(a + 6);
                    o[2 * n] += (l0 + (l1 - l0) * t) * gl;
                    o[2 * n + 1] += (r0 + (r1 - r0) * t) * gr;
                } else {
                    const float x0 = Load16(a), x1 = Load16(a + 2);
                    const float x = x0 + (x1 - x0) * t;
                    o[2 * n] += x * gl;
                    o[2 * n + 1] += x * gr;
                }
                pos += step;
                ++n;
            }
            done += n;
            v.position = pos;
            if (done < frames && v.position < end) {
                // The last frame: its partner is the first frame or silence.
                const float t = static_cast<float>(static_cast<std::uint32_t>(v.position)) * (1.0f / 4294967296.0f);
                const std::uint8_t* a = mem + static_cast<std::size_t>(v.frames - 1) * align;
                float* q = acc + static_cast<std::size_t>(done) * 2;
                for (std::uint32_t c = 0; c < 2; ++c) {
                    const std::uint32_t sc = srcCh == 2 ? c : 0;
                    const float s0 = Load16(a + 2 * sc);
                    const float s1 = v.looping ? static_cast<float>(Load16(mem + 2 * sc)) : 0.0f;
                    q[c] += (s0 + (s1 - s0) * t) * (c == 0 ? gl : gr);
                }
                v.position += step;
                ++done;
            }
        }
        if (v.position >= end) {
            if (v.looping) {
                v.position %= end;
            } else {
                v.playing = false;
                v.position = 0;
                return;
            }
        }
    }
}

// Adds one voice into `acc` (frames × output channels).
void MixVoice(Voice& v, const PcmFormat& out, float master, const DS3DLISTENER& listener, std::uint32_t frames,
              float* acc, bool general) {
    if (v.frames == 0 || v.frequency == 0)
        return;
    const std::uint32_t outCh = out.channels();
    const std::uint32_t srcCh = v.format.channels();
    const std::uint32_t bits = v.format.bits();
    const std::uint32_t bytesPerSample = bits / 8;
    const std::uint32_t align = v.format.blockAlign();

    float gains[8];
    const float g = VolumeGain(v.volume) * master;
    for (std::uint32_t c = 0; c < outCh; ++c)
        gains[c] = g;
    // Pan lowers the other side only; a mono output has no sides.
    if (outCh >= 2) {
        if (v.pan > 0)
            gains[0] *= VolumeGain(-v.pan);
        else if (v.pan < 0)
            gains[1] *= VolumeGain(v.pan);
    }

    std::uint64_t step = (static_cast<std::uint64_t>(v.frequency) << 32) / out.rate();
    if (v.is3D) {
        const Placement place = Place(v.committed3D, listener);
        if (outCh == 1) {
            gains[0] *= (place.left + place.right) * 0.5f;
        } else {
            gains[0] *= place.left;
            gains[1] *= place.right;
            // A placed sound sits between the front speakers.
            for (std::uint32_t c = 2; c < outCh; ++c)
                gains[c] = 0.0f;
        }
        const double scaled = static_cast<double>(v.frequency) * place.frequencyRatio;
        step = static_cast<std::uint64_t>(scaled * 4294967296.0 / out.rate());
        if (step == 0)
            step = 1;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(v.frames) << 32;
    const std::uint8_t* mem = v.memory.data();
    if (!general && bits == 16 && outCh == 2 && (srcCh == 1 || srcCh == 2)) {
        MixVoice16Stereo(v, step, gains, frames, acc);
        return;
    }
    float src[8];
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::uint32_t index = static_cast<std::uint32_t>(v.position >> 32);
        const std::uint32_t frac = static_cast<std::uint32_t>(v.position & 0xFFFFFFFFu);
        const std::uint8_t* a = mem + static_cast<std::size_t>(index) * align;
        if (frac == 0) {
            for (std::uint32_t c = 0; c < srcCh; ++c)
                src[c] = ReadSample(a + c * bytesPerSample, bits);
        } else {
            // The frame after the last is the first when looping, else silence.
            const bool last = index + 1 >= v.frames;
            const std::uint8_t* b = last ? mem : a + align;
            const float t = static_cast<float>(static_cast<double>(frac) / static_cast<double>(kOne));
            for (std::uint32_t c = 0; c < srcCh; ++c) {
                const float s0 = ReadSample(a + c * bytesPerSample, bits);
                const float s1 = (last && !v.looping) ? 0.0f : ReadSample(b + c * bytesPerSample, bits);
                src[c] = s0 + (s1 - s0) * t;
            }
        }
        float* o = acc + static_cast<std::size_t>(f) * outCh;
        if (srcCh == 1) {
            for (std::uint32_t c = 0; c < outCh; ++c)
                o[c] += src[0] * gains[c];
        } else if (outCh == 1) {
            float sum = 0;
            for (std::uint32_t c = 0; c < srcCh; ++c)
                sum += src[c];
            o[0] += sum / static_cast<float>(srcCh) * gains[0];
        } else {
            const std::uint32_t n = std::min(srcCh, outCh);
            for (std::uint32_t c = 0; c < n; ++c)
                o[c] += src[c] * gains[c];
        }
        v.position += step;
        if (v.position >= end) {
            if (v.looping) {
                v.position %= end;
            } else {
                v.playing = false;
                v.position = 0;
                return;
            }
        }
    }
}

struct Vec {
    double x, y, z;
};
Vec V(const D3DVECTOR& v) {
    return {v.x, v.y, v.z};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec a) {
    return std::sqrt(Dot(a, a));
}
Vec Normal(Vec a, Vec fallback) {
    const double n = Length(a);
    return n > 1e-12 ? a * (1.0 / n) : fallback;
}

constexpr double kSpeedOfSound = 343.3; // metres per second
constexpr double kPi = 3.14159265358979323846;

} // namespace

Placement Place(const DS3DBUFFER& b, const DS3DLISTENER& l) {
    Placement p;
    if (b.dwMode == DS3DMODE_DISABLE)
        return p;
    // The listener's frame: +x right, +y up, +z front.
    const Vec front = Normal(V(l.vOrientFront), {0, 0, 1});
    Vec top = V(l.vOrientTop);
    top = Normal(top - front * Dot(top, front), {0, 1, 0});
    const Vec right = Cross(top, front);
    const auto local = [&](Vec w) { return Vec{Dot(w, right), Dot(w, top), Dot(w, front)}; };

    const bool relative = b.dwMode == DS3DMODE_HEADRELATIVE;
    const Vec rel = relative ? V(b.vPosition) : local(V(b.vPosition) - V(l.vPosition));
    const Vec cone = relative ? V(b.vConeOrientation) : local(V(b.vConeOrientation));
    const Vec sourceVelocity = relative ? V(b.vVelocity) : local(V(b.vVelocity));
    const Vec listenerVelocity = relative ? Vec{0, 0, 0} : local(V(l.vVelocity));
    const double distance = Length(rel);

    // Rolloff: full level up to the minimum distance, none beyond the maximum.
    const double minD = std::max(static_cast<double>(b.flMinDistance), 1e-6);
    const double maxD = std::max(static_cast<double>(b.flMaxDistance), minD);
    const double clamped = std::clamp(distance, minD, maxD);
    const double rolloff = std::max(0.0, static_cast<double>(l.flRolloffFactor));
    const double attenuation = minD / (minD + rolloff * (clamped - minD));

    // Constant power across the front; straight ahead both sides are full.
    const double side = distance > 1e-9 ? std::clamp(rel.x / distance, -1.0, 1.0) : 0.0;
    const double angle = (side + 1.0) * kPi / 4.0;
    double left = std::min(1.0, std::cos(angle) * std::sqrt(2.0));
    double right2 = std::min(1.0, std::sin(angle) * std::sqrt(2.0));

    // Cones: the angle between the cone's axis and the way to the listener.
    double coneGain = 1.0;
    const double coneLength = Length(cone);
    if (coneLength > 1e-9 && distance > 1e-9) {
        const double c = std::clamp(-Dot(cone, rel) / (coneLength * distance), -1.0, 1.0);
        const double full = 2.0 * std::acos(c) * 180.0 / kPi;
        const double inside = std::min<DWORD>(b.dwInsideConeAngle, DS3D_MAXCONEANGLE);
        const double outside = std::max(inside, static_cast<double>(std::min<DWORD>(b.dwOutsideConeAngle, 360)));
        double volume = 0.0;
        if (full >= outside)
            volume = b.lConeOutsideVolume;
        else if (full > inside)
            volume = b.lConeOutsideVolume * (full - inside) / (outside - inside);
        coneGain = VolumeGain(static_cast<LONG>(std::lround(volume)));
    }
    left *= attenuation * coneGain;
    right2 *= attenuation * coneGain;
    p.left = static_cast<float>(std::max(0.0, left));
    p.right = static_cast<float>(std::max(0.0, right2));

    // Doppler along the line between them, velocities in metres per second.
    if (distance > 1e-9) {
        const Vec u = rel * (1.0 / distance); // listener towards source
        const double metres = l.flDistanceFactor;
        const double doppler = std::max(0.0, static_cast<double>(l.flDopplerFactor));
        const double listenerToward = Dot(listenerVelocity, u) * metres * doppler;
        const double sourceToward = -Dot(sourceVelocity, u) * metres * doppler;
        const double num = std::max(kSpeedOfSound + listenerToward, kSpeedOfSound * 0.1);
        const double den = std::max(kSpeedOfSound - sourceToward, kSpeedOfSound * 0.1);
        p.frequencyRatio = std::clamp(num / den, 0.1, 10.0);
    }
    return p;
}

float VolumeGain(LONG volume) {
    if (volume <= DSBVOLUME_MIN)
        return 0.0f;
    if (volume >= 0)
        return 1.0f;
    // Every voice asks for its volume and pan gains each step: the last
    // few are kept rather than raised to the power again.
    struct Entry {
        LONG volume;
        float gain;
    };
    thread_local Entry cache[64] = {};
    Entry& e = cache[static_cast<std::uint32_t>(volume) % 64];
    if (e.volume != volume) {
        e.volume = volume;
        e.gain = static_cast<float>(std::pow(10.0, static_cast<double>(volume) / 2000.0));
    }
    return e.gain;
}

bool ReadPcmFormat(const WAVEFORMATEX* format, PcmFormat* out) {
    if (!format)
        return false;
    PcmFormat f;
    f.wfx.Format = *format;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (format->cbSize < 22)
            return false;
        // The caller passes the Format member of a whole extensible record.
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        if (!(ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM))
            return false;
        if (ext->wValidBitsPerSample == 0 || ext->wValidBitsPerSample > format->wBitsPerSample)
            return false;
        f.wfx.wValidBitsPerSample = ext->wValidBitsPerSample;
        f.wfx.dwChannelMask = ext->dwChannelMask;
        f.wfx.SubFormat = ext->SubFormat;
        f.wfx.Format.cbSize = 22;
        f.extensible = true;
    } else if (format->wFormatTag == WAVE_FORMAT_PCM) {
        f.wfx.Format.cbSize = 0;
    } else {
        return false;
    }
    const std::uint32_t bits = format->wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (format->nChannels < 1 || format->nChannels > 8)
        return false;
    if (format->nSamplesPerSec < DSBFREQUENCY_MIN || format->nSamplesPerSec > DSBFREQUENCY_MAX)
        return false;
    if (format->nBlockAlign != format->nChannels * bits / 8)
        return false;
    if (format->nAvgBytesPerSec != format->nBlockAlign * format->nSamplesPerSec)
        return false;
    *out = f;
    return true;
}

namespace {

// The voice's step through its frames per output frame, 32.32, as MixVoice
// takes it.
std::uint64_t VoiceStep(const Voice& v, const PcmFormat& out, const DS3DLISTENER& listener) {
    std::uint64_t step = (static_cast<std::uint64_t>(v.frequency) << 32) / out.rate();
    if (v.is3D) {
        const double scaled = static_cast<double>(v.frequency) * Place(v.committed3D, listener).frequencyRatio;
        step = static_cast<std::uint64_t>(scaled * 4294967296.0 / out.rate());
        if (step == 0)
            step = 1;
    }
    return step;
}

// Whether frame i or its interpolation partner lies in a handed-out region.
bool HandedOutAt(const Voice& v, std::uint32_t i) {
    const std::uint32_t next = i + 1 < v.frames ? i + 1 : 0;
    for (const Voice::HandedOut& h : v.handedOut)
        if ((i >= h.first && i < h.last) || (next >= h.first && next < h.last))
            return true;
    return false;
}

// Frames from i forward, round the buffer, to the nearest handed-out region.
std::uint32_t FramesToHandedOut(const Voice& v, std::uint32_t i) {
    std::uint32_t nearest = v.frames;
    for (const Voice::HandedOut& h : v.handedOut)
        nearest = std::min(nearest, (h.first + v.frames - i) % v.frames);
    return nearest;
}

// MixVoice for a voice some of whose memory is handed out: the runs clear of
// it are mixed, the frames in it pass as silence.
void MixAroundHandedOut(Voice& v, const PcmFormat& out, float master, const DS3DLISTENER& listener,
                        std::uint32_t frames, float* acc, bool general) {
    if (v.frames == 0 || v.frequency == 0)
        return;
    const std::uint64_t step = VoiceStep(v, out, listener);
    const std::uint64_t end = static_cast<std::uint64_t>(v.frames) << 32;
    std::uint32_t done = 0;
    while (done < frames && v.playing) {
        const auto index = static_cast<std::uint32_t>(v.position >> 32);
        if (HandedOutAt(v, index)) {
            v.position += step;
            ++done;
            if (v.position >= end) {
                if (v.looping) {
                    v.position %= end;
                } else {
                    v.playing = false;
                    v.position = 0;
                }
            }
            continue;
        }
        // Frames whose reads (the frame and its partner) stay short of the
        // region, which lies at least two frames ahead: at least one.
        const std::uint64_t clear = static_cast<std::uint64_t>(FramesToHandedOut(v, index) - 1) << 32;
        const std::uint64_t fraction = v.position & 0xFFFFFFFFu;
        const std::uint64_t run = (clear - 1 - fraction) / step + 1;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, frames - done));
        MixVoice(v, out, master, listener, n, acc + static_cast<std::size_t>(done) * out.channels(), general);
        done += n;
    }
}

} // namespace

Core::Core() {
    // The output before the primary format is set.
    const WAVEFORMATEX base = MakePcmFormat(2, 22050, 8);
    ReadPcmFormat(&base, &output);
}

void Core::Mix(std::uint32_t frames, std::uint8_t* out) {
    const std::uint32_t outCh = output.channels();
    scratch.assign(static_cast<std::size_t>(frames) * outCh, 0.0f);
    const float master = VolumeGain(masterVolume);
    const bool general = config.generalMixOnly;
    for (Voice* v : voices) {
        if (!v->playing || v->lost)
            continue;
        if (v->handedOut.empty())
            MixVoice(*v, output, master, committedListener, frames, scratch.data(), general);
        else
            MixAroundHandedOut(*v, output, master, committedListener, frames, scratch.data(), general);
    }
    const std::uint32_t bits = output.bits();
    if (bits == 16 && !general) {
        std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (MixHasAvx2())
            i = ConvertTo16Avx2(scratch.data(), scratch.size(), out);
#endif
        for (; i < scratch.size(); ++i) {
            const float x = std::clamp(scratch[i] * 32768.0f, -32768.0f, 32767.0f);
            // Rounds half away from zero, as the general path does.
            const std::int32_t s = static_cast<std::int32_t>(x + (x >= 0.0f ? 0.5f : -0.5f));
            const std::int32_t c = std::min(s, 32767);
            out[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>((c >> 8) & 0xFF);
        }
        return;
    }
    const std::uint32_t bytes = bits / 8;
    for (std::size_t i = 0; i < scratch.size(); ++i)
        WriteSample(scratch[i], bits, out + i * bytes);
}

void Core::MixToCapture(std::uint32_t frames) {
    const std::size_t at = capture.size();
    capture.resize(at + static_cast<std::size_t>(frames) * output.blockAlign());
    Mix(frames, capture.data() + at);
}

} // namespace platform::audio::mixer
