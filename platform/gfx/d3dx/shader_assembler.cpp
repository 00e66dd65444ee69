// The line assembler: version line, declarations, constant definitions and
// instructions to Direct3D 9 shader tokens. Names are matched without case.

#include "platform/gfx/d3dx/shader_assembler.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "platform/gfx/d3dx/shader_tokens.h"

namespace platform::gfx::shader_asm {
namespace {

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are. The name
// tables and literals it is compared with are in lower case, so text has to pass through here
// before any lookup.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Strips spaces and tabs at both ends and returns a view into the same characters, so the text
// behind it must outlive the result.
std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool IsDecimal(char c) {
    return c >= '0' && c <= '9';
}
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Cuts at commas and trims the pieces. Blank text gives an empty list, but a stray comma gives an
// empty piece: "r0,,r1" yields three parts, the middle one empty. Empty parts are kept so that
// they count as operands and fail later instead of vanishing.
std::vector<std::string_view> SplitOperands(std::string_view s) {
    std::vector<std::string_view> parts;
    if (TrimLine(s).empty())
        return parts;
    std::size_t start = 0;
    // The loop runs one step past the last character, so the end of the text closes the last part
    // just as a comma would.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            parts.push_back(TrimLine(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Splits an instruction word into its base name and suffixes in lower case: "dcl_texcoord1_pp"
// gives "dcl", "texcoord1", "pp". The result has at least one part even for empty text, which is
// what lets Instruction call front() without a check.
std::vector<std::string> SplitUnderscore(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '_') {
            parts.push_back(Lower(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Decimal digits only, and all of the text must be used up. A sign, trailing characters or a value
// beyond 32 bits give nullopt.
std::optional<std::uint32_t> ParseUnsigned(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Reads an optional sign, which blanks may follow, then decimal or 0x digits. The value is built
// in 64 bits and its range tested after the sign is applied, so "-2147483648" is accepted while
// "2147483648" is not.
std::optional<std::int32_t> ParseInteger(std::string_view s) {
    s = TrimLine(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s = TrimLine(s.substr(1));
    }
    int base = 10;
    // Something must follow the prefix: a bare "0x" stays decimal, stops at the 'x' and is
    // refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    value = negative ? -value : value;
    // Hexadecimal text is held to the signed range too, so 0xFFFFFFFF is refused and does not
    // become -1.
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The sign is taken off by hand because from_chars does not accept a leading '+'. A trailing 'f'
// is dropped as well, so "+1.5f" reads as 1.5.
std::optional<float> ParseFloat(std::string_view s) {
    s = TrimLine(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s = TrimLine(s.substr(1));
    }
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F'))
        s.remove_suffix(1);
    // from_chars would accept a '-' of its own, so a second sign such as "--1" has to be refused
    // here.
    if (s.empty() || s.front() == '-' || s.front() == '+')
        return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    // Negating the parsed value keeps the sign of zero: "-0" gives a negative zero, whose bits
    // differ from those of "0".
    return negative ? -value : value;
}

// The component letters of a mask or swizzle: 0-3, or -1.
int Component(char c) {
    switch (c) {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

// The shader model of the version line. Nearly all later checks on registers, modifiers and token
// layout depend on it. The 2.x models are held as minor 1.
struct ShaderVersion {
    bool pixel = false;
    std::uint32_t major = 0, minor = 0;

    // The first token of the code: the kind in the upper bits, then major and minor in one byte
    // each. Model 2.x gives 0x0201 in the low half.
    std::uint32_t Token() const { return (pixel ? kPixelShaderKind : kVertexShaderKind) | (major << 8) | minor; }
    // Compares major before minor, so 3.0 counts as at least 2.1 although its minor number is
    // smaller.
    bool AtLeast(std::uint32_t ma, std::uint32_t mi) const { return major > ma || (major == ma && minor >= mi); }
};

// Thrown from any depth while a line is read and caught in Assemble, which adds the file and line
// number. The message therefore carries no position.
struct ParseError {
    std::string message;
};

// A register as written: type, number and an optional relative address.
struct RegisterRef {
    // A D3DSPR register type. RegisterToken packs it together with the number.
    std::uint32_t type = 0;
    // The number as written, plus any constant offset found inside the brackets.
    std::uint32_t number = 0;
    bool relative = false;
    std::uint32_t relativeToken = 0; // the address register's source token
};

// The fixed shape of an instruction. Instruction derives the expected operand count from it, so a
// wrong entry makes correct source fail with a count error.
struct OpInfo {
    const char* name;
    std::uint32_t opcode;
    // True when the first operand is encoded as a destination, with a write mask. That covers
    // texkill, whose one operand takes this form.
    bool dest;
    // Source operands after the destination. A predicate in parentheses is not counted.
    int sources;
};

// Instructions whose form does not change with the model; tex, texld,
// texcoord, texcrd, sincos, the comparisons and the declarations are handled
// apart.
constexpr OpInfo kOps[] = {
    {"nop", D3DSIO_NOP, false, 0},
    {"mov", D3DSIO_MOV, true, 1},
    {"add", D3DSIO_ADD, true, 2},
    {"sub", D3DSIO_SUB, true, 2},
    {"mad", D3DSIO_MAD, true, 3},
    {"mul", D3DSIO_MUL, true, 2},
    {"rcp", D3DSIO_RCP, true, 1},
    {"rsq", D3DSIO_RSQ, true, 1},
    {"dp3", D3DSIO_DP3, true, 2},
    {"dp4", D3DSIO_DP4, true, 2},
    {"min", D3DSIO_MIN, true, 2},
    {"max", D3DSIO_MAX, true, 2},
    {"slt", D3DSIO_SLT, true, 2},
    {"sge", D3DSIO_SGE, true, 2},
    {"exp", D3DSIO_EXP, true, 1},
    {"log", D3DSIO_LOG, true, 1},
    {"lit", D3DSIO_LIT, true, 1},
    {"dst", D3DSIO_DST, true, 2},
    {"lrp", D3DSIO_LRP, true, 3},
    {"frc", D3DSIO_FRC, true, 1},
    {"m4x4", D3DSIO_M4x4, true, 2},
    {"m4x3", D3DSIO_M4x3, true, 2},
    {"m3x4", D3DSIO_M3x4, true, 2},
    {"m3x3", D3DSIO_M3x3, true, 2},
    {"m3x2", D3DSIO_M3x2, true, 2},
    {"call", D3DSIO_CALL, false, 1},
    {"callnz", D3DSIO_CALLNZ, false, 2},
    {"loop", D3DSIO_LOOP, false, 2},
    {"ret", D3DSIO_RET, false, 0},
    {"endloop", D3DSIO_ENDLOOP, false, 0},
    {"label", D3DSIO_LABEL, false, 1},
    {"pow", D3DSIO_POW, true, 2},
    {"crs", D3DSIO_CRS, true, 2},
    {"sgn", D3DSIO_SGN, true, 3},
    {"abs", D3DSIO_ABS, true, 1},
    {"nrm", D3DSIO_NRM, true, 1},
    {"rep", D3DSIO_REP, false, 1},
    {"endrep", D3DSIO_ENDREP, false, 0},
    {"if", D3DSIO_IF, false, 1},
    {"else", D3DSIO_ELSE, false, 0},
    {"endif", D3DSIO_ENDIF, false, 0},
    {"break", D3DSIO_BREAK, false, 0},
    {"breakp", D3DSIO_BREAKP, false, 1},
    {"mova", D3DSIO_MOVA, true, 1},
    {"texkill", D3DSIO_TEXKILL, true, 0},
    {"texbem", D3DSIO_TEXBEM, true, 1},
    {"texbeml", D3DSIO_TEXBEML, true, 1},
    {"texreg2ar", D3DSIO_TEXREG2AR, true, 1},
    {"texreg2gb", D3DSIO_TEXREG2GB, true, 1},
    {"texreg2rgb", D3DSIO_TEXREG2RGB, true, 1},
    {"texm3x2pad", D3DSIO_TEXM3x2PAD, true, 1},
    {"texm3x2tex", D3DSIO_TEXM3x2TEX, true, 1},
    {"texm3x3pad", D3DSIO_TEXM3x3PAD, true, 1},
    {"texm3x3tex", D3DSIO_TEXM3x3TEX, true, 1},
    {"texm3x3spec", D3DSIO_TEXM3x3SPEC, true, 2},
    {"texm3x3vspec", D3DSIO_TEXM3x3VSPEC, true, 1},
    {"texm3x2depth", D3DSIO_TEXM3x2DEPTH, true, 1},
    {"texdp3", D3DSIO_TEXDP3, true, 1},
    {"texdp3tex", D3DSIO_TEXDP3TEX, true, 1},
    {"texm3x3", D3DSIO_TEXM3x3, true, 1},
    {"texdepth", D3DSIO_TEXDEPTH, true, 0},
    {"bem", D3DSIO_BEM, true, 2},
    {"expp", D3DSIO_EXPP, true, 1},
    {"logp", D3DSIO_LOGP, true, 1},
    {"cnd", D3DSIO_CND, true, 3},
    {"cmp", D3DSIO_CMP, true, 3},
    {"dp2add", D3DSIO_DP2ADD, true, 3},
    {"dsx", D3DSIO_DSX, true, 1},
    {"dsy", D3DSIO_DSY, true, 1},
    {"texldl", D3DSIO_TEXLDL, true, 2},
    {"texldd", D3DSIO_TEXLDD, true, 4},
    {"phase", D3DSIO_PHASE, false, 0},
};

// The name must already be in lower case and without suffixes. The result points into the static
// table, or is null for a word that is not in it.
const OpInfo* FindOp(const std::string& name) {
    for (const auto& op : kOps) {
        if (name == op.name)
            return &op;
    }
    return nullptr;
}

// Takes the suffix without its underscore; the value goes into the control bits of the instruction
// token.
std::optional<std::uint32_t> Comparison(const std::string& s) {
    static constexpr struct {
        const char* name;
        std::uint32_t value;
    } kComparisons[] = {{"gt", D3DSPC_GT}, {"eq", D3DSPC_EQ}, {"ge", D3DSPC_GE},
                        {"lt", D3DSPC_LT}, {"ne", D3DSPC_NE}, {"le", D3DSPC_LE}};
    for (const auto& c : kComparisons) {
        if (s == c.name)
            return c.value;
    }
    return std::nullopt;
}

// Takes the usage name without its index digits; Declaration strips those first, so "texcoord3"
// would not match here.
std::optional<std::uint32_t> Usage(const std::string& s) {
    static constexpr struct {
        const char* name;
        std::uint32_t value;
    } kUsages[] = {{"position", D3DDECLUSAGE_POSITION},
                   {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},
                   {"blendindices", D3DDECLUSAGE_BLENDINDICES},
                   {"normal", D3DDECLUSAGE_NORMAL},
                   {"psize", D3DDECLUSAGE_PSIZE},
                   {"texcoord", D3DDECLUSAGE_TEXCOORD},
                   {"tangent", D3DDECLUSAGE_TANGENT},
                   {"binormal", D3DDECLUSAGE_BINORMAL},
                   {"tessfactor", D3DDECLUSAGE_TESSFACTOR},
                   {"positiont", D3DDECLUSAGE_POSITIONT},
                   {"color", D3DDECLUSAGE_COLOR},
                   {"fog", D3DDECLUSAGE_FOG},
                   {"depth", D3DDECLUSAGE_DEPTH},
                   {"sample", D3DDECLUSAGE_SAMPLE}};
    for (const auto& u : kUsages) {
        if (s == u.name)
            return u.value;
    }
    return std::nullopt;
}

// Assembles one line at a time and appends the tokens to the caller's vector. The version line has
// to come first, since the model it sets decides which registers and instructions exist and how
// they are encoded. Errors leave as ParseError, and the object stays usable for the next line.
class LineAssembler {
public:
    // Keeps a reference to the vector, which must outlive the assembler.
    explicit LineAssembler(std::vector<std::uint32_t>& code) : m_code(code) {}

    bool HaveVersion() const { return m_haveVersion; }

    void Line(std::string_view text) {
        // After a bad version line the remaining lines are skipped without a message.
        if (m_versionFailed)
            return;
        if (!m_haveVersion) {
            // Without a model nothing after it can be read: one message only.
            m_versionFailed = true;
            // Version throws on a bad line, which skips the reset below and leaves the flag set.
            // The flag is cleared only when the version was accepted.
            Version(text);
            m_versionFailed = false;
            return;
        }
        // Tested ahead of Instruction, which would split the word at its underscores and report an
        // unknown instruction "ps" or "vs".
        if (ParseVersion(Lower(TrimLine(text))))
            throw ParseError{"a second version line"};
        Instruction(text);
    }

private:
    // Expects trimmed text in lower case. Returns nullopt for anything that is not a version line,
    // so the same function also serves to detect a second one.
    static std::optional<ShaderVersion> ParseVersion(const std::string& s) {
        // "ps_2_0" or "ps.2.0"; the 2.x models as "ps_2_x".
        if (s.size() != 6 || (s[2] != '_' && s[2] != '.') || s[4] != s[2] || s[1] != 's')
            return std::nullopt;
        // The shape is fixed at six characters: kind at 0, 's' at 1, the separators at 2 and 4,
        // major at 3, minor at 5. Both separators must be the same, so "ps_2.0" is refused.
        ShaderVersion v;
        if (s[0] == 'p')
            v.pixel = true;
        else if (s[0] != 'v')
            return std::nullopt;
        if (!IsDecimal(s[3]))
            return std::nullopt;
        v.major = static_cast<std::uint32_t>(s[3] - '0');
        // "2_x" and "2_1" both end as minor 1, and 'x' is accepted for major 2 alone.
        if (s[5] == 'x' && v.major == 2)
            v.minor = 1;
        else if (IsDecimal(s[5]))
            v.minor = static_cast<std::uint32_t>(s[5] - '0');
        else
            return std::nullopt;
        // Accepted are pixel models 1.1 to 1.4 and vertex model 1.1, and for both kinds 2.0, 2.1
        // and 3.0.
        const bool known = v.pixel ? ((v.major == 1 && v.minor >= 1 && v.minor <= 4) ||
                                      (v.major == 2 && v.minor <= 1) || (v.major == 3 && v.minor == 0))
                                   : ((v.major == 1 && v.minor == 1) || (v.major == 2 && v.minor <= 1) ||
                                      (v.major == 3 && v.minor == 0));
        if (!known)
            return std::nullopt;
        return v;
    }

    void Version(std::string_view text) {
        const auto v = ParseVersion(Lower(TrimLine(text)));
        if (!v)
            throw ParseError{"expected a version line such as ps_2_0, found '" + std::string(TrimLine(text)) + "'"};
        // The state changes only after the line has parsed, and the version token becomes the
        // first token of the code.
        m_version = *v;
        m_haveVersion = true;
        m_code.push_back(m_version.Token());
    }

    // Models 1.x differ in encoding as well as in features: their instruction tokens carry no
    // length and relative addresses get no token of their own.
    bool Model1() const { return m_version.major == 1; }

    // --- registers -------------------------------------------------------

    RegisterRef Register(std::string_view text, bool dest) {
        // Splits the text into letters, digits and the rest: "c12[a0.x].xyz" gives "c", "12" and
        // "[a0.x].xyz". Brackets are handled here; a mask, swizzle or source modifier after them
        // is left in m_rest for the caller.
        std::size_t i = 0;
        while (i < text.size() && IsAlpha(text[i]))
            ++i;
        const std::string name = Lower(text.substr(0, i));
        std::size_t digits = i;
        while (digits < text.size() && IsDecimal(text[digits]))
            ++digits;
        const std::string_view numberText = text.substr(i, digits - i);
        std::string_view rest = text.substr(digits);
        if (name.empty())
            throw ParseError{"expected a register, found '" + std::string(text) + "'"};

        RegisterRef reg;
        bool numbered = true;
        const bool pixel = m_version.pixel;
        // The two sets of vertex output names exclude each other: oD, oT, oPos, oFog and oPts
        // exist below model 3, and numbered o registers from model 3 on.
        const bool model3 = m_version.major >= 3; // vs_3_0 writes o registers only
        if (name == "r")
            reg.type = D3DSPR_TEMP;
        else if (name == "v")
            reg.type = D3DSPR_INPUT;
        else if (name == "c")
            reg.type = D3DSPR_CONST;
        else if (name == "t" && pixel)
            reg.type = D3DSPR_TEXTURE;
        else if (name == "a" && !pixel)
            reg.type = D3DSPR_ADDR;
        else if (name == "i")
            reg.type = D3DSPR_CONSTINT;
        else if (name == "b")
            reg.type = D3DSPR_CONSTBOOL;
        else if (name == "s")
            reg.type = D3DSPR_SAMPLER;
        else if (name == "p")
            reg.type = D3DSPR_PREDICATE;
        else if (name == "l")
            reg.type = D3DSPR_LABEL;
        else if (name == "oc" && pixel)
            reg.type = D3DSPR_COLOROUT;
        else if (name == "od" && !pixel && !model3)
            reg.type = D3DSPR_ATTROUT;
        else if (name == "ot" && !pixel && !model3)
            reg.type = D3DSPR_TEXCRDOUT;
        else if (name == "o" && !pixel && model3)
            reg.type = D3DSPR_OUTPUT;
        else {
            // These names stand for one fixed register, so the number is part of the name: oPos,
            // oFog and oPts are numbers 0, 1 and 2 of the same type, vPos and vFace 0 and 1 of
            // another.
            numbered = false;
            if (name == "al")
                reg = {D3DSPR_LOOP, 0};
            else if (name == "odepth" && pixel)
                reg = {D3DSPR_DEPTHOUT, 0};
            else if (name == "vpos" && pixel)
                reg = {D3DSPR_MISCTYPE, 0};
            else if (name == "vface" && pixel)
                reg = {D3DSPR_MISCTYPE, 1};
            else if (name == "opos" && !pixel && !model3)
                reg = {D3DSPR_RASTOUT, 0};
            else if (name == "ofog" && !pixel && !model3)
                reg = {D3DSPR_RASTOUT, 1};
            else if (name == "opts" && !pixel && !model3)
                reg = {D3DSPR_RASTOUT, 2};
            else
                throw ParseError{"unknown register '" + std::string(text.substr(0, digits)) + "'"};
            // Digits after such a name, as in "oPos1", are an error and are not ignored.
            if (!numberText.empty())
                throw ParseError{"unknown register '" + std::string(text.substr(0, digits)) + "'"};
        }
        if (numbered) {
            // The number may be left out before a bracket: "c[a0.x + 5]" starts from 0 and
            // receives the 5 in Relative.
            if (numberText.empty() && (rest.empty() || rest.front() != '['))
                throw ParseError{"register '" + name + "' needs a number"};
            if (!numberText.empty()) {
                const auto n = ParseUnsigned(numberText);
                // A larger number would spill into the neighbouring bit fields of the register
                // token.
                if (!n || *n > kRegisterNumberMask)
                    throw ParseError{"register number out of range in '" + std::string(text) + "'"};
                reg.number = *n;
            }
        }
        if (!rest.empty() && rest.front() == '[') {
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos)
                throw ParseError{"missing ']' in '" + std::string(text) + "'"};
            // Passes only the text between the brackets and then moves on behind them, so
            // "c[a0.x].xy" leaves ".xy".
            Relative(rest.substr(1, close - 1), reg, dest);
            rest = rest.substr(close + 1);
        }
        // Replaced by each successful call. Callers copy it straight after the call, before
        // another register is read.
        m_rest = rest;
        return reg;
    }

    // "a0.x + 5", "5 + a0.x", "aL": the address register and an offset.
    void Relative(std::string_view inside, RegisterRef& reg, bool dest) {
        // Reads the terms between the brackets, separated by '+' and in any order. Constant terms
        // are added to the register number, and exactly one term must name an address register.
        if (dest && !(m_version.major == 3 && !m_version.pixel))
            throw ParseError{"relative addressing of a destination needs vs_3_0"};
        bool haveAddress = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= inside.size(); ++i) {
            if (i != inside.size() && inside[i] != '+')
                continue;
            const std::string term = Lower(TrimLine(inside.substr(start, i - start)));
            start = i + 1;
            // Catches empty brackets as well as a leading, trailing or doubled '+'.
            if (term.empty())
                throw ParseError{"bad relative address '" + std::string(inside) + "'"};
            if (IsDecimal(term.front())) {
                const auto n = ParseUnsigned(term);
                if (!n || reg.number + *n > kRegisterNumberMask)
                    throw ParseError{"bad relative offset '" + term + "'"};
                // Offsets add to the number written before the bracket: "c10[a0.x + 5]" and
                // "c[a0.x + 15]" both end as number 15.
                reg.number += *n;
                continue;
            }
            if (haveAddress)
                throw ParseError{"two address registers in '" + std::string(inside) + "'"};
            haveAddress = true;
            std::uint32_t component = 0;
            if (term == "al") {
                reg.relativeToken = RegisterToken(D3DSPR_LOOP, 0) | (kSwizzleIdentity << kSwizzleShift);
            } else if (term.size() == 4 && term.compare(0, 3, "a0.") == 0 && Component(term[3]) >= 0 &&
                       !m_version.pixel) {
                component = static_cast<std::uint32_t>(Component(term[3]));
                // The address token selects one component by repeating it in all four swizzle
                // fields, two bits each: a0.y is component 1 and gives 1 | 4 | 16 | 64 = 0x55.
                const std::uint32_t replicate = component | (component << 2) | (component << 4) | (component << 6);
                reg.relativeToken = RegisterToken(D3DSPR_ADDR, 0) | (replicate << kSwizzleShift);
            } else {
                throw ParseError{"bad address register '" + term + "'"};
            }
            // Model 1.x has no token in which to record the address register, so any choice other
            // than a0.x, aL included, would be lost.
            if (Model1() && (term != "a0.x"))
                throw ParseError{"only a0.x addresses registers in this model"};
        }
        // Constant terms alone are not enough: "c[5]" is refused and has to be written c5.
        if (!haveAddress)
            throw ParseError{"relative address without an address register"};
        // Set last. The token builders read this flag to mark the register token and to append the
        // address token.
        reg.relative = true;
    }

    // Both token builders call this directly after pushing the register token, because the address
    // token has to follow the register it belongs to.
    void AppendRelative(std::vector<std::uint32_t>& tokens, const RegisterRef& reg) const {
        // Models 1.x address through a0.x without a token of its own.
        if (reg.relative && !Model1())
            tokens.push_back(reg.relativeToken);
    }

    std::uint32_t DestToken(std::string_view text, std::uint32_t resultModifiers, std::uint32_t shift,
                            std::vector<std::uint32_t>& tokens) {
        // Appends the destination token, and an address token after it when the model uses one.
        // Returns the register token so that Declaration and Definition can check the type and
        // mask that were written.
        text = TrimLine(text);
        RegisterRef reg = Register(text, true);
        // Without a mask all four components are written.
        std::uint32_t mask = 0xF;
        std::string_view rest = m_rest;
        if (!rest.empty() && rest.front() == '.') {
            const std::string letters = Lower(rest.substr(1));
            if (letters.empty() || letters.size() > 4)
                throw ParseError{"bad write mask in '" + std::string(text) + "'"};
            mask = 0;
            int last = -1;
            for (char c : letters) {
                const int k = Component(c);
                // Letters must appear in component order without repeats: ".xz" gives 1 | 4 = 5,
                // while ".zx" and ".xx" are errors. The two letter sets may be mixed, since both
                // map to the same indices.
                if (k < 0 || k <= last)
                    throw ParseError{"bad write mask in '" + std::string(text) + "'"};
                last = k;
                mask |= 1u << k;
            }
        } else if (!rest.empty()) {
            throw ParseError{"unexpected '" + std::string(rest) + "' after a destination register"};
        }
        // The scale arrives as a four-bit pattern, cut to its field here so that it cannot reach
        // other bits.
        std::uint32_t token = RegisterToken(reg.type, reg.number) | (mask << kWriteMaskShift) |
                              (resultModifiers << kResultModifierShift) | ((shift & 0xF) << kResultShiftShift);
        if (reg.relative)
            token |= kRelativeAddressing;
        tokens.push_back(token);
        AppendRelative(tokens, reg);
        return token;
    }

    void SourceToken(std::string_view text, std::vector<std::uint32_t>& tokens) {
        // Reads a prefix, the register, then a swizzle and a modifier suffix. Prefix and suffix
        // end up in one modifier field, so they can be combined only where a code for the pair
        // exists.
        text = TrimLine(text);
        bool negate = false, complement = false, logicalNot = false;
        if (!text.empty() && text.front() == '-') {
            negate = true;
            text = TrimLine(text.substr(1));
        } else if (!text.empty() && text.front() == '!') {
            logicalNot = true;
            text = TrimLine(text.substr(1));
        } else if (!text.empty() && text.front() == '1') {
            // A '1' is a prefix only when a '-' follows, with or without blanks, as in "1 - r0".
            // Otherwise the text stays untouched and Register reports that it found no register.
            const std::string_view after = TrimLine(text.substr(1));
            if (!after.empty() && after.front() == '-') {
                complement = true;
                text = TrimLine(after.substr(1));
            }
        }
        RegisterRef reg = Register(text, false);
        std::string_view rest = m_rest;
        std::uint32_t swizzle = kSwizzleIdentity;
        std::string suffix;
        bool haveSwizzle = false;
        // Swizzle and suffix may come in either order but once each: "r0.x_bias" and "r0_bias.x"
        // give the same token.
        while (!rest.empty()) {
            if (rest.front() == '.' && !haveSwizzle) {
                std::size_t n = 1;
                while (n < rest.size() && IsAlpha(rest[n]))
                    ++n;
                const std::string letters = Lower(rest.substr(1, n - 1));
                if (letters.empty() || letters.size() > 4)
                    throw ParseError{"bad swizzle in '" + std::string(text) + "'"};
                swizzle = 0;
                int k = 0;
                for (std::size_t j = 0; j < 4; ++j) {
                    // A short swizzle repeats its last letter: ".xy" reads as x, y, y, y and packs
                    // to 0 | 4 | 16 | 64 = 0x54, and ".w" gives w four times.
                    k = Component(letters[std::min(j, letters.size() - 1)]);
                    if (k < 0)
                        throw ParseError{"bad swizzle in '" + std::string(text) + "'"};
                    swizzle |= static_cast<std::uint32_t>(k) << (2 * j);
                }
                haveSwizzle = true;
                rest = rest.substr(n);
            } else if (rest.front() == '_' && suffix.empty()) {
                std::size_t n = 1;
                while (n < rest.size() && (IsAlpha(rest[n]) || IsDecimal(rest[n])))
                    ++n;
                suffix = Lower(rest.substr(1, n - 1));
                if (suffix.empty())
                    throw ParseError{"bad source modifier in '" + std::string(text) + "'"};
                rest = rest.substr(n);
            } else {
                throw ParseError{"unexpected '" + std::string(rest) + "' in '" + std::string(text) + "'"};
            }
        }
        // Negation has no bit of its own; it selects the negated variant of the suffix, so
        // "-r0_bx2" becomes D3DSPSM_SIGNNEG. The dz and dw divisions have no such variant here,
        // and a minus sign in front of them ends in the error below.
        std::uint32_t modifier = D3DSPSM_NONE;
        if (suffix.empty())
            modifier = negate ? D3DSPSM_NEG : D3DSPSM_NONE;
        else if (suffix == "bias")
            modifier = negate ? D3DSPSM_BIASNEG : D3DSPSM_BIAS;
        else if (suffix == "bx2")
            modifier = negate ? D3DSPSM_SIGNNEG : D3DSPSM_SIGN;
        else if (suffix == "x2")
            modifier = negate ? D3DSPSM_X2NEG : D3DSPSM_X2;
        else if (suffix == "abs")
            modifier = negate ? D3DSPSM_ABSNEG : D3DSPSM_ABS;
        else if ((suffix == "dz" || suffix == "db") && !negate)
            modifier = D3DSPSM_DZ;
        else if ((suffix == "dw" || suffix == "da") && !negate)
            modifier = D3DSPSM_DW;
        else
            throw ParseError{"unknown source modifier '_" + suffix + "'"};
        // The complement replaces the modifier value, so it is allowed only when no suffix has set
        // one. The same holds for the logical not below.
        if (complement) {
            if (modifier != D3DSPSM_NONE)
                throw ParseError{"'1-' does not combine with other modifiers"};
            modifier = D3DSPSM_COMP;
        }
        if (logicalNot) {
            if (modifier != D3DSPSM_NONE)
                throw ParseError{"'!' does not combine with other modifiers"};
            modifier = D3DSPSM_NOT;
        }
        std::uint32_t token =
            RegisterToken(reg.type, reg.number) | (swizzle << kSwizzleShift) | (modifier << kSourceModifierShift);
        if (reg.relative)
            token |= kRelativeAddressing;
        tokens.push_back(token);
        AppendRelative(tokens, reg);
    }

    // --- instructions ----------------------------------------------------

    void Emit(std::uint32_t opcode, std::uint32_t controls, const std::vector<std::uint32_t>& operands,
              std::uint32_t flags) {
        // Writes the instruction token followed by its operands. Controls are given unshifted and
        // are moved into place here.
        std::uint32_t token = opcode | (controls << kControlShift) | flags;
        if (!Model1()) {
            // From model 2.0 on the token holds the number of operand tokens in a four-bit field,
            // hence the limit of 15. The count includes predicate and address tokens but not the
            // instruction token itself.
            if (operands.size() > 15)
                throw ParseError{"instruction too long"};
            token |= static_cast<std::uint32_t>(operands.size()) << kInstructionLengthShift;
        }
        // The code vector is touched only once the whole line has been encoded, so a line that
        // throws earlier leaves no partial instruction behind.
        m_code.push_back(token);
        m_code.insert(m_code.end(), operands.begin(), operands.end());
    }

    void Instruction(std::string_view text) {
        // Takes the line apart from the left: co-issue mark, predicate, name with suffixes,
        // operands. Declarations and definitions then branch off; the rest goes through form,
        // modifiers, operand count and encoding.
        text = TrimLine(text);
        std::uint32_t flags = 0;
        if (!text.empty() && text.front() == '+') {
            if (!(m_version.pixel && Model1()))
                throw ParseError{"co-issue '+' exists only in ps_1_x"};
            flags |= kInstructionCoIssue;
            text = TrimLine(text.substr(1));
        }
        // Kept as text for now, because its token has to be placed after the destination.
        std::optional<std::string_view> predicate;
        if (!text.empty() && text.front() == '(') {
            const std::size_t close = text.find(')');
            if (close == std::string_view::npos)
                throw ParseError{"missing ')' after the predicate"};
            // This admits 2.x and 3.0 and refuses plain 2.0.
            if (!m_version.AtLeast(2, 1))
                throw ParseError{"predicates need model 2.x or 3.0"};
            predicate = TrimLine(text.substr(1, close - 1));
            flags |= kInstructionPredicated;
            text = TrimLine(text.substr(close + 1));
        }
        std::size_t n = 0;
        // The name ends at the first blank. Everything after it is operand text, so a suffix must
        // not be separated from its name.
        while (n < text.size() && text[n] != ' ' && text[n] != '\t')
            ++n;
        const std::vector<std::string> parts = SplitUnderscore(text.substr(0, n));
        const std::vector<std::string_view> operands = SplitOperands(text.substr(n));
        const std::string& base = parts.front();

        // Handled apart because the suffixes of dcl name a usage or texture type and would be
        // refused as result modifiers below.
        if (base == "dcl") {
            if (predicate)
                throw ParseError{"a declaration cannot be predicated"};
            Declaration(parts, operands);
            return;
        }
        if (base == "def" || base == "defi" || base == "defb") {
            if (parts.size() != 1 || predicate)
                throw ParseError{"'" + base + "' takes no modifiers"};
            Definition(base, operands);
            return;
        }

        // Index of the first suffix to be read as a modifier. A comparison uses up parts[1] and
        // moves it to 2.
        std::size_t first = 1;
        std::uint32_t controls = 0;
        // The form: opcode, whether a destination comes first, source count.
        std::uint32_t opcode = 0;
        bool dest = false;
        int sources = 0;
        // Sets the three values together, so each branch below states a complete form.
        auto form = [&](std::uint32_t op, bool hasDest, int count) {
            opcode = op;
            dest = hasDest;
            sources = count;
        };
        // With a comparison, "if" and "break" become other opcodes with two sources. Written
        // without one they fall through to the table, where "if" takes one source and "break"
        // none.
        if ((base == "if" || base == "break" || base == "setp") && parts.size() > 1) {
            const auto cmp = Comparison(parts[1]);
            if (!cmp)
                throw ParseError{"unknown comparison '_" + parts[1] + "'"};
            controls = *cmp;
            first = 2;
            if (base == "if")
                form(D3DSIO_IFC, false, 2);
            else if (base == "break")
                form(D3DSIO_BREAKC, false, 2);
            else
                form(D3DSIO_SETP, true, 2);
        } else if (base == "setp") {
            throw ParseError{"setp needs a comparison such as setp_gt"};
        } else if (base == "tex") {
            if (!(m_version.pixel && Model1() && m_version.minor <= 3))
                throw ParseError{"'tex' exists only in ps_1_1 to ps_1_3"};
            form(D3DSIO_TEX, true, 0);
        } else if (base == "texld" || base == "texldp" || base == "texldb") {
            // Model 1.4 is the one 1.x model with texld, and without the p and b variants.
            if (!m_version.pixel || (Model1() && (m_version.minor < 4 || base != "texld")))
                throw ParseError{"'" + base + "' does not exist in this model"};
            // In ps_1_4 the single source is the coordinate. From 2.0 on a sampler register
            // follows as a second source.
            form(D3DSIO_TEX, true, Model1() ? 1 : 2);
            // These constants are already in their final bit position; shifting them down cancels
            // the shift that Emit applies.
            controls = base == "texldp"   ? (D3DSI_TEXLD_PROJECT >> kControlShift)
                       : base == "texldb" ? (D3DSI_TEXLD_BIAS >> kControlShift)
                                          : 0;
        } else if (base == "texcoord") {
            if (!(m_version.pixel && Model1() && m_version.minor <= 3))
                throw ParseError{"'texcoord' exists only in ps_1_1 to ps_1_3"};
            form(D3DSIO_TEXCOORD, true, 0);
        } else if (base == "texcrd") {
            if (!(m_version.pixel && Model1() && m_version.minor == 4))
                throw ParseError{"'texcrd' exists only in ps_1_4"};
            // Shares its opcode with texcoord; the two differ in that texcrd names its source
            // register.
            form(D3DSIO_TEXCOORD, true, 1);
        } else if (base == "sincos") {
            // Below model 3 the instruction takes two further source operands, so the same source
            // line does not fit both.
            form(D3DSIO_SINCOS, true, m_version.major >= 3 ? 1 : 3);
        } else if (const OpInfo* op = FindOp(base)) {
            form(op->opcode, op->dest, op->sources);
        } else {
            throw ParseError{"unknown instruction '" + std::string(text.substr(0, n)) + "'"};
        }

        std::uint32_t resultModifiers = 0, shift = 0;
        for (std::size_t k = first; k < parts.size(); ++k) {
            const std::string& m = parts[k];
            if (m == "sat")
                resultModifiers |= D3DSPDM_SATURATE;
            else if (m == "pp")
                resultModifiers |= D3DSPDM_PARTIALPRECISION;
            else if (m == "centroid")
                resultModifiers |= D3DSPDM_MSAMPCENTROID;
            else if (Model1() && (m == "x2" || m == "x4" || m == "x8" || m == "d2" || m == "d4" || m == "d8")) {
                if (shift != 0)
                    throw ParseError{"two scale modifiers"};
                // The scale is a power of two in four-bit two's complement: x2, x4 and x8 are 1, 2
                // and 3, while d2, d4 and d8 are -1, -2 and -3, stored as 0xF, 0xE and 0xD.
                shift = m == "x2" ? 1 : m == "x4" ? 2 : m == "x8" ? 3 : m == "d2" ? 0xF : m == "d4" ? 0xE : 0xD;
            } else {
                throw ParseError{"unknown instruction modifier '_" + m + "'"};
            }
        }
        // The modifiers are stored in the destination token, so without a destination they would
        // be dropped silently.
        if (!dest && (resultModifiers != 0 || shift != 0))
            throw ParseError{"'" + base + "' writes no register for a modifier to act on"};

        // Checked before any operand is read, so the indexing below stays in range. For example,
        // "mad" expects 1 + 3 = 4 operands.
        const std::size_t expected = (dest ? 1u : 0u) + static_cast<std::size_t>(sources);
        if (operands.size() != expected)
            throw ParseError{"'" + base + "' takes " + std::to_string(expected) + " operands, found " +
                             std::to_string(operands.size())};
        std::vector<std::uint32_t> tokens;
        // The token order is fixed by the shader format: destination, predicate, then the sources
        // as written.
        std::size_t next = 0;
        if (dest)
            DestToken(operands[next++], resultModifiers, shift, tokens);
        if (predicate)
            SourceToken(*predicate, tokens);
        while (next < operands.size())
            SourceToken(operands[next++], tokens);
        Emit(opcode, controls, tokens, flags);
    }

    void Declaration(const std::vector<std::string>& parts, const std::vector<std::string_view>& operands) {
        // Collects usage and index, or the texture type, for the token that precedes the register.
        // A plain "dcl" leaves all of these fields at zero.
        std::uint32_t dclToken = kParameterBit;
        std::uint32_t resultModifiers = 0;
        bool sampler = false;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const std::string& m = parts[k];
            if (m == "pp") {
                resultModifiers |= D3DSPDM_PARTIALPRECISION;
            } else if (m == "centroid") {
                resultModifiers |= D3DSPDM_MSAMPCENTROID;
            } else if (k == 1 && (m == "2d" || m == "cube" || m == "volume")) {
                const std::uint32_t type = m == "2d" ? D3DSTT_2D : m == "cube" ? D3DSTT_CUBE : D3DSTT_VOLUME;
                dclToken |= type << kTextureTypeShift;
                sampler = true;
            } else if (k == 1) {
                // Splits trailing digits off the usage name: "texcoord12" gives "texcoord" and
                // index 12, and a name without digits gets index 0.
                std::size_t digits = m.size();
                while (digits > 0 && IsDecimal(m[digits - 1]))
                    --digits;
                const auto usage = Usage(m.substr(0, digits));
                if (!usage)
                    throw ParseError{"unknown declaration '_" + m + "'"};
                std::uint32_t index = 0;
                if (digits < m.size()) {
                    const auto i = ParseUnsigned(m.substr(digits));
                    // The index field is four bits wide.
                    if (!i || *i > 15)
                        throw ParseError{"usage index out of range in '_" + m + "'"};
                    index = *i;
                }
                dclToken |= *usage | (index << kUsageIndexShift);
            } else {
                throw ParseError{"unknown declaration modifier '_" + m + "'"};
            }
        }
        if (operands.size() != 1)
            throw ParseError{"'dcl' takes 1 operand, found " + std::to_string(operands.size())};
        // The declaration token comes first and DestToken appends the register behind it.
        std::vector<std::uint32_t> tokens{dclToken};
        const std::uint32_t dest = DestToken(operands[0], resultModifiers, 0, tokens);
        // The register type is split in the token: its low three bits lie at bit 28, its high two
        // at bit 11. The sampler type is 10, binary 01010, so the parts to match are 2 and 1.
        const bool isSampler = ((dest >> 28) & 7u) == (D3DSPR_SAMPLER & 7u) && ((dest >> 11) & 3u) == 1u;
        // Refuses both mismatches: "dcl_2d v0" has a texture type without a sampler, and "dcl s0"
        // a sampler without a texture type.
        if (sampler != isSampler)
            throw ParseError{sampler ? "a texture type declares a sampler register"
                                     : "a sampler needs _2d, _cube or _volume"};
        Emit(D3DSIO_DCL, 0, tokens, 0);
    }

    void Definition(const std::string& base, const std::vector<std::string_view>& operands) {
        // A boolean register holds a single value; float and integer registers hold four, and all
        // of them must be given.
        const std::size_t values = base == "defb" ? 1 : 4;
        if (operands.size() != values + 1)
            throw ParseError{"'" + base + "' takes " + std::to_string(values + 1) + " operands, found " +
                             std::to_string(operands.size())};
        std::vector<std::uint32_t> tokens;
        const std::uint32_t dest = DestToken(operands[0], 0, 0, tokens);
        // Joins the two parts of the type again: bits 28 to 30 become bits 0 to 2, and bits 11 and
        // 12 become 3 and 4. A boolean constant, type 14, is stored as 6 and 1 and comes back as 6
        // | 8.
        const std::uint32_t type = ((dest >> 28) & 7u) | ((dest >> 8) & 0x18u);
        const std::uint32_t wanted = base == "def" ? D3DSPR_CONST : base == "defi" ? D3DSPR_CONSTINT : D3DSPR_CONSTBOOL;
        // More than one token means the register was addressed relatively, which a constant
        // definition cannot use. A partial mask such as "c0.xy" is refused too, while "c0.xyzw"
        // equals no mask.
        if (type != wanted || tokens.size() != 1 || ((dest >> kWriteMaskShift) & 0xF) != 0xF)
            throw ParseError{"'" + base + "' defines a whole " +
                             (base == "def"    ? "c"
                              : base == "defi" ? "i"
                                               : "b") +
                             " register"};
        for (std::size_t k = 1; k < operands.size(); ++k) {
            const std::string_view v = operands[k];
            if (base == "def") {
                const auto f = ParseFloat(v);
                if (!f)
                    throw ParseError{"bad number '" + std::string(v) + "'"};
                std::uint32_t bits;
                // Stores the IEEE bit pattern and not a converted number: 1.0 becomes 0x3F800000.
                std::memcpy(&bits, &*f, 4);
                tokens.push_back(bits);
            } else if (base == "defi") {
                const auto i = ParseInteger(v);
                if (!i)
                    throw ParseError{"bad integer '" + std::string(v) + "'"};
                // Negative values keep their two's complement bits: -1 is stored as 0xFFFFFFFF.
                tokens.push_back(static_cast<std::uint32_t>(*i));
            } else {
                const std::string b = Lower(TrimLine(v));
                // Only the two words are taken, in any case; 0 and 1 are errors.
                if (b != "true" && b != "false")
                    throw ParseError{"expected true or false, found '" + std::string(v) + "'"};
                tokens.push_back(b == "true" ? 1u : 0u);
            }
        }
        const std::uint32_t opcode = base == "def" ? D3DSIO_DEF : base == "defi" ? D3DSIO_DEFI : D3DSIO_DEFB;
        Emit(opcode, 0, tokens, 0);
    }

    // Owned by the caller; tokens are appended in source order.
    std::vector<std::uint32_t>& m_code;
    // Holds no real model until m_haveVersion is set.
    ShaderVersion m_version;
    bool m_haveVersion = false;
    bool m_versionFailed = false;
    std::string_view m_rest; // what follows the register just read
};

} // namespace

// Assembles what it can and collects one message for each failing line. Returns true only if the
// error list was empty on entry and still is, so errors added by the preprocessor make it false as
// well.
bool Assemble(const std::vector<SourceLine>& lines, std::vector<std::uint32_t>& code, ErrorList& errors) {
    const bool clean = errors.Empty();
    code.clear();
    LineAssembler assembler(code);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // The try block sits inside the loop so that a bad line costs only itself and the
        // following lines are still checked.
        try {
            assembler.Line(lines[k].text);
        } catch (const ParseError& e) {
            errors.Add(k, lines[k].file, lines[k].line, e.message);
        }
    }
    // Covers input without any lines. If there were lines, the first one has already set the
    // version or reported why not, and an earlier error makes this message needless.
    if (!assembler.HaveVersion() && lines.empty() && errors.Empty())
        errors.Add(0, std::string{}, 1, "no version line");
    // Appended even after errors, so the caller must go by the result and not by the presence of
    // code.
    code.push_back(kEndToken);
    return clean && errors.Empty();
}

} // namespace platform::gfx::shader_asm
