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

// The words at p[rel] for rel below 16, from two eight-word reads; `upper`
// holds bit 3 of rel as its sign.
[[gnu::target("avx2")]] inline __m256i PickFrom16(const int* p, __m256i rel, __m256 upper) {
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), rel);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)), rel);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), upper));
}

// How far apart the frames of a group of eight may lie, so which reads
// cover them: one frame apart fit in one eight-frame read (stereo), two in
// sixteen frames, anything more is gathered.
enum class Reach { Near, Within16, Far };

// The lanes of a group of eight frames: lane j holds frame kOrder[j] of the
// group, so that pairing left and right within each 128-bit half gives
// frames 0-3, then 4-7, in order. Each lane's fraction goes on by 32-bit
// adds, kept offset by 2^31 so that a signed compare sees an unsigned wrap;
// its whole frames past the group's first follow from its fraction alone,
// as the fraction of its offset from the first frame either wrapped or not.
constexpr std::uint32_t kOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
constexpr std::uint32_t kBias = 0x80000000u;

struct Lanes {
    __m256i fraction;
    // Per lane, the offset from the group's first frame in 32.32: its low
    // half offset by 2^31, and its high half.
    __m256i offsetLow;
    __m256i offsetHigh;
};

// `groups` groups of eight frames from `pos`, into `out`. Channels: 1 or 2.
template <std::uint32_t Channels, Reach R>
[[gnu::target("avx2"), gnu::always_inline]] inline void ResampleGroups16(const std::int16_t* words, std::uint64_t pos,
                                                                         std::uint64_t advance, std::uint32_t groups,
                                                                         Lanes& lanes, float gl, float gr, float* out) {
    const __m256i advanceLow = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(advance)));
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(kBias));
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    // Word weights for the multiply-add: the low word; the high less the low.
    const __m256i lowWord = _mm256_set1_epi32(1);
    const __m256i highLessLow = _mm256_set1_epi32(0x0001FFFF);
    const __m256 highScale = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256 lowScale = _mm256_set1_ps(1.0f / 4294967296.0f);
    const __m256 leftGain = _mm256_set1_ps(gl), rightGain = _mm256_set1_ps(gr);
    __m256i frac = lanes.fraction;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::uint32_t start = static_cast<std::uint32_t>(pos >> 32);
        const __m256i rel = _mm256_sub_epi32(lanes.offsetHigh, _mm256_cmpgt_epi32(lanes.offsetLow, frac));
        // The unsigned fraction as the scalar conversion rounds it: both
        // halves scale exactly, their sum is rounded once.
        const __m256i f = _mm256_xor_si256(frac, bias);
        const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(f, 16)), highScale),
                                       _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(f, lowHalf)), lowScale));
        __m256 left, right;
        if constexpr (Channels == 2) {
            // A frame is one 32-bit word, its partner the next.
            const int* at = reinterpret_cast<const int*>(words) + start;
            __m256i first, second;
            if constexpr (R == Reach::Near) {
                first = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), rel);
                second = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)), rel);
            } else if constexpr (R == Reach::Within16) {
                // Frames eight or more past the first come from the second
                // read; the pick itself uses the low three bits.
                const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(rel, 28));
                first = PickFrom16(at, rel, upper);
                second = PickFrom16(at + 1, rel, upper);
            } else {
                first = _mm256_i32gather_epi32(at, rel, 4);
                second = _mm256_i32gather_epi32(at + 1, rel, 4);
            }
            // Each side's partner less its frame is exact in 32 bits, as it
            // is in single precision.
            const __m256i l0 = _mm256_madd_epi16(first, lowWord);
            const __m256i r0 = _mm256_srai_epi32(first, 16);
            const __m256i dl = _mm256_sub_epi32(_mm256_madd_epi16(second, lowWord), l0);
            const __m256i dr = _mm256_sub_epi32(_mm256_srai_epi32(second, 16), r0);
            left = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(l0), _mm256_mul_ps(_mm256_cvtepi32_ps(dl), t)),
                                 leftGain);
            right = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(r0), _mm256_mul_ps(_mm256_cvtepi32_ps(dr), t)),
                                  rightGain);
        } else {
            // A frame and its partner are one 32-bit read at any word offset.
            const std::int16_t* at = words + start;
            __m256i pair;
            if constexpr (R != Reach::Far) {
                // Pairs starting an even number of words past the first come
                // from the read at the first, odd ones from the read one on.
                const __m256i half = _mm256_srli_epi32(rel, 1);
                const __m256i even =
                    _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), half);
                const __m256i odd =
                    _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)), half);
                pair = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd),
                                                            _mm256_castsi256_ps(_mm256_slli_epi32(rel, 31))));
            } else {
                pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(at), rel, 2);
            }
            // As for stereo, the difference is taken in 32 bits.
            const __m256 x0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(pair, lowWord));
            const __m256 d = _mm256_cvtepi32_ps(_mm256_madd_epi16(pair, highLessLow));
            const __m256 x = _mm256_add_ps(x0, _mm256_mul_ps(d, t));
            left = _mm256_mul_ps(x, leftGain);
            right = _mm256_mul_ps(x, rightGain);
        }
        float* o = out + static_cast<std::size_t>(g) * 16;
        _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_unpacklo_ps(left, right)));
        _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_unpackhi_ps(left, right)));
        frac = _mm256_add_epi32(frac, advanceLow);
        pos += advance;
    }
    lanes.fraction = frac;
}

