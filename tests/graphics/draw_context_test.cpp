// CDrawContext on the headless device: the draw target, the targets it
// switches between, image copies and captures, the camera and the matrices,
// the light, and the worker pool's draw-context word.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "core/threads/task_pool.h"
#include "draw_fixture.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/render_surface.h"
#include "graphics/resources/render_target_image.h"

namespace {

using drawtest::DrawDeviceTest;
using platform::com::ComPtr;

// Column x of every row has the colour 0xFF0000xx + x.
std::vector<std::uint32_t> Columns(std::uint32_t w, std::uint32_t h) {
    // Rows are pushed top to bottom, so pixel (x, y) sits at y * w + x. The row goes into the
    // green byte and the column into the blue one: (3, 2) gives 0xFF100203. Within 256 x 256 no
    // two pixels are equal, so a copy that is shifted or has its rows swapped shows up in a
    // comparison.
    std::vector<std::uint32_t> p;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.push_back(0xFF100000u | y << 8 | x);
    return p;
}

// Answers "no multisampling" to both queries. The surface test reads its target back through
// GetRenderTargetData, which Direct3D 9 refuses for a multisampled target.
class TestRenderSurface : public CRenderSurface {
public:
    using CRenderSurface::CRenderSurface;
    D3DMULTISAMPLE_TYPE GetMultiSampleType() const override { return D3DMULTISAMPLE_NONE; }
    std::uint32_t GetMultiSampleQuality() const override { return 0; }
};

// The helpers ask the Direct3D device itself, not the draw context, so the tests compare what is
// really bound with what the context claims. The getters add a reference, which the returned
// ComPtr gives back.
class DrawContextTest : public DrawDeviceTest {
protected:
    ComPtr<IDirect3DSurface9> CurrentTarget() {
        ComPtr<IDirect3DSurface9> s;
        D3D()->GetRenderTarget(0, s.ReleaseAndGetAddressOf());
        return s;
    }
    // Direct3D reports "not found" when no depth surface is bound, and the pointer then stays
    // null. Callers test it before use.
    ComPtr<IDirect3DSurface9> CurrentDepth() {
        ComPtr<IDirect3DSurface9> s;
        D3D()->GetDepthStencilSurface(s.ReleaseAndGetAddressOf());
        return s;
    }
    ComPtr<IDirect3DSurface9> BackBuffer() {
        ComPtr<IDirect3DSurface9> s;
        D3D()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, s.ReleaseAndGetAddressOf());
        return s;
    }
};

TEST_F(DrawContextTest, BeginDrawTwiceBeginsOneScene) {
    MakeDevice(4, 3, 8, 6);
    CDrawContext* draw = Draw();
    // Ending without a begin answers 0, as does a second begin further down; 1 means that the call
    // itself opened or closed the scene.
    EXPECT_EQ(draw->EndDraw(), 0u);
    ASSERT_EQ(draw->BeginDraw(), 1u);
    EXPECT_EQ(draw->BeginDraw(), 0u);
    EXPECT_EQ(draw->IsDrawing(), 1u);
    EXPECT_EQ(draw->EndDraw(), 1u);
    EXPECT_EQ(draw->IsDrawing(), 0u);
    // No scene is left open.
    EXPECT_EQ(D3D()->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(draw->EndDraw(), 0u);
}

// A 4 x 3 screen in an 8 x 6 window needs scaling, so frames are drawn into an intermediate
// surface of the screen's size and reach the back buffer afterwards. The bound targets are noted
// before the frame and compared by pointer after it.
TEST_F(DrawContextTest, DrawingGoesToTheIntermediateAndBack) {
    MakeDevice(4, 3, 8, 6);
    CDrawContext* draw = Draw();
    const auto back = BackBuffer();
    const auto autoDepth = CurrentDepth();
    std::uint32_t fullW = 0;
    std::uint32_t fullH = 0;
    m_device->GetFullScreenSize(&fullW, &fullH);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    draw->GetTargetSize(&w, &h);
    EXPECT_EQ(w, fullW); // the full-screen size at rest
    EXPECT_EQ(h, fullH);
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_EQ(CurrentTarget().Get(), draw->GetIntermediateSurface());
    draw->GetTargetSize(&w, &h);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 3u);
    D3DVIEWPORT9 viewport{};
    D3D()->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 4u);
    EXPECT_EQ(viewport.Height, 3u);
    // The depth surface has to change along with the colour target: the one found at rest belongs
    // to the back buffer. Without a depth surface at rest there is nothing to compare.
    if (autoDepth) {
        D3DSURFACE_DESC d{};
        CurrentDepth()->GetDesc(&d);
        EXPECT_EQ(d.Width, 4u);
        EXPECT_EQ(d.Height, 3u);
    }
    D3DXMATRIX projection;
    D3DXMATRIX device;
    draw->GetMatrices(&projection, nullptr);
    D3D()->GetTransform(D3DTS_PROJECTION, &device);
    // Compared bit by bit: the context's stored projection has to be the very matrix the device
    // was given, not just one close to it.
    EXPECT_EQ(std::memcmp(&projection, &device, sizeof device), 0);
    m_device->EndDraw();
    EXPECT_EQ(CurrentTarget().Get(), back.Get());
    EXPECT_EQ(CurrentDepth().Get(), autoDepth.Get());
    draw->GetTargetSize(&w, &h);
    EXPECT_EQ(w, fullW);
}

