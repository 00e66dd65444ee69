// CDrawContext: the matrices, the default camera, the material, light 0,
// the render and texture-stage states and the shaders.

#include <cmath>
#include <numbers>

#include "graphics/device/direct3d_device.h"
#include "graphics/device/draw_context.h"

namespace {

// Builds the projection and view matrices and passes the material, light 0, states and shaders on
// to the Direct3D device. GetDefaultCamera supplies the framing values and ComputeCameraMatrices
// turns them into matrices. ResetCamera stores that result in the context, while
// ComputeDefaultCameraFor hands it to the caller and leaves the stored pair alone. Matrices are
// only kept in members here, whereas materials, lights, states and shaders go straight to the
// device and report its answer.
constexpr float kDefaultHalfHeight = 1.0f;
constexpr float kDefaultDepth = 1.0f;
constexpr float kDefaultFarOffset = 20.0f;
constexpr float kDefaultFieldOfView = std::numbers::pi_v<float> / 4.0f;

} // namespace

bool CDrawContext::SetMatrices(const D3DXMATRIX* projection, const D3DXMATRIX* view) {
    if (projection != nullptr)
        m_projection = *projection;
    if (view != nullptr)
        m_view = *view;
    return true;
}

bool CDrawContext::GetMatrices(D3DXMATRIX* projection, D3DXMATRIX* view) const {
    if (projection != nullptr)
        *projection = m_projection;
    if (view != nullptr)
        *view = m_view;
    return true;
}

// Replaces the stored projection and view but leaves the world matrix as it was.
void CDrawContext::ResetCamera() {
    CameraParams camera{};
    GetDefaultCamera(&camera);
    ComputeCameraMatrices(&m_projection, &m_view, camera);
}

bool CDrawContext::GetDefaultCamera(CameraParams* camera) const {
    if (camera == nullptr)
        return false;
    // Without a device the size stays 0 by 0, and ComputeCameraMatrices then takes the aspect from
    // the viewport. The zero aspect and zero override below mean "not given".
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (m_device != nullptr)
        m_device->GetScreenSize(&width, &height);
    *camera = {static_cast<std::int32_t>(width),
               static_cast<std::int32_t>(height),
               0.0f,
               kDefaultHalfHeight,
               kDefaultDepth,
               0.0f,
               kDefaultFarOffset,
               kDefaultFieldOfView,
               0.0f};
    return true;
}

bool CDrawContext::ComputeCameraMatrices(D3DXMATRIX* projection, D3DXMATRIX* view, const CameraParams& camera) const {
    // The first usable source wins: the explicit aspect, the camera's size, the viewport, then 1.
    // A 1920 by 1080 camera with aspect 0 gives 1.778. The height tests also keep the divisions
    // from meeting zero.
    float aspect = 1.0f;
    if (camera.aspect > 0.0f)
        aspect = camera.aspect;
    else if (camera.width > 0 && camera.height > 0)
        aspect = static_cast<float>(camera.width) / static_cast<float>(camera.height);
    else if (m_viewport.Height != 0)
        aspect = static_cast<float>(m_viewport.Width) / static_cast<float>(m_viewport.Height);
    const float fieldOfView = camera.fieldOfViewOverride > 0.0f ? camera.fieldOfViewOverride : camera.fieldOfView;
    // The eye distance keeps the reference plane's framing whatever the
    // override does to the projection.
    const float distance = camera.referenceHalfHeight / std::tan(camera.fieldOfView / 2.0f) - camera.referenceDepth;
    // With the defaults the distance is 1 / tan(22.5 degrees) - 1, about 1.414. The eye stands at
    // z = -1.414, 2.414 before the reference plane at z = 1, where half the view angle spans
    // exactly 1 unit.
    if (view != nullptr) {
        const D3DXVECTOR3 eye(0.0f, 0.0f, -distance);
        const D3DXVECTOR3 at(0.0f, 0.0f, camera.referenceDepth);
        const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
        D3DXMatrixLookAtLH(view, &eye, &at, &up);
    }
    // The offsets count from world z = 0, because the eye lies at -distance. The defaults put the
    // near plane at z = 0 and the far plane at z = 20, which is 1.414 and 21.414 from the eye.
    if (projection != nullptr)
        D3DXMatrixPerspectiveFovLH(projection, fieldOfView, aspect, distance + camera.nearOffset,
                                   distance + camera.farOffset);
    return true;
}

