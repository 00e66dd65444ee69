// The pipeline: vertex fetch, fixed-function transform, lighting and fog (or
// a vertex stage), clipping, the rasteriser, texture stages (or a pixel
// stage), alpha and depth tests, blending. Every 8-bit result is the exact
// value rounded half up.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/gfx/internal.h"

namespace platform::gfx {
namespace {

// Flush and ForRowBands read this count once as they start, so a change counts from the next run
// of bands and leaves a running one alone. At 1 they do the work on the calling thread and the
// pool is not touched.
std::atomic<std::uint32_t> g_workers{1};

// A small pool: band 0 runs on the caller, the others on resident threads.
class Pool {
public:
    // The pool is made on the first call, which C++ guards when several threads race for a local
    // static. It is never deleted because its threads loop forever: destroying their mutexes and
    // condition variables at exit would pull them away from waiting threads.
    static Pool& Instance() {
        static Pool* pool = new Pool; // lives to the process's end
        return *pool;
    }

    // Returns once every band has finished, so work may capture the caller's locals by reference.
    // Work must not itself call Run with more than one band, because the run lock is held until
    // the whole run is over.
    void Run(std::uint32_t bands, const std::function<void(std::uint32_t)>& work) {
        if (bands <= 1) {
            work(0);
            return;
        }
        // One run at a time: devices on other threads wait for the pool.
        std::lock_guard<std::mutex> run(m_runLock);
        // The fields the workers read are written under this lock. Threads made a few lines below
        // block on it in Loop until guard.unlock(), and by then the new generation is in place, so
        // a fresh thread takes part in the very run that created it.
        std::unique_lock<std::mutex> guard(m_lock);
        // The pool grows to the largest run asked for and never shrinks. A run of 4 bands needs
        // threads 1, 2 and 3; a later run of 2 leaves them in place, and threads 2 and 3 find
        // their index out of range and go back to waiting.
        while (m_threads.size() < bands - 1)
            m_threads.emplace_back([this, index = static_cast<std::uint32_t>(m_threads.size() + 1)] { Loop(index); });
        m_work = &work;
        m_bands = bands;
        // Band 0 is not counted: the caller runs it and knows itself when it is done. Only threads
        // with an index below m_bands lower this count.
        m_pending = bands - 1;
        // A counter and not a flag: each thread compares it with the last value it acted on, so a
        // spurious wake-up is not taken for work and no thread runs the same generation twice.
        ++m_generation;
        m_wake.notify_all();
        guard.unlock();
        work(0);
        guard.lock();
        // The workers call through a pointer to the caller's function object, so Run has to stay
        // here until the last of them has returned from it.
        m_done.wait(guard, [this] { return m_pending == 0; });
        m_work = nullptr;
    }

private:
    // A resident thread's life: wait for a generation it has not seen, run its band with the lock
    // released, report, and wait again. It starts with seen at 0 while the first run raises the
    // generation to 1, so no start-up handshake is needed.
    void Loop(std::uint32_t index) {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [&] { return m_generation != seen; });
            seen = m_generation;
            // Threads beyond this run's bands must leave m_pending alone, since Run counted bands
            // - 1 participants. The lock is still held here, so the generation and the band count
            // read belong to the same run.
            if (index >= m_bands)
                continue;
            // The pointer is copied while the lock is held and the call is made without it;
            // holding the lock during the call would run the bands one after another.
            const auto* work = m_work;
            guard.unlock();
            (*work)(index);
            guard.lock();
            // The thread that brings the count to 0 wakes the caller, whose wait rechecks the
            // count under the same lock, so the signal cannot slip in between its check and its
            // sleep.
            if (--m_pending == 0)
                m_done.notify_all();
        }
    }

    // Held from start to end of a run, whereas m_lock below is held just long enough to exchange
    // the run's fields. Run takes m_runLock first and m_lock second, and Loop takes m_lock alone,
    // so the two cannot block each other.
    std::mutex m_runLock;
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(std::uint32_t)>* m_work = nullptr;
    std::uint32_t m_bands = 0;
    std::uint32_t m_pending = 0;
    std::uint64_t m_generation = 0;
};

} // namespace

// The count includes the calling thread. 0 is raised to 1 and 100 is cut to 64, so Flush and
// ForRowBands can divide by it.
void SetWorkerCount(std::uint32_t count) {
    g_workers.store(std::clamp<std::uint32_t>(count, 1, 64));
}

std::uint32_t GetWorkerCount() {
    return g_workers.load();
}

namespace detail {
namespace {

// These switches are read while a draw is recorded, the first two in MakePixelSetup and the third
// in RunDraw. A draw that is already queued keeps the path chosen for it when a switch changes.
std::atomic<bool> g_rowPaths{true};
std::atomic<bool> g_wideVectors{true};
std::atomic<bool> g_separableDraws{true};

// Rounded exact quotients of non-negative numerators, saturated at 255: sums
// past white (additive blends, MODULATE2X) must not carry into the next channel.
inline std::uint32_t Div255(std::int64_t n) {
    // Negative numerators come from the subtracting blend operations and stand for a channel that
    // falls below black.
    if (n <= 0)
        return 0;
    // Covers a product of two channels, at most 65025. For 200 * 100 = 20000: m is 20128, m >> 8
    // is 78, and (20128 + 78) >> 8 = 78, the rounding of 78.43. The minimum matters at the top of
    // the range, where 65535 would give 257.
    if (n <= 65535) {
        // Exact rounding of n / 255 over this range (a tie cannot occur).
        const auto m = static_cast<std::uint32_t>(n) + 128;
        return std::min<std::uint32_t>((m + (m >> 8)) >> 8, 255);
    }
    // (2n + 255) / 510 by a multiply: exact for numerators below 2^23.
    const auto m = static_cast<std::uint64_t>(std::min<std::int64_t>(2 * n + 255, (1 << 23) - 1));
    // The factor is 2^40 / 510 rounded up, so the shift leaves the quotient. MODULATE2X of 200 and
    // 200 gives n = 80000, m = 160255 and q = 314, which saturates to 255. The cap on m yields
    // 16448, still far above 255, so capping larger sums changes no result.
    const std::uint64_t q = (m * 2155905153ull) >> 40;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(q, 255));
}

// 0..1 to 0..255, NaN to 0; without branches, so four channels go together.
inline std::uint32_t To8(float v) {
    // The order of the comparison matters: a NaN fails v > 0 and becomes 0, while testing v < 0
    // would let it through to the integer conversion. 0.5 gives 127.5 + 0.5 = 128, rounded half
    // up.
    v = v > 0.0f ? v : 0.0f;
    v = v < 1.0f ? v : 1.0f;
    return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
}

// Float-valued states such as the mip bias and the fog distances are stored as the float's bit
// pattern in a DWORD. The copy reads those bits back; a cast would convert the integer's value
// instead.
inline float Bits(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}

inline std::uint32_t Ch(std::uint32_t c, int i) {
    return (c >> (i * 8)) & 255;
}

// Each channel has 32 bits of its own, so sums, products and complements can be formed before the
// result is brought back to 0..255. Join relies on that having happened: it does not mask, and a
// value above 255 would spill into the next channel.
struct Rgba8 {
    std::uint32_t c[4]; // b, g, r, a (the channel order of 0xAARRGGBB)
};

inline Rgba8 Split(std::uint32_t argb) {
    return {{Ch(argb, 0), Ch(argb, 1), Ch(argb, 2), Ch(argb, 3)}};
}
inline std::uint32_t Join(const Rgba8& v) {
    return v.c[0] | v.c[1] << 8 | v.c[2] << 16 | v.c[3] << 24;
}

// Attribute slots of a screen vertex.
constexpr int kColor0 = 0;
constexpr int kColor1 = 4;
constexpr int kFog = 8;
constexpr int kTex0 = 9;
// The slots run: four for each colour, one for fog, then four per coordinate set, 9 + 32 = 41 in
// all. A draw carries just the first attrCount slots, which is why colours and fog come first:
// dropping the unread coordinate sets at the end needs no remapping.
constexpr int kMaxAttr = kTex0 + 4 * static_cast<int>(kMaxTexCoords);

// A vertex after the viewport transform, with x and y in pixels. Attributes are kept multiplied by
// 1/w because those products and 1/w itself vary linearly over the screen; the interpolators
// divide the one by the other at each pixel to undo it.
struct ScreenVertex {
    double x, y;
    float z, invw;
    float a[kMaxAttr]; // attribute times invw
};

// Texture sampling.

struct SamplerSetup {
    // Not owned. The texture is kept alive by the draw state that the batch copies, so a setup
    // must not outlive that state. Null means nothing is bound to the sampler.
    const Texture* texture = nullptr;
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
    DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
    float bias = 0.0f;
    // May exceed the number of levels. Each reader takes the smaller of it and the last level
    // before indexing.
    std::uint32_t baseLevel = 0;
};

// Turns a texel position on one axis into one inside the level; size must be above 0.
// MakePixelSetup has reduced the modes to wrap and clamp, so two cases are enough.
inline std::int64_t Address(std::int64_t i, std::int64_t size, DWORD mode) {
    if (i >= 0 && i < size)
        return i;
    if (mode == D3DTADDRESS_WRAP) {
        // The remainder keeps the sign of the dividend, hence the correction. With size 4,
        // position 5 gives 1, and -1 gives -1 + 4 = 3.
        i %= size;
        return i < 0 ? i + size : i;
    }
    return std::clamp<std::int64_t>(i, 0, size - 1);
}

// The limit is 2^30, so that the conversion to an integer is defined and the position, or its
// neighbour one further, also fits 32 bits, as the vector versions need. A NaN passes through
// std::clamp and is dealt with in Floor.
inline double Clamped(double v) {
    return std::clamp(v, -1073741824.0, 1073741824.0);
}

// floor() of a clamped position without the library call: truncation, one
// lower for negative fractions. A NaN position (a program's 0/0) is texel 0.
inline std::int64_t Floor(double v) {
    if (!(v == v))
        return 0;
    // The conversion truncates towards zero: -1.5 gives -1, and since -1.5 < -1 one more is taken
    // off, giving -2. Whole numbers such as -2.0 are left as they are.
    const auto i = static_cast<std::int64_t>(v);
    return i - (v < static_cast<double>(i) ? 1 : 0);
}

std::uint32_t Texel(const Surface& s, std::int64_t x, std::int64_t y) {
    return s.Get(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// The nearest texel of a level.
inline std::uint32_t PointTexel(const SamplerSetup& sp, const Surface& s, float u, float v) {
    // A texel covers the half-open range from its index to the next. On a level 4 wide, u = 0.6
    // gives 2.4 and texel 2, and u = 1.0 gives 4, which wraps to 0 or clamps to 3.
    const std::int64_t w = s.m_desc.Width, h = s.m_desc.Height;
    const std::int64_t x = Floor(Clamped(static_cast<double>(u) * w));
    const std::int64_t y = Floor(Clamped(static_cast<double>(v) * h));
    return Texel(s, Address(x, w, sp.addressU), Address(y, h, sp.addressV));
}

std::uint32_t SampleLevel(const SamplerSetup& sp, std::uint32_t level, float u, float v, bool linear) {
    const Surface& s = *sp.texture->m_levels[level];
    const std::int64_t w = s.m_desc.Width, h = s.m_desc.Height;
    if (!linear)
        return PointTexel(sp, s, u, v);
    // Texel centres lie at half positions, so half a texel is taken off before the split; the rest
    // is rounded to 1/256 texel. On a level 4 wide, u = 0.5 gives (2 - 0.5) * 256 = 384: texel 1
    // with fraction 128, halfway to texel 2. The row and span kernels repeat this arithmetic and
    // must change with it.
    const std::int64_t fx = Floor(Clamped((static_cast<double>(u) * w - 0.5) * 256.0) + 0.5);
    const std::int64_t fy = Floor(Clamped((static_cast<double>(v) * h - 0.5) * 256.0) + 0.5);
    // The arithmetic shift and the mask also split negative positions properly: -64 gives texel -1
    // with fraction 192, which is -1 + 192/256 = -0.25.
    const std::int64_t x0 = fx >> 8, y0 = fy >> 8;
    const std::uint32_t ax = static_cast<std::uint32_t>(fx & 255), ay = static_cast<std::uint32_t>(fy & 255);
    // Each neighbour is addressed by itself, so under wrap the last texel blends with the first,
    // and under clamp the edge texel blends with itself.
    const std::int64_t xa = Address(x0, w, sp.addressU), xb = Address(x0 + 1, w, sp.addressU);
    const std::int64_t ya = Address(y0, h, sp.addressV), yb = Address(y0 + 1, h, sp.addressV);
    const std::uint32_t c00 = Texel(s, xa, ya), c10 = Texel(s, xb, ya), c01 = Texel(s, xa, yb), c11 = Texel(s, xb, yb);
    // The four weights add up to 256 * 256 = 65536 whatever the fractions, so an area of one
    // colour keeps that colour and the largest sum, 255 * 65536 + 32768, fits 32 bits.
    const std::uint32_t w00 = (256 - ax) * (256 - ay), w10 = ax * (256 - ay), w01 = (256 - ax) * ay, w11 = ax * ay;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t sum = Ch(c00, i) * w00 + Ch(c10, i) * w10 + Ch(c01, i) * w01 + Ch(c11, i) * w11;
        out |= ((sum + 32768) >> 16) << (i * 8);
    }
    return out;
}

// lod is log2 of the texels per pixel at the base level.
std::uint32_t Sample(const SamplerSetup& sp, float u, float v, float lod) {
    const auto levels = static_cast<std::uint32_t>(sp.texture->m_levels.size());
    // The texture must have at least one level: levels - 1 is unsigned and would wrap to a huge
    // index for none.
    const std::uint32_t base = std::min(sp.baseLevel, levels - 1);
    lod += sp.bias;
    // Above 0 the pixel covers more than one texel and the minifying filter applies; at 0 and
    // below the base level is used with the magnifying one. The bias is added first, so it can tip
    // a draw from one to the other.
    const bool minify = lod > 0.0f;
    const bool linear = (minify ? sp.min : sp.mag) != D3DTEXF_POINT;
    if (!minify || sp.mip == D3DTEXF_NONE || levels - base == 1)
        return SampleLevel(sp, base, u, v, linear);
    const float last = static_cast<float>(levels - 1 - base);
    if (sp.mip == D3DTEXF_POINT) {
        // Rounds to the nearest level: 1.4 gives 1 and 1.5 gives 2. The count starts at the base
        // level, which is why last is measured from there too.
        const float pick = std::min(std::floor(lod + 0.5f), last);
        return SampleLevel(sp, base + static_cast<std::uint32_t>(pick), u, v, linear);
    }
    if (lod >= last)
        return SampleLevel(sp, levels - 1, u, v, linear);
    const float l0 = std::floor(lod);
    // The distance between the two levels in 1/256 steps: a level of detail of 1.25 gives level 1
    // and a fraction of 64, a mix of 192 parts to 64. A fraction just under 1 can round to 256,
    // which takes the lower level out altogether.
    const auto frac = static_cast<std::uint32_t>(std::floor((lod - l0) * 256.0f + 0.5f));
    const std::uint32_t a = SampleLevel(sp, base + static_cast<std::uint32_t>(l0), u, v, linear);
    // With no fraction the second level would have weight 0, so its texels need not be fetched.
    if (frac == 0)
        return a;
    const std::uint32_t b =
        SampleLevel(sp, std::min(base + static_cast<std::uint32_t>(l0) + 1, levels - 1), u, v, linear);
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= ((Ch(a, i) * (256 - frac) + Ch(b, i) * frac + 128) >> 8) << (i * 8);
    return out;
}

// Takes the differences from pixel 0 to its right neighbour (pixel 1) and to the one below (pixel
// 2), in texels of the base level, and keeps the longer step. Pixel 3 does not take part. On a
// level 256 wide, a step of 1/64 in u is 4 texels, so rho is 16 and the result 2.
float QuadLod(const SamplerSetup& sp, const float u[4], const float v[4]) {
    const Surface& s = *sp.texture->m_levels[std::min<std::size_t>(sp.baseLevel, sp.texture->m_levels.size() - 1)];
    const float w = static_cast<float>(s.m_desc.Width), h = static_cast<float>(s.m_desc.Height);
    const float dux = (u[1] - u[0]) * w, dvx = (v[1] - v[0]) * h;
    const float duy = (u[2] - u[0]) * w, dvy = (v[2] - v[0]) * h;
    const float rho = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
    // Equal coordinates have no logarithm and a NaN fails the comparison as well; both are sent
    // far below 0, which selects magnification of the base level.
    if (!(rho > 0.0f))
        return -100.0f;
    // rho is a squared length, so half its logarithm is the logarithm of the length, without a
    // square root.
    return 0.5f * std::log2(rho);
}

// Everything the pixel path of one draw needs, resolved once.
struct PixelSetup {
    // Points into the draw state that MakePixelSetup was given. CombineStages still reads the
    // stage states through it while rasterising, so the two have to stay together; BatchData keeps
    // both.
    const DrawState* state = nullptr;
    Surface* target = nullptr;
    Surface* depth = nullptr;
    SamplerSetup samplers[kMaxSamplers];
    // The number of stages before the first one whose colour op is DISABLE. 0 is valid:
    // CombineStages then returns the diffuse colour, plus specular if enabled.
    std::uint32_t activeStages = 0;
    bool stageNeedsTexture[kMaxTextureStages] = {};
    std::uint32_t stageCoord[kMaxTextureStages] = {};
    bool fog = false;
    Rgba8 fogColor{};
    bool specular = false;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    std::uint32_t alphaRef = 0;
    bool depthTest = false;
    bool depthWrite = false;
    DWORD depthFunc = D3DCMP_LESSEQUAL;
    bool blend = false;
    bool separateAlpha = false;
    DWORD srcBlend = D3DBLEND_ONE, destBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD srcBlendAlpha = D3DBLEND_ONE, destBlendAlpha = D3DBLEND_ZERO, blendOpAlpha = D3DBLENDOP_ADD;
    Rgba8 blendFactor{};
    DWORD writeMask = 0xF;
    Rgba8 textureFactor{};
    IPixelStage* pixelStage = nullptr;
    std::uint32_t stageTexCoords = 0;
    std::uint32_t stageColors = 0;
    // No alpha test, depth test or blend and every channel written: a pixel is a store.
    bool plainOutput = false;
    bool stageFog = false;
    // The viewport cut to the target, with right and bottom exclusive. Each path that writes
    // pixels bounds itself by it, since Output does not check x and y against the target.
    RECT scissor{};
    // The span path: one stage of SELECTARG1, SELECTARG2 or MODULATE over the
    // texture and the diffuse colour, no depth, fog or specular.
    bool fast = false;
    // False when the stage reads no texture and also when it reads one but none is bound; the span
    // path then uses white for the texel.
    bool fastTexture = false;
    bool fastOver = false; // SRCALPHA, INVSRCALPHA, ADD
    DWORD fastColorOp = D3DTOP_SELECTARG1, fastAlphaOp = D3DTOP_SELECTARG1;
    // False stands for the diffuse colour. That covers CURRENT as well, because nothing has run
    // before stage 0 and the current colour still is the diffuse one.
    bool colorArg1Texture = false, colorArg2Texture = false, alphaArg1Texture = false, alphaArg2Texture = false;
    // The stage part of the span path's condition: its ops over its arguments.
    bool fastStage = false;
    // The row path of other fixed-function draws: every sampled texture reads
    // one level with one filter, so no pixel needs its quad's differences.
    bool rows = false;
    bool readsSpecular = false; // by the sum or by a stage argument
    bool wide = false;          // AVX2 kernels
    bool wideRows = false;      // and FMA: the wide row kernel
};

// Follows the C++ comparisons for a NaN: the tests fail except NOTEQUAL, ALWAYS and an unknown
// function. DepthPassesWide has to give the same answers, lane for lane.
inline bool Compare(DWORD func, float a, float b) {
    switch (func) {
    case D3DCMP_NEVER:
        return false;
    case D3DCMP_LESS:
        return a < b;
    case D3DCMP_EQUAL:
        return a == b;
    case D3DCMP_LESSEQUAL:
        return a <= b;
    case D3DCMP_GREATER:
        return a > b;
    case D3DCMP_NOTEQUAL:
        return a != b;
    case D3DCMP_GREATEREQUAL:
        return a >= b;
    default:
        return true;
    }
}

bool UsesTexture(const DWORD* t) {
    auto is = [](DWORD arg) { return (arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    const DWORD cop = t[D3DTSS_COLOROP], aop = t[D3DTSS_ALPHAOP];
    // These two ops take their blend factor from the texel's alpha, so the texture is needed even
    // when no argument names it.
    if (cop == D3DTOP_BLENDTEXTUREALPHA || cop == D3DTOP_BLENDTEXTUREALPHAPM || aop == D3DTOP_BLENDTEXTUREALPHA ||
        aop == D3DTOP_BLENDTEXTUREALPHAPM)
        return true;
    return is(t[D3DTSS_COLORARG1]) || is(t[D3DTSS_COLORARG2]) || is(t[D3DTSS_ALPHAARG1]) || is(t[D3DTSS_ALPHAARG2]);
}

// Turns the raw states into the choices the pixel loops test. Nothing is copied out of the
// textures and surfaces, so s must stay at its address, with its objects, as long as the result is
// in use. Later changes to the device do not reach a setup that is already made.
PixelSetup MakePixelSetup(const DrawState& s, bool pretransformed) {
    PixelSetup p;
    p.state = &s;
    p.target = s.renderTarget.Get();
    const DWORD* rs = s.rs;
    for (std::uint32_t i = 0; i < kMaxSamplers; ++i) {
        SamplerSetup& sp = p.samplers[i];
        sp.texture = s.textures[i].Get();
        const DWORD* st = s.samp[i];
        // Every mode but WRAP is treated as CLAMP, so the samplers can compare against WRAP alone.
        sp.addressU = st[D3DSAMP_ADDRESSU] == D3DTADDRESS_WRAP ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
        sp.addressV = st[D3DSAMP_ADDRESSV] == D3DTADDRESS_WRAP ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
        // Anything but POINT counts as linear, NONE and anisotropic filters included. Two values
        // per filter make min == mag a reliable test for one filter throughout, which the row path
        // and Direct depend on.
        sp.mag = st[D3DSAMP_MAGFILTER] == D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        sp.min = st[D3DSAMP_MINFILTER] == D3DTEXF_POINT ? D3DTEXF_POINT : D3DTEXF_LINEAR;
        // NONE and POINT are kept and whatever is larger means a mix of two levels.
        sp.mip = st[D3DSAMP_MIPFILTER] <= D3DTEXF_POINT ? st[D3DSAMP_MIPFILTER] : D3DTEXF_LINEAR;
        sp.bias = Bits(st[D3DSAMP_MIPMAPLODBIAS]);
        sp.baseLevel = st[D3DSAMP_MAXMIPLEVEL];
    }
    for (std::uint32_t i = 0; i < kMaxTextureStages; ++i) {
        if (s.tss[i][D3DTSS_COLOROP] == D3DTOP_DISABLE)
            break;
        p.activeStages = i + 1;
        p.stageNeedsTexture[i] = UsesTexture(s.tss[i]);
        // Only the low three bits are the set's number; the bits above them are dropped, leaving 0
        // to 7.
        p.stageCoord[i] = s.tss[i][D3DTSS_TEXCOORDINDEX] & 7;
    }
    p.specular = rs[D3DRS_SPECULARENABLE] != 0;
    // Vertex fog only: pretransformed vertices stay unfogged.
    p.fog = rs[D3DRS_FOGENABLE] != 0 && !pretransformed && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE;
    p.fogColor = Split(rs[D3DRS_FOGCOLOR]);
    p.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    p.alphaFunc = rs[D3DRS_ALPHAFUNC];
    p.alphaRef = rs[D3DRS_ALPHAREF] & 255;
    p.depth = s.depthStencil.Get();
    // Without a depth surface the test counts as off, so the code behind depthTest can use p.depth
    // without checking it.
    p.depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE && p.depth != nullptr;
    p.depthWrite = p.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
    p.depthFunc = rs[D3DRS_ZFUNC];
    p.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    p.separateAlpha = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    p.srcBlend = rs[D3DRS_SRCBLEND];
    p.destBlend = rs[D3DRS_DESTBLEND];
    p.blendOp = rs[D3DRS_BLENDOP];
    // With separate alpha off, the alpha channel takes the colour's factors and operation. Filling
    // them in here spares BlendChannel's callers the question, and lets fastOver compare the two
    // sets.
    p.srcBlendAlpha = p.separateAlpha ? rs[D3DRS_SRCBLENDALPHA] : p.srcBlend;
    p.destBlendAlpha = p.separateAlpha ? rs[D3DRS_DESTBLENDALPHA] : p.destBlend;
    p.blendOpAlpha = p.separateAlpha ? rs[D3DRS_BLENDOPALPHA] : p.blendOp;
    p.blendFactor = Split(rs[D3DRS_BLENDFACTOR]);
    p.writeMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
    p.textureFactor = Split(rs[D3DRS_TEXTUREFACTOR]);
    p.pixelStage = s.pixelStage.get();
    // Fixed fog follows a pixel stage only below shader model 3; stageFog also makes StageTriangle
    // interpolate the fog slot.
    p.stageFog = p.pixelStage != nullptr && p.pixelStage->ModelMajor() < 3 && p.fog;
    // Limited to the slots that exist, so that a stage reporting more cannot lead the
    // interpolation past the attribute array. Zero without a stage, where RunDraw derives the sets
    // from the texture stages.
    p.stageTexCoords = p.pixelStage != nullptr ? std::min(p.pixelStage->TexCoordCount(), kMaxTexCoords) : 0;
    p.stageColors = p.pixelStage != nullptr ? std::min<std::uint32_t>(p.pixelStage->ColorCount(), 2) : 0;
    p.plainOutput = !p.alphaTest && !p.depthTest && !p.blend && p.writeMask == 0xF;
    const D3DVIEWPORT9& vp = s.viewport;
    // The viewport's far edges are added up and cut to the target's size. A viewport lying wholly
    // outside gives an empty or inverted rectangle, which the triangle bounds and Raster turn
    // away.
    p.scissor = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                 static_cast<LONG>(std::min<std::uint64_t>(vp.X + vp.Width, p.target->m_desc.Width)),
                 static_cast<LONG>(std::min<std::uint64_t>(vp.Y + vp.Height, p.target->m_desc.Height))};
    const DWORD* t0 = s.tss[0];
    // Compares the whole argument and not its select bits, so an argument with the COMPLEMENT or
    // ALPHAREPLICATE modifier does not qualify: the fast loops have no step for those.
    auto plainArg = [](DWORD a) { return a == D3DTA_TEXTURE || a == D3DTA_DIFFUSE || a == D3DTA_CURRENT; };
    auto simpleOp = [](DWORD op) {
        return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE;
    };
    const DWORD aop = t0[D3DTSS_ALPHAOP];
    // A result sent to TEMP is excluded because the stage would then leave the diffuse colour as
    // the final one, while the fast loops write what the stage computes.
    p.fastStage = p.activeStages == 1 && simpleOp(t0[D3DTSS_COLOROP]) && (simpleOp(aop) || aop == D3DTOP_DISABLE) &&
                  plainArg(t0[D3DTSS_COLORARG1]) && plainArg(t0[D3DTSS_COLORARG2]) && plainArg(t0[D3DTSS_ALPHAARG1]) &&
                  plainArg(t0[D3DTSS_ALPHAARG2]) && (t0[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) != D3DTA_TEMP;
    // The general conditions of the span path. Alpha test and blending are allowed, since
    // FastTriangle handles OVER itself and sends other combinations through Output.
    p.fast = p.pixelStage == nullptr && !p.depthTest && !p.fog && !p.specular && p.writeMask == 0xF && p.fastStage;
    p.fastColorOp = t0[D3DTSS_COLOROP];
    // DISABLE keeps the current alpha, which at stage 0 is the diffuse one.
    p.fastAlphaOp = aop == D3DTOP_DISABLE ? D3DTOP_SELECTARG1 : aop;
    p.colorArg1Texture = t0[D3DTSS_COLORARG1] == D3DTA_TEXTURE;
    p.colorArg2Texture = t0[D3DTSS_COLORARG2] == D3DTA_TEXTURE;
    // With the alpha op disabled both flags stay false, so SELECTARG1, put in its place above,
    // picks the diffuse alpha.
    p.alphaArg1Texture = aop != D3DTOP_DISABLE && t0[D3DTSS_ALPHAARG1] == D3DTA_TEXTURE;
    p.alphaArg2Texture = aop != D3DTOP_DISABLE && t0[D3DTSS_ALPHAARG2] == D3DTA_TEXTURE;
    p.fastTexture = p.stageNeedsTexture[0] && p.samplers[0].texture != nullptr;
    if (p.fastTexture) {
        // The span path reads texels straight from 32-bit rows, so other formats are left to the
        // row and quad paths, which can go through Texel. The format is taken from the first
        // level.
        const Texture& tex = *p.samplers[0].texture;
        const D3DFORMAT f = tex.m_levels.front()->m_desc.Format;
        p.fast = p.fast && (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8);
    }
    // Source alpha times source plus inverse source alpha times target, in all four channels.
    // Alpha has to use the same factors and operation because the fast loops treat it as one more
    // channel.
    p.fastOver = p.blend && p.srcBlend == D3DBLEND_SRCALPHA && p.destBlend == D3DBLEND_INVSRCALPHA &&
                 p.blendOp == D3DBLENDOP_ADD && p.srcBlendAlpha == p.srcBlend && p.destBlendAlpha == p.destBlend &&
                 p.blendOpAlpha == p.blendOp;
    p.rows = p.pixelStage == nullptr && g_rowPaths.load(std::memory_order_relaxed);
    p.wide = WideVectors();
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once per process. FMA is tested separately from AVX2 because
    // PositionsExactWide depends on a fused multiply-subtract for its exact error term.
    static const bool fma = __builtin_cpu_supports("fma");
    p.wideRows = p.wide && fma;
#endif
    p.readsSpecular = p.specular;
    for (std::uint32_t i = 0; i < p.activeStages; ++i) {
        const DWORD* t = s.tss[i];
        for (const DWORD arg : {t[D3DTSS_COLORARG1], t[D3DTSS_COLORARG2], t[D3DTSS_ALPHAARG1], t[D3DTSS_ALPHAARG2]})
            p.readsSpecular = p.readsSpecular || (arg & D3DTA_SELECTMASK) == D3DTA_SPECULAR;
        const SamplerSetup& sp = p.samplers[i];
        if (!p.stageNeedsTexture[i] || sp.texture == nullptr)
            continue;
        const auto levels = static_cast<std::uint32_t>(sp.texture->m_levels.size());
        // One level is in play when mipmapping is off or when the base level is the last one. With
        // one filter as well, the level of detail has nothing left to choose.
        const bool oneLevel = sp.mip == D3DTEXF_NONE || levels - std::min(sp.baseLevel, levels - 1) == 1;
        // One stage that needs differences rules the row path out for the whole draw, hence the
        // running conjunction over the stages.
        p.rows = p.rows && sp.min == sp.mag && oneLevel;
    }
    return p;
}

// Texture-stage arithmetic.

Rgba8 Arg(DWORD arg, const Rgba8& diffuse, const Rgba8& current, const Rgba8& texture, const Rgba8& factor,
          const Rgba8& specular, const Rgba8& temp, DWORD constant) {
    // Picks the source first and then applies the modifiers. An unknown selector reads as CURRENT.
    Rgba8 v;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
        v = diffuse;
        break;
    case D3DTA_CURRENT:
        v = current;
        break;
    case D3DTA_TEXTURE:
        v = texture;
        break;
    case D3DTA_TFACTOR:
        v = factor;
        break;
    case D3DTA_SPECULAR:
        v = specular;
        break;
    case D3DTA_TEMP:
        v = temp;
        break;
    case D3DTA_CONSTANT:
        v = Split(constant);
        break;
    default:
        v = current;
        break;
    }
    // COMPLEMENT comes before ALPHAREPLICATE, so with both set every channel holds 255 minus the
    // alpha: an alpha of 64 becomes 191 in all four. A copy of the value is changed, so the other
    // arguments still see the original.
    if ((arg & D3DTA_COMPLEMENT) != 0)
        for (auto& c : v.c)
            c = 255 - c;
    if ((arg & D3DTA_ALPHAREPLICATE) != 0)
        v.c[0] = v.c[1] = v.c[2] = v.c[3];
    return v;
}

// One channel of a stage. The last four parameters are alphas for the ops that blend by one;
// currentA is the alpha from before this stage. Both arguments must be in 0..255.
std::uint32_t Op(DWORD op, std::uint32_t a1, std::uint32_t a2, std::uint32_t diffuseA, std::uint32_t textureA,
                 std::uint32_t factorA, std::uint32_t currentA) {
    const std::int64_t x = a1, y = a2;
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a1;
    case D3DTOP_SELECTARG2:
        return a2;
    case D3DTOP_MODULATE:
        return Div255(x * y);
    case D3DTOP_MODULATE2X:
        return Div255(2 * x * y);
    case D3DTOP_MODULATE4X:
        return Div255(4 * x * y);
    case D3DTOP_ADD:
        return std::min<std::uint32_t>(a1 + a2, 255);
    case D3DTOP_ADDSIGNED:
        // The exact value is x + y - 127.5, and rounding a half up makes that x + y - 127. 128 and
        // 127 give 128, where the exact result is 127.5.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(x + y - 127, 0, 255));
    case D3DTOP_ADDSIGNED2X:
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(2 * x + 2 * y - 255, 0, 255));
    case D3DTOP_SUBTRACT:
        return a1 > a2 ? a1 - a2 : 0;
    case D3DTOP_ADDSMOOTH:
        // x + y - x * y / 255, with the whole put over 255 so that it is rounded once. For 128 and
        // 128: 65280 - 16384 = 48896, which gives 192.
        return Div255(255 * (x + y) - x * y);
    case D3DTOP_BLENDDIFFUSEALPHA:
        return Div255(x * diffuseA + y * (255 - diffuseA));
    case D3DTOP_BLENDTEXTUREALPHA:
        return Div255(x * textureA + y * (255 - textureA));
    case D3DTOP_BLENDFACTORALPHA:
        return Div255(x * factorA + y * (255 - factorA));
    case D3DTOP_BLENDTEXTUREALPHAPM:
        // The first argument is taken as already multiplied by the texel's alpha, so it enters in
        // full and just the second is weighted. The sum can pass 255 * 255, and Div255 saturates
        // it.
        return Div255(255 * x + y * (255 - textureA));
    case D3DTOP_BLENDCURRENTALPHA:
        return Div255(x * currentA + y * (255 - currentA));
    default:
        // Ops not handled above pass the first argument through unchanged.
        return a1;
    }
}

// Blend factor of one channel (ch 3 is alpha).
std::int64_t Factor(DWORD f, int ch, const Rgba8& src, const Rgba8& dst, const Rgba8& factor) {
    switch (f) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 255;
    case D3DBLEND_SRCCOLOR:
        return src.c[ch];
    case D3DBLEND_INVSRCCOLOR:
        return 255 - src.c[ch];
    case D3DBLEND_SRCALPHA:
        return src.c[3];
    case D3DBLEND_INVSRCALPHA:
        return 255 - src.c[3];
    case D3DBLEND_DESTALPHA:
        return dst.c[3];
    case D3DBLEND_INVDESTALPHA:
        return 255 - dst.c[3];
    case D3DBLEND_DESTCOLOR:
        return dst.c[ch];
    case D3DBLEND_INVDESTCOLOR:
        return 255 - dst.c[ch];
    case D3DBLEND_SRCALPHASAT:
        // The smaller of the source alpha and the room left in the target's alpha; for the alpha
        // channel itself the factor is one. With a source alpha of 200 and a target alpha of 100,
        // colours get min(200, 155) = 155.
        return ch == 3 ? 255 : std::min<std::int64_t>(src.c[3], 255 - dst.c[3]);
    case D3DBLEND_BLENDFACTOR:
        return factor.c[ch];
    case D3DBLEND_INVBLENDFACTOR:
        return 255 - factor.c[ch];
    default:
        return 255;
    }
}

