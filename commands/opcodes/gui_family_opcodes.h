/*
 * Defines the command codes of four GUI families in one header, each family starting again at
 * 0x10. The same byte therefore occurs up to four times: 0x10 is OPGUIOBJECT_CREATEMANAGER,
 * OPBUTTON_SETSURFACE, OPLINEEDIT_GETTEXT and OPMENUBAR_ADDPLATE, told apart by the family bytes
 * 0xB9, 0xC5, 0xC6 and 0xC7. All constants are plain bytes, so the compiler won't notice one used
 * with the wrong family. In two families, codes with k-style names stand ahead of the numbered
 * run, so the declaration order isn't fully numeric.
 */
#pragma once
// The GUI command families: GUI objects and focus (0xB9), buttons and
// sliders (0xC5), line editors (0xC6) and menu bars (0xC7).

#include <cstdint>

// The GUI object and focus commands (0xB9, 0x10-0x32).
// 0x26 (the help items' time) has no name.
inline constexpr std::uint8_t kGuiObjectSetHelpTime = 0x26;
// The 34 constants from here to OPGUIFOCUS_SETMOVEGROUP, together with the help time code declared
// above them, fill 0x10-0x32 completely: 0x32 - 0x10 + 1 = 35.
inline constexpr std::uint8_t OPGUIOBJECT_CREATEMANAGER = 0x10;
inline constexpr std::uint8_t OPGUIOBJECT_CREATEBUTTON = 0x11;
inline constexpr std::uint8_t OPGUIOBJECT_CREATETEXTBUTTON = 0x12;
inline constexpr std::uint8_t OPGUIOBJECT_CREATELINEEDITOR = 0x13;
inline constexpr std::uint8_t OPGUIOBJECT_CREATESLIDER = 0x14;
inline constexpr std::uint8_t OPGUIOBJECT_CREATEMENUBAR = 0x15;
inline constexpr std::uint8_t OPGUIOBJECT_CREATETEXTWINDOW = 0x16;
inline constexpr std::uint8_t OPGUIOBJECT_SETTEXTWINDOW = 0x17;
inline constexpr std::uint8_t OPGUIOBJECT_DELETE = 0x18;
inline constexpr std::uint8_t OPGUIOBJECT_DELETEALL = 0x19;
inline constexpr std::uint8_t OPGUIOBJECT_ISEXISTS = 0x1A;
inline constexpr std::uint8_t OPGUIOBJECT_ISACTIVE = 0x1B;
inline constexpr std::uint8_t OPGUIOBJECT_ISVISIBLE = 0x1C;
inline constexpr std::uint8_t OPGUIOBJECT_SETACTIVE = 0x1D;
inline constexpr std::uint8_t OPGUIOBJECT_SETVISIBLE = 0x1E;
inline constexpr std::uint8_t OPGUIOBJECT_SETPOS = 0x1F;
inline constexpr std::uint8_t OPGUIOBJECT_SETALPHA = 0x20;
inline constexpr std::uint8_t OPGUIOBJECT_SETEXCLUDE = 0x21;
inline constexpr std::uint8_t OPGUIOBJECT_GETPOS = 0x22;
inline constexpr std::uint8_t OPGUIOBJECT_GETALPHA = 0x23;
inline constexpr std::uint8_t OPGUIOBJECT_ADDHELPITEM = 0x24;
inline constexpr std::uint8_t OPGUIOBJECT_DELETEHELPITEM = 0x25;
// The focus commands start at 0x27 and not 0x26, because 0x26 is already kGuiObjectSetHelpTime at
// the top of this group. Giving 0x26 to a new command would make two commands of family 0xB9 share
// a code.
inline constexpr std::uint8_t OPGUIFOCUS_SETFOCUS = 0x27;
inline constexpr std::uint8_t OPGUIFOCUS_GETFOCUS = 0x28;
inline constexpr std::uint8_t OPGUIFOCUS_ADDGROUPITEM = 0x29;
inline constexpr std::uint8_t OPGUIFOCUS_DELETEGROUPITEM = 0x2A;
inline constexpr std::uint8_t OPGUIFOCUS_DELETEGROUP = 0x2B;
inline constexpr std::uint8_t OPGUIFOCUS_SETGROUPRECT = 0x2C;
inline constexpr std::uint8_t OPGUIFOCUS_RESETGROUPRECT = 0x2D;
inline constexpr std::uint8_t OPGUIFOCUS_SETGROUPACTION = 0x2E;
inline constexpr std::uint8_t OPGUIFOCUS_RESETGROUPACTION = 0x2F;
inline constexpr std::uint8_t OPGUIFOCUS_SETMOVEKEY = 0x30;
inline constexpr std::uint8_t OPGUIFOCUS_SETMOVEITEM = 0x31;
inline constexpr std::uint8_t OPGUIFOCUS_SETMOVEGROUP = 0x32;

