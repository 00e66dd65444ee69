// One line per built family: each installs its handler on its byte.

#include "commands/families/register_families.h"

#include "commands/families/polygon_families.h"
#include "commands/families/sound_3d_family.h"
#include "commands/families/sound_movie_family.h"
#include "commands/families/character_commands.h"
#include "commands/families/mouse_ex_commands.h"
#include "commands/families/text_commands.h"
#include "commands/families/text_window_commands.h"
#include "commands/families/timer_input_commands.h"
#include "commands/families/status_commands.h"
#include "commands/families/system_commands.h"
#include "commands/families/draw2d_commands.h"
#include "commands/families/gui_commands.h"
#include "commands/families/layer_commands.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/scene_script_process.h"

// Connects each command family to the function that executes it, by handing pairs of family code
// and handler to SetCommandFamily of the given process. No command runs here. The sound handlers
// show the shape a handler has: it takes the process and a continue flag, and returns 1 for a
// command it knew. The calls share nothing but the process, and no line uses the result of
// another.
void RegisterSceneCommandFamilies(CSceneScriptProcess& process) {
    // process.SetCommandFamily(kFamily..., &Execute...Command), one line per family.
    static_cast<void>(process);
    // A new family takes two edits in this file: the include of its header and one more line in
    // this list.
    process.SetCommandFamily(kFamilyPolygon, &ExecutePolygonCommand);
    process.SetCommandFamily(kFamilyTexture, &ExecuteTextureCommand);
    process.SetCommandFamily(kFamilyDraw3D, &ExecuteDraw3DCommand);
    process.SetCommandFamily(kFamilySoundMovie, &ExecuteSoundMovieCommand);
    process.SetCommandFamily(kFamilySound3D, &ExecuteSound3DCommand);
    process.SetCommandFamily(kFamilyText, &ExecuteTextCommand);
    process.SetCommandFamily(kFamilyCharacter, &ExecuteCharacterCommand);
    process.SetCommandFamily(kFamilyTimerInput, &ExecuteTimerInputCommand);
    process.SetCommandFamily(kFamilyTextWindow, &ExecuteTextWindowCommand);
    process.SetCommandFamily(kFamilyMouseEx, &ExecuteMouseExCommand);
    process.SetCommandFamily(kFamilySystem, &ExecuteSystemCommand);
    process.SetCommandFamily(kFamilyStatus, &ExecuteStatusCommand);
    // A function name turns into a pointer by itself, so these lines without the ampersand pass
    // the same kind of value as those above.
    process.SetCommandFamily(kFamilyLayer, ExecuteLayerCommand);
    process.SetCommandFamily(kFamilyDraw2D, ExecuteDraw2DCommand);
    process.SetCommandFamily(kFamilyGuiObject, ExecuteGuiObjectCommand);
    process.SetCommandFamily(kFamilyButtonSlider, ExecuteButtonSliderCommand);
    process.SetCommandFamily(kFamilyLineEdit, ExecuteLineEditCommand);
    process.SetCommandFamily(kFamilyMenuBar, ExecuteMenuBarCommand);
}
