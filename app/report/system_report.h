#pragma once
// The start-up report of the machine, written line by line into the
// initialisation log: the game, the system, processor, memory and drives,
// the PC model, DirectX, the display, sound and Direct3D.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/report/system_info.h"
#include "core/debug/debug_output.h"
#include "core/memory/smart_ptr.h"

class CSettingSet;

// Where the device report writers write: one formatted line, or a piece
// held back until the next line.
class IReportSink {
public:
    static constexpr std::size_t kBufferSize = 512;

    virtual ~IReportSink() = default;
    template <class... Args> void WriteLine(const char16_t* format, const Args&... args) {
        char16_t buffer[kBufferSize];
        FormatTo(buffer, kBufferSize, format, args...);
        WriteFormattedLine(buffer);
    }
    template <class... Args> void Append(const char16_t* format, const Args&... args) {
        char16_t buffer[kBufferSize];
        FormatTo(buffer, kBufferSize, format, args...);
        AppendFormatted(buffer);
    }

protected:
    virtual void WriteFormattedLine(const char16_t* text) = 0;
    virtual void AppendFormatted(const char16_t* text) = 0;
};

// Collects appended pieces and writes them with the next line as one line
// of the target; a piece still pending is written when the writer ends.
class CReportLineWriter : public IReportSink {
public:
    explicit CReportLineWriter(IDebugOutput* target) : m_target(target) {}
    ~CReportLineWriter() override;
    CReportLineWriter(const CReportLineWriter&) = delete;
    CReportLineWriter& operator=(const CReportLineWriter&) = delete;

    IDebugOutput* Target() const { return m_target; }

protected:
    void WriteFormattedLine(const char16_t* text) override;
    void AppendFormatted(const char16_t* text) override;

private:
    IDebugOutput* m_target; // not owned
    std::u16string m_pending;
};

// The DirectX and system information object of the device sections.
class IDirectXInformation {
public:
    virtual ~IDirectXInformation() = default;
    virtual void GetSystemManufacturerAndModel(char16_t* manufacturer, char16_t* model, std::size_t capacity) = 0;
    // date: year << 16 | month, 0 when unknown.
    virtual void GetDirectXVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* date,
                                   char16_t* letter) = 0;
    virtual void GetDirectXVersionText(char16_t* text, std::size_t capacity) = 0;
    virtual void GetSoundDriverInfo(char16_t* description, char16_t* file, char16_t* version, std::size_t capacity) = 0;
    virtual void WriteSoundDeviceList(IDebugOutput& target, std::uint32_t flag) = 0;
};

// The Direct3D information object as the report reads it.
class IDirect3DInformation {
public:
    virtual ~IDirect3DInformation() = default;
    virtual bool HasDirect3D() = 0;
    virtual void GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version,
                                      std::size_t capacity) = 0;
    virtual void WriteCapsReport(IDebugOutput& target) = 0;
    virtual void WriteDisplayModeReport(IDebugOutput& target) = 0;
    virtual void WriteDepthStencilFormatReport(IDebugOutput& target) = 0;
    // False when the adapter descriptions cannot be had.
    virtual bool WriteDxgiAdapterReport(IDebugOutput& target) = 0;
};

// Makes the DirectX information object with the given flags; null when it
// cannot be made.
using DirectXInformationMaker = std::function<std::unique_ptr<IDirectXInformation>(std::uint32_t flags)>;

inline constexpr std::uint32_t kDirectXInfoComAround = 0x1;
inline constexpr std::uint32_t kDirectXInfoSystem = 0x2;
inline constexpr std::uint32_t kDirectXInfoSoundDriver = 0x8;
inline constexpr std::uint32_t kReportDirectXInfoFlags =
    kDirectXInfoComAround | kDirectXInfoSystem | kDirectXInfoSoundDriver;

// The four machine records of the report.
struct SystemRecords {
    WindowsInfo m_windows;
    ProcessorInfo m_processor;
    MemoryInfo m_memory;
    DriveInfo m_drives[kDriveLetters];
};
// Fills the records; the default runs the four collectors.
using SystemRecordCollector = std::function<void(SystemRecords& records)>;
void CollectSystemRecords(SystemRecords& records);

// What the report needs besides its three holders.
struct SystemReportPorts {
    DirectXInformationMaker makeDirectXInfo;
    SystemRecordCollector collect; // empty: CollectSystemRecords
};

class CSystemReport {
public:
    CSystemReport(smart_ptr<IDebugOutput> log, smart_ptr<IDirect3DInformation> direct3D, smart_ptr<CSettingSet> system,
                  SystemReportPorts ports);

    bool WriteGameInformation();
    bool WriteSystemInformation();
    bool WriteDeviceInformation();

private:
    smart_ptr<IDebugOutput> m_log;
    smart_ptr<IDirect3DInformation> m_direct3D;
    smart_ptr<CSettingSet> m_system;
    SystemReportPorts m_ports;
};

// The [Windows], [CPU], [Memory] and [Drive Information] sections of the
// records, with the two empty lines that end them.
void WriteSystemInformationLines(IDebugOutput& log, const SystemRecords& records);

// All three sections, each even after an earlier one failed, and an empty
// line; true when all three were written.
bool WriteSystemReport(const smart_ptr<IDebugOutput>& log, const smart_ptr<IDirect3DInformation>& direct3D,
                       const smart_ptr<CSettingSet>& system, const SystemReportPorts& ports);
