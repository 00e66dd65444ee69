// CDirect3DDevice: the draw target, the device images and the default states.

#include "graphics/device/direct3d_device.h"
#include "graphics/device/format_maps.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "image/file/image_file.h"

namespace {

// Hands a new kept image to the caller's holder.
bool FillHolder(interface_ptr<CImage>* out, COffscreenImage* image) {
    // The callers empty the holder first, so after a null image it stays empty.
    if (image == nullptr)
        return false;
    out->Attach(image);
    return true;
}

} // namespace

std::uint32_t CDirect3DDevice::BeginDraw() {
    if (m_drawContext == nullptr)
        return 0;
    const std::uint32_t began = m_drawContext->BeginDraw();
    // Set only when drawing really began; a failed call leaves the flag as it was.
    if (began != 0)
        m_drawing = 1;
    return began;
}

std::uint32_t CDirect3DDevice::EndDraw() {
    // Cleared even if the draw context is absent or its EndDraw fails, so Present does not end the
    // same drawing twice.
    m_drawing = 0;
    return m_drawContext != nullptr ? m_drawContext->EndDraw() : 0;
}

std::uint32_t CDirect3DDevice::Present() {
    // Direct3D 9 does not allow presenting inside an open scene, so drawing still under way is
    // ended first.
    if (m_drawing != 0)
        EndDraw();
    if (m_renderContext == nullptr)
        return 0;
    const HRESULT hr = m_renderContext->Present();
    // A loss is met with an immediate reset attempt. While the device is still lost, ResetDevice
    // returns that code and the answer is 0; a 1 from here means the device is back, not that this
    // frame was shown.
    if (hr == D3DERR_DEVICELOST)
        return SUCCEEDED(ResetDevice()) ? 1 : 0;
    return hr == S_OK ? 1 : 0;
}

std::uint32_t CDirect3DDevice::IsDrawing() {
    return m_drawing;
}

bool CDirect3DDevice::LoadImageFile(interface_ptr<CImage>* out, const char16_t* fileName) {
    if (out == nullptr)
        return false;
    // Emptied before loading, so a failed load leaves an empty holder and not the previous image.
    out->Release();
    return m_resourceFactory != nullptr && FillHolder(out, m_resourceFactory->LoadImage(fileName));
}

bool CDirect3DDevice::LoadImageFileWithCallbacks(interface_ptr<CImage>* out, const char16_t* fileName,
                                                 const FileIoCallbacks* callbacks) {
    if (out == nullptr)
        return false;
    out->Release();
    return m_resourceFactory != nullptr &&
           FillHolder(out, m_resourceFactory->LoadImageWithCallbacks(fileName, callbacks));
}

bool CDirect3DDevice::CreateImage(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t alpha) {
    if (out == nullptr)
        return false;
    out->Release();
    return m_resourceFactory != nullptr && FillHolder(out, m_resourceFactory->CreateImage(width, height, alpha, true));
}

bool CDirect3DDevice::CreateImageWithFormat(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t pixelFormat) {
    if (out == nullptr)
        return false;
    out->Release();
    // The caller's pixel format is in the engine's numbering and is translated to a D3DFORMAT
    // before the factory sees it.
    return m_resourceFactory != nullptr &&
           FillHolder(
               out, m_resourceFactory->CreateImageWithFormat(width, height, PixelFormatToD3DFormat(pixelFormat), true));
}

IImageFile* CDirect3DDevice::GetImageDecoder() const {
    return GetImageFile();
}

bool CDirect3DDevice::ReleaseImage(CImage* image) {
    if (image == nullptr)
        return false;
    void* found = nullptr;
    // The query serves as a type test: an image that does not answer for DeviceImage is plainly
    // released.
    if (FAILED(image->QueryInterface(InterfaceId::DeviceImage, &found)) || found == nullptr) {
        image->Release();
        return true;
    }
    auto* deviceImage = static_cast<COffscreenImage*>(found);
    deviceImage->Release(); // the query's reference
    // The pointer still holds here because the caller's own reference has not been given up. On
    // false the caller keeps that reference.
    if (m_resourceFactory == nullptr || !m_resourceFactory->IsKeptImage(deviceImage))
        return false;
    // Other holders keep theirs: only the caller's reference goes, and the
    // last one hands the image back to the factory.
    deviceImage->Release();
    return true;
}

// Runs after creation and after each successful reset. It sets up alpha-blended, unlit, textured
// drawing without culling.
void CDirect3DDevice::ApplyDefaultStates() {
    IDirect3DDevice9* d = m_d3dDevice;
    if (d == nullptr)
        return;
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Alpha must be greater than 0, so fully transparent pixels are dropped and write neither
    // colour nor depth, while the faintest visible ones pass.
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    d->SetRenderState(D3DRS_ALPHAREF, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // Result is source times alpha plus target times one minus alpha: 200 at alpha 0.25 over 100
    // gives 50 + 75 = 125.
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // 15 is the sum of the red (1), green (2), blue (4) and alpha (8) write bits.
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    d->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    d->SetRenderState(D3DRS_LASTPIXEL, 1);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    // Follows the stored present parameters, so it is worked out again when a reset brings another
    // multisample type.
    d->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, m_presentParameters.MultiSampleType != D3DMULTISAMPLE_NONE ? 1 : 0);

    // Light 0 is prepared and enabled although lighting is switched off below: code that turns
    // D3DRS_LIGHTING on finds a white light shining along +z.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    d->SetLight(0, &light);
    d->LightEnable(0, 1);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_SPECULARENABLE, 0);
    d->SetRenderState(D3DRS_COLORVERTEX, 1);

    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

    // In stage 0 D3DTA_CURRENT stands for the diffuse colour, so texture and vertex colour are
    // multiplied: a white texel with diffuse 0.5 gives 0.5.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    // Direct3D stops at the first stage whose colour operation is disabled, so only stage 0
    // contributes.
    for (DWORD stage = 1; stage <= 2; ++stage) {
        d->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}
