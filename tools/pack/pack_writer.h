#pragma once
// Builds ".pcf" packs for tests and game data: entries coded with any method
// word, the sorted entry table, split volumes and packs appended to an
// executable. Paths here are Linux paths.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pack_tool {

using Bytes = std::vector<std::uint8_t>;

struct PackEntryInput {
    std::string name; // UTF-8, '/' between components, at most 79 bytes
    Bytes data;
    std::uint32_t method = 0;
    // Record key material for modes 1-4; derived from the name when unset.
    bool hasKey = false;
    std::array<std::uint8_t, 8> key{};
};

struct PackWriteOptions {
    std::uint32_t tableMethod = 0;
    std::array<std::uint8_t, 8> tableKeyMaterial{1, 2, 3, 4, 5, 6, 7, 8};
    // Key slot the reader is given with SetKey, for a table of mode 0x10 or 0x20.
    std::array<std::uint8_t, 32> tableKeySlot{};
    bool split = false;
    std::uint64_t firstFileSize = 0;  // header included; split packs only
    std::uint64_t volumeFileSize = 0; // volume header included
    bool sealed = false;
    // Content that the method's coder refuses (empty or very short) is kept
    // uncompressed, with the method's cipher.
    bool storeWhenCompressionFails = true;
};

struct PackBuildResult {
    std::vector<Bytes> files; // the pack file, then volume 1, 2, ...
    std::string error;
};

// The coded bytes of one entry: compressed by the method's stages, then
// enciphered. keySlot is used by the modes that take the archive's key.
bool EncodeContent(const Bytes& content, std::uint32_t method, const std::uint8_t* keyMaterial,
                   const std::uint8_t* keySlot, Bytes& out, std::string& error);

// Whether the reader can decode what the method word names: every stage the
// word selects has a usable size, and a cipher comes with a known mode. why
// names the word and the fault.
bool CheckPackMethod(std::uint32_t method, std::string& why);
// A method word as typed on a command line: hex digits (an optional 0x in
// front), at most 8, naming only bits a pack entry stores, and valid by
// CheckPackMethod. Else false, with why naming the word as it was typed.
bool ParseMethodWord(const std::string& text, std::uint32_t& method, std::string& why);

PackBuildResult BuildPack(std::vector<PackEntryInput> entries, const PackWriteOptions& options);

// Writes the pack at path and its volumes as "%s_%03d%s" next to it.
bool WritePack(const std::string& path, std::vector<PackEntryInput> entries, const PackWriteOptions& options,
               std::string& error);

// Copies the executable's image (without anything appended to it before) to
// output and appends a pack whose header sits at the image's end.
bool WriteAppendedPack(const std::string& executable, const std::string& output, std::vector<PackEntryInput> entries,
                       const PackWriteOptions& options, std::string& error);

// Name of volume k of the pack at path.
std::string VolumeName(const std::string& path, std::uint32_t k);

} // namespace pack_tool
