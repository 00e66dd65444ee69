// CMeshObject: loading, materials, textures and the lost-device round.

#include "graphics/resources/mesh_object.h"

#include <memory>
#include <new>
#include <string>

#include "core/system/ansi_text.h"
#include "files/file/file_callbacks.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "platform/os/file.h"

using platform::com::ComPtr;

namespace {

// Counts the terminating NUL, so a name may have at most 255 characters.
constexpr std::size_t kMaxTextureNameChars = 256;

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Texture names come from the .x file, which comes with the game's files:
// they may name files beside them, never anywhere else.
bool IsNameBesideGameFiles(const char16_t* name) {
    // A leading separator would start the path at a root or a network share instead of the game's
    // folder.
    if (name[0] == u'\0' || IsSeparator(name[0]))
        return false;
    // Refuses a drive prefix, also without a separator after it, as in "C:name". Reading name[1]
    // is in bounds because name[0] is not the terminator.
    if (((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z')) && name[1] == u':')
        return false;
    const char16_t* component = name;
    for (const char16_t* p = name;; ++p) {
        // Each separator and the final NUL close a component. In "a/../b" the second component
        // starts at 2 and closes at 4, is two dots long and is refused; "..x" has length 3 and
        // passes. The test comes before the end of the string is accepted, so a trailing ".." is
        // caught too.
        if (*p == u'\0' || IsSeparator(*p)) {
            if (p - component == 2 && component[0] == u'.' && component[1] == u'.')
                return false;
            if (*p == u'\0')
                return true;
            component = p + 1;
        }
    }
}

float Channel(std::uint32_t argb, int shift) {
    return static_cast<float>((argb >> shift) & 0xFF) / 255.0f;
}

} // namespace

CMeshObject::CMeshObject(CResourceFactory* factory, IDirect3DDevice9* device)
    : m_factory(factory), m_device(device), m_renderState(device) {
    if (m_factory != nullptr)
        m_factory->ApplyDefaultFilters(m_renderState);
}

CMeshObject::~CMeshObject() {
    Clear();
}

HRESULT CMeshObject::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::Mesh)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CMeshObject::Destroy() {
    if (m_factory == nullptr)
        return 0;
    // The factory may delete this object inside the call, so no member may be used after it.
    return m_factory->ReleaseObject(this) ? 1 : 0;
}

// Gives back the reference held on each texture and leaves the array empty, so SetTexture refuses
// every index until a load sizes it again.
void CMeshObject::ReleaseTextures() {
    for (CTextureBase*& texture : m_textures) {
        // While the factory goes it may have deleted the texture already.
        if (texture != nullptr && (m_factory == nullptr || m_factory->IsKeptObject(texture)))
            texture->Release();
        texture = nullptr;
    }
    m_textures.clear();
}

// Drops what a load produced but keeps the factory, the device and the render state, so the object
// can be loaded again.
void CMeshObject::Clear() {
    ReleaseTextures();
    m_materials.clear();
    m_materialsBuffer.Reset();
    m_sourceMesh.Reset();
    m_drawnMesh.Reset();
}

bool CMeshObject::LoadFromFileWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks) {
    // All four callbacks are used below, so a set lacking one is refused before a file is opened.
    if (path == nullptr || callbacks == nullptr || callbacks->Open == nullptr || callbacks->Transfer == nullptr ||
        callbacks->SizeOrFlush == nullptr || callbacks->Close == nullptr)
        return false;
    void* file =
        callbacks->Open(path, platform::os::kGenericRead, platform::os::kFileShareRead, platform::os::kOpenExisting);
    if (file == nullptr)
        return false;
    std::uint64_t size = 0;
    // The limit of 64 MB also makes the cast to 32 bits below lossless.
    if (!callbacks->SizeOrFlush(file, &size) || size == 0 || size > kMaxFileSize) {
        callbacks->Close(file);
        return false;
    }
    const auto wanted = static_cast<std::uint32_t>(size);
    // An allocation failure has to come back as null and not as an exception, since the open file
    // must still be closed.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[wanted]);
    if (!buffer) {
        callbacks->Close(file);
        return false;
    }
    // A source may hand the data over in pieces; one that ends early is a
    // short read, and half a mesh is no mesh.
    std::uint32_t total = 0;
    while (total < wanted) {
        std::uint32_t done = 0;
        // A source that gives 60 of 100 bytes is asked for the other 40 next. A claim of more than
        // was asked for ends the loop, because total would pass wanted and the remaining count
        // would wrap.
        if (!callbacks->Transfer(file, buffer.get() + total, wanted - total, &done, nullptr) || done == 0 ||
            done > wanted - total)
            break;
        total += done;
    }
    callbacks->Close(file);
    if (total != wanted)
        return false;
    return LoadFromMemory(buffer.get(), wanted);
}

bool CMeshObject::LoadFromFile(const char16_t* path) {
    FileIoCallbacks callbacks{};
    if (!GetWin32ReadCallbacks(&callbacks))
        return false;
    return LoadFromFileWithCallbacks(path, &callbacks);
}

bool CMeshObject::LoadFromMemory(const void* data, std::uint32_t size) {
    if (data == nullptr || size == 0 || m_device == nullptr)
        return false;
    // The results go into locals, so a file that does not parse or has too few material records
    // leaves the members as they were.
    ComPtr<ID3DXBuffer> materials;
    ComPtr<ID3DXMesh> mesh;
    DWORD count = 0;
    if (FAILED(D3DXLoadMeshFromXInMemory(data, size, D3DXMESH_SYSTEMMEM, m_device, nullptr,
                                         materials.ReleaseAndGetAddressOf(), nullptr, &count,
                                         mesh.ReleaseAndGetAddressOf())) ||
        !mesh)
        return false;
    // The records must all be there before any is read.
    if (count != 0 && (!materials || materials->GetBufferPointer() == nullptr ||
                       materials->GetBufferSize() / sizeof(D3DXMATERIAL) < count))
        return false;
    // This must precede OnResetDevice, which returns at once while a drawn copy exists and would
    // leave the old mesh's copy in use.
    Clear();
    m_sourceMesh = std::move(mesh);
    if (!OnResetDevice())
        return false;
    // LoadedMaterial reads the member, so the buffer has to be moved in before the loop; the size
    // check above guarantees a record for each index.
    m_materialsBuffer = std::move(materials);
    // One empty slot per material sets the range of indices SetTexture accepts.
    m_textures.assign(count, nullptr);
    m_materials.reserve(count);
    for (DWORD i = 0; i < count; ++i)
        m_materials.push_back(LoadedMaterial(i)->MatD3D);
    return true;
}

// The pointer leads into m_materialsBuffer and is valid only until the next Clear.
const D3DXMATERIAL* CMeshObject::LoadedMaterial(std::uint32_t index) const {
    if (!m_materialsBuffer || index >= m_materialsBuffer->GetBufferSize() / sizeof(D3DXMATERIAL))
        return nullptr;
    return static_cast<const D3DXMATERIAL*>(m_materialsBuffer->GetBufferPointer()) + index;
}

bool CMeshObject::LoadTexturesWithCallbacks(const FileIoCallbacks* callbacks) {
    if (!m_drawnMesh || m_factory == nullptr)
        return false;
    for (std::uint32_t i = 0; i < GetMaterialCount(); ++i) {
        // A material without a texture name ends the loading with false; textures set for earlier
        // materials stay.
        const char* name = GetTextureFileName(i);
        if (name == nullptr)
            return false;
        const std::u16string wide = AnsiToWideString(name);
        if (wide.size() + 1 > kMaxTextureNameChars || !IsNameBesideGameFiles(wide.c_str()))
            return false;
        COffscreenImage* image = m_factory->LoadImageWithCallbacks(wide.c_str(), callbacks);
        if (image == nullptr)
            return false;
        CTexture* texture = m_factory->CreateSingleTextureFromImage(image, -1, false);
        // The image was only the source for the texture. It is released before the result is
        // tested, so it is given back on failure as well.
        image->Release();
        if (texture == nullptr)
            return false;
        SetTexture(i, texture);
    }
    return true;
}

bool CMeshObject::LoadTextures() {
    FileIoCallbacks callbacks{};
    if (!GetWin32ReadCallbacks(&callbacks))
        return false;
    return LoadTexturesWithCallbacks(&callbacks);
}

bool CMeshObject::SetTexture(std::uint32_t index, CTextureBase* texture) {
    if (index >= m_textures.size())
        return false;
    // The slot's own reference goes before the new texture takes its place; a null texture just
    // empties the slot.
    if (m_textures[index] != nullptr)
        m_textures[index]->Release();
    m_textures[index] = texture;
    return true;
}

bool CMeshObject::SetTextureFromImage(std::uint32_t index, COffscreenImage* image) {
    if (index >= m_textures.size() || m_factory == nullptr)
        return false;
    CTexture* texture = m_factory->CreateSingleTextureFromImage(image, -1, false);
    // A failed creation goes through here too: the old texture is released and the slot stays
    // empty.
    SetTexture(index, texture);
    return texture != nullptr;
}

bool CMeshObject::SetDiffuseColor(const std::uint32_t* argb) {
    if (!m_materialsBuffer)
        return false;
    const float r = argb != nullptr ? Channel(*argb, 16) : 1.0f;
    const float g = argb != nullptr ? Channel(*argb, 8) : 1.0f;
    const float b = argb != nullptr ? Channel(*argb, 0) : 1.0f;
    const float a = argb != nullptr ? Channel(*argb, 24) : 1.0f;
    for (std::uint32_t i = 0; i < GetMaterialCount(); ++i) {
        // Starts from the loaded colour, not the current one, so repeated calls do not add up.
        // With a loaded red of 0.5, 0xFF800000 gives 0.5 * 128 / 255, about 0.251, each time.
        const D3DCOLORVALUE& loaded = LoadedMaterial(i)->MatD3D.Diffuse;
        m_materials[i].Diffuse = {loaded.r * r, loaded.g * g, loaded.b * b, loaded.a * a};
    }
    return true;
}

const char* CMeshObject::GetTextureFileName(std::uint32_t index) const {
    if (index >= GetMaterialCount())
        return nullptr;
    const D3DXMATERIAL* material = LoadedMaterial(index);
    return material != nullptr ? material->pTextureFilename : nullptr;
}

bool CMeshObject::OnLostDevice() {
    // Direct3D 9 refuses a reset while default-pool objects are alive, so the drawn copy goes; the
    // source mesh stays to clone from.
    m_drawnMesh.Reset();
    return true;
}

bool CMeshObject::OnResetDevice() {
    // With a copy in place or nothing loaded there is nothing to rebuild, which counts as success.
    if (m_drawnMesh || !m_sourceMesh)
        return true;
    D3DVERTEXELEMENT9 declaration[MAX_FVF_DECL_SIZE];
    if (FAILED(m_sourceMesh->GetDeclaration(declaration)))
        return false;
    // Options of 0 ask for no system-memory or managed copy, and the source's own declaration
    // keeps the vertex layout the same.
    return SUCCEEDED(m_sourceMesh->CloneMesh(0, declaration, m_device, m_drawnMesh.ReleaseAndGetAddressOf()));
}
