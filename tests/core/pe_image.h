/*
 * Writes the PE32+ header fields and export tables that an export lookup reads into a caller's
 * buffer. Build lays the function, name and ordinal tables back to back after the export
 * directory, appends the strings, and fills in the directory entry last because its size depends
 * on where the strings end. No sections are described, so an RVA is simply an offset into the
 * buffer.
 */
#pragma once
// Builds small 64-bit DLL images in memory for the export-lookup and
// module-registry tests: headers at 0, the export directory at kExportDir.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_pe {

inline constexpr std::uint32_t kPeOffset = 0x80;
inline constexpr std::uint32_t kOptional = kPeOffset + 24;
inline constexpr std::uint32_t kExportDir = 0x400;

struct Export {
    std::string name;      // empty: exported by ordinal only
    std::uint32_t rva;     // used when there is no forwarder
    std::string forwarder; // "module.function"
};

inline void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Options {
    bool dosHeader = true;
    std::uint16_t characteristics = 0x2022; // executable, large-address aware, DLL
    std::uint32_t entryPoint = 0;
    std::uint32_t ordinalBase = 1;
};

// Writes the image into b (size bytes, zeroed first); returns where the
// export directory's strings end.
inline std::uint32_t Build(std::uint8_t* b, std::uint32_t size, const std::vector<Export>& exports,
                           const Options& options = {}) {
    std::memset(b, 0, size);
    const std::uint32_t pe = options.dosHeader ? kPeOffset : 0;
    if (options.dosHeader) {
        Put16(b, 0x5A4D);
        Put32(b + 0x3C, kPeOffset);
    }
    Put32(b + pe, 0x4550);
    Put16(b + pe + 4, 0x8664);
    // The optional header size: 112 fixed bytes plus 16 directory entries of 8 bytes.
    Put16(b + pe + 20, 240);
    Put16(b + pe + 22, options.characteristics);
    std::uint8_t* opt = b + pe + 24;
    Put16(opt, 0x20B);
    Put32(opt + 16, options.entryPoint);
    Put32(opt + 56, size);
    Put32(opt + 108, 16);

    const auto count = static_cast<std::uint32_t>(exports.size());
    std::uint32_t named = 0;
    for (const Export& e : exports)
        named += e.name.empty() ? 0 : 1;
    std::uint8_t* dir = b + kExportDir;
    // The directory takes 40 bytes. With three exports, two of them named, functions start at
    // 0x428, names at 0x434, ordinals at 0x43C and strings at 0x440.
    const std::uint32_t functions = kExportDir + 40;
    const std::uint32_t names = functions + 4 * count;
    const std::uint32_t ordinals = names + 4 * named;
    std::uint32_t strings = ordinals + 2 * named;
    Put32(dir + 16, options.ordinalBase);
    Put32(dir + 20, count);
    Put32(dir + 24, named);
    Put32(dir + 28, functions);
    Put32(dir + 32, names);
    Put32(dir + 36, ordinals);
    auto addString = [&](const std::string& s) {
        const std::uint32_t at = strings;
        std::memcpy(b + at, s.c_str(), s.size() + 1);
        strings += static_cast<std::uint32_t>(s.size() + 1);
        return at;
    };
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Export& e = exports[i];
        // A forwarder is told from code by its RVA falling inside the export directory's range, so
        // its string must lie within the size stored below.
        Put32(b + functions + 4 * i, e.forwarder.empty() ? e.rva : addString(e.forwarder));
        if (!e.name.empty()) {
            // Names keep the order of exports; a lookup that searches by halves needs the caller
            // to pass them sorted.
            Put32(b + names + 4 * n, addString(e.name));
            // The value indexes the function table, without ordinalBase. Unnamed exports advance i
            // but not n: if only the second of two is named, entry 0 holds 1.
            Put16(b + ordinals + 2 * n, i);
            ++n;
        }
    }
    Put32(opt + 112, kExportDir);
    Put32(opt + 116, strings - kExportDir);
    return strings;
}

} // namespace test_pe
