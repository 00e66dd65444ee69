#pragma once
// What the machine report reads of the system: the kernel and distribution,
// the processor topology and clock, memory, and the mounted file systems.
// Texts are UTF-8 as the system gives them.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::os {

struct KernelVersion {
    std::string release; // uname's release, "6.1.0-18-amd64"
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0; // the third number
};

// False when uname fails.
bool ReadKernelVersion(KernelVersion& version);
// The leading numbers of a release text; missing ones are 0.
void ParseKernelRelease(const std::string& release, KernelVersion& version);

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release); empty when neither
// has it.
std::string ReadOsPrettyName();
// The unquoted, unescaped PRETTY_NAME value of an os-release text.
std::string ParseOsReleasePrettyName(const std::string& text);

struct CpuTopology {
    std::uint32_t processors = 0; // online logical processors
    bool known = false;           // the sysfs topology was read
    std::uint32_t packages = 0;
    std::uint32_t cores = 0;          // in all packages
    std::uint32_t threadsPerCore = 0; // the most logical processors of one core
};
CpuTopology ReadCpuTopology();

// Counts per microsecond (MHz) of the time-stamp counter over a 50 ms sleep,
// measured on the monotonic clock; the thread's priority is left alone.
double MeasureTimeStampClock();
// The same with the monotonic clock's own nanosecond count, for processors
// without a time-stamp counter.
double MeasureMonotonicClock();

struct MemoryReadings {
    std::uint64_t physicalTotal = 0; // bytes
    std::uint64_t physicalAvailable = 0;
    std::uint64_t virtualTotal = 0;
    std::uint64_t virtualAvailable = 0;
};
// False when /proc/meminfo cannot be read.
bool ReadMemory(MemoryReadings& memory);
// MemTotal and MemAvailable of a meminfo text, in bytes; false when either is missing.
bool ParseMeminfo(const std::string& text, std::uint64_t& total, std::uint64_t& available);

// Drive kinds of the report.
inline constexpr std::uint32_t kDriveFixed = 2;
inline constexpr std::uint32_t kDriveOptical = 3;
inline constexpr std::uint32_t kDriveRemovable = 5;
inline constexpr std::uint32_t kDriveNetwork = 6;
inline constexpr std::uint32_t kDriveRamDisk = 7;

struct MountEntry {
    std::string source;
    std::string mountPoint;
    std::string fileSystem;
};
// The lines of a mounts table, octal escapes (\040) undone.
std::vector<MountEntry> ParseMounts(const std::string& text);

struct DriveReading {
    char letter = 0; // 'C' upwards
    std::string mountPoint;
    std::uint32_t kind = 0;
    bool sized = false; // total and free were read
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::string device;     // vendor and model of the storage device
    std::string fileSystem; // the file-system type
};
// The root as C:, then block-device, optical, network and tmpfs mounts in
// mount order, one letter each up to Z:; pseudo file systems are skipped.
std::vector<DriveReading> ReadDrives();

} // namespace platform::os
