#pragma once
// The display and window size record shared by the shell and the graphics
// device: 20 unsigned 32-bit words.

#include <cstdint>

#include "platform/types.h"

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
