// Surface layers: the filter tables, colour keys, the image draw, turned
// bounds and the images a layer holds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "image/effects/pixel_blend.h"
#include "image/surface/pixel_op.h"
#include "layer_test_support.h"
#include "scene/effects/drawing_effect.h"
#include "scene/layers/plane_surface_layer.h"

namespace {

// Checks how a plane surface layer shows an image. A typical test builds small images in memory,
// puts one layer on them, calls Update and Draw, and compares the target with a picture made
// directly by the blit and pixel helpers. The gradient made here gives neighbouring columns
// different colours, so a draw that is shifted or reads the wrong part of the source shows as a
// difference. The service owned by the fixture supplies the mask, counts the filtered copies and
// holds the effect runner. The last test follows the dirty flag through Update and Draw while a
// draw hook is bound and released.
interface_ptr<CImage> MakeSurfaceGradient(std::uint32_t w, std::uint32_t h, std::uint32_t alpha) {
    interface_ptr<CImage> image = MakeLayerTestImage(w, h, alpha, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // One pixel per fill: right and bottom are exclusive, so x + 1 and y + 1 enclose just
            // (x, y).
            const RECT r{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + 1),
                         static_cast<std::int32_t>(y + 1)};
            // With alpha, column 0 gets 0x80 and column 7 gets 0xF0. At x = 8 the sum would be
            // 0x100, whose top bit the shift by 24 drops, so the ramp holds for images up to 8
            // pixels wide.
            const std::uint32_t a = alpha != 0 ? 0x80u + (x * 16u) : 0xFFu;
            // The masks keep each channel within its byte: pixel (2, 1) gets red 74, green 53 and
            // blue 22, while at x = 7 red is 259 and wraps to 3.
            image->FillRect((a << 24) | ((x * 37u) & 255u) << 16 | ((y * 53u) & 255u) << 8 | ((x * y * 11u) & 255u),
                            &r);
        }
    return image;
}

// Takes a snapshot with the size of the source and alpha only if the source has it. Tests use it
// as a starting point for the expected picture or as the state before a draw, so it must be an
// image of its own and not a second pointer to the source.
interface_ptr<CImage> CopySurfaceImage(CImage& source) {
    std::uint32_t w = 0, h = 0;
    source.GetSize(&w, &h);
    interface_ptr<CImage> copy = MakeLayerTestImage(w, h, source.HasAlpha() ? 1 : 0, 0);
    BltCopy(copy.Get(), &source, 0, 0, nullptr, nullptr, 0);
    return copy;
}

class SurfaceLayerTest : public ::testing::Test {
protected:
    CLayerTestService m_service;
    // Built from m_service, so it has to be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    smart_ptr<ILayerService> m_holder = MakeLayerTestServiceHolder(m_service);
};

TEST_F(SurfaceLayerTest, ConstructionNeedsAServiceAndAnImage) {
    interface_ptr<CImage> image = MakeLayerTestImage(3, 2, 0, 0xFF000000);
    // The two exception types tell the refused arguments apart: a missing service throws
    // smart_ptr_exception, a missing image interface_ptr_exception.
    EXPECT_THROW(CPlaneSurfaceLayer(1, image, 0, smart_ptr<ILayerService>()), smart_ptr_exception);
    EXPECT_THROW(CPlaneSurfaceLayer(1, interface_ptr<CImage>(), 0, m_holder), interface_ptr_exception);
    // The mask has to be in the service before the layer is built; GetImages must later hand out
    // this very image.
    m_service.m_mask = MakeLayerTestImage(1, 1, 0, 0);
    CPlaneSurfaceLayer layer(7, image, 1, m_holder);
    EXPECT_EQ(layer.GetNumber(), 7);
    EXPECT_EQ(layer.GetOrder(), 7);
    // A new layer is not valid yet, so the tests that expect its pixels call SetValid(1) before
    // Draw.
    EXPECT_EQ(layer.IsValid(), 0u);
    // Pointers are compared, not pixels: without a filter the layer works on the caller's image
    // itself, both as drawing target and as the picture shown.
    EXPECT_EQ(layer.GetDrawingTarget(), image.GetPointer());
    EXPECT_EQ(layer.GetColorFilterValue(), 0xFF000000u);
    RECT rect;
    ASSERT_EQ(layer.GetRect(&rect), 1u);
    EXPECT_EQ(rect.right, 3);
    EXPECT_EQ(rect.bottom, 2);
    interface_ptr<CImage> shown, mask, source;
    layer.GetImages(&shown, &mask, &source);
    EXPECT_EQ(shown.GetPointer(), image.GetPointer());
    EXPECT_EQ(source.GetPointer(), image.GetPointer());
    EXPECT_EQ(mask.GetPointer(), m_service.m_mask.GetPointer());
}

