// CSurfaceLayer: filters, colour key, the image draw and the turned bounds.
#include "scene/layers/surface_layer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "image/blit/blend.h"
#include "image/effects/pixel_blend.h"
#include "image/surface/image.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "image/surface/pixel_op.h"
#include "scene/effects/effect_runner.h"

namespace {

// Indexed by script code - 1.
constexpr std::int32_t kColorFilterOps[CSurfaceLayer::kColorFilterCount] = {
    PixelOp::Sepia, PixelOp::Gray,     PixelOp::Invert,   PixelOp::Mosaic,   PixelOp::Blur,
    PixelOp::Add,   PixelOp::Subtract, PixelOp::Multiply, PixelOp::YuvBlend, PixelOp::HsvAdjust,
};

// A view of a target's clip rectangle as an image of its own. The turned
// blit ignores the destination's clip; drawing into this window keeps it
// inside, so a clipped redraw leaves the rest of the target alone.
class CClipWindowImage : public CImage {
public:
    // Only the description is set up here; the pixels are reachable between Lock and Unlock. The
    // target is borrowed and must outlive the window, and the rectangle must not be empty or
    // reversed, since its extents become unsigned sizes.
    CClipWindowImage(CImage& target, const RECT& clip) : m_target(target), m_clip(clip) {
        const CImageDesc& desc = target.GetDesc();
        m_desc.m_format = desc.m_format;
        m_desc.m_colorKey = desc.m_colorKey;
        m_desc.SetSize(static_cast<std::uint32_t>(clip.right - clip.left),
                       static_cast<std::uint32_t>(clip.bottom - clip.top));
    }

    bool Lock() override {
        if (!m_target.Lock())
            return false;
        const CImageDesc& desc = m_target.GetDesc();
        // The first pixel of the window is the clip's top left corner, and the pitch stays the
        // target's so that each row steps over the pixels outside. With left 10, top 5, a pitch of
        // 2560 and 4 bytes per pixel the offset is 5 * 2560 + 40 = 12840 bytes.
        m_desc.SetBits(desc.m_bits + m_clip.top * desc.m_pitch +
                           static_cast<std::int64_t>(m_clip.left) * PixelFormatBytesPerPixel(desc.m_format),
                       desc.m_pitch);
        return true;
    }

