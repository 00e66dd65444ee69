/*
 * Converts 16 x 16 macroblocks of four interleaved 16-bit channels to and from 64-coefficient
 * blocks, in 4:4:4, 4:2:2 and 4:2:0 layouts. Decoding fills the slots of an 8 x 8 work block from
 * the bit stream or the coefficient array, restores each DC, runs the stage's inverse and spreads
 * the samples over the macroblock. Encoding goes the other way and ends in the coefficient array.
 * Both directions must visit blocks in the same order, because the array cursor and the DC
 * predictors advance with it. Predictors and scale last from one macroblock to the next until they
 * are reset.
 */
#include "movie/mbc/mbc_block_coder.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_stage.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"

#include <emmintrin.h>

namespace {

constexpr std::uint32_t kBlockSamples = 256; // 8 x 8 x 4 channels

void ClearBlockPlain(std::int16_t* block) {
    std::memset(block, 0, kBlockSamples * sizeof(std::int16_t));
}

// Thirty-two stores of 16 bytes cover the 512 bytes of a block. They are aligned stores, so the
// block must start on a 16-byte boundary, as the constructor's allocation provides.
void ClearBlockSse2(std::int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    auto* p = reinterpret_cast<__m128i*>(block);
    for (int i = 0; i < 32; ++i)
        _mm_store_si128(p + i, zero);
}

// Sample of channel c at pixel (x, y) of the working macroblock.
inline std::int16_t& MacroblockAt(std::int16_t* mb, std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    // A macroblock row is 64 samples long. Channel 1 of pixel (3, 2) is at (2 * 16 + 3) * 4 + 1 =
    // 141.
    return mb[(y * 16 + x) * 4 + c];
}

inline std::int16_t& BlockAt(std::int16_t* block, std::uint32_t x, std::uint32_t y, std::uint32_t slot) {
    // The work block interleaves four slots per pixel, 32 samples to a row, so the stage can
    // transform up to four 8 x 8 planes at once. Slot 1 of pixel (3, 2) is at 77.
    return block[(y * 8 + x) * 4 + slot];
}

// Quadrant b (raster order) of channel c into a slot, and back.
void LoadQuadrant(std::int16_t* block, std::uint32_t slot, std::int16_t* mb, std::uint32_t b, std::uint32_t c) {
    // Bit 0 of b picks the right half and bit 1 the lower half: quadrant 2 starts at (0, 8),
    // quadrant 3 at (8, 8).
    const std::uint32_t ox = (b & 1) * 8;
    const std::uint32_t oy = (b >> 1) * 8;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            BlockAt(block, x, y, slot) = MacroblockAt(mb, ox + x, oy + y, c);
}

void StoreQuadrant(std::int16_t* mb, std::uint32_t b, std::uint32_t c, std::int16_t* block, std::uint32_t slot) {
    const std::uint32_t ox = (b & 1) * 8;
    const std::uint32_t oy = (b >> 1) * 8;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            MacroblockAt(mb, ox + x, oy + y, c) = BlockAt(block, x, y, slot);
}

// The SSE2 stores below put block samples into one or two channels of the
// working macroblock and leave the other channels as they were, exactly as
// the loops above and in the layouts' Run do.

// old with v where mask is set.
inline void BlendInto(std::int16_t* p, __m128i v, __m128i mask) {
    // The macroblock is read and written unaligned, so its buffer needs no special alignment. Mask
    // lanes must be all ones or all zeros for whole samples to be chosen.
    auto* q = reinterpret_cast<__m128i*>(p);
    const __m128i old = _mm_loadu_si128(q);
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(mask, v), _mm_andnot_si128(mask, old)));
}

// Lane L of each of the two pixels in every lane position.
template <int L> inline __m128i BroadcastLane(__m128i v) {
    // Multiplying by 0x55 repeats the two-bit lane number four times: L = 2 gives 0xAA, which
    // picks lane 2 for all four positions. The low shuffle serves the first pixel, the high one
    // the second.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, L * 0x55), L * 0x55);
}

