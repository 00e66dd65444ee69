#pragma once
// Row kernels of the unscaled alpha blends: four 32-bit pixels a step, the
// remainder of a row through the same step on scratch copies. Opacity words
// are read through their low 8 bits and offset words through their low 16
// bits, sign-extended, as the scalar paths read them.

#include <cstdint>

void BlendRowsAlphaOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                              std::int64_t sourcePitch, std::int32_t width, std::int32_t height);
void BlendRowsAlphaOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                             std::int64_t sourcePitch, std::int32_t width, std::int32_t height);
void BlendRowsAlphaOpacityOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                     std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                     std::uint32_t opacity);
void BlendRowsAlphaOpacityOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                    std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                    std::uint32_t opacity);
void BlendRowsAlphaOffsetOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                    std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                    std::uint32_t offset);
void BlendRowsAlphaOffsetOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                   std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                   std::uint32_t offset);
// X8R8G8B8 onto X8R8G8B8: a source pixel equal to key in all 32 bits is
// replaced by the destination pixel before the blend.
void BlendRowsKeyedOpacity32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                             std::int64_t sourcePitch, std::int32_t width, std::int32_t height, std::uint32_t key,
                             std::uint32_t opacity);

// The over-alpha kernels and the keyed copy take eight pixels a step where
// the processor has AVX2, with the same pixels as the four-pixel form. Tests
// switch the wide form off to reach the other; answers whether it is in use.
bool SetWideRowKernels(bool wide);
bool WideRowKernels();
