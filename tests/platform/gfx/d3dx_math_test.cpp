/*
 * Checks the D3DX matrix, vector and quaternion functions in two ways. A table of reference cases
 * drives one large test: each case names an operation, its inputs are unpacked from a flat list of
 * floats, and the result is flattened again and compared within a tolerance. The remaining tests
 * cover what a table of numbers does not show well, such as writing over an input, the order of
 * transforms, rounding at the edge of a domain, null outputs and singular matrices.
 */
#include "platform/gfx/d3dx/d3dx_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

// Selects the branch of the reference test, and with it how a case's input floats are laid out.
enum class Kind {
    Multiply,
    RotationZ,
    Translation,
    RotationQuaternion,
    RotationAxis,
    YawPitchRoll,
    ToAxisAngle,
    Transformation,
    LookAtLH,
    PerspectiveFovLH,
    Normalize,
    TransformCoord3,
    TransformCoord2,
    Hermite,
};

// Marks an argument passed as a null pointer.
constexpr float kNull = std::numeric_limits<float>::quiet_NaN();

// One reference case. The input has no structure of its own: its length and order are whatever the
// branch for its kind reads, and must match it exactly, since the readers do not check bounds.
struct MathCase {
    const char* m_name;
    Kind m_kind;
    std::vector<float> m_in;
    // Holds the flattened result. A yaw-pitch-roll case carries 20 values, the quaternion's four
    // followed by the sixteen of the equivalent matrix.
    std::vector<float> m_expected;
};

// The included text supplies the initialisers, so its rows must follow the member order of
// MathCase.
const MathCase kCases[] = {
#include "d3dx_math_cases.inc"
};

D3DXMATRIX MatrixAt(const std::vector<float>& v, std::size_t at) {
    D3DXMATRIX m;
    for (int i = 0; i < 16; ++i) {
        // Values are stored row by row: number 6 goes to row 1, column 2. Flat writes them out in
        // the same order.
        m.m[i / 4][i % 4] = v[at + static_cast<std::size_t>(i)];
    }
    return m;
}

D3DXVECTOR3 Vec3At(const std::vector<float>& v, std::size_t at) {
    return {v[at], v[at + 1], v[at + 2]};
}

D3DXQUATERNION QuatAt(const std::vector<float>& v, std::size_t at) {
    return {v[at], v[at + 1], v[at + 2], v[at + 3]};
}

std::vector<float> Flat(const D3DXMATRIX& m) {
    std::vector<float> r;
    for (const auto& row : m.m) {
        r.insert(r.end(), row, row + 4);
    }
    return r;
}

// Single precision against double-precision references.
void ExpectNear(const char* name, const std::vector<float>& got, const std::vector<float>& want,
                std::size_t wantAt = 0) {
    // The reference may be longer than the result, because one case compares two parts of it at
    // different offsets. A failure here leaves only this helper, so the remaining cases still run.
    ASSERT_LE(got.size() + wantAt, want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float w = want[wantAt + i];
        // The tolerance is absolute up to magnitude 1 and relative beyond it: 2e-5 for an expected
        // 0.1, but 0.002 for an expected 100.
        EXPECT_NEAR(got[i], w, 2e-5f * std::max(1.0f, std::fabs(w))) << name << " element " << i;
    }
}

