/*
 * Encodes and decodes GBCF pictures: a little-endian header, then a bit stream of 8 by 8 pixel
 * blocks. The method bits of the format word pick both the transform stage and the entropy code.
 * Encoding gathers pixels into one shared block of four interleaved 16-bit lanes, runs the stage
 * forward and writes the lanes in scan order; decoding goes the other way and scatters the lanes
 * into pixel rows. A decoder needs ReadHeader and SetRows before Decode, an encoder SetImageInfo
 * and SetRows before Encode. The functions at the end connect this to DIB sections and files.
 */
#include "image/file/gbcf_file.h"

#include <cstdlib>

#include <cstring>
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <string>
#include <vector>

#include "core/system/cpu.h"
#include "image/codec/codec_tables.h"
#include "image/file/image_failure.h"
#include "image/file/write_stream.h"

namespace gdi = platform::gdi;

namespace {

// A method is the top six bits of the format word, left in place: 0xA019 & 0xFC00 is 0xA000. For a
// word outside this list the encoder refuses a colour picture, while the decoder carries on as
// 0x800 through SetupStages.
inline bool IsListedMethod(std::uint32_t method) {
    switch (method) {
    case 0x400:
    case 0x800:
    case 0x1000:
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000:
    case 0xC000:
    case 0xD000:
        return true;
    default:
        return false;
    }
}

// The low four bits name the colour type, and alpha is not counted: 0xA019 gives 24 although its
// pixels have 32 bits. The rest of the code takes a result of 0 as a plane, one byte per pixel.
std::uint32_t ColorBitsOf(std::uint32_t format) {
    switch (format & 0xF) {
    case 5:
        return 8;
    case 6:
        return 16;
    case 9:
    case 13:
        return 24;
    case 10:
    case 14:
        return 48;
    default:
        return 0;
    }
}

std::string HexWord(std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Four digits cover the 16-bit format word; higher bits are dropped.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(v >> shift) & 0xF];
    return out;
}

inline std::uint8_t Clamp255(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The position of the highest set bit, counted from 1: 5 gives 3, and 0 gives 0.
inline std::uint32_t BitLength(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

#if defined(__x86_64__) || defined(__i386__)
bool GbcfHasSsse3() {
    // The processor is asked once, on the first call; later calls read the stored answer.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}

// Eight blue and eight green bytes (bg) and eight red ones as 24 bytes of
// blue, green, red pixels.
[[gnu::target("ssse3"), gnu::always_inline]] inline void StoreBgrRow(std::uint8_t* p, __m128i bg, __m128i r) {
    // An index of -1 makes the shuffle write a zero byte, so the blue-green mask leaves holes
    // where the red mask has its bytes, and OR joins them. The first 16 bytes hold five whole
    // pixels and the blue of the sixth; the second pair of masks starts with that pixel's green,
    // index 13.
    const __m128i bg0 = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i bg1 = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_shuffle_epi8(bg, bg0), _mm_shuffle_epi8(r, r0)));
    // Storing just the low eight bytes makes 16 + 8 = 24 in total, so nothing behind the eighth
    // pixel is touched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16),
                     _mm_or_si128(_mm_shuffle_epi8(bg, bg1), _mm_shuffle_epi8(r, r1)));
}
#endif

// One block row of eight pixels from Y'CbCr lanes to blue, green, red bytes:
// the same integer formula as the scalar scatter, eight pixels at a time.
void ConvertYccLanes(std::uint8_t* p, __m128i l0, __m128i l1, __m128i l2, std::uint32_t stride);

void ConvertYccRow(std::uint8_t* p, const std::int16_t* b, std::uint32_t stride) {
    const __m128i* v = reinterpret_cast<const __m128i*>(b);
    __m128i lanes[2][3];
    for (int half = 0; half < 2; ++half) {
        // A load holds two pixels of four lanes, and its aligned form needs b on a 16-byte
        // boundary. The first round of interleaving puts pixels 0 and 2 in t0 and pixels 1 and 3
        // in t1; the second sorts them by lane. Lane 3 is left out, as ScatterAlpha stores it.
        const __m128i v0 = _mm_load_si128(v + half * 2);
        const __m128i v1 = _mm_load_si128(v + half * 2 + 1);
        const __m128i t0 = _mm_unpacklo_epi16(v0, v1);
        const __m128i t1 = _mm_unpackhi_epi16(v0, v1);
        const __m128i u0 = _mm_unpacklo_epi16(t0, t1); // lane 0 of four pixels, then lane 1
        const __m128i u1 = _mm_unpackhi_epi16(t0, t1); // lane 2, then lane 3
        lanes[half][0] = u0;
        lanes[half][1] = _mm_unpackhi_epi64(u0, u0);
        lanes[half][2] = u1;
    }
    const __m128i l0 = _mm_unpacklo_epi64(lanes[0][0], lanes[1][0]);
    const __m128i l1 = _mm_unpacklo_epi64(lanes[0][1], lanes[1][1]);
    const __m128i l2 = _mm_unpacklo_epi64(lanes[0][2], lanes[1][2]);
    ConvertYccLanes(p, l0, l1, l2, stride);
}

// Blue, green and red bytes of eight pixels in the low halves.
[[gnu::always_inline]] inline void YccToBgrBytes(__m128i l0, __m128i l1, __m128i l2, __m128i& blueWords,
                                                 __m128i& greenWords, __m128i& redWords) {
    // 0x80800 is 128 << 12 plus 2048. It puts back the 128 that GatherYcc takes from luma and adds
    // half a unit, so that the shift by 12 rounds. Three zero lanes give 526336 >> 12 = 128, a mid
    // grey.
    const __m128i bias = _mm_set1_epi32(0x80800);
    auto channel = [&](__m128i a, __m128i c, std::int16_t ka, std::int16_t kc, __m128i extra, std::int16_t ke) {
        const __m128i k = _mm_set_epi16(kc, ka, kc, ka, kc, ka, kc, ka);
        const __m128i ke2 = _mm_set_epi16(0, ke, 0, ke, 0, ke, 0, ke);
        const __m128i zero = _mm_setzero_si128();
        // The multiply-add yields 32-bit sums, which the factors need: 4096 times a luma of 100 no
        // longer fits 16 bits.
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, c), k);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, c), k);
        if (ke != 0) {
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(extra, zero), ke2));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(extra, zero), ke2));
        }
        lo = _mm_srai_epi32(_mm_add_epi32(lo, bias), 12);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, bias), 12);
        // Both packs saturate, which clamps to 0..255 just as Clamp255 does in the scalar loops.
        // Passing words twice leaves the same eight bytes in both halves.
        const __m128i words = _mm_packs_epi32(lo, hi);
        return _mm_packus_epi16(words, words);
    };
    // Over 4096 the factors are the usual Y'CbCr ones: 7258 is 1.772, 1410 is 0.344, 2925 is 0.714
    // and 5742 is 1.402. Green mixes three lanes, hence the extra term, which a ke of 0 skips.
    blueWords = channel(l0, l1, 4096, 7258, l2, 0);
    greenWords = channel(l0, l1, 4096, -1410, l2, -2925);
    redWords = channel(l0, l2, 4096, 5742, l1, 0);
}

