#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA4 family come with the family's handlers.
const OpcodeRows kArrayOpcodeRows{nullptr, 0};
