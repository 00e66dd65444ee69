#pragma once
// Installs the handler of every scene command family that exists into a
// scene script process. A family without a handler answers 0, which the
// interpreter traces as "OP_UNKNOWN".

class CSceneScriptProcess;

void RegisterSceneCommandFamilies(CSceneScriptProcess& process);
