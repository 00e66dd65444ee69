#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA2 family come with the family's handlers.
const OpcodeRows kThreadOpcodeRows{nullptr, 0};
