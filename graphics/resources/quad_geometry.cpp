// Quad builders: gradients, rotation, the rectangle fit and the tile cut.

#include "graphics/resources/quad_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "graphics/device/graphics_helpers.h"

namespace {

// Corner 0 is a, 3 is b, 1 shares a's row and 2 shares a's column. The two triangles meet along
// the diagonal from 0 to 3.
constexpr std::uint32_t kQuadIndices[6] = {0, 1, 3, 3, 2, 0};

// The flags pack one gradient mode per component: colour at bit 0, normal at 4, z at 8 and rhw at
// 12. 0x205 means colour mode 5 and z mode 2.
std::uint32_t ModeAt(std::uint32_t flags, std::uint32_t shift) {
    return (flags >> shift) & 7;
}

float Lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// The four corner values of one component under a gradient mode; `lerp`
// gives the value at t from its first to its second argument.
template <class T, class L> void Gradient(std::uint32_t mode, const T& a, const T& b, float t, L lerp, T out[4]) {
    // Mode 2 runs from the upper pair to the lower, 3 from left to right, 5 from corner 0 to 3, 6
    // from corner 1 to 2 and 7 from corner 2 to 1. Any other mode gives all four corners the first
    // value. In the diagonal modes the two corners off the diagonal get weights t and 1 - t.
    switch (mode) {
    case 2:
        out[0] = a, out[1] = a, out[2] = b, out[3] = b;
        break;
    case 3:
        out[0] = a, out[1] = b, out[2] = a, out[3] = b;
        break;
    case 5:
        out[0] = a, out[1] = lerp(a, b, t), out[2] = lerp(b, a, t), out[3] = b;
        break;
    case 6:
        out[0] = lerp(a, b, t), out[1] = a, out[2] = b, out[3] = lerp(b, a, t);
        break;
    case 7:
        out[0] = lerp(b, a, t), out[1] = b, out[2] = a, out[3] = lerp(a, b, t);
        break;
    default:
        out[0] = out[1] = out[2] = out[3] = a;
        break;
    }
}

template <class V> void GradientZ(V v[4], std::uint32_t mode, float t) {
    // Gradient holds its two ends by reference into v, so the results need an array of their own.
    // Written in place, mode 6 would overwrite the first end before corner 1 reads it.
    float z[4];
    Gradient(mode, v[0].z, v[3].z, t, Lerp, z);
    for (int i = 0; i < 4; ++i)
        v[i].z = z[i];
}

template <class V> void GradientColour(V v[4], std::uint32_t mode, float t) {
    std::uint32_t c[4];
    Gradient(mode, v[0].colour, v[3].colour, t, LerpColour, c);
    for (int i = 0; i < 4; ++i)
        v[i].colour = c[i];
}

// A square of side 0 has no proportion: its weight is taken as even.
float WeightOf(float w, float h) {
    // This is how far along the diagonal the corner at the end of the width lies when projected
    // onto it. A quad 30 wide and 40 high gives 900 / 2500 = 0.36, and the corner at the end of
    // the height lies at 0.64.
    const float sum = w * w + h * h;
    return sum > 0.0f ? w * w / sum : 0.5f;
}

void MakeQuad2D(const Vertex2D& a, const Vertex2D& b, float angle, std::uint32_t flags, const float centre[3],
                Vertex2D v[4]) {
    v[0] = a;
    v[1] = Vertex2D{b.x, a.y, b.z, b.rhw, b.colour, b.u, a.v};
    v[2] = Vertex2D{a.x, b.y, a.z, a.rhw, a.colour, a.u, b.v};
    v[3] = b;
    // Taken from the unrotated sides, so turning the quad does not change its gradients.
    const float t = WeightOf(b.x - a.x, b.y - a.y);
    GradientZ(v, ModeAt(flags, 8), t);
    float rhw[4];
    Gradient(ModeAt(flags, 12), a.rhw, b.rhw, t, Lerp, rhw);
    for (int i = 0; i < 4; ++i)
        v[i].rhw = rhw[i];
    GradientColour(v, ModeAt(flags, 0), t);
    if (angle != 0.0f) {
        D3DXMATRIX rotation;
        D3DXMatrixRotationZ(&rotation, angle);
        for (int i = 0; i < 4; ++i) {
            // Rotates about the centre by shifting it to the origin and back; z stays. At 90
            // degrees a corner 10 to the right of the centre ends up at 10 more in y.
            const float dx = v[i].x - centre[0], dy = v[i].y - centre[1];
            v[i].x = dx * rotation(0, 0) + dy * rotation(1, 0) + centre[0];
            v[i].y = dx * rotation(0, 1) + dy * rotation(1, 1) + centre[1];
        }
    }
}

bool MakeQuad3D(const Vertex3D& a, const Vertex3D& b, float s, std::uint32_t flags, Vertex3D v[4]) {
    v[0] = a;
    // Corners 1 and 2 get their texture coordinates here; their x and y are only placeholders
    // until FitRectangle.
    v[1] = a;
    v[1].u = b.u;
    v[2] = a;
    v[2].v = b.v;
    v[3] = b;
    // The same weight as WeightOf(s, 1), with s as width over height: s = 2 gives 0.8.
    const float t = s * s / (s * s + 1.0f);
    // Must run before the fit, which reads corner 1's z as given and solves for its x and y.
    GradientZ(v, ModeAt(flags, 8), t);
    if (!FitRectangle(v, s))
        return false;
    D3DXVECTOR3 normals[2] = {{a.nx, a.ny, a.nz}, {b.nx, b.ny, b.nz}};
    D3DXVec3Normalize(&normals[0], &normals[0]);
    D3DXVec3Normalize(&normals[1], &normals[1]);
    D3DXVECTOR3 spread[4];
    Gradient(
        ModeAt(flags, 4), normals[0], normals[1], t,
        [](const D3DXVECTOR3& p, const D3DXVECTOR3& q, float w) {
            return D3DXVECTOR3(Lerp(p.x, q.x, w), Lerp(p.y, q.y, w), Lerp(p.z, q.z, w));
        },
        spread);
    for (int i = 0; i < 4; ++i) {
        v[i].nx = spread[i].x;
        v[i].ny = spread[i].y;
        v[i].nz = spread[i].z;
    }
    GradientColour(v, ModeAt(flags, 0), t);
    return true;
}

template <class V> bool WriteQuad(CVertexBuffer& buffer, std::uint32_t format, const V v[4]) {
    if (!buffer.AllocVertices(format, 4, sizeof(V)) || !buffer.AllocIndices(6))
        return false;
    std::memcpy(buffer.GetVertex(0), v, sizeof(V) * 4);
    std::memcpy(buffer.GetIndex(0), kQuadIndices, sizeof kQuadIndices);
    buffer.SetGeometryReady(1);
    // A lost device leaves the buffers to the next reset.
    buffer.CreateBuffers();
    return true;
}

// The overloads let the tile cut below pick the right interpolation from the vertex type.
void LerpVertex(Vertex2D* out, const Vertex2D& from, const Vertex2D& to, float t) {
    LerpVertex2D(out, from, to, t);
}
void LerpVertex(Vertex3D* out, const Vertex3D& from, const Vertex3D& to, float t) {
    LerpVertex3D(out, from, to, t);
}

// Splits the quad where it crosses tile borders. Every piece gets four vertices of its own, since
// the same edge has coordinate 1 in one tile and 0 in the next, and the tile's number travels in
// the top byte of its indices.
template <class V>
bool CutIntoTiles(CVertexBuffer& buffer, std::uint32_t format, V v[4], std::uint32_t columns, std::uint32_t rows,
                  std::uint32_t tileWidth, std::uint32_t tileHeight) {
    // The 64-bit product keeps huge counts from wrapping round to one below the limit.
    if (columns == 0 || rows == 0 || std::uint64_t{columns} * rows > kMaxTiles || tileWidth == 0 || tileHeight == 0)
        return false;
    const float cols = static_cast<float>(columns), rws = static_cast<float>(rows);
    // From here on one tile is one unit: with 4 columns, u = 0.5 becomes 2.0, the left edge of
    // tile 2.
    for (int i = 0; i < 4; ++i) {
        v[i].u *= cols;
        v[i].v *= rws;
    }
    // The loops need u and v to rise from corner 0 to corner 3, so a mirrored picture has its
    // corners swapped. The pattern is swapped with them, so the triangles still visit the original
    // corners in the original order; mirrored in u it is {1, 0, 3, 2}.
    std::uint32_t pattern[4] = {0, 1, 2, 3};
    if (v[0].u > v[3].u) {
        std::swap(v[0], v[1]);
        std::swap(v[2], v[3]);
        std::swap(pattern[0], pattern[1]);
        std::swap(pattern[2], pattern[3]);
    }
    if (v[0].v > v[3].v) {
        std::swap(v[0], v[2]);
        std::swap(v[1], v[3]);
        std::swap(pattern[0], pattern[2]);
        std::swap(pattern[1], pattern[3]);
    }
    const float u0 = v[0].u, u3 = v[3].u, v0 = v[0].v, v3 = v[3].v;
    // The screen quad samples texel centres, so a picture that fills its grid
    // exactly reaches half a texel past the far edge: an overhang of up to one
    // texel of a tile stays with the edge tiles (small tiles have wide texels).
    // Written so that a NaN coordinate is refused too.
    const float uSlack = 1.0f / static_cast<float>(tileWidth), vSlack = 1.0f / static_cast<float>(tileHeight);
    if (!(u0 >= -uSlack && u3 <= cols + uSlack && v0 >= -vSlack && v3 <= rws + vSlack))
        return false;
    // Counts the tiles touched, with the overhang clipped off. A u range of 0.5 to 2.25 within one
    // row gives 3 - 0 = 3 pieces, so 12 vertices and 18 indices.
    const std::uint64_t pieces =
        static_cast<std::uint64_t>(std::ceil(std::min(u3, cols)) - std::floor(std::max(u0, 0.0f))) *
        static_cast<std::uint64_t>(std::ceil(std::min(v3, rws)) - std::floor(std::max(v0, 0.0f)));
    if (pieces == 0 || !buffer.AllocVertices(format, pieces * 4, sizeof(V)) || !buffer.AllocIndices(pieces * 6))
        return false;

    std::uint64_t k = 0;
    // Holds the upper edge of the current row over the picture's whole width; each row hands its
    // lower edge down as the next one's.
    V top[2] = {v[0], v[1]};
    for (std::uint32_t r = 0; r < rows; ++r) {
        const float row = static_cast<float>(r);
        if (!(v0 < row + 1.0f && row < v3))
            continue;
        const bool lastRow = r + 1 == rows;
        V bottom[2] = {v[2], v[3]};
        // A row the picture goes on below is cut at its lower border; the last one keeps the
        // picture's own lower corners, overhang included. The weight is measured over the whole
        // height from the original corners: for v from 0.5 to 2.5 the cuts lie at 0.25 and 0.75.
        if (v3 - row > 1.0f && !lastRow) {
            const float t = (row + 1.0f - v0) / (v3 - v0);
            LerpVertex(&bottom[0], v[0], v[2], t);
            LerpVertex(&bottom[1], v[1], v[3], t);
        }
        // Coordinates become local to the tile. With v from 0.5 to 2.5 over three rows, the rows
        // get 0.5 to 1, 0 to 1 and 0 to 0.5. Only the first and last row may go beyond 0 and 1, by
        // the overhang allowed above.
        top[0].v = top[1].v = r == 0 ? v0 - row : std::max(0.0f, v0 - row);
        bottom[0].v = bottom[1].v = lastRow ? v3 - row : std::min(1.0f, v3 - row);

        V left[2] = {top[0], bottom[0]};
        for (std::uint32_t c = 0; c < columns && k < pieces; ++c) {
            const float column = static_cast<float>(c);
            if (!(u0 < column + 1.0f && column < u3))
                continue;
            const bool lastColumn = c + 1 == columns;
            V right[2] = {top[1], bottom[1]};
            if (u3 - column > 1.0f && !lastColumn) {
                // The weight spans the full width because top and bottom still hold the row's
                // outer corners.
                const float t = (column + 1.0f - u0) / (u3 - u0);
                LerpVertex(&right[0], top[0], top[1], t);
                LerpVertex(&right[1], bottom[0], bottom[1], t);
                right[0].v = top[0].v;
                right[1].v = bottom[0].v;
            }
            left[0].u = left[1].u = c == 0 ? u0 - column : std::max(0.0f, u0 - column);
            right[0].u = right[1].u = lastColumn ? u3 - column : std::min(1.0f, u3 - column);

            auto* out = static_cast<V*>(buffer.GetVertex(k * 4));
            out[0] = left[0];
            out[1] = right[0];
            out[2] = left[1];
            out[3] = right[1];
            // The tile number goes above bit 24 and the piece's first vertex below it. Tile 6 as
            // the seventh piece gives 0x06000018, and the pattern adds 0 to 3 to that.
            const std::uint32_t base = ((columns * r + c) << 24) | static_cast<std::uint32_t>(k * 4);
            std::uint32_t* index = buffer.GetIndex(k * 6);
            const std::uint32_t order[6] = {pattern[0], pattern[1], pattern[3], pattern[3], pattern[2], pattern[0]};
            for (int i = 0; i < 6; ++i)
                index[i] = base + order[i];
            ++k;
            // The next piece starts from the very same edge, so no gap opens between them; only
            // its u is set anew.
            left[0] = right[0];
            left[1] = right[1];
        }
        top[0] = bottom[0];
        top[1] = bottom[1];
    }
    buffer.SetGeometryReady(1);
    buffer.CreateBuffers();
    return true;
}

} // namespace

