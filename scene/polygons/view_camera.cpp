// CViewCamera: the camera's settings and their application to the draw
// context.
#include "scene/polygons/view_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Stores camera, light and fog settings and writes them to a draw context in one go. The setters
// only change members, so their order across groups does not matter and nothing is visible until
// Apply runs. Apply sets the matrices first, then lighting, then fog. Light and fog values are
// kept while their switch is off and take effect once it is turned on.
constexpr float kByteToUnit = 1.0f / 255.0f;

// Alpha is the top byte of the input but the last float of the output: 0x80FF4000 gives red 1.0,
// green 0.251, blue 0 and alpha 0.502.
void ArgbToRgba(std::uint32_t argb, float* rgba) {
    rgba[0] = static_cast<float>((argb >> 16) & 0xFF) * kByteToUnit;
    rgba[1] = static_cast<float>((argb >> 8) & 0xFF) * kByteToUnit;
    rgba[2] = static_cast<float>(argb & 0xFF) * kByteToUnit;
    rgba[3] = static_cast<float>((argb >> 24) & 0xFF) * kByteToUnit;
}

D3DCOLORVALUE ColourValue(const float* rgba) {
    return D3DCOLORVALUE{rgba[0], rgba[1], rgba[2], rgba[3]};
}

// Direct3D render states are DWORDs, so a float has to be passed as its bit pattern, not
// converted: 1.0f becomes 0x3F800000.
DWORD FloatBits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool IsFiniteMatrix(const D3DXMATRIX& m) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            if (!std::isfinite(m.m[row][column]))
                return false;
    return true;
}

} // namespace

CViewCamera::CViewCamera(const CDrawContext* dc) : m_liveness(std::make_shared<int>(1)) {
    if (dc != nullptr)
        dc->GetDefaultCamera(&m_cameraParams);
    // Until SetFov is called, GetFov therefore answers the default field of view.
    m_cameraParams.fieldOfViewOverride = m_cameraParams.fieldOfView;
}

CViewCamera::~CViewCamera() {
    // A weak_ptr to this value expires here, before the members are destroyed, unless someone else
    // shares it.
    m_liveness.reset();
}

std::uint32_t CViewCamera::SetClear(std::uint32_t colour, float depth) {
    m_clearColor = colour;
    m_clearDepth = depth;
    return 1;
}

std::uint32_t CViewCamera::SetPosition(const vec3* position) {
    if (position == nullptr)
        return 0;
    m_position = *position;
    return 1;
}

std::uint32_t CViewCamera::GetPosition(vec3* out) {
    if (out == nullptr)
        return 0;
    *out = m_position;
    return 1;
}

// The direction is stored unchecked, neither normalised nor tested for zero; Apply decides whether
// it is usable.
std::uint32_t CViewCamera::SetDirection(const vec3* direction, float roll) {
    if (direction == nullptr)
        return 0;
    m_direction = *direction;
    m_roll = roll;
    return 1;
}

// Either pointer may be null to skip that value, and the answer is 1 in any case, unlike
// GetPosition.
std::uint32_t CViewCamera::GetDirection(vec3* out, float* roll) {
    if (out != nullptr)
        *out = m_direction;
    if (roll != nullptr)
        *roll = m_roll;
    return 1;
}

std::uint32_t CViewCamera::SetAngles(float yaw, float pitch, float roll) {
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
    // A unit quaternion's w may round just past 1; acos of that is NaN.
    q.w = std::clamp(q.w, -1.0f, 1.0f);
    // Overwrites the fields SetDirection sets, so the later of the two calls wins. A roll of 0.5
    // alone gives an axis along z and an angle of 0.5.
    D3DXQuaternionToAxisAngle(&q, &m_direction, &m_roll);
    return 1;
}

std::uint32_t CViewCamera::SetFov(float radians) {
    m_cameraParams.fieldOfViewOverride = radians;
    return 1;
}

std::uint32_t CViewCamera::GetFov(float* out) {
    if (out == nullptr)
        return 0;
    *out = m_cameraParams.fieldOfViewOverride;
    return 1;
}

std::uint32_t CViewCamera::EnableLight(std::uint16_t on) {
    m_lightOn = on;
    return 1;
}

std::uint32_t CViewCamera::SetDirectionalLight(const vec3* direction, std::uint32_t argb) {
    float rgba[4];
    ArgbToRgba(argb, rgba);
    return SetDirectionalLightValue(direction, rgba);
}

