#pragma once
// CCrossFadeEffect: a surface layer's transition from an old picture to a
// new one. While it runs, the layer's draw hook lands in Render, which draws
// both pictures with complementary opacities; the fade advances one step per
// frame, not by elapsed time. Push buttons fade their faces with it too.

#include <cstdint>

#include "core/math/fixed_trig.h"
#include "core/memory/interface_ptr.h"
#include "scene/effects/drawing_effect.h"

class CDrawStatus2D;

class CCrossFadeEffect : public CSurfaceEffect {
public:
    // Either image may be empty; each one held gets a reference of its own.
    // The hook is bound at once (see CSurfaceEffect).
    CCrossFadeEffect(IDrawable* target, const interface_ptr<CImage>& newImage, const interface_ptr<CImage>& oldImage,
                     CCallback* drawHook, std::uint64_t duration);

    // The fade lasts duration × frameRate / 1000 frames (at least one, at
    // most the counter's range). 0 without a 2D draw status.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    // One step of the fade.
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // A newer fade that reverses this one (its pictures swapped) continues
    // from the mix now on screen; then this fade lets go of the hook.
    std::uint32_t Supersede(CDrawingEffect* newer) override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;
    // Runs on a frame worker: reads the fade and the status, copies no
    // holder. 0 (nothing drawn) before the fade has a status.
    std::uint32_t Render(CImage& destination) override;

    // 0 (all old picture) to 255 (all new picture).
    std::int32_t GetProgress() { return m_progress.GetValue(); }
    std::int32_t GetStepCount() const { return m_steps; }
    CImage* GetNewImage() const { return m_newImage.GetPointer(); }
    CImage* GetOldImage() const { return m_oldImage.GetPointer(); }

    // duration × frameRate / 1000, truncated, held to 0..INT32_MAX.
    static std::int32_t FrameCount(std::uint64_t duration, std::uint32_t frameRate);

private:
    CDrawStatus2D* m_status = nullptr;
    interface_ptr<CImage> m_newImage;
    interface_ptr<CImage> m_oldImage;
    std::uint64_t m_duration;
    CStepCounter m_progress;
    std::int32_t m_steps = 1;
};
