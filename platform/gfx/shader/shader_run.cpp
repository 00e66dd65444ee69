// The interpreter. Registers hold four lanes per component; a vertex uses
// lane 0, a pixel quad all four. Flow control keeps a mask of the lanes
// that run, so divergent pixels of a quad stay correct and the quad's
// differences (dsx, dsy, texture levels) stay available.

#include "platform/gfx/shader/shader_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::gfx::shader {
namespace {

// Lane l is the pixel at (x + (l & 1), y + (l >> 1)) of a quad. The lane arithmetic in dsx, dsy
// and biased sampling, and the 0xF masks, all build on this layout, so the number cannot change on
// its own.
constexpr int kLanes = 4;

// The component is the outer index so that four lanes of one component lie together: a swizzle or
// a full write then moves a component with a single memcpy.
struct V4 {
    float c[4][kLanes]; // component, lane
};

constexpr float kPs1xMax = 1.0f; // the caps' PixelShader1xMaxValue

// Construction leaves all of this uninitialised. Clear zeroes the temporaries in use, p, a0 and
// aL, and RunVertex and RunPixelQuad fill the inputs and the outputs they later read. A register
// file added here needs its own fill before Machine::Run, or Read would hand leftover stack
// contents to the program.
struct Regs {
    V4 r[32];
    V4 v[16];
    V4 t[8];
    V4 oC[4];
    V4 oDepth;
    V4 o[12]; // vertex oT# below 3.0, o# from 3.0
    V4 rast[3];
    V4 attr[2];
    V4 p;
    V4 misc[2];
    // The address register is kept per lane because each lane may compute its own index. aL is one
    // value for the whole run, since loop counts come from constants that the lanes share.
    std::int32_t a0[4][kLanes];
    std::int32_t aL;
};

void Fill(V4& v, float x, float y, float z, float w) {
    for (int l = 0; l < kLanes; ++l) {
        v.c[0][l] = x;
        v.c[1][l] = y;
        v.c[2][l] = z;
        v.c[3][l] = w;
    }
}

void SetLane(V4& v, int lane, const Float4& f) {
    v.c[0][lane] = f.x;
    v.c[1][lane] = f.y;
    v.c[2][lane] = f.z;
    v.c[3][lane] = f.w;
}

Float4 Lane(const V4& v, int lane) {
    return {v.c[0][lane], v.c[1][lane], v.c[2][lane], v.c[3][lane]};
}

// Makes a finite number of any input: NaN, the one value unequal to itself, becomes 0, and
// infinities end at the limit. With limit 1e30, +infinity gives 1e30. The NaN test has to come
// first because std::clamp would pass NaN through.
float Clean(float f, float limit) {
    if (!(f == f))
        return 0.0f;
    return std::clamp(f, -limit, limit);
}

// NaN and huge values are dealt with before the cast, since converting a float outside the range
// of int32 is undefined. With round, 1.5 gives 2 and -1.5 gives -1; without it they give 1 and -2.
std::int32_t ToIndex(float f, bool round) {
    if (!(f == f))
        return 0;
    const float r = round ? std::floor(f + 0.5f) : std::floor(f);
    return static_cast<std::int32_t>(std::clamp(r, -65536.0f, 65536.0f));
}

// With a NaN operand only kCmpNe holds. An unknown comparison code holds for no lane.
bool Compare(std::uint8_t cmp, float a, float b) {
    switch (cmp) {
    case kCmpGt:
        return a > b;
    case kCmpEq:
        return a == b;
    case kCmpGe:
        return a >= b;
    case kCmpLt:
        return a < b;
    case kCmpNe:
        return a != b;
    case kCmpLe:
        return a <= b;
    default:
        return false;
    }
}

// Left uninitialised: a frame is filled when it is pushed.
struct Frame {
    enum Kind : std::uint8_t { If, Loop, Call } kind;
    // Lanes that ran when the block was entered; leaving the block starts from this mask again.
    std::uint32_t saved;
    // For an if: the lanes that took the true branch, so that else can run the remaining ones.
    std::uint32_t taken;
    // For a loop: the lanes that have not yet left it by a break. It only shrinks while the loop
    // runs.
    std::uint32_t alive;
    std::int32_t remaining;
    // aL is the caller's value from before the loop, put back on exit; step is added after each
    // pass that is followed by another.
    std::int32_t aL, step;
    std::uint32_t at; // loop start, or the return address
    // Index of the enclosing loop's frame, or -1, so open loops form a chain through the frame
    // array. Call frames save it too, because a subroutine starts a chain of its own.
    std::int32_t outerLoop;
};

// Shared by if, loop and call frames. When the array is full, an if ends the run, while a loop or
// a call is skipped.
constexpr std::uint32_t kMaxFrames = 192;

class Machine {
public:
    Machine(const Program& p, const Constants& k, Regs& r) : m_p(p), m_k(k), m_r(r) {
        m_ps1 = p.Is1x();
        m_constCount = static_cast<std::uint32_t>(k.f.size() / 4);
        m_inputCount = p.stage == Stage::Vertex ? 16 : 10; // the registers RunVertex and RunPixelQuad fill
    }

    const IQuadSampler* m_sampler = nullptr;
    std::uint32_t m_kill = 0;
    std::uint32_t m_all = 1;

