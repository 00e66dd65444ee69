/*
 * Finds the installed DirectX version, the newest runtime release and the sound device, and keeps
 * the results in members that the getters copy out. The constructor's flags choose the probes. The
 * version probe has to run before the DirectDraw and sound probes, since both give up when the
 * major version is too low. Versions come from the file versions of system libraries, packed into
 * 64-bit numbers that compare in one step. The sound device list is not kept: the report
 * enumerates the devices again and queries each one.
 */
#include "graphics/device/directx_info.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/debug/debug_output.h"
#include "core/system/com_initializer.h"
#include "core/system/library.h"
#include "core/text/format.h"
#include "graphics/device/graphics_helpers.h"
#include "platform/audio/dsound.h"
#include "platform/module/module.h"

namespace {

// Providers the probes ask for; none is registered on this platform.
constexpr CLSID kClsidDxDiagProvider = {0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
constexpr IID kIidDxDiagProvider = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
constexpr CLSID kClsidDirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
constexpr IID kIidDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

// Runtime releases: year << 16 | month << 8 | file number.
constexpr std::uint32_t kD3dx9Releases[] = {
    0x07D50218, 0x07D50419, 0x07D5061A, 0x07D5081B, 0x07D50C1C, 0x07D6021D, 0x07D6041E,
    0x07D60A1F, 0x07D60C20, 0x07D70421, 0x07D70622, 0x07D70823, 0x07D70B24, 0x07D80325,
    0x07D80626, 0x07D80827, 0x07D80B28, 0x07D90329, 0x07D9082A, 0x07DA062B,
};
// Packed like the table above, so entries of both tables compare by date first. 0x07DA0607 is year
// 2010, month 6, file number 7, that is XAudio2_7.dll.
constexpr std::uint32_t kXAudio2Releases[] = {
    0x07D80300, 0x07D80601, 0x07D80802, 0x07D80B03, 0x07D90304, 0x07D90805, 0x07DA0206, 0x07DA0607,
};

// Packs four parts into 16 bits each, the most significant first, in the layout FileVersion
// returns, so one >= compares whole versions. Nothing is masked, so each part must stay below
// 65536.
constexpr std::uint64_t Version(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
    return a << 48 | b << 32 | c << 16 | d;
}

// The file version of a system library; 0 when missing or without one.
std::uint64_t FileVersion(const std::u16string& name) {
    std::uint32_t ms = 0;
    std::uint32_t ls = 0;
    if (!platform::module::GetFileVersion(name, &ms, &ls))
        return 0;
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return static_cast<std::uint64_t>(ms) << 32 | ls;
}

// The size counts the terminator: with size 4, "abcdef" is stored as "abc". A null text gives an
// empty string, and a null buffer or size 0 writes nothing, so the getters can pass optional
// buffers straight through.
void CopyBounded(char16_t* out, const char16_t* text, std::uint32_t size) {
    if (out == nullptr || size == 0)
        return;
    std::uint32_t i = 0;
    for (; text != nullptr && i + 1 < size && text[i] != 0; ++i)
        out[i] = text[i];
    out[i] = 0;
}

// Takes the bound from the array itself, so a member's size can change without touching the calls.
template <std::size_t N> void CopyInto(char16_t (&out)[N], const char16_t* text) {
    CopyBounded(out, text, static_cast<std::uint32_t>(N));
}

// One enumerated device. The guid stays zero for the primary entry, so the flag, not the guid,
// tells it apart.
struct SoundDeviceRecord {
    bool primary = false;
    GUID guid = {};
    std::u16string description;
    std::u16string module;
};

// Enumeration callback; the context is the vector to fill. DirectSound reports the primary device
// with a null guid.
BOOL CollectSoundDevice(GUID* guid, const char16_t* description, const char16_t* module, void* context) {
    auto* list = static_cast<std::vector<SoundDeviceRecord>*>(context);
    SoundDeviceRecord record;
    record.primary = guid == nullptr;
    if (guid != nullptr)
        record.guid = *guid;
    // At most 256 characters each, as the records hold.
    record.description = std::u16string(description != nullptr ? description : u"").substr(0, 256);
    record.module = std::u16string(module != nullptr ? module : u"").substr(0, 256);
    list->push_back(record);
    // A nonzero result asks for the next device; 0 would end the enumeration here.
    return 1;
}

// The sound devices in enumeration order; false when dsound.dll or its
// enumeration is missing.
bool EnumerateSoundDevices(std::vector<SoundDeviceRecord>* list) {
    DllApiTable api = {};
    GetDllApiTable(&api);
    HMODULE dsound = api.LoadLibraryW(u"dsound.dll");
    if (dsound == nullptr)
        return false;
    auto enumerate = reinterpret_cast<decltype(&platform::audio::DirectSoundEnumerateW)>(
        api.GetProcAddress(dsound, "DirectSoundEnumerateW"));
    // A missing export counts as a failed enumeration. The library is released afterwards on
    // either outcome, so the function pointer must not be used beyond this line.
    const bool ok = enumerate != nullptr && SUCCEEDED(enumerate(&CollectSoundDevice, list));
    api.FreeLibrary(dsound);
    return ok;
}

// Returns an object that is not yet bound to a device; it needs Initialize before GetCaps. The
// caller owns the reference and must release it.
platform::audio::IDirectSound8* CreateDirectSound() {
    void* object = nullptr;
    if (FAILED(
            CoCreateInprocInstance(platform::audio::CLSID_DirectSound8, platform::audio::IID_IDirectSound8, &object)))
        return nullptr;
    return static_cast<platform::audio::IDirectSound8*>(object);
}

// "%01d.%02d.%02d.%04d" of a driver's file version: the system directory's
// library first, then the drivers folder's.
void DriverVersionText(const char16_t* driver, char16_t* out, std::size_t size) {
    // Version 5.10.2600.1 prints as "5.10.2600.0001". If neither place has the file, the value
    // stays 0 and the text is "0.00.00.0000".
    std::uint64_t v = FileVersion(driver);
    if (v == 0)
        v = FileVersion(std::u16string(u"drivers\\") + driver);
    FormatTo(out, size, u"%01d.%02d.%02d.%04d", static_cast<std::int32_t>(v >> 48 & 0xFFFF),
             static_cast<std::int32_t>(v >> 32 & 0xFFFF), static_cast<std::int32_t>(v >> 16 & 0xFFFF),
             static_cast<std::int32_t>(v & 0xFFFF));
}

} // namespace

// Runs the requested probes between COM start and stop. Without the Version flag the major version
// keeps its initial value, and the later probes judge by that.
CDirectXInfo::CDirectXInfo(std::uint32_t flags) {
    const bool com = (flags & DirectXInfoFlags::Com) != 0;
    if (com)
        InitializeCom(0);
    if ((flags & DirectXInfoFlags::Version) && !ProbeDxDiag())
        ProbeFileVersions();
    if (flags & DirectXInfoFlags::DirectDraw)
        ProbeDirectDraw();
    if (flags & DirectXInfoFlags::SoundDevice)
        ProbeSoundDevice();
    if (com)
        UninitializeCom();
}

// False tells the constructor to fall back to file versions. That is the result on both paths, so
// ProbeFileVersions runs whenever the version is requested.
bool CDirectXInfo::ProbeDxDiag() {
    void* provider = nullptr;
    if (FAILED(CoCreateInprocInstance(kClsidDxDiagProvider, kIidDxDiagProvider, &provider)) || provider == nullptr)
        return false;
    // The platform has no diagnostics provider to read from.
    static_cast<IUnknown*>(provider)->Release();
    return false;
}

// Walks the rules from oldest to newest and lets each match overwrite the one before, so the last
// rule met decides. The order of the table is therefore part of the logic.
void CDirectXInfo::ProbeFileVersions() {
    struct Rule {
        const char16_t* file;
        std::uint64_t atLeast4; // for a major version of 4 (or any, when atLeast5 is 0)
        std::uint64_t atLeast5; // for any other major version
        std::uint32_t major, minor;
        char16_t letter;
        bool needsDdraw;
    };
    // A bound of 1 is a plain presence test: a version of 0 is skipped earlier, so any existing
    // d3d9.dll, d3d10.dll or d3d11.dll passes.
    const Rule rules[] = {
        {u"ddraw.dll", Version(4, 5, 0, 155), 0, 5, 0, 0, true},
        {u"ddraw.dll", Version(4, 6, 0, 318), 0, 6, 0, 0, true},
        {u"ddraw.dll", Version(4, 6, 0, 436), 0, 6, 1, 0, true},
        {u"dplayx.dll", Version(4, 6, 3, 518), 0, 6, 1, u'a', false},
        {u"ddraw.dll", Version(4, 7, 0, 700), 0, 7, 0, 0, true},
        {u"dinput.dll", Version(4, 7, 0, 716), 0, 7, 0, u'a', false},
        {u"ddraw.dll", Version(4, 8, 0, 400), Version(5, 1, 2258, 400), 8, 0, 0, true},
        {u"d3d8.dll", Version(4, 8, 1, 881), Version(5, 1, 2600, 881), 8, 1, 0, false},
        {u"d3d8.dll", Version(4, 8, 1, 901), Version(5, 1, 2600, 901), 8, 1, u'a', false},
        {u"d3d9.dll", 1, 0, 9, 0, 0, false},
        {u"d3d10.dll", 1, 0, 10, 0, 0, false},
        {u"d3d11.dll", 1, 0, 11, 0, 0, false},
    };
    const bool ddraw = FileVersion(u"ddraw.dll") != 0;
    for (const Rule& rule : rules) {
        if (rule.needsDdraw && !ddraw)
            continue;
        const std::uint64_t v = FileVersion(rule.file);
        if (v == 0)
            continue;
        const std::uint64_t major = v >> 48;
        // For ddraw.dll 5.1.2600.0, the 8.0 rule uses its second bound, 5.1.2258.400, and passes.
        // Rules without a second bound compare against the first, which a major version of 5 or
        // more exceeds anyway.
        const std::uint64_t bound = rule.atLeast5 != 0 && major != 4 ? rule.atLeast5 : rule.atLeast4;
        if (v >= bound) {
            m_majorVersion = rule.major;
            m_minorVersion = rule.minor;
            // Set even when 0, so that the letter of an earlier match such as 7.0a doesn't stick
            // to a later 8.0.
            m_versionLetter = rule.letter;
        }
    }
    ProbeRelease();
}

// Keeps the largest packed entry whose library exists. With d3dx9_43.dll (0x07DA062B) and
// XAudio2_7.dll (0x07DA0607) present, the first wins on its file number, and the result is year
// 2010, month 6. With none present both stay 0.
void CDirectXInfo::ProbeRelease() {
    std::uint32_t newest = 0;
    char16_t name[32];
    for (std::uint32_t entry : kD3dx9Releases) {
        FormatTo(name, std::size(name), u"d3dx9_%02d.dll", static_cast<std::int32_t>(entry & 0xFF));
        if (FileVersion(name) != 0 && entry > newest)
            newest = entry;
    }
    for (std::uint32_t entry : kXAudio2Releases) {
        FormatTo(name, std::size(name), u"XAudio2_%d.dll", static_cast<std::int32_t>(entry & 0xFF));
        if (FileVersion(name) != 0 && entry > newest)
            newest = entry;
    }
    m_releaseYear = static_cast<std::uint16_t>(newest >> 16);
    m_releaseMonth = static_cast<std::uint16_t>(newest >> 8 & 0xFF);
}

// The fields are cleared before the first early return, so they are empty and zero whichever way
// the probe ends.
void CDirectXInfo::ProbeDirectDraw() {
    m_displayDescription[0] = m_displayDriver[0] = m_displayDriverVersion[0] = 0;
    m_videoMemoryTotal = m_videoMemoryFree = m_localMemoryTotal = m_localMemoryFree = 0;
    m_nonLocalMemoryTotal = m_nonLocalMemoryFree = m_textureMemoryTotal = m_textureMemoryFree = 0;
    if (m_majorVersion < 7)
        return;
    void* directDraw = nullptr;
    if (FAILED(CoCreateInprocInstance(kClsidDirectDraw7, kIidDirectDraw7, &directDraw)) || directDraw == nullptr)
        return;
    // No DirectDraw here to ask for the display device.
    static_cast<IUnknown*>(directDraw)->Release();
}

// Describes the first device that is not the primary entry. Each early return leaves the sound
// fields as they were.
void CDirectXInfo::ProbeSoundDevice() {
    if (m_majorVersion < 8)
        return;
    std::vector<SoundDeviceRecord> devices;
    if (!EnumerateSoundDevices(&devices))
        return;
    // Created only to prove that DirectSound works, and released at once; no device is opened.
    platform::audio::IDirectSound8* sound = CreateDirectSound();
    if (sound == nullptr)
        return;
    sound->Release();
    if (devices.empty())
        return;
    const bool primaryListed =
        std::any_of(devices.begin(), devices.end(), [](const SoundDeviceRecord& d) { return d.primary; });
    if (!primaryListed)
        return;
    for (const SoundDeviceRecord& d : devices) {
        if (d.primary)
            continue;
        CopyInto(m_soundDescription, d.description.c_str());
        CopyInto(m_soundDriver, d.module.c_str());
        // Without a driver name there is no file to look up, so the version text is left alone.
        if (m_soundDriver[0] != 0)
            DriverVersionText(m_soundDriver, m_soundDriverVersion, std::size(m_soundDriverVersion));
        break;
    }
}

// Null outputs are skipped. The release is year << 16 | month, without the file number of the
// tables: June 2010 is 0x07DA0006.
bool CDirectXInfo::GetDirectXVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* release,
                                     char16_t* letter) const {
    if (major != nullptr)
        *major = m_majorVersion;
    if (minor != nullptr)
        *minor = m_minorVersion;
    if (release != nullptr)
        *release = static_cast<std::uint32_t>(m_releaseYear) << 16 | m_releaseMonth;
    if (letter != nullptr)
        *letter = m_versionLetter;
    return true;
}