// The button and slider commands (0xC5, 0x10-0x2F).
inline constexpr std::uint8_t OPBUTTON_SETSURFACE = 0x10;
// The surface codes 0x10, 0x11 and 0x12 stand for the normal, check and disable pictures in that
// order. The menu button codes 0x1E, 0x1F and 0x20 in family 0xC7 follow the same order.
inline constexpr std::uint8_t OPBUTTON_SETCHECKSURFACE = 0x11;
inline constexpr std::uint8_t OPBUTTON_SETDISABLESURFACE = 0x12;
inline constexpr std::uint8_t OPBUTTON_SETFADETIME = 0x13;
inline constexpr std::uint8_t OPBUTTON_SETAREAMASK = 0x14;
inline constexpr std::uint8_t OPTEXTBUTTON_SETTEXT = 0x15;
inline constexpr std::uint8_t OPTEXTBUTTON_SETTEXTFORMAT = 0x16;
inline constexpr std::uint8_t OPTEXTBUTTON_SETWINDOW = 0x17;
inline constexpr std::uint8_t OPTEXTBUTTON_SETCOLOR = 0x18;
inline constexpr std::uint8_t OPTEXTBUTTON_SETCOLOREX = 0x19;
inline constexpr std::uint8_t OPTEXTBUTTON_SETFONTSIZE = 0x1A;
inline constexpr std::uint8_t OPTEXTBUTTON_SETRECT = 0x1B;
inline constexpr std::uint8_t OPTEXTBUTTON_UPDATESTATUS = 0x1C;
inline constexpr std::uint8_t OPTEXTBUTTON_MODIFYTEXT = 0x1D;
inline constexpr std::uint8_t OPPUSHBUTTON_SETPUSHACTION = 0x1E;
inline constexpr std::uint8_t OPPUSHBUTTON_SETSTEPONACTION = 0x1F;
inline constexpr std::uint8_t OPPUSHBUTTON_RESETACTION = 0x20;
inline constexpr std::uint8_t OPPUSHBUTTON_SETCHECK = 0x21;
inline constexpr std::uint8_t OPPUSHBUTTON_INVERTCHECK = 0x22;
inline constexpr std::uint8_t OPPUSHBUTTON_ISCHECKED = 0x23;
// Sliders share family 0xC5 with the buttons and take its upper part, 0x24-0x2F. Some names differ
// from the button ones in prefix alone: RESETACTION is 0x20 for a push button and 0x2C for a
// slider, and SETSURFACE is 0x10 and 0x24. A mix-up stays within the same family, so the family
// byte doesn't reveal it.
inline constexpr std::uint8_t OPSLIDER_SETSURFACE = 0x24;
inline constexpr std::uint8_t OPSLIDER_SETDISABLESURFACE = 0x25;
inline constexpr std::uint8_t OPSLIDER_SETRANGE = 0x26;
inline constexpr std::uint8_t OPSLIDER_SETKEYMOVE = 0x27;
inline constexpr std::uint8_t OPSLIDER_SETWHEELMOVE = 0x28;
inline constexpr std::uint8_t OPSLIDER_SETKNOBPOS = 0x29;
inline constexpr std::uint8_t OPSLIDER_SETMOVEACTION = 0x2A;
inline constexpr std::uint8_t OPSLIDER_SETHOLDACTION = 0x2B;
inline constexpr std::uint8_t OPSLIDER_RESETACTION = 0x2C;
inline constexpr std::uint8_t OPSLIDER_SETPOS = 0x2D;
inline constexpr std::uint8_t OPSLIDER_SETVALUE = 0x2E;
inline constexpr std::uint8_t OPSLIDER_GETVALUE = 0x2F;

