#pragma once
// The ripple and wave displacement: a source drawn as if through rippled
// water. Every destination pixel takes the source pixel at a displaced
// position, blended with its alpha scaled by the shading of the wave's slope.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

enum class RippleWaveKind : std::uint32_t {
    Radial = 1, // phase by the distance from the centre; samples move along the radius
    AlongY = 2, // phase by y - centre y; samples move vertically
    AlongX = 3, // phase by x - centre x; samples move horizontally
};

// What the displacement functions read, and the sample they produced last.
struct WaveSurface {
    double amplitude;  // pixels
    double waveNumber; // radians per pixel
    double phase;      // radians
    double refraction;
    double refractionSquared;
    std::int32_t centerX;
    std::int32_t centerY;
    std::int32_t sampleX;
    std::int32_t sampleY;
};

// The record's words as the dispatcher reads them: word1 the refraction as a
// float, word2 and word3 the centre, param0 to param2 the amplitude (16.16
// pixels), wave number and phase (32768 is pi).
WaveSurface MakeWaveSurface(const BltParams& params);

// Each writes sampleX and sampleY for the source position (x, y) and returns
// the shading value, 0 to 65536.
std::int64_t DisplaceRipple(WaveSurface& surface, std::int32_t x, std::int32_t y);
std::int64_t DisplaceWaveVertical(WaveSurface& surface, std::int32_t x, std::int32_t y);
std::int64_t DisplaceWaveHorizontal(WaveSurface& surface, std::int32_t x, std::int32_t y);

// Locks source then destination and runs the row worker of the kind and the
// format pair: A8R8G8B8 into X8R8G8B8 or A8R8G8B8, A8 into A8 or A8R8G8B8.
// A8 into A8 writes nothing and answers 1.
std::uint32_t DispatchRippleWave(CImage* dest, std::uint32_t kind, CImage* source, BltParams& params);

// x, y place the source rectangle's top-left corner (null rectangle: the
// whole source). A refraction of 0 or less stands for 1.333; one below 1, or
// NaN, is refused.
std::uint32_t BltRippleWave(CImage* dest, CImage* source, std::int32_t kind, std::int32_t x, std::int32_t y,
                            std::int32_t amplitude, std::int32_t waveNumber, std::int32_t phase, float refraction,
                            std::int32_t centerX, std::int32_t centerY, const RECT* sourceRect);
