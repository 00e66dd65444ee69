// The surface and texture renderers: type negotiation, the frame copy in
// both row orders, targets of the wrong size, short samples and the frame
// event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/surface/memory_image.h"
#include "movie/filters/graph_builders.h"
#include "movie/filters/video_renderers.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"
#include "tests/graphics/texture_fixture.h"

namespace {

using platform::media::CMediaSample;
using platform::media::CMediaType;

// The sign of the height gives the row order: positive for bottom-up, negative for top-down. The
// depth is set apart from the subtype, so a test can make the two disagree. The other header
// fields stay zero, the image size among them, so a renderer has to work that out itself.
CMediaType VideoRendererType(const GUID& subtype, std::int32_t width, std::int32_t height, std::uint16_t bits) {
    CMediaType type(MEDIATYPE_Video);
    type.SetSubtype(subtype);
    type.SetFormatType(FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    std::uint8_t* block = type.AllocFormatBuffer(platform::media::kVideoInfoHeaderSize);
    platform::media::WriteVideoInfoHeader(info, block);
    return type;
}

// A 32-bit frame whose pixel (x, row) is 0xFF000000 | row << 8 | x, rows in
// stored order.
std::vector<std::uint8_t> VideoRendererFrame(std::uint32_t width, std::uint32_t rows) {
    // Pixel (2, 1) becomes 0xFF000102, so a copied pixel tells which column and stored row it came
    // from. That holds for widths and heights up to 256, past which the parts would run into each
    // other.
    std::vector<std::uint8_t> bytes(width * rows * 4);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t v = 0xFF000000u | r << 8 | x;
            std::memcpy(&bytes[(r * width + x) * 4], &v, 4);
        }
    return bytes;
}

// Callers mask off the top byte and compare the colour alone. A failed GetPixel leaves the result
// at 0.
std::uint32_t VideoRendererPixel(CImage* image, std::int32_t x, std::int32_t y) {
    std::uint32_t argb = 0;
    image->GetPixel(x, y, &argb, nullptr);
    return argb;
}

// Locks nothing and just counts, so a test can see that the renderer takes the device lock and
// gives it back equally often. TryLock is not counted.
class CountingLock final : public ILockable {
public:
    int Lock() override {
        ++locks;
        return 1;
    }
    int Unlock() override {
        ++unlocks;
        return 1;
    }
    int TryLock() override { return 1; }
    bool IsOwnedByCurrentThread() override { return true; }
    int locks = 0;
    int unlocks = 0;
};

struct SurfaceRendererRig {
    SurfaceRendererRig() : renderer(new CSurfaceRenderer(nullptr, &created, nullptr)) { renderer->AddRef(); }
    // The body of a destructor runs before the members are destroyed, so the renderer lets go of
    // its target while both images still exist.
    ~SurfaceRendererRig() { renderer->Release(); }
    // Targets outlive the renderer, which releases them.
    CMemoryImage image;
    CMemoryImage other;
    // Declared before the renderer, whose constructor is given its address. In a later place this
    // S_OK would be stored after the constructor and hide a failure.
    HRESULT created = S_OK;
    CSurfaceRenderer* renderer;
};

TEST(SurfaceRendererTest, ChecksTypesAgainstTheAcceptedFormats) {
    SurfaceRendererRig rig;
    ASSERT_EQ(rig.created, S_OK);
    CSurfaceRenderer& r = *rig.renderer;
    EXPECT_EQ(r.GetFilterName(), std::string("SurfaceRenderer"));
    EXPECT_EQ(r.CheckMediaType(nullptr), E_POINTER);

    CMediaType audio = VideoRendererType(MEDIASUBTYPE_RGB32, 4, 4, 32);
    // Changes the major type alone; subtype and format block are still good. A wrong major type
    // and a wrong kind of format block give different errors.
    audio.SetType(MEDIATYPE_Audio);
    EXPECT_EQ(r.CheckMediaType(&audio), VFW_E_INVALIDMEDIATYPE);
    CMediaType wave = VideoRendererType(MEDIASUBTYPE_RGB32, 4, 4, 32);
    wave.SetFormatType(FORMAT_WaveFormatEx);
    EXPECT_EQ(r.CheckMediaType(&wave), VFW_E_NO_TYPES);

    // The two numbers are the pixel formats the renderer may accept. RGB32 goes with 8 and ARGB32
    // with 9, as GetPixelFormat shows in later tests. The pair 0, 0 lifts the limit for RGB24, yet
    // PCM stays refused, since it is no pixel format at all.
    struct Case {
        GUID subtype;
        std::uint32_t opaque, alpha;
        HRESULT expected;
    };
    const Case cases[] = {
        {MEDIASUBTYPE_RGB32, 8, 9, S_OK},
        {MEDIASUBTYPE_ARGB32, 8, 9, S_OK},
        {MEDIASUBTYPE_RGB24, 8, 9, VFW_E_INVALIDSUBTYPE},
        {MEDIASUBTYPE_RGB565, 3, 5, S_OK},
        {MEDIASUBTYPE_ARGB4444, 3, 5, S_OK},
        {MEDIASUBTYPE_RGB24, 0, 0, S_OK},
        {MEDIASUBTYPE_RGB24, 0, 6, S_OK},
        {MEDIASUBTYPE_PCM, 0, 0, VFW_E_INVALIDSUBTYPE},
        {MEDIASUBTYPE_MPEG1Video, 8, 9, VFW_E_INVALIDSUBTYPE},
    };
    // The same renderer serves all the cases, so each new pair of formats must replace the one
    // before.
    for (const Case& c : cases) {
        r.SetAcceptedFormats(c.opaque, c.alpha);
        // The header says 32 bits for all the subtypes, RGB24 and RGB565 too, and CheckMediaType
        // does not mind. The depth is compared later, in SetMediaType.
        const CMediaType type = VideoRendererType(c.subtype, 4, 4, 32);
        EXPECT_EQ(r.CheckMediaType(&type), c.expected) << c.opaque << "/" << c.alpha;
    }
}

TEST(SurfaceRendererTest, BottomUpFramesAreStoredUprightAndTopDownOnesAsTheyCome) {
    // The same frame goes in with both signs of the height. The size reported below is 3 in both
    // cases, without the sign.
    for (const std::int32_t height : {3, -3}) {
        SurfaceRendererRig rig;
        CSurfaceRenderer& r = *rig.renderer;
        const CMediaType type = VideoRendererType(MEDIASUBTYPE_RGB32, 5, height, 32);
        ASSERT_EQ(r.SetMediaType(&type), S_OK);
        EXPECT_EQ(r.IsConnected(), 1);
        EXPECT_EQ(r.GetPixelFormat(), 8u);
        EXPECT_EQ(r.GetSourceStride(), 20u);
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(r.GetVideoSize(&w, &h), 1);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);

        CMemoryImage& image = rig.image;
        ASSERT_NE(image.CreateWithFormat(5, 3, 8), 0);
        ASSERT_EQ(r.SetTarget(&image), S_OK);
        // A second target is refused while one is held, even if it is the same image.
        EXPECT_EQ(r.SetTarget(&image), E_FAIL);
        CountingLock lock;
        EXPECT_EQ(r.SetDeviceLock(&lock), 1);

        std::vector<std::uint8_t> frame = VideoRendererFrame(5, 3);
        CMediaSample sample(nullptr, frame.data(), static_cast<std::int32_t>(frame.size()));
        ASSERT_EQ(sample.SetActualDataLength(static_cast<std::int32_t>(frame.size())), S_OK);
        // No frame has been drawn yet, so a wait of 0 ms times out at once.
        EXPECT_EQ(r.WaitFrame(0), kVideoSinkWaitTimeout);
        ASSERT_EQ(r.DoRenderSample(&sample), S_OK);
        // One frame takes the device lock once and gives it back once.
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unlocks, 1);
        for (std::uint32_t y = 0; y < 3; ++y) {
            // For a bottom-up frame the top row of the image comes from stored row 2, the last
            // one. For a top-down frame the rows match.
            const std::uint32_t sourceRow = height > 0 ? 2 - y : y;
            for (std::uint32_t x = 0; x < 5; ++x)
                EXPECT_EQ(VideoRendererPixel(&image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) &
                              0xFFFFFFu,
                          sourceRow << 8 | x)
                    << "height " << height << " at " << x << "," << y;
        }
        EXPECT_EQ(r.IsFrameReady(), 1);
        EXPECT_EQ(r.WaitFrame(0), 0u);
        // Acknowledging takes back both signs of a new frame: the ready flag and the event that
        // WaitFrame looks at.
        r.AcknowledgeFrame();
        EXPECT_EQ(r.IsFrameReady(), 0);
        EXPECT_EQ(r.WaitFrame(0), kVideoSinkWaitTimeout);
        // The lock is declared after the rig and so is destroyed before it. Taking it out here
        // keeps the renderer from holding a pointer to an object that is gone.
        r.SetDeviceLock(nullptr);
    }
}

