/*
 * Copies 16 x 16 blocks of four-channel pixels between a caller's 8-bit picture and one aligned
 * buffer of 16-bit samples that the object owns. The picture is only borrowed: SetPicture has to
 * come before a store or load, and the picture must outlive them. Both directions work out the
 * block's address and then run a row function 16 times, in a plain or an SSE2 form chosen by
 * SetCpuFeatures.
 */
#include "movie/mbc/mbc_macroblock_frame.h"

#include <cstdlib>
#include <cstring>

#include "image/codec/bit_stream.h"

#include <emmintrin.h>

namespace {

// One macroblock row: 16 pixels x 4 channels.
void StoreRowPlain(std::uint8_t* pixels, std::int16_t* samples) {
    for (int i = 0; i < 64; ++i) {
        const std::int16_t v = samples[i];
        pixels[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// The saturating pack gives the same 0..255 clamp as the plain form. Samples use aligned loads, so
// the macroblock must lie on a 16-byte boundary; the picture need not.
void StoreRowSse2(std::uint8_t* pixels, std::int16_t* samples) {
    const auto* s = reinterpret_cast<const __m128i*>(samples);
    auto* d = reinterpret_cast<__m128i*>(pixels);
    for (int i = 0; i < 4; ++i)
        _mm_storeu_si128(d + i, _mm_packus_epi16(_mm_load_si128(s + 2 * i), _mm_load_si128(s + 2 * i + 1)));
}

void LoadRowPlain(std::uint8_t* pixels, std::int16_t* samples) {
    for (int i = 0; i < 64; ++i)
        samples[i] = pixels[i];
}

// Interleaving with zero bytes widens each unsigned byte to 16 bits without sign extension, so 200
// stays 200.
void LoadRowSse2(std::uint8_t* pixels, std::int16_t* samples) {
    const __m128i zero = _mm_setzero_si128();
    const auto* s = reinterpret_cast<const __m128i*>(pixels);
    auto* d = reinterpret_cast<__m128i*>(samples);
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(s + i);
        _mm_store_si128(d + 2 * i, _mm_unpacklo_epi8(v, zero));
        _mm_store_si128(d + 2 * i + 1, _mm_unpackhi_epi8(v, zero));
    }
}

} // namespace

// Sizes are rounded down to whole macroblocks: a width of 40 becomes 32, with two columns and a
// pitch of 128 bytes. The picture's rows must follow that rounded pitch.
CMbcMacroblockFrame::CMbcMacroblockFrame(std::uint32_t width16, std::uint32_t height16)
    : m_width16(width16 & ~15u), m_height16(height16 & ~15u), m_pitch(m_width16 * 4), m_columns(m_width16 / 16),
      m_rows(m_height16 / 16), m_storeRow(StoreRowPlain), m_loadRow(LoadRowPlain) {
    // If the allocation fails the buffer stays null, and storing and loading return false.
    m_macroblock = static_cast<std::int16_t*>(AllocAligned16(&m_macroblockRaw, 16 * 16 * 4 * sizeof(std::int16_t)));
    if (m_macroblock != nullptr)
        std::memset(m_macroblock, 0, 16 * 16 * 4 * sizeof(std::int16_t));
}

CMbcMacroblockFrame::~CMbcMacroblockFrame() {
    // The raw pointer is the one to free; the aligned one may point inside the block.
    std::free(m_macroblockRaw);
}

bool CMbcMacroblockFrame::SetCpuFeatures(std::uint32_t features) {
    const bool sse2 = (features & 0x20) != 0;
    m_storeRow = sse2 ? StoreRowSse2 : StoreRowPlain;
    m_loadRow = sse2 ? LoadRowSse2 : LoadRowPlain;
    return true;
}

// The copy gets its own sample buffer and the same row functions but no picture, so it needs its
// own SetPicture call.
std::unique_ptr<CMbcMacroblockFrame> CMbcMacroblockFrame::Clone() const {
    auto copy = std::make_unique<CMbcMacroblockFrame>(m_width16, m_height16);
    copy->m_storeRow = m_storeRow;
    copy->m_loadRow = m_loadRow;
    return copy;
}

void CMbcMacroblockFrame::GetMacroblockCounts(std::uint32_t* columns, std::uint32_t* rows) const {
    if (columns != nullptr)
        *columns = m_columns;
    if (rows != nullptr)
        *rows = m_rows;
}

bool CMbcMacroblockFrame::StoreMacroblock(std::uint32_t column, std::uint32_t row) {
    if (column >= m_columns || row >= m_rows || m_picture == nullptr || m_macroblock == nullptr)
        return false;
    // With a width of 64 the pitch is 256, so column 2 of row 1 starts at 16 * 256 + 2 * 64 = 4224
    // bytes. The 64-bit product keeps large pictures from wrapping.
    std::uint8_t* p = m_picture + (std::uint64_t{row} * 16 * m_pitch) + std::uint64_t{column} * 64;
    for (int y = 0; y < 16; ++y, p += m_pitch)
        m_storeRow(p, m_macroblock + y * 64);
    return true;
}

bool CMbcMacroblockFrame::LoadMacroblock(std::uint32_t column, std::uint32_t row) {
    if (column >= m_columns || row >= m_rows || m_picture == nullptr || m_macroblock == nullptr)
        return false;
    std::uint8_t* p = m_picture + (std::uint64_t{row} * 16 * m_pitch) + std::uint64_t{column} * 64;
    for (int y = 0; y < 16; ++y, p += m_pitch)
        m_loadRow(p, m_macroblock + y * 64);
    return true;
}