#if defined(__x86_64__) || defined(__i386__)
// An always_inline function for SSSE3 cannot be inlined into a caller built without that target,
// so ConvertYccLanes, which checks the processor at run time, needs this ordinary call in between.
[[gnu::target("ssse3")]] void StoreBgrRowCall(std::uint8_t* p, __m128i bg, __m128i r) {
    StoreBgrRow(p, bg, r);
}

// Whole rows of eight pixels of a block, three bytes each, with no call
// between the conversion and the store.
[[gnu::target("ssse3")]] void ScatterYccBgrRows(std::uint8_t* const* rows, std::uint64_t offset, std::uint32_t lines,
                                                const std::int16_t* planar) {
    for (std::uint32_t y = 0; y < lines; ++y) {
        // Lanes lie 64 values apart and a line of eight values is 16 bytes, so the loads stay
        // aligned if planar itself is. The caller must have checked for SSSE3, a full width of
        // eight pixels and three-byte pixels.
        const std::int16_t* b = planar + y * 8;
        __m128i blueWords, greenWords, redWords;
        YccToBgrBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(b)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(b + 64)),
                      _mm_load_si128(reinterpret_cast<const __m128i*>(b + 128)), blueWords, greenWords, redWords);
        StoreBgrRow(rows[y] + offset, _mm_unpacklo_epi64(blueWords, greenWords), redWords);
    }
}
#endif

void ConvertYccLanes(std::uint8_t* p, __m128i l0, __m128i l1, __m128i l2, std::uint32_t stride) {
    __m128i blueWords, greenWords, redWords;
    YccToBgrBytes(l0, l1, l2, blueWords, greenWords, redWords);
#if defined(__x86_64__) || defined(__i386__)
    if (stride == 3 && GbcfHasSsse3()) {
        StoreBgrRowCall(p, _mm_unpacklo_epi64(blueWords, greenWords), redWords);
        return;
    }
#endif
    // The way for four-byte pixels and for processors without SSSE3. Three bytes are written per
    // pixel and the fourth is stepped over, which keeps the alpha that ScatterAlpha has already
    // stored there.
    alignas(16) std::uint8_t blue[16], green[16], red[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(blue), blueWords);
    _mm_store_si128(reinterpret_cast<__m128i*>(green), greenWords);
    _mm_store_si128(reinterpret_cast<__m128i*>(red), redWords);
    for (int x = 0; x < 8; ++x, p += stride) {
        p[0] = blue[x];
        p[1] = green[x];
        p[2] = red[x];
    }
}

// The run-length value code of the lossless lanes and the alpha values.
class CRunWriter {
public:
    explicit CRunWriter(CBitWriter& writer) : m_writer(writer) {}

    void Value(std::int32_t value) {
        // Just the low byte counts, read as signed: 255 is coded as -1 and a difference of -240 as
        // 16. ReadRunValues masks to 8 bits as well, so both sides agree modulo 256.
        const auto v = static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF));
        if (v == 0) {
            ++m_run;
            return;
        }
        // One run code holds at most 15 zeros, because 16 would need fifteen one bits, which the
        // reader takes as the end code. Sixteen zeros therefore go out as a run of 15 and a run of
        // 1.
        while (m_run >= 16) {
            Run(15);
            m_run -= 15;
        }
        if (m_run > 0)
            Run(m_run);
        m_run = 0;
        if (v > 0) {
            // A positive value is its bit length n in four bits, then the n - 1 bits below the
            // leading one: 5 becomes 0011 01. The largest value, 127, has n = 7, so the first four
            // bits stay below 8, where the negative codes begin.
            const std::uint32_t n = BitLength(static_cast<std::uint32_t>(v));
            if (n == 1)
                Emit(1, 4);
            else
                Emit((n << (n - 1)) | (static_cast<std::uint32_t>(v) - (1u << (n - 1))), 3 + n);
        } else if (v == -1) {
            Emit(8, 4);
        } else {
            // Below -1 the first four bits are 8 + n, with n the smallest that gives v >= -(1 <<
            // n), and v + (1 << n) follows in n - 1 bits. For -5, n is 3 and the remainder 3, so
            // the code is 1011 11. Even -128 fits, with n = 7.
            std::uint32_t n = 1;
            while (v < -(1 << n))
                ++n;
            const std::uint32_t l = static_cast<std::uint32_t>(v + (1 << n));
            Emit(((8 | n) << (n - 1)) | l, 3 + n);
        }
    }

    // Must end each unit that the reader takes in one call: a lane, or a group of four plane
    // blocks. Sixteen or more pending zeros become the end code, four zero bits and fifteen ones,
    // which fills whatever is left; a shorter tail is written as an exact run. The reset keeps
    // zeros from being carried into the next unit.
    void Flush() {
        if (m_run >= 16)
            Emit(0x7FFF, 19);
        else if (m_run > 0)
            Run(m_run);
        m_run = 0;
    }

private:
    // Codes are passed to WriteBits at the top of the word. They are 4 to 19 bits long here, so
    // the shift stays below 32.
    void Emit(std::uint32_t bits, std::uint32_t n) { m_writer.WriteBits(bits << (32 - n), n); }
    // A run of r is four zero bits, r - 1 ones and a closing zero: 3 becomes 0000 110. Holds for r
    // from 1 to 15.
    void Run(std::uint32_t r) { Emit(((1u << (r - 1)) - 1) << 1, r + 4); }

    CBitWriter& m_writer;
    std::uint32_t m_run = 0;
};

