/*
 * Writes the start-up report into a debug log. WriteSystemReport builds a CSystemReport over the
 * given holders and runs its sections in turn: game texts from the setting set, machine records,
 * then device details. The machine part is split in two: a collector first fills a SystemRecords,
 * and WriteSystemInformationLines then only formats it. The device part reads a DirectX
 * information object made on demand and, where one is given, a Direct3D information object. A
 * section that cannot finish returns false, and the lines it has already written stay in the log.
 */
#include "app/report/system_report.h"

#include "app/display/display_settings.h"
#include "app/display/setting_read.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "image/surface/pixel_format.h"

namespace ss = system_setting;

namespace {

// Capacity in UTF-16 units, terminator included, passed to the information calls; a text can
// therefore hold 127 units.
constexpr std::size_t kInfoText = 128;

const char16_t* const kMonthNames[12] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                         u"July",    u"August",   u"September", u"October", u"November", u"December"};

// A month outside 1 to 12 has no name rather than one read past the table.
const char16_t* MonthName(std::uint32_t month) {
    return month >= 1 && month <= 12 ? kMonthNames[month - 1] : u"";
}

// A fixed text buffer that a port fills; always terminated afterwards.
struct InfoText {
    // Starts zeroed, so a call that writes nothing leaves an empty text instead of stray
    // characters.
    char16_t m_text[kInfoText] = {};
    char16_t* Get() { return m_text; }
    const char16_t* Done() {
        // Touches the last unit only: a text that filled all 128 units is cut to 127, while a
        // shorter one keeps its own terminator.
        m_text[kInfoText - 1] = 0;
        return m_text;
    }
};

// Adds multipliers to the name only where they exceed 1. One package with 4 cores and 2 threads
// per core ends in " [Core x4] [SMT x2]".
std::u16string CpuNameLine(const ProcessorInfo& p) {
    std::u16string line = Format(u"CPU Name      : %s", p.m_name);
    // Below 1 thread per core the package and thread counts are not used, and the core count
    // becomes a plain multiplier: 2 cores give " x2".
    if (p.m_threadsPerCore < 1) {
        if (p.m_cores > 1)
            line += Format(u" x%d", p.m_cores);
    } else {
        if (p.m_packages > 1)
            line += Format(u" x%d", p.m_packages);
        if (p.m_cores > 1)
            line += Format(u" [Core x%d]", p.m_cores);
        if (p.m_threadsPerCore > 1)
            line += Format(u" [SMT x%d]", p.m_threadsPerCore);
    }
    return line;
}

std::u16string DriveLine(char16_t letter, const DriveInfo& d) {
    // The low byte selects the kind of drive. The optical class flags are tested on the unmasked
    // value further down, so the mask must not be applied to m_kind itself.
    const std::uint32_t kind = d.m_kind & 0xFF;
    const char16_t* text = u"Unknown Drive";
    std::u16string extra;
    // Called only in the cases that show sizes. With 1.5 free of 100 it gives "   1.50GB /
    // 100.00GB"; the fixed width keeps the columns aligned.
    const auto sizes = [&d] { return Format(u" %6.2fGB / %6.2fGB", d.m_free, d.m_total); };
    switch (kind) {
    case kDriveFixedDisk:
        text = u"HDD";
        extra = sizes();
        break;
    case kDriveOpticalDisc:
        // The first matching flag wins, so a drive with both the Blu-ray and the DVD flag is
        // listed as BD-ROM. A new class has to be placed by that precedence.
        if (d.m_kind & kDriveClassBluRay)
            text = u"BD-ROM Drive";
        else if (d.m_kind & kDriveClassHdDvd)
            text = u"HDDVD-ROM Drive";
        else if (d.m_kind & kDriveClassDvd)
            text = u"DVD-ROM Drive";
        else
            text = u"CD-ROM Drive";
        // Without a device name the brackets are left out altogether.
        if (d.m_device[0] != 0)
            extra = Format(u" [%s]", d.m_device);
        break;
    case kDriveFloppy:
        text = u"FDD";
        break;
    case kDriveRemovableDisk:
        text = u"Removable Drive";
        break;
    case kDriveNetworkShare:
        text = u"Network Drive";
        extra = sizes();
        break;
    case kDriveRam:
        text = u"RAMDisk Drive";
        extra = sizes();
        break;
    default:
        break;
    }
    return Format(u"  %c: %s%s", letter, text, extra);
}

} // namespace