TEST_F(SurfaceLayerTest, ColorFilterCodesAndTheirPixelOperations) {
    struct Row {
        std::uint32_t code;
        std::uint16_t stored;
        std::int32_t op;
    };
    // Codes 1 to 10 are stored as code + 32, so 3 becomes 35; anything else is stored as 0,
    // meaning no filter. Code 33 is in the table because it equals a stored value and still must
    // not be taken as a code. The pixel operation has no such simple relation to the code and is
    // listed for each row.
    const Row rows[] = {{0, 0, 0},  {1, 33, 7}, {2, 34, 8}, {3, 35, 9},  {4, 36, 12}, {5, 37, 13}, {6, 38, 2},
                        {7, 39, 3}, {8, 40, 4}, {9, 41, 5}, {10, 42, 6}, {11, 0, 0},  {32, 0, 0},  {33, 0, 0}};
    const std::uint32_t value = 0xFF405060;
    for (const Row& row : rows) {
        interface_ptr<CImage> image = MakeSurfaceGradient(8, 6, 0);
        CPlaneSurfaceLayer layer(1, image, 0, m_holder);
        layer.SetValid(1);
        layer.SetColorFilter(row.code, value);
        EXPECT_EQ(layer.GetColorFilterCode(), row.stored) << row.code;
        interface_ptr<CImage> target = MakeLayerTestImage(8, 6, 0, 0xFF000000);
        layer.Update(0);
        layer.Draw(*target.Get());
        // The expected picture starts from the source after the draw. That is sound only because
        // the last check of the loop proves that the draw left the source unchanged.
        interface_ptr<CImage> expected = CopySurfaceImage(*image.Get());
        if (row.op != 0) {
            const RECT whole{0, 0, 8, 6};
            ApplyPixelOp(expected.Get(), row.op, value, &whole);
        }
        // LayerTestDiff gives an empty text for equal pictures; otherwise the text appears in the
        // failure message.
        EXPECT_EQ(LayerTestDiff(*target.Get(), *expected.Get()), "") << row.code;
        // The source itself is never filtered.
        EXPECT_EQ(LayerTestDiff(*image.Get(), *MakeSurfaceGradient(8, 6, 0).Get()), "") << row.code;
    }
}

