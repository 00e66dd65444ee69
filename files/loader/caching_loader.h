#pragma once
// CCachingLoader: the head of the resource loader chain. It loads CPU images
// and device images (offscreen surfaces) by file name and keeps them in a
// cache of five size classes by pixel count, makes textures from loaded
// surfaces, and makes blank surfaces and textures through the graphics
// device's resource factory. A width or height of 0 in the creating
// operations means the logical screen's.
//
// Every operation that gives an object empties the caller's holder first and
// leaves it empty on failure; failures are not exceptions. The graphics
// device comes from the system context: a missing context or device throws
// smart_ptr_exception (1). Used on the game thread only; no lock.
//
// The device owns the factory that owns every surface and texture handed
// out, so the loader (and its cache) must go before the device.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory/chained_handler.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "files/loader/cache_size_class.h"

class CImage;
class CMemoryImage;
class CMeshObject;
class COffscreenImage;
class CTextureBase;

class CCachingLoader : public CFileNameHandler {
public:
    static constexpr std::size_t kSizeClassCount = 5;
    // Pixel format 28: 8-bit alpha only.
    static constexpr std::uint32_t kAlphaOnlyFormat = 28;

    // No size classes until Initialize: nothing is cached before it.
    CCachingLoader() = default;
    ~CCachingLoader() override = default;
    CCachingLoader(const CCachingLoader&) = delete;
    CCachingLoader& operator=(const CCachingLoader&) = delete;

    // LoadSurface's result in an image holder.
    virtual interface_ptr<CImage>& GetSurfaceImage(interface_ptr<CImage>& out, const std::u16string& name);
    // CreateSurface's result in an image holder.
    virtual interface_ptr<CImage>& CreateSurfaceImage(interface_ptr<CImage>& out, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t alpha);
    // A CPU image in the device's texture formats: a cached object of that
    // name (of any kind), else loaded from the file and cached.
    virtual interface_ptr<CImage>& LoadImage(interface_ptr<CImage>& out, const std::u16string& name);
    // A device image: a cached one of that name, else loaded through the
    // factory, cached and the name passed down the chain.
    virtual interface_ptr<COffscreenImage>& LoadSurface(interface_ptr<COffscreenImage>& out,
                                                        const std::u16string& name);
    // A texture of LoadSurface's image: one texture when `single` is
    // nonzero, else one or tiles as the device's size rules allow.
    virtual interface_ptr<CTextureBase>& LoadTexture(interface_ptr<CTextureBase>& out, const std::u16string& name,
                                                     std::uint32_t single);
    // A mesh of a .x file with its material textures; never cached.
    virtual interface_ptr<CMeshObject>& LoadMesh(interface_ptr<CMeshObject>& out, const std::u16string& name);
    // A blank system-memory device image in the texture format for `alpha`.
    virtual interface_ptr<COffscreenImage>& CreateSurface(interface_ptr<COffscreenImage>& out, std::uint32_t width,
                                                          std::uint32_t height, std::uint32_t alpha);
    virtual interface_ptr<CTextureBase>& CreateTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t single, std::uint32_t alpha);
    // As CreateTexture in the 8-bit alpha-only format.
    virtual interface_ptr<CTextureBase>& CreateAlphaTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t single);
    // A render-target texture drawn with the factory's current filters.
    virtual interface_ptr<CTextureBase>& CreateRenderTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t alpha);
    // A new texture over the given one's device object, kept by the factory.
    virtual interface_ptr<CTextureBase>& AdoptDeviceObject(interface_ptr<CTextureBase>& out, CTextureBase* object);
    // A new CPU image that prefers the device's texture formats.
    virtual interface_ptr<CMemoryImage>& CreateMemoryImage(interface_ptr<CMemoryImage>& out);
    // Loads the surface (caching it); false when it does not load or when
    // the size class that its pixel count falls in would never keep it.
    virtual bool CacheSurface(const std::u16string& name);
    // Removes the name from the first size class that holds it; false when
    // none does.
    virtual bool ExpireSurface(const std::u16string& name);

    // Drops the cache and sets up the size classes; always true.
    bool Initialize();
    // Caches the object under the name in the first class whose range holds
    // its pixel count; an object no class takes is not cached. Names are not
    // looked up first: a second insert adds a second entry. False only for a
    // null object.
    bool Insert(const std::u16string& name, CImage* object);
    // The cached device image of that name; a name whose object is of
    // another kind ends the walk of its class.
    bool FindCachedSurface(interface_ptr<COffscreenImage>& out, const std::u16string& name);

    // Null before Initialize or for an index of 5 or more.
    const CCacheSizeClass* GetSizeClass(std::size_t index) const;

protected:
    // A name reaching this loader from a loader before it is passed on.
    int HandleRequest(const std::u16string& name) override { return Forward(name); }

private:
    void CreateSizeClasses();
    // The first class whose range holds the count, or null.
    CCacheSizeClass* ClassFor(std::uint64_t pixelCount) const;

    smart_ptr<CCacheSizeClass> m_sizeClasses;
};
