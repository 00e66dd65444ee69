/*
 * Runs command sequences against CSceneStack with a fake factory whose scenes write their calls to
 * a shared log. A command waits for the next Update, which applies it before updating the current
 * scene. The log shows the order of creation, activation and destruction, and the factory's live
 * count shows whether each scene was given back. The last test covers a command issued while a
 * scene is being initialised.
 */
#include "app/scene/scene_stack.h"

#include <gtest/gtest.h>

#include "core/threads/task_pool.h"

#include <string>
#include <vector>

namespace {

// Shared by the fakes of this file, so each test or table case clears it before it starts.
std::vector<std::string> g_log;

// The name joins kind and serial, as in "1#3", so the log can tell a scene that was kept from a
// new one of the same kind. Update, Render and Prepare return different numbers, which lets a test
// see that the stack passes on the right one.
class FakeScene : public IScene {
public:
    FakeScene(std::uint32_t kind, int serial) : m_name(std::to_string(kind) + "#" + std::to_string(serial)) {}
    std::int32_t Initialize() override {
        g_log.push_back("init " + m_name);
        return 1;
    }
    std::int32_t Activate(std::int32_t active) override {
        g_log.push_back("activate " + m_name + " " + std::to_string(active));
        return 1;
    }
    std::int32_t Update(CWorkerPool&) override {
        g_log.push_back("update " + m_name);
        return 7;
    }
    std::int32_t Render(CWorkerPool&) override { return 8; }
    std::int32_t Prepare(CWorkerPool&) override { return 9; }
    std::string m_name;
};

class FakeFactory : public ISceneFactory {
public:
    // Kinds other than 1 and 2 give null and use up no serial, so the first scene made after a
    // failed request is still #1.
    IScene* Create(std::uint32_t kind) override {
        if (kind != 1 && kind != 2)
            return nullptr;
        auto* scene = new FakeScene(kind, ++m_serial);
        ++m_live;
        return scene;
    }
    std::int32_t Destroy(IScene* scene) override {
        // The name is logged before the delete. The cast holds because the factories here create
        // FakeScene objects or classes derived from it.
        g_log.push_back("destroy " + static_cast<FakeScene*>(scene)->m_name);
        --m_live;
        delete scene;
        return 1;
    }
    int m_serial = 0;
    int m_live = 0;
};

CWorkerPool& NoPool() {
    static CWorkerPool pool; // never started: the fake scenes do not use it
    return pool;
}

// Commands: "S k" set, "D k" push-destroy, "U k" push-suspend, "K k" push-kind,
// "P" pop, "C" clear, "|" one update (one frame).
void RunScript(CSceneStack& stack, const std::vector<std::string>& script) {
    for (const std::string& c : script) {
        // The number starts at the third character, so "S 2" gives 2. One-letter commands get 0,
        // which their branches do not use.
        const std::uint32_t k = c.size() > 2 ? static_cast<std::uint32_t>(std::stoul(c.substr(2))) : 0;
        switch (c[0]) {
        case 'S':
            stack.SetScene(k);
            break;
        case 'D':
            stack.PushSceneDestroy(k);
            break;
        case 'U':
            stack.PushSceneSuspend(k);
            break;
        case 'K':
            stack.PushSceneKind(k);
            break;
        case 'P':
            stack.PopScene();
            break;
        case 'C':
            stack.ClearScenes();
            break;
        // "|" arrives here, as would any unknown letter.
        default:
            stack.Update(NoPool());
            break;
        }
    }
}

// The log lists the calls expected over the whole script, and currentId is the id after its last
// step.
struct Case {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> log;
    std::uint32_t currentId;
};

TEST(SceneStackTest, CommandSequences) {
    // Serials carry the meaning of the rows. After a suspend the pop brings back 1#1 with
    // "activate 1", whereas after a push-destroy it creates 1#3. A push-kind leaves 1#1 running
    // until the pop replaces it with 2#2. Setting kind 9 destroys the current scene and creates
    // none, yet 9 remains the current id.
    const Case cases[] = {
        {"only the second of two commands in a frame runs", {"S 1", "S 2", "|"}, {"init 2#1", "update 2#1"}, 2},
        {"suspend keeps the very same scene for the pop",
         {"S 1", "|", "U 2", "|", "P", "|"},
         {"init 1#1", "update 1#1", "activate 1#1 0", "init 2#2", "update 2#2", "destroy 2#2", "activate 1#1 1",
          "update 1#1"},
         1},
        {"push-destroy makes a fresh scene on the pop",
         {"S 1", "|", "D 2", "|", "P", "|"},
         {"init 1#1", "update 1#1", "destroy 1#1", "init 2#2", "update 2#2", "destroy 2#2", "init 1#3", "update 1#3"},
         1},
        {"push-kind changes nothing until the pop",
         {"S 1", "|", "K 2", "|", "P", "|"},
         {"init 1#1", "update 1#1", "update 1#1", "destroy 1#1", "init 2#2", "update 2#2"},
         2},
        {"an unknown kind leaves no scene but keeps the id",
         {"S 1", "|", "S 9", "|"},
         {"init 1#1", "update 1#1", "destroy 1#1"},
         9},
        {"clear destroys kept scenes from the top down, then the current",
         {"S 1", "|", "U 2", "|", "U 1", "|", "C", "|"},
         {"init 1#1", "update 1#1", "activate 1#1 0", "init 2#2", "update 2#2", "activate 2#2 0", "init 1#3",
          "update 1#3", "destroy 2#2", "destroy 1#1", "destroy 1#3"},
         kNoSceneId},
        {"a pop on an empty stack leaves no scene",
         {"S 1", "|", "P", "|", "|"},
         {"init 1#1", "update 1#1", "destroy 1#1"},
         kNoSceneId},
        {"a pop over a remembered null kind of an unknown scene",
         {"S 9", "|", "D 1", "|", "P", "|"},
         {"init 1#1", "update 1#1", "destroy 1#1"},
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        // Declared outside the inner block because the stack still hands scenes back to it while
        // being destroyed.
        FakeFactory factory;
        {
            CSceneStack stack(&factory);
            RunScript(stack, c.script);
            // Compared while the stack is alive; its destructor would add further destroy entries
            // to the log.
            EXPECT_EQ(g_log, c.log);
            EXPECT_EQ(stack.GetCurrentSceneId(), c.currentId);
        }
        EXPECT_EQ(factory.m_live, 0) << "every scene goes back to the factory exactly once";
    }
}

TEST(SceneStackTest, PassesAndOwnership) {
    g_log.clear();
    // Declared before the stack, so it is destroyed after it.
    FakeFactory factory;
    CSceneStack stack(&factory);
    EXPECT_EQ(stack.GetCurrentScene(), nullptr);
    EXPECT_EQ(stack.GetCurrentSceneId(), kNoSceneId);
    EXPECT_EQ(stack.Render(NoPool()), 0);
    EXPECT_EQ(stack.Prepare(NoPool()), 0);
    EXPECT_EQ(stack.Update(NoPool()), 0);
    stack.SetScene(1);
    EXPECT_EQ(stack.GetCurrentScene(), nullptr) << "commands wait for the next update";
    EXPECT_EQ(stack.Update(NoPool()), 7);
    ASSERT_NE(stack.GetCurrentScene(), nullptr);
    // The stack enters itself as the owner, which is how a scene can give it commands.
    EXPECT_EQ(stack.GetCurrentScene()->m_owner, &stack);
    EXPECT_EQ(stack.Render(NoPool()), 8);
    EXPECT_EQ(stack.Prepare(NoPool()), 9);
    EXPECT_EQ(stack.SetFactory(&factory), 1);
    EXPECT_EQ(stack.GetFactory(), &factory);
    // The factory knows no kind 5, so the running scene is replaced by none, and Render returns 0
    // again.
    stack.SetScene(5);
    EXPECT_EQ(stack.Update(NoPool()), 1) << "without a scene, the applied command's result";
    EXPECT_EQ(stack.Render(NoPool()), 0);
}

// A scene that asks for the next scene while it is being made.
class ChainingScene : public FakeScene {
public:
    using FakeScene::FakeScene;
    // Needs m_owner to be set before Initialize is called; with a null owner this call would
    // crash.
    std::int32_t Initialize() override {
        m_owner->SetScene(2);
        return FakeScene::Initialize();
    }
};

TEST(SceneStackTest, CommandGivenDuringCreationWaitsForTheNextFrame) {
    // Kind 1 bypasses the base Create, so the live count and serial are raised here; the inherited
    // Destroy lowers the count again.
    struct Factory : FakeFactory {
        IScene* Create(std::uint32_t kind) override {
            if (kind == 1) {
                ++m_live;
                return new ChainingScene(1, ++m_serial);
            }
            return FakeFactory::Create(kind);
        }
    } factory;
    g_log.clear();
    {
        CSceneStack stack(&factory);
        stack.SetScene(1);
        stack.Update(NoPool());
        // An id of 2 here would mean the command was applied within the same update; if it had
        // been dropped, the check after the second update would fail.
        EXPECT_EQ(stack.GetCurrentSceneId(), 1u);
        stack.Update(NoPool());
        EXPECT_EQ(stack.GetCurrentSceneId(), 2u);
    }
    EXPECT_EQ(factory.m_live, 0);
}

} // namespace
