// The view camera: its setters and what Apply leaves in the device.
#include <cmath>
#include <cstring>

#include "polygon_test_support.h"
#include "scene/polygons/view_camera.h"

namespace {

using polytest::PolygonSceneTest;

// Stands in for a camera with no polygon around it: children are accepted without being kept, and
// there is no parent.
class CTestCamera : public CViewCamera {
public:
    using CViewCamera::CViewCamera;
    std::uint32_t AddChild(IDrawable*) override { return 1; }
    std::uint32_t RemoveChild(IDrawable*) override { return 1; }
    CViewCamera* GetParent() override { return nullptr; }
};

void ExpectVec3(const vec3& got, const vec3& want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
}

// Direct3D 9 passes float render states as the raw bits in a DWORD, so the expected value has to
// be the bit pattern and not a converted number: 10.0f is 0x41200000.
DWORD CameraFloatBits(float f) {
    DWORD bits = 0;
    std::memcpy(&bits, &f, 4);
    return bits;
}

class ViewCameraTest : public PolygonSceneTest {};

TEST_F(ViewCameraTest, DefaultsComeFromTheDrawContext) {
    CTestCamera camera(Draw());
    CameraParams defaults{};
    ASSERT_TRUE(Draw()->GetDefaultCamera(&defaults));
    EXPECT_EQ(camera.GetCameraParams().width, defaults.width);
    // The override starts out equal to the default field of view, so an untouched camera projects
    // like the draw context.
    EXPECT_FLOAT_EQ(camera.GetCameraParams().fieldOfViewOverride, defaults.fieldOfView);
    float fov = 0.0f;
    camera.GetFov(&fov);
    EXPECT_FLOAT_EQ(fov, defaults.fieldOfView);
    EXPECT_EQ(camera.GetClearColor(), 0xFF000000u);
    EXPECT_FLOAT_EQ(camera.GetClearDepth(), 1.0f);
    EXPECT_EQ(camera.GetLightType(), CViewCamera::kDirectionalLight);
    vec3 direction;
    // Starts at 5 so that the zero expected below must have been written by GetDirection.
    float roll = 5.0f;
    camera.GetDirection(&direction, &roll);
    ExpectVec3(direction, vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(roll, 0.0f);
}

TEST_F(ViewCameraTest, SetAnglesGivesAxisAndAngle) {
    CTestCamera camera(Draw());
    for (float a : {0.3f, 1.0f, 3.0f, 6.0f}) {
        // The result is the vector part of a rotation quaternion, not a unit axis, with the whole
        // angle in roll. For a = 1 the y part is sin(0.5), about 0.479, and roll is 1. At a = 6,
        // past half a turn, roll must still be 6 and not the shorter way round.
        camera.SetAngles(a, 0.0f, 0.0f);
        vec3 direction;
        float roll = 0.0f;
        camera.GetDirection(&direction, &roll);
        EXPECT_NEAR(direction.x, 0.0f, 1e-6f) << a;
        EXPECT_NEAR(direction.y, std::sin(a / 2.0f), 1e-5f) << a;
        EXPECT_NEAR(direction.z, 0.0f, 1e-6f) << a;
        EXPECT_NEAR(roll, a, 1e-4f) << a;
    }
    // No rotation at all: w is 1 and the angle 0, never NaN.
    camera.SetAngles(0.0f, 0.0f, 0.0f);
    float roll = 1.0f;
    // A null pointer for the direction is allowed, and the roll is still written.
    camera.GetDirection(nullptr, &roll);
    EXPECT_EQ(roll, 0.0f);
}

TEST_F(ViewCameraTest, LightColourConversionAndAmbientReset) {
    CTestCamera camera(Draw());
    const vec3 direction(0.0f, -1.0f, 0.0f);
    // The colour is packed as alpha, red, green, blue, while the diffuse array is red, green,
    // blue, alpha. 0x80FF4000 gives 255, 64, 0 and 128, each scaled by 1/255: 1.0, about 0.251,
    // 0.0 and about 0.502.
    ASSERT_EQ(camera.SetDirectionalLight(&direction, 0x80FF4000u), 1u);
    EXPECT_EQ(camera.GetLightType(), CViewCamera::kDirectionalLight);
    EXPECT_FLOAT_EQ(camera.GetLightDiffuse()[0], 1.0f);
    EXPECT_FLOAT_EQ(camera.GetLightDiffuse()[1], 64.0f * 0.003921569f);
    EXPECT_FLOAT_EQ(camera.GetLightDiffuse()[2], 0.0f);
    EXPECT_FLOAT_EQ(camera.GetLightDiffuse()[3], 128.0f * 0.003921569f);
    const vec3 position(1.0f, 2.0f, 3.0f);
    ASSERT_EQ(camera.SetPointLight(&position, 0xFFFFFFFFu, 100.0f, 0.5f), 1u);
    EXPECT_EQ(camera.GetLightType(), CViewCamera::kPointLight);
    ExpectVec3(camera.GetPointLightPosition(), position);
    EXPECT_FLOAT_EQ(camera.GetPointLightRange(), 100.0f);
    // Setting a point light has to leave all four ambient parts at zero.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(camera.GetLightAmbient()[i], 0.0f);
}

TEST_F(ViewCameraTest, ApplyLightingAndLights) {
    CTestCamera camera(Draw());
    // No light has been switched on yet, so Apply must turn the device's lighting off.
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), 0u);

