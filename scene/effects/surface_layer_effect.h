#pragma once
// What the surface-layer transitions share: the layer's draw hook (null for
// no layer) and the window arithmetic that must not overflow on script
// values.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "scene/layers/surface_layer.h"

inline CCallback* SurfaceLayerDrawHook(CSurfaceLayer* layer) {
    return layer != nullptr ? &layer->GetDrawHook() : nullptr;
}

// The value held to the int32 range.
inline std::int32_t SurfaceEffectClamp32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// |value|, with |INT32_MIN| held to INT32_MAX.
inline std::int32_t SurfaceEffectMagnitude(std::int32_t value) {
    return SurfaceEffectClamp32(value < 0 ? -std::int64_t{value} : std::int64_t{value});
}