TEST(SurfaceRendererTest, ATargetOfAnotherSizeIsRefusedAndFramesAreDroppedWithoutOne) {
    SurfaceRendererRig rig;
    CSurfaceRenderer& r = *rig.renderer;
    const CMediaType type = VideoRendererType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    ASSERT_EQ(r.SetMediaType(&type), S_OK);
    std::vector<std::uint8_t> frame = VideoRendererFrame(4, 2);
    CMediaSample sample(nullptr, frame.data(), static_cast<std::int32_t>(frame.size()));
    sample.SetActualDataLength(static_cast<std::int32_t>(frame.size()));

    EXPECT_EQ(r.DoRenderSample(nullptr), E_POINTER);
    // Without a target the frame is dropped with S_FALSE, which is a success code and so no error
    // for the sender.
    EXPECT_EQ(r.DoRenderSample(&sample), S_FALSE);

    CMemoryImage& wrong = rig.other;
    ASSERT_NE(wrong.CreateWithFormat(8, 4, 8), 0);
    EXPECT_EQ(r.SetTarget(&wrong), E_INVALIDARG);
    // A refused target is not kept: its count is still 1, and the next frame is dropped as if no
    // target had been offered.
    EXPECT_EQ(wrong.GetRefCount(), 1);
    EXPECT_EQ(r.DoRenderSample(&sample), S_FALSE);
    EXPECT_EQ(r.IsFrameReady(), 0);

    // Something that is no image at all.
    CRefObject* plain = new CRefObject();
    EXPECT_EQ(r.SetTarget(plain), E_NOINTERFACE);
    plain->Release();

    CMemoryImage& right = rig.image;
    ASSERT_NE(right.CreateWithFormat(4, 2, 8), 0);
    EXPECT_EQ(r.SetTarget(&right), S_OK);
    // One reference is the image's own and the second is held by the renderer.
    EXPECT_EQ(right.GetRefCount(), 2);
    EXPECT_EQ(r.DoRenderSample(&sample), S_OK);
    EXPECT_EQ(r.SetWindowRect(nullptr), 0);
    EXPECT_EQ(r.Detach(), 1);
}

