// shader_asm: assembles shader sources with the engine's own assembler, at
// build time, and writes the code or the colour-filter pack.
//
//   shader_asm [--format bin|bytes|words] -o OUT SOURCE.asm
//   shader_asm --pack [--format bin|bytes|words] -o OUT NAME:ID:REGISTER:SOURCE.asm ...
//
// "bin" writes the bytes as they are; "bytes" and "words" write C++
// initialiser lists (of bytes, or of 32-bit little-endian words) for
// sources that embed them. REGISTER is a constant register number or
// "none". Includes are read relative to the including source's folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/d3dx/d3dx_shader.h"
#include "tools/shader_asm/pack_layout.h"

namespace {

// Turns command-line arguments into one output file. In the plain form a single source goes
// through AssembleFile to 32-bit words and through Bytes to little-endian bytes. In the pack form
// each argument is split by ParsePackEntry, its source is assembled, and LayOutPack joins the
// entries in command-line order. Both paths end in WriteOutput, which runs only after all the
// assembling has succeeded, so a source that fails to assemble leaves an existing output file
// untouched. The exit code is 2 for bad usage, 1 for a failed step and 0 for success.
bool ReadFile(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Include files from the disk, each relative to the folder of the file that
// names it.
class FileInclude final : public ID3DXInclude {
public:
    explicit FileInclude(std::filesystem::path folder) : m_mainFolder(std::move(folder)) {}

    // Resolves nested includes by remembering the folder of each opened file under its data
    // pointer. With a main folder of a, "b/x.inc" opens a/b/x.inc, and a "y.inc" named inside that
    // file is then looked for in a/b. The returned buffer belongs to this object and stays valid
    // until Close.
    HRESULT Open(std::uint32_t /*type*/, const char* fileName, const void* parentData, const void** data,
                 std::uint32_t* bytes) override {
        if (fileName == nullptr || data == nullptr || bytes == nullptr)
            return E_POINTER;
        // A parent pointer with no entry here, as for text that Open did not supply, falls back to
        // the main source's folder.
        const auto parent = m_folders.find(parentData);
        const std::filesystem::path folder = parent == m_folders.end() ? m_mainFolder : parent->second;
        const std::filesystem::path path = folder / fileName;
        // The string lives on the heap so that its characters keep their address when ownership
        // moves into the map; a short string moved by value could change its data pointer.
        auto text = std::make_unique<std::string>();
        // The size is reported through a 32-bit count, so longer text is refused instead of being
        // cut.
        if (!ReadFile(path, *text) || text->size() > UINT32_MAX)
            return E_INVALIDARG;
        *data = text->data();
        *bytes = static_cast<std::uint32_t>(text->size());
        m_folders[*data] = path.parent_path();
        m_open[*data] = std::move(text);
        return S_OK;
    }

    // Drops both the text and its folder entry. The folder must go too, because a later buffer may
    // get the same address. A pointer that is not open gives E_INVALIDARG.
    HRESULT Close(const void* data) override {
        if (m_open.erase(data) == 0)
            return E_INVALIDARG;
        m_folders.erase(data);
        return S_OK;
    }

private:
    std::filesystem::path m_mainFolder;
    // Keyed by the data pointer handed to the assembler, which is the only handle Close receives.
    std::map<const void*, std::unique_ptr<std::string>> m_open;
    std::map<const void*, std::filesystem::path> m_folders;
};

// Fills code only on success. Each failure prints its own message, so callers just return an exit
// code.
bool AssembleFile(const std::string& path, std::vector<std::uint32_t>& code) {
    std::string text;
    if (!ReadFile(path, text)) {
        std::fprintf(stderr, "shader_asm: cannot read %s\n", path.c_str());
        return false;
    }
    FileInclude include(std::filesystem::path(path).parent_path());
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, &include, 0, &shader, &errors);
    // Messages are printed before the result is checked, so they also appear when assembly
    // succeeds. Each line gets the source path as a prefix.
    if (errors != nullptr) {
        std::istringstream lines(static_cast<const char*>(errors->GetBufferPointer()));
        for (std::string line; std::getline(lines, line);)
            std::fprintf(stderr, "%s:%s\n", path.c_str(), line.c_str());
        errors->Release();
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "shader_asm: %s did not assemble (0x%08x)\n", path.c_str(), static_cast<unsigned>(hr));
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(shader->GetBufferPointer());
    code.resize(shader->GetBufferSize() / 4);
    // Words are built from bytes by shifting, so their values do not depend on the host's byte
    // order. Bytes undoes exactly this.
    for (std::size_t w = 0; w < code.size(); ++w) {
        code[w] = static_cast<std::uint32_t>(bytes[w * 4]) | (static_cast<std::uint32_t>(bytes[w * 4 + 1]) << 8) |
                  (static_cast<std::uint32_t>(bytes[w * 4 + 2]) << 16) |
                  (static_cast<std::uint32_t>(bytes[w * 4 + 3]) << 24);
    }
    shader->Release();
    return true;
}

// For "words" the byte count must be a multiple of four, since each step reads bytes i to i + 3;
// main checks this first. The file is opened in binary mode, so line ends stay a single newline on
// every platform.
bool WriteOutput(const std::string& path, const std::string& format, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "shader_asm: cannot write %s\n", path.c_str());
        return false;
    }
    if (format == "bin") {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    } else {
        const bool words = format == "words";
        const std::size_t step = words ? 4 : 1;
        char item[16];
        for (std::size_t i = 0; i < bytes.size(); i += step) {
            if (words) {
                // The first byte is the lowest: 01 02 03 04 is written as 0x04030201u.
                const std::uint32_t w =
                    static_cast<std::uint32_t>(bytes[i]) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8) |
                    (static_cast<std::uint32_t>(bytes[i + 2]) << 16) | (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
                std::snprintf(item, sizeof item, "0x%08Xu,", static_cast<unsigned>(w));
            } else {
                std::snprintf(item, sizeof item, "0x%02X,", static_cast<unsigned>(bytes[i]));
            }
            // Breaks the line after 8 words or 16 bytes. For words, the item starting at byte 28
            // has index 7 and ends the first line.
            out << item << (((i / step) % (words ? 8 : 16)) == (words ? 7u : 15u) ? "\n" : " ");
        }
        out << "\n";
    }
    // Closing flushes the buffered data, so a write error such as a full disk may show only here;
    // the stream is tested afterwards for that reason.
    out.close();
    if (!out) {
        std::fprintf(stderr, "shader_asm: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Lowest byte first, so 0x04030201 becomes 01 02 03 04.
std::vector<unsigned char> Bytes(const std::vector<std::uint32_t>& code) {
    std::vector<unsigned char> bytes(code.size() * 4);
    for (std::size_t w = 0; w < code.size(); ++w) {
        for (int b = 0; b < 4; ++b)
            bytes[w * 4 + b] = static_cast<unsigned char>(code[w] >> (8 * b));
    }
    return bytes;
}

// Accepts decimal digits only. The limit of six digits keeps std::stoul from throwing on overflow,
// and the range is checked after conversion, so value may be changed even when the result is
// false.
bool ParseNumber(const std::string& s, unsigned long limit, unsigned long& value) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6)
        return false;
    value = std::stoul(s);
    return value <= limit;
}

