// CDrawable3D: the update and draw gates of the 3D form.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/threads/task_pool.h"
#include "scene/drawables/drawable_3d.h"

namespace {

// Runs one drawable through its gates open and then closed. While active and visible, Update, Draw
// and DrawSecondPass pass on the distinct answers of the counting bodies, and the pool reaches
// DrawBody as the pass of its target. Once closed, Update answers 1 and both draws answer 0.
class CCountingDrawable3D : public CDrawable3D {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return ++updates, 3; }
    std::uint32_t DrawBody(DrawTarget target) override {
        lastPass = target.GetPass();
        return ++draws, 4;
    }
    std::uint32_t DrawSecondPassBody(DrawTarget) override { return ++prepares, 6; }
    HRESULT QueryInterface(std::uint32_t, void**) override { return E_NOINTERFACE; }

    int updates = 0, draws = 0, prepares = 0;
    CWorkerPool* lastPass = nullptr;
};

TEST(Drawable3D, BodiesRunOnlyWhileActiveOrVisible) {
    CWorkerPool pool;
    CCountingDrawable3D d;
    EXPECT_EQ(d.IsActive(), 1u);
    EXPECT_EQ(d.IsVisible(), 1u);
    EXPECT_EQ(d.Update(10), 3u);
    EXPECT_EQ(d.Draw(pool), 4u);
    EXPECT_EQ(d.lastPass, &pool);
    EXPECT_EQ(d.DrawSecondPass(pool), 6u);

    EXPECT_EQ(d.SetActive(0), 1u);
    EXPECT_EQ(d.SetVisible(0), 1u);
    EXPECT_EQ(d.Update(10), 1u);
    EXPECT_EQ(d.Draw(pool), 0u);
    EXPECT_EQ(d.DrawSecondPass(pool), 0u);
    // The counters still stand at one, so the closed gates skipped the bodies instead of merely
    // replacing their answers.
    EXPECT_EQ(d.updates, 1);
    EXPECT_EQ(d.draws, 1);
    EXPECT_EQ(d.prepares, 1);
}

} // namespace
