#pragma once
// IFocusCursor: what the focus manager needs of the scene's mouse cursor:
// its position in drawing coordinates and a way to move it there. The
// scene's cursor provides it.

#include <cstdint>

#include "platform/types.h"

class IFocusCursor {
public:
    virtual ~IFocusCursor() = default;
    // Non-zero when the position was written.
    virtual std::uint32_t GetPosition(POINT* out) = 0;
    virtual std::uint32_t SetPosition(const POINT* point) = 0;
};