D3DXQUATERNION* QuaternionFromEuler(float yaw, float pitch, float roll, D3DXQUATERNION* out) {
    return D3DXQuaternionRotationYawPitchRoll(out, yaw, pitch, roll);
}

// Mixes each of the four bytes on its own, rounded to nearest and held to 0 to 255 even if t lies
// outside 0 to 1. Halfway from 0x00 to 0xFF is 0x80.
std::uint32_t LerpColour(std::uint32_t from, std::uint32_t to, float t) {
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float a = static_cast<float>((from >> shift) & 0xFF) / 255.0f;
        const float b = static_cast<float>((to >> shift) & 0xFF) / 255.0f;
        const float value = a + (b - a) * t;
        std::uint32_t channel = 0;
        if (value >= 1.0f)
            channel = 255;
        else if (value > 0.0f) // not taken for NaN either
            channel = static_cast<std::uint32_t>(value * 255.0f + 0.5f);
        result |= channel << shift;
    }
    return result;
}

// The texture coordinates are copied from the first vertex, not mixed; the tile cut sets them
// itself. The result is complete before it is stored, so out may be one of the inputs.
void LerpVertex2D(Vertex2D* out, const Vertex2D& from, const Vertex2D& to, float t) {
    const Vertex2D result{Lerp(from.x, to.x, t),
                          Lerp(from.y, to.y, t),
                          Lerp(from.z, to.z, t),
                          Lerp(from.rhw, to.rhw, t),
                          LerpColour(from.colour, to.colour, t),
                          from.u,
                          from.v};
    *out = result;
}

