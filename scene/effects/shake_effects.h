#pragma once
// The shake effects: a drawable moves about the position it had at Start by
// the offsets of a shake pattern, on the axes that were given a width. With
// a random source the pattern is the random one ("Rumble"), without one the
// swing ("Shake"). In relative mode the offset is added to wherever the
// target is each frame (for objects another effect moves), and finishing
// leaves the target there; otherwise finishing puts it back on its base.
//
// CShakeEffect moves a 2D status's position, CPolygonShakeEffect a polygon's
// position, CPolygonShake2DEffect a polygon's destination rectangle and
// CViewShakeEffect the view camera. A target without the part a kind moves
// refuses it (Start answers 0).

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "scene/drawables/vec3.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/shake_patterns.h"

class CDrawStatus2D;
class CDrawStatus3D;
class CRandomDistribution;
class CViewCamera;

// What the four kinds share: the pattern, the axis flags and the frame step.
class CShakeEffectBase : public CDrawingEffect {
public:
    static constexpr std::uint32_t kAxisX = 0x1;
    static constexpr std::uint32_t kAxisY = 0x2;
    static constexpr std::uint32_t kAxisZ = 0x4;
    static constexpr std::uint32_t kRelative = 0x80;

    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    // Once the pattern is released.
    std::uint32_t IsFinished() override;
    // An endless shake never finishes by itself, so no wait may count it.
    std::uint32_t AcceptsCallback() override;
    // Back on the base unless relative, then the pattern goes.
    std::uint32_t ApplyFinal() override;

    std::uint32_t GetFlags() const { return m_flags; }
    // Empty once finished.
    const smart_ptr<CShakePattern>& GetPattern() const { return m_pattern; }

protected:
    // patternWidths: four values for the pattern; givenWidths: the kind's
    // axes as given, whose zeros switch the axis off. allAxes: the kind's
    // axis bits.
    CShakeEffectBase(IDrawable* target, CRandomDistribution* random, const float* patternWidths,
                     const float* givenWidths, std::uint32_t allAxes, std::int32_t relative, std::uint32_t curveCode,
                     float parameter, float floor, std::uint64_t period, std::uint64_t duration);

    // The kind's part of the target, or false.
    virtual bool Attach() = 0;
    virtual void CaptureBase() = 0;
    // origin (base, or the current position when relative) plus the offset.
    virtual void Place(const float* offset) = 0;
    virtual void PlaceBase() = 0;

    bool IsRelative() const { return (m_flags & kRelative) != 0; }
    bool UsesAxis(std::uint32_t bit) const { return (m_flags & bit) != 0; }
    bool UsesEveryAxis() const { return (m_flags & m_allAxes) == m_allAxes; }

    smart_ptr<CShakePattern> m_pattern;
    std::uint32_t m_flags;
    bool m_attached = false;

private:
    std::uint32_t m_allAxes;
};

class CShakeEffect : public CShakeEffectBase {
public:
    // width: x and y (null: none); the pattern's widths are one more.
    // Offsets are truncated toward zero before they are added.
    CShakeEffect(IDrawable* target, CRandomDistribution* random, const std::int32_t* width, std::int32_t relative,
                 std::uint32_t curveCode, float parameter, float floor, std::uint64_t period, std::uint64_t duration);
    std::uint32_t GetTypeId() override;

protected:
    bool Attach() override;
    void CaptureBase() override;
    void Place(const float* offset) override;
    void PlaceBase() override;

private:
    CDrawStatus2D* m_status = nullptr;
    std::int32_t m_base[2] = {0, 0};
};

class CPolygonShakeEffect : public CShakeEffectBase {
public:
    // A null width is none.
    CPolygonShakeEffect(IDrawable* target, CRandomDistribution* random, const vec3* width, std::int32_t relative,
                        std::uint32_t curveCode, float parameter, float floor, std::uint64_t period,
                        std::uint64_t duration);
    std::uint32_t GetTypeId() override;

protected:
    bool Attach() override;
    void CaptureBase() override;
    void Place(const float* offset) override;
    void PlaceBase() override;

private:
    void Write(const vec3& candidate);

    CDrawStatus3D* m_status = nullptr;
    vec3 m_base{0.0f, 0.0f, 0.0f};
};

// The x offset moves left and right, the y offset top and bottom.
class CPolygonShake2DEffect : public CShakeEffectBase {
public:
    CPolygonShake2DEffect(IDrawable* target, CRandomDistribution* random, const std::int32_t* width,
                          std::int32_t relative, std::uint32_t curveCode, float parameter, float floor,
                          std::uint64_t period, std::uint64_t duration);
    std::uint32_t GetTypeId() override;

protected:
    bool Attach() override;
    void CaptureBase() override;
    void Place(const float* offset) override;
    void PlaceBase() override;

private:
    void Write(const std::int32_t* candidate);

    CDrawStatus3D* m_status = nullptr;
    std::int32_t m_base[4] = {0, 0, 0, 0};
};

class CViewShakeEffect : public CShakeEffectBase {
public:
    CViewShakeEffect(IDrawable* target, CRandomDistribution* random, const vec3* width, std::int32_t relative,
                     std::uint32_t curveCode, float parameter, float floor, std::uint64_t period,
                     std::uint64_t duration);
    std::uint32_t GetTypeId() override;

protected:
    bool Attach() override;
    void CaptureBase() override;
    void Place(const float* offset) override;
    void PlaceBase() override;

private:
    void Write(const vec3& candidate);

    CViewCamera* m_camera = nullptr;
    vec3 m_base{0.0f, 0.0f, 0.0f};
};
