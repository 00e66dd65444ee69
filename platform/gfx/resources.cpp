// Surfaces, textures, buffers and declarations. Default-pool objects are
// counted on the device's core: Reset is refused while any of them lives.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gfx/internal.h"

namespace platform::gfx::detail {
namespace {

// Hands out the core's device with a reference added, so the caller owes it a Release. The pointer
// is read and its AddRef made under the core's lock. When the core has no device left, *device
// comes back null along with the error.
template <class T> HRESULT GetCoreDevice(const std::shared_ptr<Core>& core, IDirect3DDevice9** device) {
    if (device == nullptr)
        return D3DERR_INVALIDCALL;
    std::lock_guard<std::recursive_mutex> guard(core->lock);
    *device = core->device;
    if (*device == nullptr)
        return D3DERR_INVALIDCALL;
    (*device)->AddRef();
    return D3D_OK;
}

// Right and bottom are exclusive, and empty or inverted rectangles fail. The sign and order tests
// come first, so the casts to UINT never see a negative number. On a 4x4 surface {0,0,4,4} fits,
// while {4,0,5,1} fails because 5 > 4.
bool RectFits(const RECT& r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
           static_cast<UINT>(r.bottom) <= height;
}

} // namespace


// Surface

Surface::Surface(std::shared_ptr<Core> core, const D3DSURFACE_DESC& desc, bool lockable, Texture* container)
    : m_core(std::move(core)), m_desc(desc), m_lockable(lockable), m_container(container) {
    const std::size_t pixels = static_cast<std::size_t>(desc.Width) * desc.Height;
    // Depth formats keep depth words and stencil bytes in two arrays and leave m_bits empty, which
    // is what makes LockRect refuse them.
    if (IsDepthFormat(desc.Format)) {
        m_depth.Reset(pixels);
        FillWords(m_depth.data(), pixels, 0x3F800000u); // 1.0f
        m_stencil.Reset(pixels);
        if (pixels != 0)
            std::memset(m_stencil.data(), 0, pixels);
        m_bytes = pixels * 4;
    } else {
        m_bpp = BytesPerPixel(desc.Format);
        // Rows are rounded up to a multiple of four bytes: three pixels of two bytes make 6, and
        // (6 + 3) & ~3 gives 8. Code that walks rows has to step by m_pitch, not by width times
        // m_bpp.
        m_pitch = (desc.Width * m_bpp + 3) & ~3u;
        m_bits.Reset(static_cast<std::size_t>(m_pitch) * desc.Height);
        m_bytes = m_bits.size();
        // X8 rows have no padding: one fill of black; the rest start zero.
        if (desc.Format == D3DFMT_X8R8G8B8)
            FillWords(m_bits.data(), pixels, 0xFF000000u);
        else if (!m_bits.empty())
            std::memset(m_bits.data(), 0, m_bits.size());
    }
}

// Only a counted surface gives back its place and its bytes. For the levels of a counted texture
// ~Texture subtracts m_bytes itself, so counting a level as well would subtract it twice.
Surface::~Surface() {
    if (m_counted) {
        std::lock_guard<std::recursive_mutex> guard(m_core->lock);
        --m_core->liveDefault;
        m_core->used -= m_bytes;
    }
}

HRESULT Surface::QueryInterface(REFIID iid, void** object) {
    return platform::com::AnswerInterface(
        object, iid == IID_IUnknown || iid == IID_IDirect3DResource9 || iid == IID_IDirect3DSurface9,
        static_cast<IDirect3DSurface9*>(this));
}

// A texture level has no life of its own: its references go to the texture's count, so holding one
// level keeps the whole texture and its other levels alive.
ULONG Surface::AddRef() {
    if (m_container != nullptr)
        return m_container->AddRef();
    return m_refs.AddRef();
}

// Mirrors AddRef, so a reference taken through a level may be dropped through the texture and the
// other way round. Treat the pointer as dead after the last one.
ULONG Surface::Release() {
    if (m_container != nullptr)
        return m_container->Release();
    return m_refs.ReleaseOwner(this);
}

HRESULT Surface::GetDevice(IDirect3DDevice9** device) {
    return GetCoreDevice<Surface>(m_core, device);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (desc == nullptr)
        return D3DERR_INVALIDCALL;
    *desc = m_desc;
    return D3D_OK;
}

// Gives direct access to the pixels, one lock at a time; the flags are ignored. The flush comes
// before the checks, so even a refused call flushes.
HRESULT Surface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD) {
    std::lock_guard<std::recursive_mutex> guard(m_core->lock);
    Flush(*m_core);
    if (lockedRect == nullptr || m_locked || !m_lockable || m_bits.empty())
        return D3DERR_INVALIDCALL;
    const RECT whole{0, 0, static_cast<LONG>(m_desc.Width), static_cast<LONG>(m_desc.Height)};
    const RECT r = rect != nullptr ? *rect : whole;
    if (!RectFits(r, m_desc.Width, m_desc.Height))
        return D3DERR_INVALIDCALL;
    // Each otherwise valid lock of a system-memory surface uses up one pending "still drawing"
    // answer: with the counter at 2, two calls fail and the third succeeds. The surface isn't
    // marked locked on such a failure, so the caller retries without an UnlockRect. G().lock is
    // taken inside the core's lock; code that needs both must keep that order.
    if (m_desc.Pool == D3DPOOL_SYSTEMMEM) {
        std::lock_guard<std::mutex> g(G().lock);
        if (G().stillDrawing > 0) {
            --G().stillDrawing;
            return D3DERR_WASSTILLDRAWING;
        }
    }
    m_locked = true;
    lockedRect->Pitch = static_cast<std::int32_t>(m_pitch);
    // The address is that of the rectangle's top left pixel, while Pitch stays that of a full row.
    // With a pitch of 16 and four bytes a pixel, left 2 and top 1 give 16 + 8 = 24.
    lockedRect->pBits = m_bits.data() + static_cast<std::size_t>(r.top) * m_pitch + r.left * m_bpp;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    std::lock_guard<std::recursive_mutex> guard(m_core->lock);
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    // Unlocking the top level of an autogen texture rebuilds the smaller ones at once.
    // GenerateMipSubLevels takes the core's lock again, which works because the mutex is
    // recursive.
    if (m_container != nullptr && (m_container->m_usage & D3DUSAGE_AUTOGENMIPMAP) != 0 &&
        m_container->m_levels.front().get() == this)
        m_container->GenerateMipSubLevels();
    return D3D_OK;
}

