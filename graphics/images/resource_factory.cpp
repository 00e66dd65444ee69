/*
 * Makes and keeps the device images, holds a list of registered device resources, and passes
 * lost-device and reset notices on to both. An image is built and filled first and joins the kept
 * list only when that worked, so a failed one is simply deleted. The texture formats come from
 * what the adapter reports, at construction and again at each reset, and CreateImage picks between
 * them through GetTextureFormat. The image list owns its entries, while the resource list only
 * points at objects owned elsewhere.
 */
#include "graphics/images/resource_factory.h"

#include <algorithm>

#include "graphics/device/direct3d_device.h"
#include "graphics/images/offscreen_image.h"
#include "image/file/image_file.h"

CResourceFactory::CResourceFactory(CDirect3DDevice* device) : m_device(device), m_d3dDevice(device->GetD3DDevice()) {
    ChooseTextureFormats();
}

CResourceFactory::~CResourceFactory() {
    m_resources.clear();
    // The images move to a local list first, so m_images is already empty while they are deleted:
    // IsKeptImage answers false for each, and no ReleaseImage can erase an entry under the loop.
    std::list<COffscreenImage*> images;
    images.swap(m_images);
    for (COffscreenImage* image : images)
        delete image;
}

HRESULT CResourceFactory::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::ResourceFactory)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

void CResourceFactory::ChooseTextureFormats() {
    IDirect3D9* d3d = m_device->GetDirect3D9();
    // Without a Direct3D object to ask, the formats chosen before stay, at first the header's
    // 32-bit defaults.
    if (d3d == nullptr)
        return;
    const UINT adapter = m_device->GetAdapterIndex();
    const D3DFORMAT display = m_device->GetPresentParameters().BackBufferFormat;
    auto usable = [&](D3DRESOURCETYPE type, D3DFORMAT format) {
        return SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, 0, type, format));
    };
    // The order of the tests is the order of preference: a 32-bit pair, then 24-bit opaque images
    // if the back buffer is 24-bit too.
    const bool alphaTexture = usable(D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8);
    if (alphaTexture && usable(D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8)) {
        m_opaqueFormat = D3DFMT_X8R8G8B8;
        m_alphaFormat = D3DFMT_A8R8G8B8;
    } else if (alphaTexture && display == D3DFMT_R8G8B8 && usable(D3DRTYPE_SURFACE, D3DFMT_R8G8B8)) {
        m_opaqueFormat = D3DFMT_R8G8B8;
        m_alphaFormat = D3DFMT_A8R8G8B8;
    } else if (usable(D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4) && !usable(D3DRTYPE_SURFACE, D3DFMT_R5G6B5)) {
        // Both kinds get the back buffer's format here, so GetTextureFormat gives the same answer
        // with and without alpha.
        m_opaqueFormat = display;
        m_alphaFormat = display;
    } else {
        m_opaqueFormat = D3DFMT_R5G6B5;
        m_alphaFormat = D3DFMT_A4R4G4B4;
    }
}

bool CResourceFactory::AddDeviceResource(IDeviceResource* resource) {
    // Registered, the factory would call its own OnLostDevice from within OnLostDevice, without
    // end.
    if (resource == nullptr || resource == static_cast<IDeviceResource*>(this) ||
        resource == m_device->GetDrawContextResource())
        return false;
    m_resources.push_back(resource);
    return true;
}

std::int32_t CResourceFactory::RemoveDeviceResource(IDeviceResource* resource) {
    // Takes out the first match only, so a resource added twice is still notified once after one
    // removal.
    auto it = std::find(m_resources.begin(), m_resources.end(), resource);
    if (it != m_resources.end())
        m_resources.erase(it);
    return 0;
}

COffscreenImage* CResourceFactory::LoadImageWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks) {
    auto* image = new COffscreenImage(this, m_d3dDevice);
    const bool loaded = callbacks != nullptr
                            ? image->LoadFromFileWithCallbacks(path, callbacks, m_device->GetImageFile())
                            : image->LoadFromFile(path, m_device->GetImageFile());
    if (!loaded) {
        delete image;
        return nullptr;
    }
    m_images.push_back(image);
    return image;
}

COffscreenImage* CResourceFactory::LoadImage(const char16_t* path) {
    return LoadImageWithCallbacks(path, nullptr);
}

COffscreenImage* CResourceFactory::CreateImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                               bool systemMemory) {
    return CreateImageWithFormat(width, height, GetTextureFormat(alpha), systemMemory);
}

COffscreenImage* CResourceFactory::CreateImageWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                         bool systemMemory) {
    auto* image = new COffscreenImage(this, m_d3dDevice);
    if (!image->CreateWithD3DFormat(width, height, format, systemMemory)) {
        delete image;
        return nullptr;
    }
    m_images.push_back(image);
    return image;
}

bool CResourceFactory::ReleaseImage(COffscreenImage* image) {
    // The pointer is only compared until it is found, so an image already deleted is answered
    // without being read.
    auto it = std::find(m_images.begin(), m_images.end(), image);
    if (it == m_images.end())
        return false;
    m_images.erase(it);
    delete image;
    return true;
}

bool CResourceFactory::IsKeptImage(const COffscreenImage* image) const {
    return std::find(m_images.begin(), m_images.end(), image) != m_images.end();
}

D3DFORMAT CResourceFactory::GetTextureFormat(std::uint32_t alpha) const {
    return alpha != 0 ? m_alphaFormat : m_opaqueFormat;
}

bool CResourceFactory::OnLostDevice() {
    // Each call stands left of the &&, so one failure does not keep the later objects from being
    // notified.
    bool all = true;
    for (COffscreenImage* image : m_images)
        all = image->OnLostDevice() && all;
    for (IDeviceResource* resource : m_resources)
        all = resource->OnLostDevice() && all;
    return all;
}

bool CResourceFactory::OnResetDevice() {
    // The back buffer format may have changed with the reset, so the formats are chosen before
    // anything is rebuilt.
    ChooseTextureFormats();
    bool all = true;
    for (COffscreenImage* image : m_images)
        all = image->OnResetDevice() && all;
    for (IDeviceResource* resource : m_resources)
        all = resource->OnResetDevice() && all;
    return all;
}
