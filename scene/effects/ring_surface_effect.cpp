// The ring surface: a wrapping scroll of a surface layer's image.

#include "scene/effects/ring_surface_effect.h"

#include <algorithm>
#include <limits>

#include "core/math/curve.h"
#include "core/math/saturating_truncate.h"
#include "image/blit/blend.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/surface_layer_effect.h"

namespace {

constexpr std::uint64_t kRingSecond = 1000;

// The remainder with the sign of the dividend, as C++'s % gives it.
std::int64_t RingRem(std::int64_t value, std::int64_t modulus) {
    return value % modulus;
}

} // namespace

std::int32_t RingSurfaceAdvance(std::int32_t base, std::int32_t move, std::uint64_t steps, std::int32_t modulus) {
    if (steps == 0 || modulus <= 0)
        return base;
    const std::int64_t m = modulus;
    // One step first: it brings a base from beyond the image inside it;
    // from there the steps add up to base + n × move, taken with its sign.
    std::int64_t b = RingRem(std::int64_t{base} + move, m);
    const std::uint64_t rest = steps - 1;
    if (rest == 0 || move == 0)
        return static_cast<std::int32_t>(b);
    // |b| < m and |move| >= 1: once rest exceeds |b| the sum takes move's sign.
    const std::int64_t magnitudeB = b < 0 ? -b : b;
    bool negative;
    if (rest <= static_cast<std::uint64_t>(magnitudeB))
        negative = b + static_cast<std::int64_t>(rest) * move < 0;
    else
        negative = move < 0;
    const std::int64_t r =
        ((b % m + m) % m + ((move % m + m) % m) * static_cast<std::int64_t>(rest % static_cast<std::uint64_t>(m))) % m;
    if (negative && r != 0)
        return static_cast<std::int32_t>(r - m);
    return static_cast<std::int32_t>(r);
}

CRingSurfaceEffect::CRingSurfaceEffect(CSurfaceLayer* layer, const interface_ptr<CImage>& image, const RECT& rect,
                                       std::int32_t dx, std::int32_t dy, std::uint64_t duration)
    : CSurfaceEffect(layer, SurfaceLayerDrawHook(layer)), m_layer(layer), m_image(image), m_initialRect(rect),
      m_currentRect(rect), m_moveX(dx), m_moveY(dy), m_baseX(rect.left), m_baseY(rect.top),
      m_rectWidth(SurfaceEffectClamp32(std::int64_t{rect.right} - rect.left)),
      m_rectHeight(SurfaceEffectClamp32(std::int64_t{rect.bottom} - rect.top)), m_duration(duration) {
    if (CImage* picture = m_image.GetPointer(); picture != nullptr) {
        std::uint32_t w = 0, h = 0;
        picture->GetSize(&w, &h);
        m_imageWidth = SurfaceEffectClamp32(w);
        m_imageHeight = SurfaceEffectClamp32(h);
    }
}

std::uint32_t CRingSurfaceEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_nextSecond = now + kRingSecond;
    if (m_layer == nullptr)
        return 0;
    // The remainders divide by the image's size; an empty window has
    // nothing to show.
    if (m_imageWidth <= 0 || m_imageHeight <= 0 || m_rectWidth == 0 || m_rectHeight == 0)
        return 0;
    return 1;
}

void CRingSurfaceEffect::PlaceWindow(float share) {
    const std::int64_t offsetX = SaturatingTruncate<std::int32_t>(m_moveX * static_cast<double>(share));
    const std::int64_t offsetY = SaturatingTruncate<std::int32_t>(m_moveY * static_cast<double>(share));
    const std::int64_t x = RingRem(offsetX + m_baseX, m_imageWidth);
    const std::int64_t y = RingRem(offsetY + m_baseY, m_imageHeight);
    m_currentRect = RECT{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                         SurfaceEffectClamp32(x + m_rectWidth), SurfaceEffectClamp32(y + m_rectHeight)};
}

