// CCachingLoader: the loads and creations through the graphics device, and
// the cache over the size classes.

#include "files/loader/caching_loader.h"

#include "app/hub/system_context.h"
#include "core/errors/exception.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/format_maps.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/mesh_object.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/file/image_file.h"
#include "image/surface/memory_image.h"

namespace {

// Limits for one size class, copied into it by Initialize. smallest and largest bound the pixel
// count of a single image, while countLimit and pixelLimit cap what the class may keep. The last
// row's range reaches past its pixel limit: a 4096x4096 image (16,777,216 pixels) belongs to that
// class but exceeds its 12,582,912, so CacheSurface returns false for it.
struct SizeClassRow {
    std::uint64_t smallest;
    std::uint64_t largest;
    std::uint64_t countLimit;
    std::uint64_t pixelLimit;
};

// Class 2's lower bound lies inside class 1's range; the first class that
// fits wins, so class 2 takes 19,201 pixels and up.
constexpr SizeClassRow kSizeClassRows[CCachingLoader::kSizeClassCount] = {
    {0, 2500, 80, 54000},          {2500, 19200, 25, 384000},        {10000, 307200, 12, 2457600},
    {307200, 1048576, 8, 6291456}, {1048576, 16777216, 3, 12582912},
};

// Levels below 0: the factory's default count.
constexpr std::int32_t kDefaultLevels = -1;

// Looks the device up anew on each call and keeps no pointer to it. Deref throws the same
// exception for an empty device holder as the line above does for a missing context.
CDirect3DDevice& ContextDevice() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    return *context->m_graphicsDevice.Deref();
}

// The factory is borrowed from the device, so the reference must not be kept beyond the device's
// life.
CResourceFactory& ContextFactory() {
    CResourceFactory* factory = ContextDevice().GetResourceFactory();
    if (factory == nullptr)
        throw smart_ptr_exception(1);
    return *factory;
}

// Zero sides take the logical screen's.
void ResolveSize(std::uint32_t& width, std::uint32_t& height) {
    // With both sides given the screen is not asked for. Each zero side is replaced on its own:
    // 0x256 on a 1024x768 screen becomes 1024x256.
    if (width != 0 && height != 0)
        return;
    std::uint32_t screenWidth = 0, screenHeight = 0;
    ContextDevice().GetScreenSize(&screenWidth, &screenHeight);
    if (width == 0)
        width = screenWidth;
    if (height == 0)
        height = screenHeight;
}

// Counted in 64 bits: the product of two 32-bit sides must not wrap into a
// small class.
std::uint64_t PixelCount(CImage* object) {
    // For example, 65536x65536 is 4,294,967,296 pixels; a 32-bit product would be 0 and land in
    // class 0, whereas the 64-bit count fits no class.
    std::uint32_t width = 0, height = 0;
    object->GetSize(&width, &height);
    return std::uint64_t{width} * height;
}

} // namespace

// LoadSurface fills a holder of the device image type, so a local one takes the result first.
// Detach then gives up its reference, which out takes over without the local destructor releasing
// it.
interface_ptr<CImage>& CCachingLoader::GetSurfaceImage(interface_ptr<CImage>& out, const std::u16string& name) {
    interface_ptr<COffscreenImage> surface;
    LoadSurface(surface, name);
    out.Attach(surface.Detach());
    return out;
}

interface_ptr<CImage>& CCachingLoader::CreateSurfaceImage(interface_ptr<CImage>& out, std::uint32_t width,
                                                          std::uint32_t height, std::uint32_t alpha) {
    interface_ptr<COffscreenImage> surface;
    CreateSurface(surface, width, height, alpha);
    out.Attach(surface.Detach());
    return out;
}

