// Adapters between the graphics objects and the shell's report and display
// functions.
#include "app/startup/device_adapters.h"

#include <algorithm>

#include "graphics/device/direct3d_device.h"
#include "graphics/device/directx_info.h"

namespace {

// Puts the graphics information objects behind the interfaces that the report and display
// functions call. The report classes own their information object and turn a failed text query
// into empty strings, so a caller can print the buffers without testing a result. The setup port
// borrows raw pointers instead and answers with false, 0 or no action while a pointer is null. The
// display rules hold no state and hand each question to a free function of the shell. Buffer sizes
// come in as size_t and are clamped here to 32 bits, so an oversized capacity becomes 0xFFFFFFFF
// rather than wrapping to a small number.
std::uint32_t Capacity(std::size_t capacity) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(capacity, 0xFFFFFFFFu));
}

class CDirectXInformation : public IDirectXInformation {
public:
    explicit CDirectXInformation(std::uint32_t flags) : m_info(flags) {}

    void GetSystemManufacturerAndModel(char16_t* manufacturer, char16_t* model, std::size_t capacity) override {
        // On failure both buffers become empty strings. A capacity of 0 leaves no room even for
        // the terminator, so then nothing is written.
        if (!m_info.GetSystemManufacturerAndModel(manufacturer, model, Capacity(capacity)) && capacity > 0) {
            manufacturer[0] = 0;
            model[0] = 0;
        }
    }
    void GetDirectXVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* date, char16_t* letter) override {
        // There is no capacity to test here: the four outputs are single values and must all be
        // valid pointers, since a failed query zeroes them.
        if (!m_info.GetDirectXVersion(major, minor, date, letter)) {
            *major = *minor = *date = 0;
            *letter = 0;
        }
    }
    void GetDirectXVersionText(char16_t* text, std::size_t capacity) override {
        if (!m_info.GetDirectXVersionText(text, Capacity(capacity)) && capacity > 0)
            text[0] = 0;
    }
    void GetSoundDriverInfo(char16_t* description, char16_t* file, char16_t* version, std::size_t capacity) override {
        // The one capacity applies to each of the three buffers, and a failed query empties all
        // three.
        if (!m_info.GetSoundDeviceInfo(description, file, version, Capacity(capacity)) && capacity > 0) {
            description[0] = 0;
            file[0] = 0;
            version[0] = 0;
        }
    }
    void WriteSoundDeviceList(IDebugOutput& target, std::uint32_t flag) override {
        // The interface carries the flag as a number; any nonzero value counts as true.
        m_info.WriteSoundDeviceList(&target, flag != 0);
    }

private:
    CDirectXInfo m_info;
};

} // namespace

// Both arguments may be null, as their defaults are, and are passed on unchanged.
CDirect3DInformation::CDirect3DInformation(CDirectXRuntime* runtime, const DisplaySettings* settings)
    : m_info(std::make_unique<CDirect3DInfo>(runtime, settings)) {}

CDirect3DInformation::~CDirect3DInformation() = default;

bool CDirect3DInformation::HasDirect3D() {
    return m_info->HasDirect3D();
}

void CDirect3DInformation::GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version,
                                                std::size_t capacity) {
    // The same rule as in the DirectX report: a failed query gives three empty strings, provided
    // there is room for a terminator.
    if (!m_info->GetAdapterIdentifier(description, driver, version, Capacity(capacity)) && capacity > 0) {
        description[0] = 0;
        driver[0] = 0;
        version[0] = 0;
    }
}

void CDirect3DInformation::WriteCapsReport(IDebugOutput& target) {
    m_info->WriteCapsReport(&target);
}

void CDirect3DInformation::WriteDisplayModeReport(IDebugOutput& target) {
    m_info->WriteDisplayModeReport(&target);
}

void CDirect3DInformation::WriteDepthStencilFormatReport(IDebugOutput& target) {
    m_info->WriteDepthStencilFormatReport(&target);
}

bool CDirect3DInformation::WriteDxgiAdapterReport(IDebugOutput& target) {
    return m_info->WriteDxgiAdapterReport(&target);
}

std::unique_ptr<IDirectXInformation> MakeDirectXInformation(std::uint32_t flags) {
    return std::make_unique<CDirectXInformation>(flags);
}

bool CDirect3DSetupPort::IsDepthStencilFormatSupported(std::uint32_t format) {
    // Without an information object no format counts as supported, so a caller that tries formats
    // in turn finds none.
    return m_info != nullptr && m_info->IsDepthStencilFormatSupported(static_cast<D3DFORMAT>(format));
}

bool CDirect3DSetupPort::SetDisplaySettings(const DisplaySettings& settings) {
    return m_info != nullptr && m_info->SetDisplaySettings(&settings);
}

void CDirect3DSetupPort::GetDisplaySettings(DisplaySettings* settings) {
    // Without an information object the caller's structure stays as it was, so it should be
    // initialised beforehand.
    if (m_info != nullptr)
        m_info->GetDisplaySettings(settings);
}

void CDirect3DSetupPort::SetPresentParameters(std::uint32_t depthFormat, std::uint32_t multiSampleType,
                                              bool lockableBackBuffer) {
    if (m_info != nullptr)
        m_info->SetPresentParameters(static_cast<D3DFORMAT>(depthFormat),
                                     static_cast<D3DMULTISAMPLE_TYPE>(multiSampleType), lockableBackBuffer);
}

std::uint64_t CDirect3DSetupPort::GetAvailableTextureMem() {
    // The device comes later than the information object during start-up, so a port made before it
    // reports 0 bytes.
    return m_device != nullptr ? m_device->GetAvailableTextureMem() : 0;
}

bool CApplicationDisplayRules::Resolve(DisplaySettings* settings) {
    return ResolveDisplaySettings(settings);
}

bool CApplicationDisplayRules::CalcRects(DisplaySettings* settings) {
    return CalcDisplayRects(settings);
}

bool CApplicationDisplayRules::GetRects(const DisplaySettings* settings, RECT* destination, RECT* source,
                                        bool fullScreen) {
    return GetDisplayRects(settings, destination, source, fullScreen);
}

bool CApplicationDisplayRules::GetLargestMode(SIZE* size, SIZE* aspect) {
    return GetLargestDisplayMode(size, aspect);
}

bool CApplicationDisplayRules::RateMode(DisplaySettings* settings, const SIZE* candidate, std::uint32_t* best) {
    return RateDisplayMode(settings, candidate, best);
}
