/*
 * Turns display settings into Direct3D 9 present parameters for one adapter and answers questions
 * about that adapter. Settings are copied in, Validate completes them with the settings rules and
 * the adapter's mode list, and SetPresentParameters derives the structure that the device is
 * created or reset with. The adapter word picks the adapter that the queries ask about, so a
 * change of index affects later calls only. Without a Direct3D 9 object the queries answer false
 * or zero.
 */
#include "graphics/device/direct3d_info.h"

#include "core/system/ansi_text.h"
#include "core/text/format.h"
#include "graphics/device/display_settings_rules.h"
#include "graphics/device/format_maps.h"

namespace {

// Converted from the ANSI code page and cut to the buffer.
void CopyAnsiText(char16_t* out, const char* text, std::uint32_t size) {
    if (out == nullptr || size == 0)
        return;
    const std::u16string wide = AnsiToWideString(text);
    // One place is kept for the terminator: with size 4, "ABC" is copied whole and "ABCDE" is cut
    // to "ABC".
    const std::size_t count = wide.size() < size ? wide.size() : size - 1;
    wide.copy(out, count);
    out[count] = u'\0';
}

} // namespace

CDirect3DInfo::CDirect3DInfo(CDirectXRuntime* runtime, const DisplaySettings* settings) {
    // Both branches leave this object with a reference that its destructor releases: an added one
    // on a shared runtime, or its own on a new one.
    if (runtime != nullptr) {
        runtime->AddRef();
        m_runtime = runtime;
    } else {
        m_runtime = new CDirectXRuntime();
        m_runtime->LoadDirect3D9();
    }
    if (settings != nullptr) {
        m_displaySettings = *settings;
        // The answer is not used here; CreateDevice and ChangeDisplaySettings call Validate again
        // and act on it.
        Validate();
        if (GetDirect3D9() != nullptr)
            BuildDefaultPresentParameters();
    }
}

CDirect3DInfo::~CDirect3DInfo() {
    if (m_runtime != nullptr)
        m_runtime->Release();
}

D3DFORMAT CDirect3DInfo::DisplayFormat() const {
    return PixelFormatToD3DFormat(m_displaySettings.m_pixelFormat);
}

// Shared by SetPresentParameters and Validate, so the back buffer follows the size that validation
// settles on. Full-screen and windowed sizes are kept apart in the settings.
void CDirect3DInfo::SetBackBufferFields() {
    const DisplaySettings& s = m_displaySettings;
    m_presentParameters.BackBufferWidth = s.m_fullScreen ? s.m_fullWidth : s.m_windowWidth;
    m_presentParameters.BackBufferHeight = s.m_fullScreen ? s.m_fullHeight : s.m_windowHeight;
    m_presentParameters.BackBufferFormat = DisplayFormat();
    m_presentParameters.BackBufferCount = 1;
}

void CDirect3DInfo::BuildDefaultPresentParameters() {
    SetPresentParameters(D3DFMT_D16, D3DMULTISAMPLE_NONE, true);
}

bool CDirect3DInfo::SetDisplaySettings(const DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    m_displaySettings = *settings;
    if (!Validate())
        return false;
    if (GetDirect3D9() != nullptr)
        BuildDefaultPresentParameters();
    return true;
}

bool CDirect3DInfo::SetPresentParameters(D3DFORMAT depthStencilFormat, D3DMULTISAMPLE_TYPE multiSample, bool lockable) {
    const bool full = m_displaySettings.m_fullScreen != 0;
    m_presentParameters = {};
    SetBackBufferFields();
    m_presentParameters.MultiSampleType = multiSample;
    m_presentParameters.MultiSampleQuality = 0;
    // Direct3D 9 accepts multisampling only with the discard swap effect.
    m_presentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Left null because the info knows no window; the device fills in its own before using the
    // parameters.
    m_presentParameters.hDeviceWindow = nullptr;
    m_presentParameters.Windowed = full ? 0 : 1;
    // D3DFMT_UNKNOWN asks for no automatic depth buffer.
    m_presentParameters.EnableAutoDepthStencil = depthStencilFormat != D3DFMT_UNKNOWN ? 1 : 0;
    m_presentParameters.AutoDepthStencilFormat = depthStencilFormat;
    m_presentParameters.Flags = lockable ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    m_presentParameters.FullScreen_RefreshRateInHz = full ? m_displaySettings.m_refreshRate : 0;
    m_presentParameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return true;
}