std::uint32_t BlendChannel(DWORD op, DWORD sf, DWORD df, int ch, const Rgba8& src, const Rgba8& dst,
                           const Rgba8& factor) {
    // MIN and MAX compare the unweighted colours; the blend factors play no part in them.
    if (op == D3DBLENDOP_MIN)
        return std::min(src.c[ch], dst.c[ch]);
    if (op == D3DBLENDOP_MAX)
        return std::max(src.c[ch], dst.c[ch]);
    std::int64_t fs, fd;
    // The two BOTH modes in the source factor set the target factor too, so df is ignored for
    // them.
    if (sf == D3DBLEND_BOTHSRCALPHA) {
        fs = src.c[3];
        fd = 255 - src.c[3];
    } else if (sf == D3DBLEND_BOTHINVSRCALPHA) {
        fs = 255 - src.c[3];
        fd = src.c[3];
    } else {
        fs = Factor(sf, ch, src, dst, factor);
        fd = Factor(df, ch, src, dst, factor);
    }
    // Each product is at most 65025 and a sum at most 130050, so the addition can exceed white and
    // a difference can fall below 0. Div255 saturates at both ends.
    const std::int64_t s = src.c[ch] * fs, d = dst.c[ch] * fd;
    switch (op) {
    case D3DBLENDOP_SUBTRACT:
        return Div255(s - d);
    case D3DBLENDOP_REVSUBTRACT:
        return Div255(d - s);
    default:
        return Div255(s + d);
    }
}

// One pixel's interpolated inputs.
struct PixelIn {
    // In the slot order of ScreenVertex but with the division by w undone. Interpolate and
    // LerpScreen fill the first attrCount slots and leave the rest unset, so a reader must stay
    // within the sets RunDraw counted.
    float a[kMaxAttr];
    float z;
};

// c / 255 for each channel value, divided once.
const std::array<float, 256> kUnit = [] {
    std::array<float, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<float>(c) / 255.0f;
    return t;
}();

// The word holds b, g, r, a from the low byte up, and a stage wants r, g, b, a; the indexes make
// that change of order.
inline Float4 Unit(std::uint32_t c) {
    return {kUnit[Ch(c, 2)], kUnit[Ch(c, 1)], kUnit[Ch(c, 0)], kUnit[Ch(c, 3)]};
}

// What a pixel stage sees of the textures. It holds a reference to the setup and no state of its
// own, so RunStage can make one on the stack for each quad, and quads of different bands can
// sample at the same time.
class QuadSampler final : public IQuadSampler {
public:
    explicit QuadSampler(const PixelSetup& p) : m_p(p) {}
    void SampleQuad(std::uint32_t sampler, const Float4 coords[4], Float4 out[4]) const override {
        // A sampler number out of range or without a texture reads as opaque black. The
        // fixed-function stages differ here: they take white.
        const SamplerSetup* sp = sampler < kMaxSamplers ? &m_p.samplers[sampler] : nullptr;
        if (sp == nullptr || sp->texture == nullptr) {
            for (int i = 0; i < 4; ++i)
                out[i] = {0, 0, 0, 1};
            return;
        }
        const float u[4] = {coords[0].x, coords[1].x, coords[2].x, coords[3].x};
        const float v[4] = {coords[0].y, coords[1].y, coords[2].y, coords[3].y};
        // The level only picks the filter or the mip level: skip it when neither can change.
        const bool needLod = sp->min != sp->mag || (sp->mip != D3DTEXF_NONE && sp->texture->m_levels.size() > 1);
        const float lod = needLod ? QuadLod(*sp, u, v) : 0.0f;
        // One level of one filter for the whole quad: Sample's choice, made once.
        const auto levels = static_cast<std::uint32_t>(sp->texture->m_levels.size());
        // From here the steps repeat Sample's first decision for the whole quad, because the four
        // pixels share one level of detail. If the rule in Sample changes, this copy has to
        // follow.
        const float biased = lod + sp->bias;
        const bool minify = biased > 0.0f;
        if (!minify || sp->mip == D3DTEXF_NONE || levels - std::min(sp->baseLevel, levels - 1) == 1) {
            const std::uint32_t base = std::min(sp->baseLevel, levels - 1);
            const bool linear = (minify ? sp->min : sp->mag) != D3DTEXF_POINT;
            if (!linear) {
                const Surface& level = *sp->texture->m_levels[base];
                for (int i = 0; i < 4; ++i)
                    out[i] = Unit(PointTexel(*sp, level, u[i], v[i]));
                return;
            }
            for (int i = 0; i < 4; ++i)
                out[i] = Unit(SampleLevel(*sp, base, u[i], v[i], true));
            return;
        }
        // A choice among mip levels is left, so Sample works it out per pixel. It adds the bias
        // itself, which is why lod and not biased is passed.
        for (int i = 0; i < 4; ++i)
            out[i] = Unit(Sample(*sp, u[i], v[i], lod));
    }

    // The level is given for each pixel, so pixels of one quad may read different mip levels and
    // the quad's differences are not used.
    void SampleQuadLevel(std::uint32_t sampler, const Float4 coords[4], const float lod[4],
                         Float4 out[4]) const override {
        const SamplerSetup* sp = sampler < kMaxSamplers ? &m_p.samplers[sampler] : nullptr;
        for (int i = 0; i < 4; ++i) {
            if (sp == nullptr || sp->texture == nullptr) {
                out[i] = {0, 0, 0, 1};
                continue;
            }
            out[i] = Unit(Sample(*sp, coords[i].x, coords[i].y, lod[i]));
        }
    }
    float LevelOf(std::uint32_t sampler, const Float4& ddx, const Float4& ddy) const override {
        const SamplerSetup* sp = sampler < kMaxSamplers ? &m_p.samplers[sampler] : nullptr;
        if (sp == nullptr || sp->texture == nullptr)
            return 0.0f;
        // Poses as a quad with pixel 0 at the origin, pixel 1 one step along x and pixel 2 one
        // step along y, so that QuadLod's formula serves both. The bias is left out here; Sample
        // adds it when the level is used.
        const float u[4] = {0, ddx.x, ddy.x, 0}, v[4] = {0, ddx.y, ddy.y, 0};
        return QuadLod(*sp, u, v);
    }
    // SampleQuad's own choice when no level of detail enters it: one filter
    // (min equals mag), one level, and an address mode other than wrap, which
    // Address clamps.
    bool Direct(std::uint32_t sampler, DirectTexture& out) const override {
        const SamplerSetup* sp = sampler < kMaxSamplers ? &m_p.samplers[sampler] : nullptr;
        // The conditions under which SampleQuad does not depend on the level of detail. WRAP is
        // refused on either axis, because a kernel that fetches texels itself is promised clamped
        // addressing.
        if (sp == nullptr || sp->texture == nullptr || sp->min != sp->mag ||
            (sp->mip != D3DTEXF_NONE && sp->texture->m_levels.size() > 1) || sp->addressU == D3DTADDRESS_WRAP ||
            sp->addressV == D3DTADDRESS_WRAP)
            return false;
        const auto levels = static_cast<std::uint32_t>(sp->texture->m_levels.size());
        const Surface& level = *sp->texture->m_levels[std::min(sp->baseLevel, levels - 1)];
        const D3DFORMAT f = level.m_desc.Format;
        if (f != D3DFMT_A8R8G8B8 && f != D3DFMT_X8R8G8B8)
            return false;
        // The pointer leads into the level's own storage. It holds for as long as the setup's
        // textures do and is not a copy.
        out.bits = level.m_bits.data();
        out.pitch = level.m_pitch;
        out.width = level.m_desc.Width;
        out.height = level.m_desc.Height;
        out.linear = sp->mag != D3DTEXF_POINT;
        out.opaque = f == D3DFMT_X8R8G8B8;
        return true;
    }

private:
    const PixelSetup& m_p;
};

inline Rgba8 ColorOf(const float* a) {
    // Attribute colours are r, g, b, a.
    return {{To8(a[2]), To8(a[1]), To8(a[0]), To8(a[3])}};
}

void ApplyFog(const PixelSetup& p, float f, Rgba8& c) {
    const std::uint32_t f8 = To8(f);
    for (int i = 0; i < 3; ++i)
        c.c[i] =
            Div255(static_cast<std::int64_t>(c.c[i]) * f8 + static_cast<std::int64_t>(p.fogColor.c[i]) * (255 - f8));
}

// The texture stages and the specular sum of one pixel; texture[s] is stage
// s's texel (white where it samples none).
Rgba8 CombineStages(const PixelSetup& p, const Rgba8* texture, const Rgba8& diffuse, const Rgba8& specular) {
    // Every stage reads the result of the one before through current, while temp is a side
    // register that starts as transparent black. The arguments of a stage are fetched before its
    // result is stored, so a stage can both read and replace current.
    Rgba8 current = diffuse, temp{};
    for (std::uint32_t s = 0; s < p.activeStages; ++s) {
        const DWORD* t = p.state->tss[s];
        const Rgba8& tex = texture[s];
        const DWORD constant = t[D3DTSS_CONSTANT];
        const Rgba8 c1 = Arg(t[D3DTSS_COLORARG1], diffuse, current, tex, p.textureFactor, specular, temp, constant);
        const Rgba8 c2 = Arg(t[D3DTSS_COLORARG2], diffuse, current, tex, p.textureFactor, specular, temp, constant);
        // Starting from current is what makes a disabled alpha op keep the alpha of the previous
        // stage.
        Rgba8 out = current;
        for (int ch = 0; ch < 3; ++ch)
            out.c[ch] =
                Op(t[D3DTSS_COLOROP], c1.c[ch], c2.c[ch], diffuse.c[3], tex.c[3], p.textureFactor.c[3], current.c[3]);
        const DWORD aop = t[D3DTSS_ALPHAOP];
        if (aop != D3DTOP_DISABLE) {
            const Rgba8 a1 = Arg(t[D3DTSS_ALPHAARG1], diffuse, current, tex, p.textureFactor, specular, temp, constant);
            const Rgba8 a2 = Arg(t[D3DTSS_ALPHAARG2], diffuse, current, tex, p.textureFactor, specular, temp, constant);
            out.c[3] = Op(aop, a1.c[3], a2.c[3], diffuse.c[3], tex.c[3], p.textureFactor.c[3], current.c[3]);
        }
        // A stage that writes to TEMP leaves current untouched for the next one. A last stage that
        // does so has no effect on the pixel.
        if ((t[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP)
            temp = out;
        else
            current = out;
    }
    // Added after the last stage and before fog, to the colour channels alone and saturated at
    // white.
    if (p.specular)
        for (int ch = 0; ch < 3; ++ch)
            current.c[ch] = std::min<std::uint32_t>(current.c[ch] + specular.c[ch], 255);
    return current;
}

// Tests, blends and writes one shaded pixel.
void Output(const PixelSetup& p, std::int32_t x, std::int32_t y, float z, Rgba8 c) {
    // The tests run in the order alpha, depth, colour: a pixel that fails the alpha test must not
    // leave its depth behind. Both alpha values are whole numbers up to 255, which a float holds
    // exactly.
    if (p.alphaTest && !Compare(p.alphaFunc, static_cast<float>(c.c[3]), static_cast<float>(p.alphaRef)))
        return;
    if (p.depthTest) {
        // The depth surface may be smaller than the target; pixels outside it are dropped. The
        // cast makes a negative coordinate a large one, so one comparison per axis does.
        if (static_cast<std::uint32_t>(x) >= p.depth->m_desc.Width ||
            static_cast<std::uint32_t>(y) >= p.depth->m_desc.Height)
            return;
        float& stored = p.depth->m_depth[static_cast<std::size_t>(y) * p.depth->m_desc.Width + x];
        if (!Compare(p.depthFunc, z, stored))
            return;
        // Depth is stored right after its test passes, whatever the write mask says about the
        // colour channels.
        if (p.depthWrite)
            stored = z;
    }
    std::uint32_t* dst = p.target->Row32(static_cast<std::uint32_t>(y)) + x;
    // The top byte of an X8R8G8B8 word is not a colour. It is read as 255 so that blends by target
    // alpha see an opaque pixel, and it is written as 255 again at the end.
    const bool opaque = p.target->m_desc.Format == D3DFMT_X8R8G8B8;
    const std::uint32_t old = opaque ? *dst | 0xFF000000u : *dst;
    Rgba8 out = c;
    // A shortcut with BlendChannel's numbers. A source channel of 200 with alpha 128 over 100:
    // 25600 + 12700 = 38300, which gives 150.
    if (p.fastOver) {
        // BlendChannel's sums for SRCALPHA, INVSRCALPHA and ADD.
        const Rgba8 d = Split(old);
        const std::int64_t a = c.c[3], ia = 255 - a;
        for (int ch = 0; ch < 4; ++ch)
            out.c[ch] = Div255(c.c[ch] * a + d.c[ch] * ia);
    } else if (p.blend) {
        const Rgba8 d = Split(old);
        for (int ch = 0; ch < 3; ++ch)
            out.c[ch] = BlendChannel(p.blendOp, p.srcBlend, p.destBlend, ch, c, d, p.blendFactor);
        out.c[3] = BlendChannel(p.blendOpAlpha, p.srcBlendAlpha, p.destBlendAlpha, 3, c, d, p.blendFactor);
    }
    std::uint32_t v = Join(out);
    if (p.writeMask != 0xF) {
        // Gathers the bytes that must keep their old value, then merges them in. This works on the
        // joined word after blending, so a masked channel is still blended but not stored.
        std::uint32_t keep = 0;
        if ((p.writeMask & D3DCOLORWRITEENABLE_RED) == 0)
            keep |= 0x00FF0000u;
        if ((p.writeMask & D3DCOLORWRITEENABLE_GREEN) == 0)
            keep |= 0x0000FF00u;
        if ((p.writeMask & D3DCOLORWRITEENABLE_BLUE) == 0)
            keep |= 0x000000FFu;
        if ((p.writeMask & D3DCOLORWRITEENABLE_ALPHA) == 0)
            keep |= 0xFF000000u;
        v = (v & ~keep) | (old & keep);
    }
    if (opaque)
        v |= 0xFF000000u;
    *dst = v;
}

// Runs the pixel stage on a quad and writes the pixels it covers and keeps;
// fog[i] is pixel i's fog factor when the fixed fog follows the stage.
void RunStage(const PixelSetup& p, const PixelQuad& q, const float fog[4], PixelQuadResult& r) {
    // The stage is handed the whole quad, uncovered pixels included, so that it can form
    // differences. Which pixels are written is decided afterwards from the coverage and the kill
    // mask.
    QuadSampler sampler(p);
    p.pixelStage->ShadeQuad(q, sampler, r);
    const std::uint32_t keep = q.coverage & ~r.killMask;
    const bool opaque = p.target->m_desc.Format == D3DFMT_X8R8G8B8;
#if defined(__SSE2__)
    // Taken when a pixel is a plain store, with no fog still to add. The other combinations go
    // through the loop below, which uses the scalar To8 on the same colours.
    if (p.plainOutput && !p.stageFog) {
        // To8 on all four channels of a pixel at once: the same clamps,
        // product and sum, truncated alike.
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                     half = _mm_set1_ps(0.5f);
        for (int i = 0; i < 4; ++i) {
            if ((keep >> i & 1) == 0)
                continue;
            alignas(16) float rgba[4] = {r.color[i].x, r.color[i].y, r.color[i].z, r.color[i].w};
            // When one operand is a NaN the maximum returns its second operand, here the zero, so
            // a NaN becomes 0 as it does in To8.
            const __m128 c = _mm_min_ps(_mm_max_ps(_mm_load_ps(rgba), zero), one);
            __m128i n = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
            n = _mm_shuffle_epi32(n, _MM_SHUFFLE(3, 0, 1, 2)); // r g b a to b g r a
            // Two saturating packs narrow the 32-bit lanes to 16 and then to 8 bits. The values
            // are within 0..255 already, so neither pack changes them.
            n = _mm_packs_epi32(n, n);
            const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(n, n)));
            const std::int32_t x = q.x + (i & 1), y = q.y + (i >> 1);
            p.target->Row32(static_cast<std::uint32_t>(y))[x] = opaque ? v | 0xFF000000u : v;
        }
        return;
    }
#endif
    for (int i = 0; i < 4; ++i) {
        if ((keep >> i & 1) == 0)
            continue;
        const Float4& c = r.color[i];
        Rgba8 out{{To8(c.z), To8(c.y), To8(c.x), To8(c.w)}};
        // Fog is applied to the 8-bit colour, before the alpha and depth tests in Output, and
        // leaves the alpha that is tested unchanged.
        if (p.stageFog)
            ApplyFog(p, fog[i], out);
        const std::int32_t x = q.x + (i & 1), y = q.y + (i >> 1);
        if (p.plainOutput) {
            const std::uint32_t v = Join(out);
            p.target->Row32(static_cast<std::uint32_t>(y))[x] = opaque ? v | 0xFF000000u : v;
            continue;
        }
        // A depth from the stage replaces the interpolated one after a NaN is turned into 0 and
        // the rest is limited to 0..1. The comparison of the value with itself is what finds the
        // NaN.
        const float z =
            r.depthWritten ? std::clamp(r.depth[i] == r.depth[i] ? r.depth[i] : 0.0f, 0.0f, 1.0f) : q.depth[i];
        Output(p, x, y, z, out);
    }
}

// Shades a quad: pixel i at (x + (i & 1), y + (i >> 1)), covered when bit i is set.
void ShadeQuad(const PixelSetup& p, std::int32_t x, std::int32_t y, std::uint32_t coverage, const PixelIn in[4],
               bool front) {
    Rgba8 result[4];
    std::uint32_t kill = 0;
    float depthOut[4] = {in[0].z, in[1].z, in[2].z, in[3].z};
    if (p.pixelStage != nullptr) {
        // Triangles with a pixel stage go through StageTriangle; this branch serves the lines and
        // points that ShadePixel sends as a quad of one covered pixel.
        PixelQuad q;
        q.x = x;
        q.y = y;
        q.coverage = coverage;
        q.frontFacing = front;
        for (int i = 0; i < 4; ++i) {
            q.color[0][i] = {in[i].a[kColor0], in[i].a[kColor0 + 1], in[i].a[kColor0 + 2], in[i].a[kColor0 + 3]};
            q.color[1][i] = {in[i].a[kColor1], in[i].a[kColor1 + 1], in[i].a[kColor1 + 2], in[i].a[kColor1 + 3]};
            for (std::uint32_t t = 0; t < p.stageTexCoords; ++t) {
                const float* c = in[i].a + kTex0 + 4 * t;
                q.texcoord[t][i] = {c[0], c[1], c[2], c[3]};
            }
            q.depth[i] = in[i].z;
        }
        PixelQuadResult r;
        const float fog[4] = {in[0].a[kFog], in[1].a[kFog], in[2].a[kFog], in[3].a[kFog]};
        RunStage(p, q, fog, r);
        return;
    }
    {
        // Texels are gathered stage by stage for the whole quad, since one level of detail per
        // stage comes from all its pixels. The combining below then runs pixel by pixel.
        Rgba8 texture[kMaxTextureStages][4];
        for (std::uint32_t s = 0; s < p.activeStages; ++s) {
            const SamplerSetup& sp = p.samplers[s];
            if (!p.stageNeedsTexture[s] || sp.texture == nullptr) {
                // White is neutral for MODULATE, so a stage without a texture passes its other
                // argument on.
                for (auto& t : texture[s])
                    t = {{255, 255, 255, 255}};
                continue;
            }
            const int base = kTex0 + 4 * static_cast<int>(p.stageCoord[s]);
            const float u[4] = {in[0].a[base], in[1].a[base], in[2].a[base], in[3].a[base]};
            const float v[4] = {in[0].a[base + 1], in[1].a[base + 1], in[2].a[base + 1], in[3].a[base + 1]};
            // Uncovered pixels take part in the differences, so their coordinates have to be
            // interpolated too. Their texels are not fetched.
            const float lod = QuadLod(sp, u, v);
            for (int i = 0; i < 4; ++i)
                texture[s][i] = (coverage >> i & 1) != 0 ? Split(Sample(sp, u[i], v[i], lod)) : Rgba8{};
        }
        for (int i = 0; i < 4; ++i) {
            if ((coverage >> i & 1) == 0)
                continue;
            // Colours are rounded to 8 bits before the stages run, and the stages work in whole
            // numbers from there on. The span and row paths round at the same point to reach the
            // same result.
            const Rgba8 diffuse = ColorOf(in[i].a + kColor0);
            const Rgba8 specular = ColorOf(in[i].a + kColor1);
            Rgba8 texel[kMaxTextureStages];
            for (std::uint32_t s = 0; s < p.activeStages; ++s)
                texel[s] = texture[s][i];
            Rgba8 current = CombineStages(p, texel, diffuse, specular);
            if (p.fog)
                ApplyFog(p, in[i].a[kFog], current);
            result[i] = current;
        }
    }
    for (int i = 0; i < 4; ++i)
        if ((coverage >> i & 1) != 0 && (kill >> i & 1) == 0)
            Output(p, x + (i & 1), y + (i >> 1), depthOut[i], result[i]);
}

// Triangles.

struct Triangle {
    // The vertices must run clockwise on the screen (y down), because RasterTriangle drops the
    // other direction. RunDraw reorders them and records in front which way the triangle faced as
    // submitted.
    const ScreenVertex* v[3];
    bool front;
};

