#pragma once
// CDrawable3D: a drawable drawn through the graphics device (the polygon
// manager, every polygon, the cursor's drawable side). No dirty tracking:
// the device frame is drawn whole.

#include <cstdint>

#include "scene/drawables/drawable.h"

class CDrawable3D : public IDrawable {
public:
    CDrawable3D() = default;
    CDrawable3D(const CDrawable3D&) = delete;
    CDrawable3D& operator=(const CDrawable3D&) = delete;
    ~CDrawable3D() override = default;

    // 1 while inactive, else UpdateBody.
    std::uint32_t Update(std::uint64_t now) override;
    // 0 while invisible, else the body.
    std::uint32_t Draw(DrawTarget target) override;
    std::uint32_t DrawSecondPass(DrawTarget target) override;
    std::uint32_t IsActive() override;
    std::uint32_t IsVisible() override;
    // Store the word; 1.
    std::uint32_t SetActive(std::uint32_t flag) override;
    std::uint32_t SetVisible(std::uint32_t flag) override;

    virtual std::uint32_t UpdateBody(std::uint64_t now) = 0;
    virtual std::uint32_t DrawBody(DrawTarget target) = 0;
    virtual std::uint32_t DrawSecondPassBody(DrawTarget target) = 0;

protected:
    std::uint32_t m_active = 1;
    std::uint32_t m_visible = 1;
};
