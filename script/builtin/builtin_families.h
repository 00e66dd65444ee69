#pragma once
// Installs the built-in opcode family handlers (prefixes 0xA1..0xA6) into a
// script process. The interpreter knows only its table of handlers, so
// whoever builds a process makes this call.

class CScriptProcess;

void RegisterBuiltinFamilies(CScriptProcess& process);
