#pragma once
// CDirect3DInfo: one adapter choice, one set of display settings and the
// present parameters derived from them; the device is created from it.

#include <cstdint>

#include "app/display/display_settings.h"
#include "graphics/device/directx_runtime.h"

class IDebugOutput;

namespace AdapterWord {
inline constexpr std::uint32_t IndexMask = 0x7F;
inline constexpr std::uint32_t DefaultAdapter = 0x80;
inline constexpr std::uint32_t SoftwareOnly = 0x10000;
} // namespace AdapterWord

class CDirect3DInfo {
public:
    static constexpr std::size_t kVersionTextSize = 24; // "65535.65535.65535.65535"

    // Null runtime: a new one with Direct3D 9 loaded if it can be. Null
    // settings: settings and present parameters all zero.
    CDirect3DInfo(CDirectXRuntime* runtime, const DisplaySettings* settings);
    ~CDirect3DInfo();
    CDirect3DInfo(const CDirect3DInfo&) = delete;
    CDirect3DInfo& operator=(const CDirect3DInfo&) = delete;

    bool SetDisplaySettings(const DisplaySettings* settings);
    bool SetPresentParameters(D3DFORMAT depthStencilFormat, D3DMULTISAMPLE_TYPE multiSample, bool lockable);
    bool Validate();
    bool IsFullScreenModeAvailable();
    bool IsDepthStencilFormatSupported(D3DFORMAT format);
    bool HasDirect3D() const { return m_runtime != nullptr; }
    bool SetAdapterIndex(std::uint32_t index);
    bool SetAdapterFlags(std::uint32_t flags);
    std::uint32_t GetAdapterIndex() const;
    std::uint32_t GetAdapterCount();
    bool GetDisplaySettings(DisplaySettings* out) const;
    bool GetShaderVersions(std::uint32_t* vertex, std::uint32_t* pixel);
    // size: characters of each of the first two buffers; the version buffer
    // holds kVersionTextSize.
    bool GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version, std::uint32_t size);

    // Start-up report sections, one line per Write; a null sink means the
    // info's own. False when there is no sink or no data to report.
    bool WriteCapsReport(IDebugOutput* sink);
    bool WriteDxgiAdapterReport(IDebugOutput* sink);
    bool WriteDisplayModeReport(IDebugOutput* sink);
    bool WriteDepthStencilFormatReport(IDebugOutput* sink);

    CDirectXRuntime* GetRuntime() const { return m_runtime; }
    IDirect3D9* GetDirect3D9() const { return m_runtime != nullptr ? m_runtime->GetDirect3D9() : nullptr; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return m_presentParameters; }
    const DisplaySettings& GetSettings() const { return m_displaySettings; }
    std::uint32_t GetAdapterWord() const { return m_adapterWord; }
    IDebugOutput* GetReportSink() const { return m_reportSink; }
    void SetReportSink(IDebugOutput* sink) { m_reportSink = sink; }

private:
    void BuildDefaultPresentParameters();
    void SetBackBufferFields();
    D3DFORMAT DisplayFormat() const;

    CDirectXRuntime* m_runtime = nullptr;
    IDebugOutput* m_reportSink = nullptr;
    D3DPRESENT_PARAMETERS m_presentParameters = {};
    DisplaySettings m_displaySettings = {};
    std::uint32_t m_adapterWord = AdapterWord::DefaultAdapter;
};
