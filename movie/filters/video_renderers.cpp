// The surface and texture video renderers.
#include "movie/filters/video_renderers.h"

#include <cstdlib>
#include <cstring>

#include "graphics/device/format_maps.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/surface/dib.h"
#include "image/surface/image.h"
#include "image/surface/pixel_convert.h"
#include "image/surface/pixel_format.h"
#include "movie/filters/graph_builders.h"
#include "platform/gfx/d3d9.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/window/window.h"

using platform::media::CMediaType;

namespace {

// Mode index -1 is ENUM_CURRENT_SETTINGS, so the depth is the one the desktop runs at now. A
// failed query gives 0.
std::uint32_t DesktopPixelFormat() {
    platform::window::DEVMODEW mode{};
    if (!platform::window::EnumDisplaySettingsW(-1, &mode))
        return 0;
    return PixelFormatFromBitCount(mode.dmBitsPerPel);
}

// A negative DIB height marks top-down rows, so callers need the magnitude apart from the sign.
// Negating in 64 bits keeps the lowest value defined: -2147483648 becomes 2147483648, which a
// 32-bit signed negation could not hold.
std::uint32_t AbsoluteHeight(std::int32_t height) {
    return height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                      : static_cast<std::uint32_t>(height);
}

} // namespace

CVideoSinkRenderer::CVideoSinkRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result,
                                       IUnknown* device)
    : CBaseVideoRenderer(clsid, name, outer, result), m_filterName(name) {
    HRESULT hr = outer != nullptr ? CLASS_E_NOAGGREGATION : S_OK;
    // The device is optional: null leaves m_device null and construction still succeeds. A
    // successful query yields a reference that the destructor gives back.
    if (SUCCEEDED(hr) && device != nullptr) {
        hr = device->QueryInterface(IID_IDirect3DDevice9, reinterpret_cast<void**>(&m_device));
        if (FAILED(hr))
            m_device = nullptr;
    }
    if (result != nullptr)
        *result = hr;
}

CVideoSinkRenderer::~CVideoSinkRenderer() {
    // This is the reference SetTarget's query took. m_targetInterface points at the same object
    // and holds no reference of its own, and m_deviceLock is borrowed, so neither is released
    // here.
    if (m_target != nullptr)
        m_target->Release();
    if (m_device != nullptr)
        m_device->Release();
}

// The codes must be of the kind RowFormat returns, since CheckMediaType compares the two directly.
// They count from the next check on; a type already set is not looked at again.
void CVideoSinkRenderer::SetAcceptedFormats(std::uint32_t opaque, std::uint32_t alpha) {
    m_acceptOpaque = opaque;
    m_acceptAlpha = alpha;
}

HRESULT CVideoSinkRenderer::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    if (type->majortype != MEDIATYPE_Video)
        return VFW_E_INVALIDMEDIATYPE;
    if (type->formattype != FORMAT_VideoInfo)
        return VFW_E_NO_TYPES;
    // The subtype table decides what can be shown at all: a subtype without a row is refused
    // whatever formats are accepted.
    const VideoSubtypeFormat* row = FindVideoFormatBySubtype(type->subtype);
    if (row == nullptr)
        return VFW_E_INVALIDSUBTYPE;
    const std::uint32_t code = RowFormat(row->pixelFormat, row->d3dFormat);
    if (code == m_acceptOpaque || code == m_acceptAlpha)
        return S_OK;
    // Reached when neither code matched. If either code is set, that is a refusal; only with both
    // at 0 does a row pass unmatched.
    return (m_acceptOpaque != 0 || m_acceptAlpha != 0) ? VFW_E_INVALIDSUBTYPE : S_OK;
}

