// The device: its rules, states, copies between surfaces, loss and reset,
// and Present to the window layer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/backend.h"
#include "platform/gfx/internal.h"
#include "platform/gfx/shader/shader_objects.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace platform::gfx {
namespace detail {

// Implements the Direct3D 9 device in software. Setup checks the presentation parameters, makes
// the back buffer and depth surface and puts default states in m_state; the setters change that
// record, and a draw checks it, binds the shader stages and passes it with a list of vertex
// numbers to RunDraw. Draws may be queued, so calls that read or write pixels, such as Clear, the
// copies and Present, call Flush first. Default-pool resources are charged to a budget in the
// shared Core, and Reset is refused while they live. State and drawing calls hold the Core's lock.
HRESULT CreateDeviceObject(const headless::AdapterConfig& config, platform::window::HWND window, DWORD behaviorFlags,
                           D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);
std::vector<D3DDISPLAYMODE> AdapterModes(const headless::AdapterConfig& config);
D3DCAPS9 BuildCaps(const headless::AdapterConfig& config, UINT adapter);
HRESULT FormatAnswer(const headless::AdapterConfig& config, D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type,
                     D3DFORMAT format);

// n counts 32-bit words, not bytes. With SSE2 four words go out at a time and the second loop
// writes the rest: for n = 10 that is two vector stores, then words 8 and 9. Unaligned stores and
// memcpy let the target start at whatever address a clipped row has.
void FillWords(void* to, std::size_t n, std::uint32_t word) {
    auto* p = static_cast<std::uint8_t*>(to);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(word));
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), v);
#endif
    for (; i < n; ++i)
        std::memcpy(p + i * 4, &word, 4);
}

namespace {

using platform::com::ComPtr;

// The largest surface the software device hands out (1 GiB of pixels).
constexpr std::uint64_t kMaxSurfaceBytes = std::uint64_t{1} << 30;

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// Rectangles are half-open, and empty or inverted ones are refused. The sign tests come first:
// once left >= 0 and left < right hold, right is positive and its cast to UINT cannot turn a
// negative number into a huge one.
bool RectInside(const RECT& r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
           static_cast<UINT>(r.bottom) <= height;
}

// Whether a surface of this size stays within the largest block handed out,
// with a row pitch that fits 32 bits (depth surfaces keep 4 bytes a pixel).
bool SurfaceFits(UINT width, UINT height, D3DFORMAT format) {
    // The row is tested first: with width * bpp within 32 bits, the product with height cannot
    // wrap 64 bits. A surface of 16384 by 16384 at 4 bytes is exactly 1 GiB and passes; one more
    // row does not. The lower bound of 1 keeps a byte size of 0 from making the whole product 0.
    const std::uint64_t bpp = IsDepthFormat(format) ? 4 : std::max<std::uint32_t>(BytesPerPixel(format), 1);
    return static_cast<std::uint64_t>(width) * bpp <= 0xFFFFFFF0u &&
           static_cast<std::uint64_t>(width) * height * bpp <= kMaxSurfaceBytes;
}

RECT Whole(const Surface& s) {
    return RECT{0, 0, static_cast<LONG>(s.m_desc.Width), static_cast<LONG>(s.m_desc.Height)};
}

// A plain downcast, which holds for surfaces made by this layer. Null stays null, and
// SetDepthStencilSurface relies on that to unbind.
Surface* Ours(IDirect3DSurface9* s) {
    return static_cast<Surface*>(s);
}

// A surface with a container is a level of a texture. StretchRect and ColorFill put stricter
// demands on these than on surfaces that stand alone.
bool IsTextureLevel(const Surface& s) {
    return s.m_container != nullptr;
}

// Clear's colour fill of a rectangle clipped to the surface: 32-bit rows as
// word fills of the one encoded pixel, other formats pixel by pixel.
void FillTarget(Surface& target, const RECT& a, D3DCOLOR color) {
    // Clipping may leave nothing, as when a Clear rectangle lies outside the viewport and arrives
    // with left past right. The test below turns that into no work instead of a negative width.
    const LONG left = std::max(0L, static_cast<long>(a.left));
    const LONG right = std::min<LONG>(a.right, static_cast<LONG>(target.m_desc.Width));
    const LONG top = std::max(0L, static_cast<long>(a.top));
    const LONG bottom = std::min<LONG>(a.bottom, static_cast<LONG>(target.m_desc.Height));
    if (left >= right || top >= bottom)
        return;
    const D3DFORMAT f = target.m_desc.Format;
    if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A2R10G10B10) {
        std::uint8_t bytes[4];
        // The colour is encoded once and then taken as a word, so the row fill writes the bytes
        // that WritePixel gives without calling it for each pixel.
        WritePixel(f, bytes, color);
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        const auto width = static_cast<std::size_t>(right - left);
        // The second argument is the size of the job in bytes. The lambda gets row numbers counted
        // from 0, hence top + first. Rows are filled independently of one another, so it does not
        // matter how they are split into bands.
        ForRowBands(bottom - top, std::uint64_t{width} * 4 * static_cast<std::uint64_t>(bottom - top),
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t y = top + first; y < top + last; ++y)
                            FillWords(target.Row32(static_cast<std::uint32_t>(y)) + left, width, word);
                    });
        return;
    }
    for (LONG y = top; y < bottom; ++y)
        for (LONG x = left; x < right; ++x)
            target.Set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), color);
}

// Resources are given m_core, not the device, so the lock, the budget and the state are still
// there for a texture released after the device is gone. m_state holds what is bound; shaders and
// constants are kept beside it and reach it as stages at draw time.
class Device final : public IDirect3DDevice9 {
public:
    Device(const headless::AdapterConfig& config, platform::window::HWND window)
        : m_core(std::make_shared<Core>()), m_config(config), m_window(window) {
        // The core points back at the device without owning it, and the destructor clears that
        // pointer. The list in G() is shared between devices, so adding to it takes the global
        // lock.
        m_core->budget = config.textureMemory;
        m_core->device = this;
        std::lock_guard<std::mutex> guard(G().lock);
        G().cores.push_back(m_core);
    }

    ~Device() {
        // Flush comes first, while the bindings and the back buffer that queued draws may use
        // still exist. The guard holds a lock inside m_core, which is sound because members are
        // destroyed after the destructor's body, and so after the guard.
        std::lock_guard<std::recursive_mutex> guard(m_core->lock);
        Flush(*m_core);
        m_state = DrawState{};
        m_backBuffer.Reset();
        m_autoDepth.Reset();
        m_core->device = nullptr;
    }

