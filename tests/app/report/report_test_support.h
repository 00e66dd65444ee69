/*
 * Supplies canned answers to the interfaces a system report queries, a sink that stores written
 * lines, and one fixed set of records. Tests adjust the doubles' public members, hand them to the
 * report, and compare what reached the sink with expected text. The texts the doubles put into
 * caller buffers go through CopyText, which cuts and terminates them, so the buffer sizes the
 * report passes are exercised too.
 */
#pragma once
// Doubles for the report's ports and a sink that keeps its lines.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/report/system_report.h"
#include "core/debug/debug_output.h"

// Write copies the text into an owned string, so a captured line stays valid after the caller
// reuses its buffer.
class CaptureOutput : public IDebugOutput {
public:
    void Write(const char16_t* text) override { m_lines.emplace_back(text); }
    void Flush() override { ++m_flushes; }
    std::vector<std::u16string> m_lines;
    int m_flushes = 0;
};

// Capacity counts char16_t units, not bytes, and includes the terminator: "abcdef" with capacity 4
// becomes "abc" plus a zero. A null buffer or zero capacity is left untouched.
inline void CopyText(char16_t* out, std::size_t capacity, const std::u16string& text) {
    if (out == nullptr || capacity == 0)
        return;
    // copy() writes no terminator and returns the smaller of the text length and capacity - 1, so
    // out[n] below stays inside the buffer.
    const std::size_t n = text.copy(out, capacity - 1);
    out[n] = 0;
}

class FakeDirectXInformation : public IDirectXInformation {
public:
    void GetSystemManufacturerAndModel(char16_t* manufacturer, char16_t* model, std::size_t capacity) override {
        // The one capacity holds for each buffer separately, not for the two together.
        CopyText(manufacturer, capacity, m_manufacturer);
        CopyText(model, capacity, m_model);
    }
    void GetDirectXVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* date, char16_t* letter) override {
        *major = m_major;
        *minor = m_minor;
        *date = m_date;
        *letter = m_letter;
    }
    void GetDirectXVersionText(char16_t* text, std::size_t capacity) override {
        CopyText(text, capacity, m_versionText);
    }
    void GetSoundDriverInfo(char16_t* description, char16_t* file, char16_t* version, std::size_t capacity) override {
        CopyText(description, capacity, m_soundName);
        CopyText(file, capacity, m_soundFile);
        CopyText(version, capacity, m_soundVersion);
    }
    void WriteSoundDeviceList(IDebugOutput& target, std::uint32_t flag) override {
        // The report owns the object it gets from the port, so a test cannot ask it for the flag
        // afterwards; the value is sent out through this pointer instead. Null means nobody wants
        // it.
        if (m_listFlagSink != nullptr)
            *m_listFlagSink = flag;
        target.Printf(u"Primary Sound Driver");
        target.Printf(u"Speakers (Example Audio) [%s]", m_soundFile);
    }

    std::u16string m_manufacturer = u"Example Maker Inc.";
    std::u16string m_model = u"Desk 3000";
    std::uint32_t m_major = 9;
    std::uint32_t m_minor = 0;
    // The year sits in the upper 16 bits and the month in the lower, so this value is printed as
    // June 2010.
    std::uint32_t m_date = 2010u << 16 | 6;
    char16_t m_letter = u'c';
    std::u16string m_versionText = u"DirectX 9.0c";
    std::u16string m_soundName = u"Example Audio";
    std::u16string m_soundFile = u"snd-example.so";
    std::u16string m_soundVersion = u"1.2.3";
    std::uint32_t* m_listFlagSink = nullptr; // outlives the object
};

