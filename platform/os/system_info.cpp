/*
 * Gathers the kernel release, distribution name, processor layout, clock rate, memory and drives
 * from /proc, /sys, os-release and a few system calls. The readers fetch a text through ReadText
 * and pass it to parsers, which look at nothing but the string they are given. A failure shows as
 * false, an empty text or a reading left at its defaults. Drives take the longest path: ReadDrives
 * goes through the parsed mounts table, Classify decides what each mount is, and the sysfs helpers
 * supply the removable flag and the device text.
 */
#include "platform/os/system_info.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <x86intrin.h>

namespace platform::os {

namespace {

// Copies the stream to its end instead of asking for a size first, since files under /proc and
// /sys do not report their real length. An empty file gives true and an empty text; out is
// untouched when the file cannot be opened.
bool ReadText(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    // Text of blanks alone has to leave here, because substr throws when its start is npos.
    if (b == std::string::npos)
        return {};
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// An unreadable file and a blank one both give an empty text, so callers have a single case to
// test.
std::string ReadLine(const std::string& path) {
    std::string text;
    if (!ReadText(path, text))
        return {};
    return Trim(text);
}

// "0-3,8,10-11" as a set of numbers.
std::set<std::uint32_t> ParseCpuList(const std::string& text) {
    std::set<std::uint32_t> out;
    std::stringstream s(Trim(text));
    std::string part;
    while (std::getline(s, part, ',')) {
        if (part.empty())
            continue;
        // For 0-3, strtoul stops at the dash with first = 0, and last is read after it as 3. A
        // lone 8 has no dash, so last stays 8 and one number is inserted.
        char* end = nullptr;
        const unsigned long first = std::strtoul(part.c_str(), &end, 10);
        unsigned long last = first;
        if (end != nullptr && *end == '-')
            last = std::strtoul(end + 1, nullptr, 10);
        // A corrupt range must not make the loop run for ever.
        if (last < first || last - first > 65536)
            continue;
        for (unsigned long i = first; i <= last; ++i)
            out.insert(static_cast<std::uint32_t>(i));
    }
    return out;
}

// The seconds are widened to 64 bits before the multiplication; 3 s and 5 ns give 3000000005.
std::int64_t MonotonicNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// When a signal interrupts the sleep, the time still left is written back to wait, so the loop
// finishes the 50 ms instead of starting again. clock_nanosleep returns the error number itself
// and does not set errno.
void SleepFiftyMilliseconds() {
    timespec wait{0, 50 * 1000 * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

// Types that make no drive even when their source is under /dev/, such as a squashfs image on a
// loop device. Mounted as the root they still become one, through the last case of Classify.
const std::set<std::string>& PseudoFileSystems() {
    static const std::set<std::string> names = {
        "proc",   "sysfs",   "devtmpfs",    "devpts",          "cgroup",     "cgroup2",    "securityfs",
        "pstore", "debugfs", "tracefs",     "configfs",        "fusectl",    "mqueue",     "hugetlbfs",
        "bpf",    "autofs",  "binfmt_misc", "efivarfs",        "selinuxfs",  "rpc_pipefs", "nsfs",
        "ramfs",  "overlay", "squashfs",    "fuse.gvfsd-fuse", "fuse.portal"};
    return names;
}

// Compared with the exact type text of the mounts table, so FUSE types need their prefix here.
const std::set<std::string>& NetworkFileSystems() {
    static const std::set<std::string> names = {"nfs", "nfs4", "cifs",      "smb3",       "smbfs", "ncpfs",
                                                "afs", "ceph", "glusterfs", "fuse.sshfs", "9p",    "fuse.rclone"};
    return names;
}

// The sysfs folder of a block device path such as /dev/sda1, or empty.
std::string BlockDeviceFolder(const std::string& source) {
    char resolved[PATH_MAX];
    // Follows links such as those in /dev/disk to the device node, whose last component is the
    // name sysfs uses: /dev/sda1 leads to /sys/class/block/sda1.
    if (realpath(source.c_str(), resolved) == nullptr)
        return {};
    std::string path = resolved;
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return {};
    const std::string folder = "/sys/class/block/" + name;
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return {};
    return folder;
}

// A partition's own folder has no removable flag or device text: its disk has.
std::string DiskFolder(const std::string& blockFolder) {
    struct stat st {};
    if (stat((blockFolder + "/partition").c_str(), &st) != 0)
        return blockFolder;
    char resolved[PATH_MAX];
    // The class entry of sda1 is a link into the folder of its disk. realpath follows that link
    // before it applies the two dots, so the result is the folder of sda and not /sys/class/block.
    if (realpath((blockFolder + "/..").c_str(), resolved) == nullptr)
        return blockFolder;
    return resolved;
}

// Joins the two texts with a space only when both are there, so a device without a vendor does not
// start with a blank.
std::string DeviceText(const std::string& diskFolder) {
    const std::string vendor = ReadLine(diskFolder + "/device/vendor");
    const std::string model = ReadLine(diskFolder + "/device/model");
    if (vendor.empty())
        return model;
    if (model.empty())
        return vendor;
    return vendor + " " + model;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FillSizes(DriveReading& drive) {
    struct statvfs v {};
    if (statvfs(drive.mountPoint.c_str(), &v) != 0)
        return false;
    // f_blocks and f_bfree count units of f_frsize; f_bsize stands in when that is 0. With 1000000
    // blocks of 4096 bytes the total is 4096000000. The free count includes blocks reserved for
    // privileged users.
    const std::uint64_t unit = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
    drive.totalBytes = static_cast<std::uint64_t>(v.f_blocks) * unit;
    drive.freeBytes = static_cast<std::uint64_t>(v.f_bfree) * unit;
    drive.sized = true;
    return true;
}

// The drive a mount makes, or false when it makes none.
bool Classify(const MountEntry& m, bool root, DriveReading& drive) {
    // These two are filled even when the answer turns out to be false, so the caller has to drop
    // the drive then.
    drive.mountPoint = m.mountPoint;
    drive.fileSystem = m.fileSystem;
    const bool blockDevice = m.source.rfind("/dev/", 0) == 0;
    const std::string folder = blockDevice ? BlockDeviceFolder(m.source) : std::string();
    const std::string diskName = folder.empty() ? std::string() : folder.substr(folder.rfind('/') + 1);
    // Has to come before the block-device case, which would otherwise report a disc in /dev/sr0 as
    // removable or fixed. The sr test also catches discs with other file systems. No sizes are
    // read for optical drives.
    if (m.fileSystem == "iso9660" || m.fileSystem == "udf" || diskName.rfind("sr", 0) == 0) {
        drive.kind = kDriveOptical;
        if (!folder.empty())
            drive.device = DeviceText(DiskFolder(folder));
        return true;
    }
    // The result of FillSizes is ignored: a share whose sizes cannot be read is still listed, with
    // sized left false.
    if (NetworkFileSystems().count(m.fileSystem) != 0) {
        drive.kind = kDriveNetwork;
        FillSizes(drive);
        return true;
    }
    if (m.fileSystem == "tmpfs" && !root) {
        drive.kind = kDriveRamDisk;
        return true;
    }
    if (blockDevice && PseudoFileSystems().count(m.fileSystem) == 0) {
        const std::string disk = folder.empty() ? std::string() : DiskFolder(folder);
        // The flag is read from the whole disk, not the partition. A device with no sysfs folder
        // or no readable flag counts as fixed. Removable drives get neither sizes nor device text.
        drive.kind = !disk.empty() && ReadLine(disk + "/removable") == "1" ? kDriveRemovable : kDriveFixed;
        if (drive.kind == kDriveFixed) {
            FillSizes(drive);
            if (!disk.empty())
                drive.device = DeviceText(disk);
        }
        return true;
    }
    if (root) {
        // A root without a block device of its own (an overlay in a
        // container) still is the system's fixed disk.
        drive.kind = kDriveFixed;
        FillSizes(drive);
        return true;
    }
    return false;
}

} // namespace

// Takes up to three numbers separated by dots and stops at the first other character:
// 6.1.0-18-amd64 gives 6, 1 and 0, and 5.15-rc2 gives 5, 15 and 0.
void ParseKernelRelease(const std::string& release, KernelVersion& version) {
    version.release = release;
    std::uint32_t parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3 && at < release.size(); ++i) {
        if (release[at] < '0' || release[at] > '9')
            break;
        std::uint64_t n = 0;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            n = n * 10 + static_cast<std::uint64_t>(release[at] - '0');
            // Holding n at the 32-bit maximum on each turn keeps the next n * 10 plus digit well
            // inside 64 bits, so a very long run of digits ends as 4294967295 instead of wrapping.
            if (n > 0xFFFFFFFFu)
                n = 0xFFFFFFFFu;
            ++at;
        }
        parts[i] = static_cast<std::uint32_t>(n);
        if (at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
}

bool ReadKernelVersion(KernelVersion& version) {
    utsname u{};
    if (uname(&u) != 0)
        return false;
    ParseKernelRelease(u.release, version);
    return true;
}

// The first line that begins with the key decides, even if its value is empty. The key must stand
// in the first column, so a line commented out with # does not match.
std::string ParseOsReleasePrettyName(const std::string& text) {
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        const std::string key = "PRETTY_NAME=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = Trim(line.substr(key.size()));
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            const char quote = value.front();
            std::string out;
            // Ends at the quote that opened the value. A backslash is dropped and the character
            // after it kept, so an escaped quote does not end the text.
            for (std::size_t i = 1; i < value.size() && value[i] != quote; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                out.push_back(value[i]);
            }
            return out;
        }
        return value;
    }
    return {};
}

// The second path is tried when the first file cannot be opened, and also when it opens but yields
// no name.
std::string ReadOsPrettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::string text;
        if (ReadText(path, text)) {
            const std::string name = ParseOsReleasePrettyName(text);
            if (!name.empty())
                return name;
        }
    }
    return {};
}

CpuTopology ReadCpuTopology() {
    CpuTopology t;
    std::string online;
    std::set<std::uint32_t> cpus;
    if (ReadText("/sys/devices/system/cpu/online", online))
        cpus = ParseCpuList(online);
    // Without a usable list the count comes from sysconf, with 1 as the floor; known stays false
    // and packages and cores stay 0.
    if (cpus.empty()) {
        const long n = sysconf(_SC_NPROCESSORS_ONLN);
        t.processors = n > 0 ? static_cast<std::uint32_t>(n) : 1;
        return t;
    }
    t.processors = static_cast<std::uint32_t>(cpus.size());
    std::set<std::string> packages;
    // Core ids may repeat from one package to the next, so the key is the pair. Two packages with
    // cores 0 to 3 and two threads on each core give 16 processors, 8 entries here and a count of
    // 2 in each.
    std::map<std::pair<std::string, std::string>, std::uint32_t> cores;
    for (std::uint32_t cpu : cpus) {
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        std::string package;
        std::string core;
        // One unreadable CPU gives up the whole topology: the caller gets the processor count with
        // known false, not partial package or core counts.
        if (!ReadText(base + "physical_package_id", package) || !ReadText(base + "core_id", core))
            return t;
        package = Trim(package);
        packages.insert(package);
        ++cores[{package, Trim(core)}];
    }
    t.known = true;
    t.packages = static_cast<std::uint32_t>(packages.size());
    t.cores = static_cast<std::uint32_t>(cores.size());
    for (const auto& [key, threads] : cores)
        t.threadsPerCore = std::max(t.threadsPerCore, threads);
    return t;
}

// The clock is read outside the two counter reads, so its interval encloses theirs. Dividing by
// the time that really passed makes oversleeping harmless to the rate: 150000000 counts in 50000
// microseconds give 3000.
double MeasureTimeStampClock() {
    const std::int64_t t0 = MonotonicNanoseconds();
    const unsigned long long c0 = __rdtsc();
    SleepFiftyMilliseconds();
    const unsigned long long c1 = __rdtsc();
    const std::int64_t t1 = MonotonicNanoseconds();
    const double microseconds = static_cast<double>(t1 - t0) / 1000.0;
    if (microseconds <= 0)
        return 0;
    return static_cast<double>(c1 - c0) / microseconds;
}

// Divides by the nominal 50 ms, as there is no second clock to compare with. An exact sleep gives
// 1000 and a longer one gives more: 50.1 ms gives 1002.
double MeasureMonotonicClock() {
    const std::int64_t t0 = MonotonicNanoseconds();
    SleepFiftyMilliseconds();
    const std::int64_t t1 = MonotonicNanoseconds();
    return static_cast<double>(t1 - t0) / 50.0 / 1000.0;
}

// The outputs are written as their lines are met, so a false return may still have changed one of
// them.
bool ParseMeminfo(const std::string& text, std::uint64_t& total, std::uint64_t& available) {
    bool haveTotal = false;
    bool haveAvailable = false;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        // strtoull skips the blanks after the colon and stops before the unit. 16384000 kB becomes
        // 16777216000 bytes.
        const std::uint64_t kb = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        if (key == "MemTotal") {
            total = kb * 1024;
            haveTotal = true;
        } else if (key == "MemAvailable") {
            available = kb * 1024;
            haveAvailable = true;
        }
    }
    return haveTotal && haveAvailable;
}

