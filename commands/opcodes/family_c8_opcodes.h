/*
 * Gives the mouse commands of family 0xC8 the sixteen codes 0x10 to 0x1F, without gaps. The same
 * bytes mean other commands in other families, so 0x10 is OPMOUSEEX_GETPOS only next to 0xC8.
 * kC8OpcodeRows lists the constants in this order.
 */
#pragma once
// The mouse extension commands of family 0xC8.

#include <cstdint>

inline constexpr std::uint8_t OPMOUSEEX_GETPOS = 0x10;
inline constexpr std::uint8_t OPMOUSEEX_SETPOS = 0x11;
inline constexpr std::uint8_t OPMOUSEEX_CLICKPOS = 0x12;
inline constexpr std::uint8_t OPMOUSEEX_GETWHEELMOVE = 0x13;
inline constexpr std::uint8_t OPMOUSEEX_MOVECURSOR = 0x14;
inline constexpr std::uint8_t OPMOUSEEX_SETMOVECURSOR = 0x15;
inline constexpr std::uint8_t OPMOUSEEX_SHOWCURSOR = 0x16;
inline constexpr std::uint8_t OPMOUSEEX_SETUSERCURSOR = 0x17;
inline constexpr std::uint8_t OPMOUSEEX_SETSYSTEMCURSOR = 0x18;
inline constexpr std::uint8_t OPMOUSEEX_SETFILECURSOR = 0x19;
inline constexpr std::uint8_t OPMOUSEEX_RESETCURSOR = 0x1A;
inline constexpr std::uint8_t OPMOUSEEX_LOADGESTURE = 0x1B;
inline constexpr std::uint8_t OPMOUSEEX_CLEARGESTURE = 0x1C;
inline constexpr std::uint8_t OPMOUSEEX_SETACTIVEGESTURE = 0x1D;
inline constexpr std::uint8_t OPMOUSEEX_GETMOUSEPTNUM = 0x1E;
inline constexpr std::uint8_t OPMOUSEEX_GETMOUSEPOINT = 0x1F;