TEST_F(SurfaceLayerTest, FilteredCopyIsMadeOnceAndDroppedBySetColorFilter) {
    interface_ptr<CImage> image = MakeSurfaceGradient(4, 4, 0);
    CPlaneSurfaceLayer layer(1, image, 0, m_holder);
    layer.SetValid(1);
    layer.SetColorFilter(3, 0);
    interface_ptr<CImage> target = MakeLayerTestImage(4, 4, 0, 0);
    for (int frame = 0; frame < 3; ++frame) {
        layer.Update(static_cast<std::uint64_t>(frame));
        layer.Draw(*target.Get());
    }
    // Three frames, one creation: the first filtered draw makes the copy and the later ones reuse
    // it.
    EXPECT_EQ(m_service.m_createCount, 1);
    interface_ptr<CImage> shown;
    layer.GetImages(&shown, nullptr, nullptr);
    EXPECT_NE(shown.GetPointer(), image.GetPointer());
    // Clearing the filter drops the copy at once; no Update or Draw is needed before GetImages
    // returns the source again.
    layer.SetColorFilter(0, 0);
    layer.GetImages(&shown, nullptr, nullptr);
    EXPECT_EQ(shown.GetPointer(), image.GetPointer());
    // A copy that cannot be made leaves the layer showing its source.
    m_service.m_failCreate = true;
    layer.SetColorFilter(1, 0);
    // The failure is reported as 0, and the layer must not be left with an empty picture.
    EXPECT_EQ(layer.ApplyColorFilter(0), 0u);
    layer.GetImages(&shown, nullptr, nullptr);
    EXPECT_EQ(shown.GetPointer(), image.GetPointer());
}

// Drawing into a filtered layer re-filters the copy it has: no new image.
TEST_F(SurfaceLayerTest, DrawingIntoAFilteredLayerRefiltersItsCopyInPlace) {
    interface_ptr<CImage> image = MakeLayerTestImage(4, 4, 0, 0xFF204060);
    CPlaneSurfaceLayer layer(1, image, 0, m_holder);
    layer.SetValid(1);
    layer.SetColorFilter(3, 0); // flip the colours
    interface_ptr<CImage> target = MakeLayerTestImage(4, 4, 0, 0);
    layer.Update(0);
    layer.Draw(*target.Get());
    interface_ptr<CImage> shown;
    layer.GetImages(&shown, nullptr, nullptr);
    ASSERT_NE(shown.GetPointer(), image.GetPointer());
    // Each colour byte is taken from 0xFF: 0x20, 0x40 and 0x60 become 0xDF, 0xBF and 0x9F. Alpha
    // stays 0xFF.
    EXPECT_EQ(shown->GetPixelColor(1, 1), 0xFFDFBF9Fu);
    for (int frame = 1; frame < 4; ++frame) {
        // Frames 1 and 3 are black and frame 2 has the first colour again, so the expected result
        // changes every time and a copy left over from the frame before cannot pass.
        image->FillRect(frame % 2 == 1 ? 0xFF000000 : 0xFF204060, nullptr);
        // The fill goes straight to the image, past the layer, so the layer has to be told before
        // Update and Draw.
        layer.MarkChanged();
        layer.Update(static_cast<std::uint64_t>(frame));
        layer.Draw(*target.Get());
        interface_ptr<CImage> now;
        layer.GetImages(&now, nullptr, nullptr);
        EXPECT_EQ(now.GetPointer(), shown.GetPointer());
        EXPECT_EQ(now->GetPixelColor(1, 1), frame % 2 == 1 ? 0xFFFFFFFFu : 0xFFDFBF9Fu);
    }
    EXPECT_EQ(m_service.m_createCount, 1);
}