// Screen and window have the same size, so the pixels read from the back buffer are the drawn
// ones, with no scaling in between.
TEST_F(DrawContextTest, ClearAndDrawImage) {
    MakeDevice(16, 4, 16, 4);
    CDrawContext* draw = Draw();
    COffscreenImage* image = MakeImage(16, 4, Columns(16, 4));
    // Only while drawing.
    EXPECT_FALSE(draw->DrawImage(image, 0, 0, nullptr, 0, 0.0f, 0));
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    const RECT whole{0, 0, 16, 4};
    EXPECT_TRUE(draw->Clear(&whole, D3DCLEAR_TARGET, 0xFF202020u, 1.0f, 0));
    // The flags include the target bit, yet columns 6 to 15 must still show 0xFF202020 afterwards.
    // Drawing an image therefore must not clear the colour, even when asked to.
    EXPECT_TRUE(draw->DrawImage(image, -10, 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 1.0f, 0));
    m_device->EndDraw();
    auto pixels = ReadBackBuffer();
    // Columns 10-15 land at 0-5; the rest keeps the clear colour.
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x < 6 ? 0xFF100000u | y << 8 | (x + 10) : 0xFF202020u) << x << "," << y;

    // A source rectangle reaching left of the image shifts the position by
    // as much; the copy stops at the target's edge.
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_TRUE(draw->Clear(nullptr, D3DCLEAR_TARGET, 0xFF202020u, 1.0f, 0));
    const RECT reach{-2, 1, 3, 3};
    EXPECT_TRUE(draw->DrawImage(image, 13, 1, &reach, 0, 0.0f, 0));
    m_device->EndDraw();
    pixels = ReadBackBuffer();
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // The left edge at -2 moves the position from 13 to 15 and leaves source columns 0 to
            // 2. Column 0 lands on the last target column and the other two fall off the edge. The
            // rectangle's rows 1 and 2 land at y = 1 and 2, so pixel (15, 1) is 0xFF100100.
            const bool copied = x == 15 && (y == 1 || y == 2);
            EXPECT_EQ(pixels[y * 16 + x], copied ? 0xFF100000u | y << 8 : 0xFF202020u) << x << "," << y;
        }

    // Nothing left to draw, or nothing that can be drawn.
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    // The first position past the edge in three directions: x = 16 and y = 4 start just outside
    // the 16 x 4 target, and x = -16 puts the image's last column at -1.
    EXPECT_FALSE(draw->DrawImage(image, 16, 0, nullptr, 0, 0.0f, 0));
    EXPECT_FALSE(draw->DrawImage(image, 0, 4, nullptr, 0, 0.0f, 0));
    EXPECT_FALSE(draw->DrawImage(image, -16, 0, nullptr, 0, 0.0f, 0));
    // Left equals right, so the rectangle has no width although its height is valid.
    const RECT empty{3, 0, 3, 4};
    EXPECT_FALSE(draw->DrawImage(image, 0, 0, &empty, 0, 0.0f, 0));
    EXPECT_FALSE(draw->DrawImage(nullptr, 0, 0, nullptr, 0, 0.0f, 0));
    COffscreenImage* other = m_device->GetResourceFactory()->CreateImageWithFormat(4, 4, D3DFMT_A8R8G8B8, true);
    ASSERT_NE(other, nullptr);
    // The refusal is due to the differing format, so it can be expected only when the back buffer
    // does not happen to have this format as well.
    if (BackFormat() != D3DFMT_A8R8G8B8) {
        EXPECT_FALSE(draw->DrawImage(other, 0, 0, nullptr, 0, 0.0f, 0));
    }
    // A default-pool image cannot be copied: false, not the clear's answer.
    COffscreenImage* video = MakeImage(4, 4, {}, false);
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(draw->DrawImage(video, 0, 0, nullptr, D3DCLEAR_ZBUFFER, 1.0f, 0));
    m_device->EndDraw();
    video->Release();
    other->Release();
    image->Release();
}