    // frames[0] to frames[depth - 1] are the open blocks, loop is the innermost open loop of the
    // current subroutine or -1, and m is a subset of m_all. Else, endif, break and endloop index
    // the frames without a check, so the code passed in must have each of them properly nested and
    // its jumps resolved.
    void Run() {
        const std::vector<Instr>& code = m_p.code;
        const auto n = static_cast<std::uint32_t>(code.size());
        Frame frames[kMaxFrames];
        std::uint32_t depth = 0;
        std::int32_t loop = -1;
        std::uint32_t m = m_all;
        std::uint32_t pc = 0;
        std::uint32_t executed = 0;
        // Outside a loop every bit is set, so the callers can always AND with it.
        auto alive = [&]() { return loop >= 0 ? frames[loop].alive : 0xFFFFFFFFu; };
        auto toLoopEnd = [&](const Instr& in) {
            depth = static_cast<std::uint32_t>(loop) + 1;
            pc = code[in.jump].jump;
        };
        while (pc < n) {
            // Nested loops can multiply to billions of steps, so a run stops after kMaxExecuted
            // instructions. The registers keep what they hold at that point and the caller still
            // reads its outputs from them. A coissued pair counts once.
            if (++executed > kMaxExecuted)
                return;
            const Instr& in = code[pc];
            switch (in.op) {
            case OP_IF:
            case OP_IFC: {
                if (depth == kMaxFrames)
                    return;
                const std::uint32_t cond = in.op == OP_IF ? BoolMask(in.src[0]) : CompareMask(in);
                Frame& f = frames[depth++];
                f.kind = Frame::If;
                f.saved = m;
                f.taken = m & cond;
                m &= cond;
                if (m == 0) {
                    // Lands on the else or endif itself and not behind it, because that
                    // instruction still needs the frame: else picks the other lanes and endif pops
                    // it.
                    pc = in.jump;
                    continue;
                }
                break;
            }
            case OP_ELSE: {
                const Frame& f = frames[depth - 1];
                m = f.saved & ~f.taken & alive();
                if (m == 0) {
                    pc = in.jump;
                    continue;
                }
                break;
            }
            case OP_ENDIF:
                // Both branches' lanes join again, except those that broke out of the surrounding
                // loop inside the if; without alive() they would come back to life here.
                m = frames[--depth].saved & alive();
                break;
            case OP_LOOP:
            case OP_REP: {
                // The integer constant holds count, start and step; loop names it in its second
                // source, rep in its first. With (3, 4, 2) the body runs three times with aL at 4,
                // 6 and 8. The count is clamped to 0..255, so a negative one runs no pass.
                const std::int32_t* i = &m_k.i[in.src[in.op == OP_LOOP ? 1 : 0].index * 4];
                const std::int32_t count = std::clamp<std::int32_t>(i[0], 0, kMaxLoopCount);
                if (count == 0 || m == 0 || depth == kMaxFrames) {
                    // Goes past the matching end instruction, since no frame was pushed and the
                    // end would otherwise pop one that belongs to another block.
                    pc = in.jump + 1;
                    continue;
                }
                Frame& f = frames[depth];
                f.kind = Frame::Loop;
                f.saved = f.alive = m;
                f.remaining = count;
                f.aL = m_r.aL;
                f.step = in.op == OP_LOOP ? std::clamp<std::int32_t>(i[2], -128, 127) : 0;
                f.at = pc;
                f.outerLoop = loop;
                loop = static_cast<std::int32_t>(depth++);
                // The previous aL is already in the frame at this point. A rep leaves aL alone and
                // has step 0, so a rep inside a loop still sees the outer counter.
                if (in.op == OP_LOOP)
                    m_r.aL = std::clamp<std::int32_t>(i[1], 0, 255);
                break;
            }
            case OP_ENDLOOP:
            case OP_ENDREP: {
                Frame& f = frames[loop];
                // Another pass needs both a remaining count and a lane that has not broken out. It
                // starts behind the loop instruction, so the frame is not pushed a second time.
                if (--f.remaining > 0 && f.alive != 0) {
                    m = f.alive;
                    m_r.aL += f.step;
                    pc = f.at + 1;
                    continue;
                }
                // Nested loops share the one aL, so the outer loop's value has to return before
                // its body goes on.
                m_r.aL = f.aL;
                depth = static_cast<std::uint32_t>(loop);
                loop = f.outerLoop;
                // Lanes that broke out of this loop run again from here. loop must already name
                // the outer loop, because alive() reads the frame it points to.
                m = f.saved & alive();
                break;
            }
            case OP_BREAK:
                frames[loop].alive &= ~m;
                m = 0;
                toLoopEnd(in);
                continue;
            case OP_BREAKC:
            case OP_BREAKP: {
                const std::uint32_t b = m & (in.op == OP_BREAKC ? CompareMask(in) : BoolMask(in.src[0]));
                frames[loop].alive &= ~b;
                m &= ~b;
                if (m == 0) {
                    toLoopEnd(in);
                    continue;
                }
                break;
            }
            case OP_CALL:
            case OP_CALLNZ: {
                // A callnz enters the subroutine only with the lanes whose condition holds. If
                // there are none, the call is passed over and execution goes on behind it.
                const std::uint32_t c = in.op == OP_CALL ? m : m & BoolMask(in.src[1]);
                if (c == 0 || depth == kMaxFrames)
                    break;
                Frame& f = frames[depth++];
                f.kind = Frame::Call;
                f.saved = m;
                f.at = pc + 1;
                f.outerLoop = loop;
                // Hides the caller's loop while the subroutine runs: its alive mask no longer
                // applies, and the subroutine's own loops chain from -1.
                loop = -1;
                m = c;
                // Skips the label instruction, which would end the run.
                pc = in.jump + 1;
                continue;
            }
            case OP_RET: {
                if (depth == 0 || frames[depth - 1].kind != Frame::Call)
                    return; // the end of the main program
                const Frame& f = frames[--depth];
                // Lanes that sat out a callnz rejoin. The mask needs no alive() here, as the
                // subroutine had no access to the caller's loop.
                m = f.saved;
                loop = f.outerLoop;
                pc = f.at;
                continue;
            }
            case OP_LABEL:
                return; // the main program runs into its subroutines: it ends here
            case OP_PHASE:
            case OP_NOP:
                break;
            default:
                if (pc + 1 < n && code[pc + 1].coissue) {
                    // Both halves of a coissued pair read the registers as they were before the
                    // pair. With mov r0.xyz, r1 paired with mov r1.w, r0.x, the second must see
                    // the old r0.x, so both results are computed before either is written.
                    V4 a, b;
                    Compute(in, a);
                    Compute(code[pc + 1], b);
                    Write(in, a, m);
                    Write(code[pc + 1], b, m);
                    // Together with the increment below the switch this steps over both halves.
                    ++pc;
                } else {
                    Execute(in, m);
                }
                break;
            }
            ++pc;
        }
    }

private:
    // The register a non-relative operand names; null for a file without storage.
    const V4* Reg(std::uint8_t type, std::uint32_t index) const {
        switch (type) {
        case kRegTemp:
            return index < 32 ? &m_r.r[index] : nullptr;
        case kRegInput:
            return index < 16 ? &m_r.v[index] : nullptr;
        // Type 3 is a0 in a vertex program, which is stored apart as integers, so only pixel
        // programs get a register here.
        case kRegTexture:
            return m_p.stage == Stage::Pixel && index < 8 ? &m_r.t[index] : nullptr;
        case kRegMisc:
            return index < 2 ? &m_r.misc[index] : nullptr;
        case kRegPredicate:
            return &m_r.p;
        default:
            return nullptr;
        }
    }