HRESULT CVideoSinkRenderer::SetMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    VIDEOINFOHEADER info{};
    // The pin checked the type; a format block too short for its header
    // leaves the renderer unconnected rather than reading past it.
    if (!platform::media::VideoInfoOf(*type, &info))
        return E_INVALIDARG;
    // Rows are read as the subtype's pixels, so the header's depth must be
    // that one, and the stride must fit the 32-bit sample sizes.
    const VideoSubtypeFormat* row = FindVideoFormatBySubtype(type->subtype);
    const std::int32_t widthIn = info.bmiHeader.biWidth;
    // A negative width counts as 0 here, so the stride calculation never sees it wrapped to a huge
    // unsigned number.
    const std::uint32_t width = widthIn < 0 ? 0u : static_cast<std::uint32_t>(widthIn);
    const std::uint64_t stride = DibStride(width, info.bmiHeader.biBitCount);
    if (row == nullptr || info.bmiHeader.biBitCount != PixelFormatBitCount(row->pixelFormat) || stride > 0xFFFFFFFFu)
        return E_INVALIDARG;
    // The members change only once every check has passed, so a refused type leaves the previous
    // size, stride and format in place. The height keeps its sign, because CopyRows reads the row
    // order from it.
    m_videoWidth = widthIn;
    m_videoHeight = info.bmiHeader.biHeight;
    m_sourceStride = static_cast<std::uint32_t>(stride);
    // A non-zero code here is what IsConnected reports and what DoRenderSample requires before it
    // copies.
    m_connectedFormat = RowFormat(row->pixelFormat, row->d3dFormat);
    return S_OK;
}

std::int32_t CVideoSinkRenderer::GetVideoSize(std::uint32_t* width, std::uint32_t* height) {
    // Either pointer may be null to skip that value. Before a media type is set both sizes are 0.
    if (width != nullptr)
        *width = m_videoWidth < 0 ? 0u : static_cast<std::uint32_t>(m_videoWidth);
    if (height != nullptr)
        *height = AbsoluteHeight(m_videoHeight);
    return 1;
}

// The target is compared with the size SetMediaType stored, so the media type has to be set first.
// On success the renderer keeps the reference gained by the query, not the caller's own.
HRESULT CVideoSinkRenderer::SetTarget(CRefObject* target) {
    if (target == nullptr)
        return E_POINTER;
    platform::media::CAutoLock guard(m_InterfaceLock);
    if (m_target != nullptr)
        return E_FAIL;
    void* queried = nullptr;
    const HRESULT hr = target->QueryInterface(TargetInterface(), &queried);
    if (FAILED(hr))
        return hr;
    // The void pointer may only be cast back to the type it was queried as, which the derived
    // class knows. Both views are kept: the object for Release, the interface for copying.
    CRefObject* object = TargetObject(queried);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The width's sign is tested before the cast, as -1 would otherwise compare as 4294967295. The
    // height is compared by magnitude, so bottom-up and top-down video take the same target.
    if (TargetSize(queried, &width, &height) && m_videoWidth >= 0 &&
        width == static_cast<std::uint32_t>(m_videoWidth) && height == AbsoluteHeight(m_videoHeight)) {
        m_target = object;
        m_targetInterface = queried;
        return S_OK;
    }
    // A target of the wrong size is not kept, so the query's reference is given back. m_target
    // stays null and another target can be tried.
    object->Release();
    return E_INVALIDARG;
}

std::int32_t CVideoSinkRenderer::SetWindowRect(const RECT*) {
    return 0;
}

std::int32_t CVideoSinkRenderer::IsConnected() {
    return m_connectedFormat != 0 ? 1 : 0;
}

std::int32_t CVideoSinkRenderer::SetDeviceLock(ILockable* lock) {
    // Only the pointer is stored, so the lock must stay alive for as long as frames can arrive.
    // Null makes DoRenderSample copy without locking.
    m_deviceLock = lock;
    return 1;
}

std::int32_t CVideoSinkRenderer::Detach() {
    return 1;
}

std::uint32_t CVideoSinkRenderer::WaitFrame(std::uint32_t milliseconds) {
    // Waiting does not consume the frame: the event stays set, and further waits answer 0 at once,
    // until AcknowledgeFrame resets it.
    return m_frameEvent.Wait(milliseconds) ? 0u : kVideoSinkWaitTimeout;
}

std::int32_t CVideoSinkRenderer::IsFrameReady() {
    // A zero timeout makes this a poll that never blocks the game thread.
    return m_frameEvent.Wait(0) ? 1 : 0;
}