// The capture is taken after the frame has ended and must still deliver the 4 x 3 picture as
// drawn, not the 8 x 6 one that was scaled for the window.
TEST_F(DrawContextTest, CaptureTargetCopiesTheFrame) {
    MakeDevice(4, 3, 8, 6);
    CDrawContext* draw = Draw();
    const auto pattern = Columns(4, 3);
    COffscreenImage* image = MakeImage(4, 3, pattern);
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_TRUE(draw->DrawImage(image, 0, 0, nullptr, 0, 0.0f, 0));
    m_device->EndDraw();
    // Filled with zeros, a value that the pattern does not contain, so a pixel the capture leaves
    // out fails the comparison.
    COffscreenImage* capture = MakeImage(4, 3, std::vector<std::uint32_t>(12, 0));
    EXPECT_TRUE(draw->CaptureTarget(capture));
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(capture->GetSurface()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Rows are found through the pitch, which may be larger than width times four.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(
                reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x],
                pattern[y * 4 + x]);
    capture->GetSurface()->UnlockRect();
    // Another size, or an image in video memory, is refused.
    COffscreenImage* wrongSize = MakeImage(8, 6, std::vector<std::uint32_t>(48, 0));
    // 8 x 6 is the window's size. The capture has to match the logical screen, so even this size
    // is refused.
    EXPECT_FALSE(draw->CaptureTarget(wrongSize));
    COffscreenImage* video = MakeImage(4, 3, {}, false);
    EXPECT_FALSE(draw->CaptureTarget(video));
    EXPECT_FALSE(draw->CaptureTarget(nullptr));
    for (COffscreenImage* i : {image, capture, wrongSize, video})
        i->Release();
}

TEST_F(DrawContextTest, CaptureTargetTakesTheScreenOutOfALargerTarget) {
    // A power-of-two adapter draws the 6 x 5 screen into an 8 x 8 filter
    // texture; the unscaled mode draws it into the 13 x 11 back buffer.
    ConfigureAdapter([](platform::gfx::headless::AdapterConfig& a) { a.pow2 = true; });
    for (std::uint32_t mode : {3u, 0u}) {
        MakeDevice(6, 5, 13, 11);
        // The mode is chosen before anything is drawn, because it decides which target the frame
        // goes to.
        ASSERT_EQ(m_device->SelectRenderMode(mode), S_OK) << mode;
        CDrawContext* draw = Draw();
        const auto pattern = Columns(6, 5);
        COffscreenImage* image = MakeImage(6, 5, pattern);
        ASSERT_EQ(m_device->BeginDraw(), 1u);
        EXPECT_TRUE(draw->DrawImage(image, 0, 0, nullptr, 0, 0.0f, 0));
        m_device->EndDraw();
        COffscreenImage* capture = MakeImage(6, 5, std::vector<std::uint32_t>(30, 0));
        // The target is larger than the 6 x 5 image in both passes. The capture must cut out the
        // part that holds the screen, so that its pixel (0, 0) is the image's pixel (0, 0).
        EXPECT_TRUE(draw->CaptureTarget(capture)) << mode;
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(capture->GetSurface()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 6; ++x)
                EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(lr.pBits) +
                                                                 y * lr.Pitch)[x],
                          pattern[y * 6 + x])
                    << mode << " " << x << "," << y;
        capture->GetSurface()->UnlockRect();
        for (COffscreenImage* i : {image, capture})
            i->Release();
    }
}

