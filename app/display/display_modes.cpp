/*
 * Reads display modes through EnumDisplaySettingsW and decides how a screen of a given size fits
 * into a window or a full-screen mode. CheckDisplaySettings fills in missing sizes, tests the
 * record against the registry mode and ends in CalcDisplayRects, which takes the monitor's shape
 * from the largest mode. ResolveDisplaySettings runs that check on copies and gives up requested
 * sizes step by step. RateDisplayMode stands apart: its caller repeats it and keeps the best
 * rating between calls. The one shared state is the largest mode, found on demand and guarded by a
 * mutex.
 */
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "app/display/display_settings.h"
#include "image/surface/pixel_format.h"
#include "platform/window/window.h"

using platform::window::DEVMODEW;

namespace {

std::mutex g_largestLock;
// A 0 in either word means not found yet, so a display without modes is walked again on each call.
SIZE g_largest{0, 0};

// Euclid's method: 1920 and 1080 leave 840, 240, 120 and 0, which gives 120. The result is 0 only
// when both inputs are 0, so callers rule that out before dividing by it.
std::uint64_t Gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool ReadCurrentMode(DEVMODEW* mode) {
    return EnumDisplayMode(kDisplayModeCurrent, mode);
}

} // namespace

bool EnumDisplayMode(std::int32_t index, DEVMODEW* mode) {
    if (mode == nullptr)
        return false;
    *mode = DEVMODEW{};
    return platform::window::EnumDisplaySettingsW(index, mode);
}

std::uint32_t GetDesktopPixelFormat() {
    DEVMODEW mode;
    if (!ReadCurrentMode(&mode))
        return 0;
    return PixelFormatFromBitCount(mode.dmBitsPerPel);
}

std::uint32_t GetDesktopRefreshRate() {
    DEVMODEW mode;
    if (!ReadCurrentMode(&mode))
        return 0xFFFFFFFFu;
    return mode.dmDisplayFrequency;
}

bool GetDesktopSize(SIZE* size) {
    DEVMODEW mode;
    if (size == nullptr || !ReadCurrentMode(&mode))
        return false;
    size->cx = static_cast<std::int32_t>(mode.dmPelsWidth);
    size->cy = static_cast<std::int32_t>(mode.dmPelsHeight);
    return true;
}

bool GetLargestDisplayMode(SIZE* size, SIZE* aspect) {
    if (size == nullptr && aspect == nullptr)
        return false;
    SIZE largest;
    {
        // Held through the whole walk, so a second caller waits for the result instead of walking
        // the modes too.
        std::lock_guard<std::mutex> guard(g_largestLock);
        if (g_largest.cx == 0 || g_largest.cy == 0) {
            std::uint32_t bestArea = 0;
            SIZE best{0, 0};
            DEVMODEW mode;
            for (std::int32_t i = 0; EnumDisplayMode(i, &mode); ++i) {
                // The area as the 32-bit product the mode list was always rated by.
                const std::uint32_t area = mode.dmPelsWidth * mode.dmPelsHeight;
                // The first mode is taken whatever its area. After that only a strictly larger one
                // replaces it, so the earlier of two equal areas stays.
                if (i == 0 || area > bestArea) {
                    bestArea = area;
                    best =
                        SIZE{static_cast<std::int32_t>(mode.dmPelsWidth), static_cast<std::int32_t>(mode.dmPelsHeight)};
                }
            }
            g_largest = best;
        }
        largest = g_largest;
    }
    if (size != nullptr)
        *size = largest;
    if (aspect != nullptr) {
        *aspect = largest;
        if (largest.cx != 0 && largest.cy != 0) {
            const auto w = static_cast<std::uint32_t>(largest.cx);
            const auto h = static_cast<std::uint32_t>(largest.cy);
            const std::uint64_t g = Gcd(w, h);
            aspect->cx = static_cast<std::int32_t>(w / g);
            aspect->cy = static_cast<std::int32_t>(h / g);
        }
    }
    return true;
}