// b0 to b2 are the pixel's screen weights, adding up to 1. They are first turned into
// perspective-correct weights and then applied to the slots. Depth is mixed with the plain
// weights, as z after the division by w is linear over the screen.
void Interpolate(const Triangle& t, double b0, double b1, double b2, int attrCount, PixelIn& out) {
    const ScreenVertex &v0 = *t.v[0], &v1 = *t.v[1], &v2 = *t.v[2];
    // Halfway between vertices with 1/w of 1 and 0.5, iw is 0.75 and both weights become 0.5 /
    // 0.75 = 0.667. The second vertex's slots already carry the factor 0.5, so the mix is 0.667 of
    // the first attribute and 0.333 of the second.
    const double iw = b0 * v0.invw + b1 * v1.invw + b2 * v2.invw;
    const double w = iw != 0.0 ? 1.0 / iw : 0.0;
    // The weights are narrowed to float here, before the sums. The row, span and stage loops
    // narrow at the same place and add in the same order; moving either would change their last
    // bits against this function.
    const auto f0 = static_cast<float>(b0 * w), f1 = static_cast<float>(b1 * w), f2 = static_cast<float>(b2 * w);
    for (int j = 0; j < attrCount; ++j)
        out.a[j] = f0 * v0.a[j] + f1 * v1.a[j] + f2 * v2.a[j];
    const double z = b0 * v0.z + b1 * v1.z + b2 * v2.z;
    out.z = static_cast<float>(std::clamp(z, 0.0, 1.0));
}

// The three edge functions at pixel (x, y), in 1/256 steps.
inline void EdgesAt(const std::int64_t X[3], const std::int64_t Y[3], const std::int64_t A[3], const std::int64_t B[3],
                    std::int64_t x, std::int64_t y, std::int64_t e[3]) {
    // Edge k lies opposite vertex k, and its value at that vertex is the triangle's doubled area.
    // The three values therefore add up to that area at any point, and dividing by it gives the
    // weights. One pixel to the right adds 256 * A[k], one down 256 * B[k].
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3;
        e[k] = A[k] * (x * 256 - X[a]) + B[k] * (y * 256 - Y[a]);
    }
}

// The columns of row y within x0..x1 where every biased edge function is at
// least 0; false when there are none.
inline bool RowSpan(const std::int64_t X[3], const std::int64_t Y[3], const std::int64_t A[3], const std::int64_t B[3],
                    const std::int64_t bias[3], std::int64_t x0, std::int64_t x1, std::int64_t y, std::int64_t& first,
                    std::int64_t& last) {
    // Solves each edge for the columns where it is not negative and narrows first..last to them,
    // so the caller's loop needs no test per pixel. The arithmetic is whole-numbered and agrees
    // exactly with testing each pixel.
    first = x0;
    last = x1;
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3;
        const std::int64_t e = A[k] * (x0 * 256 - X[a]) + B[k] * (y * 256 - Y[a]) + bias[k];
        const std::int64_t step = A[k] * 256;
        // A rising edge limits the left end, rounded up. With e = -700 and a step of 512, (700 +
        // 511) / 512 = 2, and indeed -700 + 1024 is the first value not below 0.
        if (step > 0) {
            if (e < 0)
                first = std::max(first, x0 + (-e + step - 1) / step);
        } else if (step < 0) {
            // A falling edge limits the right end, rounded down: e = 700 and a step of -512 give 1
            // more column, where the value is 188. When the row starts outside such an edge
            // nothing follows, and last < first marks the row empty.
            if (e < 0)
                last = x0 - 1;
            else
                last = std::min(last, x0 + e / -step);
        } else if (e < 0) {
            last = x0 - 1;
        }
    }
    return first <= last;
}

#if defined(__x86_64__) || defined(__i386__)
// The span path's sprite kernel with AVX2 (defined with the wide row kernels).
struct FastSpanWide {
    // The first texel of the level. Offsets and pitch are counted in 32-bit texels, not bytes.
    const int* texels = nullptr;
    std::int32_t tw = 1, th = 1, pitch = 0;
    DWORD addressU = D3DTADDRESS_CLAMP, addressV = D3DTADDRESS_CLAMP;
    std::uint32_t extra = 0;
    std::int64_t stepU = 0, stepV = 0;
    bool modulate = false;
    std::uint32_t factor = 0xFFFFFFFFu; // b, g, r, a
    bool opaqueTarget = false;
    std::int64_t targetWidth = 0;
};
bool FastSpanWideRun(const FastSpanWide& k, bool linear, std::uint32_t* row, std::int64_t first, std::int64_t last,
                     std::int64_t fu, std::int64_t fv);
#endif

// The span path for triangles of one depth (equal w) and one diffuse colour:
// texture coordinates are a plane over the screen and the level of detail is
// the triangle's. False when the triangle does not qualify.
bool FastTriangle(const PixelSetup& p, const Triangle& t, const std::int64_t X[3], const std::int64_t Y[3],
                  const std::int64_t A[3], const std::int64_t B[3], const std::int64_t bias[3], std::int64_t x0,
                  std::int64_t x1, std::int64_t y0, std::int64_t y1) {
    const ScreenVertex &v0 = *t.v[0], &v1 = *t.v[1], &v2 = *t.v[2];
    // Equal 1/w at the three vertices makes perspective division the same everywhere, so
    // attributes are planes over the screen and can be stepped by a constant. A NaN or a value not
    // above 0 is refused too, because 1 / invw is used below.
    if (v0.invw != v1.invw || v0.invw != v2.invw || !(v0.invw > 0.0f))
        return false;
    // With equal w, equal stored slots mean equal colours. Then the diffuse colour is converted
    // once and the loop deals with the texture alone.
    for (int j = kColor0; j < kColor0 + 4; ++j)
        if (v0.a[j] != v1.a[j] || v0.a[j] != v2.a[j])
            return false;
    const double w = 1.0 / v0.invw;
    float colour[4];
    for (int j = 0; j < 4; ++j)
        colour[j] = static_cast<float>(v0.a[kColor0 + j] * w);
    const Rgba8 diffuse = ColorOf(colour);

    const SamplerSetup& sp = p.samplers[0];
    const Surface* level = nullptr;
    bool linear = false;
    double u0 = 0, v0c = 0, dudx = 0, dudy = 0, dvdx = 0, dvdy = 0;
    // The plane is anchored at vertex 0 in its snapped position, the one the edge functions use,
    // so that coverage and texture coordinates refer to the same triangle.
    const double xs0 = static_cast<double>(X[0]) / 256.0, ys0 = static_cast<double>(Y[0]) / 256.0;
    if (p.fastTexture) {
        const int base = kTex0 + 4 * static_cast<int>(p.stageCoord[0]);
        const double u[3] = {v0.a[base] * w, v1.a[base] * w, v2.a[base] * w};
        const double v[3] = {v0.a[base + 1] * w, v1.a[base + 1] * w, v2.a[base + 1] * w};
        const double ex1 = static_cast<double>(X[1] - X[0]) / 256.0, ey1 = static_cast<double>(Y[1] - Y[0]) / 256.0;
        const double ex2 = static_cast<double>(X[2] - X[0]) / 256.0, ey2 = static_cast<double>(Y[2] - Y[0]) / 256.0;
        // The cross product of the two edges from vertex 0, in pixels. The gradients below solve
        // the pair of equations that makes the plane hit the coordinates at vertices 1 and 2. For
        // a sprite 64 pixels wide with u from 0 to 1, dudx is 1/64.
        const double d = ex1 * ey2 - ex2 * ey1;
        if (d == 0.0)
            return false;
        dudx = ((u[1] - u[0]) * ey2 - (u[2] - u[0]) * ey1) / d;
        dudy = ((u[2] - u[0]) * ex1 - (u[1] - u[0]) * ex2) / d;
        dvdx = ((v[1] - v[0]) * ey2 - (v[2] - v[0]) * ey1) / d;
        dvdy = ((v[2] - v[0]) * ex1 - (v[1] - v[0]) * ex2) / d;
        u0 = u[0];
        v0c = v[0];
        const auto levels = static_cast<std::uint32_t>(sp.texture->m_levels.size());
        const std::uint32_t baseLevel = std::min(sp.baseLevel, levels - 1);
        level = sp.texture->m_levels[baseLevel].get();
        const double tw = level->m_desc.Width, th = level->m_desc.Height;
        // The measure QuadLod takes from a quad, here from the gradients. The plane has the same
        // slope everywhere, so one level of detail holds for the whole triangle.
        const double rho = std::max((dudx * tw) * (dudx * tw) + (dvdx * th) * (dvdx * th),
                                    (dudy * tw) * (dudy * tw) + (dvdy * th) * (dvdy * th));
        const float lod = (rho > 0.0 ? static_cast<float>(0.5 * std::log2(rho)) : -100.0f) + sp.bias;
        const bool minify = lod > 0.0f;
        // Refusing here costs nothing but the set-up: no pixel has been written yet, and
        // RasterTriangle goes on with its other paths. The checks that can return false all come
        // before the first row.
        if (minify && sp.mip != D3DTEXF_NONE && levels - baseLevel > 1)
            return false; // a mip level of its own per pixel: the general path
        linear = (minify ? sp.min : sp.mag) != D3DTEXF_POINT;
    }
    const bool opaqueTarget = p.target->m_desc.Format == D3DFMT_X8R8G8B8;
    const bool opaqueTexture = level != nullptr && level->m_desc.Format == D3DFMT_X8R8G8B8;
    // A stage without a texture gets a level of 1 x 1, so the step arithmetic stays valid although
    // nothing is fetched.
    const std::int64_t tw = level ? level->m_desc.Width : 1, th = level ? level->m_desc.Height : 1;
    const Rgba8 white{{255, 255, 255, 255}};

    auto fetch = [&](std::int64_t x, std::int64_t y) {
        // The cast drops const just to reach Row32; the texels are read and not written. Forcing
        // the top byte makes an X8R8G8B8 texel read with alpha 255.
        const std::uint32_t c = const_cast<Surface*>(level)->Row32(static_cast<std::uint32_t>(y))[x];
        return opaqueTexture ? c | 0xFF000000u : c;
    };
    // Texture positions in texels with 32 fractional bits, stepped along the span.
    constexpr double kOne = 4294967296.0;
    auto fixedPoint = [](double texels) {
        // The limit is 2^29 texels, so after scaling by 2^32 the position is at most 2^61 and
        // leaves headroom in 64 bits.
        return static_cast<std::int64_t>(std::floor(std::clamp(texels, -536870912.0, 536870912.0) * kOne + 0.5));
    };
    // Two channels per 64-bit word (red and blue, alpha and green), each in a
    // 32-bit lane: the same sums as one channel at a time.
    constexpr std::uint64_t kLow = 0x000000FF000000FFull;
    // The blue byte stays at the bottom and the red byte moves from bit 16 to bit 32, which leaves
    // each of them a 32-bit lane. A weighted sum of at most 255 * 65536 plus the rounding cannot
    // reach the other lane.
    auto spreadRb = [](std::uint32_t c) { return static_cast<std::uint64_t>(c & 0x00FF0000u) << 16 | (c & 0xFFu); };
    auto spreadAg = [](std::uint32_t c) {
        return static_cast<std::uint64_t>(c & 0xFF000000u) << 8 | ((c >> 8) & 0xFFu);
    };
    auto join = [](std::uint64_t rb, std::uint64_t ag) {
        return static_cast<std::uint32_t>((rb & 0xFF) | (ag & 0xFF) << 8 | (rb >> 32) << 16 | (ag >> 32) << 24);
    };
    auto bilinear = [&](std::int64_t fu, std::int64_t fv) -> std::uint32_t {
        // Half a texel is 2^31 here and half of 1/256 texel is 2^23, so the shift by 24 leaves
        // rounded 1/256 texels. Position 2.0 gives 1.5 texels, that is 384: texel 1 with fraction
        // 128, the split SampleLevel makes.
        const std::int64_t fx = (fu - (std::int64_t{1} << 31) + (std::int64_t{1} << 23)) >> 24;
        const std::int64_t fy = (fv - (std::int64_t{1} << 31) + (std::int64_t{1} << 23)) >> 24;
        const std::int64_t xa0 = fx >> 8, ya0 = fy >> 8;
        const auto ax = static_cast<std::uint32_t>(fx & 255), ay = static_cast<std::uint32_t>(fy & 255);
        const std::int64_t xa = Address(xa0, tw, sp.addressU), xb = Address(xa0 + 1, tw, sp.addressU);
        const std::int64_t ya = Address(ya0, th, sp.addressV), yb = Address(ya0 + 1, th, sp.addressV);
        const std::uint32_t* ra = const_cast<Surface*>(level)->Row32(static_cast<std::uint32_t>(ya));
        const std::uint32_t* rb = const_cast<Surface*>(level)->Row32(static_cast<std::uint32_t>(yb));
        const std::uint32_t extra = opaqueTexture ? 0xFF000000u : 0;
        const std::uint32_t c00 = ra[xa] | extra, c10 = ra[xb] | extra, c01 = rb[xa] | extra, c11 = rb[xb] | extra;
        const std::uint64_t w00 = (256 - ax) * (256 - ay), w10 = ax * (256 - ay), w01 = (256 - ax) * ay, w11 = ax * ay;
        const std::uint64_t round = 0x0000800000008000ull;
        const std::uint64_t sumRb =
            spreadRb(c00) * w00 + spreadRb(c10) * w10 + spreadRb(c01) * w01 + spreadRb(c11) * w11 + round;
        const std::uint64_t sumAg =
            spreadAg(c00) * w00 + spreadAg(c10) * w10 + spreadAg(c01) * w01 + spreadAg(c11) * w11 + round;
        // The shift brings bits of the upper lane down into the lower one; masking with kLow keeps
        // the 8 result bits of each lane.
        return join((sumRb >> 16) & kLow, (sumAg >> 16) & kLow);
    };
    auto sample = [&](std::int64_t fu, std::int64_t fv) -> std::uint32_t {
        return linear ? bilinear(fu, fv)
                      : fetch(Address(fu >> 32, tw, sp.addressU), Address(fv >> 32, th, sp.addressV));
    };
    auto combine = [](DWORD op, std::uint32_t a, std::uint32_t b) {
        return op == D3DTOP_SELECTARG1 ? a : op == D3DTOP_SELECTARG2 ? b : Div255(static_cast<std::int64_t>(a) * b);
    };
    // The step is rounded to 1/2^32 texel once and then added per pixel. The start of each row is
    // computed afresh from the plane, so the rounding does not build up from row to row.
    const std::int64_t stepU = fixedPoint(dudx * static_cast<double>(tw));
    const std::int64_t stepV = fixedPoint(dvdx * static_cast<double>(th));

    // The sprite case: texture times a constant (or the texture alone) over the target.
    auto texOnly = [](DWORD op, bool arg1Texture, bool arg2Texture) {
        // True when the op's result is the texel's channel, alone or times the diffuse one.
        // MODULATE needs exactly one texture argument: texture times texture is not a constant
        // factor.
        return (op == D3DTOP_SELECTARG1 && arg1Texture) || (op == D3DTOP_SELECTARG2 && arg2Texture) ||
               (op == D3DTOP_MODULATE && arg1Texture != arg2Texture);
    };
    // The condition for the tight loop: blending OVER without an alpha test, colour and alpha both
    // built on the texture. Other draws on this path use the general loop at the end.
    const bool kernel = level != nullptr && p.fastOver && !p.alphaTest &&
                        texOnly(p.fastColorOp, p.colorArg1Texture, p.colorArg2Texture) &&
                        texOnly(p.fastAlphaOp, p.alphaArg1Texture, p.alphaArg2Texture);
    // 255 is the neutral factor, n * 255 / 255 = n, so a channel whose op just selects the texture
    // keeps it, and modulate stays false when no channel is changed.
    std::uint32_t factor[4] = {255, 255, 255, 255};
    for (int ch = 0; ch < 3; ++ch)
        if (p.fastColorOp == D3DTOP_MODULATE)
            factor[ch] = diffuse.c[ch];
    if (p.fastAlphaOp == D3DTOP_MODULATE)
        factor[3] = diffuse.c[3];
    const bool modulate = factor[0] != 255 || factor[1] != 255 || factor[2] != 255 || factor[3] != 255;
    auto div255 = [](std::uint32_t n) {
        const std::uint32_t m = n + 128;
        return (m + (m >> 8)) >> 8;
    };
    // Rounded n / 255 in both lanes (each n at most 255 * 255).
    auto div255x2 = [](std::uint64_t n) {
        // Adds 128 to each lane and applies the same shift formula as div255. The mask removes the
        // bits that the shift by 8 carries from the upper lane into the top of the lower one;
        // without it red would disturb blue.
        const std::uint64_t m = n + 0x0000008000000080ull;
        return ((m + ((m >> 8) & 0x00FFFFFF00FFFFFFull)) >> 8) & kLow;
    };
#if defined(__x86_64__) || defined(__i386__)
    FastSpanWide wideKernel;
    // The description is filled once per triangle and read for each row. Widths and pitch narrow
    // to 32 bits because the vector lanes hold 32-bit offsets.
    if (kernel && p.wide) {
        wideKernel.texels = reinterpret_cast<const int*>(level->m_bits.data());
        wideKernel.tw = static_cast<std::int32_t>(tw);
        wideKernel.th = static_cast<std::int32_t>(th);
        wideKernel.pitch = static_cast<std::int32_t>(level->m_pitch / 4);
        wideKernel.addressU = sp.addressU;
        wideKernel.addressV = sp.addressV;
        wideKernel.extra = opaqueTexture ? 0xFF000000u : 0u;
        wideKernel.stepU = stepU;
        wideKernel.stepV = stepV;
        wideKernel.modulate = modulate;
        // The factor is packed in the byte order of the texels, so that one byte-wise
        // multiplication covers the four channels.
        wideKernel.factor = factor[0] | factor[1] << 8 | factor[2] << 16 | factor[3] << 24;
        wideKernel.opaqueTarget = opaqueTarget;
        wideKernel.targetWidth = p.target->m_desc.Width;
    }
#endif
    // Filter and modulation are template arguments, so each of the four forms has a loop without
    // those branches. The caller passes the fixed-point position at the span's first pixel.
    auto span = [&]<bool Linear, bool Modulate>(std::uint32_t* row, std::int64_t first, std::int64_t last,
                                                std::int64_t fu, std::int64_t fv) {
        for (std::int64_t x = first; x <= last; ++x, fu += stepU, fv += stepV) {
            std::uint32_t t = Linear ? bilinear(fu, fv)
                                     : fetch(Address(fu >> 32, tw, sp.addressU), Address(fv >> 32, th, sp.addressV));
            if constexpr (Modulate)
                t = div255((t & 255) * factor[0]) | div255(((t >> 8) & 255) * factor[1]) << 8 |
                    div255(((t >> 16) & 255) * factor[2]) << 16 | div255((t >> 24) * factor[3]) << 24;
            // The alpha is taken after the modulation, so a faded diffuse alpha also thins out the
            // texture. Since a + ia is 255, each lane's sum stays within 255 * 255, as div255x2
            // needs.
            const std::uint64_t a = t >> 24, ia = 255 - a;
            std::uint32_t& dst = row[x];
            const std::uint32_t old = opaqueTarget ? dst | 0xFF000000u : dst;
            const std::uint64_t rb = div255x2(spreadRb(t) * a + spreadRb(old) * ia);
            const std::uint64_t ag = div255x2(spreadAg(t) * a + spreadAg(old) * ia);
            const std::uint32_t out = join(rb, ag);
            dst = opaqueTarget ? out | 0xFF000000u : out;
        }
    };

    // The span already satisfies the fill rule and the scissor, so the pixels in it are written
    // without further bounds tests.
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t first = 0, last = 0;
        if (!RowSpan(X, Y, A, B, bias, x0, x1, y, first, last))
            continue;
        std::uint32_t* row = p.target->Row32(static_cast<std::uint32_t>(y));
        // The distance from vertex 0 to the first covered pixel. Pixel centres lie at whole
        // coordinates here, so x and y enter without a half.
        const double dx0 = static_cast<double>(first) - xs0, dy0 = static_cast<double>(y) - ys0;
        std::int64_t fu = fixedPoint((u0 + dudx * dx0 + dudy * dy0) * static_cast<double>(tw));
        std::int64_t fv = fixedPoint((v0c + dvdx * dx0 + dvdy * dy0) * static_cast<double>(th));
        if (kernel) {
#if defined(__x86_64__) || defined(__i386__)
            // The AVX2 kernel refuses spans whose positions go beyond its 32-bit lanes and has
            // then written nothing, so the scalar loop below can take over the whole span.
            if (p.wide && FastSpanWideRun(wideKernel, linear, row, first, last, fu, fv))
                continue;
#endif
            if (linear)
                modulate ? span.template operator()<true, true>(row, first, last, fu, fv)
                         : span.template operator()<true, false>(row, first, last, fu, fv);
            else
                modulate ? span.template operator()<false, true>(row, first, last, fu, fv)
                         : span.template operator()<false, false>(row, first, last, fu, fv);
            continue;
        }
        for (std::int64_t x = first; x <= last; ++x, fu += stepU, fv += stepV) {
            // Without a texture the steps are zero and the texel is white, which lets one loop
            // serve both cases.
            const Rgba8 tex = level ? Split(sample(fu, fv)) : white;
            Rgba8 c;
            for (int ch = 0; ch < 3; ++ch)
                c.c[ch] = combine(p.fastColorOp, p.colorArg1Texture ? tex.c[ch] : diffuse.c[ch],
                                  p.colorArg2Texture ? tex.c[ch] : diffuse.c[ch]);
            c.c[3] = combine(p.fastAlphaOp, p.alphaArg1Texture ? tex.c[3] : diffuse.c[3],
                             p.alphaArg2Texture ? tex.c[3] : diffuse.c[3]);
            // Other blends and the alpha test are left to Output. This path excludes depth tests,
            // so the depth of 0 passed here is not looked at.
            if (!p.fastOver || p.alphaTest) {
                Output(p, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0.0f, c);
                continue;
            }
            std::uint32_t& dst = row[x];
            const std::uint32_t old = opaqueTarget ? dst | 0xFF000000u : dst;
            const std::int64_t a = c.c[3], ia = 255 - a;
            std::uint32_t out = 0;
            for (int ch = 0; ch < 4; ++ch)
                out |= Div255(c.c[ch] * a + static_cast<std::int64_t>((old >> (8 * ch)) & 255) * ia) << (8 * ch);
            dst = opaqueTarget ? out | 0xFF000000u : out;
        }
    }
    // True means the triangle is dealt with, even when none of its rows held a pixel.
    return true;
}

// A texture as the row path reads it: one level, one filter.
struct RowSampler {
    // Points into the setup's sampler array, for the addressing modes.
    const SamplerSetup* setup = nullptr; // null: the stage samples nothing (white)
    std::uint32_t level = 0;
    const Surface* surface = nullptr;
    // A single filter is enough, as this path is taken only when the minifying and magnifying ones
    // agree.
    bool linear = false;
    bool direct = false; // a 32-bit level read from its rows
    bool opaque = false; // X8R8G8B8
    int coord = 0;       // attribute slot of u; v follows
};

// Works from the pitch in bytes, so rows with padding are stepped correctly. y must have been
// through Address.
inline const std::uint32_t* ConstRow32(const Surface& s, std::int64_t y) {
    return reinterpret_cast<const std::uint32_t*>(s.m_bits.data() + static_cast<std::size_t>(y) * s.m_pitch);
}

// The bilinear mix of four A8R8G8B8 texels with 8-bit fractions ax and ay:
// red with blue and alpha with green, one 32-bit lane each, rounded.
[[gnu::always_inline]] inline std::uint32_t BilinearPacked(std::uint32_t c00, std::uint32_t c10, std::uint32_t c01,
                                                           std::uint32_t c11, std::uint64_t ax, std::uint64_t ay) {
    // The weights are held in 64 bits because they multiply two lanes at once; each is at most
    // 65536 and the four add up to that.
    const std::uint64_t w00 = (256 - ax) * (256 - ay), w10 = ax * (256 - ay), w01 = (256 - ax) * ay, w11 = ax * ay;
    auto spreadRb = [](std::uint32_t c) { return static_cast<std::uint64_t>(c & 0x00FF0000u) << 16 | (c & 0xFFu); };
    auto spreadAg = [](std::uint32_t c) {
        return static_cast<std::uint64_t>(c & 0xFF000000u) << 8 | ((c >> 8) & 0xFFu);
    };
    constexpr std::uint64_t kRound = 0x0000800000008000ull, kLow = 0x000000FF000000FFull;
    const std::uint64_t rb =
        ((spreadRb(c00) * w00 + spreadRb(c10) * w10 + spreadRb(c01) * w01 + spreadRb(c11) * w11 + kRound) >> 16) & kLow;
    const std::uint64_t ag =
        ((spreadAg(c00) * w00 + spreadAg(c10) * w10 + spreadAg(c01) * w01 + spreadAg(c11) * w11 + kRound) >> 16) & kLow;
    return static_cast<std::uint32_t>((rb & 0xFF) | (ag & 0xFF) << 8 | (rb >> 32) << 16 | (ag >> 32) << 24);
}

// SampleLevel's texel, with the positions and weights it computes; the
// channels are summed two to a 64-bit word (red with blue, alpha with green).
[[gnu::always_inline]] inline std::uint32_t RowSample(const RowSampler& r, float u, float v) {
    // Formats that are not 32-bit fall back on the general sampler, which reads through Texel. The
    // result is the same kind of word either way.
    if (!r.direct)
        return SampleLevel(*r.setup, r.level, u, v, r.linear);
    const Surface& s = *r.surface;
    const SamplerSetup& sp = *r.setup;
    const std::int64_t w = s.m_desc.Width, h = s.m_desc.Height;
    const std::uint32_t extra = r.opaque ? 0xFF000000u : 0u;
    if (!r.linear) {
        // The steps of PointTexel with the row read directly. extra gives X8R8G8B8 texels their
        // alpha of 255.
        const std::int64_t x = Floor(Clamped(static_cast<double>(u) * w));
        const std::int64_t y = Floor(Clamped(static_cast<double>(v) * h));
        return ConstRow32(s, Address(y, h, sp.addressV))[Address(x, w, sp.addressU)] | extra;
    }
    // Double precision is kept although the coordinates are floats: a float times the level's size
    // needs more bits than a float has, and the rounding must match SampleLevel.
    const std::int64_t fx = Floor(Clamped((static_cast<double>(u) * w - 0.5) * 256.0) + 0.5);
    const std::int64_t fy = Floor(Clamped((static_cast<double>(v) * h - 0.5) * 256.0) + 0.5);
    const std::int64_t x0 = fx >> 8, y0 = fy >> 8;
    const auto ax = static_cast<std::uint64_t>(fx & 255), ay = static_cast<std::uint64_t>(fy & 255);
    const std::int64_t xa = Address(x0, w, sp.addressU), xb = Address(x0 + 1, w, sp.addressU);
    const std::uint32_t* ra = ConstRow32(s, Address(y0, h, sp.addressV));
    const std::uint32_t* rb = ConstRow32(s, Address(y0 + 1, h, sp.addressV));
    const std::uint32_t c00 = ra[xa] | extra, c10 = ra[xb] | extra, c01 = rb[xa] | extra, c11 = rb[xb] | extra;
    return BilinearPacked(c00, c10, c01, c11, ax, ay);
}

#if defined(__SSE2__)
// Rounded n / 255 in 16-bit lanes, each n at most 255 * 255: Div255's numbers.
inline __m128i Div255Lanes(__m128i n) {
    // The lanes are unsigned 16-bit values: 65025 + 128 = 65153, and adding 65153 >> 8 = 254 gives
    // 65407, still below 65536, so nothing wraps.
    const __m128i m = _mm_add_epi16(n, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), 8);
}

// 0xAARRGGBB to b, g, r, a in the low four 16-bit lanes, and back.
inline __m128i Widen(std::uint32_t c) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_setzero_si128());
}
// Packs with unsigned saturation and returns the low word. The input lanes must hold b, g, r, a in
// that order from the bottom, as Widen lays them out.
inline std::uint32_t Narrow(__m128i v) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}