    // Reads outside the constant file give 0, which relative addressing can easily reach. The
    // index is 64 bits wide so that base, row and offset add up without wrapping. Pixel 1.x sees
    // its constants clamped to -1..1.
    float Constant(std::int64_t index, int comp) const {
        if (index < 0 || index >= m_constCount)
            return 0.0f;
        const float f = m_k.f[static_cast<std::size_t>(index) * 4 + comp];
        return m_ps1 ? std::clamp(f, -kPs1xMax, kPs1xMax) : f;
    }

    // aL serves all lanes alike; a0 gives each lane its own offset from the component the operand
    // names.
    std::int32_t RelativeOffset(const Src& s, int lane) const {
        if (s.relType == kRegLoop)
            return m_r.aL;
        return m_r.a0[s.relComp][lane];
    }

    // A source with its swizzle and modifier, offset rows further in its file.
    void Read(const Src& s, V4& out, std::uint32_t row = 0) const {
        // Without relative addressing all lanes read the same register, so whole components are
        // copied. A register file without storage reads as zeros.
        if (s.relType == kNoRelative) {
            if (s.type == kRegConst) {
                for (int c = 0; c < 4; ++c) {
                    const float f = Constant(static_cast<std::int64_t>(s.index) + row, s.swizzle[c]);
                    for (int l = 0; l < kLanes; ++l)
                        out.c[c][l] = f;
                }
            } else {
                const V4* r = Reg(s.type, s.index + row);
                if (r == nullptr) {
                    Fill(out, 0, 0, 0, 0);
                } else {
                    for (int c = 0; c < 4; ++c)
                        std::memcpy(out.c[c], r->c[s.swizzle[c]], sizeof(out.c[c]));
                }
            }
        } else {
            // Each lane may land on a different register. For c[a0.x + 10], a lane with a0.x = 2
            // reads c12, while one with a0.x = -12 gets index -2 and therefore 0.
            for (int l = 0; l < kLanes; ++l) {
                const std::int64_t index = static_cast<std::int64_t>(s.index) + row + RelativeOffset(s, l);
                for (int c = 0; c < 4; ++c) {
                    float f = 0.0f;
                    if (s.type == kRegConst) {
                        f = Constant(index, s.swizzle[c]);
                    } else if (index >= 0 && index < m_inputCount) {
                        // A relative operand that is not a constant reads the inputs. m_inputCount
                        // keeps the index within the registers that were filled.
                        f = m_r.v[index].c[s.swizzle[c]][l];
                    }
                    out.c[c][l] = f;
                }
            }
        }
        Modify(s.mod, out);
    }

    // Works in place on the operand's copy, after the swizzle, so the register itself stays
    // unchanged.
    static void Modify(std::uint8_t mod, V4& v) {
        if (mod == kModNone)
            return;
        if (mod == kModDz || mod == kModDw) {
            // Dz divides x and y by z, Dw divides x, y and z by w, and the divisor itself stays as
            // it is: (2, 4, 8) under Dz becomes (0.25, 0.5, 8). A zero divisor gives zeros and not
            // infinities, so later sampling gets finite coordinates.
            const int by = mod == kModDz ? 2 : 3;
            for (int l = 0; l < kLanes; ++l) {
                const float d = v.c[by][l];
                const float inv = d != 0.0f ? 1.0f / d : 0.0f;
                v.c[0][l] *= inv;
                v.c[1][l] *= inv;
                if (mod == kModDw)
                    v.c[2][l] *= inv;
            }
            return;
        }
        for (auto& comp : v.c)
            for (float& f : comp) {
                switch (mod) {
                case kModNeg:
                    f = -f;
                    break;
                case kModBias:
                    f = f - 0.5f;
                    break;
                case kModBiasNeg:
                    f = 0.5f - f;
                    break;
                case kModSign:
                    f = 2.0f * f - 1.0f;
                    break;
                case kModSignNeg:
                    f = 1.0f - 2.0f * f;
                    break;
                case kModComp:
                    f = 1.0f - f;
                    break;
                case kModX2:
                    f = 2.0f * f;
                    break;
                case kModX2Neg:
                    f = -2.0f * f;
                    break;
                case kModAbs:
                    f = std::fabs(f);
                    break;
                case kModAbsNeg:
                    f = -std::fabs(f);
                    break;
                // kModNot ends up here without effect; it concerns predicates, and BoolMask and
                // Write evaluate it themselves.
                default:
                    break;
                }
            }
    }

    // Lanes where a boolean source (b#, p0.c or !p0.c) holds.
    std::uint32_t BoolMask(const Src& s) const {
        // A boolean constant holds for all lanes or for none. The result can have bits above the
        // four lanes, so callers AND it with their running mask.
        if (s.type == kRegConstBool)
            return m_k.b[s.index] ? 0xFFFFFFFFu : 0u;
        std::uint32_t mask = 0;
        for (int l = 0; l < kLanes; ++l)
            if ((m_r.p.c[s.swizzle[0]][l] != 0.0f) != (s.mod == kModNot))
                mask |= 1u << l;
        return mask;
    }

    // Compares the first component after the swizzle, lane by lane. It also covers lanes that are
    // not running; the callers mask those out.
    std::uint32_t CompareMask(const Instr& in) const {
        V4 a, b;
        Read(in.src[0], a);
        Read(in.src[1], b);
        std::uint32_t mask = 0;
        for (int l = 0; l < kLanes; ++l)
            if (Compare(in.control, a.c[0][l], b.c[0][l]))
                mask |= 1u << l;
        return mask;
    }