// The target is not owned and is used here once more, so it must outlive the writer.
CReportLineWriter::~CReportLineWriter() {
    if (!m_pending.empty() && m_target != nullptr)
        m_target->Write(m_pending.c_str());
}

void CReportLineWriter::WriteFormattedLine(const char16_t* text) {
    // Joining before writing puts the held pieces in front of the new text: "a" appended and then
    // the line "b" reach the target as a single "ab".
    m_pending += text;
    if (m_target != nullptr)
        m_target->Write(m_pending.c_str());
    // Cleared even without a target; otherwise the old text would be repeated at the head of the
    // next line.
    m_pending.clear();
}

void CReportLineWriter::AppendFormatted(const char16_t* text) {
    m_pending += text;
}

void CollectSystemRecords(SystemRecords& records) {
    GetWindowsInfo(&records.m_windows);
    GetProcessorInfo(&records.m_processor);
    GetMemoryInfo(&records.m_memory);
    GetDriveInfo(records.m_drives);
}

// Does no querying of its own, so records from any collector can be printed. The memory section
// also depends on the architecture in the Windows record.
void WriteSystemInformationLines(IDebugOutput& log, const SystemRecords& r) {
    const WindowsInfo& w = r.m_windows;
    log.Printf(u"[Windows Information]");
    log.Printf(u"%s %s", w.m_name, w.m_servicePack);
    // The version packs major in the high and minor in the low 16 bits: 0x00060001 prints as 6.1,
    // followed by the build.
    log.Printf(u"Version %d.%d.%d", w.m_version >> 16, w.m_version & 0xFFFF, w.m_build);
    log.Printf(u"");

    const ProcessorInfo& p = r.m_processor;
    log.Printf(u"[CPU Information]");
    log.Printf(u"%s", CpuNameLine(p));
    log.Printf(u"CPU VendorID  : %s", p.m_vendor);
    log.Printf(u"CPU Type[%d] Family[%d] Model[%d] Stepping[%d]", p.m_type, p.m_family, p.m_model, p.m_stepping);
    // The clock is held in MHz and changes unit at 1000: 800 prints as 800.00MHz, 2400 as 2.40GHz.
    if (p.m_clock < 1000.0)
        log.Printf(u"CPU Clock     : %6.2fMHz", p.m_clock);
    else
        log.Printf(u"CPU Clock     : %4.2fGHz", p.m_clock / 1000.0);
    log.Printf(u"CPU Features  : %s", p.m_features);
    log.Printf(u"");

    const MemoryInfo& m = r.m_memory;
    log.Printf(u"[Memory Information]");
    // Stays null for an architecture not listed below, which is what selects the "Unknown Memory
    // Status." line. The two formats differ only in number width, 7 or 12.
    const char16_t* pair = nullptr;
    switch (w.m_architecture) {
    case 0:
    case 1:
    case 2:
        pair = u"Total %7.2fMB, Avaliable %7.2fMB";
        break;
    case 3:
    case 8:
    case 14:
    case 16:
        pair = u"Total %12.2fMB, Avaliable %12.2fMB";
        break;
    default:
        break;
    }
    if (pair != nullptr) {
        // The pair of sizes is formatted first and passed on as one text, so both memory lines
        // share the chosen format.
        log.Printf(u"Physical Memory : %s", Format(pair, m.m_totalPhysical, m.m_availablePhysical));
        log.Printf(u"Virtual Memory : %s", Format(pair, m.m_totalVirtual, m.m_availableVirtual));
    } else {
        log.Printf(u"Unknown Memory Status.");
    }
    log.Printf(u"");

    log.Printf(u"[Drive Information]");
    // The index is the drive letter counted from A, so entry 2 is C. Letters without a drive are
    // skipped and leave no line.
    for (int i = 0; i < kDriveLetters; ++i) {
        if ((r.m_drives[i].m_kind & 0xFF) == kDriveNone)
            continue;
        log.Printf(u"%s", DriveLine(static_cast<char16_t>(u'A' + i), r.m_drives[i]));
    }
    log.Printf(u"");
    log.Printf(u"");
}

