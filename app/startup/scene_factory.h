#pragma once
// Makes the scenes the scene stack runs.

#include <cstdint>

#include "app/scene/scene.h"

class CSceneFactory : public ISceneFactory {
public:
    // Kinds 1 and 2 make the game scene; others give null.
    IScene* Create(std::uint32_t kind) override;
    std::int32_t Destroy(IScene* scene) override;
};