    // Resolves a destination to its storage, with offset being aL for relative outputs and 0
    // otherwise. Null means there is nowhere to write, and Write drops the result. In a vertex
    // program type 3 gives null because Write handles a0 before it asks.
    V4* DstReg(const Dst& d, std::int32_t offset) {
        const std::int64_t index = static_cast<std::int64_t>(d.index) + offset;
        if (index < 0)
            return nullptr;
        switch (d.type) {
        case kRegTemp:
            return index < 32 ? &m_r.r[index] : nullptr;
        case kRegTexture:
            return m_p.stage == Stage::Pixel && index < 8 ? &m_r.t[index] : nullptr;
        case kRegRastOut:
            return index < 3 ? &m_r.rast[index] : nullptr;
        case kRegAttrOut:
            return index < 2 ? &m_r.attr[index] : nullptr;
        case kRegOutput:
            return index < 12 ? &m_r.o[index] : nullptr;
        case kRegColorOut:
            return index < 4 ? &m_r.oC[index] : nullptr;
        case kRegDepthOut:
            return &m_r.oDepth;
        case kRegPredicate:
            return &m_r.p;
        default:
            return nullptr;
        }
    }

    // Changes v while applying the result modifiers, so v must be a scratch copy and not a
    // register.
    void Write(const Instr& in, V4& v, std::uint32_t m) {
        const Dst& d = in.dst;
        if (in.op == OP_TEXKILL)
            return;
        // One lane mask per component, because a predicate may have a different swizzle entry, and
        // so a different verdict, for each of them.
        std::uint32_t laneMask[4] = {m, m, m, m};
        if (in.predicated) {
            for (int c = 0; c < 4; ++c) {
                std::uint32_t pm = 0;
                for (int l = 0; l < kLanes; ++l)
                    if ((m_r.p.c[in.predicate.swizzle[c]][l] != 0.0f) != (in.predicate.mod == kModNot))
                        pm |= 1u << l;
                laneMask[c] &= pm;
            }
        }
        // Shortcut for a full quad with nothing to modify: whole components are copied. A vertex
        // runs with lane 0 alone, so its mask is 1 and it takes the longer way below.
        if (!in.predicated && !d.relative && d.shift == 0 && !d.saturate && !m_ps1 && m == 0xF) {
            V4* r = DstReg(d, 0);
            if (r != nullptr && d.type != kRegAddr) {
                for (int c = 0; c < 4; ++c)
                    if ((d.mask >> c & 1) != 0)
                        std::memcpy(r->c[c], v.c[c], sizeof(v.c[c]));
                return;
            }
        }
        // a0 holds integers and takes neither shift nor saturate. Version 1 rounds down, later
        // ones to the nearest: 2.7 written to a0 gives 2 or 3.
        if (d.type == kRegAddr && m_p.stage == Stage::Vertex) {
            const bool round = m_p.major >= 2;
            for (int c = 0; c < 4; ++c)
                if ((d.mask >> c & 1) != 0)
                    for (int l = 0; l < kLanes; ++l)
                        if ((laneMask[c] >> l & 1) != 0)
                            m_r.a0[c][l] = ToIndex(v.c[c][l], round);
            return;
        }
        // Shifting by a negative count is undefined, so a negative shift divides: 2 scales by 4,
        // -1 by 0.5.
        const float scale = d.shift >= 0 ? static_cast<float>(1 << d.shift) : 1.0f / static_cast<float>(1 << -d.shift);
        for (int c = 0; c < 4; ++c) {
            for (int l = 0; l < kLanes; ++l) {
                // The order matters: scale, then saturate, then the 1.x range. 0.4 with shift 2
                // becomes 1.6 and saturates to 1; saturating first would leave 1.6.
                float f = v.c[c][l];
                if (d.shift != 0)
                    f *= scale;
                if (d.saturate)
                    f = f == f ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
                if (m_ps1)
                    f = Clean(f, kPs1xMax);
                v.c[c][l] = f;
            }
        }
        if (!d.relative) {
            V4* r = DstReg(d, 0);
            if (r == nullptr)
                return;
            for (int c = 0; c < 4; ++c)
                if ((d.mask >> c & 1) != 0)
                    for (int l = 0; l < kLanes; ++l)
                        if ((laneMask[c] >> l & 1) != 0)
                            r->c[c][l] = v.c[c][l];
            return;
        }
        // With o[aL + index] the register is known only now. An index outside the file loses the
        // write and nothing else.
        for (int l = 0; l < kLanes; ++l) {
            V4* r = DstReg(d, m_r.aL);
            if (r == nullptr)
                continue;
            for (int c = 0; c < 4; ++c)
                if ((d.mask >> c & 1) != 0 && (laneMask[c] >> l & 1) != 0)
                    r->c[c][l] = v.c[c][l];
        }
    }

    void Execute(const Instr& in, std::uint32_t m) {
        V4 v;
        if (in.op == OP_TEXKILL) {
            Kill(in, m);
            return;
        }
        Compute(in, v);
        Write(in, v, m);
    }

    // texkill carries its operand in the destination field, which is why Write ignores this
    // opcode. A killed lane only gets its bit in m_kill and keeps running, since its neighbours
    // still need its values for differences and texture levels.
    void Kill(const Instr& in, std::uint32_t m) {
        const V4* r = in.dst.type == kRegTemp ? &m_r.r[in.dst.index] : &m_r.t[in.dst.index];
        // Pixel 1.x tests x, y and z whatever the mask says; later versions test the components in
        // the mask.
        const std::uint32_t comps = m_ps1 ? 0x7u : in.dst.mask;
        for (int l = 0; l < kLanes; ++l) {
            if ((m >> l & 1) == 0)
                continue;
            for (int c = 0; c < 4; ++c)
                if ((comps >> c & 1) != 0 && r->c[c][l] < 0.0f)
                    m_kill |= 1u << l;
        }
    }

