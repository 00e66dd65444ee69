/*
 * Supplies the numbers from which Direct3D 9 shader tokens are put together by OR. An instruction
 * token takes an opcode in its low 16 bits plus length, control and flag fields; the parameter
 * tokens after it start from RegisterToken, to which a write mask or a swizzle and modifiers are
 * added. Some constants are plain values that still need their shift, others are already in place.
 * The values are fixed by the binary format, so they must not be renumbered.
 */
#pragma once
// Direct3D 9 shader token values the assembler writes: opcodes, register
// types, modifiers and the bit fields of instruction and parameter tokens.

#include <cstdint>

namespace platform::gfx::shader_asm {

// The numbering has gaps, such as 48 to 64 and 74 to 76, so a new entry needs its explicit value.
enum Opcode : std::uint32_t {
    D3DSIO_NOP = 0,
    D3DSIO_MOV = 1,
    D3DSIO_ADD = 2,
    D3DSIO_SUB = 3,
    D3DSIO_MAD = 4,
    D3DSIO_MUL = 5,
    D3DSIO_RCP = 6,
    D3DSIO_RSQ = 7,
    D3DSIO_DP3 = 8,
    D3DSIO_DP4 = 9,
    D3DSIO_MIN = 10,
    D3DSIO_MAX = 11,
    D3DSIO_SLT = 12,
    D3DSIO_SGE = 13,
    D3DSIO_EXP = 14,
    D3DSIO_LOG = 15,
    D3DSIO_LIT = 16,
    D3DSIO_DST = 17,
    D3DSIO_LRP = 18,
    D3DSIO_FRC = 19,
    D3DSIO_M4x4 = 20,
    D3DSIO_M4x3 = 21,
    D3DSIO_M3x4 = 22,
    D3DSIO_M3x3 = 23,
    D3DSIO_M3x2 = 24,
    D3DSIO_CALL = 25,
    D3DSIO_CALLNZ = 26,
    D3DSIO_LOOP = 27,
    D3DSIO_RET = 28,
    D3DSIO_ENDLOOP = 29,
    D3DSIO_LABEL = 30,
    D3DSIO_DCL = 31,
    D3DSIO_POW = 32,
    D3DSIO_CRS = 33,
    D3DSIO_SGN = 34,
    D3DSIO_ABS = 35,
    D3DSIO_NRM = 36,
    D3DSIO_SINCOS = 37,
    D3DSIO_REP = 38,
    D3DSIO_ENDREP = 39,
    D3DSIO_IF = 40,
    D3DSIO_IFC = 41,
    D3DSIO_ELSE = 42,
    D3DSIO_ENDIF = 43,
    D3DSIO_BREAK = 44,
    D3DSIO_BREAKC = 45,
    D3DSIO_MOVA = 46,
    D3DSIO_DEFB = 47,
    D3DSIO_DEFI = 48,
    D3DSIO_TEXCOORD = 64,
    D3DSIO_TEXKILL = 65,
    D3DSIO_TEX = 66,
    D3DSIO_TEXBEM = 67,
    D3DSIO_TEXBEML = 68,
    D3DSIO_TEXREG2AR = 69,
    D3DSIO_TEXREG2GB = 70,
    D3DSIO_TEXM3x2PAD = 71,
    D3DSIO_TEXM3x2TEX = 72,
    D3DSIO_TEXM3x3PAD = 73,
    D3DSIO_TEXM3x3TEX = 74,
    D3DSIO_TEXM3x3SPEC = 76,
    D3DSIO_TEXM3x3VSPEC = 77,
    D3DSIO_EXPP = 78,
    D3DSIO_LOGP = 79,
    D3DSIO_CND = 80,
    D3DSIO_DEF = 81,
    D3DSIO_TEXREG2RGB = 82,
    D3DSIO_TEXDP3TEX = 83,
    D3DSIO_TEXM3x2DEPTH = 84,
    D3DSIO_TEXDP3 = 85,
    D3DSIO_TEXM3x3 = 86,
    D3DSIO_TEXDEPTH = 87,
    D3DSIO_CMP = 88,
    D3DSIO_BEM = 89,
    D3DSIO_DP2ADD = 90,
    D3DSIO_DSX = 91,
    D3DSIO_DSY = 92,
    D3DSIO_TEXLDD = 93,
    D3DSIO_SETP = 94,
    D3DSIO_TEXLDL = 95,
    D3DSIO_BREAKP = 96,
    D3DSIO_PHASE = 0xFFFD,
    D3DSIO_COMMENT = 0xFFFE,
    D3DSIO_END = 0xFFFF,
};

// Types 3 and 6 each have two names, so a switch cannot have a case for both names of a pair; the
// shader kind and version tell them apart.
enum RegisterType : std::uint32_t {
    D3DSPR_TEMP = 0,
    D3DSPR_INPUT = 1,
    D3DSPR_CONST = 2,
    D3DSPR_ADDR = 3, // vertex shaders; the same number is D3DSPR_TEXTURE in pixel shaders
    D3DSPR_TEXTURE = 3,
    D3DSPR_RASTOUT = 4,
    D3DSPR_ATTROUT = 5,
    D3DSPR_TEXCRDOUT = 6, // D3DSPR_OUTPUT in vs_3_0
    D3DSPR_OUTPUT = 6,
    D3DSPR_CONSTINT = 7,
    D3DSPR_COLOROUT = 8,
    D3DSPR_DEPTHOUT = 9,
    D3DSPR_SAMPLER = 10,
    D3DSPR_CONSTBOOL = 14,
    D3DSPR_LOOP = 15,
    D3DSPR_MISCTYPE = 17,
    D3DSPR_LABEL = 18,
    D3DSPR_PREDICATE = 19,
};

// Source modifiers, bits 24-27 of a source token.
enum SourceModifier : std::uint32_t {
    D3DSPSM_NONE = 0,
    D3DSPSM_NEG = 1,
    D3DSPSM_BIAS = 2,
    D3DSPSM_BIASNEG = 3,
    D3DSPSM_SIGN = 4,
    D3DSPSM_SIGNNEG = 5,
    D3DSPSM_COMP = 6,
    D3DSPSM_X2 = 7,
    D3DSPSM_X2NEG = 8,
    D3DSPSM_DZ = 9,
    D3DSPSM_DW = 10,
    D3DSPSM_ABS = 11,
    D3DSPSM_ABSNEG = 12,
    // These are alternatives, not flags: D3DSPSM_ABS | D3DSPSM_NEG is 11, still plain ABS, while
    // the negated form is 12.
    D3DSPSM_NOT = 13,
};

// Result modifiers, bits 20-23 of a destination token.
inline constexpr std::uint32_t D3DSPDM_SATURATE = 1;
// Result modifiers are single bits and combine: saturate with partial precision is 3, or
// 0x00300000 once shifted.
inline constexpr std::uint32_t D3DSPDM_PARTIALPRECISION = 2;
inline constexpr std::uint32_t D3DSPDM_MSAMPCENTROID = 4;

// Comparisons of ifc, breakc and setp, bits 16-18 of the instruction token.
inline constexpr std::uint32_t D3DSPC_GT = 1;
inline constexpr std::uint32_t D3DSPC_EQ = 2;
// Bits combine here as well: GE is GT | EQ, NE is GT | LT and LE is EQ | LT.
inline constexpr std::uint32_t D3DSPC_GE = 3;
inline constexpr std::uint32_t D3DSPC_LT = 4;
inline constexpr std::uint32_t D3DSPC_NE = 5;
inline constexpr std::uint32_t D3DSPC_LE = 6;

// texld controls.
inline constexpr std::uint32_t D3DSI_TEXLD_PROJECT = 1u << 16;
// Already shifted, unlike the D3DSPC values, which still need kControlShift.
inline constexpr std::uint32_t D3DSI_TEXLD_BIAS = 2u << 16;

// Instruction token fields.
inline constexpr int kInstructionLengthShift = 24; // tokens after this one; 0 before model 2.0
// Sits right above the four length bits, so a length over 15 would spill into it. A mov with two
// parameters has the length 2 and gives 0x02000001.
inline constexpr std::uint32_t kInstructionPredicated = 1u << 28;
inline constexpr std::uint32_t kInstructionCoIssue = 1u << 30;
inline constexpr int kControlShift = 16;

// Parameter token fields.
inline constexpr std::uint32_t kParameterBit = 0x80000000u;
inline constexpr std::uint32_t kRegisterNumberMask = 0x7FF;
// Lies between the high type bits at 11-12 and the mask or swizzle at 16.
inline constexpr std::uint32_t kRelativeAddressing = 1u << 13;
inline constexpr int kWriteMaskShift = 16;
// In a destination token the mask fills bits 16-19, this field 20-23 and the result shift 24-27. A
// source token uses 16-23 for the swizzle instead.
inline constexpr int kResultModifierShift = 20;
inline constexpr int kResultShiftShift = 24;
inline constexpr int kSwizzleShift = 16;
inline constexpr int kSourceModifierShift = 24;
// Two bits a component, x lowest: 0xE4 is 11 10 01 00, which reads w, z, y, x.
inline constexpr std::uint32_t kSwizzleIdentity = 0xE4;

// DCL token fields.
inline constexpr int kUsageIndexShift = 16;
// A 2D sampler gives 2 << 27 = 0x10000000. For an input or output, texcoord2 gives 5 | 2 << 16 =
// 0x00020005.
inline constexpr int kTextureTypeShift = 27;

enum DeclUsage : std::uint32_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};

enum SamplerTextureType : std::uint32_t {
    D3DSTT_2D = 2,
    D3DSTT_CUBE = 3,
    D3DSTT_VOLUME = 4,
};

inline constexpr std::uint32_t kEndToken = 0x0000FFFF;
// The version goes into the low 16 bits, major above minor: vs_2_0 is 0xFFFE0200.
inline constexpr std::uint32_t kVertexShaderKind = 0xFFFE0000u;
inline constexpr std::uint32_t kPixelShaderKind = 0xFFFF0000u;

// A parameter token for a register: the type's low three bits at 28-30, its
// high two at 11-12.
constexpr std::uint32_t RegisterToken(std::uint32_t type, std::uint32_t number) {
    // Type bits 3-4 move up by 8 to 11-12. Sampler 1 has type 10, binary 01010: 2 << 28 and 8 << 8
    // give 0xA0000801. Numbers above 2047 are cut by the mask, so the caller must check the range
    // first.
    return kParameterBit | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (number & kRegisterNumberMask);
}

} // namespace platform::gfx::shader_asm