bool CDrawContext::ComputeObjectMatrix(D3DXMATRIX* out, const D3DXVECTOR3& position, const D3DXQUATERNION& rotation) {
    D3DXMATRIX translation;
    D3DXMATRIX turn;
    D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
    D3DXMatrixRotationQuaternion(&turn, &rotation);
    // Row vectors apply the left matrix first, so points are moved and then turned about the
    // origin. With position (1, 0, 0) and a quarter turn about z, the origin ends at (0, 1, 0).
    // Swapping the factors would leave it at (1, 0, 0).
    D3DXMatrixMultiply(out != nullptr ? out : &m_view, &translation, &turn);
    return true;
}

bool CDrawContext::ComputeLookMatrix(D3DXMATRIX* out, const D3DXVECTOR3& eye, const D3DXVECTOR3& direction,
                                     float roll) const {
    if (out == nullptr)
        return false;
    D3DXMATRIX rollMatrix;
    D3DXMatrixRotationZ(&rollMatrix, roll);
    const D3DXVECTOR3 straightUp(0.0f, 1.0f, 0.0f);
    D3DXVECTOR3 up;
    // The roll turns the up vector about the world z axis, not about the look direction. The
    // direction must not be zero or parallel to the resulting up vector, or the look-at matrix has
    // no defined axes.
    D3DXVec3TransformCoord(&up, &straightUp, &rollMatrix);
    const D3DXVECTOR3 at(eye.x + direction.x, eye.y + direction.y, eye.z + direction.z);
    D3DXMatrixLookAtLH(out, &eye, &at, &up);
    return true;
}

bool CDrawContext::SetMaterial(const D3DMATERIAL9* material) {
    return material != nullptr && m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->SetMaterial(material));
}

bool CDrawContext::GetMaterial(D3DMATERIAL9* material) {
    return material != nullptr && m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->GetMaterial(material));
}

bool CDrawContext::SetPointLight(const D3DXVECTOR3& position, const D3DCOLORVALUE& diffuse,
                                 const D3DCOLORVALUE& ambient, float range, float attenuation) {
    // Written as a negated comparison so that a NaN attenuation is refused too.
    if (!(attenuation > 0.0f) || m_d3dDevice == nullptr)
        return false;
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Position = position;
    light.Diffuse = diffuse;
    light.Ambient = ambient;
    light.Range = range;
    // Only the linear term is set, so the light fades as 1 / (attenuation * distance): 0.5 at
    // distance 4 gives half strength. A zero here would leave the whole divisor zero.
    light.Attenuation1 = attenuation;
    return SUCCEEDED(m_d3dDevice->SetLight(0, &light));
}

bool CDrawContext::SetDirectionalLight(const D3DXVECTOR3& direction, const D3DCOLORVALUE& diffuse,
                                       const D3DCOLORVALUE& ambient) {
    if (m_d3dDevice == nullptr)
        return false;
    // Only the heading counts; the length of the caller's vector does not affect the light.
    D3DXVECTOR3 normalised;
    D3DXVec3Normalize(&normalised, &direction);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = normalised;
    light.Diffuse = diffuse;
    light.Ambient = ambient;
    return SUCCEEDED(m_d3dDevice->SetLight(0, &light));
}

bool CDrawContext::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    return m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->SetRenderState(state, value));
}

bool CDrawContext::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    return m_d3dDevice != nullptr && SUCCEEDED(m_d3dDevice->SetTextureStageState(stage, type, value));
}

bool CDrawContext::SetShaders(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader) {
    if (m_d3dDevice == nullptr)
        return false;
    // Both calls are made before either result is tested, so a failed vertex shader does not keep
    // the pixel shader from being set.
    const HRESULT vertex = m_d3dDevice->SetVertexShader(vertexShader);
    const HRESULT pixel = m_d3dDevice->SetPixelShader(pixelShader);
    return SUCCEEDED(vertex) && SUCCEEDED(pixel);
}

bool CDrawContext::ComputeDefaultCameraFor(std::uint32_t width, std::uint32_t height, D3DXMATRIX* projection,
                                           D3DXMATRIX* view) const {
    CameraParams camera{};
    if (!GetDefaultCamera(&camera))
        return false;
    // The default aspect is 0, so the new size decides it. The vertical framing stays the same and
    // only the horizontal extent follows the target's shape.
    camera.width = static_cast<std::int32_t>(width);
    camera.height = static_cast<std::int32_t>(height);
    return ComputeCameraMatrices(projection, view, camera);
}
