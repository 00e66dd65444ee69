// The effect bases' shared behaviour.

#include "scene/effects/drawing_effect.h"

// Gives timed effects their default answers and ties surface transitions to a layer's draw hook.
// Finish applies the end state before it invokes the callback. A surface effect binds the hook on
// construction, and calls through it reach the derived Render by way of RenderThroughHook. Cancel
// forgets the hook, so the destructor then leaves a newer effect's binding alone.
std::uint32_t CDrawingEffect::AcceptsCallback() {
    return 1;
}

std::uint32_t CDrawingEffect::Finish() {
    const std::uint32_t result = ApplyFinal();
    if (!m_callback.IsEmpty()) {
        // Our own share: the callback may detach itself from this effect.
        const smart_ptr<IEffectCallback> callback = m_callback;
        callback->Invoke();
    }
    return result;
}

std::uint32_t CDrawingEffect::Supersede(CDrawingEffect* newer) {
    static_cast<void>(newer);
    return 1;
}

std::uint32_t CDrawingEffect::SetCallback(const smart_ptr<IEffectCallback>& callback) {
    // GetCallback hands out a reference to this very member, so the argument may be m_callback
    // itself.
    if (&callback != &m_callback)
        m_callback = callback;
    return 1;
}

std::uint32_t CDrawingEffect::IsExclusive() {
    return 0;
}

std::uint32_t CDrawingEffect::Cancel() {
    return 0;
}

CSurfaceEffect::CSurfaceEffect(IDrawable* target, CCallback* drawHook) : CDrawingEffect(target), m_drawHook(drawHook) {
    // The pointer is passed as a CSurfaceEffect*, the exact type RenderThroughHook casts the void*
    // back to.
    if (m_drawHook)
        m_drawHook->Bind(static_cast<void*>(this), &CSurfaceEffect::RenderThroughHook);
}

CSurfaceEffect::~CSurfaceEffect() {
    // The hook is part of the layer: gone with it.
    if (m_drawHook && !IsTargetGone())
        m_drawHook->Reset();
}

std::uint32_t CSurfaceEffect::Supersede(CDrawingEffect* newer) {
    static_cast<void>(newer);
    return Cancel();
}

std::uint32_t CSurfaceEffect::IsExclusive() {
    return 1;
}

std::uint32_t CSurfaceEffect::Cancel() {
    m_drawHook = nullptr;
    return 1;
}

std::uint32_t CSurfaceEffect::RenderThroughHook(void* effect, CImage* destination) {
    if (destination == nullptr)
        return 0;
    return static_cast<CSurfaceEffect*>(effect)->Render(*destination);
}
