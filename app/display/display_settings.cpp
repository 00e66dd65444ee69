/*
 * Gives the rectangle pair for showing the engine's screen, either the stored full-screen pair or
 * the whole screen over the whole window, and compares sizes.
 */
#include "app/display/display_settings.h"

namespace {

std::int32_t Word(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

} // namespace

bool GetDisplayRects(const DisplaySettings* settings, RECT* destination, RECT* source, bool fullScreen) {
    if (settings == nullptr || (destination == nullptr && source == nullptr))
        return false;
    RECT s;
    RECT d;
    if (fullScreen) {
        // CheckDisplaySettings empties both and CalcDisplayRects fills them, so the record must
        // have been accepted first.
        s = settings->m_sourceRect;
        d = settings->m_destinationRect;
    } else {
        s = RECT{0, 0, Word(settings->m_screenWidth), Word(settings->m_screenHeight)};
        d = RECT{0, 0, Word(settings->m_windowWidth), Word(settings->m_windowHeight)};
    }
    if (source != nullptr)
        *source = s;
    if (destination != nullptr)
        *destination = d;
    return true;
}

bool IsSameSize(const SIZE& a, const SIZE& b) {
    return a.cx == b.cx && a.cy == b.cy;
}
