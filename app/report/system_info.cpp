/*
 * Collects the machine description into fixed-size records that hold their own text, so a filled
 * record needs no cleanup. Each collector clears its record before asking the platform layer,
 * which leaves zeros wherever a reading is missing. For the processor, the topology is read first,
 * then the identity is decoded into vendor, version, features and name, and the clock is measured
 * last. Feature names come from constant tables indexed by register bit, and text is cut to fit
 * its field.
 */
#include "app/report/system_info.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/os/system_info.h"
#include "platform/text/utf8.h"

namespace {

struct FeatureBit {
    int bit;
    const char16_t* name;
};

// Rows for bits not listed stay zero, so they are disabled and add no text. The bit is used
// directly as the row index and must lie in 0 to 31.
constexpr CpuFeatureTable MakeTable(std::initializer_list<FeatureBit> bits) {
    CpuFeatureTable t{};
    for (const FeatureBit& b : bits) {
        CpuFeatureName& row = t.m_rows[b.bit];
        row.m_enabled = 1;
        std::size_t i = 0;
        // Stops at 11 characters so that the terminator always fits in the row.
        for (; b.name[i] != 0 && i + 1 < 12; ++i)
            row.m_name[i] = b.name[i];
        row.m_name[i] = 0;
    }
    return t;
}

// Copies text into a fixed field, cut to fit with its terminator.
template <std::size_t N> void CopyField(char16_t (&field)[N], std::u16string_view text) {
    // At most N - 1 characters are taken: a 32-character field keeps 31 and its terminator.
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i)
        field[i] = text[i];
    field[n] = 0;
}

// Continues at the field's current terminator, so the field must hold terminated text or zeros
// beforehand. A full field stays as it is, and a name that does not fit whole is cut.
template <std::size_t N> void AppendField(char16_t (&field)[N], std::u16string_view text) {
    std::size_t at = 0;
    while (at < N - 1 && field[at] != 0)
        ++at;
    for (std::size_t i = 0; i < text.size() && at < N - 1; ++i)
        field[at++] = text[i];
    field[at] = 0;
}

// Goes from bit 0 upwards, so names appear in bit order whatever the table's listing order: with
// the basic table, 0x06000000 has bits 25 and 26 set and appends "SSE SSE2 ".
template <std::size_t N> void AppendFeatures(char16_t (&field)[N], const CpuFeatureTable& table, std::uint32_t bits) {
    for (int bit = 0; bit < 32; ++bit)
        if ((bits >> bit) & 1u && table.m_rows[bit].m_enabled)
            AppendField(field, table.m_rows[bit].m_name);
}

std::u16string Wide(const std::string& utf8) {
    return platform::text::Utf8ToUtf16(utf8);
}

// Leading blanks dropped, runs of blanks made one, a trailing blank dropped.
std::string TidyBrand(const char* brand) {
    std::string out;
    bool blank = false;
    for (const char* p = brand; *p != 0; ++p) {
        if (*p == ' ') {
            // A blank is only remembered here and written before the next other character, so
            // trailing blanks vanish; with nothing written yet it is not remembered at all. "  A
            // B " becomes "A B".
            blank = !out.empty();
            continue;
        }
        if (blank)
            out.push_back(' ');
        blank = false;
        out.push_back(*p);
    }
    return out;
}