    // Checks and completes the parameters, then makes the implicit surfaces.
    HRESULT Setup(D3DPRESENT_PARAMETERS* p) {
        // Fills in what the caller left open in the structure itself, so both callers pass a copy
        // and write it back on success. The refusals stand before the first change to a member: a
        // failed Setup leaves the old back buffer and m_params in place.
        if (p->MultiSampleType != D3DMULTISAMPLE_NONE || p->BackBufferCount > 3 || p->SwapEffect < 1 ||
            p->SwapEffect > 3)
            return D3DERR_INVALIDCALL;
        // The window named in the parameters goes before the one given at creation. It is used
        // here to find a missing size.
        platform::window::HWND window = p->hDeviceWindow != nullptr ? p->hDeviceWindow : m_window;
        if (p->Windowed) {
            RECT client{};
            // Width and height are completed separately, so a caller may fix one and leave the
            // other to the window. An empty client area, or no window at all, leaves a 0 that the
            // size test further down refuses.
            if ((p->BackBufferWidth == 0 || p->BackBufferHeight == 0) && window != nullptr &&
                platform::window::GetClientRect(window, &client)) {
                if (p->BackBufferWidth == 0)
                    p->BackBufferWidth = static_cast<UINT>(std::max(0, client.right - client.left));
                if (p->BackBufferHeight == 0)
                    p->BackBufferHeight = static_cast<UINT>(std::max(0, client.bottom - client.top));
            }
            if (p->BackBufferFormat == D3DFMT_UNKNOWN)
                p->BackBufferFormat = D3DFMT_X8R8G8B8;
        } else {
            // A full-screen size gets no default: it must equal that of a listed mode. A refresh
            // rate of 0 accepts that size at whatever rate the list has.
            const auto modes = AdapterModes(m_config);
            const bool found = std::any_of(modes.begin(), modes.end(), [p](const D3DDISPLAYMODE& m) {
                return m.Width == p->BackBufferWidth && m.Height == p->BackBufferHeight &&
                       (p->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == p->FullScreen_RefreshRateInHz);
            });
            if (!found)
                return D3DERR_INVALIDCALL;
        }
        if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0 || !IsTargetFormat(p->BackBufferFormat))
            return D3DERR_INVALIDCALL;
        if (p->EnableAutoDepthStencil && !IsDepthFormat(p->AutoDepthStencilFormat))
            return D3DERR_INVALIDCALL;
        // The size comes from settings: a buffer no machine could give is an
        // allocation failure, decided before anything is allocated.
        if (!SurfaceFits(p->BackBufferWidth, p->BackBufferHeight, p->BackBufferFormat))
            return D3DERR_OUTOFVIDEOMEMORY;
        if (p->BackBufferCount == 0)
            p->BackBufferCount = 1;
        m_params = *p;
        const D3DSURFACE_DESC bb{p->BackBufferFormat, D3DRTYPE_SURFACE,    D3DUSAGE_RENDERTARGET,
                                 D3DPOOL_DEFAULT,     D3DMULTISAMPLE_NONE, 0,
                                 p->BackBufferWidth,  p->BackBufferHeight};
        // Made directly and not through MakeSurface, so the implicit surfaces are not charged to
        // the budget here and do not add to liveDefault. Reset therefore looks at their reference
        // counts separately.
        m_backBuffer = ComPtr<Surface>::Attach(
            new Surface(m_core, bb, (p->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, nullptr));
        platform::window::ReserveFrames(p->BackBufferWidth, p->BackBufferHeight);
        // Dropped even when no new one follows, so a Reset that turns automatic depth off does not
        // keep the old surface.
        m_autoDepth.Reset();
        if (p->EnableAutoDepthStencil) {
            const D3DSURFACE_DESC dd{p->AutoDepthStencilFormat, D3DRTYPE_SURFACE,    D3DUSAGE_DEPTHSTENCIL,
                                     D3DPOOL_DEFAULT,           D3DMULTISAMPLE_NONE, 0,
                                     p->BackBufferWidth,        p->BackBufferHeight};
            m_autoDepth = ComPtr<Surface>::Attach(new Surface(m_core, dd, false, nullptr));
        }
        // Comes last, because the defaults bind the two surfaces just made and read the size and
        // the depth setting from m_params.
        DefaultStates();
        return D3D_OK;
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return platform::com::AnswerInterface(object, iid == IID_IUnknown || iid == IID_IDirect3DDevice9,
                                              static_cast<IDirect3DDevice9*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    // An override set in G() goes before the device's own state. It is read in an inner scope, so
    // the global lock is released before the state is looked at. Lost means the caller has to
    // wait; NotReset means a Reset is due.
    HRESULT TestCooperativeLevel() override {
        Guard guard(m_core->lock);
        {
            std::lock_guard<std::mutex> g(G().lock);
            if (G().cooperativeOverride != S_OK)
                return G().cooperativeOverride;
        }
        switch (m_core->state) {
        case DeviceState::Lost:
            return D3DERR_DEVICELOST;
        case DeviceState::NotReset:
            return D3DERR_DEVICENOTRESET;
        default:
            return D3D_OK;
        }
    }

    UINT GetAvailableTextureMem() override {
        Guard guard(m_core->lock);
        // When more is used than budgeted the answer is 0 instead of a wrapped difference. The cap
        // keeps it within a UINT: with 8 GiB left the caller gets 0xFFF00000.
        const std::uint64_t left = m_core->budget > m_core->used ? m_core->budget - m_core->used : 0;
        return static_cast<UINT>(std::min<std::uint64_t>(left, 0xFFF00000u));
    }

    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        if (caps == nullptr)
            return D3DERR_INVALIDCALL;
        *caps = BuildCaps(m_config, 0);
        return D3D_OK;
    }

    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override {
        Guard guard(m_core->lock);
        if (swapChain != 0 || mode == nullptr)
            return D3DERR_INVALIDCALL;
        // In full screen the answer is what Setup accepted, with the refresh rate as the caller
        // gave it, so it may be 0. In a window it is the current desktop mode, or 1920 by 1080 at
        // 60 Hz when the system gives none.
        if (!m_params.Windowed) {
            *mode = {m_params.BackBufferWidth, m_params.BackBufferHeight, m_params.FullScreen_RefreshRateInHz,
                     D3DFMT_X8R8G8B8};
            return D3D_OK;
        }
        platform::window::DEVMODEW m{};
        if (platform::window::EnumDisplaySettingsW(platform::window::ENUM_CURRENT_SETTINGS, &m))
            *mode = {m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, D3DFMT_X8R8G8B8};
        else
            *mode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }

    HRESULT SetDialogBoxMode(BOOL enable) override {
        Guard guard(m_core->lock);
        // Switching dialogs on needs a lockable back buffer; switching them off is accepted either
        // way.
        if (enable && (m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) == 0)
            return D3DERR_INVALIDCALL;
        m_dialogBoxMode = enable != 0;
        return D3D_OK;
    }

    // The order is flush, drop the device's own bindings, look for survivors, then Setup. A null
    // argument or a device still Lost is turned away before anything is dropped. After that point
    // the bindings are gone even if a later step fails, and the failure leaves the state at
    // NotReset, so the caller has to release what it holds and call again.
    HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (parameters == nullptr)
            return D3DERR_INVALIDCALL;
        if (m_core->state == DeviceState::Lost)
            return D3DERR_DEVICELOST;
        // The device's own bindings go first; what is left is the caller's.
        m_state = DrawState{};
        m_vertexShader.Reset();
        m_pixelShader.Reset();
        m_vertexStage.reset();
        m_pixelStage.reset();
        m_seamVertex.reset();
        m_seamPixel.reset();
        m_inScene = false;
        // m_state is empty by now, so the device's own hold on an implicit surface is one
        // reference, and a count above 1 means someone else still has one. With the back buffer
        // still bound in m_state, its count would be 2 and Reset could not pass. liveDefault
        // covers what the Create calls charged.
        if (m_core->liveDefault > 0 || (m_backBuffer && m_backBuffer->RefCount() > 1) ||
            (m_autoDepth && m_autoDepth->RefCount() > 1)) {
            m_core->state = DeviceState::NotReset;
            return D3DERR_INVALIDCALL;
        }
        HRESULT injected = S_OK;
        {
            // Results can be queued in G() to make Reset fail on demand. A call that gets this far
            // takes one from the front; a queued success falls through to the real work.
            std::lock_guard<std::mutex> g(G().lock);
            if (!G().resetResults.empty()) {
                injected = G().resetResults.front();
                G().resetResults.pop_front();
            }
        }
        if (FAILED(injected)) {
            m_core->state = DeviceState::NotReset;
            return injected;
        }
        // Setup edits the copy, so a failed Reset leaves the caller's structure unchanged.
        D3DPRESENT_PARAMETERS copy = *parameters;
        const HRESULT hr = Setup(&copy);
        if (FAILED(hr)) {
            m_core->state = DeviceState::NotReset;
            return hr;
        }
        *parameters = copy;
        m_core->state = DeviceState::Operational;
        return D3D_OK;
    }

    // The arguments are not used: the whole back buffer goes to the window layer. Both Lost and
    // NotReset answer D3DERR_DEVICELOST, and a call between BeginScene and EndScene is refused.
    HRESULT Present(const RECT*, const RECT*, platform::window::HWND, const void*) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (m_core->state != DeviceState::Operational)
            return D3DERR_DEVICELOST;
        if (m_inScene)
            return D3DERR_INVALIDCALL;
        Surface& bb = *m_backBuffer;
        // Surfaces keep 0xAARRGGBB in host order, which is what the window takes.
        const platform::window::RowBands bands = [&bb](std::uint32_t rows, const auto& work) {
            ForRowBands(rows, std::uint64_t{rows} * bb.m_desc.Width * 4, [&work](std::int64_t first, std::int64_t last) {
                work(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
            });
        };
        // m_pitch is in bytes and the pixels go out as 32-bit words, hence the division by 4. The
        // pixels are read straight from m_bits, which is why Flush has to come earlier.
        platform::window::PresentFrame(reinterpret_cast<const std::uint32_t*>(bb.m_bits.data()), bb.m_desc.Width,
                                       bb.m_desc.Height, bb.m_pitch / 4, !m_params.Windowed, &bands);
        // The record is written after the frame has gone out, so refused calls are not counted.
        // The global lock is taken while the device's lock is held, the same order as in Reset and
        // TestCooperativeLevel; taking them the other way round could deadlock.
        std::lock_guard<std::mutex> g(G().lock);
        auto& rec = G().present;
        ++rec.count;
        rec.width = bb.m_desc.Width;
        rec.height = bb.m_desc.Height;
        rec.fullScreen = !m_params.Windowed;
        rec.interval = m_params.PresentationInterval;
        return D3D_OK;
    }

