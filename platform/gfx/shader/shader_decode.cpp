// The byte code decoder and validator: everything a program may do is
// checked here once, so that the interpreter reads nothing outside the
// program or the register files and always ends.

#include <algorithm>
#include <cstring>

#include "platform/gfx/shader/shader_program.h"

namespace platform::gfx::shader {
namespace {

// Set on register tokens and clear on instruction and comment tokens. Each parser tests it, so a
// length that runs into the wrong kind of token is refused at once.
constexpr std::uint32_t kParamBit = 0x80000000u;
// In a register token this marks an index that is offset by another register at run time.
constexpr std::uint32_t kRelativeBit = 0x2000u;
constexpr std::uint32_t kPredicatedBit = 0x10000000u;
// Marks an instruction that is paired with the one before it; Instruction charges the pair as a
// single slot.
constexpr std::uint32_t kCoissueBit = 0x40000000u;

// Register file sizes of one model; 0 where the model has no such file.
struct Files {
    // These are exclusive limits for register indices. Since a check has the form index < size, a
    // file left at 0 refuses every register of its type with no separate test for the model.
    std::uint32_t temp = 0, input = 0, constF = 0, texture = 0, constI = 0, constB = 0, sampler = 0, colorOut = 0,
                  rastOut = 0, attrOut = 0, output = 0, misc = 0;
    bool addr = false, loop = false, predicate = false, depthOut = false, flow = false;
    // The most instruction slots a program of the model may take, held against m_slots.
    std::uint32_t slots = 0;
};

// Expects a version that KnownModel has accepted; it does not refuse unknown numbers itself. Sizes
// not assigned on a path keep their 0 or false, and that is how a model lacks a file or feature.
Files FilesOf(Stage stage, std::uint32_t major, std::uint32_t minor) {
    Files f;
    if (stage == Stage::Vertex) {
        f.temp = major >= 3 || minor == 1 ? 32 : 12;
        f.input = 16;
        f.constF = 256;
        f.addr = true;
        if (major >= 2) {
            f.constI = f.constB = 16;
            f.loop = true;
            f.flow = true;
            f.predicate = major == 3 || minor == 1;
        }
        // From 3.0 all vertex results go through one file of 12 outputs. rastOut and attrOut stay
        // 0 there, so writes to those older files fail in CheckWrite.
        if (major >= 3) {
            f.output = 12;
        } else {
            f.rastOut = 3;
            f.attrOut = 2;
            f.output = 8;
        }
        f.slots = major == 1 ? 128 : major == 2 ? 256 : 512;
        return f;
    }
    if (major == 1) {
        f.temp = minor == 4 ? 6 : 2;
        f.input = 2;
        f.constF = 8;
        f.texture = minor == 4 ? 6 : 4;
        f.slots = minor == 4 ? 28 : 12;
        return f;
    }
    f.temp = major >= 3 || minor == 1 ? 32 : 12;
    f.sampler = 16;
    f.colorOut = 4;
    f.depthOut = true;
    if (major >= 3) {
        f.input = 10;
        f.constF = 224;
        f.misc = 2;
        f.loop = true;
    } else {
        f.input = 2;
        f.constF = 32;
        f.texture = 8;
    }
    // Pixel 2.0 gets no integer or boolean constants, no predicate and no flow control, so
    // Instruction refuses each flow opcode in it. Pixel 2.1 and 3.0 get them all.
    if (major >= 3 || minor == 1) {
        f.constI = f.constB = 16;
        f.predicate = true;
        f.flow = true;
    }
    f.slots = major == 2 && minor == 0 ? 96 : 512;
    return f;
}

// How many destination and source tokens an opcode has. A default-made value has dst -1, which
// callers take as a refusal, so an opcode missing from InfoOf's switch can not slip through.
struct OpInfo {
    std::int8_t dst = -1; // -1: not an opcode we run
    std::int8_t srcs = 0;
};

// The counts serve twice: below 2.0 they give the instruction's length, and for plain arithmetic
// Operands demands exactly that many sources. Opcodes whose count depends on the model are counted
// by their own cases in Operands, so for them the number here is not the final word.
OpInfo InfoOf(std::uint16_t op) {
    switch (op) {
    case OP_NOP:
    case OP_RET:
    case OP_ENDLOOP:
    case OP_ENDREP:
    case OP_ELSE:
    case OP_ENDIF:
    case OP_BREAK:
        return {0, 0};
    case OP_MOV:
    case OP_RCP:
    case OP_RSQ:
    case OP_EXP:
    case OP_LOG:
    case OP_LIT:
    case OP_FRC:
    case OP_ABS:
    case OP_NRM:
    case OP_MOVA:
    case OP_EXPP:
    case OP_LOGP:
    case OP_DSX:
    case OP_DSY:
        return {1, 1};
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DP3:
    case OP_DP4:
    case OP_MIN:
    case OP_MAX:
    case OP_SLT:
    case OP_SGE:
    case OP_DST:
    case OP_M4x4:
    case OP_M4x3:
    case OP_M3x4:
    case OP_M3x3:
    case OP_M3x2:
    case OP_POW:
    case OP_CRS:
    case OP_SETP:
    case OP_TEXLDL:
        return {1, 2};
    case OP_MAD:
    case OP_LRP:
    case OP_SGN:
    case OP_CND:
    case OP_CMP:
    case OP_DP2ADD:
        return {1, 3};
    case OP_SINCOS:
        return {1, 1}; // three sources below 3.0
    case OP_TEXLDD:
        return {1, 4};
    case OP_CALL:
    case OP_LABEL:
    case OP_REP:
    case OP_IF:
    case OP_BREAKP:
        return {0, 1};
    case OP_CALLNZ:
    case OP_LOOP:
    case OP_IFC:
    case OP_BREAKC:
        return {0, 2};
    // The register tested by texkill sits in the destination's place in the byte code, so it is
    // parsed as a destination although nothing is written to it.
    case OP_TEXKILL:
        return {1, 0};
    case OP_TEX:
    case OP_TEXCOORD:
        return {1, 0}; // sources depend on the model
    case OP_PHASE:
        return {0, 0};
    default:
        return {};
    }
}

// Opcodes refused outright where the model has no flow control. An opcode that gains a case in
// Structure belongs here too, or models without flow would accept it.
bool IsFlow(std::uint16_t op) {
    switch (op) {
    case OP_CALL:
    case OP_CALLNZ:
    case OP_LOOP:
    case OP_RET:
    case OP_ENDLOOP:
    case OP_LABEL:
    case OP_REP:
    case OP_ENDREP:
    case OP_IF:
    case OP_IFC:
    case OP_ELSE:
    case OP_ENDIF:
    case OP_BREAK:
    case OP_BREAKC:
    case OP_BREAKP:
        return true;
    default:
        return false;
    }
}

// A matrix opcode costs one slot for each row it multiplies by, so m4x3 costs 3. Labels and the
// phase marker cost nothing.
std::uint32_t SlotsOf(std::uint16_t op) {
    switch (op) {
    case OP_M4x4:
    case OP_M3x4:
        return 4;
    case OP_M4x3:
    case OP_M3x3:
        return 3;
    case OP_M3x2:
        return 2;
    case OP_LABEL:
    case OP_PHASE:
        return 0;
    default:
        return 1;
    }
}

// The five bits of the register type are split in the token: bits 28 to 30 are its low three and
// bits 11 and 12 its high two. Type 19, binary 10011, has 3 in bits 28 to 30 and bit 12 set: 3 |
// 0x10 = 19.
std::uint8_t TypeOf(std::uint32_t t) {
    return static_cast<std::uint8_t>(((t >> 28) & 7) | ((t >> 8) & 0x18));
}

// One pass over the words fills the Program. Run walks the tokens; definitions and declarations go
// to Define and Declare, everything else through Instruction, which parses the registers, lets
// Operands check them against the model, lets Structure track nesting and jumps, and then appends
// the result. Finish settles what needs the whole program: open blocks, call targets and call
// depth. An object serves one run, since its counters and stacks are not reset, and after a
// failure the Program is left half filled for Decode to clear.
class Decoder {
public:
    Decoder(const std::uint32_t* words, std::size_t count, Program& p) : m_w(words), m_n(count), m_p(p) {}

