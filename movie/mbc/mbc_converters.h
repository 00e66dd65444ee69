#pragma once
// Pixel converters between a decoded MBC picture (32-bit pixels, Cr Cb Y A
// or B G R A, rows of width16 x 4 bytes) and top-down RGB rows of the
// caller, in 24-bit or 32-bit form.

#include <cstdint>

class CMbcPixelConverter {
public:
    CMbcPixelConverter(std::uint32_t width, std::uint32_t height, std::uint32_t rowSize, std::uint32_t alphaMask);
    virtual ~CMbcPixelConverter() = default;

    virtual bool SetCpuFeatures(std::uint32_t features);
    virtual bool Prepare() { return true; }
    // Caller's row into the internal picture (encoding).
    virtual void RowIn(void* destination, const void* source, std::uint32_t count) = 0;
    // Internal picture row out to the caller (decoding).
    virtual void RowOut(void* destination, const void* source, std::uint32_t count) = 0;
    virtual std::int32_t Finish() { return 0; }

    void SetDestination(void* destination) { m_destination = static_cast<std::uint8_t*>(destination); }
    void SetSource(const void* source) { m_source = static_cast<const std::uint8_t*>(source); }
    // 0 restores the default row size.
    void SetDestinationPitch(std::int32_t pitch) {
        m_pitch = pitch != 0 ? pitch : static_cast<std::int32_t>(m_rowSize);
    }
    void GetPaddedSize(std::uint32_t* width16, std::uint32_t* height16, std::uint32_t* sourcePitch) const;
    std::uint32_t GetDefaultRowSize() const { return m_rowSize; }
    // The picture's rows through RowOut; 0 without a destination or source.
    std::int32_t ConvertFrame();

protected:
    std::uint8_t* m_destination = nullptr;
    const std::uint8_t* m_source = nullptr;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_rowSize;
    std::uint32_t m_width16;
    std::uint32_t m_height16;
    std::uint32_t m_sourcePitch;
    std::int32_t m_pitch;
    std::uint32_t m_alphaMask;
    bool m_sse2 = false;
};

// B, G, R, A picture to 3-byte B, G, R.
class CMbcRgb24Converter : public CMbcPixelConverter {
public:
    CMbcRgb24Converter(std::uint32_t width, std::uint32_t height);
    void RowIn(void* destination, const void* source, std::uint32_t count) override;
    void RowOut(void* destination, const void* source, std::uint32_t count) override;
};

// B, G, R, A picture to 32-bit pixels OR the alpha mask.
class CMbcRgb32Converter : public CMbcPixelConverter {
public:
    CMbcRgb32Converter(std::uint32_t width, std::uint32_t height, std::uint32_t alphaMask);
    void RowIn(void* destination, const void* source, std::uint32_t count) override;
    void RowOut(void* destination, const void* source, std::uint32_t count) override;
};

// Cr, Cb, Y, A picture to 3-byte B, G, R.
class CMbcYcc24Converter : public CMbcPixelConverter {
public:
    CMbcYcc24Converter(std::uint32_t width, std::uint32_t height);
    void RowIn(void* destination, const void* source, std::uint32_t count) override;
    void RowOut(void* destination, const void* source, std::uint32_t count) override;
};

// Cr, Cb, Y, A picture to 32-bit B, G, R with the picture's alpha OR the mask.
class CMbcYcc32Converter : public CMbcPixelConverter {
public:
    CMbcYcc32Converter(std::uint32_t width, std::uint32_t height, std::uint32_t alphaMask);
    void RowIn(void* destination, const void* source, std::uint32_t count) override;
    void RowOut(void* destination, const void* source, std::uint32_t count) override;
};
