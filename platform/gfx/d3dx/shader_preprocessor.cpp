// The assembler's preprocessor: splits the source into lines, drops ";" and
// "//" comments, follows #include through the include handler and expands
// object-like #define names.

#include <algorithm>
#include <map>
#include <set>

#include "platform/gfx/d3dx/shader_assembler.h"

namespace platform::gfx::shader_asm {

// The position is formatted into the text right away, so Text() needs nothing but `order` to sort
// by. The preprocessor passes m_lines.size(), the index its next pushed line will get.
void ErrorList::Add(std::size_t order, const std::string& file, std::uint32_t line, const std::string& message) {
    std::string text = file.empty() ? std::to_string(line) : file + ":" + std::to_string(line);
    m_messages.push_back({order, text + ": " + message});
}

std::string ErrorList::Text() const {
    // A copy, as the method is const. The sort is stable, so messages of equal order stay in the
    // order they were added.
    std::vector<Message> sorted = m_messages;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Message& a, const Message& b) { return a.order < b.order; });
    std::string text;
    for (const auto& m : sorted)
        text += m.text + "\n";
    return text;
}

namespace {

// A define that names itself (directly or through others) stops expanding
// there, as in C; the depth bounds chains of distinct names.
constexpr int kMaxExpansionDepth = 32;

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// '\r' counts as a blank, so CRLF and LF sources give the same lines.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The line without its comment; quoted include names keep their ';'.
std::string_view StripComment(std::string_view line) {
    // In `#include "a;b.h" ; note` the first ';' is kept and the second cuts. The flag starts
    // afresh on each line, so an unclosed quote cannot hide comments further down.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ';' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/')))
            return line.substr(0, i);
    }
    return line;
}

// Run hands '#' lines to Directive, and Include calls Run again on the nested text. All levels
// share the members, so a define made in an include stays in force after it, and both totals cover
// the whole source.
class Preprocessor {
public:
    Preprocessor(ID3DXInclude* include, std::vector<SourceLine>& lines, ErrorList& errors)
        : m_include(include), m_lines(lines), m_errors(errors) {}

    // `data` is the include buffer this text came from, null for the caller's source; nested Open
    // calls get it as their parent. A faulty line is reported and skipped, so one run can report
    // several errors.
    void Run(std::string_view text, const std::string& file, const void* data, int depth) {
        std::uint32_t number = 0;
        while (!text.empty() && !m_tooLarge) {
            const std::size_t end = text.find('\n');
            const std::string_view raw = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            // Counted before blank and comment lines are skipped, so messages give the line in the
            // file, not the index in m_lines.
            ++number;
            const std::string_view line = Trim(StripComment(raw));
            if (line.empty())
                continue;
            if (line.front() == '#') {
                Directive(line.substr(1), file, number, data, depth);
                continue;
            }
            std::set<std::string> active;
            std::string expanded;
            if (!Expand(line, active, 0, expanded)) {
                m_errors.Add(m_lines.size(), file, number, "line too long after its defines are expanded");
                continue;
            }
            m_bytes += expanded.size();
            if (m_bytes > kMaxSourceBytes) {
                // Nothing of it is assembled: the message is the answer.
                m_lines.clear();
                m_errors.Add(0, file, number, "source too large");
                // The enclosing Run calls test this flag too and push nothing more, while the
                // Include calls between them still close their buffers.
                m_tooLarge = true;
                return;
            }
            m_lines.push_back({std::move(expanded), file, number});
        }
    }

private:
    void Directive(std::string_view rest, const std::string& file, std::uint32_t number, const void* data, int depth) {
        rest = Trim(rest);
        std::size_t n = 0;
        while (n < rest.size() && IsIdentChar(rest[n]))
            ++n;
        const std::string_view name = rest.substr(0, n);
        rest = rest.substr(n);
        if (name == "define")
            Define(rest, file, number);
        else if (name == "include")
            Include(Trim(rest), file, number, data, depth);
        else
            m_errors.Add(m_lines.size(), file, number, "unknown directive '#" + std::string(name) + "'");
    }

    void Define(std::string_view rest, const std::string& file, std::uint32_t number) {
        const std::string_view body = Trim(rest);
        // The blank after the directive word is checked on the untrimmed `rest`, as `body` has
        // lost it. A non-empty body also means that rest.front() exists.
        if (body.empty() || !IsIdentStart(body.front()) || (rest.front() != ' ' && rest.front() != '\t')) {
            m_errors.Add(m_lines.size(), file, number, "#define needs a name");
            return;
        }
        std::size_t n = 0;
        while (n < body.size() && IsIdentChar(body[n]))
            ++n;
        // Only a '(' directly after the name means arguments: "#define A (1)" stores "(1)".
        if (n < body.size() && body[n] == '(') {
            m_errors.Add(m_lines.size(), file, number, "macros with arguments are not supported");
            return;
        }
        if (n < body.size() && body[n] != ' ' && body[n] != '\t') {
            m_errors.Add(m_lines.size(), file, number, "#define needs a name");
            return;
        }
        // A later define of the same name replaces the value. It is stored unexpanded and its
        // names are looked up at use, so "#define A B" followed by "#define B c0" makes A give c0.
        m_defines[std::string(body.substr(0, n))] = std::string(Trim(body.substr(n)));
    }