// Tries the requested full-screen size first and searches the adapter's modes for a substitute
// only if that one is not offered. Settings already marked as validated are accepted without
// asking the rules or Direct3D again.
bool CDirect3DInfo::Validate() {
    DisplaySettings& s = m_displaySettings;
    if (s.m_flags & kDisplayValidated)
        return true;
    IDisplaySettingsRules* rules = GetDisplaySettingsRules();
    if (rules == nullptr)
        return false;
    const std::uint32_t keptWidth = s.m_fullWidth;
    const std::uint32_t keptHeight = s.m_fullHeight;
    if (!rules->Resolve(&s))
        return false;
    // Resolve works on the settings in place, so the requested size is put back to be tested as it
    // was asked for.
    s.m_fullWidth = keptWidth;
    s.m_fullHeight = keptHeight;
    if (rules->CalcRects(&s) && IsFullScreenModeAvailable())
        return true;
    const D3DFORMAT format = DisplayFormat();
    IDirect3D9* d3d = GetDirect3D9();
    if (format == D3DFMT_UNKNOWN || d3d == nullptr)
        return false;
    const UINT adapter = GetAdapterIndex();
    // The last argument, 0, asks about full-screen use of the format for both display and back
    // buffer.
    if (FAILED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, format, format, 0)))
        return false;
    // Starts at the largest value and is passed to RateMode with each candidate; the loop stops
    // early once it reaches 0.
    std::uint32_t best = 0xFFFFFFFFu;
    s.m_fullWidth = 0;
    s.m_fullHeight = 0;
    SIZE aspect = {};
    rules->GetLargestMode(nullptr, &aspect);
    s.m_aspectWidth = static_cast<std::uint32_t>(aspect.cx);
    s.m_aspectHeight = static_cast<std::uint32_t>(aspect.cy);
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    for (UINT i = 0; i < count && best != 0; ++i) {
        D3DDISPLAYMODE mode = {};
        if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &mode)))
            continue;
        // A refresh rate of 0 accepts any mode; with 60 a 75 Hz mode is skipped.
        if (s.m_refreshRate != 0 && mode.RefreshRate != s.m_refreshRate)
            continue;
        const SIZE candidate = {static_cast<LONG>(mode.Width), static_cast<LONG>(mode.Height)};
        rules->RateMode(&s, &candidate, &best);
    }
    // The search may have changed the full-screen size, so the rectangles are worked out again.
    if (!rules->CalcRects(&s))
        return false;
    s.m_flags |= kDisplayValidated;
    // Present parameters built earlier would still carry the old size without this.
    SetBackBufferFields();
    return s.m_fullWidth != 0 && s.m_fullHeight != 0;
}

bool CDirect3DInfo::IsFullScreenModeAvailable() {
    const DisplaySettings& s = m_displaySettings;
    const D3DFORMAT format = DisplayFormat();
    IDirect3D9* d3d = GetDirect3D9();
    if (s.m_fullWidth == 0 || s.m_fullHeight == 0 || format == D3DFMT_UNKNOWN || d3d == nullptr)
        return false;
    const UINT adapter = GetAdapterIndex();
    if (FAILED(d3d->CheckDeviceType(adapter, D3DDEVTYPE_HAL, format, format, 0)))
        return false;
    const UINT count = d3d->GetAdapterModeCount(adapter, format);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode = {};
        if (FAILED(d3d->EnumAdapterModes(adapter, format, i, &mode)))
            continue;
        // Width and height must match exactly, and the rate too unless the settings leave it at 0.
        if (mode.Width == s.m_fullWidth && mode.Height == s.m_fullHeight &&
            (s.m_refreshRate == 0 || mode.RefreshRate == s.m_refreshRate))
            return true;
    }
    return false;
}

