/*
 * Turns assembly text into script code and script code back into text, both led by the rows of an
 * opcode table. Each source line is split into tokens, its labels are recorded and its bytes are
 * emitted at once; addresses not yet known are left as zeros and noted. After the last line the
 * string literals are appended behind the code, and the noted places are filled in. Disassembly is
 * a single forward pass that decodes one instruction at a time and remembers the strings its
 * operands point to, so that it can step over them when it gets there.
 */
#include "tools/script_asm/script_asm.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "script/vm/register_script.h"

namespace {

// Works on a copy because the decoder reads from a pointer and the loop needs a terminating zero,
// which a string_view does not promise. Conversion ends at the first zero byte. Malformed input
// throws std::invalid_argument, which callers turn into an error with a line number or into "no
// string".
std::u16string Utf8ToWide(std::string_view text) {
    std::string copy(text);
    std::u16string out;
    const char* p = copy.c_str();
    while (*p != '\0') {
        char16_t units[2] = {0, 0};
        const int used = DecodeUtf8Char(units, p);
        if (used <= 0)
            throw std::invalid_argument("invalid UTF-8");
        // Only a four-byte sequence stands for a character above U+FFFF, and such a character
        // needs a second unit; shorter sequences fill just the first.
        out += units[0];
        if (used == 4)
            out += units[1];
        p += used;
    }
    return out;
}

std::string WideToUtf8(const std::u16string& text) {
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so three per unit is enough. The extra bytes leave room for a terminator.
    std::vector<char> buffer(text.size() * 3 + 2);
    const int n = Utf16ToUtf8(buffer.data(), text.c_str(), static_cast<int>(buffer.size()));
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

// The bytes of a string in the code, its terminator included.
std::vector<std::uint8_t> EncodeString(const std::u16string& text, TextEncoding encoding) {
    std::vector<std::uint8_t> out;
    if (encoding == TEXT_ENCODING_UTF16LE || encoding == TEXT_ENCODING_DEFAULT) {
        // The low byte goes first: U+3042 is stored as 42 30. The terminator is a whole zero unit,
        // hence the two zero bytes after the loop.
        for (char16_t c : text) {
            out.push_back(static_cast<std::uint8_t>(c & 0xFF));
            out.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    // The converters stop quietly at a character they cannot carry (a lone
    // surrogate, a zero unit, a character outside code page 932), so the
    // result is read back: a string cut short is refused, never stored.
    const std::string utf8 = WideToUtf8(text);
    if (encoding == TEXT_ENCODING_UTF8) {
        if (Utf8ToWide(utf8) != text)
            throw std::invalid_argument("text has no UTF-8 form");
        out.assign(utf8.begin(), utf8.end());
    } else if (encoding == TEXT_ENCODING_SHIFT_JIS) {
        std::vector<char> buffer(utf8.size() * 2 + 2);
        const int n = Utf8ToShiftJis(buffer.data(), utf8.c_str(), static_cast<int>(buffer.size()));
        std::vector<char> back(buffer.size() * 2 + 2);
        // A failed first conversion is carried on as -1, so both directions share the one check
        // and the one error below.
        const int m = n < 0 ? -1 : ShiftJisToUtf8(back.data(), buffer.data(), static_cast<int>(back.size()));
        if (m < 0 || Utf8ToWide(std::string_view(back.data(), static_cast<std::size_t>(m))) != text)
            throw std::invalid_argument("text has no Shift_JIS form");
        // Only the n converted bytes are taken, not the rest of the buffer. The terminator is
        // added at the end, for UTF-8 and Shift_JIS alike.
        out.assign(buffer.begin(), buffer.begin() + n);
    } else {
        throw std::invalid_argument("unsupported string encoding");
    }
    out.push_back(0);
    return out;
}

// The string at offset, or nothing when its terminator is not inside the code.
std::optional<std::u16string> DecodeString(const std::vector<std::uint8_t>& code, std::uint32_t offset,
                                           TextEncoding encoding, std::uint32_t* size) {
    // On success size receives the length in bytes with the terminator, which is how far the
    // disassembler must step to pass the string. It is not the number of characters: "hi" in
    // UTF-16LE gives 6.
    if (offset >= code.size())
        return std::nullopt;
    if (encoding == TEXT_ENCODING_UTF16LE || encoding == TEXT_ENCODING_DEFAULT) {
        std::u16string text;
        // Both bytes of a unit must lie inside the code, so an odd last byte is not read. Running
        // out before a zero unit means that there is no string here.
        for (std::size_t at = offset; at + 1 < code.size(); at += 2) {
            const char16_t c = static_cast<char16_t>(code[at] | (code[at + 1] << 8));
            if (c == 0) {
                *size = static_cast<std::uint32_t>(at + 2 - offset);
                return text;
            }
            text += c;
        }
        return std::nullopt;
    }
    std::size_t end = offset;
    // Searching for a zero byte works for UTF-8 and Shift_JIS alike, since neither uses that value
    // inside a multi-byte character.
    while (end < code.size() && code[end] != 0)
        ++end;
    if (end >= code.size())
        return std::nullopt;
    *size = static_cast<std::uint32_t>(end + 1 - offset);
    std::string bytes(code.begin() + offset, code.begin() + static_cast<std::ptrdiff_t>(end));
    if (encoding == TEXT_ENCODING_SHIFT_JIS) {
        // Three bytes of room per source byte cover the worst case, a half-width kana: one byte in
        // Shift_JIS, three in UTF-8.
        std::vector<char> buffer(bytes.size() * 3 + 2);
        const int n = ShiftJisToUtf8(buffer.data(), bytes.c_str(), static_cast<int>(buffer.size()));
        if (n < 0)
            return std::nullopt;
        bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    // Bytes that are not valid text are an ordinary case here, as an operand may point at
    // something else. The caller then prints the offset in place of a quoted string.
    try {
        return Utf8ToWide(bytes);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// ---- Lexing ----

enum class TokenType { Identifier, Integer, Float, String, Comma, Colon };

// The type decides which value field counts. Number tokens also keep their source spelling in
// text, for error messages. In integer, a hex literal above the signed maximum is held as its bit
// pattern, so 0xFFFFFFFFFFFFFFFF is -1.
struct Token {
    TokenType type;
    std::string text;      // identifier text (UTF-8)
    std::u16string string; // string literal
    std::int64_t integer = 0;
    double number = 0.0;
};

// The leading dot admits directives. Bytes from 0x80 up are accepted unexamined so that names may
// hold UTF-8 text; they are checked when the name is converted for a table lookup. The parameter
// must be unsigned, as isalpha is undefined for negative values other than EOF.
bool IsIdentStart(unsigned char c) {
    return std::isalpha(c) != 0 || c == '_' || c == '.' || c == '$' || c == '@' || c >= 0x80;
}

bool IsIdentChar(unsigned char c) {
    return IsIdentStart(c) || std::isdigit(c) != 0;
}

void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// Sees one line at a time, so a string literal cannot run over a line end. The fail helper always
// throws, and the code after each call to it relies on that: nothing there handles the bad case
// again.
std::vector<Token> Lex(std::string_view line, int lineNumber) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    const auto fail = [&](const std::string& message) { throw ScriptAsmError(lineNumber, message); };
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // A semicolon starts a comment only between tokens. Inside quotes the string branch below
        // has already consumed it.
        if (c == ';')
            break;
        if (std::isspace(c) != 0) {
            ++i;
            continue;
        }
        if (c == ',' || c == ':') {
            tokens.push_back({c == ',' ? TokenType::Comma : TokenType::Colon, {}, {}});
            ++i;
            continue;
        }
        if (c == '"') {
            std::string raw;
            std::u16string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d != '\\') {
                    // Bytes are gathered instead of converted one by one, because a character may
                    // span several of them and only the whole sequence can be decoded.
                    raw += d;
                    ++i;
                    continue;
                }
                // Flush the plain text before an escape so escapes may
                // produce any unit.
                try {
                    text += Utf8ToWide(raw);
                } catch (const std::invalid_argument&) {
                    fail("invalid UTF-8 in string");
                }
                raw.clear();
                if (++i >= line.size())
                    fail("unfinished escape");
                const char e = line[i++];
                switch (e) {
                case 'n':
                    text += u'\n';
                    break;
                case 'r':
                    text += u'\r';
                    break;
                case 't':
                    text += u'\t';
                    break;
                case '0':
                    text += u'\0';
                    break;
                case '\\':
                case '"':
                    text += static_cast<char16_t>(e);
                    break;
                case 'x':
                case 'u': {
                    // The digit count is fixed, so an escape never runs into the text after it:
                    // \x412 is the letter A followed by the digit 2. The value is a UTF-16 unit,
                    // not a raw byte of the output encoding.
                    const std::size_t digits = e == 'x' ? 2 : 4;
                    if (i + digits > line.size())
                        fail("short escape");
                    std::uint32_t cp = 0;
                    for (std::size_t k = 0; k < digits; ++k) {
                        const char h = line[i + k];
                        if (std::isxdigit(static_cast<unsigned char>(h)) == 0)
                            fail("bad hex escape");
                        cp = cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(h)) != 0
                                                                      ? h - '0'
                                                                      : (std::tolower(h) - 'a' + 10));
                    }
                    i += digits;
                    AppendCodePoint(text, cp);
                    break;
                }
                default:
                    fail(std::string("unknown escape \\") + e);
                }
            }
            if (!closed)
                fail("unterminated string");
            try {
                // Converts what followed the last escape, or the whole literal when it had none.
                text += Utf8ToWide(raw);
            } catch (const std::invalid_argument&) {
                fail("invalid UTF-8 in string");
            }
            Token t{TokenType::String, {}, text};
            tokens.push_back(t);
            continue;
        }
        if (std::isdigit(c) != 0 || c == '-' || c == '+') {
            std::size_t j = i + 1;
            // A sign belongs to the number only right after an exponent letter. So 1e-5 is one
            // token, while 1-5 splits into 1 and -5 and is later refused for the missing comma.
            while (j < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[j])) != 0 || line[j] == '.' ||
                    ((line[j] == '-' || line[j] == '+') && (line[j - 1] == 'e' || line[j - 1] == 'E'))))
                ++j;
            std::string text(line.substr(i, j - i));
            i = j;
            std::string body = text;
            bool negative = false;
            if (body[0] == '-' || body[0] == '+') {
                negative = body[0] == '-';
                body.erase(0, 1);
            }
            // Only the signed spellings arrive here. Without a sign these words begin with a
            // letter and are recognised in the identifier branch below.
            if (body == "inf" || body == "nan") {
                Token t{TokenType::Float, text, {}};
                t.number =
                    body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
                if (negative)
                    t.number = -t.number;
                tokens.push_back(t);
                continue;
            }
            if (body.empty())
                fail("bad number '" + text + "'");
            // Hex has to be recognised before the test for a float, since E is also a hex digit:
            // 0x1E would otherwise be taken for a number with an exponent.
            const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
            if (!hex && body.find_first_of(".eE") != std::string::npos) {
                std::size_t used = 0;
                double v = 0;
                try {
                    v = std::stod(body, &used);
                } catch (const std::exception&) {
                    fail("bad number '" + text + "'");
                }
                // stod stops quietly at the first character it cannot use, so 1.5abc would pass as
                // 1.5. Comparing the consumed length with the whole body rejects it.
                if (used != body.size())
                    fail("bad number '" + text + "'");
                Token t{TokenType::Float, text, {}};
                t.number = negative ? -v : v;
                tokens.push_back(t);
                continue;
            }
            std::uint64_t v = 0;
            const std::string digits = hex ? body.substr(2) : body;
            if (digits.empty())
                fail("bad number '" + text + "'");
            for (char d : digits) {
                const int value = std::isdigit(static_cast<unsigned char>(d)) != 0 ? d - '0'
                                  : (hex && std::isxdigit(static_cast<unsigned char>(d)) != 0)
                                      ? std::tolower(d) - 'a' + 10
                                      : -1;
                if (value < 0)
                    fail("bad number '" + text + "'");
                const std::uint64_t base = hex ? 16 : 10;
                // The test comes before the multiplication, as unsigned overflow would wrap
                // unnoticed. With the decimal digit 5 next, v may be at most 1844674407370955161,
                // which gives exactly the 64-bit maximum, 18446744073709551615.
                if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(value)) / base)
                    fail("number out of range '" + text + "'");
                v = v * base + static_cast<std::uint64_t>(value);
            }
            // Decimal values must fit a signed 64-bit number; hex may use all
            // 64 bits.
            if (!hex && v > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1))
                fail("number out of range '" + text + "'");
            Token t{TokenType::Integer, text, {}};
            // The negation is done on the unsigned value, where wrapping is defined. For
            // -9223372036854775808 the magnitude does not fit a signed number, so negating after
            // the cast would overflow.
            t.integer = static_cast<std::int64_t>(negative ? 0 - v : v);
            tokens.push_back(t);
            continue;
        }
        if (IsIdentStart(c)) {
            std::size_t j = i + 1;
            while (j < line.size() && IsIdentChar(static_cast<unsigned char>(line[j])))
                ++j;
            std::string word(line.substr(i, j - i));
            i = j;
            // These two words become numbers wherever they stand alone, so neither can name a
            // label.
            if (word == "inf" || word == "nan") {
                Token t{TokenType::Float, word, {}};
                t.number =
                    word == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
                tokens.push_back(t);
                continue;
            }
            tokens.push_back({TokenType::Identifier, word, {}});
            continue;
        }
        fail(std::string("unexpected character '") + static_cast<char>(c) + "'");
    }
    return tokens;
}

