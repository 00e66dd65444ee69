/*
 * Provides the shared behaviour of CPU-side pictures: a descriptor with its own clip, colour keys,
 * fills, converting copies, anchored placement and single-pixel reads. Lock and Unlock come from
 * the derived kinds, and the base Create, Destroy and IsImplemented just answer 0. CopyFrom
 * settles its rectangles in a BltParams first, then locks both images, takes their bits afresh and
 * converts row by row, while FillRect leaves the drawing to DispatchPixelOp. InitImageLibrary
 * fills the shared tables, which are zero until it has run.
 */
#include "image/surface/image.h"

#include <ctime>

#include "core/math/fixed_trig.h"
#include "core/system/cpu.h"
#include "image/surface/blt_params.h"
#include "image/surface/pixel_convert.h"
#include "image/surface/pixel_op.h"

std::uint8_t ClampTable[1024];
alignas(16) std::uint16_t ReciprocalTable[256][4];
std::uint32_t ImageCpuFeatures = 0;
CMersenneTwister ImageRandom;

namespace {
bool imageLibraryReady = false;
} // namespace

// ---- CImageDesc ----

CImageDesc::CImageDesc()
    : m_format(0), m_bits(nullptr), m_pitch(0), m_clipRect{0, 0, 0, 0}, m_activeClip(nullptr), m_width(0), m_height(0),
      m_colorKey(0) {}

CImageDesc::CImageDesc(const CImageDesc& other) : CImageDesc() {
    *this = other;
}

CImageDesc& CImageDesc::operator=(const CImageDesc& other) {
    if (this == &other)
        return *this;
    m_format = other.m_format;
    m_bits = other.m_bits;
    m_pitch = other.m_pitch;
    // The rectangle is read through the active pointer, and the pointer is then aimed at this
    // object's own m_clipRect. Copying the pointer itself would leave it dangling once other is
    // gone.
    m_clipRect = other.m_activeClip ? *other.m_activeClip : other.m_clipRect;
    m_activeClip = other.m_activeClip ? &m_clipRect : nullptr;
    m_width = other.m_width;
    m_height = other.m_height;
    m_colorKey = other.m_colorKey;
    return *this;
}

// Order matters to callers: m_format has to be set first, or bits and pitch are silently dropped.
void CImageDesc::SetBits(std::uint8_t* bits, std::int64_t pitch) {
    if (m_format == 0)
        return;
    m_bits = bits;
    m_pitch = pitch;
}

void CImageDesc::GetBits(std::uint8_t** bits, std::int64_t* pitch) const {
    if (bits)
        *bits = m_bits;
    if (pitch)
        *pitch = m_pitch;
}

void CImageDesc::SetSize(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
}

void CImageDesc::GetSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
}

void CImageDesc::SetClipRect(const RECT* rect) {
    if (rect == nullptr) {
        m_activeClip = nullptr;
        return;
    }
    // 64-bit copies let the unsigned size be compared with signed edges without turning a negative
    // edge into a huge number. A 100 x 50 image cuts (-10, 20, 150, 80) to (0, 20, 100, 50). The
    // cut uses the size of this moment; a later SetSize does not redo it.
    const std::int64_t w = m_width, h = m_height;
    if (rect->right >= 0 && rect->left <= w && rect->bottom >= 0 && rect->top <= h)
        m_clipRect = RECT{rect->left > 0 ? rect->left : 0, rect->top > 0 ? rect->top : 0,
                          static_cast<std::int32_t>(rect->right < w ? rect->right : w),
                          static_cast<std::int32_t>(rect->bottom < h ? rect->bottom : h)};
    else
        m_clipRect = RECT{0, 0, 0, 0};
    m_activeClip = &m_clipRect;
}

// ---- CImage ----

HRESULT CImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::Image)
        return E_NOINTERFACE;
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CImage::Destroy() {
    return 0;
}

