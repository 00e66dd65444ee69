// One line per built family: each installs its handler on its byte.

#include "commands/families/register_families.h"

#include "commands/families/draw2d_commands.h"
#include "commands/families/gui_commands.h"
#include "commands/families/layer_commands.h"
#include "commands/opcodes/scene_families.h"
#include "commands/process/scene_script_process.h"

void RegisterSceneCommandFamilies(CSceneScriptProcess& process) {
    // process.SetCommandFamily(kFamily..., &Execute...Command), one line per family.
    static_cast<void>(process);
    process.SetCommandFamily(kFamilyLayer, ExecuteLayerCommand);
    process.SetCommandFamily(kFamilyDraw2D, ExecuteDraw2DCommand);
    process.SetCommandFamily(kFamilyGuiObject, ExecuteGuiObjectCommand);
    process.SetCommandFamily(kFamilyButtonSlider, ExecuteButtonSliderCommand);
    process.SetCommandFamily(kFamilyLineEdit, ExecuteLineEditCommand);
    process.SetCommandFamily(kFamilyMenuBar, ExecuteMenuBarCommand);
}