TEST_F(DrawContextTest, DrawingToASurfaceRestoresTheTargets) {
    // With an intermediate (scaled) and without one (same size).
    for (const std::uint32_t window : {8u, 4u}) {
        // The height follows from the width at 4:3: 8 gives 6 and 4 gives 3.
        MakeDevice(4, 3, window, window * 3 / 4);
        CDrawContext* draw = Draw();
        const auto back = BackBuffer();
        const auto depth = CurrentDepth();
        TestRenderSurface surface(D3D());
        EXPECT_EQ(draw->BeginDrawToSurface(&surface), 0u); // no render target yet
        ASSERT_TRUE(surface.CreateRenderTarget(5, 2, BackFormat()));
        ASSERT_TRUE(surface.SetViewport(0, 0, 5, 2));
        ASSERT_EQ(draw->BeginDrawToSurface(&surface), 1u);
        // While the surface is being drawn to, neither a second surface nor a frame may begin.
        // Both answer 0 and must leave the surface bound, as the next check shows.
        EXPECT_EQ(draw->BeginDrawToSurface(&surface), 0u);
        EXPECT_EQ(draw->BeginDraw(), 0u);
        EXPECT_EQ(CurrentTarget().Get(), surface.GetRenderTarget());
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        draw->GetTargetSize(&w, &h);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 2u);
        EXPECT_TRUE(draw->Clear(nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0));
        EXPECT_EQ(draw->EndDrawToSurface(), 1u);
        EXPECT_EQ(CurrentTarget().Get(), back.Get()) << window;
        EXPECT_EQ(CurrentDepth().Get(), depth.Get()) << window;
        // Five columns by two rows make ten pixels, all in the clear colour. A null rectangle thus
        // clears the surface's whole viewport.
        EXPECT_EQ(ReadSurface(D3D(), surface.GetRenderTarget()), std::vector<std::uint32_t>(10, 0xFF336699u));
        // The next frame draws where it should again.
        ASSERT_EQ(m_device->BeginDraw(), 1u);
        // The frame's own target differs between the two passes, the intermediate in one and the
        // back buffer in the other, so the check is just that the surface is no longer bound.
        EXPECT_NE(CurrentTarget().Get(), surface.GetRenderTarget());
        m_device->EndDraw();
        m_device.reset();
    }
}

