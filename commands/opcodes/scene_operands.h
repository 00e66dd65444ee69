#pragma once
// The operands of the scene's command families (scene_operands.cpp, written
// from the handlers), and the index over them and the machine's.

#include <cstddef>

#include "script/vm/interp/command_operands.h"

extern const CommandOperandRows kSceneOperandTables[];
extern const std::size_t kSceneOperandTableCount;

// The machine's and the scene's tables, built once.
const CommandOperandIndex& GetSceneOperandIndex();
