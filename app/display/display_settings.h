#pragma once
// The display and window size record shared by the shell and the graphics
// device: 20 unsigned 32-bit words.

#include <cstdint>

#include "platform/types.h"

namespace platform::window {
struct DEVMODEW;
}

struct DisplaySettings {
    std::uint32_t m_screenWidth;  // 0: the size the engine draws
    std::uint32_t m_screenHeight; // 1
    std::uint32_t m_windowWidth;  // 2: client size in window mode, 0 = the screen's
    std::uint32_t m_windowHeight; // 3
    std::uint32_t m_fullWidth;    // 4: full-screen mode, 0 = the screen's
    std::uint32_t m_fullHeight;   // 5
    std::uint32_t m_aspectWidth;  // 6: the monitor's aspect ratio
    std::uint32_t m_aspectHeight; // 7
    RECT m_sourceRect;            // 8-11: shown part of the screen in full screen
    RECT m_destinationRect;       // 12-15: where it is shown in the mode
    std::uint32_t m_pixelFormat;  // 16: 0 = the desktop's
    std::uint32_t m_refreshRate;  // 17: 0 = any
    std::uint32_t m_flags;        // 18
    std::uint32_t m_fullScreen;   // 19: non-zero for full screen
};
static_assert(sizeof(DisplaySettings) == 80, "DisplaySettings is 20 words");

inline constexpr std::uint32_t kDisplayKeepWindowSize = 0x00000001;
inline constexpr std::uint32_t kDisplayKeepFullScreenSize = 0x00000002;
inline constexpr std::uint32_t kDisplayAcceptSmallWindow = 0x00000004;
inline constexpr std::uint32_t kDisplayAcceptSmallMode = 0x00000008;
inline constexpr std::uint32_t kDisplayLowSizeRating = 0x00000010;
inline constexpr std::uint32_t kDisplayLowAspectRating = 0x00000020;
inline constexpr std::uint32_t kDisplayStretchMask = 0x000F0000;
inline constexpr std::uint32_t kDisplayValidated = 0x80000000u;

// Full screen: source = the source rectangle, destination = the destination
// rectangle. Window mode: (0, 0, screen size) and (0, 0, window size). Each
// rectangle is written only when given; false for null settings or when both
// rectangles are null.
bool GetDisplayRects(const DisplaySettings* settings, RECT* destination, RECT* source, bool fullScreen);

// Both words equal.
bool IsSameSize(const SIZE& a, const SIZE& b);

// The stretch mode of the flags word (0 to 15).
inline std::uint32_t DisplayStretchMode(const DisplaySettings& settings) {
    return (settings.m_flags & kDisplayStretchMask) >> 16;
}

// Index 0 upwards walks the primary display's modes; -1 reads the current
// mode and -2 the registry mode.
inline constexpr std::int32_t kDisplayModeCurrent = -1;
inline constexpr std::int32_t kDisplayModeRegistry = -2;
bool EnumDisplayMode(std::int32_t index, platform::window::DEVMODEW* mode);

// The pixel-format code of the current mode's bit depth; 0 when it cannot be read.
std::uint32_t GetDesktopPixelFormat();
// 0xFFFFFFFF when the current mode cannot be read.
std::uint32_t GetDesktopRefreshRate();
bool GetDesktopSize(SIZE* size);

// The mode with the largest area, found once per process and kept; aspect is
// that size reduced by its greatest common divisor. False when both are null;
// a display without modes gives 0 by 0.
bool GetLargestDisplayMode(SIZE* size, SIZE* aspect);
// Forgets the kept largest mode, so a test can change the mode list.
void ResetLargestDisplayModeCache();

// Words 4, 5, 6, 7, 16 and 17 from the current mode, the rest 0.
bool GetDesktopDisplaySettings(DisplaySettings* settings);

// Fits the screen into the full-screen mode by the stretch mode and sets the
// aspect words and both rectangles; a failure leaves the rectangles alone.
bool CalcDisplayRects(DisplaySettings* settings);
// Completes the sizes and the pixel format, then accepts or rejects the
// record; a validated record is accepted unchanged.
bool CheckDisplaySettings(DisplaySettings* settings);
// The first accepted form of the record: as it is, without its full-screen
// size, without both sizes. Left unchanged when none is accepted.
bool ResolveDisplaySettings(DisplaySettings* settings);
// One step of the walk over the adapter's modes, best starting at 0xFFFFFFFF
// (lower is better). On acceptance words 4 and 5 take the candidate and best
// its rating.
bool RateDisplayMode(DisplaySettings* settings, const SIZE* candidate, std::uint32_t* best);
