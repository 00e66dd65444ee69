#pragma once
// A small fixed set of changed screen rectangles: a rectangle already
// covered is dropped, one that covers a kept rectangle replaces it, and a
// full set merges the pair whose union wastes the least area. At most 7
// rectangles are kept; their union always covers everything added.

#include <cstdint>

#include "platform/types.h"

class IUpdateRectSet {
public:
    virtual ~IUpdateRectSet() = default;
    virtual std::int32_t Clear() = 0;
    // Merges rectangles whose union is smaller than their two areas.
    virtual std::int32_t Coalesce() = 0;
    virtual std::int32_t AddRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    // Empty rectangles are ignored.
    virtual std::int32_t Add(const RECT* rect) = 0;
    virtual std::int32_t AddPointSize(const POINT* point, const SIZE* size);
    virtual std::int32_t AddXYWH(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    virtual std::int32_t AddRects(IUpdateRectSet* other);
    virtual std::int32_t GetBounds(RECT* out) = 0;
    virtual std::int32_t GetCount() = 0;
    virtual const RECT* GetRects() = 0;
};

class CUpdateRectSet : public IUpdateRectSet {
public:
    static constexpr std::int32_t kMaxRects = 7;

    CUpdateRectSet();

    std::int32_t Clear() override;
    std::int32_t Coalesce() override;
    std::int32_t Add(const RECT* rect) override;
    std::int32_t GetBounds(RECT* out) override;
    std::int32_t GetCount() override;
    const RECT* GetRects() override;

private:
    RECT m_rects[8];
    std::uint64_t m_areas[8]; // 64 bits: screen-far rectangles cannot overflow
    std::int32_t m_count;
};
