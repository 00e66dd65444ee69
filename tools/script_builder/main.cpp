// script_build: writes a compiled script file; see kScriptBuildUsage.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors/exception.h"
#include "tools/script_builder/build_arguments.h"

// Exit status 2 means the command line was not accepted, 1 that building or writing failed, and 0
// that the file was written.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ScriptBuildCommand command;
    std::string error;
    if (!ParseScriptBuildArguments(arguments, command, error)) {
        if (!error.empty())
            std::fprintf(stderr, "script_build: %s\n", error.c_str());
        std::fputs(kScriptBuildUsage, stderr);
        return 2;
    }
    std::vector<unsigned char> file;
    try {
        if (!BuildScriptFile(command.input, command.options, file, error)) {
            std::fprintf(stderr, "script_build: %s\n", error.c_str());
            return 1;
        }
    } catch (const IException&) {
        std::fprintf(stderr, "script_build: the system random source failed\n");
        return 1;
    }
    // Opened only after a successful build, since truncation would otherwise destroy an existing
    // output file when the build fails.
    std::ofstream out(command.output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers opening, writing and flushing.
    if (!out.flush()) {
        std::fprintf(stderr, "script_build: cannot write %s\n", command.output.c_str());
        return 1;
    }
    return 0;
}
