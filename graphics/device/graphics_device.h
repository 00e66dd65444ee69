#pragma once
// CGraphicsDevice: what the engine's drawing device holds apart from
// Direct3D (the window, the display settings, the image-file decoder) and the
// operations the rest of the engine calls. CDirect3DDevice implements it.

#include <cstdint>
#include <memory>

#include "app/display/display_settings.h"
#include "core/io/file_io_callbacks.h"
#include "core/memory/interface_ptr.h"
#include "platform/window/window.h"

class CImage;
class CImageFile;

class CGraphicsDevice {
public:
    // A null decoder: the device makes one and destroys it with itself; a
    // given one is borrowed.
    CGraphicsDevice(platform::window::HWND window, const DisplaySettings* settings, CImageFile* decoder);
    virtual ~CGraphicsDevice();
    CGraphicsDevice(const CGraphicsDevice&) = delete;
    CGraphicsDevice& operator=(const CGraphicsDevice&) = delete;

    // The holder is emptied first; true when it holds the new image.
    virtual bool LoadImageFile(interface_ptr<CImage>* out, const char16_t* fileName) = 0;
    virtual bool LoadImageFileWithCallbacks(interface_ptr<CImage>* out, const char16_t* fileName,
                                            const FileIoCallbacks* callbacks) = 0;
    virtual bool CreateImage(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                             std::uint32_t alpha) = 0;
    virtual bool CreateImageWithFormat(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t pixelFormat) = 0;
    // Takes back one reference the caller holds; the caller must not use the
    // image afterwards.
    virtual bool ReleaseImage(CImage* image) = 0;
    virtual bool RestoreDevice() = 0;
    // 1 when the frame was shown (after a reset, when one was needed).
    virtual std::uint32_t Present() = 0;
    virtual bool IsDisplayModeSupported(std::uint32_t width, std::uint32_t height) = 0;
    virtual bool ChangeDisplaySettings(const DisplaySettings* settings) = 0;
    virtual bool SetFullScreen(bool full) = 0;
    virtual bool IsFullScreen() = 0;

    bool GetScreenSize(std::uint32_t* width, std::uint32_t* height) const;
    bool GetWindowSize(std::uint32_t* width, std::uint32_t* height) const;
    bool GetFullScreenSize(std::uint32_t* width, std::uint32_t* height) const;
    bool GetDisplaySettings(DisplaySettings* out) const;
    // A validated record is taken as it is; any other only when the shell's
    // resolver accepts it.
    bool SetDisplaySettings(const DisplaySettings* settings);

    platform::window::HWND GetWindow() const { return m_window; }
    CImageFile* GetImageFile() const { return m_imageFile; }
    const DisplaySettings& GetSettings() const { return m_displaySettings; }

protected:
    platform::window::HWND m_window;
    DisplaySettings m_displaySettings;
    CImageFile* m_imageFile;

private:
    std::unique_ptr<CImageFile> m_ownedImageFile;
};