// Returns 0 to 31, or -1 when the name is no register. The number is bank * 8 + index, which
// callers take apart with >> 3 and & 7. Bank 0 holds the system registers, 1 integers, 2 floats
// and 3 strings.
int RegisterNumber(const std::string& name) {
    for (int n = 0; n < 32; ++n) {
        const char16_t* r = GetRegisterName(static_cast<std::uint8_t>(n));
        std::size_t k = 0;
        while (k < name.size() && r[k] != 0 && r[k] == static_cast<unsigned char>(name[k]))
            ++k;
        // Both names must end together, or a name that is only the beginning of another would
        // match it.
        if (k == name.size() && r[k] == 0)
            return n;
    }
    return -1;
}

// ---- Assembly ----

enum class FixupKind { Absolute32, Relative32, Absolute64 };

// A place in the code that was emitted as zeros and waits for a label's offset. The line is kept
// because an unknown label is noticed only after the last line, when m_line no longer points at
// its use.
struct Fixup {
    std::size_t at;
    FixupKind kind;
    std::string label;
    std::uint32_t end; // end of the instruction, for relative ones
    int line;
};

// One object serves one source: Run moves the output away, and the labels, fixups and string pool
// are not cleared. The options are held by reference and must outlive the object.
class Assembler {
public:
    explicit Assembler(const ScriptAsmOptions& options)
        : m_options(options), m_table(options.table != nullptr ? *options.table : GetOpcodeTable()) {}