    // Samples for all four lanes whether or not they run, because the quad is looked up as a
    // whole. extra and ddy are the gradients, and mode 4 must pass both.
    void Sample(std::uint32_t sampler, const V4& coord, V4& out, int mode, const V4* extra = nullptr,
                const V4* ddy = nullptr) const {
        // mode 0 implicit level, 1 projected, 2 biased by w, 3 level w, 4 gradients.
        if (m_sampler == nullptr) {
            // RunVertex sets no sampler, so a texture read in a vertex program gives (0, 0, 0, 1).
            Fill(out, 0, 0, 0, 1);
            return;
        }
        Float4 coords[4], result[4];
        for (int l = 0; l < kLanes; ++l) {
            coords[l] = Lane(coord, l);
            if (mode == 1) {
                const float w = coords[l].w;
                // A zero w gives coordinates of 0 instead of infinities.
                const float inv = w != 0.0f ? 1.0f / w : 0.0f;
                coords[l].x *= inv;
                coords[l].y *= inv;
                coords[l].z *= inv;
            }
        }
        if (mode <= 1) {
            m_sampler->SampleQuad(sampler, coords, result);
        } else {
            float lod[4];
            // The bias needs an explicit base level: lane 1 minus lane 0 is the step in x, lane 2
            // minus lane 0 the step in y. All lanes share this base and add their own w, so base 2
            // with w = 0.5 samples at level 2.5. Clean turns a NaN bias into 0.
            const float base =
                mode == 2 ? m_sampler->LevelOf(sampler, {coords[1].x - coords[0].x, coords[1].y - coords[0].y, 0, 0},
                                               {coords[2].x - coords[0].x, coords[2].y - coords[0].y, 0, 0})
                          : 0.0f;
            for (int l = 0; l < kLanes; ++l) {
                if (mode == 2)
                    lod[l] = base + Clean(coords[l].w, 1e6f);
                else if (mode == 3)
                    lod[l] = Clean(coords[l].w, 1e6f);
                else
                    lod[l] = m_sampler->LevelOf(sampler, Lane(*extra, l), Lane(*ddy, l));
            }
            m_sampler->SampleQuadLevel(sampler, coords, lod, result);
        }
        for (int l = 0; l < kLanes; ++l)
            SetLane(out, l, result[l]);
    }

    static float Dot(const V4& a, const V4& b, int n, int l) {
        float s = 0.0f;
        for (int c = 0; c < n; ++c)
            s += a.c[c][l] * b.c[c][l];
        return s;
    }