    // Fails on the first bad token. highestVersion caps the model by its low 16 bits, major above
    // minor, so a cap of 2.0 (0x0200) refuses 2.1 (0x0201).
    bool Run(std::uint32_t highestVersion) {
        // The shortest program is a version token and an end token.
        if (m_n < 2)
            return false;
        const std::uint32_t version = m_w[0];
        // The high half of the version token names the stage: 0xFFFE for vertex, 0xFFFF for pixel.
        // It must agree with the stage the caller asked for.
        const std::uint32_t kind = version >> 16;
        if (kind != (m_p.stage == Stage::Vertex ? 0xFFFEu : 0xFFFFu))
            return false;
        m_p.major = (version >> 8) & 0xFF;
        m_p.minor = version & 0xFF;
        if (!KnownModel() || (version & 0xFFFF) > (highestVersion & 0xFFFF))
            return false;
        // Has to follow the version checks and precede the first instruction, because every
        // register check reads these sizes.
        m_f = FilesOf(m_p.stage, m_p.major, m_p.minor);
        // A label at -1 is not yet defined; Structure uses that to refuse duplicates and Finish to
        // find calls without a target.
        m_p.labels.assign(kMaxLabels, -1);
        std::size_t pos = 1;
        bool ended = false;
        while (pos < m_n) {
            const std::uint32_t tok = m_w[pos];
            const auto op = static_cast<std::uint16_t>(tok & 0xFFFF);
            if (op == OP_END) {
                ended = true;
                break;
            }
            if (op == OP_COMMENT) {
                // A comment carries its own length in 15 bits. The bound is written as a
                // subtraction because pos < m_n here, so it can't wrap: with 10 words and pos 6,
                // at most 3 words may follow.
                const std::size_t len = (tok >> 16) & 0x7FFF;
                if ((tok & kParamBit) != 0 || len > m_n - pos - 1)
                    return false;
                pos += 1 + len;
                continue;
            }
            if ((tok & kParamBit) != 0)
                return false;
            std::size_t len = 0;
            // After this test every token of the instruction lies inside the code, so the parsers
            // below need only respect the instruction's own end.
            if (!InstructionLength(tok, op, len) || len > m_n - pos - 1)
                return false;
            if (!Instruction(tok, op, pos + 1, len))
                return false;
            pos += 1 + len;
        }
        // Running out of words without an end token is a failure, even when every instruction was
        // valid.
        return ended && Finish();
    }

private:
    bool KnownModel() const {
        const std::uint32_t ma = m_p.major, mi = m_p.minor;
        if (m_p.stage == Stage::Vertex)
            return (ma == 1 && mi == 1) || (ma == 2 && mi <= 1) || (ma == 3 && mi == 0);
        return (ma == 1 && mi >= 1 && mi <= 4) || (ma == 2 && mi <= 1) || (ma == 3 && mi == 0);
    }

