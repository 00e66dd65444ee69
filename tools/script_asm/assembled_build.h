#pragma once
// The assembler's output as the script builder's input: the code and every
// label, for the tools and tests that assemble a script and then build it.

#include "tools/script_asm/script_asm.h"
#include "tools/script_builder/script_builder.h"

inline ScriptBuildInput ToBuildInput(const ScriptAsmOutput& assembled) {
    ScriptBuildInput input;
    input.code.assign(assembled.code.begin(), assembled.code.end());
    for (const ScriptAsmLabel& label : assembled.labels)
        input.labels.push_back({label.name, label.offset});
    return input;
}