std::uint32_t CRingSurfaceEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // Not started (refused): there is no image size to wrap round.
    if (m_imageWidth <= 0 || m_imageHeight <= 0)
        return 1;
    if (m_duration != kEndless) {
        const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
        if (elapsed >= m_duration)
            return Finish();
        PlaceWindow(EvaluateCurve(kCurveDelayedLinear, 0.0f, elapsed, m_duration));
        return 1;
    }
    if (now >= m_nextSecond) {
        // Every second that passed moves the base once, in one step however
        // long the pause was.
        const std::uint64_t seconds = (now - m_nextSecond) / kRingSecond + 1;
        const std::uint64_t room = (std::numeric_limits<std::uint64_t>::max() - m_nextSecond) / kRingSecond;
        m_nextSecond += std::min(seconds, room) * kRingSecond;
        m_baseX = RingSurfaceAdvance(m_baseX, m_moveX, seconds, m_imageWidth);
        m_baseY = RingSurfaceAdvance(m_baseY, m_moveY, seconds, m_imageHeight);
    }
    const std::uint64_t left = m_nextSecond > now ? m_nextSecond - now : 0;
    // In single precision, as the curve's share of a finite scroll.
    PlaceWindow(1.0f - static_cast<float>(left) / 1000.0f);
    return 1;
}

std::uint32_t CRingSurfaceEffect::IsFinished() {
    return m_duration == 0 ? 1 : 0;
}

std::uint32_t CRingSurfaceEffect::AcceptsCallback() {
    return m_duration != kEndless ? 1 : 0;
}

std::uint32_t CRingSurfaceEffect::GetTypeId() {
    return kEffectTypeRingSurface;
}

std::uint32_t CRingSurfaceEffect::ApplyFinal() {
    const bool endless = m_duration == kEndless;
    m_duration = 0;
    if (m_layer == nullptr)
        return 1;
    if (endless) {
        m_layer->SetSourceRect(&m_initialRect);
        return 1;
    }
    // A ring that never started has no image size to wrap round.
    if (m_imageWidth <= 0 || m_imageHeight <= 0)
        return 1;
    const std::int64_t left = RingRem(std::int64_t{m_initialRect.left} + m_moveX, m_imageWidth);
    const std::int64_t top = RingRem(std::int64_t{m_initialRect.top} + m_moveY, m_imageHeight);
    const RECT final{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     SurfaceEffectClamp32(left + m_rectWidth), SurfaceEffectClamp32(top + m_rectHeight)};
    m_layer->SetSourceRect(&final);
    return 1;
}

std::uint32_t CRingSurfaceEffect::Render(CImage& destination) {
    CImage* image = m_image.GetPointer();
    if (m_layer == nullptr || image == nullptr || m_imageWidth <= 0 || m_imageHeight <= 0)
        return 1;
    const std::int64_t w = m_imageWidth, h = m_imageHeight;
    const RECT& c = m_currentRect;
    const std::int32_t right = static_cast<std::int32_t>(std::min<std::int64_t>(c.right, w));
    const std::int32_t bottom = static_cast<std::int32_t>(std::min<std::int64_t>(c.bottom, h));
    const auto wrapRight = static_cast<std::int32_t>(RingRem(c.right, w));
    const auto wrapBottom = static_cast<std::int32_t>(RingRem(c.bottom, h));
    const std::int64_t offsetX = w - c.left, offsetY = h - c.top;
    struct Piece {
        RECT rect;
        std::int64_t dx, dy;
        bool shown;
    };
    const Piece pieces[] = {
        {RECT{c.left, c.top, right, bottom}, 0, 0, true},
        {RECT{0, c.top, wrapRight, bottom}, offsetX, 0, c.right > w},
        {RECT{c.left, 0, right, wrapBottom}, 0, offsetY, c.bottom > h},
        {RECT{0, 0, wrapRight, wrapBottom}, offsetX, offsetY, c.right > w && c.bottom > h},
    };
    const auto alpha = static_cast<std::int32_t>(m_layer->GetAlpha());
    for (const Piece& piece : pieces) {
        const SIZE size{piece.rect.right - piece.rect.left, piece.rect.bottom - piece.rect.top};
        // An empty or inverted piece (a window that starts beyond the
        // image) would draw mirrored: it shows nothing.
        if (!piece.shown || size.cx <= 0 || size.cy <= 0)
            continue;
        BltTransparentOpacity(&destination, image, SurfaceEffectClamp32(m_layer->GetX() + piece.dx),
                              SurfaceEffectClamp32(m_layer->GetY() + piece.dy), alpha, &size, &piece.rect, 0);
    }
    return 1;
}