// Most branches only fill got, which is compared once after the switch. Some make further checks
// of their own, on the returned pointer or on a second route to the same answer.
TEST(D3dxMath, MatchesIndependentReference) {
    for (const MathCase& c : kCases) {
        const auto& in = c.m_in;
        std::vector<float> got;
        switch (c.m_kind) {
        case Kind::Multiply: {
            const D3DXMATRIX a = MatrixAt(in, 0), b = MatrixAt(in, 16);
            D3DXMATRIX r;
            EXPECT_EQ(D3DXMatrixMultiply(&r, &a, &b), &r);
            got = Flat(r);
            // The operator must agree with the function, so it is held to the same reference.
            ExpectNear(c.m_name, Flat(a * b), c.m_expected);
            break;
        }
        case Kind::RotationZ: {
            D3DXMATRIX r;
            got = Flat(*D3DXMatrixRotationZ(&r, in[0]));
            break;
        }
        case Kind::Translation: {
            D3DXMATRIX r;
            got = Flat(*D3DXMatrixTranslation(&r, in[0], in[1], in[2]));
            break;
        }
        case Kind::RotationQuaternion: {
            const D3DXQUATERNION q = QuatAt(in, 0);
            D3DXMATRIX r;
            got = Flat(*D3DXMatrixRotationQuaternion(&r, &q));
            break;
        }
        case Kind::RotationAxis: {
            const D3DXVECTOR3 axis = Vec3At(in, 0);
            D3DXQUATERNION q;
            D3DXQuaternionRotationAxis(&q, &axis, in[3]);
            got = {q.x, q.y, q.z, q.w};
            break;
        }
        case Kind::YawPitchRoll: {
            D3DXQUATERNION q;
            D3DXQuaternionRotationYawPitchRoll(&q, in[0], in[1], in[2]);
            got = {q.x, q.y, q.z, q.w};
            // The same rotation as roll, pitch and yaw matrices applied in turn.
            D3DXMATRIX m;
            D3DXMatrixRotationQuaternion(&m, &q);
            // Skips the four quaternion values to reach the matrix part of the reference.
            ExpectNear(c.m_name, Flat(m), c.m_expected, 4);
            break;
        }
        case Kind::ToAxisAngle: {
            const D3DXQUATERNION q = QuatAt(in, 0);
            D3DXVECTOR3 axis;
            // No valid result here is negative, so -1 would reveal an angle that was never
            // written.
            float angle = -1.0f;
            D3DXQuaternionToAxisAngle(&q, &axis, &angle);
            got = {axis.x, axis.y, axis.z, angle};
            break;
        }
        case Kind::Transformation: {
            // A NaN in an argument's first slot stands for a null pointer.
            const D3DXVECTOR3 sc = Vec3At(in, 0), s = Vec3At(in, 7), rc = Vec3At(in, 10), t = Vec3At(in, 17);
            // The 20 inputs are scaling centre, scaling rotation, scaling, rotation centre,
            // rotation and translation, in groups of 3, 4, 3, 3, 4 and 3. They are passed on in
            // that order.
            const D3DXQUATERNION sr = QuatAt(in, 3), r = QuatAt(in, 13);
            // The parameter has to be a reference: the returned pointer then refers to the
            // caller's variable, whereas a by-value copy would be gone before the matrix function
            // reads it.
            auto opt = [](const auto& v) { return std::isnan(v.x) ? nullptr : &v; };
            D3DXMATRIX m;
            D3DXMatrixTransformation(&m, opt(sc), opt(sr), opt(s), opt(rc), opt(r), opt(t));
            got = Flat(m);
            break;
        }
        case Kind::LookAtLH: {
            const D3DXVECTOR3 eye = Vec3At(in, 0), at = Vec3At(in, 3), up = Vec3At(in, 6);
            D3DXMATRIX m;
            got = Flat(*D3DXMatrixLookAtLH(&m, &eye, &at, &up));
            // The eye lands on the origin and the target straight ahead on +z.
            D3DXVECTOR3 e, a;
            D3DXVec3TransformCoord(&e, &eye, &m);
            D3DXVec3TransformCoord(&a, &at, &m);
            EXPECT_NEAR(e.x, 0.0f, 1e-4f);
            EXPECT_NEAR(e.z, 0.0f, 1e-4f);
            EXPECT_NEAR(a.x, 0.0f, 1e-4f);
            EXPECT_NEAR(a.y, 0.0f, 1e-4f);
            // Only the sign is checked, because the depth equals the distance from eye to target
            // and varies by case.
            EXPECT_GT(a.z, 0.0f) << c.m_name;
            break;
        }
        case Kind::PerspectiveFovLH: {
            D3DXMATRIX m;
            got = Flat(*D3DXMatrixPerspectiveFovLH(&m, in[0], in[1], in[2], in[3]));
            break;
        }
        case Kind::Normalize: {
            D3DXVECTOR3 v = Vec3At(in, 0);
            // In place, as callers do.
            EXPECT_EQ(D3DXVec3Normalize(&v, &v), &v);
            got = {v.x, v.y, v.z};
            break;
        }
        case Kind::TransformCoord3: {
            const D3DXVECTOR3 v = Vec3At(in, 0);
            // The matrix starts right after the vector, at 3 here and at 2 in the two-component
            // case below.
            const D3DXMATRIX m = MatrixAt(in, 3);
            D3DXVECTOR3 r;
            D3DXVec3TransformCoord(&r, &v, &m);
            got = {r.x, r.y, r.z};
            break;
        }
        case Kind::TransformCoord2: {
            const D3DXVECTOR2 v(in[0], in[1]);
            const D3DXMATRIX m = MatrixAt(in, 2);
            D3DXVECTOR2 r;
            D3DXVec2TransformCoord(&r, &v, &m);
            got = {r.x, r.y};
            break;
        }
        case Kind::Hermite: {
            const D3DXVECTOR3 v1 = Vec3At(in, 0), t1 = Vec3At(in, 3), v2 = Vec3At(in, 6), t2 = Vec3At(in, 9);
            D3DXVECTOR3 r;
            // Four vectors fill inputs 0 to 11, which leaves the interpolation weight at 12.
            D3DXVec3Hermite(&r, &v1, &t1, &v2, &t2, in[12]);
            got = {r.x, r.y, r.z};
            break;
        }
        }
        ExpectNear(c.m_name, got, c.m_expected);
    }
}

