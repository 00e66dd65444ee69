/*
 * Applies a pixel operation to an image in place. ApplyPixelOp builds a BltParams record from the
 * image, the rectangle and the value; DispatchPixelOp locks the image, refreshes the record,
 * chooses a worker by operation and format, and unlocks. Plain fills are done here by packing the
 * colour once and repeating its bytes along each row, while other work goes to RunPixelOpWorker. A
 * result of 0 means the request was refused or not served.
 */
#include "image/surface/pixel_op.h"

#include <cstring>

#include "image/effects/pixel_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Writes bytes of a repeating 16-byte pattern: 16-byte stores, the rest from
// a scratch copy of the pattern.
void FillBytes(std::uint8_t* d, std::uint64_t bytes, const std::uint8_t (&pattern)[16]) {
    std::uint64_t i = 0;
#if defined(__SSE2__)
    // Bytes up to the next 16-byte boundary, then aligned stores of the
    // pattern turned to the phase it has there (its period divides 16).
    std::uint64_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    // A short row may end before the boundary; the head then covers all of it and the loops below
    // do nothing.
    if (head > bytes)
        head = bytes;
    std::memcpy(d, pattern, static_cast<std::size_t>(head));
    alignas(16) std::uint8_t turned[16];
    // If d lies 6 bytes past a boundary, head is 10 and turned starts with pattern[10], so a pixel
    // cut by the boundary continues with its right byte.
    for (int k = 0; k < 16; ++k)
        turned[k] = pattern[(k + head) & 15];
    i = head;
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(turned));
    for (; i + 64 <= bytes; i += 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 16), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 32), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 48), v);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), v);
    // Whole 16-byte steps leave the phase unchanged, so the tail starts at turned[0] again.
    if (i < bytes)
        std::memcpy(d + i, turned, static_cast<std::size_t>(bytes - i));
#else
    for (; i + 16 <= bytes; i += 16)
        std::memcpy(d + i, pattern, 16);
    if (i < bytes)
        std::memcpy(d + i, pattern, static_cast<std::size_t>(bytes - i));
#endif
}

// Fills the target that PrepareTarget works out from the record, row by row. The format must have
// a nonzero byte size, because the pattern loop divides by it; the case list in DispatchPixelOp
// sees to that.
std::uint32_t FillWorker(std::uint32_t format, BltParams& params) {
    const std::uint32_t bpp = PixelFormatBytesPerPixel(format);
    std::uint8_t* bits = nullptr;
    std::int64_t pitch = 0;
    std::int32_t width = 0, height = 0;
    if (!PrepareTarget(&bits, &pitch, nullptr, &width, &height, bpp, params))
        return 0;
    const std::uint32_t value = PackFillColor(format, params.m_word0);
    // Three bytes do not divide 16, so a 16-byte pattern would not repeat cleanly; these pixels
    // are written one by one.
    if (format == PixelFormat::B8G8R8) {
        const std::uint8_t b = static_cast<std::uint8_t>(value), g = static_cast<std::uint8_t>(value >> 8),
                           r = static_cast<std::uint8_t>(value >> 16);
        for (std::int32_t y = 0; y < height; ++y, bits += pitch) {
            std::uint8_t* p = bits;
            for (std::int32_t x = 0; x < width; ++x, p += 3) {
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
        return 1;
    }
    std::uint8_t pattern[16];
    // Repeats the packed value low byte first: the 565 value 0xF81F gives 1F F8 1F F8 and so on.
    for (int i = 0; i < 16; ++i)
        pattern[i] = static_cast<std::uint8_t>(value >> (8 * (i % bpp)));
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * bpp;
    for (std::int32_t y = 0; y < height; ++y, bits += pitch)
        FillBytes(bits, rowBytes, pattern);
    return 1;
}

} // namespace

// Packs an ARGB colour into the low bits of the result. 0x80FF8040 becomes 0x8F84 in A4R4G4B4 and
// 0xFC08 in R5G6B5, which drops the alpha. The X formats get their unused bits set to ones.
std::uint32_t PackFillColor(std::uint32_t format, std::uint32_t argb) {
    const std::uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (format) {
    case PixelFormat::A8:
        return a;
    case PixelFormat::R5G6B5:
        return (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
    case PixelFormat::X4R4G4B4:
        return 0xF000u | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4;
    case PixelFormat::A4R4G4B4:
        return (a & 0xF0) << 8 | (r & 0xF0) << 4 | (g & 0xF0) | b >> 4;
    case PixelFormat::B8G8R8:
        return argb & 0xFFFFFFu;
    case PixelFormat::X8R8G8B8:
        return 0xFF000000u | (argb & 0xFFFFFFu);
    default:
        return argb;
    }
}

std::uint32_t DispatchPixelOp(CImage* image, std::uint32_t op, BltParams* record) {
    if (image == nullptr || record == nullptr || op > PixelOp::Last)
        return 0;
    PixelOpKeys keys{NativeColorKey(image), record->m_word1, 0};
    if (op == PixelOp::AlphaLevels)
        keys.m_alphaScale = AlphaLevelsScale(record->m_word0);
    // A failed Lock leaves without Unlock. Past this point every path must reach the Unlock below,
    // so workers report through result and do not return early.
    if (!image->Lock())
        return 0;
    // The record was filled before the lock was taken, so its descriptor is renewed from the image
    // now that it is held.
    record->UpdateDescs(&image->GetDesc(), nullptr);
    const std::uint32_t format = image->GetFormat();
    std::uint32_t result = 0;
    switch (op) {
    case PixelOp::Fill:
        switch (format) {
        case PixelFormat::A8:
        case PixelFormat::R5G6B5:
        case PixelFormat::X4R4G4B4:
        case PixelFormat::A4R4G4B4:
        case PixelFormat::B8G8R8:
        case PixelFormat::X8R8G8B8:
        case PixelFormat::A8R8G8B8:
            result = FillWorker(format, *record);
            break;
        // Formats outside the list, such as A8L8 and R8G8B8, leave result at 0.
        default:
            break;
        }
        break;
    case PixelOp::FillKeyed:
        // Without a colour key (or with alpha) it is the plain fill.
        if (format == PixelFormat::A8 || format == PixelFormat::A8R8G8B8)
            result = FillWorker(format, *record);
        else
            result = RunPixelOpWorker(op, format, keys, *record);
        break;
    default:
        result = RunPixelOpWorker(op, format, keys, *record);
        break;
    }
    image->Unlock();
    return result;
}

std::uint32_t ApplyPixelOp(CImage* image, std::int32_t op, std::uint32_t value, const RECT* rect) {
    // The test is made on the signed value, before the cast. Operation 0 is refused here, whereas
    // DispatchPixelOp checks only the upper bound.
    if (image == nullptr || op < 1 || op > static_cast<std::int32_t>(PixelOp::Last))
        return 0;
    BltParams params;
    params.SetSource(image->GetDesc(), rect);
    params.m_word0 = value;
    // DispatchPixelOp passes this word on in its keys, next to the key that NativeColorKey gives
    // for the image.
    params.m_word1 = image->GetColorKey();
    return DispatchPixelOp(image, static_cast<std::uint32_t>(op), &params);
}