bool CDirectXInfo::GetDirectXVersionText(char16_t* text, std::uint32_t size) const {
    CopyBounded(text, m_versionText, size);
    return true;
}

bool CDirectXInfo::GetSystemManufacturerAndModel(char16_t* manufacturer, char16_t* model, std::uint32_t size) const {
    CopyBounded(manufacturer, m_systemManufacturer, size);
    CopyBounded(model, m_systemModel, size);
    return true;
}

// One size serves all three buffers, so it must not exceed the smallest of them.
bool CDirectXInfo::GetSoundDeviceInfo(char16_t* description, char16_t* driver, char16_t* version,
                                      std::uint32_t size) const {
    CopyBounded(description, m_soundDescription, size);
    CopyBounded(driver, m_soundDriver, size);
    CopyBounded(version, m_soundDriverVersion, size);
    return true;
}

// Prints the capabilities of each device that can be opened. Pass com as true when COM has to be
// started for this call; the null sink test comes first so that no start is left without its stop.
void CDirectXInfo::WriteSoundDeviceList(IDebugOutput* sink, bool com) const {
    if (sink == nullptr)
        return;
    if (com)
        InitializeCom(0);
    std::vector<SoundDeviceRecord> devices;
    if (m_majorVersion >= 8 && EnumerateSoundDevices(&devices)) {
        using namespace platform::audio;
        struct Flag {
            const char16_t* name;
            DWORD bit;
        };
        const Flag flags[] = {
            {u"CERTIFIED", DSCAPS_CERTIFIED},
            {u"CONTINUOUSRATE", DSCAPS_CONTINUOUSRATE},
            {u"EMULDRIVER", DSCAPS_EMULDRIVER},
            {u"PRIMARY16BIT", DSCAPS_PRIMARY16BIT},
            {u"PRIMARY8BIT", DSCAPS_PRIMARY8BIT},
            {u"PRIMARYMONO", DSCAPS_PRIMARYMONO},
            {u"PRIMARYSTEREO", DSCAPS_PRIMARYSTEREO},
            {u"SECONDARY16BIT", DSCAPS_SECONDARY16BIT},
            {u"SECONDARY8BIT", DSCAPS_SECONDARY8BIT},
            {u"SECONDARYMONO", DSCAPS_SECONDARYMONO},
            {u"SECONDARYSTEREO", DSCAPS_SECONDARYSTEREO},
        };
        std::int32_t number = 0;
        for (const SoundDeviceRecord& d : devices) {
            // Taken before the checks below, so numbers match enumeration positions: if the second
            // of three devices fails, "No 0" and "No 2" are printed.
            const std::int32_t index = number++;
            IDirectSound8* sound = CreateDirectSound();
            if (sound == nullptr)
                continue;
            DSCAPS caps = {};
            // GetCaps requires the structure size to be filled in beforehand.
            caps.dwSize = sizeof caps;
            // A null guid selects the default device, which is what the primary entry stands for.
            const bool ok =
                SUCCEEDED(sound->Initialize(d.primary ? nullptr : &d.guid)) && SUCCEEDED(sound->GetCaps(&caps));
            // Released before the result is tested, so a device that failed is not leaked by the
            // continue.
            sound->Release();
            if (!ok)
                continue;
            if (d.primary)
                sink->Printf(u"No %d [Primary Sound Device]", index);
            else
                sink->Printf(u"No %d : %s", index, d.description.c_str());
            sink->Printf(u"[%s] : 0x%08x", u"Flags", caps.dwFlags);
            for (const Flag& f : flags)
                sink->Printf(u"  %s : %s", f.name, (caps.dwFlags & f.bit) != 0 ? u"true" : u"false");
            const std::pair<const char16_t*, DWORD> numbers[] = {
                {u"MinSecondarySampleRate", caps.dwMinSecondarySampleRate},
                {u"MaxSecondarySampleRate", caps.dwMaxSecondarySampleRate},
                {u"PrimaryBuffers", caps.dwPrimaryBuffers},
                {u"MaxHwMixingAllBuffers", caps.dwMaxHwMixingAllBuffers},
                {u"MaxHwMixingStaticBuffers", caps.dwMaxHwMixingStaticBuffers},
                {u"MaxHwMixingStreamingBuffers", caps.dwMaxHwMixingStreamingBuffers},
                {u"FreeHwMixingAllBuffers", caps.dwFreeHwMixingAllBuffers},
                {u"FreeHwMixingStaticBuffers", caps.dwFreeHwMixingStaticBuffers},
                {u"FreeHwMixingStreamingBuffers", caps.dwFreeHwMixingStreamingBuffers},
                {u"MaxHw3DAllBuffers", caps.dwMaxHw3DAllBuffers},
                {u"MaxHw3DStaticBuffers", caps.dwMaxHw3DStaticBuffers},
                {u"MaxHw3DStreamingBuffers", caps.dwMaxHw3DStreamingBuffers},
                {u"FreeHw3DAllBuffers", caps.dwFreeHw3DAllBuffers},
                {u"FreeHw3DStaticBuffers", caps.dwFreeHw3DStaticBuffers},
                {u"FreeHw3DStreamingBuffers", caps.dwFreeHw3DStreamingBuffers},
                {u"TotalHwMemBytes", caps.dwTotalHwMemBytes},
                {u"FreeHwMemBytes", caps.dwFreeHwMemBytes},
                {u"MaxContigFreeHwMemBytes", caps.dwMaxContigFreeHwMemBytes},
                {u"UnlockTransferRateHwBuffers", caps.dwUnlockTransferRateHwBuffers},
                {u"PlayCpuOverheadSwBuffers", caps.dwPlayCpuOverheadSwBuffers},
            };
            for (const auto& [name, value] : numbers)
                sink->Printf(u"[%s] : %d", name, value);
            // An empty line separates one device from the next.
            sink->Write(u"");
        }
    }
    if (com)
        UninitializeCom();
}