void LerpVertex3D(Vertex3D* out, const Vertex3D& from, const Vertex3D& to, float t) {
    const Vertex3D result{Lerp(from.x, to.x, t),
                          Lerp(from.y, to.y, t),
                          Lerp(from.z, to.z, t),
                          Lerp(from.nx, to.nx, t),
                          Lerp(from.ny, to.ny, t),
                          Lerp(from.nz, to.nz, t),
                          LerpColour(from.colour, to.colour, t),
                          from.u,
                          from.v};
    *out = result;
}

bool SolveQuadratic(double a, double b, double c, double roots[2]) {
    // Only a true quadratic with real roots: the fit has no answer otherwise.
    return a != 0.0 && SolveQuadratic(&roots[0], &roots[1], a, b, c) == 1;
}

// Corners 0 and 3 and corner 1's z are given; the rest of corners 1 and 2 is found so that the
// four form a rectangle whose side 0-1 is s times side 0-2. Its diagonals are equally long and
// cross in the centre, so corner 1 lies as far from it as corner 0, at an angle of 2 atan s.
bool FitRectangle(Vertex3D corners[4], float s) {
    Vertex3D& p0 = corners[0];
    Vertex3D& p1 = corners[1];
    Vertex3D& p2 = corners[2];
    const Vertex3D& p3 = corners[3];
    const double cx = (static_cast<double>(p0.x) + p3.x) / 2, cy = (static_cast<double>(p0.y) + p3.y) / 2,
                 cz = (static_cast<double>(p0.z) + p3.z) / 2;
    const double dx = p0.x - cx, dy = p0.y - cy, dz = p0.z - cz;
    // Opposite corners with equal x and y leave no direction to solve in. The negated comparison
    // refuses a NaN ratio along with negative ones.
    if ((dx == 0.0 && dy == 0.0) || !(s >= 0.0f))
        return false;
    // A ratio of 0 asks for no fit: the sides simply follow the x and y axes, and the z values
    // stay as they came.
    if (s == 0.0f) {
        p1.x = p3.x;
        p1.y = p0.y;
        p2.x = p0.x;
        p2.y = p3.y;
        return true;
    }
    const double r2 = dx * dx + dy * dy + dz * dz;
    // cos(2 atan s) in its exact rational form: a square (s = 1) gives 0.
    const double k = (1.0 - static_cast<double>(s) * s) / (1.0 + static_cast<double>(s) * s);
    const double ez = p1.z - cz;
    // With d and e as corners 0 and 1 seen from the centre, the angle gives dx * ex + dy * ey = q,
    // and the equal length gives ex * ex + ey * ey = planar.
    const double q = k * r2 - dz * ez;
    const double planar = r2 - ez * ez;
    // The solved component is divided by lead, so the axis is chosen to make that nonzero.
    const bool alongY = dx != 0.0;
    // Solve for the component along the other axis, then the one along this.
    const double lead = alongY ? dx : dy, other = alongY ? dy : dx;
    double roots[2];
    // Fails when no such rectangle exists, for instance when corner 1's z is farther from the
    // centre than corner 0 is.
    if (!SolveQuadratic(dx * dx + dy * dy, -2.0 * q * other, q * q - planar * lead * lead, roots))
        return false;
    double ex[2], ey[2];
    for (int i = 0; i < 2; ++i) {
        const double solved = (q - other * roots[i]) / lead;
        ex[i] = alongY ? solved : roots[i];
        ey[i] = alongY ? roots[i] : solved;
    }
    // Both roots fit; this takes the one that puts corner 1 on corner 3's side in x. For d = (-1,
    // 1) and s = 1 the candidates are (1, 1) and (-1, -1), and (1, 1) wins. If dx or dy is 0 the
    // first root is taken.
    const int pick = (dx * ey[0] - dy * ex[0]) * (dx * dy) >= 0.0 ? 0 : 1;
    p1.x = static_cast<float>(cx + ex[pick]);
    p1.y = static_cast<float>(cy + ey[pick]);
    // Corner 2 mirrors corner 1 through the centre, in z as well, which replaces the z the
    // gradient gave it.
    p2.x = static_cast<float>(cx - ex[pick]);
    p2.y = static_cast<float>(cy - ey[pick]);
    p2.z = static_cast<float>(cz - ez);
    return true;
}

