/*
 * Wraps a Direct3D offscreen plain surface as an image. The surface comes from a create call or is
 * passed in, and its memory pool decides the rest: a system-memory surface can be locked for pixel
 * access, while a default-pool one is filled by the device, dropped when the device is lost and
 * made again after the reset. A non-null m_desc.m_bits means the surface is locked, so it must be
 * unlocked before release.
 */
#include "graphics/images/offscreen_image.h"

#include "graphics/device/format_maps.h"
#include "graphics/resources/resource_factory.h"
#include "platform/time/time.h"

namespace {

constexpr std::uint32_t kLockRetryMilliseconds = 1000;

} // namespace

COffscreenImage::COffscreenImage(CResourceFactory* factory, IDirect3DDevice9* device)
    : m_factory(factory), m_device(device) {}

COffscreenImage::COffscreenImage(IDirect3DSurface9* surface, IDirect3DDevice9* device) : m_device(device) {
    if (surface == nullptr)
        return;
    // The image takes its own reference, which ReleaseSurface gives back; the caller keeps its
    // own. If GetDesc fails, the surface stays held but the format remains unset.
    surface->AddRef();
    m_surface = surface;
    D3DSURFACE_DESC desc = {};
    if (FAILED(surface->GetDesc(&desc)))
        return;
    m_d3dFormat = desc.Format;
    m_systemMemory = desc.Pool == D3DPOOL_SYSTEMMEM ? 1 : 0;
    m_desc.m_format = D3DFormatToPixelFormat(desc.Format);
    m_desc.SetSize(desc.Width, desc.Height);
}

COffscreenImage::~COffscreenImage() {
    DropPendingPixels();
    if (m_desc.m_bits != nullptr && m_surface != nullptr)
        m_surface->UnlockRect();
    ReleaseSurface();
}

HRESULT COffscreenImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::DeviceImage)
        return CFileImage::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The caller receives a counted reference and has to release it.
    AddRef();
    *out = this;
    return S_OK;
}

void COffscreenImage::ReleaseSurface() {
    if (m_surface != nullptr) {
        m_surface->Release();
        m_surface = nullptr;
    }
    // The format goes with the surface; OnLostDevice has to save it around this call.
    m_d3dFormat = D3DFMT_UNKNOWN;
}

std::int32_t COffscreenImage::Destroy() {
    ForgetPendingPixels();
    // An image with a factory is given back through it; the steps below serve one wrapped around
    // an existing surface.
    if (m_factory != nullptr)
        return m_factory->ReleaseImage(this) ? 1 : 0;
    if (m_desc.m_bits != nullptr)
        Unlock();
    ReleaseSurface();
    return 1;
}

bool COffscreenImage::MakeSurface(std::uint32_t width, std::uint32_t height) {
    const D3DPOOL pool = m_systemMemory ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
    return SUCCEEDED(m_device->CreateOffscreenPlainSurface(width, height, m_d3dFormat, pool, &m_surface, nullptr));
}

bool COffscreenImage::CreateWithD3DFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                          bool systemMemory) {
    if (m_factory == nullptr || m_device == nullptr)
        return false;
    ForgetPendingPixels();
    if (m_desc.m_bits != nullptr)
        Unlock();
    // The old surface goes before the new format is checked, so a failed call leaves the image
    // without a surface rather than with the previous one.
    ReleaseSurface();
    if (format == D3DFMT_UNKNOWN)
        return false;
    m_d3dFormat = format;
    m_systemMemory = systemMemory ? 1 : 0;
    if (!MakeSurface(width, height)) {
        m_surface = nullptr;
        // Clearing the format also keeps OnResetDevice from trying to re-create a surface that was
        // never made.
        m_d3dFormat = D3DFMT_UNKNOWN;
        return false;
    }
    m_desc.m_format = D3DFormatToPixelFormat(format);
    m_desc.SetSize(width, height);
    m_desc.m_bits = nullptr;
    m_desc.m_pitch = 0;
    ResetColorKey();
    return true;
}

std::int32_t COffscreenImage::Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha) {
    if (m_factory == nullptr)
        return 0;
    return CreateWithD3DFormat(width, height, m_factory->GetTextureFormat(alpha), true) ? 1 : 0;
}

std::int32_t COffscreenImage::CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat) {
    // A code without a Direct3D counterpart becomes D3DFMT_UNKNOWN, which CreateWithD3DFormat
    // refuses. Both public create calls ask for system memory, so their images can be locked.
    return CreateWithD3DFormat(width, height, PixelFormatToD3DFormat(pixelFormat), true) ? 1 : 0;
}

std::int32_t COffscreenImage::IsImplemented() {
    return 1;
}

std::uint32_t COffscreenImage::FillRect(std::uint32_t argb, const RECT* rect) {
    AwaitPixels();
    if (m_surface == nullptr)
        return 0;
    // Lock refuses default-pool surfaces, so the device has to do this fill.
    if (!m_systemMemory)
        return m_device->ColorFill(m_surface, rect, argb) == S_OK ? 1 : 0;
    return CFileImage::FillRect(argb, rect);
}

bool COffscreenImage::Lock() {
    AwaitPixels();
    if (!m_systemMemory || m_surface == nullptr)
        return false;
    D3DLOCKED_RECT locked = {};
    HRESULT hr = m_surface->LockRect(&locked, nullptr, 0);
    if (hr == D3DERR_WASSTILLDRAWING) {
        // Bounded: a surface that never finishes must not hang the caller.
        const std::uint64_t start = platform::time::GetTickCount64();
        // Retries about once per millisecond and gives up after 1000 ms; nothing is locked then,
        // so the caller must not call for pixels.
        while (hr == D3DERR_WASSTILLDRAWING) {
            if (platform::time::GetTickCount64() - start >= kLockRetryMilliseconds)
                return false;
            platform::time::Sleep(1);
            hr = m_surface->LockRect(&locked, nullptr, 0);
        }
    }
    if (FAILED(hr))
        return false;
    m_desc.SetBits(static_cast<std::uint8_t*>(locked.pBits), locked.Pitch);
    return true;
}

std::int32_t COffscreenImage::Unlock() {
    // The test makes a second Unlock harmless, and clearing the bits keeps the destructor from
    // unlocking again.
    if (m_desc.m_bits != nullptr) {
        if (m_surface != nullptr)
            m_surface->UnlockRect();
        m_desc.m_bits = nullptr;
        m_desc.m_pitch = 0;
    }
    return 1;
}

bool COffscreenImage::OnLostDevice() {
    // Only default-pool surfaces block a device reset; those in system memory keep their pixels
    // through it.
    if (!m_systemMemory && m_surface != nullptr) {
        const D3DFORMAT format = m_d3dFormat;
        ReleaseSurface();
        m_d3dFormat = format; // kept for the re-creation
    }
    return true;
}

bool COffscreenImage::OnResetDevice() {
    // Nothing to do for system memory, for a surface still present, or for an image that never had
    // a format.
    if (m_systemMemory || m_surface != nullptr || m_d3dFormat == D3DFMT_UNKNOWN || m_device == nullptr)
        return true;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The size is still in m_desc because ReleaseSurface leaves it alone. The old pixels are not
    // restored, so the contents have to be drawn again. If creation fails, the format is kept and
    // the next reset tries once more.
    m_desc.GetSize(&width, &height);
    if (!MakeSurface(width, height))
        m_surface = nullptr;
    return true;
}
