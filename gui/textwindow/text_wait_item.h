#pragma once
// CTextWaitItem: the animated mark a text window shows while it waits for
// the player. Its image is a grid of equal cells; it shows one at a time in
// reading order, one per frame time, over and over, on the frame timer.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "gui/animation/animation_timer.h"
#include "scene/drawables/gui_object.h"

class CTextWaitItem : public CGuiObject {
public:
    CTextWaitItem() = default;
    ~CTextWaitItem() override = default;

    // Switching on again goes on from the cell where the item stopped.
    std::uint32_t SetActive(std::uint32_t flag) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // Moves the animation to the current cell.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // The current cell at the position, with the item's alpha.
    std::uint32_t DrawBody(CImage& target) override;

    // 0 for an empty image, a zero cell side or an image smaller than one
    // cell. The animation reads the hub's frame timer (smart_ptr_exception 1
    // without one); with a frame time of 0 it stays on cell 0.
    std::uint32_t Initialize(const interface_ptr<CImage>& image, std::uint32_t cellWidth, std::uint32_t cellHeight,
                             std::uint32_t frameTime);

    std::int32_t GetColumn() const { return m_col; }
    std::int32_t GetRow() const { return m_row; }
    const CAnimationTimer* GetAnimation() const { return m_animation.GetPointer(); }

private:
    smart_ptr<CAnimationTimer> m_animation;
    interface_ptr<CImage> m_image;
    std::int32_t m_col = 0;
    std::int32_t m_row = 0;
    std::int32_t m_cols = 0;
    std::int32_t m_rows = 0;
};