    ScriptAsmOutput Run(std::string_view source) {
        int lineNumber = 0;
        std::size_t start = 0;
        while (start <= source.size()) {
            std::size_t end = source.find('\n', start);
            if (end == std::string_view::npos)
                end = source.size();
            std::string_view line = source.substr(start, end - start);
            // The source is split at '\n' alone, so a CRLF file leaves a '\r' at the end of each
            // line.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++lineNumber;
            m_line = lineNumber;
            Line(Lex(line, lineNumber));
            start = end + 1;
        }
        // Strings after the code, each distinct text once.
        for (auto& [at, text, line] : m_stringUses) {
            auto found = m_pool.find(text);
            std::uint32_t offset = 0;
            if (found == m_pool.end()) {
                // Appending happens only after all lines have been emitted, so it moves no label
                // offset and no operand already noted. A second use of the same text finds this
                // offset in the pool and adds no bytes.
                offset = Offset();
                std::vector<std::uint8_t> bytes;
                try {
                    bytes = EncodeString(text, m_options.encoding);
                } catch (const std::invalid_argument& e) {
                    throw ScriptAsmError(line, e.what());
                }
                m_out.code.insert(m_out.code.end(), bytes.begin(), bytes.end());
                m_pool.emplace(text, offset);
            } else {
                offset = found->second;
            }
            Patch(at, offset, 4);
        }
        // Labels are looked up only now, when all of them are defined, which is what lets an
        // operand name a label further down.
        for (const Fixup& f : m_fixups) {
            auto found = m_labels.find(f.label);
            if (found == m_labels.end())
                throw ScriptAsmError(f.line, "unknown label '" + f.label + "'");
            const std::uint32_t target = found->second;
            // A relative operand holds the distance from the end of its instruction. With the
            // label at 10 and the end at 30, the unsigned subtraction wraps to 0xFFFFFFEC, the
            // 32-bit form of -20, so backward jumps need no case of their own.
            if (f.kind == FixupKind::Relative32)
                Patch(f.at, target - f.end, 4);
            else
                Patch(f.at, target, f.kind == FixupKind::Absolute64 ? 8 : 4);
        }
        return std::move(m_out);
    }

private:
    [[noreturn]] void Fail(const std::string& message) const { throw ScriptAsmError(m_line, message); }

