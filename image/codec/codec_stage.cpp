/*
 * Transforms 8x8 blocks of 16-bit values in place, four interleaved lanes per pixel, by
 * differences, Walsh-Hadamard or a quantising DCT in float or fixed point. A stage picks its
 * vector or plain path from the feature bits given to Initialize and, in places, from the block's
 * alignment. The DCT classes own aligned tables, so Initialize comes first, then quant tables,
 * scale and lane count, then blocks. Forward divides by quant and scale, and the inverse
 * multiplies them back. The plain DCT inverses work in a buffer of the object, so one object
 * cannot serve two threads at once.
 */
#include "image/codec/codec_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "image/codec/bit_stream.h"

#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Keeps the low 16 bits, as the _epi16 instructions do, so the plain paths overflow the same way
// as the vector paths: 40000 becomes -25536.
inline std::int16_t Wrap(std::int32_t v) {
    return static_cast<std::int16_t>(v);
}

// Blocks are pixel-major: the four lanes of a pixel are neighbours. Pixel x = 1, y = 2 in lane 3
// is word (2 * 8 + 1) * 4 + 3 = 71.
inline std::int16_t& At(std::int16_t* block, int x, int y, int lane) {
    return block[(y * 8 + x) * 4 + lane];
}

// Allocates only while *raw is null. Otherwise it works out the aligned address inside the
// existing block again and ignores count, so a repeated Initialize keeps its buffers instead of
// leaking them. *raw must therefore start as null.
template <typename T> T* Aligned(void** raw, std::uint64_t count) {
    if (*raw == nullptr)
        return static_cast<T*>(AllocAligned16(raw, count * sizeof(T)));
    return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(*raw) + 15) & ~std::uintptr_t{15});
}

void FreeRaw(void** raw) {
    std::free(*raw);
    *raw = nullptr;
}

} // namespace

// The range tests come before the cast because converting an out-of-range float to an integer is
// undefined in C++. The cast drops the fraction towards zero, so -1.75 gives -1; rounding is up to
// the caller.
std::int16_t SaturateToInt16(float value) {
    // Only a NaN differs from itself. It would pass both range tests below and reach the cast.
    if (!(value == value))
        return 0;
    if (value >= 32767.0f)
        return 32767;
    if (value <= -32768.0f)
        return -32768;
    return static_cast<std::int16_t>(value);
}

// ---- SSE2 forms: a block row of eight pixels is four registers of two pixels ----

namespace {

// r[y][k] receives pixels 2k and 2k + 1 of row y, four lanes each, so a row takes 64 bytes. The
// load demands a 16-byte boundary; callers test the block with Aligned16 first.
void LoadRows(__m128i (&r)[8][4], const std::int16_t* block) {
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 4; ++k)
            r[y][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(block) + y * 4 + k);
}

void StoreRows(std::int16_t* block, const __m128i (&r)[8][4]) {
    for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 4; ++k)
            _mm_store_si128(reinterpret_cast<__m128i*>(block) + y * 4 + k, r[y][k]);
}

bool Aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

// Natural-order Walsh-Hadamard of one row, then the sequency reorder.
void HadamardRowForward(__m128i* v) {
    // Butterflies at distance 1, inside a register. For pixels (a, b) the low half of the sum is a
    // + b and the low half of the difference is a - b; joining the two halves gives (a + b, a -
    // b).
    for (int k = 0; k < 4; ++k) {
        const __m128i swapped = _mm_shuffle_epi32(v[k], _MM_SHUFFLE(1, 0, 3, 2));
        v[k] = _mm_unpacklo_epi64(_mm_add_epi16(v[k], swapped), _mm_sub_epi16(v[k], swapped));
    }
    // Distance 2 pairs neighbouring registers, since each one holds two pixels.
    for (int k : {0, 2}) {
        const __m128i a = v[k], b = v[k + 1];
        v[k] = _mm_add_epi16(a, b);
        v[k + 1] = _mm_sub_epi16(a, b);
    }
    // Distance 4 pairs registers 0 with 2 and 1 with 3.
    for (int k : {0, 1}) {
        const __m128i a = v[k], b = v[k + 2];
        v[k] = _mm_add_epi16(a, b);
        v[k + 2] = _mm_sub_epi16(a, b);
    }
    // The names give the natural indices held. The shuffles bring them into the order of
    // kSequency, in which the number of sign changes along the row grows from 0 to 7: index 4
    // (++++----) has one and comes second, index 1 (+-+-+-+-) has seven and comes last.
    const __m128i n01 = v[0], n23 = v[1], n45 = v[2], n67 = v[3];
    v[0] = _mm_unpacklo_epi64(n01, n45); // 0, 4
    v[1] = _mm_unpacklo_epi64(n67, n23); // 6, 2
    v[2] = _mm_unpackhi_epi64(n23, n67); // 3, 7
    v[3] = _mm_unpackhi_epi64(n45, n01); // 5, 1
}

// Undoes the reorder of one row, then the natural-order transform.
void HadamardRowInverse(__m128i* v) {
    // On entry the registers hold natural indices (0, 4), (6, 2), (3, 7), (5, 1). The byte shifts
    // bring an upper pixel down to where unpacklo can take it.
    const __m128i i01 = v[0], i23 = v[1], i45 = v[2], i67 = v[3];
    v[0] = _mm_unpacklo_epi64(i01, _mm_srli_si128(i67, 8)); // natural 0, 1
    v[1] = _mm_unpacklo_epi64(_mm_srli_si128(i23, 8), i45); // 2, 3
    v[2] = _mm_unpacklo_epi64(_mm_srli_si128(i01, 8), i67); // 4, 5
    v[3] = _mm_unpacklo_epi64(i23, _mm_srli_si128(i45, 8)); // 6, 7
    // The natural-order transform is its own inverse up to a factor of 8, so the forward
    // butterflies serve here too. The shift at the end of CHadamardStage::Inverse deals with the
    // scale.
    HadamardRowForward(v);
    // HadamardRowForward reordered again: put natural order back.
    const __m128i o0 = v[0], o1 = v[1], o2 = v[2], o3 = v[3];
    v[0] = _mm_unpacklo_epi64(o0, _mm_srli_si128(o3, 8));
    v[1] = _mm_unpacklo_epi64(_mm_srli_si128(o1, 8), o2);
    v[2] = _mm_unpacklo_epi64(_mm_srli_si128(o0, 8), o3);
    v[3] = _mm_unpacklo_epi64(o1, _mm_srli_si128(o2, 8));
}

// The same on whole rows (the vertical direction).
void HadamardColumns(__m128i (&r)[8][4], bool reorderAfter, bool undoBefore) {
    // Must stay equal to kSequency and to the shuffles of the row routines; otherwise rows and
    // columns would use different orders and the vector and plain paths would disagree.
    constexpr int seq[8] = {0, 4, 6, 2, 3, 7, 5, 1};
    __m128i t[8][4];
    if (undoBefore) {
        // Scatters sequency row j back to natural row seq[j]. The copy in t is needed because
        // writing in place would overwrite rows that are still to be moved.
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 4; ++k)
                t[seq[j]][k] = r[j][k];
        for (int y = 0; y < 8; ++y)
            for (int k = 0; k < 4; ++k)
                r[y][k] = t[y][k];
    }
    // Three passes with d = 1, 2, 4. A row whose index lacks bit d pairs with the row d below it:
    // for d = 2 these are (0, 2), (1, 3), (4, 6) and (5, 7).
    for (int d = 1; d < 8; d <<= 1)
        for (int y = 0; y < 8; ++y)
            if ((y & d) == 0)
                for (int k = 0; k < 4; ++k) {
                    const __m128i a = r[y][k], b = r[y + d][k];
                    r[y][k] = _mm_add_epi16(a, b);
                    r[y + d][k] = _mm_sub_epi16(a, b);
                }
    // Gathers in the opposite direction to the undo above: output row 1 comes from natural row 4.
    if (reorderAfter) {
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 4; ++k)
                t[j][k] = r[seq[j]][k];
        for (int y = 0; y < 8; ++y)
            for (int k = 0; k < 4; ++k)
                r[y][k] = t[y][k];
    }
}

} // namespace

// ---- differences ----

bool CDeltaStage::Initialize(std::uint32_t cpuFeatures) {
    // The feature bit only permits the vector form. Forward and Inverse still check each block's
    // alignment and fall back to the plain loops, which give the same words.
    m_sse2 = (cpuFeatures & 0x20) != 0;
    return true;
}

bool CHadamardStage::Initialize(std::uint32_t cpuFeatures) {
    m_sse2 = (cpuFeatures & 0x20) != 0;
    return true;
}

// Replaces each value by its difference from the left neighbour, then from the one above; the
// first column and the first row have no such neighbour and skip that step. Going right to left
// and bottom to top keeps the neighbour unchanged until it has been used: 10, 12, 15 becomes 10,
// 2, 3. Differences wrap at 16 bits, which Inverse undoes exactly.
std::int32_t CDeltaStage::Forward(std::int16_t* block) {
    if (m_sse2 && Aligned16(block)) {
        __m128i r[8][4];
        LoadRows(r, block);
        for (auto& row : r) {
            // left is the row moved by one pixel: the low pixel of this register moves to the high
            // half, and the high pixel of the register before fills the low half. k counts down so
            // that row[k - 1] still holds original values.
            for (int k = 3; k >= 0; --k) {
                __m128i left = _mm_slli_si128(row[k], 8);
                if (k > 0)
                    left = _mm_or_si128(left, _mm_srli_si128(row[k - 1], 8));
                row[k] = _mm_sub_epi16(row[k], left);
            }
        }
        // Bottom row first, so that r[y - 1] is not yet a difference when it is subtracted.
        for (int y = 7; y >= 1; --y)
            for (int k = 0; k < 4; ++k)
                r[y][k] = _mm_sub_epi16(r[y][k], r[y - 1][k]);
        StoreRows(block, r);
        return 1;
    }
    for (int lane = 0; lane < 4; ++lane) {
        for (int y = 0; y < 8; ++y)
            for (int x = 7; x >= 1; --x)
                At(block, x, y, lane) = Wrap(At(block, x, y, lane) - At(block, x - 1, y, lane));
        for (int y = 7; y >= 1; --y)
            for (int x = 0; x < 8; ++x)
                At(block, x, y, lane) = Wrap(At(block, x, y, lane) - At(block, x, y - 1, lane));
    }
    return 1;
}