// Eight macroblock rows from y0: slot L into the left quadrant and slot L + 1
// into the right one, in the channels of the mask.
template <int L>
void StoreQuadrantRowsSse2(std::int16_t* mb, const std::int16_t* block, std::uint32_t y0, __m128i mask) {
    for (std::uint32_t y = 0; y < 8; ++y) {
        const auto* row = reinterpret_cast<const __m128i*>(block + y * 32);
        std::int16_t* out = mb + (y0 + y) * 64;
        // Each vector holds two block pixels, so four make a row of eight. The offset of 32
        // samples is eight pixels, the start of the right quadrant.
        for (int j = 0; j < 4; ++j) {
            const __m128i v = _mm_load_si128(row + j);
            BlendInto(out + j * 8, BroadcastLane<L>(v), mask);
            BlendInto(out + 32 + j * 8, BroadcastLane<L + 1>(v), mask);
        }
    }
}

__m128i ChannelMask(std::uint32_t c) {
    const std::int16_t m = -1;
    // The arguments run from the highest lane to the lowest, so channel 0 comes last in each half.
    // Each vector covers two pixels, hence the pattern appears twice.
    return _mm_set_epi16(c == 3 ? m : 0, c == 2 ? m : 0, c == 1 ? m : 0, c == 0 ? m : 0, c == 3 ? m : 0, c == 2 ? m : 0,
                         c == 1 ? m : 0, c == 0 ? m : 0);
}

// Slot b into quadrant b of channel c, for all four quadrants.
void StoreQuadrantsSse2(std::int16_t* mb, std::uint32_t c, const std::int16_t* block) {
    const __m128i mask = ChannelMask(c);
    // Slots 0 and 1 fill the upper eight rows, slots 2 and 3 the lower eight.
    StoreQuadrantRowsSse2<0>(mb, block, 0, mask);
    StoreQuadrantRowsSse2<2>(mb, block, 8, mask);
}

// Chroma in channels 0 and 1, each block pixel on two neighbouring pixels:
// a macroblock row from one block row. High: slots 2 and 3 in place of 0 and 1.
template <bool High> void StoreChromaRowSse2(std::int16_t* out, const std::int16_t* blockRow) {
    const __m128i mask = _mm_set_epi16(0, 0, -1, -1, 0, 0, -1, -1);
    const auto* row = reinterpret_cast<const __m128i*>(blockRow);
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_load_si128(row + k);
        // Selector 0xEE picks lanes 2, 3, 2, 3, which moves slots 2 and 3 of both pixels to where
        // the mask expects channels 0 and 1.
        if (High)
            v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xEE), 0xEE);
        // The low unpack doubles the first block pixel and the high one the second, so four
        // vectors of two pixels fill all 16 pixels of the row.
        BlendInto(out + k * 16, _mm_unpacklo_epi64(v, v), mask);
        BlendInto(out + k * 16 + 8, _mm_unpackhi_epi64(v, v), mask);
    }
}

} // namespace

CMbcBlockCoder::CMbcBlockCoder(ICodecStage* stage, std::uint32_t blocksPerMacroblock)
    : m_stage(stage), m_clearBlock(ClearBlockPlain), m_blocksPerMacroblock(blocksPerMacroblock) {
    BuildComponentScanTables(m_scan, m_scanStorage);
    // m_block is the aligned address to work with and m_blockRaw the one to free. A failed
    // allocation leaves m_block null, which Ready turns into a refusal.
    m_block = static_cast<std::int16_t*>(AllocAligned16(&m_blockRaw, kBlockSamples * sizeof(std::int16_t)));
    // Holds one macroblock, 64 coefficients per block, all zero at first. Twelve blocks take 768
    // entries.
    m_coefficients = new std::int16_t[std::size_t{blocksPerMacroblock} * 64]();
    if (m_block != nullptr)
        ClearBlockPlain(m_block);
}