// Searches the classes in order, then falls back to the file. Entries made by LoadSurface are
// found here too, so the result may be a device image. Unlike LoadSurface, a load from file does
// not send the name down the chain.
interface_ptr<CImage>& CCachingLoader::LoadImage(interface_ptr<CImage>& out, const std::u16string& name) {
    out.Release();
    if (name.empty())
        return out;
    // The IsEmpty test covers calls before Initialize, when there is no array to index.
    for (std::size_t i = 0; i < kSizeClassCount && !m_sizeClasses.IsEmpty(); ++i) {
        CCacheSizeClass& sizeClass = m_sizeClasses.At(static_cast<std::int64_t>(i));
        if (CacheEntry* hit = sizeClass.Find(name)) {
            // A picture whose decode failed is read again, as a failed load
            // would be.
            if (hit->object->PixelsFailed()) {
                // Removing the entry first keeps the reload below from leaving a failed picture
                // beside the new one. The break ends the search through the later classes as well.
                sizeClass.RemoveEntry(hit);
                break;
            }
            sizeClass.MoveToFront(hit);
            // Assigning the holder shares the object with the cache, whereas Attach would take
            // over a reference that the cache still owns.
            out = hit->object;
            return out;
        }
    }
    interface_ptr<CMemoryImage> image;
    CreateMemoryImage(image);
    // Decoded beside the frame; the first use of the pixels waits for them.
    if (!image.IsEmpty())
        image->SetDeferredDecode(true);
    // A failed load returns before Insert, so nothing is cached and the next call tries the file
    // again.
    if (image.IsEmpty() || !image->LoadFromFile(name.c_str(), ContextDevice().GetImageFile()))
        return out;
    Insert(name, image.GetPointer());
    out.Attach(image.Detach());
    return out;
}

// Gives a cached device image if there is one, else loads through the factory. The name goes down
// the chain after a real load and not on a cache hit, so later handlers do not hear of repeated
// requests.
interface_ptr<COffscreenImage>& CCachingLoader::LoadSurface(interface_ptr<COffscreenImage>& out,
                                                            const std::u16string& name) {
    out.Release();
    if (name.empty())
        return out;
    if (FindCachedSurface(out, name))
        return out;
    COffscreenImage* surface = ContextFactory().LoadImage(name.c_str());
    if (surface == nullptr)
        return out;
    // Attached before Insert and Forward, so that the holder already owns the surface if either of
    // them throws.
    out.Attach(surface);
    Insert(name, surface);
    Forward(name);
    return out;
}

// The surface comes from the cache where possible, but the texture is made anew on each call and
// is not cached. The local holder lets go of its surface on return.
interface_ptr<CTextureBase>& CCachingLoader::LoadTexture(interface_ptr<CTextureBase>& out, const std::u16string& name,
                                                         std::uint32_t single) {
    out.Release();
    interface_ptr<COffscreenImage> surface;
    LoadSurface(surface, name);
    if (surface.IsEmpty())
        return out;
    CResourceFactory& factory = ContextFactory();
    if (single != 0)
        out.Attach(factory.CreateSingleTextureFromImage(surface.GetPointer(), kDefaultLevels, false));
    else
        out.Attach(factory.CreateTextureFromImage(surface.GetPointer(), kDefaultLevels));
    return out;
}

// Goes straight to the factory: the mesh is not cached and its name is not forwarded. A null
// result simply leaves out empty.
interface_ptr<CMeshObject>& CCachingLoader::LoadMesh(interface_ptr<CMeshObject>& out, const std::u16string& name) {
    out.Release();
    if (name.empty())
        return out;
    out.Attach(ContextFactory().LoadMesh(name.c_str()));
    return out;
}

interface_ptr<COffscreenImage>& CCachingLoader::CreateSurface(interface_ptr<COffscreenImage>& out, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t alpha) {
    out.Release();
    ResolveSize(width, height);
    out.Attach(ContextFactory().CreateImage(width, height, alpha, true));
    return out;
}