// Running sums bring the values back. Here the loops must go upwards, because each step adds a
// neighbour that is already restored: 10, 2, 3 becomes 10, 12, 15. Since additions wrap as the
// subtractions did, even differences that overflowed come back exactly.
std::int32_t CDeltaStage::Inverse(std::int16_t* block) {
    if (m_sse2 && Aligned16(block)) {
        __m128i r[8][4];
        LoadRows(r, block);
        for (int y = 1; y < 8; ++y)
            for (int k = 0; k < 4; ++k)
                r[y][k] = _mm_add_epi16(r[y][k], r[y - 1][k]);
        for (auto& row : r)
            for (int k = 0; k < 4; ++k) {
                // Turns the pair (a, b) into (a, a + b), the running sum within one register.
                row[k] = _mm_add_epi16(row[k], _mm_slli_si128(row[k], 8));
                // Carries the sum so far, the high pixel of the previous register, into both
                // pixels of this one. That register must be finished first, hence the ascending k.
                if (k > 0)
                    row[k] = _mm_add_epi16(row[k], _mm_unpackhi_epi64(row[k - 1], row[k - 1]));
            }
        StoreRows(block, r);
        return 1;
    }
    for (int lane = 0; lane < 4; ++lane) {
        for (int y = 1; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                At(block, x, y, lane) = Wrap(At(block, x, y, lane) + At(block, x, y - 1, lane));
        for (int y = 0; y < 8; ++y)
            for (int x = 1; x < 8; ++x)
                At(block, x, y, lane) = Wrap(At(block, x, y, lane) + At(block, x - 1, y, lane));
    }
    return 1;
}

// ---- Walsh-Hadamard ----

namespace {

// Position j of the output takes natural coefficient kSequency[j].
constexpr int kSequency[8] = {0, 4, 6, 2, 3, 7, 5, 1};

// In-place butterflies at distances 1, 2 and 4. One pass can enlarge values eightfold and rows
// plus columns 64-fold, so with inputs of magnitude up to 511 the sums stay within 16 bits (511 *
// 64 = 32704); beyond that they may wrap.
void Hadamard8(std::int16_t* v) {
    for (int d = 1; d < 8; d <<= 1)
        for (int i = 0; i < 8; ++i)
            if ((i & d) == 0) {
                const std::int16_t a = v[i];
                const std::int16_t b = v[i + d];
                v[i] = Wrap(a + b);
                v[i + d] = Wrap(a - b);
            }
}

// Gathers, so v[1] receives the old v[4]. UndoReorder scatters with the same table and sends v[1]
// back to v[4].
void Reorder(std::int16_t* v) {
    std::int16_t t[8];
    for (int j = 0; j < 8; ++j)
        t[j] = v[kSequency[j]];
    for (int j = 0; j < 8; ++j)
        v[j] = t[j];
}

void UndoReorder(std::int16_t* v) {
    std::int16_t t[8];
    for (int j = 0; j < 8; ++j)
        t[kSequency[j]] = v[j];
    for (int j = 0; j < 8; ++j)
        v[j] = t[j];
}

// Visits only x > y. Going over the whole square would swap each pair twice and change nothing.
void Transpose(std::int16_t (&m)[8][8]) {
    for (int y = 0; y < 8; ++y)
        for (int x = y + 1; x < 8; ++x) {
            const std::int16_t t = m[y][x];
            m[y][x] = m[x][y];
            m[x][y] = t;
        }
}

void LoadLane(std::int16_t (&m)[8][8], const std::int16_t* block, int lane) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            m[y][x] = block[(y * 8 + x) * 4 + lane];
}

void StoreLane(std::int16_t* block, const std::int16_t (&m)[8][8], int lane) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            block[(y * 8 + x) * 4 + lane] = m[y][x];
}

} // namespace

// Transforms rows, then columns, and divides by 8 rounding up. A flat block of 5 sums to 64 * 5 =
// 320 in its first coefficient, which is stored as (320 + 7) >> 3 = 40, and the others are 0.
std::int32_t CHadamardStage::Forward(std::int16_t* block) {
    if (m_sse2 && Aligned16(block)) {
        __m128i r[8][4];
        LoadRows(r, block);
        for (auto& row : r)
            HadamardRowForward(row);
        HadamardColumns(r, true, false);
        // Adding 7 before the arithmetic shift rounds towards plus infinity: 1 gives 1 and -1
        // gives 0.
        const __m128i seven = _mm_set1_epi16(7);
        for (auto& row : r)
            for (auto& v : row)
                v = _mm_srai_epi16(_mm_add_epi16(v, seven), 3);
        StoreRows(block, r);
        return 1;
    }
    for (int lane = 0; lane < 4; ++lane) {
        std::int16_t m[8][8];
        LoadLane(m, block, lane);
        for (auto& row : m) {
            Hadamard8(row);
            Reorder(row);
        }
        // With the columns turned into rows, the same row routines serve the second direction; the
        // second transpose restores the layout.
        Transpose(m);
        for (auto& row : m) {
            Hadamard8(row);
            Reorder(row);
        }
        Transpose(m);
        // The sum is cut to 16 bits before the shift because the vector addition wraps there as
        // well. For v = 32761 both forms give -32768 >> 3 = -4096; shifting the wide sum would
        // give 4096.
        for (auto& row : m)
            for (auto& v : row)
                v = static_cast<std::int16_t>(Wrap(v + 7) >> 3);
        StoreLane(block, m, lane);
    }
    return 1;
}

// Runs both directions again, which multiplies by 64, but Forward has already divided by 8, so a
// shift by 3 takes off the rest. A first coefficient of 40 alone spreads as 40 to each pixel and
// returns 5. No bias is added before this shift, unlike in Forward.
std::int32_t CHadamardStage::Inverse(std::int16_t* block) {
    if (m_sse2 && Aligned16(block)) {
        __m128i r[8][4];
        LoadRows(r, block);
        HadamardColumns(r, false, true);
        for (auto& row : r)
            HadamardRowInverse(row);
        for (auto& row : r)
            for (auto& v : row)
                v = _mm_srai_epi16(v, 3);
        StoreRows(block, r);
        return 1;
    }
    for (int lane = 0; lane < 4; ++lane) {
        std::int16_t m[8][8];
        LoadLane(m, block, lane);
        // Columns go first, as in the vector form. Intermediate sums are exact modulo 65536, so
        // only the final shift discards anything.
        Transpose(m);
        for (auto& row : m) {
            UndoReorder(row);
            Hadamard8(row);
        }
        Transpose(m);
        for (auto& row : m) {
            UndoReorder(row);
            Hadamard8(row);
        }
        for (auto& row : m)
            for (auto& v : row)
                v = static_cast<std::int16_t>(v >> 3);
        StoreLane(block, m, lane);
    }
    return 1;
}

// ---- floating-point DCT ----

