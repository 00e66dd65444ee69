/*
 * Defines the 23 text window codes of family 0xC4, contiguous from 0x10 to 0x26. They are inline
 * constexpr, so the header can be included in several source files without duplicate definitions,
 * and each value can be used where a constant expression is required. kC4OpcodeRows takes its
 * commands from here.
 */
#pragma once
// The numbered text window commands of family 0xC4.

#include <cstdint>

inline constexpr std::uint8_t OPTEXTWINDOW_UPDATE = 0x10;
inline constexpr std::uint8_t OPTEXTWINDOW_CLEAR = 0x11;
inline constexpr std::uint8_t OPTEXTWINDOW_CLEARNOLOG = 0x12;
inline constexpr std::uint8_t OPTEXTWINDOW_SETTEXT = 0x13;
inline constexpr std::uint8_t OPTEXTWINDOW_SETCOLOR = 0x14;
inline constexpr std::uint8_t OPTEXTWINDOW_SETCOLOREX = 0x15;
inline constexpr std::uint8_t OPTEXTWINDOW_SETSIZE = 0x16;
inline constexpr std::uint8_t OPTEXTWINDOW_SETKANASIZE = 0x17;
inline constexpr std::uint8_t OPTEXTWINDOW_SETHEIGHT = 0x18;
inline constexpr std::uint8_t OPTEXTWINDOW_SETWEIGHT = 0x19;
inline constexpr std::uint8_t OPTEXTWINDOW_SETCHARTIME = 0x1A;
inline constexpr std::uint8_t OPTEXTWINDOW_SETXOFFSET = 0x1B;
inline constexpr std::uint8_t OPTEXTWINDOW_SETYOFFSET = 0x1C;
inline constexpr std::uint8_t OPTEXTWINDOW_SETSHADOWCOLOR = 0x1D;
inline constexpr std::uint8_t OPTEXTWINDOW_SETFONTNAME = 0x1E;
inline constexpr std::uint8_t OPTEXTWINDOW_UPDATESTATUS = 0x1F;
inline constexpr std::uint8_t OPTEXTWINDOW_SETSTATUS = 0x20;
inline constexpr std::uint8_t OPTEXTWINDOW_SETTEXTWINDOW = 0x21;
inline constexpr std::uint8_t OPTEXTWINDOW_RESETWINDOW = 0x22;
inline constexpr std::uint8_t OPTEXTWINDOW_RESETLOGMANAGER = 0x23;
inline constexpr std::uint8_t OPTEXTWINDOW_SETTEXTRECT = 0x24;
inline constexpr std::uint8_t OPTEXTWINDOW_SETTEXTCURSOR = 0x25;
// Last code of the family; 0x27 is the next unused number. Here the setter comes before its
// reader, the reverse of OPMOUSEEX_GETPOS and OPMOUSEEX_SETPOS.
inline constexpr std::uint8_t OPTEXTWINDOW_GETTEXTCURSOR = 0x26;
