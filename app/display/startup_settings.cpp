/*
 * Derives the values for setting up Direct3D from the system, initialisation and user settings.
 * Four slots each tie a screen size to a window size and a full-screen size. CheckResolutions
 * sends every filled slot through the port and corrects the sets in memory, so it belongs before
 * GetInitialDisplaySettings, which builds its record from the same slots. PrepareDirect3DInfo then
 * hands such a record to the port together with a depth format. The adapter flags and the mip-map
 * level are worked out independently of the slots.
 */
#include "app/display/startup_settings.h"

#include "app/display/setting_read.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"

namespace ss = system_setting;
namespace is = init_setting;
namespace us = user_setting;

namespace {

// Holds item numbers for looking up the sizes, not the sizes themselves.
struct Slot {
    std::uint32_t screen; // system set
    std::uint32_t window; // initialisation set
    std::uint32_t full;
};

constexpr Slot kSlots[4] = {
    {ss::PrimaryResolution, is::PrimaryWindow, is::PrimaryScreen},
    {ss::SecondaryResolution, is::SecondaryWindow, is::SecondaryScreen},
    {ss::TeriaryResolution, is::TertiaryWindow, is::TertiaryScreen},
    {ss::QuaternaryResolution, is::QuaternaryWindow, is::QuaternaryScreen},
};

// ResolutionSelect 0 and 1 both choose slot 1.
const Slot& SlotOf(std::int64_t select) {
    // The caller must have limited select to 4 or less, as a larger value would index past the
    // array. 1 gives index 0 and 4 gives index 3.
    return kSlots[select <= 1 ? 0 : select - 1];
}

bool Usable(const CSettingSet& system, const Slot& slot) {
    const setting_read::Size screen = setting_read::Resolution(system, slot.screen);
    return screen.width != 0 && screen.height != 0;
}

std::int64_t ResolutionSelect(const CUserSettings& user) {
    std::int64_t select = 0;
    // A failed read becomes -1, which the range tests of both callers catch.
    if (!user.GetInteger(us::ResolutionSelect, select))
        return -1;
    return select;
}

bool UserFlag(const CUserSettings& user, std::uint32_t item) {
    std::int64_t v = 0;
    return user.GetInteger(item, v) && v != 0;
}

} // namespace

std::uint32_t GetAdapterFlags(const CSettingSet& init) {
    std::uint32_t flags = kAdapterDefault;
    const std::int64_t bits = setting_read::Integer(init, is::TextureBitCount);
    if (bits == 32)
        flags |= kAdapterTexture32;
    else if (bits == 16)
        flags |= kAdapterTexture16;
    // The level bits add up: level 2 with 32-bit textures gives 0x80 + 0x100 + 0x1000 + 0x2000 =
    // 0x3180.
    const std::int64_t level = setting_read::Integer(init, is::TextureSizeLevel);
    if (level >= 1)
        flags |= kAdapterTextureLevel1;
    if (level >= 2)
        flags |= kAdapterTextureLevel2;
    if (level >= 3)
        flags |= kAdapterTextureLevel3;
    if (setting_read::Bool(init, is::SoftwareVertex))
        flags |= kAdapterSoftwareVertex;
    return flags;
}

std::uint32_t StretchModeFromSetting(std::int64_t aspectStretchMode) {
    // The setting's row bounds it to 0..6, but a 0 lower bound lets any value
    // through; anything else is taken as the default.
    if (aspectStretchMode < 0 || aspectStretchMode > 6)
        return 0;
    // CalcDisplayRects has no case for 6, while 7 stretches the whole screen over the whole mode.
    return aspectStretchMode == 6 ? 7 : static_cast<std::uint32_t>(aspectStretchMode);
}

bool CheckResolutions(StartupSettingSets sets, IDirect3DSetupPort& port) {
    for (const Slot& slot : kSlots) {
        DisplaySettings record{};
        // A full-screen mode smaller than the screen is then no reason for CheckDisplaySettings to
        // refuse the record.
        record.m_flags = kDisplayAcceptSmallMode;
        const setting_read::Size screen = setting_read::Resolution(sets.system, slot.screen);
        if (screen.width == 0 || screen.height == 0)
            continue;
        const setting_read::Size window = setting_read::Resolution(sets.init, slot.window);
        const setting_read::Size full = setting_read::Resolution(sets.init, slot.full);
        record.m_screenWidth = screen.width;
        record.m_screenHeight = screen.height;
        record.m_windowWidth = window.width;
        record.m_windowHeight = window.height;
        record.m_fullWidth = full.width;
        record.m_fullHeight = full.height;
        if (port.SetDisplaySettings(record)) {
            // Read back because sizes left at 0 may have been completed; the sets should hold the
            // sizes really in use.
            DisplaySettings accepted{};
            port.GetDisplaySettings(&accepted);
            setting_read::SetResolution(sets.init, slot.window, {accepted.m_windowWidth, accepted.m_windowHeight});
            setting_read::SetResolution(sets.init, slot.full, {accepted.m_fullWidth, accepted.m_fullHeight});
        } else {
            // A zero screen size is what marks a slot as unusable for Usable. The slot's window
            // and full-screen sizes stay as they were.
            setting_read::SetResolution(sets.system, slot.screen, {0, 0});
        }
    }
    // Read after the loop, so the slots are corrected even when the selection is out of range.
    const std::int64_t select = ResolutionSelect(sets.user);
    if (select < 0 || select > 4)
        return false;
    if (Usable(sets.system, SlotOf(select)))
        return true;
    // 0 and 1 name the same slot, so a fallback to the first slot is stored as 0.
    for (std::int64_t k = 0; k <= 4; ++k) {
        if (Usable(sets.system, SlotOf(k))) {
            sets.user.SetInteger(us::ResolutionSelect, k);
            return true;
        }
    }
    return false;
}