    bool Old() const { return m_p.major == 1; }

    // Tokens after the instruction token: from the token itself from 2.0,
    // from the opcode below.
    bool InstructionLength(std::uint32_t tok, std::uint16_t op, std::size_t& len) const {
        if (!Old()) {
            // Bits 24 to 27 hold the count, so a token starting with 0x03 is followed by 3 tokens.
            // The predicate flag is bit 28 and does not disturb it.
            len = (tok >> 24) & 0xF;
            return true;
        }
        switch (op) {
        case OP_DEF:
            len = 5;
            return true;
        case OP_DCL:
            len = 2;
            return true;
        // Before pixel 1.4 these name only the register they fill; 1.4 adds a coordinate source,
        // hence 2.
        case OP_TEX:
        case OP_TEXCOORD:
            len = m_p.stage == Stage::Pixel && m_p.minor == 4 ? 2 : 1;
            return true;
        default:
            break;
        }
        const OpInfo info = InfoOf(op);
        if (info.dst < 0)
            return false;
        // A vertex 1.1 relative source takes no extra token.
        len = static_cast<std::size_t>(info.dst + info.srcs);
        return true;
    }

    // Only splits the token into fields. Whether the register exists and may be written is decided
    // later by CheckWrite or the opcode's own case.
    bool ParseDst(std::uint32_t t, Dst& d) const {
        if ((t & kParamBit) == 0)
            return false;
        d.type = TypeOf(t);
        d.index = static_cast<std::uint16_t>(t & 0x7FF);
        d.mask = static_cast<std::uint8_t>((t >> 16) & 0xF);
        d.saturate = (t & 0x100000u) != 0;
        // The shift is a four bit two's complement number: 0xF becomes 15 - 16 = -1 and 0xD
        // becomes -3, while 0 to 7 stay as they are.
        const auto shift = static_cast<std::int8_t>((t >> 24) & 0xF);
        d.shift = static_cast<std::int8_t>(shift > 7 ? shift - 16 : shift);
        d.relative = (t & kRelativeBit) != 0;
        return true;
    }

    // Takes one token, or two for a relative source from 2.0, and moves at past them. end is the
    // end of the instruction, so a source can't borrow tokens from the next one.
    bool ParseSrc(std::size_t& at, std::size_t end, Src& s) const {
        if (at >= end)
            return false;
        const std::uint32_t t = m_w[at++];
        if ((t & kParamBit) == 0)
            return false;
        s.type = TypeOf(t);
        s.index = static_cast<std::uint16_t>(t & 0x7FF);
        const std::uint32_t swz = (t >> 16) & 0xFF;
        // Two bits for each component, x lowest. The plain order xyzw is 0xE4, which unpacks to 0,
        // 1, 2, 3.
        for (int i = 0; i < 4; ++i)
            s.swizzle[i] = static_cast<std::uint8_t>((swz >> (2 * i)) & 3);
        s.mod = static_cast<std::uint8_t>((t >> 24) & 0xF);
        if ((t & kRelativeBit) != 0) {
            if (Old()) {
                if (m_p.stage != Stage::Vertex)
                    return false;
                // Version 1 code has no token for the index register; it is always the x component
                // of the address register.
                s.relType = kRegAddr;
                s.relComp = 0;
            } else {
                if (at >= end)
                    return false;
                // From 2.0 a second token names the index register. Its component is the lowest
                // swizzle field, and its number must be 0 because the index registers have a
                // single member.
                const std::uint32_t r = m_w[at++];
                if ((r & kParamBit) == 0)
                    return false;
                s.relType = TypeOf(r);
                s.relComp = static_cast<std::uint8_t>((r >> 16) & 3);
                if ((r & 0x7FF) != 0)
                    return false;
            }
        }
        return true;
    }

    // The size of a readable file, 0 when the model has none.
    std::uint32_t ReadSize(std::uint8_t type) const {
        const bool pixel = m_p.stage == Stage::Pixel;
        switch (type) {
        case kRegTemp:
            return m_f.temp;
        case kRegInput:
            return m_f.input;
        case kRegConst:
            return m_f.constF;
        case kRegTexture:
            return pixel ? m_f.texture : 0; // a0 is read only as an index
        case kRegMisc:
            return m_f.misc;
        default:
            return 0;
        }
    }

    // In a vertex program the address register may index constants only, and the loop register
    // constants or, from 3.0, inputs. In a pixel program only 3.0 has relative reads, by the loop
    // register, over constants and inputs.
    bool CheckRelative(const Src& s) const {
        if (s.relType == kNoRelative)
            return true;
        if (m_p.stage == Stage::Vertex) {
            if (s.relType == kRegAddr && s.type == kRegConst)
                return true;
            if (s.relType == kRegLoop && m_f.loop && (s.type == kRegConst || (s.type == kRegInput && m_p.major >= 3)))
                return true;
            return false;
        }
        return m_p.major >= 3 && s.relType == kRegLoop && (s.type == kRegConst || s.type == kRegInput);
    }

