// The index over the machine's and the scene's operand tables.

#include "commands/opcodes/scene_operands.h"

const CommandOperandIndex& GetSceneOperandIndex() {
    static const CommandOperandIndex index(kSceneOperandTables, kSceneOperandTableCount);
    return index;
}
