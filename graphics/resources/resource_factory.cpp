// CResourceFactory: formats, filters, size rules, the kept lists and the
// lost and reset walk.

#include "graphics/resources/resource_factory.h"

#include <algorithm>

namespace {

// Probes what the device can do and owns the resources made for it. The constructor picks formats
// and reads the caps; SetSizeFlags derives the working limits from the stored device limits, and
// the filter and size methods answer from those. Kept images and objects sit in two owning lists,
// while registered resources are only borrowed. Lost and reset notifications walk images, objects
// and registered resources in that order. Formats are probed again at each reset, the caps are
// not.
constexpr std::uint32_t kPyramidalQuad = 6;
constexpr std::uint32_t kGaussianQuad = 7;

// The capability bits of levels 1-4 for one filter kind.
constexpr DWORD kMagCaps[4] = {D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFANISOTROPIC,
                               D3DPTFILTERCAPS_MAGFPYRAMIDALQUAD, D3DPTFILTERCAPS_MAGFGAUSSIANQUAD};
constexpr DWORD kMinCaps[4] = {D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFANISOTROPIC,
                               D3DPTFILTERCAPS_MINFPYRAMIDALQUAD, D3DPTFILTERCAPS_MINFGAUSSIANQUAD};
// Slot n belongs to level n + 1 and must stay in step with both capability tables, since
// BestFilter uses one index for all of them.
constexpr std::uint32_t kLevelFilters[4] = {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, kPyramidalQuad, kGaussianQuad};

// Rounds up: 256 needs one tile, 257 needs two, and 0 needs none.
std::uint32_t CeilTiles(std::uint32_t size) {
    return (size + CResourceFactory::kTileSize - 1) / CResourceFactory::kTileSize;
}

// Smallest power of two that holds size, stopping once the maximum is reached: with a maximum of
// 1024, 300 gives 512 and 5000 gives 1024. A size of 0 gives 1.
std::uint32_t PowerOfTwoUpTo(std::uint32_t size, std::uint32_t maximum) {
    if (maximum <= 1)
        return 1;
    std::uint32_t p = 1;
    while (p < size && p < maximum)
        p *= 2;
    return p;
}

} // namespace

CResourceFactory::CResourceFactory(IFactoryDevice& device) : m_device(device), m_d3dDevice(device.GetD3DDevice()) {
    ChooseTextureFormats();
    D3DCAPS9 caps{};
    // When the caps cannot be read the device limits stay 0, so FitsSingleTexture finds every
    // nonzero size too large.
    if (m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->GetDeviceCaps(&caps))) {
        m_deviceMaxWidth = caps.MaxTextureWidth;
        m_deviceMaxHeight = caps.MaxTextureHeight;
        m_deviceFilterCaps = caps.TextureFilterCaps;
        m_deviceSizeFlags = ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 ? kPowerOfTwo : 0) |
                            ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? kSquare : 0);
        // The starting filters follow the StretchRect caps; levels asked for later are tested
        // against the texture filter caps.
        m_magFilter = (caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) != 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        m_minFilter = (caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) != 0 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    }
    // Has to follow the caps query, because it copies the device limits into the working ones.
    SetSizeFlags(0);
}

namespace {

// One at a time and out of the list first: a destructor may release other
// kept objects (a mesh its textures), which then leave the list themselves.
void DeleteKept(std::vector<std::unique_ptr<IDeviceResource>>& list) {
    while (!list.empty()) {
        std::unique_ptr<IDeviceResource> doomed = std::move(list.front());
        list.erase(list.begin());
    }
}

} // namespace

CResourceFactory::~CResourceFactory() {
    m_registered.clear();
    // Done in the body, while the list members still exist, so a destructor that calls back into
    // ReleaseObject or ReleaseImage finds a valid list.
    DeleteKept(m_objects);
    DeleteKept(m_images);
}

HRESULT CResourceFactory::QueryInterface(std::uint32_t id, void** out) {
    // The id is tested before the pointer, so an unknown id with a null out answers E_NOINTERFACE.
    if (id != InterfaceId::ResourceFactory && id != InterfaceId::Any)
        return E_NOINTERFACE;
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

void CResourceFactory::ChooseTextureFormats() {
    IDirect3D9* d3d = m_device.GetDirect3D9();
    // Without a Direct3D object the formats keep their previous values, at first the 32-bit pair.
    if (d3d == nullptr)
        return;
    const UINT adapter = m_device.GetAdapterIndex();
    D3DFORMAT display = m_device.GetPresentParameters().BackBufferFormat;
    // No explicit back buffer format: the adapter's current display mode stands in for it.
    if (display == D3DFMT_UNKNOWN) {
        D3DDISPLAYMODE mode{};
        if (SUCCEEDED(d3d->GetAdapterDisplayMode(adapter, &mode)))
            display = mode.Format;
    }
    const auto usable = [&](D3DRESOURCETYPE type, D3DFORMAT format) {
        return SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, 0, type, format));
    };
    const bool alphaTexture = usable(D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8);
    if (alphaTexture && usable(D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8)) {
        m_opaqueFormat = D3DFMT_X8R8G8B8;
        m_alphaFormat = D3DFMT_A8R8G8B8;
    } else if (alphaTexture && display == D3DFMT_R8G8B8 && usable(D3DRTYPE_SURFACE, D3DFMT_R8G8B8)) {
        m_opaqueFormat = D3DFMT_R8G8B8;
        m_alphaFormat = D3DFMT_A8R8G8B8;
    } else if (usable(D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4) && !usable(D3DRTYPE_SURFACE, D3DFMT_R5G6B5)) {
        // Neither pair above fits, 4-bit alpha textures work but R5G6B5 surfaces do not: both
        // kinds fall back to the display format, so alpha and opaque requests get the same answer.
        m_opaqueFormat = display;
        m_alphaFormat = display;
    } else {
        m_opaqueFormat = D3DFMT_R5G6B5;
        m_alphaFormat = D3DFMT_A4R4G4B4;
    }
}