TEST(D3dxMath, MultiplyMayWriteOverAnInput) {
    D3DXMATRIX rot, move, expected;
    D3DXMatrixRotationZ(&rot, 0.5f);
    D3DXMatrixTranslation(&move, 1.0f, 2.0f, 3.0f);
    D3DXMatrixMultiply(&expected, &rot, &move);
    // The output overlaps the left factor here and the right factor below. Writing elements before
    // all inputs were read would spoil later sums. Exact equality is fair because the arithmetic
    // is the same.
    D3DXMATRIX a = rot;
    D3DXMatrixMultiply(&a, &a, &move);
    D3DXMATRIX b = move;
    D3DXMatrixMultiply(&b, &rot, &b);
    EXPECT_EQ(Flat(a), Flat(expected));
    EXPECT_EQ(Flat(b), Flat(expected));
}

TEST(D3dxMath, RowVectorsAndLeftHandedRotation) {
    // A fresh matrix is the identity.
    EXPECT_EQ(Flat(D3DXMATRIX()), Flat(D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)));
    // A quarter turn about z takes +x to +y; the translation is applied after it.
    D3DXMATRIX rot, move, both;
    D3DXMatrixRotationZ(&rot, std::numbers::pi_v<float> / 2.0f);
    D3DXMatrixTranslation(&move, 10.0f, 0.0f, 0.0f);
    // With row vectors the left factor acts first: (1, 0, 0) turns to (0, 1, 0) and then moves to
    // (10, 1, 0). The opposite order would give (0, 11, 0).
    D3DXMatrixMultiply(&both, &rot, &move);
    const D3DXVECTOR3 x(1.0f, 0.0f, 0.0f);
    D3DXVECTOR3 r;
    D3DXVec3TransformCoord(&r, &x, &both);
    EXPECT_NEAR(r.x, 10.0f, 1e-5f);
    EXPECT_NEAR(r.y, 1.0f, 1e-5f);
    EXPECT_NEAR(r.z, 0.0f, 1e-5f);
    const D3DXVECTOR2 x2(1.0f, 0.0f);
    D3DXVECTOR2 r2;
    D3DXVec2TransformCoord(&r2, &x2, &both);
    EXPECT_NEAR(r2.x, 10.0f, 1e-5f);
    EXPECT_NEAR(r2.y, 1.0f, 1e-5f);
}