double MiB(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double GiB(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

} // namespace

// The header's extern declaration gives these tables external linkage; a constexpr object without
// one would be private to this source.
constexpr CpuFeatureTable CpuBasicFeatureNames =
    MakeTable({{0, u"FPU "}, {15, u"CMOV "}, {23, u"MMX "}, {25, u"SSE "}, {26, u"SSE2 "}, {28, u"SMT "}});
constexpr CpuFeatureTable CpuExtendedBasicFeatureNames = MakeTable({{0, u"SSE3 "},
                                                                    {5, u"VMX "},
                                                                    {7, u"EST "},
                                                                    {9, u"SSSE3 "},
                                                                    {12, u"FMA "},
                                                                    {19, u"SSE4.1 "},
                                                                    {20, u"SSE4.2 "},
                                                                    {25, u"AESNI "},
                                                                    {28, u"AVX "}});
constexpr CpuFeatureTable CpuIntelExtendedFeatureNames =
    MakeTable({{11, u"SYSCALL "}, {20, u"NX "}, {29, u"Intel64 "}});
constexpr CpuFeatureTable CpuAmdExtendedFeatureNames =
    MakeTable({{11, u"SYSCALL "}, {20, u"NX "}, {29, u"AMD64 "}, {30, u"3DNOW "}, {31, u"E3DNOW "}});
constexpr CpuFeatureTable CpuAmdExtendedEcxFeatureNames =
    MakeTable({{2, u"SVM "}, {6, u"SSE4A "}, {8, u"3DNowPre "}, {11, u"XOP "}, {16, u"FMA4 "}});

bool GetWindowsInfo(WindowsInfo* info) {
    if (info == nullptr)
        return false;
    *info = WindowsInfo{};
    platform::os::KernelVersion kernel;
    if (!platform::os::ReadKernelVersion(kernel))
        return false;
    info->m_kind = kWindowsKindLater;
    info->m_architecture = 3;
    info->m_build = kernel.build;
    // Major and minor take 16 bits each: 6.8 is stored as 0x00060008.
    info->m_version = (kernel.major & 0xFFFFu) << 16 | (kernel.minor & 0xFFFFu);
    std::string name = platform::os::ReadOsPrettyName();
    if (name.empty())
        name = "Linux";
    CopyField(info->m_name, Wide(name + " x64"));
    CopyField(info->m_servicePack, Wide(kernel.release));
    return true;
}

// Feature names are appended to whatever m_features already holds, so the caller must pass a
// cleared record; a second call on the same record would list them twice.
void FillProcessorIdentity(ProcessorInfo* info, const CpuIdentity& id) {
    if (info == nullptr)
        return;
    // The vendor text may fill all 12 bytes without a terminator, so its length is bounded.
    const std::string_view vendor(id.vendor, strnlen(id.vendor, 12));
    CopyField(info->m_vendor, Wide(std::string(vendor)));
    // With no basic leaf above 0 there are no version or feature bits to decode, so those fields
    // keep the caller's values.
    if (id.basicMaximum == 0) {
        CopyField(info->m_name, Wide(std::string(vendor)));
        return;
    }
    // For 0x000906EA this gives type 0, family 6, model 14 and stepping 10, with extended model 9
    // and extended family 0 held back for the vendor rules below.
    const std::uint32_t eax = id.function1Eax;
    info->m_type = static_cast<std::int32_t>((eax >> 12) & 0x3);
    info->m_family = static_cast<std::int32_t>((eax >> 8) & 0xF);
    info->m_model = static_cast<std::int32_t>((eax >> 4) & 0xF);
    info->m_stepping = static_cast<std::int32_t>(eax & 0xF);
    const auto extendedModel = static_cast<std::int32_t>((eax >> 16) & 0xF);
    const auto extendedFamily = static_cast<std::int32_t>((eax >> 20) & 0xFF);
    AppendFeatures(info->m_features, CpuBasicFeatureNames, id.function1Edx);

    // The brand string takes extended leaves up to 0x80000004. If the processor does not reach
    // that far, the extended feature bits are treated as zero too, so no extended names are
    // listed.
    const bool brandLeaves = (id.extendedMaximum & 0x80000000u) != 0 && (id.extendedMaximum & 0x7FFFFFFFu) >= 4;
    const std::uint32_t extEcx = brandLeaves ? id.extendedEcx : 0;
    const std::uint32_t extEdx = brandLeaves ? id.extendedEdx : 0;
    // The extended model is merged here whatever the family: model 14 with extended model 9
    // becomes 0x9E, 158. Other vendors than these two keep the plain 4-bit family and model and
    // get basic feature names only.
    if (vendor == "GenuineIntel") {
        AppendFeatures(info->m_features, CpuExtendedBasicFeatureNames, id.function1Ecx);
        AppendFeatures(info->m_features, CpuIntelExtendedFeatureNames, extEdx);
        if (info->m_family >= 15)
            info->m_family += extendedFamily;
        if (brandLeaves)
            info->m_model |= extendedModel << 4;
    } else if (vendor == "AuthenticAMD") {
        AppendFeatures(info->m_features, CpuExtendedBasicFeatureNames, id.function1Ecx);
        AppendFeatures(info->m_features, CpuAmdExtendedFeatureNames, extEdx);
        AppendFeatures(info->m_features, CpuAmdExtendedEcxFeatureNames, extEcx);
        // Both extensions depend on the base family being 15: 0x00A20F10 has family 15 and
        // extended family 10, giving 25, and model 1 with extended model 2, giving 0x21.
        if (info->m_family >= 15) {
            info->m_family += extendedFamily;
            info->m_model |= extendedModel << 4;
        }
    }
    std::string name;
    if (brandLeaves)
        name = TidyBrand(std::string(id.brand, strnlen(id.brand, 48)).c_str());
    // A brand that is missing or all blanks falls back to the vendor text.
    if (name.empty())
        name = std::string(vendor);
    CopyField(info->m_name, Wide(name));
}

bool GetProcessorInfo(ProcessorInfo* info) {
    if (info == nullptr)
        return false;
    *info = ProcessorInfo{};
    info->m_packages = 1;
    info->m_cores = 1;
    info->m_threadsPerCore = 0;
    const platform::os::CpuTopology topology = platform::os::ReadCpuTopology();
    std::uint32_t n = topology.processors;
    // The topology counts cores over all packages, while the record wants them per package: 16
    // cores in 2 packages give 8. Zero counts are raised to 1, which also keeps the division
    // valid.
    if (n >= 2 && topology.known) {
        info->m_packages = static_cast<std::int32_t>(topology.packages != 0 ? topology.packages : 1);
        const std::int32_t cores = static_cast<std::int32_t>(topology.cores != 0 ? topology.cores : 1);
        info->m_cores = cores / info->m_packages;
        if (info->m_cores == 0)
            info->m_cores = 1;
        info->m_threadsPerCore = static_cast<std::int32_t>(topology.threadsPerCore > 1 ? topology.threadsPerCore : 1);
        // Zero marks the cores as settled, so the fallback below does not overwrite them.
        n = 0;
    }
    // Without a usable topology the logical processors stand in for cores: 8 processors give 1
    // package, 8 cores and 0 threads per core. A count of 0 leaves the default of 1 core.
    if (n != 0)
        info->m_cores = static_cast<std::int32_t>(n);

    const CpuIdentity id = ReadCpuIdentity();
    FillProcessorIdentity(info, id);
    // Bit 4 of leaf 1 EDX reports the time stamp counter; it means something only when leaf 1
    // exists, hence the test of basicMaximum.
    const bool timeStampCounter = id.basicMaximum != 0 && (id.function1Edx & (1u << 4)) != 0;
    info->m_clock = timeStampCounter ? platform::os::MeasureTimeStampClock() : platform::os::MeasureMonotonicClock();
    return true;
}

bool GetMemoryInfo(MemoryInfo* info) {
    if (info == nullptr)
        return false;
    *info = MemoryInfo{};
    platform::os::MemoryReadings m;
    if (!platform::os::ReadMemory(m))
        return false;
    info->m_totalPhysical = MiB(m.physicalTotal);
    info->m_availablePhysical = MiB(m.physicalAvailable);
    info->m_totalVirtual = MiB(m.virtualTotal);
    info->m_availableVirtual = MiB(m.virtualAvailable);
    return true;
}

// The caller must supply room for all 26 records. Letters without a reading keep kind 0, which is
// kDriveNone.
bool GetDriveInfo(DriveInfo* drives) {
    if (drives == nullptr)
        return false;
    for (int i = 0; i < kDriveLetters; ++i)
        drives[i] = DriveInfo{};
    for (const platform::os::DriveReading& d : platform::os::ReadDrives()) {
        // Keeps the index below within 0 to 25, with 'C' going to record 2; lower-case letters are
        // skipped as well.
        if (d.letter < 'A' || d.letter > 'Z')
            continue;
        DriveInfo& r = drives[d.letter - 'A'];
        r.m_kind = d.kind;
        // A drive whose size was not read keeps its kind and names, with zero sizes.
        if (d.sized) {
            r.m_total = GiB(d.totalBytes);
            r.m_free = GiB(d.freeBytes);
        }
        CopyField(r.m_device, Wide(d.device));
        CopyField(r.m_fileSystem, Wide(d.fileSystem));
    }
    return true;
}