// Reads count values into block[scan[i]]. accumulate: values add to the
// current value (alpha differences); otherwise they stand alone and the
// current value stays at start.
void ReadRunValues(CBitReader& reader, std::int16_t* block, const std::uint8_t* scan, std::uint32_t count,
                   std::uint32_t start, bool accumulate) {
    std::uint32_t current = start & 0xFF;
    std::uint32_t pos = 0;
    // Each pass fills at least one position, so the loop ends even on a damaged stream; callers
    // ask Overrun afterwards.
    while (pos < count) {
        const std::uint32_t t = reader.ReadBits(4);
        if (t == 0) {
            // The end code has no closing zero, so counting must stop at fifteen ones without
            // reading on. Below that the zero has been consumed: 1, 1, 0 gives k = 2 and a run of
            // 3.
            std::uint32_t k = 0;
            while (k < 15 && reader.ReadBits(1) == 1)
                ++k;
            const std::uint32_t run = k == 15 ? count - pos : k + 1;
            // The test of pos clips a run that a damaged stream makes longer than the lane.
            for (std::uint32_t i = 0; i < run && pos < count; ++i)
                block[scan[pos++]] = static_cast<std::int16_t>(current);
            continue;
        }
        std::int32_t v = 0;
        if (t == 1) {
            v = 1;
        } else if (t == 8) {
            v = -1;
        } else if (t < 8) {
            const std::uint32_t n = t;
            v = static_cast<std::int32_t>((1u << (n - 1)) + reader.ReadBits(n - 1));
        } else {
            const std::uint32_t n = t & 7;
            const std::uint32_t l = n > 1 ? reader.ReadBits(n - 1) : 0;
            v = static_cast<std::int32_t>(l) - (1 << n);
        }
        if (accumulate) {
            // Alpha wraps at 256: 250 plus a coded 16 gives 10, which undoes the low-byte coding
            // of 10 - 250 = -240 in CRunWriter.
            current = static_cast<std::uint32_t>(static_cast<std::int32_t>(current) + v) & 0xFF;
            block[scan[pos++]] = static_cast<std::int16_t>(current);
        } else {
            block[scan[pos++]] = static_cast<std::int16_t>(v & 0xFF);
        }
    }
}

} // namespace

// ---- CGbcfCodec ----

CGbcfCodec::CGbcfCodec() : m_header{}, m_cpuFeatures(GetCpuFeatures()) {
    Put32(0, kGbcfMagic);
    // The block is 64 pixels of four 16-bit lanes, 512 bytes. If the allocation fails, m_block
    // stays null, and Decode and Encode return false on that.
    m_block = static_cast<std::int16_t*>(AllocBlockBuffer(&m_blockRaw, 2));
    if (m_block)
        std::memset(m_block, 0, 512);
    BuildComponentScanTables(nullptr, m_scan);
}

CGbcfCodec::~CGbcfCodec() {
    delete m_huffman;
    delete m_stage;
    // m_blockRaw is the pointer that owns the block memory, so it is freed and m_block is not.
    std::free(m_blockRaw);
}

std::uint32_t CGbcfCodec::Get32(int o) const {
    return std::uint32_t{m_header[o]} | std::uint32_t{m_header[o + 1]} << 8 | std::uint32_t{m_header[o + 2]} << 16 |
           std::uint32_t{m_header[o + 3]} << 24;
}
std::uint32_t CGbcfCodec::Get16(int o) const {
    return std::uint32_t{m_header[o]} | std::uint32_t{m_header[o + 1]} << 8;
}
void CGbcfCodec::Put32(int o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        m_header[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void CGbcfCodec::Put16(int o, std::uint32_t v) {
    m_header[o] = static_cast<std::uint8_t>(v);
    m_header[o + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Keeps a pointer to data, not a copy, so the bytes must stay alive until Decode has run. The file
// may be longer than the total length in the header, but not shorter. On failure the header goes
// back to zeros plus the magic number, so no half-accepted sizes remain.
bool CGbcfCodec::ReadHeader(const std::uint8_t* data, std::uint64_t size) {
    if (data == nullptr || size < kGbcfHeaderSize)
        return false;
    std::memcpy(m_header, data, kGbcfHeaderSize);
    if (Get32(0) == kGbcfMagic && TotalSize() <= size) {
        m_input = data;
        return true;
    }
    std::memset(m_header, 0, sizeof m_header);
    Put32(0, kGbcfMagic);
    return false;
}

void CGbcfCodec::GetInfo(std::uint32_t* width, std::uint32_t* height, std::uint32_t* bits) const {
    if (width)
        *width = Width();
    if (height)
        *height = Height();
    if (bits)
        *bits = Bits();
}

std::uint32_t CGbcfCodec::GetColorBits() const {
    return ColorBitsOf(Format());
}

// Accepts the layouts that the gather and scatter methods can address: three colour bytes with or
// without an alpha byte, or a plane. Examples are 0xA009 with 24 bits, 0xA019 with 32 and 0x0810
// with 8. The 16-bit and 48-bit types fail here.
bool CGbcfCodec::LayoutSupported() const {
    const std::uint32_t type = Format() & 0xF;
    const std::uint32_t alpha = Format() & 0xF0;
    if (type == 9 || type == 13)
        return (alpha == 0 && Bits() == 24) || (alpha == 0x10 && Bits() == 32);
    return GetColorBits() == 0 && alpha == 0x10 && Bits() == 8;
}

std::uint64_t CGbcfCodec::MinimumStreamBits() const {
    // The shortest codes: the run-length end code fills a lane (or a plane
    // group of four blocks) in 19 bits; a Huffman block is at least one code
    // of one bit, after a table of at least one bit per symbol.
    constexpr std::uint64_t kEndCode = 19;
    // Partial blocks count as whole ones: 20 x 9 pixels make 3 x 2 = 6 blocks.
    // PassesGbcfHeaderChecks limits both sides before it calls this, which keeps the products
    // inside 64 bits.
    const std::uint64_t blocks = ((std::uint64_t{Width()} + 7) / 8) * ((std::uint64_t{Height()} + 7) / 8);
    if (GetColorBits() == 0)
        return (blocks + 3) / 4 * kEndCode;
    const std::uint64_t alphaBits = HasAlpha() ? kEndCode : 0;
    // A 16 x 16 picture without alpha needs 4 * 57 = 228 bits here. An unlisted method takes the
    // Huffman formula below, which agrees with the fallback in SetupStages.
    if (Method() == 0x400 || Method() == 0x800)
        return blocks * (3 * kEndCode + alphaBits);
    return CHuffmanCodec::kSymbolCount + blocks * (3 + alphaBits);
}

// Builds the stage and the entropy codec that the method in the header asks for. Earlier ones are
// deleted and their pointers cleared first, so neither is leaked nor freed twice.
bool CGbcfCodec::SetupStages() {
    delete m_stage;
    m_stage = nullptr;
    delete m_huffman;
    m_huffman = nullptr;
    m_fallback = false;
    std::uint32_t scale = 0;
    switch (Method()) {
    case 0x400:
        m_stage = new CRawStage;
        break;
    case 0x800:
        m_stage = new CDeltaStage;
        break;
    case 0x1000:
        m_stage = new CHadamardStage;
        break;
    case 0x8000:
    case 0xA000:
    case 0xC000:
        m_stage = new CFloatDctStage;
        break;
    case 0x9000:
    case 0xB000:
    case 0xD000:
        m_stage = new CFixedDctDualStage;
        break;
    default:
        // This rewrites the header, so from here on Method() reports 0x800 and m_fallback alone
        // remembers the unlisted method. The flag matters, because such a colour stream holds
        // differences in Huffman codes, where a real 0x800 stream holds run lengths.
        Put16(18, (Format() & 0x3FF) | 0x800);
        m_stage = new CDeltaStage;
        m_fallback = true;
        break;
    }
    if (Method() != 0x400 && Method() != 0x800)
        m_huffman = new CHuffmanCodec;
    else if (m_fallback)
        m_huffman = new CHuffmanCodec;
    // Initialize runs before the tables and the scale are handed over. After a failure the objects
    // stay with the codec, whose destructor frees them.
    if (!m_stage->Initialize(m_cpuFeatures))
        return false;
    switch (Method()) {
    case 0x8000:
    case 0x9000:
        scale = 2;
        break;
    case 0xA000:
    case 0xB000:
        scale = 4;
        break;
    case 0xC000:
    case 0xD000:
        scale = 8;
        break;
    default:
        break;
    }
    // One table per lane: luma for lane 0, chroma for lanes 1 and 2, flat for lane 3. The raw,
    // difference and Hadamard stages leave scale at 0 and get neither tables nor a scale.
    if (scale != 0) {
        const std::uint8_t* tables[4] = {GetLumaQuantTable(), GetChromaQuantTable(), GetChromaQuantTable(),
                                         GetFlatQuantTable()};
        m_stage->SetQuantTables(tables);
        m_stage->SetScale(static_cast<std::uint16_t>(scale));
    }
    return true;
}

// Lanes 0 to 2 become red, green and blue, the reverse of the byte order in the row. Past the
// right and bottom edges the last column and row are repeated: with a width of 10 and bx = 8,
// block columns 2 to 7 read pixel 9. This keeps reads inside the picture and fills the block with
// plausible values.
void CGbcfCodec::GatherRgb(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    // Cannot wrap, because the encoder's loops call this with bx and by inside the picture.
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < 8; ++y) {
        const std::uint8_t* row = m_rows[by + (y < lines ? y : lines - 1)];
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint8_t* p = row + (bx + (x < cols ? x : cols - 1)) * stride;
            std::int16_t* b = m_block + (y * 8 + x) * 4;
            b[0] = p[2];
            b[1] = p[1];
            b[2] = p[0];
        }
    }
}

void CGbcfCodec::GatherYcc(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < 8; ++y) {
        const std::uint8_t* row = m_rows[by + (y < lines ? y : lines - 1)];
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint8_t* p = row + (bx + (x < cols ? x : cols - 1)) * stride;
            const std::int32_t r = p[2], g = p[1], bl = p[0];
            // The weights add up to 4096, so the shift gives a luma of 0 to 255. Pure red, 255 0
            // 0, has luma 76 and becomes the lanes -52, -43 and 128. ScatterYcc turns these back
            // into 255 0 0, with a green of -1 clamped to 0.
            const std::int32_t luma = (2403 * g + 1224 * r + 469 * bl) >> 12;
            std::int16_t* b = m_block + (y * 8 + x) * 4;
            b[0] = static_cast<std::int16_t>(luma - 128);
            // 2312 and 2921 over 4096 are close to 1 / 1.772 and 1 / 1.402, the inverses of the
            // factors used for decoding; 2048 rounds to nearest.
            b[1] = static_cast<std::int16_t>(((bl - luma) * 2312 + 2048) >> 12);
            b[2] = static_cast<std::int16_t>(((r - luma) * 2921 + 2048) >> 12);
        }
    }
}