// Of the groups of eight frames from `pos`, `advance` apart, how many start
// before `limit`.
std::uint64_t GroupsBefore(std::uint64_t pos, std::uint64_t advance, std::uint64_t limit) {
    return pos < limit ? (limit - 1 - pos) / advance + 1 : 0;
}

// Interpolated 16-bit mono or stereo frames into a stereo sum, eight at a
// time, with the scalar loop's operations in its order: as many whole
// groups of eight as fit before `count` frames and before a frame whose
// partner lies at or past `safe`. Returns the frames mixed. frames: the
// buffer's.
template <std::uint32_t Channels>
[[gnu::target("avx2")]] std::uint32_t ResampleWide16Avx2(const std::int16_t* words, std::uint64_t pos,
                                                         std::uint64_t step, std::uint64_t safe, std::uint32_t count,
                                                         std::uint32_t frames, float gl, float gr, float* out) {
    if (step > (std::uint64_t{1} << 40) || pos + 7 * step >= safe)
        return 0;
    const std::uint64_t advance = step * 8;
    const auto groups =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count / 8, GroupsBefore(pos + 7 * step, advance, safe)));
    alignas(32) std::uint32_t fractions[8], offsetLow[8], offsetHigh[8];
    for (int j = 0; j < 8; ++j) {
        const std::uint64_t offset = kOrder[j] * step;
        fractions[j] = (static_cast<std::uint32_t>(pos) + static_cast<std::uint32_t>(offset)) ^ kBias;
        offsetLow[j] = static_cast<std::uint32_t>(offset) ^ kBias;
        offsetHigh[j] = static_cast<std::uint32_t>(offset >> 32);
    }
    Lanes lanes{_mm256_load_si256(reinterpret_cast<const __m256i*>(fractions)),
                _mm256_load_si256(reinterpret_cast<const __m256i*>(offsetLow)),
                _mm256_load_si256(reinterpret_cast<const __m256i*>(offsetHigh))};
    // The groups whose reads stay inside the buffer take them; the rest,
    // near its end, gather.
    const auto readable = [&](std::uint32_t span) {
        return frames < span
                   ? 0u
                   : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                         groups, GroupsBefore(pos, advance, static_cast<std::uint64_t>(frames - span + 1) << 32)));
    };
    std::uint32_t read = 0;
    if (Channels == 2 && step <= kOne) {
        read = readable(9);
        ResampleGroups16<Channels, Reach::Near>(words, pos, advance, read, lanes, gl, gr, out);
    } else if (step <= 2 * kOne) {
        read = readable(17);
        ResampleGroups16<Channels, Reach::Within16>(words, pos, advance, read, lanes, gl, gr, out);
    }
    ResampleGroups16<Channels, Reach::Far>(words, pos + advance * read, advance, groups - read, lanes, gl, gr,
                                           out + static_cast<std::size_t>(read) * 16);
    return groups * 8;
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
                    srcCh == 2
                        ? ResampleWide16Avx2<2>(v.memory.words(), pos, step, safe, frames - done, v.frames, gl, gr, o)
                        : ResampleWide16Avx2<1>(v.memory.words(), pos, step, safe, frames - done, v.frames, gl, gr, o);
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
