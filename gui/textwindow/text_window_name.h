#pragma once
// CTextWindowName: the speaker's name display of a text window: the name as
// text or a name plate, placed in a name rectangle by an anchor, over the
// display's own window background. It starts hidden. The text window sets
// its background, name, plate and rectangle (text_window_name_ops.cpp);
// this file's source holds the object and its drawing.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "gui/text/text_image.h"
#include "platform/types.h"
#include "scene/drawables/gui_object.h"

class CTextWindowName : public CGuiObject {
public:
    CTextWindowName();
    ~CTextWindowName() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // The background at the display's position, alpha and size, then the
    // name or plate placed in the name rectangle (cropped to it by the
    // anchor when larger).
    std::uint32_t DrawBody(CImage& target) override;

    // The composed background and the size it gives the display; an empty
    // image with (0, 0) takes the background away.
    void SetWindowImage(const interface_ptr<CImage>& image, std::int32_t width, std::int32_t height);
    // The name as text in the given colours, rendered at the next draw; a
    // non-empty name shows the display.
    void ShowName(const char16_t* name, std::uint32_t top, std::uint32_t bottom);
    // Shows the plate (nothing for an empty holder) and the display.
    void ShowPlate(const interface_ptr<CImage>& image);
    // False, changing nothing, for an anchor above 8 or a negative value. A
    // display without a size, or of size (0, 0), takes (right, bottom).
    bool SetNameRect(const RECT& rect, std::uint32_t anchor);
    // Empty name, nothing shown, hidden; rectangle, background and plate stay.
    void ClearName();
    // The source's font settings with no kana; the copy's result.
    std::int32_t CopyFont(const CTextImage* source);

    const interface_ptr<CImage>& GetWindowImage() const { return m_windowImage; }
    const interface_ptr<CTextImage>& GetTextImage() const { return m_textImage; }
    const CImage* GetShownImage() const { return m_shownImage; }
    const RECT& GetTextRect() const { return m_textRect; }
    std::uint32_t GetAnchor() const { return m_anchor; }

protected:
    CImage* m_shownImage = nullptr; // the text image or the plate; not owned
    std::uint32_t m_redraw = 0;     // the text image is to be rendered again before drawing
    RECT m_textRect{0, 0, 0, 0};    // where the name goes, in the display's coordinates
    std::uint32_t m_anchor = 0;     // 0-8: column anchor % 3, row anchor / 3
    interface_ptr<CTextImage> m_textImage;
    interface_ptr<CImage> m_windowImage;
    interface_ptr<CImage> m_plateImage;
};
