#pragma once
// The scene stack: the current scene, the scenes that were left (kept and
// suspended, or remembered by kind), and one pending command that is carried
// out at the start of the next update, so no scene is destroyed while its own
// code runs.

#include <cstdint>
#include <deque>

#include "app/scene/scene.h"

enum class SceneStackCommand : std::uint32_t {
    None = 0,
    Replace = 1,
    PushDestroy = 2,
    PushSuspend = 3,
    PushKind = 4,
    Pop = 5,
    Clear = 6,
};

inline constexpr std::uint32_t kNoSceneId = 0xFFFFFFFFu;

class ISceneStack {
public:
    virtual ~ISceneStack() = default;
    virtual void SetScene(std::uint32_t id) = 0;
    virtual void PushSceneDestroy(std::uint32_t id) = 0;
    virtual void PushSceneSuspend(std::uint32_t id) = 0;
    virtual void PushSceneKind(std::uint32_t id) = 0;
    virtual void PopScene() = 0;
    virtual void ClearScenes() = 0;
    virtual std::int32_t SetFactory(ISceneFactory* factory) = 0;
    virtual ISceneFactory* GetFactory() = 0;
    virtual IScene* GetCurrentScene() = 0;
    virtual std::uint32_t GetCurrentSceneId() = 0;
    virtual std::int32_t Update(CWorkerPool& context) = 0;
    virtual std::int32_t Render(CWorkerPool& context) = 0;
    virtual std::int32_t Prepare(CWorkerPool& context) = 0;
    // The current scene's answer; 1 without a scene or when a stack cannot tell.
    virtual std::int32_t IsFrameChanged() { return 1; }
};

class CSceneStack : public ISceneStack {
public:
    explicit CSceneStack(ISceneFactory* factory);
    CSceneStack(const CSceneStack&) = delete;
    CSceneStack& operator=(const CSceneStack&) = delete;
    // Clears at once: every scene held goes back to the factory.
    ~CSceneStack() override;

    void SetScene(std::uint32_t id) override;
    void PushSceneDestroy(std::uint32_t id) override;
    void PushSceneSuspend(std::uint32_t id) override;
    void PushSceneKind(std::uint32_t id) override;
    void PopScene() override;
    void ClearScenes() override;
    std::int32_t SetFactory(ISceneFactory* factory) override;
    ISceneFactory* GetFactory() override;
    IScene* GetCurrentScene() override;
    std::uint32_t GetCurrentSceneId() override;
    // The current scene's result; without a scene, the result of a command
    // carried out now, else 0.
    std::int32_t Update(CWorkerPool& context) override;
    std::int32_t Render(CWorkerPool& context) override;
    std::int32_t Prepare(CWorkerPool& context) override;
    std::int32_t IsFrameChanged() override;
    virtual std::int32_t ApplyPendingCommand();

private:
    struct Entry {
        IScene* scene;
        std::uint32_t id;
    };

    void Create(std::uint32_t kind);
    void DestroyCurrent();

    ISceneFactory* m_factory;
    std::deque<Entry> m_stack;
    IScene* m_current = nullptr;
    std::uint32_t m_currentId = kNoSceneId;
    SceneStackCommand m_command = SceneStackCommand::None;
    std::uint32_t m_commandId = kNoSceneId;
};