TEST(D3dxMath, ToAxisAngleKeepsTheAxisAndSurvivesRounding) {
    // A w that rounded just past 1 is a zero turn, not NaN.
    const D3DXQUATERNION q(0.0f, 0.0f, 3.0f, std::nextafter(1.0f, 2.0f));
    D3DXVECTOR3 axis;
    float angle = -1.0f;
    D3DXQuaternionToAxisAngle(&q, &axis, &angle);
    EXPECT_EQ(axis.z, 3.0f);
    EXPECT_EQ(angle, 0.0f);
    // The same on the other side: w just below -1 counts as -1, whose arc cosine is pi, and
    // doubling gives a full turn. Either output may be null, as the next two calls show.
    const D3DXQUATERNION half(0.0f, 1.0f, 0.0f, std::nextafter(-1.0f, -2.0f));
    D3DXQuaternionToAxisAngle(&half, nullptr, &angle);
    EXPECT_NEAR(angle, 2.0f * std::numbers::pi_v<float>, 1e-5f);
    D3DXQuaternionToAxisAngle(&half, &axis, nullptr);
    EXPECT_EQ(axis.y, 1.0f);
}

TEST(D3dxMath, RotationAxisRoundTrips) {
    // The length of 5 must not influence the result: the quaternion ends up with z = sin(0.5),
    // about 0.479, and w = cos(0.5), which gives the angle 1 back.
    const D3DXVECTOR3 axis(0.0f, 0.0f, 5.0f);
    D3DXQUATERNION q;
    D3DXQuaternionRotationAxis(&q, &axis, 1.0f);
    D3DXVECTOR3 back;
    float angle = 0.0f;
    D3DXQuaternionToAxisAngle(&q, &back, &angle);
    EXPECT_NEAR(angle, 1.0f, 1e-6f);
    // The axis comes back normalised and scaled by sin(angle / 2), as it stands in the quaternion.
    EXPECT_NEAR(back.z, std::sin(0.5f), 1e-6f);
}

TEST(D3dxMath, AxisRotationMatrixMatchesTheQuaternionRoute) {
    // Two of the axes are not unit length, so both routes have to normalise before they can agree.
    const D3DXVECTOR3 axes[] = {{1.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, -2.0f, 0.5f}};
    for (const D3DXVECTOR3& axis : axes) {
        for (const float angle : {0.3f, -1.2f, 3.1415927f}) {
            D3DXQUATERNION q;
            D3DXQuaternionRotationAxis(&q, &axis, angle);
            D3DXMATRIX viaQuaternion, direct;
            D3DXMatrixRotationQuaternion(&viaQuaternion, &q);
            D3DXMatrixRotationAxis(&direct, &axis, angle);
            const auto a = Flat(direct), b = Flat(viaQuaternion);
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_NEAR(a[i], b[i], 2e-6f) << i;
        }
    }
    // About y, a quarter turn takes +z to +x.
    D3DXMATRIX ry;
    D3DXMatrixRotationY(&ry, std::numbers::pi_v<float> / 2.0f);
    const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 r;
    D3DXVec3TransformCoord(&r, &z, &ry);
    EXPECT_NEAR(r.x, 1.0f, 1e-6f);
    EXPECT_NEAR(r.z, 0.0f, 1e-6f);
}

TEST(D3dxMath, InverseUndoesTheMatrixAndRefusesSingularOnes) {
    D3DXMATRIX rot, move, scale(2, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1), m;
    D3DXMatrixRotationZ(&rot, 0.7f);
    D3DXMatrixTranslation(&move, 3.0f, -5.0f, 8.0f);
    m = scale * rot * move;
    // Puts a value in the fourth column, which is 0, 0, 0, 1 in an affine matrix. An inverse that
    // assumed that shape would fail the product check.
    m(0, 3) = 0.25f; // not affine either
    D3DXMATRIX inv;
    float det = 0.0f;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
    EXPECT_NE(det, 0.0f);
    const auto product = Flat(m * inv), identity = Flat(D3DXMATRIX());
    for (std::size_t i = 0; i < product.size(); ++i)
        EXPECT_NEAR(product[i], identity[i], 1e-5f) << i;

    // The second row is twice the first, so the determinant is exactly zero.
    D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
    // Starts as a copy of rot so that any write to the output on failure would show. The
    // determinant is still reported, as 0.
    D3DXMATRIX untouched(rot);
    EXPECT_EQ(D3DXMatrixInverse(&untouched, &det, &singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(Flat(untouched), Flat(rot));
}

} // namespace