// RowSample's bilinear texel of a 32-bit level as b, g, r, a in the low four
// 16-bit lanes. Both positions go together in double lanes; the weighted sum
// runs along x in 32-bit lanes, then along y in floats, where every partial
// sum is an integer below 2^24 and so exact.
[[gnu::always_inline]] inline __m128i RowSampleLinearLanes(const RowSampler& r, float u, float v) {
    const Surface& s = *r.surface;
    const SamplerSetup& sp = *r.setup;
    const std::int64_t w = s.m_desc.Width, h = s.m_desc.Height;
    const __m128d half = _mm_set1_pd(0.5);
    __m128d t = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(_mm_setr_pd(static_cast<double>(u), static_cast<double>(v)),
                                                 _mm_setr_pd(static_cast<double>(w), static_cast<double>(h))),
                                      half),
                           _mm_set1_pd(256.0));
    // Clamped, then Floor of the value plus a half: a NaN gives 0.
    t = _mm_min_pd(_mm_set1_pd(1073741824.0), _mm_max_pd(_mm_set1_pd(-1073741824.0), t));
    t = _mm_add_pd(t, half);
    // Truncation here and the correction by lower stand for Floor: where the truncated value is
    // above t, the comparison mask is -1 and takes one off. The shuffles gather the low half of
    // each 64-bit mask next to the 32-bit positions.
    __m128i i = _mm_cvttpd_epi32(t);
    const __m128i lower =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(t, _mm_cvtepi32_pd(i))), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i ordered = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpord_pd(t, t)), _MM_SHUFFLE(3, 3, 2, 0));
    // A NaN converts to the lowest integer; the mask of ordered lanes replaces that with 0, the
    // texel Floor picks.
    i = _mm_and_si128(_mm_add_epi32(i, lower), ordered);
    const std::int64_t fx = _mm_cvtsi128_si32(i), fy = _mm_cvtsi128_si32(_mm_shuffle_epi32(i, 1));
    const std::int64_t x0 = fx >> 8, y0 = fy >> 8;
    const auto ax = static_cast<short>(fx & 255), ay = static_cast<short>(fy & 255);
    const std::int64_t xa = Address(x0, w, sp.addressU), xb = Address(x0 + 1, w, sp.addressU);
    const std::uint32_t* ra = ConstRow32(s, Address(y0, h, sp.addressV));
    const std::uint32_t* rb = ConstRow32(s, Address(y0 + 1, h, sp.addressV));
    const std::uint32_t extra = r.opaque ? 0xFF000000u : 0u;
    const __m128i zero = _mm_setzero_si128();
    // Interleaves two texels channel by channel, b with b and g with g, so that one multiply-add
    // yields a * (256 - ax) + b * ax for each channel.
    auto pair = [&](std::uint32_t a, std::uint32_t b) {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a | extra)), zero),
                                  _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b | extra)), zero));
    };
    const __m128i wx = _mm_setr_epi16(static_cast<short>(256 - ax), ax, static_cast<short>(256 - ax), ax,
                                      static_cast<short>(256 - ax), ax, static_cast<short>(256 - ax), ax);
    // At most 255 * 256 = 65280 per channel after the step along x. Times 256 along y plus 32768
    // gives 16744448, just under 2^24, which is why floats carry the second step without loss.
    const __m128 top = _mm_cvtepi32_ps(_mm_madd_epi16(pair(ra[xa], ra[xb]), wx));
    const __m128 bottom = _mm_cvtepi32_ps(_mm_madd_epi16(pair(rb[xa], rb[xb]), wx));
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(static_cast<float>(256 - ay))),
                                             _mm_mul_ps(bottom, _mm_set1_ps(static_cast<float>(ay)))),
                                  _mm_set1_ps(32768.0f));
    const __m128i c = _mm_srli_epi32(_mm_cvttps_epi32(sum), 16);
    return _mm_packs_epi32(c, c);
}

// The row path of one stage of SELECTARG1, SELECTARG2 or MODULATE over the
// texture and the diffuse colour, with fog, alpha and depth tests, and OVER
// or no blending: the channels of a pixel go together in 16-bit lanes, each
// lane the scalar path's number.
void RowTriangleLanes(const PixelSetup& p, const Triangle& t, const RowSampler& r, const std::int64_t X[3],
                      const std::int64_t Y[3], const std::int64_t A[3], const std::int64_t B[3],
                      const std::int64_t bias[3], double invArea, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                      std::int64_t y1) {
    const ScreenVertex &v0 = *t.v[0], &v1 = *t.v[1], &v2 = *t.v[2];
    // Builds a mask over the four channels of a pixel, b, g, r and then a. Colour and alpha can
    // have different ops and arguments, and the masks let both be computed for the whole pixel and
    // then merged.
    auto lanes = [](bool colour, bool alpha) {
        const short c = colour ? -1 : 0, a = alpha ? -1 : 0;
        return _mm_setr_epi16(c, c, c, a, 0, 0, 0, 0);
    };
    const __m128i arg1Texture = lanes(p.colorArg1Texture, p.alphaArg1Texture);
    const __m128i arg2Texture = lanes(p.colorArg2Texture, p.alphaArg2Texture);
    const __m128i pick1 = lanes(p.fastColorOp == D3DTOP_SELECTARG1, p.fastAlphaOp == D3DTOP_SELECTARG1);
    const __m128i pick2 = lanes(p.fastColorOp == D3DTOP_SELECTARG2, p.fastAlphaOp == D3DTOP_SELECTARG2);
    const __m128i productLanes = lanes(p.fastColorOp == D3DTOP_MODULATE, p.fastAlphaOp == D3DTOP_MODULATE);
    // Both ops the product of the texture and the diffuse colour.
    const bool product = p.fastColorOp == D3DTOP_MODULATE && p.fastAlphaOp == D3DTOP_MODULATE &&
                         p.colorArg1Texture != p.colorArg2Texture && p.alphaArg1Texture != p.alphaArg2Texture;
    const bool textured = r.setup != nullptr;
    const __m128i colourLanes = lanes(true, false);
    const __m128i fogColour = Widen(Join(p.fogColor));
    const __m128i white = _mm_set1_epi16(255);
    // Alpha has 256 possible values, so the test is settled for each of them once per triangle and
    // becomes a lookup in the loop.
    bool alphaPasses[256];
    for (std::uint32_t a = 0; a < 256; ++a)
        alphaPasses[a] = !p.alphaTest || Compare(p.alphaFunc, static_cast<float>(a), static_cast<float>(p.alphaRef));
    const bool opaque = p.target->m_desc.Format == D3DFMT_X8R8G8B8;
    const bool linearDirect = r.setup != nullptr && r.direct && r.linear;
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const __m128d pairArea = _mm_set1_pd(invArea), pairOne = _mm_set1_pd(1.0);
    const __m128d invw0 = _mm_set1_pd(v0.invw), invw1 = _mm_set1_pd(v1.invw), invw2 = _mm_set1_pd(v2.invw);
    const __m128d depth0 = _mm_set1_pd(v0.z), depth1 = _mm_set1_pd(v1.z), depth2 = _mm_set1_pd(v2.z);
    // One span's weights (in blocks of two pixels), depths and colours; even
    // lengths, so the last pair may run one past the span.
    const auto width = static_cast<std::size_t>(x1 - x0 + 2) & ~std::size_t{1};
    // Allocated for the widest row of the triangle and reused for each row. width is rounded up to
    // even: rows of 5 pixels get 6 entries, because pixels are handled in pairs.
    std::vector<float> weights(3 * width), depths(width);
    std::vector<std::uint32_t> colours(width);
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t first = 0, last = 0;
        if (!RowSpan(X, Y, A, B, bias, x0, x1, y, first, last))
            continue;
        std::int64_t e[3];
        EdgesAt(X, Y, A, B, first, y, e);
        std::uint32_t* row = p.target->Row32(static_cast<std::uint32_t>(y));
        const auto n = static_cast<std::size_t>(last - first + 1);
        // First the weights and depths of the whole span, two pixels at a time
        // in double lanes (each operation the scalar one); then the colours;
        // then the tests and the blend. Each pass's pixels are independent.
        for (std::size_t i = 0; i < n; i += 2) {
            auto lanePair = [&](int k) {
                return _mm_mul_pd(_mm_setr_pd(static_cast<double>(e[k]), static_cast<double>(e[k] + 256 * A[k])),
                                  pairArea);
            };
            const __m128d b0 = lanePair(0), b1 = lanePair(1), b2 = lanePair(2);
            const __m128d iw =
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, invw0), _mm_mul_pd(b1, invw1)), _mm_mul_pd(b2, invw2));
            // 1 / iw, or 0 where iw is 0.
            const __m128d w = _mm_and_pd(_mm_div_pd(pairOne, iw), _mm_cmpneq_pd(iw, _mm_setzero_pd()));
            // Narrowed to float at the same point as in Interpolate. Both pixels of a pair store
            // b0 first, then b1, then b2, and the shading loop unpicks that order.
            _mm_storel_pi(reinterpret_cast<__m64*>(&weights[3 * i]), _mm_cvtpd_ps(_mm_mul_pd(b0, w)));
            _mm_storel_pi(reinterpret_cast<__m64*>(&weights[3 * i + 2]), _mm_cvtpd_ps(_mm_mul_pd(b1, w)));
            _mm_storel_pi(reinterpret_cast<__m64*>(&weights[3 * i + 4]), _mm_cvtpd_ps(_mm_mul_pd(b2, w)));
            if (p.depthTest) {
                const __m128d z =
                    _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, depth0), _mm_mul_pd(b1, depth1)), _mm_mul_pd(b2, depth2));
                // std::clamp(z, 0, 1): a NaN passes.
                _mm_storel_pi(reinterpret_cast<__m64*>(&depths[i]),
                              _mm_cvtpd_ps(_mm_min_pd(pairOne, _mm_max_pd(_mm_setzero_pd(), z))));
            }
            // Two pixels further on, hence 512. The edge values stay whole numbers and are
            // converted afresh for each pair, so no rounding error builds up along the row.
            for (int k = 0; k < 3; ++k)
                e[k] += 512 * A[k];
        }
        // The colours, with the stage's and the fog's choices made per draw.
        auto shade = [&]<bool Product, bool Fog, bool Textured>() {
            for (std::size_t i = 0; i < n; ++i) {
                // Pixels i and i + 1 share a block of six weights: b0, b0', b1, b1', b2, b2'.
                const float* wb = &weights[3 * (i & ~std::size_t{1}) + (i & 1)];
                // For pixel 5 the block starts at 3 * 4 = 12 and the pixel is its second, so wb is
                // at 13 and the weights are at 13, 15 and 17.
                const float f0 = wb[0], f1 = wb[2], f2 = wb[4];
                const __m128 g0 = _mm_set1_ps(f0), g1 = _mm_set1_ps(f1), g2 = _mm_set1_ps(f2);
                auto lerp4 = [&](int j) {
                    return _mm_add_ps(
                        _mm_add_ps(_mm_mul_ps(g0, _mm_loadu_ps(v0.a + j)), _mm_mul_ps(g1, _mm_loadu_ps(v1.a + j))),
                        _mm_mul_ps(g2, _mm_loadu_ps(v2.a + j)));
                };
                // ColorOf: To8 of r, g, b, a, then b, g, r, a.
                const __m128 c = _mm_min_ps(_mm_max_ps(lerp4(kColor0), zero), one);
                __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
                q = _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 0, 1, 2));
                const __m128i diffuse = _mm_packs_epi32(q, q);
                __m128i tex = white;
                if constexpr (Textured) {
                    // Four slots are loaded although two are used. Coordinate sets are four slots
                    // wide in ScreenVertex, so the load stays inside the array.
                    const __m128 uv = lerp4(r.coord);
                    const float u = _mm_cvtss_f32(uv), v = _mm_cvtss_f32(_mm_shuffle_ps(uv, uv, 1));
                    tex = linearDirect ? RowSampleLinearLanes(r, u, v) : Widen(RowSample(r, u, v));
                }
                __m128i out;
                if constexpr (Product) {
                    out = Div255Lanes(_mm_mullo_epi16(tex, diffuse));
                } else {
                    // Computes both arguments by masking the texel and the diffuse colour, then
                    // the three possible results, and keeps for each channel the one its op names.
                    // In a given channel one of the three masks is set.
                    const __m128i a1 =
                        _mm_or_si128(_mm_and_si128(arg1Texture, tex), _mm_andnot_si128(arg1Texture, diffuse));
                    const __m128i a2 =
                        _mm_or_si128(_mm_and_si128(arg2Texture, tex), _mm_andnot_si128(arg2Texture, diffuse));
                    out = _mm_or_si128(_mm_or_si128(_mm_and_si128(pick1, a1), _mm_and_si128(pick2, a2)),
                                       _mm_and_si128(productLanes, Div255Lanes(_mm_mullo_epi16(a1, a2))));
                }
                if constexpr (Fog) {
                    const float f = f0 * v0.a[kFog] + f1 * v1.a[kFog] + f2 * v2.a[kFog];
                    const auto f8 = static_cast<short>(To8(f));
                    // Fog is mixed into the four channels together and the colour mask then brings
                    // the unfogged alpha back.
                    const __m128i fogged =
                        Div255Lanes(_mm_add_epi16(_mm_mullo_epi16(out, _mm_set1_epi16(f8)),
                                                  _mm_mullo_epi16(fogColour, _mm_set1_epi16(255 - f8))));
                    out = _mm_or_si128(_mm_and_si128(colourLanes, fogged), _mm_andnot_si128(colourLanes, out));
                }
                colours[i] = Narrow(out);
            }
        };
        if (product && textured)
            p.fog ? shade.template operator()<true, true, true>() : shade.template operator()<true, false, true>();
        else if (textured)
            p.fog ? shade.template operator()<false, true, true>() : shade.template operator()<false, false, true>();
        else
            p.fog ? shade.template operator()<false, true, false>() : shade.template operator()<false, false, false>();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t colour = colours[i];
            const std::uint32_t alpha = colour >> 24;
            // The alpha test comes first, so a rejected pixel leaves the depth buffer unchanged,
            // in the order Output uses.
            if (!alphaPasses[alpha])
                continue;
            const std::int64_t x = first + static_cast<std::int64_t>(i);
            if (p.depthTest) {
                if (static_cast<std::uint64_t>(x) >= p.depth->m_desc.Width ||
                    static_cast<std::uint64_t>(y) >= p.depth->m_desc.Height)
                    continue;
                const float depth = depths[i];
                float& stored = p.depth->m_depth[static_cast<std::size_t>(y) * p.depth->m_desc.Width + x];
                if (!Compare(p.depthFunc, depth, stored))
                    continue;
                if (p.depthWrite)
                    stored = depth;
            }
            std::uint32_t& dst = row[x];
            std::uint32_t value = colour;
            // The caller admits no blend but OVER to this path, so the source alpha and its
            // inverse are the weights and no factor needs looking up.
            if (p.blend) {
                const __m128i old = Widen(opaque ? dst | 0xFF000000u : dst);
                const __m128i a = _mm_set1_epi16(static_cast<short>(alpha));
                const __m128i ia = _mm_set1_epi16(static_cast<short>(255 - alpha));
                value = Narrow(Div255Lanes(_mm_add_epi16(_mm_mullo_epi16(Widen(colour), a), _mm_mullo_epi16(old, ia))));
            }
            dst = opaque ? value | 0xFF000000u : value;
        }
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The lanes path eight pixels at a time with AVX2: pixels in lanes, each
// operation the scalar path's (no fused multiply-adds), so the same bits.

[[gnu::target("avx2")]] inline __m256i Div255Wide(__m256i n) {
    // The limits are those of Div255Lanes: each 16-bit lane at most 255 * 255.
    const __m256i m = _mm256_add_epi16(n, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(m, _mm256_srli_epi16(m, 8)), 8);
}

// Each byte a * b / 255, rounded; unpacking and packing within lanes keeps the order.
[[gnu::target("avx2")]] inline __m256i MulBytesWide(__m256i a, __m256i b) {
    // Unpacking widens the low and high eight bytes of each 128-bit half separately. The pack at
    // the end joins them within the same halves, so the pixels come out in their original places
    // without a permutation.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = Div255Wide(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)));
    const __m256i hi = Div255Wide(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)));
    return _mm256_packus_epi16(lo, hi);
}

// Each byte (a * f + b * (255 - f)) / 255, rounded.
[[gnu::target("avx2")]] inline __m256i MixBytesWide(__m256i a, __m256i b, __m256i f) {
    const __m256i zero = _mm256_setzero_si256();
    // Flipping the bits of a byte gives 255 minus it. The weights f and g of a byte thus add up to
    // 255, and the sum of the two products stays within 255 * 255, the most Div255Wide takes.
    const __m256i g = _mm256_xor_si256(f, _mm256_set1_epi8(-1)); // 255 - f
    const __m256i lo =
        Div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(f, zero)),
                                    _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(g, zero))));
    const __m256i hi =
        Div255Wide(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(f, zero)),
                                    _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(g, zero))));
    return _mm256_packus_epi16(lo, hi);
}

// The given byte of each pixel's word spread over its four bytes.
[[gnu::target("avx2")]] inline __m256i SpreadByteWide(__m256i v, int byte) {
    // The byte shuffle picks within each 128-bit half, so the second half repeats the indexes 0,
    // 4, 8, 12 instead of going on to 16. Adding byte = 3 selects the alpha of each pixel.
    const __m256i base = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8,
                                          8, 8, 8, 12, 12, 12, 12);
    return _mm256_shuffle_epi8(v, _mm256_add_epi8(base, _mm256_set1_epi8(static_cast<char>(byte))));
}

// To8 in eight lanes: clamped to 0..1 (NaN to 0), times 255, plus a half, truncated.
[[gnu::target("avx2")]] inline __m256i To8Wide(__m256 v) {
    // With the zero as second operand of the maximum, a NaN lane comes out as 0.
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// f0 a0 + f1 a1 + f2 a2 in that order.
[[gnu::target("avx2")]] inline __m256 LerpWide(__m256 f0, __m256 f1, __m256 f2, const float* a0, const float* a1,
                                               const float* a2) {
    // A separate multiply and add, not a fused one: a fused step rounds once instead of twice and
    // would differ in the last bit from the scalar interpolation.
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(f0, _mm256_set1_ps(*a0)), _mm256_mul_ps(f1, _mm256_set1_ps(*a1))),
                         _mm256_mul_ps(f2, _mm256_set1_ps(*a2)));
}

// Floor of four positions within the clamped range, NaN to 0 (as Floor has it).
[[gnu::target("avx2")]] inline __m128i FloorWide(__m256d t) {
    // A NaN lane is not ordered with itself, so the mask clears it to 0 before rounding down. The
    // input has to lie within the range ClampedWide gives, since the result is 32 bits wide.
    t = _mm256_and_pd(t, _mm256_cmp_pd(t, t, _CMP_ORD_Q));
    return _mm256_cvttpd_epi32(_mm256_round_pd(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}

[[gnu::target("avx2")]] inline __m256d ClampedWide(__m256d t) {
    return _mm256_min_pd(_mm256_set1_pd(1073741824.0), _mm256_max_pd(_mm256_set1_pd(-1073741824.0), t));
}

// RowSample's positions of four coordinates on an axis: linear ones in
// 1/256 texels less half a texel, Floor(Clamped((c size - 1/2) 256) + 1/2),
// with scale = 256 size, since c size is exact and scaling by 256 commutes
// with rounding; point ones Floor(Clamped(c size)), with scale = size.
[[gnu::target("avx2")]] inline __m128i PositionWide(__m128 c, __m256d scale, bool linear) {
    // A float widened to double and multiplied by a level size times a power of two is exact here,
    // so taking 128 off, half a texel in 1/256 units, starts from the true value.
    const __m256d t = _mm256_mul_pd(_mm256_cvtps_pd(c), scale);
    if (!linear)
        return FloorWide(ClampedWide(t));
    return FloorWide(_mm256_add_pd(ClampedWide(_mm256_sub_pd(t, _mm256_set1_pd(128.0))), _mm256_set1_pd(0.5)));
}

[[gnu::target("avx2")]] inline __m256i PositionsWide(__m256 c, __m256d scale, bool linear) {
    // Doubles come four to a register, so the eight coordinates go through in two halves that are
    // put back in order.
    return _mm256_set_m128i(PositionWide(_mm256_extractf128_ps(c, 1), scale, linear),
                            PositionWide(_mm256_castps256_ps128(c), scale, linear));
}

// PositionsWide's numbers in floats, where they are exact: within
// +-2^30 (past which the doubles clamp), c times the scale is hi + lo, hi
// the rounded product and lo its error, which a fused multiply-add gives
// exactly. Its floor is hi's, or hi + floor(lo) when hi is a whole number
// (lo is at most half a step of hi). Linear positions are floor(c 256
// size - 127.5), that is floor((floor(c 512 size) - 255) / 2), with scale
// = 512 size; point ones floor(c size), with scale = size. False when a
// lane in valid lies outside that range (or is NaN).
template <bool Linear>
[[gnu::target("avx2,fma")]] inline bool PositionsExactWide(__m256 c, __m256 scale, __m256i valid, __m256i& out) {
    // On a level 4 wide the linear scale is 2048: c = 0.5 gives hi = 1024 and lo = 0, so q is 1024
    // and (1024 - 255) >> 1 = 384, the position that SampleLevel computes for the same coordinate.
    const __m256 hi = _mm256_mul_ps(c, scale);
    const __m256 inside =
        _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), hi), _mm256_set1_ps(1073741824.0f), _CMP_LT_OQ);
    // The test asks that each valid lane also be inside. Lanes past the end of the span may hold
    // anything and do not force the slower route.
    if (!_mm256_testc_si256(_mm256_castps_si256(inside), valid))
        return false;
    const __m256 lo = _mm256_fmsub_ps(c, scale, hi);
    const __m256 floorHi = _mm256_round_ps(hi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // lo is considered only where hi is a whole number. A tiny negative error then lowers the
    // floor by one: the true product lies just under that number although the rounded one equals
    // it.
    const __m256 floorLo = _mm256_and_ps(_mm256_cmp_ps(hi, floorHi, _CMP_EQ_OQ),
                                         _mm256_round_ps(lo, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256i q = _mm256_add_epi32(_mm256_cvttps_epi32(floorHi), _mm256_cvttps_epi32(floorLo));
    out = Linear ? _mm256_srai_epi32(_mm256_sub_epi32(q, _mm256_set1_epi32(255)), 1) : q;
    return true;
}

// Address in eight lanes: clamp, or wrap (a mask for sizes of a power of
// two, else the scalar modulo for lanes outside the level).
[[gnu::target("avx2")]] inline __m256i AddressWide(__m256i i, std::int32_t size, DWORD mode) {
    const __m256i last = _mm256_set1_epi32(size - 1);
    // Clamps with signed minimum and maximum, so negative positions go to 0.
    if (mode != D3DTADDRESS_WRAP)
        return _mm256_max_epi32(_mm256_min_epi32(i, last), _mm256_setzero_si256());
    // For a power of two the low bits are the remainder, for negative numbers as well: with size
    // 4, -1 & 3 = 3. That matches Address without a division.
    if ((size & (size - 1)) == 0)
        return _mm256_and_si256(i, last);
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i), _mm256_cmpgt_epi32(i, last));
    // In most blocks of a texture that does not repeat, no lane lies outside, and the positions
    // can be returned as they are. Otherwise the lanes take the scalar route, one by one.
    if (_mm256_testz_si256(outside, outside))
        return i;
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), i);
    for (std::int32_t& l : lanes)
        l = static_cast<std::int32_t>(Address(l, size, D3DTADDRESS_WRAP));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// The bilinear mix of four texels in each lane with 8-bit fractions: red
// with blue and alpha with green in 16-bit lanes, the rows along x exact
// (at most 65280), then down the rows in 32-bit sums of pairs.
[[gnu::target("avx2")]] inline __m256i BilinearWide(__m256i c00, __m256i c10, __m256i c01, __m256i c11, __m256i ax,
                                                    __m256i ay) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    // Copies each fraction into both 16-bit halves of its lane, because each half carries a
    // channel. wx0 is its complement to 256.
    const __m256i wx1 = _mm256_or_si256(ax, _mm256_slli_epi32(ax, 16));
    const __m256i wx0 = _mm256_sub_epi16(_mm256_set1_epi16(256), wx1);
    // (256 - ay, ay) as one pair of 16-bit weights per lane.
    const __m256i wy = _mm256_or_si256(_mm256_slli_epi32(ay, 16), _mm256_sub_epi32(_mm256_set1_epi32(256), ay));
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    // The flip below takes 32768 from both row values. With vertical weights adding up to 256 that
    // lowers the sum by 32768 * 256 = 8388608, which is put back here together with the half for
    // rounding.
    const __m256i round = _mm256_set1_epi32(8388608 + 32768);
    __m256i out = _mm256_setzero_si256();
    // The first pass handles blue and red, the second, shifted down by 8, green and alpha. The
    // second result is moved back up and merged into the first.
    for (int odd = 0; odd < 2; ++odd) {
        const __m256i p00 = _mm256_and_si256(odd != 0 ? _mm256_srli_epi32(c00, 8) : c00, low);
        const __m256i p10 = _mm256_and_si256(odd != 0 ? _mm256_srli_epi32(c10, 8) : c10, low);
        const __m256i p01 = _mm256_and_si256(odd != 0 ? _mm256_srli_epi32(c01, 8) : c01, low);
        const __m256i p11 = _mm256_and_si256(odd != 0 ? _mm256_srli_epi32(c11, 8) : c11, low);
        // h - 32768, so that the pairs below are signed 16-bit values.
        const __m256i top =
            _mm256_xor_si256(_mm256_add_epi16(_mm256_mullo_epi16(p00, wx0), _mm256_mullo_epi16(p10, wx1)), flip);
        const __m256i bottom =
            _mm256_xor_si256(_mm256_add_epi16(_mm256_mullo_epi16(p01, wx0), _mm256_mullo_epi16(p11, wx1)), flip);
        // Lanes 0, 1 of each half take pixels 0 and 1 of the half: their weights likewise.
        const __m256i lo = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(top, bottom), _mm256_unpacklo_epi32(wy, wy)),
                             round),
            16);
        const __m256i hi = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(top, bottom), _mm256_unpackhi_epi32(wy, wy)),
                             round),
            16);
        const __m256i channels = _mm256_packs_epi32(lo, hi); // back in the lanes' order
        out = _mm256_or_si256(out, odd != 0 ? _mm256_slli_epi32(channels, 8) : channels);
    }
    return out;
}

// The bytes of a pixel's word a stage choice covers: the colour's, the alpha's.
inline std::uint32_t StageBytes(bool colour, bool alpha) {
    // Used as a byte mask: 0x00FFFFFF when the choice holds for the colour alone, 0xFF000000 for
    // alpha alone, and all bits for both.
    return (colour ? 0x00FFFFFFu : 0u) | (alpha ? 0xFF000000u : 0u);
}

// The instruction set has equal and greater for integers; the other tests are built by swapping
// the operands or inverting the result. Both inputs are 0..255, so the signed comparison is right.
[[gnu::target("avx2")]] inline __m256i AlphaPassesWide(DWORD func, __m256i a, __m256i ref) {
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER:
        return _mm256_setzero_si256();
    case D3DCMP_LESS:
        return _mm256_cmpgt_epi32(ref, a);
    case D3DCMP_EQUAL:
        return _mm256_cmpeq_epi32(a, ref);
    case D3DCMP_LESSEQUAL:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(a, ref), ones);
    case D3DCMP_GREATER:
        return _mm256_cmpgt_epi32(a, ref);
    case D3DCMP_NOTEQUAL:
        return _mm256_xor_si256(_mm256_cmpeq_epi32(a, ref), ones);
    case D3DCMP_GREATEREQUAL:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(ref, a), ones);
    default:
        return ones;
    }
}

// Compare's float tests, NaN included.
[[gnu::target("avx2")]] inline __m256i DepthPassesWide(DWORD func, __m256 a, __m256 b) {
    // Ordered comparisons are false for a NaN and the unordered not-equal is true for it, as the
    // C++ operators in Compare have it.
    switch (func) {
    case D3DCMP_NEVER:
        return _mm256_setzero_si256();
    case D3DCMP_LESS:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LT_OQ));
    case D3DCMP_EQUAL:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_EQ_OQ));
    case D3DCMP_LESSEQUAL:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_LE_OQ));
    case D3DCMP_GREATER:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GT_OQ));
    case D3DCMP_NOTEQUAL:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_NEQ_UQ));
    case D3DCMP_GREATEREQUAL:
        return _mm256_castps_si256(_mm256_cmp_ps(a, b, _CMP_GE_OQ));
    default:
        return _mm256_set1_epi32(-1);
    }
}

