#!/usr/bin/env python3
"""Reference values for the D3DX maths tests, worked out in double precision
by routes other than the library's closed forms (matrix products of elementary
transforms, quaternion products, the Bezier form of the Hermite curve).

Writes tests/platform/gfx/d3dx_math_cases.inc:
    python3 tools/d3dx_math_oracle.py > tests/platform/gfx/d3dx_math_cases.inc
"""
import math


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def identity():
    return [[1.0 if i == j else 0.0 for j in range(4)] for i in range(4)]


def translation(x, y, z):
    m = identity()
    m[3][0], m[3][1], m[3][2] = x, y, z
    return m


def scaling(x, y, z):
    m = identity()
    m[0][0], m[1][1], m[2][2] = x, y, z
    return m


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return [[1, 0, 0, 0], [0, c, s, 0], [0, -s, c, 0], [0, 0, 0, 1]]


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, 0, -s, 0], [0, 1, 0, 0], [s, 0, c, 0], [0, 0, 0, 1]]


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return [[c, s, 0, 0], [-s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]


def qmul(a, b):
    # Hamilton product, (x, y, z, w).
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def qconj(q):
    return (-q[0], -q[1], -q[2], q[3])


def qrotate(q, v):
    r = qmul(qmul(q, (v[0], v[1], v[2], 0.0)), qconj(q))
    return r[:3]


def quat_matrix(q):
    # Row i is the image of the i-th basis vector (row vectors).
    m = identity()
    for i in range(3):
        e = [0.0, 0.0, 0.0]
        e[i] = 1.0
        m[i][:3] = list(qrotate(q, e))
    return m


def axis_quat(axis, angle):
    n = math.sqrt(sum(c * c for c in axis))
    s = math.sin(angle / 2)
    return (axis[0] / n * s, axis[1] / n * s, axis[2] / n * s, math.cos(angle / 2))


def normalize(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v] if n else [0.0] * len(v)


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def flat(m):
    return [c for row in m for c in row]


def fmt(values):
    return "{" + ", ".join(repr(float(v)) + "f" for v in values) + "}"


cases = []


def case(name, kind, inputs, expected):
    cases.append('    {"%s", Kind::%s, %s, %s},' % (name, kind, fmt(inputs), fmt(expected)))


# Multiply: a then b.
A = [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]
B = [[0.5, -1, 2, 0], [3, 0.25, -2, 1], [-1, 4, 0, 2], [2, -3, 1, 0.5]]
case("multiply general", "Multiply", flat(A) + flat(B), flat(mat_mul(A, B)))
TR = mat_mul(rot_z(0.5), translation(10, 20, 30))
case("rotate then translate", "Multiply", flat(rot_z(0.5)) + flat(translation(10, 20, 30)), flat(TR))
case("translate then rotate", "Multiply", flat(translation(10, 20, 30)) + flat(rot_z(0.5)),
     flat(mat_mul(translation(10, 20, 30), rot_z(0.5))))

for a in (0.0, math.pi / 2, -0.7, 3.0):
    case("rotation z %g" % a, "RotationZ", [a], flat(rot_z(a)))

case("translation", "Translation", [1.5, -2.0, 300.0], flat(translation(1.5, -2.0, 300.0)))

for axis, angle in (((0, 0, 1), 0.5), ((1, 2, 3), 1.2), ((-4, 0.5, 2), -2.5), ((0, 1, 0), math.pi)):
    q = axis_quat(axis, angle)
    case("quaternion matrix %s %g" % (axis, angle), "RotationQuaternion", list(q), flat(quat_matrix(q)))
    case("axis quaternion %s %g" % (axis, angle), "RotationAxis", list(axis) + [angle], list(q))

for yaw, pitch, roll in ((0.3, 0, 0), (0, 0.4, 0), (0, 0, 0.5), (0.3, -0.4, 1.1), (2.0, 1.0, -0.5)):
    # Roll first, then pitch, then yaw.
    m = mat_mul(mat_mul(rot_z(roll), rot_x(pitch)), rot_y(yaw))
    q = qmul(qmul(axis_quat((0, 1, 0), yaw), axis_quat((1, 0, 0), pitch)), axis_quat((0, 0, 1), roll))
    case("yaw pitch roll %g %g %g" % (yaw, pitch, roll), "YawPitchRoll", [yaw, pitch, roll], list(q) + flat(m))

for q in ((0.0, 0.0, 0.0, 1.0), axis_quat((1, 2, 3), 1.2), (0.5, 0.5, 0.5, 0.5), (2.0, 0.0, 0.0, 0.0)):
    case("to axis angle %s" % (q,), "ToAxisAngle", list(q), [q[0], q[1], q[2], 2 * math.acos(q[3])])

# Transformation: null pointers are given as NaN in the inputs' first slot.
NAN = float("nan")
for s, r, t in (((1, 1, 1), (0, 0, 0, 1), (0, 0, 0)),
                ((2, 3, 4), axis_quat((0, 0, 1), 0.5), (10, 20, 30)),
                ((0.5, 2, 1), axis_quat((1, 2, 3), 1.2), (-5, 6, 7))):
    m = mat_mul(mat_mul(scaling(*s), quat_matrix(r)), translation(*t))
    case("transformation S R T", "Transformation",
         [NAN, 0, 0] + [NAN, 0, 0, 0] + list(s) + [NAN, 0, 0] + list(r) + list(t), flat(m))
sc, sr, s, rc, r, t = (1, 2, 3), axis_quat((0, 1, 1), 0.7), (2, 0.5, 3), (-1, 4, 2), axis_quat((3, -1, 2), 0.9), (5, 6, 7)
m = translation(-sc[0], -sc[1], -sc[2])
m = mat_mul(m, quat_matrix(qconj(sr)))
m = mat_mul(m, scaling(*s))
m = mat_mul(m, quat_matrix(sr))
m = mat_mul(m, translation(*sc))
m = mat_mul(m, translation(-rc[0], -rc[1], -rc[2]))
m = mat_mul(m, quat_matrix(r))
m = mat_mul(m, translation(*rc))
m = mat_mul(m, translation(*t))
case("transformation with centres", "Transformation", list(sc) + list(sr) + list(s) + list(rc) + list(r) + list(t),
     flat(m))
case("transformation all null", "Transformation", [NAN] * 3 + [NAN] * 4 + [NAN] * 3 + [NAN] * 3 + [NAN] * 4 + [NAN] * 3,
     flat(identity()))

for eye, at, up in (((0, 0, -10), (0, 0, 0), (0, 1, 0)), ((3, 4, -5), (1, -2, 6), (0, 1, 0)),
                    ((1, 1, 1), (-2, 3, 0.5), (0.2, 0.3, 1))):
    z = normalize([a - e for a, e in zip(at, eye)])
    x = normalize(cross(up, z))
    y = cross(z, x)
    # The view matrix is the inverse of the camera's frame: rotation transposed, eye moved to the origin.
    frame = [[x[0], x[1], x[2], 0], [y[0], y[1], y[2], 0], [z[0], z[1], z[2], 0], [eye[0], eye[1], eye[2], 1]]
    rot_t = [[frame[j][i] if i < 3 and j < 3 else (1.0 if i == j else 0.0) for j in range(4)] for i in range(4)]
    view = mat_mul(translation(-eye[0], -eye[1], -eye[2]), rot_t)
    case("look at %s" % (eye,), "LookAtLH", list(eye) + list(at) + list(up), flat(view))

for fovy, aspect, zn, zf in ((math.pi / 4, 4 / 3, 1, 100), (1.0, 16 / 9, 0.1, 1000), (math.pi / 2, 1, 10, 20)):
    ys = 1 / math.tan(fovy / 2)
    xs = ys / aspect
    m = [[xs, 0, 0, 0], [0, ys, 0, 0], [0, 0, zf / (zf - zn), 1], [0, 0, -zn * zf / (zf - zn), 0]]
    # Check: the near plane maps to depth 0 and the far plane to depth 1.
    for d, want in ((zn, 0.0), (zf, 1.0)):
        assert abs((d * m[2][2] + m[3][2]) / d - want) < 1e-9
    case("perspective %g %g" % (fovy, aspect), "PerspectiveFovLH", [fovy, aspect, zn, zf], flat(m))

for v in ((3, 4, 0), (1, -2, 2), (1e-3, 0, 0), (0, 0, 0)):
    case("normalize %s" % (v,), "Normalize", list(v), normalize(v))

P = mat_mul(mat_mul(rot_z(0.3), translation(1, 2, 3)), [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0.5], [0, 0, 0, 2]])
for v in ((1, 2, 3), (-4, 0.5, 10)):
    h = [v[0], v[1], v[2], 1]
    r = [sum(h[k] * P[k][j] for k in range(4)) for j in range(4)]
    case("transform coord 3 %s" % (v,), "TransformCoord3", list(v) + flat(P), [c / r[3] for c in r[:3]])
