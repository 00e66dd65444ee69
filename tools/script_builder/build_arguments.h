#pragma once
// The command line of the compiled-script builder, read into its input and
// options; files named on it are read here too.

#include <string>
#include <vector>

#include "tools/script_builder/script_builder.h"

struct ScriptBuildCommand {
    ScriptBuildInput input;
    ScriptBuildOptions options;
    std::string output;
};

// false with a message in error; an empty message asks for the usage text.
bool ParseScriptBuildArguments(const std::vector<std::string>& arguments, ScriptBuildCommand& command,
                               std::string& error);

extern const char kScriptBuildUsage[];
