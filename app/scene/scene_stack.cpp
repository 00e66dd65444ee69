/*
 * Runs one current scene and switches between scenes through a single pending command. The request
 * methods only record a command and an id; Update carries it out through ApplyPendingCommand
 * before it passes the frame to whichever scene is then current. Scenes are made and destroyed by
 * the factory, and a stack entry holds either a suspended scene or just the id to make it again.
 * Render, Prepare and IsFrameChanged act on the current scene and leave the pending command alone.
 */
#include "app/scene/scene_stack.h"

CSceneStack::CSceneStack(ISceneFactory* factory) : m_factory(factory) {}

// Replaces whatever command was pending and applies the clear without waiting for an update. The
// factory is called here, so it must outlive the stack.
CSceneStack::~CSceneStack() {
    m_command = SceneStackCommand::Clear;
    m_commandId = kNoSceneId;
    ApplyPendingCommand();
}

// There is one command slot: a later request before the next update overwrites this one, so
// SetScene followed by PopScene only pops.
void CSceneStack::SetScene(std::uint32_t id) {
    m_command = SceneStackCommand::Replace;
    m_commandId = id;
}

void CSceneStack::PushSceneDestroy(std::uint32_t id) {
    m_command = SceneStackCommand::PushDestroy;
    m_commandId = id;
}

void CSceneStack::PushSceneSuspend(std::uint32_t id) {
    m_command = SceneStackCommand::PushSuspend;
    m_commandId = id;
}

// Queues an id beneath the running scene, which goes on undisturbed; the scene itself is made when
// a pop reaches the entry.
void CSceneStack::PushSceneKind(std::uint32_t id) {
    m_command = SceneStackCommand::PushKind;
    m_commandId = id;
}

void CSceneStack::PopScene() {
    m_command = SceneStackCommand::Pop;
    m_commandId = kNoSceneId;
}

void CSceneStack::ClearScenes() {
    m_command = SceneStackCommand::Clear;
    m_commandId = kNoSceneId;
}

std::int32_t CSceneStack::SetFactory(ISceneFactory* factory) {
    // Scenes already held are kept and will go to the new factory's Destroy, so it must be able to
    // take them.
    m_factory = factory;
    return 1;
}

ISceneFactory* CSceneStack::GetFactory() {
    return m_factory;
}

IScene* CSceneStack::GetCurrentScene() {
    return m_current;
}

std::uint32_t CSceneStack::GetCurrentSceneId() {
    return m_currentId;
}

std::int32_t CSceneStack::Update(CWorkerPool& context) {
    std::int32_t result = 0;
    // Applied before the scene is fetched, so a newly made scene gets its first update in this
    // same call.
    if (m_command != SceneStackCommand::None)
        result = ApplyPendingCommand();
    if (m_current != nullptr)
        return m_current->Update(context);
    return result;
}

std::int32_t CSceneStack::Render(CWorkerPool& context) {
    return m_current != nullptr ? m_current->Render(context) : 0;
}

std::int32_t CSceneStack::Prepare(CWorkerPool& context) {
    return m_current != nullptr ? m_current->Prepare(context) : 0;
}

std::int32_t CSceneStack::IsFrameChanged() {
    return m_current != nullptr ? m_current->IsFrameChanged() : 1;
}

void CSceneStack::Create(std::uint32_t kind) {
    m_current = m_factory != nullptr ? m_factory->Create(kind) : nullptr;
    // Recorded even when no scene could be made, so the current id can be set while the current
    // scene is null.
    m_currentId = kind;
    if (m_current != nullptr) {
        // The owner is set before Initialize so that the scene can already reach the stack from
        // there.
        m_current->m_owner = this;
        m_current->Initialize();
    }
}

void CSceneStack::DestroyCurrent() {
    IScene* scene = m_current;
    // Detached before it is destroyed, so code reached from the destruction finds no current
    // scene. The current id is left as it was.
    m_current = nullptr;
    if (scene != nullptr && m_factory != nullptr)
        m_factory->Destroy(scene);
}

std::int32_t CSceneStack::ApplyPendingCommand() {
    const SceneStackCommand command = m_command;
    const std::uint32_t id = m_commandId;
    // Cleared first, so a command given while scenes are made or destroyed
    // waits for the next update instead of being lost.
    m_command = SceneStackCommand::None;
    m_commandId = kNoSceneId;
    switch (command) {
    case SceneStackCommand::Replace:
        DestroyCurrent();
        Create(id);
        break;
    case SceneStackCommand::PushDestroy: {
        // Saved before Create overwrites it; the null scene in the entry makes a later pop build
        // this id afresh.
        const std::uint32_t left = m_currentId;
        DestroyCurrent();
        m_stack.push_back(Entry{nullptr, left});
        Create(id);
        break;
    }
    case SceneStackCommand::PushSuspend:
        if (m_current != nullptr)
            m_current->Activate(0);
        m_stack.push_back(Entry{m_current, m_currentId});
        m_current = nullptr;
        Create(id);
        break;
    case SceneStackCommand::PushKind:
        m_stack.push_back(Entry{nullptr, id});
        break;
    case SceneStackCommand::Pop:
        DestroyCurrent();
        if (m_stack.empty()) {
            // Nothing to return to: no scene is left.
            m_currentId = kNoSceneId;
            break;
        }
        {
            const Entry top = m_stack.back();
            m_stack.pop_back();
            // A null scene marks a remembered id: after a push with destroy from scene 1 to 2, the
            // pop makes a new 1. A suspended scene is resumed instead, without a second
            // Initialize.
            if (top.scene == nullptr) {
                Create(top.id);
            } else {
                m_current = top.scene;
                m_currentId = top.id;
                m_current->Activate(1);
            }
        }
        break;
    case SceneStackCommand::Clear:
        // Kept scenes are destroyed from the top of the stack down, and the current one last.
        while (!m_stack.empty()) {
            const Entry top = m_stack.back();
            m_stack.pop_back();
            if (top.scene != nullptr && m_factory != nullptr)
                m_factory->Destroy(top.scene);
        }
        DestroyCurrent();
        m_currentId = kNoSceneId;
        break;
    default:
        break;
    }
    return 1;
}