// Texture

Texture::Texture(std::shared_ptr<Core> core, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : m_core(std::move(core)), m_usage(usage), m_pool(pool) {
    const bool lockable = pool == D3DPOOL_SYSTEMMEM || (usage & D3DUSAGE_DYNAMIC) != 0;
    UINT full = 1;
    // Counts the full chain, halving until both sides are 1: 8x2, 4x1, 2x1, 1x1 makes 4. The
    // shorter side stays at 1 while the longer one goes on shrinking.
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        ++full;
    const bool autogen = (usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    // Zero levels asks for the full chain and a larger request is cut to it. An autogen texture
    // stores the full chain but shows only its top level to callers.
    const UINT count = autogen || levels == 0 ? full : std::min(levels, full);
    m_visibleLevels = autogen ? 1 : count;
    UINT w = width, h = height;
    for (UINT i = 0; i < count; ++i) {
        D3DSURFACE_DESC d{format,
                          D3DRTYPE_SURFACE,
                          usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC),
                          pool,
                          D3DMULTISAMPLE_NONE,
                          0,
                          w,
                          h};
        // The level gets a plain pointer back to this texture, which owns it; a shared one would
        // form a cycle.
        m_levels.push_back(std::make_unique<Surface>(m_core, d, lockable, this));
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
}

// A texture counts as one live object however many levels it has. The levels can still be read
// here, since members are destroyed after the destructor's body.
Texture::~Texture() {
    if (m_counted) {
        std::lock_guard<std::recursive_mutex> guard(m_core->lock);
        --m_core->liveDefault;
        for (const auto& level : m_levels)
            m_core->used -= level->m_bytes;
    }
}

HRESULT Texture::QueryInterface(REFIID iid, void** object) {
    return platform::com::AnswerInterface(object,
                                          iid == IID_IUnknown || iid == IID_IDirect3DResource9 ||
                                              iid == IID_IDirect3DBaseTexture9 || iid == IID_IDirect3DTexture9,
                                          static_cast<IDirect3DTexture9*>(this));
}

ULONG Texture::Release() {
    return m_refs.ReleaseOwner(this);
}

HRESULT Texture::GetDevice(IDirect3DDevice9** device) {
    return GetCoreDevice<Texture>(m_core, device);
}

// Every method that takes a level checks it against this visible count, so the hidden levels of an
// autogen texture can't be reached by index.
DWORD Texture::GetLevelCount() {
    return m_visibleLevels;
}

void Texture::GenerateMipSubLevels() {
    std::lock_guard<std::recursive_mutex> guard(m_core->lock);
    Flush(*m_core);
    if ((m_usage & D3DUSAGE_AUTOGENMIPMAP) == 0)
        return;
    // Each level is the rounded box average of the one above.
    for (std::size_t i = 1; i < m_levels.size(); ++i) {
        Surface& src = *m_levels[i - 1];
        Surface& dst = *m_levels[i];
        for (UINT y = 0; y < dst.m_desc.Height; ++y)
            for (UINT x = 0; x < dst.m_desc.Width; ++x) {
                // The clamp serves sides that are already 1 texel: from a 4x1 level, x = 1 reads
                // columns 2 and 3, and row 0 twice.
                const UINT x0 = std::min(2 * x, src.m_desc.Width - 1), x1 = std::min(2 * x + 1, src.m_desc.Width - 1);
                const UINT y0 = std::min(2 * y, src.m_desc.Height - 1), y1 = std::min(2 * y + 1, src.m_desc.Height - 1);
                const std::uint32_t c[4] = {src.Get(x0, y0), src.Get(x1, y0), src.Get(x0, y1), src.Get(x1, y1)};
                std::uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    // Starting at 2 rounds to nearest: 1, 0, 0, 1 sums to 4 and gives 1. Four
                    // times 255 makes 1022 and still gives 255, so no channel spills into the
                    // next.
                    std::uint32_t sum = 2;
                    for (std::uint32_t v : c)
                        sum += (v >> shift) & 255;
                    out |= (sum / 4) << shift;
                }
                dst.Set(x, y, out);
            }
    }
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= m_visibleLevels)
        return D3DERR_INVALIDCALL;
    return m_levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (surface == nullptr || level >= m_visibleLevels)
        return D3DERR_INVALIDCALL;
    // This reference on the texture is the one the caller later drops through the surface, whose
    // Release forwards here.
    AddRef();
    *surface = m_levels[level].get();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
    if (level >= m_visibleLevels)
        return D3DERR_INVALIDCALL;
    return m_levels[level]->LockRect(lockedRect, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= m_visibleLevels)
        return D3DERR_INVALIDCALL;
    return m_levels[level]->UnlockRect();
}

