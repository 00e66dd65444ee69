#pragma once
// Mouse gestures: a trail drawn with the mouse, cut into straight strokes of
// eight directions and matched against a sorted list of definitions. Runs on
// the game thread only.

#include <cstdint>
#include <vector>

#include "core/memory/handle_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"
#include "image/surface/image.h"
#include "input/gesture/gesture_strokes.h"
#include "input/mouse/mouse.h"
#include "platform/types.h"

// The trail's pen. Colour is 0xRRGGBB, drawn opaque; width 0 draws 1 pixel.
struct GesturePen {
    std::uint32_t colour;
    std::uint32_t width;
};
using GesturePenHandle = handle_ptr<GesturePen*>;

class CMouseGesture {
public:
    CMouseGesture();
    virtual ~CMouseGesture();

    virtual bool BeginGesture() = 0;
    virtual bool EndGesture() = 0;
    virtual bool IsEnabled() { return m_enabled != 0; }
    virtual bool SetEnabled(bool flag);
    virtual bool Sample() = 0;
    virtual bool DrawTrail(CImage* target) = 0;
    // Null is refused. A rectangle at least 16 wide and high also sets the
    // sampling distance and unit length from it.
    virtual bool SetCaptureRect(const RECT* rect);
    virtual bool SetPen(std::uint32_t colour, std::uint32_t width);
    virtual bool SetPenHandle(const GesturePenHandle& pen);
    virtual bool SetNoMatchAction(const smart_ptr<IEffectCallback>& action);
    virtual bool AddGesture(std::uint32_t identifier, const smart_ptr<std::vector<GestureStroke>>& pattern,
                            const smart_ptr<IEffectCallback>& action) = 0;
    virtual bool RemoveGesture(std::uint32_t identifier) = 0;
    virtual bool ClearGestures() = 0;
    virtual bool ClearTrail() = 0;
    virtual bool GetTrailPoint(std::int64_t index, std::int32_t* x, std::int32_t* y) = 0;
    virtual std::int64_t GetTrailPointCount() = 0;

    // The user's setting; gestures work only while this and the enabled flag
    // are both set.
    bool IsAllowed() const { return m_allowed != 0; }
    void SetAllowed(bool flag) { m_allowed = flag ? 1 : 0; }

    std::int32_t GetSamplingDistance() const { return m_samplingDistance; }
    double GetUnitLength() const { return m_unitLength; }
    const GesturePenHandle& GetPen() const { return m_pen; }

protected:
    bool IsWorking() const { return m_enabled != 0 && m_allowed != 0; }
    bool InCapture(std::int32_t x, std::int32_t y) const;
    // Thresholds for a box whose smaller side is size (at least 16).
    void SetThresholds(std::int32_t size);

    std::uint32_t m_enabled = 0;
    std::uint32_t m_allowed = 0;
    RECT m_captureRect{0, 0, 0, 0};
    std::int32_t m_samplingDistance = 32;
    double m_unitLength = 2.0;
    double m_firstCosine;
    double m_secondCosine;
    GesturePenHandle m_pen;
    smart_ptr<IEffectCallback> m_noMatchAction;
};

class CMouseGestureRecognizer : public CMouseGesture {
public:
    // The mouse is borrowed: the application's scaled mouse, so points are
    // in drawing coordinates.
    explicit CMouseGestureRecognizer(CMouse* mouse);
    ~CMouseGestureRecognizer() override = default;

    bool BeginGesture() override;
    bool EndGesture() override;
    bool Sample() override;
    // Draws the segments added since the last call.
    bool DrawTrail(CImage* target) override;
    bool AddGesture(std::uint32_t identifier, const smart_ptr<std::vector<GestureStroke>>& pattern,
                    const smart_ptr<IEffectCallback>& action) override;
    bool RemoveGesture(std::uint32_t identifier) override;
    bool ClearGestures() override;
    bool ClearTrail() override;
    bool GetTrailPoint(std::int64_t index, std::int32_t* x, std::int32_t* y) override;
    std::int64_t GetTrailPointCount() override;
    const RECT& GetBoundingBox() const { return m_boundingBox; }

    // Recognition without the action: sets the thresholds from the trail's
    // bounding box and cuts the trail into strokes. False without a trail,
    // for a box smaller than 16 either way, and for a trail that never
    // leaves the square of the sampling distance around its first point.
    bool Recognize(std::vector<RecognizedStroke>& out);
    // The cut with the current thresholds.
    bool Segment(std::vector<RecognizedStroke>& out) const;
    // The definition the strokes match, or null.
    const GestureDefinition* Match(const std::vector<RecognizedStroke>& strokes) const;

private:
    void EmitStroke(const POINT& s, const POINT& e, std::vector<RecognizedStroke>& out) const;

    CMouse* m_mouse;
    RECT m_boundingBox{0, 0, 0, 0};
    std::int64_t m_lastDrawnPoint = 0;
    smart_ptr<std::vector<POINT>> m_trail;
    std::vector<GestureDefinition> m_definitions;
};

// The direction of the straight stroke from (0, 0) to (dx, dy), not both 0.
std::uint32_t StrokeDirection(std::int32_t dx, std::int32_t dy);