std::int32_t CVideoSinkRenderer::AcknowledgeFrame() {
    return m_frameEvent.Reset();
}

void CVideoSinkRenderer::OnReceiveFirstSample(IMediaSample* sample) {
    // A paused or cued movie shows its first frame.
    DoRenderSample(sample);
}

bool CVideoSinkRenderer::CompletionTime(REFERENCE_TIME* streamTime) {
    const REFERENCE_TIME until = RenderedUntil();
    // A negative time means there is no end time to report; streamTime is then left untouched.
    if (until < 0)
        return false;
    *streamTime = until;
    return true;
}

HRESULT CVideoSinkRenderer::DoRenderSample(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    // S_FALSE is a success code, so a frame that has nowhere to go is dropped without reporting an
    // error to the caller.
    if (m_target == nullptr)
        return S_FALSE;
    if (m_connectedFormat == 0)
        return E_FAIL;
    std::uint8_t* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr)
        return S_FALSE;
    // The product is formed in 64 bits because stride and height may each use 32. For a stride of
    // 2560 and a height of -480 it is 1228800 bytes.
    const std::uint64_t needed = std::uint64_t{m_sourceStride} * AbsoluteHeight(m_videoHeight);
    const std::int32_t held = sample->GetActualDataLength();
    // The negative test comes before the cast, since a negative length turned unsigned would look
    // large enough.
    if (held < 0 || static_cast<std::uint64_t>(held) < needed)
        return S_FALSE;

    if (m_deviceLock != nullptr)
        m_deviceLock->Lock();
    CopyFrame(data);
    if (m_deviceLock != nullptr)
        m_deviceLock->Unlock();
    // The event is set after the copy and after the unlock, so a woken game thread does not see it
    // before the copy has ended, nor find the device lock still held by this call.
    m_frameEvent.Set();
    return S_OK;
}

void CVideoSinkRenderer::CopyRows(CImage* image, const std::uint8_t* source, std::uint32_t sourceFormat) {
    // A type set again after the target may have changed the size: never
    // write past the image.
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    // An image larger than the video is accepted and only its top left part is written. A width of
    // 0 or less ends here, which makes the unsigned cast of the width below valid.
    if (m_videoWidth <= 0 || image->GetSize(&imageWidth, &imageHeight) == 0 ||
        imageWidth < static_cast<std::uint32_t>(m_videoWidth) || imageHeight < AbsoluteHeight(m_videoHeight))
        return;
    CImageLock lock(image);
    if (!lock.IsLocked() || lock.GetBits() == nullptr)
        return;
    const std::uint32_t destFormat = image->GetFormat();
    const std::uint32_t rows = AbsoluteHeight(m_videoHeight);
    const auto width = static_cast<std::uint32_t>(m_videoWidth);
    // Signed and 64 bits wide, because the step turns negative for bottom-up video and an unsigned
    // 32-bit stride may not fit a signed 32-bit value.
    std::int64_t sourceStep = m_sourceStride;
    const std::uint8_t* sourceRow = source;
    // With 480 rows and a stride of 2560 the copy starts at byte 1226240 and steps back 2560 each
    // row. A height of 0 skips this branch, so rows - 1 cannot wrap.
    if (m_videoHeight > 0) {
        // Bottom-up rows: the image's first row is the source's last.
        sourceRow = source + std::uint64_t{m_sourceStride} * (rows - 1);
        sourceStep = -sourceStep;
    }
    std::uint8_t* destRow = lock.GetBits();
    // The same format needs no conversion: rows are copied as they are.
    const std::size_t sameFormatBytes =
        destFormat == sourceFormat ? std::size_t{width} * PixelFormatBitCount(destFormat) / 8 : 0;
    for (std::uint32_t y = 0; y < rows; ++y) {
        // The byte count doubles as the choice of path: 640 pixels of 32 bits give 2560 bytes to
        // copy, while 0 means the formats differ and each row is converted.
        if (sameFormatBytes != 0)
            std::memcpy(destRow, sourceRow, sameFormatBytes);
        else
            ConvertPixelRow(destRow, destFormat, sourceRow, sourceFormat, width);
        // Image and sample advance by their own row distances, so padding at the end of either
        // one's rows is stepped over rather than copied.
        destRow += lock.GetPitch();
        sourceRow += sourceStep;
    }
}