namespace {

// T[0..17] as the stage stores them (one copy each).
void FloatConstants(float* t) {
    // This is pi / 16. Entries 1 to 7 are sqrt(2) * cos(k * pi / 16), which makes entry 4 equal 1
    // up to rounding, while entry 0 is the plain cos(pi / 4).
    const float p16 = static_cast<float>(1.5707963267948966 / 8);
    t[0] = std::cos(4.0f * p16);
    for (int k = 1; k < 8; ++k)
        t[k] = std::cos(static_cast<float>(k) * p16) * 1.4142135f;
    // Sums for the inverse, which shares products to save multiplications. For example (y6 + y2) *
    // t[6] - y6 * t[9] equals y2 * t[6] - y6 * t[2], because t[9] is t[6] + t[2].
    t[8] = t[2] - t[6];
    t[9] = t[6] + t[2];
    t[10] = t[7] - t[3];
    t[11] = -t[3] - t[1];
    t[12] = -t[3] - t[5];
    t[13] = t[5] - t[3];
    t[14] = t[3] - t[1] + t[5] - t[7];
    t[15] = t[1] + t[3] - t[5] + t[7];
    t[16] = t[1] + t[3] + t[5] - t[7];
    t[17] = t[1] + t[3] - t[5] - t[7];
}

// Works in place on eight values that lie stride apart: 1 for a row, 8 for a column. The inputs
// are read before the first write. Nothing is normalised, so a row of eight ones gives 8 in p[0]
// and a flat block of v gives 64 * v after both directions. V is float or F4.
template <typename V> void Forward1D(V* p, int stride, const V* T) {
    const V x0 = p[0], x1 = p[stride], x2 = p[2 * stride], x3 = p[3 * stride];
    const V x4 = p[4 * stride], x5 = p[5 * stride], x6 = p[6 * stride], x7 = p[7 * stride];
    const V s07 = x0 + x7, d07 = x0 - x7, s16 = x6 + x1, d16 = x1 - x6;
    const V s25 = x5 + x2, d25 = x2 - x5, s34 = x4 + x3, d34 = x3 - x4;
    // Sums of mirrored inputs feed the even outputs, and their differences feed the odd ones.
    const V e0 = s34 + s07, e1 = s07 - s34;
    const V y0 = e0 + (s25 + s16), y4 = e0 - (s25 + s16);
    const V y2 = e1 * T[2] + (s16 - s25) * T[6], y6 = e1 * T[6] - (s16 - s25) * T[2];
    const V u = T[1] * d25 + T[7] * d16, w = T[1] * d16 - T[7] * d25;
    const V y3 = T[3] * d07 - T[5] * d34 - u, y5 = T[3] * d34 + T[5] * d07 - w;
    const V g = (T[3] * d34 + T[5] * d07 + w) * T[0], h = (T[3] * d07 - T[5] * d34 + u) * T[0];
    p[0] = y0;
    p[stride] = g + h;
    p[2 * stride] = y2;
    p[3 * stride] = y3;
    p[4 * stride] = y4;
    p[5 * stride] = y5;
    p[6 * stride] = y6;
    p[7 * stride] = h - g;
}

// Undoes Forward1D up to scale. A lone p[0] comes out eight times unchanged, and the shortcuts for
// flat rows and columns in the callers rely on that.
template <typename V> void Inverse1D(V* p, int stride, const V* T) {
    const V y0 = p[0], y1 = p[stride], y2 = p[2 * stride], y3 = p[3 * stride];
    const V y4 = p[4 * stride], y5 = p[5 * stride], y6 = p[6 * stride], y7 = p[7 * stride];
    const V a = y7 + y3, b = y5 + y3, c = y7 + y1, d = y5 + y1;
    // z is shared by a2 and d2, so the odd half needs fewer products than a direct sum of four
    // terms per output.
    const V z = (b + c) * T[3];
    const V a2 = a * T[12] + z, d2 = d * T[13] + z, c2 = c * T[10];
    const V o7 = y7 * T[14] + c2 + a2, o5 = y5 * T[15] + b * T[11] + d2;
    const V o3 = y3 * T[16] + b * T[11] + a2, o1 = y1 * T[17] + c2 + d2;
    const V z2 = (y6 + y2) * T[6], e2 = y2 * T[8] + z2, e6 = z2 - y6 * T[9];
    const V s = y0 + y4, t = y0 - y4;
    // Outputs i and 7 - i use the same even part and add or subtract the same odd part.
    p[0] = (s + e2) + o1;
    p[7 * stride] = (s + e2) - o1;
    p[stride] = (e6 + t) + o3;
    p[6 * stride] = (e6 + t) - o3;
    p[2 * stride] = (t - e6) + o5;
    p[5 * stride] = (t - e6) - o5;
    p[3 * stride] = (s - e2) + o7;
    p[4 * stride] = (s - e2) - o7;
}

// Moves the value a quarter away from zero before a truncating conversion, so a magnitude goes up
// only from a fraction of 0.75: 2.75 gives 3, 2.7 gives 2, and -2.75 gives -3.
inline float RoundAway(float v) {
    return v + (v < 0 ? -0.25f : v > 0 ? 0.25f : 0.0f);
}

// Four lanes of one pixel in one register; the 1-D routines run on it as on floats.
struct F4 {
    __m128 m_v;
};
inline F4 operator+(F4 a, F4 b) {
    return {_mm_add_ps(a.m_v, b.m_v)};
}
inline F4 operator-(F4 a, F4 b) {
    return {_mm_sub_ps(a.m_v, b.m_v)};
}
inline F4 operator*(F4 a, F4 b) {
    return {_mm_mul_ps(a.m_v, b.m_v)};
}
inline F4 operator/(F4 a, F4 b) {
    return {_mm_div_ps(a.m_v, b.m_v)};
}

// Doubling each word and shifting right by 16 extends the sign: 0xFFFE becomes 0xFFFEFFFE and then
// 0xFFFFFFFE, which is -2 in 32 bits. Only the eight bytes of one pixel are read.
inline F4 LoadPixel(const std::int16_t* p) {
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return {_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16))};
}

// trunc(v + 0.25 sign(v)) saturated to 16 bits, as the plain rounding.
inline void StoreRounded(std::int16_t* p, F4 v) {
    const __m128 sign = _mm_and_ps(v.m_v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))));
    // Zero, also negative zero, gets no quarter, matching RoundAway.
    const __m128 nonzero = _mm_cmpneq_ps(v.m_v, _mm_setzero_ps());
    const __m128 quarter = _mm_and_ps(_mm_or_ps(_mm_set1_ps(0.25f), sign), nonzero);
    __m128 r = _mm_add_ps(v.m_v, quarter);
    // Clamps while still in float: the conversion turns anything outside 32 bits into the lowest
    // integer, so a huge positive value would end up as -32768.
    r = _mm_min_ps(_mm_max_ps(r, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i i32 = _mm_cvttps_epi32(r);
    // Stores the low four words only, one pixel, so the next pixel is not touched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(i32, i32));
}

// Eight floats of one lane: a row (or, after a transpose, a column) of a
// block. The routines below repeat Inverse1D's operations in its order, so
// each value comes out as the four-lane form gives it.
#if defined(__x86_64__) || defined(__i386__)
#define FLOAT_DCT_AVX [[gnu::target("avx2"), gnu::always_inline]] inline

// p[y] holds row y, so one call runs the transform down eight columns at once. Keep the grouping
// of the sums: float addition is not associative, and a regrouped or fused step could change the
// last bit and with it a rounded word.
FLOAT_DCT_AVX void InverseRowsAvx(__m256* p, const __m256* T) {
    const __m256 y0 = p[0], y1 = p[1], y2 = p[2], y3 = p[3];
    const __m256 y4 = p[4], y5 = p[5], y6 = p[6], y7 = p[7];
    const __m256 a = _mm256_add_ps(y7, y3), b = _mm256_add_ps(y5, y3), c = _mm256_add_ps(y7, y1),
                 d = _mm256_add_ps(y5, y1);
    const __m256 z = _mm256_mul_ps(_mm256_add_ps(b, c), T[3]);
    const __m256 a2 = _mm256_add_ps(_mm256_mul_ps(a, T[12]), z), d2 = _mm256_add_ps(_mm256_mul_ps(d, T[13]), z),
                 c2 = _mm256_mul_ps(c, T[10]);
    const __m256 o7 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y7, T[14]), c2), a2);
    const __m256 o5 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y5, T[15]), _mm256_mul_ps(b, T[11])), d2);
    const __m256 o3 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y3, T[16]), _mm256_mul_ps(b, T[11])), a2);
    const __m256 o1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y1, T[17]), c2), d2);
    const __m256 z2 = _mm256_mul_ps(_mm256_add_ps(y6, y2), T[6]);
    const __m256 e2 = _mm256_add_ps(_mm256_mul_ps(y2, T[8]), z2);
    const __m256 e6 = _mm256_sub_ps(z2, _mm256_mul_ps(y6, T[9]));
    const __m256 s = _mm256_add_ps(y0, y4), t = _mm256_sub_ps(y0, y4);
    const __m256 se = _mm256_add_ps(s, e2), et = _mm256_add_ps(e6, t), te = _mm256_sub_ps(t, e6),
                 sm = _mm256_sub_ps(s, e2);
    p[0] = _mm256_add_ps(se, o1);
    p[7] = _mm256_sub_ps(se, o1);
    p[1] = _mm256_add_ps(et, o3);
    p[6] = _mm256_sub_ps(et, o3);
    p[2] = _mm256_add_ps(te, o5);
    p[5] = _mm256_sub_ps(te, o5);
    p[3] = _mm256_add_ps(sm, o7);
    p[4] = _mm256_sub_ps(sm, o7);
}

// The same with rows 4 to 7 zero: each sum or product with one of them is
// dropped, which leaves every other value as it was.
FLOAT_DCT_AVX void InverseLowRowsAvx(__m256* p, const __m256* T) {
    const __m256 y0 = p[0], y1 = p[1], y2 = p[2], y3 = p[3];
    // With y5 and y7 zero, a and b shrink to y3, and c and d to y1.
    const __m256 z = _mm256_mul_ps(_mm256_add_ps(y3, y1), T[3]);
    const __m256 a2 = _mm256_add_ps(_mm256_mul_ps(y3, T[12]), z), d2 = _mm256_add_ps(_mm256_mul_ps(y1, T[13]), z),
                 c2 = _mm256_mul_ps(y1, T[10]);
    const __m256 o7 = _mm256_add_ps(c2, a2);
    const __m256 o5 = _mm256_add_ps(_mm256_mul_ps(y3, T[11]), d2);
    const __m256 o3 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y3, T[16]), _mm256_mul_ps(y3, T[11])), a2);
    const __m256 o1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y1, T[17]), c2), d2);
    // With y6 zero, z2 and e6 are the same product; with y4 zero, s and t are both y0.
    const __m256 e6 = _mm256_mul_ps(y2, T[6]);
    const __m256 e2 = _mm256_add_ps(_mm256_mul_ps(y2, T[8]), e6);
    const __m256 se = _mm256_add_ps(y0, e2), et = _mm256_add_ps(e6, y0), te = _mm256_sub_ps(y0, e6),
                 sm = _mm256_sub_ps(y0, e2);
    p[0] = _mm256_add_ps(se, o1);
    p[7] = _mm256_sub_ps(se, o1);
    p[1] = _mm256_add_ps(et, o3);
    p[6] = _mm256_sub_ps(et, o3);
    p[2] = _mm256_add_ps(te, o5);
    p[5] = _mm256_sub_ps(te, o5);
    p[3] = _mm256_add_ps(sm, o7);
    p[4] = _mm256_sub_ps(sm, o7);
}

