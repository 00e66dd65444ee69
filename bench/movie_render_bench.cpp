// The video renderers' frame copy: a 1280 x 720 RGB32 frame through
// DoRenderSample into an offscreen image and into a texture (lend, convert,
// upload), against a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/factory_device.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/surface/image.h"
#include "movie/filters/video_renderers.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"

namespace {

using platform::com::ComPtr;

// Times how long a renderer takes to bring one RGB32 frame to its target, next to a memcpy of the
// same 3686400 bytes. A rig supplies the headless device, the resource factory and a media sample
// that wraps the frame. Each renderer is given the media type first, then its target, and after
// that the same sample over and over, with every frame acknowledged before the next is sent. The
// rig is declared first in each benchmark, so it outlives the renderer and the target made from
// it.
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

class BenchFactoryDevice final : public IFactoryDevice {
public:
    IDirect3D9* GetDirect3D9() const override { return d3d; }
    IDirect3DDevice9* GetD3DDevice() const override { return device; }
    std::uint32_t GetAdapterIndex() const override { return 0; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const override { return params; }
    IDeviceResource* GetDrawContextResource() const override { return nullptr; }
    IImageFile* GetImageDecoder() const override { return nullptr; }

    // Plain pointers that hold no reference: the rig's ComPtrs own both objects and are declared
    // before this one, so they go after it.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    D3DPRESENT_PARAMETERS params{};
};

// A headless device, its factory and a frame sample.
struct RenderBenchRig {
    RenderBenchRig() {
        InitImageLibrary();
        // The headless state is cleared before the device is made, so each benchmark starts
        // without leftovers of the one before.
        platform::gfx::headless::Reset();
        d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
        D3DPRESENT_PARAMETERS p{};
        // The back buffer can be far smaller than the frame, as the renderers draw into an image
        // or a texture and nothing here is presented.
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 64;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                          device.ReleaseAndGetAddressOf());
        owner.d3d = d3d.Get();
        owner.device = device.Get();
        // Copied after CreateDevice, which in Direct3D 9 may fill in fields of the structure it is
        // given.
        owner.params = p;
        factory = std::make_unique<CResourceFactory>(owner);
        frame.resize(kFrameBytes);
        // Byte i is i x 31 modulo 256, so neighbouring bytes differ: the first pixel is 0, 31, 62,
        // 93 and the second 124, 155, 186, 217.
        for (std::size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<std::uint8_t>(i * 31);
        // The sample is built on the frame's own storage, so the vector must not be resized from
        // here on.
        sample = std::make_unique<platform::media::CMediaSample>(nullptr, frame.data(),
                                                                 static_cast<std::int32_t>(frame.size()));
        sample->SetActualDataLength(static_cast<std::int32_t>(frame.size()));
    }

    static platform::media::CMediaType Rgb32Type() {
        platform::media::CMediaType type(MEDIATYPE_Video);
        type.SetSubtype(MEDIASUBTYPE_RGB32);
        type.SetFormatType(FORMAT_VideoInfo);
        VIDEOINFOHEADER info{};
        // 40 is the size of a BITMAPINFOHEADER. The positive height below marks the rows as
        // bottom-up, and the zeroed compression field means plain RGB.
        info.bmiHeader.biSize = 40;
        info.bmiHeader.biWidth = static_cast<std::int32_t>(kWidth);
        info.bmiHeader.biHeight = static_cast<std::int32_t>(kHeight);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        platform::media::WriteVideoInfoHeader(info, type.AllocFormatBuffer(platform::media::kVideoInfoHeaderSize));
        return type;
    }

    ComPtr<IDirect3D9> d3d;
    ComPtr<IDirect3DDevice9> device;
    BenchFactoryDevice owner;
    std::unique_ptr<CResourceFactory> factory;
    // Declared before the sample that points into it, so the sample is destroyed first.
    std::vector<std::uint8_t> frame;
    std::unique_ptr<platform::media::CMediaSample> sample;
};

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<std::uint8_t> source(kFrameBytes, 7);
    std::vector<std::uint8_t> target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void BM_SurfaceRendererFrame(benchmark::State& state) {
    RenderBenchRig rig;
    HRESULT created = S_OK;
    auto* renderer = new CSurfaceRenderer(nullptr, &created, rig.device.Get());
    renderer->AddRef();
    const platform::media::CMediaType type = RenderBenchRig::Rgb32Type();
    renderer->SetMediaType(&type);
    COffscreenImage* image = rig.factory->CreateImageWithFormat(kWidth, kHeight, D3DFMT_X8R8G8B8, true);
    // A missing image ends the test before SetTarget is called, so the renderer is not handed a
    // null target; either failure skips the timing.
    if (image == nullptr || renderer->SetTarget(image) != S_OK) {
        state.SkipWithError("no offscreen image");
    } else {
        for (auto _ : state) {
            // Called directly, without a graph or a clock, so the time holds the copy and the
            // acknowledgement but no waiting for a presentation time.
            renderer->DoRenderSample(rig.sample.get());
            renderer->AcknowledgeFrame();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
        // The image's top row is the frame's last (bottom-up source).
        std::uint32_t argb = 0;
        image->GetPixel(1, 0, &argb, nullptr);
        std::uint32_t expected = 0;
        // The last row starts at byte 3686400 - 5120 = 3681280, and 4 more skip to its second
        // pixel, the one read at x = 1. Its bytes 124, 155, 186, 217 load as 0xD9BA9B7C on a
        // little-endian machine.
        std::memcpy(&expected, rig.frame.data() + (kFrameBytes - std::size_t{kWidth} * 4) + 4, 4);
        // The top byte is masked off because an X8R8G8B8 target has no alpha to keep; for this
        // pixel 0xBA9B7C is compared.
        if ((argb & 0xFFFFFFu) != (expected & 0xFFFFFFu))
            state.SkipWithError("the frame was not copied");
    }
    // The renderer was given the image as its target, so it is released before the image.
    renderer->Release();
    if (image != nullptr)
        image->Release();
}

void BM_TextureRendererFrame(benchmark::State& state) {
    RenderBenchRig rig;
    HRESULT created = S_OK;
    auto* renderer = new CTextureRenderer(nullptr, &created, rig.device.Get());
    renderer->AddRef();
    const platform::media::CMediaType type = RenderBenchRig::Rgb32Type();
    renderer->SetMediaType(&type);
    CTexture* texture = rig.factory->CreateTextureWithFormat(kWidth, kHeight, D3DFMT_X8R8G8B8, 1, false);
    if (texture == nullptr || renderer->SetTarget(texture) != S_OK) {
        state.SkipWithError("no texture");
    } else {
        // The loop matches the surface benchmark's, so the difference between the two times comes
        // from the kind of target. No pixel is read back here.
        for (auto _ : state) {
            renderer->DoRenderSample(rig.sample.get());
            renderer->AcknowledgeFrame();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
    }
    renderer->Release();
    if (texture != nullptr)
        texture->Release();
}

BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SurfaceRendererFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextureRendererFrame)->Unit(benchmark::kMicrosecond);

} // namespace
