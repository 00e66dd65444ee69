// CResourceFactory: the mesh makers. A mesh joins the objects list only once
// it loaded, so a failure leaves the list as it was.

#include <memory>

#include "graphics/resources/mesh_object.h"
#include "graphics/resources/resource_factory.h"

CMeshObject* CResourceFactory::LoadMeshWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks) {
    auto mesh = std::make_unique<CMeshObject>(this, m_d3dDevice);
    const bool loaded =
        callbacks != nullptr ? mesh->LoadFromFileWithCallbacks(path, callbacks) : mesh->LoadFromFile(path);
    if (!loaded)
        return nullptr;
    return static_cast<CMeshObject*>(KeepObject(std::move(mesh)));
}

CMeshObject* CResourceFactory::LoadMesh(const char16_t* path) {
    return LoadMeshWithCallbacks(path, nullptr);
}
