#pragma once
// Makes the scenes the scene stack runs, and CSceneController, the scene the
// stack holds, which owns a game scene and forwards every pass to it.

#include <cstdint>

#include "app/scene/scene.h"
#include "core/memory/smart_ptr.h"

class CGameScene;

class CSceneController : public IScene {
public:
    // Takes ownership of the scene.
    explicit CSceneController(CGameScene* scene);
    ~CSceneController() override;

    std::int32_t Initialize() override;
    std::int32_t Activate(std::int32_t active) override;
    std::int32_t Update(CWorkerPool& context) override;
    std::int32_t Render(CWorkerPool& context) override;
    std::int32_t Prepare(CWorkerPool& context) override;
    std::int32_t IsFrameChanged() override;

    CGameScene* GetGameScene() const { return m_scene.GetPointer(); }

private:
    smart_ptr<CGameScene> m_scene;
};

class CSceneFactory : public ISceneFactory {
public:
    static constexpr std::uint32_t kGameSceneKind = 1;
    static constexpr std::uint32_t kGameSceneKindAlternate = 2;

    // Kinds 1 and 2 make a controller over a new game scene; others give null.
    IScene* Create(std::uint32_t kind) override;
    // False for null; otherwise the scene is deleted.
    std::int32_t Destroy(IScene* scene) override;
};
