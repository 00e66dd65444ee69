#pragma once
// CImage: the CPU-side picture of the engine, its descriptor, the scoped lock
// and the image library's shared tables.
//
// Contract for every image kind: pixels are reached only through the
// descriptor between Lock and Unlock; pixel (c, r) is at bits + r * pitch +
// c * PixelFormatBytesPerPixel(format). Operations answer 1 (or true) for
// success and 0 for failure or nothing drawn; none throws.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/memory/ref_object.h"
#include "core/random/mersenne_twister.h"
#include "image/surface/pixel_format.h"
#include "platform/types.h"

namespace InterfaceId {
inline constexpr std::uint32_t Image = 0x4010000;
inline constexpr std::uint32_t FileImage = 0x4010001;
inline constexpr std::uint32_t MemoryImage = 0x4010004;
inline constexpr std::uint32_t LockableMemoryImage = 0x4010005;
} // namespace InterfaceId

// Largest width or height of an image and largest pixel block.
inline constexpr std::uint32_t kMaxImageDimension = 32767;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 30;

class CImageDesc {
public:
    CImageDesc();
    // Copies keep their own clip storage: the active clip points into the copy.
    CImageDesc(const CImageDesc& other);
    CImageDesc& operator=(const CImageDesc& other);

    // Stored only while the format is not 0.
    void SetBits(std::uint8_t* bits, std::int64_t pitch);
    void GetBits(std::uint8_t** bits, std::int64_t* pitch) const;
    void SetSize(std::uint32_t width, std::uint32_t height);
    void GetSize(std::uint32_t* width, std::uint32_t* height) const;
    // Null clears the clip; otherwise the clip is cut to the image, or all
    // zero (nothing drawn through it) when it lies outside.
    void SetClipRect(const RECT* rect);

    std::uint32_t m_format;
    std::uint8_t* m_bits;
    std::int64_t m_pitch;
    RECT m_clipRect;
    RECT* m_activeClip;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_colorKey;
};

// Pixels a worker is still filling for an image (a file image's deferred
// decode).
class CPendingPixels;

class CImage : public CRefObject {
public:
    CImage() = default;
    ~CImage() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The final release: frees the pixels, never the object. The base has no
    // pixels and answers 0.
    std::int32_t Destroy() override;

    virtual std::int32_t Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha);
    virtual std::int32_t CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t format);
    virtual std::int32_t IsImplemented();
    virtual std::int32_t SetColorKey(std::uint32_t argb);
    virtual std::int32_t SetColorKeyFromPixel(std::int32_t x, std::int32_t y);
    virtual void ResetColorKey();
    virtual std::uint32_t GetColorKey();
    virtual std::int32_t GetSize(std::uint32_t* width, std::uint32_t* height);
    virtual std::uint32_t GetFormat();
    virtual bool HasAlpha();
    // Null rect: the whole image within its clip.
    virtual std::uint32_t FillRect(std::uint32_t argb, const RECT* rect);
    // Converts the source rectangle (null: all of it) to (x, y) of this image.
    // 0 for a copy onto itself and for a format pair that cannot be converted.
    virtual std::int32_t CopyFrom(CImage* source, std::int32_t x, std::int32_t y, const RECT* sourceRect);
    virtual std::int32_t AlignRectClipped(POINT* point, SIZE* size, RECT* sourceRect, const RECT* clip,
                                          std::uint32_t anchor);
    virtual std::int32_t AlignRect(POINT* position, RECT* sourceRect, const RECT* target, std::uint32_t anchor);
    virtual std::int32_t AlignRectAt(POINT* point, RECT* sourceRect, const SIZE* size, std::uint32_t anchor);
    virtual std::int32_t SetClipRect(const RECT* rect);
    virtual bool Lock() = 0;
    virtual std::int32_t Unlock() = 0;
    // Fails, leaving both outputs alone, outside the image or with both null.
    virtual std::int32_t GetPixel(std::int32_t x, std::int32_t y, std::uint32_t* argb, std::uint32_t* raw);

    // ARGB from GetPixel, 0 when it fails.
    std::uint32_t GetPixelColor(std::int32_t x, std::int32_t y);

    // Every way to the pixels passes here or through Lock, so neither hands
    // out bits a worker is still writing.
    CImageDesc& GetDesc() {
        AwaitPixels();
        return m_desc;
    }
    const CImageDesc& GetDesc() const {
        AwaitPixels();
        return m_desc;
    }

    // Returns once no decode is filling the pixels; at once when none was.
    void AwaitPixels() const {
        if (m_pixelsPending.load(std::memory_order_acquire))
            FinishPendingPixels();
    }

    // True once a put-off decode of these pixels has failed; never waits.
    bool PixelsFailed() const;

protected:
    // For the destructors: the pixels are never read, so a decode not yet
    // begun is not run.
    void DropPendingPixels();
    // For the pixels' own end or re-making: the wait, and what a put-off
    // decode told of the old pixels is forgotten.
    void ForgetPendingPixels() {
        AwaitPixels();
        m_pendingPixels.reset();
    }

    CImageDesc m_desc;
    // Set by the thread that loads, before the image is shared; the flag is
    // dropped by whichever thread first waits the decode out.
    std::shared_ptr<CPendingPixels> m_pendingPixels;
    mutable std::atomic<bool> m_pixelsPending{false};

private:
    void FinishPendingPixels() const;
};

// Locks an image for a scope; bits and pitch are read after the lock.
class CImageLock {
public:
    explicit CImageLock(CImage* image);
    CImageLock(const CImageLock&) = delete;
    CImageLock& operator=(const CImageLock&) = delete;
    ~CImageLock();

    bool IsLocked() const { return m_locked; }
    std::uint8_t* GetBits() const { return m_bits; }
    std::int64_t GetPitch() const { return m_pitch; }

private:
    CImage* m_image;
    std::uint8_t* m_bits;
    std::int64_t m_pitch;
    bool m_locked;
};

// The colour key in the image's own pixel layout (0 for formats without one).
std::uint32_t NativeColorKey(CImage* image);

// Fills the tables, reads the processor features, seeds ImageRandom and
// selects the row copies; later calls do nothing. The sine table is the
// core's (SineTableEntry, core/math/fixed_trig.h).
void InitImageLibrary();

// 384 zeros, 0..255, 384 times 255: ClampTable[v + 384] clamps v to a byte.
extern std::uint8_t ClampTable[1024];
// Entry n holds floor(16320 / n) four times (entry 0 is zero).
extern std::uint16_t ReciprocalTable[256][4];
extern std::uint32_t ImageCpuFeatures;
extern CMersenneTwister ImageRandom;
inline bool CpuHasSse2() {
    return (ImageCpuFeatures & 0x20u) != 0;
}