TEST(SurfaceRendererTest, ASampleShorterThanAWholeFrameIsDropped) {
    // 3 pixels of 24 bits make 9 bytes, padded to a 12-byte stride.
    SurfaceRendererRig rig;
    CSurfaceRenderer& r = *rig.renderer;
    const CMediaType type = VideoRendererType(MEDIASUBTYPE_RGB24, 3, -2, 24);
    ASSERT_EQ(r.SetMediaType(&type), S_OK);
    EXPECT_EQ(r.GetSourceStride(), 12u);
    CMemoryImage& image = rig.image;
    ASSERT_NE(image.CreateWithFormat(3, 2, 8), 0);
    // A colour the frame does not contain, so that an image left alone can be told from one that
    // was written.
    image.FillRect(0xFF123456u, nullptr);
    ASSERT_EQ(r.SetTarget(&image), S_OK);

    std::vector<std::uint8_t> bytes(24, 0);
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t x = 0; x < 3; ++x) {
            bytes[row * 12 + x * 3 + 0] = static_cast<std::uint8_t>(x);   // blue
            bytes[row * 12 + x * 3 + 1] = static_cast<std::uint8_t>(row); // green
            bytes[row * 12 + x * 3 + 2] = 0x80;                           // red
        }
    CMediaSample sample(nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // 21 bytes would hold all the pixels, 12 for the first row and 9 for the second, but the last
    // row's padding counts as well. Anything below 2 * 12 = 24 is dropped, with no pixel written
    // and no frame told.
    for (const std::int32_t shortLength : {0, 9, 21, 23}) {
        sample.SetActualDataLength(shortLength);
        EXPECT_EQ(r.DoRenderSample(&sample), S_FALSE) << shortLength;
        EXPECT_EQ(VideoRendererPixel(&image, 0, 0) & 0xFFFFFFu, 0x123456u);
        EXPECT_EQ(r.IsFrameReady(), 0);
    }
    sample.SetActualDataLength(24);
    EXPECT_EQ(r.DoRenderSample(&sample), S_OK);
    // The bytes are stored as blue, green, red. Pixel (2, 1) holds 2, 1 and 0x80, which reads as
    // 0x800102.
    EXPECT_EQ(VideoRendererPixel(&image, 2, 1) & 0xFFFFFFu, 0x800102u);
    EXPECT_EQ(VideoRendererPixel(&image, 1, 0) & 0xFFFFFFu, 0x800001u);
}