std::int32_t CImage::Create(std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int32_t CImage::CreateWithFormat(std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}

std::int32_t CImage::IsImplemented() {
    return 0;
}

std::int32_t CImage::SetColorKey(std::uint32_t argb) {
    if (HasAlpha())
        return 0;
    m_desc.m_colorKey = argb;
    return 1;
}

std::int32_t CImage::SetColorKeyFromPixel(std::int32_t x, std::int32_t y) {
    std::uint32_t colour = 0;
    if (HasAlpha() || !GetPixel(x, y, &colour, nullptr))
        return 0;
    m_desc.m_colorKey = colour;
    return 1;
}

// Formats without alpha fall back to opaque green, alpha formats to 0. The current format decides,
// so this belongs after the format is set.
void CImage::ResetColorKey() {
    m_desc.m_colorKey = HasAlpha() ? 0u : 0xFF00FF00u;
}

std::uint32_t CImage::GetColorKey() {
    return m_desc.m_colorKey;
}

std::int32_t CImage::GetSize(std::uint32_t* width, std::uint32_t* height) {
    // Reads m_desc directly rather than through GetDesc, so asking for the size does not wait for
    // a pending decode.
    m_desc.GetSize(width, height);
    return 1;
}

std::uint32_t CImage::GetFormat() {
    return m_desc.m_format;
}

bool CImage::HasAlpha() {
    return PixelFormatHasAlpha(GetFormat());
}

std::uint32_t CImage::FillRect(std::uint32_t argb, const RECT* rect) {
    BltParams params;
    params.SetSource(GetDesc(), rect);
    params.m_word0 = argb;
    return DispatchPixelOp(this, PixelOp::Fill, &params);
}

std::int32_t CImage::CopyFrom(CImage* source, std::int32_t x, std::int32_t y, const RECT* sourceRect) {
    // Rows of an image copied onto itself would overlap.
    if (source == nullptr || source == this)
        return 0;
    const POINT point{x, y};
    BltParams params;
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(GetDesc(), &point, nullptr, 0);
    // Runs before either lock, so a copy that Prepare turns down returns with nothing to undo.
    if (!params.Prepare(false))
        return 0;
    if (!source->Lock())
        return 0;
    if (!Lock()) {
        source->Unlock();
        return 0;
    }
    // Some kinds have pixels only while locked: take bits and pitch now.
    params.UpdateDescs(&source->GetDesc(), &m_desc);
    const CImageDesc& s = params.m_source;
    const CImageDesc& d = params.m_dest;
    const RECT& sr = params.m_sourceRect;
    const RECT& dr = params.m_destRect;
    const std::uint32_t width = static_cast<std::uint32_t>(sr.right - sr.left);
    const std::int32_t rows = sr.bottom - sr.top;
    std::int32_t result = 1;
    if (s.m_bits == nullptr || d.m_bits == nullptr) {
        result = 0;
    } else {
        const std::uint8_t* from =
            s.m_bits + sr.top * s.m_pitch + static_cast<std::int64_t>(sr.left) * PixelFormatBytesPerPixel(s.m_format);
        std::uint8_t* to =
            d.m_bits + dr.top * d.m_pitch + static_cast<std::int64_t>(dr.left) * PixelFormatBytesPerPixel(d.m_format);
        for (std::int32_t row = 0; row < rows; ++row) {
            // The first row tells whether the pair is served; a refusal writes nothing.
            if (!ConvertImageRow(to, d.m_format, from, s.m_format, s.m_colorKey, width)) {
                result = 0;
                break;
            }
            from += s.m_pitch;
            to += d.m_pitch;
        }
    }
    Unlock();
    source->Unlock();
    return result;
}

std::int32_t CImage::AlignRect(POINT* position, RECT* sourceRect, const RECT* target, std::uint32_t anchor) {
    if (position == nullptr || sourceRect == nullptr || target == nullptr)
        return 0;
    // Handles one axis: where 1 centres, 2 takes the far end, other values the near end. A source
    // longer than the target is cut to the target's length and placed at its start: source 0..100
    // centred on target 10..50 becomes 30..70 at position 10. A shorter source stays whole and
    // only the position moves: 0..20 in the same target lands at 20.
    auto axis = [](std::int32_t& lo, std::int32_t& hi, std::int32_t targetLo, std::int32_t targetHi,
                   std::uint32_t where, std::int32_t& pos) {
        const std::uint64_t s = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo);
        const std::uint64_t t = static_cast<std::uint32_t>(static_cast<std::int64_t>(targetHi) - targetLo);
        // lo is overwritten before hi is worked out, and both are offsets from the old start.
        const std::int64_t oldLo = lo;
        if (s > t) {
            std::uint64_t from = 0, to = t;
            if (where == 1) {
                // s - t and s + t are both even or both odd, so the halving rounds them alike and
                // the cut is exactly t long: s = 5, t = 2 gives 1..3.
                from = (s - t) >> 1;
                to = (s + t) >> 1;
            } else if (where == 2) {
                from = s - t;
                to = s;
            }
            lo = static_cast<std::int32_t>(static_cast<std::uint32_t>(oldLo + static_cast<std::int64_t>(from)));
            hi = static_cast<std::int32_t>(static_cast<std::uint32_t>(oldLo + static_cast<std::int64_t>(to)));
            pos = targetLo;
        } else {
            const std::uint64_t offset = where == 1 ? (t - s) >> 1 : where == 2 ? t - s : 0;
            pos = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(static_cast<std::int64_t>(targetLo) + static_cast<std::int64_t>(offset)));
        }
    };
    axis(sourceRect->left, sourceRect->right, target->left, target->right, AnchorColumn(anchor), position->x);
    axis(sourceRect->top, sourceRect->bottom, target->top, target->bottom, AnchorRow(anchor), position->y);
    return 1;
}