TEST_F(DrawContextTest, DefaultCameraFramesTheReferencePlane) {
    MakeDevice(4, 3, 8, 6);
    CDrawContext* draw = Draw();
    EXPECT_FALSE(draw->GetDefaultCamera(nullptr));
    CameraParams camera{};
    ASSERT_TRUE(draw->GetDefaultCamera(&camera));
    EXPECT_EQ(camera.width, 4);
    EXPECT_EQ(camera.height, 3);
    // Zero stands for "take it from width and height": the projection checked below comes out at
    // 4:3. A zero override likewise leaves fieldOfView in charge.
    EXPECT_EQ(camera.aspect, 0.0f);
    EXPECT_EQ(camera.referenceHalfHeight, 1.0f);
    EXPECT_EQ(camera.referenceDepth, 1.0f);
    EXPECT_EQ(camera.nearOffset, 0.0f);
    EXPECT_EQ(camera.farOffset, 20.0f);
    EXPECT_FLOAT_EQ(camera.fieldOfView, std::numbers::pi_v<float> / 4);
    EXPECT_EQ(camera.fieldOfViewOverride, 0.0f);

    D3DXMATRIX projection;
    D3DXMATRIX view;
    draw->GetMatrices(&projection, &view);
    // D3DX multiplies row vectors from the left, so the view comes first and the projection
    // second. Swapping them would give a different transform.
    const D3DXMATRIX both = view * projection;
    const D3DVIEWPORT9& viewport = draw->GetViewport();
    // Screen position of a world point, through the viewport.
    auto toScreen = [&](float x, float y, float z) {
        D3DXVECTOR3 p;
        const D3DXVECTOR3 in(x, y, z);
        D3DXVec3TransformCoord(&p, &in, &both);
        return D3DXVECTOR3((p.x + 1.0f) * 0.5f * static_cast<float>(viewport.Width),
                           (1.0f - p.y) * 0.5f * static_cast<float>(viewport.Height), p.z);
    };
    const auto top = toScreen(0, 1, 1);
    const auto bottom = toScreen(0, -1, 1);
    EXPECT_NEAR(top.x, 2.0f, 1e-4f);
    EXPECT_NEAR(top.y, 0.0f, 1e-4f);
    EXPECT_NEAR(bottom.y, 3.0f, 1e-4f);
    // The aspect is the screen's: x = 4/3 reaches the right edge.
    EXPECT_NEAR(toScreen(4.0f / 3.0f, 0, 1).x, 4.0f, 1e-4f);
    // The eye stands at 1 - 1/tan(pi/8), the near plane as far in front of
    // it (z = 0) and the far plane 20 units beyond that.
    const float eye = 1.0f - 1.0f / std::tan(std::numbers::pi_v<float> / 8);
    D3DXVECTOR3 eyeInView;
    const D3DXVECTOR3 eyeInWorld(0, 0, eye);
    D3DXVec3TransformCoord(&eyeInView, &eyeInWorld, &view);
    EXPECT_NEAR(eyeInView.z, 0.0f, 1e-5f);
    EXPECT_NEAR(toScreen(0, 0, 0).z, 0.0f, 1e-5f);
    EXPECT_NEAR(toScreen(0, 0, 20).z, 1.0f, 1e-5f);

    // An explicit aspect and a field-of-view override change the projection
    // only; the eye distance keeps the vertical field of view.
    camera.aspect = 2.0f;
    camera.fieldOfViewOverride = std::numbers::pi_v<float> / 2;
    D3DXMATRIX p2;
    D3DXMATRIX v2;
    ASSERT_TRUE(draw->ComputeCameraMatrices(&p2, &v2, camera));
    // The view must not change by a single bit, since the eye distance does not depend on the
    // override or the aspect.
    EXPECT_EQ(std::memcmp(&v2, &view, sizeof view), 0);
    EXPECT_NEAR(p2(1, 1), 1.0f, 1e-5f); // cot(pi/4)
    EXPECT_NEAR(p2(0, 0), 0.5f, 1e-5f); // divided by the aspect

    // SetMatrices and ResetCamera.
    D3DXMATRIX identity;
    // A null matrix leaves the stored one alone: the projection is replaced and the view remains
    // the default one.
    EXPECT_TRUE(draw->SetMatrices(&identity, nullptr));
    D3DXMATRIX gotProjection;
    D3DXMATRIX gotView;
    draw->GetMatrices(&gotProjection, &gotView);
    EXPECT_EQ(std::memcmp(&gotProjection, &identity, sizeof identity), 0);
    EXPECT_EQ(std::memcmp(&gotView, &view, sizeof view), 0);
    // Brings back the default camera's projection bit for bit. The aspect and override set above
    // were changes to the caller's own copy and have not reached it.
    draw->ResetCamera();
    draw->GetMatrices(&gotProjection, nullptr);
    EXPECT_EQ(std::memcmp(&gotProjection, &projection, sizeof projection), 0);
}

TEST_F(DrawContextTest, ObjectAndLookMatrices) {
    MakeDevice(4, 3, 4, 3);
    CDrawContext* draw = Draw();
    // Sine and cosine of 45 degrees. A quaternion holds half the angle, so (0, 0, sin 45, cos 45)
    // turns by 90 degrees about z.
    const float half = std::sqrt(0.5f);
    // A quarter turn about z, then a move by (1, 0, 0): the translation
    // comes first, so the origin ends at (0, 1, 0).
    const D3DXQUATERNION quarter(0.0f, 0.0f, half, half);
    D3DXMATRIX object;
    ASSERT_TRUE(draw->ComputeObjectMatrix(&object, D3DXVECTOR3(1, 0, 0), quarter));
    D3DXVECTOR3 p;
    const D3DXVECTOR3 origin(0, 0, 0);
    D3DXVec3TransformCoord(&p, &origin, &object);
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    // Without an out matrix the view is written.
    ASSERT_TRUE(draw->ComputeObjectMatrix(nullptr, D3DXVECTOR3(1, 0, 0), quarter));
    D3DXMATRIX view;
    draw->GetMatrices(nullptr, &view);
    EXPECT_EQ(std::memcmp(&view, &object, sizeof view), 0);

    // Looking down +z from (0, 0, -5) with a quarter roll: world -x is up.
    D3DXMATRIX look;
    // Unlike ComputeObjectMatrix, a null out matrix is refused here and does not mean the stored
    // view.
    EXPECT_FALSE(draw->ComputeLookMatrix(nullptr, D3DXVECTOR3(0, 0, -5), D3DXVECTOR3(0, 0, 1), 0.0f));
    ASSERT_TRUE(
        draw->ComputeLookMatrix(&look, D3DXVECTOR3(0, 0, -5), D3DXVECTOR3(0, 0, 1), std::numbers::pi_v<float> / 2));
    // This point is level with the eye's axis and 5 units ahead of it, hence z = 5. The roll of
    // pi/2 carries its offset of -1 in x over to +1 in y.
    const D3DXVECTOR3 left(-1, 0, 0);
    D3DXVec3TransformCoord(&p, &left, &look);
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    EXPECT_NEAR(p.z, 5.0f, 1e-5f);
}