TEST(SurfaceRendererTest, ALargerTypeAfterTheTargetWritesNothingPastTheImage) {
    SurfaceRendererRig rig;
    CSurfaceRenderer& r = *rig.renderer;
    const CMediaType small = VideoRendererType(MEDIASUBTYPE_RGB32, 2, 2, 32);
    ASSERT_EQ(r.SetMediaType(&small), S_OK);
    CMemoryImage& image = rig.image;
    ASSERT_NE(image.CreateWithFormat(2, 2, 8), 0);
    // The frame's pixels have no red in them, so 0x010203 can't come from the frame and marks the
    // image as untouched.
    image.FillRect(0xFF010203u, nullptr);
    ASSERT_EQ(r.SetTarget(&image), S_OK);
    const CMediaType large = VideoRendererType(MEDIASUBTYPE_RGB32, 64, 64, 32);
    // The type changes while the target stays at 2 x 2. Copying 64 x 64 pixels would write far
    // past the image, so the frame must be skipped, though the call still gives S_OK.
    ASSERT_EQ(r.SetMediaType(&large), S_OK);
    std::vector<std::uint8_t> frame = VideoRendererFrame(64, 64);
    CMediaSample sample(nullptr, frame.data(), static_cast<std::int32_t>(frame.size()));
    sample.SetActualDataLength(static_cast<std::int32_t>(frame.size()));
    EXPECT_EQ(r.DoRenderSample(&sample), S_OK);
    EXPECT_EQ(VideoRendererPixel(&image, 1, 1) & 0xFFFFFFu, 0x010203u);
}

TEST(SurfaceRendererTest, AFormatBlockTooShortLeavesItUnconnected) {
    SurfaceRendererRig rig;
    CMediaType type(MEDIATYPE_Video);
    type.SetSubtype(MEDIASUBTYPE_RGB32);
    type.SetFormatType(FORMAT_VideoInfo);
    // 20 bytes can't hold a video info header, so the type must be refused before any field is
    // read, and the renderer must not count as connected.
    type.AllocFormatBuffer(20);
    EXPECT_EQ(rig.renderer->SetMediaType(&type), E_INVALIDARG);
    EXPECT_EQ(rig.renderer->IsConnected(), 0);
    EXPECT_EQ(rig.renderer->SetMediaType(nullptr), E_POINTER);
}

TEST(SurfaceRendererTest, AHeaderDepthOtherThanTheSubtypesIsRefused) {
    // Rows are read as the subtype's pixels: an 8-bit header on an RGB32
    // type would size samples a quarter of what the copy reads.
    SurfaceRendererRig rig;
    CMediaType shallow = VideoRendererType(MEDIASUBTYPE_RGB32, 16, 4, 8);
    EXPECT_EQ(rig.renderer->SetMediaType(&shallow), E_INVALIDARG);
    // 0x7FFFFFFF pixels of 4 bytes make 8589934588 bytes a row, more than 32 bits hold. A wrapped
    // stride would let short samples pass the length check.
    CMediaType wide = VideoRendererType(MEDIASUBTYPE_RGB32, 0x7FFFFFFF, 4, 32);
    EXPECT_EQ(rig.renderer->SetMediaType(&wide), E_INVALIDARG);
    // The good type comes last to show that the two refusals leave the renderer usable.
    CMediaType good = VideoRendererType(MEDIASUBTYPE_RGB32, 16, 4, 32);
    EXPECT_EQ(rig.renderer->SetMediaType(&good), S_OK);
}

class TextureRendererTest : public texturetest::TextureTest {};

