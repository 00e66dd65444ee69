#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Names only: the text commands are carried out by the game scene's process.
constexpr OpcodeRow kRows[] = {
    {kFamilyText, 0x10, u"OPTEXT_BEGIN", {}},          {kFamilyText, 0x11, u"OPTEXT_UPDATE", {}},
    {kFamilyText, 0x12, u"OPTEXT_CLEAR", {}},          {kFamilyText, 0x13, u"OPTEXT_WAITTEXT", {}},
    {kFamilyText, 0x14, u"OPTEXT_WAITTIME", {}},       {kFamilyText, 0x15, u"OPTEXT_SETTEXT", {}},
    {kFamilyText, 0x16, u"OPTEXT_SETCOLOR", {}},       {kFamilyText, 0x17, u"OPTEXT_SETSIZE", {}},
    {kFamilyText, 0x18, u"OPTEXT_SETCHARTIME", {}},    {kFamilyText, 0x19, u"OPTEXT_SETSIZEALIGN", {}},
    {kFamilyText, 0x1A, u"OPTEXT_SETSHADOWCOLOR", {}}, {kFamilyText, 0x1B, u"OPTEXT_SETFONTNAME", {}},
    {kFamilyText, 0x1C, u"OPTEXT_PLAYSOUND", {}},      {kFamilyText, 0x1D, u"OPTEXT_PLAYVOICE", {}},
    {kFamilyText, 0x1E, u"OPTEXT_SETCHARANAME", {}},   {kFamilyText, 0x1F, u"OPTEXT_SETCHARANAMEEX", {}},
    {kFamilyText, 0x20, u"OPTEXT_SETCHARAPLATE", {}},  {kFamilyText, 0x21, u"OPTEXT_SETCHARACTER", {}},
};

} // namespace

const OpcodeRows kTextOpcodeRows{kRows, std::size(kRows)};