// And with rows 2 to 7 zero.
FLOAT_DCT_AVX void InverseTwoRowsAvx(__m256* p, const __m256* T) {
    const __m256 y0 = p[0], y1 = p[1];
    const __m256 z = _mm256_mul_ps(y1, T[3]);
    const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(y1, T[13]), z), c2 = _mm256_mul_ps(y1, T[10]);
    // a2 is just z here, so z also stands for o3 in the outputs below.
    const __m256 o7 = _mm256_add_ps(c2, z);
    const __m256 o1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y1, T[17]), c2), d2);
    p[0] = _mm256_add_ps(y0, o1);
    p[7] = _mm256_sub_ps(y0, o1);
    p[1] = _mm256_add_ps(y0, z);
    p[6] = _mm256_sub_ps(y0, z);
    p[2] = _mm256_add_ps(y0, d2);
    p[5] = _mm256_sub_ps(y0, d2);
    p[3] = _mm256_add_ps(y0, o7);
    p[4] = _mm256_sub_ps(y0, o7);
}

// rows: 1 when rows 1 to 7 are zero (every column then gives row 0 eight
// times, as the full transform does), 2 or 4 when the rows from there
// are, else 8.
FLOAT_DCT_AVX void InverseRowsUpToAvx(__m256* p, const __m256* T, int rows) {
    // rows may be larger than needed, which costs only time. Too small a value would ignore
    // nonzero rows and give wrong pixels.
    if (rows == 1) {
#pragma GCC unroll 8
        for (int k = 1; k < 8; ++k)
            p[k] = p[0];
    } else if (rows == 2) {
        InverseTwoRowsAvx(p, T);
    } else if (rows == 4) {
        InverseLowRowsAvx(p, T);
    } else {
        InverseRowsAvx(p, T);
    }
}

// The test reports whether v & v has no bit set, that is, whether v is zero.
FLOAT_DCT_AVX bool AllZeroAvx(__m128i v) {
    return _mm_testz_si128(v, v) != 0;
}

// Unpacks interleave two rows and shuffles join four, both within 128-bit halves. The permutes
// then join the halves: 0x20 takes the low ones for columns 0 to 3, 0x31 the high ones for columns
// 4 to 7.
FLOAT_DCT_AVX void Transpose8Avx(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// trunc(v + 0.25 sign(v)) saturated to 16 bits, eight at a time. A zero
// moved by a quarter still truncates to zero, and below -32768 the
// conversion or the pack saturates.
FLOAT_DCT_AVX __m128i RoundedWordsAvx(__m256 v) {
    const __m256 sign = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u))));
    // The top has to be clamped: an oversized positive value would convert to the lowest 32-bit
    // integer and pack to -32768.
    const __m256 r =
        _mm256_min_ps(_mm256_add_ps(v, _mm256_or_ps(_mm256_set1_ps(0.25f), sign)), _mm256_set1_ps(32767.0f));
    const __m256i i32 = _mm256_cvttps_epi32(r);
    // The halves are taken apart first because a 256-bit pack works on each half separately and
    // would leave the eight words out of order.
    return _mm_packs_epi32(_mm256_castsi256_si128(i32), _mm256_extractf128_si256(i32, 1));
}

// The inverse of the first `lanes` lanes, one lane at a time with a row of
// eight in a register; the other lanes are kept. quant is planar: 64 per lane.
// The inverse of one lane of 64 words, row-major, in place.
FLOAT_DCT_AVX void FloatInverseLaneAvx(__m128i* w, const float* quant, const __m256* T, __m256 factor) {
    // The OR of the rows has a nonzero word x exactly when column x has a nonzero value. It serves
    // the test for an empty block here and the choice of rowRows below.
    __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
        any = _mm_or_si128(any, w[y]);
    // All zero: the transform of zeros is zero.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF)
        return;
    // The first value alone: both passes find every column and then every
    // row flat and copy it, so each pixel is that value.
    __m128i others = _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), w[0]);
#pragma GCC unroll 8
    for (int y = 1; y < 8; ++y)
        others = _mm_or_si128(others, w[y]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(others, _mm_setzero_si128())) == 0xFFFF) {
        // The cast keeps only the first word, since the 32-bit extract also brings in its
        // neighbour. Multiplying by quant first and factor second follows the order of the full
        // path, so both round alike.
        const float first = static_cast<float>(static_cast<std::int16_t>(_mm_cvtsi128_si32(w[0]))) * quant[0];
        const __m128i words = RoundedWordsAvx(_mm256_mul_ps(_mm256_set1_ps(first), factor));
#pragma GCC unroll 8
        for (int y = 0; y < 8; ++y)
            w[y] = words;
        return;
    }
    // A zero row or column of words stays zero through the column pass, so
    // the words tell how many rows each pass has to take.
    const __m128i high = _mm_or_si128(_mm_or_si128(w[4], w[5]), _mm_or_si128(w[6], w[7]));
    const __m128i fromTwo = _mm_or_si128(_mm_or_si128(w[2], w[3]), high);
    // Picks the smallest form that still covers the last nonzero row. If that is row 3, fromTwo is
    // nonzero but high is zero, and the count is 4.
    const int columnRows = AllZeroAvx(_mm_or_si128(w[1], fromTwo)) ? 1
                           : AllZeroAvx(fromTwo)                  ? 2
                           : AllZeroAvx(high)                     ? 4
                                                                  : 8;
    // The shifts drop 1, 2 or 4 leading columns from the OR. With values only in columns 0 and 2,
    // shifts by 2 and 4 bytes leave something and a shift by 8 bytes leaves nothing, so the count
    // is 4.
    const int rowRows = AllZeroAvx(_mm_srli_si128(any, 2))   ? 1
                        : AllZeroAvx(_mm_srli_si128(any, 4)) ? 2
                        : AllZeroAvx(_mm_srli_si128(any, 8)) ? 4
                                                             : 8;
    __m256 r[8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        // Quant is loaded unaligned because its buffer is only sure to lie on a 16-byte boundary,
        // not on the 32 bytes an aligned load of this width needs.
        r[y] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(w[y])), _mm256_loadu_ps(quant + y * 8));
    }
    InverseRowsUpToAvx(r, T, columnRows); // down the columns
    // Register x now holds column x, so the empty columns have become the trailing registers that
    // rowRows leaves out. The second transpose brings the block back to row-major order.
    Transpose8Avx(r);
    InverseRowsUpToAvx(r, T, rowRows); // along the rows
    Transpose8Avx(r);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
        w[y] = RoundedWordsAvx(_mm256_mul_ps(r[y], factor));
}

// The inverse's constants, each broadcast to a vector.
[[gnu::target("avx2")]] inline void LoadInverseConstantsAvx(const float* constants, __m256 (&T)[18]) {
#pragma GCC unroll 8
    for (int k = 0; k < 18; ++k)
        T[k] = _mm256_set1_ps(constants[k * 4]);
}

// Lanes of 64 words each, one after the other (16-byte aligned).
[[gnu::target("avx2")]] void FloatInversePlanarAvx(std::int16_t* planar, const float* quant, const float* constants,
                                                   float scale, std::uint32_t lanes) {
    __m256 T[18];
    LoadInverseConstantsAvx(constants, T);
    const __m256 factor = _mm256_set1_ps(scale / 128.0f);
    for (std::uint32_t lane = 0; lane < lanes; ++lane)
        FloatInverseLaneAvx(reinterpret_cast<__m128i*>(planar + lane * 64), quant + lane * 64, T, factor);
}

// The inverse of the first `lanes` lanes of a pixel-major block; the other
// lanes are kept. quant is planar: 64 per lane.
[[gnu::target("avx2")]] void FloatInverseAvx(std::int16_t* block, const float* quant, const float* constants,
                                             float scale, std::uint32_t lanes) {
    // Pixel-major rows into one vector of eight words per lane.
    __m128i words[4][8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        const __m128i* v = reinterpret_cast<const __m128i*>(block + y * 32);
        // Aligned loads: the block must start on a 16-byte boundary. Each register holds two
        // pixels of four lanes.
        const __m128i a0 = _mm_load_si128(v), a1 = _mm_load_si128(v + 1);
        const __m128i a2 = _mm_load_si128(v + 2), a3 = _mm_load_si128(v + 3);
        // Three rounds of unpacking sort the words by lane. After the second, u0 holds lane 0 and
        // lane 1 of pixels 0 to 3 and u2 the same for pixels 4 to 7; joining their low halves
        // gives the whole row of lane 0.
        const __m128i t0 = _mm_unpacklo_epi16(a0, a1), t1 = _mm_unpackhi_epi16(a0, a1);
        const __m128i t2 = _mm_unpacklo_epi16(a2, a3), t3 = _mm_unpackhi_epi16(a2, a3);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        words[0][y] = _mm_unpacklo_epi64(u0, u2);
        words[1][y] = _mm_unpackhi_epi64(u0, u2);
        words[2][y] = _mm_unpacklo_epi64(u1, u3);
        words[3][y] = _mm_unpackhi_epi64(u1, u3);
    }
    __m256 T[18];
    LoadInverseConstantsAvx(constants, T);
    const __m256 factor = _mm256_set1_ps(scale / 128.0f);
    for (std::uint32_t lane = 0; lane < lanes; ++lane)
        FloatInverseLaneAvx(words[lane], quant + lane * 64, T, factor);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        // Interleaves in the other direction. Lanes from `lanes` upwards were only moved about, so
        // they return to the block as they were.
        const __m128i l01lo = _mm_unpacklo_epi16(words[0][y], words[1][y]);
        const __m128i l01hi = _mm_unpackhi_epi16(words[0][y], words[1][y]);
        const __m128i l23lo = _mm_unpacklo_epi16(words[2][y], words[3][y]);
        const __m128i l23hi = _mm_unpackhi_epi16(words[2][y], words[3][y]);
        __m128i* v = reinterpret_cast<__m128i*>(block + y * 32);
        _mm_store_si128(v, _mm_unpacklo_epi32(l01lo, l23lo));
        _mm_store_si128(v + 1, _mm_unpackhi_epi32(l01lo, l23lo));
        _mm_store_si128(v + 2, _mm_unpacklo_epi32(l01hi, l23hi));
        _mm_store_si128(v + 3, _mm_unpackhi_epi32(l01hi, l23hi));
    }
}