    // Operands are first copied to a, b and c, so an instruction may write a register that it also
    // reads. The lane mask plays no part here; Write applies it afterwards.
    void Compute(const Instr& in, V4& v) const {
        V4 a, b, c;
        auto each = [&](auto&& f) {
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < kLanes; ++l)
                    v.c[k][l] = f(k, l);
        };
        // One value per lane, repeated in all components; the destination mask then chooses where
        // it goes.
        auto scalar = [&](auto&& f) {
            for (int l = 0; l < kLanes; ++l) {
                const float r = f(l);
                for (auto& comp : v.c)
                    comp[l] = r;
            }
        };
        switch (in.op) {
        case OP_TEX:
            // Up to pixel 1.3 the destination number names both the sampler and the coordinates,
            // which come from m_texcoord because t# itself is overwritten by the texel. 1.4 reads
            // its coordinates from a source but still takes the sampler from the destination. From
            // 2.0 the second source names the sampler, and control bit 1 projects while bit 2
            // biases.
            if (m_ps1 && m_p.minor < 4) {
                Sample(in.dst.index, m_texcoord[in.dst.index], v, 0);
            } else if (m_ps1) {
                Read(in.src[0], a);
                Sample(in.dst.index, a, v, 0);
            } else {
                Read(in.src[0], a);
                Sample(in.src[1].index, a, v, in.control & 1 ? 1 : in.control & 2 ? 2 : 0);
            }
            return;
        case OP_TEXLDL:
            Read(in.src[0], a);
            Sample(in.src[1].index, a, v, 3);
            return;
        case OP_TEXLDD:
            Read(in.src[0], a);
            Read(in.src[2], b);
            Read(in.src[3], c);
            Sample(in.src[1].index, a, v, 4, &b, &c);
            return;
        case OP_TEXCOORD:
            if (m_p.minor < 4) {
                const V4& t = m_texcoord[in.dst.index];
                each([&](int k, int l) { return k == 3 ? 1.0f : std::clamp(t.c[k][l], 0.0f, 1.0f); });
            } else {
                Read(in.src[0], a);
                each([&](int k, int l) { return k == 3 ? 1.0f : a.c[k][l]; });
            }
            return;
        default:
            break;
        }
        if (in.srcCount > 0)
            Read(in.src[0], a);
        // For the matrix opcodes the second source is the first of several rows, which their own
        // case reads one at a time.
        if (in.srcCount > 1 && !(in.op >= OP_M4x4 && in.op <= OP_M3x2))
            Read(in.src[1], b);
        if (in.srcCount > 2)
            Read(in.src[2], c);
        switch (in.op) {
        case OP_MOV:
        case OP_MOVA:
            v = a;
            return;
        case OP_ADD:
            each([&](int k, int l) { return a.c[k][l] + b.c[k][l]; });
            return;
        case OP_SUB:
            each([&](int k, int l) { return a.c[k][l] - b.c[k][l]; });
            return;
        case OP_MUL:
            each([&](int k, int l) { return a.c[k][l] * b.c[k][l]; });
            return;
        case OP_MAD:
            each([&](int k, int l) { return a.c[k][l] * b.c[k][l] + c.c[k][l]; });
            return;
        case OP_LRP:
            each([&](int k, int l) { return a.c[k][l] * (b.c[k][l] - c.c[k][l]) + c.c[k][l]; });
            return;
        case OP_MIN:
            // When the comparison fails the result is b, so a NaN in a yields b, while a NaN in b
            // is passed on. OP_MAX behaves the same way.
            each([&](int k, int l) { return a.c[k][l] < b.c[k][l] ? a.c[k][l] : b.c[k][l]; });
            return;
        case OP_MAX:
            each([&](int k, int l) { return a.c[k][l] > b.c[k][l] ? a.c[k][l] : b.c[k][l]; });
            return;
        case OP_SLT:
            each([&](int k, int l) { return a.c[k][l] < b.c[k][l] ? 1.0f : 0.0f; });
            return;
        case OP_SGE:
            each([&](int k, int l) { return a.c[k][l] >= b.c[k][l] ? 1.0f : 0.0f; });
            return;
        case OP_CMP:
            each([&](int k, int l) { return a.c[k][l] >= 0.0f ? b.c[k][l] : c.c[k][l]; });
            return;
        case OP_CND:
            // The test is strict, so exactly 0.5 selects c.
            each([&](int k, int l) { return a.c[k][l] > 0.5f ? b.c[k][l] : c.c[k][l]; });
            return;
        case OP_FRC:
            each([&](int k, int l) { return a.c[k][l] - std::floor(a.c[k][l]); });
            return;
        case OP_ABS:
            each([&](int k, int l) { return std::fabs(a.c[k][l]); });
            return;
        case OP_SGN:
            each([&](int k, int l) { return a.c[k][l] > 0.0f ? 1.0f : a.c[k][l] < 0.0f ? -1.0f : 0.0f; });
            return;
        case OP_DP3:
            scalar([&](int l) { return Dot(a, b, 3, l); });
            return;
        case OP_DP4:
            scalar([&](int l) { return Dot(a, b, 4, l); });
            return;
        case OP_DP2ADD:
            scalar([&](int l) { return a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + c.c[0][l]; });
            return;
        case OP_RCP:
            scalar([&](int l) {
                // The scalar opcodes take their operand from w after the swizzle; a replicating
                // swizzle such as .x has put the chosen component there. Zero of either sign gives
                // +infinity, where a plain division would give -infinity for -0.
                const float x = a.c[3][l];
                return x == 1.0f ? 1.0f : x == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / x;
            });
            return;
        case OP_RSQ:
            scalar([&](int l) {
                const float x = std::fabs(a.c[3][l]);
                return x == 1.0f ? 1.0f : x == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / std::sqrt(x);
            });
            return;
        case OP_EXP:
            scalar([&](int l) { return std::exp2(a.c[3][l]); });
            return;
        case OP_LOG:
            scalar([&](int l) {
                const float x = std::fabs(a.c[3][l]);
                return x == 0.0f ? -std::numeric_limits<float>::infinity() : std::log2(x);
            });
            return;
        case OP_EXPP:
            if (m_p.major >= 2) {
                scalar([&](int l) { return std::exp2(a.c[3][l]); });
                return;
            }
            // Version 1 returns separate parts: for w = 2.5 it gives x = 4 (2 to the power 2), y =
            // 0.5, z of about 5.657 and w = 1.
            for (int l = 0; l < kLanes; ++l) {
                const float w = a.c[3][l], f = std::floor(w);
                v.c[0][l] = std::exp2(f);
                v.c[1][l] = w - f;
                v.c[2][l] = std::exp2(w);
                v.c[3][l] = 1.0f;
            }
            return;
        case OP_LOGP:
            if (m_p.major >= 2) {
                scalar([&](int l) {
                    const float x = std::fabs(a.c[3][l]);
                    return x == 0.0f ? -std::numeric_limits<float>::infinity() : std::log2(x);
                });
                return;
            }
            for (int l = 0; l < kLanes; ++l) {
                const float x = std::fabs(a.c[3][l]);
                if (x == 0.0f) {
                    const float inf = std::numeric_limits<float>::infinity();
                    v.c[0][l] = -inf;
                    v.c[1][l] = 1.0f;
                    v.c[2][l] = -inf;
                } else {
                    // Splits x into exponent and mantissa. For 10, frexp gives 0.625 * 2^4, so x
                    // becomes 3, y becomes 1.25 and z about 3.32; 1.25 * 2^3 is 10 again.
                    int e = 0;
                    const float mant = std::frexp(x, &e); // x = mant * 2^e, mant in [0.5, 1)
                    v.c[0][l] = static_cast<float>(e - 1);
                    v.c[1][l] = mant * 2.0f;
                    v.c[2][l] = std::log2(x);
                }
                v.c[3][l] = 1.0f;
            }
            return;
        case OP_POW:
            // The absolute value keeps a negative base with a fractional exponent from producing
            // NaN.
            scalar([&](int l) { return std::pow(std::fabs(a.c[3][l]), b.c[3][l]); });
            return;
        case OP_LIT:
            for (int l = 0; l < kLanes; ++l) {
                // x is the diffuse term, y the specular base and w its power. (0.5, 0.25, -, 2)
                // gives (1, 0.5, 0.0625, 1). The specular part needs both x and y above zero, so a
                // surface turned away from the light gets no highlight.
                const float x = a.c[0][l], y = a.c[1][l];
                const float p = std::clamp(a.c[3][l], -128.0f, 128.0f);
                v.c[0][l] = 1.0f;
                v.c[1][l] = x > 0.0f ? x : 0.0f;
                v.c[2][l] = x > 0.0f && y > 0.0f ? std::pow(y, p) : 0.0f;
                v.c[3][l] = 1.0f;
            }
            return;
        case OP_DST:
            for (int l = 0; l < kLanes; ++l) {
                // Builds a distance vector from a = (-, d*d, d*d, -) and b = (-, 1/d, -, 1/d): for
                // d = 2 the result is (1, 2, 4, 0.5).
                v.c[0][l] = 1.0f;
                v.c[1][l] = a.c[1][l] * b.c[1][l];
                v.c[2][l] = a.c[2][l];
                v.c[3][l] = b.c[3][l];
            }
            return;
        case OP_CRS:
            for (int l = 0; l < kLanes; ++l) {
                v.c[0][l] = a.c[1][l] * b.c[2][l] - a.c[2][l] * b.c[1][l];
                v.c[1][l] = a.c[2][l] * b.c[0][l] - a.c[0][l] * b.c[2][l];
                v.c[2][l] = a.c[0][l] * b.c[1][l] - a.c[1][l] * b.c[0][l];
                v.c[3][l] = 0.0f;
            }
            return;
        case OP_NRM:
            for (int l = 0; l < kLanes; ++l) {
                const float d = Dot(a, a, 3, l);
                // A zero vector stays zero instead of turning into NaN. The length comes from x, y
                // and z, but w is scaled too: (3, 0, 4, 10) becomes (0.6, 0, 0.8, 2).
                const float inv = d > 0.0f ? 1.0f / std::sqrt(d) : 0.0f;
                for (int k = 0; k < 4; ++k)
                    v.c[k][l] = a.c[k][l] * inv;
            }
            return;
        case OP_SINCOS:
            for (int l = 0; l < kLanes; ++l) {
                const float x = a.c[3][l];
                v.c[0][l] = std::cos(x);
                v.c[1][l] = std::sin(x);
                v.c[2][l] = v.c[3][l] = 0.0f;
            }
            return;
        case OP_M4x4:
        case OP_M4x3:
        case OP_M3x4:
        case OP_M3x3:
        case OP_M3x2: {
            // cols is how many components each dot product covers, rows how many result components
            // there are. m4x3 with c4 as its second source dots four components with c4, c5 and c6
            // for x, y and z, and w stays 0.
            const int cols = in.op == OP_M4x4 || in.op == OP_M4x3 ? 4 : 3;
            const int rows = in.op == OP_M4x4 || in.op == OP_M3x4 ? 4 : in.op == OP_M3x2 ? 2 : 3;
            Fill(v, 0, 0, 0, 0);
            for (int row = 0; row < rows; ++row) {
                Read(in.src[1], b, static_cast<std::uint32_t>(row));
                for (int l = 0; l < kLanes; ++l)
                    v.c[row][l] = Dot(a, b, cols, l);
            }
            return;
        }
        case OP_DSX:
            // Lanes 0 and 1 both get lane 1 minus lane 0; lanes 2 and 3 get lane 3 minus lane 2.
            // This is why Compute covers lanes that are not running.
            each([&](int k, int l) { return a.c[k][l | 1] - a.c[k][l & ~1]; });
            return;
        case OP_DSY:
            // Lanes 0 and 2 both get lane 2 minus lane 0; lanes 1 and 3 get lane 3 minus lane 1.
            each([&](int k, int l) { return a.c[k][l | 2] - a.c[k][l & ~2]; });
            return;
        case OP_SETP:
            // Predicates are stored as 1 or 0 in ordinary float registers; BoolMask and Write
            // later test them against zero.
            each([&](int k, int l) { return Compare(in.control, a.c[k][l], b.c[k][l]) ? 1.0f : 0.0f; });
            return;
        default:
            Fill(v, 0, 0, 0, 0);
            return;
        }
    }

