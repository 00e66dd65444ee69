#pragma once
// CDrawingEffect: a timed change of one drawable, and CSurfaceEffect, a
// transition that draws in place of a surface layer's own picture. Effects
// live on the game thread; the runner (effect_runner.h) starts, advances and
// drops them.

#include <cstdint>

#include "core/memory/callback.h"
#include "core/memory/lifetime.h"
#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"
#include "scene/drawables/drawable.h"

class CImage;

// GetTypeId's answers; as a filter, kEffectTypeAny means every kind.
enum EffectTypeId : std::uint32_t {
    kEffectTypeAny = 0x00,
    kEffectTypeViewMove = 0x11,
    kEffectTypeViewMoveDir = 0x12,
    kEffectTypeViewRotate = 0x13,
    kEffectTypeViewShake = 0x14,
    kEffectTypeViewFov = 0x15,
    kEffectTypeMove = 0x21,
    kEffectTypeMoveTheta = 0x22,
    kEffectTypeMoveTan = 0x23,
    kEffectTypeDestSize = 0x24,
    kEffectTypeSourceRect = 0x25,
    kEffectTypeAlphaFade = 0x26,
    kEffectTypeCrossFade = 0x27,
    kEffectTypeRotate = 0x28,
    kEffectTypeShake = 0x29,
    kEffectTypePolygonMove = 0x31,
    kEffectTypePolygonMoveTheta = 0x32,
    kEffectTypePolygonMoveVec = 0x33,
    kEffectTypePolygonDestRect = 0x34,
    kEffectTypePolygonSourceRect = 0x35,
    kEffectTypePolygonScaling = 0x36,
    kEffectTypePolygonAlphaFade = 0x37,
    kEffectTypePolygonRotate = 0x38,
    kEffectTypePolygonAxisRotate = 0x39,
    kEffectTypePolygonShake = 0x3A,
    kEffectTypePolygonShake2D = 0x3B,
    kEffectTypeRingSurface = 0x41,
    kEffectTypeFilterColorFade = 0x42,
    kEffectTypeMaskFade = 0x43,
    kEffectTypeCrossFadeWithMask = 0x44,
    kEffectTypeFilterCrossFade = 0x46,
    kEffectTypeWaveWipeFade = 0x47,
    kEffectTypeWaveShave = 0x48,
    kEffectTypeRippleWave = 0x49,
};

class CDrawingEffect {
public:
    // The target is borrowed and compared by address. It may go before the
    // effect: from then on nothing may run, finish or count the effect (the
    // runner drops it where it meets it), and its destructor leaves the
    // target alone.
    explicit CDrawingEffect(IDrawable* target) : m_target(target), m_targetLife(target) {}
    CDrawingEffect(const CDrawingEffect&) = delete;
    CDrawingEffect& operator=(const CDrawingEffect&) = delete;
    virtual ~CDrawingEffect() = default;

    // Non-zero when the effect began; it then records now as its start.
    virtual std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) = 0;
    // Writes the value for now, or finishes once the time is up.
    virtual std::uint32_t Update(std::uint64_t now) = 0;
    virtual std::uint32_t IsFinished() = 0;
    // 0 for endless effects, which a wait must not count.
    virtual std::uint32_t AcceptsCallback();
    // The end state, then the completion callback; answers ApplyFinal's result.
    virtual std::uint32_t Finish();
    // Called on the older effect that newer replaces.
    virtual std::uint32_t Supersede(CDrawingEffect* newer);
    // An empty holder detaches the callback.
    virtual std::uint32_t SetCallback(const smart_ptr<IEffectCallback>& callback);
    virtual std::uint32_t GetTypeId() = 0;
    // Exclusive effects (surface transitions) never share a target.
    virtual std::uint32_t IsExclusive();
    virtual std::uint32_t Cancel();
    // Puts the target into the end state and marks the effect finished.
    virtual std::uint32_t ApplyFinal() = 0;

    IDrawable* GetTarget() const { return m_target; }
    bool IsTargetGone() const { return m_targetLife.IsGone(); }
    const smart_ptr<IEffectCallback>& GetCallback() const { return m_callback; }

protected:
    IDrawable* m_target;
    lifetime_ptr<IDrawable> m_targetLife;
    smart_ptr<IEffectCallback> m_callback;
};

class CSurfaceEffect : public CDrawingEffect {
public:
    // Takes over the layer's drawing at once, through its draw hook (may be
    // null for a layer without one): the layer calls hook(CImage*) and the
    // call lands in Render. The hook is borrowed.
    CSurfaceEffect(IDrawable* target, CCallback* drawHook);
    // Gives the layer its own drawing back, unless a newer effect took over.
    ~CSurfaceEffect() override;

    std::uint32_t Supersede(CDrawingEffect* newer) override;
    std::uint32_t IsExclusive() override;
    // Forgets the hook without touching it: the newer effect owns it now.
    std::uint32_t Cancel() override;
    // Draws the transition into destination in place of the layer's picture.
    virtual std::uint32_t Render(CImage& destination) = 0;

    CCallback* GetDrawHook() const { return m_drawHook; }

protected:
    CCallback* m_drawHook;

private:
    static std::uint32_t RenderThroughHook(void* effect, CImage* destination);
};
