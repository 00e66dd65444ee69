/*
 * Checks the readings of the kernel, memory, drives, processors and clocks in two ways. The parser
 * tests feed fixed text in the form Linux uses, so their results do not depend on the machine. The
 * other tests read the live system and compare it with statvfs, sysconf or a steady clock, or just
 * with bounds and with related readings. Free space and clock speed change between two readings,
 * so those checks leave a margin.
 */
#include "platform/os/system_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/statvfs.h>
#include <unistd.h>

namespace os = platform::os;

namespace {

// Parts that are missing or do not start with a digit count as 0, and a fourth part is ignored. A
// number too large for 32 bits stays at the maximum, and the parts after it are still read:
// 99999999999.2.3 gives 0xFFFFFFFF, 2, 3.
TEST(SystemInfoParseTest, KernelRelease) {
    struct Case {
        const char* release;
        std::uint32_t major, minor, build;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"6.18.44-fc-v1782", 6, 18, 44},
        {"5.15", 5, 15, 0},
        {"4", 4, 0, 0},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"99999999999.2.3", 0xFFFFFFFFu, 2, 3},
        {"3.10.0.1127", 3, 10, 0},
    };
    for (const Case& c : cases) {
        os::KernelVersion v;
        os::ParseKernelRelease(c.release, v);
        // The text is kept whole even when no number could be read from it.
        EXPECT_EQ(v.release, c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
}

// Either kind of quote is stripped and \" inside the value becomes a plain quote. NAME must not be
// taken for PRETTY_NAME, and a value whose closing quote is missing ends with its line.
TEST(SystemInfoParseTest, OsReleasePrettyName) {
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single Quoted'\n", "Single Quoted"},
        {"PRETTY_NAME=\"Has \\\"quotes\\\" inside\"\n", "Has \"quotes\" inside"},
        {"PRETTY_NAME=Unquoted\n", "Unquoted"},
        {"NAME=Only\n", ""},
        {"PRETTY_NAME=\"Unterminated\n", "Unterminated"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::ParseOsReleasePrettyName(c.text), c.name);
}

TEST(SystemInfoParseTest, Meminfo) {
    std::uint64_t total = 0, available = 0;
    EXPECT_TRUE(os::ParseMeminfo("MemTotal:       24682128 kB\nMemFree: 1 kB\nMemAvailable:   23312056 kB\n", total,
                                 available));
    // The kernel's kB is 1024 bytes, and the parser returns bytes.
    EXPECT_EQ(total, 24682128ull * 1024);
    EXPECT_EQ(available, 23312056ull * 1024);
    // Both lines are needed; a total without the available amount is a failure.
    EXPECT_FALSE(os::ParseMeminfo("MemTotal: 5 kB\n", total, available));
}

// The mount table writes a space as \040, octal for 32, since spaces separate its fields. The line
// "broken" has too few fields and is skipped, so three lines give two mounts.
TEST(SystemInfoParseTest, MountsUndoEscapes) {
    const auto mounts = os::ParseMounts("/dev/sdb1 /media/my\\040disk vfat rw 0 0\nbroken\n"
                                        "server:/x /mnt/share nfs4 rw 0 0\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].source, "/dev/sdb1");
    EXPECT_EQ(mounts[0].mountPoint, "/media/my disk");
    EXPECT_EQ(mounts[0].fileSystem, "vfat");
    EXPECT_EQ(mounts[1].fileSystem, "nfs4");
}

TEST(SystemInfoTest, DrivesAgreeWithStatvfsOfATempFolder) {
    const std::vector<os::DriveReading> drives = os::ReadDrives();
    ASSERT_FALSE(drives.empty());
    // The root comes first as C, and the letters after it follow without a gap.
    EXPECT_EQ(drives[0].letter, 'C');
    EXPECT_EQ(drives[0].mountPoint, "/");
    for (std::size_t i = 1; i < drives.size(); ++i)
        EXPECT_EQ(drives[i].letter, drives[i - 1].letter + 1);

    // The process id keeps test runs that share a temp folder apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sysinfo_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Mount points are real paths, so symbolic links in the temp path have to be resolved before
    // prefixes are compared.
    const std::string path = std::filesystem::canonical(folder).string();
    // The drive holding the folder: the longest mount point that contains it.
    const os::DriveReading* holder = nullptr;
    for (const os::DriveReading& d : drives) {
        // The added slash stops /mnt/a from claiming /mnt/ab. The root is tested by itself,
        // because "/" with another slash would match no path.
        const bool contains = d.mountPoint == "/" || path == d.mountPoint || path.rfind(d.mountPoint + "/", 0) == 0;
        if (contains && (holder == nullptr || d.mountPoint.size() > holder->mountPoint.size()))
            holder = &d;
    }
    ASSERT_NE(holder, nullptr);
    struct statvfs v {};
    ASSERT_EQ(statvfs(path.c_str(), &v), 0);
    std::filesystem::remove(folder);
    // A RAM disk is listed without sizes, so there is nothing to compare.
    if (holder->kind == os::kDriveRamDisk) {
        EXPECT_FALSE(holder->sized);
        return;
    }
    ASSERT_TRUE(holder->sized);
    // f_blocks counts units of f_frsize; f_bsize stands in where that is 0.
    const std::uint64_t unit = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
    EXPECT_EQ(holder->totalBytes, static_cast<std::uint64_t>(v.f_blocks) * unit);
    // f_bfree includes the blocks reserved for root, which f_bavail would leave out. Doubles let
    // the difference go below zero without wrapping.
    const double freeNow = static_cast<double>(v.f_bfree) * static_cast<double>(unit);
    EXPECT_NEAR(static_cast<double>(holder->freeBytes), freeNow, 1024.0 * 1024 * 1024) << "within 1 GiB of churn";
}

TEST(SystemInfoTest, TopologyAndClock) {
    const os::CpuTopology t = os::ReadCpuTopology();
    EXPECT_EQ(t.processors, static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    if (t.known) {
        EXPECT_GE(t.packages, 1u);
        // A package has at least one core and a core at least one processor, which fixes the order
        // of the three counts.
        EXPECT_GE(t.cores, t.packages);
        EXPECT_LE(t.cores, t.processors);
        EXPECT_GE(t.threadsPerCore, 1u);
    }
    const auto start = std::chrono::steady_clock::now();
    const double mhz = os::MeasureTimeStampClock();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // The bounds are wide enough for real processors but catch a wrong unit: 3 GHz must read 3000,
    // not 3 or 3000000000.
    EXPECT_GT(mhz, 100.0);
    EXPECT_LT(mhz, 20000.0);
    // Nanoseconds over a sleep of at least 50 ms, per microsecond; a loaded
    // machine may oversleep.
    const double monotonic = os::MeasureMonotonicClock();
    // A sleep of exactly 50 ms gives 50 000 000 ns over 50 000 µs, which is 1000. The upper bound
    // lets it stretch to one second.
    EXPECT_GE(monotonic, 1000.0);
    EXPECT_LT(monotonic, 20000.0);
}

TEST(SystemInfoTest, MemoryAndKernel) {
    os::MemoryReadings m;
    ASSERT_TRUE(os::ReadMemory(m));
    EXPECT_GT(m.physicalTotal, 0u);
    EXPECT_LE(m.physicalAvailable, m.physicalTotal);
    // Strictly less, since the running process already takes up some of its address space.
    EXPECT_LT(m.virtualAvailable, m.virtualTotal);
    os::KernelVersion k;
    ASSERT_TRUE(os::ReadKernelVersion(k));
    EXPECT_FALSE(k.release.empty());
    EXPECT_GE(k.major, 2u);
}

} // namespace