// A colour the same at the three vertices (as each carries it, divided by
// its w): every pixel's interpolation is a mix of the three with weights
// that sum to one, each step rounded, so it lies within a few float steps
// of that colour. When every value that close rounds to the same 8 bits,
// those are every pixel's: true with them packed. (For the wide row path.)
#if defined(__SSE2__)
bool SteadyColour(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, int slot,
                  std::uint32_t& packed) {
    const ScreenVertex* v[3] = {&v0, &v1, &v2};
    // The colour is recovered by dividing by invw, so that has to be positive and finite. A NaN
    // fails the first comparison.
    for (const ScreenVertex* x : v)
        if (!(x->invw > 0.0f) || !(x->invw < 3.0e38f))
            return false;
    std::uint32_t channel[4];
    for (int j = 0; j < 4; ++j) {
        double low = 0, high = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = static_cast<double>(v[k]->a[slot + j]) / static_cast<double>(v[k]->invw);
            low = k == 0 ? c : std::min(low, c);
            high = k == 0 ? c : std::max(high, c);
        }
        // Vertex colours differ by more than their own rounding: not one colour.
        if (!(low >= 0.0) || high - low > 1e-6 * high)
            return false;
        // Checks both ends of a margin of 1e-5 around the colour. For 1.0 the ends give 255 and
        // 255, so the colour is steady. For 0.5 they give 127 and 128, since 127.5 is a rounding
        // limit, and each pixel has to be interpolated.
        const std::uint32_t first = To8(static_cast<float>(low * (1.0 - 1e-5)));
        if (To8(static_cast<float>(high * (1.0 + 1e-5))) != first)
            return false;
        channel[j] = first;
    }
    // Attribute colours are r, g, b, a.
    packed = channel[2] | channel[1] << 8 | channel[0] << 16 | channel[3] << 24;
    return true;
}
#endif

// The texels at offsets at (in valid), with the level's extra bits.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i GatherWide(const int* texels, __m256i valid, __m256i extra,
                                                                      __m256i at) {
    // The offsets count texels, scaled by 4 bytes. Lanes outside valid are not read from memory at
    // all and come back as 0 before extra is added.
    return _mm256_or_si256(_mm256_mask_i32gather_epi32(_mm256_setzero_si256(), texels, at, valid, 4), extra);
}

// The texels at eight positions (in valid) of one level: linear positions in
// 1/256 texels, bilinear with texels of no weight not fetched (their terms
// are 0); point positions in texels. Both row kernels inline it: a call per
// eight pixels would spill their accumulators.
template <bool Linear>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i
FetchWide(const int* texels, std::int32_t tw, std::int32_t th, DWORD addressU, DWORD addressV, __m256i pitch,
          __m256i extra, __m256i pu, __m256i pv, __m256i valid) {
    if constexpr (Linear) {
        // The arithmetic shift rounds negative positions down, and the mask gives the matching
        // fraction, as in SampleLevel.
        const __m256i cu = _mm256_srai_epi32(pu, 8), cv = _mm256_srai_epi32(pv, 8);
        const __m256i ones = _mm256_set1_epi32(1), low = _mm256_set1_epi32(255);
        const __m256i fu = _mm256_and_si256(pu, low), fv = _mm256_and_si256(pv, low);
        const __m256i xa = AddressWide(cu, tw, addressU);
        const __m256i ra = _mm256_mullo_epi32(AddressWide(cv, th, addressV), pitch);
        // Whether any valid pixel lies between two columns, and between two rows. A sprite drawn
        // at its own size on texel centres has neither and needs one fetch instead of four.
        const bool acrossU = !_mm256_testz_si256(fu, valid), acrossV = !_mm256_testz_si256(fv, valid);
        const __m256i c00 = GatherWide(texels, valid, extra, _mm256_add_epi32(ra, xa));
        if (!acrossU && !acrossV)
            return c00;
        const __m256i xb = AddressWide(_mm256_add_epi32(cu, ones), tw, addressU);
        const __m256i rb = _mm256_mullo_epi32(AddressWide(_mm256_add_epi32(cv, ones), th, addressV), pitch);
        // A texel that is not fetched is replaced by a neighbour whose value does not matter: when
        // no lane has a fraction along u, the weights of the right-hand texels are 0 in all of
        // them.
        const __m256i c10 = acrossU ? GatherWide(texels, valid, extra, _mm256_add_epi32(ra, xb)) : c00;
        const __m256i c01 = acrossV ? GatherWide(texels, valid, extra, _mm256_add_epi32(rb, xa)) : c00;
        const __m256i c11 = acrossU && acrossV ? GatherWide(texels, valid, extra, _mm256_add_epi32(rb, xb))
                            : acrossU          ? c10
                                               : c01;
        return BilinearWide(c00, c10, c01, c11, fu, fv);
    }
    return GatherWide(
        texels, valid, extra,
        _mm256_add_epi32(_mm256_mullo_epi32(AddressWide(pv, th, addressV), pitch), AddressWide(pu, tw, addressU)));
}

// What the wide row kernel of one triangle reads, resolved once.
struct WideRows {
    // The pointers lead to the triangle's vertices and the draw's setup. Neither is owned, and the
    // structure lives just for the call of RowTriangleWide.
    const PixelSetup* p = nullptr;
    const ScreenVertex *v0 = nullptr, *v1 = nullptr, *v2 = nullptr;
    // Byte masks from StageBytes: where an argument is the texture, and which op each byte uses.
    std::uint32_t arg1Texture = 0, arg2Texture = 0, pick1 = 0, pick2 = 0, productBytes = 0;
    bool product = false;
    int coord = 0;
    std::int32_t tw = 1, th = 1, pitch = 0;
    const int* texels = nullptr;
    DWORD addressU = D3DTADDRESS_CLAMP, addressV = D3DTADDRESS_CLAMP;
    // The scales of PositionsWide; the pair below is for PositionsExactWide, twice as large for
    // linear filtering.
    double scaleU = 1, scaleV = 1;
    float exactScaleU = 1, exactScaleV = 1;
    std::uint32_t extra = 0;
    bool opaqueTarget = false;
    // When SteadyColour has shown that every pixel rounds to one diffuse colour, steady holds it
    // packed and the per-pixel interpolation is left out.
    bool steadyDiffuse = false;
    std::uint32_t steady = 0;
    // The surface widths tell a block near the end of a row how many of its eight pixels exist.
    std::int64_t depthWidth = 0, depthHeight = 0, targetWidth = 0;
};

// One row's span of the wide kernel: Textured, Linear and Depth as the
// draw has them, the rest chosen per draw inside.
template <bool Textured, bool Linear, bool Depth>
[[gnu::target("avx2,fma")]] void WideSpan(const WideRows& w, double invArea, const std::int64_t A[3],
                                          const std::int64_t e[3], std::int64_t y, std::int64_t first, std::int64_t n) {
    const PixelSetup& p = *w.p;
    const ScreenVertex &v0 = *w.v0, &v1 = *w.v1, &v2 = *w.v2;
    const __m256d area = _mm256_set1_pd(invArea), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d invw0 = _mm256_set1_pd(v0.invw), invw1 = _mm256_set1_pd(v1.invw), invw2 = _mm256_set1_pd(v2.invw);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256d lanesLow = _mm256_setr_pd(0, 1, 2, 3), lanesHigh = _mm256_setr_pd(4, 5, 6, 7);
    const __m256i targetAlpha = _mm256_set1_epi32(w.opaqueTarget ? static_cast<int>(0xFF000000u) : 0);
    constexpr double kExact = 4503599627370496.0; // 2^52: integers below it convert and add exactly
    // Looks at both ends of the span plus a block of slack. The values change linearly, so if the
    // ends are small enough, every value between them is as well.
    bool exact = true;
    for (int k = 0; k < 3; ++k)
        exact = exact && std::fabs(static_cast<double>(e[k])) < kExact &&
                std::fabs(static_cast<double>(e[k] + (n + 8) * 256 * A[k])) < kExact;
    // The edge values of the block's pixels as doubles, stepped in place.
    __m256d e0l, e0h, e1l, e1h, e2l, e2h;
    const __m256d s0 = _mm256_set1_pd(static_cast<double>(256 * A[0]));
    const __m256d s1 = _mm256_set1_pd(static_cast<double>(256 * A[1]));
    const __m256d s2 = _mm256_set1_pd(static_cast<double>(256 * A[2]));
    {
        const __m256d b0 = _mm256_set1_pd(static_cast<double>(e[0])), b1 = _mm256_set1_pd(static_cast<double>(e[1])),
                      b2 = _mm256_set1_pd(static_cast<double>(e[2]));
        // Lane l holds the value l pixels to the right. Whole numbers below 2^52 are added
        // exactly, so stepping the doubles gives what converting each integer would.
        e0l = _mm256_add_pd(b0, _mm256_mul_pd(lanesLow, s0));
        e0h = _mm256_add_pd(b0, _mm256_mul_pd(lanesHigh, s0));
        e1l = _mm256_add_pd(b1, _mm256_mul_pd(lanesLow, s1));
        e1h = _mm256_add_pd(b1, _mm256_mul_pd(lanesHigh, s1));
        e2l = _mm256_add_pd(b2, _mm256_mul_pd(lanesLow, s2));
        e2h = _mm256_add_pd(b2, _mm256_mul_pd(lanesHigh, s2));
    }
    const __m256d step0 = _mm256_mul_pd(s0, _mm256_set1_pd(8.0)), step1 = _mm256_mul_pd(s1, _mm256_set1_pd(8.0)),
                  step2 = _mm256_mul_pd(s2, _mm256_set1_pd(8.0));
    std::uint32_t* row = p.target->Row32(static_cast<std::uint32_t>(y));
    float* depthRow = Depth ? p.depth->m_depth.data() + static_cast<std::size_t>(y) * p.depth->m_desc.Width : nullptr;
    const __m256d scaleU = _mm256_set1_pd(w.scaleU), scaleV = _mm256_set1_pd(w.scaleV);
    const __m256 exactScaleU = _mm256_set1_ps(w.exactScaleU), exactScaleV = _mm256_set1_ps(w.exactScaleV);
    const __m256i pitch = _mm256_set1_epi32(w.pitch);
    const __m256i extra = _mm256_set1_epi32(static_cast<int>(w.extra));
    const float* uv0 = v0.a + w.coord;
    const float* uv1 = v1.a + w.coord;
    const float* uv2 = v2.a + w.coord;
    // A span goes in chunks of up to kChunk pixels, each in three passes
    // over its blocks of eight: the perspective weights and depths, the
    // texels, then the colour and the output. Each pass's blocks are
    // independent of one another, so the processor overlaps them; one pass
    // doing all the work of a block waits out its long chain of latencies.
    constexpr std::int64_t kChunk = 64;
    constexpr int kBlocks = static_cast<int>(kChunk / 8);
    alignas(32) float weights[3][kBlocks][8];
    alignas(32) float depths[Depth ? kBlocks : 1][8];
    alignas(32) std::uint32_t texelsOf[Textured ? kBlocks : 1][8];
    for (std::int64_t c = 0; c < n; c += kChunk) {
        // Rounded up to whole blocks. The last block may have lanes beyond the span; weights are
        // computed for them, but valid keeps them from being fetched or written.
        const int blocks = static_cast<int>((std::min(kChunk, n - c) + 7) / 8);
        for (int b = 0; b < blocks; ++b) {
            const std::int64_t i = c + b * 8;
            if (!exact) {
                // Huge edge values: each converted from its exact integer.
                alignas(32) double lanes[3][8];
                // These values replace the stepped ones at the start of each block, so the
                // additions further down have no effect on this route.
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 8; ++l)
                        lanes[k][l] = static_cast<double>(e[k] + (i + l) * 256 * A[k]);
                e0l = _mm256_load_pd(lanes[0]);
                e0h = _mm256_load_pd(lanes[0] + 4);
                e1l = _mm256_load_pd(lanes[1]);
                e1h = _mm256_load_pd(lanes[1] + 4);
                e2l = _mm256_load_pd(lanes[2]);
                e2h = _mm256_load_pd(lanes[2] + 4);
            }
            // Barycentric weights as the scalar path has them, four pixels per half.
            const __m256d b0l = _mm256_mul_pd(e0l, area), b0h = _mm256_mul_pd(e0h, area);
            const __m256d b1l = _mm256_mul_pd(e1l, area), b1h = _mm256_mul_pd(e1h, area);
            const __m256d b2l = _mm256_mul_pd(e2l, area), b2h = _mm256_mul_pd(e2h, area);
            e0l = _mm256_add_pd(e0l, step0);
            e0h = _mm256_add_pd(e0h, step0);
            e1l = _mm256_add_pd(e1l, step1);
            e1h = _mm256_add_pd(e1h, step1);
            e2l = _mm256_add_pd(e2l, step2);
            e2h = _mm256_add_pd(e2h, step2);
            const __m256d iwl = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0l, invw0), _mm256_mul_pd(b1l, invw1)),
                                              _mm256_mul_pd(b2l, invw2));
            const __m256d iwh = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0h, invw0), _mm256_mul_pd(b1h, invw1)),
                                              _mm256_mul_pd(b2h, invw2));
            // The mask turns the infinity from a division by 0 into 0, which is what the scalar
            // form's test yields.
            const __m256d wl = _mm256_and_pd(_mm256_div_pd(one, iwl), _mm256_cmp_pd(iwl, zero, _CMP_NEQ_UQ));
            const __m256d wh = _mm256_and_pd(_mm256_div_pd(one, iwh), _mm256_cmp_pd(iwh, zero, _CMP_NEQ_UQ));
            _mm256_store_ps(weights[0][b], _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(b0h, wh)),
                                                           _mm256_cvtpd_ps(_mm256_mul_pd(b0l, wl))));
            _mm256_store_ps(weights[1][b], _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(b1h, wh)),
                                                           _mm256_cvtpd_ps(_mm256_mul_pd(b1l, wl))));
            _mm256_store_ps(weights[2][b], _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(b2h, wh)),
                                                           _mm256_cvtpd_ps(_mm256_mul_pd(b2l, wl))));
            if constexpr (Depth) {
                const __m256d d0 = _mm256_set1_pd(v0.z), d1 = _mm256_set1_pd(v1.z), d2 = _mm256_set1_pd(v2.z);
                const __m256d zl = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0l, d0), _mm256_mul_pd(b1l, d1)),
                                                 _mm256_mul_pd(b2l, d2));
                const __m256d zh = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0h, d0), _mm256_mul_pd(b1h, d1)),
                                                 _mm256_mul_pd(b2h, d2));
                // std::clamp(z, 0, 1): a NaN passes.
                _mm256_store_ps(depths[b],
                                _mm256_set_m128(_mm256_cvtpd_ps(_mm256_min_pd(one, _mm256_max_pd(zero, zh))),
                                                _mm256_cvtpd_ps(_mm256_min_pd(one, _mm256_max_pd(zero, zl)))));
            }
        }
        if constexpr (Textured) {
            for (int b = 0; b < blocks; ++b) {
                const std::int64_t i = c + b * 8;
                // Lane numbers below the count of pixels left are valid: with 3 left, lanes 0, 1
                // and 2.
                const __m256i valid = _mm256_cmpgt_epi32(
                    _mm256_set1_epi32(static_cast<int>(std::min<std::int64_t>(8, n - i))), laneIndex);
                const __m256 f0 = _mm256_load_ps(weights[0][b]), f1 = _mm256_load_ps(weights[1][b]),
                             f2 = _mm256_load_ps(weights[2][b]);
                const __m256 u = LerpWide(f0, f1, f2, uv0, uv1, uv2);
                const __m256 v = LerpWide(f0, f1, f2, uv0 + 1, uv1 + 1, uv2 + 1);
                __m256i pu, pv;
                if (!PositionsExactWide<Linear>(u, exactScaleU, valid, pu) ||
                    !PositionsExactWide<Linear>(v, exactScaleV, valid, pv)) {
                    // One doubtful lane sends the whole block through the double-precision form.
                    // The two give the same numbers, so the choice affects the time and not the
                    // picture.
                    pu = PositionsWide(u, scaleU, Linear);
                    pv = PositionsWide(v, scaleV, Linear);
                }
                _mm256_store_si256(
                    reinterpret_cast<__m256i*>(texelsOf[b]),
                    FetchWide<Linear>(w.texels, w.tw, w.th, w.addressU, w.addressV, pitch, extra, pu, pv, valid));
            }
        }
        for (int b = 0; b < blocks; ++b) {
            const std::int64_t i = c + b * 8;
            const std::int64_t x = first + i;
            const __m256i valid =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::min<std::int64_t>(8, n - i))), laneIndex);
            const __m256 f0 = _mm256_load_ps(weights[0][b]), f1 = _mm256_load_ps(weights[1][b]),
                         f2 = _mm256_load_ps(weights[2][b]);
            // Each of the eight lanes starts with the steady colour, which is replaced just below
            // when the colour varies. The steady value is meaningful only if steadyDiffuse is set.
            __m256i diffuse = _mm256_set1_epi32(static_cast<int>(w.steady));
            if (!w.steadyDiffuse) {
                const float* a0 = v0.a + kColor0;
                const float* a1 = v1.a + kColor0;
                const float* a2 = v2.a + kColor0;
                const __m256i red = To8Wide(LerpWide(f0, f1, f2, a0, a1, a2));
                const __m256i green = To8Wide(LerpWide(f0, f1, f2, a0 + 1, a1 + 1, a2 + 1));
                const __m256i blue = To8Wide(LerpWide(f0, f1, f2, a0 + 2, a1 + 2, a2 + 2));
                const __m256i alpha = To8Wide(LerpWide(f0, f1, f2, a0 + 3, a1 + 3, a2 + 3));
                diffuse = _mm256_or_si256(_mm256_or_si256(blue, _mm256_slli_epi32(green, 8)),
                                          _mm256_or_si256(_mm256_slli_epi32(red, 16), _mm256_slli_epi32(alpha, 24)));
            }
            __m256i tex = _mm256_set1_epi32(-1);
            if constexpr (Textured)
                tex = _mm256_load_si256(reinterpret_cast<const __m256i*>(texelsOf[b]));
            __m256i out;
            if (w.product) {
                // t * 255 / 255 is t: a white diffuse colour leaves the texel.
                out = w.steadyDiffuse && w.steady == 0xFFFFFFFFu ? tex : MulBytesWide(tex, diffuse);
            } else {
                // The byte blend takes the texel where the mask byte is set and the diffuse colour
                // elsewhere, so colour and alpha can come from different sources.
                const __m256i a1 = _mm256_blendv_epi8(diffuse, tex, _mm256_set1_epi32(static_cast<int>(w.arg1Texture)));
                const __m256i a2 = _mm256_blendv_epi8(diffuse, tex, _mm256_set1_epi32(static_cast<int>(w.arg2Texture)));
                out = _mm256_or_si256(
                    _mm256_or_si256(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(w.pick1)), a1),
                                    _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(w.pick2)), a2)),
                    _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(w.productBytes)), MulBytesWide(a1, a2)));
            }
            if (p.fog) {
                const __m256i f8 = To8Wide(LerpWide(f0, f1, f2, v0.a + kFog, v1.a + kFog, v2.a + kFog));
                const __m256i fogged =
                    MixBytesWide(out, _mm256_set1_epi32(static_cast<int>(Join(p.fogColor))), SpreadByteWide(f8, 0));
                out = _mm256_blendv_epi8(out, fogged, _mm256_set1_epi32(0x00FFFFFF));
            }
            // From here on pass narrows step by step: inside the span, then the alpha test, then
            // the depth bounds and test. Depth and colour are stored through the same mask.
            __m256i pass = valid;
            if (p.alphaTest)
                pass = _mm256_and_si256(pass, AlphaPassesWide(p.alphaFunc, _mm256_srli_epi32(out, 24),
                                                              _mm256_set1_epi32(static_cast<int>(p.alphaRef))));
            // Blocks read and write eight pixels of the row in place, those the
            // draw leaves written back as they were (the row is this worker's
            // alone); a block at the end of the surface's row goes through a
            // copy, so nothing past it is touched.
            if constexpr (Depth) {
                const __m256 depth = _mm256_load_ps(depths[b]);
                // At most 8, and 0 when the block starts beyond the depth surface. Lanes past its
                // edge fail, as they do in Output.
                const auto depthCount = static_cast<std::size_t>(std::clamp<std::int64_t>(w.depthWidth - x, 0, 8));
                pass = _mm256_and_si256(pass,
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(depthCount)), laneIndex));
                alignas(32) float copy[8] = {};
                float* at = depthCount == 8 ? depthRow + x : copy;
                if (at == copy)
                    std::memcpy(copy, depthRow + x, depthCount * 4);
                const __m256 stored = _mm256_loadu_ps(at);
                pass = _mm256_and_si256(pass, DepthPassesWide(p.depthFunc, depth, stored));
                if (p.depthWrite) {
                    // The lanes that failed get their stored depth back. This comes before the
                    // early exit below, but with no lane passing it changes nothing.
                    _mm256_storeu_ps(at, _mm256_blendv_ps(stored, depth, _mm256_castsi256_ps(pass)));
                    if (at == copy)
                        std::memcpy(depthRow + x, copy, depthCount * 4);
                }
            }
            if (_mm256_testz_si256(pass, pass))
                continue;
            // Near the right edge of the target fewer than eight pixels remain in the row. They
            // are copied out, blended and copied back by count, so the memory after the row is
            // neither read nor written.
            const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(w.targetWidth - x, 0, 8));
            alignas(32) std::uint32_t copy[8] = {};
            std::uint32_t* at = count == 8 ? row + x : copy;
            if (at == copy)
                std::memcpy(copy, row + x, count * 4);
            const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            __m256i value = out;
            // The old alpha byte is made 255 for an X8R8G8B8 target before the mix, and value gets
            // the same bits before it is stored.
            if (p.blend)
                value = MixBytesWide(out, _mm256_or_si256(old, targetAlpha), SpreadByteWide(out, 3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                                _mm256_blendv_epi8(old, _mm256_or_si256(value, targetAlpha), pass));
            if (at == copy)
                std::memcpy(row + x, copy, count * 4);
        }
    }
}

template <bool Textured, bool Linear, bool Depth>
[[gnu::target("avx2")]] void WideRowsOf(const WideRows& w, const std::int64_t X[3], const std::int64_t Y[3],
                                        const std::int64_t A[3], const std::int64_t B[3], const std::int64_t bias[3],
                                        double invArea, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                                        std::int64_t y1) {
    // The outer loop stays apart from WideSpan so that the row's span and its starting edge values
    // are found in exact integers first.
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t first = 0, last = 0;
        if (!RowSpan(X, Y, A, B, bias, x0, x1, y, first, last))
            continue;
        if (Depth && y >= w.depthHeight)
            continue; // every pixel fails the depth buffer's bounds
        std::int64_t e[3];
        EdgesAt(X, Y, A, B, first, y, e);
        WideSpan<Textured, Linear, Depth>(w, invArea, A, e, y, first, last - first + 1);
    }
}

// The span path's sprite kernel eight pixels at a time: texel positions in
// 32.32 fixed point stepped along the span, the texel (times a constant
// colour) over the target, each lane the scalar kernel's numbers.
template <bool Linear> class FastTexelsWide {
public:
    // Sets up the positions for a span of n pixels whose first one is at fu, fv. It keeps a
    // reference to k, which has to outlive the object.
    [[gnu::target("avx2")]] FastTexelsWide(const FastSpanWide& k, std::int64_t n, std::int64_t fu, std::int64_t fv)
        : m_k(k) {
        // One texel to the right per pixel along one texel row, all inside
        // the level: the texels (of the positions' own texel, whatever the
        // filter, when there is no fraction) lie side by side.
        const std::int64_t px = Linear ? (fu + kOffset) >> 24 : fu >> 32;
        const std::int64_t py = Linear ? (fv + kOffset) >> 24 : fv >> 32;
        const std::int64_t sx = Linear ? px >> 8 : px, sy = Linear ? py >> 8 : py;
        // A step of 2^32 is exactly one texel per pixel. For linear filtering both fractions must
        // be 0 as well: a start at 10.5 texels becomes 10 * 256 after the half texel is taken off,
        // so the bilinear mix is texel 10 alone. The bounds ensure that no position needs wrapping
        // or clamping.
        const bool side = k.stepV == 0 && k.stepU == (std::int64_t{1} << 32) && (!Linear || ((px | py) & 255) == 0) &&
                          sx >= 0 && sx + n <= k.tw && sy >= 0 && sy < k.th;
        // When set, Next copies from here and uses neither positions nor steps, so the vectors
        // below can stay unset.
        m_run = side ? k.texels + sy * k.pitch + sx : nullptr;
        if (side)
            return;
        alignas(32) std::int64_t lanes[4][4];
        // Lanes past the span may wrap around: they are never used.
        for (int l = 0; l < 4; ++l) {
            // Two registers of four 64-bit lanes for each axis: pixels 0 to 3 and 4 to 7.
            lanes[0][l] = Lane(fu + kOffset, k.stepU, l);
            lanes[1][l] = Lane(fu + kOffset, k.stepU, l + 4);
            lanes[2][l] = Lane(fv + kOffset, k.stepV, l);
            lanes[3][l] = Lane(fv + kOffset, k.stepV, l + 4);
        }
        m_u0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[0]));
        m_u1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[1]));
        m_v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[2]));
        m_v1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[3]));
        // Eight pixels further per call, multiplied as an unsigned number because overflow of a
        // signed one is undefined.
        m_stepU = _mm256_set1_epi64x(static_cast<std::int64_t>(static_cast<std::uint64_t>(k.stepU) * 8));
        m_stepV = _mm256_set1_epi64x(static_cast<std::int64_t>(static_cast<std::uint64_t>(k.stepV) * 8));
    }

    // The texels of pixels i to i + 7 of the span (those in valid), taken in order.
    [[gnu::target("avx2")]] __m256i Next(std::int64_t i, __m256i valid) {
        const __m256i extra = _mm256_set1_epi32(static_cast<int>(m_k.extra));
        if (m_run != nullptr)
            return _mm256_or_si256(_mm256_testc_si256(valid, _mm256_set1_epi32(-1))
                                       ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_run + i))
                                       : _mm256_maskload_epi32(m_run + i, valid),
                                   extra);
        // Point: the high words of the positions; linear: bits 24 to 55 of
        // the offset positions. Both as eight 32-bit lanes in order.
        const int shift = Linear ? 24 : 32;
        // A logical shift is enough although positions can be negative: the low 32 bits that Words
        // keeps are the same as after an arithmetic one, provided the position fits, which
        // FastSpanWideRun has checked.
        const __m256i pu = Words(_mm256_srli_epi64(m_u0, shift), _mm256_srli_epi64(m_u1, shift));
        const __m256i pv = Words(_mm256_srli_epi64(m_v0, shift), _mm256_srli_epi64(m_v1, shift));
        m_u0 = _mm256_add_epi64(m_u0, m_stepU);
        m_u1 = _mm256_add_epi64(m_u1, m_stepU);
        m_v0 = _mm256_add_epi64(m_v0, m_stepV);
        m_v1 = _mm256_add_epi64(m_v1, m_stepV);
        return FetchWide<Linear>(m_k.texels, m_k.tw, m_k.th, m_k.addressU, m_k.addressV, _mm256_set1_epi32(m_k.pitch),
                                 extra, pu, pv, valid);
    }

private:
    // Linear positions in 1/256 texels, less half a texel, rounded: the
    // scalar (f - 2^31 + 2^23) >> 24.
    static constexpr std::int64_t kOffset = Linear ? (std::int64_t{1} << 23) - (std::int64_t{1} << 31) : 0;

    static std::int64_t Lane(std::int64_t f, std::int64_t step, int l) {
        // Done in unsigned arithmetic, where wrapping is defined, because lanes past the span can
        // run over.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(f) +
                                         static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(l));
    }
    // The low words of two vectors of four 64-bit lanes, as eight in order.
    [[gnu::target("avx2")]] static __m256i Words(__m256i a, __m256i b) {
        // The float shuffle collects the even 32-bit words of both inputs but works within 128-bit
        // halves, so the quarters come out as a, b, a, b. The permutation puts the two of a first.
        const __m256 even = _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
        return _mm256_permute4x64_epi64(_mm256_castps_si256(even), _MM_SHUFFLE(3, 1, 2, 0));
    }

    const FastSpanWide& m_k;
    const int* m_run = nullptr;
    __m256i m_u0{}, m_u1{}, m_v0{}, m_v1{}, m_stepU{}, m_stepV{};
};

// The texel (times the constant colour) over the target pixels.
[[gnu::target("avx2")]] inline __m256i FastOverWide(const FastSpanWide& k, __m256i t, __m256i old) {
    const __m256i targetAlpha = _mm256_set1_epi32(k.opaqueTarget ? static_cast<int>(0xFF000000u) : 0);
    // The constant colour is multiplied in first because the alpha that weighs the mix is the
    // product's. An X8R8G8B8 target counts as opaque before the mix and is stored as opaque after
    // it.
    if (k.modulate)
        t = MulBytesWide(t, _mm256_set1_epi32(static_cast<int>(k.factor)));
    return _mm256_or_si256(MixBytesWide(t, _mm256_or_si256(old, targetAlpha), SpreadByteWide(t, 3)), targetAlpha);
}

