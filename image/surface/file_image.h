#pragma once
// CFileImage: the image kind that loads and saves image files. This part
// holds its preferred pixel formats; the loaders and writers are added with
// the image-file layer.

#include <cstdint>

#include "image/surface/image.h"

// Where the desktop's pixel format comes from; set by start-up. Unset (or
// null), the desktop format is 0.
using DesktopPixelFormatSource = std::uint32_t (*)();
void SetDesktopPixelFormatSource(DesktopPixelFormatSource source);

class CFileImage : public CImage {
public:
    CFileImage() = default;
    ~CFileImage() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // 0 leaves the choice to the desktop's format.
    virtual std::int32_t SetPreferredFormats(std::uint32_t opaqueFormat, std::uint32_t alphaFormat);
    // The chosen format for images with or without alpha, else the desktop's
    // format in that form (0 when no source is set).
    std::uint32_t GetPreferredFormat(std::uint32_t alpha) const;

protected:
    std::uint32_t m_opaqueFormat = 0;
    std::uint32_t m_alphaFormat = 0;
};