    void Include(std::string_view rest, const std::string& file, std::uint32_t number, const void* parent, int depth) {
        // A lone quote would be both front and back, and size() - 2 would wrap around.
        if (rest.size() < 2 ||
            !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>'))) {
            m_errors.Add(m_lines.size(), file, number, "#include needs a \"name\" or <name>");
            return;
        }
        const std::string name(rest.substr(1, rest.size() - 2));
        // The caller's source is depth 0, so text at depth 15 may still include and text at depth
        // 16 may not.
        if (depth + 1 > kMaxIncludeDepth) {
            m_errors.Add(m_lines.size(), file, number, "includes nest deeper than " + std::to_string(kMaxIncludeDepth));
            return;
        }
        // Failed attempts count too. With the depth limit alone, a file that includes itself twice
        // would be opened 1 + 2 + ... + 2^15 = 65535 times from a single #include.
        if (++m_includes > kMaxIncludes) {
            m_errors.Add(m_lines.size(), file, number, "more than " + std::to_string(kMaxIncludes) + " includes");
            return;
        }
        if (m_include == nullptr) {
            m_errors.Add(m_lines.size(), file, number, "cannot open include file '" + name + "': no include handler");
            return;
        }
        const void* data = nullptr;
        std::uint32_t bytes = 0;
        const std::uint32_t type = rest.front() == '"' ? D3DXINC_LOCAL : D3DXINC_SYSTEM;
        if (FAILED(m_include->Open(type, name.c_str(), parent, &data, &bytes)) || (data == nullptr && bytes != 0)) {
            m_errors.Add(m_lines.size(), file, number, "cannot open include file '" + name + "'");
            return;
        }
        // The buffer stays open while its own includes are read: it is their
        // parent data.
        std::string_view text(static_cast<const char*>(data), bytes);
        // Text ends at the first NUL, as in Preprocess, so a terminator counted in `bytes` does
        // not reach the lines.
        const std::size_t nul = text.find('\0');
        if (nul != std::string_view::npos)
            text = text.substr(0, nul);
        Run(text, name, data, depth + 1);
        // Nothing points into the buffer any more: lines, file names and defines are all kept as
        // std::string copies.
        m_include->Close(data);
    }

    // False when the expansion outgrows kMaxLineBytes.
    bool Expand(std::string_view text, std::set<std::string>& active, int depth, std::string& out) {
        std::size_t i = 0;
        while (i < text.size()) {
            // `out` is shared with the nested calls and holds the whole line so far, so defines
            // that double at each step are stopped while they grow, not afterwards.
            if (out.size() > kMaxLineBytes)
                return false;
            const char c = text[i];
            if (IsDigit(c) || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
                // A number, exponent sign included, is never a name.
                const std::size_t start = i;
                ++i;
                // In "1e-3" the '-' follows an 'e' and stays in the number; in "1-e" it ends the
                // number, and e is then looked up as a name.
                while (i < text.size() &&
                       (IsIdentChar(text[i]) || text[i] == '.' ||
                        ((text[i] == '-' || text[i] == '+') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
                    ++i;
                out.append(text.substr(start, i - start));
                continue;
            }
            if (!IsIdentStart(c)) {
                out.push_back(c);
                ++i;
                continue;
            }
            // The longest run is taken, so a define named r leaves r0 alone. In "r0.xyz" both r0
            // and xyz are looked up.
            const std::size_t start = i;
            while (i < text.size() && IsIdentChar(text[i]))
                ++i;
            const std::string name(text.substr(start, i - start));
            const auto found = m_defines.find(name);
            if (found == m_defines.end() || active.count(name) != 0 || depth >= kMaxExpansionDepth) {
                out += name;
                continue;
            }
            // Holds just the names being expanded at this point. With A defined as "B + A" the
            // inner A stays as it is, and after the erase a second A on the line expands again.
            active.insert(name);
            const bool fits = Expand(found->second, active, depth + 1, out);
            active.erase(name);
            if (!fits)
                return false;
        }
        return out.size() <= kMaxLineBytes;
    }

    ID3DXInclude* m_include;
    std::vector<SourceLine>& m_lines;
    ErrorList& m_errors;
    std::map<std::string, std::string> m_defines;
    int m_includes = 0;
    std::size_t m_bytes = 0;
    bool m_tooLarge = false;
};

} // namespace

// New lines go after those already in `lines`, but the size limit clears them all. Messages
// already in `errors` make the result false too.
bool Preprocess(std::string_view source, ID3DXInclude* include, std::vector<SourceLine>& lines, ErrorList& errors) {
    const std::size_t nul = source.find('\0');
    if (nul != std::string_view::npos)
        source = source.substr(0, nul);
    const bool clean = errors.Empty();
    Preprocessor(include, lines, errors).Run(source, std::string{}, nullptr, 0);
    return clean && errors.Empty();
}

} // namespace platform::gfx::shader_asm