    // The divide modifiers belong to texture coordinates, so CheckRead passes false and they are
    // refused on ordinary sources. CoordSource tests for them on its own.
    bool CheckMod(const Src& s, bool divideAllowed) const {
        if (m_p.Is1x()) {
            if (s.mod == kModDz || s.mod == kModDw)
                return divideAllowed;
            // The doubling modifiers exist in pixel 1.4 alone; the test below relies on kModX2Neg
            // being the last modifier, by number, that 1.x may use.
            if (s.mod == kModX2 || s.mod == kModX2Neg)
                return m_p.minor == 4;
            return s.mod <= kModX2Neg;
        }
        if (s.mod == kModNone || s.mod == kModNeg)
            return true;
        return m_p.major >= 2 && (s.mod == kModAbs || s.mod == kModAbsNeg);
    }

    // An ordinary source: temporaries, inputs, constants and so on.
    bool CheckRead(const Src& s, std::uint32_t rows = 1) const {
        // rows is the number of consecutive registers read from this one. Testing index >= size
        // first keeps size - index from wrapping. With 256 constants, a four row matrix at c252
        // passes and one at c253 fails, since only 3 registers are left.
        const std::uint32_t size = ReadSize(s.type);
        if (size == 0 || s.index >= size || rows > size - s.index || !CheckRelative(s) || !CheckMod(s, false))
            return false;
        // Pixel 1.4 texture coordinates are read only by texld and texcrd.
        if (m_p.Is1x() && m_p.minor == 4 && s.type == kRegTexture)
            return false;
        return true;
    }

    // For operands where an opcode demands one certain register type. They can't be relative, and
    // the only modifier accepted is "not" on the predicate.
    bool CheckSpecial(const Src& s, std::uint8_t type, std::uint32_t size) const {
        return s.type == type && s.index < size && s.relType == kNoRelative &&
               (s.mod == kModNone || (type == kRegPredicate && s.mod == kModNot));
    }

    // Tells whether this model may write the register with this opcode. The predicate is absent
    // from the switch, since only setp writes it and Operands checks that itself.
    bool CheckWrite(const Dst& d, std::uint16_t op) const {
        const bool vertex = m_p.stage == Stage::Vertex;
        // Relative destinations are limited to the vertex outputs of 3.0.
        if (d.relative && !(vertex && m_p.major >= 3 && d.type == kRegOutput))
            return false;
        if (d.shift != 0 && !m_p.Is1x())
            return false;
        // Pixel 1.4 takes shifts from -3 to 3; the models before it stop at -2 and 2.
        if (m_p.Is1x() && (d.shift > 3 || d.shift < -3 || (m_p.minor < 4 && (d.shift == 3 || d.shift == -3))))
            return false;
        switch (d.type) {
        case kRegTemp:
            return d.index < m_f.temp;
        case kRegAddr: // and pixel t#
            // The address register is written by mov in 1.1 and by mova alone from 2.0. In pixel
            // programs the same type number means t#, which is writable before 1.4 only.
            if (vertex)
                return d.index == 0 && (m_p.major == 1 ? op == OP_MOV : op == OP_MOVA);
            return m_p.Is1x() && m_p.minor < 4 && d.index < m_f.texture;
        case kRegRastOut:
            return vertex && d.index < m_f.rastOut;
        case kRegAttrOut:
            return vertex && d.index < m_f.attrOut;
        case kRegOutput:
            return vertex && d.index < m_f.output;
        case kRegColorOut:
            return !vertex && d.index < m_f.colorOut;
        case kRegDepthOut:
            return !vertex && m_f.depthOut && d.index == 0;
        default:
            return false;
        }
    }

    // The order of the steps matters: Structure takes the present size of the code as this
    // instruction's index, so the instruction is appended only after it, and nothing may be
    // appended in between.
    bool Instruction(std::uint32_t tok, std::uint16_t op, std::size_t at, std::size_t len) {
        const std::size_t end = at + len;
        if (op == OP_DEF || op == OP_DEFI || op == OP_DEFB)
            return Define(op, at, len);
        if (op == OP_DCL)
            return Declare(at, len);
        const OpInfo info = InfoOf(op);
        if (info.dst < 0)
            return false; // unknown, or a texture-addressing instruction we leave out
        const bool pixel = m_p.stage == Stage::Pixel;
        if (IsFlow(op) && !m_f.flow)
            return false;
        Instr in;
        in.op = op;
        in.control = static_cast<std::uint8_t>((tok >> 16) & 0xFF);
        in.coissue = (tok & kCoissueBit) != 0;
        in.predicated = (tok & kPredicatedBit) != 0;
        // A paired instruction needs a partner directly before it that is not itself paired, so
        // pairs can't chain into threes, and the phase marker can't be a partner.
        if (in.coissue &&
            (!m_p.Is1x() || m_p.code.empty() || m_p.code.back().coissue || m_p.code.back().op == OP_PHASE))
            return false;
        if (in.predicated && !m_f.predicate)
            return false;
        in.hasDst = info.dst > 0;
        if (in.hasDst) {
            if (at >= end || !ParseDst(m_w[at++], in.dst))
                return false;
            if (in.dst.relative) {
                if (at >= end)
                    return false;
                // The token that indexes a relative output must be the loop register. Only the
                // flag in dst is kept, as there is no other choice to remember.
                const std::uint32_t r = m_w[at++];
                if ((r & kParamBit) == 0 || TypeOf(r) != kRegLoop)
                    return false;
            }
        }
        // The predicate token stands between the destination and the sources, so it must be taken
        // off before the source loop, which would otherwise count it as a source.
        if (in.predicated) {
            if (!ParseSrc(at, end, in.predicate) || !CheckSpecial(in.predicate, kRegPredicate, 1))
                return false;
        }
        // Whatever tokens are left are sources. The limit of 4 protects in.src; whether the number
        // suits the opcode is for Operands to say.
        while (at < end) {
            if (in.srcCount == 4 || !ParseSrc(at, end, in.src[in.srcCount]))
                return false;
            ++in.srcCount;
        }
        if (!Operands(in, pixel))
            return false;
        if (!Structure(in))
            return false;
        // The second half of a pair is free, so a colour and alpha pair costs one slot. Checking
        // after every instruction also stops an overlong program early.
        if (!in.coissue)
            m_slots += SlotsOf(op);
        if (m_slots > m_f.slots)
            return false;
        Note(in);
        m_p.code.push_back(in);
        return true;
    }