class FakeDirect3DInformation : public IDirect3DInformation {
public:
    bool HasDirect3D() override { return m_has; }
    void GetAdapterIdentifier(char16_t* description, char16_t* driver, char16_t* version,
                              std::size_t capacity) override {
        CopyText(description, capacity, u"Software Rasteriser");
        CopyText(driver, capacity, u"libengine_gfx.so");
        CopyText(version, capacity, u"1.0.0.0");
    }
    void WriteCapsReport(IDebugOutput& target) override { target.Printf(u"MaxTextureWidth  : %d", 4096); }
    void WriteDisplayModeReport(IDebugOutput& target) override {
        target.Printf(u"1280 x 720 : D3DFMT_X8R8G8B8 60Hz");
        target.Printf(u"1920 x 1080 : D3DFMT_X8R8G8B8 60Hz");
    }
    void WriteDepthStencilFormatReport(IDebugOutput& target) override {
        target.Printf(u"D3DFMT_X8R8G8B8 : D3DFMT_D24X8 D3DFMT_D16");
    }
    // The result tells the caller whether anything was written; on false the target has received
    // nothing.
    bool WriteDxgiAdapterReport(IDebugOutput& target) override {
        if (m_dxgi)
            target.Printf(u"Adapter 0 : Software Rasteriser");
        return m_dxgi;
    }

    bool m_has = true;
    bool m_dxgi = false;
};

// Records with one of every drive kind.
inline SystemRecords FixedRecords() {
    // Value-initialised, so that fields not assigned below, such as those of drives A and B, do
    // not hold stray stack contents.
    SystemRecords r{};
    // The field is taken by reference to keep its array type; as a pointer, sizeof would no longer
    // give the number of elements.
    const auto set = [](auto& field, const std::u16string& text) {
        CopyText(field, sizeof field / sizeof field[0], text);
    };
    r.m_windows.m_architecture = 3;
    r.m_windows.m_kind = kWindowsKindLater;
    // Major version in the upper 16 bits, minor in the lower: 6.1, in step with the build number
    // and the kernel release text.
    r.m_windows.m_version = 6u << 16 | 1;
    r.m_windows.m_build = 12;
    set(r.m_windows.m_name, u"Debian GNU/Linux 12 (bookworm) x64");
    set(r.m_windows.m_servicePack, u"6.1.12-amd64");

    ProcessorInfo& p = r.m_processor;
    set(p.m_vendor, u"GenuineIntel");
    set(p.m_name, u"Example(R) Core(TM) i7 CPU @ 3.40GHz");
    set(p.m_features, u"FPU CMOV MMX SSE SSE2 SMT SSE3 SSSE3 SSE4.1 SSE4.2 AVX SYSCALL NX Intel64 ");
    p.m_clock = 3403.1234;
    p.m_packages = 1;
    p.m_cores = 4;
    p.m_threadsPerCore = 2;
    p.m_type = 0;
    p.m_family = 6;
    p.m_model = 158;
    p.m_stepping = 10;

    // The order is total and available physical, then total and available virtual, in megabytes.
    // 134217728 MB is 2^27 times 2^20 bytes, or 2^47 bytes.
    r.m_memory = MemoryInfo{16384.0, 12000.25, 134217728.0, 134217000.5};

    const auto drive = [&r, &set](char letter, std::uint32_t kind, double freeGb, double totalGb,
                                  const std::u16string& device) {
        // The index is the distance from 'A', so 'C' fills entry 2; the letter has to be upper
        // case.
        DriveInfo& d = r.m_drives[letter - 'A'];
        d.m_kind = kind;
        d.m_free = freeGb;
        d.m_total = totalGb;
        set(d.m_device, device);
    };
    drive('C', kDriveFixedDisk, 100.5, 476.94, u"ATA Example SSD");
    // Disc classes are bits combined with the drive kind in one value, and a drive may carry more
    // than one of them.
    drive('D', kDriveOpticalDisc | kDriveClassBluRay | kDriveClassDvd, 0, 0, u"HL-DT-ST BD-RE BH16");
    drive('E', kDriveOpticalDisc | kDriveClassHdDvd, 0, 0, u"");
    drive('F', kDriveOpticalDisc | kDriveClassDvd | kDriveClassCd, 0, 0, u"TSST DVD-RW");
    drive('G', kDriveOpticalDisc | kDriveClassCd, 0, 0, u"");
    drive('H', kDriveFloppy, 0, 0, u"");
    drive('I', kDriveRemovableDisk, 0, 0, u"");
    drive('J', kDriveNetworkShare, 1.5, 2048, u"");
    drive('K', kDriveRam, 0, 0, u"");
    drive('L', kDriveOther, 0, 0, u"");
    drive('M', 9, 0, 0, u"");
    return r;
}
