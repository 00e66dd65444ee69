#pragma once
// The shell's display-settings functions as the graphics device reaches them:
// the shell installs its functions at start-up (graphics never links the
// shell). Without rules nothing validates and settings changes fail.

#include <cstdint>

#include "app/display/display_settings.h"

class IDisplaySettingsRules {
public:
    virtual ~IDisplaySettingsRules() = default;
    // The first accepted form of the record, left unchanged when none is.
    virtual bool Resolve(DisplaySettings* settings) = 0;
    // Source and destination rectangles of the full-screen form.
    virtual bool CalcRects(DisplaySettings* settings) = 0;
    virtual bool GetRects(const DisplaySettings* settings, RECT* destination, RECT* source, bool fullScreen) = 0;
    virtual bool GetLargestMode(SIZE* size, SIZE* aspect) = 0;
    // One step of the walk over the adapter's modes (best: lower is better).
    virtual bool RateMode(DisplaySettings* settings, const SIZE* candidate, std::uint32_t* best) = 0;
};

// Not owned; null removes them.
void SetDisplaySettingsRules(IDisplaySettingsRules* rules);
IDisplaySettingsRules* GetDisplaySettingsRules();