    // Keeps, for each register type, one more than the highest index named in the code, so a
    // reader of used sees how much of a file is touched. Relative offsets are not known here and
    // don't count.
    void Note(const Instr& in) {
        auto note = [this](std::uint8_t type, std::uint32_t last) {
            // TypeOf can yield up to 31, but only types 0 to 19 are recorded.
            if (type < 20)
                m_p.used[type] = static_cast<std::uint16_t>(std::max<std::uint32_t>(m_p.used[type], last + 1));
        };
        if (in.hasDst)
            note(in.dst.type, in.dst.index);
        // The second source of a matrix opcode names its first row. Three is added for every
        // matrix size, so m3x2 at c10 is noted as reaching c13 although it reads c10 and c11.
        for (int i = 0; i < in.srcCount; ++i)
            note(in.src[i].type, in.src[i].index + (i == 1 && in.op >= OP_M4x4 && in.op <= OP_M3x2 ? 3u : 0u));
    }

    bool Count(const Instr& in, int srcs) const { return in.srcCount == srcs; }

    // Checks the number and kind of operands against opcode and model. Opcodes with special
    // registers return from their own case; those that break out of the switch go on to the common
    // arithmetic checks at the end.
    bool Operands(Instr& in, bool pixel) {
        const bool old = m_p.Is1x();
        const std::uint32_t v = m_p.major << 8 | m_p.minor;
        switch (in.op) {
        case OP_TEX:
            if (!pixel)
                return false;
            if (old && m_p.minor < 4) // tex t#
                return Count(in, 0) && in.dst.type == kRegTexture && in.dst.index < m_f.texture;
            if (old) // texld r#, t# | r#
                return Count(in, 1) && in.dst.type == kRegTemp && in.dst.index < m_f.temp &&
                       CoordSource(in.src[0], true);
            // From 2.0 a texture load has a coordinate and a sampler, writes a temporary, and
            // allows control values 0, 1 and 2.
            if (!Count(in, 2) || (in.control & ~3u) != 0 || in.control == 3 || !CheckWrite(in.dst, in.op) ||
                in.dst.type != kRegTemp)
                return false;
            return CheckRead(in.src[0]) && CheckSpecial(in.src[1], kRegSampler, m_f.sampler);
        case OP_TEXCOORD:
            if (!pixel || !old)
                return false;
            if (m_p.minor < 4)
                return Count(in, 0) && in.dst.type == kRegTexture && in.dst.index < m_f.texture;
            return Count(in, 1) && in.dst.type == kRegTemp && in.dst.index < m_f.temp && CoordSource(in.src[0], false);
        case OP_TEXKILL: {
            if (!pixel || !Count(in, 0))
                return false;
            // Pixel programs before 1.4 can test only t#. From 3.0 there is no texture file, so
            // its size of 0 leaves only temporaries.
            const Dst& d = in.dst;
            if (d.type == kRegTemp)
                return d.index < m_f.temp && (!old || m_p.minor == 4);
            return d.type == kRegTexture && d.index < m_f.texture;
        }
        case OP_TEXLDL:
        case OP_TEXLDD:
            if (!pixel) // vertex texture fetch is left out
                return false;
            if (m_p.major < 2 || (m_p.major == 2 && m_p.minor == 0) || !CheckWrite(in.dst, in.op) ||
                in.dst.type != kRegTemp || !CheckRead(in.src[0]) || !CheckSpecial(in.src[1], kRegSampler, m_f.sampler))
                return false;
            return in.op == OP_TEXLDL || (CheckRead(in.src[2]) && CheckRead(in.src[3]));
        case OP_DSX:
        case OP_DSY:
            if (!pixel || v < 0x0201)
                return false;
            break;
        case OP_PHASE:
            // The marker splits a 1.4 program in two and may appear once. m_phase then lets
            // CoordSource accept temporaries as coordinates.
            if (!old || m_p.minor != 4 || m_phase || m_depth() != 0)
                return false;
            m_phase = true;
            return true;
        case OP_SETP:
            if (!m_f.predicate || in.dst.type != kRegPredicate || in.dst.index != 0 || in.dst.saturate ||
                in.dst.shift != 0 || in.control < kCmpGt || in.control > kCmpLe)
                return false;
            return Count(in, 2) && CheckRead(in.src[0]) && CheckRead(in.src[1]);
        case OP_CALL:
            return Count(in, 1) && CheckSpecial(in.src[0], kRegLabel, kMaxLabels);
        case OP_CALLNZ:
            return Count(in, 2) && CheckSpecial(in.src[0], kRegLabel, kMaxLabels) && BoolSource(in.src[1]);
        case OP_LABEL:
            return Count(in, 1) && CheckSpecial(in.src[0], kRegLabel, kMaxLabels);
        case OP_LOOP:
            return Count(in, 2) && CheckSpecial(in.src[0], kRegLoop, 1) &&
                   CheckSpecial(in.src[1], kRegConstInt, m_f.constI);
        case OP_REP:
            return Count(in, 1) && CheckSpecial(in.src[0], kRegConstInt, m_f.constI);
        case OP_IF:
            return Count(in, 1) && BoolSource(in.src[0]);
        case OP_IFC:
        case OP_BREAKC:
            return Count(in, 2) && in.control >= kCmpGt && in.control <= kCmpLe && CheckRead(in.src[0]) &&
                   CheckRead(in.src[1]);
        case OP_BREAKP:
            return Count(in, 1) && CheckSpecial(in.src[0], kRegPredicate, 1);
        case OP_RET:
        case OP_ENDLOOP:
        case OP_ENDREP:
        case OP_ELSE:
        case OP_ENDIF:
        case OP_BREAK:
        case OP_NOP:
            return Count(in, 0);
        case OP_MOVA:
            if (pixel || m_p.major < 2)
                return false;
            break;
        case OP_CND:
        case OP_CMP:
        case OP_DP2ADD:
        case OP_LRP:
            if (!pixel && (in.op == OP_CND || in.op == OP_CMP || in.op == OP_DP2ADD))
                return false;
            break;
        case OP_SINCOS:
            if (m_p.major < 2)
                return false;
            // In the 2.x models sincos has two further constant operands, so it can't use the
            // common count check, which would ask for the single source InfoOf gives.
            if (m_p.major == 2) {
                // Two constants of the old series coefficients follow; unused here.
                if (!Count(in, 3) || !CheckRead(in.src[0]) || !CheckRead(in.src[1]) || !CheckRead(in.src[2]))
                    return false;
                return CheckWrite(in.dst, in.op) && (in.dst.mask & 0xC) == 0 && (in.dst.mask & 3) != 0;
            }
            if (!Count(in, 1) || !CheckRead(in.src[0]) || !CheckWrite(in.dst, in.op))
                return false;
            // Sincos yields two values, so the mask must hold x, y or both, and neither z nor w.
            return (in.dst.mask & 0xC) == 0 && (in.dst.mask & 3) != 0;
        default:
            break;
        }
        // Arithmetic.
        if (old && !ArithmeticIn1x(in.op))
            return false;
        // These two filters run before the count check because InfoOf knows an opcode's shape, not
        // the model it arrived in.
        if (m_p.stage == Stage::Vertex && m_p.major == 1 && !ArithmeticInVs1(in.op))
            return false;
        const OpInfo info = InfoOf(in.op);
        if (!Count(in, info.srcs) || !CheckWrite(in.dst, in.op))
            return false;
        std::uint32_t rows = 1;
        if (in.op == OP_M4x4 || in.op == OP_M3x4)
            rows = 4;
        else if (in.op == OP_M4x3 || in.op == OP_M3x3)
            rows = 3;
        else if (in.op == OP_M3x2)
            rows = 2;
        // Only the second operand of a matrix opcode spans several registers, so only it is
        // checked for rows.
        for (int i = 0; i < in.srcCount; ++i)
            if (!CheckRead(in.src[i], i == 1 ? rows : 1))
                return false;
        // A matrix found through an index register must lie in the constants; the relative inputs
        // of 3.0 are not accepted for it.
        if (rows > 1 && in.src[1].relType != kNoRelative && in.src[1].type != kRegConst)
            return false;
        if (in.dst.type == kRegDepthOut)
            m_p.writesDepth = true;
        return true;
    }