// Buffer

Buffer::Buffer(std::shared_ptr<Core> core, bool vertex, UINT length, DWORD usage, DWORD fvf, D3DFORMAT format,
               D3DPOOL pool)
    : m_core(std::move(core)), m_vertex(vertex), m_usage(usage), m_fvf(fvf), m_format(format), m_pool(pool),
      m_data(length, 0) {}

Buffer::~Buffer() {
    if (m_counted) {
        std::lock_guard<std::recursive_mutex> guard(m_core->lock);
        --m_core->liveDefault;
        m_core->used -= m_data.size();
    }
}

HRESULT Buffer::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    // The class carries both the vertex and the index interface, so the cast must pick the base
    // that matches m_vertex before going to void*. IUnknown then yields the same pointer as the
    // buffer's own interface, as COM identity requires.
    if (iid == IID_IUnknown || iid == IID_IDirect3DResource9) {
        AddRef();
        *object = m_vertex ? static_cast<void*>(static_cast<IDirect3DVertexBuffer9*>(this))
                           : static_cast<void*>(static_cast<IDirect3DIndexBuffer9*>(this));
        return S_OK;
    }
    // A buffer answers only for its own kind; asking a vertex buffer for the index interface ends
    // in E_NOINTERFACE.
    if ((m_vertex && iid == IID_IDirect3DVertexBuffer9) || (!m_vertex && iid == IID_IDirect3DIndexBuffer9)) {
        AddRef();
        *object = m_vertex ? static_cast<void*>(static_cast<IDirect3DVertexBuffer9*>(this))
                           : static_cast<void*>(static_cast<IDirect3DIndexBuffer9*>(this));
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG Buffer::Release() {
    return m_refs.ReleaseOwner(this);
}

HRESULT Buffer::GetDevice(IDirect3DDevice9** device) {
    return GetCoreDevice<Buffer>(m_core, device);
}

HRESULT Buffer::Lock(UINT offset, UINT size, void** data, DWORD) {
    std::lock_guard<std::recursive_mutex> guard(m_core->lock);
    // The offset is checked first, so the subtraction can't wrap. Of 100 bytes, offset 80 with
    // size 30 is refused since only 20 remain. Size 0 skips the length test.
    if (data == nullptr || offset > m_data.size() || (size != 0 && size > m_data.size() - offset))
        return D3DERR_INVALIDCALL;
    // Locks are counted rather than exclusive, so each successful Lock needs its own Unlock.
    ++m_locks;
    *data = m_data.data() + offset;
    return D3D_OK;
}

HRESULT Buffer::Unlock() {
    std::lock_guard<std::recursive_mutex> guard(m_core->lock);
    if (m_locks == 0)
        return D3DERR_INVALIDCALL;
    --m_locks;
    return D3D_OK;
}

HRESULT Buffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (desc == nullptr || !m_vertex)
        return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, m_usage, m_pool, static_cast<UINT>(m_data.size()), m_fvf};
    return D3D_OK;
}

