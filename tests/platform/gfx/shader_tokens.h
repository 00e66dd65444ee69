/*
 * Packs register, modifier and version fields into 32-bit tokens and collects them in a builder,
 * so that tests can write Direct3D shader byte code by hand. Reg lays down the register fields, D
 * and S add destination or source bits to them, and the results go to Code as parameters. Code
 * begins with the version token, which decides whether later instructions carry a length, and End
 * supplies the closing token.
 */
#pragma once
// Builds shader byte code word by word for the tests: version, instruction
// and parameter tokens with lengths filled in from 2.0 on.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/shader/shader_program.h"

namespace shadertest {

namespace sh = platform::gfx::shader;

inline constexpr std::uint32_t kXyzw = 0xE4;

// Two bits per component, x lowest: Swz(0, 1, 2, 3) is 0 + 4 + 32 + 192 = 0xE4, the value of
// kXyzw. Arguments must be 0 to 3, or they spill into the neighbouring bits.
inline constexpr std::uint32_t Swz(int x, int y, int z, int w) {
    return static_cast<std::uint32_t>(x | y << 2 | z << 4 | w << 6);
}
inline constexpr std::uint32_t kX = Swz(0, 0, 0, 0), kY = Swz(1, 1, 1, 1), kZ = Swz(2, 2, 2, 2), kW = Swz(3, 3, 3, 3);

inline constexpr std::uint32_t Reg(std::uint32_t type, std::uint32_t index) {
    // The five-bit type is split: its low three bits go to bits 28-30, its upper two to bits
    // 11-12. Type 10 with index 0 gives 0xA0000800. An index of 2048 or more would run into the
    // type bits.
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | index;
}
// A destination: mask, saturate, shift (1 = x2, 2 = x4, -1 = d2 ...).
inline constexpr std::uint32_t D(std::uint32_t type, std::uint32_t index, std::uint32_t mask = 0xF, bool sat = false,
                                 int shift = 0) {
    // The mask with 0xF keeps a negative shift inside its four bits: -1 becomes 15.
    return Reg(type, index) | mask << 16 | (sat ? 1u << 20 : 0u) | (static_cast<std::uint32_t>(shift) & 0xF) << 24;
}
inline constexpr std::uint32_t S(std::uint32_t type, std::uint32_t index, std::uint32_t swizzle = kXyzw,
                                 std::uint32_t mod = 0) {
    return Reg(type, index) | swizzle << 16 | mod << 24;
}
inline constexpr std::uint32_t kRelative = 0x2000;

inline std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline constexpr std::uint32_t PS(int major, int minor) {
    return 0xFFFF0000u | static_cast<std::uint32_t>(major << 8 | minor);
}
inline constexpr std::uint32_t VS(int major, int minor) {
    return 0xFFFE0000u | static_cast<std::uint32_t>(major << 8 | minor);
}

// Register types by their assembly names.
inline constexpr std::uint32_t r = sh::kRegTemp, v = sh::kRegInput, c = sh::kRegConst, t = sh::kRegTexture,
                               a = sh::kRegAddr, oC = sh::kRegColorOut, oDepth = sh::kRegDepthOut, s = sh::kRegSampler,
                               i = sh::kRegConstInt, b = sh::kRegConstBool, aL = sh::kRegLoop, vMisc = sh::kRegMisc,
                               l = sh::kRegLabel, p = sh::kRegPredicate, oRast = sh::kRegRastOut, oD = sh::kRegAttrOut,
                               oT = sh::kRegOutput, o = sh::kRegOutput;

class Code {
public:
    explicit Code(std::uint32_t version) : m_old(((version >> 8) & 0xFF) < 2) { m_w.push_back(version); }

    // An instruction; control is the opcode-specific byte (comparison, texld form).
    Code& Op(std::uint16_t op, const std::vector<std::uint32_t>& params = {}, std::uint32_t control = 0,
             std::uint32_t flags = 0) {
        // Before 2.0 the length bits stay zero. From 2.0 on, five parameters give 0x05000000;
        // sixteen would set 0x10000000, the flag Predicated uses, so fifteen is the limit.
        const auto len = m_old ? 0u : static_cast<std::uint32_t>(params.size());
        m_w.push_back(op | control << 16 | len << 24 | flags);
        m_w.insert(m_w.end(), params.begin(), params.end());
        return *this;
    }
    Code& Coissue(std::uint16_t op, const std::vector<std::uint32_t>& params) { return Op(op, params, 0, 0x40000000u); }
    // Sets only the flag; the predicate register itself has to be among params.
    Code& Predicated(std::uint16_t op, const std::vector<std::uint32_t>& params) {
        return Op(op, params, 0, 0x10000000u);
    }
    Code& Def(std::uint32_t index, float x, float y, float z, float w) {
        return Op(sh::OP_DEF, {D(c, index), Bits(x), Bits(y), Bits(z), Bits(w)});
    }
    Code& DefI(std::uint32_t index, int x, int y, int z, int w) {
        return Op(sh::OP_DEFI, {D(i, index), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                static_cast<std::uint32_t>(z), static_cast<std::uint32_t>(w)});
    }
    Code& DefB(std::uint32_t index, bool value) { return Op(sh::OP_DEFB, {D(b, index), value ? 1u : 0u}); }
    Code& Dcl(std::uint32_t usage, std::uint32_t usageIndex, std::uint32_t dst) {
        return Op(sh::OP_DCL, {0x80000000u | usage | usageIndex << 16, dst});
    }
    Code& Dcl2d(std::uint32_t sampler) { return Op(sh::OP_DCL, {0x80000000u | 2u << 27, D(s, sampler)}); }
    // Appends a word without touching the length that an earlier Op has already written.
    Code& Raw(std::uint32_t word) {
        m_w.push_back(word);
        return *this;
    }
    std::vector<std::uint32_t> End() const {
        // The end token goes on a copy, so the builder can still be extended afterwards.
        auto w = m_w;
        w.push_back(0x0000FFFFu);
        return w;
    }

private:
    bool m_old;
    std::vector<std::uint32_t> m_w;
};

} // namespace shadertest