TEST_F(SurfaceLayerTest, BltFilterDrawsThroughThePixelOperationOnOpaqueTargets) {
    struct Row {
        std::int32_t code;
        std::uint16_t stored;
    };
    // Codes 1 to 13 are stored as code + 64; 14 and -1 lie just outside that range and are stored
    // as 0. Subtracting 64 from the stored value gives the pixel operation back, for example 71 -
    // 64 = 7.
    const Row rows[] = {{0, 0}, {1, 65}, {7, 71}, {13, 77}, {14, 0}, {-1, 0}};
    for (const Row& row : rows) {
        interface_ptr<CImage> image = MakeSurfaceGradient(5, 5, 0);
        CPlaneSurfaceLayer layer(1, image, 0, m_holder);
        layer.SetValid(1);
        layer.SetPosition(1, 2);
        layer.SetBltFilter(row.code);
        EXPECT_EQ(layer.GetBltFilterCode(), row.stored) << row.code;
        // Target and expected picture start from the same gradient, not from one flat colour, so
        // an operation that mixes with the pixels underneath is compared over many different
        // values.
        interface_ptr<CImage> target = MakeSurfaceGradient(8, 8, 0);
        interface_ptr<CImage> expected = MakeSurfaceGradient(8, 8, 0);
        layer.Update(0);
        layer.Draw(*target.Get());
        const SIZE size{5, 5};
        const RECT rect{0, 0, 5, 5};
        if (row.stored != 0)
            BltPixelOp(expected.Get(), row.stored - 64, image.Get(), 1, 2, &size, &rect, 0);
        else
            BltTransparent(expected.Get(), image.Get(), 1, 2, &size, &rect, 0);
        EXPECT_EQ(LayerTestDiff(*target.Get(), *expected.Get()), "") << row.code;
    }
    // A target with alpha, a partial alpha or a turn ignore the filter.
    interface_ptr<CImage> image = MakeSurfaceGradient(5, 5, 0);
    CPlaneSurfaceLayer layer(1, image, 0, m_holder);
    layer.SetValid(1);
    layer.SetBltFilter(1);
    interface_ptr<CImage> target = MakeLayerTestImage(5, 5, 1, 0xFF000000);
    layer.Draw(*target.Get());
    // The layer has a filter set, yet the pixel arrives as it is in the source, because this
    // target has alpha.
    EXPECT_EQ(target->GetPixelColor(3, 3), image->GetPixelColor(3, 3));
    EXPECT_EQ(layer.ApplyBltFilter(*target.Get(), nullptr), 1u);
}

