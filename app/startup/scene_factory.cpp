#include "app/startup/scene_factory.h"

IScene* CSceneFactory::Create(std::uint32_t /*kind*/) {
    return nullptr;
}

std::int32_t CSceneFactory::Destroy(IScene* scene) {
    if (scene == nullptr)
        return 0;
    delete scene;
    return 1;
}
