#pragma once
// The pixel and sample converters of the Ogg movie decoder: Y'CbCr rows to
// 32-bit BGRA pixels (Rec. 601, studio range, 12-bit fixed point) and Vorbis
// float PCM to interleaved 16-bit samples. Each comes in a plain form and an
// SSE2 form that gives the same pixels; the PCM vector forms scale by 32768
// where the plain one scales by 32767.

#include <cstddef>
#include <cstdint>

// One decoded plane, laid out as libtheora's th_img_plane.
struct OggPlane {
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride; // bytes between rows
    std::uint8_t* data;
};

// An entry of the decoded-frame ring: the spare-pool buffer holding the
// copied planes (null when there is none) and the planes inside it.
struct OggFrameRecord {
    std::uint8_t* raw;
    OggPlane planes[3];
};
static_assert(sizeof(OggFrameRecord) == 80);

// Converts n pixels into dst[0 .. n-1] from luma y[i0 + k] and chroma at
// (i0 + k) / 2 (halved) or i0 + k (full).
using OggRowConverter = void (*)(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb,
                                 const std::uint8_t* cr, std::uint32_t i0, std::uint32_t n);

void OggRowHalvedPlain(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                       std::uint32_t i0, std::uint32_t n);
void OggRowHalvedSse2(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                      std::uint32_t i0, std::uint32_t n);
void OggRowFullPlain(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                     std::uint32_t i0, std::uint32_t n);
void OggRowFullSse2(std::uint32_t* dst, const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                    std::uint32_t i0, std::uint32_t n);

// The picture region of a frame: its size and offset in luma pixels.
struct OggPictureRegion {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

// Converts the region of a frame into rows of dst, dstStride bytes apart.
// The caller has checked that the region lies inside the planes.
using OggFrameConverter = void (*)(const OggFrameRecord& frame, const OggPictureRegion& region, std::uint8_t* dst,
                                   std::uint64_t dstStride, OggRowConverter row);

// 4:2:0: chroma rows are shared by two luma rows.
void OggFrame420(const OggFrameRecord& frame, const OggPictureRegion& region, std::uint8_t* dst,
                 std::uint64_t dstStride, OggRowConverter row);
// 4:2:2 and 4:4:4: a chroma row per luma row.
void OggFrameRowPerRow(const OggFrameRecord& frame, const OggPictureRegion& region, std::uint8_t* dst,
                       std::uint64_t dstStride, OggRowConverter row);

// Converts min(n, capacityFrames) frames of the channel arrays, starting at
// frame `from`, into interleaved 16-bit samples; the frames taken.
using OggPcmConverter = std::size_t (*)(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from,
                                        std::size_t n, std::size_t capacityFrames);

std::size_t OggPcmPlain(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                        std::size_t capacityFrames);
std::size_t OggPcmMonoSse2(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                           std::size_t capacityFrames);
std::size_t OggPcmStereoSse2(std::int16_t* dst, const float* const* pcm, int channels, std::size_t from, std::size_t n,
                             std::size_t capacityFrames);

// One sample by the plain rule (× 32767, toward zero, clamped).
std::int16_t OggPcmSamplePlain(float value);