void ResetLargestDisplayModeCache() {
    std::lock_guard<std::mutex> guard(g_largestLock);
    g_largest = SIZE{0, 0};
}

bool GetDesktopDisplaySettings(DisplaySettings* settings) {
    DEVMODEW mode;
    if (settings == nullptr || !ReadCurrentMode(&mode))
        return false;
    *settings = DisplaySettings{};
    settings->m_fullWidth = mode.dmPelsWidth;
    settings->m_fullHeight = mode.dmPelsHeight;
    settings->m_pixelFormat = PixelFormatFromBitCount(mode.dmBitsPerPel);
    settings->m_refreshRate = mode.dmDisplayFrequency;
    SIZE aspect{0, 0};
    GetLargestDisplayMode(nullptr, &aspect);
    settings->m_aspectWidth = static_cast<std::uint32_t>(aspect.cx);
    settings->m_aspectHeight = static_cast<std::uint32_t>(aspect.cy);
    return true;
}

bool CalcDisplayRects(DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    DisplaySettings& s = *settings;
    // Products are taken in 64 bits so that large sizes cannot wrap.
    const std::uint64_t sw = s.m_screenWidth;
    const std::uint64_t sh = s.m_screenHeight;
    const std::uint64_t fw = s.m_fullWidth;
    const std::uint64_t fh = s.m_fullHeight;
    if (sw == 0 || sh == 0 || fw == 0 || fh == 0)
        return false;
    const std::uint64_t g = Gcd(sw, sh);
    const std::uint64_t rw = sw / g;
    const std::uint64_t rh = sh / g;

    SIZE aspect{0, 0};
    SIZE largest{0, 0};
    GetLargestDisplayMode(&largest, &aspect);
    // Written before the stretch mode is looked at, so the aspect words change even when a case
    // below fails.
    s.m_aspectWidth = static_cast<std::uint32_t>(aspect.cx);
    s.m_aspectHeight = static_cast<std::uint32_t>(aspect.cy);
    const std::uint64_t aw = s.m_aspectWidth;
    const std::uint64_t ah = s.m_aspectHeight;
    const std::uint64_t lw = static_cast<std::uint32_t>(largest.cx);
    const std::uint64_t lh = static_cast<std::uint32_t>(largest.cy);

    std::uint64_t srcW = sw;
    std::uint64_t srcH = sh;
    std::uint64_t dstW = fw;
    std::uint64_t dstH = fh;
    switch (DisplayStretchMode(s)) {
    case 0:
    case 2:
        // Fits the screen's shape inside the mode, counting in whole units of the reduced ratio. A
        // 16:9 screen in 1366 by 768 gives min(1366, 85 * 16) = 1360 by min(768, 85 * 9) = 765,
        // since the division comes first and drops the remainder.
        dstW = std::min(fw, (fh / rh) * rw);
        dstH = std::min(fh, (fw / rw) * rh);
        break;
    case 1:
        if (sw > fw || sh > fh)
            return false;
        dstW = sw;
        dstH = sh;
        break;
    case 3:
        // Without display modes there is no monitor shape to correct for.
        if (aw == 0 || ah == 0)
            return false;
        // Compares the screen's shape with the monitor's rather than the mode's, because the
        // monitor stretches the mode to its own shape. A 4:3 screen on a 16:9 monitor in 1280 by
        // 1024 takes the else branch: 1280 * 36 / 48 = 960 wide at full height.
        if (ah * rw >= aw * rh) {
            dstW = fw;
            dstH = fh * (aw * rh) / (ah * rw);
        } else {
            dstW = fw * (ah * rw) / (aw * rh);
            dstH = fh;
        }
        break;
    case 4: {
        // Cuts the source instead of shrinking the destination. For 800 by 600 in 1920 by 1080, cw
        // is 1920 and ch is max(1080, 480 * 3) = 1440, so the part shown is 800 by 1080 * 600 /
        // 1440 = 450. Taking the maximum keeps the source no larger than the screen.
        const std::uint64_t cw = std::max(fw, (fh / rh) * rw);
        const std::uint64_t ch = std::max(fh, (fw / rw) * rh);
        srcW = fw * sw / cw;
        srcH = fh * sh / ch;
        break;
    }
    case 5: {
        if (lw == 0 || lh == 0)
            return false;
        // The same cut as in case 4, but to the shape of the largest mode; the result still fills
        // the chosen mode.
        const std::uint64_t cw = std::max(lw, (lh / rh) * rw);
        const std::uint64_t ch = std::max(lh, (lw / rw) * rh);
        srcW = sw * lw / cw;
        srcH = lh * sh / ch;
        break;
    }
    case 7:
        break;
    default:
        return false;
    }
    // No difference goes below 0, since each case keeps the source within the screen and the
    // destination within the mode. Halving drops the odd pixel: 768 - 765 leaves 1 above and 2
    // below.
    const auto sl = static_cast<std::int32_t>((sw - srcW) / 2);
    const auto st = static_cast<std::int32_t>((sh - srcH) / 2);
    const auto dl = static_cast<std::int32_t>((fw - dstW) / 2);
    const auto dt = static_cast<std::int32_t>((fh - dstH) / 2);
    RectSet(s.m_sourceRect, sl, st, sl + static_cast<std::int32_t>(srcW), st + static_cast<std::int32_t>(srcH));
    RectSet(s.m_destinationRect, dl, dt, dl + static_cast<std::int32_t>(dstW), dt + static_cast<std::int32_t>(dstH));
    return true;
}

