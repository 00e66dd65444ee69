#pragma once
// Blend mode 1: opaque copy with scaling, mirroring and format conversion.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

// A copy worker: 0 when PrepareBlt finds nothing to draw, else 1.
using CopyPixelsWorker = std::int32_t (*)(BltParams& params);

// The worker of a format pair, null for a pair that is not served.
CopyPixelsWorker FindCopyPixels(std::uint32_t sourceFormat, std::uint32_t destFormat);

// Locks source then destination, picks the worker by the format pair and
// unlocks in reverse; 0 when a lock fails, the pair is not served or nothing
// is drawn.
std::int32_t BltOpaqueCopy(CImage* dest, CImage* source, BltParams& params);
