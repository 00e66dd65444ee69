#pragma once
// CDirectXInfo: what the start-up report says about DirectX: the installed
// version, the newest runtime release, the machine, the display and the
// first sound device. Every probe that fails leaves its fields empty.

#include <cstdint>

class IDebugOutput;

namespace DirectXInfoFlags {
inline constexpr std::uint32_t Com = 1;         // counted COM start-up around the probes
inline constexpr std::uint32_t Version = 2;     // DxDiag, else the file versions
inline constexpr std::uint32_t DirectDraw = 4;  // display device and video memory
inline constexpr std::uint32_t SoundDevice = 8; // the first sound device
} // namespace DirectXInfoFlags

class CDirectXInfo {
public:
    explicit CDirectXInfo(std::uint32_t flags);

    // release: year << 16 | month.
    bool GetDirectXVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* release, char16_t* letter) const;
    bool GetDirectXVersionText(char16_t* text, std::uint32_t size) const;
    bool GetSystemManufacturerAndModel(char16_t* manufacturer, char16_t* model, std::uint32_t size) const;
    bool GetSoundDeviceInfo(char16_t* description, char16_t* driver, char16_t* version, std::uint32_t size) const;
    // Every sound device with its capabilities; com: counted COM start-up
    // around it.
    void WriteSoundDeviceList(IDebugOutput* sink, bool com) const;

private:
    bool ProbeDxDiag();
    void ProbeFileVersions();
    void ProbeRelease();
    void ProbeDirectDraw();
    void ProbeSoundDevice();

    std::uint32_t m_majorVersion = 0;
    std::uint32_t m_minorVersion = 0;
    std::uint16_t m_releaseYear = 0;
    std::uint16_t m_releaseMonth = 0;
    char16_t m_versionLetter = 0;
    char16_t m_versionText[33] = {};
    char16_t m_systemManufacturer[65] = {};
    char16_t m_systemModel[257] = {};
    char16_t m_displayDescription[257] = {};
    char16_t m_displayDriver[257] = {};
    char16_t m_displayDriverVersion[129] = {};
    char16_t m_soundDescription[257] = {};
    char16_t m_soundDriver[257] = {};
    char16_t m_soundDriverVersion[129] = {};
    double m_videoMemoryTotal = 0;
    double m_videoMemoryFree = 0;
    double m_localMemoryTotal = 0;
    double m_localMemoryFree = 0;
    double m_nonLocalMemoryTotal = 0;
    double m_nonLocalMemoryFree = 0;
    double m_textureMemoryTotal = 0;
    double m_textureMemoryFree = 0;
};