// The line editor commands (0xC6, 0x10-0x24).
inline constexpr std::uint8_t OPLINEEDIT_GETTEXT = 0x10;
// The reader comes first in the three get and set pairs of this family: text 0x10 and 0x11, caret
// position 0x12 and 0x13, event mask 0x23 and 0x24. The slider value in family 0xC5 is the other
// way round, with SETVALUE 0x2E before GETVALUE 0x2F.
inline constexpr std::uint8_t OPLINEEDIT_SETTEXT = 0x11;
inline constexpr std::uint8_t OPLINEEDIT_GETCARETPOS = 0x12;
inline constexpr std::uint8_t OPLINEEDIT_SETCARETPOS = 0x13;
inline constexpr std::uint8_t OPLINEEDIT_MOVECARET = 0x14;
inline constexpr std::uint8_t OPLINEEDIT_JUMPCARET = 0x15;
inline constexpr std::uint8_t OPLINEEDIT_INSERTTEXT = 0x16;
inline constexpr std::uint8_t OPLINEEDIT_ERASETEXT = 0x17;
inline constexpr std::uint8_t OPLINEEDIT_CLEARTEXT = 0x18;
inline constexpr std::uint8_t OPLINEEDIT_ISEMPTYTEXT = 0x19;
inline constexpr std::uint8_t OPLINEEDIT_SETEDITPOS = 0x1A;
inline constexpr std::uint8_t OPLINEEDIT_SETEDITRECT = 0x1B;
inline constexpr std::uint8_t OPLINEEDIT_SETEDITLENGTH = 0x1C;
inline constexpr std::uint8_t OPLINEEDIT_SETCARETCOLOR = 0x1D;
inline constexpr std::uint8_t OPLINEEDIT_UPDATESTATUS = 0x1E;
inline constexpr std::uint8_t OPLINEEDIT_SETCOLOR = 0x1F;
inline constexpr std::uint8_t OPLINEEDIT_SETWEIGHT = 0x20;
inline constexpr std::uint8_t OPLINEEDIT_SETTEXTSIZE = 0x21;
inline constexpr std::uint8_t OPLINEEDIT_SETFONTNAME = 0x22;
inline constexpr std::uint8_t OPLINEEDIT_GETEVENTMASK = 0x23;
inline constexpr std::uint8_t OPLINEEDIT_SETEVENTMASK = 0x24;

// The menu bar commands (0xC7, 0x10-0x22).
// 0x1F (check picture) and 0x21 (push area mask) have no names.
inline constexpr std::uint8_t kMenuButtonSetCheckSurface = 0x1F;
// Together with 0x1F above, this fills one of the two holes that the OPMENUBUTTON names leave in
// the range 0x10-0x22. Both are ordinary codes of family 0xC7 and must not be reused.
inline constexpr std::uint8_t kMenuButtonSetAreaMask = 0x21;
inline constexpr std::uint8_t OPMENUBAR_ADDPLATE = 0x10;
inline constexpr std::uint8_t OPMENUBAR_ADDMENUBUTTON = 0x11;
inline constexpr std::uint8_t OPMENUBAR_ADDEVENTBUTTON = 0x12;
inline constexpr std::uint8_t OPMENUBAR_DELETEPLATE = 0x13;
inline constexpr std::uint8_t OPMENUBAR_DELETEBUTTON = 0x14;
inline constexpr std::uint8_t OPMENUBAR_CLEAR = 0x15;
inline constexpr std::uint8_t OPMENUBAR_SETPLATEMASK = 0x16;
inline constexpr std::uint8_t OPMENUBAR_SETPLATEFIXED = 0x17;
inline constexpr std::uint8_t OPMENUBAR_SETHIDDENCHECK = 0x18;
inline constexpr std::uint8_t OPMENUBAR_SETFADETIME = 0x19;
inline constexpr std::uint8_t OPMENUBAR_SETDELAYTIME = 0x1A;
// The prefix changes here from the bar to its buttons while the numbering goes on, so 0x10-0x1A
// are bar commands and 0x1B-0x22 button commands.
inline constexpr std::uint8_t OPMENUBUTTON_SETPOS = 0x1B;
inline constexpr std::uint8_t OPMENUBUTTON_SETACTIVE = 0x1C;
inline constexpr std::uint8_t OPMENUBUTTON_SETVISIBLE = 0x1D;
inline constexpr std::uint8_t OPMENUBUTTON_SETSURFACE = 0x1E;
// The step from 0x1E to 0x20 skips kMenuButtonSetCheckSurface, 0x1F, and the next step to 0x22
// skips kMenuButtonSetAreaMask, 0x21. With those two counted, the family has 19 codes, 0x22 - 0x10
// + 1.
inline constexpr std::uint8_t OPMENUBUTTON_SETDISABLESURFACE = 0x20;
inline constexpr std::uint8_t OPMENUBUTTON_SETPUSHACTION = 0x22;