// Alpha sits behind the colour bytes, at offset 3 in 32-bit pixels, and goes to lane 3. The moment
// of the call matters: EncodeRunLength makes it before Forward, EncodeHuffman after it, because
// there alpha is coded as plain differences.
void CGbcfCodec::GatherAlpha(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t offset = GetColorBits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < 8; ++y) {
        const std::uint8_t* row = m_rows[by + (y < lines ? y : lines - 1)];
        for (std::uint32_t x = 0; x < 8; ++x)
            m_block[(y * 8 + x) * 4 + 3] = row[(bx + (x < cols ? x : cols - 1)) * stride + offset];
    }
}

void CGbcfCodec::GatherPlane(std::uint32_t bx, std::uint32_t by, int lane) {
    // The last group of four can run past the bottom of the picture. Its spare lanes are cleared,
    // or they would still hold values of the group before.
    if (by >= Height()) {
        for (int i = 0; i < 64; ++i)
            m_block[i * 4 + lane] = 0;
        return;
    }
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < 8; ++y) {
        const std::uint8_t* row = m_rows[by + (y < lines ? y : lines - 1)];
        for (std::uint32_t x = 0; x < 8; ++x)
            m_block[(y * 8 + x) * 4 + lane] = row[bx + (x < cols ? x : cols - 1)];
    }
}

// Writes the real columns and lines and drops the repeated edge pixels of the encoder. The casts
// keep the low byte and do not clamp, unlike the Y'CbCr path.
void CGbcfCodec::ScatterRgb(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < lines; ++y)
        for (std::uint32_t x = 0; x < cols; ++x) {
            std::uint8_t* p = m_rows[by + y] + (bx + x) * stride;
            const std::int16_t* b = m_block + (y * 8 + x) * 4;
            p[0] = static_cast<std::uint8_t>(b[2]);
            p[1] = static_cast<std::uint8_t>(b[1]);
            p[2] = static_cast<std::uint8_t>(b[0]);
        }
}

void CGbcfCodec::ScatterYcc(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    // Locals: the byte stores below could alias the members otherwise.
    std::uint8_t* const* const rows = m_rows + by;
    const std::int16_t* const block = m_block;
    for (std::uint32_t y = 0; y < lines; ++y) {
        std::uint8_t* p = rows[y] + std::uint64_t{bx} * stride;
        const std::int16_t* b = block + y * 32;
        // The vector code writes eight pixels whatever the width, so a narrower block at the right
        // edge must take the scalar loop or it would run past the picture's last column.
        if (cols == 8) {
            ConvertYccRow(p, b, stride);
            continue;
        }
        for (std::uint32_t x = 0; x < cols; ++x, p += stride, b += 4) {
            const std::int32_t l1 = b[1], l2 = b[2];
            // The same bias and factors as in YccToBgrBytes. Change them together, or edge blocks
            // will differ in colour from the others.
            const std::int32_t v = (std::int32_t{b[0]} << 12) + 0x80800;
            const std::int32_t blue = (v + 7258 * l1) >> 12;
            const std::int32_t green = (v - 1410 * l1 - 2925 * l2) >> 12;
            const std::int32_t red = (v + 5742 * l2) >> 12;
            p[0] = Clamp255(blue);
            p[1] = Clamp255(green);
            p[2] = Clamp255(red);
        }
    }
}

void CGbcfCodec::ScatterYccPlanar(std::uint32_t bx, std::uint32_t by, const std::int16_t* planar) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    std::uint8_t* const* const rows = m_rows + by;
#if defined(__x86_64__) || defined(__i386__)
    // A full-width block of three-byte pixels goes through one SSSE3 function, which saves a
    // processor check and a call per line.
    if (cols == 8 && stride == 3 && GbcfHasSsse3()) {
        ScatterYccBgrRows(rows, std::uint64_t{bx} * 3, lines, planar);
        return;
    }
