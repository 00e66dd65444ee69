#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA1 family come with the family's handlers.
const OpcodeRows kSubcodeOpcodeRows{nullptr, 0};
