// CDrawStatus3D: the setters; the quaternion maths are the platform's D3DX.
#include "scene/drawables/draw_status_3d.h"

#include <cmath>
#include <numbers>

#include "platform/gfx/d3dx/d3dx_math.h"

float CDrawStatus3D::WrapAngle(float radians) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // floor rather than truncation makes negative angles wrap as well: -4 gives -1 turn and comes
    // out near 2.283, while 4 gives 1 turn and comes out near -2.283.
    const double turns = std::floor((static_cast<double>(radians) + std::numbers::pi) / kTwoPi);
    const float k = static_cast<float>(turns * kTwoPi);
    return radians - k;
}

// Reads the three angle fields, so they must be stored before the call. It replaces whatever
// SetAxisAngle or SetQuaternion left in m_quaternion.
void CDrawStatus3D::UpdateQuaternion() {
    D3DXQUATERNION q;
    D3DXQuaternionRotationYawPitchRoll(&q, m_yaw, m_pitch, m_roll);
    m_quaternion[0] = q.x;
    m_quaternion[1] = q.y;
    m_quaternion[2] = q.z;
    m_quaternion[3] = q.w;
}

std::uint32_t CDrawStatus3D::SetPosition(const vec3* position) {
    if (position == nullptr)
        return 0;
    // Goes through the virtual three-float overload, so a class that overrides that one also sees
    // positions set by pointer.
    return SetPosition(position->x, position->y, position->z);
}

std::uint32_t CDrawStatus3D::SetPosition(float x, float y, float z) {
    m_position = vec3{x, y, z};
    // Written together with the position so that GetSortDepth agrees with its z.
    m_sortDepth = z;
    return 1;
}

std::uint32_t CDrawStatus3D::SetScale(const vec3* scale) {
    if (scale == nullptr)
        return 0;
    m_scale = *scale;
    return 1;
}

// Each axis is independent, and three null pointers still answer 1 with the scale unchanged,
// unlike the overload that takes a vector.
std::uint32_t CDrawStatus3D::SetScale(const float* x, const float* y, const float* z) {
    if (x != nullptr)
        m_scale.x = *x;
    if (y != nullptr)
        m_scale.y = *y;
    if (z != nullptr)
        m_scale.z = *z;
    return 1;
}

std::uint32_t CDrawStatus3D::SetScale(float scale) {
    m_scale = vec3{scale, scale, scale};
    return 1;
}

std::uint32_t CDrawStatus3D::SetAlphaColor(std::uint32_t argb) {
    m_alphaColor = argb;
    return 1;
}

std::uint32_t CDrawStatus3D::SetAngles(const float* angles) {
    if (angles == nullptr)
        return 0;
    m_yaw = WrapAngle(angles[0]);
    m_pitch = WrapAngle(angles[1]);
    m_roll = WrapAngle(angles[2]);
    UpdateQuaternion();
    return 1;
}

// With yaw and pitch at 0 the quaternion is a pure turn about z: a roll of pi/2 gives about (0, 0,
// 0.707, 0.707).
std::uint32_t CDrawStatus3D::SetAngle(float roll) {
    m_yaw = 0.0f;
    m_pitch = 0.0f;
    m_roll = WrapAngle(roll);
    UpdateQuaternion();
    return 1;
}

// The angle is passed on unwrapped and the angle fields are not touched, so the yaw, pitch and
// roll getters no longer describe the rotation until SetAngles or SetAngle is called.
std::uint32_t CDrawStatus3D::SetAxisAngle(const vec3* axis, float angle) {
    if (axis == nullptr)
        return 0;
    const D3DXVECTOR3 v(axis->x, axis->y, axis->z);
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &v, angle);
    m_quaternion[0] = q.x;
    m_quaternion[1] = q.y;
    m_quaternion[2] = q.z;
    m_quaternion[3] = q.w;
    return 1;
}

// Copies the four values as given, without normalising them, so their length is up to the caller.
std::uint32_t CDrawStatus3D::SetQuaternion(const float* q) {
    if (q == nullptr)
        return 0;
    for (int i = 0; i < 4; ++i)
        m_quaternion[i] = q[i];
    return 1;
}

// The edges are stored as they come, neither ordered nor clamped.
std::uint32_t CDrawStatus3D::SetDestRect(const std::int32_t* rect) {
    if (rect == nullptr)
        return 0;
    for (int i = 0; i < 4; ++i)
        m_destRect[i] = rect[i];
    return 1;
}

std::uint32_t CDrawStatus3D::SetSourceRect(const std::int32_t* rect) {
    if (rect == nullptr)
        return 0;
    for (int i = 0; i < 4; ++i)
        m_sourceRect[i] = rect[i];
    return 1;
}