// Asks the processor once and keeps the answer. The AVX2 path needs this as well as the feature
// bit passed to Initialize.
bool FloatDctHasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif
} // namespace

CFloatDctStage::CFloatDctStage() = default;

CFloatDctStage::~CFloatDctStage() {
    Reset();
}

// Sizes are 64 pixels by 4 lanes, and 18 constants by 4 copies. On a failed allocation it returns
// false and keeps what it has until Reset or the destructor. A repeated call reuses the buffers
// but sets the quant tables back to 1.
bool CFloatDctStage::Initialize(std::uint32_t cpuFeatures) {
    m_simd = (cpuFeatures & 0x10) != 0;
    m_work = Aligned<float>(&m_workRaw, 256);
    m_quant = Aligned<float>(&m_quantRaw, 256);
    m_constants = Aligned<float>(&m_constantsRaw, 72);
    m_planarQuant = Aligned<float>(&m_planarQuantRaw, 256);
    if (m_work == nullptr || m_quant == nullptr || m_constants == nullptr || m_planarQuant == nullptr)
        return false;
    float t[18];
    FloatConstants(t);
    // Four copies side by side let an aligned load fetch a constant for four lanes; scalar code
    // reads the first copy at k * 4.
    for (int k = 0; k < 18; ++k)
        for (int lane = 0; lane < 4; ++lane)
            m_constants[k * 4 + lane] = t[k];
    for (int i = 0; i < 256; ++i)
        m_quant[i] = m_planarQuant[i] = 1.0f;
    return true;
}

// Clears the pointers as well, so a second Reset does nothing, Forward and Inverse return 0, and
// HasPlanarInverse returns false until Initialize is called again.
void CFloatDctStage::Reset() {
    FreeRaw(&m_workRaw);
    FreeRaw(&m_quantRaw);
    FreeRaw(&m_constantsRaw);
    FreeRaw(&m_planarQuantRaw);
    m_work = m_quant = m_constants = m_planarQuant = nullptr;
}

// Needs the buffers from Initialize. Values are copied into two layouts, pixel-major for the F4
// and scalar paths and planar for AVX2, which must stay in step: entry 10 of lane 2 goes to
// m_quant[42] and m_planarQuant[138].
bool CFloatDctStage::SetQuantTables(const std::uint8_t* const* tables) {
    if (tables == nullptr || m_quant == nullptr)
        return false;
    for (int lane = 0; lane < 4; ++lane) {
        if (tables[lane] == nullptr)
            return false;
        for (int k = 0; k < 64; ++k)
            m_quant[k * 4 + lane] = m_planarQuant[lane * 64 + k] = tables[lane][k];
    }
    return true;
}

bool CFloatDctStage::SetScale(std::uint16_t scale) {
    m_scale = scale;
    return true;
}

// Limits the count to four, the number of lanes the buffers and the block layout have room for.
bool CFloatDctStage::SetLaneCount(std::uint32_t count) {
    m_laneCount = count > 4 ? 4 : count;
    return true;
}

std::int32_t CFloatDctStage::Forward(std::int16_t* block) {
    if (m_work == nullptr)
        return 0;
    // This path writes whole pixels, so it needs four active lanes; with fewer it would overwrite
    // lanes that must stay as they are.
    if (m_simd && m_laneCount == 4) {
        F4 t[18];
        for (int k = 0; k < 18; ++k)
            t[k] = {_mm_load_ps(m_constants + k * 4)};
        F4 w[64];
        for (int i = 0; i < 64; ++i)
            w[i] = LoadPixel(block + i * 4);
        for (int y = 0; y < 8; ++y)
            Forward1D(w + y * 8, 1, t);
        for (int x = 0; x < 8; ++x)
            Forward1D(w + x, 8, t);
        // A scale of 0 counts as 1. The 2 belongs to the 128 in Inverse: a flat block of 10 gives
        // 640, and with scale 16 and quant 1 that is stored as 640 * 2 / 16 = 80.
        const F4 factor = {_mm_set1_ps(2.0f / (m_scale == 0.0f ? 1.0f : m_scale))};
        const __m128 one = _mm_set1_ps(1.0f);
        for (int i = 0; i < 64; ++i) {
            __m128 q = _mm_load_ps(m_quant + i * 4);
            // Puts 1 where a quant value is 0, so the division below cannot be by zero. The mask
            // is empty elsewhere and leaves q as it is.
            q = _mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(q, _mm_setzero_ps()), one), q);
            StoreRounded(block + i * 4, factor * w[i] / F4{q});
        }
        return 1;
    }
    float t[18];
    for (int k = 0; k < 18; ++k)
        t[k] = m_constants[k * 4];
    const float factor = 2.0f / (m_scale == 0.0f ? 1.0f : m_scale);
    for (std::uint32_t lane = 0; lane < m_laneCount; ++lane) {
        // Each lane has its own plane of 64 floats in the shared work buffer.
        float* w = m_work + lane * 64;
        for (int i = 0; i < 64; ++i)
            w[i] = block[i * 4 + static_cast<int>(lane)];
        for (int y = 0; y < 8; ++y)
            Forward1D(w + y * 8, 1, t);
        for (int x = 0; x < 8; ++x)
            Forward1D(w + x, 8, t);
        for (int i = 0; i < 64; ++i) {
            float q = m_quant[i * 4 + static_cast<int>(lane)];
            if (q == 0.0f)
                q = 1.0f;
            block[i * 4 + static_cast<int>(lane)] = SaturateToInt16(RoundAway(factor * w[i] / q));
        }
    }
    return 1;
}

// Tries AVX2, then the four-lane form, then plain floats. They all multiply by quant, do columns
// before rows, and round the same way, so an edit to one has to be carried over to the others.
// Returns 0 without buffers and leaves the block alone.
std::int32_t CFloatDctStage::Inverse(std::int16_t* block) {
    if (m_work == nullptr)
        return 0;
#if defined(__x86_64__) || defined(__i386__)
    // No check of the lane count is needed here, because FloatInverseAvx transforms only the first
    // lanes and keeps the rest.
    if (m_simd && m_planarQuant != nullptr && FloatDctHasAvx2()) {
        FloatInverseAvx(block, m_planarQuant, m_constants, m_scale, m_laneCount);
        return 1;
    }
#endif
    if (m_simd) {
        // Fewer lanes: all four are transformed and the others put back, so
        // 4:2:0 chroma takes this path too.
        std::int16_t kept[256];
        const bool partial = m_laneCount < 4;
        if (partial)
            std::copy(block, block + 256, kept);
        F4 t[18];
        for (int k = 0; k < 18; ++k)
            t[k] = {_mm_load_ps(m_constants + k * 4)};
        F4 w[64];
        for (int i = 0; i < 64; ++i)
            w[i] = LoadPixel(block + i * 4) * F4{_mm_load_ps(m_quant + i * 4)};
        // A column or row with nothing but its first value gives that value
        // eight times: the same result as the full 1-D inverse.
        for (int x = 0; x < 8; ++x) {
            // A column counts as flat only if rows 1 to 7 are zero in all four lanes, since one
            // register carries the four together.
            bool flat = true;
            for (int y = 1; y < 8 && flat; ++y)
                flat = _mm_movemask_ps(_mm_cmpneq_ps(w[y * 8 + x].m_v, _mm_setzero_ps())) == 0;
            if (flat) {
                for (int y = 1; y < 8; ++y)
                    w[y * 8 + x] = w[x];
            } else {
                Inverse1D(w + x, 8, t);
            }
        }
        for (int y = 0; y < 8; ++y) {
            // Tested after the column pass, on the values that the row pass will read.
            __m128 any = _mm_setzero_ps();
            for (int x = 1; x < 8; ++x)
                any = _mm_or_ps(any, _mm_cmpneq_ps(w[y * 8 + x].m_v, _mm_setzero_ps()));
            if (_mm_movemask_ps(any) == 0) {
                for (int x = 1; x < 8; ++x)
                    w[y * 8 + x] = w[y * 8];
            } else {
                Inverse1D(w + y * 8, 1, t);
            }
        }
        const F4 factor = {_mm_set1_ps(m_scale / 128.0f)};
        for (int i = 0; i < 64; ++i)
            StoreRounded(block + i * 4, w[i] * factor);
        // Puts back the lanes that were transformed along with the active ones.
        if (partial)
            for (int i = 0; i < 64; ++i)
                for (std::uint32_t lane = m_laneCount; lane < 4; ++lane)
                    block[i * 4 + lane] = kept[i * 4 + lane];
        return 1;
    }
    float t[18];
    for (int k = 0; k < 18; ++k)
        t[k] = m_constants[k * 4];
    // Forward enlarges a flat block by 64 * 2 = 128, and this takes it off again: a stored 80 with
    // scale 16 and quant 1 gives 80 * 16 / 128 = 10.
    const float factor = m_scale / 128.0f;
    for (std::uint32_t lane = 0; lane < m_laneCount; ++lane) {
        float* w = m_work + lane * 64;
        for (int i = 0; i < 64; ++i)
            w[i] = static_cast<float>(block[i * 4 + static_cast<int>(lane)]) * m_quant[i * 4 + static_cast<int>(lane)];
        for (int x = 0; x < 8; ++x)
            Inverse1D(w + x, 8, t);
        for (int y = 0; y < 8; ++y)
            Inverse1D(w + y * 8, 1, t);
        for (int i = 0; i < 64; ++i)
            block[i * 4 + static_cast<int>(lane)] = SaturateToInt16(RoundAway(w[i] * factor));
    }
    return 1;
}

