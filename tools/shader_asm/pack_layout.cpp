// Lays out the colour-filter pack.

#include "tools/shader_asm/pack_layout.h"

namespace shader_asm {
namespace {

// Builds the pack in one growing byte vector: a zeroed directory first, then each entry's code
// appended in order. LayOutPack fills a record just before appending its blob, using these
// little-endian writers, which need the bytes to exist already. On failure the vector may hold a
// partial pack, so callers must go by the result.
void Put32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b)
        out[at + b] = static_cast<unsigned char>(v >> (8 * b));
}
void Put16(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<unsigned char>(v);
    out[at + 1] = static_cast<unsigned char>(v >> 8);
}

} // namespace

bool LayOutPack(const std::vector<PackEntry>& entries, std::vector<unsigned char>& pack, std::string& error) {
    // One record's room stays for the zero record that ends the directory.
    if (entries.size() + 1 > kPackDirectorySize / kPackRecordSize) {
        error = "too many entries for the pack directory";
        return false;
    }
    // Zero filling supplies the padding after each name and the ending record.
    pack.assign(kPackDirectorySize, 0);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const PackEntry& e = entries[k];
        if (e.name.empty() || e.name.size() >= kPackNameSize) {
            error = "entry name '" + e.name + "' must have 1 to 15 characters";
            return false;
        }
        // The record copies the first code word, so there must be one.
        if (e.code.empty()) {
            error = "entry '" + e.name + "' has no code";
            return false;
        }
        const std::size_t record = k * kPackRecordSize;
        for (std::size_t i = 0; i < e.name.size(); ++i)
            pack[record + i] = static_cast<unsigned char>(e.name[i]);
        Put32(pack, record + 16, e.code.front());
        Put16(pack, record + 20, e.filterId);
        Put16(pack, record + 22, e.colorRegister);
        // The current size is the blob's offset, so this must precede the resize: the first blob
        // lies at 384, and after 10 words the next lies at 424.
        Put32(pack, record + 24, static_cast<std::uint32_t>(pack.size()));
        Put32(pack, record + 28, static_cast<std::uint32_t>(e.code.size() * 4));
        const std::size_t at = pack.size();
        pack.resize(at + e.code.size() * 4);
        for (std::size_t w = 0; w < e.code.size(); ++w)
            Put32(pack, at + w * 4, e.code[w]);
    }
    return true;
}

} // namespace shader_asm
