#include "image/surface/file_image.h"

#include <atomic>

namespace {
std::atomic<DesktopPixelFormatSource> desktopFormatSource{nullptr};
} // namespace

void SetDesktopPixelFormatSource(DesktopPixelFormatSource source) {
    desktopFormatSource.store(source);
}

HRESULT CFileImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::FileImage)
        return CImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CFileImage::SetPreferredFormats(std::uint32_t opaqueFormat, std::uint32_t alphaFormat) {
    m_opaqueFormat = opaqueFormat;
    m_alphaFormat = alphaFormat;
    return 1;
}

std::uint32_t CFileImage::GetPreferredFormat(std::uint32_t alpha) const {
    const std::uint32_t chosen = alpha != 0 ? m_alphaFormat : m_opaqueFormat;
    if (chosen != 0)
        return chosen;
    const DesktopPixelFormatSource source = desktopFormatSource.load();
    return PixelFormatWithAlpha(source ? source() : 0, alpha != 0);
}
