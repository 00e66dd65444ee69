// script_asm: assembles the text form into a compiled script file, or lists
// the disassembly of what it built.
//   script_asm [--encoding utf16le|utf8|sjis] [--list] input.sasm output.spt

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/opcodes/scene_opcode_table.h"
#include "script/vm/file/script_file.h"
#include "tools/script_asm/assembled_build.h"

namespace {

int Usage() {
    std::cerr << "usage: script_asm [--encoding utf16le|utf8|sjis] [--list] input.sasm output.spt\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    ScriptAsmOptions asmOptions;
    // The scene's command families too, so game scripts assemble.
    asmOptions.table = &GetSceneOpcodeTable();
    ScriptBuildOptions buildOptions;
    bool list = false;
    std::string input, output;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            list = true;
        } else if (arg == "--encoding" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "utf16le") {
                asmOptions.encoding = TEXT_ENCODING_UTF16LE;
                buildOptions.encoding = SCRIPT_TEXT_UTF16LE;
            } else if (name == "utf8") {
                asmOptions.encoding = TEXT_ENCODING_UTF8;
                buildOptions.encoding = SCRIPT_TEXT_UTF8;
            } else if (name == "sjis") {
                asmOptions.encoding = TEXT_ENCODING_SHIFT_JIS;
                buildOptions.encoding = SCRIPT_TEXT_LOCALE;
            } else {
                return Usage();
            }
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty())
        return Usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "script_asm: cannot read " << input << "\n";
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();

    ScriptAsmOutput assembled;
    try {
        assembled = AssembleScript(source.str(), asmOptions);
    } catch (const ScriptAsmError& e) {
        std::cerr << input << ": " << e.what() << "\n";
        return 1;
    }
    if (list)
        std::cout << DisassembleScript(assembled.code, assembled.labels, asmOptions);

    const ScriptBuildInput build = ToBuildInput(assembled);
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(build, buildOptions, file, error)) {
        std::cerr << "script_asm: " << error << "\n";
        return 1;
    }
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A full disk shows only when the last bytes are flushed.
    if (!out.flush()) {
        std::cerr << "script_asm: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