HRESULT Buffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (desc == nullptr || m_vertex)
        return D3DERR_INVALIDCALL;
    *desc = {m_format, D3DRTYPE_INDEXBUFFER, m_usage, m_pool, static_cast<UINT>(m_data.size())};
    return D3D_OK;
}

// Declaration

HRESULT Declaration::QueryInterface(REFIID iid, void** object) {
    return platform::com::AnswerInterface(object, iid == IID_IUnknown || iid == IID_IDirect3DVertexDeclaration9,
                                          static_cast<IDirect3DVertexDeclaration9*>(this));
}

ULONG Declaration::Release() {
    return m_refs.ReleaseOwner(this);
}

HRESULT Declaration::GetDevice(IDirect3DDevice9**) {
    return D3DERR_INVALIDCALL;
}

// Call it with null elements to learn the count, then with an array. The incoming *count isn't
// read, so the array must already have room for all elements plus the end marker: three elements
// need four slots.
HRESULT Declaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    if (count == nullptr)
        return D3DERR_INVALIDCALL;
    const UINT n = static_cast<UINT>(m_elements.size()) + 1;
    if (elements != nullptr) {
        std::copy(m_elements.begin(), m_elements.end(), elements);
        elements[n - 1] = D3DDECL_END;
    }
    *count = n;
    return D3D_OK;
}

} // namespace platform::gfx::detail