// Same condition as the AVX2 branch of Inverse. Callers must ask before InversePlanar, which makes
// no such check itself.
bool CFloatDctStage::HasPlanarInverse() const {
#if defined(__x86_64__) || defined(__i386__)
    return m_simd && m_planarQuant != nullptr && FloatDctHasAvx2();
#else
    return false;
#endif
}

// Expects lanes one after another, 64 words each, on a 16-byte boundary. The count comes from the
// argument, not from SetLaneCount, and is limited to four. On other processors the call does
// nothing.
void CFloatDctStage::InversePlanar(std::int16_t* planar, std::uint32_t lanes) {
#if defined(__x86_64__) || defined(__i386__)
    FloatInversePlanarAvx(planar, m_planarQuant, m_constants, m_scale, lanes > 4 ? 4 : lanes);
#else
    (void)planar;
    (void)lanes;
#endif
}

// ---- fixed-point inverse DCT ----

namespace {

// kT1 and kT2 are fractions of 65536 and go with a shift by 16; kT3 and kK4 are fractions of 32768
// and go with a shift by 15. On the larger scale kT3 would be 43790, too big for a signed 16-bit
// factor.
constexpr std::int32_t kT1 = 13036, kT2 = 27146, kT3 = 21895, kK4 = 23170;
// Row kind of each row: 0 = c4, 1 = c1, 2 = c2, 3 = c3.
constexpr int kRowKind[8] = {0, 1, 2, 3, 0, 3, 2, 1};

std::int16_t RoundConstant(double v) {
    return static_cast<std::int16_t>(std::floor(v + 0.5));
}

// Used on the row coefficients, which lie between 0 and 32767, so the negated value fits.
std::int16_t Neg(std::int16_t v) {
    return static_cast<std::int16_t>(-v);
}

// The low 16 bits of (x * k) >> 15 for 16-bit x and k.
inline __m128i MulShift15(__m128i x, __m128i k) {
    // Joins bits 16 to 30 of the product, moved up by one, with bit 15 from the low half. For
    // 16384 * 23170 the high half is 5792, and 5792 * 2 + 1 = 11585 is the product shifted by 15.
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(x, k), 1), _mm_srli_epi16(_mm_mullo_epi16(x, k), 15));
}

// Four rows of eight 16-bit values from four pixel-interleaved pairs and back.
inline void DeinterleaveLanes(const __m128i v[4], __m128i lanes[4]) {
    // v[i] holds pixels 2i and 2i + 1 with their four lanes, and lanes[l] receives the eight
    // pixels of lane l. InterleaveLanes is the exact reverse.
    const __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]), t1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i t2 = _mm_unpacklo_epi16(v[2], v[3]), t3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    lanes[0] = _mm_unpacklo_epi64(u0, u2);
    lanes[1] = _mm_unpackhi_epi64(u0, u2);
    lanes[2] = _mm_unpacklo_epi64(u1, u3);
    lanes[3] = _mm_unpackhi_epi64(u1, u3);
}

inline void InterleaveLanes(const __m128i lanes[4], __m128i v[4]) {
    const __m128i u0 = _mm_unpacklo_epi64(lanes[0], lanes[1]), u2 = _mm_unpackhi_epi64(lanes[0], lanes[1]);
    const __m128i u1 = _mm_unpacklo_epi64(lanes[2], lanes[3]), u3 = _mm_unpackhi_epi64(lanes[2], lanes[3]);
    const __m128i t0 = _mm_unpacklo_epi16(u0, u1), t1 = _mm_unpackhi_epi16(u0, u1);
    const __m128i t2 = _mm_unpacklo_epi16(u2, u3), t3 = _mm_unpackhi_epi16(u2, u3);
    v[0] = _mm_unpacklo_epi16(t0, t1);
    v[1] = _mm_unpackhi_epi16(t0, t1);
    v[2] = _mm_unpacklo_epi16(t2, t3);
    v[3] = _mm_unpackhi_epi16(t2, t3);
}

// One row: 32-bit sums that wrap, shifted by 15 and cut to 16 bits.
inline __m128i InverseRowSse2(__m128i x, const __m128i* k) {
    // 32-bit pairs (y0, y4), (y1, y5), (y2, y6), (y3, y7).
    const __m128i pairs = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
    // Repeats one input pair across the register, so a single multiply-add yields its share of
    // four outputs.
    const __m128i p04 = _mm_shuffle_epi32(pairs, 0x00);
    const __m128i p26 = _mm_shuffle_epi32(pairs, 0xAA);
    // (y1, y3), (y5, y7), repeated.
    const __m128i odd = _mm_unpacklo_epi16(_mm_shuffle_epi32(pairs, 0x55), _mm_shuffle_epi32(pairs, 0xFF));
    const __m128i p13 = _mm_shuffle_epi32(odd, 0x00);
    const __m128i p57 = _mm_shuffle_epi32(odd, 0x55);
    // a is the even part and b the odd part of outputs 0 to 3. Output 7 - i is a - b, so the other
    // four need no further products.
    const __m128i a = _mm_add_epi32(_mm_madd_epi16(p04, k[0]), _mm_madd_epi16(p26, k[1]));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(p13, k[2]), _mm_madd_epi16(p57, k[3]));
    // Extending the low 16 bits keeps the pack below from saturating. A sum that shifts to 40000
    // becomes -25536, as Wrap makes it in the plain form, and not 32767.
    const auto cut = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(v, 15), 16), 16); };
    const __m128i low = cut(_mm_add_epi32(a, b));                           // x0 x1 x2 x3
    // The differences come out as x7 x6 x5 x4; 0x1B reverses them.
    const __m128i high = _mm_shuffle_epi32(cut(_mm_sub_epi32(a, b)), 0x1B); // x4 x5 x6 x7
    return _mm_packs_epi32(low, high);
}

} // namespace

CFixedDctInverse::CFixedDctInverse() = default;
CFixedDctInverse::~CFixedDctInverse() {
    Reset();
}

// Builds the same coefficients twice: m_rowTables for the plain loop and m_rowCoefficients in
// multiply-add order for SSE2. It also sets quant and scale to 1, so tables and scale have to be
// given after it.
bool CFixedDctInverse::Initialize(bool simd) {
    m_rowTables = Aligned<std::int16_t>(&m_rowTablesRaw, 128);
    m_work = Aligned<std::int16_t>(&m_workRaw, 256);
    m_quant = Aligned<std::uint16_t>(&m_quantRaw, 256);
    m_rowCoefficients = Aligned<std::int16_t>(&m_rowCoefficientsRaw, 256);
    if (m_rowTables == nullptr || m_work == nullptr || m_quant == nullptr || m_rowCoefficients == nullptr)
        return false;
    m_simd = simd;
    const double pi = 3.14159265358979323846;
    const int kindCosine[4] = {4, 1, 2, 3};
    for (int kind = 0; kind < 4; ++kind) {
        // Each kind has a cosine of its own folded into its row coefficients. The column pass can
        // then do with a few factors below 1. For kind 1 and k = 1 the entry is cos(pi / 16)
        // squared * 32768, rounded to 31521, which still fits 16 bits.
        const double w = std::cos(kindCosine[kind] * pi / 16);
        m_rowTables[kind * 8] = 0;
        for (int k = 1; k < 8; ++k)
            m_rowTables[kind * 8 + k] = RoundConstant(std::cos(k * pi / 16) * w * 32768);
    }
    // The row sums as pair multiplies: even part of (y0, y4) and (y2, y6),
    // odd part of (y1, y3) and (y5, y7), one 32-bit sum per output pair.
    for (int r = 0; r < 8; ++r) {
        // Rows 1 and 7, 2 and 6, 3 and 5, and 0 and 4 share a kind.
        const std::int16_t* W = m_rowTables + kRowKind[r] * 8;
        const std::int16_t w1 = W[1], w2 = W[2], w3 = W[3], w4 = W[4], w5 = W[5], w6 = W[6], w7 = W[7];
        // Each pair belongs to one output. Output 1 takes w3 * y1 - w7 * y3 from the second pair
        // of the third line and -w1 * y5 - w5 * y7 from the fourth, the same as b1 in Run.
        const std::int16_t rows[4][8] = {
            {w4, w4, w4, Neg(w4), w4, Neg(w4), w4, w4},
            {w2, w6, w6, Neg(w2), Neg(w6), w2, Neg(w2), Neg(w6)},
            {w1, w3, w3, Neg(w7), w5, Neg(w1), w7, Neg(w5)},
            {w5, w7, Neg(w1), Neg(w5), w7, w3, w3, Neg(w1)},
        };
        for (int v = 0; v < 4; ++v)
            for (int i = 0; i < 8; ++i)
                m_rowCoefficients[(r * 4 + v) * 8 + i] = rows[v][i];
    }
    for (int i = 0; i < 256; ++i)
        m_quant[i] = 1;
    m_scale = 1;
    return true;
}

