#pragma once
// Canonical Huffman coder of 8 x 8 coefficient blocks. Symbols are
// (size << 4) | run: size 0-11 bits of magnitude after run zeros; symbol 0
// ends a block, (0, 15) stands for fifteen zeros.

#include <cstdint>

#include "image/codec/bit_stream.h"

class CHuffmanCodec {
public:
    static constexpr std::uint32_t kSymbolCount = 192;

    CHuffmanCodec() = default;

    // blocks: blockCount arrays of 64 coefficients in scan order.
    bool WriteTable(CBitWriter* writer, const std::int16_t* const* blocks, std::uint32_t blockCount);
    // Refuses an empty, over-full or over-subscribed table.
    bool ReadTable(CBitReader* reader);
    std::int32_t EncodeBlock(const std::int16_t* coefficients);
    std::int32_t DecodeFullBlock(std::int16_t* block, const std::uint8_t* scan);
    std::int32_t DecodeBlock(std::int16_t* block, const std::uint8_t* scan);

    // Lengths for counts of each symbol (0 = unused), at most 15 bits.
    static void LengthsFromCounts(const std::uint32_t* counts, std::uint8_t* lengths);

    std::uint32_t GetMaxLength() const { return m_maxLength; }
    std::uint32_t GetCodeCount() const { return m_codeCount; }
    const std::uint8_t* GetCodeLengths() const { return m_codeLength; }

private:
    struct EncodeEntry {
        std::uint32_t m_code;
        std::uint16_t m_length;
    };
    struct DecodeEntry {
        std::uint32_t m_code;
        std::uint16_t m_symbol;
        std::uint16_t m_length;
    };
    struct FastEntry {
        std::uint16_t m_symbol;
        std::uint16_t m_length;
    };
    // A code of at most kLookupBits bits, and its value when the value's
    // bits fit in the same look-up (m_total then counts both). Eight bytes,
    // so the look-up's address is one scaled index.
    struct alignas(8) LookupEntry {
        std::uint8_t m_length;
        std::uint8_t m_total;
        std::uint8_t m_symbol;
        std::int16_t m_value;
    };
    static constexpr std::uint32_t kLookupBits = 10;

    void BuildCodes();
    inline std::uint32_t ReadSymbol(CBitReader& reader);
    template <bool Full> std::int32_t Decode(std::int16_t* block, const std::uint8_t* scan);
    void WriteSymbol(std::uint32_t symbol);

    CBitWriter* m_writer = nullptr;
    CBitReader* m_reader = nullptr;
    std::uint8_t m_codeLength[kSymbolCount] = {};
    EncodeEntry m_encode[kSymbolCount] = {};
    DecodeEntry m_decode[kSymbolCount] = {};
    FastEntry m_fast[256] = {};
    LookupEntry m_lookup[1u << kLookupBits] = {};
    std::uint32_t m_maxLength = 0;
    std::uint32_t m_codeCount = 0;
};