// A nonzero single asks for one texture of the given size; zero leaves the layout to the factory's
// fitted variant. The size is resolved first, so both paths get nonzero sides from a working
// screen size.
interface_ptr<CTextureBase>& CCachingLoader::CreateTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                           std::uint32_t height, std::uint32_t single,
                                                           std::uint32_t alpha) {
    out.Release();
    ResolveSize(width, height);
    CResourceFactory& factory = ContextFactory();
    if (single != 0)
        out.Attach(factory.CreateTexture(width, height, alpha, kDefaultLevels, false));
    else
        out.Attach(factory.CreateFittedTexture(width, height, alpha, kDefaultLevels));
    return out;
}

interface_ptr<CTextureBase>& CCachingLoader::CreateAlphaTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                                std::uint32_t height, std::uint32_t single) {
    out.Release();
    ResolveSize(width, height);
    CResourceFactory& factory = ContextFactory();
    const auto format = static_cast<D3DFORMAT>(kAlphaOnlyFormat);
    if (single != 0)
        out.Attach(factory.CreateTextureWithFormat(width, height, format, kDefaultLevels, false));
    else
        out.Attach(factory.CreateFittedTextureWithFormat(width, height, format, kDefaultLevels));
    return out;
}

interface_ptr<CTextureBase>& CCachingLoader::CreateRenderTexture(interface_ptr<CTextureBase>& out, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t alpha) {
    out.Release();
    ResolveSize(width, height);
    CResourceFactory& factory = ContextFactory();
    // The last argument is what sets this call apart from CreateTexture, which passes false: it
    // asks for a render target.
    CTexture* texture = factory.CreateTexture(width, height, alpha, kDefaultLevels, true);
    // The other creators can attach a null result directly; here the texture is used before it is
    // attached, so null must be caught first.
    if (texture == nullptr)
        return out;
    // The filters are read from the factory once, at creation; a later change there is not picked
    // up by this code.
    texture->GetRenderState().SetWord(kMinFilterWord, factory.GetMinFilter(0));
    texture->GetRenderState().SetWord(kMagFilterWord, factory.GetMagFilter(0));
    out.Attach(texture);
    return out;
}

// out is emptied before object is cloned, so something other than out must keep object alive
// during the call.
interface_ptr<CTextureBase>& CCachingLoader::AdoptDeviceObject(interface_ptr<CTextureBase>& out, CTextureBase* object) {
    out.Release();
    out.Attach(ContextFactory().CloneTexture(object));
    return out;
}

// The factory is fetched before the image is allocated, so a missing device throws with nothing to
// free. Texture format 0 serves opaque pictures and 1 those with alpha, both translated from
// Direct3D formats to the image code's own.
interface_ptr<CMemoryImage>& CCachingLoader::CreateMemoryImage(interface_ptr<CMemoryImage>& out) {
    out.Release();
    CResourceFactory& factory = ContextFactory();
    const std::uint32_t opaque = D3DFormatToPixelFormat(factory.GetTextureFormat(0));
    const std::uint32_t alpha = D3DFormatToPixelFormat(factory.GetTextureFormat(1));
    out.Attach(new CMemoryImage);
    out->SetPreferredFormats(opaque, alpha);
    return out;
}

bool CCachingLoader::CacheSurface(const std::u16string& name) {
    interface_ptr<COffscreenImage> surface;
    LoadSurface(surface, name);
    if (surface.IsEmpty())
        return false;
    const std::uint64_t pixels = PixelCount(surface.GetPointer());
    const CCacheSizeClass* sizeClass = ClassFor(pixels);
    // An image that no class covers still counts as success, although it is not cached: 5000x4000
    // is 20,000,000 pixels, above the last range. The same holds before Initialize.
    if (sizeClass == nullptr)
        return true;
    // Repeats the class's limits instead of looking for the entry, so the answer tells whether the
    // class can hold an image of this size at all.
    return sizeClass->GetCountLimit() != 0 && sizeClass->GetPixelLimit() >= pixels;
}

// Stops at the first class that removed something; an entry of the same name in a later class
// stays until another call.
bool CCachingLoader::ExpireSurface(const std::u16string& name) {
    for (std::size_t i = 0; i < kSizeClassCount && !m_sizeClasses.IsEmpty(); ++i)
        if (m_sizeClasses.At(static_cast<std::int64_t>(i)).RemoveName(name) != 0)
            return true;
    return false;
}