void CFixedDctInverse::Reset() {
    FreeRaw(&m_rowTablesRaw);
    FreeRaw(&m_workRaw);
    FreeRaw(&m_quantRaw);
    FreeRaw(&m_rowCoefficientsRaw);
    m_rowTables = m_work = m_rowCoefficients = nullptr;
    m_quant = nullptr;
}

// Does nothing before Initialize. The four table pointers are read unchecked; the stages below
// test them before calling.
void CFixedDctInverse::SetQuantTables(const std::uint8_t* const* tables) {
    if (m_quant == nullptr)
        return;
    for (int lane = 0; lane < 4; ++lane)
        for (int k = 0; k < 64; ++k)
            m_quant[k * 4 + lane] = tables[lane][k];
}

// Needs an aligned block and the tables from Initialize. Rows are sorted by lane because
// multiply-add works along a row; columns stay interleaved, as 16-bit arithmetic treats eight
// words alike. Its results match the plain loops in Run bit for bit.
void CFixedDctInverse::RunSse2(std::int16_t* block) {
    const std::uint32_t lanes = m_laneCount > 4 ? 4 : m_laneCount;
    __m128i original[32];
    __m128i work[32]; // row r: pixels 2i and 2i + 1 of the four lanes in work[r * 4 + i]
    const __m128i scale = _mm_set1_epi16(static_cast<std::int16_t>(m_scale));
    for (int i = 0; i < 32; ++i) {
        original[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block) + i);
        const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(m_quant) + i);
        // Keeps the low 16 bits of each product, which equals the plain form's 32-bit product cut
        // to 16 bits at the end.
        work[i] = _mm_mullo_epi16(_mm_mullo_epi16(original[i], q), scale);
    }
    const auto* k = reinterpret_cast<const __m128i*>(m_rowCoefficients);
    for (int r = 0; r < 8; ++r) {
        // A row of zeros in every lane stays zero; sparse blocks have many.
        const __m128i any =
            _mm_or_si128(_mm_or_si128(work[r * 4], work[r * 4 + 1]), _mm_or_si128(work[r * 4 + 2], work[r * 4 + 3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF)
            continue;
        __m128i rows[4];
        DeinterleaveLanes(work + r * 4, rows);
        // Skipping a zero lane is exact: the row sums have no rounding term, so zeros give zeros.
        for (std::uint32_t lane = 0; lane < lanes; ++lane)
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(rows[lane], _mm_setzero_si128())) != 0xFFFF)
                rows[lane] = InverseRowSse2(rows[lane], k + r * 4);
        InterleaveLanes(rows, work + r * 4);
    }
    const __m128i t1 = _mm_set1_epi16(static_cast<std::int16_t>(kT1));
    const __m128i t2 = _mm_set1_epi16(static_cast<std::int16_t>(kT2));
    const __m128i t3 = _mm_set1_epi16(static_cast<std::int16_t>(kT3));
    const __m128i k4 = _mm_set1_epi16(static_cast<std::int16_t>(kK4));
    // Lanes that are not transformed keep what they held.
    const std::int16_t m = -1;
    // All ones in the words of lanes to be kept. The arguments run from the highest word down, so
    // lane 3 is named first; with three lanes only words 3 and 7 are set.
    const __m128i keep =
        lanes == 4 ? _mm_setzero_si128()
                   : _mm_set_epi16(lanes > 3 ? 0 : m, lanes > 2 ? 0 : m, lanes > 1 ? 0 : m, lanes > 0 ? 0 : m,
                                   lanes > 3 ? 0 : m, lanes > 2 ? 0 : m, lanes > 1 ? 0 : m, lanes > 0 ? 0 : m);
    for (int c = 0; c < 4; ++c) {
        // Columns 2c and 2c + 1 of the four lanes.
        __m128i x[8];
        for (int r = 0; r < 8; ++r)
            x[r] = work[r * 4 + c];
        // Odd half: rows 1 and 7 give p and q, rows 3 and 5 give r and u. Rows 2 and 6 give e and
        // f of the even half.
        const __m128i p = _mm_add_epi16(_mm_mulhi_epi16(x[7], t1), x[1]);
        const __m128i q = _mm_sub_epi16(_mm_mulhi_epi16(x[1], t1), x[7]);
        const __m128i r = _mm_add_epi16(MulShift15(x[5], t3), x[3]);
        const __m128i u = _mm_sub_epi16(MulShift15(x[3], t3), x[5]);
        const __m128i e = _mm_add_epi16(_mm_mulhi_epi16(x[6], t2), x[2]);
        const __m128i f = _mm_sub_epi16(_mm_mulhi_epi16(x[2], t2), x[6]);
        const __m128i s04 = _mm_add_epi16(x[0], x[4]), d04 = _mm_sub_epi16(x[0], x[4]);
        const __m128i A = _mm_add_epi16(s04, e), B = _mm_add_epi16(d04, f);
        const __m128i C = _mm_sub_epi16(d04, f), D = _mm_sub_epi16(s04, e);
        const __m128i P = _mm_add_epi16(p, r), R = _mm_sub_epi16(p, r);
        const __m128i S = _mm_add_epi16(q, u), U = _mm_sub_epi16(q, u);
        // Sum and difference are scaled by kK4 / 32768, about 0.707. They supply the odd parts of
        // outputs 1, 2, 5 and 6.
        const __m128i m1 = MulShift15(_mm_add_epi16(R, S), k4), m2 = MulShift15(_mm_sub_epi16(R, S), k4);
        const __m128i out[8] = {_mm_add_epi16(A, P), _mm_add_epi16(B, m1), _mm_add_epi16(C, m2), _mm_add_epi16(D, U),
                                _mm_sub_epi16(D, U), _mm_sub_epi16(C, m2), _mm_sub_epi16(B, m1), _mm_sub_epi16(A, P)};
        for (int i = 0; i < 8; ++i) {
            // The shift by 6 finishes the scaling. A lone first value of 80 with scale 16 and
            // quant 1 is 1280, the row pass makes it 640, and 640 >> 6 = 10, as in the float
            // inverse.
            const __m128i v = _mm_srai_epi16(out[i], 6);
            const __m128i kept = _mm_or_si128(_mm_andnot_si128(keep, v), _mm_and_si128(keep, original[i * 4 + c]));
            _mm_store_si128(reinterpret_cast<__m128i*>(block) + i * 4 + c, kept);
        }
    }
}

// Leaves the block alone until Initialize has succeeded. The plain path handles unaligned blocks,
// finishes the rows of its lanes, writes them back, and then does the columns in the block itself.
void CFixedDctInverse::Run(std::int16_t* block) {
    if (m_work == nullptr)
        return;
    if (m_simd && (reinterpret_cast<std::uintptr_t>(block) & 15) == 0) {
        RunSse2(block);
        return;
    }
    const std::uint32_t lanes = m_laneCount > 4 ? 4 : m_laneCount;
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
        std::int16_t* plane = m_work + lane * 64;
        for (int k = 0; k < 64; ++k) {
            // Unsigned arithmetic lets the product wrap without the undefined behaviour of signed
            // overflow.
            const std::uint32_t product = static_cast<std::uint32_t>(static_cast<std::int32_t>(block[k * 4 + lane])) *
                                          m_quant[k * 4 + lane] * m_scale;
            plane[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(product));
        }
        for (int r = 0; r < 8; ++r) {
            std::int16_t* x = plane + r * 8;
            const std::int16_t* W = m_rowTables + kRowKind[r] * 8;
            const std::int32_t w1 = W[1], w2 = W[2], w3 = W[3], w4 = W[4], w5 = W[5], w6 = W[6], w7 = W[7];
            // With only x[0] set, the four even sums are all w4 * x[0] and the odd ones are zero,
            // so the full calculation would give this same value eight times.
            if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
                const std::int16_t dc = Wrap((w4 * x[0]) >> 15);
                for (int i = 0; i < 8; ++i)
                    x[i] = dc;
                continue;
            }
            // 32-bit sums, wrapping as the vector form's do.
            auto sum = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
            const std::int64_t y0 = x[0], y1 = x[1], y2 = x[2], y3 = x[3], y4 = x[4], y5 = x[5], y6 = x[6], y7 = x[7];
            // Summed in 64 bits and then cut to 32, because four products can exceed the signed
            // 32-bit range.
            const std::int32_t a0 = sum(w4 * y0 + w4 * y4 + w6 * y6 + w2 * y2);
            const std::int32_t a1 = sum(w4 * y0 - w4 * y4 + w6 * y2 - w2 * y6);
            const std::int32_t a2 = sum(w4 * y0 - w4 * y4 - w6 * y2 + w2 * y6);
            const std::int32_t a3 = sum(w4 * y0 + w4 * y4 - w6 * y6 - w2 * y2);
            const std::int32_t b0 = sum(w1 * y1 + w3 * y3 + w5 * y5 + w7 * y7);
            const std::int32_t b1 = sum(w3 * y1 - w7 * y3 - w1 * y5 - w5 * y7);
            const std::int32_t b2 = sum(w5 * y1 - w1 * y3 + w7 * y5 + w3 * y7);
            const std::int32_t b3 = sum(w7 * y1 - w5 * y3 + w3 * y5 - w1 * y7);
            x[0] = Wrap(sum(std::int64_t{a0} + b0) >> 15);
            x[7] = Wrap(sum(std::int64_t{a0} - b0) >> 15);
            x[1] = Wrap(sum(std::int64_t{a1} + b1) >> 15);
            x[6] = Wrap(sum(std::int64_t{a1} - b1) >> 15);
            x[2] = Wrap(sum(std::int64_t{a2} + b2) >> 15);
            x[5] = Wrap(sum(std::int64_t{a2} - b2) >> 15);
            x[3] = Wrap(sum(std::int64_t{a3} + b3) >> 15);
            x[4] = Wrap(sum(std::int64_t{a3} - b3) >> 15);
        }
        for (int k = 0; k < 64; ++k)
            block[k * 4 + lane] = plane[k];
    }
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
        for (int c = 0; c < 8; ++c) {
            // 16-bit values throughout, as the vector form keeps them.
            std::int32_t x[8];
            // The whole column is read before any of it is overwritten.
            for (int r = 0; r < 8; ++r)
                x[r] = block[(r * 8 + c) * 4 + lane];
            const std::int32_t p = Wrap(((x[7] * kT1) >> 16) + x[1]), q = Wrap(((x[1] * kT1) >> 16) - x[7]);
            const std::int32_t r = Wrap(((x[5] * kT3) >> 15) + x[3]), u = Wrap(((x[3] * kT3) >> 15) - x[5]);
            const std::int32_t e = Wrap(((x[6] * kT2) >> 16) + x[2]), f = Wrap(((x[2] * kT2) >> 16) - x[6]);
            const std::int32_t A = Wrap(x[0] + x[4] + e), B = Wrap(x[0] - x[4] + f);
            const std::int32_t C = Wrap(x[0] - x[4] - f), D = Wrap(x[0] + x[4] - e);
            const std::int32_t P = Wrap(p + r), R = Wrap(p - r), S = Wrap(q + u), U = Wrap(q - u);
            // R + S is cut to 16 bits before the multiplication, because after the shift a wrapped
            // and an unwrapped factor no longer agree.
            const std::int32_t m1 = Wrap((Wrap(R + S) * kK4) >> 15), m2 = Wrap((Wrap(R - S) * kK4) >> 15);
            // Wrap comes before the shift for the same reason: shifting first would bring in bits
            // that the 16-bit registers have already lost.
            const std::int32_t out[8] = {Wrap(A + P) >> 6, Wrap(B + m1) >> 6, Wrap(C + m2) >> 6, Wrap(D + U) >> 6,
                                         Wrap(D - U) >> 6, Wrap(C - m2) >> 6, Wrap(B - m1) >> 6, Wrap(A - P) >> 6};
            for (int i = 0; i < 8; ++i)
                block[(i * 8 + c) * 4 + lane] = Wrap(out[i]);
        }
    }
}

