// CPolygonItem: the focus blur. Until the blur is built the item always
// shows its own texture: the operations answer 0 and change nothing.
#include "scene/polygons/polygon_item.h"

std::uint32_t CPolygonItem::SetManualFocusBlur(std::int32_t level) {
    static_cast<void>(level);
    return 0;
}

std::uint32_t CPolygonItem::SetAutoFocusBlur(std::int32_t maximumLevel, float levelDistance, float focusDistance,
                                             CViewCamera* reference) {
    static_cast<void>(maximumLevel);
    static_cast<void>(levelDistance);
    static_cast<void>(focusDistance);
    static_cast<void>(reference);
    return 0;
}

std::uint32_t CPolygonItem::ResetFocusBlur() {
    return 1;
}

void CPolygonItem::UpdateFocusBlur() {}