TEST_F(SurfaceLayerTest, SourceRectanglesFromTheEdgesOfTheRangeDrawOnlyInTheLayersPlace) {
    // Rectangles a script's move may end on: sides whose difference is past
    // 32 bits. The 5 x 5 layer at the origin draws nowhere else.
    const RECT rects[] = {{100000, 0, INT32_MIN, 5},
                          {0, 100000, 5, INT32_MIN},
                          {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
                          {INT32_MIN, 0, INT32_MIN + 1, 5}};
    // In the first rectangle right - left is -2147583648, below the smallest 32-bit value of
    // -2147483648. The last one is only one pixel wide; there it is the left side itself that sits
    // at the end of the range.
    for (const RECT& rect : rects)
        for (std::uint32_t alpha : {255u, 128u}) {
            interface_ptr<CImage> image = MakeSurfaceGradient(5, 5, 0);
            CPlaneSurfaceLayer layer(1, image, 0, m_holder);
            layer.SetValid(1);
            // Opaque 255 and partial 128 are both tried, since a blended draw has to keep to the
            // same bounds.
            layer.SetAlpha(alpha);
            layer.SetSourceRect(&rect);
            interface_ptr<CImage> target = MakeSurfaceGradient(8, 8, 0);
            // Taken before the draw, so that each pixel outside the layer can be compared with its
            // old value.
            interface_ptr<CImage> before = CopySurfaceImage(*target.Get());
            layer.Update(0);
            layer.Draw(*target.Get());
            for (std::int32_t y = 0; y < 8; ++y)
                for (std::int32_t x = 0; x < 8; ++x) {
                    // Pixels in the layer's own 5 x 5 place are not judged: the test makes no
                    // claim about what such a rectangle draws there.
                    if (x < 5 && y < 5)
                        continue;
                    ASSERT_EQ(target->GetPixelColor(x, y), before->GetPixelColor(x, y))
                        << rect.left << "," << rect.right << " at " << x << "," << y;
                }
        }
}

TEST_F(SurfaceLayerTest, ColorKeysOnOpaqueImagesOnly) {
    interface_ptr<CImage> withAlpha = MakeLayerTestImage(2, 2, 1, 0xFF112233);
    CPlaneSurfaceLayer alphaLayer(1, withAlpha, 0, m_holder);
    // Drawing once beforehand leaves the layer not dirty, so the 0 from IsDirty below shows that
    // the two key calls did not mark it. The temporary target lives until the end of the
    // statement.
    alphaLayer.Draw(*MakeLayerTestImage(2, 2, 0, 0).Get());
    const std::uint32_t keyBefore = withAlpha->GetColorKey();
    // The call returns 1 although nothing changes, so the result does not tell whether a key was
    // set.
    EXPECT_EQ(alphaLayer.SetColorKey(0xFF112233), 1u);
    EXPECT_EQ(alphaLayer.SetColorKeyFromPixel(0, 0), 1u);
    EXPECT_EQ(alphaLayer.IsDirty(), 0u);
    EXPECT_EQ(withAlpha->GetColorKey(), keyBefore);

    // An opaque image: keyed pixels are skipped, the filtered copy follows.
    interface_ptr<CImage> opaque = MakeLayerTestImage(4, 1, 0, 0xFF0000FF);
    const RECT first{0, 0, 1, 1};
    opaque->FillRect(0xFFFF00FF, &first);
    CPlaneSurfaceLayer layer(1, opaque, 0, m_holder);
    layer.SetValid(1);
    layer.SetColorFilter(6, 0x00000000); // add nothing: the copy equals the source
    interface_ptr<CImage> target = MakeLayerTestImage(4, 1, 0, 0xFF00C000);
    // This draw takes place before there is a key, so the first pixel still shows. It also makes
    // the filtered copy, which then has to receive the key set later.
    layer.Draw(*target.Get());
    EXPECT_EQ(target->GetPixelColor(0, 0), 0xFFFF00FFu);
    layer.SetColorKeyFromPixel(0, 0);
    EXPECT_EQ(layer.IsDirty(), 1u);
    // Only the colour is compared; the top byte of the stored key is left open.
    EXPECT_EQ(opaque->GetColorKey() & 0xFFFFFF, 0xFF00FFu);
    interface_ptr<CImage> shown;
    layer.GetImages(&shown, nullptr, nullptr);
    ASSERT_NE(shown.GetPointer(), opaque.GetPointer());
    EXPECT_EQ(shown->GetColorKey(), opaque->GetColorKey());
    // Wipes the result of the first draw. Without it the old 0xFFFF00FF would still be in the
    // target and a skipped pixel could not be recognised.
    target->FillRect(0xFF00C000, nullptr);
    layer.Draw(*target.Get());
    EXPECT_EQ(target->GetPixelColor(0, 0), 0xFF00C000u);
    EXPECT_EQ(target->GetPixelColor(1, 0), 0xFF0000FFu);
    layer.SetColorKey(0xFF0000FF);
    // The pointer fetched earlier is still the layer's copy, so a key given as a colour has to
    // reach the existing copy as well.
    EXPECT_EQ(shown->GetColorKey(), opaque->GetColorKey());
}

// The rectangle of a turned layer holds everything it draws.
TEST_F(SurfaceLayerTest, TurnedLayerRectCoversItsPixels) {
    struct Row {
        std::uint32_t w, h;
        float radians;
        SIZE dest;
    };
    // Even and odd sides, angles in both directions, about a quarter and a half turn, and pictures
    // stretched or shrunk by the destination size: rounding of the bounds goes wrong most easily
    // in such mixes.
    const Row rows[] = {
        {20, 10, 0.01f, {20, 10}}, {21, 10, 0.785f, {21, 10}}, {21, 11, 1.5708f, {21, 11}}, {9, 30, 2.5f, {9, 30}},
        {16, 16, -0.6f, {32, 32}}, {16, 8, 3.1f, {8, 4}},      {1, 1, 0.3f, {1, 1}},        {13, 7, -2.0f, {40, 21}},
    };
    for (const Row& row : rows) {
        interface_ptr<CImage> image = MakeLayerTestImage(row.w, row.h, 0, 0xFFFFFFFF);
        // The image is plain white and does not contain this key colour, so the key removes none
        // of its pixels.
        image->SetColorKey(0xFF000001);
        CPlaneSurfaceLayer layer(1, image, 0, m_holder);
        layer.SetValid(1);
        // The largest destination, 40 x 21, has a diagonal of about 45.2. From (60, 50) a picture
        // that touches this point cannot reach the edge of the 128 x 128 target, whichever way it
        // is turned.
        layer.SetPosition(60, 50);
        layer.SetDestSize(&row.dest);
        layer.SetAngle(row.radians);
        interface_ptr<CImage> target = MakeLayerTestImage(128, 128, 0, 0xFF000000);
        layer.Draw(*target.Get());
        RECT rect;
        ASSERT_EQ(layer.GetRect(&rect), 1u);
        int drawn = 0;
        for (std::int32_t y = 0; y < 128; ++y)
            for (std::int32_t x = 0; x < 128; ++x)
                if (target->GetPixelColor(x, y) != 0xFF000000u) {
                    ++drawn;
                    ASSERT_TRUE(x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
                        << row.w << "x" << row.h << " " << row.radians << " at " << x << "," << y;
                }
        // A layer that draws nothing would pass the containment check, as that check would never
        // run.
        EXPECT_GT(drawn, 0);
        // Not grossly larger than the picture.
        const double diagonal = std::sqrt(static_cast<double>(row.dest.cx * row.dest.cx + row.dest.cy * row.dest.cy));
        // For the first row the diagonal is about 22.4, so a rectangle up to 26 pixels wide is
        // accepted.
        EXPECT_LE(rect.right - rect.left, diagonal + 4);
    }
    // Unturned: the size at the position, as before.
    interface_ptr<CImage> image = MakeLayerTestImage(5, 3, 0, 0xFFFFFFFF);
    CPlaneSurfaceLayer layer(1, image, 0, m_holder);
    layer.SetPosition(-2, 4);
    RECT rect;
    layer.GetRect(&rect);
    EXPECT_EQ(rect.left, -2);
    EXPECT_EQ(rect.top, 4);
    // Right is -2 + 5 = 3 and bottom is 4 + 3 = 7: a negative position is kept, not cut to the
    // target.
    EXPECT_EQ(rect.right, 3);
    EXPECT_EQ(rect.bottom, 7);
}

// A turned layer redrawn within a clip changes nothing outside it.
TEST_F(SurfaceLayerTest, TurnedDrawKeepsToTheTargetsClip) {
    interface_ptr<CImage> image = MakeLayerTestImage(20, 20, 0, 0xFFFFFFFF);
    CPlaneSurfaceLayer layer(1, image, 0, m_holder);
    layer.SetValid(1);
    layer.SetPosition(16, 16);
    layer.SetAngle(0.5f);
    interface_ptr<CImage> full = MakeLayerTestImage(32, 32, 0, 0xFF000000);
    // The unclipped draw is the reference for the pixels inside the clip.
    layer.Draw(*full.Get());
    interface_ptr<CImage> clipped = MakeLayerTestImage(32, 32, 0, 0xFF000000);
    const RECT clip{10, 12, 20, 30};
    clipped->SetClipRect(&clip);
    layer.Draw(*clipped.Get());
    clipped->SetClipRect(nullptr);
    for (std::int32_t y = 0; y < 32; ++y)
        for (std::int32_t x = 0; x < 32; ++x) {
            const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
            // Inside the clip the pixels must equal the full draw exactly, so a clip may cut the
            // turned picture but not shift where it is sampled.
            ASSERT_EQ(clipped->GetPixelColor(x, y), inside ? full->GetPixelColor(x, y) : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(SurfaceLayerTest, SetImageMakesTheNewImageTheSource) {
    interface_ptr<CImage> first = MakeLayerTestImage(2, 2, 0, 0xFFFF0000);
    interface_ptr<CImage> second = MakeLayerTestImage(2, 2, 0, 0xFF00C000);
    CPlaneSurfaceLayer layer(1, first, 1, m_holder);
    layer.SetColorFilter(2, 0);
    // Makes a filtered copy of the first image on purpose, so that SetImage has an old copy to get
    // rid of.
    layer.ApplyColorFilter(0);
    layer.SetImage(second);
    interface_ptr<CImage> shown, source;
    layer.GetImages(&shown, nullptr, &source);
    // The new image itself is shown: the old copy is gone and no new one has been made yet.
    EXPECT_EQ(shown.GetPointer(), second.GetPointer());
    EXPECT_EQ(source.GetPointer(), second.GetPointer());
    // The borrowed drawing target follows, so it never outlives its image.
    EXPECT_EQ(layer.GetDrawingTarget(), second.GetPointer());
    EXPECT_EQ(layer.IsDirty(), 1u);
}

// An effect that starts, updates and never finishes. The runner therefore has no reason of its own
// to drop it, and a falling count must come from the layer's destructor.
class CSurfaceTestEffect : public CDrawingEffect {
public:
    explicit CSurfaceTestEffect(IDrawable* target) : CDrawingEffect(target) {}
    std::uint32_t Start(std::uint64_t, std::uint32_t) override { return 1; }
    std::uint32_t Update(std::uint64_t) override { return 1; }
    std::uint32_t IsFinished() override { return 0; }
    std::uint32_t GetTypeId() override { return kEffectTypeAlphaFade; }
    std::uint32_t ApplyFinal() override { return 1; }
};

TEST_F(SurfaceLayerTest, DestructionDropsTheLayersEffects) {
    // Held by a plain pointer so that the test decides when the layer dies while the runner lives
    // on in the service.
    auto* layer = new CPlaneSurfaceLayer(1, MakeLayerTestImage(2, 2, 0, 0), 0, m_holder);
    m_service.m_runner.Add(smart_ptr<CDrawingEffect>(new CSurfaceTestEffect(layer)));
    EXPECT_EQ(m_service.m_runner.GetCount(), 1u);
    delete layer;
    // The effect was given the layer as its target by plain pointer; if it stayed in the runner,
    // it would point to a deleted object.
    EXPECT_EQ(m_service.m_runner.GetCount(), 0u);
}

} // namespace

namespace {

// Reports success but leaves the image untouched, so a layer drawn through it has no picture of
// its own on the target.
std::uint32_t DrawNothingThroughHook(void*, CImage*) {
    return 1;
}

class PlaneHookTest : public ::testing::Test {
protected:
    CLayerTestService m_service;
    smart_ptr<ILayerService> m_holder = MakeLayerTestServiceHolder(m_service);
};

// A transition's last picture must not stay on the target once it lets go.
TEST_F(PlaneHookTest, APlaneIsDrawnAgainAfterItsHookIsReleased) {
    CPlaneSurfaceLayer layer(1, MakeLayerTestImage(4, 4, 0, 0xFF000000), 0, m_holder);
    layer.SetValid(1);
    interface_ptr<CImage> target = MakeLayerTestImage(4, 4, 0, 0);
    layer.Update(0);
    layer.Draw(*target.Get());
    layer.Update(1);
    EXPECT_EQ(layer.IsDirty(), 0u);
    layer.GetDrawHook().Bind(nullptr, &DrawNothingThroughHook);
    layer.Update(2);
    // A bound hook makes Update mark the layer dirty, although neither its image nor its position
    // changed.
    EXPECT_EQ(layer.IsDirty(), 1u);
    layer.Draw(*target.Get());
    layer.GetDrawHook().Reset();
    layer.Update(3);
    // Releasing the hook costs one more redraw, which puts the layer's own image back. Only after
    // that draw does Update leave the layer at rest again.
    EXPECT_EQ(layer.IsDirty(), 1u);
    layer.Draw(*target.Get());
    layer.Update(4);
    EXPECT_EQ(layer.IsDirty(), 0u);
}

} // namespace