    std::u16string Wide(const std::string& text) const {
        try {
            return Utf8ToWide(text);
        } catch (const std::invalid_argument&) {
            Fail("invalid UTF-8");
        }
    }

    std::uint32_t Offset() const { return static_cast<std::uint32_t>(m_out.code.size()); }

    // Writes the low bytes of value, lowest first, and drops the rest without a check. Range
    // checks are left to EmitValue; Patch uses the same byte order.
    void Emit(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            m_out.code.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void Patch(std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            m_out.code[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // A label spelled like a register would be read as that register when used as an operand, and
    // one spelled like an instruction would be ambiguous to a reader, so both are refused here.
    // Several labels may share an offset, but one name may not have two.
    void DefineLabel(const std::string& name) {
        if (RegisterNumber(name) >= 0 || m_table.FindByName(Wide(name)) != nullptr)
            Fail("'" + name + "' cannot be a label");
        if (!m_labels.emplace(name, Offset()).second)
            Fail("label '" + name + "' defined twice");
        m_out.labels.push_back({Wide(name), Offset()});
    }

    void Line(std::vector<Token> tokens) {
        std::size_t i = 0;
        // Takes any number of leading labels, as in "a: b: instruction". They are all defined
        // before anything is emitted, so they point at the first byte the line produces.
        while (i + 1 < tokens.size() && tokens[i].type == TokenType::Identifier &&
               tokens[i + 1].type == TokenType::Colon) {
            DefineLabel(tokens[i].text);
            i += 2;
        }
        if (i == tokens.size())
            return;
        if (tokens[i].type != TokenType::Identifier)
            Fail("instruction expected");
        const std::string mnemonic = tokens[i].text;
        std::vector<Token> operands;
        ++i;
        while (i < tokens.size()) {
            if (tokens[i].type == TokenType::Comma || tokens[i].type == TokenType::Colon)
                Fail("operand expected");
            operands.push_back(tokens[i]);
            ++i;
            if (i < tokens.size()) {
                if (tokens[i].type != TokenType::Comma)
                    Fail("',' expected");
                // Moves past the comma and insists on something after it, so a trailing comma is
                // an error and not an ignored character.
                if (++i == tokens.size())
                    Fail("operand expected after ','");
            }
        }
        // The dot is examined only once the labels are gone. So ".loop:" defines a label, while
        // ".loop" without the colon is treated as a directive.
        if (!mnemonic.empty() && mnemonic[0] == '.')
            Directive(mnemonic, operands);
        else
            Instruction(mnemonic, operands);
    }

    // Writes a number or a label's address. A number may be given as signed or unsigned: one byte
    // takes -128 to 255, four bytes take -2147483648 to 4294967295.
    void EmitValue(const Token& t, int bytes) {
        if (t.type == TokenType::Integer) {
            // Eight bytes are left out because the shift by 64 would be undefined, and a 64-bit
            // token fits them anyway.
            if (bytes < 8) {
                const std::int64_t limit = std::int64_t{1} << (8 * bytes);
                if (t.integer >= limit || t.integer < -(limit / 2))
                    Fail("value out of range: " + t.text);
            }
            Emit(static_cast<std::uint64_t>(t.integer), bytes);
        } else if (t.type == TokenType::Identifier && bytes >= 4 && RegisterNumber(t.text) < 0) {
            // The label need not exist yet. Its place is filled with zeros of the final width, so
            // later offsets are already right; the one-byte form has no room for an address and is
            // refused.
            m_fixups.push_back(
                {m_out.code.size(), bytes == 8 ? FixupKind::Absolute64 : FixupKind::Absolute32, t.text, 0, m_line});
            Emit(0, bytes);
        } else {
            Fail("integer expected");
        }
    }

    // Emits plain data, one item per operand in the order written. No line number command is put
    // before it, since that would land in the middle of the data.
    void Directive(const std::string& name, const std::vector<Token>& operands) {
        if (operands.empty())
            Fail(name + " needs an operand");
        for (const Token& t : operands) {
            if (name == ".byte") {
                EmitValue(t, 1);
            } else if (name == ".dword") {
                EmitValue(t, 4);
            } else if (name == ".qword") {
                EmitValue(t, 8);
            } else if (name == ".double") {
                EmitDouble(t);
            } else if (name == ".string") {
                if (t.type != TokenType::String)
                    Fail(".string needs a string");
                std::vector<std::uint8_t> bytes;
                try {
                    bytes = EncodeString(t.string, m_options.encoding);
                } catch (const std::invalid_argument& e) {
                    Fail(e.what());
                }
                // This text stays where the directive stands and is not shared. Only string
                // literals used as instruction operands go into the pool behind the code.
                m_out.code.insert(m_out.code.end(), bytes.begin(), bytes.end());
            } else {
                Fail("unknown directive " + name);
            }
        }
    }

    // Whole numbers are accepted too and converted, so 2 and 2.0 give the same eight bytes. What
    // is stored is the bit pattern of the double.
    void EmitDouble(const Token& t) {
        double v = 0;
        if (t.type == TokenType::Float)
            v = t.number;
        else if (t.type == TokenType::Integer)
            v = static_cast<double>(t.integer);
        else
            Fail("number expected");
        Emit(std::bit_cast<std::uint64_t>(v), 8);
    }

    int Register(const Token& t) const {
        const int n = t.type == TokenType::Identifier ? RegisterNumber(t.text) : -1;
        if (n < 0)
            Fail("register expected");
        return n;
    }

    // Numbers below 8 are bank 0. The register byte has no bank field for a system register in the
    // mixed forms, so another bank could not be expressed and has to be refused here.
    int SystemRegister(const Token& t) const {
        const int n = Register(t);
        if (n >= 8)
            Fail("system register expected, not " + t.text);
        return n;
    }

    // "OPLAYER_SETGUIMANAGER reads ir8 and takes no operand on its line":
    // what the command takes from registers and the stack, then its line.
    std::string OperandMessage(const std::string& mnemonic, const OpcodeRow& row, std::size_t expected) const {
        const CommandOperandIndex& index =
            m_options.operands != nullptr ? *m_options.operands : GetMachineOperandIndex();
        std::string text = mnemonic;
        if (const CommandOperands* taken = index.Find(row.family, row.operation)) {
            std::string reads;
            // The reads are a fixed list ended by the first entry with bank 0; the pops below end
            // in the same way at OperandType::None.
            for (const OperandRegister& r : taken->reads) {
                if (r.bank == 0)
                    break;
                reads += (reads.empty() ? "" : ", ") + std::string(1, r.bank) + "r" + std::to_string(r.number);
            }
            std::string pops;
            for (OperandType type : taken->pops) {
                if (type == OperandType::None)
                    break;
                pops += (pops.empty() ? "" : ", ") + std::string(OperandTypeName(type));
            }
            if (!reads.empty())
                text += " reads " + reads;
            if (!pops.empty())
                text += std::string(reads.empty() ? "" : ",") + " pops " + pops + " (the first popped pushed last)";
            if (!reads.empty() || !pops.empty())
                text += " and";
        }
        if (expected == 0)
            return text + " takes no operand on its line";
        return text + " takes " + std::to_string(expected) + (expected == 1 ? " operand" : " operands") +
               " on its line";
    }

    // Looks up the mnemonic, checks the operand count against the row's form, then writes an
    // optional family prefix, the operation, an optional register byte and the remaining operands.
    // Decode reads the same layout, so a change here needs its match there.
    void Instruction(const std::string& mnemonic, const std::vector<Token>& operands) {
        const OpcodeRow* row = m_table.FindByName(Wide(mnemonic));
        if (row == nullptr)
            Fail("unknown instruction " + mnemonic);
        std::size_t expected = 0;
        // Counts the registers written on the line: none, one for the single-register forms, two
        // for the others. The values and addresses of the form are added after the switch.
        switch (row->form.reg) {
        case RegisterForm::None:
            break;
        case RegisterForm::Dst:
        case RegisterForm::Src:
        case RegisterForm::SysB:
            expected = 1;
            break;
        default:
            expected = 2;
        }
        for (OperandKind k : row->form.operands)
            if (k != OperandKind::None)
                ++expected;
        if (operands.size() != expected)
            Fail(OperandMessage(mnemonic, *row, expected));

        // The command takes ten bytes: family, operation and a 64-bit line number. A label on the
        // line was defined earlier and points at it, so a jump there updates the line too. A line
        // number command written in the source gets none in front of it.
        if (m_options.lineNumbers && !(row->family == kFamilyDebug && row->operation == OPDEBUG_SETLINENUM)) {
            Emit(kFamilyDebug, 1);
            Emit(OPDEBUG_SETLINENUM, 1);
            Emit(static_cast<std::uint64_t>(m_line), 8);
        }
        // Where the instruction's relative operands count from: its end, which
        // is known once its size is.
        const std::uint32_t start = Offset();
        if (IsFamilyPrefix(row->family)) {
            Emit(row->family, 1);
            Emit(row->operation, 1);
        } else {
            Emit(row->operation, 1);
        }
        std::size_t next = 0;
        int bank = 0;
        if (row->form.reg != RegisterForm::None) {
            int a = 0, b = 0;
            switch (row->form.reg) {
            case RegisterForm::Pair: {
                const int dst = Register(operands[0]), src = Register(operands[1]);
                // The register byte has a single bank field for the two registers, so a pair from
                // different banks cannot be encoded.
                if ((dst >> 3) != (src >> 3))
                    Fail("both registers must be of one bank");
                bank = dst >> 3;
                // The text names the destination first, but it goes into the low three bits and
                // the source into the middle three. Registers 9 and 10 give bank 1, b = 1, a = 2
                // and thus the byte 0x51.
                b = dst & 7;
                a = src & 7;
                break;
            }
            case RegisterForm::Dst: {
                const int r = Register(operands[0]);
                bank = r >> 3;
                b = r & 7;
                break;
            }
            case RegisterForm::Src: {
                const int r = Register(operands[0]);
                bank = r >> 3;
                a = r & 7;
                break;
            }
            case RegisterForm::ValASysB: {
                const int v = Register(operands[0]);
                bank = v >> 3;
                a = v & 7;
                b = SystemRegister(operands[1]);
                break;
            }
            case RegisterForm::SysAValB: {
                a = SystemRegister(operands[0]);
                const int v = Register(operands[1]);
                bank = v >> 3;
                b = v & 7;
                break;
            }
            case RegisterForm::SysASysB:
                a = SystemRegister(operands[0]);
                b = SystemRegister(operands[1]);
                break;
            case RegisterForm::SysB:
                b = SystemRegister(operands[0]);
                break;
            case RegisterForm::IntASysB: {
                const int v = Register(operands[0]);
                if ((v >> 3) != 1)
                    Fail("integer register expected");
                bank = 1;
                a = v & 7;
                b = SystemRegister(operands[1]);
                break;
            }
            case RegisterForm::SysAIntB: {
                a = SystemRegister(operands[0]);
                const int v = Register(operands[1]);
                if ((v >> 3) != 1)
                    Fail("integer register expected");
                bank = 1;
                b = v & 7;
                break;
            }
            case RegisterForm::ValAIntB:
            case RegisterForm::ValAFltB:
            case RegisterForm::ValAStrB: {
                const int v = Register(operands[0]);
                bank = v >> 3;
                a = v & 7;
                const int d = Register(operands[1]);
                // The bank field is taken by the value register, so the destination's bank follows
                // from the form alone. A register of another bank would be encoded as a different
                // one, hence the check.
                const int wanted = row->form.reg == RegisterForm::ValAIntB   ? 1
                                   : row->form.reg == RegisterForm::ValAFltB ? 2
                                                                             : 3;
                if ((d >> 3) != wanted)
                    Fail("destination register of another bank expected");
                b = d & 7;
                break;
            }
            case RegisterForm::None:
                break;
            }
            Emit(static_cast<std::uint64_t>((bank << 6) | (a << 3) | b), 1);
            // Index of the first operand after the registers, which have already been encoded.
            next = (row->form.reg == RegisterForm::Dst || row->form.reg == RegisterForm::Src ||
                    row->form.reg == RegisterForm::SysB)
                       ? 1
                       : 2;
        }
        // The size must be known before the operands are emitted, since a relative one is measured
        // from the end of the whole instruction. It is the bytes written so far plus the sizes the
        // form prescribes.
        std::uint32_t size = static_cast<std::uint32_t>(m_out.code.size() - start);
        for (OperandKind k : row->form.operands)
            size += OperandSize(k, bank);
        const std::uint32_t end = start + size;
        for (OperandKind k : row->form.operands) {
            if (k == OperandKind::None)
                continue;
            Operand(k, bank, operands[next++], end);
        }
    }

    // Has to agree with what Operand emits and with the sizes in Decode; otherwise the computed
    // end is wrong and relative jumps miss their target. For ImmByBank the string bank takes a
    // 4-byte offset, the other banks an 8-byte value.
    static std::uint32_t OperandSize(OperandKind k, int bank) {
        switch (k) {
        case OperandKind::None:
            return 0;
        case OperandKind::I64:
        case OperandKind::F64:
        case OperandKind::N64:
            return 8;
        case OperandKind::ImmByBank:
            return bank == 3 ? 4 : 8;
        default:
            return 4;
        }
    }

    void Operand(OperandKind kind, int bank, const Token& t, std::uint32_t end) {
        // Replaces the bank-dependent kind by a concrete one, so the switch needs no case for it.
        if (kind == OperandKind::ImmByBank)
            kind = bank == 3 ? OperandKind::S32 : bank == 2 ? OperandKind::F64 : OperandKind::I64;
        switch (kind) {
        case OperandKind::I64:
        case OperandKind::N64:
            if (t.type != TokenType::Integer)
                Fail("integer expected");
            Emit(static_cast<std::uint64_t>(t.integer), 8);
            break;
        case OperandKind::F64:
            EmitDouble(t);
            break;
        case OperandKind::D32:
            if (t.type != TokenType::Integer)
                Fail("displacement expected");
            EmitValue(t, 4);
            break;
        case OperandKind::S32:
            if (t.type == TokenType::String) {
                // The string's offset is unknown until all code has been emitted, so only the
                // place, the text and the line are noted. Run fills in the four bytes.
                m_stringUses.push_back({m_out.code.size(), t.string, m_line});
                Emit(0, 4);
                break;
            }
            EmitValue(t, 4);
            break;
        case OperandKind::A32:
        case OperandKind::U32:
            EmitValue(t, 4);
            break;
        case OperandKind::J32:
            // A label is turned into a distance later. A plain number is written as it stands and
            // is already the distance, not an offset in the code.
            if (t.type == TokenType::Identifier && RegisterNumber(t.text) < 0) {
                m_fixups.push_back({m_out.code.size(), FixupKind::Relative32, t.text, end, m_line});
                Emit(0, 4);
            } else {
                EmitValue(t, 4);
            }
            break;
        default:
            break;
        }
    }

    struct StringUse {
        std::size_t at;
        std::u16string text;
        int line;
    };

    const ScriptAsmOptions& m_options;
    const OpcodeTable& m_table;
    ScriptAsmOutput m_out;
    std::map<std::string, std::uint32_t> m_labels;
    std::vector<Fixup> m_fixups;
    std::vector<StringUse> m_stringUses;
    // Offset of each string already appended, keyed by its text, so equal literals share one copy.
    std::map<std::u16string, std::uint32_t> m_pool;
    int m_line = 0;
};

// ---- Disassembly ----

std::string Hex(std::uint64_t v, int width = 0) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The body runs at least once, so zero prints as 0x0. The width counts digits without the
    // prefix: 5 with width 2 gives 0x05.
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v != 0);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return "0x" + s;
}

// Produces a literal that Lex reads back to the same units. A short \0 is not ambiguous, because
// the lexer takes one digit there and leaves the next to the text.
std::string Quote(const std::u16string& text) {
    std::string out = "\"";
    for (char16_t c : text) {
        switch (c) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
                out += "\\u" + Hex(c, 4).substr(2);
            } else {
                out += WideToUtf8(std::u16string(1, c));
            }
        }
    }
    return out + "\"";
}