    const vec3 direction(0.0f, 0.0f, 1.0f);
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    // Setting and enabling the light changes only the camera; the device is examined after Apply,
    // which carries the values over.
    camera.SetDirectionalLightValue(&direction, red);
    camera.EnableLight(1);
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), 1u);
    D3DLIGHT9 light{};
    ASSERT_EQ(D3D()->GetLight(0, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(light.Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(light.Diffuse.g, 0.0f);

    // Attenuation 0: the point light is kept but the device's light stays.
    const vec3 position(5.0f, 0.0f, 0.0f);
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    camera.SetPointLightValue(&position, green, 10.0f, 0.0f);
    camera.Apply(*Draw());
    // The camera and the device differ at this point: the camera already reports the point light,
    // while slot 0 still holds the red directional one.
    EXPECT_EQ(camera.GetLightType(), CViewCamera::kPointLight);
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), 1u);
    ASSERT_EQ(D3D()->GetLight(0, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(light.Diffuse.r, 1.0f);

    // The same light with a nonzero attenuation is now sent and replaces the directional one in
    // slot 0.
    camera.SetPointLightValue(&position, green, 10.0f, 0.5f);
    camera.Apply(*Draw());
    ASSERT_EQ(D3D()->GetLight(0, &light), D3D_OK);
    EXPECT_EQ(light.Type, D3DLIGHT_POINT);
    EXPECT_FLOAT_EQ(light.Diffuse.g, 1.0f);
    EXPECT_FLOAT_EQ(light.Position.x, 5.0f);
}

TEST_F(ViewCameraTest, ApplyFog) {
    CTestCamera camera(Draw());
    camera.SetFogLinear(0xFF112233u, 10.0f, 50.0f);
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_FOGENABLE), 0u) << "setting the fog does not switch it on";

    // The colour and range set earlier were kept while fog was off, so switching it on is enough
    // to bring them to the device.
    camera.EnableFog(1);
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0xFF112233u);
    EXPECT_EQ(RenderState(D3DRS_FOGVERTEXMODE), static_cast<DWORD>(D3DFOG_LINEAR));
    EXPECT_EQ(RenderState(D3DRS_FOGSTART), CameraFloatBits(10.0f));
    EXPECT_EQ(RenderState(D3DRS_FOGEND), CameraFloatBits(50.0f));

    // Fog is still switched on, so the new mode, density and colour take effect with the next
    // Apply. An exponential fog has a density in place of a start and an end.
    camera.SetFogExp(0xFF445566u, 0.25f);
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_FOGVERTEXMODE), static_cast<DWORD>(D3DFOG_EXP));
    EXPECT_EQ(RenderState(D3DRS_FOGDENSITY), CameraFloatBits(0.25f));
    EXPECT_EQ(RenderState(D3DRS_FOGCOLOR), 0xFF445566u);

    camera.EnableFog(0);
    camera.Apply(*Draw());
    EXPECT_EQ(RenderState(D3DRS_FOGENABLE), 0u);
}

