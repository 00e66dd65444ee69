/*
 * Builds, combines and applies the matrices, vectors and quaternions of 3D transforms. Points are
 * row vectors multiplied from the left, so translation sits in the fourth row and the left factor
 * of a product acts first. Small helpers return values, and the public functions build on them,
 * writing through out and returning it; a singular inverse is the one that returns null. Results
 * are complete before out is written, so out may be one of the inputs. Angles are in radians.
 */
#include "platform/gfx/d3dx/d3dx_math.h"

#include <algorithm>
#include <cmath>

namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The order matters, as swapping the arguments negates the result: x cross y is (0, 0, 1).
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector yields a default vector instead of a division by zero. (3, 0, 4) has length 5 and
// becomes (0.6, 0, 0.8).
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    const float len = std::sqrt(Dot(v, v));
    if (len == 0.0f) {
        return {};
    }
    return {v.x / len, v.y / len, v.z / len};
}

// Sets only the fourth row and relies on a default D3DXMATRIX being the identity, as does the
// scaling matrix in D3DXMatrixTransformation.
D3DXMATRIX Translation(const D3DXVECTOR3& t) {
    D3DXMATRIX r;
    r(3, 0) = t.x;
    r(3, 1) = t.y;
    r(3, 2) = t.z;
    return r;
}

D3DXMATRIX Rotation(const D3DXQUATERNION& q) {
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, &q);
    return r;
}

// Equals the inverse rotation only for a unit quaternion.
D3DXQUATERNION Conjugate(const D3DXQUATERNION& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

} // namespace

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& other) const {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, this, &other);
    return r;
}

// Entry (i, j) is row i of m1 times column j of m2, so a point goes through m1 first and m2
// second.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2) {
    // Computed into a temporary: out may alias either input.
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m1->m[i][0] * m2->m[0][j] + m1->m[i][1] * m2->m[1][j] + m1->m[i][2] * m2->m[2][j] +
                        m1->m[i][3] * m2->m[3][j];
        }
    }
    *out = r;
    return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
    *out = Translation({x, y, z});
    return out;
}

// At 90 degrees the first row is (0, 0, -1): +x turns to -z, and +z turns to +x.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    *out = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return out;
}

