// CTiledTexture: the tile grid, the split upload and the rebuild after a
// lost device.

#include "graphics/resources/tiled_texture.h"

#include <algorithm>

#include "core/errors/exception.h"
#include "graphics/resources/resource_factory.h"

using platform::com::ComPtr;

// Cuts an image into a row-major grid of equal textures, so that an image larger than one tile can
// still be drawn. Create fixes the grid and makes the tiles and one staging surface over them;
// Update then copies staging pixels into the tiles. The tile list lives in a Shared block that
// clones hold in common, so an upload or a loss handled through one texture is seen by the others.
// After a lost device the tiles are made again and refilled from the staging surface. Create must
// succeed before there is anything to upload or clone usefully.
CTiledTexture::CTiledTexture(CResourceFactory* factory, IDirect3DDevice9* device, std::uint32_t tileWidth,
                             std::uint32_t tileHeight)
    : CTextureBase(factory, device), m_shared(std::make_shared<Shared>()), m_tileWidth(tileWidth),
      m_tileHeight(tileHeight) {}

CTiledTexture::~CTiledTexture() {
    ForgetLentImage();
}

HRESULT CTiledTexture::QueryInterface(std::uint32_t id, void** out) {
    // Ids other than this class's own go to the base before the pointer is looked at. For its own
    // id the reference is added before the pointer is handed out, so the caller owns one and must
    // release it.
    if (id != InterfaceId::TiledTexture)
        return CTextureBase::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

bool CTiledTexture::MakeTiles() {
    const std::uint64_t count = std::uint64_t{m_columns} * m_rows;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The wanted level count goes in and the count really made comes back. Storing it in
        // m_mipLevels makes the following tiles ask for no more than this one got. The two lists
        // grow together, because Update looks up the level count by tile number.
        std::uint32_t levels = m_mipLevels;
        ComPtr<IDirect3DTexture9> tile;
        if (FAILED(CreatePlannedTexture(m_device, m_tileWidth, m_tileHeight, m_format, false, &levels,
                                        tile.ReleaseAndGetAddressOf())))
            return false;
        m_mipLevels = levels;
        Tiles().push_back(std::move(tile));
        m_shared->mipLevels.push_back(levels);
    }
    return true;
}

bool CTiledTexture::Create(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t levels,
                           bool renderTarget) {
    if (renderTarget || m_factory == nullptr || m_device == nullptr)
        return false;
    // The adjustment may change both sizes, so the zero test and the divisions below must come
    // after it.
    m_factory->AdjustTextureSize(&m_tileWidth, &m_tileHeight);
    if (m_tileWidth == 0 || m_tileHeight == 0)
        return false;
    m_imageWidth = width;
    m_imageHeight = height;
    // Rounds up, so a partly filled last column still gets a tile: width 600 with tiles of 256
    // gives 855 / 256 = 3 columns.
    m_columns = (width + m_tileWidth - 1) / m_tileWidth;
    m_rows = (height + m_tileHeight - 1) / m_tileHeight;
    // Tile numbers live in 8 bits of every index: a larger grid would draw
    // the wrong tiles.
    if (std::uint64_t{m_columns} * m_rows > kMaxTiles || m_columns == 0 || m_rows == 0)
        return false;
    m_format = format;
    m_mipLevels = levels;
    // A fresh block, not a cleared one: clones of the earlier image go on holding the old tiles.
    m_shared = std::make_shared<Shared>();
    if (!MakeTiles())
        return false;
    // The surface covers whole tiles, not just the image: 3 columns of 256 make it 768 wide for an
    // image of 600.
    const std::uint64_t stagingWidth = std::uint64_t{m_columns} * m_tileWidth;
    const std::uint64_t stagingHeight = std::uint64_t{m_rows} * m_tileHeight;
    ForgetLentImage();
    if (!MakeStaging(static_cast<std::uint32_t>(stagingWidth), static_cast<std::uint32_t>(stagingHeight), format))
        return false;
    m_textureWidth = static_cast<std::uint32_t>(stagingWidth);
    m_textureHeight = static_cast<std::uint32_t>(stagingHeight);
    return true;
}