CMbcBlockCoder::~CMbcBlockCoder() {
    delete[] m_coefficients;
    // The raw pointer is freed, not the aligned one derived from it. The stage and the codec are
    // not owned and stay untouched.
    std::free(m_blockRaw);
}

bool CMbcBlockCoder::SetCpuFeatures(std::uint32_t features) {
    // Bit 0x20 switches on the SSE2 clearing, and the SSE2 stores used when decoding 4:2:2 and
    // 4:2:0. The 4:4:4 layout and the encoders' sample loops have no SSE2 form here.
    m_sse2 = (features & 0x20) != 0;
    m_clearBlock = m_sse2 ? ClearBlockSse2 : ClearBlockPlain;
    return true;
}

void CMbcBlockCoder::ResetPredictors() {
    for (int c = 0; c < 4; ++c) {
        m_encodePredictors[c] = 0;
        m_decodePredictors[c] = 0;
    }
    // With the scale back at 0, the next SetQuantScale does not rescale the zeroed predictors and
    // hands its value to the stage even if it equals the previous one.
    m_scale = 0;
}

void CMbcBlockCoder::SetQuantScale(std::uint16_t q) {
    // A scale of 0 is the reset value: it neither rescales the predictors
    // (no division by zero) nor reaches the stage, which keeps its last scale.
    if (q == m_scale || q == 0)
        return;
    // Predictors are kept in units of the scale, so a new scale must convert them: 100 at scale 8
    // becomes 100 * 8 / 16 = 50 at scale 16. The division drops the fraction towards zero. Both
    // directions are converted alike, so encoder and decoder predictions stay in step.
    if (m_scale != 0) {
        const std::int32_t current = m_scale;
        for (int c = 0; c < 4; ++c) {
            m_encodePredictors[c] = static_cast<std::int16_t>(std::int32_t{m_encodePredictors[c]} * current / q);
            m_decodePredictors[c] = static_cast<std::int16_t>(std::int32_t{m_decodePredictors[c]} * current / q);
        }
    }
    m_scale = q;
    if (m_stage != nullptr)
        m_stage->SetScale(q);
}

void CMbcBlockCoder::ClearBlock() {
    m_clearBlock(m_block);
}

// Must run before the first block of each macroblock. The cursor numbers the blocks in the
// coefficient array, and m_seen holds one bit per channel whose first block has been handled.
void CMbcBlockCoder::BeginMacroblock() {
    m_cursor = 0;
    m_seen = 0;
}

// Places one block's coefficients into a slot through that slot's scan table, then adds the
// channel's predictor to the DC. Slot and channel are separate because the subsampled layouts put
// several blocks of one channel into one work block.
void CMbcBlockCoder::ReadBlock(Source source, std::uint32_t slot, std::uint32_t channel) {
    const std::uint8_t* scan = m_scan[slot];
    if (source == Source::Bits) {
        m_codec->DecodeBlock(m_block, scan);
    } else {
        const std::int16_t* coefficients = m_coefficients + std::size_t{m_cursor} * 64;
        for (int k = 0; k < 64; ++k)
            m_block[scan[k]] = coefficients[k];
    }
    // Advances for both sources, although only the array is indexed by it.
    ++m_cursor;
    std::int16_t& dc = m_block[scan[0]];
    // The sum wraps at 16 bits, matching the difference in WriteBlock. A DC of -30000 with
    // predictor 10000 is stored as 25536, and adding 10000 wraps back to -30000.
    const auto sum = static_cast<std::int16_t>(static_cast<std::uint16_t>(dc) +
                                               static_cast<std::uint16_t>(m_decodePredictors[channel]));
    dc = sum;
    // Only the channel's first block in a macroblock moves the predictor. With predictor 50 and
    // differences 10, 5 and -3 the DCs are 60, 65 and 57, and the next macroblock starts from 60.
    if ((m_seen & (1u << channel)) == 0) {
        m_decodePredictors[channel] = sum;
        m_seen |= 1u << channel;
    }
}