// Rodrigues' formula with k = 1 - cos. The axis may have any nonzero length since it is normalised
// first; for (0, 0, 1) the result is that of D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* out, const D3DXVECTOR3* axis, float angle) {
    const D3DXVECTOR3 n = Normalized(*axis);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    *out = D3DXMATRIX(k * n.x * n.x + c, k * n.x * n.y + s * n.z, k * n.x * n.z - s * n.y, 0, //
                      k * n.x * n.y - s * n.z, k * n.y * n.y + c, k * n.y * n.z + s * n.x, 0, //
                      k * n.x * n.z + s * n.y, k * n.y * n.z - s * n.x, k * n.z * n.z + c, 0, //
                      0, 0, 0, 1);
    return out;
}

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m) {
    // Cofactors in double: the rigid frames callers invert come back exact
    // to float precision.
    double a[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = m->m[i][j];
    // s0 to s5 are the 2x2 minors of the top two rows and c0 to c5 those of the bottom two.
    // Pairing each with its complement gives the determinant, and the same twelve values serve
    // every entry of the inverse.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const double s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const double s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const double s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const double c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const double c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const double c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Optional, and written before the singular test so that a caller still gets the 0.
    if (determinant)
        *determinant = static_cast<float>(det);
    // Only an exact zero counts as singular, and out is then left untouched. A nearly singular
    // matrix goes through with very large entries.
    if (det == 0.0)
        return nullptr;
    const double inv = 1.0 / det;
    const double r[4][4] = {
        {(a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * inv, (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * inv,
         (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * inv, (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * inv},
        {(-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * inv, (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * inv,
         (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * inv, (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * inv},
        {(a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * inv, (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * inv,
         (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * inv, (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * inv},
        {(-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * inv, (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * inv,
         (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * inv, (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * inv},
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = static_cast<float>(r[i][j]);
    return out;
}

// At 90 degrees the first row is (0, 1, 0), so +x turns to +y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    *out = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return out;
}

// Expects a unit quaternion and does not normalise it. (0, 0, 0.7071, 0.7071) gives a first row of
// about (0, 1, 0), the same quarter turn as D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q) {
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    *out = D3DXMATRIX(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                      2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                      2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f, 0.0f, 0.0f,
                      0.0f, 1.0f);
    return out;
}

// Each pointer but out may be null: a missing centre or translation counts as zero, and a missing
// scaling or rotation drops its step.
D3DXMATRIX* D3DXMatrixTransformation(D3DXMATRIX* out, const D3DXVECTOR3* scalingCenter,
                                     const D3DXQUATERNION* scalingRotation, const D3DXVECTOR3* scaling,
                                     const D3DXVECTOR3* rotationCenter, const D3DXQUATERNION* rotation,
                                     const D3DXVECTOR3* translation) {
    const D3DXVECTOR3 sc = scalingCenter ? *scalingCenter : D3DXVECTOR3();
    const D3DXVECTOR3 rc = rotationCenter ? *rotationCenter : D3DXVECTOR3();
    const D3DXVECTOR3 t = translation ? *translation : D3DXVECTOR3();

    // Msc⁻¹ · Msr⁻¹ · Ms · Msr · Msc · Mrc⁻¹ · Mr · Mrc · Mt
    D3DXMATRIX r = Translation({-sc.x, -sc.y, -sc.z});
    if (scaling) {
        D3DXMATRIX s;
        s(0, 0) = scaling->x;
        s(1, 1) = scaling->y;
        s(2, 2) = scaling->z;
        // Turns the scaling axes onto the coordinate axes, scales, and turns back. Without scaling
        // the two turns would cancel, so scalingRotation is then not looked at.
        if (scalingRotation) {
            s = Rotation(Conjugate(*scalingRotation)) * s * Rotation(*scalingRotation);
        }
        r = r * s;
    }
    // Leaving the scaling centre and entering the rotation centre are both translations, so they
    // merge into one.
    r = r * Translation(Sub(sc, rc));
    if (rotation) {
        r = r * Rotation(*rotation);
    }
    // Merges the way back from the rotation centre with the final translation. With rc (1, 0, 0),
    // a quarter turn about z and nothing else, (2, 0, 0) goes to (1, 0, 0), then (0, 1, 0), and
    // ends at (1, 1, 0).
    r = r * Translation({rc.x + t.x, rc.y + t.y, rc.z + t.z});
    *out = r;
    return out;
}

// The camera axes form the columns, and the negated dot products in the last row move the eye to
// the origin.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
    const D3DXVECTOR3 zaxis = Normalized(Sub(*at, *eye));
    // up need not be perpendicular to the view direction, but it must not be parallel to it, as
    // the cross product would then be zero and leave no x axis.
    const D3DXVECTOR3 xaxis = Normalized(Cross(*up, zaxis));
    // Needs no normalising: both inputs are unit length and perpendicular.
    const D3DXVECTOR3 yaxis = Cross(zaxis, xaxis);
    *out = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0.0f, xaxis.y, yaxis.y, zaxis.y, 0.0f, xaxis.z, yaxis.z, zaxis.z, 0.0f,
                      -Dot(xaxis, *eye), -Dot(yaxis, *eye), -Dot(zaxis, *eye), 1.0f);
    return out;
}

// The 1 in the third row copies view z into w for the later divide. Depth runs from 0 at zn to 1
// at zf: with zn 1 and zf 101, q is 1.01, and z 101 gives (102.01 - 1.01) / 101 = 1. zn and zf
// must differ, and aspect must not be zero.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
    const float yScale = 1.0f / std::tan(fovy / 2.0f);
    const float xScale = yScale / aspect;
    const float q = zf / (zf - zn);
    *out = D3DXMATRIX(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -zn * q, 0);
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    *out = Normalized(*v);
    return out;
}

D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* out, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
    const float x = v->x, y = v->y;
    // The point is taken at z = 0, so the third row plays no part.
    const float w = x * m->m[0][3] + y * m->m[1][3] + m->m[3][3];
    *out = D3DXVECTOR2((x * m->m[0][0] + y * m->m[1][0] + m->m[3][0]) / w,
                       (x * m->m[0][1] + y * m->m[1][1] + m->m[3][1]) / w);
    return out;
}

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x, y = v->y, z = v->z;
    // Stays 1 for rotations, scalings and translations; under a projection it is the perspective
    // divisor, and a point where it is 0 has no finite image.
    const float w = x * m->m[0][3] + y * m->m[1][3] + z * m->m[2][3] + m->m[3][3];
    *out = D3DXVECTOR3((x * m->m[0][0] + y * m->m[1][0] + z * m->m[2][0] + m->m[3][0]) / w,
                       (x * m->m[0][1] + y * m->m[1][1] + z * m->m[2][1] + m->m[3][1]) / w,
                       (x * m->m[0][2] + y * m->m[1][2] + z * m->m[2][2] + m->m[3][2]) / w);
    return out;
}

// A cubic from v1 at s = 0 to v2 at s = 1, leaving along t1 and arriving along t2. At s = 0.5 the
// weights are 0.5, 0.125, 0.5 and -0.125. s is not clamped, so values outside 0 to 1 extrapolate.
D3DXVECTOR3* D3DXVec3Hermite(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* t1, const D3DXVECTOR3* v2,
                             const D3DXVECTOR3* t2, float s) {
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h2 = s3 - 2.0f * s2 + s;
    const float h3 = -2.0f * s3 + 3.0f * s2;
    const float h4 = s3 - s2;
    *out = D3DXVECTOR3(h1 * v1->x + h2 * t1->x + h3 * v2->x + h4 * t2->x,
                       h1 * v1->y + h2 * t1->y + h3 * v2->y + h4 * t2->y,
                       h1 * v1->z + h2 * t1->z + h3 * v2->z + h4 * t2->z);
    return out;
}

// The combined turn is roll about z, then pitch about x, then yaw about y. A yaw of 90 degrees
// alone gives (0, 0.7071, 0, 0.7071).
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* out, float yaw, float pitch, float roll) {
    const float sy = std::sin(yaw / 2.0f), cy = std::cos(yaw / 2.0f);
    const float sp = std::sin(pitch / 2.0f), cp = std::cos(pitch / 2.0f);
    const float sr = std::sin(roll / 2.0f), cr = std::cos(roll / 2.0f);
    *out = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr, cy * cp * sr - sy * sp * cr,
                          cy * cp * cr + sy * sp * sr);
    return out;
}

D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* out, const D3DXVECTOR3* axis, float angle) {
    const D3DXVECTOR3 n = Normalized(*axis);
    // Half the angle, because a quaternion applies its rotation from both sides.
    const float s = std::sin(angle / 2.0f);
    *out = D3DXQUATERNION(n.x * s, n.y * s, n.z * s, std::cos(angle / 2.0f));
    return out;
}

// Either output may be null. The axis is the raw vector part, of length sin(angle / 2) and not 1:
// a quarter turn about z gives (0, 0, 0.7071) and an angle of about 1.5708. Callers who need a
// unit axis must normalise it, and the identity has none to give.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
    if (axis) {
        *axis = D3DXVECTOR3(q->x, q->y, q->z);
    }
    if (angle) {
        // A unit quaternion's w can round just past ±1; acos would give NaN there.
        *angle = 2.0f * std::acos(std::clamp(q->w, -1.0f, 1.0f));
    }
}