    const Program& m_p;
    const Constants& m_k;
    Regs& m_r;
    bool m_ps1 = false;
    std::uint32_t m_constCount = 0;
    std::int64_t m_inputCount = 0;

public:
    V4 m_texcoord[8]; // pixel 1.1 to 1.3: the iterated coordinates tex and texcoord read
};

// Zeroes the registers the program uses, so no run sees another's values.
void Clear(const Program& p, Regs& r) {
    // Caps the program's count at the size of the register array, so the memset stays inside it.
    const auto upTo = [&](std::uint8_t type, std::uint32_t size) {
        return std::min<std::uint32_t>(p.used[type], size);
    };
    // r0 always: it is pixel 1.x's result even when the program never writes it.
    std::memset(r.r, 0, sizeof(V4) * std::max<std::uint32_t>(1, upTo(kRegTemp, 32)));
    std::memset(&r.p, 0, sizeof(V4));
    std::memset(r.a0, 0, sizeof(r.a0));
    r.aL = 0;
}

} // namespace

// f must hold fCount * 4 floats, i as many integers as Constants::i, and b 16 values. Everything
// is copied, so later changes by the caller do not reach a run in progress.
Constants MakeConstants(const Program& program, const float* f, std::uint32_t fCount, const std::int32_t* i,
                        const std::int32_t* b) {
    Constants k;
    k.f.assign(f, f + static_cast<std::size_t>(fCount) * 4);
    std::memcpy(k.i, i, sizeof(k.i));
    for (int n = 0; n < 16; ++n)
        k.b[n] = b[n] != 0;
    // The program's own definitions go in last because they take precedence over the values the
    // caller set.
    for (const auto& d : program.defF)
        if (d.index < fCount)
            std::memcpy(&k.f[static_cast<std::size_t>(d.index) * 4], d.v, sizeof(d.v));
    for (const auto& d : program.defI)
        std::memcpy(&k.i[d.index * 4], d.v, sizeof(d.v));
    for (const auto& d : program.defB)
        k.b[d.index] = d.v;
    return k;
}

