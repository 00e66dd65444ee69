#pragma once
// CDrawStatus2D: the geometric state of a 2D drawable (position, alpha,
// angle, and optional destination-size and source-rectangle slots owned by
// the enclosing object) and the three blits that draw an image with it.
// Used alone it only stores; CDrawable2D overrides the setters to track
// what it dirtied.

#include <cstdint>

#include "platform/types.h"

class CImage;

class CDrawStatus2D {
public:
    // The slots belong to the enclosing object; null means it has none.
    explicit CDrawStatus2D(SIZE* destSize = nullptr, RECT* sourceRect = nullptr)
        : m_destSize(destSize), m_sourceRect(sourceRect) {}
    CDrawStatus2D(const CDrawStatus2D&) = delete;
    CDrawStatus2D& operator=(const CDrawStatus2D&) = delete;
    virtual ~CDrawStatus2D() = default;

    virtual std::uint32_t SetPosition(std::int32_t x, std::int32_t y);
    // Stores min(alpha, 255) and answers the stored value.
    virtual std::uint32_t SetAlpha(std::uint32_t alpha);
    // Radians to 16-bit angle units, wrapped into -32768..32767; NaN and
    // infinities give 0.
    virtual std::uint32_t SetAngle(float radians);
    // 0 when the object has no slot for it (null arguments likewise).
    virtual std::uint32_t SetDestSize(const SIZE* size);
    virtual std::uint32_t SetSourceRect(const RECT* rect);

    // BltTransparentOpacity at the position with the alpha, the destination
    // size and the source rectangle (null where there is no slot), anchor 0.
    std::int32_t Blit(CImage& dest, CImage& src);
    // Blit while the angle is 0; otherwise BltRotateZoom about the source's
    // centre, zoomed so that the source fits the destination size (1.0
    // without one). A source of zero width or height then draws nothing and
    // answers 0.
    std::int32_t BlitRotated(CImage& dest, CImage& src);
    // The whole source at its own size, offset from the position.
    std::int32_t BlitAtOffset(CImage& dest, CImage& src, std::int32_t dx, std::int32_t dy);

    std::int32_t GetX() const { return m_x; }
    std::int32_t GetY() const { return m_y; }
    std::uint32_t GetAlpha() const { return m_alpha; }
    std::int32_t GetAngle() const { return m_angle; }
    const SIZE* GetDestSize() const { return m_destSize; }
    const RECT* GetSourceRect() const { return m_sourceRect; }

    // The zoom in 16.16 that fits a source of (width, height) into the
    // destination size: the smaller of the two ratios, computed in 64 bits
    // and held to the int32 range. 0 for an empty source.
    static std::int32_t FitZoom(const SIZE& destSize, std::uint32_t width, std::uint32_t height);

protected:
    // For enclosing objects that gain a slot after construction.
    void SetDestSizeSlot(SIZE* slot) { m_destSize = slot; }
    void SetSourceRectSlot(RECT* slot) { m_sourceRect = slot; }

    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    std::uint32_t m_alpha = 255;
    std::int32_t m_angle = 0; // 16-bit units, a half turn is 0x8000
    SIZE* m_destSize;
    RECT* m_sourceRect;
};

// radians / pi in single precision, times 32768 in double, truncated toward
// zero and wrapped modulo 65536 into -32768..32767; NaN and infinities give 0.
std::int32_t RadiansToAngle16(float radians);
