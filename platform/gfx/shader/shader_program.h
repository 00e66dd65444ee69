#pragma once
// A shader program decoded and checked once from its byte code: the
// instructions with their operands, the constants it defines, its
// declarations, and the jump targets of its flow control.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::gfx {
struct PixelQuad;
struct PixelQuadResult;
class IQuadSampler;
} // namespace platform::gfx

namespace platform::gfx::shader {

struct Constants;
struct Program;

// A native routine that stands in for the interpreter on one known program.
using PixelKernel = void (*)(const Program& program, const Constants& constants, const PixelQuad& quad,
                             const IQuadSampler& sampler, PixelQuadResult& result);

enum class Stage : std::uint8_t { Vertex, Pixel };

// Register types as the byte code numbers them.
enum RegType : std::uint8_t {
    kRegTemp = 0,
    kRegInput = 1,
    kRegConst = 2,
    kRegAddr = 3, // vertex a0; pixel t#
    kRegTexture = 3,
    kRegRastOut = 4,
    kRegAttrOut = 5,
    kRegOutput = 6, // vertex oT# below 3.0, o# from 3.0
    kRegConstInt = 7,
    kRegColorOut = 8,
    kRegDepthOut = 9,
    kRegSampler = 10,
    kRegConstBool = 14,
    kRegLoop = 15,
    kRegMisc = 17,
    kRegLabel = 18,
    kRegPredicate = 19,
};

// Opcodes of the byte code.
enum Op : std::uint16_t {
    OP_NOP = 0,
    OP_MOV,
    OP_ADD,
    OP_SUB,
    OP_MAD,
    OP_MUL,
    OP_RCP,
    OP_RSQ,
    OP_DP3,
    OP_DP4,
    OP_MIN,
    OP_MAX,
    OP_SLT,
    OP_SGE,
    OP_EXP,
    OP_LOG,
    OP_LIT,
    OP_DST,
    OP_LRP,
    OP_FRC,
    OP_M4x4,
    OP_M4x3,
    OP_M3x4,
    OP_M3x3,
    OP_M3x2,
    OP_CALL,
    OP_CALLNZ,
    OP_LOOP,
    OP_RET,
    OP_ENDLOOP,
    OP_LABEL,
    OP_DCL,
    OP_POW,
    OP_CRS,
    OP_SGN,
    OP_ABS,
    OP_NRM,
    OP_SINCOS,
    OP_REP,
    OP_ENDREP,
    OP_IF,
    OP_IFC,
    OP_ELSE,
    OP_ENDIF,
    OP_BREAK,
    OP_BREAKC,
    OP_MOVA,
    OP_DEFB,
    OP_DEFI,
    OP_TEXCOORD = 64,
    OP_TEXKILL,
    OP_TEX,
    OP_TEXBEM,
    OP_TEXBEML,
    OP_TEXREG2AR,
    OP_TEXREG2GB,
    OP_TEXM3x2PAD,
    OP_TEXM3x2TEX,
    OP_TEXM3x3PAD,
    OP_TEXM3x3TEX,
    OP_RESERVED0,
    OP_TEXM3x3SPEC,
    OP_TEXM3x3VSPEC,
    OP_EXPP,
    OP_LOGP,
    OP_CND,
    OP_DEF,
    OP_TEXREG2RGB,
    OP_TEXDP3TEX,
    OP_TEXM3x2DEPTH,
    OP_TEXDP3,
    OP_TEXM3x3,
    OP_TEXDEPTH,
    OP_CMP,
    OP_BEM,
    OP_DP2ADD,
    OP_DSX,
    OP_DSY,
    OP_TEXLDD,
    OP_SETP,
    OP_TEXLDL,
    OP_BREAKP,
    OP_PHASE = 0xFFFD,
    OP_COMMENT = 0xFFFE,
    OP_END = 0xFFFF,
};

// Source modifiers.
enum SrcMod : std::uint8_t {
    kModNone = 0,
    kModNeg,
    kModBias,
    kModBiasNeg,
    kModSign,
    kModSignNeg,
    kModComp,
    kModX2,
    kModX2Neg,
    kModDz,
    kModDw,
    kModAbs,
    kModAbsNeg,
    kModNot,
};

// Comparisons of ifc, breakc and setp.
enum Compare : std::uint8_t { kCmpGt = 1, kCmpEq, kCmpGe, kCmpLt, kCmpNe, kCmpLe };

inline constexpr std::uint8_t kNoRelative = 0xFF;

struct Src {
    std::uint8_t type = 0;
    std::uint16_t index = 0;
    std::uint8_t swizzle[4] = {0, 1, 2, 3};
    std::uint8_t mod = kModNone;
    std::uint8_t relType = kNoRelative; // a0 or aL when relatively addressed
    std::uint8_t relComp = 0;
};

struct Dst {
    std::uint8_t type = 0;
    std::uint16_t index = 0;
    std::uint8_t mask = 0xF;
    bool saturate = false;
    std::int8_t shift = 0; // scale by 2^shift
    bool relative = false; // o[aL + index] in vertex 3.0
};

struct Instr {
    std::uint16_t op = OP_NOP;
    std::uint8_t control = 0; // comparison, or texld's project / bias flag
    bool coissue = false;
    bool predicated = false;
    bool hasDst = false;
    std::uint8_t srcCount = 0;
    Src predicate;
    Dst dst;
    Src src[4];
    std::uint32_t jump = 0; // matching else/endif/endloop, loop start, or label
};

struct Program {
    Stage stage = Stage::Pixel;
    std::uint32_t major = 0, minor = 0;
    std::vector<std::uint32_t> tokens; // the byte code as created
    std::vector<Instr> code;
    std::vector<std::int32_t> labels; // label number to its instruction, -1 if absent

    struct DefF {
        std::uint16_t index;
        float v[4];
    };
    struct DefI {
        std::uint16_t index;
        std::int32_t v[4];
    };
    struct DefB {
        std::uint16_t index;
        bool v;
    };
    std::vector<DefF> defF;
    std::vector<DefI> defI;
    std::vector<DefB> defB;

    // Declared usages of inputs (vertex v#, pixel 3.0 v#) and of vertex 3.0 outputs.
    struct Usage {
        bool declared = false;
        std::uint8_t usage = 0, index = 0;
    };
    Usage inputs[16];
    Usage outputs[12];
    bool writesDepth = false;
    std::uint16_t used[20] = {};  // per register type: the highest index read or written, plus one
    PixelKernel kernel = nullptr; // set at creation for the registered built-in programs

    bool Is1x() const { return stage == Stage::Pixel && major == 1; }
};

inline constexpr std::uint32_t kMaxLabels = 2048;
inline constexpr std::uint32_t kMaxLoopNesting = 4;
inline constexpr std::uint32_t kMaxIfNesting = 24;
inline constexpr std::uint32_t kMaxCallNesting = 4;
inline constexpr std::uint32_t kMaxLoopCount = 255;
inline constexpr std::uint32_t kMaxExecuted = 65535; // instructions one run may execute

// Decodes and checks byte code of `sizeInBytes` for the stage; false when it
// is refused. `highestVersion` is the device's (low 16 bits major.minor).
bool Decode(const std::uint32_t* code, std::size_t sizeInBytes, Stage stage, std::uint32_t highestVersion,
            Program& out);

} // namespace platform::gfx::shader
