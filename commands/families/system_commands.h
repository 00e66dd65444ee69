#pragma once
// The system command family (0xB0): the application around the scene (quit,
// reset, the exit question, other programs, message boxes), files, INI and
// registry values, the clipboard, fonts, packs, the version and identity
// texts, the caption and the display, the resolution, script preparation,
// the image cache, shader versions and the user settings.
//
// Where its parts are:
// - system_commands.cpp: the dispatch, the application and message boxes;
// - system_files.cpp: files, INI, registry, clipboard, fonts, packs, version;
// - system_display.cpp: caption, full screen, sizes and resolution;
// - system_settings.cpp: script preparation, image cache, shader versions,
//   movies and the user settings.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteSystemCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// What a script's message-box code asks for: bits 4-7 the buttons, bits 0-3
// the icon. positive is the button that counts as the yes-like answer.
struct ScriptMessageBoxKind {
    std::uint32_t style;
    std::int32_t positive;
};
ScriptMessageBoxKind ScriptMessageBoxKindOf(std::int64_t code);

// The engine's version from the program's string table (major, minor,
// third); a missing or unreadable text reads as 0.
struct EngineVersion {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t third;
};
EngineVersion ReadEngineVersion();
