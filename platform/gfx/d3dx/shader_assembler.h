#pragma once
// The shader assembler behind D3DXAssembleShader, in two steps: the
// preprocessor (comments, object-like #define, #include through the include
// handler) and the line assembler that writes Direct3D 9 shader tokens.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/d3dx_include.h"

namespace platform::gfx::shader_asm {

// One line left by the preprocessor: macros expanded, comments removed.
struct SourceLine {
    std::string text;
    std::string file; // empty for the caller's own source
    std::uint32_t line = 0;
};

// Messages as "line: message", or "file:line: message" inside an include.
// `order` is the index of the preprocessed line the message stands before,
// so the preprocessor's and the assembler's messages come out in source
// order.
class ErrorList {
public:
    void Add(std::size_t order, const std::string& file, std::uint32_t line, const std::string& message);
    bool Empty() const { return m_messages.empty(); }
    // All messages, one a line.
    std::string Text() const;

private:
    struct Message {
        std::size_t order;
        std::string text;
    };
    std::vector<Message> m_messages;
};

// Include files nest at most this deep.
inline constexpr int kMaxIncludeDepth = 16;
// Bounds on what one source may grow to through includes and defines, so a
// file that includes itself many times or defines names that double at each
// step ends with an error instead of taking all time and memory.
inline constexpr int kMaxIncludes = 256;
inline constexpr std::size_t kMaxSourceBytes = 8u << 20;
inline constexpr std::size_t kMaxLineBytes = 64u << 10;

// False when any error was added.
bool Preprocess(std::string_view source, ID3DXInclude* include, std::vector<SourceLine>& lines, ErrorList& errors);

// The token stream, ending with the end token; false when any error was
// added (the code is then not complete).
bool Assemble(const std::vector<SourceLine>& lines, std::vector<std::uint32_t>& code, ErrorList& errors);

} // namespace platform::gfx::shader_asm
