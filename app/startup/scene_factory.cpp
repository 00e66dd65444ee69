// The scene factory and the controller that wraps the game scene.

#include "app/startup/scene_factory.h"

#include "app/startup/game_scene.h"

// Makes game scenes and wraps each in a controller that owns it and forwards each pass, handing
// back the scene's result unchanged. The factory builds the pair for a known kind and later
// deletes it through the scene interface.
CSceneController::CSceneController(CGameScene* scene) : m_scene(scene) {}

CSceneController::~CSceneController() {
    m_scene.Release();
}

std::int32_t CSceneController::Initialize() {
    return m_scene->Initialize();
}

std::int32_t CSceneController::Activate(std::int32_t active) {
    return m_scene->Activate(active);
}

std::int32_t CSceneController::Update(CWorkerPool& context) {
    return m_scene->Update(context);
}

std::int32_t CSceneController::Render(CWorkerPool& context) {
    return m_scene->Render(context);
}

std::int32_t CSceneController::Prepare(CWorkerPool& context) {
    return m_scene->Prepare(context);
}

std::int32_t CSceneController::IsFrameChanged() {
    return m_scene->IsFrameChanged();
}

IScene* CSceneFactory::Create(std::uint32_t kind) {
    // Both kinds make the same scene; the kind is not kept.
    if (kind != kGameSceneKind && kind != kGameSceneKindAlternate)
        return nullptr;
    // Initialize is not called here. The caller holds the result until it gives it to Destroy.
    return new CSceneController(new CGameScene());
}

std::int32_t CSceneFactory::Destroy(IScene* scene) {
    if (scene == nullptr)
        return 0;
    // The destructor is virtual, so the controller's own runs and releases the game scene.
    delete scene;
    return 1;
}