TEST_F(DrawContextTest, LightMaterialStatesAndShaders) {
    MakeDevice(4, 3, 4, 3);
    CDrawContext* draw = Draw();
    D3DLIGHT9 before{};
    // Direct3D fails this call for a light that was never set, so success already shows that light
    // 0 is defined before the test touches it.
    ASSERT_EQ(D3D()->GetLight(0, &before), D3D_OK);
    const D3DCOLORVALUE diffuse{0.5f, 0.25f, 1.0f, 1.0f};
    const D3DCOLORVALUE ambient{0.1f, 0.2f, 0.3f, 1.0f};
    // Zero would leave all three attenuation terms at zero, and the light formula divides by their
    // sum. NaN needs care: a check for "attenuation <= 0" lets it through, as comparisons with NaN
    // are false. A refused call must leave the old light as it was.
    for (const float attenuation : {0.0f, -1.0f, std::nanf("")}) {
        EXPECT_FALSE(draw->SetPointLight(D3DXVECTOR3(1, 2, 3), diffuse, ambient, 10.0f, attenuation));
        D3DLIGHT9 now{};
        D3D()->GetLight(0, &now);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0) << attenuation;
    }
    ASSERT_TRUE(draw->SetPointLight(D3DXVECTOR3(1, 2, 3), diffuse, ambient, 10.0f, 0.5f));
    D3DLIGHT9 point{};
    D3D()->GetLight(0, &point);
    EXPECT_EQ(point.Type, D3DLIGHT_POINT);
    EXPECT_EQ(point.Position.z, 3.0f);
    EXPECT_EQ(point.Diffuse.g, 0.25f);
    EXPECT_EQ(point.Ambient.b, 0.3f);
    EXPECT_EQ(point.Specular.r, 0.0f);
    EXPECT_EQ(point.Range, 10.0f);
    EXPECT_EQ(point.Attenuation0, 0.0f);
    // The value is the linear term, so the light falls off as 1 / (0.5 * d): half strength at
    // distance 4, and nothing beyond the range of 10.
    EXPECT_EQ(point.Attenuation1, 0.5f);
    EXPECT_EQ(point.Attenuation2, 0.0f);

    ASSERT_TRUE(draw->SetDirectionalLight(D3DXVECTOR3(0, 3, 4), diffuse, ambient));
    D3DLIGHT9 directional{};
    D3D()->GetLight(0, &directional);
    EXPECT_EQ(directional.Type, D3DLIGHT_DIRECTIONAL);
    // The direction is normalised on the way: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    EXPECT_NEAR(directional.Direction.y, 0.6f, 1e-6f);
    EXPECT_NEAR(directional.Direction.z, 0.8f, 1e-6f);
    EXPECT_EQ(directional.Diffuse.r, 0.5f);

    D3DMATERIAL9 material{};
    material.Diffuse = diffuse;
    material.Power = 4.0f;
    EXPECT_TRUE(draw->SetMaterial(&material));
    D3DMATERIAL9 got{};
    EXPECT_TRUE(draw->GetMaterial(&got));
    EXPECT_EQ(std::memcmp(&got, &material, sizeof got), 0);
    EXPECT_FALSE(draw->SetMaterial(nullptr));

    EXPECT_TRUE(draw->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS));
    DWORD value = 0;
    D3D()->GetRenderState(D3DRS_ZFUNC, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCMP_ALWAYS));
    EXPECT_TRUE(draw->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD));
    D3D()->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_ADD));
    // Null shaders are a valid request: in Direct3D 9 they select the fixed-function pipeline.
    EXPECT_TRUE(draw->SetShaders(nullptr, nullptr));
}