std::int32_t CImage::AlignRectAt(POINT* point, RECT* sourceRect, const SIZE* size, std::uint32_t anchor) {
    if (point == nullptr || size == nullptr)
        return 0;
    // AlignRect overwrites point, so the target box is built from it first. The anchor is spent in
    // placing that box, and 0 is passed on. A null sourceRect is refused by AlignRect.
    RECT target;
    RectFromAnchor(target, *point, *size, anchor);
    return AlignRect(point, sourceRect, &target, 0);
}

std::int32_t CImage::AlignRectClipped(POINT* point, SIZE* size, RECT* sourceRect, const RECT* clip,
                                      std::uint32_t anchor) {
    if (!AlignRectAt(point, sourceRect, size, anchor))
        return 0;
    size->cx = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceRect->right) -
                                         static_cast<std::uint32_t>(sourceRect->left));
    size->cy = static_cast<std::int32_t>(static_cast<std::uint32_t>(sourceRect->bottom) -
                                         static_cast<std::uint32_t>(sourceRect->top));
    if (clip == nullptr)
        return 1;
    RECT placed{point->x, point->y, 0, 0};
    placed.right =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(point->x) + static_cast<std::uint32_t>(size->cx));
    placed.bottom =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(point->y) + static_cast<std::uint32_t>(size->cy));
    RECT cut;
    // Without overlap, size is zeroed but point and sourceRect keep their aligned values.
    if (!RectIntersect(cut, *clip, placed)) {
        *size = SIZE{0, 0};
        return 0;
    }
    if (cut.left != placed.left || cut.top != placed.top || cut.right != placed.right || cut.bottom != placed.bottom) {
        *point = POINT{cut.left, cut.top};
        *size = SIZE{cut.right - cut.left, cut.bottom - cut.top};
        // What the clip removes at the left and top is skipped in the source too, so the remaining
        // pixels stay where they were. A 20 x 10 picture at (-5, 0), clipped at x = 0, becomes 15
        // x 10 at (0, 0) with sourceRect.left moved on by 5.
        RectOffset(*sourceRect, cut.left - placed.left, cut.top - placed.top);
        sourceRect->right = sourceRect->left + size->cx;
        sourceRect->bottom = sourceRect->top + size->cy;
    }
    return 1;
}

std::int32_t CImage::SetClipRect(const RECT* rect) {
    m_desc.SetClipRect(rect);
    return 1;
}

