#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// The conversions carry a register byte (source: bank and field A; the
// destination is field B in the bank the operation names), written
// "source, destination"; ISPASSLABEL carries a string. 0x2E-0x30 have names but run as unknown operations.
constexpr OpcodeRow kRows[] = {
    {0xA1, 0x10, u"OPSUBCODE_INTVAL", {RegisterForm::ValAIntB}},
    {0xA1, 0x11, u"OPSUBCODE_FLTVAL", {RegisterForm::ValAFltB}},
    {0xA1, 0x12, u"OPSUBCODE_STRVAL", {RegisterForm::ValAStrB}},
    {0xA1, 0x13, u"OPSUBCODE_HEXVAL", {}},
    {0xA1, 0x14, u"OPSUBCODE_MBSVAL", {}},
    {0xA1, 0x15, u"OPSUBCODE_BCADD", {}},
    {0xA1, 0x16, u"OPSUBCODE_BCSUB", {}},
    {0xA1, 0x17, u"OPSUBCODE_BCMUL", {}},
    {0xA1, 0x18, u"OPSUBCODE_BCDIV", {}},
    {0xA1, 0x19, u"OPSUBCODE_BCMOD", {}},
    {0xA1, 0x1A, u"OPSUBCODE_BCCMPEQ", {}},
    {0xA1, 0x1B, u"OPSUBCODE_BCCMPLT", {}},
    {0xA1, 0x1C, u"OPSUBCODE_BCCMPGT", {}},
    {0xA1, 0x1D, u"OPSUBCODE_NOWTIME", {}},
    {0xA1, 0x1E, u"OPSUBCODE_FORMATDATE", {}},
    {0xA1, 0x1F, u"OPSUBCODE_DATETOTIME", {}},
    {0xA1, 0x20, u"OPSUBCODE_CHECKDATE", {}},
    {0xA1, 0x21, u"OPSUBCODE_MAKEPOINT", {}},
    {0xA1, 0x22, u"OPSUBCODE_MAKECOLOR", {}},
    {0xA1, 0x23, u"OPSUBCODE_MAKECOLORF", {}},
    {0xA1, 0x24, u"OPSUBCODE_MAKEACOLOR", {}},
    {0xA1, 0x25, u"OPSUBCODE_MAKEACOLORF", {}},
    {0xA1, 0x26, u"OPSUBCODE_GETACOLOR", {}},
    {0xA1, 0x27, u"OPSUBCODE_GETRCOLOR", {}},
    {0xA1, 0x28, u"OPSUBCODE_GETGCOLOR", {}},
    {0xA1, 0x29, u"OPSUBCODE_GETBCOLOR", {}},
    {0xA1, 0x2A, u"OPSUBCODE_PACKVALUE", {}},
    {0xA1, 0x2B, u"OPSUBCODE_PACKBINARY", {}},
    {0xA1, 0x2C, u"OPSUBCODE_UNPACKVALUE", {}},
    {0xA1, 0x2D, u"OPSUBCODE_UNPACKBINARY", {}},
    {0xA1, 0x2E, u"OPSUBCODE_ENCRYPTSTRING", {}},
    {0xA1, 0x2F, u"OPSUBCODE_DECRYPTSTRING", {}},
    {0xA1, 0x30, u"OPSUBCODE_STRINGHASHCODE", {}},
    {0xA1, 0x31, u"OPSUBCODE_SWAPVALUE", {}},
    {0xA1, 0x32, u"OPSUBCODE_SERIALIZE", {}},
    {0xA1, 0x33, u"OPSUBCODE_UNSERIALIZE", {}},
    {0xA1, 0x34, u"OPSUBCODE_LOADLABELTABLE", {}},
    {0xA1, 0x35, u"OPSUBCODE_GETVERSION", {}},
    {0xA1, 0x36, u"OPSUBCODE_SETREADFILE", {}},
    {0xA1, 0x37, u"OPSUBCODE_ISPASSLABEL", {RegisterForm::None, {OperandKind::S32}}},
    {0xA1, 0x38, u"OPSUBCODE_ISPASSLABELEX", {}},
    {0xA1, 0x39, u"OPSUBCODE_ISPASSCODE", {}},
    {0xA1, 0x3A, u"OPSUBCODE_ISPASSCODEEX", {}},
    {0xA1, 0x3B, u"OPSUBCODE_ISALREADYREADFILE", {}},
};

} // namespace

const OpcodeRows kSubcodeOpcodeRows{kRows, std::size(kRows)};
