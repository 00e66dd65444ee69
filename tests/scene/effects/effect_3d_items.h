#pragma once
// The scene of the polygon, camera and shake effect tests: the headless
// device with a polygon manager (whose camera the camera effects address),
// texture polygons as items, and a runner on a stepped timer.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/math/curve.h"

#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"
#include "tests/scene/effects/effect_2d_items.h"
#include "tests/scene/polygons/polygon_test_support.h"

namespace fx3d {

class Scene3DTest : public polytest::PolygonSceneTest {
protected:
    void SetUp() override {
        polytest::PolygonSceneTest::SetUp();
        m_manager = std::make_unique<CPolygonManager>(60, nullptr);
    }
    void TearDown() override {
        m_items.clear();
        m_manager.reset();
        polytest::PolygonSceneTest::TearDown();
    }

    // A texture polygon the test owns; it lives until the test ends.
    CTexturePolygon& Item() {
        m_items.push_back(std::make_unique<CTexturePolygon>(static_cast<std::uint32_t>(m_items.size() + 1),
                                                            SolidTexture(8, 8, 0xFFFFFFFFu)));
        return *m_items.back();
    }
    CViewCamera& Camera() { return *m_manager; }

    fx2d::Stage m_stage;
    std::unique_ptr<CPolygonManager> m_manager;
    std::vector<std::unique_ptr<CTexturePolygon>> m_items;
};

template <class E, class... A> smart_ptr<CDrawingEffect> Fx3D(A&&... args) {
    return smart_ptr<CDrawingEffect>(new E(std::forward<A>(args)...));
}

inline bool Fx3DFinite(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

constexpr std::uint32_t kFx3DLinear = 1; // short code of 257
constexpr float kFx3DNoParameter = kCurveParameterUnset;
constexpr float kFx3DPi = 3.14159274f;

} // namespace fx3d