std::int32_t CImage::GetPixel(std::int32_t x, std::int32_t y, std::uint32_t* argb, std::uint32_t* raw) {
    if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= m_desc.m_width ||
        static_cast<std::uint32_t>(y) >= m_desc.m_height || (argb == nullptr && raw == nullptr))
        return 0;
    if (!Lock())
        return 0;
    const std::uint32_t format = m_desc.m_format;
    const std::uint32_t bpp = PixelFormatBytesPerPixel(format);
    if (bpp == 0 || m_desc.m_bits == nullptr) {
        if (argb)
            *argb = 0;
        if (raw)
            *raw = 0;
        Unlock();
        return 0;
    }
    const std::uint8_t* p = m_desc.m_bits + y * m_desc.m_pitch + static_cast<std::int64_t>(x) * bpp;
    std::uint32_t v = 0;
    // The byte at the lowest address ends up in the lowest bits: 0x34 0x12 in memory gives 0x1234.
    for (std::uint32_t i = bpp; i-- > 0;)
        v = (v << 8) | p[i];
    std::uint32_t colour = 0;
    switch (format) {
    case PixelFormat::A8:
        colour = v << 24;
        break;
    case PixelFormat::A8L8:
        colour = (v >> 8) << 24;
        break;
    case PixelFormat::R5G6B5:
        // Each field moves to the top of its 8-bit channel and the low bits stay zero, so 0xFFFF
        // reads as 0xFFF8FCF8, not full white.
        colour = 0xFF000000u | ((v >> 11) & 0x1F) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3;
        break;
    case PixelFormat::X4R4G4B4:
        colour = 0xFF000000u | ((v >> 8) & 0xF) << 20 | ((v >> 4) & 0xF) << 12 | (v & 0xF) << 4;
        break;
    case PixelFormat::A4R4G4B4:
        colour = ((v >> 12) & 0xF) << 28 | ((v >> 8) & 0xF) << 20 | ((v >> 4) & 0xF) << 12 | (v & 0xF) << 4;
        break;
    case PixelFormat::B8G8R8:
        colour = 0xFF000000u | v;
        break;
    case PixelFormat::R8G8B8:
        // Red is at the lowest address here, so v holds red and blue the other way round and the
        // colour is built from the bytes instead.
        colour = 0xFF000000u | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        break;
    case PixelFormat::X8R8G8B8:
        colour = 0xFF000000u | (v & 0xFFFFFFu);
        break;
    default:
        colour = v;
        break;
    }
    if (argb)
        *argb = colour;
    if (raw)
        *raw = v;
    Unlock();
    return 1;
}

std::uint32_t CImage::GetPixelColor(std::int32_t x, std::int32_t y) {
    std::uint32_t colour = 0;
    return GetPixel(x, y, &colour, nullptr) ? colour : 0;
}

// ---- CImageLock ----

CImageLock::CImageLock(CImage* image) : m_image(image), m_bits(nullptr), m_pitch(0), m_locked(false) {
    // No reference is taken, so the image must outlive this object. With a null image or a failed
    // Lock the bits stay null and the destructor does not call Unlock.
    if (m_image && m_image->Lock()) {
        m_locked = true;
        m_image->GetDesc().GetBits(&m_bits, &m_pitch);
    }
}

CImageLock::~CImageLock() {
    if (m_locked)
        m_image->Unlock();
}

// ---- library ----

std::uint32_t NativeColorKey(CImage* image) {
    if (image == nullptr)
        return 0;
    // The key's alpha byte is ignored. The default key 0xFF00FF00 becomes 0x07E0 in R5G6B5 and
    // 0x00F0 in the 4-bit formats.
    const std::uint32_t key = image->GetColorKey();
    const std::uint32_t r = (key >> 16) & 0xFF, g = (key >> 8) & 0xFF, b = key & 0xFF;
    switch (image->GetFormat()) {
    case PixelFormat::R5G6B5:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case PixelFormat::X4R4G4B4:
    case PixelFormat::A4R4G4B4:
        return (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
    case PixelFormat::B8G8R8:
    case PixelFormat::R8G8B8:
    case PixelFormat::X8R8G8B8:
    case PixelFormat::A8R8G8B8:
        return key & 0xFFFFFFu;
    default:
        return 0;
    }
}

void InitImageLibrary() {
    // A plain flag with no lock guards this, so the first call has to finish before other threads
    // call in or read the tables.
    if (imageLibraryReady)
        return;
    BuildTrigTables();
    // Index 384 stands for 0: -5 reads entry 379 and gives 0, 300 reads entry 684 and gives 255.
    // Values from -384 to 639 stay inside the table.
    for (int i = 0; i < 1024; ++i)
        ClampTable[i] = static_cast<std::uint8_t>(i < 384 ? 0 : i < 640 ? i - 384 : 255);
    // Entry 0 is set apart to avoid a division by zero. Entry 1 is 16320, entry 3 is 5440 and
    // entry 255 is 64, so the results fit 16 bits.
    for (int n = 0; n < 256; ++n)
        for (int lane = 0; lane < 4; ++lane)
            ReciprocalTable[n][lane] = static_cast<std::uint16_t>(n == 0 ? 0 : 16320 / n);
    ImageCpuFeatures = GetCpuFeatures();
    ImageRandom.Seed64(static_cast<std::uint64_t>(std::time(nullptr)));
    SelectRowConverters();
    imageLibraryReady = true;
}
