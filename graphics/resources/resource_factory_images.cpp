// CResourceFactory: the device-image makers. A made image joins the images
// list only once its surface exists, so a failure leaves the list as it was.

#include <memory>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"

COffscreenImage* CResourceFactory::LoadImageWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks) {
    auto image = std::make_unique<COffscreenImage>(this, m_d3dDevice);
    IImageFile* decoder = m_device.GetImageDecoder();
    const bool loaded = callbacks != nullptr ? image->LoadFromFileWithCallbacks(path, callbacks, decoder)
                                             : image->LoadFromFile(path, decoder);
    if (!loaded)
        return nullptr;
    return static_cast<COffscreenImage*>(KeepImage(std::move(image)));
}

COffscreenImage* CResourceFactory::LoadImage(const char16_t* path) {
    // A picture loaded by name is decoded beside the frame: the first use of
    // its pixels waits for it.
    auto image = std::make_unique<COffscreenImage>(this, m_d3dDevice);
    image->SetDeferredDecode(true);
    if (!image->LoadFromFile(path, m_device.GetImageDecoder()))
        return nullptr;
    return static_cast<COffscreenImage*>(KeepImage(std::move(image)));
}

COffscreenImage* CResourceFactory::CreateImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                               bool systemMemory) {
    return CreateImageWithFormat(width, height, GetTextureFormat(alpha), systemMemory);
}

COffscreenImage* CResourceFactory::CreateImageWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                         bool systemMemory) {
    auto image = std::make_unique<COffscreenImage>(this, m_d3dDevice);
    if (!image->CreateWithD3DFormat(width, height, format, systemMemory))
        return nullptr;
    return static_cast<COffscreenImage*>(KeepImage(std::move(image)));
}