bool CResourceFactory::OnLostDevice() {
    // Each call stands left of the && so that one failure does not stop the walk. The callbacks
    // must not add or remove entries, as the loops run directly over the lists.
    bool all = true;
    for (auto& image : m_images)
        all = image->OnLostDevice() && all;
    for (auto& object : m_objects)
        all = object->OnLostDevice() && all;
    for (IDeviceResource* resource : m_registered)
        all = resource->OnLostDevice() && all;
    return all;
}

bool CResourceFactory::OnResetDevice() {
    // Before the walk, so that a resource asking GetTextureFormat while it is re-created gets the
    // choice for the new display format.
    ChooseTextureFormats();
    bool all = true;
    for (auto& image : m_images)
        all = image->OnResetDevice() && all;
    for (auto& object : m_objects)
        all = object->OnResetDevice() && all;
    for (IDeviceResource* resource : m_registered)
        all = resource->OnResetDevice() && all;
    return all;
}

bool CResourceFactory::AddDeviceResource(IDeviceResource* resource) {
    // Registering the factory with itself would make the walk call itself without end.
    if (resource == nullptr || resource == static_cast<IDeviceResource*>(this) ||
        resource == m_device.GetDrawContextResource())
        return false;
    // Borrowed, not owned: the resource must be removed before it dies. One added twice is
    // notified twice.
    m_registered.push_back(resource);
    return true;
}

std::uint32_t CResourceFactory::RemoveDeviceResource(IDeviceResource* resource) {
    // One call takes out one registration, so a resource added twice needs two; an unknown one is
    // ignored.
    const auto found = std::find(m_registered.begin(), m_registered.end(), resource);
    if (found != m_registered.end())
        m_registered.erase(found);
    return 0;
}

IDeviceResource* CResourceFactory::KeepImage(std::unique_ptr<IDeviceResource> image) {
    if (!image)
        return nullptr;
    m_images.push_back(std::move(image));
    // The list owns the image. The pointer stays valid when the vector grows, because only the
    // owning pointers move.
    return m_images.back().get();
}

IDeviceResource* CResourceFactory::KeepObject(std::unique_ptr<IDeviceResource> object) {
    if (!object)
        return nullptr;
    // Kept apart from the images: only ReleaseObject finds it again.
    m_objects.push_back(std::move(object));
    return m_objects.back().get();
}

namespace {

bool EraseKept(std::vector<std::unique_ptr<IDeviceResource>>& list, IDeviceResource* item) {
    const auto found = std::find_if(list.begin(), list.end(), [item](const auto& kept) { return kept.get() == item; });
    // The item is compared by address and never followed, so a pointer the list does not hold just
    // answers false.
    if (item == nullptr || found == list.end())
        return false;
    // Out of the list before it is deleted: its destructor may call back.
    std::unique_ptr<IDeviceResource> doomed = std::move(*found);
    // Removes the emptied slot; the object itself dies when doomed leaves scope, after the
    // iterator's last use.
    list.erase(found);
    return true;
}

} // namespace

bool CResourceFactory::ReleaseImage(IDeviceResource* image) {
    return EraseKept(m_images, image);
}

bool CResourceFactory::ReleaseObject(IDeviceResource* object) {
    return EraseKept(m_objects, object);
}

bool CResourceFactory::IsKeptObject(const IDeviceResource* object) const {
    return object != nullptr &&
           std::any_of(m_objects.begin(), m_objects.end(), [object](const auto& kept) { return kept.get() == object; });
}

bool CResourceFactory::IsKeptImage(const IDeviceResource* image) const {
    return image != nullptr &&
           std::any_of(m_images.begin(), m_images.end(), [image](const auto& kept) { return kept.get() == image; });
}

void CResourceFactory::SetFilterLevels(std::uint32_t magLevel, std::uint32_t minLevel) {
    // A level the device answers no filter for (one outside 0-4) keeps the
    // filter rather than switching filtering off.
    if (magLevel != 0) {
        if (const std::uint32_t filter = GetMagFilter(magLevel); filter != 0)
            m_magFilter = filter;
    }
    if (minLevel != 0) {
        if (const std::uint32_t filter = GetMinFilter(minLevel); filter != 0)
            m_minFilter = filter;
    }
}

