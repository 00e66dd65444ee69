#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA6 family come with the family's handlers.
const OpcodeRows kConstantOpcodeRows{nullptr, 0};