bool ReadMemory(MemoryReadings& memory) {
    // Cleared first, so that a failed call leaves nothing from an earlier one.
    memory = MemoryReadings{};
    std::string text;
    if (!ReadText("/proc/meminfo", text))
        return false;
    if (!ParseMeminfo(text, memory.physicalTotal, memory.physicalAvailable))
        return false;
    // A limit on the process's address space replaces the full range as the virtual total.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory.virtualTotal = static_cast<std::uint64_t>(limit.rlim_cur);
    else
        memory.virtualTotal = std::uint64_t{1} << 47; // the x86-64 user address space
    std::uint64_t used = 0;
    std::string status;
    if (ReadText("/proc/self/status", status)) {
        // The offset 7 is the length of the label with its colon. If the line is not found, used
        // stays 0 and the whole range counts as available.
        const std::size_t at = status.find("VmSize:");
        if (at != std::string::npos)
            used = std::strtoull(status.c_str() + at + 7, nullptr, 10) * 1024;
    }
    // The comparison keeps the unsigned subtraction from wrapping when the size in use exceeds the
    // limit.
    memory.virtualAvailable = used < memory.virtualTotal ? memory.virtualTotal - used : 0;
    return true;
}

std::vector<MountEntry> ParseMounts(const std::string& text) {
    const auto unescape = [](const std::string& field) {
        std::string out;
        for (std::size_t i = 0; i < field.size(); ++i) {
            // The first digit ends at 3 because octal 377 is 255, the largest byte. \040 gives 0 *
            // 64 + 4 * 8 + 0 = 32, a space. A backslash without three such digits after it is
            // copied as it is.
            if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
                field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
                out.push_back(
                    static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(field[i]);
            }
        }
        return out;
    };
    std::vector<MountEntry> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        std::stringstream fields(line);
        MountEntry m;
        // Split on blanks before the escapes are undone; the other order would cut a mount point
        // containing a space in two. Fields after the third are ignored.
        if (!(fields >> m.source >> m.mountPoint >> m.fileSystem))
            continue;
        m.source = unescape(m.source);
        m.mountPoint = unescape(m.mountPoint);
        m.fileSystem = unescape(m.fileSystem);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<DriveReading> ReadDrives() {
    std::vector<DriveReading> out;
    std::string text;
    if (!ReadText("/proc/self/mounts", text))
        return out;
    const std::vector<MountEntry> mounts = ParseMounts(text);
    std::set<std::string> seen;
    char letter = 'C';
    // The root first, whatever its place in the table.
    for (const MountEntry& m : mounts) {
        if (m.mountPoint != "/")
            continue;
        DriveReading d;
        // The result needs no test: with root set, each path through Classify returns true.
        Classify(m, true, d);
        d.letter = letter++;
        out.push_back(std::move(d));
        seen.insert("/");
        break;
    }
    for (const MountEntry& m : mounts) {
        // C to Z leaves room for 24 drives, the root included.
        if (letter > 'Z')
            break;
        // A mount point taken already, or a file bound over a file.
        if (seen.count(m.mountPoint) != 0 || !IsDirectory(m.mountPoint))
            continue;
        DriveReading d;
        if (!Classify(m, false, d))
            continue;
        // Recorded only once a drive was made, so a skipped mount such as autofs does not hide a
        // real file system listed later for the same folder.
        seen.insert(m.mountPoint);
        d.letter = letter++;
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace platform::os
