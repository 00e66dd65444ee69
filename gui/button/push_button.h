#pragma once
// CPushButton: the picture button: off, push, focus, check and disable
// surfaces, an optional push-area mask that limits where the mouse hits,
// and an optional cross fade between the off and focus surfaces when the
// focus changes (the fade draws through the button's draw hook).

#include <cstdint>

#include "core/memory/callback.h"
#include "core/memory/interface_ptr.h"
#include "gui/button/button.h"
#include "image/surface/image.h"

class CEffectRunner;
class CImage;

class CPushButton : public CButton {
public:
    // The runner is borrowed and may be null (then the button never fades).
    CPushButton(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t keyCode, CEffectRunner* runner);
    // Drops the button's effects first: a fade still bound to the draw hook
    // would otherwise reach it after it is gone.
    ~CPushButton() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // Also dirty when the picture changed without an update of the button
    // (a fade stepping, the mouse button going down or up while the manager
    // or the layer is inactive).
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    std::uint32_t SetFocus(std::uint32_t flag) override;
    std::uint32_t UpdateHover() override;

    // False without a push surface (nothing changes) and when the off or the
    // focus surface given differs in size from the push surface (they stay
    // stored, the size does not change). An empty focus surface shows the
    // push surface.
    virtual bool SetSurfaces(const interface_ptr<CImage>& off, const interface_ptr<CImage>& push,
                             const interface_ptr<CImage>& focus);
    virtual std::uint32_t SetCheckSurface(const interface_ptr<CImage>& image);
    virtual std::uint32_t SetDisableSurface(const interface_ptr<CImage>& image);
    // A mask must have the button's size and an alpha channel; an empty
    // holder removes it. Does not mark dirty.
    virtual bool SetPushAreaMask(const interface_ptr<CImage>& mask);
    virtual std::uint32_t SetFadeTime(std::int32_t milliseconds);

    CCallback& GetDrawHook() { return m_drawHook; }
    std::int32_t GetFadeTime() const { return m_fadeTime; }

protected:
    bool ExtraHitTest(std::int32_t rx, std::int32_t ry) override;

private:
    // False without a runner, true without a fade time; else the runner's answer.
    bool Fade(const interface_ptr<CImage>& in, const interface_ptr<CImage>& out);

    CCallback m_drawHook;
    CEffectRunner* m_runner;
    interface_ptr<CImage> m_off;
    interface_ptr<CImage> m_push;
    interface_ptr<CImage> m_focusSurface;
    interface_ptr<CImage> m_check;
    interface_ptr<CImage> m_disable;
    interface_ptr<CImage> m_mask;
    std::int32_t m_fadeTime = 0;
    // Whether a focused button would show the push surface now.
    bool IsHeldLook();

    bool m_drawnByHook = false; // the last draw showed a fade's mix
    bool m_drawnHeld = false;   // the last draw showed the held look
};