std::uint32_t CResourceFactory::BestFilter(std::uint32_t level, std::uint32_t current, const DWORD caps[4]) const {
    if (level == 0)
        return current;
    if (level > 4)
        return 0;
    // Steps down to the nearest supported level: level 3 on a device with only linear and
    // anisotropic gives anisotropic.
    for (std::uint32_t l = level; l >= 1; --l) {
        if ((m_filterCaps & caps[l - 1]) != 0)
            return kLevelFilters[l - 1];
    }
    // Nothing supported at or below the level: the current filter stays.
    return current;
}

std::uint32_t CResourceFactory::GetMagFilter(std::uint32_t level) const {
    return BestFilter(level, m_magFilter, kMagCaps);
}

std::uint32_t CResourceFactory::GetMinFilter(std::uint32_t level) const {
    return BestFilter(level, m_minFilter, kMinCaps);
}

D3DMULTISAMPLE_TYPE CResourceFactory::GetMultiSampleType() const {
    return m_device.GetPresentParameters().MultiSampleType;
}

std::uint32_t CResourceFactory::GetMultiSampleQuality() const {
    return m_device.GetPresentParameters().MultiSampleQuality;
}

std::uint32_t CResourceFactory::SetSizeFlags(std::uint32_t flags) {
    // Starts again from the device's values, so limits from an earlier call do not linger: flags
    // of 0 undo a previous kCap256.
    m_maxWidth = m_deviceMaxWidth;
    m_maxHeight = m_deviceMaxHeight;
    m_filterCaps = m_deviceFilterCaps;
    // The caller can add size rules but cannot lift those the device demands.
    m_sizeFlags = m_deviceSizeFlags | (flags & (kPowerOfTwo | kSquare));
    if ((flags & kCap1024) != 0) {
        m_maxWidth = std::min<std::uint32_t>(m_maxWidth, 1024);
        m_maxHeight = std::min<std::uint32_t>(m_maxHeight, 1024);
    }
    // Applied after the 1024 limit, so with both bits set 256 wins.
    if ((flags & kCap256) != 0) {
        m_maxWidth = std::min<std::uint32_t>(m_maxWidth, 256);
        m_maxHeight = std::min<std::uint32_t>(m_maxHeight, 256);
    }
    // Answers the requested rules, not the ones in force: on a power-of-two device, flags of 0
    // answer 0 while GetSizeFlags answers 1.
    return flags & (kPowerOfTwo | kSquare);
}

bool CResourceFactory::AdjustTextureSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width == nullptr || height == nullptr)
        return false;
    if ((m_sizeFlags & kPowerOfTwo) != 0) {
        *width = PowerOfTwoUpTo(*width, m_maxWidth);
        *height = PowerOfTwoUpTo(*height, m_maxHeight);
    }
    // Squares after rounding, taking the longer side: with both rules and a limit of 1024, 300 x
    // 100 becomes 512 x 128, then 512 x 512.
    if ((m_sizeFlags & kSquare) != 0)
        *width = *height = std::max(*width, *height);
    *width = std::min(*width, m_maxWidth);
    *height = std::min(*height, m_maxHeight);
    return true;
}

bool CResourceFactory::FitsSingleTexture(std::uint32_t* tileWidth, std::uint32_t* tileHeight, std::uint32_t width,
                                         std::uint32_t height, D3DFORMAT) const {
    if (tileWidth != nullptr)
        *tileWidth = kTileSize;
    if (tileHeight != nullptr)
        *tileHeight = kTileSize;
    // Larger than the device can hold: tiles, whatever the size rules (also
    // on a device whose largest texture is below the tile size; the tiles are
    // cut to it).
    if (width > m_maxWidth || height > m_maxHeight)
        return false;
    if (width <= kTileSize && height <= kTileSize)
        return true;
    // With no shape rule the texture need not be padded, so there is no waste to weigh.
    if ((m_sizeFlags & (kPowerOfTwo | kSquare)) == 0)
        return true;
    std::uint32_t w = width, h = height;
    AdjustTextureSize(&w, &h);
    // Texels covered by whole tiles, in 64 bits so that large sizes do not overflow the product.
    const std::uint64_t tiled = std::uint64_t{CeilTiles(height)} * CeilTiles(width) * kTileSize * kTileSize;
    // Tiles win once the single texture needs at least three times their texels. With both rules,
    // 1024 x 100 grows to 1024 x 1024 against four tiles, a ratio of 4, and is tiled; 1024 x 300
    // needs eight tiles, a ratio of 2, and stays single.
    return std::uint64_t{w} * h / tiled < 3;
}

void CResourceFactory::ApplyDefaultFilters(CRenderState& state) const {
    // Passes on the filters chosen at the time of the call; after SetFilterLevels it has to be
    // called again for a state to receive the new ones.
    state.SetWord(kMagFilterWord, m_magFilter);
    state.SetWord(kMinFilterWord, m_minFilter);
}