#endif
    for (std::uint32_t y = 0; y < lines; ++y) {
        std::uint8_t* p = rows[y] + std::uint64_t{bx} * stride;
        const std::int16_t* b = planar + y * 8;
        if (cols == 8) {
            ConvertYccLanes(p, _mm_load_si128(reinterpret_cast<const __m128i*>(b)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(b + 64)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(b + 128)), stride);
            continue;
        }
        // b walks along one line of lane 0, while the offsets 64 and 128 reach the same pixel in
        // the other two lanes.
        for (std::uint32_t x = 0; x < cols; ++x, p += stride, ++b) {
            const std::int32_t l1 = b[64], l2 = b[128];
            const std::int32_t v = (std::int32_t{b[0]} << 12) + 0x80800;
            p[0] = Clamp255((v + 7258 * l1) >> 12);
            p[1] = Clamp255((v - 1410 * l1 - 2925 * l2) >> 12);
            p[2] = Clamp255((v + 5742 * l2) >> 12);
        }
    }
}

void CGbcfCodec::ScatterAlpha(std::uint32_t bx, std::uint32_t by) {
    const std::uint32_t stride = Bits() / 8;
    const std::uint32_t offset = GetColorBits() / 8;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < lines; ++y)
        for (std::uint32_t x = 0; x < cols; ++x)
            m_rows[by + y][(bx + x) * stride + offset] = static_cast<std::uint8_t>(m_block[(y * 8 + x) * 4 + 3]);
}

void CGbcfCodec::ScatterPlane(std::uint32_t bx, std::uint32_t by, int lane) {
    // The counterpart of the cleared lanes in GatherPlane: a block past the bottom has no rows,
    // and m_rows must not be indexed there.
    if (by >= Height())
        return;
    const std::uint32_t cols = Width() - bx < 8 ? Width() - bx : 8;
    const std::uint32_t lines = Height() - by < 8 ? Height() - by : 8;
    for (std::uint32_t y = 0; y < lines; ++y)
        for (std::uint32_t x = 0; x < cols; ++x)
            m_rows[by + y][bx + x] = static_cast<std::uint8_t>(m_block[(y * 8 + x) * 4 + lane]);
}

// ---- decoder ----

bool CGbcfDecoder::Decode() {
    // ReadHeader supplies m_input and the sizes, SetRows the output rows; without them the decode
    // is refused. The layout test guards the byte offsets that the scatter methods rely on.
    if (m_block == nullptr || m_rows == nullptr || m_input == nullptr || Width() == 0 || Height() == 0 ||
        (Format() & 0x3FF) == 0 || !LayoutSupported())
        return false;
    const std::uint32_t total = TotalSize();
    // The reader is limited to the length the header claims, which ReadHeader has compared with
    // the real size. A claim below the header size gives an empty stream instead of a wrapped
    // length.
    m_reader.Attach(m_input + kGbcfHeaderSize, total > kGbcfHeaderSize ? total - kGbcfHeaderSize : 0);
    if (!SetupStages())
        return false;
    bool ok = false;
    // An unlisted method became 0x800 in the set-up: a plane decodes as
    // differences.
    if (GetColorBits() == 0)
        ok = (Method() == 0x400 || Method() == 0x800) && DecodePlanes();
    else if ((Method() == 0x400 || Method() == 0x800) && !m_fallback)
        ok = DecodeRunLength();
    else
        ok = DecodeHuffman();
    // Reached by a failed decode as well, so the stage is ended on both outcomes.
    m_stage->End();
    return ok;
}

bool CGbcfDecoder::DecodeRunLength() {
    const bool alpha = HasAlpha();
    for (std::uint32_t by = 0; by < Height(); by += 8)
        for (std::uint32_t bx = 0; bx < Width(); bx += 8) {
            // The lanes of a block follow one another in the stream, 64 values each. Alpha is
            // simply the fourth lane here and goes through Inverse with the colours.
            for (int c = 0; c < (alpha ? 4 : 3); ++c)
                ReadRunValues(m_reader, m_block, m_scan + c * 64, 64, 0, false);
            // A stream that ends early is refused at the first block past it.
            if (m_reader.Overrun())
                return false;
            m_stage->Inverse(m_block);
            if (alpha)
                ScatterAlpha(bx, by);
            ScatterRgb(bx, by);
        }
    return true;
}

bool CGbcfDecoder::DecodeHuffman() {
    // The table stands at the head of the stream. ReadTable is also where the codec is given the
    // reader, as DecodeBlock takes none.
    if (m_huffman == nullptr || !m_huffman->ReadTable(&m_reader) || m_reader.Overrun())
        return false;
    const bool alpha = HasAlpha();
    auto* floatStage = dynamic_cast<CFloatDctStage*>(m_stage);
    // The planar way carries three Y'CbCr lanes. Pictures with alpha and fallback streams, whose
    // lanes are red, green and blue, stay on the general loop below.
    if (!alpha && !m_fallback && floatStage != nullptr && floatStage->HasPlanarInverse())
        return DecodeHuffmanPlanar(*floatStage);
    for (std::uint32_t by = 0; by < Height(); by += 8) {
        // The first coefficient of a lane is stored as the difference from the block to the left.
        // The base returns to 0 for each row of blocks, exactly as in EncodeHuffman.
        std::int16_t dc[3] = {0, 0, 0};
        std::uint32_t alphaDc = 0;
        for (std::uint32_t bx = 0; bx < Width(); bx += 8) {
            // One clear for the three lanes; lane 3 is filled after the transform.
            for (int i = 0; i < 32; ++i)
                _mm_store_si128(reinterpret_cast<__m128i*>(m_block) + i, _mm_setzero_si128());
            for (int c = 0; c < 3; ++c) {
                m_huffman->DecodeBlock(m_block, m_scan + c * 64);
                // Index c is position 0 of lane c in the interleaved block. The sum becomes the
                // base of the next block: differences 40, 5 and -3 give 40, 45 and 42.
                m_block[c] = static_cast<std::int16_t>(m_block[c] + dc[c]);
                dc[c] = m_block[c];
            }
            m_stage->Inverse(m_block);
            if (alpha) {
                // Alpha follows the three colour lanes in the stream. Its differences start from
                // the first pixel of the block to the left, kept from m_block[3], and not from the
                // last value that was read.
                ReadRunValues(m_reader, m_block, m_scan + 3 * 64, 64, alphaDc, true);
                alphaDc = static_cast<std::uint32_t>(m_block[3]);
                ScatterAlpha(bx, by);
            }
            if (m_reader.Overrun())
                return false;
            if (m_fallback)
                ScatterRgb(bx, by);
            else
                ScatterYcc(bx, by);
        }
    }
    return true;
}

