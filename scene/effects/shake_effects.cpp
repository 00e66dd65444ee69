// The shake effects of the four families.

#include "scene/effects/shake_effects.h"

#include "core/math/saturating_truncate.h"
#include "scene/drawables/draw_status_2d.h"
#include "scene/drawables/draw_status_3d.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/effect_3d_targets.h"
#include "scene/polygons/view_camera.h"

namespace {

// Bit i of an axis mask belongs to entry i of the widths and offsets, which the base constructor's
// loop relies on. The 2D kinds leave out kAxisZ, so their third width is never tested.
constexpr std::uint32_t kAxes2D = CShakeEffectBase::kAxisX | CShakeEffectBase::kAxisY;
constexpr std::uint32_t kAxes3D = kAxes2D | CShakeEffectBase::kAxisZ;

// Both patterns take the same settings and only a non-null random source decides between them, so
// the frame step can drive either one through CShakePattern.
smart_ptr<CShakePattern> MakePattern(CRandomDistribution* random, const float* widths, std::uint32_t curveCode,
                                     float parameter, float floor, std::uint64_t period, std::uint64_t duration) {
    if (random != nullptr)
        return smart_ptr<CShakePattern>(
            new CRandomShakePattern(random, widths, curveCode, parameter, floor, period, duration));
    return smart_ptr<CShakePattern>(new CSwingShakePattern(widths, curveCode, parameter, floor, period, duration));
}

// The 2D kinds' given widths, and their pattern widths one more (in float,
// so the largest width cannot overflow).
struct Widths2D {
    // A width of 3 becomes a pattern width of 4: offsets strictly between -4 and 4 truncate to
    // -3..3, so the full width is reached over a span of offsets and not just at the extreme. A
    // given 0 still has a pattern width of 1, which is why the axis flags are taken from the given
    // widths. Null leaves all zeros, and so no axis at all.
    explicit Widths2D(const std::int32_t* width) {
        if (width == nullptr)
            return;
        for (int i = 0; i < 2; ++i) {
            given[i] = static_cast<float>(width[i]);
            pattern[i] = given[i] + 1.0f;
        }
    }
    float given[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float pattern[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Positions here are floats and are not truncated, so the same values serve as given and pattern
// widths. The fourth stays 0 because patterns read four widths. The temporary lives until the base
// constructor returns, by which time the pattern has copied it.
struct Widths3D {
    explicit Widths3D(const vec3* width) {
        if (width == nullptr)
            return;
        values[0] = width->x;
        values[1] = width->y;
        values[2] = width->z;
    }
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// An integer edge moved by an offset truncated toward zero, saturated.
std::int32_t Shifted(std::int32_t origin, float offset) {
    // The offset is truncated before the addition, so the shake is symmetric about the origin: 10
    // with -2.7 gives 8, where truncating the sum 7.3 would give 7. A double holds the sum of two
    // 32-bit integers exactly, so only the final conversion can saturate.
    const auto whole = static_cast<double>(SaturatingTruncate<std::int32_t>(offset));
    return SaturatingTruncate<std::int32_t>(static_cast<double>(origin) + whole);
}

} // namespace

// The shared frame step.

CShakeEffectBase::CShakeEffectBase(IDrawable* target, CRandomDistribution* random, const float* patternWidths,
                                   const float* givenWidths, std::uint32_t allAxes, std::int32_t relative,
                                   std::uint32_t curveCode, float parameter, float floor, std::uint64_t period,
                                   std::uint64_t duration)
    : CDrawingEffect(target),
      m_pattern(MakePattern(random, patternWidths, curveCode, parameter, floor, period, duration)), m_flags(allAxes),
      m_allAxes(allAxes) {
    // Given widths of 5 and 0 on a 2D kind leave just kAxisX set, or 0x81 when relative. m_allAxes
    // keeps the full mask for UsesEveryAxis to compare with.
    for (std::uint32_t i = 0; i < 3; ++i)
        if ((allAxes & (1u << i)) != 0 && givenWidths[i] == 0.0f)
            m_flags &= ~(1u << i);
    if (relative != 0)
        m_flags |= kRelative;
}

// Must have answered 1 before Update is called, since Place writes through the pointer that Attach
// finds. An effect whose pattern has been released cannot be started again.
std::uint32_t CShakeEffectBase::Start(std::uint64_t now, std::uint32_t frameRate) {
    if (!Attach())
        return 0;
    if (m_pattern.IsEmpty() || m_pattern->Start(now, frameRate) == 0)
        return 0;
    // Set only once the target is found and the pattern runs, so that ApplyFinal after a refused
    // Start does not write through a null pointer or restore a base that was never captured.
    m_attached = true;
    CaptureBase();
    return 1;
}

std::uint32_t CShakeEffectBase::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // Asked before the pattern moves on, so the frame that reaches the duration finishes the shake
    // and places no further offset.
    if (m_pattern->IsDone(now) != 0)
        return Finish();
    if (m_pattern->Update(now) == 0)
        return 1;
    // Runs on every frame, even when a random pattern is still holding its last offset. A relative
    // shake therefore adds the held offset again each time, to the position the target has by
    // then.
    Place(m_pattern->GetOffset());
    return 1;
}

std::uint32_t CShakeEffectBase::IsFinished() {
    return m_pattern.IsEmpty() ? 1 : 0;
}

std::uint32_t CShakeEffectBase::AcceptsCallback() {
    // With the pattern gone there is nothing left to ask, so a finished effect answers 1 even if
    // it was endless.
    return m_pattern.IsEmpty() ? 1 : m_pattern->IsFinite();
}

std::uint32_t CShakeEffectBase::ApplyFinal() {
    // A relative shake has no base to return to: the target may have been moved by something else
    // meanwhile, and going back would undo that.
    if (m_attached && !IsRelative())
        PlaceBase();
    // Releasing the pattern is what marks the effect as finished, because IsFinished looks at
    // nothing else.
    m_pattern.Release();
    return 1;
}

// Layer items and GUI objects.

CShakeEffect::CShakeEffect(IDrawable* target, CRandomDistribution* random, const std::int32_t* width,
                           std::int32_t relative, std::uint32_t curveCode, float parameter, float floor,
                           std::uint64_t period, std::uint64_t duration)
    : CShakeEffectBase(target, random, Widths2D(width).pattern, Widths2D(width).given, kAxes2D, relative, curveCode,
                       parameter, floor, period, duration) {}

std::uint32_t CShakeEffect::GetTypeId() {
    return kEffectTypeShake;
}

bool CShakeEffect::Attach() {
    m_status = QueryDrawStatus2D(m_target);
    return m_status != nullptr;
}

void CShakeEffect::CaptureBase() {
    m_base[0] = m_status->GetX();
    m_base[1] = m_status->GetY();
}

// SetPosition takes both coordinates, so an axis that is switched off gets its current value
// written back. The captured base would instead cancel any movement made on that axis since Start.
void CShakeEffect::Place(const float* offset) {
    const std::int32_t x = IsRelative() ? m_status->GetX() : m_base[0];
    const std::int32_t y = IsRelative() ? m_status->GetY() : m_base[1];
    m_status->SetPosition(UsesAxis(kAxisX) ? Shifted(x, offset[0]) : m_status->GetX(),
                          UsesAxis(kAxisY) ? Shifted(y, offset[1]) : m_status->GetY());
}

void CShakeEffect::PlaceBase() {
    m_status->SetPosition(UsesAxis(kAxisX) ? m_base[0] : m_status->GetX(),
                          UsesAxis(kAxisY) ? m_base[1] : m_status->GetY());
}

// Polygon positions.

CPolygonShakeEffect::CPolygonShakeEffect(IDrawable* target, CRandomDistribution* random, const vec3* width,
                                         std::int32_t relative, std::uint32_t curveCode, float parameter, float floor,
                                         std::uint64_t period, std::uint64_t duration)
    : CShakeEffectBase(target, random, Widths3D(width).values, Widths3D(width).values, kAxes3D, relative, curveCode,
                       parameter, floor, period, duration) {}

std::uint32_t CPolygonShakeEffect::GetTypeId() {
    return kEffectTypePolygonShake;
}

bool CPolygonShakeEffect::Attach() {
    m_status = QueryDrawStatus3D(m_target);
    return m_status != nullptr;
}

void CPolygonShakeEffect::CaptureBase() {
    m_base = m_status->GetPosition();
}

// Merges per axis: with widths (2, 0, 1) x and z come from the candidate and y from the current
// position. Both Place and PlaceBase go through here, so finishing also leaves unused axes alone.
void CPolygonShakeEffect::Write(const vec3& candidate) {
    if (UsesEveryAxis()) {
        m_status->SetPosition(&candidate);
        return;
    }
    const vec3& current = m_status->GetPosition();
    const vec3 mixed(UsesAxis(kAxisX) ? candidate.x : current.x, UsesAxis(kAxisY) ? candidate.y : current.y,
                     UsesAxis(kAxisZ) ? candidate.z : current.z);
    m_status->SetPosition(&mixed);
}

void CPolygonShakeEffect::Place(const float* offset) {
    const vec3 origin = IsRelative() ? m_status->GetPosition() : m_base;
    Write(vec3(origin.x + offset[0], origin.y + offset[1], origin.z + offset[2]));
}

void CPolygonShakeEffect::PlaceBase() {
    Write(m_base);
}

// Polygon sprites: the destination rectangle.

CPolygonShake2DEffect::CPolygonShake2DEffect(IDrawable* target, CRandomDistribution* random, const std::int32_t* width,
                                             std::int32_t relative, std::uint32_t curveCode, float parameter,
                                             float floor, std::uint64_t period, std::uint64_t duration)
    : CShakeEffectBase(target, random, Widths2D(width).pattern, Widths2D(width).given, kAxes2D, relative, curveCode,
                       parameter, floor, period, duration) {}

std::uint32_t CPolygonShake2DEffect::GetTypeId() {
    return kEffectTypePolygonShake2D;
}

bool CPolygonShake2DEffect::Attach() {
    m_status = QueryDrawStatus3D(m_target);
    return m_status != nullptr;
}

void CPolygonShake2DEffect::CaptureBase() {
    for (int i = 0; i < 4; ++i)
        m_base[i] = m_status->GetDestRect()[i];
}

// Entries 0 and 2 follow the x flag, 1 and 3 the y flag. The result is built in a local array
// first, as current points at the status's own rectangle.
void CPolygonShake2DEffect::Write(const std::int32_t* candidate) {
    const std::int32_t* current = m_status->GetDestRect();
    const bool x = UsesAxis(kAxisX);
    const bool y = UsesAxis(kAxisY);
    const std::int32_t rect[4] = {x ? candidate[0] : current[0], y ? candidate[1] : current[1],
                                  x ? candidate[2] : current[2], y ? candidate[3] : current[3]};
    m_status->SetDestRect(rect);
}

void CPolygonShake2DEffect::Place(const float* offset) {
    const std::int32_t* origin = IsRelative() ? m_status->GetDestRect() : m_base;
    // Opposite edges get the same truncated offset, so the size is kept unless an edge saturates:
    // {10, 20, 110, 70} moved by (3.6, -2.2) becomes {13, 18, 113, 68}.
    const std::int32_t candidate[4] = {Shifted(origin[0], offset[0]), Shifted(origin[1], offset[1]),
                                       Shifted(origin[2], offset[0]), Shifted(origin[3], offset[1])};
    Write(candidate);
}

void CPolygonShake2DEffect::PlaceBase() {
    Write(m_base);
}

// The view camera.

CViewShakeEffect::CViewShakeEffect(IDrawable* target, CRandomDistribution* random, const vec3* width,
                                   std::int32_t relative, std::uint32_t curveCode, float parameter, float floor,
                                   std::uint64_t period, std::uint64_t duration)
    : CShakeEffectBase(target, random, Widths3D(width).values, Widths3D(width).values, kAxes3D, relative, curveCode,
                       parameter, floor, period, duration) {}

std::uint32_t CViewShakeEffect::GetTypeId() {
    return kEffectTypeViewShake;
}

bool CViewShakeEffect::Attach() {
    m_camera = QueryViewCamera(m_target);
    return m_camera != nullptr;
}

void CViewShakeEffect::CaptureBase() {
    m_camera->GetPosition(&m_base);
}

void CViewShakeEffect::Write(const vec3& candidate) {
    if (UsesEveryAxis()) {
        m_camera->SetPosition(&candidate);
        return;
    }
    // The camera hands out its position through a pointer, so unused axes are read into a local
    // copy before the merged position is set.
    vec3 current(0.0f, 0.0f, 0.0f);
    m_camera->GetPosition(&current);
    const vec3 mixed(UsesAxis(kAxisX) ? candidate.x : current.x, UsesAxis(kAxisY) ? candidate.y : current.y,
                     UsesAxis(kAxisZ) ? candidate.z : current.z);
    m_camera->SetPosition(&mixed);
}

void CViewShakeEffect::Place(const float* offset) {
    // The base is the origin unless the shake is relative, in which case the camera's present
    // position overwrites it.
    vec3 origin = m_base;
    if (IsRelative())
        m_camera->GetPosition(&origin);
    Write(vec3(origin.x + offset[0], origin.y + offset[1], origin.z + offset[2]));
}

void CViewShakeEffect::PlaceBase() {
    Write(m_base);
}