Q = [[2, 1, 0, 0.25], [-1, 3, 0, 0.5], [0, 0, 1, 0], [5, 6, 0, 1.5]]
for v in ((1, 2), (-3, 0.5)):
    h = [v[0], v[1], 0, 1]
    r = [sum(h[k] * Q[k][j] for k in range(4)) for j in range(4)]
    case("transform coord 2 %s" % (v,), "TransformCoord2", list(v) + flat(Q), [c / r[3] for c in r[:2]])


def bezier(p, s):
    u = 1 - s
    return [u ** 3 * p[0][i] + 3 * u * u * s * p[1][i] + 3 * u * s * s * p[2][i] + s ** 3 * p[3][i] for i in range(3)]


for v1, t1, v2, t2 in (((0, 0, 0), (0, 100, 0), (100, 0, 0), (0, -100, 0)),
                       ((1, 2, 3), (4, -5, 6), (-7, 8, 9), (10, 11, -12))):
    # Hermite as a cubic Bezier: controls v1, v1 + t1/3, v2 - t2/3, v2.
    ctrl = [v1, [a + b / 3 for a, b in zip(v1, t1)], [a - b / 3 for a, b in zip(v2, t2)], v2]
    for s in (0.0, 0.25, 0.5, 0.8, 1.0):
        case("hermite %g" % s, "Hermite", list(v1) + list(t1) + list(v2) + list(t2) + [s], bezier(ctrl, s))

print("// Generated by tools/d3dx_math_oracle.py; do not edit.")
print("// clang-format off")
for line in cases:
    print(line.replace("nanf", "kNull"))
print("// clang-format on")
