#pragma once
// The opcode table of the game scene: the machine's own rows and the rows of
// every scene command family. The assembler, the disassembler and the scene
// script process's command names all read it. Each family's rows live in a
// source of their own (family_XX_rows.cpp) and are named once in
// scene_opcode_table.cpp.

#include "script/vm/interp/opcode_table.h"

// One row list per family, each in its own source file.
extern const OpcodeRows kFamilyA7ExRows; // OPTEXTEX (0xA7, 0x30-0x44)
extern const OpcodeRows kFamilyB6Rows;   // OPPOLYGON (0xB6, 0x10-0x41)
extern const OpcodeRows kFamilyB7Rows;   // OPTEXTURE (0xB7, 0x10-0x2E)
extern const OpcodeRows kFamilyBARows;   // OPDRAW3D, OPDRAW3DVIEW, OPDRAWPOLYGON (0xBA, 0x10-0x2B)
extern const OpcodeRows kFamilyB4Rows;   // OPSOUND, OPMOVIE (0xB4, 0x10-0x42)
extern const OpcodeRows kFamilyB5Rows;   // OPSOUND3D (0xB5, 0x10-0x31)
extern const OpcodeRows kFamilyB2Rows;   // OPCHARACTER (0xB2)
extern const OpcodeRows kFamilyB3Rows;   // OPTIMER, OPINPUT (0xB3)
extern const OpcodeRows kFamilyC4Rows;   // OPTEXTWINDOW (0xC4)
extern const OpcodeRows kFamilyC8Rows;   // OPMOUSEEX (0xC8)
extern const OpcodeRows kFamilyB0Rows;   // OPSYSTEM (0xB0, 0x10-0x4A)
extern const OpcodeRows kFamilyB1Rows;   // OPSTATUS (0xB1, 0x10-0x33)
extern const OpcodeRows kFamilyB8Rows;   // OPLAYER (0xB8, 0x10-0x42)
extern const OpcodeRows kFamilyB9Rows;   // OPGUIOBJECT, OPGUIFOCUS (0xB9, 0x10-0x32)
extern const OpcodeRows kFamilyBBRows;   // OPDRAW2D and the 2D effects (0xBB, 0x10-0x31)
extern const OpcodeRows kFamilyC5Rows;   // OPBUTTON, OPTEXTBUTTON, OPPUSHBUTTON, OPSLIDER (0xC5)
extern const OpcodeRows kFamilyC6Rows;   // OPLINEEDIT (0xC6)
extern const OpcodeRows kFamilyC7Rows;   // OPMENUBAR, OPMENUBUTTON (0xC7)

// Built once.
const OpcodeTable& GetSceneOpcodeTable();

// The scene family's name of the pair, from the scene rows only (never the
// machine's); null when none.
const char16_t* FindSceneOpcodeName(std::uint8_t family, std::uint8_t operation);