    std::int32_t Unlock() override {
        // The pointer is dropped before the target is unlocked, so the window never keeps bits it
        // no longer holds a lock for.
        m_desc.SetBits(nullptr, 0);
        return m_target.Unlock();
    }

private:
    CImage& m_target;
    RECT m_clip;
};

std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace

// Code 1 reads entry 0, Sepia, and code 10 reads entry 9, HsvAdjust. Codes 0 and 11 give 0, which
// ApplyColorFilter takes as no operation.
std::int32_t ColorFilterPixelOp(std::uint32_t scriptCode) {
    if (scriptCode < 1 || scriptCode > CSurfaceLayer::kColorFilterCount)
        return 0;
    return kColorFilterOps[scriptCode - 1];
}

// The base receives the addresses of m_size and m_sourceRectField before those members are
// initialised; the real values are written at the end of the body. The service and the image are
// checked first, so a bad argument throws before a member is assigned.
CSurfaceLayer::CSurfaceLayer(std::int32_t number, const interface_ptr<CImage>& image, std::uint32_t drawable,
                             const smart_ptr<ILayerService>& service)
    : CLayer(number, &m_size, &m_sourceRectField) {
    ILayerService* owner = service.Deref();
    CImage* picture = image.Get();
    // Displayed and source start as the same image. That equality is how ApplyColorFilter later
    // recognises that no filtered copy exists.
    m_displayed = image;
    if (interface_ptr<CImage>* slot = owner->GetMaskSlot(); slot != nullptr)
        m_mask = *slot;
    m_source = image;
    m_drawingTarget = drawable != 0 ? picture : nullptr;
    m_service = service;
    std::uint32_t width = 0, height = 0;
    picture->GetSize(&width, &height);
    m_size = SIZE{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    // The source rectangle covers the whole picture at its own size, so a new layer is drawn
    // unscaled.
    m_sourceRectField = RECT{0, 0, m_size.cx, m_size.cy};
}

CSurfaceLayer::~CSurfaceLayer() {
    RemoveOwnEffects();
}

// Runs from the destructor, where an escaping exception would end the program; a
// smart_ptr_exception from an empty service is therefore swallowed here.
void CSurfaceLayer::RemoveOwnEffects() {
    // An owner without a runner (or one already gone) has no effects of ours.
    try {
        if (CEffectRunner* runner = m_service.Deref()->GetEffectRunner(); runner != nullptr)
            runner->RemoveByTarget(static_cast<IDrawable*>(this));
    } catch (const smart_ptr_exception&) {
    }
}

// The result travels as a void pointer and the caller casts it back to the type it asked for, so
// each case must store the address of exactly that base. No reference is added for the caller.
HRESULT CSurfaceLayer::QuerySurfaceInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::SurfaceLayer:
        *out = this;
        return S_OK;
    case InterfaceId::Layer:
        *out = static_cast<CLayer*>(this);
        return S_OK;
    case InterfaceId::DrawStatus2D:
        *out = static_cast<CDrawStatus2D*>(this);
        return S_OK;
    case InterfaceId::Drawable2D:
        *out = static_cast<CDrawable2D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

std::uint32_t CSurfaceLayer::GetRect(RECT* out) {
    if (out == nullptr)
        return 0;
    if (m_angle == 0 || m_source.IsEmpty())
        return CDrawable2D::GetRect(out);
    // The turn is about the picture's centre, drawn at the position.
    std::uint32_t width = 0, height = 0;
    m_source->GetSize(&width, &height);
    // A picture without pixels has no zoom to work out, so the unturned bounds are given.
    if (width == 0 || height == 0)
        return CDrawable2D::GetRect(out);
    // The zoom is fixed point with 65536 as 1.0, so 98304 becomes 1.5. The extents are taken as
    // absolute values, so a reversed source rectangle still gives a positive size.
    const double zoom = static_cast<double>(FitZoom(m_size, width, height)) / 65536.0;
    const double w = std::fabs(static_cast<double>(m_sourceRectField.right) - m_sourceRectField.left) * std::fabs(zoom);
    const double h = std::fabs(static_cast<double>(m_sourceRectField.bottom) - m_sourceRectField.top) * std::fabs(zoom);
    // The factor is 1/32768, so an angle of 32768 is half a turn and 8192 is 45 degrees. A 100 by
    // 40 picture at zoom 1 turned by 8192 has half extents of 140 * 0.7071 / 2 = 49.5, rounded up
    // to 50, plus 1 = 51. At position 200, 100 the bounds are 149, 49, 251, 151.
    const double theta = static_cast<double>(m_angle) * 3.0517578125e-05 * 3.14159265358979323846;
    const double c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
    // One pixel beyond the rounded half extents.
    const auto halfX = static_cast<std::int64_t>(std::ceil((w * c + h * s) / 2.0)) + 1;
    const auto halfY = static_cast<std::int64_t>(std::ceil((w * s + h * c) / 2.0)) + 1;
    // The sums are made in 64 bits and clamped, so a position near the integer limits saturates
    // instead of wrapping to the other side.
    out->left = ClampToInt32(std::int64_t{m_x} - halfX);
    out->top = ClampToInt32(std::int64_t{m_y} - halfY);
    out->right = ClampToInt32(std::int64_t{m_x} + halfX);
    out->bottom = ClampToInt32(std::int64_t{m_y} + halfY);
    return 1;
}

std::uint32_t CSurfaceLayer::GetOriginalSize(std::uint32_t* width, std::uint32_t* height) {
    m_source.Get()->GetSize(width, height);
    return 1;
}

// Setting the mask it already has leaves the layer undirtied and costs no redraw.
std::uint32_t CSurfaceLayer::SetMask(const interface_ptr<CImage>& mask) {
    if (mask.GetPointer() == m_mask.GetPointer())
        return 1;
    m_mask = mask;
    MarkDirty();
    return 1;
}

std::uint32_t CSurfaceLayer::SetColorFilter(std::uint32_t code, std::uint32_t argb) {
    // Code 3 is stored as 35; a code outside 1 to 10 is stored as 0, which turns the filter off.
    m_colorFilter = (code >= 1 && code <= kColorFilterCount) ? static_cast<std::uint16_t>(kColorFilterBase + code) : 0;
    m_colorFilterValue = argb;
    // Going back to the source drops the old filtered copy. The next ApplyColorFilter makes a
    // fresh one, or with the filter off the plain source is shown.
    m_displayed = m_source;
    MarkDirty();
    return 1;
}

// Code 13 is stored as 77, while 14 or a negative code turns the filter off. The displayed image
// is untouched, because this filter works on the target during the draw.
std::uint32_t CSurfaceLayer::SetBltFilter(std::int32_t code) {
    m_bltFilter = (code >= 1 && code <= kBltFilterCount) ? static_cast<std::uint16_t>(kBltFilterBase + code) : 0;
    MarkDirty();
    return 1;
}

std::uint32_t CSurfaceLayer::SetColorKey(std::uint32_t colour) {
    CImage* source = m_source.Get();
    if (source->HasAlpha())
        return 1;
    source->SetColorKey(colour);
    MarkDirty();
    // A filtered copy carries a key of its own; without this it would go on being drawn with the
    // old one.
    if (CImage* shown = m_displayed.GetPointer(); shown != nullptr && shown != source)
        shown->SetColorKey(colour);
    return 1;
}

std::uint32_t CSurfaceLayer::SetColorKeyFromPixel(std::uint32_t x, std::uint32_t y) {
    CImage* source = m_source.Get();
    if (source->HasAlpha())
        return 1;
    source->SetColorKeyFromPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    MarkDirty();
    // The key is read back from the source and not picked from the copy, whose pixel at that place
    // has been changed by the filter.
    if (CImage* shown = m_displayed.GetPointer(); shown != nullptr && shown != source)
        shown->SetColorKey(source->GetColorKey());
    return 1;
}

namespace {

// A scaled blit samples the source by where its clip cuts it, so a redraw
// under a clip would show other source pixels than a whole one. The visible
// part is scaled into a picture of its own, cut only by the target's edges
// as a whole redraw cuts it, and drawn from there at its own size. False
// when nothing of the layer lies on the target.
bool ScaleVisiblePart(CImage& target, CImage& picture, std::int32_t x, std::int32_t y, const SIZE& size,
                      const RECT& source, interface_ptr<CImage>& part, POINT& at) {
    std::uint32_t width = 0, height = 0;
    target.GetSize(&width, &height);
    // The size is widened before it is negated, since the smallest 32-bit value has no positive
    // counterpart. The absolute values serve only to find the visible box; BltCopy still gets the
    // signed size.
    const std::int64_t w = size.cx < 0 ? -std::int64_t{size.cx} : size.cx;
    const std::int64_t h = size.cy < 0 ? -std::int64_t{size.cy} : size.cy;
    // The layer's box is cut to the target. With x = -20, a width of 100 and a target 64 wide,
    // left is 0 and right is min(80, 64) = 64, so the part is 64 wide.
    const std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    const std::int64_t right = std::min<std::int64_t>(x + w, width), bottom = std::min<std::int64_t>(y + h, height);
    if (left >= right || top >= bottom)
        return false;
    auto* image = new CMemoryImage();
    // The holder takes the image before its pixels are created, so a failed creation does not leak
    // it.
    part.Attach(image);
    if (image->CreateWithFormat(static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top),
                                picture.GetFormat()) == 0)
        return false;
    image->SetColorKey(picture.GetColorKey());
    // The whole scaled picture is placed relative to the part: in the example above at -20, so its
    // first 20 columns fall outside.
    BltCopy(image, &picture, static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top), &size, &source,
            0);
    at = POINT{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
    return true;
}

} // namespace

// Four ways to draw: unturned and scaled through a picture of its visible part, unturned at full
// opacity, unturned with partial opacity, and turned. The blt filter is tried only in the unturned
// cases at an alpha of 255 or more, on a target without alpha.
std::uint32_t CSurfaceLayer::DrawImage(CImage& target, CImage* image) {
    CImage* picture = image != nullptr ? image : m_displayed.Get();
    // A script's rectangle may span more than 32 bits.
    const RECT& source = m_sourceRectField;
    // Compared in 64 bits, because the difference of two 32-bit edges may not fit in 32.
    const bool scaled =
        m_size.cx != std::int64_t{source.right} - source.left || m_size.cy != std::int64_t{source.bottom} - source.top;
    if (m_angle == 0 && scaled && picture != nullptr) {
        interface_ptr<CImage> part;
        POINT at{};
        if (!ScaleVisiblePart(target, *picture, m_x, m_y, m_size, m_sourceRectField, part, at))
            return 1;
        if (m_alpha >= 255) {
            // A nonzero result means the filter has drawn the part; with 0 the plain transparent
            // draw below takes over. The part already has its final size, so no size or source
            // rectangle is passed.
            if (!target.HasAlpha() && m_bltFilter > kBltFilterBase && m_bltFilter <= kBltFilterBase + kBltFilterCount &&
                BltPixelOp(&target, m_bltFilter - kBltFilterBase, part.Get(), at.x, at.y, nullptr, nullptr, 0) != 0)
                return 1;
            BltTransparent(&target, part.Get(), at.x, at.y, nullptr, nullptr, 0);
        } else {
            BltTransparentOpacity(&target, part.Get(), at.x, at.y, static_cast<std::int32_t>(m_alpha), nullptr, nullptr,
                                  0);
        }
        return 1;
    }
    if (m_angle == 0 && m_alpha >= 255) {
        if (!target.HasAlpha() && ApplyBltFilter(target, picture) != 0)
            return 1;
        BltTransparent(&target, picture, m_x, m_y, &m_size, &m_sourceRectField, 0);
        return 1;
    }
    if (m_angle == 0) {
        BltTransparentOpacity(&target, picture, m_x, m_y, static_cast<std::int32_t>(m_alpha), &m_size,
                              &m_sourceRectField, 0);
        return 1;
    }
    const RECT* clip = target.GetDesc().m_activeClip;
    if (clip == nullptr)
        return static_cast<std::uint32_t>(BlitRotated(target, *picture));
    // Nothing is visible under an empty clip, and the window needs a positive size.
    if (clip->left >= clip->right || clip->top >= clip->bottom)
        return 1;
    CClipWindowImage window(target, *clip);
    const std::int32_t x = m_x, y = m_y;
    // Inside the window the clip's corner is the origin, so x = 120 with a clip left of 100
    // becomes 20. The members are changed for the length of the call and then put back. Unsigned
    // arithmetic lets extreme values wrap without signed overflow.
    m_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(clip->left));
    m_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(clip->top));
    const std::int32_t result = BlitRotated(window, *picture);
    m_x = x;
    m_y = y;
    return static_cast<std::uint32_t>(result);
}

