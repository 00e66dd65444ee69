#pragma once
// The graphics objects as the shell's report and display functions see them:
// the Direct3D information behind the report's interface (it owns the
// object, so the system context keeps it), the DirectX information of the
// report, the setup port of the display functions, and the display rules the
// graphics device asks for.

#include <cstdint>
#include <memory>

#include "app/display/startup_settings.h"
#include "app/report/system_report.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/display_settings_rules.h"

class CDirect3DDevice;

class CDirect3DInformation : public IDirect3DInformation {
public:
    // Without a runtime the object makes its own.
    explicit CDirect3DInformation(CDirectXRuntime* runtime = nullptr, const DisplaySettings* settings = nullptr);
    ~CDirect3DInformation() override;

    CDirect3DInfo& Info() { return *m_info; }

    bool HasDirect3D() override;
    void GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version,
                              std::size_t capacity) override;
    void WriteCapsReport(IDebugOutput& target) override;
    void WriteDisplayModeReport(IDebugOutput& target) override;
    void WriteDepthStencilFormatReport(IDebugOutput& target) override;
    bool WriteDxgiAdapterReport(IDebugOutput& target) override;

private:
    std::unique_ptr<CDirect3DInfo> m_info;
};

// Makes the report's DirectX information object.
std::unique_ptr<IDirectXInformation> MakeDirectXInformation(std::uint32_t flags);

// The display functions' view of the Direct3D information object and, once it
// exists, the graphics device.
class CDirect3DSetupPort : public IDirect3DSetupPort {
public:
    CDirect3DSetupPort(CDirect3DInfo* info, CDirect3DDevice* device) : m_info(info), m_device(device) {}
    bool IsDepthStencilFormatSupported(std::uint32_t format) override;
    bool SetDisplaySettings(const DisplaySettings& settings) override;
    void GetDisplaySettings(DisplaySettings* settings) override;
    void SetPresentParameters(std::uint32_t depthFormat, std::uint32_t multiSampleType,
                              bool lockableBackBuffer) override;
    std::uint64_t GetAvailableTextureMem() override;

private:
    CDirect3DInfo* m_info;
    CDirect3DDevice* m_device;
};

// The shell's display functions for the graphics device.
class CApplicationDisplayRules : public IDisplaySettingsRules {
public:
    bool Resolve(DisplaySettings* settings) override;
    bool CalcRects(DisplaySettings* settings) override;
    bool GetRects(const DisplaySettings* settings, RECT* destination, RECT* source, bool fullScreen) override;
    bool GetLargestMode(SIZE* size, SIZE* aspect) override;
    bool RateMode(DisplaySettings* settings, const SIZE* candidate, std::uint32_t* best) override;
};