// May be called again to empty the cache: the old array is released before a new one is built.
// Pointers from GetSizeClass do not survive that. Classes take their rows by index, and ClassFor
// relies on that order.
bool CCachingLoader::Initialize() {
    m_sizeClasses.Release();
    CreateSizeClasses();
    for (std::size_t i = 0; i < kSizeClassCount; ++i) {
        CCacheSizeClass& sizeClass = m_sizeClasses.At(static_cast<std::int64_t>(i));
        sizeClass.SetCountLimit(kSizeClassRows[i].countLimit);
        sizeClass.SetPixelLimit(kSizeClassRows[i].pixelLimit);
        sizeClass.SetRange(kSizeClassRows[i].smallest, kSizeClassRows[i].largest);
    }
    return true;
}

// True means that there was an object, not that it was cached. The pixel count is handed on with
// the object, so the class is given the same figure by which it was chosen.
bool CCachingLoader::Insert(const std::u16string& name, CImage* object) {
    if (object == nullptr)
        return false;
    const std::uint64_t pixels = PixelCount(object);
    if (CCacheSizeClass* sizeClass = ClassFor(pixels))
        sizeClass->Insert(name, object, pixels);
    return true;
}

// Like the search in LoadImage, but accepts device images alone. An entry of another kind does not
// end the search: the remaining classes are still tried. If none fits, LoadSurface loads the file
// and adds a second entry under the name.
bool CCachingLoader::FindCachedSurface(interface_ptr<COffscreenImage>& out, const std::u16string& name) {
    out.Release();
    for (std::size_t i = 0; i < kSizeClassCount && !m_sizeClasses.IsEmpty(); ++i) {
        CCacheSizeClass& sizeClass = m_sizeClasses.At(static_cast<std::int64_t>(i));
        CacheEntry* hit = sizeClass.Find(name);
        if (hit == nullptr)
            continue;
        // Returning false here makes LoadSurface read the file again, without a look at the later
        // classes.
        if (hit->object->PixelsFailed()) {
            sizeClass.RemoveEntry(hit);
            return false;
        }
        // Done before the kind is known, so an entry that turns out not to be a device image moves
        // to the front too.
        sizeClass.MoveToFront(hit);
        void* surface = nullptr;
        // A successful QueryInterface returns a counted reference, which Attach takes over without
        // adding another. The cast from void* relies on this interface id yielding a
        // COffscreenImage pointer.
        if (hit->object->QueryInterface(InterfaceId::DeviceImage, &surface) >= 0 && surface != nullptr) {
            out.Attach(static_cast<COffscreenImage*>(surface));
            return true;
        }
        // Another kind under this name: the rest of the class is not searched.
    }
    return false;
}

const CCacheSizeClass* CCachingLoader::GetSizeClass(std::size_t index) const {
    if (m_sizeClasses.IsEmpty() || index >= kSizeClassCount)
        return nullptr;
    return &m_sizeClasses.At(static_cast<std::int64_t>(index));
}

// The classes start with their default limits; Initialize has to fill in the rows before they are
// of use.
void CCachingLoader::CreateSizeClasses() {
    m_sizeClasses.ResetArray(new CCacheSizeClass[kSizeClassCount], kSizeClassCount);
}

// The ranges overlap, so the order decides: 150x100 (15,000 pixels) fits classes 1 and 2 and goes
// to 1, while 200x100 (20,000) is past 19,200 and goes to 2. A shared bound such as 2,500 goes to
// the lower class.
CCacheSizeClass* CCachingLoader::ClassFor(std::uint64_t pixelCount) const {
    for (std::size_t i = 0; i < kSizeClassCount && !m_sizeClasses.IsEmpty(); ++i) {
        CCacheSizeClass& sizeClass = m_sizeClasses.At(static_cast<std::int64_t>(i));
        if (sizeClass.Holds(pixelCount))
            return &sizeClass;
    }
    return nullptr;
}