// The same decode with the three lanes one after the other, as the planar
// inverse takes and gives them.
bool CGbcfDecoder::DecodeHuffmanPlanar(CFloatDctStage& stage) {
    std::uint8_t scan[192];
    // Turns interleaved indexes into planar ones: 9 is pixel 2 of lane 1 and becomes 64 + 2 = 66.
    // The largest result, 2 * 64 + 63 = 191, fits a byte.
    for (int i = 0; i < 192; ++i)
        scan[i] = static_cast<std::uint8_t>((m_scan[i] % 4) * 64 + m_scan[i] / 4);
    // Aligned because the clearing stores below and the vector loads in ScatterYccPlanar need
    // 16-byte addresses.
    alignas(16) std::int16_t planar[192];
    for (std::uint32_t by = 0; by < Height(); by += 8) {
        std::int16_t dc[3] = {0, 0, 0};
        for (std::uint32_t bx = 0; bx < Width(); bx += 8) {
            for (int i = 0; i < 24; ++i)
                _mm_store_si128(reinterpret_cast<__m128i*>(planar) + i, _mm_setzero_si128());
            for (int c = 0; c < 3; ++c) {
                m_huffman->DecodeBlock(planar, scan + c * 64);
                planar[c * 64] = static_cast<std::int16_t>(planar[c * 64] + dc[c]);
                dc[c] = planar[c * 64];
            }
            stage.InversePlanar(planar, 3);
            // Tested before the scatter, so a block made from bits past the end does not reach the
            // picture.
            if (m_reader.Overrun())
                return false;
            ScatterYccPlanar(bx, by, planar);
        }
    }
    return true;
}

bool CGbcfDecoder::DecodePlanes() {
    const std::uint64_t perRow = (Width() + 7) / 8;
    const std::uint64_t blocks = perRow * ((Height() + 7) / 8);
    // Four blocks share one pass, one per lane, numbered row by row. With a width of 20, perRow is
    // 3, so the first group holds the three blocks of the top row and the first block of the next.
    for (std::uint64_t n = 0; n < blocks; n += 4) {
        // The four lanes are read as one list of 256 values, so a run may cross from one lane into
        // the next and one end code can fill several.
        ReadRunValues(m_reader, m_block, m_scan, 256, 0, false);
        if (m_reader.Overrun())
            return false;
        m_stage->Inverse(m_block);
        for (int j = 0; j < 4; ++j) {
            const std::uint64_t number = n + static_cast<std::uint64_t>(j);
            ScatterPlane(static_cast<std::uint32_t>((number % perRow) * 8),
                         static_cast<std::uint32_t>((number / perRow) * 8), j);
        }
    }
    return true;
}

// ---- encoder ----

CGbcfEncoder::~CGbcfEncoder() {
    std::free(m_data);
}

void CGbcfEncoder::SetImageInfo(std::uint32_t width, std::uint32_t height, std::uint32_t formatWord) {
    Put32(8, width);
    Put32(12, height);
    Put16(18, formatWord);
    const std::uint32_t alpha = formatWord & 0xF0;
    // The depth is derived from the format word so that the two agree: 0xA019 gives 24 + 8 = 32
    // and 0x0810 gives 0 + 8 = 8.
    Put16(16, ColorBitsOf(formatWord) + (alpha == 0x10 ? 8 : alpha == 0x20 ? 16 : 0));
}

void CGbcfEncoder::SetResolution(std::uint32_t horizontal, std::uint32_t vertical) {
    Put32(20, horizontal);
    Put32(24, vertical);
}

bool CGbcfEncoder::SetExtraData(const void* bytes, std::uint32_t count) {
    std::free(m_data);
    m_data = nullptr;
    // Set to 0 before the allocation, so a failure leaves an encoder without extra data and not a
    // size without bytes.
    Put32(28, 0);
    if (bytes == nullptr || count == 0)
        return true;
    m_data = static_cast<std::uint8_t*>(std::malloc(count));
    if (m_data == nullptr)
        return false;
    std::memcpy(m_data, bytes, count);
    Put32(28, count);
    return true;
}

// The stream must be able to seek and the picture must start at its position 0, since the header
// is written twice: first to take up its place, then again once the length of the bit stream is
// known.
bool CGbcfEncoder::Encode(std::FILE* stream) {
    if (stream == nullptr || m_block == nullptr || m_rows == nullptr || Width() == 0 || Height() == 0 ||
        (Format() & 0x3FF) == 0)
        return false;
    const bool plane = GetColorBits() == 0;
    // A plane has no Huffman form, so another method is replaced: 0xA010 becomes 0x0810. This must
    // precede both the first header write and SetupStages, which use the format word.
    if (plane && Method() != 0x400 && Method() != 0x800)
        Put16(18, (Format() & 0x3FF) | 0x800);
    if (!LayoutSupported() || !IsListedMethod(Method()))
        return false;
    m_writer.Attach(stream);
    bool ok = std::fwrite(m_header, 1, kGbcfHeaderSize, stream) == kGbcfHeaderSize;
    if (!ok || !SetupStages())
        return false;
    if (plane)
        EncodePlanes();
    else if (Method() == 0x400 || Method() == 0x800)
        EncodeRunLength();
    else
        ok = EncodeHuffman();
    m_stage->End();
    m_writer.WriteBits(0, 16);
    // The bit writer has to be flushed before the extra bytes go straight to the same stream, or
    // they would land in front of the last codes.
    m_writer.Flush();
    if (ExtraSize() != 0 && m_data)
        ok = ok && std::fwrite(m_data, 1, ExtraSize(), stream) == ExtraSize();
    // The total is the header plus the bit writer's bytes; the extra data has its own length field
    // at 28.
    Put32(4, static_cast<std::uint32_t>(kGbcfHeaderSize + m_writer.GetWritten()));
    ok = ok && std::fseek(stream, 0, SEEK_SET) == 0;
    ok = ok && std::fwrite(m_header, 1, kGbcfHeaderSize, stream) == kGbcfHeaderSize;
    // Results of the single bit writes are not looked at on the way, so the writer's error state
    // is asked once at the end.
    return ok && !m_writer.Failed();
}

bool CGbcfEncoder::EncodeToFile(const char16_t* path) {
    CWriteStream stream(path);
    if (stream.Get() == nullptr)
        return false;
    const bool ok = Encode(stream.Get());
    return stream.Finish(ok);
}

void CGbcfEncoder::EncodeRunLength() {
    const bool alpha = HasAlpha();
    CRunWriter run(m_writer);
    for (std::uint32_t by = 0; by < Height(); by += 8)
        for (std::uint32_t bx = 0; bx < Width(); bx += 8) {
            GatherRgb(bx, by);
            if (alpha)
                GatherAlpha(bx, by);
            m_stage->Forward(m_block);
            for (int c = 0; c < (alpha ? 4 : 3); ++c) {
                for (int k = 0; k < 64; ++k)
                    run.Value(m_block[m_scan[c * 64 + k]]);
                // Flushed after each lane, because DecodeRunLength reads a lane as its own list of
                // 64 values.
                run.Flush();
            }
        }
}

