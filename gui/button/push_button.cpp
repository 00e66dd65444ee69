// CPushButton: surfaces, mask, fades and drawing.
#include "gui/button/push_button.h"

#include "image/surface/image.h"
#include "input/mouse/mouse.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/effect_runner.h"

namespace {

// Mask pixels of at least this alpha take the mouse.
constexpr std::uint32_t kPlateHitAlpha = 64;

bool SameSize(CImage& a, CImage& b) {
    std::uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
    a.GetSize(&aw, &ah);
    b.GetSize(&bw, &bh);
    return aw == bw && ah == bh;
}

} // namespace

CPushButton::CPushButton(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t keyCode, CEffectRunner* runner)
    : CButton(mouse, keys, keyCode), m_runner(runner) {}

CPushButton::~CPushButton() {
    // The runner finds effects by their target's IDrawable address, so this cast has to stay the
    // same as the one Fade uses when it builds the effect.
    if (m_runner != nullptr)
        m_runner->RemoveByTarget(static_cast<IDrawable*>(this));
}

HRESULT CPushButton::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::PushButton) {
        *out = this;
        return S_OK;
    }
    if (id == InterfaceId::Button) {
        *out = static_cast<CButton*>(this);
        return S_OK;
    }
    // The CFocusItem base is named because the class has more than one base, and each can sit at a
    // different address once the pointer becomes a void pointer.
    return QueryGuiObjectInterface(id, out, static_cast<CFocusItem*>(this));
}

bool CPushButton::SetSurfaces(const interface_ptr<CImage>& off, const interface_ptr<CImage>& push,
                              const interface_ptr<CImage>& focus) {
    if (push.IsEmpty())
        return false;
    m_off = off;
    m_push = push;
    // With the push surface standing in for a missing one, m_focusSurface is set after this line,
    // so SetFocus and DrawBody can use it without a fallback.
    m_focusSurface = focus.IsEmpty() ? push : focus;
    if ((!off.IsEmpty() && !SameSize(*off.Get(), *push.Get())) ||
        (!focus.IsEmpty() && !SameSize(*focus.Get(), *push.Get())))
        return false;
    std::uint32_t width = 0, height = 0;
    push->GetSize(&width, &height);
    // The area drawn at the old size is repainted too.
    RecordPreviousRect();
    // SetPushAreaMask measures a mask against this size, so the surfaces have to be set before the
    // mask.
    SetKnownSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    MarkDirty();
    return true;
}

std::uint32_t CPushButton::SetCheckSurface(const interface_ptr<CImage>& image) {
    m_check = image;
    MarkDirty();
    return 1;
}

std::uint32_t CPushButton::SetDisableSurface(const interface_ptr<CImage>& image) {
    m_disable = image;
    MarkDirty();
    return 1;
}

bool CPushButton::SetPushAreaMask(const interface_ptr<CImage>& mask) {
    if (!mask.IsEmpty()) {
        // A negative size is refused before the casts below, where -1 would become 4294967295. A
        // refused mask leaves the former one in use.
        if (m_size.cx < 0 || m_size.cy < 0 || !mask->HasAlpha())
            return false;
        std::uint32_t width = 0, height = 0;
        mask->GetSize(&width, &height);
        if (width != static_cast<std::uint32_t>(m_size.cx) || height != static_cast<std::uint32_t>(m_size.cy))
            return false;
    }
    m_mask = mask;
    return true;
}

std::uint32_t CPushButton::SetFadeTime(std::int32_t milliseconds) {
    // Fade reads this when it builds an effect, so a new time counts from the next focus change.
    // Zero or less switches to the new surface at once.
    m_fadeTime = milliseconds;
    return 1;
}