    static bool ArithmeticIn1x(std::uint16_t op) {
        switch (op) {
        case OP_MOV:
        case OP_ADD:
        case OP_SUB:
        case OP_MAD:
        case OP_MUL:
        case OP_DP3:
        case OP_DP4:
        case OP_LRP:
        case OP_CND:
        case OP_CMP:
        case OP_NOP:
            return true;
        default:
            return false;
        }
    }

    static bool ArithmeticInVs1(std::uint16_t op) {
        switch (op) {
        case OP_POW:
        case OP_CRS:
        case OP_SGN:
        case OP_ABS:
        case OP_NRM:
        case OP_LRP:
        case OP_DSX:
        case OP_DSY:
            return false;
        default:
            return true;
        }
    }

    // The condition of if and callnz is a boolean constant or, where the model has one, the
    // predicate, which alone may be negated.
    bool BoolSource(const Src& s) const {
        if (s.type == kRegPredicate)
            return m_f.predicate && CheckSpecial(s, kRegPredicate, 1);
        return CheckSpecial(s, kRegConstBool, m_f.constB);
    }

    // A coordinate source of pixel 1.4's texld (t# or, after the phase, r#) and texcrd (t#).
    bool CoordSource(const Src& s, bool temps) const {
        if (s.relType != kNoRelative || !(s.mod == kModNone || s.mod == kModDz || s.mod == kModDw))
            return false;
        if (s.type == kRegTexture)
            return s.index < m_f.texture;
        return temps && m_phase && s.type == kRegTemp && s.index < m_f.temp;
    }

