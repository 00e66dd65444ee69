// The effect runner's frame step over 10,000 running effects on distinct
// targets (alpha fades through curves 257, 260, 266 and 268, and moves along
// straight, arc and Hermite paths), against a plain loop in the same run that
// evaluates the same curves and paths and writes the same fields without the
// runner, its list or virtual calls. Targets: within 3x of the plain loop,
// and under 1 ms per frame on one core. Also EvaluateCurve per code, and the
// frame step over 10,000 effects of one 3D kind each (a polygon move, an
// endless axis rotation, a camera move, a random and a swing shake), whose
// time per item is the cost of one such effect in a frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "core/math/curve.h"
#include "core/math/move_path.h"
#include "core/math/saturating_truncate.h"
#include "core/memory/smart_ptr.h"
#include "core/random/mersenne_twister.h"
#include "core/time/clock.h"
#include "scene/drawables/draw_status_3d.h"
#include "scene/drawables/drawable_3d.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"
#include "scene/effects/polygon_effects.h"
#include "scene/effects/shake_effects.h"
#include "scene/effects/view_effects.h"
#include "scene/polygons/view_camera.h"

namespace {

constexpr int kEffects = 10000;
// At 16 ms a frame, an effect would need 62.5 million iterations to reach this duration.
constexpr std::uint64_t kDuration = 1000000000; // never ends during the run
constexpr std::uint64_t kFrameStep = 16;

// The fields that the fades and moves write. Alpha starts at 255 because BenchFade takes its
// starting value from here.
struct BenchTarget {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t alpha = 255;
};

// A clock that moves only when the benchmark sets it, so the effects see exact 16 ms steps however
// long an iteration takes. Pause and Resume have nothing to do, and m_now is public so that the
// loop can set it without a virtual call.
class BenchTimer : public ITimer {
public:
    std::uint64_t Restart() override { return m_now = 0; }
    std::uint64_t GetElapsed() override { return m_now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return m_now = milliseconds; }
    void Pause() override {}
    void Resume() override {}
    std::uint64_t m_now = 0;
};

// A BenchTarget is not an IDrawable, so the result may serve only as an address that tells targets
// apart; calling a method through it would be undefined. BenchFade and BenchMove write through
// their own m_state reference instead.
IDrawable* AsDrawable(BenchTarget& target) {
    return reinterpret_cast<IDrawable*>(&target);
}

// Paired by index with kAlphaParameters, so the two arrays must keep the same length and order.
// Both loops index them with kinds 0 to 3.
const std::uint32_t kAlphaCurves[] = {kCurveDelayedLinear, kCurveAccelerateDecelerate, kCurveSine,
                                      kCurveSmoothOscillation};
const float kAlphaParameters[] = {0.0f, 0.25f, 0.0f, 1.0f};

// Linear blend with the fraction dropped: from 255 to 0 at p = 0.25 gives 191.25, stored as 191.
// The conversion saturates because a p above 1 would make the value negative, and a plain cast of
// a negative float to unsigned is undefined.
std::uint32_t FadeAlpha(float from, float to, float p) {
    return SaturatingTruncate<std::uint32_t>(from * (1.0f - p) + to * p);
}

class BenchFade : public CDrawingEffect {
public:
    BenchFade(BenchTarget& target, std::uint32_t curve, float parameter)
        : CDrawingEffect(AsDrawable(target)), m_state(target), m_curve(curve), m_parameter(parameter) {}
    // The fade begins at whatever alpha the target has at this moment, so Start has to run before
    // the first Update. The frame rate is ignored because progress follows time.
    std::uint32_t Start(std::uint64_t now, std::uint32_t) override {
        m_start = now;
        m_from = static_cast<float>(m_state.alpha);
        return 1;
    }
    std::uint32_t Update(std::uint64_t now) override {
        // Once finished, the final alpha must not be overwritten by a later update.
        if (m_finished)
            return 1;
        // Handled before the curve is evaluated, so the elapsed time passed on is below the
        // duration.
        if (now >= m_start + kDuration)
            return Finish();
        // Progress depends only on the time since Start, not on the previous alpha, so rounding
        // does not build up from frame to frame.
        m_state.alpha = FadeAlpha(m_from, 0.0f, EvaluateCurve(m_curve, m_parameter, now - m_start, kDuration));
        return 1;
    }
    std::uint32_t IsFinished() override { return m_finished; }
    std::uint32_t GetTypeId() override { return kEffectTypeAlphaFade; }
    // Sets the end value directly, without the curve, and marks the effect as finished, which
    // turns further updates into no-ops.
    std::uint32_t ApplyFinal() override {
        m_state.alpha = 0;
        m_finished = 1;
        return 1;
    }

private:
    // A reference, so the target must outlive the effect and must not move in memory.
    BenchTarget& m_state;
    std::uint32_t m_curve;
    float m_parameter;
    float m_from = 0.0f;
    std::uint64_t m_start = 0;
    std::uint32_t m_finished = 0;
};

// Moves a target along a path it owns. It has the same start, update and finish steps as
// BenchFade, but the path does the calculation, which lets one class serve all three path kinds;
// the type id is therefore passed in.
class BenchMove : public CDrawingEffect {
public:
    BenchMove(BenchTarget& target, std::unique_ptr<CMovePath> path, std::uint32_t typeId)
        : CDrawingEffect(AsDrawable(target)), m_state(target), m_path(std::move(path)), m_typeId(typeId) {}
    std::uint32_t Start(std::uint64_t now, std::uint32_t) override {
        m_start = now;
        const D3DXVECTOR3 from(static_cast<float>(m_state.x), static_cast<float>(m_state.y), 0.0f);
        // The start point must be set before Prepare, which gets the path ready from its two ends.
        // Prepare's result is returned, so a path it refuses counts as an effect that did not
        // start.
        m_path->SetStart(&from);
        return m_path->Prepare();
    }
    std::uint32_t Update(std::uint64_t now) override {
        if (m_finished)
            return 1;
        if (now >= m_start + kDuration)
            return Finish();
        D3DXVECTOR3 at;
        // Reached through a virtual call, part of the cost that BM_PlainLoop leaves out.
        m_path->Evaluate(&at, now - m_start);
        m_state.x = SaturatingTruncate<std::int32_t>(at.x);
        m_state.y = SaturatingTruncate<std::int32_t>(at.y);
        return 1;
    }
    std::uint32_t IsFinished() override { return m_finished; }
    std::uint32_t GetTypeId() override { return m_typeId; }
    std::uint32_t ApplyFinal() override {
        // Takes the path's end point itself, so the target lands exactly there whatever time the
        // last update had.
        m_state.x = SaturatingTruncate<std::int32_t>(m_path->GetEnd().x);
        m_state.y = SaturatingTruncate<std::int32_t>(m_path->GetEnd().y);
        m_finished = 1;
        return 1;
    }

private:
    BenchTarget& m_state;
    std::unique_ptr<CMovePath> m_path;
    std::uint32_t m_typeId;
    std::uint64_t m_start = 0;
    std::uint32_t m_finished = 0;
};

// Spreads the end points over a screen-like area: 1000 gives (100 + 360, 50 + 40) = (460, 90).
D3DXVECTOR3 EndFor(int i) {
    return D3DXVECTOR3(static_cast<float>(100 + i % 640), static_cast<float>(50 + i % 480), 0.0f);
}

// For 1000 this gives (30, 21). The start x is at most 96 and the x from EndFor at least 100, so
// no move has a length of zero.
void StartPoint(BenchTarget& target, int i) {
    target.x = i % 97;
    target.y = i % 89;
}

const D3DXVECTOR3 kTangent(0.0f, 300.0f, 0.0f);

void BM_RunnerUpdateAll(benchmark::State& state) {
    // Sized once and never grown, because the effects hold references to its elements; it is also
    // declared before the runner, so it outlives the effects.
    std::vector<BenchTarget> targets(kEffects);
    BenchTimer timer;
    CEffectRunner runner(60, &timer);
    for (int i = 0; i < kEffects; ++i) {
        BenchTarget& target = targets[static_cast<std::size_t>(i)];
        StartPoint(target, i);
        // Deals out the kinds in turn: four fades, then a line, an arc and a Hermite path. Of
        // 10,000 effects 5716 are fades and each path kind has 1428. BM_PlainLoop must use the
        // same split and the same parameters for the comparison to hold.
        const int kind = i % 7;
        CDrawingEffect* effect;
        if (kind < 4) {
            effect = new BenchFade(target, kAlphaCurves[kind], kAlphaParameters[kind]);
        } else if (kind == 4) {
            effect = new BenchMove(target, std::make_unique<CLinearMovePath>(EndFor(i), kCurveSine, 0.0f, kDuration),
                                   kEffectTypeMove);
        } else if (kind == 5) {
            effect = new BenchMove(
                target, std::make_unique<CArcMovePath>(EndFor(i), kCurveDelayedLinear, 0.0f, kDuration, 1.5f, 0.0f),
                kEffectTypeMoveTheta);
        } else {
            effect = new BenchMove(target,
                                   std::make_unique<CHermiteMovePath>(EndFor(i), D3DXVECTOR3(), kTangent,
                                                                      kCurveAccelerateDecelerate, 0.25f, kDuration),
                                   kEffectTypeMoveTan);
        }
        // The raw pointer goes straight into a smart_ptr, and a result of 0 means the effect was
        // not taken on; the benchmark stops then, as its item count assumes all 10,000 are
        // running.
        if (runner.Add(smart_ptr<CDrawingEffect>(effect)) == 0) {
            state.SkipWithError("an effect did not start");
            return;
        }
    }
    std::uint64_t now = 0;
    for (auto _ : state) {
        now += kFrameStep;
        // The clock has to move before UpdateAll, or the runner would repeat the previous frame's
        // time.
        timer.m_now = now;
        runner.UpdateAll();
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    // Lets the report show whether all 10,000 effects were still in the runner at the end.
    state.counters["effects"] = static_cast<double>(runner.GetCount());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEffects);
}
BENCHMARK(BM_RunnerUpdateAll)->Unit(benchmark::kMicrosecond);

// The same work with concrete types and qualified (non-virtual) calls; the
// paths stay in place (they cannot be moved), hence the deques.
void BM_PlainLoop(benchmark::State& state) {
    std::vector<BenchTarget> targets(kEffects);
    struct Fade {
        BenchTarget* target;
        std::uint32_t curve;
        float parameter;
        float from;
    };
    // Grouping the work by kind is part of the baseline: each loop below handles a single type,
    // where the runner meets the kinds mixed.
    std::vector<Fade> fades;
    std::deque<std::pair<BenchTarget*, CLinearMovePath>> lines;
    std::deque<std::pair<BenchTarget*, CArcMovePath>> arcs;
    std::deque<std::pair<BenchTarget*, CHermiteMovePath>> curves;
    for (int i = 0; i < kEffects; ++i) {
        BenchTarget& target = targets[static_cast<std::size_t>(i)];
        StartPoint(target, i);
        const D3DXVECTOR3 from(static_cast<float>(target.x), static_cast<float>(target.y), 0.0f);
        const int kind = i % 7;
        if (kind < 4) {
            fades.push_back({&target, kAlphaCurves[kind], kAlphaParameters[kind], static_cast<float>(target.alpha)});
        } else if (kind == 4) {
            // Piecewise construction builds the path in place inside the pair, and a deque does
            // not relocate its elements when it grows at the end.
            lines.emplace_back(std::piecewise_construct, std::forward_as_tuple(&target),
                               std::forward_as_tuple(EndFor(i), kCurveSine, 0.0f, kDuration));
            // The same order as in BenchMove::Start: the start point first, then Prepare.
            lines.back().second.SetStart(&from);
            lines.back().second.Prepare();
        } else if (kind == 5) {
            arcs.emplace_back(std::piecewise_construct, std::forward_as_tuple(&target),
                              std::forward_as_tuple(EndFor(i), kCurveDelayedLinear, 0.0f, kDuration, 1.5f, 0.0f));
            arcs.back().second.SetStart(&from);
            arcs.back().second.Prepare();
        } else {
            curves.emplace_back(std::piecewise_construct, std::forward_as_tuple(&target),
                                std::forward_as_tuple(EndFor(i), D3DXVECTOR3(), kTangent, kCurveAccelerateDecelerate,
                                                      0.25f, kDuration));
            curves.back().second.SetStart(&from);
            curves.back().second.Prepare();
        }
    }
    // The same saturating conversion and the same two fields as BenchMove::Update, so both loops
    // leave equal results in the targets.
    auto write = [](BenchTarget* target, const D3DXVECTOR3& at) {
        target->x = SaturatingTruncate<std::int32_t>(at.x);
        target->y = SaturatingTruncate<std::int32_t>(at.y);
    };
    std::uint64_t now = 0;
    for (auto _ : state) {
        now += kFrameStep;
        // These effects start at time 0, so now is already the elapsed time and nothing is
        // subtracted.
        for (const Fade& f : fades)
            f.target->alpha = FadeAlpha(f.from, 0.0f, EvaluateCurve(f.curve, f.parameter, now, kDuration));
        D3DXVECTOR3 at;
        for (auto& [target, path] : lines) {
            // Naming the class in the call bypasses virtual dispatch, so the compiler is free to
            // inline it.
            path.CLinearMovePath::Evaluate(&at, now);
            write(target, at);
        }
        for (auto& [target, path] : arcs) {
            path.CArcMovePath::Evaluate(&at, now);
            write(target, at);
        }
        for (auto& [target, path] : curves) {
            path.CHermiteMovePath::Evaluate(&at, now);
            write(target, at);
        }
        benchmark::DoNotOptimize(targets.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEffects);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

// A polygon and a camera that the real 3D effects can address.
class BenchPolygon3D : public CDrawable3D, public CDrawStatus3D {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(DrawTarget) override { return 1; }
    std::uint32_t DrawSecondPassBody(DrawTarget) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // The class has two bases at different addresses, so the pointer must be converted to the
        // CDrawStatus3D part before it goes out as void; the CDrawable3D address would be wrong
        // for the caller.
        if (id != InterfaceId::DrawStatus3D)
            return E_NOINTERFACE;
        *out = static_cast<CDrawStatus3D*>(this);
        return S_OK;
    }
};

class BenchCamera3D : public CDrawable3D, public CViewCamera {
public:
    BenchCamera3D() : CViewCamera(nullptr) {}
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(DrawTarget) override { return 1; }
    std::uint32_t DrawSecondPassBody(DrawTarget) override { return 1; }
    std::uint32_t AddChild(IDrawable*) override { return 1; }
    std::uint32_t RemoveChild(IDrawable*) override { return 1; }
    CViewCamera* GetParent() override { return nullptr; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // Answers only for the camera interface, so an effect that needs a CDrawStatus3D cannot
        // run on this target; MakeBenchTarget3D picks the class to suit the effect.
        if (id != InterfaceId::ViewCamera)
            return E_NOINTERFACE;
        *out = static_cast<CViewCamera*>(this);
        return S_OK;
    }
};

// The values are passed as the benchmark's integer argument and come back through state.range(0).
enum BenchKind3D { kBenchPolygonMove, kBenchAxisSpin, kBenchViewMove, kBenchRandomShake, kBenchSwingShake };

std::unique_ptr<IDrawable> MakeBenchTarget3D(int kind) {
    if (kind == kBenchViewMove)
        return std::make_unique<BenchCamera3D>();
    auto polygon = std::make_unique<BenchPolygon3D>();
    // Sine and cosine of 22.5 degrees, half the angle, as a quaternion requires: a turn of 45
    // degrees about the y axis. It gives the polygon a start orientation other than the identity.
    const float quarterTurnAboutY[4] = {0.0f, 0.38268343f, 0.0f, 0.92387953f};
    polygon->SetQuaternion(quarterTurnAboutY);
    return polygon;
}

smart_ptr<CDrawingEffect> MakeBench3D(int kind, IDrawable* target, CRandomDistribution& random, int i) {
    const vec3 end = EndFor(i);
    // The axis, the width and the end point are locals passed by address, so an effect has to copy
    // them while it is being constructed.
    const vec3 axis(0.0f, 1.0f, 0.0f);
    const vec3 width(4.0f, 2.0f, 1.0f);
    switch (kind) {
    case kBenchPolygonMove:
        return smart_ptr<CDrawingEffect>(new CPolygonMoveEffect(target, end, 1, kCurveParameterUnset, kDuration));
    case kBenchAxisSpin:
        return smart_ptr<CDrawingEffect>(
            new CPolygonAxisRotateEffect(target, &axis, 1.0f, 1, kCurveParameterUnset, kEndlessDuration));
    case kBenchViewMove:
        return smart_ptr<CDrawingEffect>(new CViewMoveEffect(target, &end, 1, kCurveParameterUnset, kDuration));
    // Both shakes are the same class: given a random source it is the random one, with a null
    // source the swinging one. The number before the duration differs too, 16 here and 200 there.
    case kBenchRandomShake:
        return smart_ptr<CDrawingEffect>(
            new CPolygonShakeEffect(target, &random, &width, 0, 1, kCurveParameterUnset, 1.0f, 16, kDuration));
    default:
        return smart_ptr<CDrawingEffect>(
            new CPolygonShakeEffect(target, nullptr, &width, 0, 1, kCurveParameterUnset, 1.0f, 200, kDuration));
    }
}

void BM_RunnerUpdateAll3D(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    // The vector grows while effects are being added, but each target is a separate heap object,
    // so the pointers the effects hold stay valid.
    std::vector<std::unique_ptr<IDrawable>> targets;
    BenchTimer timer;
    CEffectRunner runner(60, &timer);
    CRandomDistribution random;
    for (int i = 0; i < kEffects; ++i) {
        targets.push_back(MakeBenchTarget3D(kind));
        // The target is created first and both are made for the same kind; i only varies the end
        // point of the two moves.
        if (runner.Add(MakeBench3D(kind, targets.back().get(), random, i)) == 0) {
            state.SkipWithError("an effect did not start");
            return;
        }
    }
    std::uint64_t now = 0;
    for (auto _ : state) {
        now += kFrameStep;
        timer.m_now = now;
        runner.UpdateAll();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEffects);
}
BENCHMARK(BM_RunnerUpdateAll3D)
    ->ArgName("kind")
    ->Arg(kBenchPolygonMove)
    ->Arg(kBenchAxisSpin)
    ->Arg(kBenchViewMove)
    ->Arg(kBenchRandomShake)
    ->Arg(kBenchSwingShake)
    ->Unit(benchmark::kMicrosecond);

void BM_EvaluateCurve(benchmark::State& state) {
    const auto code = static_cast<std::uint32_t>(state.range(0));
    // Starts as unset and is replaced by the default during normalization, which takes the code
    // relative to its family: 260 becomes 4 in the progress family, 515 becomes 3 in the periodic
    // one.
    float p = kCurveParameterUnset;
    // The curve's default parameter.
    NormalizeCurveCode(code > 512 ? code - 512 : code - 256, code > 512 ? kCurveFamilyPeriodic : kCurveFamilyProgress,
                       &p);
    std::uint64_t elapsed = 0;
    for (auto _ : state) {
        // Since 7 and 1000 have no common factor, elapsed visits all 1000 values from 0 to 999
        // before repeating. The result covers the entire curve, and the changing input keeps the
        // call from being computed just once.
        elapsed = (elapsed + 7) % 1000;
        benchmark::DoNotOptimize(EvaluateCurve(code, p, elapsed, 1000));
    }
}
// One run per curve code: 14 progress curves and 9 periodic ones.
BENCHMARK(BM_EvaluateCurve)->DenseRange(257, 270)->DenseRange(513, 521);

} // namespace
