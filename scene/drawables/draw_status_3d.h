#pragma once
// CDrawStatus3D: the geometric state of a polygon: position (whose z is also
// the sort depth), scale, yaw/pitch/roll with the rotation quaternion they
// give, source and destination rectangles and the ARGB alpha colour.
// Setters that take a pointer answer 0 and change nothing for null; the
// others answer 1.

#include <cstdint>

#include "scene/drawables/vec3.h"

class CDrawStatus3D {
public:
    CDrawStatus3D() = default;
    CDrawStatus3D(const CDrawStatus3D&) = delete;
    CDrawStatus3D& operator=(const CDrawStatus3D&) = delete;
    virtual ~CDrawStatus3D() = default;

    virtual std::uint32_t SetPosition(const vec3* position);
    virtual std::uint32_t SetPosition(float x, float y, float z);
    virtual std::uint32_t SetScale(const vec3* scale);
    // A null axis stays as it is.
    virtual std::uint32_t SetScale(const float* x, const float* y, const float* z);
    virtual std::uint32_t SetScale(float scale);
    virtual std::uint32_t SetAlphaColor(std::uint32_t argb);
    // Three floats: yaw, pitch, roll. Each is wrapped into [-pi, pi), then
    // the quaternion turns roll about z, then pitch about x, then yaw about y.
    virtual std::uint32_t SetAngles(const float* angles);
    // Yaw and pitch become 0.
    virtual std::uint32_t SetAngle(float roll);
    // The quaternion only; yaw, pitch and roll keep their values.
    virtual std::uint32_t SetAxisAngle(const vec3* axis, float angle);
    // Four floats x, y, z, w; yaw, pitch and roll keep their values.
    virtual std::uint32_t SetQuaternion(const float* q);
    // Four values: left, top, right, bottom.
    virtual std::uint32_t SetDestRect(const std::int32_t* rect);
    virtual std::uint32_t SetSourceRect(const std::int32_t* rect);

    const vec3& GetPosition() const { return m_position; }
    const vec3& GetScale() const { return m_scale; }
    float GetYaw() const { return m_yaw; }
    float GetPitch() const { return m_pitch; }
    float GetRoll() const { return m_roll; }
    // x, y, z, w.
    const float* GetQuaternion() const { return m_quaternion; }
    const std::int32_t* GetSourceRect() const { return m_sourceRect; }
    const std::int32_t* GetDestRect() const { return m_destRect; }
    std::uint32_t GetAlphaColor() const { return m_alphaColor; }
    float GetSortDepth() const { return m_sortDepth; }

    // a - floor((a + pi) / 2 pi) * 2 pi, the multiple of 2 pi computed in
    // double and rounded to float before the float subtraction.
    static float WrapAngle(float radians);

protected:
    void UpdateQuaternion();

    vec3 m_position{0.0f, 0.0f, 0.0f};
    vec3 m_scale{1.0f, 1.0f, 1.0f};
    float m_yaw = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;
    float m_quaternion[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::int32_t m_sourceRect[4] = {0, 0, 0, 0};
    std::int32_t m_destRect[4] = {0, 0, 0, 0};
    std::uint32_t m_alphaColor = 0xFFFFFFFFu;
    float m_sortDepth = 0.0f;
};
