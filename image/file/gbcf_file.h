#pragma once
// The GBCF picture format: a 48-byte header, a bit stream of 8 x 8 blocks in
// one of three coding families, and optional extra bytes.
//
// Layouts served: colour type 9 or 13 with alpha field 0 (24 bits) or 0x10
// (32 bits), and planes (no colour, 8 bits); the header's bits per pixel
// must match the format word.

#include <cstdint>
#include <cstdio>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_stage.h"
#include "image/codec/huffman_codec.h"
#include "image/surface/dib.h"

inline constexpr std::uint32_t kGbcfMagic = 0x46434247;
inline constexpr std::uint32_t kGbcfHeaderSize = 48;

class CGbcfCodec {
public:
    CGbcfCodec();
    virtual ~CGbcfCodec();
    CGbcfCodec(const CGbcfCodec&) = delete;
    CGbcfCodec& operator=(const CGbcfCodec&) = delete;

    bool ReadHeader(const std::uint8_t* data, std::uint64_t size);
    void GetInfo(std::uint32_t* width, std::uint32_t* height, std::uint32_t* bits) const;
    void SetRows(std::uint8_t** rows) { m_rows = rows; }
    std::uint32_t GetColorBits() const;
    bool SetupStages();

    std::uint32_t Width() const { return Get32(8); }
    std::uint32_t Height() const { return Get32(12); }
    std::uint32_t Bits() const { return Get16(16); }
    std::uint32_t Format() const { return Get16(18); }
    std::uint32_t TotalSize() const { return Get32(4); }
    std::uint32_t ExtraSize() const { return Get32(28); }
    // True for the layouts this codec reads and writes.
    bool LayoutSupported() const;
    // The fewest bits a stream of the header's size and method can have, so
    // that a header claiming more than its data holds is refused before the
    // pixels are made.
    std::uint64_t MinimumStreamBits() const;

protected:
    std::uint32_t Get32(int offset) const;
    std::uint32_t Get16(int offset) const;
    void Put32(int offset, std::uint32_t value);
    void Put16(int offset, std::uint32_t value);
    std::uint32_t Method() const { return Format() & 0xFC00; }
    bool HasAlpha() const { return (Format() & 0xF0) != 0; }

    // Block gathering and scattering at block (bx, by).
    void GatherRgb(std::uint32_t bx, std::uint32_t by);
    void GatherYcc(std::uint32_t bx, std::uint32_t by);
    void GatherAlpha(std::uint32_t bx, std::uint32_t by);
    void GatherPlane(std::uint32_t bx, std::uint32_t by, int lane);
    void ScatterRgb(std::uint32_t bx, std::uint32_t by);
    void ScatterYcc(std::uint32_t bx, std::uint32_t by);
    // Lanes 0 to 2 of 64 values each, one after the other.
    void ScatterYccPlanar(std::uint32_t bx, std::uint32_t by, const std::int16_t* planar);
    void ScatterAlpha(std::uint32_t bx, std::uint32_t by);
    void ScatterPlane(std::uint32_t bx, std::uint32_t by, int lane);

    std::uint8_t m_header[kGbcfHeaderSize];
    ICodecStage* m_stage = nullptr;
    CHuffmanCodec* m_huffman = nullptr;
    std::uint32_t m_cpuFeatures;
    std::uint8_t** m_rows = nullptr;
    std::int16_t* m_block = nullptr;
    void* m_blockRaw = nullptr;
    // True when the method was not one of the listed ones: Huffman coding of
    // R, G, B with differences.
    bool m_fallback = false;
    const std::uint8_t* m_input = nullptr; // the decoder's file bytes (not owned)
    std::uint8_t m_scan[256];
};

class CGbcfDecoder : public CGbcfCodec {
public:
    bool Decode();

private:
    bool DecodeRunLength();
    bool DecodeHuffman();
    bool DecodeHuffmanPlanar(CFloatDctStage& stage);
    bool DecodePlanes();

    CBitReader m_reader;
};

class CGbcfEncoder : public CGbcfCodec {
public:
    ~CGbcfEncoder() override;
    void SetImageInfo(std::uint32_t width, std::uint32_t height, std::uint32_t formatWord);
    void SetResolution(std::uint32_t horizontal, std::uint32_t vertical);
    bool SetExtraData(const void* bytes, std::uint32_t count);
    bool Encode(std::FILE* stream);
    bool EncodeToFile(const char16_t* path);

private:
    void EncodeRunLength();
    bool EncodeHuffman();
    void EncodePlanes();

    std::uint8_t* m_data = nullptr;
    CBitWriter m_writer;
};

// The method values (bits 10-15 of the format word) the writer takes.
bool IsListedGbcfMethod(std::uint32_t method);

bool ProbeGbcf(const std::uint8_t* data, std::uint64_t size);
bool ReadGbcfHeader(platform::gdi::BITMAPINFOHEADER* header, const std::uint8_t* data, std::uint64_t size);
// The checks the header and its lengths allow, as the decode makes them
// before the pixels; the bit stream itself is not read.
bool CheckGbcfStructure(const std::uint8_t* data, std::uint64_t size);
// Null when the picture cannot be decoded.
HBITMAP DecodeGbcf(const std::uint8_t* data, std::uint64_t size, void** bits);
bool WriteGbcf(const char16_t* path, HBITMAP bitmap, const void* extra, std::uint32_t extraSize);
bool WriteGbcfWithFormat(const char16_t* path, HBITMAP bitmap, std::uint32_t formatWord, const void* extra,
                         std::uint32_t extraSize);
