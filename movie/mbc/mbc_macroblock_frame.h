#pragma once
// Moves 16 x 16 macroblocks between the 16-bit working buffer of the block
// coders and a 32-bit picture of width16 x height16 pixels.

#include <cstdint>
#include <memory>

class CMbcMacroblockFrame {
public:
    CMbcMacroblockFrame(std::uint32_t width16, std::uint32_t height16);
    virtual ~CMbcMacroblockFrame();
    CMbcMacroblockFrame(const CMbcMacroblockFrame&) = delete;
    CMbcMacroblockFrame& operator=(const CMbcMacroblockFrame&) = delete;

    virtual bool SetCpuFeatures(std::uint32_t features);
    virtual bool Prepare() { return true; }
    virtual std::unique_ptr<CMbcMacroblockFrame> Clone() const;
    // Clamps each sample to 0..255 as a signed value; false outside the grid.
    virtual bool StoreMacroblock(std::uint32_t column, std::uint32_t row);
    virtual bool LoadMacroblock(std::uint32_t column, std::uint32_t row);

    void SetPicture(std::uint8_t* picture) { m_picture = picture; }
    std::int16_t* GetMacroblock() { return m_macroblock; }
    void GetMacroblockCounts(std::uint32_t* columns, std::uint32_t* rows) const;

    using RowFunction = void (*)(std::uint8_t* pixels, std::int16_t* samples);

private:
    std::uint8_t* m_picture = nullptr;
    std::int16_t* m_macroblock = nullptr;
    void* m_macroblockRaw = nullptr;
    std::uint32_t m_width16;
    std::uint32_t m_height16;
    std::uint32_t m_pitch;
    std::uint32_t m_columns;
    std::uint32_t m_rows;
    RowFunction m_storeRow;
    RowFunction m_loadRow;
};
