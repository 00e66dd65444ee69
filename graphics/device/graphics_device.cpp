/*
 * Holds the window, the display settings and the image decoder for the derived device, and answers
 * questions about sizes from the stored settings. Settings enter through the constructor or
 * SetDisplaySettings, where the rules object resolves them, and leave through the getters as
 * copies or a const reference.
 */
#include "graphics/device/graphics_device.h"

#include "graphics/device/display_settings_rules.h"
#include "image/file/image_file.h"
#include "image/surface/image.h"

namespace {

// Either output may be null, so a caller can ask for the width or the height alone.
bool GetPair(std::uint32_t a, std::uint32_t b, std::uint32_t* outA, std::uint32_t* outB) {
    if (outA != nullptr)
        *outA = a;
    if (outB != nullptr)
        *outB = b;
    return true;
}

} // namespace

CGraphicsDevice::CGraphicsDevice(platform::window::HWND window, const DisplaySettings* settings, CImageFile* decoder)
    : m_window(window), m_displaySettings(settings != nullptr ? *settings : DisplaySettings{}), m_imageFile(decoder) {
    InitImageLibrary();
    if (IDisplaySettingsRules* rules = GetDisplaySettingsRules())
        rules->Resolve(&m_displaySettings);
    if (m_imageFile == nullptr) {
        // m_imageFile is the pointer in use in both cases; m_ownedImageFile is filled only here,
        // so a borrowed decoder is never deleted.
        m_ownedImageFile = std::make_unique<CImageFile>();
        m_imageFile = m_ownedImageFile.get();
    }
}

// Defined here because the header only forward-declares CImageFile, and unique_ptr needs the
// complete type to delete it.
CGraphicsDevice::~CGraphicsDevice() = default;

bool CGraphicsDevice::GetScreenSize(std::uint32_t* width, std::uint32_t* height) const {
    return GetPair(m_displaySettings.m_screenWidth, m_displaySettings.m_screenHeight, width, height);
}

bool CGraphicsDevice::GetWindowSize(std::uint32_t* width, std::uint32_t* height) const {
    return GetPair(m_displaySettings.m_windowWidth, m_displaySettings.m_windowHeight, width, height);
}

bool CGraphicsDevice::GetFullScreenSize(std::uint32_t* width, std::uint32_t* height) const {
    return GetPair(m_displaySettings.m_fullWidth, m_displaySettings.m_fullHeight, width, height);
}

bool CGraphicsDevice::GetDisplaySettings(DisplaySettings* out) const {
    if (out == nullptr)
        return false;
    *out = m_displaySettings;
    return true;
}

bool CGraphicsDevice::SetDisplaySettings(const DisplaySettings* settings) {
    if (settings == nullptr)
        return false;
    if (settings->m_flags & kDisplayValidated) {
        m_displaySettings = *settings;
        return true;
    }
    // Resolve may change the record, so it works on a copy; a refusal leaves both the caller's
    // record and the current settings untouched.
    DisplaySettings copy = *settings;
    IDisplaySettingsRules* rules = GetDisplaySettingsRules();
    if (rules == nullptr || !rules->Resolve(&copy))
        return false;
    m_displaySettings = copy;
    return true;
}
