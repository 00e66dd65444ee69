/*
 * Checks the collectors of processor, memory, system and drive facts in two ways. One test feeds
 * hand-made CPUID register values to FillProcessorIdentity, so its results do not depend on the
 * machine. The others run the real collectors and compare them with what /proc, /etc/os-release or
 * the cpuid instruction says on the same host. The helpers read those sources on their own,
 * without going through the collectors, so that both sides of a comparison are obtained
 * separately.
 */
#include "app/report/system_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/text/utf8.h"

#include <cpuid.h>

namespace {

std::string Utf8(const char16_t* s) {
    return platform::text::Utf16ToUtf8(s);
}

// Reads to the end of the stream instead of asking for a size, because files under /proc commonly
// report a size of zero. A file that cannot be opened gives an empty string, which callers treat
// as missing data.
std::string ReadInfoFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns each run of spaces and tabs into one space and drops those at both ends: "  a \t b "
// becomes "a b".
std::string Collapse(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            // An empty result means the blank is a leading one, and a trailing space means the run
            // has already been recorded.
            if (!out.empty() && out.back() != ' ')
                out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Builds the register set of an imagined processor. In both the basic and the extended group the
// edx argument comes before ecx. Vendor and brand are cut to 12 and 48 bytes, and shorter texts
// end in the zeros left by id{}.
CpuIdentity Identity(const char* vendor, std::uint32_t basicMax, std::uint32_t eax, std::uint32_t edx,
                     std::uint32_t ecx, std::uint32_t extMax, std::uint32_t extEdx, std::uint32_t extEcx,
                     const char* brand) {
    CpuIdentity id{};
    std::memcpy(id.vendor, vendor, std::min<std::size_t>(std::strlen(vendor), 12));
    id.basicMaximum = basicMax;
    id.function1Eax = eax;
    id.function1Edx = edx;
    id.function1Ecx = ecx;
    id.extendedMaximum = extMax;
    id.extendedEdx = extEdx;
    id.extendedEcx = extEcx;
    std::memcpy(id.brand, brand, std::min<std::size_t>(std::strlen(brand), 48));
    return id;
}

// Makes a register value from bit numbers 0 to 31; Bits({0, 5}) is 0x21. The bits are combined
// with OR, so their order in the list does not matter. The unsigned 1 keeps a shift by 31 well
// defined.
constexpr std::uint32_t Bits(std::initializer_list<int> bits) {
    std::uint32_t v = 0;
    for (int b : bits)
        v |= 1u << b;
    return v;
}

TEST(ProcessorIdentityTest, FieldsFeaturesAndName) {
    const std::uint32_t edx = Bits({0, 1, 4, 15, 23, 25, 26, 28}); // bit 1 has no name
    // Bit 30 adds nothing to the expected text; the other nine give the names from SSE3 to AVX, in
    // bit order.
    const std::uint32_t ecx = Bits({0, 5, 7, 9, 12, 19, 20, 25, 28, 30});
    // Signature 0x000906EA splits into stepping 10, model 14, family 6, type 0 and extended model
    // 9, which gives model 9 * 16 + 14 = 158. In the case without brand leaves the same signature
    // stays at model 14. For 0x00100F41 with 0x2000 added, the type is 2 and the family 15 + 1 =
    // 16.
    struct Case {
        const char* what;
        CpuIdentity id;
        const char* name;
        const char* features;
        std::int32_t type, family, model, stepping;
    };
    // The vendor decides how the same bits are read. Extended edx bit 29 is Intel64 for Intel,
    // AMD64 for AMD, and gives no name for the third vendor. That vendor also keeps family 15
    // although its signature has an extended family of 1, while the AMD signature 0x00B00F21 gives
    // 15 + 11 = 26. With a basic maximum of 0 the numbers stay zero, the features stay empty and
    // the name falls back to the vendor.
    const Case cases[] = {
        {"Intel with brand leaves",
         Identity("GenuineIntel", 0x16, 0x000906EA, edx, ecx, 0x80000008, Bits({11, 20, 29}), 0,
                  "   Intel(R) Core(TM)  i7-7700 CPU  @ 3.60GHz "),
         "Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz",
         "FPU CMOV MMX SSE SSE2 SMT SSE3 VMX EST SSSE3 FMA SSE4.1 SSE4.2 AESNI AVX SYSCALL NX Intel64 ", 0, 6, 158, 10},
        {"Intel family 15 adds the extended family",
         Identity("GenuineIntel", 5, 0x00100F41 | 0x2000, 0, 0, 0x80000004, 0, 0, "P4"), "P4", "", 2, 16, 4, 1},
        {"Intel without brand leaves",
         Identity("GenuineIntel", 5, 0x000906EA, Bits({0}), 0, 0x80000001, Bits({29}), 0, ""), "GenuineIntel", "FPU ",
         0, 6, 14, 10},
        {"AMD family 26",
         Identity("AuthenticAMD", 0x10, 0x00B00F21, Bits({0, 25}), Bits({0}), 0x80000021, Bits({11, 20, 29, 30, 31}),
                  Bits({2, 6, 8, 11, 16, 3}), "AMD EPYC"),
         "AMD EPYC", "FPU SSE SSE3 SYSCALL NX AMD64 3DNOW E3DNOW SVM SSE4A 3DNowPre XOP FMA4 ", 0, 26, 2, 1},
        {"AMD below family 15 keeps its model",
         Identity("AuthenticAMD", 1, 0x00010662, 0, 0, 0x80000008, 0, 0, "Athlon"), "Athlon", "", 0, 6, 6, 2},
        {"another vendor reads only the basic table",
         Identity("CentaurHauls", 1, 0x00100F12, Bits({0, 26}), Bits({0}), 0x80000004, Bits({29}), 0, "VIA Nano"),
         "VIA Nano", "FPU SSE2 ", 0, 15, 1, 2},
        {"no basic leaves", Identity("GenuineIntel", 0, 0x000906EA, edx, ecx, 0x80000008, 0, 0, "x"), "GenuineIntel",
         "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessorInfo info{};
        FillProcessorIdentity(&info, c.id);
        EXPECT_EQ(Utf8(info.m_vendor), std::string(c.id.vendor));
        EXPECT_EQ(Utf8(info.m_name), c.name);
        EXPECT_EQ(Utf8(info.m_features), c.features);
        EXPECT_EQ(info.m_type, c.type);
        EXPECT_EQ(info.m_family, c.family);
        EXPECT_EQ(info.m_model, c.model);
        EXPECT_EQ(info.m_stepping, c.stepping);
    }
    // Row 1 belongs to bit 1, which is set in the edx value above and must not show up in the
    // feature text.
    EXPECT_EQ(CpuBasicFeatureNames.m_rows[1].m_enabled, 0u);
    // Each name brings its own trailing space, which is why the expected feature lists end in one.
    EXPECT_EQ(std::u16string(CpuAmdExtendedEcxFeatureNames.m_rows[8].m_name), u"3DNowPre ");
}

// Asks the processor for its brand text without using the collector. The result is empty when the
// brand leaves are not available.
std::string BrandFromProcessor() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf in eax; the brand occupies 0x80000002 to
    // 0x80000004, so a lower maximum means there is none.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u)
        return {};
    // Three leaves of 16 bytes fill 48; the 49th byte stays zero and ends the string.
    char text[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        const unsigned words[4] = {a, b, c, d};
        std::memcpy(text + 16 * leaf, words, 16);
    }
    return text;
}

// "key : value" pairs of the first processor of /proc/cpuinfo, and every
// processor's physical id.
struct CpuInfoText {
    std::map<std::string, std::string> first;
    int processors = 0;
    std::set<std::string> packages;
};

// Trims the tabs that pad the keys and removes one space in front of the value. Package ids are
// gathered from each processor into a set, so eight processors sharing id 0 count as one package.
// Without the file the processor count stays 0, and the test skips itself.
CpuInfoText ReadCpuInfo() {
    CpuInfoText out;
    std::stringstream s(ReadInfoFile("/proc/cpuinfo"));
    std::string line;
    while (std::getline(s, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        // Counting comes before the check below, so the first "processor" line is stored with its
        // own block, and the second one raises the count to 2 and closes that block.
        if (key == "processor")
            ++out.processors;
        if (key == "physical id")
            out.packages.insert(value);
        if (out.processors == 1 && out.first.count(key) == 0)
            out.first[key] = value;
    }
    return out;
}

TEST(SystemCollectorsTest, ProcessorAgreesWithCpuInfo) {
    const CpuInfoText cpu = ReadCpuInfo();
    if (cpu.processors == 0)
        GTEST_SKIP() << "no /proc/cpuinfo";
    ProcessorInfo info{};
    ASSERT_TRUE(GetProcessorInfo(&info));
    EXPECT_EQ(Utf8(info.m_vendor), cpu.first.at("vendor_id"));
    EXPECT_EQ(info.m_family, std::stoi(cpu.first.at("cpu family")));
    EXPECT_EQ(info.m_model, std::stoi(cpu.first.at("model")));
    EXPECT_EQ(info.m_stepping, std::stoi(cpu.first.at("stepping")));
    // Sandboxes may give /proc/cpuinfo a name of their own: the brand is read
    // here straight from the processor.
    EXPECT_EQ(Utf8(info.m_name), Collapse(BrandFromProcessor()));
    const std::string features = Utf8(info.m_features);
    // The added spaces let a flag be searched as a whole word, also at either end of the list.
    const std::string flags = " " + cpu.first.at("flags") + " ";
    // The kernel lists SSE3 under the name pni.
    for (auto [flag, name] : std::map<std::string, std::string>{
             {"fpu", "FPU "}, {"sse2", "SSE2 "}, {"pni", "SSE3 "}, {"ssse3", "SSSE3 "}, {"sse4_2", "SSE4.2 "}}) {
        EXPECT_EQ(flags.find(" " + flag + " ") != std::string::npos, features.find(name) != std::string::npos) << flag;
    }

    if (cpu.processors >= 2) {
        if (!cpu.packages.empty()) {
            EXPECT_EQ(info.m_packages, static_cast<std::int32_t>(cpu.packages.size()));
        }
        // These keys may be absent, and at() would throw for a missing one.
        if (cpu.first.count("cpu cores") != 0 && cpu.first.count("siblings") != 0) {
            const int cores = std::stoi(cpu.first.at("cpu cores"));
            const int siblings = std::stoi(cpu.first.at("siblings"));
            EXPECT_EQ(info.m_cores, cores);
            // Siblings are the logical processors of one package: 8 siblings on 4 cores make 2
            // threads per core.
            EXPECT_EQ(info.m_threadsPerCore, std::max(1, siblings / cores));
        }
    } else {
        // With a single processor the collector is expected to report 0 threads per core, not 1.
        EXPECT_EQ(info.m_cores, 1);
        EXPECT_EQ(info.m_threadsPerCore, 0);
    }

    // The time-stamp counter's rate; the kernel's figure is nominal, so only
    // the order of magnitude has to agree.
    EXPECT_GT(info.m_clock, 100.0);
    // A kernel figure of 3000 MHz accepts rates between 1500 and 6000.
    if (cpu.first.count("cpu MHz") != 0) {
        const double kernel = std::stod(cpu.first.at("cpu MHz"));
        EXPECT_GT(info.m_clock, kernel / 2);
        EXPECT_LT(info.m_clock, kernel * 2);
    }
}

TEST(SystemCollectorsTest, MemoryAgreesWithMeminfo) {
    const std::string meminfo = ReadInfoFile("/proc/meminfo");
    const std::size_t at = meminfo.find("MemTotal:");
    ASSERT_NE(at, std::string::npos);
    // The label is 9 characters long; stod skips the blanks after it and stops at the unit.
    // 16777216 kB would be expected as 16384 MB.
    const double totalKb = std::stod(meminfo.substr(at + 9));
    MemoryInfo info{};
    ASSERT_TRUE(GetMemoryInfo(&info));
    EXPECT_DOUBLE_EQ(info.m_totalPhysical, totalKb / 1024.0);
    EXPECT_GT(info.m_availablePhysical, 0.0);
    EXPECT_LE(info.m_availablePhysical, info.m_totalPhysical);
    EXPECT_GT(info.m_availableVirtual, 0.0);
    // Strictly less, because the running test already occupies part of its address space.
    EXPECT_LT(info.m_availableVirtual, info.m_totalVirtual);
    EXPECT_LE(info.m_totalVirtual, 134217728.0) << "at most the 2^47-byte user space";
}

TEST(SystemCollectorsTest, SystemAgreesWithOsRelease) {
    std::string release = ReadInfoFile("/proc/sys/kernel/osrelease");
    while (!release.empty() && (release.back() == '\n' || release.back() == ' '))
        release.pop_back();
    // Expected name when os-release is missing or has no PRETTY_NAME line.
    std::string pretty = "Linux";
    std::stringstream s(ReadInfoFile("/etc/os-release"));
    for (std::string line; std::getline(s, line);) {
        // rfind with position 0 matches at the start of the line only; the prefix is 12 characters
        // long, and surrounding quotes are removed afterwards.
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"')
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    WindowsInfo info{};
    ASSERT_TRUE(GetWindowsInfo(&info));
    EXPECT_EQ(info.m_kind, kWindowsKindLater);
    EXPECT_EQ(info.m_architecture, 3);
    EXPECT_EQ(Utf8(info.m_name), pretty + " x64");
    EXPECT_EQ(Utf8(info.m_servicePack), release);
    // stoul stops at the first character that is not a digit: "6.1.12-amd64" gives 6, and the part
    // after the first dot gives 1, so the version is 6 << 16 | 1.
    const unsigned major = static_cast<unsigned>(std::stoul(release));
    const unsigned minor = static_cast<unsigned>(std::stoul(release.substr(release.find('.') + 1)));
    EXPECT_EQ(info.m_version, major << 16 | minor);
}

TEST(SystemCollectorsTest, RootIsDriveC) {
    std::string rootType;
    std::stringstream s(ReadInfoFile("/proc/self/mounts"));
    for (std::string line; std::getline(s, line);) {
        std::stringstream f(line);
        std::string source, point, type;
        f >> source >> point >> type;
        // If several mounts have "/" as their mount point, the first one listed supplies the
        // expected type.
        if (point == "/" && rootType.empty())
            rootType = type;
    }
    DriveInfo drives[kDriveLetters];
    // Filled with ones so that the collector has to write the empty entries itself; zeroed memory
    // could hide an entry it never touched.
    std::memset(static_cast<void*>(drives), 0xFF, sizeof drives);
    ASSERT_TRUE(GetDriveInfo(drives));
    EXPECT_EQ(drives[0].m_kind, kDriveNone);
    EXPECT_EQ(drives[1].m_kind, kDriveNone);
    ASSERT_NE(drives[2].m_kind, kDriveNone);
    EXPECT_EQ(Utf8(drives[2].m_fileSystem), rootType);
    // The root may be reported as another kind of drive, and then its sizes are not checked.
    if (drives[2].m_kind == kDriveFixedDisk) {
        EXPECT_GT(drives[2].m_total, 0.0);
        EXPECT_LE(drives[2].m_free, drives[2].m_total);
    }
}

} // namespace