CSystemReport::CSystemReport(smart_ptr<IDebugOutput> log, smart_ptr<IDirect3DInformation> direct3D,
                             smart_ptr<CSettingSet> system, SystemReportPorts ports)
    : m_log(std::move(log)), m_direct3D(std::move(direct3D)), m_system(std::move(system)), m_ports(std::move(ports)) {}

// Needs both the log and the system settings; if either is missing it returns false before writing
// anything.
bool CSystemReport::WriteGameInformation() {
    if (m_log.IsEmpty() || m_system.IsEmpty())
        return false;
    IDebugOutput& log = *m_log;
    const CSettingSet& set = *m_system;
    log.Printf(u"[Game Information]");
    log.Printf(u"%s Version %s <%s>", setting_read::Text(set, ss::Title), setting_read::Text(set, ss::Version),
               setting_read::Text(set, ss::GroupName));
    log.Printf(u"%s", setting_read::Text(set, ss::Copyright));
    log.Printf(u"");
    return true;
}

bool CSystemReport::WriteSystemInformation() {
    if (m_log.IsEmpty())
        return false;
    // The records are large; keep them off the stack.
    auto records = std::make_unique<SystemRecords>();
    *records = SystemRecords{};
    // A given collector replaces the default one entirely. The test is needed because calling an
    // empty std::function throws.
    if (m_ports.collect)
        m_ports.collect(*records);
    else
        CollectSystemRecords(*records);
    WriteSystemInformationLines(*m_log, *records);
    return true;
}