std::uint32_t CViewCamera::SetDirectionalLightValue(const vec3* direction, const float* rgba) {
    if (direction == nullptr || rgba == nullptr)
        return 0;
    // There is one light: a directional light replaces a point light and its colour. The point
    // light's position, range and attenuation stay stored but unused.
    m_lightType = kDirectionalLight;
    m_lightDirection = *direction;
    // Reads four floats, so rgba must point to at least that many.
    std::copy(rgba, rgba + 4, m_lightDiffuse);
    std::fill(m_lightAmbient, m_lightAmbient + 4, 0.0f);
    return 1;
}

std::uint32_t CViewCamera::SetPointLight(const vec3* position, std::uint32_t argb, float range, float attenuation) {
    float rgba[4];
    ArgbToRgba(argb, rgba);
    return SetPointLightValue(position, rgba, range, attenuation);
}

std::uint32_t CViewCamera::SetPointLightValue(const vec3* position, const float* rgba, float range, float attenuation) {
    if (position == nullptr || rgba == nullptr)
        return 0;
    m_lightType = kPointLight;
    m_pointLightPosition = *position;
    std::copy(rgba, rgba + 4, m_lightDiffuse);
    m_pointLightRange = range;
    m_pointLightAttenuation = attenuation;
    std::fill(m_lightAmbient, m_lightAmbient + 4, 0.0f);
    return 1;
}

std::uint32_t CViewCamera::EnableFog(std::uint16_t on) {
    m_fogOn = on;
    return 1;
}

std::uint32_t CViewCamera::SetFogExp(std::uint32_t colour, float density) {
    m_fogMode = kFogExp;
    m_fogColor = colour;
    // This field is the density here and the start distance in SetFogLinear; m_fogMode tells
    // which, so the two are set together.
    m_fogDensityOrStart = density;
    return 1;
}

std::uint32_t CViewCamera::SetFogLinear(std::uint32_t colour, float start, float end) {
    m_fogMode = kFogLinear;
    m_fogColor = colour;
    m_fogDensityOrStart = start;
    m_fogEnd = end;
    return 1;
}

void CViewCamera::Apply(CDrawContext& dc) {
    D3DXMATRIX projection;
    D3DXMATRIX baseView;
    dc.ComputeCameraMatrices(&projection, &baseView, m_cameraParams);

    // Moves the eye from the camera position by the negated translation row of the base view. With
    // position (10, 0, 0) and a row of (0, 0, 500) the eye is at (10, 0, -500).
    const vec3 eye(m_position.x + (0.0f - baseView(3, 0)), m_position.y + (0.0f - baseView(3, 1)),
                   m_position.z + (0.0f - baseView(3, 2)));
    const bool directionUsable = std::isfinite(m_direction.x) && std::isfinite(m_direction.y) &&
                                 std::isfinite(m_direction.z) &&
                                 (m_direction.x != 0.0f || m_direction.y != 0.0f || m_direction.z != 0.0f);
    D3DXMATRIX view;
    // Only a finite view is remembered. A zero, infinite or NaN direction repeats the last good
    // view, or the base view, which leaves out m_position, if there was none yet.
    if (directionUsable && dc.ComputeLookMatrix(&view, eye, m_direction, m_roll) && IsFiniteMatrix(view)) {
        m_lastView = view;
        m_hasLastView = true;
    } else {
        view = m_hasLastView ? m_lastView : baseView;
    }
    dc.SetMatrices(&projection, &view);

    // Lighting is written in both cases, because the draw context may still hold what was set
    // before.
    if (m_lightOn == 0) {
        dc.SetRenderState(D3DRS_LIGHTING, 0);
    } else {
        dc.SetRenderState(D3DRS_LIGHTING, 1);
        if (m_lightType == kPointLight)
            dc.SetPointLight(m_pointLightPosition, ColourValue(m_lightDiffuse), ColourValue(m_lightAmbient),
                             m_pointLightRange, m_pointLightAttenuation);
        else if (m_lightType == kDirectionalLight)
            dc.SetDirectionalLight(m_lightDirection, ColourValue(m_lightDiffuse), ColourValue(m_lightAmbient));
    }

    if (m_fogOn == 0) {
        dc.SetRenderState(D3DRS_FOGENABLE, 0);
        // Colour, mode and distances are left as they are, since fog is disabled.
        return;
    }
    dc.SetRenderState(D3DRS_FOGENABLE, 1);
    dc.SetRenderState(D3DRS_FOGCOLOR, m_fogColor);
    // Any mode other than kFogExp is applied as linear fog.
    if (m_fogMode == kFogExp) {
        dc.SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
        dc.SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fogDensityOrStart));
    } else {
        dc.SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        dc.SetRenderState(D3DRS_FOGSTART, FloatBits(m_fogDensityOrStart));
        dc.SetRenderState(D3DRS_FOGEND, FloatBits(m_fogEnd));
    }
}
