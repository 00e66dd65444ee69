#pragma once
// CMeshObject: a .x mesh with its materials and one texture per material.
// The loaded mesh stays in system memory; the drawn copy lives in the default
// pool and is cloned again from it after every reset. The resource factory
// makes and keeps meshes; the final Release (or Destroy) hands the object
// back to it.

#include <cstdint>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/memory/ref_object.h"
#include "graphics/resources/device_resource.h"
#include "graphics/resources/render_state.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_mesh.h"

class COffscreenImage;
class CResourceFactory;
class CTextureBase;

namespace InterfaceId {
inline constexpr std::uint32_t Mesh = 0x402005A;
} // namespace InterfaceId

class CMeshObject : public CRefObject, public IDeviceResource {
public:
    // Files above this size are refused before anything is read.
    static constexpr std::uint64_t kMaxFileSize = 64ull << 20;

    // Made by the factory only.
    CMeshObject(CResourceFactory* factory, IDirect3DDevice9* device);
    ~CMeshObject() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The final release: the factory deletes the mesh.
    std::int32_t Destroy() override;

    // Reads the whole file through the callbacks and loads it; false for a
    // file that does not open, is too large or reads short.
    virtual bool LoadFromFileWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks);
    virtual bool LoadFromFile(const char16_t* path);
    // A failed load keeps the mesh loaded before.
    virtual bool LoadFromMemory(const void* data, std::uint32_t size);
    // One texture per material from the file names the .x file gives, which
    // must stay below the game's folder; stops at the first material that
    // gets none and answers true only when every material got its texture.
    virtual bool LoadTexturesWithCallbacks(const FileIoCallbacks* callbacks);
    virtual bool LoadTextures();
    // Takes over the caller's reference; false (nothing taken) for an index
    // not below the material count.
    virtual bool SetTexture(std::uint32_t index, CTextureBase* texture);
    virtual bool SetTextureFromImage(std::uint32_t index, COffscreenImage* image);
    // Every diffuse colour becomes the loaded one times the colour's channels
    // (null: the loaded colours again).
    virtual bool SetDiffuseColor(const std::uint32_t* argb);
    // Null without a loaded material of that index or without a name.
    virtual const char* GetTextureFileName(std::uint32_t index) const;

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    std::uint32_t GetMaterialCount() const { return static_cast<std::uint32_t>(m_materials.size()); }
    const D3DMATERIAL9* GetMaterial(std::uint32_t index) const {
        return index < m_materials.size() ? &m_materials[index] : nullptr;
    }
    // Borrowed; null where the material has none.
    CTextureBase* GetTexture(std::uint32_t index) const {
        return index < m_textures.size() ? m_textures[index] : nullptr;
    }
    ID3DXMesh* GetDrawnMesh() const { return m_drawnMesh.Get(); }
    ID3DXMesh* GetSourceMesh() const { return m_sourceMesh.Get(); }
    CRenderState& GetRenderState() { return m_renderState; }

private:
    void Clear();
    void ReleaseTextures();
    const D3DXMATERIAL* LoadedMaterial(std::uint32_t index) const;

    CResourceFactory* m_factory;
    IDirect3DDevice9* m_device;
    platform::com::ComPtr<ID3DXMesh> m_drawnMesh;
    platform::com::ComPtr<ID3DXMesh> m_sourceMesh;
    platform::com::ComPtr<ID3DXBuffer> m_materialsBuffer;
    CRenderState m_renderState;
    std::vector<D3DMATERIAL9> m_materials;
    std::vector<CTextureBase*> m_textures;
};