// DrawImage reads the result as whether the picture has been drawn: 0 sends it on to the normal
// blit. A stored code of 70 runs operation 6.
std::uint32_t CSurfaceLayer::ApplyBltFilter(CImage& target, CImage* image) {
    if (m_bltFilter == 0)
        return 0;
    CImage* picture = image != nullptr ? image : m_displayed.Get();
    if (m_bltFilter <= kBltFilterBase || m_bltFilter > kBltFilterBase + kBltFilterCount)
        return 0;
    return static_cast<std::uint32_t>(
        BltPixelOp(&target, m_bltFilter - kBltFilterBase, picture, m_x, m_y, &m_size, &m_sourceRectField, 0));
}

std::uint32_t CSurfaceLayer::ApplyColorFilter(std::uint32_t force) {
    CImage* source = m_source.Get();
    std::uint32_t width = 0, height = 0;
    source->GetSize(&width, &height);
    const RECT whole{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    // The flag is taken and cleared even with no filter set, so an old change cannot force a
    // rebuild later.
    const bool sourceChanged = m_sourceChanged;
    m_sourceChanged = false;
    if (m_colorFilter == 0)
        return 0;
    // No copy exists yet. It gets the source's size and alpha, and without alpha the source's
    // colour key too, so the same pixels stay transparent.
    if (m_displayed.GetPointer() == source) {
        interface_ptr<CImage> copy;
        // Without a copy the layer keeps showing the unfiltered source.
        if (m_service.Deref()->CreateImage(copy, width, height, source->HasAlpha() ? 1 : 0) == 0 || copy.IsEmpty())
            return 0;
        if (!copy->HasAlpha())
            copy->SetColorKey(source->GetColorKey());
        m_displayed = copy;
    } else if (force == 0 && !sourceChanged) {
        return 0;
    }
    const std::int32_t op = ColorFilterPixelOp(static_cast<std::uint32_t>(m_colorFilter - kColorFilterBase));
    if (m_colorFilter <= kColorFilterBase || op == 0)
        return 0;
    CImage* shown = m_displayed.Get();
    // The operation works in place, so the copy is first refilled from the source. Otherwise a
    // rebuild would filter pixels already filtered; a second Invert, for instance, would undo the
    // first.
    BltCopy(shown, source, 0, 0, nullptr, nullptr, 0);
    return ApplyPixelOp(shown, op, m_colorFilterValue, &whole);
}

std::uint32_t CSurfaceLayer::GetImages(interface_ptr<CImage>* displayed, interface_ptr<CImage>* mask,
                                       interface_ptr<CImage>* source) {
    // A caller may pass the layer's own member as the holder; it is then left as it is.
    if (displayed != nullptr && displayed != &m_displayed)
        *displayed = m_displayed;
    if (mask != nullptr && mask != &m_mask)
        *mask = m_mask;
    if (source != nullptr && source != &m_source)
        *source = m_source;
    return 1;
}

// Without a colour filter the displayed image is the source itself, so the dirty mark is enough to
// show the new pixels.
std::uint32_t CSurfaceLayer::MarkChanged() {
    // The filtered copy is made again from the source, into the copy it has.
    if (m_colorFilter != 0)
        m_sourceChanged = true;
    MarkDirty();
    return 1;
}

// Each call overwrites the remembered state. For a hook that is bound, then released, three
// updates give true, true, false; a second call within the same update would use up the one true
// that follows a release.
bool CSurfaceLayer::HookBoundOrJustReleased() {
    const bool bound = m_drawHook.IsBound();
    const bool released = m_hookWasBound && !bound;
    m_hookWasBound = bound;
    return bound || released;
}

// Displayed and source become the same image, so an earlier filtered copy is let go and an active
// colour filter makes a new one at the next draw. The size and source rectangle keep their values,
// even for an image of other dimensions.
std::uint32_t CSurfaceLayer::SetImage(const interface_ptr<CImage>& image) {
    const bool drawable = m_drawingTarget != nullptr;
    if (image.GetPointer() != m_displayed.GetPointer())
        m_displayed = image;
    m_source = m_displayed;
    // The drawing target is borrowed from the source: it must not outlive it.
    if (drawable)
        m_drawingTarget = m_source.GetPointer();
    MarkDirty();
    return 1;
}