void CMbcBlockCoder::WriteBlock(std::uint32_t slot, std::uint32_t channel) {
    const std::uint8_t* scan = m_scan[slot];
    std::int16_t* coefficients = m_coefficients + std::size_t{m_cursor} * 64;
    for (int k = 0; k < 64; ++k)
        coefficients[k] = m_block[scan[k]];
    ++m_cursor;
    // The full DC is saved before the difference replaces it, since the predictor must hold the
    // value ReadBlock will rebuild, not the difference.
    const std::int16_t dc = coefficients[0];
    coefficients[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(dc) -
                                                static_cast<std::uint16_t>(m_encodePredictors[channel]));
    if ((m_seen & (1u << channel)) == 0) {
        m_encodePredictors[channel] = dc;
        m_seen |= 1u << channel;
    }
}

bool CMbcBlockCoder::Ready(Source source) const {
    // The codec is needed only for reading bits. The encoders write to the coefficient array and
    // therefore ask with Source::Array.
    return m_stage != nullptr && m_macroblock != nullptr && m_block != nullptr &&
           (source == Source::Array || m_codec != nullptr);
}

// ---- 4:4:4 ----

CMbcBlockCoder444::CMbcBlockCoder444(ICodecStage* stage, std::uint32_t components)
    : CMbcBlockCoder(stage, 4 * (components >= 4 ? 4 : 3)), m_components(components >= 4 ? 4 : 3) {}

bool CMbcBlockCoder444::Run(Source source) {
    if (!Ready(source))
        return false;
    BeginMacroblock();
    for (std::uint32_t b = 0; b < 4; ++b) {
        ClearBlock();
        // Counts down from the last component to 0; the test before the decrement lets the
        // unsigned counter stop correctly. EncodeMacroblock writes in this same order.
        for (std::uint32_t c = m_components; c-- > 0;)
            ReadBlock(source, c, c);
        m_stage->SetLaneCount(4);
        m_stage->Inverse(m_block);
        // All four channels are stored even with three components. Channel 3 then receives what
        // the inverse makes of a slot that was left cleared.
        for (std::uint32_t c = 0; c < 4; ++c)
            StoreQuadrant(m_macroblock, b, c, m_block, c);
    }
    m_stage->End();
    return true;
}

bool CMbcBlockCoder444::EncodeMacroblock() {
    if (!Ready(Source::Array))
        return false;
    BeginMacroblock();
    for (std::uint32_t b = 0; b < 4; ++b) {
        ClearBlock();
        for (std::uint32_t c = 0; c < m_components; ++c)
            LoadQuadrant(m_block, c, m_macroblock, b, c);
        m_stage->SetLaneCount(4);
        // A zero result from the stage abandons the macroblock, with the coefficient array only
        // partly rewritten.
        if (m_stage->Forward(m_block) == 0)
            return false;
        for (std::uint32_t c = m_components; c-- > 0;)
            WriteBlock(c, c);
    }
    m_stage->End();
    return true;
}

// ---- shared by 4:2:2 and 4:2:0: the full-resolution planes ----

namespace {

// These number the channels within a macroblock pixel. Chroma has to stay in 0 and 1, because
// StoreChromaRowSse2 and the averaging loops address those two directly.
constexpr std::uint32_t kChannelCr = 0;
constexpr std::uint32_t kChannelCb = 1;
constexpr std::uint32_t kChannelY = 2;
constexpr std::uint32_t kChannelAlpha = 3;

} // namespace