// NAME:ID:REGISTER:SOURCE
bool ParsePackEntry(const std::string& arg, shader_asm::PackEntry& entry, std::string& source) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Only the first three colons separate fields. The rest is the source path and may hold colons
    // itself: "tone:3:none:C:/a.asm" gives the path "C:/a.asm".
    for (int k = 0; k < 3; ++k) {
        const std::size_t colon = arg.find(':', start);
        if (colon == std::string::npos)
            return false;
        fields.push_back(arg.substr(start, colon - start));
        start = colon + 1;
    }
    source = arg.substr(start);
    // The register starts as kNoRegister, which is what "none" leaves in place.
    unsigned long id = 0, reg = shader_asm::kNoRegister;
    if (!ParseNumber(fields[1], 0xFFFF, id) || source.empty())
        return false;
    // The limit is one below kNoRegister, so a number can't be mistaken for "none".
    if (fields[2] != "none" && !ParseNumber(fields[2], 0xFFFE, reg))
        return false;
    entry.name = fields[0];
    entry.filterId = static_cast<std::uint16_t>(id);
    entry.colorRegister = static_cast<std::uint16_t>(reg);
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: shader_asm [--format bin|bytes|words] -o OUT SOURCE.asm\n"
                         "       shader_asm --pack [--format bin|bytes|words] -o OUT NAME:ID:REGISTER:SOURCE.asm "
                         "...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string format = "bin", output;
    bool pack = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pack") {
            pack = true;
        } else if (arg == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (!arg.empty() && arg.front() == '-') {
            // An option that lacks its value also ends here, because the branches above need a
            // following argument.
            return Usage();
        } else {
            inputs.push_back(arg);
        }
    }
    if (output.empty() || inputs.empty() || (format != "bin" && format != "bytes" && format != "words") ||
        (!pack && inputs.size() != 1))
        return Usage();

    std::vector<unsigned char> bytes;
    if (!pack) {
        std::vector<std::uint32_t> code;
        if (!AssembleFile(inputs.front(), code))
            return 1;
        bytes = Bytes(code);
    } else {
        std::vector<shader_asm::PackEntry> entries;
        for (const std::string& arg : inputs) {
            shader_asm::PackEntry entry;
            std::string source;
            if (!ParsePackEntry(arg, entry, source)) {
                std::fprintf(stderr, "shader_asm: bad pack entry '%s'\n", arg.c_str());
                return Usage();
            }
            // The code goes straight into the entry. The name is not checked until LayOutPack,
            // which refuses an empty or overlong one.
            if (!AssembleFile(source, entry.code))
                return 1;
            entries.push_back(std::move(entry));
        }
        std::string error;
        if (!shader_asm::LayOutPack(entries, bytes, error)) {
            std::fprintf(stderr, "shader_asm: %s\n", error.c_str());
            return 1;
        }
    }
    if (format == "words" && bytes.size() % 4 != 0) {
        std::fprintf(stderr, "shader_asm: output is not whole words\n");
        return 1;
    }
    return WriteOutput(output, format, bytes) ? 0 : 1;
}