    // Setup takes a BackBufferCount of up to 3, but a single surface is made, so index 0 is the
    // one that can be fetched. The caller gets a reference of its own, and Reset fails while it is
    // held.
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** backBuffer) override {
        Guard guard(m_core->lock);
        if (backBuffer == nullptr || swapChain != 0 || index != 0 || !m_backBuffer)
            return D3DERR_INVALIDCALL;
        m_backBuffer->AddRef();
        *backBuffer = m_backBuffer.Get();
        return D3D_OK;
    }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (texture == nullptr)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        if (sharedHandle != nullptr || width == 0 || height == 0 || width > m_config.maxTextureWidth ||
            height > m_config.maxTextureHeight)
            return D3DERR_INVALIDCALL;
        // A power of two has a single bit set, so masking it with itself minus one gives 0: 64 &
        // 63 is 0, while 96 & 95 is 64 and is refused.
        if (m_config.pow2 && ((width & (width - 1)) != 0 || (height & (height - 1)) != 0))
            return D3DERR_INVALIDCALL;
        if (m_config.squareOnly && width != height)
            return D3DERR_INVALIDCALL;
        if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM)
            return D3DERR_INVALIDCALL;
        // Depth-stencil use is refused for textures outright. A render target has to be in the
        // default pool and may not be dynamic.
        if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0 ||
            ((usage & D3DUSAGE_RENDERTARGET) != 0 && (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0)))
            return D3DERR_INVALIDCALL;
        if ((usage & D3DUSAGE_AUTOGENMIPMAP) != 0 && (levels > 1 || pool != D3DPOOL_DEFAULT))
            return D3DERR_INVALIDCALL;
        // Of the usage flags, the render-target bit is the one passed on, so the others do not
        // affect the answer about the format.
        if (FAILED(FormatAnswer(m_config, D3DFMT_X8R8G8B8, usage & D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format)))
            return D3DERR_INVALIDCALL;
        // Length of the full mip chain: both sides are halved, not below 1, until both are 1. A
        // texture of 256 by 64 takes eight halvings, so full is 9. A request for 0 levels passes
        // the test and goes on to Texture as 0.
        UINT full = 1;
        for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
            ++full;
        if (levels > full)
            return D3DERR_INVALIDCALL;
        // The texture is built before it is charged, because the byte total comes from its
        // finished levels. If the budget refuses, the pointer has not been handed out yet, so it
        // can be deleted directly. m_counted records that Charge has counted it; system-memory
        // textures are not charged.
        auto* t = new Texture(m_core, width, height, levels, usage, format, pool);
        if (pool == D3DPOOL_DEFAULT) {
            std::uint64_t bytes = 0;
            for (const auto& level : t->m_levels)
                bytes += level->m_bytes;
            if (!Charge(bytes)) {
                delete t;
                return D3DERR_OUTOFVIDEOMEMORY;
            }
            t->m_counted = true;
        }
        *texture = t;
        return D3D_OK;
    }

    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (buffer == nullptr)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (sharedHandle != nullptr || length == 0 || (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM))
            return D3DERR_INVALIDCALL;
        auto* b = new Buffer(m_core, true, length, usage, fvf, D3DFMT_VERTEXDATA, pool);
        if (!Count(b, pool, length))
            return D3DERR_OUTOFVIDEOMEMORY;
        *buffer = b;
        return D3D_OK;
    }

    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (buffer == nullptr)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (sharedHandle != nullptr || length == 0 || (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) ||
            (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
            return D3DERR_INVALIDCALL;
        // The second argument tells an index buffer (false) from a vertex buffer (true). The
        // format is kept because DrawIndexedPrimitive takes the size of an index from it.
        auto* b = new Buffer(m_core, false, length, usage, 0, format, pool);
        if (!Count(b, pool, length))
            return D3DERR_OUTOFVIDEOMEMORY;
        *buffer = b;
        return D3D_OK;
    }

    // The out pointer is set to null before the other arguments are judged, so a refusal leaves
    // null in it, as in the texture, buffer and other surface calls. The multisample quality is
    // not used, since multisampling itself is refused.
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD,
                               BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (surface == nullptr)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (sharedHandle != nullptr || width == 0 || height == 0 || multiSample != D3DMULTISAMPLE_NONE ||
            FAILED(FormatAnswer(m_config, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, format)))
            return D3DERR_INVALIDCALL;
        return MakeSurface(width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable != 0, surface);
    }

    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD,
                                      BOOL, IDirect3DSurface9** surface, HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (surface == nullptr)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (sharedHandle != nullptr || width == 0 || height == 0 || multiSample != D3DMULTISAMPLE_NONE ||
            FAILED(FormatAnswer(m_config, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)))
            return D3DERR_INVALIDCALL;
        // Depth surfaces are made not lockable, and the caller's discard flag is not used.
        return MakeSurface(width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false, surface);
    }

    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, HANDLE* sharedHandle) override {
        Guard guard(m_core->lock);
        if (surface == nullptr)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (sharedHandle != nullptr || width == 0 || height == 0 ||
            (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM) ||
            FAILED(FormatAnswer(m_config, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, format)))
            return D3DERR_INVALIDCALL;
        // Plain surfaces are lockable in both pools. Those in the default pool count against the
        // budget and hold up Reset just as render targets do.
        return MakeSurface(width, height, format, 0, pool, true, surface);
    }

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override {
        Guard guard(m_core->lock);
        if (elements == nullptr || declaration == nullptr)
            return D3DERR_INVALIDCALL;
        *declaration = nullptr;
        // Copies elements up to the end marker, whose Stream is 0xFF. The marker has to turn up
        // among the first MAXD3DDECLLENGTH entries, which bounds the walk over an array whose
        // length is not passed in. The caller may free its array afterwards, as the Declaration
        // gets the copy.
        std::vector<D3DVERTEXELEMENT9> list;
        for (UINT i = 0;; ++i) {
            if (i >= MAXD3DDECLLENGTH)
                return D3DERR_INVALIDCALL;
            const D3DVERTEXELEMENT9& e = elements[i];
            if (e.Stream == 0xFF)
                break;
            if (e.Stream >= m_config.maxStreams || e.Type > D3DDECLTYPE_D3DCOLOR || e.Usage > D3DDECLUSAGE_SAMPLE)
                return D3DERR_INVALIDCALL;
            list.push_back(e);
        }
        *declaration = new Declaration(std::move(list));
        return D3D_OK;
    }

    // An upload from system memory to the default pool without scaling or conversion. The formats
    // must be equal, and a point is enough to place the target because its size is that of the
    // source rectangle.
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                          const POINT* destPoint) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (source == nullptr || dest == nullptr)
            return D3DERR_INVALIDCALL;
        Surface& s = *Ours(source);
        Surface& d = *Ours(dest);
        if (s.m_desc.Pool != D3DPOOL_SYSTEMMEM || d.m_desc.Pool != D3DPOOL_DEFAULT || s.IsDepth() || d.IsDepth() ||
            s.m_desc.Format != d.m_desc.Format || s.m_locked || d.m_locked)
            return D3DERR_INVALIDCALL;
        const RECT sr = sourceRect != nullptr ? *sourceRect : Whole(s);
        if (!RectInside(sr, s.m_desc.Width, s.m_desc.Height))
            return D3DERR_INVALIDCALL;
        const POINT dp = destPoint != nullptr ? *destPoint : POINT{0, 0};
        const RECT dr{dp.x, dp.y, dp.x + (sr.right - sr.left), dp.y + (sr.bottom - sr.top)};
        if (!RectInside(dr, d.m_desc.Width, d.m_desc.Height))
            return D3DERR_INVALIDCALL;
        // Rows are copied one at a time because the two pitches may differ; a row starts at row *
        // pitch plus column * bytes per pixel. The pools differ, so source and target are
        // different surfaces and memcpy need not cope with overlap.
        const std::size_t rowBytes = static_cast<std::size_t>(sr.right - sr.left) * s.m_bpp;
        const LONG rows = sr.bottom - sr.top;
        ForRowBands(rows, std::uint64_t{rowBytes} * static_cast<std::uint64_t>(rows),
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t y = first; y < last; ++y)
                            std::memcpy(d.m_bits.data() + static_cast<std::size_t>(dr.top + y) * d.m_pitch +
                                            dr.left * d.m_bpp,
                                        s.m_bits.data() + static_cast<std::size_t>(sr.top + y) * s.m_pitch +
                                            sr.left * s.m_bpp,
                                        rowBytes);
                    });
        return D3D_OK;
    }

    // Reads a whole render target back into system memory, so size and format must match exactly.
    // Without an operational device this fails with D3DERR_DEVICELOST, where StretchRect,
    // ColorFill and Clear report success and do nothing: here the caller is waiting for data that
    // cannot be delivered.
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destSurface) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (renderTarget == nullptr || destSurface == nullptr)
            return D3DERR_INVALIDCALL;
        Surface& s = *Ours(renderTarget);
        Surface& d = *Ours(destSurface);
        if ((s.m_desc.Usage & D3DUSAGE_RENDERTARGET) == 0 || s.m_desc.Pool != D3DPOOL_DEFAULT ||
            d.m_desc.Pool != D3DPOOL_SYSTEMMEM || s.m_desc.Format != d.m_desc.Format ||
            s.m_desc.Width != d.m_desc.Width || s.m_desc.Height != d.m_desc.Height || d.m_locked)
            return D3DERR_INVALIDCALL;
        if (m_core->state != DeviceState::Operational)
            return D3DERR_DEVICELOST;
        const std::size_t rowBytes = static_cast<std::size_t>(s.m_desc.Width) * s.m_bpp;
        ForRowBands(s.m_desc.Height, std::uint64_t{rowBytes} * s.m_desc.Height,
                    [&](std::int64_t first, std::int64_t last) {
                        for (std::int64_t y = first; y < last; ++y)
                            std::memcpy(d.m_bits.data() + static_cast<std::size_t>(y) * d.m_pitch,
                                        s.m_bits.data() + static_cast<std::size_t>(y) * s.m_pitch, rowBytes);
                    });
        return D3D_OK;
    }

    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (source == nullptr || dest == nullptr || filter > D3DTEXF_LINEAR)
            return D3DERR_INVALIDCALL;
        Surface& s = *Ours(source);
        Surface& d = *Ours(dest);
        // A texture level may be a source if it was made as a render target; a surface that stands
        // alone may be one either way. The target needs render-target usage in both cases.
        const bool sourceOk = (s.m_desc.Usage & D3DUSAGE_RENDERTARGET) != 0 || !IsTextureLevel(s);
        if (s.m_desc.Pool != D3DPOOL_DEFAULT || d.m_desc.Pool != D3DPOOL_DEFAULT || s.IsDepth() || d.IsDepth() ||
            (d.m_desc.Usage & D3DUSAGE_RENDERTARGET) == 0 || !sourceOk || s.m_locked || d.m_locked)
            return D3DERR_INVALIDCALL;
        // Conversion is limited to sources in a render-target format. A source in another format
        // must have the target's format.
        if (!IsTargetFormat(s.m_desc.Format) && s.m_desc.Format != d.m_desc.Format)
            return D3DERR_INVALIDCALL;
        const RECT sr = sourceRect != nullptr ? *sourceRect : Whole(s);
        const RECT dr = destRect != nullptr ? *destRect : Whole(d);
        if (!RectInside(sr, s.m_desc.Width, s.m_desc.Height) || !RectInside(dr, d.m_desc.Width, d.m_desc.Height))
            return D3DERR_INVALIDCALL;
        // On one surface, two half-open rectangles overlap when these four comparisons hold.
        // Copying (0,0,8,8) to (8,0,16,8) passes, because the shared edge gives 8 < 8, which is
        // false.
        if (&s == &d && sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom)
            return D3DERR_INVALIDCALL;
        // The arguments are judged before the state, so a wrong call is refused even on a lost
        // device, while a correct one succeeds without touching a pixel.
        if (m_core->state != DeviceState::Operational)
            return D3D_OK;
        Stretch(s, sr, d, dr, filter == D3DTEXF_LINEAR);
        return D3D_OK;
    }

    // The rectangle must lie inside the surface, where Clear would clip it. A texture level can be
    // filled if it is a render target; a surface that stands alone needs no such usage.
    HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (surface == nullptr)
            return D3DERR_INVALIDCALL;
        Surface& s = *Ours(surface);
        if (s.m_desc.Pool != D3DPOOL_DEFAULT || s.IsDepth() ||
            (IsTextureLevel(s) && (s.m_desc.Usage & D3DUSAGE_RENDERTARGET) == 0) || s.m_locked)
            return D3DERR_INVALIDCALL;
        const RECT r = rect != nullptr ? *rect : Whole(s);
        if (!RectInside(r, s.m_desc.Width, s.m_desc.Height))
            return D3DERR_INVALIDCALL;
        if (m_core->state != DeviceState::Operational)
            return D3D_OK;
        FillTarget(s, r, color);
        return D3D_OK;
    }

    // Binding a target also sets the viewport to cover it, so a caller that wants a smaller one
    // has to set it afterwards. There is a single target at index 0, and null is refused, so this
    // call cannot unbind it.
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* renderTarget) override {
        Guard guard(m_core->lock);
        if (index != 0 || renderTarget == nullptr)
            return D3DERR_INVALIDCALL;
        Surface* s = Ours(renderTarget);
        if ((s->m_desc.Usage & D3DUSAGE_RENDERTARGET) == 0 || s->m_desc.Pool != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        m_state.renderTarget = ComPtr<Surface>(s);
        m_state.viewport = {0, 0, s->m_desc.Width, s->m_desc.Height, 0.0f, 1.0f};
        return D3D_OK;
    }

    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** renderTarget) override {
        Guard guard(m_core->lock);
        if (index != 0 || renderTarget == nullptr)
            return D3DERR_INVALIDCALL;
        *renderTarget = m_state.renderTarget.Get();
        if (*renderTarget == nullptr)
            return D3DERR_NOTFOUND;
        (*renderTarget)->AddRef();
        return D3D_OK;
    }

    // Null is accepted and takes the depth surface away. Clear then refuses requests for depth or
    // stencil.
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
        Guard guard(m_core->lock);
        Surface* s = Ours(surface);
        if (s != nullptr && (s->m_desc.Usage & D3DUSAGE_DEPTHSTENCIL) == 0)
            return D3DERR_INVALIDCALL;
        m_state.depthStencil = ComPtr<Surface>(s);
        return D3D_OK;
    }

    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override {
        Guard guard(m_core->lock);
        if (surface == nullptr)
            return D3DERR_INVALIDCALL;
        *surface = m_state.depthStencil.Get();
        if (*surface == nullptr)
            return D3DERR_NOTFOUND;
        (*surface)->AddRef();
        return D3D_OK;
    }

    // m_inScene is set between BeginScene and EndScene. PrepareDraw demands it, Present refuses
    // while it is set, and scenes do not nest.
    HRESULT BeginScene() override {
        Guard guard(m_core->lock);
        if (m_inScene)
            return D3DERR_INVALIDCALL;
        m_inScene = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        if (!m_inScene)
            return D3DERR_INVALIDCALL;
        m_inScene = false;
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
        Guard guard(m_core->lock);
        Flush(*m_core);
        // The low three bits are target, depth and stencil: at least one must be set, and no other
        // bit may be. A count without rectangles is refused.
        if ((count != 0 && rects == nullptr) || (flags & 7) == 0 || (flags & ~7u) != 0)
            return D3DERR_INVALIDCALL;
        Surface* depth = m_state.depthStencil.Get();
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0 && depth == nullptr)
            return D3DERR_INVALIDCALL;
        // depth is not null here, because the test above has returned if stencil was asked for
        // without a surface. Of the depth formats, D24S8 is the one accepted for a stencil clear.
        if ((flags & D3DCLEAR_STENCIL) != 0 && depth->m_desc.Format != D3DFMT_D24S8)
            return D3DERR_INVALIDCALL;
        if (z < 0.0f || z > 1.0f)
            return D3DERR_INVALIDCALL;
        if (m_core->state != DeviceState::Operational)
            return D3D_OK;
        const D3DVIEWPORT9& vp = m_state.viewport;
        const RECT view{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
                        static_cast<LONG>(vp.Y + vp.Height)};
        // Rectangles are cut to the viewport, and a count of 0 means the viewport itself. With a
        // viewport from (10,10) to (110,60), the rectangle (0,0,50,20) becomes (10,10,50,20). One
        // that lies outside comes out empty or inverted, and both fills below skip it.
        std::vector<RECT> areas;
        if (count == 0)
            areas.push_back(view);
        for (DWORD i = 0; i < count; ++i)
            areas.push_back(RECT{std::max(view.left, rects[i].x1), std::max(view.top, rects[i].y1),
                                 std::min(view.right, rects[i].x2), std::min(view.bottom, rects[i].y2)});
        Surface* target = m_state.renderTarget.Get();
        for (const RECT& a : areas) {
            if ((flags & D3DCLEAR_TARGET) != 0 && target != nullptr)
                FillTarget(*target, a, color);
            if (depth != nullptr && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
                // The area is clipped once more, to the depth surface, since the viewport was
                // checked against the render target and the two may differ in size.
                const LONG left = std::max(0L, static_cast<long>(a.left));
                const LONG right = std::min<LONG>(a.right, static_cast<LONG>(depth->m_desc.Width));
                if (left >= right)
                    continue;
                const LONG top = std::max(0L, static_cast<long>(a.top));
                const LONG bottom = std::min<LONG>(a.bottom, static_cast<LONG>(depth->m_desc.Height));
                if (top >= bottom)
                    continue;
                const auto n = static_cast<std::size_t>(right - left);
                // The 5 counts bytes per pixel, 4 of depth and 1 of stencil.
                ForRowBands(bottom - top, std::uint64_t{n} * 5 * static_cast<std::uint64_t>(bottom - top),
                            [&](std::int64_t first, std::int64_t last) {
                                for (std::int64_t y = top + first; y < top + last; ++y) {
                                    // One index serves both arrays, which hold Width entries per
                                    // row without padding. Because depth and stencil are kept
                                    // apart, one can be cleared while the other keeps its values.
                                    const std::size_t i = static_cast<std::size_t>(y) * depth->m_desc.Width + left;
                                    if ((flags & D3DCLEAR_ZBUFFER) != 0)
                                        FillWords(depth->m_depth.data() + i, n, FloatBits(z));
                                    if ((flags & D3DCLEAR_STENCIL) != 0)
                                        std::fill_n(depth->m_stencil.begin() + static_cast<std::ptrdiff_t>(i), n,
                                                    static_cast<std::uint8_t>(stencil));
                                }
                            });
            }
        }
        return D3D_OK;
    }

    // Transform finds the matrix in m_state that belongs to the state. For a state it does not
    // know it gives null, which is refused here and in GetTransform.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
        Guard guard(m_core->lock);
        D3DMATRIX* slot = Transform(state);
        if (slot == nullptr || matrix == nullptr)
            return D3DERR_INVALIDCALL;
        *slot = *matrix;
        return D3D_OK;
    }

    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override {
        Guard guard(m_core->lock);
        D3DMATRIX* slot = Transform(state);
        if (slot == nullptr || matrix == nullptr)
            return D3DERR_INVALIDCALL;
        *matrix = *slot;
        return D3D_OK;
    }

    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
        Guard guard(m_core->lock);
        if (viewport == nullptr || !m_state.renderTarget)
            return D3DERR_INVALIDCALL;
        const D3DSURFACE_DESC& d = m_state.renderTarget->m_desc;
        const D3DVIEWPORT9& v = *viewport;
        // The differences are formed after X and Y are known to lie inside, so nothing wraps,
        // whereas X + Width could pass 32 bits. On a target 640 wide, X = 600 allows a width of up
        // to 40. The negated comparisons also refuse NaN, which a plain MinZ < 0 would let
        // through.
        if (v.Width == 0 || v.Height == 0 || v.X >= d.Width || v.Y >= d.Height || v.Width > d.Width - v.X ||
            v.Height > d.Height - v.Y || !(v.MinZ >= 0.0f) || !(v.MaxZ <= 1.0f) || v.MinZ > v.MaxZ)
            return D3DERR_INVALIDCALL;
        m_state.viewport = v;
        return D3D_OK;
    }

    HRESULT GetViewport(D3DVIEWPORT9* viewport) override {
        Guard guard(m_core->lock);
        if (viewport == nullptr)
            return D3DERR_INVALIDCALL;
        *viewport = m_state.viewport;
        return D3D_OK;
    }

    HRESULT SetMaterial(const D3DMATERIAL9* material) override {
        Guard guard(m_core->lock);
        if (material == nullptr)
            return D3DERR_INVALIDCALL;
        m_state.material = *material;
        return D3D_OK;
    }

    HRESULT GetMaterial(D3DMATERIAL9* material) override {
        Guard guard(m_core->lock);
        if (material == nullptr)
            return D3DERR_INVALIDCALL;
        *material = m_state.material;
        return D3D_OK;
    }

    // Stores the light without changing whether it is on; LightEnable does that. The index is
    // limited because LightSlot grows the vector to reach it, and a huge index would ask for a
    // huge block.
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override {
        Guard guard(m_core->lock);
        if (light == nullptr || index >= kMaxLightIndex || light->Type < D3DLIGHT_POINT ||
            light->Type > D3DLIGHT_DIRECTIONAL)
            return D3DERR_INVALIDCALL;
        Light& l = LightSlot(index);
        l.light = *light;
        l.defined = true;
        return D3D_OK;
    }

    HRESULT GetLight(DWORD index, D3DLIGHT9* light) override {
        Guard guard(m_core->lock);
        if (light == nullptr || index >= m_state.lights.size() || !m_state.lights[index].defined)
            return D3DERR_INVALIDCALL;
        *light = m_state.lights[index].light;
        return D3D_OK;
    }

    HRESULT LightEnable(DWORD index, BOOL enable) override {
        Guard guard(m_core->lock);
        if (index >= kMaxLightIndex)
            return D3DERR_INVALIDCALL;
        Light& l = LightSlot(index);
        // This happens when switching off as well, so after a LightEnable call GetLight finds a
        // light at that index.
        if (!l.defined) {
            // An undefined light is enabled as the default white directional one.
            l.light = D3DLIGHT9{};
            l.light.Type = D3DLIGHT_DIRECTIONAL;
            l.light.Diffuse = {1, 1, 1, 0};
            l.light.Direction = {0, 0, 1};
            l.defined = true;
        }
        l.enabled = enable != 0;
        return D3D_OK;
    }

    // An enabled light reads as 128, not 1, so callers should test for non-zero. Asking about an
    // undefined light is refused and does not create it.
    HRESULT GetLightEnable(DWORD index, BOOL* enable) override {
        Guard guard(m_core->lock);
        if (enable == nullptr || index >= m_state.lights.size() || !m_state.lights[index].defined)
            return D3DERR_INVALIDCALL;
        *enable = m_state.lights[index].enabled ? 128 : 0;
        return D3D_OK;
    }

    // The number is checked because it indexes an array, while the value is stored as given; float
    // states arrive as bit patterns. The texture-stage and sampler calls follow the same pattern
    // with two indices.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        Guard guard(m_core->lock);
        if (state >= kRenderStateCount)
            return D3DERR_INVALIDCALL;
        m_state.rs[state] = value;
        return D3D_OK;
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
        Guard guard(m_core->lock);
        if (state >= kRenderStateCount || value == nullptr)
            return D3DERR_INVALIDCALL;
        *value = m_state.rs[state];
        return D3D_OK;
    }

    // Null empties the stage. The bound texture is held by a ComPtr until it is replaced, or until
    // Reset empties m_state.
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        Guard guard(m_core->lock);
        if (stage >= kMaxSamplers)
            return D3DERR_INVALIDCALL;
        m_state.textures[stage] = ComPtr<Texture>(static_cast<Texture*>(texture));
        return D3D_OK;
    }

    // An empty stage is a success with null written, whereas GetRenderTarget and
    // GetDepthStencilSurface answer D3DERR_NOTFOUND.
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
        Guard guard(m_core->lock);
        if (stage >= kMaxSamplers || texture == nullptr)
            return D3DERR_INVALIDCALL;
        *texture = m_state.textures[stage].Get();
        if (*texture != nullptr)
            (*texture)->AddRef();
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        Guard guard(m_core->lock);
        if (stage >= kMaxTextureStages || type >= kTextureStageStateCount)
            return D3DERR_INVALIDCALL;
        m_state.tss[stage][type] = value;
        return D3D_OK;
    }

    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
        Guard guard(m_core->lock);
        if (stage >= kMaxTextureStages || type >= kTextureStageStateCount || value == nullptr)
            return D3DERR_INVALIDCALL;
        *value = m_state.tss[stage][type];
        return D3D_OK;
    }

    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
        Guard guard(m_core->lock);
        if (sampler >= kMaxSamplers || type >= kSamplerStateCount)
            return D3DERR_INVALIDCALL;
        m_state.samp[sampler][type] = value;
        return D3D_OK;
    }

    HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override {
        Guard guard(m_core->lock);
        if (sampler >= kMaxSamplers || type >= kSamplerStateCount || value == nullptr)
            return D3DERR_INVALIDCALL;
        *value = m_state.samp[sampler][type];
        return D3D_OK;
    }

    // Writes the consecutive range out as a vertex list, so both draw calls feed RunDraw in the
    // same form: start 10 with two triangles of a list gives 10 to 15. S_FALSE from PrepareDraw
    // becomes D3D_OK. A count of 0 returns after the checks, because VertexCount would still give
    // 2 for a triangle strip.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
        Guard guard(m_core->lock);
        Layout layout;
        const HRESULT hr = PrepareDraw(type, primitiveCount, &layout);
        if (hr != D3D_OK || primitiveCount == 0)
            return hr == S_FALSE ? D3D_OK : hr;
        const std::uint64_t n = VertexCount(type, primitiveCount);
        std::vector<std::int64_t> vertices(n);
        for (std::uint64_t i = 0; i < n; ++i)
            vertices[i] = static_cast<std::int64_t>(startVertex) + static_cast<std::int64_t>(i);
        RunDraw(*m_core, m_state, layout, type, primitiveCount, vertices);
        return D3D_OK;
    }

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, std::int32_t baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount) override {
        Guard guard(m_core->lock);
        if (!m_state.indices)
            return D3DERR_INVALIDCALL;
        Layout layout;
        const HRESULT hr = PrepareDraw(type, primitiveCount, &layout);
        if (hr != D3D_OK || primitiveCount == 0)
            return hr == S_FALSE ? D3D_OK : hr;
        const Buffer& ib = *m_state.indices;
        const std::uint32_t size = ib.m_format == D3DFMT_INDEX32 ? 4 : 2;
        const std::uint64_t n = VertexCount(type, primitiveCount);
        // The sum is formed in 64 bits, so a large startIndex cannot wrap. Twelve indices of 2
        // bytes starting at index 4 need a buffer of 32 bytes. A buffer that is too short refuses
        // the whole call, unlike a single index outside the declared range.
        if ((static_cast<std::uint64_t>(startIndex) + n) * size > ib.m_data.size())
            return D3DERR_INVALIDCALL;
        std::vector<std::int64_t> vertices(n);
        const std::uint8_t* p = ib.m_data.data() + static_cast<std::size_t>(startIndex) * size;
        for (std::uint64_t i = 0; i < n; ++i, p += size) {
            // The index is put together from bytes, low byte first, so the read needs no alignment
            // and does not depend on the host's byte order.
            std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8;
            if (size == 4)
                v |= static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
            // Indices come from scripts: one outside the declared range drops its primitive.
            const bool inRange = v >= minVertexIndex && v - minVertexIndex < numVertices;
            // The range applies to the index as stored, before the base is added, and the base may
            // be negative. With minimum 4, four vertices and base 100, index 5 becomes 105 and
            // index 9 becomes -1, the mark for no vertex.
            vertices[i] = inRange ? static_cast<std::int64_t>(baseVertexIndex) + v : -1;
        }
        RunDraw(*m_core, m_state, layout, type, primitiveCount, vertices);
        return D3D_OK;
    }

    // A declaration and an FVF are two ways to describe vertices, so setting one clears the other,
    // here and in SetFVF. A null declaration clears the FVF too, and draws are then refused until
    // a format is set.
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        Guard guard(m_core->lock);
        m_state.declaration = ComPtr<Declaration>(static_cast<Declaration*>(declaration));
        m_state.fvf = 0;
        return D3D_OK;
    }

    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override {
        Guard guard(m_core->lock);
        if (declaration == nullptr)
            return D3DERR_INVALIDCALL;
        *declaration = m_state.declaration.Get();
        if (*declaration != nullptr)
            (*declaration)->AddRef();
        return D3D_OK;
    }

    HRESULT SetFVF(DWORD fvf) override {
        Guard guard(m_core->lock);
        // This layout is built to see whether the FVF is usable and then thrown away; PrepareDraw
        // builds it again for the draw. An FVF of 0 is accepted and leaves the device without a
        // vertex format.
        Layout layout;
        if (fvf != 0 && !LayoutFromFvf(fvf, &layout))
            return D3DERR_INVALIDCALL;
        m_state.fvf = fvf;
        m_state.declaration.Reset();
        return D3D_OK;
    }

    HRESULT GetFVF(DWORD* fvf) override {
        Guard guard(m_core->lock);
        if (fvf == nullptr)
            return D3DERR_INVALIDCALL;
        *fvf = m_state.fvf;
        return D3D_OK;
    }

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
        Guard guard(m_core->lock);
        // The fixed 16 bounds the streams in m_state whatever the adapter's own limit says. With a
        // buffer the offset must be a multiple of 4; when unbinding with null it is not checked.
        if (stream >= m_config.maxStreams || stream >= 16 || (buffer != nullptr && (offset & 3) != 0))
            return D3DERR_INVALIDCALL;
        Stream& s = m_state.streams[stream];
        s.buffer = ComPtr<Buffer>(static_cast<Buffer*>(buffer));
        s.offset = offset;
        s.stride = stride;
        return D3D_OK;
    }

    HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override {
        Guard guard(m_core->lock);
        if (stream >= 16 || buffer == nullptr || offset == nullptr || stride == nullptr)
            return D3DERR_INVALIDCALL;
        const Stream& s = m_state.streams[stream];
        *buffer = s.buffer.Get();
        if (*buffer != nullptr)
            (*buffer)->AddRef();
        *offset = s.offset;
        *stride = s.stride;
        return D3D_OK;
    }

    HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override {
        Guard guard(m_core->lock);
        m_state.indices = ComPtr<Buffer>(static_cast<Buffer*>(indices));
        return D3D_OK;
    }

    HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override {
        Guard guard(m_core->lock);
        if (indices == nullptr)
            return D3DERR_INVALIDCALL;
        *indices = m_state.indices.Get();
        if (*indices != nullptr)
            (*indices)->AddRef();
        return D3D_OK;
    }

    HRESULT CreateVertexShader(const DWORD* function, UINT sizeInBytes, IDirect3DVertexShader9** shader) override {
        return CreateVertexShaderObject(m_core, function, sizeInBytes, m_config.vertexShaderVersion, shader);
    }

    HRESULT CreatePixelShader(const DWORD* function, UINT sizeInBytes, IDirect3DPixelShader9** shader) override {
        return CreatePixelShaderObject(m_core, function, sizeInBytes, m_config.pixelShaderVersion, shader);
    }

    // Dropping the stage makes the next draw build one from the new shader, while the constants
    // stay as they are. After a null shader, BindStages turns to the stage installed through
    // SetStages. SetPixelShader works the same way.
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
        Guard guard(m_core->lock);
        m_vertexShader = ComPtr<IDirect3DVertexShader9>(shader);
        m_vertexStage.reset();
        return D3D_OK;
    }

    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override {
        Guard guard(m_core->lock);
        return HandOut(m_vertexShader.Get(), shader);
    }

    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override {
        Guard guard(m_core->lock);
        m_pixelShader = ComPtr<IDirect3DPixelShader9>(shader);
        m_pixelStage.reset();
        return D3D_OK;
    }

    HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override {
        Guard guard(m_core->lock);
        return HandOut(m_pixelShader.Get(), shader);
    }

    // The twelve constant calls share two templates. start and count are in registers, and the
    // template argument is the number of values in one: 4 for float and integer registers, 1 for
    // booleans. The last argument of the setters is the cached stage to drop, so a vertex constant
    // leaves the pixel stage alone.
    HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
        return SetConstants<4>(m_vertexF, start, data, count, m_vertexStage);
    }
    HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override {
        return GetConstants<4>(m_vertexF, start, data, count);
    }
    HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
        return SetConstants<4>(m_vertexI, start, data, count, m_vertexStage);
    }
    HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override {
        return GetConstants<4>(m_vertexI, start, data, count);
    }
    HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return SetConstants<1>(m_vertexB, start, data, count, m_vertexStage);
    }
    HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return GetConstants<1>(m_vertexB, start, data, count);
    }
    HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
        return SetConstants<4>(m_pixelF, start, data, count, m_pixelStage);
    }
    HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override {
        return GetConstants<4>(m_pixelF, start, data, count);
    }
    HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
        return SetConstants<4>(m_pixelI, start, data, count, m_pixelStage);
    }
    HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override {
        return GetConstants<4>(m_pixelI, start, data, count);
    }
    HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
        return SetConstants<1>(m_pixelB, start, data, count, m_pixelStage);
    }
    HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override {
        return GetConstants<1>(m_pixelB, start, data, count);
    }

    // A null pointer leaves that stage as it is, while a pointer to an empty shared_ptr removes
    // it. The change is picked up by BindStages at the next draw, where a shader set on the device
    // goes before it.
    void SetStages(std::shared_ptr<IVertexStage>* vertex, std::shared_ptr<IPixelStage>* pixel) {
        Guard guard(m_core->lock);
        if (vertex != nullptr)
            m_seamVertex = *vertex;
        if (pixel != nullptr)
            m_seamPixel = *pixel;
    }

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    // When nothing is set, null is written and the call still succeeds. Otherwise the caller gets
    // a reference of its own and has to release it.
    template <class T> static HRESULT HandOut(T* held, T** out) {
        if (out == nullptr)
            return D3DERR_INVALIDCALL;
        *out = held;
        if (held != nullptr)
            held->AddRef();
        return D3D_OK;
    }

    // Registers [start, start + count) of a constant file whose registers
    // hold `Width` values each.
    template <std::size_t Width, class T, std::size_t N>
    static bool InFile(const T (&)[N], const void* data, UINT start, UINT count) {
        // The subtraction is done after start <= registers is known, so start + count is not
        // formed and cannot wrap. An array of 64 values at Width 4 has 16 registers: start 14
        // takes a count of up to 2, and start 16 takes a count of 0.
        constexpr std::size_t registers = N / Width;
        return data != nullptr && start <= registers && count <= registers - start;
    }

    // A change drops the stage's snapshot: the next draw takes a new one,
    // queued draws keep theirs.
    template <std::size_t Width, class T, std::size_t N, class Stage>
    HRESULT SetConstants(T (&file)[N], UINT start, const T* data, UINT count, Stage& stage) {
        if (!InFile<Width>(file, data, start, count))
            return D3DERR_INVALIDCALL;
        // The range check above needs no lock, as it looks at the arguments and a size fixed at
        // compile time. The copy and the reset share one lock, so a draw cannot take a snapshot of
        // half-written registers.
        Guard guard(m_core->lock);
        std::copy(data, data + std::size_t{count} * Width, file + std::size_t{start} * Width);
        stage.reset();
        return D3D_OK;
    }

    template <std::size_t Width, class T, std::size_t N>
    HRESULT GetConstants(const T (&file)[N], UINT start, T* data, UINT count) {
        if (!InFile<Width>(file, data, start, count))
            return D3DERR_INVALIDCALL;
        Guard guard(m_core->lock);
        const T* from = file + std::size_t{start} * Width;
        std::copy(from, from + std::size_t{count} * Width, data);
        return D3D_OK;
    }

    // The stages a draw runs: the set shader's with the constants of the last
    // change, else one installed through the seam, else the fixed function.
    void BindStages() {
        // A stage is missing after a new shader or a change of constants. Draws in a row without
        // such a change share one stage and do not copy the constants again.
        if (m_vertexShader && !m_vertexStage)
            m_vertexStage = MakeVertexStage(m_vertexShader.Get(), m_vertexF, m_vertexI, m_vertexB);
        if (m_pixelShader && !m_pixelStage)
            m_pixelStage = MakePixelStage(m_pixelShader.Get(), m_pixelF, m_pixelI, m_pixelB);
        // Assigned for each draw that runs, because shaders and installed stages may have changed
        // since the last one. A set shader wins; with neither source the stage is null.
        m_state.vertexStage = m_vertexShader ? m_vertexStage : m_seamVertex;
        m_state.pixelStage = m_pixelShader ? m_pixelStage : m_seamPixel;
    }

    ComPtr<IDirect3DVertexShader9> m_vertexShader;
    ComPtr<IDirect3DPixelShader9> m_pixelShader;
    // m_vertexStage is a cache of the shader with its constants, and null means it has to be built
    // again. m_seamVertex is installed through SetStages and stays until it is replaced or Reset
    // drops it. The pixel pair works alike.
    std::shared_ptr<IVertexStage> m_vertexStage, m_seamVertex;
    std::shared_ptr<IPixelStage> m_pixelStage, m_seamPixel;
    // Float and integer registers lie flat, four values each, so register r starts at index 4 * r.
    // InFile takes its bounds from the array types, so a change of size here carries over to the
    // checks.
    float m_vertexF[kVertexShaderConstantsF * 4] = {};
    int m_vertexI[kShaderConstantsI * 4] = {};
    BOOL m_vertexB[kShaderConstantsB] = {};
    float m_pixelF[kPixelShaderConstantsF * 4] = {};
    int m_pixelI[kShaderConstantsI * 4] = {};
    BOOL m_pixelB[kShaderConstantsB] = {};

    static constexpr DWORD kMaxLightIndex = 4096;
    static constexpr UINT kMaxPrimitiveCount = 0xFFFFF; // the caps' MaxPrimitiveCount

    // Counts the bytes and the object together, or neither. Filling the budget exactly is allowed:
    // with a budget of 1000 and 900 used, 100 passes and 101 fails. liveDefault makes Reset refuse
    // while it is above 0.
    bool Charge(std::uint64_t bytes) {
        if (m_core->used + bytes > m_core->budget)
            return false;
        m_core->used += bytes;
        ++m_core->liveDefault;
        return true;
    }

    // On failure the buffer is deleted here, so a caller must not touch it after a false answer
    // and has nothing to clean up. System-memory buffers pass without being charged.
    bool Count(Buffer* b, D3DPOOL pool, UINT length) {
        if (pool != D3DPOOL_DEFAULT)
            return true;
        if (!Charge(length)) {
            delete b;
            return false;
        }
        b->m_counted = true;
        return true;
    }

    HRESULT MakeSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, bool lockable,
                        IDirect3DSurface9** out) {
        // Sizes come from scripts too: a block that no machine could give is
        // an allocation failure, not a row pitch wrapped round 32 bits.
        if (!SurfaceFits(width, height, format))
            return E_OUTOFMEMORY;
        const D3DSURFACE_DESC d{format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0, width, height};
        auto* s = new Surface(m_core, d, lockable, nullptr);
        if (pool == D3DPOOL_DEFAULT) {
            // Charged after construction, because the byte count is taken from the finished
            // surface. The two failures differ: a size beyond the fixed limit is E_OUTOFMEMORY,
            // one beyond what is left of the budget is D3DERR_OUTOFVIDEOMEMORY.
            if (!Charge(s->m_bytes)) {
                delete s;
                return D3DERR_OUTOFVIDEOMEMORY;
            }
            s->m_counted = true;
        }
        *out = s;
        return D3D_OK;
    }

    // Grows the list so that the index exists, which may move the lights already there. The
    // returned reference is therefore good until the next call that grows it. Callers check the
    // index against kMaxLightIndex first.
    Light& LightSlot(DWORD index) {
        if (index >= m_state.lights.size())
            m_state.lights.resize(index + 1);
        return m_state.lights[index];
    }

    D3DMATRIX* Transform(D3DTRANSFORMSTATETYPE state) {
        if (state == D3DTS_WORLD)
            return &m_state.world;
        if (state == D3DTS_VIEW)
            return &m_state.view;
        if (state == D3DTS_PROJECTION)
            return &m_state.projection;
        if (state >= D3DTS_TEXTURE0 && state <= D3DTS_TEXTURE7)
            return &m_state.textureMatrix[state - D3DTS_TEXTURE0];
        return nullptr;
    }

    // Lists take fresh vertices for each primitive, while strips and fans share them: four
    // triangles need 12 as a list but 6 as a strip or fan, and four joined lines need 5.
    // PrepareDraw has refused unknown types, so the default case is the strip and the fan. The ull
    // constants make the arithmetic 64 bits wide.
    static std::uint64_t VertexCount(D3DPRIMITIVETYPE type, UINT count) {
        switch (type) {
        case D3DPT_POINTLIST:
            return count;
        case D3DPT_LINELIST:
            return 2ull * count;
        case D3DPT_LINESTRIP:
            return count + 1ull;
        case D3DPT_TRIANGLELIST:
            return 3ull * count;
        default:
            return count + 2ull;
        }
    }

    // D3D_OK to draw, S_FALSE to do nothing successfully, or the refusal.
    HRESULT PrepareDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, Layout* layout) {
        // The limit on primitives also bounds the vertex list that the draw calls allocate, to
        // about three million entries for a triangle list.
        if (!m_inScene || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || primitiveCount > kMaxPrimitiveCount)
            return D3DERR_INVALIDCALL;
        // The setters keep at most one of declaration and FVF. With a declaration, a single
        // POSITIONT element is enough to mark the vertices as already transformed.
        if (m_state.declaration) {
            layout->elements = m_state.declaration->m_elements;
            layout->pretransformed = std::any_of(layout->elements.begin(), layout->elements.end(),
                                                 [](const auto& e) { return e.Usage == D3DDECLUSAGE_POSITIONT; });
        } else if (m_state.fvf == 0 || !LayoutFromFvf(m_state.fvf, layout)) {
            return D3DERR_INVALIDCALL;
        }
        // Wrong calls have been refused by now, so a device that is not operational or has no
        // target is a quiet success. BindStages comes after this test, so no stage is built for a
        // draw that will not run.
        if (m_core->state != DeviceState::Operational || !m_state.renderTarget)
            return S_FALSE;
        BindStages();
        return D3D_OK;
    }

    // Runs at the end of Setup, so at creation and in each Reset that succeeds. The assignment
    // empties the record first, which means that states not listed below keep the values DrawState
    // starts with.
    void DefaultStates() {
        DrawState& s = m_state;
        s = DrawState{};
        DWORD* rs = s.rs;
        // Depth testing starts switched on if the device made its own depth surface; otherwise
        // there is nothing bound to test against.
        rs[D3DRS_ZENABLE] = m_params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
        rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
        rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
        rs[D3DRS_ZWRITEENABLE] = TRUE_VALUE;
        rs[D3DRS_LASTPIXEL] = TRUE_VALUE;
        rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
        rs[D3DRS_CULLMODE] = D3DCULL_CCW;
        rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
        rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
        // Float states must go in as bits: a plain 1 stored here would read back as a tiny number
        // close to zero.
        rs[D3DRS_FOGEND] = FloatBits(1.0f);
        rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
        rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
        rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
        rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
        rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
        rs[D3DRS_CLIPPING] = TRUE_VALUE;
        rs[D3DRS_LIGHTING] = TRUE_VALUE;
        rs[D3DRS_COLORVERTEX] = TRUE_VALUE;
        rs[D3DRS_LOCALVIEWER] = TRUE_VALUE;
        rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
        rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
        rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
        rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
        rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
        rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE_VALUE;
        rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
        rs[D3DRS_COLORWRITEENABLE] = 0xF;
        rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
        rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
        rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
        rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
        rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
        // Stage 0 multiplies the texture with the incoming colour and takes its alpha from the
        // texture; the later stages are off. Stage i starts with coordinate set i, so a stage
        // switched on later does not share set 0 unless it is told to.
        for (DWORD i = 0; i < kMaxTextureStages; ++i) {
            DWORD* t = s.tss[i];
            t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
            t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
            t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
            t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
            t[D3DTSS_TEXCOORDINDEX] = i;
            t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        }
        for (DWORD i = 0; i < kMaxSamplers; ++i) {
            DWORD* p = s.samp[i];
            p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
            p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
            p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
            p[D3DSAMP_MAXANISOTROPY] = 1;
        }
        // Identity matrices leave positions unchanged until the caller sets its own.
        s.world = s.view = s.projection = Identity();
        for (auto& m : s.textureMatrix)
            m = Identity();
        // These bindings add a second reference to the implicit surfaces, which is why Reset
        // empties m_state before it looks at RefCount.
        s.renderTarget = m_backBuffer;
        s.depthStencil = m_autoDepth;
        s.viewport = {0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0.0f, 1.0f};
    }

    static constexpr DWORD TRUE_VALUE = 1;

    platform::com::CRefCount m_refs;
    // Shared with the resources made by this device, and so able to outlive it.
    std::shared_ptr<Core> m_core;
    headless::AdapterConfig m_config;
    platform::window::HWND m_window = nullptr;
    // Holds the parameters as completed by Setup, with the real size and format in place of the
    // zeros a caller may have passed. Present and GetDisplayMode read them from here.
    D3DPRESENT_PARAMETERS m_params{};
    ComPtr<Surface> m_backBuffer;
    ComPtr<Surface> m_autoDepth;
    // Handed whole to RunDraw. Replacing it with an empty DrawState releases the bound resources
    // in one step, which Reset and the destructor rely on.
    DrawState m_state;
    bool m_inScene = false;
    bool m_dialogBoxMode = false;
};

