#pragma once
// The machine description of the start-up report: fixed records for the
// system, the processor, memory and the drives, and the collectors that fill
// them.

#include <cstdint>

#include "core/system/cpu.h"

struct WindowsInfo {
    std::uint16_t m_architecture; // 0 none, 1 x86, 2 x86 under 64 bits, 3 x64, 8 Itanium
    std::uint16_t m_kind;         // kind code; 0xABCD for every later system
    std::uint32_t m_build;
    std::uint32_t m_version; // major << 16 | minor
    char16_t m_name[96];
    char16_t m_servicePack[128];
};

struct ProcessorInfo {
    char16_t m_vendor[32];
    char16_t m_name[64];
    char16_t m_features[384]; // each name followed by a blank
    double m_clock;           // MHz, 0 when not measured
    std::int32_t m_packages;
    std::int32_t m_cores;          // per package, or the logical processors
    std::int32_t m_threadsPerCore; // 0 when not determined
    std::int32_t m_type;
    std::int32_t m_family;
    std::int32_t m_model;
    std::int32_t m_stepping;
};

struct MemoryInfo { // MiB
    double m_totalPhysical;
    double m_availablePhysical;
    double m_totalVirtual;
    double m_availableVirtual;
};

inline constexpr std::uint32_t kDriveNone = 0;
inline constexpr std::uint32_t kDriveOther = 1;
inline constexpr std::uint32_t kDriveFixedDisk = 2;
inline constexpr std::uint32_t kDriveOpticalDisc = 3;
inline constexpr std::uint32_t kDriveFloppy = 4;
inline constexpr std::uint32_t kDriveRemovableDisk = 5;
inline constexpr std::uint32_t kDriveNetworkShare = 6;
inline constexpr std::uint32_t kDriveRam = 7;
inline constexpr std::uint32_t kDriveClassCd = 0x100;
inline constexpr std::uint32_t kDriveClassDvd = 0x200;
inline constexpr std::uint32_t kDriveClassHdDvd = 0x400;
inline constexpr std::uint32_t kDriveClassBluRay = 0x800;

struct DriveInfo {
    std::uint32_t m_kind; // low 8 bits the kind, an optical drive adds its disc class
    double m_total;       // GiB
    double m_free;
    char16_t m_device[76];
    char16_t m_fileSystem[32];
};
inline constexpr int kDriveLetters = 26;

struct CpuFeatureName {
    std::uint32_t m_enabled;
    char16_t m_name[12]; // at most 11 characters with the trailing blank
};
struct CpuFeatureTable {
    CpuFeatureName m_rows[32]; // one per register bit
};
extern const CpuFeatureTable CpuBasicFeatureNames;          // leaf 1 EDX
extern const CpuFeatureTable CpuExtendedBasicFeatureNames;  // leaf 1 ECX
extern const CpuFeatureTable CpuIntelExtendedFeatureNames;  // leaf 0x80000001 EDX
extern const CpuFeatureTable CpuAmdExtendedFeatureNames;    // leaf 0x80000001 EDX
extern const CpuFeatureTable CpuAmdExtendedEcxFeatureNames; // leaf 0x80000001 ECX

inline constexpr std::uint16_t kWindowsKindLater = 0xABCD;

// False only when the system cannot be asked (the record is then cleared).
bool GetWindowsInfo(WindowsInfo* info);
// Vendor, version fields, features and name from a processor identity; the
// topology and the clock are left as they are. A processor without a brand
// string is named by its vendor text.
void FillProcessorIdentity(ProcessorInfo* info, const CpuIdentity& identity);
bool GetProcessorInfo(ProcessorInfo* info);
// False when the memory figures cannot be read (the record is then zero).
bool GetMemoryInfo(MemoryInfo* info);
// One record per letter A to Z; always true.
bool GetDriveInfo(DriveInfo* drives);
