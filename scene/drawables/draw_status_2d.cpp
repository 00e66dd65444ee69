// CDrawStatus2D: the stand-alone setters and the blit helpers.
#include "scene/drawables/draw_status_2d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math/saturating_truncate.h"
#include "image/blit/blend.h"
#include "image/effects/rotate_zoom.h"
#include "image/surface/image.h"

namespace {

// Reduces modulo 65536 in double first (exact), so every finite value keeps
// its low 16 bits and only NaN and infinities fall to 0.
std::int32_t TruncateToWrap16(double value) {
    if (!std::isfinite(value))
        return 0;
    // fmod keeps the sign and leaves a magnitude below 65536, so the value fits an int32 and the
    // conversion only drops the fraction.
    const std::int32_t reduced = SaturatingTruncate<std::int32_t>(std::fmod(value, 65536.0));
    // Taking the low 16 bits as signed does the wrap: 49152 (0xC000), three quarters of a turn,
    // becomes -16384, a quarter turn the other way.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(reduced)));
}

// Adds in unsigned because signed overflow is undefined; 2147483647 + 1 wraps to -2147483648.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

} // namespace

// A quarter turn gives 16384. Half a turn gives 32768, which wraps to -32768, so the range has no
// positive half turn.
std::int32_t RadiansToAngle16(float radians) {
    const float halfTurns = radians / 3.1415927f;
    return TruncateToWrap16(static_cast<double>(halfTurns) * 32768.0);
}

std::uint32_t CDrawStatus2D::SetPosition(std::int32_t x, std::int32_t y) {
    m_x = x;
    m_y = y;
    return 1;
}

std::uint32_t CDrawStatus2D::SetAlpha(std::uint32_t alpha) {
    m_alpha = std::min<std::uint32_t>(alpha, 255);
    return m_alpha;
}

std::uint32_t CDrawStatus2D::SetAngle(float radians) {
    m_angle = RadiansToAngle16(radians);
    return 1;
}

// Writes through the slot into the enclosing object's own SIZE, so the owner's copy changes with
// it.
std::uint32_t CDrawStatus2D::SetDestSize(const SIZE* size) {
    if (m_destSize == nullptr || size == nullptr)
        return 0;
    *m_destSize = *size;
    return 1;
}

std::uint32_t CDrawStatus2D::SetSourceRect(const RECT* rect) {
    if (m_sourceRect == nullptr || rect == nullptr)
        return 0;
    *m_sourceRect = *rect;
    return 1;
}

std::int32_t CDrawStatus2D::Blit(CImage& dest, CImage& src) {
    return BltTransparentOpacity(&dest, &src, m_x, m_y, static_cast<std::int32_t>(m_alpha), m_destSize, m_sourceRect,
                                 0);
}

std::int32_t CDrawStatus2D::FitZoom(const SIZE& destSize, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return 0;
    // Multiplying before dividing keeps 16 fractional bits; in 32 bits the product would overflow
    // from a width of 32768.
    const std::int64_t zoomX = static_cast<std::int64_t>(destSize.cx) * 65536 / static_cast<std::int64_t>(width);
    const std::int64_t zoomY = static_cast<std::int64_t>(destSize.cy) * 65536 / static_cast<std::int64_t>(height);
    // The smaller ratio keeps the whole source inside: 640x240 into 320x240 gives 0x8000 and
    // 0x10000, so 0x8000 is taken and the picture covers 320x120.
    const std::int64_t zoom = std::min(zoomX, zoomY);
    // A 1x1 source into 40000x40000 gives 2621440000, which a plain cast to int32 would turn
    // negative.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(zoom, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::int32_t CDrawStatus2D::BlitRotated(CImage& dest, CImage& src) {
    // Angles too small for one 16-bit unit were already truncated to 0 and take this path too.
    if (m_angle == 0)
        return Blit(dest, src);
    std::int32_t zoom = 0x10000;
    if (m_destSize != nullptr) {
        std::uint32_t width = 0, height = 0;
        src.GetSize(&width, &height);
        if (width == 0 || height == 0)
            return 0;
        zoom = FitZoom(*m_destSize, width, height);
    }
    // Anchor 4 turns the source about its centre.
    return BltRotateZoom(&dest, &src, m_x, m_y, static_cast<std::int32_t>(m_alpha), m_angle, zoom, 4, m_sourceRect) != 0
               ? 1
               : 0;
}

// Draws with the stored alpha but ignores angle, size and source slots; m_x and m_y stay
// unchanged.
std::int32_t CDrawStatus2D::BlitAtOffset(CImage& dest, CImage& src, std::int32_t dx, std::int32_t dy) {
    // A null size and rectangle draw the whole source at its own size.
    return BltTransparentOpacity(&dest, &src, WrappingAdd(m_x, dx), WrappingAdd(m_y, dy),
                                 static_cast<std::int32_t>(m_alpha), nullptr, nullptr, 0);
}