// ---- fixed-point forward DCT ----

CFixedDctForward::CFixedDctForward() = default;
CFixedDctForward::~CFixedDctForward() {
    Reset();
}

bool CFixedDctForward::Initialize() {
    m_cosines = Aligned<std::int32_t>(&m_cosinesRaw, 64);
    m_reciprocal = Aligned<std::uint32_t>(&m_reciprocalRaw, 256);
    if (m_cosines == nullptr || m_reciprocal == nullptr)
        return false;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) {
            // The same scale as Forward1D: plain sums for k = 0 and sqrt(2) times the cosine
            // otherwise, in units of 1 / 8192.
            const double c = (k == 0 ? 1.0 : std::sqrt(2.0)) * std::cos((2 * n + 1) * k * pi / 16);
            m_cosines[k * 8 + n] = static_cast<std::int32_t>(std::lround(c * 8192));
        }
    // These are the values that SetQuantTables and SetScale compute for quant 1 and scale 1: 65536
    // + 1 and 16384 + 1.
    for (int i = 0; i < 256; ++i)
        m_reciprocal[i] = 65537;
    m_factor = 16385;
    return true;
}

void CFixedDctForward::Reset() {
    FreeRaw(&m_cosinesRaw);
    FreeRaw(&m_reciprocalRaw);
    m_cosines = nullptr;
    m_reciprocal = nullptr;
}

// Stores reciprocals so that Run multiplies instead of dividing; a quant of 0 counts as 1. Odd
// divisors get one more to make up for the truncated quotient: for q = 3, 3 * 21845 >> 16 would be
// 0, but 3 * 21846 >> 16 is 1.
void CFixedDctForward::SetQuantTables(const std::uint8_t* const* tables) {
    if (m_reciprocal == nullptr)
        return;
    for (int lane = 0; lane < 4; ++lane)
        for (int k = 0; k < 64; ++k) {
            const std::uint32_t q = tables[lane][k] == 0 ? 1 : tables[lane][k];
            m_reciprocal[k * 4 + lane] = 65536 / q + (q & 1);
        }
}

// 16384 / s together with the shift by 15 in Run stands for 1 / (2 * s). A scale of 16 gives 1024,
// and 0 is treated as 1.
void CFixedDctForward::SetScale(std::uint16_t scale) {
    const std::uint32_t s = scale == 0 ? 1 : scale;
    m_factor = 16384 / s + (s & 1);
}

// Multiplies directly by the cosine table, rows first, for the first four lanes at most. For a
// flat block of 10 with scale 16 and quant 1, x4 is 2560, (2560 * 1024) >> 15 is 80, and the
// reciprocal leaves 80, the value the float forward stores.
void CFixedDctForward::Run(std::int16_t* block) {
    if (m_cosines == nullptr)
        return;
    const std::uint32_t lanes = m_laneCount > 4 ? 4 : m_laneCount;
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
        // Both passes keep full precision. A flat block at the 16-bit limit reaches 2^15 * 64 *
        // 2^26 = 2^47, far beyond 32 bits.
        std::int64_t rows[8][8];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                std::int64_t sum = 0;
                for (int x = 0; x < 8; ++x)
                    sum += std::int64_t{block[(y * 8 + x) * 4 + lane]} * m_cosines[u * 8 + x];
                rows[y][u] = sum;
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                std::int64_t sum = 0;
                for (int y = 0; y < 8; ++y)
                    sum += rows[y][u] * m_cosines[v * 8 + y];
                // Four times the float forward's coefficient, rounded.
                const std::int64_t x4 = (sum + (std::int64_t{1} << 23)) >> 24;
                // Quantises the magnitude and puts the sign back afterwards, so positive and
                // negative values truncate alike; shifting a negative number would round it down.
                const std::uint64_t magnitude = static_cast<std::uint64_t>(x4 < 0 ? -x4 : x4);
                const std::uint64_t q = (((magnitude * m_factor) >> 15) * m_reciprocal[(v * 8 + u) * 4 + lane]) >> 16;
                const std::int64_t value = x4 < 0 ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
                // Clamps, since small divisors can exceed 16 bits: a flat block of 300 with scale
                // and quant 1 comes to 38402 and is stored as 32767. The lane was read completely
                // into rows, so writing here is harmless.
                block[(v * 8 + u) * 4 + lane] = static_cast<std::int16_t>(value > 32767    ? 32767
                                                                          : value < -32768 ? -32768
                                                                                           : value);
            }
    }
}

// ---- fixed-point stages ----

bool CFixedDctStage::Initialize(std::uint32_t cpuFeatures) {
    return m_inverse.Initialize((cpuFeatures & 0x20) != 0);
}

// Checks the four pointers here because the inverse reads them unchecked. Call it after
// Initialize: before that the inverse drops the tables, although the result is still true.
bool CFixedDctStage::SetQuantTables(const std::uint8_t* const* tables) {
    if (tables == nullptr || !tables[0] || !tables[1] || !tables[2] || !tables[3])
        return false;
    m_inverse.SetQuantTables(tables);
    return true;
}

// Belongs after Initialize, which sets the scale back to 1.
bool CFixedDctStage::SetScale(std::uint16_t scale) {
    m_inverse.SetScale(scale);
    return true;
}

bool CFixedDctStage::SetLaneCount(std::uint32_t count) {
    m_inverse.SetLaneCount(count);
    return true;
}

std::int32_t CFixedDctStage::Inverse(std::int16_t* block) {
    m_inverse.Run(block);
    return 1;
}

// The inverse is set up only if the forward succeeded; a false result can leave the forward's
// buffers allocated until Reset or destruction.
bool CFixedDctDualStage::Initialize(std::uint32_t cpuFeatures) {
    return m_forward.Initialize() && m_inverse.Initialize((cpuFeatures & 0x20) != 0);
}

void CFixedDctDualStage::Reset() {
    m_forward.Reset();
    m_inverse.Reset();
}

// Tests the pointers before touching either half, so a refused call leaves both with their old,
// matching tables.
bool CFixedDctDualStage::SetQuantTables(const std::uint8_t* const* tables) {
    if (tables == nullptr || !tables[0] || !tables[1] || !tables[2] || !tables[3])
        return false;
    m_forward.SetQuantTables(tables);
    m_inverse.SetQuantTables(tables);
    return true;
}

bool CFixedDctDualStage::SetScale(std::uint16_t scale) {
    m_forward.SetScale(scale);
    m_inverse.SetScale(scale);
    return true;
}

// The halves take the count as given; each limits it to four in its own Run.
bool CFixedDctDualStage::SetLaneCount(std::uint32_t count) {
    m_forward.SetLaneCount(count);
    m_inverse.SetLaneCount(count);
    return true;
}

// Returns 1 whether or not the tables exist; without them Run leaves the block unchanged.
std::int32_t CFixedDctDualStage::Forward(std::int16_t* block) {
    m_forward.Run(block);
    return 1;
}

std::int32_t CFixedDctDualStage::Inverse(std::int16_t* block) {
    m_inverse.Run(block);
    return 1;
}