Device* FindDevice(IDirect3DDevice9* device) {
    // Only devices of this layer reach here: the interface has no other maker.
    return device != nullptr ? static_cast<Device*>(device) : nullptr;
}

} // namespace

// Setup runs on a copy, so a failure changes neither the caller's parameters nor *device. The
// half-made device is then given up through Release, the same way a caller would let go of it.
HRESULT CreateDeviceObject(const headless::AdapterConfig& config, platform::window::HWND window, DWORD behaviorFlags,
                           D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
    // Every call takes the device's lock, so the multithreaded flag changes nothing.
    (void)behaviorFlags;
    auto* d = new Device(config, window);
    D3DPRESENT_PARAMETERS copy = *parameters;
    const HRESULT hr = d->Setup(&copy);
    if (FAILED(hr)) {
        d->Release();
        return hr;
    }
    *parameters = copy;
    *device = d;
    return D3D_OK;
}

} // namespace detail

// Installs a stage for draws made while no vertex shader is set; an empty stage takes it away
// again. The answer is false for a null device and true otherwise.
bool SetVertexStage(IDirect3DDevice9* device, std::shared_ptr<IVertexStage> stage) {
    auto* d = detail::FindDevice(device);
    if (d == nullptr)
        return false;
    d->SetStages(&stage, nullptr);
    return true;
}

bool SetPixelStage(IDirect3DDevice9* device, std::shared_ptr<IPixelStage> stage) {
    auto* d = detail::FindDevice(device);
    if (d == nullptr)
        return false;
    // The null first argument tells SetStages to leave the vertex stage as it is, so the two
    // stages can be installed independently.
    d->SetStages(nullptr, &stage);
    return true;
}

} // namespace platform::gfx
