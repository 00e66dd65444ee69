// LoadColorFilterShader: the pack's directory walk and the colour constant.

#include "graphics/resources/color_filter.h"

#include <algorithm>
#include <cstring>

#include "platform/resource/resource.h"
#include "resources/builtin_shaders.h"

namespace {

namespace res = platform::resource;

// A directory record holds the name at byte 0, the shader version token at 16, the colour's
// constant register at 22, the blob's offset at 24 and its size at 28.
constexpr std::uint32_t kRecordSize = 32;
constexpr std::uint32_t kNameSize = 16;
// Marks a filter that takes no colour constant.
constexpr std::uint16_t kNoRegister = 0xFFFF;

// Puts the value together byte by byte, lowest first, so the pointer needs no alignment: 10 02 00
// 00 reads as 0x210.
std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t ReadU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

const char* BlobName(std::uint32_t filterId) {
    switch (filterId) {
    case 33:
        return "ps_sepia.bin";
    case 34:
        return "ps_gray.bin";
    case 35:
        return "ps_flip.bin";
    case 36:
        return "ps_mosaic.bin";
    case 38:
        return "ps_add.bin";
    case 39:
        return "ps_sub.bin";
    case 40:
        return "ps_mul.bin";
    case 41:
        return "ps_yuvblend.bin";
    default:
        return nullptr;
    }
}

// The name field is the name NUL-padded to 16 bytes.
bool NameMatches(const unsigned char* field, const char* name) {
    char padded[kNameSize] = {};
    // The longest name in BlobName has 15 characters, so the copy fits the field; a longer new
    // name than 16 would overrun it.
    std::memcpy(padded, name, std::strlen(name));
    return std::memcmp(field, padded, kNameSize) == 0;
}

} // namespace

bool LoadColorFilterShader(std::uint32_t filterId, CRenderState& state, std::uint32_t argb) {
    // The shader gets red, green, blue, alpha, while argb has alpha on top: 0x80FF0000 becomes {1,
    // 0, 0, 0.502}.
    const float colour[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((argb >> 8) & 0xFF) / 255.0f, static_cast<float>(argb & 0xFF) / 255.0f,
                             static_cast<float>(argb >> 24) / 255.0f};
    const char* name = BlobName(filterId);
    if (name == nullptr)
        return false;

    const res::HRSRC found = res::FindResourceW(nullptr, resources::kShaderPackId, resources::kShaderPackType);
    if (found == nullptr)
        return false;
    const auto* pack = static_cast<const unsigned char*>(res::LockResource(res::LoadResource(nullptr, found)));
    const std::uint32_t packSize = res::SizeofResource(nullptr, found);
    if (pack == nullptr)
        return false;

    // The walk reads only whole records inside the directory, which ends
    // where the first blob begins, and takes only blobs inside the resource.
    std::uint64_t directoryEnd = packSize;
    for (std::uint64_t at = 0; at + kRecordSize <= directoryEnd; at += kRecordSize) {
        const unsigned char* record = pack + at;
        // A record of size 0 ends the search as not found.
        const std::uint32_t size = ReadU32(record + 28);
        if (size == 0)
            return false;
        const std::uint32_t offset = ReadU32(record + 24);
        // With three records and the first blob at 96, the first record lowers the end to 96, and
        // the walk stops there instead of reading blob bytes as records.
        if (offset >= at + kRecordSize)
            directoryEnd = std::min<std::uint64_t>(directoryEnd, offset);
        const std::uint32_t token = ReadU32(record + 16);
        // One name may stand in several records with different version tokens; the first one the
        // device supports is taken, so their order in the pack decides.
        if (!NameMatches(record, name) || !state.IsShaderVersionSupported(token))
            continue;
        // The sum is taken in 64 bits, so a huge offset cannot wrap round to a small one and pass.
        if (offset < at + kRecordSize || std::uint64_t{offset} + size > packSize)
            return false;
        if (!state.CreateShaderFromBytecode(pack + offset, size, token, nullptr))
            return false;
        const std::uint16_t reg = ReadU16(record + 22);
        if (reg == kNoRegister)
            return true;
        IDirect3DDevice9* device = state.GetPixelShaderTable().device;
        if (device == nullptr || FAILED(device->SetPixelShaderConstantF(reg, colour, 1))) {
            state.SetPixelShader(nullptr, nullptr);
            return false;
        }
        // The upload above sets the constant on the device now; the render state is given the same
        // register and colour as well.
        state.SetPixelShaderColor(reg, colour);
        return true;
    }
    return false;
}