void RunVertex(const Program& program, const Constants& constants, const VertexInput& in, VertexOutput& out) {
    Regs r;
    Clear(program, r);
    // Inputs by declared usage; an undeclared v# reads the element in its place.
    for (std::uint32_t n = 0; n < 16; ++n) {
        // An input for which the vertex has no element reads as (0, 0, 0, 1).
        Float4 value{0, 0, 0, 1};
        const Program::Usage& u = program.inputs[n];
        if (u.declared) {
            for (std::uint32_t e = 0; e < in.count && e < kMaxVertexInputs; ++e)
                if (in.usage[e] == u.usage && in.usageIndex[e] == u.index) {
                    // The first matching element wins if a usage occurs twice.
                    value = in.value[e];
                    break;
                }
        } else if (n < in.count && n < kMaxVertexInputs) {
            value = in.value[n];
        }
        // All four lanes get the value although only lane 0 runs, so that computing the idle lanes
        // never reads uninitialised floats.
        Fill(r.v[n], value.x, value.y, value.z, value.w);
    }
    // What the program leaves unwritten falls back to the defaults of VertexOutput. rast holds
    // position, fog and point size in this order, and the copy below 3.0 relies on it.
    const VertexOutput defaults;
    Fill(r.rast[0], 0, 0, 0, 1);
    Fill(r.rast[1], defaults.fog, 0, 0, 0);
    Fill(r.rast[2], defaults.pointSize, 0, 0, 0);
    for (int n = 0; n < 2; ++n)
        Fill(r.attr[n], defaults.color[n].x, defaults.color[n].y, defaults.color[n].z, defaults.color[n].w);
    for (auto& o : r.o)
        Fill(o, 0, 0, 0, 0);
    Machine m(program, constants, r);
    m.m_all = 1;
    m.Run();
    out = VertexOutput{};
    // Results leave as finite numbers: an infinity from rcp of zero, for instance, goes out as
    // 1e30, and a NaN as 0.
    constexpr float kLimit = 1e30f;
    auto clean = [](const Float4& f) {
        return Float4{Clean(f.x, kLimit), Clean(f.y, kLimit), Clean(f.z, kLimit), Clean(f.w, kLimit)};
    };
    if (program.major < 3) {
        out.position = clean(Lane(r.rast[0], 0));
        out.fog = Clean(r.rast[1].c[0][0], kLimit);
        out.pointSize = Clean(r.rast[2].c[0][0], kLimit);
        for (int n = 0; n < 2; ++n)
            out.color[n] = clean(Lane(r.attr[n], 0));
        for (std::uint32_t n = 0; n < kMaxTexCoords; ++n)
            out.texcoord[n] = clean(Lane(r.o[n], 0));
        return;
    }
    // Outputs go to the rasteriser's slots by usage; other usages have no slot.
    for (std::uint32_t n = 0; n < 12; ++n) {
        const Program::Usage& u = program.outputs[n];
        if (!u.declared)
            continue;
        // A declared output that the program never wrote arrives as zeros, while an undeclared one
        // leaves the default in out.
        const Float4 value = clean(Lane(r.o[n], 0));
        switch (u.usage) {
        case 0: // POSITION
            if (u.index == 0)
                out.position = value;
            break;
        case 4: // PSIZE
            out.pointSize = value.x;
            break;
        case 5: // TEXCOORD
            if (u.index < kMaxTexCoords)
                out.texcoord[u.index] = value;
            break;
        case 10: // COLOR
            if (u.index < 2)
                out.color[u.index] = value;
            break;
        case 11: // FOG
            out.fog = value.x;
            break;
        default:
            break;
        }
    }
}

// Fills the registers from the quad, runs all four lanes together and reads the results back. The
// caller discards pixels by killMask; colour and depth are filled in for killed lanes as well.
void RunPixelQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                  const IQuadSampler& sampler, PixelQuadResult& result) {
    Regs r;
    Clear(program, r);
    auto color = [](const Float4& f) {
        return Float4{std::clamp(f.x, 0.0f, 1.0f), std::clamp(f.y, 0.0f, 1.0f), std::clamp(f.z, 0.0f, 1.0f),
                      std::clamp(f.w, 0.0f, 1.0f)};
    };
    Machine m(program, constants, r);
    m.m_all = 0xF;
    m.m_sampler = &sampler;
    if (program.major < 3) {
        for (std::uint32_t n = 0; n < std::min<std::uint32_t>(2, program.used[kRegInput]); ++n)
            for (int l = 0; l < 4; ++l)
                SetLane(r.v[n], l, color(quad.color[n][l]));
        // Pixel 1.x loads its coordinates regardless of use, because m_texcoord is copied from
        // these registers just below. That copy has to follow this loop and precede Run, which may
        // overwrite t#.
        const std::uint32_t tUsed =
            std::min<std::uint32_t>(kMaxTexCoords, program.major == 1 ? 8 : program.used[kRegTexture]);
        for (std::uint32_t t = 0; t < tUsed; ++t)
            for (int l = 0; l < 4; ++l)
                SetLane(r.t[t], l, quad.texcoord[t][l]);
        if (program.major == 1)
            for (std::uint32_t t = 0; t < kMaxTexCoords; ++t)
                m.m_texcoord[t] = r.t[t];
    } else {
        for (std::uint32_t n = 0; n < 10; ++n) {
            // 3.0 inputs are matched by declared usage, 10 for colour and 5 for texture
            // coordinates; anything else reads as zeros. The ten registers filled here match the
            // bound m_inputCount sets for relative reads.
            const Program::Usage& u = program.inputs[n];
            for (int l = 0; l < 4; ++l) {
                Float4 value{0, 0, 0, 0};
                if (u.declared && u.usage == 10 && u.index < 2)
                    value = color(quad.color[u.index][l]);
                else if (u.declared && u.usage == 5 && u.index < kMaxTexCoords)
                    value = quad.texcoord[u.index][l];
                SetLane(r.v[n], l, value);
            }
        }
        for (int l = 0; l < 4; ++l) {
            // Pixel centres are whole numbers; the face register is positive for front faces.
            SetLane(r.misc[0], l, {static_cast<float>(quad.x + (l & 1)), static_cast<float>(quad.y + (l >> 1)), 0, 0});
            const float face = quad.frontFacing ? 1.0f : -1.0f;
            SetLane(r.misc[1], l, {face, face, face, face});
        }
    }
    // Seeds the outputs before the run: a program that writes no colour yields zeros, and one that
    // writes no depth returns the quad's own.
    Fill(r.oC[0], 0, 0, 0, 0);
    for (int l = 0; l < 4; ++l)
        r.oDepth.c[0][l] = quad.depth[l];
    m.Run();
    // Pixel 1.x has no colour output register; its result is whatever r0 holds at the end.
    const V4& out = program.major == 1 ? r.r[0] : r.oC[0];
    for (int l = 0; l < 4; ++l) {
        const Float4 c = Lane(out, l);
        result.color[l] = {Clean(c.x, 1e30f), Clean(c.y, 1e30f), Clean(c.z, 1e30f), Clean(c.w, 1e30f)};
        result.depth[l] = Clean(r.oDepth.c[0][l], 1e30f);
    }
    // Describes the program and not this run: it is set even if flow control skipped the depth
    // write, in which case depth still holds the seeded value.
    result.depthWritten = program.writesDepth;
    result.killMask = m.m_kill & 0xF;
}

} // namespace platform::gfx::shader