TEST_F(TextureRendererTest, FramesReachTheTextureThroughItsLentImage) {
    HRESULT created = S_OK;
    auto* renderer = new CTextureRenderer(nullptr, &created, m_device.Get());
    renderer->AddRef();
    ASSERT_EQ(created, S_OK);
    EXPECT_EQ(renderer->GetFilterName(), std::string("TextureRenderer"));
    renderer->ConfigureFormats(m_factory.get());
    const CMediaType rgb565 = VideoRendererType(MEDIASUBTYPE_RGB565, 4, 4, 16);
    const CMediaType rgb32 = VideoRendererType(MEDIASUBTYPE_RGB32, 4, -3, 32);
    // Which formats the factory picks depends on the device, so the expected answers are worked
    // out from its two texture formats instead of being fixed.
    const auto takes = [&](D3DFORMAT f) {
        return m_factory->GetTextureFormat(0) == f || m_factory->GetTextureFormat(1) == f;
    };
    EXPECT_EQ(renderer->CheckMediaType(&rgb565), takes(D3DFMT_R5G6B5) ? S_OK : VFW_E_INVALIDSUBTYPE);
    EXPECT_EQ(renderer->CheckMediaType(&rgb32), takes(D3DFMT_X8R8G8B8) ? S_OK : VFW_E_INVALIDSUBTYPE);
    ASSERT_EQ(renderer->SetMediaType(&rgb32), S_OK);
    EXPECT_EQ(renderer->GetPixelFormat(), 8u);

    CTexture* texture = m_factory->CreateTextureWithFormat(4, 3, D3DFMT_X8R8G8B8, 1, false);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(renderer->SetTarget(texture), S_OK);
    std::vector<std::uint8_t> frame = VideoRendererFrame(4, 3);
    CMediaSample sample(nullptr, frame.data(), static_cast<std::int32_t>(frame.size()));
    sample.SetActualDataLength(static_cast<std::int32_t>(frame.size()));
    ASSERT_EQ(renderer->DoRenderSample(&sample), S_OK);
    // The renderer borrows the texture's image for the copy and must have given it back by now, or
    // nobody else could lock it.
    EXPECT_FALSE(texture->IsImageOut());
    EXPECT_EQ(renderer->IsFrameReady(), 1);

    const std::vector<std::uint32_t> staged = ReadSystemSurface(texture->GetStagingSurface());
    // The surface may be wider than the 4 pixels asked for, so rows are found by its real width
    // and not by the picture's.
    D3DSURFACE_DESC desc{};
    texture->GetStagingSurface()->GetDesc(&desc);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(staged[y * desc.Width + x] & 0xFFFFFFu, y << 8 | x) << x << "," << y;

    // While the image is lent elsewhere the frame is skipped but still told.
    CImage* lent = nullptr;
    ASSERT_TRUE(texture->LockImage(&lent));
    // Clears the flag left by the first frame, so that the flag seen below can only come from the
    // second one.
    renderer->AcknowledgeFrame();
    EXPECT_EQ(renderer->DoRenderSample(&sample), S_OK);
    EXPECT_EQ(renderer->IsFrameReady(), 1);
    // The image goes back before the texture is released at the end of the test.
    texture->UnlockImage(lent, nullptr);

    renderer->Release();
    texture->Release();
}

TEST_F(TextureRendererTest, WithoutAFactoryNothingIsRestrictedAndTexturesOfAnotherSizeAreRefused) {
    HRESULT created = S_OK;
    auto* renderer = new CTextureRenderer(nullptr, &created, nullptr);
    renderer->AddRef();
    renderer->ConfigureFormats(nullptr);
    // With no factory to name formats, four subtypes of different depth all pass.
    for (const GUID& subtype : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_ARGB4444, MEDIASUBTYPE_ARGB32}) {
        const CMediaType type = VideoRendererType(subtype, 4, 4, 32);
        EXPECT_EQ(renderer->CheckMediaType(&type), S_OK);
    }
    const CMediaType type = VideoRendererType(MEDIASUBTYPE_ARGB32, 8, 8, 32);
    ASSERT_EQ(renderer->SetMediaType(&type), S_OK);
    EXPECT_EQ(renderer->GetPixelFormat(), 9u);
    CTexture* texture = m_factory->CreateTextureWithFormat(16, 16, D3DFMT_A8R8G8B8, 1, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(renderer->SetTarget(texture), E_INVALIDARG);
    CMemoryImage image;
    image.CreateWithFormat(8, 8, 9);
    // Size and format fit here, but this renderer draws to textures, and a plain image is refused
    // by its kind and not by its size.
    EXPECT_EQ(renderer->SetTarget(&image), E_NOINTERFACE);
    renderer->Release();
    texture->Release();
}

TEST(VideoRendererDeviceTest, ADeviceThatIsNoDirect3DDeviceFailsTheConstructor) {
    HRESULT created = S_OK;
    // A media sample is an IUnknown that refuses the device's id.
    std::uint8_t byte = 0;
    // Stands in for a device: the constructor's query for the Direct3D interface fails, and that
    // error code is what the caller gets.
    CMediaSample sample(nullptr, &byte, 1);
    auto* renderer = new CSurfaceRenderer(nullptr, &created, &sample);
    EXPECT_EQ(created, E_NOINTERFACE);
    // No reference was ever taken on this renderer, so it is deleted directly instead of being
    // released.
    delete renderer;
}

} // namespace
