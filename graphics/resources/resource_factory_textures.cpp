// CResourceFactory: the texture makers, clones and render-target images. A
// made object joins the objects list only once it was made whole, so a
// failure leaves the list as it was.

#include <memory>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/render_target_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/tiled_texture.h"

// Turns sizes, formats and device images into textures and render-target images that the factory
// keeps. An object is held in a unique_ptr through the steps that can fail and goes to KeepObject
// last, so an early return deletes it by itself. The alpha variants only pick a format through
// GetTextureFormat and forward, and the fitted and from-image makers ask FitsSingleTexture whether
// one texture will do or tiles are needed. A negative level count means m_defaultLevels; 0 and
// above pass through unchanged, so 0 still reaches the level plan as the request for generated
// levels.
std::uint32_t CResourceFactory::LevelsOrDefault(std::int32_t levels) const {
    return levels < 0 ? m_defaultLevels : static_cast<std::uint32_t>(levels);
}

CTexture* CResourceFactory::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                          std::int32_t levels, bool renderTarget) {
    return CreateTextureWithFormat(width, height, GetTextureFormat(alpha), levels, renderTarget);
}

CTexture* CResourceFactory::CreateTextureWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                    std::int32_t levels, bool renderTarget) {
    auto texture = std::make_unique<CTexture>(this, m_d3dDevice);
    if (!texture->Create(width, height, format, LevelsOrDefault(levels), renderTarget))
        return nullptr;
    return static_cast<CTexture*>(KeepObject(std::move(texture)));
}

CTiledTexture* CResourceFactory::CreateTiledTexture(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                    std::int32_t levels, std::uint32_t tileWidth,
                                                    std::uint32_t tileHeight) {
    // The tile size goes to the constructor because Create takes only the size and format of the
    // whole texture.
    auto texture = std::make_unique<CTiledTexture>(this, m_d3dDevice, tileWidth, tileHeight);
    if (!texture->Create(width, height, format, LevelsOrDefault(levels), false))
        return nullptr;
    return static_cast<CTiledTexture*>(KeepObject(std::move(texture)));
}

CTextureBase* CResourceFactory::CreateFittedTexture(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                                    std::int32_t levels) {
    return CreateFittedTextureWithFormat(width, height, GetTextureFormat(alpha), levels);
}

CTextureBase* CResourceFactory::CreateFittedTextureWithFormat(std::uint32_t width, std::uint32_t height,
                                                              D3DFORMAT format, std::int32_t levels) {
    // FitsSingleTexture gets the tile size by pointer. Whatever the two variables hold after the
    // call is what the tiled maker receives, so don't set them again in between.
    std::uint32_t tileWidth = kTileSize, tileHeight = kTileSize;
    if (FitsSingleTexture(&tileWidth, &tileHeight, width, height, format))
        return CreateTextureWithFormat(width, height, format, levels, false);
    return CreateTiledTexture(width, height, format, levels, tileWidth, tileHeight);
}

CTextureBase* CResourceFactory::CreateTextureFromImage(COffscreenImage* image, std::int32_t levels) {
    // The check has to come before GetSize. Both makers below repeat it because they can also be
    // called directly.
    if (image == nullptr)
        return nullptr;
    std::uint32_t width = 0, height = 0;
    image->GetSize(&width, &height);
    std::uint32_t tileWidth = kTileSize, tileHeight = kTileSize;
    if (FitsSingleTexture(&tileWidth, &tileHeight, width, height, image->GetD3DFormat()))
        return CreateSingleTextureFromImage(image, levels, false);
    return CreateTiledTextureFromImage(image, levels, tileWidth, tileHeight);
}

CTexture* CResourceFactory::CreateSingleTextureFromImage(COffscreenImage* image, std::int32_t levels, bool stretch) {
    if (image == nullptr)
        return nullptr;
    // No Create call is needed here: LoadFromImage calls it with the image's own size and format.
    auto texture = std::make_unique<CTexture>(this, m_d3dDevice);
    if (!texture->LoadFromImage(image, LevelsOrDefault(levels), stretch))
        return nullptr;
    return static_cast<CTexture*>(KeepObject(std::move(texture)));
}

CTiledTexture* CResourceFactory::CreateTiledTextureFromImage(COffscreenImage* image, std::int32_t levels,
                                                             std::uint32_t tileWidth, std::uint32_t tileHeight) {
    if (image == nullptr)
        return nullptr;
    auto texture = std::make_unique<CTiledTexture>(this, m_d3dDevice, tileWidth, tileHeight);
    if (!texture->LoadFromImage(image, LevelsOrDefault(levels), false))
        return nullptr;
    return static_cast<CTiledTexture*>(KeepObject(std::move(texture)));
}

CTextureBase* CResourceFactory::CloneTexture(CTextureBase* texture) {
    if (texture == nullptr)
        return nullptr;
    // A CTexture refuses to clone while its image is lent out, so null can also mean that
    // UnlockImage has to come first.
    std::unique_ptr<CTextureBase> clone = texture->Clone();
    if (!clone)
        return nullptr;
    return static_cast<CTextureBase*>(KeepObject(std::move(clone)));
}

CRenderTargetImage* CResourceFactory::CreateRenderTargetImage(std::uint32_t width, std::uint32_t height,
                                                              std::uint32_t alpha, D3DFORMAT depthFormat) {
    auto image = std::make_unique<CRenderTargetImage>(this, m_d3dDevice);
    CRenderSurface& surface = image->GetRenderSurface();
    if (!surface.CreateRenderTarget(width, height, GetTextureFormat(alpha)))
        return nullptr;
    // Drawing into the image covers all of it, as a render-target texture's
    // surface does.
    surface.SetViewport(0, 0, width, height);
    // D3DFMT_UNKNOWN asks for an image without a depth-stencil surface, which is no failure. When
    // one is asked for and can't be made, the whole image is dropped, its finished render target
    // included.
    if (depthFormat != D3DFMT_UNKNOWN && !surface.CreateDepthStencil(width, height, depthFormat))
        return nullptr;
    // The results are written straight into the surface's own projection and view, so the image
    // starts with a camera that matches its size.
    m_device.ComputeDefaultCamera(width, height, &surface.Projection(), &surface.View());
    return static_cast<CRenderTargetImage*>(KeepObject(std::move(image)));
}
