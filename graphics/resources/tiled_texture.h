#pragma once
// CTiledTexture: one image shown through a row-major grid of equal default-
// pool textures (tile number = columns x row + column), with one staging
// surface over the whole grid. Never a render target. A tile number travels
// in the top 8 bits of each index, so a grid holds at most kMaxTiles tiles.

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/resources/texture.h"

class CTiledTexture : public CTextureBase {
public:
    // Made by the factory only; the tile size is adjusted by Create.
    CTiledTexture(CResourceFactory* factory, IDirect3DDevice9* device, std::uint32_t tileWidth,
                  std::uint32_t tileHeight);
    ~CTiledTexture() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // False for a render target and for a grid of more than kMaxTiles tiles.
    bool Create(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t levels,
                bool renderTarget) override;
    std::unique_ptr<CTextureBase> Clone() override;
    // Nothing to read back: always true.
    bool ReadBack() override;
    bool BuildQuad2D(const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) override;
    bool BuildQuad3D(const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) override;
    // Copies the rectangle (null: all) into every tile it meets. An empty
    // place in the tile list throws interface_ptr_exception.
    HRESULT Update(const RECT* rect) override;
    virtual bool GetTileSize(std::uint32_t* width, std::uint32_t* height) const;

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    std::uint32_t GetColumns() const { return m_columns; }
    std::uint32_t GetRows() const { return m_rows; }
    std::size_t GetTileCount() const { return Tiles().size(); }
    // Null past the list (always between a lost device and its reset).
    IDirect3DTexture9* GetTile(std::size_t tile) const { return tile < Tiles().size() ? Tiles()[tile].Get() : nullptr; }

private:
    using TileList = std::vector<platform::com::ComPtr<IDirect3DTexture9>>;
    bool MakeTiles();
    TileList& Tiles() const { return m_shared->tiles; }

    void ClearTiles();

    // The tiles a texture shares with its clones; after a lost device the
    // first of them to be reset makes them again for all. Each tile keeps the
    // mip-level count it was made with: once memory ran out, the tiles made
    // after have one level while those before still need theirs filled.
    struct Shared {
        TileList tiles;
        std::vector<std::uint32_t> mipLevels;
    };
    std::shared_ptr<Shared> m_shared;
    std::uint32_t m_tileWidth;
    std::uint32_t m_tileHeight;
    std::uint32_t m_columns = 0;
    std::uint32_t m_rows = 0;
};
