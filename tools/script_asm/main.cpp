// script_asm: assembles the text form into a compiled script file, and with
// --list prints the disassembly of what it built, each line with its code
// offset. The script builder's options sign and encipher the file.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/opcodes/scene_opcode_table.h"
#include "commands/opcodes/scene_operands.h"
#include "script/vm/file/script_file.h"
#include "tools/script_asm/assembled_build.h"
#include "tools/script_builder/build_arguments.h"

namespace {

// Returns 2, the code main also uses for its other option errors. Once the options are accepted, a
// failure to read, assemble, build or write returns 1, so a calling script can tell a mistyped
// command from a bad source.
int Usage() {
    std::cerr << "usage: script_asm [options] input.sasm output.spt\n"
                 "  --encoding NAME         utf16le (default), utf8 or sjis\n"
                 "  --list                  print the disassembly with code offsets\n"
                 "  --no-lines              no OPDEBUG_SETLINENUM before each instruction\n"
                 "  --encipher LIST         sections to encipher, e.g. 1,2\n"
                 "  --key HEX               the 16-byte section key as 32 hex digits\n"
                 "  --sign FILE             sign with this private key block (network scripts)\n"
                 "  --passphrase-file FILE  the private key's passphrase\n"
                 "  --hash ID               OpenPGP hash id of the signature (default 8, SHA-256)\n";
    return 2;
}

// The script builder's own options, handed to its parser as they were typed.
bool IsBuildOption(const std::string& arg) {
    // Each option in this list must take exactly one value, because main forwards the name and the
    // argument after it as a pair. A plain switch added here would swallow the next argument.
    return arg == "--encipher" || arg == "--key" || arg == "--sign" || arg == "--passphrase-file" || arg == "--hash";
}

} // namespace

// The steps run in a fixed order: options, assembly, listing, build, write. The output is opened
// only after the build has succeeded, so a source error or a failed build leaves an existing
// output file as it was.
int main(int argc, char** argv) {
    ScriptAsmOptions asmOptions;
    // The scene's command families too, so game scripts assemble.
    asmOptions.table = &GetSceneOpcodeTable();
    asmOptions.operands = &GetSceneOperandIndex();
    asmOptions.lineNumbers = true;
    ScriptBuildOptions buildOptions;
    bool list = false;
    std::string input, output;
    std::vector<std::string> buildArguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--list") {
            list = true;
        } else if (arg == "--no-lines") {
            asmOptions.lineNumbers = false;
        } else if (IsBuildOption(arg)) {
            if (i + 1 >= argc) {
                std::cerr << "script_asm: " << arg << " needs a value\n";
                return 2;
            }
            buildArguments.push_back(arg);
            // Stepping over the value here keeps it from being read as the input or output name on
            // the next turn.
            buildArguments.push_back(argv[++i]);
        } else if (arg == "--encoding" && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "utf16le") {
                // The two settings change as a pair: the first decides how string bytes are
                // written into the code, the second goes to the builder. Changing one alone would
                // make them disagree about the same strings.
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
    if (!buildArguments.empty()) {
        ScriptBuildCommand command;
        std::string error;
        // The parser also gets the output name, placed after the collected options.
        buildArguments.push_back(output);
        if (!ParseScriptBuildArguments(buildArguments, command, error)) {
            std::cerr << "script_asm: " << (error.empty() ? "bad options" : error) << "\n";
            return 2;
        }
        // The parsed options replace buildOptions as a whole, so the encoding chosen by --encoding
        // has to be copied in first or it would be lost.
        command.options.encoding = buildOptions.encoding;
        buildOptions = command.options;
    }

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "script_asm: cannot read " << input << "\n";
        return 1;
    }
    std::stringstream source;
    // An empty input file sets the fail bit of source, but str() still gives an empty text, which
    // is assembled like any other.
    source << in.rdbuf();

    ScriptAsmOutput assembled;
    try {
        assembled = AssembleScript(source.str(), asmOptions);
    } catch (const ScriptAsmError& e) {
        std::cerr << input << ": " << e.what() << "\n";
        return 1;
    }
    if (list) {
        // Addresses are switched on in a copy, as they serve the listing alone. The copy keeps the
        // same table and encoding, without which the code would be decoded differently from how it
        // was built.
        ScriptAsmOptions listOptions = asmOptions;
        listOptions.addresses = true;
        std::cout << DisassembleScript(assembled.code, assembled.labels, listOptions);
    }

    const ScriptBuildInput build = ToBuildInput(assembled);
    std::vector<unsigned char> file;
    std::string error;
    if (!BuildScriptFile(build, buildOptions, file, error)) {
        std::cerr << "script_asm: " << error << "\n";
        return 1;
    }
    // A failed open needs no test of its own: the stream stays in a failed state through the
    // write, and the flush test below reports it.
    std::ofstream out(output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A full disk shows only when the last bytes are flushed.
    if (!out.flush()) {
        std::cerr << "script_asm: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