    // The lengths are the register token plus its value: four words for def and defi, one for
    // defb. Definitions are refused inside an open block. They don't become instructions and cost
    // no slot; they are collected in the Program.
    bool Define(std::uint16_t op, std::size_t at, std::size_t len) {
        if (len != (op == OP_DEFB ? 2u : 5u) || m_depth() != 0)
            return false;
        Dst d;
        if (!ParseDst(m_w[at], d) || d.relative)
            return false;
        if (op == OP_DEF) {
            if (d.type != kRegConst || d.index >= m_f.constF)
                return false;
            Program::DefF def{d.index, {}};
            // Copies the bits unchanged, so the words are taken as floats and not converted from
            // integers.
            std::memcpy(def.v, m_w + at + 1, 16);
            m_p.defF.push_back(def);
        } else if (op == OP_DEFI) {
            if (d.type != kRegConstInt || d.index >= m_f.constI)
                return false;
            Program::DefI def{d.index, {}};
            std::memcpy(def.v, m_w + at + 1, 16);
            m_p.defI.push_back(def);
        } else {
            if (d.type != kRegConstBool || d.index >= m_f.constB)
                return false;
            // Any word other than 0 counts as true.
            m_p.defB.push_back({d.index, m_w[at + 1] != 0});
        }
        return true;
    }

    // A declaration is a usage token followed by a register token. Like a definition it is refused
    // inside an open block, and it takes no slot.
    bool Declare(std::size_t at, std::size_t len) {
        if (len != 2 || m_depth() != 0)
            return false;
        const std::uint32_t usage = m_w[at];
        Dst d;
        if ((usage & kParamBit) == 0 || !ParseDst(m_w[at + 1], d) || d.relative)
            return false;
        const auto use = static_cast<std::uint8_t>(usage & 0x1F);
        const auto index = static_cast<std::uint8_t>((usage >> 16) & 0xF);
        const bool pixel = m_p.stage == Stage::Pixel;
        switch (d.type) {
        case kRegSampler: {
            // Only 2D textures exist on this device; vertex texture fetch is left out.
            const std::uint32_t textureType = (usage >> 27) & 0xF;
            return pixel && d.index < m_f.sampler && textureType == 2;
        }
        case kRegInput:
            // Usage numbers above 13 are refused.
            if (d.index >= m_f.input || use > 13)
                return false;
            // Usage and index are recorded for vertex inputs and for pixel inputs from 3.0. Pixel
            // 2.x inputs are accepted without a record, and 1.x can't declare them. Declaring the
            // same register again replaces the record.
            if (!pixel || m_p.major >= 3)
                m_p.inputs[d.index] = {true, use, index};
            return pixel ? m_p.major >= 2 : true;
        case kRegOutput:
            if (pixel || m_p.major < 3 || d.index >= m_f.output || use > 13)
                return false;
            m_p.outputs[d.index] = {true, use, index};
            return true;
        case kRegTexture:
            return pixel && m_p.major == 2 && d.index < m_f.texture;
        case kRegMisc:
            return pixel && d.index < m_f.misc;
        default:
            return false;
        }
    }

    std::uint32_t m_depth() const { return static_cast<std::uint32_t>(m_stack.size()); }

    // Nesting and jump targets.
    bool Structure(Instr& in) {
        const auto here = static_cast<std::uint32_t>(m_p.code.size());
        switch (in.op) {
        case OP_IF:
        case OP_IFC:
            if (++m_ifs > kMaxIfNesting)
                return false;
            m_stack.push_back(here);
            return true;
        case OP_ELSE: {
            if (m_stack.empty())
                return false;
            Instr& top = m_p.code[m_stack.back()];
            if (top.op != OP_IF && top.op != OP_IFC)
                return false;
            top.jump = here;
            // The else takes the place of its if on the stack, so endif patches the else and the
            // nesting depth stays the same.
            m_stack.back() = here;
            return true;
        }
        case OP_ENDIF: {
            if (m_stack.empty())
                return false;
            Instr& top = m_p.code[m_stack.back()];
            if (top.op != OP_IF && top.op != OP_IFC && top.op != OP_ELSE)
                return false;
            top.jump = here;
            m_stack.pop_back();
            --m_ifs;
            return true;
        }
        case OP_LOOP:
        case OP_REP:
            if (++m_loops > kMaxLoopNesting)
                return false;
            m_stack.push_back(here);
            return true;
        case OP_ENDLOOP:
        case OP_ENDREP: {
            if (m_stack.empty())
                return false;
            Instr& top = m_p.code[m_stack.back()];
            // An end must match the innermost open block and its kind, so blocks can't overlap and
            // endrep can't close a loop.
            if (top.op != (in.op == OP_ENDLOOP ? OP_LOOP : OP_REP))
                return false;
            top.jump = here;
            // Linked both ways: the start knows its end for leaving, and the end knows its start
            // for the next round.
            in.jump = m_stack.back();
            m_stack.pop_back();
            --m_loops;
            return true;
        }
        case OP_BREAK:
        case OP_BREAKC:
        case OP_BREAKP:
            // Looks outward past any open ifs for the nearest loop. The loop's end is not known
            // yet, so the jump names its start, whose own jump will lead to the end.
            for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
                const std::uint16_t o = m_p.code[*it].op;
                if (o == OP_LOOP || o == OP_REP) {
                    in.jump = *it;
                    return true;
                }
            }
            return false;
        case OP_LABEL: {
            // A label must stand outside all blocks, be defined once, and follow a ret if another
            // subroutine came before it, so that one subroutine can't run on into the next.
            if (!m_stack.empty() || m_p.labels[in.src[0].index] >= 0 || (m_body > 0 && !m_bodyEnded))
                return false;
            m_p.labels[in.src[0].index] = static_cast<std::int32_t>(here);
            m_body = in.src[0].index + 1u;
            m_bodyEnded = false;
            return true;
        }
        case OP_RET:
            // A ret inside an if or loop is refused; a body ends only at its outermost level.
            if (!m_stack.empty())
                return false;
            m_bodyEnded = true;
            return true;
        case OP_CALL:
        case OP_CALLNZ:
            // Remembers which body makes the call, for the depth check in Finish. The target may
            // be defined further on, so it can't be resolved here.
            m_calls.push_back({m_body, in.src[0].index});
            in.jump = in.src[0].index; // resolved to the label's instruction at the end
            return true;
        default:
            // Code after a subroutine's ret and before the next label is never run, but is checked.
            return true;
        }
    }

