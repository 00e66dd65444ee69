#pragma once
// The memory device context behind HDC, shared by the bitmap calls and the
// font layer. Private to platform/.

#include "platform/gdi/gdi.h"

namespace platform::gdi {

struct FontObject;

struct DeviceContext {
    HBITMAP bitmap = nullptr;
    HPALETTE palette = nullptr;
    FontObject* font = nullptr;
};

// Drops the context's font selection (the font layer keeps the counts).
void DeselectFont(HDC dc);

} // namespace platform::gdi
