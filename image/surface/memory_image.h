#pragma once
// Memory images: pixels in one heap block with the row pitch of a top-down
// DIB, and the same behind a lock of its own.
//
// Ownership: Release to zero frees the pixels and deletes the object. The
// first reference is either released or the object deleted, never both: an
// image on the stack, inside an object or in a smart_ptr is never released
// to zero.

#include <cstdint>

#include "core/threads/lock.h"
#include "image/surface/file_image.h"

// Frees a heap pixel block and clears the descriptor's bits, pitch and
// format; the recorded size stays.
void FreePixelBlock(std::uint8_t*& pixels, CImageDesc& desc);

class CMemoryImage : public CFileImage {
public:
    // Empty; prefers X8R8G8B8 for opaque and A8R8G8B8 for alpha images.
    CMemoryImage();
    ~CMemoryImage() override;

    std::int32_t Release() override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::int32_t Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha) override;
    // Refuses format 0, a side above kMaxImageDimension and a block above
    // kMaxImageBytes; the block is not cleared.
    std::int32_t CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t format) override;
    std::int32_t IsImplemented() override;
    // Frees the pixels; the recorded size stays. Always 1.
    std::int32_t Destroy() override;
    bool Lock() override;
    std::int32_t Unlock() override;

protected:
    bool HasPixels() const { return m_pixels != nullptr; }

private:
    std::uint8_t* m_pixels = nullptr;
};

// A second thread's Lock waits until the first has unlocked; Lock and Unlock
// pair up per thread (recursive).
class CLockableMemoryImage : public CMemoryImage {
public:
    CLockableMemoryImage() = default;
    ~CLockableMemoryImage() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // False (and the section left free) without pixels.
    bool Lock() override;
    std::int32_t Unlock() override;

private:
    CCriticalSection m_section;
};