bool GetInitialDisplaySettings(DisplaySettings* settings, StartupSettingSets sets, const DisplaySettings& desktop) {
    if (settings == nullptr)
        return false;
    DisplaySettings& s = *settings;
    s = DisplaySettings{};
    std::int64_t select = ResolutionSelect(sets.user);
    // An unusable selection falls back to the first slot here, whereas CheckResolutions reports it
    // as a failure.
    if (select < 0 || select > 4)
        select = 1;
    const Slot& slot = SlotOf(select);
    const setting_read::Size screen = setting_read::Resolution(sets.system, slot.screen);
    const setting_read::Size window = setting_read::Resolution(sets.init, slot.window);
    const setting_read::Size full = setting_read::Resolution(sets.init, slot.full);
    s.m_screenWidth = screen.width;
    s.m_screenHeight = screen.height;
    s.m_windowWidth = window.width;
    s.m_windowHeight = window.height;
    s.m_fullWidth = full.width;
    s.m_fullHeight = full.height;
    s.m_pixelFormat = desktop.m_pixelFormat;
    s.m_refreshRate = static_cast<std::uint32_t>(setting_read::Integer(sets.init, is::RefreshRate));
    s.m_fullScreen = UserFlag(sets.user, us::IsFullScreen) ? 1 : 0;
    // Without mode switching the desktop's own size replaces the slot's full-screen size.
    if (!UserFlag(sets.user, us::IsSwitchScreen)) {
        s.m_fullWidth = desktop.m_fullWidth;
        s.m_fullHeight = desktop.m_fullHeight;
    }
    // The record was cleared above, so the flags end up holding the stretch mode alone. In
    // particular kDisplayValidated is not set, and a later CheckDisplaySettings does its full
    // work.
    s.m_flags = (s.m_flags & ~kDisplayStretchMask) |
                StretchModeFromSetting(setting_read::Integer(sets.init, is::AspectStretchMode)) << 16;
    return s.m_screenWidth != 0 && s.m_screenHeight != 0 &&
           (s.m_windowWidth >= s.m_screenWidth || s.m_windowHeight >= s.m_screenHeight);
}

bool PrepareDirect3DInfo(const DisplaySettings& settings, StartupSettingSets sets, IDirect3DSetupPort& port) {
    std::uint32_t depth = 0;
    if (port.IsDepthStencilFormatSupported(kD3dFormatD24X8))
        depth = kD3dFormatD24X8;
    else if (port.IsDepthStencilFormatSupported(kD3dFormatD16))
        depth = kD3dFormatD16;
    port.SetDisplaySettings(settings);
    // Direct3D needs a lockable back buffer to show GDI dialog boxes in full screen.
    port.SetPresentParameters(depth, 0, setting_read::Bool(sets.system, ss::EnableDialogBox));
    return true;
}

std::uint32_t GetMipMapLevel(StartupSettingSets sets, IDirect3DSetupPort& port) {
    const std::int64_t vram = setting_read::Integer(sets.system, ss::MipMapVRAM);
    const std::int64_t level = setting_read::Integer(sets.system, ss::MipMapLevel);
    if (!setting_read::Bool(sets.init, is::UseMipMapTexture) || level == 1 || vram < 0)
        return 1;
    // In 64 bits, so large settings give thresholds of 2 GiB and more rather
    // than wrapping.
    if (static_cast<std::uint64_t>(vram) > (~std::uint64_t{0}) / 2048u)
        return 1;
    const std::uint64_t threshold = static_cast<std::uint64_t>(vram) * 2048u;
    // The free memory must be strictly above the threshold. A setting of 65536 gives 65536 * 2048
    // = 134217728 bytes, so exactly 128 MiB free still returns 1.
    return port.GetAvailableTextureMem() > threshold ? static_cast<std::uint32_t>(level) : 1;
}
