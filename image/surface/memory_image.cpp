/*
 * Keeps a picture's pixels in one malloc block, owned by m_pixels and only pointed at by the
 * descriptor. CreateWithFormat drops the old block, then allocates and describes a new one;
 * Destroy waits out a pending decode before freeing. CLockableMemoryImage also holds m_section
 * from a successful Lock until Unlock.
 */
#include "image/surface/memory_image.h"

#include <cstdlib>

#include "image/surface/dib.h"

// Can be called again without harm, as free accepts null. Width and height keep their old values.
void FreePixelBlock(std::uint8_t*& pixels, CImageDesc& desc) {
    std::free(pixels);
    pixels = nullptr;
    desc.m_bits = nullptr;
    desc.m_pitch = 0;
    desc.m_format = PixelFormat::None;
}

CMemoryImage::CMemoryImage() {
    SetPreferredFormats(PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8);
}

CMemoryImage::~CMemoryImage() {
    // Comes before the free, so that no worker writes into a released block.
    DropPendingPixels();
    std::free(m_pixels);
}

std::int32_t CMemoryImage::Release() {
    const std::int32_t left = CFileImage::Release();
    if (left != 0)
        return left;
    // The object must therefore have been made with new.
    delete this;
    return 0;
}

HRESULT CMemoryImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::MemoryImage)
        return CFileImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CMemoryImage::Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha) {
    Destroy();
    return CreateWithFormat(width, height, GetPreferredFormat(alpha));
}

std::int32_t CMemoryImage::CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    // The old picture is gone even when the new size or format is then refused.
    Destroy();
    const std::uint32_t bits = PixelFormatBitCount(format);
    if (bits < 1 || width > kMaxImageDimension || height > kMaxImageDimension)
        return 0;
    const std::uint64_t pitch = DibStride(width, bits);
    const std::uint64_t bytes = pitch * height;
    if (bytes > kMaxImageBytes)
        return 0;
    // An image without rows still gets a block, so that it can be locked.
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes)));
    if (block == nullptr)
        return 0;
    m_pixels = block;
    // Set before SetBits, which ignores its arguments while the format is 0, and before
    // ResetColorKey, which asks the format for alpha.
    m_desc.m_format = format;
    m_desc.SetSize(width, height);
    m_desc.SetBits(block, static_cast<std::int64_t>(pitch));
    ResetColorKey();
    return 1;
}

std::int32_t CMemoryImage::IsImplemented() {
    return 1;
}

std::int32_t CMemoryImage::Destroy() {
    ForgetPendingPixels();
    FreePixelBlock(m_pixels, m_desc);
    return 1;
}

bool CMemoryImage::Lock() {
    AwaitPixels();
    return m_pixels != nullptr;
}

std::int32_t CMemoryImage::Unlock() {
    return 1;
}

HRESULT CLockableMemoryImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::LockableMemoryImage)
        return CMemoryImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

bool CLockableMemoryImage::Lock() {
    // Waiting before entering m_section keeps it free for others while a decode runs.
    AwaitPixels();
    m_section.Lock();
    if (!HasPixels()) {
        // A failed Lock leaves the section released, so its caller must not call Unlock.
        m_section.Unlock();
        return false;
    }
    return true;
}

std::int32_t CLockableMemoryImage::Unlock() {
    m_section.Unlock();
    return 1;
}
