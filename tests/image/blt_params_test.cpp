/*
 * Checks how BltParams turns a source, a destination, a point, a size and an anchor into two
 * clipped rectangles for the blit workers. The first tests use cases worked by hand: they set the
 * source and usually a destination, call Prepare or one of the functions built around it, and
 * compare edges. The last test gives random input both to Prepare and to Reference, a separate
 * calculation in 128-bit integers, and requires the same answer edge by edge. A mirrored axis
 * shows as exchanged destination edges, while the source edges stay in order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>

#include "image/surface/blt_params.h"

namespace {

// Describes an image without pixels, which is enough for Prepare because it works on sizes and
// clips alone.
CImageDesc Desc(std::uint32_t w, std::uint32_t h, std::uint32_t format = 8) {
    CImageDesc d;
    d.m_format = format;
    d.SetSize(w, h);
    return d;
}

void ExpectRect(const RECT& r, std::int32_t l, std::int32_t t, std::int32_t rt, std::int32_t b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rt);
    EXPECT_EQ(r.bottom, b);
}

TEST(BltParamsTest, UnscaledWithoutSize) {
    const CImageDesc source = Desc(30, 20), dest = Desc(100, 100);
    // The request ends at 25 in a source 20 high, so it becomes 10x15. Placed at (-2, 90) it
    // covers -2 to 8 and 90 to 105; the clip takes 2 columns on the left and 5 rows below, from
    // both rectangles.
    const RECT part{5, 5, 15, 25};
    const POINT at{-2, 90};
    BltParams p;
    p.SetSource(source, &part);
    p.SetDest(dest, &at, nullptr, 0);
    ASSERT_TRUE(p.Prepare(false));
    EXPECT_EQ(p.m_unscaled, 1u);
    // The requested rectangle is cut to the source, then both to the clip.
    ExpectRect(p.m_sourceRect, 7, 5, 15, 15);
    ExpectRect(p.m_destRect, 0, 90, 8, 100);
}

TEST(BltParamsTest, MirrorExchangesEdgesAndCutsTheOppositeSide) {
    const CImageDesc source = Desc(10, 4), dest = Desc(50, 50);
    const SIZE mirror{-10, 4};
    POINT at{20, 0};
    BltParams p;
    p.SetSource(source, nullptr);
    p.SetDest(dest, &at, &mirror, 0);
    ASSERT_TRUE(p.Prepare(false));
    EXPECT_EQ(p.m_unscaled, 0u);
    // The point still names the smaller edge: the rectangle spans 20 to 30, and the mirror is
    // expressed by left being 30 and right 20.
    ExpectRect(p.m_destRect, 30, 0, 20, 4);
    ExpectRect(p.m_sourceRect, 0, 0, 10, 4);

    // At x = -3 with the clip at 0: destination columns 0 to 6 show source 6 down to 0.
    at = POINT{-3, 0};
    // Only the caller's POINT changed, yet the result follows it: the parameters keep the pointer,
    // so the point has to outlive them. Prepare also starts again from the request and can be
    // repeated.
    ASSERT_TRUE(p.Prepare(false));
    ExpectRect(p.m_destRect, 7, 0, 0, 4);
    ExpectRect(p.m_sourceRect, 0, 0, 7, 4);

    // The same on the vertical axis: rows -1 to 3 lose their top row, which shows the source's
    // last row, so the source is cut to 0 to 3.
    const SIZE flip{10, -4};
    at = POINT{0, -1};
    p.SetDest(dest, &at, &flip, 0);
    ASSERT_TRUE(p.Prepare(false));
    ExpectRect(p.m_destRect, 0, 3, 10, 0);
    ExpectRect(p.m_sourceRect, 0, 0, 10, 3);
}

TEST(BltParamsTest, Anchors) {
    const CImageDesc source = Desc(40, 30), dest = Desc(200, 200);
    const POINT at{100, 100};
    struct Case {
        std::uint32_t anchor;
        RECT d;
    };
    // The anchor is column plus three times row. For the 40x30 source, 4 is the centre and moves
    // the point by 20 and 15; 8 is the bottom right and moves it by 40 and 30. An anchor of 9 is
    // out of range and acts like 0.
    const Case cases[] = {{4, {80, 85, 120, 115}},   {8, {60, 70, 100, 100}},  {0, {100, 100, 140, 130}},
                          {9, {100, 100, 140, 130}}, {2, {60, 100, 100, 130}}, {3, {100, 85, 140, 115}}};
    for (const Case& c : cases) {
        BltParams p;
        p.SetSource(source, nullptr);
        p.SetDest(dest, &at, nullptr, c.anchor);
        ASSERT_TRUE(p.Prepare(false));
        ExpectRect(p.m_destRect, c.d.left, c.d.top, c.d.right, c.d.bottom);
    }
}

TEST(BltParamsTest, NothingToDraw) {
    const CImageDesc source = Desc(10, 10);
    CImageDesc dest = Desc(50, 50);
    struct Case {
        const char* what;
        RECT requested;
        bool useRequested;
        POINT at;
        SIZE size;
        bool useSize;
    };
    // The rounding case shows why the destination must be tested too. Ten columns drawn as 3 give
    // a step of 655360 / 3 = 218453; cutting all 3 columns removes 3 * 218453 / 65536 = 9 source
    // columns, so one source column remains while the destination is empty.
    const Case cases[] = {
        {"left = right", {3, 0, 3, 5}, true, {0, 0}, {}, false},
        {"outside the source", {11, 0, 20, 5}, true, {0, 0}, {}, false},
        {"ends at the clip's left edge", {}, false, {-10, 0}, {}, false},
        {"scaled, ends at the clip's left edge", {}, false, {-7, 0}, {7, 7}, true},
        {"scaled by a rounding factor", {}, false, {-3, 0}, {3, 9}, true},
        {"zero width", {}, false, {0, 0}, {0, 5}, true},
        {"below the clip", {}, false, {0, 50}, {}, false},
    };
    for (const Case& c : cases) {
        BltParams p;
        p.SetSource(source, c.useRequested ? &c.requested : nullptr);
        p.SetDest(dest, &c.at, c.useSize ? &c.size : nullptr, 0);
        EXPECT_FALSE(p.Prepare(false)) << c.what;
    }
    // A clip set from outside the destination is empty: nothing is drawn.
    const RECT outside{60, 60, 70, 70};
    dest.SetClipRect(&outside);
    BltParams p;
    p.SetSource(source, nullptr);
    p.SetDest(dest, nullptr, nullptr, 0);
    // A clip that misses the 50x50 destination is kept as an empty rectangle at the origin, not as
    // "no clip".
    ExpectRect(p.m_dest.m_clipRect, 0, 0, 0, 0);
    EXPECT_FALSE(p.Prepare(false));
}

// Passing true to Prepare uses the source alone: no destination is set, and the source is cut to
// its own clip.
TEST(BltParamsTest, PointModeAndTarget) {
    CImageDesc source = Desc(20, 10);
    std::vector<std::uint8_t> pixels(20 * 10 * 4);
    source.SetBits(pixels.data(), 80);
    const RECT clip{2, 3, 30, 8};
    source.SetClipRect(&clip);
    BltParams p;
    p.SetSource(source, nullptr);
    ASSERT_TRUE(p.Prepare(true));
    ExpectRect(p.m_destRect, 0, 0, 0, 0);
    // The clip's right edge of 30 is cut to the image width of 20.
    ExpectRect(p.m_sourceRect, 2, 3, 20, 8);
    EXPECT_EQ(p.m_unscaled, 1u);

    std::uint8_t* bits = nullptr;
    std::int64_t pitch = 0;
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(PrepareTarget(&bits, &pitch, nullptr, &w, &h, 4, p));
    // The first pixel is at column 2 of row 3, which is 3 * 80 + 2 * 4 = 248 bytes into the block.
    EXPECT_EQ(bits, pixels.data() + 3 * 80 + 2 * 4);
    EXPECT_EQ(pitch, 80);
    EXPECT_EQ(w, 18);
    EXPECT_EQ(h, 5);

    // A clip set the wrong way round holds nothing: the cut is empty.
    const RECT inverted{12, 7, 4, 2};
    source.SetClipRect(&inverted);
    p.SetSource(source, nullptr);
    // An empty cut still counts as success here, so a caller can receive zero extents and must
    // accept them.
    ASSERT_TRUE(p.Prepare(true));
    ExpectRect(p.m_sourceRect, 12, 7, 12, 7);
    ASSERT_TRUE(PrepareTarget(&bits, &pitch, nullptr, &w, &h, 4, p));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    source.SetClipRect(&clip);

    // Rows 9 to 10 share nothing with the clip's rows 3 to 8. Unlike the inverted clip this is a
    // failure, and the source rectangle is zeroed.
    const RECT apart{0, 9, 20, 10};
    p.SetSource(source, &apart);
    EXPECT_FALSE(p.Prepare(true));
    ExpectRect(p.m_sourceRect, 0, 0, 0, 0);

    const CImageDesc dest = Desc(7, 9);
    const POINT at{-4, 5};
    p.SetSource(source, nullptr);
    p.SetDest(dest, &at, nullptr, 8);
    std::int32_t dw = 0, dh = 0;
    RECT d{};
    ASSERT_TRUE(PrepareRawBlt(nullptr, nullptr, nullptr, nullptr, &d, nullptr, &dw, &dh, p));
    // The raw form keeps the point and adds the destination's own 7x9 size: -4 + 7 = 3 and 5 + 9 =
    // 14. The anchor 8 does not move it, and the negative left edge is not clipped.
    ExpectRect(d, -4, 5, 3, 14);
    EXPECT_EQ(dw, 7);
    EXPECT_EQ(dh, 9);

    // No pixels, no target.
    BltParams empty;
    empty.SetSource(Desc(4, 4), nullptr);
    EXPECT_FALSE(PrepareTarget(&bits, &pitch, nullptr, &w, &h, 4, empty));
}

TEST(BltParamsTest, UnscaledOnlyAndDual) {
    const CImageDesc a = Desc(10, 10), b = Desc(10, 10), dest = Desc(20, 20);
    const SIZE twice{20, 20};
    BltParams p;
    p.SetSource(a, nullptr);
    p.SetDest(dest, nullptr, &twice, 0);
    // A 10x10 source at 20x20 needs scaling, which the general form accepts and the unscaled form
    // refuses.
    EXPECT_TRUE(PrepareBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, p));
    EXPECT_FALSE(PrepareUnscaledBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, p));

    const POINT at{-2, 0};
    BltParams first, second;
    first.SetSource(a, nullptr);
    first.SetDest(dest, &at, nullptr, 0);
    second.SetSource(b, nullptr);
    second.SetDest(dest, &at, nullptr, 0);
    RECT d{}, r1{}, r2{};
    // Both sets of parameters cut two columns on the left, so they agree on one 8x10 destination,
    // and each source starts at column 2.
    EXPECT_TRUE(PrepareDualBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &r1, &r2, first, second));
    ExpectRect(d, 0, 0, 8, 10);
    ExpectRect(r2, 2, 0, 10, 10);
    // The second source now covers only 3x5 after the cut, so the destinations no longer agree and
    // the pair is refused.
    const RECT part{0, 0, 5, 5};
    second.SetSource(b, &part);
    EXPECT_FALSE(PrepareDualBlt(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &d, &r1, &r2, first, second));
}

// The steps of the preparation worked out again, in 128 bits.
__extension__ using I128 = __int128;
// Edges in the order left, top, right, bottom, with the destination's exchanged on a mirrored
// axis, as in BltParams.
struct RefResult {
    std::int64_t s[4];
    std::int64_t d[4];
    bool unscaled;
};

// An empty result means nothing to draw and corresponds to Prepare answering false. Null pointers
// stand for the whole source, no clip, the origin, and the source's own size.
std::optional<RefResult> Reference(std::uint32_t sw, std::uint32_t sh, const RECT* req, std::uint32_t dw,
                                   std::uint32_t dh, const RECT* clip, const POINT* pt, const SIZE* size,
                                   std::uint32_t anchor) {
    I128 s[4] = {0, 0, sw, sh};
    if (req) {
        if (req->left >= req->right || req->top >= req->bottom)
            return std::nullopt;
        // A request that only touches the source passes here, for example one with left equal to
        // the source width. The cut below leaves it empty, and a later check refuses it.
        if (req->left > I128(sw) || req->right < 0 || req->top > I128(sh) || req->bottom < 0)
            return std::nullopt;
        s[0] = req->left < 0 ? 0 : req->left;
        s[1] = req->top < 0 ? 0 : req->top;
        s[2] = req->right > I128(sw) ? I128(sw) : req->right;
        s[3] = req->bottom > I128(sh) ? I128(sh) : req->bottom;
    }
    // Without a size the extent is that of the request after its cut to the source, so a request
    // from -2 to 8 is 8 wide.
    const I128 w = size ? size->cx : s[2] - s[0];
    const I128 h = size ? size->cy : s[3] - s[1];
    if (w == 0 || h == 0)
        return std::nullopt;
    // The signs are kept in w and h for mirroring; negating INT32_MIN is no problem in 128 bits.
    const I128 W = w < 0 ? -w : w, H = h < 0 ? -h : h;
    I128 x = pt ? pt->x : 0, y = pt ? pt->y : 0;
    // The remainder by 3 picks left, centre or right, and the quotient picks top, middle or
    // bottom; halves round down.
    if (anchor >= 1 && anchor <= 8) {
        x -= anchor % 3 == 1 ? W / 2 : anchor % 3 == 2 ? W : 0;
        y -= anchor / 3 == 1 ? H / 2 : anchor / 3 == 2 ? H : 0;
    }
    I128 d[4] = {x, y, x + W, y + H};
    I128 c[4] = {0, 0, dw, dh};
    if (clip) {
        if (clip->right >= 0 && clip->left <= I128(dw) && clip->bottom >= 0 && clip->top <= I128(dh)) {
            c[0] = clip->left < 0 ? 0 : clip->left;
            c[1] = clip->top < 0 ? 0 : clip->top;
            c[2] = clip->right > I128(dw) ? I128(dw) : clip->right;
            c[3] = clip->bottom > I128(dh) ? I128(dh) : clip->bottom;
        } else {
            c[0] = c[1] = c[2] = c[3] = 0;
        }
    }
    // How far the upright destination sticks out of the clip on each side, in destination pixels.
    I128 cut[4] = {0, 0, 0, 0}; // left, top, right, bottom
    if (d[0] < c[0])
        cut[0] = c[0] - d[0];
    if (d[1] < c[1])
        cut[1] = c[1] - d[1];
    if (d[2] > c[2])
        cut[2] = d[2] - c[2];
    if (d[3] > c[3])
        cut[3] = d[3] - c[3];
    d[0] += cut[0];
    d[1] += cut[1];
    d[2] -= cut[2];
    d[3] -= cut[3];
    // The signed extents are compared, so a mirrored draw at the source's own size does not count
    // as unscaled.
    const bool unscaled = s[2] - s[0] == w && s[3] - s[1] == h;
    if (unscaled) {
        s[0] += cut[0];
        s[1] += cut[1];
        s[2] -= cut[2];
        s[3] -= cut[3];
    } else {
        // Source pixels per destination pixel in 1/65536 units, rounded down. Ten columns drawn as
        // 20 give 32768, so a cut of 3 destination columns removes 3 * 32768 / 65536 = 1 source
        // column.
        const I128 stepX = (s[2] - s[0]) * 65536 / W, stepY = (s[3] - s[1]) * 65536 / H;
        const I128 l = cut[0] * stepX / 65536, r = cut[2] * stepX / 65536;
        const I128 t = cut[1] * stepY / 65536, b = cut[3] * stepY / 65536;
        // When mirrored, the destination's left side shows the source's right side, so each cut is
        // taken from the opposite source edge.
        if (w > 0) {
            s[0] += l;
            s[2] -= r;
        } else {
            s[2] -= l;
            s[0] += r;
        }
        if (h > 0) {
            s[1] += t;
            s[3] -= b;
        } else {
            s[3] -= t;
            s[1] += b;
        }
    }
    if (s[0] >= s[2] || s[1] >= s[3] || d[0] >= d[2] || d[1] >= d[3])
        return std::nullopt;
    // The exchange has to follow the emptiness test, which would take a mirrored rectangle for an
    // empty one.
    if (w < 0)
        std::swap(d[0], d[2]);
    if (h < 0)
        std::swap(d[1], d[3]);
    RefResult out{};
    for (int i = 0; i < 4; ++i) {
        out.s[i] = static_cast<std::int64_t>(s[i]);
        out.d[i] = static_cast<std::int64_t>(d[i]);
    }
    out.unscaled = unscaled;
    return out;
}

// Compares Prepare with Reference on 200000 random inputs, then checks directly what a worker
// relies on: the source inside its image and the destination inside the clip.
TEST(BltParamsTest, RandomPreparationsKeepTheWorkerContract) {
    // The fixed seed repeats the same sequence, so a failing iteration number can be reproduced;
    // adding or removing a draw changes the cases after it.
    std::mt19937 rng(20261215);
    auto pick = [&](std::initializer_list<std::int64_t> values) {
        auto it = values.begin();
        std::advance(it, rng() % values.size());
        return *it;
    };
    // Small sides, sides around the 16-bit limit of 32767, or a few fixed ones up to 100000.
    auto side = [&]() -> std::uint32_t {
        switch (rng() % 3) {
        case 0:
            return 1 + rng() % 64;
        case 1:
            return static_cast<std::uint32_t>(32760 + rng() % 20);
        default:
            return static_cast<std::uint32_t>(pick({1, 2, 40000, 65535, 100000}));
        }
    };
    // Small values, values past the 16-bit range, the ends of the 32-bit range, or any 32-bit
    // value, to provoke overflow in the edge sums.
    auto coordinate = [&]() -> std::int32_t {
        switch (rng() % 4) {
        case 0:
            return static_cast<std::int32_t>(rng() % 200) - 100;
        case 1:
            return static_cast<std::int32_t>(rng() % 70000) - 35000;
        case 2:
            return static_cast<std::int32_t>(pick({INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 5, -32768, 32767}));
        default:
            return static_cast<std::int32_t>(rng());
        }
    };
    // Signed, so negative extents ask for mirroring; the first and last kinds can also yield zero.
    auto extent = [&]() -> std::int32_t {
        switch (rng() % 4) {
        case 0:
            return static_cast<std::int32_t>(rng() % 130) - 65;
        case 1:
            return static_cast<std::int32_t>(pick({32767, 32768, -32768, 32769, -32769, 65536}));
        case 2:
            return static_cast<std::int32_t>(pick({INT32_MIN, INT32_MAX, INT32_MIN + 1}));
        default:
            return static_cast<std::int32_t>(rng() % 80000) - 40000;
        }
    };
    int drawn = 0, mirrored = 0, scaled = 0;
    for (int iteration = 0; iteration < 200000; ++iteration) {
        const std::uint32_t sw = side(), sh = side(), dw = side(), dh = side();
        CImageDesc source = Desc(sw, sh), dest = Desc(dw, dh);
        RECT req{coordinate(), coordinate(), coordinate(), coordinate()};
        // Fully random edges seldom form a usable request, so half are drawn close to the source:
        // up to 2 pixels outside it and at least 1 pixel wide.
        if (rng() % 2) {
            req.left = static_cast<std::int32_t>(rng() % (sw + 4)) - 2;
            req.top = static_cast<std::int32_t>(rng() % (sh + 4)) - 2;
            req.right = req.left + 1 + static_cast<std::int32_t>(rng() % (sw + 2));
            req.bottom = req.top + 1 + static_cast<std::int32_t>(rng() % (sh + 2));
        }
        const bool useReq = rng() % 3 == 0;
        RECT clip{coordinate(), coordinate(), coordinate(), coordinate()};
        // The edges are drawn independently, so a clip near the destination can also be empty or
        // inverted.
        if (rng() % 2)
            clip = RECT{static_cast<std::int32_t>(rng() % (dw + 1)), static_cast<std::int32_t>(rng() % (dh + 1)),
                        static_cast<std::int32_t>(rng() % (dw + 10)), static_cast<std::int32_t>(rng() % (dh + 10))};
        const bool useClip = rng() % 2 == 0;
        if (useClip)
            dest.SetClipRect(&clip);
        POINT pt{coordinate(), coordinate()};
        if (rng() % 2)
            pt = POINT{static_cast<std::int32_t>(rng() % (dw + 40)) - 20,
                       static_cast<std::int32_t>(rng() % (dh + 40)) - 20};
        const bool usePt = rng() % 5 != 0;
        SIZE size{extent(), extent()};
        const std::uint32_t kind = rng() % 4;
        bool useSize = kind != 0;
        if (kind == 1) {
            // The whole source's size, or that size mirrored.
            const auto rw = static_cast<std::int32_t>(sw), rh = static_cast<std::int32_t>(sh);
            // Equal to the source on both axes gives the unscaled path; either sign reversed gives
            // a mirror at the same size.
            size = SIZE{rng() % 2 ? rw : -rw, rng() % 2 ? rh : -rh};
            useSize = !useReq;
        }
        const std::uint32_t anchor = rng() % 10;

        BltParams p;
        p.SetSource(source, useReq ? &req : nullptr);
        p.SetDest(dest, usePt ? &pt : nullptr, useSize ? &size : nullptr, anchor);
        const bool ok = p.Prepare(false);
        const auto ref = Reference(sw, sh, useReq ? &req : nullptr, dw, dh, useClip ? &clip : nullptr,
                                   usePt ? &pt : nullptr, useSize ? &size : nullptr, anchor);
        // Both must agree on whether anything is drawn before the edges are compared, since a
        // refusal has none.
        ASSERT_EQ(ok, ref.has_value()) << "iteration " << iteration;
        if (!ok)
            continue;
        ++drawn;
        const RECT& s = p.m_sourceRect;
        const RECT& d = p.m_destRect;
        ASSERT_EQ(s.left, ref->s[0]);
        ASSERT_EQ(s.top, ref->s[1]);
        ASSERT_EQ(s.right, ref->s[2]);
        ASSERT_EQ(s.bottom, ref->s[3]);
        ASSERT_EQ(d.left, ref->d[0]);
        ASSERT_EQ(d.top, ref->d[1]);
        ASSERT_EQ(d.right, ref->d[2]);
        ASSERT_EQ(d.bottom, ref->d[3]);
        ASSERT_EQ(p.m_unscaled, ref->unscaled ? 1u : 0u);

        // Contract: source inside the image, destination inside the clip.
        ASSERT_TRUE(s.left >= 0 && s.top >= 0 && s.left < s.right && s.top < s.bottom);
        ASSERT_LE(static_cast<std::int64_t>(s.right), static_cast<std::int64_t>(sw));
        ASSERT_LE(static_cast<std::int64_t>(s.bottom), static_cast<std::int64_t>(sh));
        // Takes the clip as the parameters hold it, or the whole destination when no clip was set.
        const RECT c = dest.m_activeClip ? p.m_dest.m_clipRect
                                         : RECT{0, 0, static_cast<std::int32_t>(dw), static_cast<std::int32_t>(dh)};
        const bool mirrorX = useSize && size.cx < 0, mirrorY = useSize && size.cy < 0;
        ASSERT_EQ(d.left > d.right, mirrorX);
        ASSERT_EQ(d.top > d.bottom, mirrorY);
        // Puts mirrored edges back in order, so one comparison with the clip serves both
        // directions.
        const std::int32_t dl = std::min(d.left, d.right), dr = std::max(d.left, d.right);
        const std::int32_t dt = std::min(d.top, d.bottom), db = std::max(d.top, d.bottom);
        ASSERT_TRUE(dl >= c.left && dr <= c.right && dt >= c.top && db <= c.bottom);
        if (p.m_unscaled) {
            // An unscaled result promises equal extents and no mirroring, so a worker can go pixel
            // by pixel.
            ASSERT_FALSE(mirrorX || mirrorY);
            ASSERT_EQ(s.right - s.left, dr - dl);
            ASSERT_EQ(s.bottom - s.top, db - dt);
        } else {
            ++scaled;
        }
        mirrored += mirrorX || mirrorY;
    }
    // The generator reaches every path.
    EXPECT_GT(drawn, 20000);
    // These minimums keep the test from passing with input that hardly ever draws, mirrors or
    // scales.
    EXPECT_GT(mirrored, 2000);
    EXPECT_GT(scaled, 5000);
}

} // namespace