// Sizes, rectangles and pixel format are written before the tests, so a rejected record comes back
// changed.
bool CheckDisplaySettings(DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    DisplaySettings& s = *settings;
    if (s.m_flags & kDisplayValidated)
        return true;
    if (s.m_windowWidth == 0)
        s.m_windowWidth = s.m_screenWidth;
    if (s.m_windowHeight == 0)
        s.m_windowHeight = s.m_screenHeight;
    if (s.m_fullWidth == 0)
        s.m_fullWidth = s.m_screenWidth;
    if (s.m_fullHeight == 0)
        s.m_fullHeight = s.m_screenHeight;
    s.m_sourceRect = RECT{0, 0, 0, 0};
    s.m_destinationRect = RECT{0, 0, 0, 0};
    if (s.m_pixelFormat == 0)
        s.m_pixelFormat = GetDesktopPixelFormat();

    DEVMODEW registry;
    // Without the registry mode the window cannot be checked against it.
    if (!EnumDisplayMode(kDisplayModeRegistry, &registry))
        return false;
    const std::uint64_t sw = s.m_screenWidth;
    const std::uint64_t sh = s.m_screenHeight;
    const std::uint64_t ww = s.m_windowWidth;
    const std::uint64_t wh = s.m_windowHeight;
    // Cross products compare the shapes exactly, without rounding: a 1366 by 768 window for a 1280
    // by 720 screen gives 983040 against 983520 and is refused.
    if (wh * sw != ww * sh)
        return false;
    if (!(s.m_flags & kDisplayAcceptSmallWindow) && (ww < sw || wh < sh))
        return false;
    if (!(s.m_flags & kDisplayAcceptSmallMode) && sw > s.m_fullWidth && sh > s.m_fullHeight)
        return false;
    if (ww > registry.dmPelsWidth || wh > registry.dmPelsHeight)
        return false;
    return CalcDisplayRects(&s);
}