// The format is checked as a depth-stencil surface together with the current display format, so
// the answer can change with the settings.
bool CDirect3DInfo::IsDepthStencilFormatSupported(D3DFORMAT format) {
    IDirect3D9* d3d = GetDirect3D9();
    return d3d != nullptr && SUCCEEDED(d3d->CheckDeviceFormat(GetAdapterIndex(), D3DDEVTYPE_HAL, DisplayFormat(),
                                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format));
}

bool CDirect3DInfo::SetAdapterIndex(std::uint32_t index) {
    // Index and default flag are replaced together while the other flags survive: index 2 is
    // stored with the default flag cleared, index 0 sets it.
    m_adapterWord = (m_adapterWord & ~(AdapterWord::IndexMask | AdapterWord::DefaultAdapter)) |
                    (index & AdapterWord::IndexMask) | (index == 0 ? AdapterWord::DefaultAdapter : 0);
    return true;
}

bool CDirect3DInfo::SetAdapterFlags(std::uint32_t flags) {
    m_adapterWord = (m_adapterWord & AdapterWord::IndexMask) | (flags & ~AdapterWord::IndexMask);
    return true;
}

std::uint32_t CDirect3DInfo::GetAdapterIndex() const {
    // The default flag wins over whatever index bits are stored.
    return (m_adapterWord & AdapterWord::DefaultAdapter) ? 0 : (m_adapterWord & AdapterWord::IndexMask);
}

std::uint32_t CDirect3DInfo::GetAdapterCount() {
    IDirect3D9* d3d = GetDirect3D9();
    return d3d != nullptr ? d3d->GetAdapterCount() : 0;
}

bool CDirect3DInfo::GetDisplaySettings(DisplaySettings* out) const {
    if (out == nullptr)
        return false;
    *out = m_displaySettings;
    return true;
}

bool CDirect3DInfo::GetShaderVersions(std::uint32_t* vertex, std::uint32_t* pixel) {
    D3DCAPS9 caps = {};
    IDirect3D9* d3d = GetDirect3D9();
    const bool ok = d3d != nullptr && SUCCEEDED(d3d->GetDeviceCaps(GetAdapterIndex(), D3DDEVTYPE_HAL, &caps));
    // Cleared on failure so that both outputs read 0; either pointer may be null.
    if (!ok)
        caps = {};
    if (vertex != nullptr)
        *vertex = caps.VertexShaderVersion;
    if (pixel != nullptr)
        *pixel = caps.PixelShaderVersion;
    return ok;
}

// The size counts characters and covers the description and driver buffers only; the version
// buffer needs room for kVersionTextSize. Null outputs are skipped.
bool CDirect3DInfo::GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version,
                                         std::uint32_t size) {
    IDirect3D9* d3d = GetDirect3D9();
    if (d3d == nullptr)
        return false;
    D3DADAPTER_IDENTIFIER9 id = {};
    if (FAILED(d3d->GetAdapterIdentifier(GetAdapterIndex(), 0, &id)))
        return false;
    // The platform's strings need not be terminated.
    id.Description[sizeof(id.Description) - 1] = '\0';
    id.Driver[sizeof(id.Driver) - 1] = '\0';
    CopyAnsiText(description, id.Description, size);
    CopyAnsiText(driver, id.Driver, size);
    if (version != nullptr) {
        // Four 16-bit numbers are packed into the two halves: high 0x0006000E and low 0x000A0929
        // give "6.14.10.2345".
        const auto high = static_cast<std::uint32_t>(id.DriverVersion.HighPart);
        const std::uint32_t low = id.DriverVersion.LowPart;
        FormatTo(version, kVersionTextSize, u"%01d.%02d.%02d.%04d", static_cast<std::int32_t>(high >> 16),
                 static_cast<std::int32_t>(high & 0xFFFF), static_cast<std::int32_t>(low >> 16),
                 static_cast<std::int32_t>(low & 0xFFFF));
    }
    return true;
}
