#pragma once
// How tests steer the graphics layer: the adapter's answers, injected faults
// and the capture of presented frames.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace platform::gfx::headless {

struct AdapterConfig {
    UINT adapterCount = 1;
    DWORD vertexShaderVersion = D3DVS_VERSION(3, 0);
    DWORD pixelShaderVersion = D3DPS_VERSION(3, 0);
    DWORD maxStreams = 16;
    DWORD maxTextureWidth = 8192;
    DWORD maxTextureHeight = 8192;
    bool pow2 = false;
    bool squareOnly = false;
    DWORD textureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
    DWORD stretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    DWORD maxTextureBlendStages = 8;
    DWORD maxSimultaneousTextures = 8;
    std::uint64_t textureMemory = 512ull << 20;
    // Empty: the window layer's mode list, as X8R8G8B8 modes.
    std::vector<D3DDISPLAYMODE> modes;
    // When set, they answer in place of the built-in format rules.
    std::function<HRESULT(D3DFORMAT adapterFormat, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)>
        checkDeviceFormat;
    std::function<HRESULT(D3DFORMAT adapterFormat, D3DFORMAT backBufferFormat, BOOL windowed)> checkDeviceType;
};

void SetAdapterConfig(const AdapterConfig& config);
AdapterConfig GetAdapterConfig();

// "d3d9.dll" is missing while this is false.
void SetD3d9Available(bool available);

// CreateDevice answers these codes in turn (S_OK lets the call go through)
// before it works normally; every call's behaviour flags are logged.
void QueueCreateDeviceResults(const std::vector<HRESULT>& results);
std::vector<DWORD> CreateDeviceFlagsTried();

// Loss of every live device: DEVICELOST until RestoreDevices, then
// DEVICENOTRESET until a Reset succeeds.
void LoseDevices();
void RestoreDevices();
// The next Resets fail with these codes in turn.
void QueueResetResults(const std::vector<HRESULT>& results);
// TestCooperativeLevel answers this code (S_OK ends it) on every device.
void SetCooperativeLevelOverride(HRESULT code);
// The next LockRect calls of system-memory surfaces answer WASSTILLDRAWING.
void SetStillDrawingLocks(std::uint32_t count);

struct PresentRecord {
    std::uint32_t count = 0;
    UINT width = 0;
    UINT height = 0;
    bool fullScreen = false;
    UINT interval = 0;
    // The frame itself is captured by the window layer (window::headless::LastFrame).
};
PresentRecord LastPresent();

// Back to the default adapter, no injections, no records.
void Reset();

} // namespace platform::gfx::headless