// Default-pool resources do not survive a device reset, so the intermediate is fetched anew after
// the restore and must exist again. The draw context itself stays the same object, and the pointer
// taken before the loss remains in use.
TEST_F(DrawContextTest, LostDeviceKeepsTheContextUsable) {
    MakeDevice(4, 3, 8, 6);
    CDrawContext* draw = Draw();
    // The loss is over before RestoreDevice runs; a device that is still lost cannot be reset.
    platform::gfx::headless::LoseDevices();
    platform::gfx::headless::RestoreDevices();
    ASSERT_TRUE(m_device->RestoreDevice());
    EXPECT_EQ(draw->GetViewport().Width, 4u);
    std::uint32_t fullW = 0;
    m_device->GetFullScreenSize(&fullW, nullptr);
    std::uint32_t w = 0;
    draw->GetTargetSize(&w, nullptr);
    EXPECT_EQ(w, fullW);
    ASSERT_NE(draw->GetIntermediateSurface(), nullptr);
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_EQ(CurrentTarget().Get(), draw->GetIntermediateSurface());
    // Called with the frame still open, so presenting also has to cope with a drawing that nobody
    // ended.
    EXPECT_EQ(m_device->Present(), 1u);
}

// A new pool starts with a null word, hands back the pointer stored in it, and can be set to null
// again.
TEST_F(DrawContextTest, WorkerPoolCarriesTheDrawContext) {
    MakeDevice(4, 3, 4, 3);
    CWorkerPool pool;
    EXPECT_EQ(GetDrawContext(pool), nullptr);
    SetDrawContext(pool, Draw());
    EXPECT_EQ(GetDrawContext(pool), Draw());
    SetDrawContext(pool, nullptr);
    EXPECT_EQ(GetDrawContext(pool), nullptr);
}

TEST_F(DrawContextTest, RenderTargetImagesTakeTheDefaultCameraAtTheirSize) {
    MakeDevice(4, 3, 8, 6);
    CRenderTargetImage* image = m_device->GetResourceFactory()->CreateRenderTargetImage(64, 32, 1, D3DFMT_UNKNOWN);
    ASSERT_NE(image, nullptr);
    CameraParams camera{};
    ASSERT_TRUE(Draw()->GetDefaultCamera(&camera));
    // The aspect stays 0, so the new size alone decides it: 64 / 32 = 2.
    camera.width = 64;
    camera.height = 32;
    D3DXMATRIX projection;
    D3DXMATRIX view;
    ASSERT_TRUE(Draw()->ComputeCameraMatrices(&projection, &view, camera));
    // The image's matrices must equal these bit for bit, which holds when both come from the same
    // calculation with the same input.
    EXPECT_EQ(std::memcmp(&image->GetRenderSurface().Projection(), &projection, sizeof projection), 0);
    EXPECT_EQ(std::memcmp(&image->GetRenderSurface().View(), &view, sizeof view), 0);
    // 2:1, not the screen's 4:3.
    EXPECT_FLOAT_EQ(projection(1, 1) / projection(0, 0), 2.0f);
    image->Release();
}

TEST_F(DrawContextTest, DrawingIntoARenderTargetImageCoversTheWholeImage) {
    MakeDevice(4, 3, 8, 6);
    CRenderTargetImage* image = m_device->GetResourceFactory()->CreateRenderTargetImage(64, 32, 1, D3DFMT_UNKNOWN);
    ASSERT_NE(image, nullptr);
    // No viewport is set here first, unlike for the bare surface above; the image's surface has to
    // bring one of its full size. A viewport left over from the screen would read 4 x 3.
    ASSERT_EQ(Draw()->BeginDrawToSurface(&image->GetRenderSurface()), 1u);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    Draw()->GetTargetSize(&w, &h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 32u);
    D3DVIEWPORT9 viewport{};
    ASSERT_EQ(D3D()->GetViewport(&viewport), S_OK);
    EXPECT_EQ(viewport.Width, 64u);
    EXPECT_EQ(viewport.Height, 32u);
    // Ends the drawing before the image is released, so that its surface is no longer the target
    // in use.
    EXPECT_EQ(Draw()->EndDrawToSurface(), 1u);
    image->Release();
}

} // namespace
