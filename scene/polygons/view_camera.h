#pragma once
// CViewCamera: the eye, look direction and roll, the projection's camera
// parameters, one light, the fog and the clear colour and depth of a 3D
// frame, applied to the draw context once per frame. It is a part of its
// owner (the polygon manager, a render-texture polygon) and doubles as the
// polygon container interface: a polygon's parent is the camera part of its
// container, whose owner implements the three container slots.
//
// Polygons that refer to a camera they do not own (the focus blur's focus
// reference) keep a ViewCameraRef: the camera's liveness token expires with
// the camera, so a reference to a camera that went first reads as none.

#include <cstdint>
#include <memory>

#include "graphics/device/draw_context.h"
#include "scene/drawables/vec3.h"

class IDrawable;

class CViewCamera {
public:
    // The camera parameters come from the draw context's default camera (all
    // zero without one); the field-of-view override starts at the vertical
    // field of view.
    explicit CViewCamera(const CDrawContext* dc);
    CViewCamera(const CViewCamera&) = delete;
    CViewCamera& operator=(const CViewCamera&) = delete;
    virtual ~CViewCamera();

    virtual std::uint32_t SetClear(std::uint32_t colour, float depth);
    // Null arguments answer 0 and change nothing.
    virtual std::uint32_t SetPosition(const vec3* position);
    virtual std::uint32_t GetPosition(vec3* out);
    virtual std::uint32_t SetDirection(const vec3* direction, float roll);
    // Either out may be null.
    virtual std::uint32_t GetDirection(vec3* out, float* roll);
    // The yaw-pitch-roll rotation as an axis (the direction) and an angle
    // (the roll).
    virtual std::uint32_t SetAngles(float yaw, float pitch, float roll);
    virtual std::uint32_t SetFov(float radians);
    virtual std::uint32_t GetFov(float* out);
    virtual std::uint32_t EnableLight(std::uint16_t on);
    virtual std::uint32_t SetDirectionalLight(const vec3* direction, std::uint32_t argb);
    // rgba: four floats.
    virtual std::uint32_t SetDirectionalLightValue(const vec3* direction, const float* rgba);
    virtual std::uint32_t SetPointLight(const vec3* position, std::uint32_t argb, float range, float attenuation);
    virtual std::uint32_t SetPointLightValue(const vec3* position, const float* rgba, float range, float attenuation);
    virtual std::uint32_t EnableFog(std::uint16_t on);
    virtual std::uint32_t SetFogExp(std::uint32_t colour, float density);
    virtual std::uint32_t SetFogLinear(std::uint32_t colour, float start, float end);
    // The container operations of the owner.
    virtual std::uint32_t AddChild(IDrawable* polygon) = 0;
    virtual std::uint32_t RemoveChild(IDrawable* polygon) = 0;
    // The container's own parent, or null.
    virtual CViewCamera* GetParent() = 0;

    // Projection, view, light and fog onto the context. A zero or non-finite
    // direction (or roll) keeps the last usable view rather than a NaN one.
    void Apply(CDrawContext& dc);

    // Expires when the camera is destroyed.
    std::weak_ptr<const void> GetLivenessToken() const { return m_liveness; }

    CameraParams& GetCameraParams() { return m_cameraParams; }
    const CameraParams& GetCameraParams() const { return m_cameraParams; }
    std::uint16_t IsLightOn() const { return m_lightOn; }
    std::uint16_t GetLightType() const { return m_lightType; }
    const vec3& GetPointLightPosition() const { return m_pointLightPosition; }
    const vec3& GetLightDirection() const { return m_lightDirection; }
    const float* GetLightDiffuse() const { return m_lightDiffuse; }
    const float* GetLightAmbient() const { return m_lightAmbient; }
    float GetPointLightRange() const { return m_pointLightRange; }
    float GetPointLightAttenuation() const { return m_pointLightAttenuation; }
    std::uint16_t IsFogOn() const { return m_fogOn; }
    std::uint16_t GetFogMode() const { return m_fogMode; }
    std::uint32_t GetFogColor() const { return m_fogColor; }
    float GetFogDensityOrStart() const { return m_fogDensityOrStart; }
    float GetFogEnd() const { return m_fogEnd; }
    std::uint32_t GetClearColor() const { return m_clearColor; }
    float GetClearDepth() const { return m_clearDepth; }

    static constexpr std::uint16_t kPointLight = 1;
    static constexpr std::uint16_t kDirectionalLight = 3;
    static constexpr std::uint16_t kFogExp = 1;
    static constexpr std::uint16_t kFogLinear = 3;

private:
    vec3 m_position{0.0f, 0.0f, 0.0f};
    vec3 m_direction{0.0f, 0.0f, 1.0f};
    float m_roll = 0.0f;
    CameraParams m_cameraParams{};
    std::uint16_t m_lightOn = 0;
    std::uint16_t m_lightType = kDirectionalLight;
    vec3 m_pointLightPosition{0.0f, 0.0f, 0.0f};
    vec3 m_lightDirection{0.0f, 0.0f, 1.0f};
    float m_lightDiffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float m_lightAmbient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_pointLightRange = 0.0f;
    float m_pointLightAttenuation = 0.0f;
    std::uint16_t m_fogOn = 0;
    std::uint16_t m_fogMode = 0;
    std::uint32_t m_fogColor = 0xFFFFFFFFu;
    float m_fogDensityOrStart = 0.0f;
    float m_fogEnd = 0.0f;
    std::uint32_t m_clearColor = 0xFF000000u;
    float m_clearDepth = 1.0f;

    // The view of the last Apply that had a usable direction.
    D3DXMATRIX m_lastView;
    bool m_hasLastView = false;
    std::shared_ptr<const void> m_liveness;
};

// A borrowed camera that may go first: Get answers null once it has.
class ViewCameraRef {
public:
    ViewCameraRef() = default;
    explicit ViewCameraRef(CViewCamera* camera)
        : m_camera(camera), m_token(camera != nullptr ? camera->GetLivenessToken() : std::weak_ptr<const void>()) {}

    CViewCamera* Get() const { return IsAlive() ? m_camera : nullptr; }
    bool IsAlive() const { return !m_token.expired(); }
    void Reset() { *this = ViewCameraRef(); }

private:
    CViewCamera* m_camera = nullptr;
    std::weak_ptr<const void> m_token;
};
