#include "script/vm/interp/opcode_table.h"

// Rows of the 0xA3 family come with the family's handlers.
const OpcodeRows kStringOpcodeRows{nullptr, 0};
