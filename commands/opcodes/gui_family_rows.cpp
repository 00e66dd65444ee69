// Opcode rows of the GUI command families (0xB9, 0xC5, 0xC6, 0xC7).

#include "commands/opcodes/gui_family_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Names the commands of four GUI script families in constant arrays, one array per family byte,
// and wraps each array with its length for the scene's opcode table. GetSceneOpcodeTable gathers
// these four lists with those of the other scene families, and lookups by family and sub-opcode go
// through that table. The arrays are private to this source, so the four OpcodeRows constants at
// the end are the only way to reach them. Nothing here runs a command: a row only makes a pair of
// bytes known to the readers of the table.
const OpcodeRow kGuiObjectRows[] = {
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATEMANAGER, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATEBUTTON, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATETEXTBUTTON, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATELINEEDITOR, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATESLIDER, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATEMENUBAR, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_CREATETEXTWINDOW, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETTEXTWINDOW, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_DELETE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_DELETEALL, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_ISEXISTS, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_ISACTIVE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_ISVISIBLE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETACTIVE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETVISIBLE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETPOS, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETALPHA, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_SETEXCLUDE, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_GETPOS, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_GETALPHA, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_ADDHELPITEM, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIOBJECT_DELETEHELPITEM, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETFOCUS, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_GETFOCUS, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_ADDGROUPITEM, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_DELETEGROUPITEM, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_DELETEGROUP, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETGROUPRECT, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_RESETGROUPRECT, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETGROUPACTION, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_RESETGROUPACTION, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETMOVEKEY, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETMOVEITEM, {}),
    OPCODE_ROW(kFamilyGuiObject, OPGUIFOCUS_SETMOVEGROUP, {}),
};

// Four prefixes, OPBUTTON, OPTEXTBUTTON, OPPUSHBUTTON and OPSLIDER, share byte 0xC5 and therefore
// one space of sub-opcodes. A value used under one prefix cannot serve another, since a lookup has
// only the family and the sub-opcode to go by. Some endings recur, such as SETSURFACE for button
// and slider, so the prefix is what keeps the names apart. The commands that create these objects
// are in the 0xB9 rows.
const OpcodeRow kButtonSliderRows[] = {
    OPCODE_ROW(kFamilyButtonSlider, OPBUTTON_SETSURFACE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPBUTTON_SETCHECKSURFACE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPBUTTON_SETDISABLESURFACE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPBUTTON_SETFADETIME, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPBUTTON_SETAREAMASK, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETTEXT, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETTEXTFORMAT, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETWINDOW, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETCOLOR, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETCOLOREX, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETFONTSIZE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_SETRECT, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_UPDATESTATUS, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPTEXTBUTTON_MODIFYTEXT, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_SETPUSHACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_SETSTEPONACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_RESETACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_SETCHECK, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_INVERTCHECK, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPPUSHBUTTON_ISCHECKED, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETSURFACE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETDISABLESURFACE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETRANGE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETKEYMOVE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETWHEELMOVE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETKNOBPOS, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETMOVEACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETHOLDACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_RESETACTION, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETPOS, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_SETVALUE, {}),
    OPCODE_ROW(kFamilyButtonSlider, OPSLIDER_GETVALUE, {}),
};

// Each row repeats its family as a macro argument because the array carries no family byte of its
// own: the OpcodeRows constant below receives just the array and its length. A row copied here
// from another array needs its family argument changed as well, or it describes a pair of the
// other family.
const OpcodeRow kLineEditRows[] = {
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_GETTEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETTEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_GETCARETPOS, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETCARETPOS, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_MOVECARET, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_JUMPCARET, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_INSERTTEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_ERASETEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_CLEARTEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_ISEMPTYTEXT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETEDITPOS, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETEDITRECT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETEDITLENGTH, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETCARETCOLOR, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_UPDATESTATUS, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETCOLOR, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETWEIGHT, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETTEXTSIZE, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETFONTNAME, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_GETEVENTMASK, {}),
    OPCODE_ROW(kFamilyLineEdit, OPLINEEDIT_SETEVENTMASK, {}),
};

// Two prefixes share byte 0xC7: OPMENUBAR also covers adding and deleting plates and buttons,
// while OPMENUBUTTON covers the settings of a button. OPMENUBUTTON_SETSURFACE and
// OPBUTTON_SETSURFACE are separate commands under separate family bytes, so a change to one row
// leaves the other alone.
const OpcodeRow kMenuBarRows[] = {
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_ADDPLATE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_ADDMENUBUTTON, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_ADDEVENTBUTTON, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_DELETEPLATE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_DELETEBUTTON, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_CLEAR, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_SETPLATEMASK, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_SETPLATEFIXED, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_SETHIDDENCHECK, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_SETFADETIME, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBAR_SETDELAYTIME, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETPOS, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETACTIVE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETVISIBLE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETSURFACE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETDISABLESURFACE, {}),
    OPCODE_ROW(kFamilyMenuBar, OPMENUBUTTON_SETPUSHACTION, {}),
};

} // namespace

// The length is the array's total bytes divided by the bytes of one row, 34 here, so adding a row
// needs no count to be edited. The division works only on a real array, not on a pointer to its
// first row. The extern declaration in scene_opcode_table.h matters too: a const at namespace
// scope is otherwise local to its source, and scene_opcode_table.cpp could not link to it.
const OpcodeRows kFamilyB9Rows = {kGuiObjectRows, sizeof(kGuiObjectRows) / sizeof(kGuiObjectRows[0])};
// Gives 32 rows. The pointer and both sizeof operands must name the same array: these rows paired
// with the 34 of the list above would send a reader two rows past the end.
const OpcodeRows kFamilyC5Rows = {kButtonSliderRows, sizeof(kButtonSliderRows) / sizeof(kButtonSliderRows[0])};
// Gives 21 rows. Nothing here compares the byte in the constant's name with the family inside the
// rows, so that match is kept by hand.
const OpcodeRows kFamilyC6Rows = {kLineEditRows, sizeof(kLineEditRows) / sizeof(kLineEditRows[0])};
// Gives 17 rows. Defining a constant does not put its rows in the table: it must also be listed in
// GetSceneOpcodeTable, and a new family needs that line plus an extern declaration.
const OpcodeRows kFamilyC7Rows = {kMenuBarRows, sizeof(kMenuBarRows) / sizeof(kMenuBarRows[0])};