// One work block carries a whole 16 x 16 plane, quadrant b in slot b. With alpha the plane takes
// blocks 0 to 3 and Y takes 4 to 7; without it Y starts at 0. The caller must have passed Ready
// and called BeginMacroblock.
bool CMbcBlockCoder::RunFullPlanes(Source source, bool alpha) {
    for (std::uint32_t channel : {kChannelAlpha, kChannelY}) {
        if (channel == kChannelAlpha && !alpha)
            continue;
        ClearBlock();
        for (std::uint32_t b = 0; b < 4; ++b)
            ReadBlock(source, b, channel);
        m_stage->SetLaneCount(4);
        m_stage->Inverse(m_block);
        if (m_sse2) {
            StoreQuadrantsSse2(m_macroblock, channel, m_block);
            continue;
        }
        for (std::uint32_t b = 0; b < 4; ++b)
            StoreQuadrant(m_macroblock, b, channel, m_block, b);
    }
    return true;
}

bool CMbcBlockCoder::EncodeFullPlanes(bool alpha) {
    for (std::uint32_t channel : {kChannelAlpha, kChannelY}) {
        if (channel == kChannelAlpha && !alpha)
            continue;
        ClearBlock();
        // Loads the quadrants into the slots from which RunFullPlanes will store them, then writes
        // the blocks in the order it reads them.
        for (std::uint32_t b = 0; b < 4; ++b)
            LoadQuadrant(m_block, b, m_macroblock, b, channel);
        m_stage->SetLaneCount(4);
        if (m_stage->Forward(m_block) == 0)
            return false;
        for (std::uint32_t b = 0; b < 4; ++b)
            WriteBlock(b, channel);
    }
    return true;
}

// ---- 4:2:2 ----

CMbcBlockCoder422::CMbcBlockCoder422(ICodecStage* stage, bool alpha)
    : CMbcBlockCoder(stage, alpha ? 12 : 8), m_alpha(alpha) {}

// Chroma is halved across but not down, so each chroma channel needs two blocks, one above the
// other. With four Y blocks that makes 8 per macroblock, or 12 with alpha.
bool CMbcBlockCoder422::Run(Source source) {
    if (!Ready(source))
        return false;
    BeginMacroblock();
    RunFullPlanes(source, m_alpha);
    ClearBlock();
    // Both Cb blocks come before the Cr blocks, and the upper block of each before the lower. The
    // upper one also sets the predictor the lower one uses.
    ReadBlock(source, 1, kChannelCb);
    ReadBlock(source, 3, kChannelCb);
    ReadBlock(source, 0, kChannelCr);
    ReadBlock(source, 2, kChannelCr);
    m_stage->SetLaneCount(4);
    m_stage->Inverse(m_block);
    if (m_sse2) {
        for (std::uint32_t y = 0; y < 16; ++y) {
            if (y < 8)
                StoreChromaRowSse2<false>(m_macroblock + y * 64, m_block + y * 32);
            else
                StoreChromaRowSse2<true>(m_macroblock + y * 64, m_block + (y - 8) * 32);
        }
        m_stage->End();
        return true;
    }
    for (std::uint32_t y = 0; y < 16; ++y) {
        const std::uint32_t half = (y >> 3) * 2; // slots 0-1 on top, 2-3 below
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Pixel (5, 11) reads block pixel (2, 3), with Cr from slot 2 and Cb from slot 3. Each
            // block sample serves two neighbouring columns.
            MacroblockAt(m_macroblock, x, y, kChannelCr) = BlockAt(m_block, x >> 1, y & 7, half);
            MacroblockAt(m_macroblock, x, y, kChannelCb) = BlockAt(m_block, x >> 1, y & 7, half + 1);
        }
    }
    m_stage->End();
    return true;
}

