#pragma once
// Objects shared by the device, its resources and the rasteriser.

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"
#include "platform/gfx/pipeline.h"
#include "platform/os/pixel_memory.h"

namespace platform::gfx::detail {

enum class DeviceState { Operational, Lost, NotReset };
struct Batch;

// The guard band the caps report: screen positions the rasteriser's fixed
// point holds. Primitives reaching beyond it are not drawn.
inline constexpr float kGuardBand = 1048576.0f;

// What a device and every object it made share: the lock all calls take,
// the memory budget and the count of default-pool objects alive.
struct Core {
    std::recursive_mutex lock;
    std::uint64_t budget = 0;
    std::uint64_t used = 0;
    std::uint32_t liveDefault = 0;
    DeviceState state = DeviceState::Operational;
    IDirect3DDevice9* device = nullptr;          // cleared when the device ends
    std::vector<std::shared_ptr<Batch>> pending; // draws not yet rasterised
    // The last resampling draw filtered one axis at a time: a frame's screen
    // copy is the same draw as the one before.
    std::shared_ptr<const class ResamplePass> resample;
};

// Rasterises the queued draws; every other access to a surface comes after
// one. Called with the core's lock held.
void Flush(Core& core);

// Process-wide settings and injections of the headless adapter.
struct Global {
    std::mutex lock;
    headless::AdapterConfig adapter;
    bool available = true;
    std::deque<HRESULT> createResults;
    std::vector<DWORD> flagsTried;
    std::deque<HRESULT> resetResults;
    HRESULT cooperativeOverride = S_OK;
    std::uint32_t stillDrawing = 0;
    headless::PresentRecord present;
    std::vector<std::weak_ptr<Core>> cores;
};
Global& G();

// Bytes per pixel of the formats surfaces may have; 0 for others.
std::uint32_t BytesPerPixel(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
bool IsTextureFormat(D3DFORMAT format);
bool IsTargetFormat(D3DFORMAT format);
using os::PixelBuffer;

// n copies of a 32-bit word from to on, sixteen bytes a store: a frame's
// clear is millions of them.
void FillWords(void* to, std::size_t n, std::uint32_t word);

// The pixel at p in 0xAARRGGBB; X8 formats read alpha 255.
std::uint32_t ReadPixel(D3DFORMAT format, const std::uint8_t* p);
void WritePixel(D3DFORMAT format, std::uint8_t* p, std::uint32_t argb);

class Texture;

class Surface final : public IDirect3DSurface9 {
public:
    Surface(std::shared_ptr<Core> core, const D3DSURFACE_DESC& desc, bool lockable, Texture* container);
    ~Surface();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    bool IsDepth() const { return IsDepthFormat(m_desc.Format); }
    std::uint32_t* Row32(std::uint32_t y) { return reinterpret_cast<std::uint32_t*>(m_bits.data() + y * m_pitch); }
    std::uint32_t Get(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = m_bits.data() + static_cast<std::size_t>(y) * m_pitch + x * m_bpp;
        if (m_desc.Format == D3DFMT_A8R8G8B8 || m_desc.Format == D3DFMT_X8R8G8B8) {
            std::uint32_t v;
            std::memcpy(&v, p, 4); // 0xAARRGGBB in host (little-endian) order
            return m_desc.Format == D3DFMT_X8R8G8B8 ? v | 0xFF000000u : v;
        }
        return ReadPixel(m_desc.Format, p);
    }
    void Set(std::uint32_t x, std::uint32_t y, std::uint32_t argb) {
        WritePixel(m_desc.Format, m_bits.data() + static_cast<std::size_t>(y) * m_pitch + x * m_bpp, argb);
    }
    std::uint32_t RefCount() const { return m_refs.Count(); }

    std::shared_ptr<Core> m_core;
    D3DSURFACE_DESC m_desc;
    std::uint32_t m_bpp = 0;
    std::uint32_t m_pitch = 0;
    PixelBuffer<std::uint8_t> m_bits;
    PixelBuffer<float> m_depth;
    PixelBuffer<std::uint8_t> m_stencil;
    bool m_lockable = true;
    bool m_locked = false;
    bool m_counted = false;
    std::uint64_t m_bytes = 0;
    Texture* m_container = nullptr;

private:
    platform::com::CRefCount m_refs;
};

class Texture final : public IDirect3DTexture9 {
public:
    Texture(std::shared_ptr<Core> core, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
            D3DPOOL pool);
    ~Texture();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override;
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    std::shared_ptr<Core> m_core;
    DWORD m_usage = 0;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    std::vector<std::unique_ptr<Surface>> m_levels; // hidden levels of AUTOGENMIPMAP included
    UINT m_visibleLevels = 0;
    bool m_counted = false;

private:
    platform::com::CRefCount m_refs;
};

class Buffer final : public IDirect3DVertexBuffer9, public IDirect3DIndexBuffer9 {
public:
    Buffer(std::shared_ptr<Core> core, bool vertex, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format,
           D3DPOOL pool);
    ~Buffer();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE GetType() override { return m_vertex ? D3DRTYPE_VERTEXBUFFER : D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

    std::shared_ptr<Core> m_core;
    bool m_vertex = true;
    DWORD m_usage = 0;
    DWORD m_fvf = 0;
    D3DFORMAT m_format = D3DFMT_VERTEXDATA;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    std::vector<std::uint8_t> m_data;
    std::uint32_t m_locks = 0;
    bool m_counted = false;

private:
    platform::com::CRefCount m_refs;
};

class Declaration final : public IDirect3DVertexDeclaration9 {
public:
    explicit Declaration(std::vector<D3DVERTEXELEMENT9> elements) : m_elements(std::move(elements)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

    std::vector<D3DVERTEXELEMENT9> m_elements; // without the terminator

private:
    platform::com::CRefCount m_refs;
};

struct Stream {
    platform::com::ComPtr<Buffer> buffer;
    UINT offset = 0;
    UINT stride = 0;
};

struct Light {
    D3DLIGHT9 light{};
    bool defined = false;
    bool enabled = false;
};

// Everything a draw reads, as set on the device.
struct DrawState {
    DWORD rs[kRenderStateCount] = {};
    DWORD tss[kMaxTextureStages][kTextureStageStateCount] = {};
    DWORD samp[kMaxSamplers][kSamplerStateCount] = {};
    D3DMATRIX world{}, view{}, projection{};
    D3DMATRIX textureMatrix[kMaxTextureStages] = {};
    D3DVIEWPORT9 viewport{};
    D3DMATERIAL9 material{};
    std::vector<Light> lights;
    platform::com::ComPtr<Texture> textures[kMaxSamplers];
    Stream streams[16];
    platform::com::ComPtr<Buffer> indices;
    platform::com::ComPtr<Declaration> declaration;
    DWORD fvf = 0;
    platform::com::ComPtr<Surface> renderTarget;
    platform::com::ComPtr<Surface> depthStencil;
    std::shared_ptr<IVertexStage> vertexStage;
    std::shared_ptr<IPixelStage> pixelStage;
};

// The vertex layout of a draw: declaration elements, or those of the FVF.
struct Layout {
    std::vector<D3DVERTEXELEMENT9> elements;
    bool pretransformed = false; // XYZRHW / POSITIONT
};
bool LayoutFromFvf(DWORD fvf, Layout* layout);

// Runs one draw. vertices holds, for each vertex of the primitive list or
// strip, the vertex number in the streams; a primitive that uses a negative
// number or one past the end of a stream is dropped.
void RunDraw(Core& core, const DrawState& state, const Layout& layout, D3DPRIMITIVETYPE type, UINT primitiveCount,
             const std::vector<std::int64_t>& vertices);

// Whether fixed-function triangles may be shaded row by row (the default)
// where no sampler needs a quad's differences; off, they all take the quad
// path, which draws the same pixels (tests compare the two).
void SetRowPaths(bool enabled);

// Whether resampling draws may be filtered one axis at a time (the
// default); off, their quads take the stage, whose pixels the tests compare
// them with.
void SetSeparableDraws(bool enabled);

// Whether kernels may use AVX2 where the processor has it (the default);
// off, they take their SSE2 forms, which give the same bits (tests compare).
void SetWideVectors(bool enabled);
bool WideVectors();

// Runs work(0) to work(bands - 1), band 0 on the caller and the others on
// the raster workers, and returns when all are done.
void RunBands(std::uint32_t bands, const std::function<void(std::uint32_t)>& work);

// work(first, last) over rows 0 to rows - 1 in bands, taken in turn by
// whichever raster worker is free (one that starts late finds less left).
// A pass over a whole surface is bound by one core's memory stream, which
// two halve; passes over fewer than 128 KB stay on the caller, where
// handing them on would cost more than it saves.
void ForRowBands(std::int64_t rows, std::uint64_t bytes, const std::function<void(std::int64_t, std::int64_t)>& work);

// A resampling draw filtered one axis at a time: a screen-aligned rectangle
// of pixels shaded by a stage with a separable form over a point-sampled,
// clamped 32-bit level, written plainly or through a depth test of a z of 0
// (LESSEQUAL). The coordinate sets come per column of pixels (their x) and
// per row (their y), kMaxTexCoords each, as the rasteriser interpolates them.
struct ResampleRequest {
    std::shared_ptr<IPixelStage> owner; // holds the stage
    const ISeparableStage* stage = nullptr;
    const Surface* level = nullptr;
    bool opaqueLevel = false; // X8R8G8B8: alpha reads as 255
    Surface* target = nullptr;
    RECT pixels{};
    Surface* depth = nullptr; // no depth test when null
    bool depthWrite = false;
    std::vector<float> columnSets;
    std::vector<float> rowSets;
};
class ResamplePass;
// Null when the stage's weights do not fit the filter's fixed point; the
// previous pass again when it was made from the same request.
std::shared_ptr<const ResamplePass> MakeResamplePass(ResampleRequest request,
                                                     const std::shared_ptr<const ResamplePass>& previous);
// The pixels of target rows bandTop to bandBottom - 1.
void RunResamplePass(const ResamplePass& pass, std::int32_t bandTop, std::int32_t bandBottom);

// Copies rectangles between colour surfaces, point or linear filtered.
void Stretch(Surface& source, const RECT& sourceRect, Surface& dest, const RECT& destRect, bool linear);

} // namespace platform::gfx::detail
