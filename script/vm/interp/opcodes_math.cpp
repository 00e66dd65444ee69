#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA5 family come with the family's handlers.
const OpcodeRows kMathOpcodeRows{nullptr, 0};