bool CGbcfEncoder::EncodeHuffman() {
    const bool alpha = HasAlpha();
    const std::uint64_t perRow = (Width() + 7) / 8;
    const std::uint64_t blocks = perRow * ((Height() + 7) / 8);
    // The coefficients of the whole picture are kept, because the Huffman table goes ahead of the
    // blocks and WriteTable is given them all. That is 384 bytes per block: 1920 x 1080 pixels are
    // 32400 blocks, about 12 MB.
    std::vector<std::int16_t> coefficients(blocks * 3 * 64);
    std::vector<std::int16_t> alphas(alpha ? blocks * 64 : 0);
    std::uint64_t index = 0;
    for (std::uint32_t by = 0; by < Height(); by += 8) {
        std::int16_t dc[3] = {0, 0, 0};
        std::int32_t alphaDc = 0;
        for (std::uint32_t bx = 0; bx < Width(); bx += 8, ++index) {
            GatherYcc(bx, by);
            m_stage->Forward(m_block);
            for (int c = 0; c < 3; ++c) {
                std::int16_t* out = &coefficients[(index * 3 + static_cast<std::uint64_t>(c)) * 64];
                for (int k = 0; k < 64; ++k)
                    out[k] = m_block[m_scan[c * 64 + k]];
                // Saved before the difference overwrites it, since the next block is measured from
                // the value itself.
                const std::int16_t value = out[0];
                out[0] = static_cast<std::int16_t>(value - dc[c]);
                dc[c] = value;
            }
            if (alpha) {
                // Lane 3 is filled after Forward and after the coefficients have been copied out,
                // so alpha stays untransformed.
                GatherAlpha(bx, by);
                std::int16_t* out = &alphas[index * 64];
                std::int32_t previous = alphaDc;
                for (int k = 0; k < 64; ++k) {
                    const std::int32_t a = m_block[m_scan[3 * 64 + k]];
                    out[k] = static_cast<std::int16_t>(a - previous);
                    previous = a;
                }
                // The next block starts from this block's first pixel, which must match alphaDc in
                // DecodeHuffman.
                alphaDc = m_block[3];
            }
        }
    }
    std::vector<const std::int16_t*> lists(blocks * 3);
    for (std::uint64_t i = 0; i < lists.size(); ++i)
        lists[i] = &coefficients[i * 64];
    // Must come before the first EncodeBlock, as the codec receives the writer and the
    // coefficients for its codes here.
    if (!m_huffman->WriteTable(&m_writer, lists.data(), static_cast<std::uint32_t>(lists.size())))
        return false;
    CRunWriter run(m_writer);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        for (int c = 0; c < 3; ++c)
            m_huffman->EncodeBlock(lists[b * 3 + static_cast<std::uint64_t>(c)]);
        if (alpha) {
            for (int k = 0; k < 64; ++k)
                run.Value(alphas[b * 64 + static_cast<std::uint64_t>(k)]);
            run.Flush();
        }
    }
    return true;
}

void CGbcfEncoder::EncodePlanes() {
    const std::uint64_t perRow = (Width() + 7) / 8;
    const std::uint64_t blocks = perRow * ((Height() + 7) / 8);
    CRunWriter run(m_writer);
    for (std::uint64_t n = 0; n < blocks; n += 4) {
        for (int j = 0; j < 4; ++j) {
            const std::uint64_t number = n + static_cast<std::uint64_t>(j);
            GatherPlane(static_cast<std::uint32_t>((number % perRow) * 8),
                        static_cast<std::uint32_t>((number / perRow) * 8), j);
        }
        m_stage->Forward(m_block);
        // A single Flush ends the group, because DecodePlanes reads the four lanes as one list.
        for (int i = 0; i < 256; ++i)
            run.Value(m_block[m_scan[i]]);
        run.Flush();
    }
}

// ---- codec table row and writers ----

bool IsListedGbcfMethod(std::uint32_t method) {
    return IsListedMethod(method);
}

// Recognition includes the length check of ReadHeader, so a file shorter than its header claims is
// not accepted here.
bool ProbeGbcf(const std::uint8_t* data, std::uint64_t size) {
    CGbcfDecoder decoder;
    return decoder.ReadHeader(data, size);
}

bool ReadGbcfHeader(gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size) {
    CGbcfDecoder decoder;
    // This covers the magic number and the length, not the layout or the picture size, so a true
    // result does not promise that DecodeGbcf will succeed.
    if (!decoder.ReadHeader(data, size))
        return false;
    if (header) {
        *header = gdi::BITMAPINFOHEADER{};
        header->biSize = 40;
        header->biWidth = static_cast<std::int32_t>(decoder.Width());
        header->biHeight = static_cast<std::int32_t>(decoder.Height());
        header->biPlanes = 1;
        header->biBitCount = static_cast<std::uint16_t>(decoder.Bits());
        header->biCompression = gdi::BI_RGB;
        header->biSizeImage = static_cast<std::uint32_t>(DibStride(decoder.Width(), decoder.Bits()) * decoder.Height());
    }
    return true;
}

namespace {

// What the header and the section lengths tell before any pixel is made;
// a failure leaves its reason.
bool PassesGbcfHeaderChecks(CGbcfDecoder& decoder, const std::uint8_t* data, std::uint64_t size) {
    // On success the header stays loaded in the caller's decoder, and DecodeGbcf goes on with that
    // same object.
    if (!decoder.ReadHeader(data, size)) {
        SetImageFailure(size >= kGbcfHeaderSize ? ImageFailure::Truncated : ImageFailure::UnknownFormat,
                        "the GBCF header claims more bytes than the file holds");
        return false;
    }
    if (!decoder.LayoutSupported()) {
        SetImageFailure(ImageFailure::UnsupportedLayout, "GBCF format word 0x" + HexWord(decoder.Format()) + " with " +
                                                             std::to_string(decoder.Bits()) +
                                                             " bits per pixel is not a layout this engine reads");
        return false;
    }
    const std::uint32_t width = decoder.Width();
    const std::uint32_t height = decoder.Height();
    if (width == 0 || height == 0) {
        SetImageFailure(ImageFailure::Damaged, "the GBCF header gives a width or height of 0");
        return false;
    }
    if (width > static_cast<std::uint32_t>(gdi::kMaxDibDimension) ||
        height > static_cast<std::uint32_t>(gdi::kMaxDibDimension)) {
        SetImageFailure(ImageFailure::TooLarge);
        return false;
    }
    // A plane coded with a Huffman method has no decoder: refused before the
    // pixels are made, as is a stream too short for the size it claims.
    const bool plane = decoder.GetColorBits() == 0;
    // Taken from the format word before SetupStages can rewrite it, so an unlisted method is still
    // visible. A plane with such a method passes, because the fallback decodes it as 0x800.
    const std::uint32_t method = decoder.Format() & 0xFC00;
    if (plane && IsListedMethod(method) && method != 0x400 && method != 0x800) {
        SetImageFailure(ImageFailure::UnsupportedLayout, "a GBCF plane coded with a Huffman method");
        return false;
    }
    const std::uint32_t total = decoder.TotalSize();
    const std::uint64_t streamBits = std::uint64_t{total > kGbcfHeaderSize ? total - kGbcfHeaderSize : 0} * 8;
    // Keeps a tiny file from costing a huge bitmap: 4096 x 4096 pixels with 0x400 and no alpha are
    // 262144 blocks and need at least 14942208 bits, about 1.9 MB.
    if (streamBits < decoder.MinimumStreamBits()) {
        SetImageFailure(ImageFailure::Truncated, "the GBCF stream is too short for a " + std::to_string(width) + " x " +
                                                     std::to_string(height) + " picture");
        return false;
    }
    return true;
}

} // namespace

