#pragma once
// Vector, matrix and quaternion maths in Direct3D 9's conventions: single
// precision, row vectors (v * M), left-handed. Each function writes its result
// to the first argument and returns it, so calls can be chained.

#include "platform/gfx/d3d9_types.h"

struct D3DXVECTOR2 {
    float x = 0.0f, y = 0.0f;
    constexpr D3DXVECTOR2() = default;
    constexpr D3DXVECTOR2(float vx, float vy) : x(vx), y(vy) {}
};

struct D3DXVECTOR3 : D3DVECTOR {
    constexpr D3DXVECTOR3() : D3DVECTOR{0.0f, 0.0f, 0.0f} {}
    constexpr D3DXVECTOR3(float vx, float vy, float vz) : D3DVECTOR{vx, vy, vz} {}
    constexpr D3DXVECTOR3(const D3DVECTOR& v) : D3DVECTOR(v) {} // NOLINT: same record
};

struct D3DXVECTOR4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    constexpr D3DXVECTOR4() = default;
    constexpr D3DXVECTOR4(float vx, float vy, float vz, float vw) : x(vx), y(vy), z(vz), w(vw) {}
};

struct D3DXQUATERNION {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    constexpr D3DXQUATERNION() = default;
    constexpr D3DXQUATERNION(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}
};

struct D3DXMATRIX : D3DMATRIX {
    // The identity, so a fresh matrix transforms nothing.
    constexpr D3DXMATRIX() : D3DMATRIX{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}} {}
    constexpr D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                         float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
        : D3DMATRIX{{{m11, m12, m13, m14}, {m21, m22, m23, m24}, {m31, m32, m33, m34}, {m41, m42, m43, m44}}} {}
    constexpr D3DXMATRIX(const D3DMATRIX& other) : D3DMATRIX(other) {} // NOLINT: same record

    // Zero-based row and column.
    constexpr float& operator()(int row, int col) { return m[row][col]; }
    constexpr float operator()(int row, int col) const { return m[row][col]; }

    // this × other: this is applied first.
    D3DXMATRIX operator*(const D3DXMATRIX& other) const;
};

// out = m1 × m2: a vector goes through m1, then m2. out may be m1 or m2.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
// Rotation about y by angle radians; +z turns toward +x.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
// Rotation about z by angle radians; +x turns toward +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
// Rotation by angle radians about axis (normalised first), turning the way
// the single-axis rotations do about their own axes.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle);
// The inverse of m; null (out untouched) when m has no inverse. determinant,
// when not null, receives m's determinant either way.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
// The rotation of a unit quaternion.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Scaling (about scalingCenter, in the frame of scalingRotation), then rotation
// about rotationCenter, then translation. Any argument may be null: a null
// centre is the origin, a null rotation or scaling is none.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up);
// fovy is the vertical field of view in radians, aspect is width / height.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf);

// A zero vector normalises to zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
// (x, y, 0, 1) × m with w divided out.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m);
// (x, y, z, 1) × m with w divided out.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// Cubic Hermite curve from v1 (tangent t1) at s = 0 to v2 (tangent t2) at s = 1.
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1, const D3DXVECTOR3* v2,
                             const D3DXVECTOR3* t2, float s);

// Roll about z, then pitch about x, then yaw about y (radians).
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll);
// Rotation by angle radians about axis; the axis is normalised first.
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle);
// axis = (x, y, z) as they stand, angle = 2 acos(w). Either output may be null.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle);