template <bool Linear>
[[gnu::target("avx2")]] void FastSpanWideOf(const FastSpanWide& k, std::uint32_t* row, std::int64_t first,
                                            std::int64_t last, std::int64_t fu, std::int64_t fv) {
    const std::int64_t n = last - first + 1;
    FastTexelsWide<Linear> texels(k, n, fu, fv);
    const __m256i all = _mm256_set1_epi32(-1);
    std::int64_t i = 0;
    // Whole blocks lie inside the span, so they are loaded and stored in place without a mask.
    for (; i + 8 <= n; i += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(row + first + i);
        _mm256_storeu_si256(at, FastOverWide(k, texels.Next(i, all), _mm256_loadu_si256(at)));
    }
    if (i == n)
        return;
    // The last pixels: those past the span are written back as they were (the
    // row is this worker's alone), through a copy at the end of the row.
    const std::int64_t x = first + i;
    const __m256i valid =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // The room left in the target's row, which may exceed the pixels left in the span. With eight
    // or more the row is written in place through the mask; with less it goes through copy.
    const auto room = static_cast<std::size_t>(std::clamp<std::int64_t>(k.targetWidth - x, 0, 8));
    alignas(32) std::uint32_t copy[8] = {};
    std::uint32_t* at = room == 8 ? row + x : copy;
    if (at == copy)
        std::memcpy(copy, row + x, room * 4);
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    // Pixels past the span keep the value just read. Without the blend the kernel would paint up
    // to seven pixels to the right of the sprite.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                        _mm256_blendv_epi8(old, FastOverWide(k, texels.Next(i, valid), old), valid));
    if (at == copy)
        std::memcpy(row + x, copy, room * 4);
}

// False, doing nothing, when a position of the span lies beyond what the
// 32-bit lanes hold; the scalar kernel takes it then.
bool FastSpanWideRun(const FastSpanWide& k, bool linear, std::uint32_t* row, std::int64_t first, std::int64_t last,
                     std::int64_t fu, std::int64_t fv) {
    const auto n = static_cast<double>(last - first);
    // The lanes hold 1/256 texels for linear filtering (2^24 units each) and whole texels for
    // point sampling (2^32 units). The limit of 2^29 lanes units is therefore 2^21 texels in the
    // first case.
    const double scale = linear ? 1.0 / 16777216.0 : 1.0 / 4294967296.0;
    constexpr double kLimit = 536870912.0; // 2^29, well inside the lanes
    // Positions move linearly, so checking the first and the last pixel on each axis covers those
    // between. The comparison is negated so that a NaN would be refused too.
    for (const double f : {static_cast<double>(fu), static_cast<double>(fu) + n * static_cast<double>(k.stepU),
                           static_cast<double>(fv), static_cast<double>(fv) + n * static_cast<double>(k.stepV)})
        if (!(std::fabs(f * scale) < kLimit))
            return false;
    if (linear)
        FastSpanWideOf<true>(k, row, first, last, fu, fv);
    else
        FastSpanWideOf<false>(k, row, first, last, fu, fv);
    return true;
}

// The row path's wide form stands in for its SSE2 lanes path only.
#if defined(__SSE2__)
void RowTriangleWide(const PixelSetup& p, const Triangle& t, const RowSampler& r, const std::int64_t X[3],
                     const std::int64_t Y[3], const std::int64_t A[3], const std::int64_t B[3],
                     const std::int64_t bias[3], double invArea, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                     std::int64_t y1) {
    // Gathers what the wide kernel needs from the setup and the sampler, then picks one of six
    // instances by texture, filter and depth test. The caller has made sure that the blend is OVER
    // or off and the texture, if any, is 32-bit.
    WideRows w;
    w.p = &p;
    w.v0 = t.v[0];
    w.v1 = t.v[1];
    w.v2 = t.v[2];
    w.arg1Texture = StageBytes(p.colorArg1Texture, p.alphaArg1Texture);
    w.arg2Texture = StageBytes(p.colorArg2Texture, p.alphaArg2Texture);
    w.pick1 = StageBytes(p.fastColorOp == D3DTOP_SELECTARG1, p.fastAlphaOp == D3DTOP_SELECTARG1);
    w.pick2 = StageBytes(p.fastColorOp == D3DTOP_SELECTARG2, p.fastAlphaOp == D3DTOP_SELECTARG2);
    w.productBytes = StageBytes(p.fastColorOp == D3DTOP_MODULATE, p.fastAlphaOp == D3DTOP_MODULATE);
    // Both ops the product of the texture and the diffuse colour.
    w.product = p.fastColorOp == D3DTOP_MODULATE && p.fastAlphaOp == D3DTOP_MODULATE &&
                p.colorArg1Texture != p.colorArg2Texture && p.alphaArg1Texture != p.alphaArg2Texture;
    const bool textured = r.setup != nullptr;
    const bool linear = textured && r.linear;
    // Without a texture the defaults of a 1 x 1 level remain; the untextured instances do not read
    // them.
    if (textured) {
        const Surface& level = *r.surface;
        w.coord = r.coord;
        w.tw = static_cast<std::int32_t>(level.m_desc.Width);
        w.th = static_cast<std::int32_t>(level.m_desc.Height);
        w.pitch = static_cast<std::int32_t>(level.m_pitch / 4);
        w.texels = reinterpret_cast<const int*>(level.m_bits.data());
        w.addressU = r.setup->addressU;
        w.addressV = r.setup->addressV;
        const double scale = linear ? 256.0 : 1.0;
        // 256 * size for linear and size for point sampling, doubled for the exact linear form. A
        // float holds the product exactly as long as the size has no more than 24 significant
        // bits.
        w.scaleU = scale * w.tw;
        w.scaleV = scale * w.th;
        w.exactScaleU = static_cast<float>(linear ? 2 * w.scaleU : w.scaleU);
        w.exactScaleV = static_cast<float>(linear ? 2 * w.scaleV : w.scaleV);
        w.extra = r.opaque ? 0xFF000000u : 0u;
    }
    w.opaqueTarget = p.target->m_desc.Format == D3DFMT_X8R8G8B8;
    // Decided once per triangle; steady is written only on success, and WideSpan looks at the flag
    // before it relies on the colour.
    w.steadyDiffuse = SteadyColour(*t.v[0], *t.v[1], *t.v[2], kColor0, w.steady);
    w.targetWidth = p.target->m_desc.Width;
    if (p.depthTest) {
        w.depthWidth = p.depth->m_desc.Width;
        w.depthHeight = p.depth->m_desc.Height;
    }
    // A generic lambda, so that the long argument list is written once for the six instances.
    const auto run = [&](auto rows) { rows(w, X, Y, A, B, bias, invArea, x0, x1, y0, y1); };
    if (!textured)
        p.depthTest ? run(WideRowsOf<false, false, true>) : run(WideRowsOf<false, false, false>);
    else if (linear)
        p.depthTest ? run(WideRowsOf<true, true, true>) : run(WideRowsOf<true, true, false>);
    else
        p.depthTest ? run(WideRowsOf<true, false, true>) : run(WideRowsOf<true, false, false>);
}
#endif
#endif

// The row path: the pixels of the quad path (its edge values, Interpolate's
// numbers for the attributes the draw reads, the same stages, fog and
// output), taken row by row, since no sampler needs a quad's differences.
void RowTriangle(const PixelSetup& p, const Triangle& t, const std::int64_t X[3], const std::int64_t Y[3],
                 const std::int64_t A[3], const std::int64_t B[3], const std::int64_t bias[3], double invArea,
                 std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1) {
    const ScreenVertex &v0 = *t.v[0], &v1 = *t.v[1], &v2 = *t.v[2];
    // One entry per stage. An entry left with a null setup marks a stage that reads white.
    RowSampler samplers[kMaxTextureStages];
    for (std::uint32_t s = 0; s < p.activeStages; ++s) {
        const SamplerSetup& sp = p.samplers[s];
        if (!p.stageNeedsTexture[s] || sp.texture == nullptr)
            continue;
        RowSampler& r = samplers[s];
        const auto levels = static_cast<std::uint32_t>(sp.texture->m_levels.size());
        r.setup = &sp;
        r.level = std::min(sp.baseLevel, levels - 1);
        r.surface = sp.texture->m_levels[r.level].get();
        r.linear = sp.mag != D3DTEXF_POINT; // the same filter either way
        const D3DFORMAT f = r.surface->m_desc.Format;
        r.direct = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
        r.opaque = f == D3DFMT_X8R8G8B8;
        r.coord = kTex0 + 4 * static_cast<int>(p.stageCoord[s]);
    }
#if defined(__SSE2__)
    // The vector forms cover one simple stage with OVER or no blending and every channel written.
    // Fog, alpha test and depth test are included; a specular sum, other blends, a write mask or
    // another texture format take the scalar loop below.
    if (p.fastStage && !p.specular && (p.fastOver || !p.blend) && p.writeMask == 0xF &&
        (samplers[0].setup == nullptr || samplers[0].direct)) {
#if defined(__x86_64__) || defined(__i386__)
        // Both vector forms are meant to give identical pixels, so the processor's features
        // influence the time alone. The wide one is tried first.
        if (p.wideRows) {
            RowTriangleWide(p, t, samplers[0], X, Y, A, B, bias, invArea, x0, x1, y0, y1);
            return;
        }
#endif
        RowTriangleLanes(p, t, samplers[0], X, Y, A, B, bias, invArea, x0, x1, y0, y1);
        return;
    }
#endif
    const Rgba8 white{{255, 255, 255, 255}};
    auto combine = [](DWORD op, std::uint32_t a, std::uint32_t b) {
        return op == D3DTOP_SELECTARG1 ? a : op == D3DTOP_SELECTARG2 ? b : Div255(static_cast<std::int64_t>(a) * b);
    };
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::int64_t first = 0, last = 0;
        if (!RowSpan(X, Y, A, B, bias, x0, x1, y, first, last))
            continue;
        std::int64_t e[3];
        EdgesAt(X, Y, A, B, first, y, e);
        // The edge values are stepped as integers and converted per pixel, so the weights equal
        // those the quad loop computes for the same pixel.
        for (std::int64_t x = first; x <= last; ++x, e[0] += 256 * A[0], e[1] += 256 * A[1], e[2] += 256 * A[2]) {
            const double b0 = static_cast<double>(e[0]) * invArea, b1 = static_cast<double>(e[1]) * invArea,
                         b2 = static_cast<double>(e[2]) * invArea;
            const double iw = b0 * v0.invw + b1 * v1.invw + b2 * v2.invw;
            const double w = iw != 0.0 ? 1.0 / iw : 0.0;
            const auto f0 = static_cast<float>(b0 * w), f1 = static_cast<float>(b1 * w),
                       f2 = static_cast<float>(b2 * w);
            // Interpolates one slot on demand, so a draw pays for the attributes it reads and no
            // others.
            auto lerp = [&](int j) { return f0 * v0.a[j] + f1 * v1.a[j] + f2 * v2.a[j]; };
            const float colour[4] = {lerp(kColor0), lerp(kColor0 + 1), lerp(kColor0 + 2), lerp(kColor0 + 3)};
            const Rgba8 diffuse = ColorOf(colour);
            Rgba8 specular{};
            // The second colour is converted only when the sum or a stage argument uses it;
            // otherwise it stays 0 and nothing looks at it.
            if (p.readsSpecular) {
                const float s[4] = {lerp(kColor1), lerp(kColor1 + 1), lerp(kColor1 + 2), lerp(kColor1 + 3)};
                specular = ColorOf(s);
            }
            Rgba8 texel[kMaxTextureStages];
            for (std::uint32_t s = 0; s < p.activeStages; ++s) {
                const RowSampler& r = samplers[s];
                texel[s] = r.setup != nullptr ? Split(RowSample(r, lerp(r.coord), lerp(r.coord + 1))) : white;
            }
            Rgba8 current;
            // One simple stage is computed directly; more stages, or other ops and arguments, go
            // through CombineStages.
            if (p.fastStage) {
                const Rgba8& tex = texel[0];
                for (int ch = 0; ch < 3; ++ch)
                    current.c[ch] = combine(p.fastColorOp, p.colorArg1Texture ? tex.c[ch] : diffuse.c[ch],
                                            p.colorArg2Texture ? tex.c[ch] : diffuse.c[ch]);
                current.c[3] = combine(p.fastAlphaOp, p.alphaArg1Texture ? tex.c[3] : diffuse.c[3],
                                       p.alphaArg2Texture ? tex.c[3] : diffuse.c[3]);
                if (p.specular)
                    for (int ch = 0; ch < 3; ++ch)
                        current.c[ch] = std::min<std::uint32_t>(current.c[ch] + specular.c[ch], 255);
            } else {
                current = CombineStages(p, texel, diffuse, specular);
            }
            // Fog comes after the stages and the specular sum and before the tests, the order
            // ShadeQuad has.
            if (p.fog)
                ApplyFog(p, lerp(kFog), current);
            const double z = b0 * v0.z + b1 * v1.z + b2 * v2.z;
            Output(p, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                   static_cast<float>(std::clamp(z, 0.0, 1.0)), current);
        }
    }
}

// The quads of a triangle under a pixel stage, filled straight into the
// stage's input with only the slots it reads; e0..e2 are the edge functions
// at (qx0, qy0). Each pixel's values are Interpolate's, to the bit.
void StageTriangle(const PixelSetup& p, const Triangle& t, const std::int64_t A[3], const std::int64_t B[3],
                   const std::int64_t bias[3], double invArea, std::int64_t e0, std::int64_t e1, std::int64_t e2,
                   std::int64_t qx0, std::int64_t qy0, std::int64_t x0, std::int64_t x1, std::int64_t y0,
                   std::int64_t y1) {
    const ScreenVertex &v0 = *t.v[0], &v1 = *t.v[1], &v2 = *t.v[2];
    // Zeroed once: the slots the stage does not read stay 0 for every quad.
    PixelQuad q;
    // The facing is that of the triangle as submitted, not of the reordered vertices.
    q.frontFacing = t.front;
    float fog[4] = {};
    const std::uint32_t colors = p.stageColors, coords = p.stageTexCoords;
    const bool needFog = p.stageFog;
    // The edge values at the first quad. Each row of quads is derived from them in whole numbers
    // rather than from the previous row.
    const std::int64_t rowE0[3] = {e0, e1, e2};
#if defined(__SSE2__)
    const __m128d pairArea = _mm_set1_pd(invArea), pairOne = _mm_set1_pd(1.0);
    const __m128d invw0 = _mm_set1_pd(v0.invw), invw1 = _mm_set1_pd(v1.invw), invw2 = _mm_set1_pd(v2.invw);
    const __m128d depth0 = _mm_set1_pd(v0.z), depth1 = _mm_set1_pd(v1.z), depth2 = _mm_set1_pd(v2.z);
#endif
    // Edge steps from a quad's pixel 0 to pixel i.
    std::int64_t pixelStep[4][3];
    // Pixel 1 lies one step to the right, pixel 2 one down, and pixel 3 is both.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            pixelStep[i][k] = (i & 1) * 256 * A[k] + (i >> 1) * 256 * B[k];
    for (std::int64_t qy = qy0; qy <= y1; qy += 2) {
        std::int64_t rowE[3];
        for (int k = 0; k < 3; ++k)
            rowE[k] = rowE0[k] + (qy - qy0) * 256 * B[k];
        // Pixels 0 and 1 form the quad's upper row (bits 3) and pixels 2 and 3 the lower one (bits
        // 12). The quad grid starts on even positions, so a quad can reach past the bounds on any
        // side and those pixels must be masked out.
        const std::uint32_t rowMask = (qy >= y0 && qy <= y1 ? 3u : 0u) | (qy + 1 >= y0 && qy + 1 <= y1 ? 12u : 0u);
        for (std::int64_t qx = qx0; qx <= x1; qx += 2) {
            std::uint32_t coverage = 0;
            std::int64_t e[4][3];
            // Likewise by column: 5 is pixels 0 and 2 on the left, 10 is pixels 1 and 3 on the
            // right.
            const std::uint32_t colMask = (qx >= x0 && qx <= x1 ? 5u : 0u) | (qx + 1 >= x0 && qx + 1 <= x1 ? 10u : 0u);
            for (int i = 0; i < 4; ++i) {
                for (int k = 0; k < 3; ++k)
                    e[i][k] = rowE[k] + pixelStep[i][k];
                // Inside when no biased edge value is negative.
                const std::int64_t any = (e[i][0] + bias[0]) | (e[i][1] + bias[1]) | (e[i][2] + bias[2]);
                // The sign bit of the combined value is set as soon as one of the three is
                // negative, so a single comparison tests all the edges.
                coverage |= static_cast<std::uint32_t>(any >= 0) << i;
            }
            // Two pixels to the right. This has to happen before the empty quad is skipped, or the
            // edge values would lag behind qx.
            for (int k = 0; k < 3; ++k)
                rowE[k] += 512 * A[k];
            coverage &= rowMask & colMask;
            if (coverage == 0)
                continue;
#if defined(__SSE2__)
            // Two pixels at a time in double lanes, each operation the scalar one.
            for (int i = 0; i < 4; i += 2) {
                const __m128d b0 =
                    _mm_mul_pd(_mm_setr_pd(static_cast<double>(e[i][0]), static_cast<double>(e[i + 1][0])), pairArea);
                const __m128d b1 =
                    _mm_mul_pd(_mm_setr_pd(static_cast<double>(e[i][1]), static_cast<double>(e[i + 1][1])), pairArea);
                const __m128d b2 =
                    _mm_mul_pd(_mm_setr_pd(static_cast<double>(e[i][2]), static_cast<double>(e[i + 1][2])), pairArea);
                const __m128d iw =
                    _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, invw0), _mm_mul_pd(b1, invw1)), _mm_mul_pd(b2, invw2));
                // 1 / iw, or 0 where iw is 0.
                const __m128d w = _mm_and_pd(_mm_div_pd(pairOne, iw), _mm_cmpneq_pd(iw, _mm_setzero_pd()));
                const __m128 f0s = _mm_cvtpd_ps(_mm_mul_pd(b0, w)), f1s = _mm_cvtpd_ps(_mm_mul_pd(b1, w)),
                             f2s = _mm_cvtpd_ps(_mm_mul_pd(b2, w));
                const __m128d z =
                    _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, depth0), _mm_mul_pd(b1, depth1)), _mm_mul_pd(b2, depth2));
                // std::clamp(z, 0, 1): a NaN passes.
                alignas(16) float depths[4];
                _mm_store_ps(depths, _mm_cvtpd_ps(_mm_min_pd(pairOne, _mm_max_pd(_mm_setzero_pd(), z))));
                for (int k = 0; k < 2; ++k) {
                    // Spreads the weight of one pixel of the pair over four lanes, so that the
                    // four channels of a slot are mixed together.
                    const __m128 g0 = k == 0 ? _mm_shuffle_ps(f0s, f0s, 0) : _mm_shuffle_ps(f0s, f0s, 0x55);
                    const __m128 g1 = k == 0 ? _mm_shuffle_ps(f1s, f1s, 0) : _mm_shuffle_ps(f1s, f1s, 0x55);
                    const __m128 g2 = k == 0 ? _mm_shuffle_ps(f2s, f2s, 0) : _mm_shuffle_ps(f2s, f2s, 0x55);
                    auto lerp4 = [&](int j) {
                        const __m128 sum = _mm_add_ps(
                            _mm_add_ps(_mm_mul_ps(g0, _mm_loadu_ps(v0.a + j)), _mm_mul_ps(g1, _mm_loadu_ps(v1.a + j))),
                            _mm_mul_ps(g2, _mm_loadu_ps(v2.a + j)));
                        alignas(16) float out[4];
                        _mm_store_ps(out, sum);
                        return Float4{out[0], out[1], out[2], out[3]};
                    };
                    const int pixel = i + k;
                    for (std::uint32_t c = 0; c < colors; ++c)
                        q.color[c][pixel] = lerp4(kColor0 + 4 * static_cast<int>(c));
                    if (needFog) {
                        const float f0 = _mm_cvtss_f32(g0), f1 = _mm_cvtss_f32(g1), f2 = _mm_cvtss_f32(g2);
                        fog[pixel] = f0 * v0.a[kFog] + f1 * v1.a[kFog] + f2 * v2.a[kFog];
                    }
                    for (std::uint32_t c = 0; c < coords; ++c)
                        q.texcoord[c][pixel] = lerp4(kTex0 + 4 * static_cast<int>(c));
                    q.depth[pixel] = depths[k];
                }
            }
#else
            for (int i = 0; i < 4; ++i) {
                const double b0 = static_cast<double>(e[i][0]) * invArea, b1 = static_cast<double>(e[i][1]) * invArea,
                             b2 = static_cast<double>(e[i][2]) * invArea;
                const double iw = b0 * v0.invw + b1 * v1.invw + b2 * v2.invw;
                const double w = iw != 0.0 ? 1.0 / iw : 0.0;
                const auto f0 = static_cast<float>(b0 * w), f1 = static_cast<float>(b1 * w),
                           f2 = static_cast<float>(b2 * w);
                auto lerp = [&](int j) { return f0 * v0.a[j] + f1 * v1.a[j] + f2 * v2.a[j]; };
                auto lerp4 = [&](int j) { return Float4{lerp(j), lerp(j + 1), lerp(j + 2), lerp(j + 3)}; };
                for (std::uint32_t c = 0; c < colors; ++c)
                    q.color[c][i] = lerp4(kColor0 + 4 * static_cast<int>(c));
                if (needFog)
                    fog[i] = lerp(kFog);
                for (std::uint32_t c = 0; c < coords; ++c)
                    q.texcoord[c][i] = lerp4(kTex0 + 4 * static_cast<int>(c));
                const double z = b0 * v0.z + b1 * v1.z + b2 * v2.z;
                q.depth[i] = static_cast<float>(std::clamp(z, 0.0, 1.0));
            }
#endif
            q.x = static_cast<std::int32_t>(qx);
            q.y = static_cast<std::int32_t>(qy);
            q.coverage = coverage;
            // Made anew for each quad, so a kill mask or a depth from the previous quad cannot
            // carry over.
            PixelQuadResult r;
            RunStage(p, q, fog, r);
        }
    }
}

void RasterTriangle(const PixelSetup& p, const Triangle& t, int attrCount, std::int32_t bandTop,
                    std::int32_t bandBottom) {
    std::int64_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
        // Positions are snapped to 1/256 pixel, and from here on coverage is exact integer
        // arithmetic. 10.3 becomes 2637. Vertices shared by two triangles snap to the same point,
        // so no gap opens between them.
        X[k] = static_cast<std::int64_t>(std::floor(t.v[k]->x * 256.0 + 0.5));
        Y[k] = static_cast<std::int64_t>(std::floor(t.v[k]->y * 256.0 + 0.5));
    }
    // Twice the area in sub-pixel units, positive for clockwise vertices with y pointing down.
    // RunDraw hands over clockwise ones; what is dropped here are triangles that collapsed in the
    // snapping.
    const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area <= 0)
        return;
    const std::int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const std::int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // The first pixel at or right of the left edge and the last at or left of the right edge. A
    // left edge at 10.25 is 2624, and (2624 + 255) >> 8 = 11; a right edge there gives 2624 >> 8 =
    // 10. The rows are also limited to the caller's band, so no two workers write the same row.
    std::int64_t x0 = std::max<std::int64_t>((minX + 255) >> 8, p.scissor.left);
    std::int64_t x1 = std::min<std::int64_t>(maxX >> 8, p.scissor.right - 1);
    std::int64_t y0 = std::max<std::int64_t>({(minY + 255) >> 8, p.scissor.top, bandTop});
    std::int64_t y1 = std::min<std::int64_t>({maxY >> 8, p.scissor.bottom - 1, bandBottom - 1});
    if (x0 > x1 || y0 > y1)
        return;
    // Edge k runs from vertex k+1 to k+2; it is 0 at both and positive inside.
    std::int64_t A[3], B[3], bias[3];
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        // The edge function is the cross product of the edge with the vector from its first vertex
        // to the pixel; A and B are its slopes in x and y.
        const std::int64_t dx = X[b] - X[a], dy = Y[b] - Y[a];
        A[k] = -dy; // per unit x (in sub-pixels)
        B[k] = dx;
        // Going clockwise with y down, a left edge runs upwards and a top edge runs to the right.
        // Pixels exactly on those belong to the triangle.
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        // Taking 1 off makes a whole number of 0 fail a test for at least 0. Two triangles that
        // share an edge run along it in opposite directions, so exactly one of them owns the
        // pixels on it, and a blended pair shows no double line.
        bias[k] = topLeft ? 0 : -1;
    }
    // The paths are tried from the most specialised to the most general. FastTriangle may refuse a
    // triangle after looking at its vertices; the draw-wide flag alone does not settle it.
    if (p.fast && FastTriangle(p, t, X, Y, A, B, bias, x0, x1, y0, y1))
        return;
    auto edge = [&](int k, std::int64_t px, std::int64_t py) {
        const int a = (k + 1) % 3;
        return A[k] * (px * 256 - X[a]) + B[k] * (py * 256 - Y[a]);
    };
    // Weights come from the unbiased edge values, which add up to the area. The bias serves the
    // coverage test and must not enter them.
    const double invArea = 1.0 / static_cast<double>(area);
    if (p.rows) {
        RowTriangle(p, t, X, Y, A, B, bias, invArea, x0, x1, y0, y1);
        return;
    }
    // Quads start on even pixels in both directions. Flush cuts its bands on even rows for the
    // same reason, so a quad lies wholly inside one band.
    const std::int64_t qx0 = x0 & ~std::int64_t{1}, qy0 = y0 & ~std::int64_t{1};
    if (p.pixelStage != nullptr) {
        StageTriangle(p, t, A, B, bias, invArea, edge(0, qx0, qy0), edge(1, qx0, qy0), edge(2, qx0, qy0), qx0, qy0, x0,
                      x1, y0, y1);
        return;
    }
    // The quad path of the fixed-function stages, for draws whose filter or mip level depends on
    // the differences across a quad.
    for (std::int64_t qy = qy0; qy <= y1; qy += 2) {
        std::int64_t rowE[3];
        for (int k = 0; k < 3; ++k)
            rowE[k] = edge(k, qx0, qy);
        for (std::int64_t qx = qx0; qx <= x1; qx += 2) {
            std::uint32_t coverage = 0;
            std::int64_t e[4][3];
            for (int i = 0; i < 4; ++i) {
                const std::int64_t dx = i & 1, dy = i >> 1;
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    e[i][k] = rowE[k] + (qx - qx0 + dx) * 256 * A[k] + dy * 256 * B[k];
                    inside = inside && e[i][k] + bias[k] >= 0;
                }
                const std::int64_t px = qx + dx, py = qy + dy;
                if (inside && px >= x0 && px <= x1 && py >= y0 && py <= y1)
                    coverage |= 1u << i;
            }
            if (coverage == 0)
                continue;
            // The uncovered pixels are interpolated as well, beyond the triangle's edge if need
            // be, because QuadLod uses their coordinates.
            PixelIn in[4];
            for (int i = 0; i < 4; ++i)
                Interpolate(t, static_cast<double>(e[i][0]) * invArea, static_cast<double>(e[i][1]) * invArea,
                            static_cast<double>(e[i][2]) * invArea, attrCount, in[i]);
            ShadeQuad(p, static_cast<std::int32_t>(qx), static_cast<std::int32_t>(qy), coverage, in, t.front);
        }
    }
}

// Lines and points shade single pixels.
void ShadePixel(const PixelSetup& p, std::int32_t x, std::int32_t y, const PixelIn& in) {
    // Triangles are cut to the scissor by their bounds, but lines and points arrive unchecked, so
    // each pixel is tested here before anything is written.
    if (x < p.scissor.left || x >= p.scissor.right || y < p.scissor.top || y >= p.scissor.bottom)
        return;
    // Four equal pixels make the differences 0, so the level of detail is the lowest and the
    // magnifying filter reads the base level, unless the sampler's bias is larger than 100. Only
    // pixel 0 is covered, so x and y may be odd.
    const PixelIn quad[4] = {in, in, in, in};
    // The quad origin keeps pixel 0 at (x, y).
    ShadeQuad(p, x, y, 1, quad, true);
}

PixelIn LerpScreen(const ScreenVertex& a, const ScreenVertex& b, double t, int attrCount) {
    PixelIn out;
    // The two-point form of Interpolate: slots and 1/w are mixed linearly at t and the quotient
    // gives the attribute. Depth is mixed without the division.
    const double iw = a.invw + (b.invw - a.invw) * t;
    const double w = iw != 0.0 ? 1.0 / iw : 0.0;
    for (int j = 0; j < attrCount; ++j)
        out.a[j] = static_cast<float>((a.a[j] + (b.a[j] - a.a[j]) * t) * w);
    out.z = static_cast<float>(std::clamp(a.z + (b.z - a.z) * t, 0.0, 1.0));
    return out;
}

