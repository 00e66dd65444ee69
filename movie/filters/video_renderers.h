#pragma once
// The engine's video renderers: CSurfaceRenderer copies each frame into an
// engine image over an offscreen surface, CTextureRenderer into a texture.
// Both take frames on the graph's streaming thread, copy them under the
// graphics device's lock and set a manual-reset frame event that the game
// thread polls and acknowledges through IVideoSink.
//
// A frame is copied only when the sample holds a whole picture (stride ×
// |height| bytes); a shorter one is dropped, so a bad source cannot make the
// copy read past its buffer.

#include <cstdint>

#include "core/memory/ref_object.h"
#include "core/threads/lock.h"
#include "platform/media/renderer.h"

class CResourceFactory;
class CImage;
class IDirect3DDevice9;

inline constexpr CLSID CLSID_SurfaceRenderer = {
    0x448F762D, 0x03F7, 0x4DBB, {0x87, 0xFD, 0xC7, 0x6C, 0x83, 0xC4, 0x43, 0xE9}};
inline constexpr CLSID CLSID_TextureRenderer = {
    0x682A520D, 0x39B7, 0x4875, {0xB3, 0x7F, 0x04, 0xBB, 0x12, 0x5B, 0x2B, 0xAD}};

// What WaitFrame answers when no frame came within the time.
inline constexpr std::uint32_t kVideoSinkWaitTimeout = 0x102;

class IVideoSink {
public:
    virtual ~IVideoSink() = default;
    // Width and the absolute height; 1.
    virtual std::int32_t GetVideoSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual std::uint32_t GetPixelFormat() = 0;
    // Once: an object of the video's size. E_FAIL when one is set already,
    // E_INVALIDARG for another size, the query's refusal for a wrong kind.
    virtual HRESULT SetTarget(CRefObject* target) = 0;
    virtual std::int32_t SetWindowRect(const RECT* rect) = 0;
    virtual std::int32_t IsConnected() = 0;
    // Not owned; may be null.
    virtual std::int32_t SetDeviceLock(ILockable* lock) = 0;
    virtual std::int32_t Detach() = 0;
    // 0 when a frame is ready within the time, else kVideoSinkWaitTimeout.
    virtual std::uint32_t WaitFrame(std::uint32_t milliseconds) = 0;
    virtual std::int32_t IsFrameReady() = 0;
    virtual std::int32_t AcknowledgeFrame() = 0;
};

// What both renderers share: the media type, the frame event and the copy.
// The "format" codes are pixel-format codes for the surface renderer and
// D3DFORMATs for the texture renderer.
class CVideoSinkRenderer : public platform::media::CBaseVideoRenderer, public IVideoSink {
public:
    ~CVideoSinkRenderer() override;

    HRESULT CheckMediaType(const platform::media::CMediaType* type) override;
    HRESULT SetMediaType(const platform::media::CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    void OnReceiveFirstSample(IMediaSample* sample) override;
    // The last picture stays its time: the stream ends at its end time.
    bool CompletionTime(REFERENCE_TIME* streamTime) override;

    std::int32_t GetVideoSize(std::uint32_t* width, std::uint32_t* height) override;
    HRESULT SetTarget(CRefObject* target) override;
    std::int32_t SetWindowRect(const RECT* rect) override;
    std::int32_t IsConnected() override;
    std::int32_t SetDeviceLock(ILockable* lock) override;
    std::int32_t Detach() override;
    std::uint32_t WaitFrame(std::uint32_t milliseconds) override;
    std::int32_t IsFrameReady() override;
    std::int32_t AcknowledgeFrame() override;

    // The accepted formats without and with alpha; 0 and 0 accept any row.
    void SetAcceptedFormats(std::uint32_t opaque, std::uint32_t alpha);
    std::uint32_t GetSourceStride() const { return m_sourceStride; }
    const char* GetFilterName() const { return m_filterName; }

protected:
    CVideoSinkRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result, IUnknown* device);

    // The format code of a table row in this renderer's kind.
    virtual std::uint32_t RowFormat(std::uint32_t pixelFormat, std::uint32_t d3dFormat) const = 0;
    // The engine interface id a target must answer.
    virtual std::uint32_t TargetInterface() const = 0;
    // The queried interface seen as its reference-counted object.
    virtual CRefObject* TargetObject(void* queried) const = 0;
    virtual bool TargetSize(void* queried, std::uint32_t* width, std::uint32_t* height) = 0;
    // Copies one frame into the target; the device lock is held.
    virtual void CopyFrame(const std::uint8_t* source) = 0;
    // Copies the frame rows into a locked image of the video's size.
    void CopyRows(CImage* image, const std::uint8_t* source, std::uint32_t sourceFormat);

    CEvent m_frameEvent{true};
    ILockable* m_deviceLock = nullptr;
    const char* m_filterName;
    std::int32_t m_videoWidth = 0;
    std::int32_t m_videoHeight = 0;
    std::uint32_t m_sourceStride = 0;
    std::uint32_t m_connectedFormat = 0;
    std::uint32_t m_acceptOpaque = 0;
    std::uint32_t m_acceptAlpha = 0;
    CRefObject* m_target = nullptr;
    // The same object as the interface the kind asked for.
    void* m_targetInterface = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

class CSurfaceRenderer final : public CVideoSinkRenderer {
public:
    CSurfaceRenderer(IUnknown* outer, HRESULT* result, IUnknown* device);

    // The factory's texture formats, or the desktop's format without one.
    void ConfigureFormats(CResourceFactory* factory);
    std::uint32_t GetPixelFormat() override { return m_connectedFormat; }

private:
    std::uint32_t RowFormat(std::uint32_t pixelFormat, std::uint32_t d3dFormat) const override;
    std::uint32_t TargetInterface() const override;
    CRefObject* TargetObject(void* queried) const override;
    bool TargetSize(void* queried, std::uint32_t* width, std::uint32_t* height) override;
    void CopyFrame(const std::uint8_t* source) override;
};

class CTextureRenderer final : public CVideoSinkRenderer {
public:
    CTextureRenderer(IUnknown* outer, HRESULT* result, IUnknown* device);

    // The factory's texture formats; without one nothing is restricted.
    void ConfigureFormats(CResourceFactory* factory);
    std::uint32_t GetPixelFormat() override;

private:
    std::uint32_t RowFormat(std::uint32_t pixelFormat, std::uint32_t d3dFormat) const override;
    std::uint32_t TargetInterface() const override;
    CRefObject* TargetObject(void* queried) const override;
    bool TargetSize(void* queried, std::uint32_t* width, std::uint32_t* height) override;
    void CopyFrame(const std::uint8_t* source) override;
};