std::string FormatDouble(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buffer[64];
    // Seventeen significant digits are enough for any finite double to be read back as the same
    // value.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    std::string s = buffer;
    // Without a point or exponent the lexer would read an integer. That matters for negative zero:
    // "-0" would lose its sign on the way, "-0.0" keeps it.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

class Disassembler {
public:
    Disassembler(const std::vector<std::uint8_t>& code, const std::vector<ScriptAsmLabel>& labels,
                 const ScriptAsmOptions& options)
        : m_code(code), m_options(options), m_table(options.table != nullptr ? *options.table : GetOpcodeTable()) {
        // Several names may stand at one offset, so they go into a multimap and all are printed
        // there. An operand pointing at that offset shows one of them.
        for (const ScriptAsmLabel& label : labels)
            m_labels.emplace(label.offset, WideToUtf8(label.name));
    }

    std::string Run() {
        std::uint32_t at = 0;
        while (at < m_code.size()) {
            auto found = m_strings.find(at);
            // An earlier operand led to this string, so it is shown as a comment and skipped
            // instead of being decoded as code. It needs no line of its own for assembling, as the
            // quoted operand creates it again. A labelled offset is decoded normally to keep its
            // label.
            if (found != m_strings.end() && m_labels.count(at) == 0) {
                m_out += "; string " + Hex(at) + " " + Quote(found->second.first) + "\n";
                at += found->second.second;
                continue;
            }
            for (auto [it, last] = m_labels.equal_range(at); it != last; ++it)
                m_out += it->second + ":\n";
            std::string text;
            const std::uint32_t size = Decode(at, text);
            if (size == 0) {
                // Advancing by a single byte lets the next one be tried as the start of an
                // instruction, and the pass moves on whatever the bytes are.
                m_out += "    .byte " + Hex(m_code[at], 2) + "\n";
                ++at;
            } else {
                m_out += (m_options.addresses ? Hex(at, 8) + "  " : std::string("    ")) + text + "\n";
                at += size;
            }
        }
        // A label may stand behind the last byte, where the loop no longer goes.
        for (auto [it, last] = m_labels.equal_range(at); it != last; ++it)
            m_out += it->second + ":\n";
        return m_out;
    }

private:
    // Reads lowest byte first, the reverse of Emit. It checks no bounds; Decode makes sure
    // beforehand that the whole instruction lies inside the code.
    std::uint64_t Read(std::uint32_t at, int bytes) const {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t>(m_code[at + static_cast<std::uint32_t>(i)]) << (8 * i);
        return v;
    }

    std::string Target(std::uint32_t target) const {
        auto found = m_labels.find(target);
        return found != m_labels.end() ? found->second : Hex(target);
    }

    static std::string RegName(int n) { return WideToUtf8(GetRegisterName(static_cast<std::uint8_t>(n))); }

    // Size of the instruction at 'at' with its text, or 0 when the bytes form
    // none the table knows.
    std::uint32_t Decode(std::uint32_t at, std::string& text) {
        std::uint32_t p = at;
        const std::uint8_t first = m_code[p++];
        // The first byte is tried as an operation without a prefix. Only when that finds nothing
        // is it taken as a family, with the operation in the byte after it.
        const OpcodeRow* row = m_table.Find(0, first);
        if (row == nullptr) {
            if (p >= m_code.size())
                return 0;
            row = m_table.Find(first, m_code[p]);
            if (row == nullptr || row->family == kFamilyBase)
                return 0;
            ++p;
        }
        text = WideToUtf8(row->name);
        std::vector<std::string> operands;
        int bank = 0;
        bool exact = true;
        if (row->form.reg != RegisterForm::None) {
            if (p >= m_code.size())
                return 0;
            const std::uint8_t r = m_code[p++];
            bank = r >> 6;
            const int a = (r >> 3) & 7, b = r & 7;
            // Bits the form ignores: set ones cannot be written back by name.
            std::uint8_t ignored = 0;
            switch (row->form.reg) {
            case RegisterForm::Dst:
                ignored = 0x38;
                break;
            case RegisterForm::Src:
                ignored = 0x07;
                break;
            case RegisterForm::SysASysB:
                ignored = 0xC0;
                break;
            case RegisterForm::SysB:
                ignored = 0xF8;
                break;
            default:
                break;
            }
            const bool intForm = row->form.reg == RegisterForm::IntASysB || row->form.reg == RegisterForm::SysAIntB;
            // Writing the names back sets the ignored bits to zero. In a Dst form 0x49 names the
            // same register as 0x41, so assembling its text would change the byte; such an
            // instruction is marked as not exact. The integer forms in turn must carry bank 1.
            exact = (r & ignored) == 0 && (!intForm || bank == 1);
            const int base = bank * 8;
            switch (row->form.reg) {
            case RegisterForm::Pair:
                // The destination sits in the low bits but is printed first, the order Instruction
                // expects.
                operands = {RegName(base + b), RegName(base + a)};
                break;
            case RegisterForm::Dst:
                operands = {RegName(base + b)};
                break;
            case RegisterForm::Src:
                operands = {RegName(base + a)};
                break;
            case RegisterForm::ValASysB:
                operands = {RegName(base + a), RegName(b)};
                break;
            case RegisterForm::SysAValB:
                operands = {RegName(a), RegName(base + b)};
                break;
            case RegisterForm::SysASysB:
                operands = {RegName(a), RegName(b)};
                break;
            case RegisterForm::SysB:
                operands = {RegName(b)};
                break;
            case RegisterForm::IntASysB:
                operands = {RegName(8 + a), RegName(b)};
                break;
            case RegisterForm::SysAIntB:
                operands = {RegName(a), RegName(8 + b)};
                break;
            case RegisterForm::ValAIntB:
                operands = {RegName(base + a), RegName(8 + b)};
                break;
            case RegisterForm::ValAFltB:
                operands = {RegName(base + a), RegName(16 + b)};
                break;
            case RegisterForm::ValAStrB:
                operands = {RegName(base + a), RegName(24 + b)};
                break;
            case RegisterForm::None:
                break;
            }
        }
        std::uint32_t end = p;
        for (OperandKind k : row->form.operands) {
            if (k == OperandKind::None)
                continue;
            const int bytes = (k == OperandKind::I64 || k == OperandKind::F64 || k == OperandKind::N64 ||
                               (k == OperandKind::ImmByBank && bank != 3))
                                  ? 8
                                  : 4;
            end += static_cast<std::uint32_t>(bytes);
        }
        // The full length is worked out before any operand is read, so an instruction cut off at
        // the end of the code is given up here and its bytes are printed as data.
        if (end > m_code.size())
            return 0;
        for (OperandKind k : row->form.operands) {
            if (k == OperandKind::None)
                continue;
            if (k == OperandKind::ImmByBank)
                k = bank == 3 ? OperandKind::S32 : bank == 2 ? OperandKind::F64 : OperandKind::I64;
            switch (k) {
            case OperandKind::I64:
            case OperandKind::N64:
                operands.push_back(std::to_string(static_cast<std::int64_t>(Read(p, 8))));
                p += 8;
                break;
            case OperandKind::F64:
                operands.push_back(FormatDouble(std::bit_cast<double>(Read(p, 8))));
                p += 8;
                break;
            case OperandKind::D32:
                operands.push_back(std::to_string(static_cast<std::int32_t>(Read(p, 4))));
                p += 4;
                break;
            case OperandKind::S32: {
                const std::uint32_t offset = static_cast<std::uint32_t>(Read(p, 4));
                p += 4;
                std::uint32_t size = 0;
                // A label is preferred to the text, since the name also assembles to the same
                // place. An offset before the end of this instruction is not taken for a string:
                // the pass is already beyond it and could not skip it any more.
                const auto s = m_labels.count(offset) != 0 || offset < end
                                   ? std::nullopt
                                   : DecodeString(m_code, offset, m_options.encoding, &size);
                if (s) {
                    // Tells Run how many bytes to step over at that offset. A second operand with
                    // the same offset changes nothing, as emplace keeps the first entry.
                    m_strings.emplace(offset, std::make_pair(*s, size));
                    operands.push_back(Quote(*s));
                } else {
                    operands.push_back(Target(offset));
                }
                break;
            }
            case OperandKind::A32:
                operands.push_back(Target(static_cast<std::uint32_t>(Read(p, 4))));
                p += 4;
                break;
            case OperandKind::J32: {
                const std::uint32_t d = static_cast<std::uint32_t>(Read(p, 4));
                p += 4;
                // The addition wraps in 32 bits like the subtraction in the assembler: an end of
                // 30 plus 0xFFFFFFEC gives 10. With no label there the signed distance is printed,
                // which the assembler takes as it stands.
                auto found = m_labels.find(end + d);
                operands.push_back(found != m_labels.end() ? found->second
                                                           : std::to_string(static_cast<std::int32_t>(d)));
                break;
            }
            case OperandKind::U32:
                operands.push_back(Hex(Read(p, 4)));
                p += 4;
                break;
            default:
                break;
            }
        }
        for (std::size_t i = 0; i < operands.size(); ++i)
            text += (i == 0 ? " " : ", ") + operands[i];
        if (!exact) {
            // Kept as bytes, so the text assembles to the same code.
            std::string bytes = ".byte";
            // Covers the whole instruction, prefix and operands included. The readable form
            // follows a semicolon, so the assembler sees it as a comment.
            for (std::uint32_t i = at; i < end; ++i)
                bytes += (i == at ? " " : ", ") + Hex(m_code[i], 2);
            text = bytes + " ; " + text;
        }
        return end - at;
    }

    const std::vector<std::uint8_t>& m_code;
    const ScriptAsmOptions& m_options;
    const OpcodeTable& m_table;
    std::multimap<std::uint32_t, std::string> m_labels;
    // Strings found through operands so far: offset to text and length in bytes. It is filled
    // while decoding and works because the assembler puts the strings behind the code that uses
    // them.
    std::map<std::uint32_t, std::pair<std::u16string, std::uint32_t>> m_strings;
    std::string m_out;
};

} // namespace

// Source errors leave as ScriptAsmError and no partial output is returned. A new Assembler per
// call keeps labels and strings of one script out of the next.
ScriptAsmOutput AssembleScript(std::string_view source, const ScriptAsmOptions& options) {
    Assembler assembler(options);
    return assembler.Run(source);
}

std::string DisassembleScript(const std::vector<std::uint8_t>& code, const std::vector<ScriptAsmLabel>& labels,
                              const ScriptAsmOptions& options) {
    // The table and encoding should be those the code was assembled with, or operations and
    // strings are read differently. Line number commands in the code appear as ordinary
    // instructions, so assembling the text again with lineNumbers on would add a second set.
    Disassembler disassembler(code, labels, options);
    return disassembler.Run();
}