void RasterLine(const PixelSetup& p, const ScreenVertex& a, const ScreenVertex& b, bool lastPixel, int attrCount,
                std::int32_t bandTop, std::int32_t bandBottom) {
    // Walks one pixel at a time along the longer axis. From (0, 0) to (4, 2) there are 4 steps:
    // (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2), halves being rounded up on the short axis.
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double major = std::max(std::fabs(dx), std::fabs(dy));
    const auto steps = static_cast<std::int64_t>(std::floor(major + 0.5));
    // Without the last pixel a strip of lines touches each joint once, which matters when the line
    // is blended. A line shorter than half a pixel then has no pixels at all.
    const std::int64_t last = lastPixel ? steps : steps - 1;
    for (std::int64_t i = 0; i <= last; ++i) {
        // t is computed from i and not added up, so the walk ends exactly on the end point. A line
        // of no length has one pixel, at t = 0.
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
        const auto px = static_cast<std::int32_t>(std::floor(a.x + dx * t + 0.5));
        const auto py = static_cast<std::int32_t>(std::floor(a.y + dy * t + 0.5));
        // Every band walks the whole line and keeps its own rows, so the bands together draw each
        // pixel once and the position of a pixel does not depend on the band.
        if (py < bandTop || py >= bandBottom)
            continue;
        ShadePixel(p, px, py, LerpScreen(a, b, t, attrCount));
    }
}

// Vertex processing.

void Mul(const float v[4], const D3DMATRIX& m, float out[4]) {
    // A row vector times the matrix: column c of the matrix gives component c, and a translation
    // sits in row 3, reached through v[3].
    for (int c = 0; c < 4; ++c)
        out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c] + v[3] * m.m[3][c];
}

D3DMATRIX MulM(const D3DMATRIX& a, const D3DMATRIX& b) {
    // For row vectors v * (a * b) equals (v * a) * b, so the matrix applied first stands on the
    // left: world, then view, then projection.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

struct VertexSetup {
    const DrawState* state = nullptr;
    D3DMATRIX worldView{}, worldViewProj{};
    // Normals go through the inverse transpose of the world-view matrix's
    // 3x3 part, so that an uneven scale keeps them at right angles to the
    // surface (row vectors: n' = n x normalMatrix).
    float normalMatrix[3][3] = {};
    bool lighting = false;
    struct L {
        D3DLIGHT9 light;
        // In view space, like the eye position it is compared with.
        float pos[3];
        float dir[3]; // towards the light, normalised (directional)
    };
    std::vector<L> lights;
    bool fog = false;
    DWORD fogMode = D3DFOG_NONE;
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
};

VertexSetup MakeVertexSetup(const DrawState& s) {
    // Computes what does not change between the vertices of a draw. It keeps a pointer to s, and
    // FixedFunction reads states and the material through it, so s must outlive the result; in
    // RunDraw both last for the call.
    VertexSetup v;
    v.state = &s;
    v.worldView = MulM(s.world, s.view);
    v.worldViewProj = MulM(v.worldView, s.projection);
    // (M^-1)^T is the cofactor matrix over the determinant; a singular
    // matrix keeps its own 3x3 part.
    const auto a = [&](int i, int j) { return v.worldView.m[i % 3][j % 3]; };
    // The indexes run cyclically modulo 3, which yields the cofactors with their signs and needs
    // no alternating minus. For a scale of (2, 1, 1) the diagonal is (1, 2, 2) and the determinant
    // 2, so normals are scaled by (0.5, 1, 1).
    float cofactor[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cofactor[i][j] = a(i + 1, j + 1) * a(i + 2, j + 2) - a(i + 1, j + 2) * a(i + 2, j + 1);
    const float det = a(0, 0) * cofactor[0][0] + a(0, 1) * cofactor[0][1] + a(0, 2) * cofactor[0][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v.normalMatrix[i][j] = det != 0.0f ? cofactor[i][j] / det : v.worldView.m[i][j];
    // Lights are collected even when lighting is off; FixedFunction then does not look at them.
    v.lighting = s.rs[D3DRS_LIGHTING] != 0;
    for (const Light& l : s.lights) {
        if (!l.defined || !l.enabled)
            continue;
        VertexSetup::L e{l.light, {}, {}};
        // A position has a fourth component of 1, so the view's translation applies. A direction,
        // further down, has 0 and is just rotated.
        const float p[4] = {l.light.Position.x, l.light.Position.y, l.light.Position.z, 1};
        float pv[4];
        Mul(p, s.view, pv);
        std::copy(pv, pv + 3, e.pos);
        const float d[4] = {l.light.Direction.x, l.light.Direction.y, l.light.Direction.z, 0};
        float dv[4];
        Mul(d, s.view, dv);
        const float len = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
        // Negated, because the light's direction says where it shines and the shading needs the
        // way back to it. A direction of length 0 stays 0 and lights nothing through the dot
        // product.
        for (int i = 0; i < 3; ++i)
            e.dir[i] = len > 0 ? -dv[i] / len : 0;
        v.lights.push_back(e);
    }
    // The condition matches the one in MakePixelSetup, apart from the pretransformed case, which
    // does not come through here.
    v.fog = s.rs[D3DRS_FOGENABLE] != 0 && s.rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE;
    v.fogMode = s.rs[D3DRS_FOGVERTEXMODE];
    v.fogStart = Bits(s.rs[D3DRS_FOGSTART]);
    v.fogEnd = Bits(s.rs[D3DRS_FOGEND]);
    v.fogDensity = Bits(s.rs[D3DRS_FOGDENSITY]);
    return v;
}

const Float4* Find(const VertexInput& in, std::uint8_t usage, std::uint8_t index) {
    // Returns the first element with that meaning, or null when the declaration has none, and
    // callers supply their default. The pointer leads into in and is good until the next vertex is
    // fetched.
    for (std::uint32_t i = 0; i < in.count; ++i)
        if (in.usage[i] == usage && in.usageIndex[i] == index)
            return &in.value[i];
    return nullptr;
}

D3DCOLORVALUE Source(DWORD source, const D3DCOLORVALUE& material, const Float4* c0, const Float4* c1,
                     bool colorVertex) {
    // A vertex colour is used only when vertex colours are enabled, the source names one and the
    // vertex carries it. If any of these fails, the material's colour stands in.
    const Float4* c = !colorVertex ? nullptr : source == D3DMCS_COLOR1 ? c0 : source == D3DMCS_COLOR2 ? c1 : nullptr;
    if (c == nullptr)
        return material;
    return {c->x, c->y, c->z, c->w};
}

void FixedFunction(const VertexSetup& vs, const VertexInput& in, VertexOutput& out) {
    const DrawState& s = *vs.state;
    const Float4* pos = Find(in, D3DDECLUSAGE_POSITION, 0);
    // A vertex without a position is treated as the origin. The fourth component is set to 1
    // whatever the vertex holds.
    const float p[4] = {pos ? pos->x : 0, pos ? pos->y : 0, pos ? pos->z : 0, 1};
    float clip[4], eye[4];
    Mul(p, vs.worldViewProj, clip);
    Mul(p, vs.worldView, eye);
    out.position = {clip[0], clip[1], clip[2], clip[3]};
    const Float4* c0 = Find(in, D3DDECLUSAGE_COLOR, 0);
    const Float4* c1 = Find(in, D3DDECLUSAGE_COLOR, 1);
    // Without lighting the vertex colours go straight through, with white and transparent black
    // for those that are absent: neutral for MODULATE and for the specular sum.
    if (!vs.lighting) {
        out.color[0] = c0 ? *c0 : Float4{1, 1, 1, 1};
        out.color[1] = c1 ? *c1 : Float4{0, 0, 0, 0};
    } else {
        const bool cv = s.rs[D3DRS_COLORVERTEX] != 0;
        const D3DMATERIAL9& m = s.material;
        const D3DCOLORVALUE md = Source(s.rs[D3DRS_DIFFUSEMATERIALSOURCE], m.Diffuse, c0, c1, cv);
        const D3DCOLORVALUE ma = Source(s.rs[D3DRS_AMBIENTMATERIALSOURCE], m.Ambient, c0, c1, cv);
        const D3DCOLORVALUE ms = Source(s.rs[D3DRS_SPECULARMATERIALSOURCE], m.Specular, c0, c1, cv);
        const D3DCOLORVALUE me = Source(s.rs[D3DRS_EMISSIVEMATERIALSOURCE], m.Emissive, c0, c1, cv);
        const Rgba8 ga = Split(s.rs[D3DRS_AMBIENT]);
        // Split gives b, g, r, a while the light arithmetic runs in r, g, b, hence the reversed
        // indexes. The lights' ambient parts are added to this global one.
        float amb[3] = {ga.c[2] / 255.0f, ga.c[1] / 255.0f, ga.c[0] / 255.0f};
        float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
        const Float4* nrm = Find(in, D3DDECLUSAGE_NORMAL, 0);
        float n[3] = {0, 0, 0};
        if (nrm != nullptr) {
            float ne[3];
            for (int c = 0; c < 3; ++c)
                ne[c] =
                    nrm->x * vs.normalMatrix[0][c] + nrm->y * vs.normalMatrix[1][c] + nrm->z * vs.normalMatrix[2][c];
            // A normal is brought to length 1 only when the state asks for it; otherwise a scale
            // in the world matrix shows in the brightness. Without a normal n stays 0 and just the
            // ambient and emissive parts remain.
            const float len = std::sqrt(ne[0] * ne[0] + ne[1] * ne[1] + ne[2] * ne[2]);
            if (s.rs[D3DRS_NORMALIZENORMALS] != 0 && len > 0)
                for (int i = 0; i < 3; ++i)
                    ne[i] /= len;
            std::copy(ne, ne + 3, n);
        }
        for (const auto& l : vs.lights) {
            float L[3];
            float atten = 1.0f;
            if (l.light.Type == D3DLIGHT_DIRECTIONAL) {
                std::copy(l.dir, l.dir + 3, L);
            } else {
                float d[3] = {l.pos[0] - eye[0], l.pos[1] - eye[1], l.pos[2] - eye[2]};
                const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // Past its range a light adds nothing, not even its ambient part.
                if (dist > l.light.Range)
                    continue;
                const float q = l.light.Attenuation0 + l.light.Attenuation1 * dist + l.light.Attenuation2 * dist * dist;
                // Each term dims the light with distance: with attenuations 1, 0 and 0.25 at a
                // distance of 2, q is 2 and half the light arrives. If the three leave nothing
                // positive, the light is taken at full strength.
                atten = q > 0 ? 1.0f / q : 1.0f;
                for (int i = 0; i < 3; ++i)
                    L[i] = dist > 0 ? d[i] / dist : 0;
            }
            // The cosine between normal and light, cut at 0 so that a surface facing away is not
            // darkened.
            const float lambert = std::max(0.0f, n[0] * L[0] + n[1] * L[1] + n[2] * L[2]);
            const float la[3] = {l.light.Ambient.r, l.light.Ambient.g, l.light.Ambient.b};
            const float ld[3] = {l.light.Diffuse.r, l.light.Diffuse.g, l.light.Diffuse.b};
            const float ls[3] = {l.light.Specular.r, l.light.Specular.g, l.light.Specular.b};
            for (int i = 0; i < 3; ++i) {
                amb[i] += atten * la[i];
                dif[i] += atten * ld[i] * lambert;
            }
            if (s.rs[D3DRS_SPECULARENABLE] != 0 && lambert > 0 && m.Power > 0) {
                // The eye is at the origin of view space, so the vector to it is the negated
                // position. The half vector lies between that and the light, and the highlight is
                // strongest where the normal points along it.
                float v[3] = {-eye[0], -eye[1], -eye[2]};
                const float vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                float h[3];
                for (int i = 0; i < 3; ++i)
                    h[i] = L[i] + (vl > 0 ? v[i] / vl : 0);
                const float hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
                const float nh = hl > 0 ? std::max(0.0f, (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / hl) : 0;
                const float k = atten * std::pow(nh, m.Power);
                for (int i = 0; i < 3; ++i)
                    spe[i] += ls[i] * k;
            }
        }
        const float mdc[3] = {md.r, md.g, md.b}, mac[3] = {ma.r, ma.g, ma.b}, mec[3] = {me.r, me.g, me.b},
                    msc[3] = {ms.r, ms.g, ms.b};
        float col[3], sc[3];
        for (int i = 0; i < 3; ++i) {
            // The sums may exceed 1. They are left so here and limited in Pack, before clipping
            // and interpolation.
            col[i] = mec[i] + mac[i] * amb[i] + mdc[i] * dif[i];
            sc[i] = msc[i] * spe[i];
        }
        // Alpha is not lit: it comes from the diffuse source, and the specular colour's alpha from
        // the specular source.
        out.color[0] = {col[0], col[1], col[2], md.a};
        out.color[1] = {sc[0], sc[1], sc[2], ms.a};
    }
    for (std::uint32_t t = 0; t < kMaxTexCoords; ++t) {
        const Float4* tc = Find(in, D3DDECLUSAGE_TEXCOORD, static_cast<std::uint8_t>(t));
        out.texcoord[t] = tc ? *tc : Float4{0, 0, 0, 1};
    }
    out.fog = 1.0f;
    if (vs.fog) {
        // Distance along the view axis, its sign dropped so that left-handed and right-handed
        // views behave alike.
        const float d = std::fabs(eye[2]);
        float f = 1.0f;
        if (vs.fogMode == D3DFOG_LINEAR)
            f = vs.fogEnd != vs.fogStart ? (vs.fogEnd - d) / (vs.fogEnd - vs.fogStart) : 1.0f;
        else if (vs.fogMode == D3DFOG_EXP)
            f = std::exp(-vs.fogDensity * d);
        else if (vs.fogMode == D3DFOG_EXP2)
            f = std::exp(-(vs.fogDensity * d) * (vs.fogDensity * d));
        // Interpolated as an attribute from here on, so it is limited at the vertex.
        out.fog = std::clamp(f, 0.0f, 1.0f);
    }
}

// Reads one vertex; false when an element lies outside its stream.
bool Fetch(const DrawState& s, const Layout& layout, std::int64_t vertex, VertexInput& in) {
    // in is reused from vertex to vertex. Resetting the count is enough, since readers look no
    // further than it.
    in.count = 0;
    for (const D3DVERTEXELEMENT9& e : layout.elements) {
        if (in.count >= kMaxVertexInputs)
            break;
        const Stream& st = s.streams[e.Stream & 15];
        // A missing buffer or a negative index makes the vertex invalid, and with it each
        // primitive that uses it.
        if (!st.buffer || vertex < 0)
            return false;
        static constexpr std::uint32_t kSizes[] = {4, 8, 12, 16, 4};
        // The table is indexed by the element type, FLOAT1 to FLOAT4 and then D3DCOLOR, so a
        // layout may contain those five types and no others.
        const std::uint32_t size = kSizes[e.Type];
        // Computed in 64 bits so that a large index times the stride does not wrap around and land
        // back inside the buffer.
        const std::uint64_t at = st.offset + static_cast<std::uint64_t>(vertex) * st.stride + e.Offset;
        if (at + size > st.buffer->m_data.size())
            return false;
        const std::uint8_t* p = st.buffer->m_data.data() + at;
        Float4 v{0, 0, 0, 1};
        if (e.Type == D3DDECLTYPE_D3DCOLOR) {
            // A D3DCOLOR lies in memory as b, g, r, a; reading the bytes in this order gives r, g,
            // b, a.
            v = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
        } else {
            float f[4] = {0, 0, 0, 1};
            // Copies as many floats as the type has over the defaults, so a FLOAT2 keeps 0 for z
            // and 1 for w. The copy also allows elements that are not aligned.
            std::memcpy(f, p, size);
            v = {f[0], f[1], f[2], f[3]};
        }
        in.usage[in.count] = e.Usage;
        in.usageIndex[in.count] = e.UsageIndex;
        in.value[in.count] = v;
        ++in.count;
    }
    return true;
}

// Clipping in homogeneous space.

struct ClipVertex {
    // A vertex before the division by w, where positions and attributes can be mixed linearly. The
    // attributes are not yet multiplied by 1/w; Project does that.
    float pos[4];
    float a[kMaxAttr];
};

// A signed measure, not a true distance: at least 0 inside. It is linear in the position, which is
// what lets the callers find a crossing from the values at two points.
float PlaneDistance(int plane, const float* p) {
    constexpr float kGuard = 1024.0f;
    switch (plane) {
    case 0:
        return p[2]; // near: z >= 0
    case 1:
        return p[3] - p[2]; // far: z <= w
    case 2:
        // The sides are clipped 1024 times further out than the visible volume. Most triangles
        // that stick out of the viewport are thus left whole for the scissor to trim, and clipping
        // is needed just to keep the coordinates within bounds.
        return kGuard * p[3] - p[0];
    case 3:
        return kGuard * p[3] + p[0];
    case 4:
        return kGuard * p[3] - p[1];
    case 5:
        return kGuard * p[3] + p[1];
    default:
        // Keeps w above 0, so that Project can divide by it and 1/w stays finite.
        return p[3] - 1e-6f;
    }
}
constexpr int kPlanes = 7;

// Positions and attributes move by the same t, so the attributes at a cut are those the original
// edge has there.
ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t, int attrCount) {
    ClipVertex r;
    for (int i = 0; i < 4; ++i)
        r.pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
    for (int j = 0; j < attrCount; ++j)
        r.a[j] = a.a[j] + (b.a[j] - a.a[j]) * t;
    return r;
}

// Cuts the polygon by one plane after another, each working on the result of the last. A convex
// polygon gains at most one vertex per plane, and an empty result means that nothing is visible.
std::vector<ClipVertex> ClipPolygon(std::vector<ClipVertex> poly, int attrCount) {
    for (int plane = 0; plane < kPlanes && !poly.empty(); ++plane) {
        // The usual case: nothing lies outside this plane, and the polygon goes on without being
        // rebuilt or rounded.
        bool allInside = true;
        for (const auto& v : poly)
            allInside = allInside && PlaneDistance(plane, v.pos) >= 0;
        if (allInside)
            continue;
        std::vector<ClipVertex> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& a = poly[i];
            const ClipVertex& b = poly[(i + 1) % poly.size()];
            const float da = PlaneDistance(plane, a.pos), db = PlaneDistance(plane, b.pos);
            // Walks the edges in order, keeping each inner vertex and adding the crossing where
            // the side changes, so the winding is preserved.
            if (da >= 0)
                out.push_back(a);
            // The two values have different signs here, so their difference is not 0. With da = 3
            // and db = -1 the crossing lies at t = 3 / 4 of the way.
            if ((da >= 0) != (db >= 0))
                out.push_back(Lerp(a, b, da / (da - db), attrCount));
        }
        poly = std::move(out);
    }
    return poly;
}

// From clip space to pixels. w must be above 0, which the clipping planes guarantee; lines and
// points are tested against the same planes before they come here.
ScreenVertex Project(const ClipVertex& c, const D3DVIEWPORT9& vp, int attrCount) {
    ScreenVertex s;
    const double w = c.pos[3];
    const double iw = 1.0 / w;
    s.x = vp.X + (c.pos[0] * iw + 1.0) * vp.Width * 0.5;
    // Clip space has y pointing up and the screen has it pointing down, hence the 1 - y. In a
    // viewport 480 high at Y = 0, y = 1 lands on row 0 and y = -1 on 480.
    s.y = vp.Y + (1.0 - c.pos[1] * iw) * vp.Height * 0.5;
    s.z = static_cast<float>(vp.MinZ + c.pos[2] * iw * (vp.MaxZ - vp.MinZ));
    s.invw = static_cast<float>(iw);
    // Slots from attrCount on are left unset, and the rasteriser is given the same count.
    for (int j = 0; j < attrCount; ++j)
        s.a[j] = static_cast<float>(c.a[j] * iw);
    return s;
}

// Lays an output out in the slot order of ScreenVertex and fills the whole array. Clamping the
// colours at the vertices means that their mixes stay within 0..1 too; coordinates and fog are
// taken as they are.
void Pack(const VertexOutput& o, float* a) {
    const Float4* c = o.color;
    for (int k = 0; k < 2; ++k) {
        a[4 * k] = std::clamp(c[k].x, 0.0f, 1.0f);
        a[4 * k + 1] = std::clamp(c[k].y, 0.0f, 1.0f);
        a[4 * k + 2] = std::clamp(c[k].z, 0.0f, 1.0f);
        a[4 * k + 3] = std::clamp(c[k].w, 0.0f, 1.0f);
    }
    a[kFog] = o.fog;
    for (std::uint32_t t = 0; t < kMaxTexCoords; ++t) {
        a[kTex0 + 4 * t] = o.texcoord[t].x;
        a[kTex0 + 4 * t + 1] = o.texcoord[t].y;
        a[kTex0 + 4 * t + 2] = o.texcoord[t].z;
        a[kTex0 + 4 * t + 3] = o.texcoord[t].w;
    }
}

} // namespace

// Builds the element list in the fixed order of the vertex formats: position, normal, point size,
// the two colours, the coordinate sets. On false the layout may be half filled and must not be
// used.
bool LayoutFromFvf(DWORD fvf, Layout* layout) {
    layout->elements.clear();
    layout->pretransformed = false;
    WORD offset = 0;
    // Elements follow one another without gaps, all in stream 0, so offset always holds the size
    // so far. XYZRHW with a diffuse colour and one set of two coordinates gives the offsets 0, 16
    // and 20 and a size of 28.
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        layout->elements.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = static_cast<WORD>(offset + size);
    };
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // The upper 16 bits hold the sizes of the coordinate sets and are accepted as they come. Any
    // other bit outside the list makes the format unsupported.
    const DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                        D3DFVF_TEXCOUNT_MASK | 0xFFFF0000u;
    if ((fvf & ~known) != 0)
        return false;
    if (position == D3DFVF_XYZ)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    else if (position == D3DFVF_XYZRHW) {
        // Marks the positions as screen coordinates with 1/w in the fourth component. RunDraw then
        // skips transform, lighting and clipping.
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
        layout->pretransformed = true;
    } else if (position == D3DFVF_XYZW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    else
        return false; // blend weights are not offered
    if ((fvf & D3DFVF_NORMAL) != 0)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if ((fvf & D3DFVF_PSIZE) != 0)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if ((fvf & D3DFVF_DIFFUSE) != 0)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if ((fvf & D3DFVF_SPECULAR) != 0)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    const DWORD count = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count's field can hold more than eight, but there are eight coordinate sets.
    if (count > 8)
        return false;
    for (DWORD i = 0; i < count; ++i) {
        // Two bits per set, starting at bit 16, and the codes do not follow the sizes: 0 means two
        // floats, 1 three, 2 four and 3 one. Hence the order of the tables.
        const DWORD format = (fvf >> (16 + 2 * i)) & 3;
        static constexpr BYTE kTypes[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                          D3DDECLTYPE_FLOAT1};
        static constexpr WORD kBytes[] = {8, 12, 16, 4};
        add(kTypes[format], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i), kBytes[format]);
    }
    return true;
}

namespace {

// One queued draw: its states (holding its objects) and its primitives in
// screen space, ready for any band of rows.
struct BatchData {
    // Must stay in place once m_ps is made: m_ps points to it and to the objects it holds. RunDraw
    // therefore fills it inside the shared batch and passes the batch on by pointer.
    DrawState m_state;
    PixelSetup m_ps;
    // How many slots of each screen vertex are filled; the interpolation loops must not read
    // beyond it.
    int m_attrCount = kMaxAttr;
    bool m_lastPixel = true;
    // Primitives refer to these by index because the vector grows while a draw is assembled, which
    // would leave pointers dangling.
    std::vector<ScreenVertex> m_screen;
    std::vector<std::array<std::size_t, 3>> m_tris;
    // Parallel to m_tris, as m_fronts is: entry i of each describes the same triangle.
    std::vector<std::array<std::int32_t, 2>> m_triRows; // first and last row a triangle may cover
    std::vector<bool> m_fronts;
    std::vector<std::array<std::size_t, 2>> m_lines;
    std::vector<std::size_t> m_points;
    // Together with m_writes this is how Enqueue finds draws that depend on one another.
    std::vector<const Texture*> m_reads;            // render-target textures it samples
    const Texture* m_writes = nullptr;              // the texture its target belongs to
    std::shared_ptr<const ResamplePass> m_resample; // in place of the triangles