bool ResolveDisplaySettings(DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    DisplaySettings trial = *settings;
    if (CheckDisplaySettings(&trial)) {
        *settings = trial;
        return true;
    }
    // A size counts as given only with both words set, so a half-given one is dropped despite the
    // keep flag.
    const bool fullGiven = settings->m_fullWidth != 0 && settings->m_fullHeight != 0;
    if (fullGiven && (settings->m_flags & kDisplayKeepFullScreenSize))
        return false;
    // Starts again from the caller's record, because the failed check has already filled in sizes.
    // The zeroed words then take the screen's size.
    trial = *settings;
    trial.m_fullWidth = trial.m_fullHeight = 0;
    if (CheckDisplaySettings(&trial)) {
        *settings = trial;
        return true;
    }
    const bool windowGiven = settings->m_windowWidth != 0 && settings->m_windowHeight != 0;
    if (windowGiven && (settings->m_flags & kDisplayKeepWindowSize))
        return false;
    trial = *settings;
    trial.m_fullWidth = trial.m_fullHeight = 0;
    trial.m_windowWidth = trial.m_windowHeight = 0;
    if (CheckDisplaySettings(&trial)) {
        *settings = trial;
        return true;
    }
    return false;
}

bool RateDisplayMode(DisplaySettings* settings, const SIZE* candidate, std::uint32_t* best) {
    if (settings == nullptr || candidate == nullptr || best == nullptr)
        return false;
    DisplaySettings& s = *settings;
    const std::int64_t sw = s.m_screenWidth;
    const std::int64_t sh = s.m_screenHeight;
    const std::int64_t cw = static_cast<std::uint32_t>(candidate->cx);
    const std::int64_t ch = static_cast<std::uint32_t>(candidate->cy);
    if (!(s.m_flags & kDisplayAcceptSmallMode) && (cw < sw || ch < sh))
        return false;

    std::uint32_t r = 0;
    if (cw != sw || ch != sh) {
        const bool low = (s.m_flags & kDisplayLowSizeRating) != 0;
        // Starts at the worst rating and takes the lowest that applies. Without the low-rating
        // flags and for a 1280 by 720 screen, 1920 by 1080 gets 0x40000 for its shape and 1280 by
        // 1024 gets 0x10000 for its width, so the latter wins.
        r = 0xF00000;
        if (cw == sw)
            r = std::min<std::uint32_t>(r, low ? 0x1000 : 0x10000);
        if (ch == sh)
            r = std::min<std::uint32_t>(r, low ? 0x2000 : 0x20000);
        if (cw * sh == ch * sw)
            r = std::min<std::uint32_t>(r, (s.m_flags & kDisplayLowAspectRating) ? 0x4000 : 0x40000);
        if (cw >= sw && ch >= sh)
            r = std::min<std::uint32_t>(r, 0x100000);
    }
    if (r > *best)
        return false;
    if (r == *best) {
        const std::int64_t kw = s.m_fullWidth;
        const std::int64_t kh = s.m_fullHeight;
        const std::int64_t aw = s.m_aspectWidth;
        const std::int64_t ah = s.m_aspectHeight;
        // The aspect words must be set before the walk; at 0 by 0 both tests hold and the shape
        // decides nothing.
        const bool keptShape = kw * ah == kh * aw;
        const bool candidateShape = cw * ah == ch * aw;
        bool accept;
        if (keptShape != candidateShape) {
            accept = candidateShape;
        } else if (kw <= sw && kh <= sh && cw >= sw && ch >= sh) {
            accept = true;
        } else {
            // Signed 32-bit differences, as the record's words give them.
            const auto d = [](std::int64_t a, std::int64_t b) {
                return std::llabs(static_cast<std::int64_t>(static_cast<std::int32_t>(a - b)));
            };
            // The candidate loses if the kept size is nearer to the screen in either dimension; a
            // full tie goes to the candidate.
            accept = !(d(kw, sw) < d(cw, sw) || d(kh, sh) < d(ch, sh));
        }
        if (!accept)
            return false;
    }
    s.m_fullWidth = static_cast<std::uint32_t>(cw);
    s.m_fullHeight = static_cast<std::uint32_t>(ch);
    *best = r;
    return true;
}