bool BuildQuad2D(CVertexBuffer& buffer, const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) {
    if (a == nullptr || b == nullptr)
        return false;
    Vertex2D v[4];
    // The rotation centre is read from the buffer, so it must be set before the quad is built.
    MakeQuad2D(*a, *b, angle, flags, buffer.GetCentre(), v);
    return WriteQuad(buffer, kVertex2DFormat, v);
}

bool BuildQuad3D(CVertexBuffer& buffer, const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) {
    if (a == nullptr || b == nullptr)
        return false;
    Vertex3D v[4];
    // The buffer is touched only once the rectangle fit has succeeded.
    return MakeQuad3D(*a, *b, aspect, flags, v) && WriteQuad(buffer, kVertex3DFormat, v);
}

bool BuildTiledQuad2D(CVertexBuffer& buffer, const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags,
                      std::uint32_t columns, std::uint32_t rows, std::uint32_t tileWidth, std::uint32_t tileHeight) {
    if (a == nullptr || b == nullptr)
        return false;
    Vertex2D v[4];
    // The rotation comes before the cut, so the pieces are interpolated between corners already
    // turned.
    MakeQuad2D(*a, *b, angle, flags, buffer.GetCentre(), v);
    return CutIntoTiles(buffer, kVertex2DFormat, v, columns, rows, tileWidth, tileHeight);
}

bool BuildTiledQuad3D(CVertexBuffer& buffer, const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags,
                      std::uint32_t columns, std::uint32_t rows, std::uint32_t tileWidth, std::uint32_t tileHeight) {
    if (a == nullptr || b == nullptr)
        return false;
    Vertex3D v[4];
    return MakeQuad3D(*a, *b, aspect, flags, v) &&
           CutIntoTiles(buffer, kVertex3DFormat, v, columns, rows, tileWidth, tileHeight);
}