    // Draws the rows from bandTop up to but not including bandBottom. It changes nothing in the
    // batch, so several workers can call it at once on different bands; the rows they write do not
    // overlap.
    void Raster(std::int32_t bandTop, std::int32_t bandBottom) const {
        bandTop = std::max<std::int32_t>(bandTop, m_ps.scissor.top);
        bandBottom = std::min<std::int32_t>(bandBottom, m_ps.scissor.bottom);
        if (bandTop >= bandBottom)
            return;
        // The prepared pass covers exactly the pixels of the two triangles, so those are not drawn
        // as well.
        if (m_resample) {
            RunResamplePass(*m_resample, bandTop, bandBottom);
            return;
        }
        for (std::size_t i = 0; i < m_tris.size(); ++i) {
            // A quick rejection from the rows noted when the draw was assembled. Without it each
            // band would snap and measure every triangle of the frame again.
            if (m_triRows[i][1] < bandTop || m_triRows[i][0] >= bandBottom)
                continue;
            const Triangle t{{&m_screen[m_tris[i][0]], &m_screen[m_tris[i][1]], &m_screen[m_tris[i][2]]}, m_fronts[i]};
            RasterTriangle(m_ps, t, m_attrCount, bandTop, bandBottom);
        }
        for (const auto& l : m_lines)
            RasterLine(m_ps, m_screen[l[0]], m_screen[l[1]], m_lastPixel, m_attrCount, bandTop, bandBottom);
        for (std::size_t i : m_points) {
            const ScreenVertex& s = m_screen[i];
            // A point covers the one pixel whose centre is nearest, halves going up: 10.5 lands on
            // 11.
            const auto px = static_cast<std::int32_t>(std::floor(s.x + 0.5));
            const auto py = static_cast<std::int32_t>(std::floor(s.y + 0.5));
            if (py >= bandTop && py < bandBottom) {
                PixelIn in1;
                // Undoes the multiplication by 1/w, as there is nothing to interpolate. A 1/w of 0
                // gives attributes of 0 rather than an infinity.
                const double w = s.invw != 0 ? 1.0 / s.invw : 0.0;
                for (int j = 0; j < m_attrCount; ++j)
                    in1.a[j] = static_cast<float>(s.a[j] * w);
                in1.z = std::clamp(s.z, 0.0f, 1.0f);
                ShadePixel(m_ps, px, py, in1);
            }
        }
    }
};

// Limits the memory a long run of draws can hold: each queued batch owns a copy of its states and
// its screen vertices.
constexpr std::size_t kMaxQueued = 4096;

// Stricter than ==: 0 and -0 differ and a NaN equals itself. Corners compared this way enter the
// interpolation with identical bits.
bool SameBitsOf(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The separable form of a draw of two triangles that make one
// screen-aligned rectangle, under a stage that has one, when every pixel
// it covers would be stored as shaded or through the depth test of a z of
// 0; null otherwise, and the triangles are drawn.
std::shared_ptr<const ResamplePass> SeparableResample(Core& core, const PixelSetup& p,
                                                      const std::vector<ScreenVertex>& screen,
                                                      const std::vector<std::array<std::size_t, 3>>& tris) {
    const ISeparableStage* stage = p.pixelStage != nullptr ? p.pixelStage->SeparableForm() : nullptr;
    // Each test here gives up early and leaves the triangles to be drawn, so the pass is a
    // shortcut and not a different picture. Fog and a partial write mask would need work per pixel
    // that the pass does not do.
    if (stage == nullptr || tris.size() != 2 || p.writeMask != 0xF || p.stageFog)
        return nullptr;
    const D3DFORMAT targetFormat = p.target->m_desc.Format;
    if (targetFormat != D3DFMT_A8R8G8B8 && targetFormat != D3DFMT_X8R8G8B8)
        return nullptr;
    // Sampler 0 as the kernels fetch it directly: one point-sampled level,
    // clamped, of 32-bit texels.
    const SamplerSetup& sp = p.samplers[0];
    if (sp.texture == nullptr || sp.min != D3DTEXF_POINT || sp.mag != D3DTEXF_POINT ||
        sp.addressU == D3DTADDRESS_WRAP || sp.addressV == D3DTADDRESS_WRAP)
        return nullptr;
    const auto levels = static_cast<std::uint32_t>(sp.texture->m_levels.size());
    // With one level or no mipmapping the level of detail cannot pick another level, which is what
    // lets the filter work without a quad's differences.
    if (sp.mip != D3DTEXF_NONE && levels > 1)
        return nullptr;
    const Surface& level = *sp.texture->m_levels[std::min(sp.baseLevel, levels - 1)];
    const D3DFORMAT levelFormat = level.m_desc.Format;
    // Up to 2^24 a float holds every whole number, so texel positions computed in floats can name
    // each column. The level must also not be the target itself, as the pass reads it while
    // writing.
    constexpr UINT kLevelLimit = 1u << 24;
    if ((levelFormat != D3DFMT_A8R8G8B8 && levelFormat != D3DFMT_X8R8G8B8) || level.m_desc.Width > kLevelLimit ||
        level.m_desc.Height > kLevelLimit || &level == p.target)
        return nullptr;
    // With an opaque level every result has alpha 255: an alpha test that
    // passes it and the OVER blend leave the colour as it is.
    const bool opaqueLevel = levelFormat == D3DFMT_X8R8G8B8;
    if ((p.alphaTest || p.blend) && !opaqueLevel)
        return nullptr;
    // The alpha is 255 at every pixel of an opaque level, so one comparison settles the test for
    // the whole draw. If it fails, the ordinary path discards the pixels.
    if (p.alphaTest && !Compare(p.alphaFunc, 255.0f, static_cast<float>(p.alphaRef)))
        return nullptr;
    if (p.blend && !p.fastOver)
        return nullptr;

    // Two triangles whose vertices are the corners of one rectangle, each
    // missing a corner opposite the other's, with one value per corner.
    const ScreenVertex* v[6];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            v[3 * t + k] = &screen[tris[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]];
    double minX = v[0]->x, maxX = v[0]->x, minY = v[0]->y, maxY = v[0]->y;
    // The bounding box of the six vertices; each of them must turn out to be one of its corners.
    for (const ScreenVertex* c : v) {
        minX = std::min(minX, c->x);
        maxX = std::max(maxX, c->x);
        minY = std::min(minY, c->y);
        maxY = std::max(maxY, c->y);
    }
    const std::uint32_t sets = p.stageTexCoords;
    const ScreenVertex* corner[4] = {}; // left top, right top, left bottom, right bottom
    bool has[2][4] = {};
    for (int i = 0; i < 6; ++i) {
        const ScreenVertex& c = *v[i];
        // Exact comparison is right here, as the bounds were taken from these very values. A
        // vertex that matches neither side is not on a corner and the draw is no rectangle. Equal
        // 1/w and depth make the surface flat to the screen.
        const bool right = c.x == maxX, bottom = c.y == maxY;
        if ((!right && c.x != minX) || (!bottom && c.y != minY) || !SameBitsOf(c.invw, v[0]->invw) ||
            !SameBitsOf(c.z, v[0]->z))
            return nullptr;
        // Bit 0 says right and bit 1 bottom, so the slots are numbered as corner lists them.
        const int slot = (right ? 1 : 0) + (bottom ? 2 : 0);
        // A triangle that uses a corner twice has no area and cannot be half of the rectangle.
        if (has[i / 3][slot])
            return nullptr;
        has[i / 3][slot] = true;
        // The first triangle to reach a corner records it. A second one there has to carry the
        // same coordinate sets, bit for bit, or the two halves would sample differently.
        if (corner[slot] == nullptr)
            corner[slot] = &c;
        else if (std::memcmp(corner[slot]->a + kTex0, c.a + kTex0, sizeof(float) * 4 * sets) != 0)
            return nullptr;
    }
    int missing[2] = {};
    // Each triangle has three different corners by now, so exactly one slot is free and the search
    // ends by slot 3.
    for (int t = 0; t < 2; ++t)
        while (has[t][missing[t]])
            ++missing[t];
    // Opposite corners differ in both bits. If triangle 0 lacks corner 1 and triangle 1 lacks
    // corner 2, they share the diagonal from 0 to 3 and fill the box; lacking 1 and 3 they would
    // overlap.
    if ((missing[0] & 1) == (missing[1] & 1) || (missing[0] & 2) == (missing[1] & 2))
        return nullptr;
    if (!(v[0]->invw != 0.0f) || !std::isfinite(v[0]->invw))
        return nullptr;
    // Each set's x runs along the rows and its y down the columns.
    float left[kMaxTexCoords] = {}, right[kMaxTexCoords] = {}, top[kMaxTexCoords] = {}, bottom[kMaxTexCoords] = {};
    for (std::uint32_t s = 0; s < sets; ++s) {
        // Each x must be the same at the top and bottom of a side, and each y the same at both
        // ends of a row. Only then does a column's x not depend on the row, which is what
        // separating the two directions needs.
        const int u = kTex0 + 4 * static_cast<int>(s), w = u + 1;
        if (!SameBitsOf(corner[0]->a[u], corner[2]->a[u]) || !SameBitsOf(corner[1]->a[u], corner[3]->a[u]) ||
            !SameBitsOf(corner[0]->a[w], corner[1]->a[w]) || !SameBitsOf(corner[2]->a[w], corner[3]->a[w]))
            return nullptr;
        const float invw = v[0]->invw;
        // Divided by 1/w to get back the coordinates as the stage will see them, as the slots
        // carry that factor.
        left[s] = corner[0]->a[u] / invw;
        right[s] = corner[1]->a[u] / invw;
        top[s] = corner[0]->a[w] / invw;
        bottom[s] = corner[2]->a[w] / invw;
    }
    if (!stage->Separable(left, right, top, bottom, level.m_desc.Width, level.m_desc.Height))
        return nullptr;

    // The pixels whose centres lie inside: left and top edges in, right and
    // bottom out, in RasterTriangle's fixed point.
    auto fixed = [](double c) { return static_cast<std::int64_t>(std::floor(c * 256.0 + 0.5)); };
    // Rounds up to the next whole pixel. Used for the right side as an exclusive limit, an edge at
    // exactly 10 gives 10 and the last column is 9, while 10.25 gives 11 and the last column is
    // 10.
    auto ceilPixel = [](std::int64_t f) { return (f + 255) >> 8; };
    const RECT pixels{static_cast<LONG>(std::max<std::int64_t>(ceilPixel(fixed(minX)), p.scissor.left)),
                      static_cast<LONG>(std::max<std::int64_t>(ceilPixel(fixed(minY)), p.scissor.top)),
                      static_cast<LONG>(std::min<std::int64_t>(ceilPixel(fixed(maxX)), p.scissor.right)),
                      static_cast<LONG>(std::min<std::int64_t>(ceilPixel(fixed(maxY)), p.scissor.bottom))};
    // Nothing inside the scissor: the triangles are kept, and their own bounds reject them.
    if (pixels.left >= pixels.right || pixels.top >= pixels.bottom)
        return nullptr;

    ResampleRequest request;
    if (p.depthTest) {
        const Surface& depth = *p.depth;
        // With a depth of exactly 0 and LESSEQUAL, the pass can decide each pixel from the stored
        // depth alone. A depth surface that does not reach over the rectangle is refused, so the
        // pass needs no bounds test of its own.
        if (!SameBitsOf(v[0]->z, 0.0f) || p.depthFunc != D3DCMP_LESSEQUAL ||
            static_cast<LONG>(depth.m_desc.Width) < pixels.right ||
            static_cast<LONG>(depth.m_desc.Height) < pixels.bottom)
            return nullptr;
        request.depth = p.depth;
        request.depthWrite = p.depthWrite;
    }
    request.stage = stage;
    request.level = &level;
    request.opaqueLevel = opaqueLevel;
    request.target = p.target;
    request.pixels = pixels;

    // The sets as the quad path interpolates them on the first triangle:
    // along its first row for the columns, down its first column for the rows.
    const ScreenVertex &v0 = *v[0], &v1 = *v[1], &v2 = *v[2];
    // The edge set-up of RasterTriangle again for the first triangle, without the bias, since just
    // the weights are wanted here.
    std::int64_t X[3], Y[3], A[3], B[3];
    for (int k = 0; k < 3; ++k) {
        X[k] = fixed(v[k]->x);
        Y[k] = fixed(v[k]->y);
    }
    for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        A[k] = -(Y[b] - Y[a]);
        B[k] = X[b] - X[a];
    }
    const std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    // A triangle that collapsed when snapped has no weights to compute; the same test makes
    // RasterTriangle drop it.
    if (area <= 0)
        return nullptr;
    const double invArea = 1.0 / static_cast<double>(area);
    // One component, x or y, of every set at a pixel, in the same steps and the same precision as
    // the interpolation of the quads, so the filter picks the texels that the stage would have
    // picked.
    auto setsAt = [&](std::int64_t x, std::int64_t y, int component, float* out) {
        double b[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3;
            b[k] = static_cast<double>(A[k] * (x * 256 - X[a]) + B[k] * (y * 256 - Y[a])) * invArea;
        }
        const double iw = b[0] * v0.invw + b[1] * v1.invw + b[2] * v2.invw;
        const double w = iw != 0.0 ? 1.0 / iw : 0.0;
        const auto f0 = static_cast<float>(b[0] * w), f1 = static_cast<float>(b[1] * w),
                   f2 = static_cast<float>(b[2] * w);
        for (std::uint32_t s = 0; s < sets; ++s) {
            const int j = kTex0 + 4 * static_cast<int>(s) + component;
            out[s] = f0 * v0.a[j] + f1 * v1.a[j] + f2 * v2.a[j];
        }
    };
    // Eight entries per column whatever the number of sets, so a column's data is found at its
    // index times kMaxTexCoords; sets the stage does not read stay 0.
    request.columnSets.assign(static_cast<std::size_t>(pixels.right - pixels.left) * kMaxTexCoords, 0.0f);
    for (LONG x = pixels.left; x < pixels.right; ++x)
        setsAt(x, pixels.top, 0, &request.columnSets[static_cast<std::size_t>(x - pixels.left) * kMaxTexCoords]);
    request.rowSets.assign(static_cast<std::size_t>(pixels.bottom - pixels.top) * kMaxTexCoords, 0.0f);
    for (LONG y = pixels.top; y < pixels.bottom; ++y)
        setsAt(pixels.left, y, 1, &request.rowSets[static_cast<std::size_t>(y - pixels.top) * kMaxTexCoords]);
    // Shares ownership of the pixel stage, because request.stage is a bare pointer into it and the
    // pass is kept in core.resample beyond this draw.
    request.owner = p.state->pixelStage;
    // The previous pass is handed in along with the request, and a new one takes its place for the
    // next draw. When none can be made the result is null and the triangles are drawn.
    auto pass = MakeResamplePass(std::move(request), core.resample);
    if (pass)
        core.resample = pass;
    return pass;
}

} // namespace

struct Batch : BatchData {};

// Draws the queued batches. Only the order within a row matters to the picture, and each band
// keeps it by running the batches in the order they were queued.
void Flush(Core& core) {
    if (core.pending.empty())
        return;
    std::vector<std::shared_ptr<Batch>> batches;
    // The queue is emptied before the drawing starts, and the local vector keeps the batches, with
    // the objects they hold, alive until the last band is done.
    batches.swap(core.pending);
    std::int32_t height = 0;
    // The lowest row that any batch can touch; rows below it need no band.
    for (const auto& b : batches)
        height = std::max<std::int32_t>(height, b->m_ps.scissor.bottom);
    // No more workers than there are pairs of rows, since a band is at least two rows high. A
    // height of 0 still gives one worker, whose Raster calls return at once.
    const std::uint32_t workers = std::clamp<std::uint32_t>(GetWorkerCount(), 1, std::max(1, (height + 1) / 2));
    if (workers == 1) {
        for (const auto& b : batches)
            b->Raster(0, height);
        return;
    }
    // Bands of rows, about eight per worker, taken in turn by whichever
    // worker is free, so that one busy part of the frame does not keep the
    // others waiting. Bands start on even rows so that no quad straddles two
    // workers; each band runs every draw, in order.
    const auto share = static_cast<std::int32_t>(workers * 8);
    // Rounded to an even number of rows, at least 16. For a height of 1080 and 4 workers: share is
    // 32, 1080 / 32 rounds up to 34, which is even already, and that makes 32 bands.
    const std::int32_t bandRows = std::max(16, ((height + share - 1) / share + 1) & ~1);
    const std::int32_t bands = (height + bandRows - 1) / bandRows;
    // A shared counter hands out the band numbers. Each fetch_add gives a number to one worker
    // alone, and a worker that draws one past the end stops.
    std::atomic<std::int32_t> next{0};
    Pool::Instance().Run(workers, [&](std::uint32_t) {
        for (std::int32_t band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            const std::int32_t b0 = band * bandRows, b1 = std::min(height, b0 + bandRows);
            for (const auto& b : batches)
                b->Raster(b0, b1);
        }
    });
}

namespace {

void Enqueue(Core& core, std::shared_ptr<Batch> batch) {
    // A draw that samples what a queued one renders, or renders what a queued
    // one samples, waits for the queue: bands would otherwise race.
    bool conflict = false;
    // Both directions count. A queued draw may render into a texture this one samples, or sample
    // one that this one renders into. Two draws into the same target are no conflict, as each band
    // runs them in order.
    for (const auto& q : core.pending) {
        for (const Texture* t : batch->m_reads)
            conflict = conflict || t == q->m_writes;
        for (const Texture* t : q->m_reads)
            conflict = conflict || (batch->m_writes != nullptr && t == batch->m_writes);
    }
    // The flush comes before the new batch is added, so the earlier draws are complete, in all
    // their rows, before the new one reads or overwrites their texture.
    if (conflict)
        Flush(core);
    core.pending.push_back(std::move(batch));
    if (core.pending.size() >= kMaxQueued)
        Flush(core);
}

} // namespace

// Affects the draws recorded from now on; the queued ones have their path fixed in their setup.
void SetRowPaths(bool enabled) {
    g_rowPaths.store(enabled);
}

void SetWideVectors(bool enabled) {
    g_wideVectors.store(enabled);
}

void SetSeparableDraws(bool enabled) {
    g_separableDraws.store(enabled);
}

bool WideVectors() {
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once; the switch is read anew at each call, so the wide kernels can
    // be turned off but not forced on where the instructions are lacking.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && g_wideVectors.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// Gives other code the same threads. The restriction of Pool::Run applies: work that is running
// inside a band must not start another run of several bands.
void RunBands(std::uint32_t bands, const std::function<void(std::uint32_t)>& work) {
    Pool::Instance().Run(bands, work);
}

// work gets half-open row ranges that do not overlap and together cover 0 to rows. With several
// workers it is called from several threads at once and in no fixed order.
void ForRowBands(std::int64_t rows, std::uint64_t bytes, const std::function<void(std::int64_t, std::int64_t)>& work) {
    constexpr std::uint64_t kSharedBytes = std::uint64_t{128} << 10;
    // Below 128 KiB waking the threads is not worth it and the caller does the work itself. Above
    // that each worker must have at least 16 rows.
    const auto workers = bytes < kSharedBytes ? 1u
                                              : static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                                    GetWorkerCount(), 1, std::max<std::int64_t>(1, rows / 16)));
    if (workers == 1) {
        // Zero rows produce no call, so work need not handle an empty range.
        if (rows > 0)
            work(0, rows);
        return;
    }
    // Bands of about a sixth of a worker's share.
    const std::int64_t bandRows = std::max<std::int64_t>(16, rows / (workers * 6));
    const std::int64_t bands = (rows + bandRows - 1) / bandRows;
    std::atomic<std::int64_t> next{0};
    RunBands(workers, [&](std::uint32_t) {
        for (std::int64_t band = next.fetch_add(1); band < bands; band = next.fetch_add(1))
            work(band * bandRows, std::min(rows, (band + 1) * bandRows));
    });
}

// Takes one draw from its vertex indexes to a queued batch: process the vertices, resolve the
// states, assemble, clip and cull the primitives, and enqueue them. No pixel of this draw is
// written here unless Enqueue flushes. vertices must hold as many indexes as type and
// primitiveCount call for.
void RunDraw(Core& core, const DrawState& state, const Layout& layout, D3DPRIMITIVETYPE type, UINT primitiveCount,
             const std::vector<std::int64_t>& vertices) {
    if (!state.renderTarget)
        return;
    // Vertices are processed once each, in the order first used.
    std::vector<std::int64_t> unique(vertices);
    // Sorting and removing duplicates leaves each vertex once, so a strip or an indexed mesh runs
    // the vertex work once per vertex, and lookup can search by halves.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const VertexSetup vs = MakeVertexSetup(state);
    const bool pre = layout.pretransformed;
    // Pretransformed vertices bypass a vertex stage as well as the fixed transform.
    const bool useStage = state.vertexStage && !pre;
    struct Processed {
        bool valid = false;
        VertexOutput out;
    };
    std::vector<Processed> processed(unique.size());
    VertexInput in;
    for (std::size_t i = 0; i < unique.size(); ++i) {
        // An unreadable vertex stays invalid instead of ending the draw: lookup returns null for
        // it and just the primitives that use it are dropped.
        if (!Fetch(state, layout, unique[i], in))
            continue;
        Processed& pr = processed[i];
        pr.valid = true;
        if (pre) {
            const Float4* p = Find(in, D3DDECLUSAGE_POSITIONT, 0);
            // The fourth component is 1/w already, so toScreen copies it instead of dividing. Fog
            // keeps its default of 1.
            pr.out.position = p ? *p : Float4{0, 0, 0, 1};
            const Float4* c0 = Find(in, D3DDECLUSAGE_COLOR, 0);
            const Float4* c1 = Find(in, D3DDECLUSAGE_COLOR, 1);
            pr.out.color[0] = c0 ? *c0 : Float4{1, 1, 1, 1};
            pr.out.color[1] = c1 ? *c1 : Float4{0, 0, 0, 0};
            for (std::uint32_t t = 0; t < kMaxTexCoords; ++t) {
                const Float4* tc = Find(in, D3DDECLUSAGE_TEXCOORD, static_cast<std::uint8_t>(t));
                pr.out.texcoord[t] = tc ? *tc : Float4{0, 0, 0, 1};
            }
        } else if (useStage) {
            state.vertexStage->Run(in, pr.out);
        } else {
            FixedFunction(vs, in, pr.out);
        }
    }
    auto lookup = [&](std::int64_t v) -> const Processed* {
        // Every index asked for comes from vertices and is therefore in unique, so the search
        // always lands on it. The results lie in the same order as unique.
        const auto it = std::lower_bound(unique.begin(), unique.end(), v);
        const Processed& p = processed[static_cast<std::size_t>(it - unique.begin())];
        return p.valid ? &p : nullptr;
    };

    auto batch = std::make_shared<Batch>();
    // The copy holds references to the draw's objects, so the application can change or release
    // its own before the batch is drawn.
    batch->m_state = state;
    // Made from the batch's own copy and not from state, because the setup keeps a pointer to what
    // it is given.
    batch->m_ps = MakePixelSetup(batch->m_state, pre);
    const PixelSetup& ps = batch->m_ps;
    // Only the attributes the pixels read are interpolated.
    int attrCount = kTex0 + 4 * static_cast<int>(ps.stageTexCoords);
    if (ps.pixelStage == nullptr) {
        // Without a pixel stage both colours and fog are needed, and then the sets up to the
        // highest one that a texture stage reads. If only set 2 is read the count is 9 + 8 + 4 =
        // 21; sets 0 and 1 are carried along because the slots are contiguous.
        attrCount = kFog + 1;
        for (std::uint32_t i = 0; i < ps.activeStages; ++i)
            if (ps.stageNeedsTexture[i])
                attrCount = std::max(attrCount, kTex0 + 4 * static_cast<int>(ps.stageCoord[i]) + 4);
    }
    const D3DVIEWPORT9& vp = state.viewport;
    const DWORD cull = state.rs[D3DRS_CULLMODE];

    // Screen-space primitives, made once and rasterised band by band.
    auto& screen = batch->m_screen;
    auto& tris = batch->m_tris;
    auto& fronts = batch->m_fronts;
    auto& lines = batch->m_lines;
    auto& points = batch->m_points;

    // For positions already in pixels. The slots are multiplied by the given 1/w so that the
    // rasteriser, which divides by its interpolated value, treats them like projected ones.
    auto toScreen = [&](const Processed& p) {
        ScreenVertex s;
        const Float4& q = p.out.position;
        s.x = q.x;
        s.y = q.y;
        s.z = std::clamp(q.z, 0.0f, 1.0f);
        s.invw = q.w;
        float a[kMaxAttr];
        Pack(p.out, a);
        for (int j = 0; j < attrCount; ++j)
            s.a[j] = a[j] * q.w;
        return s;
    };
    auto toClip = [&](const Processed& p) {
        ClipVertex c;
        c.pos[0] = p.out.position.x;
        c.pos[1] = p.out.position.y;
        c.pos[2] = p.out.position.z;
        c.pos[3] = p.out.position.w;
        Pack(p.out, c.a);
        return c;
    };
    // Positions that are not numbers or lie past the guard band (pretransformed
    // vertices are not clipped) would overflow the fixed point.
    auto onGuardBand = [](const ScreenVertex& s) {
        // Both comparisons are false for a NaN, so such a vertex is rejected along with those that
        // are too far out.
        return std::fabs(s.x) <= kGuardBand && std::fabs(s.y) <= kGuardBand;
    };
    auto addTriangle = [&](std::size_t a, std::size_t b, std::size_t c) {
        const ScreenVertex &v0 = screen[a], &v1 = screen[b], &v2 = screen[c];
        if (!onGuardBand(v0) || !onGuardBand(v1) || !onGuardBand(v2))
            return;
        // With y pointing down a positive value means clockwise. The test uses the positions
        // before snapping, so a thin triangle can pass here and still be dropped in
        // RasterTriangle.
        const double area = (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
        if (area == 0.0)
            return;
        const bool clockwise = area > 0;
        // D3DCULL_CCW removes the counter-clockwise triangles and D3DCULL_CW the clockwise ones;
        // any other value keeps both.
        if ((cull == D3DCULL_CCW && !clockwise) || (cull == D3DCULL_CW && clockwise))
            return;
        // Swapping the last two vertices turns a counter-clockwise triangle round, as the
        // rasteriser accepts one direction. How it was submitted is kept in fronts for the pixel
        // stage.
        tris.push_back(clockwise ? std::array<std::size_t, 3>{a, b, c} : std::array<std::size_t, 3>{a, c, b});
        fronts.push_back(clockwise);
    };
    auto triangle = [&](std::int64_t i0, std::int64_t i1, std::int64_t i2) {
        const Processed* p[3] = {lookup(i0), lookup(i1), lookup(i2)};
        if (!p[0] || !p[1] || !p[2])
            return;
        if (pre) {
            // Indexes are taken relative to the vertices about to be added. Each triangle adds its
            // own, even when it shares corners with the one before.
            const std::size_t base = screen.size();
            for (const Processed* q : p)
                screen.push_back(toScreen(*q));
            addTriangle(base, base + 1, base + 2);
            return;
        }
        // Clipping mixes the same first attrCount slots that Project will scale. Fewer than three
        // vertices left means that the triangle is not visible.
        const auto poly = ClipPolygon({toClip(*p[0]), toClip(*p[1]), toClip(*p[2])}, attrCount);
        if (poly.size() < 3)
            return;
        const std::size_t base = screen.size();
        for (const auto& c : poly)
            screen.push_back(Project(c, vp, attrCount));
        // The clipped polygon is convex, so a fan from its first vertex covers it: five vertices
        // give the triangles 0 1 2, 0 2 3 and 0 3 4.
        for (std::size_t k = 1; k + 1 < poly.size(); ++k)
            addTriangle(base, base + k, base + k + 1);
    };
    auto line = [&](std::int64_t i0, std::int64_t i1) {
        const Processed* a = lookup(i0);
        const Processed* b = lookup(i1);
        if (!a || !b)
            return;
        const std::size_t base = screen.size();
        if (pre) {
            screen.push_back(toScreen(*a));
            screen.push_back(toScreen(*b));
        } else {
            ClipVertex ca = toClip(*a), cb = toClip(*b);
            // Shortens the line plane by plane. It is gone when both ends lie outside the same
            // plane; otherwise the outer end moves to the crossing, and later planes see the
            // shortened line.
            for (int plane = 0; plane < kPlanes; ++plane) {
                const float da = PlaneDistance(plane, ca.pos), db = PlaneDistance(plane, cb.pos);
                if (da < 0 && db < 0)
                    return;
                if (da < 0)
                    ca = Lerp(ca, cb, da / (da - db), attrCount);
                else if (db < 0)
                    cb = Lerp(ca, cb, da / (da - db), attrCount);
            }
            screen.push_back(Project(ca, vp, attrCount));
            screen.push_back(Project(cb, vp, attrCount));
        }
        // Vertices of a rejected line stay in screen but no primitive refers to them.
        if (onGuardBand(screen[base]) && onGuardBand(screen[base + 1]))
            lines.push_back({base, base + 1});
    };
    auto point = [&](std::int64_t i0) {
        const Processed* a = lookup(i0);
        if (!a)
            return;
        if (pre) {
            screen.push_back(toScreen(*a));
        } else {
            const ClipVertex c = toClip(*a);
            // A point has no extent to cut, so being outside one plane removes it.
            for (int plane = 0; plane < kPlanes; ++plane)
                if (PlaneDistance(plane, c.pos) < 0)
                    return;
            screen.push_back(Project(c, vp, attrCount));
        }
        if (onGuardBand(screen.back()))
            points.push_back(screen.size() - 1);
    };

    const auto& v = vertices;
    switch (type) {
    case D3DPT_TRIANGLELIST:
        for (UINT i = 0; i < primitiveCount; ++i)
            triangle(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
        break;
    case D3DPT_TRIANGLESTRIP:
        for (UINT i = 0; i < primitiveCount; ++i) {
            // Every other triangle of a strip runs the opposite way round. Exchanging its first
            // two vertices gives the whole strip one winding, on which culling depends.
            if (i % 2 == 0)
                triangle(v[i], v[i + 1], v[i + 2]);
            else
                triangle(v[i + 1], v[i], v[i + 2]);
        }
        break;
    case D3DPT_TRIANGLEFAN:
        // All triangles of a fan share the first vertex.
        for (UINT i = 0; i < primitiveCount; ++i)
            triangle(v[0], v[i + 1], v[i + 2]);
        break;
    case D3DPT_LINELIST:
        for (UINT i = 0; i < primitiveCount; ++i)
            line(v[2 * i], v[2 * i + 1]);
        break;
    case D3DPT_LINESTRIP:
        for (UINT i = 0; i < primitiveCount; ++i)
            line(v[i], v[i + 1]);
        break;
    default:
        // Everything not named above is drawn as a list of points.
        for (UINT i = 0; i < primitiveCount; ++i)
            point(v[i]);
        break;
    }
    // A draw whose primitives were all clipped, culled or invalid is not queued and so cannot
    // cause a flush either.
    if (tris.empty() && lines.empty() && points.empty())
        return;

    // The rows RasterTriangle's bounds give each triangle, so that a band
    // passes those outside it at once.
    batch->m_triRows.reserve(tris.size());
    for (const auto& tri : tris) {
        std::int64_t top = std::numeric_limits<std::int64_t>::max(), bottom = std::numeric_limits<std::int64_t>::min();
        for (const std::size_t k : tri) {
            // Snapped the same way as in RasterTriangle, so the range is neither too small, which
            // would lose rows, nor based on different rounding.
            const auto y = static_cast<std::int64_t>(std::floor(screen[k].y * 256.0 + 0.5));
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        // Positions far outside the target are limited to what 32 bits hold before narrowing. A
        // band lies well inside that range, so the limit does not change which bands draw the
        // triangle.
        constexpr std::int64_t kRowLimit = std::numeric_limits<std::int32_t>::max();
        batch->m_triRows.push_back(
            {static_cast<std::int32_t>(std::clamp<std::int64_t>((top + 255) >> 8, -kRowLimit, kRowLimit)),
             static_cast<std::int32_t>(std::clamp<std::int64_t>(bottom >> 8, -kRowLimit, kRowLimit))});
    }
    batch->m_attrCount = attrCount;
    batch->m_lastPixel = state.rs[D3DRS_LASTPIXEL] != 0;
    // Tried only for pretransformed triangles, as a rectangle drawn in screen coordinates arrives
    // that way. A null result leaves the triangles in use.
    if (pre && lines.empty() && points.empty() && g_separableDraws.load(std::memory_order_relaxed))
        batch->m_resample = SeparableResample(core, ps, screen, tris);
    // Every bound sampler is looked at, whether a stage reads it or not: a texture too many costs
    // a flush at most, while one too few would let a draw read rows that are not finished.
    for (const SamplerSetup& sp : ps.samplers)
        if (sp.texture != nullptr && (sp.texture->m_usage & D3DUSAGE_RENDERTARGET) != 0)
            batch->m_reads.push_back(sp.texture);
    // Null is allowed and means that the target belongs to no texture, so no draw can sample it;
    // Enqueue leaves such a target out of its test.
    batch->m_writes = ps.target->m_container;
    Enqueue(core, std::move(batch));
}

} // namespace detail
} // namespace platform::gfx