TEST_F(ViewCameraTest, ApplyViewFromPositionAndDirection) {
    CTestCamera camera(Draw());
    D3DXMATRIX projection, baseView;
    // Computed straight from the camera's parameters, as a reference that does not pass through
    // Apply.
    ASSERT_TRUE(Draw()->ComputeCameraMatrices(&projection, &baseView, camera.GetCameraParams()));

    // The default position keeps the default eye.
    camera.Apply(*Draw());
    D3DXMATRIX gotProjection, view;
    ASSERT_TRUE(Draw()->GetMatrices(&gotProjection, &view));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(view(r, c), baseView(r, c), 1e-4f) << r << c;
            EXPECT_NEAR(gotProjection(r, c), projection(r, c), 1e-6f) << r << c;
        }

    // The position moves the eye from the default one.
    const vec3 position(10.0f, -4.0f, 2.0f);
    camera.SetPosition(&position);
    camera.Apply(*Draw());
    ASSERT_TRUE(Draw()->GetMatrices(nullptr, &view));
    // The last row of an unrotated view matrix holds the negated eye, so subtracting it adds the
    // default eye to the position. If the default eye were at z = -100, the row would hold 100,
    // and position z = 2 would give -98.
    const vec3 eye(10.0f - baseView(3, 0), -4.0f - baseView(3, 1), 2.0f - baseView(3, 2));
    D3DXMATRIX expected;
    // The direction was never set, so the camera looks along +z and the target is one unit in
    // front of the eye.
    const vec3 at(eye.x, eye.y, eye.z + 1.0f);
    const vec3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&expected, &eye, &at, &up);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(view(r, c), expected(r, c), 1e-3f) << r << c;

    // The field-of-view override changes the projection.
    camera.SetFov(1.0f);
    camera.Apply(*Draw());
    D3DXMATRIX wide;
    ASSERT_TRUE(Draw()->GetMatrices(&wide, nullptr));
    // Element (1, 1) of a perspective matrix is the cotangent of half the vertical angle: for 1.0
    // that is 1 / tan(0.5), about 1.83.
    EXPECT_NEAR(wide(1, 1), 1.0f / std::tan(0.5f), 1e-4f);
}

TEST_F(ViewCameraTest, UnusableDirectionKeepsTheLastView) {
    CTestCamera camera(Draw());
    // Looking right and not along the default +z makes a kept view distinguishable from a fall
    // back to the default.
    const vec3 right(1.0f, 0.0f, 0.0f);
    camera.SetDirection(&right, 0.0f);
    camera.Apply(*Draw());
    D3DXMATRIX good;
    ASSERT_TRUE(Draw()->GetMatrices(nullptr, &good));

    const float nan = std::nanf("");
    // None of these can be normalised: one has no length, one is not a number and one is infinite.
    const vec3 bad[] = {vec3(0.0f, 0.0f, 0.0f), vec3(nan, 0.0f, 1.0f), vec3(0.0f, INFINITY, 0.0f)};
    for (const vec3& direction : bad) {
        camera.SetDirection(&direction, 0.0f);
        camera.Apply(*Draw());
        D3DXMATRIX view;
        ASSERT_TRUE(Draw()->GetMatrices(nullptr, &view));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(view(r, c), good(r, c)) << direction.x << "," << direction.y << "," << direction.z;
    }
}

TEST_F(ViewCameraTest, ReferenceExpiresWithTheCamera) {
    auto camera = std::make_unique<CTestCamera>(Draw());
    // The reference does not keep the camera alive. It has to notice the destruction by itself, so
    // IsAlive should be asked before a stored reference is used.
    ViewCameraRef ref(camera.get());
    EXPECT_EQ(ref.Get(), camera.get());
    EXPECT_TRUE(ref.IsAlive());
    camera.reset();
    EXPECT_FALSE(ref.IsAlive());
    EXPECT_EQ(ViewCameraRef().Get(), nullptr);
}

} // namespace
