#pragma once
// What the scene stack runs: a scene made by a factory, initialised once,
// given the frame passes on the game thread, suspended while another scene
// covers it.

#include <cstdint>

class CWorkerPool;
class ISceneStack;

class IScene {
public:
    virtual ~IScene() = default;
    virtual std::int32_t Initialize() = 0;
    // 0 when another scene is pushed over this one, 1 when it is current again.
    virtual std::int32_t Activate(std::int32_t active) = 0;
    virtual std::int32_t Update(CWorkerPool& context) = 0;
    virtual std::int32_t Render(CWorkerPool& context) = 0;
    virtual std::int32_t Prepare(CWorkerPool& context) = 0;
    // Asked after Prepare: 0 when the frame would show the same picture as
    // the last one drawn, so composing and presenting it can be skipped. A
    // scene that cannot tell answers 1.
    virtual std::int32_t IsFrameChanged() { return 1; }

    // The stack that runs the scene; set by the stack after creation.
    ISceneStack* m_owner = nullptr;
};

class ISceneFactory {
public:
    virtual ~ISceneFactory() = default;
    // Null for a kind the factory does not make.
    virtual IScene* Create(std::uint32_t kind) = 0;
    virtual std::int32_t Destroy(IScene* scene) = 0;
};
