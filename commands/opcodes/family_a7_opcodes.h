/*
 * Gives every text window extension command its one-byte number within family 0xA7. The numbers
 * run without a gap from 0x30 to 0x44, which makes 21 commands, and the family's row table lists
 * each of them by these names.
 */
#pragma once
// The text window extension commands of family 0xA7 (after the machine's
// own OPTEXT commands, 0x10-0x21).

#include <cstdint>

// Starting at 0x30 keeps these clear of the machine's own commands, which end at 0x21; a new
// number must avoid that lower range too.
inline constexpr std::uint8_t OPTEXTEX_UPDATESTATUS = 0x30;
inline constexpr std::uint8_t OPTEXTEX_SETSTATUS = 0x31;
inline constexpr std::uint8_t OPTEXTEX_SETTEXTCOLOREX = 0x32;
inline constexpr std::uint8_t OPTEXTEX_SETTEXTWINDOW = 0x33;
inline constexpr std::uint8_t OPTEXTEX_SETNAMEWINDOW = 0x34;
inline constexpr std::uint8_t OPTEXTEX_RESETWINDOW = 0x35;
inline constexpr std::uint8_t OPTEXTEX_SETTEXTRECT = 0x36;
inline constexpr std::uint8_t OPTEXTEX_SETNAMERECT = 0x37;
inline constexpr std::uint8_t OPTEXTEX_SETWAITOBJECT = 0x38;
inline constexpr std::uint8_t OPTEXTEX_RESETWAITOBJECT = 0x39;
inline constexpr std::uint8_t OPTEXTEX_SETVISIBLE = 0x3A;
inline constexpr std::uint8_t OPTEXTEX_SETTEXTCURSOR = 0x3B;
inline constexpr std::uint8_t OPTEXTEX_GETTEXTCURSOR = 0x3C;
inline constexpr std::uint8_t OPTEXTEX_GETNOWTEXT = 0x3D;
inline constexpr std::uint8_t OPTEXTEX_GETNOWNAME = 0x3E;
inline constexpr std::uint8_t OPTEXTEX_ADDLOG = 0x3F;
inline constexpr std::uint8_t OPTEXTEX_DELLOG = 0x40;
inline constexpr std::uint8_t OPTEXTEX_SETNOTE = 0x41;
inline constexpr std::uint8_t OPTEXTEX_CLEARLOG = 0x42;
inline constexpr std::uint8_t OPTEXTEX_GETLOGCOUNT = 0x43;
inline constexpr std::uint8_t OPTEXTEX_GETLOGITEM = 0x44;