bool CheckGbcfStructure(const std::uint8_t* data, std::uint64_t size) {
    CGbcfDecoder decoder;
    return PassesGbcfHeaderChecks(decoder, data, size);
}

HBITMAP DecodeGbcf(const std::uint8_t* data, std::uint64_t size, void** bits) {
    if (bits)
        *bits = nullptr;
    CGbcfDecoder decoder;
    if (!PassesGbcfHeaderChecks(decoder, data, size))
        return nullptr;
    const std::uint32_t width = decoder.Width();
    const std::uint32_t height = decoder.Height();
    BITMAPINFO* info = nullptr;
    if (!CreateBitmapInfo(&info, nullptr, nullptr, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                          decoder.Bits())) {
        SetImageFailure(ImageFailure::OutOfMemory);
        return nullptr;
    }
    void* pixels = nullptr;
    HBITMAP section = CreateDibSectionFrom(&pixels, info, gdi::DIB_RGB_COLORS, nullptr);
    // The description serves to create the section and is released here whether or not that
    // worked.
    FreeDib(nullptr, info);
    if (section == nullptr || pixels == nullptr) {
        FreeDib(section, nullptr);
        SetImageFailure(ImageFailure::TooLarge);
        return nullptr;
    }
    // The decoder is handed a pointer to this table, so the vector must live until Decode returns.
    std::vector<std::uint8_t*> rows(height);
    BuildDibRowTable(rows.data(), static_cast<std::uint8_t*>(pixels), static_cast<std::int32_t>(width),
                     static_cast<std::int32_t>(height), decoder.Bits());
    decoder.SetRows(rows.data());
    // A failed decode is refused rather than shown half black: the loader
    // then knows and says so.
    if (!decoder.Decode()) {
        FreeDib(section, nullptr);
        SetImageFailure(ImageFailure::Damaged, "the GBCF stream is damaged or ends early");
        return nullptr;
    }
    if (bits)
        *bits = pixels;
    return section;
}

bool WriteGbcf(const char16_t* path, HBITMAP bitmap, const void* extra, std::uint32_t extraSize) {
    // The low ten bits are 0, which leaves the layout to the bitmap's depth. An 8-bit bitmap ends
    // up as 0x0810, since Encode replaces 0xA000 for planes.
    return WriteGbcfWithFormat(path, bitmap, 0xA000, extra, extraSize);
}

bool WriteGbcfWithFormat(const char16_t* path, HBITMAP bitmap, std::uint32_t formatWord, const void* extra,
                         std::uint32_t extraSize) {
    gdi::BITMAP bm{};
    if (bitmap == nullptr || gdi::GetObjectW(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight == 0)
        return false;
    const std::uint32_t method = formatWord & 0xFC00;
    std::uint32_t format = 0;
    if ((formatWord & 0x3FF) == 0) {
        const std::uint32_t d = bm.bmBitsPixel;
        std::uint32_t layout = d == 8    ? 0x10
                               : d == 16 ? 6
                               : d == 24 ? 9
                               : d == 32 ? 0x19
                               : d == 48 ? 10
                               : d < 8   ? 5
                                         : 9;
        format = method | layout;
    } else {
        // A given layout is narrowed to colour type 9 and alpha 0x10: 0xA02E becomes 0xA019. A
        // word that names neither colour nor alpha ends with depth 0 and is refused below.
        format = method | (ColorBitsOf(formatWord) ? 9 : 0) | ((formatWord & 0xF0) ? 0x10 : 0);
    }
    const std::uint32_t depth = ColorBitsOf(format) + ((format & 0xF0) == 0x10 ? 8 : 0);
    if (depth < 8)
        return false;
    std::uint8_t* pixels = nullptr;
    HBITMAP converted = nullptr;
    BITMAPINFO* info = nullptr;
    // If the depth already fits, the bitmap's own pixels are read in place and converted and info
    // stay null. Otherwise a section of the wanted depth is made from the bitmap.
    if (bm.bmBits != nullptr && bm.bmBitsPixel == depth) {
        pixels = static_cast<std::uint8_t*>(bm.bmBits);
    } else {
        gdi::BITMAP target = bm;
        target.bmBitsPixel = static_cast<std::uint16_t>(depth);
        const bool palette = ColorBitsOf(format) == 0 || (format & 0x3FF) == 5;
        void* bits = nullptr;
        if (BuildBitmapInfo(&info, nullptr, target, palette))
            converted = CreateDibSectionFrom(&bits, info, palette ? gdi::DIB_PAL_COLORS : gdi::DIB_RGB_COLORS, bitmap);
        if (converted == nullptr || bits == nullptr) {
            FreeDib(converted, info);
            return false;
        }
        pixels = static_cast<std::uint8_t*>(bits);
    }
    CGbcfEncoder encoder;
    // The height is negated in 64 bits, as the smallest 32-bit number has no positive counterpart.
    // BuildDibRowTable gets the signed height instead.
    encoder.SetImageInfo(static_cast<std::uint32_t>(bm.bmWidth),
                         static_cast<std::uint32_t>(bm.bmHeight < 0 ? -std::int64_t{bm.bmHeight} : bm.bmHeight),
                         format);
    encoder.SetResolution(3780, 3780);
    bool ok = true;
    if (extra)
        ok = encoder.SetExtraData(extra, extraSize);
    std::vector<std::uint8_t*> rows(encoder.Height());
    BuildDibRowTable(rows.data(), pixels, bm.bmWidth, bm.bmHeight, depth);
    encoder.SetRows(rows.data());
    ok = ok && encoder.EncodeToFile(path);
    // Must follow the encoding, as the rows may point into the converted section.
    FreeDib(converted, info);
    return ok;
}