std::unique_ptr<CTextureBase> CTiledTexture::Clone() {
    // The clone shares the staging surface and the tile block, not copies of them, so none is made
    // while the image is out. The vertex buffer is not passed on; each texture builds its own
    // quads.
    if (IsImageOut())
        return nullptr;
    auto clone = std::make_unique<CTiledTexture>(m_factory, m_device, m_tileWidth, m_tileHeight);
    clone->m_staging = m_staging;
    clone->m_shared = m_shared;
    clone->m_imageWidth = m_imageWidth;
    clone->m_imageHeight = m_imageHeight;
    clone->m_textureWidth = m_textureWidth;
    clone->m_textureHeight = m_textureHeight;
    clone->m_format = m_format;
    clone->m_mipLevels = m_mipLevels;
    clone->m_columns = m_columns;
    clone->m_rows = m_rows;
    return clone;
}

bool CTiledTexture::ReadBack() {
    return true;
}

bool CTiledTexture::BuildQuad2D(const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) {
    return BuildTiledQuad2D(m_vertexBuffer, a, b, angle, flags, m_columns, m_rows, m_tileWidth, m_tileHeight);
}

bool CTiledTexture::BuildQuad3D(const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) {
    return BuildTiledQuad3D(m_vertexBuffer, a, b, aspect, flags, m_columns, m_rows, m_tileWidth, m_tileHeight);
}

HRESULT CTiledTexture::Update(const RECT* rect) {
    if (!m_staging)
        return E_FAIL;
    const RECT whole{0, 0, static_cast<LONG>(m_textureWidth), static_cast<LONG>(m_textureHeight)};
    const RECT& area = rect != nullptr ? *rect : whole;
    HRESULT first = S_OK;
    const TileList& tiles = Tiles();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const LONG column = static_cast<LONG>(i % m_columns);
        const LONG row = static_cast<LONG>(i / m_columns);
        const LONG tw = static_cast<LONG>(m_tileWidth), th = static_cast<LONG>(m_tileHeight);
        // The part of the area that lies in this tile, in staging coordinates. With tiles of 256,
        // an area from x = 200 to 300 gives 200-256 in column 0 and 256-300 in column 1; in column
        // 2 left is 512 and right 300, so the tile is skipped.
        const RECT cut{std::max(area.left, tw * column), std::max(area.top, th * row),
                       std::min(area.right, tw * (column + 1)), std::min(area.bottom, th * (row + 1))};
        if (cut.left >= cut.right || cut.top >= cut.bottom)
            continue;
        IDirect3DTexture9* tile = tiles[i].Get();
        if (tile == nullptr)
            throw interface_ptr_exception(1);
        ComPtr<IDirect3DSurface9> level;
        HRESULT hr = tile->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) {
            // The same corner counted from the tile's own origin: x = 256 in column 1 becomes 0.
            const POINT at{cut.left - tw * column, cut.top - th * row};
            hr = m_device->UpdateSurface(m_staging.Get(), &cut, level.Get(), &at);
        }
        level.Reset();
        if (SUCCEEDED(hr))
            hr = RegenerateMipLevels(m_device, tile, m_shared->mipLevels[i], m_renderState.GetWord(kMinFilterWord));
        // One failed tile does not stop the others from being filled; the first error is the one
        // reported.
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

bool CTiledTexture::GetTileSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_tileWidth;
    if (height != nullptr)
        *height = m_tileHeight;
    return true;
}

void CTiledTexture::ClearTiles() {
    Tiles().clear();
    m_shared->mipLevels.clear();
}

bool CTiledTexture::OnLostDevice() {
    // Default-pool textures must be released before the device can be reset. The staging surface
    // is kept, since the reset fills the new tiles from it.
    ClearTiles();
    return m_vertexBuffer.OnLostDevice();
}

bool CTiledTexture::OnResetDevice() {
    // Comes before the early returns, because the vertex buffer is not shared: it needs rebuilding
    // even when another texture has already restored the tiles.
    m_vertexBuffer.OnResetDevice();
    if (!m_staging)
        return true;
    // A clone (or the original) reset before this one has made the whole
    // grid again and filled it from the shared staging surface.
    if (Tiles().size() == std::uint64_t{m_columns} * m_rows)
        return true;
    // Drops what an earlier failed attempt may have left, so that tile numbers start at 0 again.
    ClearTiles();
    if (!MakeTiles())
        return false;
    return SUCCEEDED(Update(nullptr));
}