// Writes its sections from the PC model down to Direct3D. Returning false does not mean that
// nothing was written, since the Direct3D test comes after the earlier sections.
bool CSystemReport::WriteDeviceInformation() {
    if (m_log.IsEmpty())
        return false;
    IDebugOutput& log = *m_log;
    std::unique_ptr<IDirectXInformation> dx;
    if (m_ports.makeDirectXInfo)
        dx = m_ports.makeDirectXInfo(kReportDirectXInfoFlags);
    // Covers both a missing maker and a maker that returned null; no device line has been written
    // at this point.
    if (!dx)
        return false;

    // Get() hands the buffer to the call and Done() reads it afterwards, so Done() belongs after
    // the call that fills it.
    InfoText manufacturer, model;
    dx->GetSystemManufacturerAndModel(manufacturer.Get(), model.Get(), kInfoText);
    log.Printf(u"[PC Model Infomation]");
    log.Printf(u"Manufacture : %s", manufacturer.Done());
    log.Printf(u"Model Name : %s", model.Done());
    log.Printf(u"");

    std::uint32_t major = 0, minor = 0, date = 0;
    char16_t letter = 0;
    dx->GetDirectXVersion(&major, &minor, &date, &letter);
    InfoText versionText;
    dx->GetDirectXVersionText(versionText.Get(), kInfoText);
    log.Printf(u"[DirectX Information]");
    // A zero date leaves only the numbers. Otherwise the ready-made text is preferred, and the
    // numbers stand in when it is empty. The date 0x07D80003 splits into month 3 and year 2008, so
    // 9, 0 and 'c' give "9.0c (March 2008)".
    if (date == 0)
        log.Printf(u"DirectX Version : %d.%d%c", major, minor, letter);
    else if (versionText.Done()[0] != 0)
        log.Printf(u"DirectX Version: %s (%s %d)", versionText.Done(), MonthName(date & 0xFFFF), date >> 16);
    else
        log.Printf(u"DirectX Version: %d.%d%c (%s %d)", major, minor, letter, MonthName(date & 0xFFFF), date >> 16);
    log.Printf(u"");

    // Both sizes start at zero, so a query that leaves them untouched prints 0 instead of random
    // numbers.
    SIZE desktop{0, 0};
    GetDesktopSize(&desktop);
    SIZE aspect{0, 0};
    GetLargestDisplayMode(nullptr, &aspect);
    log.Printf(u"[Graphics Information]");
    log.Printf(u"Display Resolution   : %d x %d", desktop.cx, desktop.cy);
    log.Printf(u"Display BitCount     : %d bpp", PixelFormatBitCount(GetDesktopPixelFormat()));
    log.Printf(u"Display Refresh Rate : %d Hz", static_cast<std::int32_t>(GetDesktopRefreshRate()));
    log.Printf(u"Display Aspect Ratio : %d : %d (Guessed)", aspect.cx, aspect.cy);
    log.Printf(u"");

    InfoText soundName, soundFile, soundVersion;
    dx->GetSoundDriverInfo(soundName.Get(), soundFile.Get(), soundVersion.Get(), kInfoText);
    log.Printf(u"[Sound Information]");
    log.Printf(u"Sound Driver Name     : %s", soundName.Done());
    log.Printf(u"Sound Driver FileName : %s", soundFile.Done());
    log.Printf(u"Sound Driver Version  : %s", soundVersion.Done());
    log.Printf(u"");

    log.Printf(u"[DirectSound Information]");
    log.Printf(u"");
    {
        CReportLineWriter writer(&log);
        dx->WriteSoundDeviceList(*writer.Target(), 1);
    }
    log.Printf(u"");

    // No Direct3D object at all counts as success and simply ends the report here, unlike an
    // object that finds no Direct3D below.
    if (m_direct3D.IsEmpty())
        return true;
    IDirect3DInformation& d3d = *m_direct3D;
    CReportLineWriter writer(&log);
    // Target() is the log itself, so the lines of the reports below and the direct Printf calls
    // appear in call order.
    IDebugOutput& target = *writer.Target();
    log.Printf(u"[Direct3D Information]");
    // The heading is already out, so the reason is written under it before the section fails.
    if (!d3d.HasDirect3D()) {
        log.Printf(u"Direct3D9 Interface not found.");
        return false;
    }
    log.Printf(u"");
    InfoText adapter, driver, driverVersion;
    d3d.GetAdapterIdentifier(adapter.Get(), driver.Get(), driverVersion.Get(), kInfoText);
    log.Printf(u"[Direct3D9 Graphics Infomation]");
    log.Printf(u"Display Driver Name     : %s", adapter.Done());
    log.Printf(u"Display Driver FileName : %s", driver.Done());
    log.Printf(u"Display Driver Version  : %s", driverVersion.Done());
    log.Printf(u"");
    log.Printf(u"[Direct3D9 Caps]");
    d3d.WriteCapsReport(target);
    log.Printf(u"");
    log.Printf(u"[Direct3D9 Display Mode]");
    d3d.WriteDisplayModeReport(target);
    log.Printf(u"");
    log.Printf(u"[Direct3D9 Display Depth Stencil]");
    d3d.WriteDepthStencilFormatReport(target);
    log.Printf(u"");
    log.Printf(u"[DirectX Graphics Infrastructure]");
    log.Printf(u"");
    // Missing adapter descriptions cost one explanatory line but do not turn the result into a
    // failure.
    if (!d3d.WriteDxgiAdapterReport(target))
        log.Printf(u"DirectX Graphics Infrastructure not found.");
    log.Printf(u"");
    return true;
}

bool WriteSystemReport(const smart_ptr<IDebugOutput>& log, const smart_ptr<IDirect3DInformation>& direct3D,
                       const smart_ptr<CSettingSet>& system, const SystemReportPorts& ports) {
    CSystemReport report(log, direct3D, system, ports);
    // Each result is kept in its own variable, because joining the calls directly with && would
    // skip the sections after the first failure.
    const bool game = report.WriteGameInformation();
    const bool machine = report.WriteSystemInformation();
    const bool devices = report.WriteDeviceInformation();
    // The sections test the log themselves; this direct use needs its own test.
    if (!log.IsEmpty())
        log->Printf(u"");
    return game && machine && devices;
}
