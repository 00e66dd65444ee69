#pragma once
// Turns the graphics settings into values for the Direct3D information
// object before the device is made: adapter flags, the resolution slots, the
// initial display settings, the depth format and the mip-map level. The
// settings in memory are corrected; no file is written.

#include <cstdint>

#include "app/display/display_settings.h"

class CSettingSet;
class CUserSettings;

// What these steps ask of the Direct3D side; the application implements it
// over its Direct3D information object and device.
class IDirect3DSetupPort {
public:
    virtual ~IDirect3DSetupPort() = default;
    virtual bool IsDepthStencilFormatSupported(std::uint32_t format) = 0;
    // Completes and validates the record against the display modes.
    virtual bool SetDisplaySettings(const DisplaySettings& settings) = 0;
    virtual void GetDisplaySettings(DisplaySettings* settings) = 0;
    virtual void SetPresentParameters(std::uint32_t depthFormat, std::uint32_t multiSampleType,
                                      bool lockableBackBuffer) = 0;
    // The device's free texture memory in bytes.
    virtual std::uint64_t GetAvailableTextureMem() = 0;
};

// The three setting sets these steps read.
struct StartupSettingSets {
    CSettingSet& system;
    CSettingSet& init;
    CUserSettings& user;
};

inline constexpr std::uint32_t kD3dFormatD24X8 = 77;
inline constexpr std::uint32_t kD3dFormatD16 = 80;

inline constexpr std::uint32_t kAdapterDefault = 0x80;
inline constexpr std::uint32_t kAdapterTexture32 = 0x100;
inline constexpr std::uint32_t kAdapterTexture16 = 0x200;
inline constexpr std::uint32_t kAdapterTextureLevel1 = 0x1000;
inline constexpr std::uint32_t kAdapterTextureLevel2 = 0x2000;
inline constexpr std::uint32_t kAdapterTextureLevel3 = 0x4000;
inline constexpr std::uint32_t kAdapterSoftwareVertex = 0x10000;

// The adapter word's bits above the adapter number, from the Graphics section.
std::uint32_t GetAdapterFlags(const CSettingSet& init);

// The stretch-mode field for an AspectStretchMode value: 6 gives 7, values
// outside 0 to 6 give 0.
std::uint32_t StretchModeFromSetting(std::int64_t aspectStretchMode);

// Validates the four resolution slots through the port, writes the accepted
// sizes back and empties rejected slots; moves ResolutionSelect to the first
// usable slot when its own is not. False when no slot is usable or
// ResolutionSelect is outside 0 to 4.
bool CheckResolutions(StartupSettingSets sets, IDirect3DSetupPort& port);

// The record of the selected slot; desktop is the application's desktop
// record. False without a screen size, or when the window is smaller than the
// screen in both dimensions.
bool GetInitialDisplaySettings(DisplaySettings* settings, StartupSettingSets sets, const DisplaySettings& desktop);

// Depth format (D24X8, else D16, else none), the display settings and the
// present parameters; always true.
bool PrepareDirect3DInfo(const DisplaySettings& settings, StartupSettingSets sets, IDirect3DSetupPort& port);

// MipMapLevel when mip-maps are on and the free texture memory exceeds
// MipMapVRAM units of 2048 bytes, else 1.
std::uint32_t GetMipMapLevel(StartupSettingSets sets, IDirect3DSetupPort& port);