bool CMbcBlockCoder422::EncodeMacroblock() {
    if (!Ready(Source::Array))
        return false;
    BeginMacroblock();
    if (!EncodeFullPlanes(m_alpha))
        return false;
    ClearBlock();
    for (std::uint32_t y = 0; y < 16; ++y) {
        const std::uint32_t half = (y >> 3) * 2;
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::int32_t round = x & 1; // down at even columns, up at odd ones
            for (std::uint32_t c = 0; c < 2; ++c) {
                // Neighbours 10 and 11 add up to 21, which gives 10 in an even column and 11 in an
                // odd one, so the halves do not all round the same way.
                const std::int32_t sum =
                    MacroblockAt(m_macroblock, 2 * x, y, c) + MacroblockAt(m_macroblock, 2 * x + 1, y, c);
                BlockAt(m_block, x, y & 7, half + c) = static_cast<std::int16_t>((sum + round) >> 1);
            }
        }
    }
    m_stage->SetLaneCount(4);
    if (m_stage->Forward(m_block) == 0)
        return false;
    // The same order as the reads in Run; changing one alone would mix up blocks and predictors.
    WriteBlock(1, kChannelCb);
    WriteBlock(3, kChannelCb);
    WriteBlock(0, kChannelCr);
    WriteBlock(2, kChannelCr);
    m_stage->End();
    return true;
}

// ---- 4:2:0 ----

CMbcBlockCoder420::CMbcBlockCoder420(ICodecStage* stage, bool alpha)
    : CMbcBlockCoder(stage, alpha ? 10 : 6), m_alpha(alpha) {}

// Chroma is halved both ways, so one block each of Cb and Cr covers the macroblock: 6 blocks in
// all, or 10 with alpha.
bool CMbcBlockCoder420::Run(Source source) {
    if (!Ready(source))
        return false;
    BeginMacroblock();
    RunFullPlanes(source, m_alpha);
    ClearBlock();
    ReadBlock(source, 1, kChannelCb);
    ReadBlock(source, 0, kChannelCr);
    // Only slots 0 and 1 hold data here. The full planes left the stage at four lanes, so the
    // count has to be set again.
    m_stage->SetLaneCount(2);
    m_stage->Inverse(m_block);
    if (m_sse2) {
        // Each block row is used twice: macroblock rows 6 and 7 both come from block row 3.
        for (std::uint32_t y = 0; y < 16; ++y)
            StoreChromaRowSse2<false>(m_macroblock + y * 64, m_block + (y >> 1) * 32);
        m_stage->End();
        return true;
    }
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            for (std::uint32_t c = 0; c < 2; ++c)
                MacroblockAt(m_macroblock, x, y, c) = BlockAt(m_block, x >> 1, y >> 1, c);
    m_stage->End();
    return true;
}

bool CMbcBlockCoder420::EncodeMacroblock() {
    if (!Ready(Source::Array))
        return false;
    BeginMacroblock();
    if (!EncodeFullPlanes(m_alpha))
        return false;
    ClearBlock();
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Four samples adding up to 42 give 43 >> 2 = 10 in an even column and 44 >> 2 = 11 in
            // an odd one.
            const std::int32_t round = (x & 1) != 0 ? 2 : 1; // alternating by column
            for (std::uint32_t c = 0; c < 2; ++c) {
                const std::int32_t sum = MacroblockAt(m_macroblock, 2 * x, 2 * y, c) +
                                         MacroblockAt(m_macroblock, 2 * x + 1, 2 * y, c) +
                                         MacroblockAt(m_macroblock, 2 * x, 2 * y + 1, c) +
                                         MacroblockAt(m_macroblock, 2 * x + 1, 2 * y + 1, c);
                BlockAt(m_block, x, y, c) = static_cast<std::int16_t>((sum + round) >> 2);
            }
        }
    m_stage->SetLaneCount(2);
    if (m_stage->Forward(m_block) == 0)
        return false;
    // Cb goes first, as Run reads it, though it sits in the higher slot.
    WriteBlock(1, kChannelCb);
    WriteBlock(0, kChannelCr);
    m_stage->End();
    return true;
}