bool CPushButton::ExtraHitTest(std::int32_t rx, std::int32_t ry) {
    if (m_mask.IsEmpty())
        return true;
    // Alpha is the top byte of the pixel: 0x40FFFFFF gives 64 and hits, 0x3FFFFFFF gives 63 and
    // lets the mouse through.
    return (m_mask->GetPixelColor(rx, ry) >> 24) >= kPlateHitAlpha;
}

std::uint32_t CPushButton::UpdateHover() {
    // SetFocus starts a fade and an action on each call, so it is called only when the hit and the
    // focus flag disagree. Focus gained in another way is also dropped here when the mouse is not
    // over the button.
    const bool hit = MouseHits();
    if (hit && !HasFlag(kFocused))
        SetFocus(1);
    else if (!hit && HasFlag(kFocused))
        SetFocus(0);
    return 1;
}

bool CPushButton::Fade(const interface_ptr<CImage>& in, const interface_ptr<CImage>& out) {
    if (m_runner == nullptr)
        return false;
    if (m_fadeTime < 1)
        return true;
    smart_ptr<CDrawingEffect> effect(new CCrossFadeEffect(static_cast<IDrawable*>(this), in, out, &m_drawHook,
                                                          static_cast<std::uint64_t>(m_fadeTime)));
    return m_runner->Add(effect) != 0;
}

std::uint32_t CPushButton::SetFocus(std::uint32_t flag) {
    if (flag != 0) {
        // The flag changes before the fade and the action start, so both find the button in its
        // new state.
        m_state |= kFocused;
        Fade(m_focusSurface, m_off);
        Run(m_stepOnAction);
    } else {
        m_state &= ~kFocused;
        Fade(m_off, m_focusSurface);
        Run(m_stepOffAction);
    }
    MarkDirty();
    return CFocusItem::SetFocus(flag);
}

// UpdatePushState stands first in the condition because the || would otherwise skip it while a
// fade is running.
std::uint32_t CPushButton::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // A fade that ended since the last draw left its last mix on screen.
    if (UpdatePushState() || m_drawHook.IsBound() || m_drawnByHook)
        MarkDirty();
    return 1;
}

bool CPushButton::IsHeldLook() {
    return m_mouse != nullptr && m_mouse->IsLeftButtonDown();
}

std::uint32_t CPushButton::ReportDirtyRects(IUpdateRectSet& set) {
    if (IsActive() != 0 && IsVisible() != 0) {
        const bool fading = m_drawHook.IsBound() || m_drawnByHook;
        // While the hook is bound the fade decides the picture, so the held look is compared only
        // outside a fade. If the last draw had the mouse button up and it is down now, false
        // differs from true and the button is repainted.
        const bool heldChanged = !m_drawHook.IsBound() && HasFlag(kFocused) && IsHeldLook() != m_drawnHeld;
        if (fading || heldChanged)
            MarkDirty();
    }
    // The base reports after the marking above, so the change is part of this same report.
    return CButton::ReportDirtyRects(set);
}

std::uint32_t CPushButton::DrawBody(CImage& target) {
    CImage* surface = nullptr;
    // Cleared on each draw and set again only by the fade branch. The flag thus outlives the fade
    // until one draw of a still surface has replaced the last mix.
    m_drawnByHook = false;
    // The first matching state wins: inactive, fading, focused, checked, then off. A focused
    // button therefore hides its checked look, and an inactive one ignores a running fade.
    if (IsActive() == 0) {
        surface = m_disable.GetPointer();
    } else if (m_drawHook.IsBound()) {
        m_drawnByHook = true;
        m_drawHook(&target);
        return 1;
    } else if (HasFlag(kFocused)) {
        const bool held = IsHeldLook();
        m_drawnHeld = held;
        surface = held ? m_push.GetPointer() : m_focusSurface.GetPointer();
    } else if (HasFlag(kChecked)) {
        surface = m_check ? m_check.GetPointer() : m_push.GetPointer();
    } else {
        surface = m_off.GetPointer();
    }
    if (surface != nullptr)
        Blit(target, *surface);
    return 1;
}
