#pragma once
// CTextWindowName: the speaker's name display of a text window: the name as
// text or a name plate, placed in a name rectangle by an anchor, over the
// display's own window background. It starts hidden. The text window sets
// its background; this file holds the object and the background's drawing,
// the name's own drawing comes with the text rendering.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "gui/object/gui_object.h"
#include "gui/text/text_image.h"
#include "platform/types.h"

class CTextWindowName : public CGuiObject {
public:
    CTextWindowName();
    ~CTextWindowName() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // The background at the display's position, alpha and size.
    std::uint32_t DrawBody(CImage& target) override;

    // The composed background and the size it gives the display; an empty
    // image with (0, 0) takes the background away.
    void SetWindowImage(const interface_ptr<CImage>& image, std::int32_t width, std::int32_t height);

    const interface_ptr<CImage>& GetWindowImage() const { return m_windowImage; }
    const interface_ptr<CTextImage>& GetTextImage() const { return m_textImage; }

protected:
    CImage* m_shownImage = nullptr; // the text image or the plate; not owned
    std::uint32_t m_redraw = 0;     // the text image is to be rendered again before drawing
    RECT m_textRect{0, 0, 0, 0};    // where the name goes, in the display's coordinates
    std::uint32_t m_anchor = 0;     // 0-8: column anchor % 3, row anchor / 3
    interface_ptr<CTextImage> m_textImage;
    interface_ptr<CImage> m_windowImage;
    interface_ptr<CImage> m_plateImage;
};
