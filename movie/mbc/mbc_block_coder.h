#pragma once
// Macroblock coders of MBC video: the 4:4:4, 4:2:2 and 4:2:0 plane layouts,
// their block order, DC prediction and quantiser handling, in both
// directions. The transform stage and the Huffman coder are the image codec's.

#include <cstdint>

class ICodecStage;
class CHuffmanCodec;

class CMbcBlockCoder {
public:
    CMbcBlockCoder(ICodecStage* stage, std::uint32_t blocksPerMacroblock);
    virtual ~CMbcBlockCoder();
    CMbcBlockCoder(const CMbcBlockCoder&) = delete;
    CMbcBlockCoder& operator=(const CMbcBlockCoder&) = delete;

    virtual bool SetCpuFeatures(std::uint32_t features);
    virtual bool Prepare() { return true; }
    // Working macroblock to the coefficient array (encoding predictors).
    virtual bool EncodeMacroblock() = 0;
    // Coefficient array to the working macroblock (decoding predictors).
    virtual bool DecodeCoefficients() = 0;
    // Frame bit stream to the working macroblock (decoding predictors).
    virtual bool DecodeMacroblock() = 0;

    void SetHuffmanCodec(CHuffmanCodec* codec) { m_codec = codec; }
    // 16 rows x 16 pixels x 4 interleaved 16-bit channels.
    void SetMacroblock(std::int16_t* macroblock) { m_macroblock = macroblock; }
    void ResetPredictors();
    void SetQuantScale(std::uint16_t q);

    // Blocks per macroblock x 64 coefficients in zigzag order, DC as a
    // difference, blocks in bit-stream order.
    std::int16_t* GetCoefficients() { return m_coefficients; }
    std::uint32_t GetBlocksPerMacroblock() const { return m_blocksPerMacroblock; }
    std::uint16_t GetQuantScale() const { return m_scale; }
    const std::int16_t* GetDecodePredictors() const { return m_decodePredictors; }
    const std::int16_t* GetEncodePredictors() const { return m_encodePredictors; }

protected:
    // Where a decoded block's coefficients come from.
    enum class Source { Bits, Array };

    // Clears the block buffer.
    void ClearBlock();
    // Decodes the next block into a slot and resolves its DC against the
    // channel's predictor.
    void ReadBlock(Source source, std::uint32_t slot, std::uint32_t channel);
    // Zigzags a transformed slot into the next coefficient block.
    void WriteBlock(std::uint32_t slot, std::uint32_t channel);
    // Resets the per-macroblock block cursor.
    void BeginMacroblock();
    // The macroblock in its layout, from either source.
    virtual bool Run(Source source) = 0;
    // Alpha (when present) then Y, four blocks each, one transform per plane.
    bool RunFullPlanes(Source source, bool alpha);
    bool EncodeFullPlanes(bool alpha);
    bool Ready(Source source) const;

    ICodecStage* m_stage;
    CHuffmanCodec* m_codec = nullptr;
    void (*m_clearBlock)(std::int16_t*) = nullptr;
    std::uint8_t* m_scan[4] = {};
    std::uint8_t m_scanStorage[256] = {};
    std::int16_t* m_macroblock = nullptr;
    std::int16_t* m_coefficients = nullptr;
    std::int16_t* m_block = nullptr;
    void* m_blockRaw = nullptr;
    std::uint32_t m_blocksPerMacroblock;
    std::int16_t m_encodePredictors[4] = {};
    std::int16_t m_decodePredictors[4] = {};
    std::uint16_t m_scale = 0;
    std::uint32_t m_cursor = 0; // next block of the coefficient array
    std::uint32_t m_seen = 0;   // channels whose first block was coded
    bool m_sse2 = false;        // SSE2 stores into the working macroblock
};

// Layouts 1 and 16: every channel at full resolution.
class CMbcBlockCoder444 : public CMbcBlockCoder {
public:
    CMbcBlockCoder444(ICodecStage* stage, std::uint32_t components);
    bool EncodeMacroblock() override;
    bool DecodeCoefficients() override { return Run(Source::Array); }
    bool DecodeMacroblock() override { return Run(Source::Bits); }

protected:
    bool Run(Source source) override;

private:
    std::uint32_t m_components;
};

// Layout 2: chroma 8 wide and 16 high per macroblock.
class CMbcBlockCoder422 : public CMbcBlockCoder {
public:
    CMbcBlockCoder422(ICodecStage* stage, bool alpha);
    bool EncodeMacroblock() override;
    bool DecodeCoefficients() override { return Run(Source::Array); }
    bool DecodeMacroblock() override { return Run(Source::Bits); }

protected:
    bool Run(Source source) override;

private:
    bool m_alpha;
};

// Layout 3: chroma 8 x 8 per macroblock.
class CMbcBlockCoder420 : public CMbcBlockCoder {
public:
    CMbcBlockCoder420(ICodecStage* stage, bool alpha);
    bool EncodeMacroblock() override;
    bool DecodeCoefficients() override { return Run(Source::Array); }
    bool DecodeMacroblock() override { return Run(Source::Bits); }

protected:
    bool Run(Source source) override;

private:
    bool m_alpha;
};