    // Needs the complete code: labels may follow their calls, and the depth of calls depends on
    // all bodies.
    bool Finish() {
        if (!m_stack.empty() || (m_body > 0 && !m_bodyEnded))
            return false;
        for (Instr& in : m_p.code)
            if (in.op == OP_CALL || in.op == OP_CALLNZ) {
                // Until now jump held the label's number, which Operands has kept below
                // kMaxLabels. Here it becomes the index of the label instruction, so this loop may
                // run only once.
                const std::int32_t at = m_p.labels[in.jump];
                if (at < 0)
                    return false;
                in.jump = static_cast<std::uint32_t>(at);
            }
        // Calls nest at most kMaxCallNesting deep and never recurse.
        std::vector<std::uint8_t> state(kMaxLabels + 1, 0); // 0 new, 1 on the path, 2 done
        std::vector<std::uint32_t> depth(kMaxLabels + 1, 0);
        // Sorting puts the calls of one body next to each other, which the binary search in visit
        // depends on.
        std::sort(m_calls.begin(), m_calls.end());
        bool ok = true;
        // Gives the longest chain of calls below a body. If main calls label 0 and label 0 calls
        // label 1, the results are 0 for label 1, 1 for label 0 and 2 for main.
        auto visit = [&](auto&& self, std::uint32_t body) -> std::uint32_t {
            // Meeting a body that is still on the path means it calls itself, directly or through
            // others. ok then ends the search, and the depths returned no longer matter.
            if (state[body] == 1) {
                ok = false;
                return 0;
            }
            // A finished body is not walked again, so many calls of one subroutine cost little.
            if (state[body] == 2)
                return depth[body];
            state[body] = 1;
            std::uint32_t d = 0;
            const auto first =
                std::lower_bound(m_calls.begin(), m_calls.end(), std::pair<std::uint32_t, std::uint32_t>{body, 0});
            for (auto it = first; it != m_calls.end() && it->first == body && ok; ++it)
                d = std::max(d, 1 + self(self, it->second + 1u));
            state[body] = 2;
            depth[body] = d;
            return d;
        };
        const std::uint32_t d = visit(visit, 0);
        return ok && d <= kMaxCallNesting;
    }

    // Borrowed from the caller and read only during Run; Decode makes its own copy afterwards.
    const std::uint32_t* m_w;
    std::size_t m_n;
    Program& m_p;
    Files m_f;
    std::uint32_t m_slots = 0;
    bool m_phase = false;
    // Code indices of the open if, else, loop and rep instructions. Indices and not pointers,
    // because the code vector moves as it grows.
    std::vector<std::uint32_t> m_stack;
    // Counted apart from the stack's size, since ifs and loops each have their own limit.
    std::uint32_t m_ifs = 0, m_loops = 0;
    std::uint32_t m_body = 0; // 0 main, n + 1 label n
    // Set by ret and cleared by the next label; it tells whether the current subroutine may be
    // followed by another or by the end.
    bool m_bodyEnded = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_calls; // body, label
};

} // namespace

// On success out holds the decoded program; on a decoding failure nothing half built is left in
// it. Bytes beyond the last whole word are ignored.
bool Decode(const std::uint32_t* code, std::size_t sizeInBytes, Stage stage, std::uint32_t highestVersion,
            Program& out) {
    out = Program{};
    out.stage = stage;
    if (code == nullptr)
        return false;
    const std::size_t words = sizeInBytes / 4;
    Decoder d(code, words, out);
    if (!d.Run(highestVersion)) {
        out = Program{};
        return false;
    }
    // Keeps a copy of all the words, including any after the end token, so a later comparison by
    // byte code sees exactly what was passed in.
    out.tokens.assign(code, code + words);
    return true;
}

} // namespace platform::gfx::shader