CSurfaceRenderer::CSurfaceRenderer(IUnknown* outer, HRESULT* result, IUnknown* device)
    : CVideoSinkRenderer(CLSID_SurfaceRenderer, "SurfaceRenderer", outer, result, device) {}

void CSurfaceRenderer::ConfigureFormats(CResourceFactory* factory) {
    if (factory != nullptr) {
        // Texture format 0 becomes the opaque choice and 1 the alpha choice. They are translated
        // because this renderer compares pixel-format codes, not D3DFORMATs.
        SetAcceptedFormats(D3DFormatToPixelFormat(factory->GetTextureFormat(0)),
                           D3DFormatToPixelFormat(factory->GetTextureFormat(1)));
        return;
    }
    const std::uint32_t desktop = DesktopPixelFormat();
    SetAcceptedFormats(PixelFormatWithAlpha(desktop, false), PixelFormatWithAlpha(desktop, true));
}

std::uint32_t CSurfaceRenderer::RowFormat(std::uint32_t pixelFormat, std::uint32_t) const {
    return pixelFormat;
}

std::uint32_t CSurfaceRenderer::TargetInterface() const {
    return InterfaceId::Image;
}

// The cast goes through CImage, the type TargetInterface asked for; the conversion to CRefObject
// then applies whatever base-class offset there is, which a direct cast from void would miss.
CRefObject* CSurfaceRenderer::TargetObject(void* queried) const {
    return static_cast<CImage*>(queried);
}

bool CSurfaceRenderer::TargetSize(void* queried, std::uint32_t* width, std::uint32_t* height) {
    return static_cast<CImage*>(queried)->GetSize(width, height) != 0;
}

void CSurfaceRenderer::CopyFrame(const std::uint8_t* source) {
    CopyRows(static_cast<CImage*>(m_targetInterface), source, m_connectedFormat);
}

CTextureRenderer::CTextureRenderer(IUnknown* outer, HRESULT* result, IUnknown* device)
    : CVideoSinkRenderer(CLSID_TextureRenderer, "TextureRenderer", outer, result, device) {}

void CTextureRenderer::ConfigureFormats(CResourceFactory* factory) {
    // Without a factory the accepted codes keep their values, which are 0 and 0 on a fresh
    // renderer.
    if (factory != nullptr)
        SetAcceptedFormats(factory->GetTextureFormat(0), factory->GetTextureFormat(1));
}

// The connected format is a D3DFORMAT in this class, so callers of IVideoSink get it translated to
// a pixel-format code.
std::uint32_t CTextureRenderer::GetPixelFormat() {
    return D3DFormatToPixelFormat(m_connectedFormat);
}

std::uint32_t CTextureRenderer::RowFormat(std::uint32_t, std::uint32_t d3dFormat) const {
    return d3dFormat;
}

std::uint32_t CTextureRenderer::TargetInterface() const {
    return InterfaceId::AnyTexture;
}

CRefObject* CTextureRenderer::TargetObject(void* queried) const {
    return static_cast<CTextureBase*>(queried);
}

bool CTextureRenderer::TargetSize(void* queried, std::uint32_t* width, std::uint32_t* height) {
    return static_cast<CTextureBase*>(queried)->GetSize(width, height);
}

void CTextureRenderer::CopyFrame(const std::uint8_t* source) {
    auto* texture = static_cast<CTextureBase*>(m_targetInterface);
    CImage* image = nullptr;
    if (!texture->LockImage(&image) || image == nullptr)
        return;
    // CopyRows expects pixel-format codes on both sides, hence the translation. It returns
    // normally even when it copies nothing, so the unlock below still pairs with the lock above.
    CopyRows(image, source, D3DFormatToPixelFormat(m_connectedFormat));
    texture->UnlockImage(image, nullptr);
}
